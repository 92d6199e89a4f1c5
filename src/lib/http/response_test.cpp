#include "lib/http/response.h"

#include <gtest/gtest.h>

#include "lib/http/request.h"

namespace kovra::http {
namespace {

TEST(Reply, PlainErrorShape) {
  ResponseRecorder w;
  w.setHeader("Content-Length", "99");
  plainError(w, "Kovra2: Acceso solo permitido desde red local (LAN)", 403);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "Kovra2: Acceso solo permitido desde red local (LAN)\n");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.headers().has("Content-Length"));
}

TEST(Reply, RedirectTargets) {
  struct Row {
    const char* method;
    const char* path;
    const char* url;
    const char* location;
    bool htmlBody;
  };
  for (const Row& row : {Row{"GET", "/invoice/list", "/login?next=%2Finvoice", "/login?next=%2Finvoice", true},
                         Row{"GET", "/invoice/list", "edit?id=3", "/invoice/edit?id=3", true},
                         Row{"GET", "/invoice/list", "../home", "/home", true},
                         Row{"GET", "/a/b/", "c/", "/a/b/c/", true},
                         Row{"GET", "/x", "https://example.test/p", "https://example.test/p", true},
                         Row{"POST", "/x", "/login", "/login", false}}) {
    SCOPED_TRACE(std::string(row.path) + " -> " + row.url);
    Request r(row.method, row.path);
    ResponseRecorder w;
    redirect(r, w, row.url, 302);
    EXPECT_EQ(w.status(), 302);
    EXPECT_EQ(w.headers().get("Location"), row.location);
    EXPECT_EQ(!w.body().empty(), row.htmlBody);
  }
  // A target that carries markup is escaped in the link body, and a line
  // break cannot start a header of its own.
  Request r("GET", "/");
  ResponseRecorder w;
  redirect(r, w, "/x?a=\"><script>\r\nSet-Cookie: y=1", 302);
  EXPECT_EQ(w.body().find("<script>"), std::string::npos);
  EXPECT_EQ(w.headers().all("Location").size(), 1u);
  EXPECT_EQ(w.headers().get("Location").find('\n'), std::string::npos);
  EXPECT_FALSE(w.headers().has("Set-Cookie"));
}

Cookie cookie(std::string name, std::string value, std::string path = "", int maxAge = 0) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.path = std::move(path);
  c.maxAge = maxAge;
  return c;
}

TEST(Reply, CookieLines) {
  using namespace std::chrono;
  Cookie c = cookie("vedero_session", "abc123", "/");
  c.httpOnly = true;
  c.sameSite = SameSite::Lax;
  EXPECT_EQ(cookieString(c), "vedero_session=abc123; Path=/; HttpOnly; SameSite=Lax");
  Cookie del = cookie("kovra_csrf", "", "/", -1);
  del.expires = system_clock::from_time_t(0);
  EXPECT_EQ(cookieString(del), "kovra_csrf=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0");
  // Characters that would end the cookie are dropped; blanks force quotes.
  EXPECT_EQ(cookieString(cookie("a", "x;y\"z w")), "a=\"xyz w\"");
  EXPECT_EQ(cookieString(cookie("bad name", "x")), "");
  ResponseRecorder w;
  setCookie(w, c);
  setCookie(w, cookie("kovra_appearance", "dark", "", 3600));
  EXPECT_EQ(w.headers().all("Set-Cookie").size(), 2u);
  EXPECT_EQ(w.headers().all("Set-Cookie")[1], "kovra_appearance=dark; Max-Age=3600");
}

TEST(Reply, DetectedContentTypes) {
  struct Row {
    std::string data;
    const char* type;
  };
  for (const Row& row : {Row{"OK", "text/plain; charset=utf-8"}, Row{"  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
                         Row{"<html>", "text/html; charset=utf-8"}, Row{"<a href=x>", "text/html; charset=utf-8"},
                         Row{"<abc>", "text/plain; charset=utf-8"}, Row{"%PDF-1.7", "application/pdf"},
                         Row{"\x89PNG\r\n\x1a\n....", "image/png"}, Row{std::string("PK\x03\x04", 4), "application/zip"},
                         Row{std::string("a\0b", 3), "application/octet-stream"},
                         Row{"\xff\xfe not utf8", "application/octet-stream"}, Row{"año", "text/plain; charset=utf-8"}}) {
    SCOPED_TRACE(row.data);
    EXPECT_EQ(detectContentType(row.data), row.type);
  }
  ResponseRecorder w;
  w.write("<html><body>x</body></html>");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(w.written());
}

}  // namespace
}  // namespace kovra::http

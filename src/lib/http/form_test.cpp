#include "lib/http/request.h"

#include <cctype>
#include <chrono>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/http/multipart.h"
#include "lib/http/url.h"

namespace kovra::http {
namespace {

Request post(std::string_view target, std::string contentType, std::string body) {
  Request r("POST", target, std::move(body));
  r.headers().set("Content-Type", contentType);
  return r;
}

TEST(Form, UrlEncodedBodyBeforeQuery) {
  Request r = post("/invoice/save?id=9&from=query", "application/x-www-form-urlencoded; charset=UTF-8",
                   "id=7&product_id=1&product_id=2&notes=Pago+en+efectivo%3A+%C3%B1&empty=");
  ASSERT_TRUE(r.parseForm());
  EXPECT_EQ(r.formValue("id"), "7");  // the body wins
  EXPECT_EQ(r.formValue("from"), "query");
  EXPECT_EQ(r.postFormValue("from"), "");
  EXPECT_EQ(r.formValue("notes"), "Pago en efectivo: ñ");
  EXPECT_EQ(r.form().all("product_id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r.form().all("id"), (std::vector<std::string>{"7", "9"}));
  EXPECT_TRUE(r.form().has("empty"));
  EXPECT_EQ(r.queryValue("id"), "9");
}

// Escaping and unescaping byte by byte, as written before runs of plain bytes
// were copied whole: the same text for any bytes, and the same refusals.
TEST(Form, EscapesAgreeWithTheByteByByteForm) {
  const auto escapar = [](std::string_view t) {
    std::string out;
    for (unsigned char c : t) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::mt19937 azar(117);
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    for (int i = 0, l = static_cast<int>(azar() % 20); i < l; ++i)
      t += static_cast<char>(azar() % 3 ? 'a' + azar() % 26 : azar() % 256);
    ASSERT_EQ(queryEscape(t), escapar(t));
    auto vuelta = queryUnescape(queryEscape(t));
    ASSERT_TRUE(vuelta);
    ASSERT_EQ(*vuelta, t);
  }
  Values v;
  v.add("b c", "1+2");
  v.add("a", "x&y");
  v.add("a", "");
  EXPECT_EQ(v.encode(), "a=x%26y&a=&b+c=1%2B2");
  for (const char* malo : {"%", "a%2", "%zz", "ok%4"}) EXPECT_FALSE(queryUnescape(malo)) << malo;
  EXPECT_EQ(*queryUnescape("%41+b%2b"), "A b+");
  EXPECT_EQ(*pathUnescape("%41+b"), "A+b");
}

TEST(Form, BodyOnlyForMethodsWithBodies) {
  Request r("GET", "/list?q=1", "q=2");
  r.headers().set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(r.formValue("q"), "1");
  EXPECT_EQ(r.postFormValue("q"), "");
  // No Content-Type: the body is not a form, and that is no error.
  Request j("POST", "/api/x", "{\"a\":1}");
  EXPECT_TRUE(j.parseForm());
  EXPECT_TRUE(j.postForm().empty());
}

TEST(Form, BadEscapeKeepsTheGoodPairs) {
  Request r = post("/x", "application/x-www-form-urlencoded", "a=1&b=%zz&c=3");
  auto st = r.parseForm();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().status(), 400);
  EXPECT_EQ(r.formValue("a"), "1");
  EXPECT_EQ(r.formValue("c"), "3");
  EXPECT_FALSE(r.form().has("b"));
  // The first outcome is kept.
  EXPECT_FALSE(r.parseForm());
}

std::string multipartBody(const std::string& b) {
  return "preamble ignored\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data; name=\"customer_id\"\r\n"
         "\r\n"
         "15\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data; name=\"notes\"\r\n"
         "\r\n"
         "línea 1\r\nlínea 2\r\n--" + b + "X not a delimiter\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data; name=\"photo\"; filename=\"C:\\\\fotos\\\\yo.png\"\r\n"
         "Content-Type: image/png\r\n"
         "\r\n"
         + std::string("\x89PNG\r\n\x1a\n\0bin", 12) + "\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data; name=\"docs\"; filename*=UTF-8''a%C3%B1o.txt\r\n"
         "\r\n"
         "\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data; name=\"docs\"; filename=\"../../etc/passwd\"\r\n"
         "\r\n"
         "x\r\n"
         "--" + b + "\r\n"
         "Content-Disposition: form-data\r\n"
         "\r\n"
         "no name: dropped\r\n"
         "--" + b + "--\r\n"
         "epilogue ignored";
}

TEST(Form, MultipartValuesAndFiles) {
  std::string b = "----kovra7MA4YWxkTrZu0gW";
  std::string body = multipartBody(b);
  // The NUL in the file part survives: the body is built with its length.
  ASSERT_NE(body.find(std::string("\0bin", 4)), std::string::npos);
  Request r = post("/customer/save?customer_id=99", "multipart/form-data; boundary=" + b, body);
  ASSERT_TRUE(r.parseForm());
  EXPECT_EQ(r.formValue("customer_id"), "15");
  EXPECT_EQ(r.formValue("notes"), "línea 1\r\nlínea 2\r\n--" + b + "X not a delimiter");
  const UploadedFile* photo = r.formFile("photo");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->fileName, "yo.png");  // only the last path element
  EXPECT_EQ(photo->contentType, "image/png");
  EXPECT_EQ(photo->data, std::string("\x89PNG\r\n\x1a\n\0bin", 12));
  auto docs = r.formFiles("docs");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]->fileName, "año.txt");
  EXPECT_EQ(docs[0]->data, "");
  EXPECT_EQ(docs[1]->fileName, "passwd");
  EXPECT_EQ(r.files().size(), 3u);
  EXPECT_FALSE(r.form().has("photo"));  // files are not values
}

TEST(Form, MultipartBareLineFeeds) {
  Request r = post("/x", "multipart/form-data; boundary=zz",
                   "--zz\nContent-Disposition: form-data; name=\"a\"\n\nuno\n--zz\n"
                   "Content-Disposition: form-data; name=\"b\"\n\n\n--zz--\n");
  ASSERT_TRUE(r.parseForm());
  EXPECT_EQ(r.formValue("a"), "uno");
  EXPECT_TRUE(r.form().has("b"));
  EXPECT_EQ(r.formValue("b"), "");
}

TEST(Form, MalformedMultipartRefused) {
  const std::string disp = "Content-Disposition: form-data; name=\"a\"\r\n";
  struct Row {
    const char* name;
    std::string contentType;
    std::string body;
    const char* wantText;
  };
  const Row rows[] = {
      {"no boundary parameter", "multipart/form-data", "--b\r\n" + disp + "\r\nx\r\n--b--", "boundary"},
      {"no opening delimiter", "multipart/form-data; boundary=b", "just text", "separador inicial"},
      {"no closing delimiter", "multipart/form-data; boundary=b", "--b\r\n" + disp + "\r\nvalue without end",
       "cierre"},
      {"headers never end", "multipart/form-data; boundary=b", "--b\r\n" + disp, "incompletos"},
      {"header without colon", "multipart/form-data; boundary=b", "--b\r\nnot a header\r\n\r\nx\r\n--b--",
       "encabezado"},
      {"delimiter followed by text is no delimiter", "multipart/form-data; boundary=b",
       "--b junk\r\n" + disp + "\r\nx\r\n--bb--", "separador inicial"},
      {"unclosed quote", "multipart/form-data; boundary=\"b", "--b\r\n\r\n--b--", "comillas"},
      {"folded part header", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\nx\r\n--b--", "varias líneas"},
      {"folded with a tab", "multipart/form-data; boundary=b", "--b\r\n" + disp + "\tmore\r\n\r\nx\r\n--b--",
       "varias líneas"},
      {"bad disposition", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--", "Content-Disposition"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Request r = post("/x", row.contentType, row.body);
    auto st = r.parseForm();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().status(), 400);
    EXPECT_NE(st.error().message().find(row.wantText), std::string::npos) << st.error().message();
  }
}

TEST(Form, MultipartMemoryLimit) {
  // A file of 32 MiB plus the small field is over the limit; exactly
  // 32 MiB of part data with its header is over too, so build just under.
  auto build = [](std::size_t fileBytes) {
    std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
    body.append(fileBytes, 'x');
    body += "\r\n--b--\r\n";
    return body;
  };
  const std::string header = "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"";
  {
    Request r = post("/x", "multipart/form-data; boundary=b", build((32u << 20) + 1));
    auto st = r.parseForm();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().status(), 400);
    EXPECT_EQ(st.error().message(), "el formulario supera el máximo de 32 MiB que se admite");
    EXPECT_EQ(r.formFile("f"), nullptr);
  }
  {
    // Every header byte counts, its line end too.
    Request r = post("/x", "multipart/form-data; boundary=b", build((32u << 20) - header.size() - 2));
    EXPECT_TRUE(r.parseForm());
    ASSERT_NE(r.formFile("f"), nullptr);
  }
  {
    // A handler may ask for a larger limit.
    Request r = post("/x", "multipart/form-data; boundary=b", build((32u << 20) + 1));
    EXPECT_TRUE(r.parseMultipartForm(64u << 20));
  }
  {
    // Many tiny parts are refused by count, not by size.
    std::string body;
    for (std::size_t i = 0; i <= kMaxMultipartParts; ++i)
      body += "--b\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n\r\n";
    body += "--b--";
    Request r = post("/x", "multipart/form-data; boundary=b", body);
    auto st = r.parseForm();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("partes"), std::string::npos);
  }
}

// Form text must be UTF-8: the first field that is not is named.
TEST(Form, TextThatIsNotUtf8IsRefused) {
  struct Row {
    const char* name;
    std::string contentType;
    std::string body;
    std::string target;
    const char* badField;  // "" when the form is fine
  };
  const std::string mp = "multipart/form-data; boundary=b";
  auto part = [](std::string name, std::string value) {
    return "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  const Row rows[] = {
      {"accents and emoji", "application/x-www-form-urlencoded", "a=a%C3%B1o&b=%F0%9F%98%80", "/x", ""},
      {"latin-1 byte", "application/x-www-form-urlencoded", "a=1&nombre=Pe%F1a", "/x", "nombre"},
      {"raw latin-1 byte", "application/x-www-form-urlencoded", "nombre=Pe\xf1" "a", "/x", "nombre"},
      {"overlong slash", "application/x-www-form-urlencoded", "a=%C0%AF", "/x", "a"},
      {"surrogate", "application/x-www-form-urlencoded", "a=%ED%A0%80", "/x", "a"},
      {"above U+10FFFF", "application/x-www-form-urlencoded", "a=%F4%90%80%80", "/x", "a"},
      {"cut sequence", "application/x-www-form-urlencoded", "a=%E2%82", "/x", "a"},
      {"bad field name", "application/x-www-form-urlencoded", "%FF=1", "/x", "?"},
      {"bad query value", "application/x-www-form-urlencoded", "a=1", "/x?q=%FF", "q"},
      {"multipart value", mp, part("ok", "sí") + part("nota", "\xe9" "t\xe9") + "--b--\r\n", "/x", "nota"},
      {"multipart file bytes are not text",
       mp, "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n\xff\xfe\r\n--b--\r\n", "/x", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Request r = post(row.target, row.contentType, row.body);
    auto st = r.parseForm();
    EXPECT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(r.badTextField(), row.badField);
  }
  EXPECT_EQ(badTextMessage("nombre"),
            "El campo \"nombre\" trae texto que no es UTF-8 válido. Revise la codificación de lo que envía.");
}

// The parsers that take request data cost time in proportion to their
// input: the same shape at N and 4N may take at most about 4 times as long
// (a factor of 10 leaves room for a noisy machine).
TEST(Form, ParsingScalesLinearly) {
  using Clock = std::chrono::steady_clock;
  struct Shape {
    const char* name;
    std::function<Request(std::size_t)> make;
    std::function<void(Request&)> run;
  };
  auto parse = [](Request& r) { (void)r.parseForm(); };
  const Shape shapes[] = {
      {"multipart part headers",
       [](std::size_t n) {
         std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n";
         for (std::size_t i = 0; i < n; ++i) body += "X-H: v\r\n";
         return post("/x", "multipart/form-data; boundary=b", body + "\r\nv\r\n--b--\r\n");
       },
       parse},
      {"multipart folded headers (refused at once)",
       [](std::size_t n) {
         std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n";
         for (std::size_t i = 0; i < n; ++i) body += " x\r\n";
         return post("/x", "multipart/form-data; boundary=b", body + "\r\nv\r\n--b--\r\n");
       },
       parse},
      {"multipart parts",
       [](std::size_t n) {
         std::string body;
         for (std::size_t i = 0; i < n / 100; ++i) body += "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
         return post("/x", "multipart/form-data; boundary=b", body + "--b--\r\n");
       },
       [](Request& r) { (void)r.parseMultipartForm(1u << 30); }},
      {"multipart near-delimiters in data",
       [](std::size_t n) {
         std::string body = "--bound\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
         for (std::size_t i = 0; i < n; ++i) body += "\n--boun";
         return post("/x", "multipart/form-data; boundary=bound", body + "\r\n--bound--\r\n");
       },
       parse},
      {"url-encoded pairs",
       [](std::size_t n) {
         std::string body;
         for (std::size_t i = 0; i < n; ++i) body += "k" + std::to_string(i % 1000) + "=%C3%B1&";
         return post("/x", "application/x-www-form-urlencoded", body);
       },
       parse},
      {"query pairs",
       [](std::size_t n) {
         std::string q;
         for (std::size_t i = 0; i < n; ++i) q += "a=1&";
         return Request("GET", "/x?" + q);
       },
       [](Request& r) { (void)r.query(); }},
      {"cookies",
       [](std::size_t n) {
         Request r("GET", "/x");
         std::string c;
         for (std::size_t i = 0; i < n; ++i) c += "c" + std::to_string(i) + "=v; ";
         r.headers().add("Cookie", c);
         return r;
       },
       [](Request& r) { (void)r.cookie("nada"); }},
  };
  for (const auto& sh : shapes) {
    SCOPED_TRACE(sh.name);
    auto timed = [&](std::size_t n) {
      auto best = Clock::duration::max();
      for (int k = 0; k < 3; ++k) {
        Request r = sh.make(n);
        auto t0 = Clock::now();
        sh.run(r);
        best = std::min(best, Clock::now() - t0);
      }
      return std::max(best, Clock::duration(std::chrono::microseconds(200)));
    };
    // A busy machine can slow one measure down: a shape passes when any of
    // three tries does (a quadratic one fails all of them).
    bool linear = false;
    std::string seen;
    for (int attempt = 0; attempt < 3 && !linear; ++attempt) {
      auto small = timed(20'000), large = timed(80'000);
      linear = large < small * 10;
      seen += fmt::format("{:.2f} ms vs {:.2f} ms; ", std::chrono::duration<double, std::milli>(small).count(),
                          std::chrono::duration<double, std::milli>(large).count());
    }
    EXPECT_TRUE(linear) << seen;
  }
}

TEST(Request, CookiesPeerAndTarget) {
  Request r("GET", "/a%20b/c?x=1&x=2&y");
  EXPECT_EQ(r.path(), "/a b/c");
  EXPECT_EQ(r.rawPath(), "/a%20b/c");
  EXPECT_EQ(r.rawQuery(), "x=1&x=2&y");
  EXPECT_EQ(r.query().all("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(r.query().has("y"));
  EXPECT_EQ(r.target(), "/a%20b/c?x=1&x=2&y");

  r.headers().add("cookie", "vedero_session=abc123; kovra_csrf=\"tok\"; bad name=1");
  r.headers().add("Cookie", "vedero_session=second; kovra_appearance=dark");
  EXPECT_EQ(r.cookie("vedero_session"), "abc123");
  EXPECT_EQ(r.cookie("kovra_csrf"), "tok");
  EXPECT_EQ(r.cookie("kovra_appearance"), "dark");
  EXPECT_FALSE(r.cookie("missing"));
  EXPECT_EQ(r.header("COOKIE"), "vedero_session=abc123; kovra_csrf=\"tok\"; bad name=1");

  struct Row {
    const char* in;
    const char* ip;
    const char* remote;
  };
  for (const Row& row : {Row{"::ffff:192.168.0.5", "192.168.0.5", "192.168.0.5:5000"},
                         Row{"::FFFF:10.0.0.1", "10.0.0.1", "10.0.0.1:5000"},
                         Row{"::1", "::1", "[::1]:5000"},
                         Row{"[fd00::1]", "fd00::1", "[fd00::1]:5000"},
                         Row{"::ffff:abcd", "::ffff:abcd", "[::ffff:abcd]:5000"},
                         Row{"127.0.0.1", "127.0.0.1", "127.0.0.1:5000"}}) {
    SCOPED_TRACE(row.in);
    r.setPeer(row.in, 5000);
    EXPECT_EQ(r.peerAddress(), row.ip);
    EXPECT_EQ(r.remoteAddr(), row.remote);
  }
}

TEST(Request, ContextBagIsTyped) {
  struct Scope {
    std::string company;
  };
  Request r;
  r.setContext("scope", std::make_shared<Scope>(Scope{"default"}));
  ASSERT_NE(r.context<Scope>("scope"), nullptr);
  EXPECT_EQ(r.context<Scope>("scope")->company, "default");
  EXPECT_EQ(r.context<std::string>("scope"), nullptr);  // wrong type
  EXPECT_EQ(r.context<Scope>("session"), nullptr);
  r.eraseContext("scope");
  EXPECT_EQ(r.context<Scope>("scope"), nullptr);
}

TEST(MediaType, Parsing) {
  auto mt = parseMediaType("Multipart/Form-Data; Boundary=\"a b\\\"c\"; charset=utf-8");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->type, "multipart/form-data");
  EXPECT_EQ(mt->params.at("boundary"), "a b\"c");
  EXPECT_EQ(mt->params.at("charset"), "utf-8");
  for (const char* bad : {"", "text", "text/", "/x", "a/b/c", "text/html; =x", "text/html; a=1; a=2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseMediaType(bad));
  }
}

}  // namespace
}  // namespace kovra::http

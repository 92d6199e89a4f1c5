#include "lib/http/router.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kovra::http {
namespace {

// Each handler answers with its own pattern so a test sees who answered.
Handler tag(std::string name) {
  return [name](Request& r, Response& w) {
    w.write(name + "|" + r.pattern() + "|" + r.pathValue("id") + "|" + r.pathValue("path"));
  };
}

const std::vector<std::string> kPatterns = {
    "/",
    "/static/",
    "/invoice/{id}",
    "GET /invoice/list",
    "POST /invoice/save",
    "/invoice/{id}/print",
    "GET /files/{path...}",
    "/exact/{$}",
    "DELETE /item/{id}",
    "HEAD /head-only",
    "GET /head-only",
};

TEST(Router, MostSpecificPatternWinsWhateverTheOrder) {
  struct Row {
    const char* method;
    const char* target;
    const char* pattern;  // "" when the router answers itself
    int status;
    const char* id = "";
    const char* path = "";
    const char* location = "";
  };
  const Row rows[] = {
      {"GET", "/", "/", 200},
      {"GET", "/anything/else", "/", 200},
      {"POST", "/nope", "/", 200},
      {"GET", "/static/js/app.js", "/static/", 200},
      {"GET", "/static/", "/static/", 200},
      {"GET", "/invoice/list", "GET /invoice/list", 200},
      {"HEAD", "/invoice/list", "GET /invoice/list", 200},
      {"POST", "/invoice/list", "/invoice/{id}", 200, "list"},
      {"POST", "/invoice/save", "POST /invoice/save", 200},
      {"GET", "/invoice/save", "/invoice/{id}", 200, "save"},
      {"GET", "/invoice/42", "/invoice/{id}", 200, "42"},
      {"GET", "/invoice/a%2Fb", "/invoice/{id}", 200, "a/b"},
      {"GET", "/invoice/caf%C3%A9", "/invoice/{id}", 200, "café"},
      // An escaped literal is the literal; a bad escape matches no segment.
      {"GET", "/invoice/%6Cist", "GET /invoice/list", 200},
      {"GET", "/invoice/%zz", "/", 200},
      {"GET", "/invoice/42/print", "/invoice/{id}/print", 200, "42"},
      {"GET", "/invoice/42/other", "/", 200},
      // A single wildcard never matches the empty segment after a slash.
      {"GET", "/invoice/", "/", 200},
      {"GET", "/files/a/b/c.txt", "GET /files/{path...}", 200, "", "a/b/c.txt"},
      {"GET", "/files/", "GET /files/{path...}", 200},
      {"GET", "/exact/", "/exact/{$}", 200},
      {"GET", "/exact/more", "/", 200},
      {"DELETE", "/item/9", "DELETE /item/{id}", 200, "9"},
      {"GET", "/item/9", "/", 200},
      {"HEAD", "/head-only", "HEAD /head-only", 200},
      {"GET", "/head-only", "GET /head-only", 200},
      // Subtree roots without their slash, and unclean paths, redirect.
      {"GET", "/static", "", 301, "", "", "/static/"},
      {"GET", "/static?v=1", "", 301, "", "", "/static/?v=1"},
      {"GET", "/exact", "", 301, "", "", "/exact/"},
      {"GET", "/files", "", 301, "", "", "/files/"},
      {"GET", "/a/../invoice/7", "", 301, "", "", "/invoice/7"},
      {"GET", "//invoice/7", "", 301, "", "", "/invoice/7"},
      {"GET", "/invoice/./7?x=1", "", 301, "", "", "/invoice/7?x=1"},
  };
  for (bool reversed : {false, true}) {
    Router mux;
    auto pats = kPatterns;
    if (reversed) std::reverse(pats.begin(), pats.end());
    for (const auto& p : pats) ASSERT_TRUE(mux.handle(p, tag(p))) << p;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.method) + " " + row.target + (reversed ? " (reversed)" : ""));
      Request r(row.method, row.target);
      ResponseRecorder w;
      mux.serve(r, w);
      EXPECT_EQ(w.status(), row.status);
      if (row.status == 200) {
        EXPECT_EQ(w.body(), std::string(row.pattern) + "|" + row.pattern + "|" + row.id + "|" + row.path);
      } else {
        EXPECT_EQ(w.headers().get("Location"), row.location);
      }
    }
  }
}

TEST(Router, NotFoundAndMethodNotAllowed) {
  Router mux;
  ASSERT_TRUE(mux.handle("GET /report", tag("get")));
  ASSERT_TRUE(mux.handle("POST /report", tag("post")));
  ASSERT_TRUE(mux.handle("PUT /doc/{id}", tag("put")));

  {
    Request r("DELETE", "/report");
    ResponseRecorder w;
    mux.serve(r, w);
    EXPECT_EQ(w.status(), 405);
    EXPECT_EQ(w.headers().get("Allow"), "GET, HEAD, POST");
    EXPECT_EQ(w.body(), "405 método no permitido\n");
  }
  {
    Request r("GET", "/doc/3");
    ResponseRecorder w;
    mux.serve(r, w);
    EXPECT_EQ(w.status(), 405);
    EXPECT_EQ(w.headers().get("Allow"), "PUT");
  }
  {
    Request r("GET", "/missing");
    ResponseRecorder w;
    mux.serve(r, w);
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body(), "404 página no encontrada\n");
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
  }
  // find() reports without answering.
  Request r("POST", "/report");
  auto m = mux.find(r);
  EXPECT_EQ(m.kind, Router::Match::Kind::Found);
  EXPECT_EQ(m.pattern, "POST /report");
  EXPECT_EQ(mux.find(Request("GET", "/x")).kind, Router::Match::Kind::NotFound);
}

TEST(Router, ConflictsStopRegistration) {
  struct Row {
    const char* first;
    const char* second;
    bool conflict;
  };
  const Row rows[] = {
      {"/a/{x}", "/{y}/b", true},     // /a/b matches both, neither narrower
      {"/a/{x}", "/a/{y}", true},     // same requests, other name
      {"/a/{x...}", "/a/", true},     // both the whole subtree
      {"GET /a/", "/a/b", true},      // narrower method, wider path
      {"/a", "/a", true},             // the same pattern twice
      {"GET /a", "GET /a", true},
      {"/invoice/{id}", "/invoice/list", false},
      {"GET /x", "POST /x", false},
      {"GET /x", "HEAD /x", false},   // HEAD is narrower than GET
      {"/x", "GET /x", false},
      {"/a/b", "/a/c", false},
      {"/", "/anything/{x}", false},
      {"/a/", "/a/{$}", false},
      {"/a/{$}", "/a/{x}", false},    // disjoint: {x} needs a non-empty segment
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " vs " + row.second);
    Router mux;
    ASSERT_TRUE(mux.handle(row.first, tag("1")));
    auto st = mux.handle(row.second, tag("2"));
    EXPECT_EQ(!st, row.conflict);
    if (!st && std::string(row.first) != row.second) {
      // The message names both patterns, so the failed start is traceable.
      EXPECT_NE(st.error().message().find(row.first), std::string::npos) << st.error().message();
      EXPECT_NE(st.error().message().find(row.second), std::string::npos) << st.error().message();
    }
  }
}

TEST(Router, MalformedPatternsRefused) {
  for (const char* p : {"", "invoice", "GET", "GET invoice", "/a/{b", "/a/x{b}", "/{a...}/b", "/{$}/x", "/{a}/{a}",
                        "/{1a}", "/{}"}) {
    SCOPED_TRACE(p);
    Router mux;
    EXPECT_FALSE(mux.handle(p, tag("x")));
  }
  Router mux;
  EXPECT_FALSE(mux.handle("/ok", nullptr));
}

}  // namespace
}  // namespace kovra::http

#include "lib/http/static.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace kovra::http {
namespace {

namespace fs = std::filesystem;

TEST(StaticPath, OnlyNamesUnderTheFolder) {
  for (const char* ok : {"a.txt", "js/app.js", "", ".", "a/./b", "a..b", "..a", "b/..c", "my file.pdf"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(checkRelativeName(ok));
  }
  using namespace std::string_literals;
  for (const std::string& bad : {".."s, "../x"s, "a/../../x"s, "a/.."s, "a/../b"s, "/etc/passwd"s, "a\\b"s,
                                 "..\\x"s, "C:x"s, "c:/x"s, "a\0b"s, "\0"s}) {
    SCOPED_TRACE(bad);
    auto st = checkRelativeName(bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().status(), 400);
    EXPECT_NE(st.error().message().find("ruta de archivo no permitida"), std::string::npos);
    EXPECT_FALSE(resolveUnder("/srv/uploads", bad));
  }
  EXPECT_EQ(resolveUnder("/srv/uploads", "default/a.png").value(), fs::path("/srv/uploads/default/a.png"));
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kovra_static_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "static" / "js");
    fs::create_directories(root_ / "static" / "data");
    fs::create_directories(root_ / "static" / "docs");
    put("static/js/frame.js", "console.log('kovra');");
    put("static/data/x.json", "{}");
    put("static/app.PHP", "<?php");
    put("static/docs/index.html", "<html>docs</html>");
    put("secret.txt", "outside the tree");
    tree_ = std::make_shared<DiskTree>(root_ / "static");
    handler_ = staticHandler(tree_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& rel, const std::string& data) { std::ofstream(root_ / rel, std::ios::binary) << data; }

  ResponseRecorder get(const std::string& target, std::map<std::string, std::string> headers = {},
                       const std::string& method = "GET") {
    Request r(method, target);
    for (auto& [k, v] : headers) r.headers().set(k, v);
    ResponseRecorder w;
    handler_(r, w);
    return w;
  }

  fs::path root_;
  std::shared_ptr<DiskTree> tree_;
  Handler handler_;
};

TEST_F(StaticFiles, CacheRulesAndContentType) {
  auto fp = get("/static/js/frame.js?v=abc123");
  EXPECT_EQ(fp.status(), 200);
  EXPECT_EQ(fp.body(), "console.log('kovra');");
  EXPECT_EQ(fp.headers().get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(fp.headers().get("Content-Type"), "application/javascript; charset=utf-8");

  for (const char* bare : {"/static/js/frame.js", "/static/js/frame.js?v="}) {
    SCOPED_TRACE(bare);
    EXPECT_EQ(get(bare).headers().get("Cache-Control"), "no-cache, must-revalidate");
  }
}

TEST_F(StaticFiles, RefusedPaths) {
  for (const char* target : {"/static/data/x.json", "/static/app.PHP", "/static/missing.js",
                             "/static/%2e%2e/secret.txt", "/static/js/%2e%2e/%2e%2e/secret.txt",
                             "/static/js%5c..%5c..%5csecret.txt"}) {
    SCOPED_TRACE(target);
    auto w = get(target);
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body(), "404 página no encontrada\n");
  }
}

TEST_F(StaticFiles, ConditionalRangeAndHead) {
  auto first = get("/static/js/frame.js");
  std::string etag = first.headers().get("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(etag, fileETag(*tree_, "js/frame.js"));
  EXPECT_NE(etag.find("-21\""), std::string::npos);  // size after the time

  auto again = get("/static/js/frame.js", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status(), 304);
  EXPECT_EQ(again.body(), "");
  EXPECT_FALSE(again.headers().has("Content-Type"));
  EXPECT_EQ(get("/static/js/frame.js", {{"If-None-Match", "\"other\""}}).status(), 200);
  auto since = get("/static/js/frame.js", {{"If-Modified-Since", first.headers().get("Last-Modified")}});
  EXPECT_EQ(since.status(), 304);

  auto part = get("/static/js/frame.js", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), "console");
  EXPECT_EQ(part.headers().get("Content-Range"), "bytes 0-6/21");
  EXPECT_EQ(get("/static/js/frame.js", {{"Range", "bytes=-5"}}).body(), "ra');");
  EXPECT_EQ(get("/static/js/frame.js", {{"Range", "bytes=99-"}}).status(), 416);

  auto head = get("/static/js/frame.js", {}, "HEAD");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.headers().get("Content-Length"), "21");
}

TEST_F(StaticFiles, FoldersAndIndexPages) {
  auto dir = get("/static/docs");
  EXPECT_EQ(dir.status(), 301);
  EXPECT_EQ(dir.headers().get("Location"), "docs/");
  EXPECT_EQ(get("/static/docs/").body(), "<html>docs</html>");
  auto idx = get("/static/docs/index.html");
  EXPECT_EQ(idx.status(), 301);
  EXPECT_EQ(idx.headers().get("Location"), "./");
  auto list = get("/static/js/");
  EXPECT_EQ(list.status(), 200);
  EXPECT_NE(list.body().find("<a href=\"frame.js\">frame.js</a>"), std::string::npos);
}

// Files built into the executable have no time: no ETag, no Last-Modified.
class MemoryTree : public FileTree {
 public:
  std::optional<FileInfo> stat(std::string_view name) const override {
    if (name == "app.css") return FileInfo{false, 5, std::nullopt};
    return std::nullopt;
  }
  Result<std::string> readFile(std::string_view name) const override {
    if (name == "app.css") return std::string("body{");
    return fail("no existe");
  }
  Result<std::vector<std::string>> readDir(std::string_view) const override { return fail("no"); }
};

TEST(StaticBuiltIn, NoEntityTagWithoutModificationTime) {
  auto h = staticHandler(std::make_shared<MemoryTree>());
  Request r("GET", "/static/app.css");
  ResponseRecorder w;
  h(r, w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "body{");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(w.headers().has("ETag"));
  EXPECT_FALSE(w.headers().has("Last-Modified"));
}

TEST(StaticTypes, ExtensionTable) {
  struct Row {
    const char* path;
    const char* type;
  };
  for (const Row& row : {Row{"/static/a.CSS", "text/css; charset=utf-8"}, Row{"/static/x.min.js", "application/javascript; charset=utf-8"},
                         Row{"/static/f.woff2", "font/woff2"}, Row{"/static/m.map", "application/json"},
                         Row{"/uploads/r.sql", "application/sql"}, Row{"/static/noext", ""},
                         Row{"/static/dir.v2/file", ""}, Row{"/static/x.exe", ""}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(staticContentType(row.path), row.type);
  }
  auto t = parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t);
  EXPECT_EQ(httpDate(*t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_FALSE(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
}

}  // namespace
}  // namespace kovra::http

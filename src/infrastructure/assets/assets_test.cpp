#include "infrastructure/assets/assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kovra::assets {
namespace {

namespace fs = std::filesystem;

// The built-in tree the overlay tests lay the disk over (sorted by name).
const EmbeddedFile kBuiltin[] = {
    {"migrations/a.sql", "A-builtin"},
    {"migrations/schema.sql", "S-builtin"},
    {"static/crm/shared.js", "crm-builtin"},
    {"static/css/app.css", "css-builtin"},
    {"static/js/x.js", "x-builtin"},
    {"templates/layout.html", "L-builtin"},
    {"templates/page.html", "P-builtin"},
};

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / fmt::format("kovra-assets-{}-{}", ::getpid(), n++);
    fs::remove_all(base);
    wd = (base / "wd").string();
    exe = (base / "exe").string();
    fs::create_directories(wd);
    fs::create_directories(exe);
  }
  void TearDown() override { fs::remove_all(base); }
  void put(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  FS view(FS::Kind k, Tree t) const {
    return FS(k, t, {wd, exe}, scanModuleRoots({wd, exe}), kBuiltin);
  }
  std::string read(const FS& f, std::string_view name) {
    auto r = f.ReadFile(name);
    return r ? *r : "ERR: " + r.error().message();
  }
  fs::path base;
  std::string wd, exe;
  static inline int n = 0;
};

TEST(ValidName, AcceptsPlainRelativeNamesOnly) {
  struct Row { std::string name; bool ok; };
  for (const Row& r : {Row{".", true}, Row{"a", true}, Row{"templates/x.html", true}, Row{"a/b.c/d", true},
                       Row{"..a/b..", true}, Row{"", false}, Row{"/etc/passwd", false}, Row{"a/", false},
                       Row{"a//b", false}, Row{"./a", false}, Row{"a/./b", false}, Row{"..", false},
                       Row{"../x", false}, Row{"a/../../b", false}, Row{"a\\b", false},
                       Row{"..\\x", false}, Row{"c:x", false}, Row{std::string("a\0b", 3), false}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(validName(r.name), r.ok);
  }
}

TEST_F(Overlay, WorkingFolderThenExecutableFolderThenBuiltin) {
  put(fs::path(wd) / "templates/page.html", "P-wd");
  put(fs::path(exe) / "templates/page.html", "P-exe");
  put(fs::path(exe) / "templates/layout.html", "L-exe");
  FS core = view(FS::Kind::Core, Tree::Templates);
  EXPECT_EQ(read(core, "templates/page.html"), "P-wd");
  EXPECT_EQ(read(core, "templates/layout.html"), "L-exe");
  put(fs::path(wd) / "static/js/x.js", "x-wd");
  FS st = view(FS::Kind::Static, Tree::Static).Sub("static");
  EXPECT_EQ(read(st, "js/x.js"), "x-wd");
  EXPECT_EQ(read(st, "css/app.css"), "css-builtin");

  auto f = st.Stat("js/x.js");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->builtin);
  EXPECT_EQ(f->size, 4u);
  EXPECT_GT(f->modTime, 0);
  auto b = st.Stat("css/app.css");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->builtin);
  EXPECT_EQ(b->size, 11u);

  // Another tree's built-in files are not visible through this view.
  EXPECT_FALSE(core.Open("static/js/x.js") && core.Open("static/js/x.js")->builtin);
  auto missing = core.Open("templates/nada.html");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrorKind::NotFound));
}

TEST_F(Overlay, NamesThatLeaveTheFolderNeverReachTheDisk) {
  put(base / "secret.html", "secreto");
  put(fs::path(wd) / "templates" / "a\\b.html", "barra invertida");
  put(fs::path(wd) / "templates" / "page.html", "P-wd");
  FS core = view(FS::Kind::Core, Tree::Templates);
  FS st = view(FS::Kind::Static, Tree::Static).Sub("static");
  for (std::string name : {"../secret.html", "templates/../../secret.html", "templates/a\\b.html",
                           "templates/./page.html", "/templates/page.html", "templates//page.html"}) {
    SCOPED_TRACE(name);
    auto r = core.Open(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrorKind::NotFound));
  }
  EXPECT_FALSE(st.Open("../../secret.html"));
  EXPECT_FALSE(st.Open("../templates/page.html"));
}

TEST_F(Overlay, DiskMigrationsFolderReplacesTheBuiltinListing) {
  FS core = view(FS::Kind::Core, Tree::Migrations);
  auto builtin = core.ReadDir("migrations");
  ASSERT_TRUE(builtin);
  ASSERT_EQ(builtin->size(), 2u);
  EXPECT_EQ((*builtin)[0].name, "a.sql");
  EXPECT_EQ((*builtin)[1].name, "schema.sql");

  put(fs::path(exe) / "migrations/z.sql", "Z-exe");
  put(fs::path(exe) / "migrations/sub/y.sql", "Y");
  auto disk = core.ReadDir("migrations");
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->size(), 2u) << "the disk folder alone, without the built-in entries";
  EXPECT_EQ((*disk)[0].name, "sub");
  EXPECT_TRUE((*disk)[0].isDir);
  EXPECT_EQ((*disk)[1].name, "z.sql");
  EXPECT_EQ(read(core, "migrations/z.sql"), "Z-exe");
  EXPECT_EQ(read(core, "migrations/a.sql"), "A-builtin") << "a file still falls back to the built-in copy";

  auto top = view(FS::Kind::Core, Tree::Static).ReadDir(".");
  ASSERT_TRUE(top);  // the working folder on disk
  auto emb = FS(FS::Kind::Core, Tree::Static, {}, {}, kBuiltin).ReadDir("static");
  ASSERT_TRUE(emb);
  ASSERT_EQ(emb->size(), 3u);
  EXPECT_EQ((*emb)[0].name, "crm");
  EXPECT_TRUE((*emb)[0].isDir);
}

TEST_F(Overlay, ModuleFoldersAddTemplatesAndBrowserFiles) {
  put(fs::path(wd) / "web/crm/templates/templates/solo.html", "solo-crm");
  put(fs::path(exe) / "web/crm/static/js/a.js", "a-exe-crm");
  put(fs::path(wd) / "web/crm/static/js/a.js", "a-wd-crm");
  put(fs::path(wd) / "web/crm/static/shared.js", "shared-disk");
  put(fs::path(wd) / "web/crmx/static/js/b.js", "b");
  put(fs::path(wd) / "web/no-es-carpeta", "x");

  auto mods = scanModuleRoots({wd, exe});
  ASSERT_EQ(mods.size(), 3u);
  std::vector<std::string> expect{(fs::path(exe) / "web/crm").string(), (fs::path(wd) / "web/crm").string(),
                                  (fs::path(wd) / "web/crmx").string()};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(mods, expect);

  // Page templates: the whole name below the module folder.
  put(fs::path(wd) / "web/crm/templates/solo.html", "solo-crm");
  FS ov = view(FS::Kind::Overlay, Tree::Templates);
  EXPECT_EQ(read(ov, "templates/solo.html"), "solo-crm");
  EXPECT_FALSE(view(FS::Kind::Core, Tree::Templates).Open("templates/solo.html"));
  EXPECT_EQ(read(ov, "templates/page.html"), "P-builtin");

  // Browser files: static/<module>/<rest>, the first module root by full path.
  FS st = view(FS::Kind::Static, Tree::Static).Sub("static");
  std::string firstCrm = expect[0] == (fs::path(exe) / "web/crm").string() ? "a-exe-crm" : "a-wd-crm";
  EXPECT_EQ(read(st, "crm/js/a.js"), firstCrm);
  EXPECT_EQ(read(st, "crmx/js/b.js"), "b");
  EXPECT_FALSE(st.Open("cr/js/b.js")) << "the module name must match exactly";
  EXPECT_EQ(read(st, "crm/shared.js"), "crm-builtin") << "the built-in name itself wins over a module";
  EXPECT_FALSE(st.Open("crm/../../secret"));
}

// The held lookup answers as Open does and reads the very file it found,
// even once that name is replaced; what is neither a file nor a folder is
// passed over without being opened (opening a pipe would wait for a writer).
TEST_F(Overlay, HeldLookupReadsTheFileItFound) {
  fs::create_directories(fs::path(wd) / "static/js");
  ASSERT_EQ(::mkfifo((fs::path(wd) / "static/js/x.js").c_str(), 0644), 0);
  const fs::path exeFile = fs::path(exe) / "static/js/x.js";
  put(exeFile, "x-exe");
  FS st = view(FS::Kind::Static, Tree::Static).Sub("static");

  auto h = st.OpenHeld("js/x.js");
  ASSERT_TRUE(h) << h.error().message();
  auto plain = st.Open("js/x.js");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(h->file.builtin);
  EXPECT_EQ(h->file.diskPath, plain->diskPath);
  EXPECT_EQ(h->file.diskPath, exeFile.string());
  EXPECT_EQ(h->file.name, "js/x.js");
  EXPECT_EQ(h->file.size, 5u);
  EXPECT_EQ(h->modTimeNs / 1'000'000'000, plain->modTime);
  ASSERT_GE(h->fd, 0);

  put(fs::path(exe) / "static/js/nuevo", "otro contenido");
  fs::rename(fs::path(exe) / "static/js/nuevo", exeFile);
  char buf[32] = {};
  ASSERT_EQ(::read(h->fd, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "x-exe");
  EXPECT_EQ(read(st, "js/x.js"), "otro contenido");

  auto b = st.OpenHeld("css/app.css");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->file.builtin);
  EXPECT_EQ(b->fd, -1);
  EXPECT_EQ(b->file.data, "css-builtin");

  auto dir = st.OpenHeld("js");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->file.isDir);
  EXPECT_EQ(dir->file.diskPath, (fs::path(wd) / "static/js").string());

  for (const char* name : {"js/nada.js", "../../secret", "js//x.js"}) {
    SCOPED_TRACE(name);
    auto r = st.OpenHeld(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrorKind::NotFound));
  }
}

// The real built-in table matches the repository's files byte for byte.
TEST(Embedded, TableMatchesRepositoryFiles) {
  auto all = embedded();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& e = all[i];
    SCOPED_TRACE(std::string(e.name));
    if (i > 0) {
      EXPECT_LT(all[i - 1].name, e.name);
    }
    EXPECT_TRUE(e.name.starts_with("migrations/") || e.name.starts_with("templates/") ||
                e.name.starts_with("static/"));
    std::ifstream in(fs::path(KOVRA_SOURCE_DIR) / std::string(e.name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().size(), e.data.size());
    EXPECT_TRUE(ss.str() == e.data);
    EXPECT_EQ(e.data.data()[e.data.size()], '\0');
  }
  // Every built-in file is reachable through a view with no disk roots.
  for (const auto& e : all) {
    Tree t = e.name.starts_with("migrations/") ? Tree::Migrations
             : e.name.starts_with("templates/") ? Tree::Templates
                                                : Tree::Static;
    auto r = FS(FS::Kind::Core, t, {}, {}).ReadFile(e.name);
    ASSERT_TRUE(r) << e.name;
  }
}

}  // namespace
}  // namespace kovra::assets

#include "services/upload/upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kovra::upload {
namespace {

namespace fs = std::filesystem;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    dir = fs::temp_directory_path() / fmt::format("kovra-upload-{}-{}", ::getpid(), n++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    auto opened = db::OpenSQLite((dir / "t.sqlite3").string());
    ASSERT_TRUE(opened) << opened.error().message();
    pool = *opened;
    ASSERT_TRUE(pool->exec("CREATE TABLE company_information (company_id INTEGER PRIMARY KEY, upload_path TEXT)"));
    ASSERT_TRUE(pool->exec("INSERT INTO company_information (company_id, upload_path) VALUES (1, NULL)"));
  }
  void TearDown() override {
    pool->close();
    fs::current_path(old);
    fs::remove_all(dir);
  }
  std::string recorded(int id) {
    auto v = pool->scalar("SELECT COALESCE(upload_path, '') FROM company_information WHERE company_id = ?", {id});
    return v && *v ? (*v)->text() : "?";
  }
  fs::path old, dir;
  db::DB pool;
  Manager m;
  static inline int n = 0;
};

TEST_F(UploadTest, FirstUploadMakesAndRecordsTheCompanyFolderSecondReusesIt) {
  auto r1 = m.Save(1, "productos", "img", "Foto.JPG", *pool);
  ASSERT_TRUE(r1) << r1.error().message();
  std::string carpeta = recorded(1);
  EXPECT_TRUE(std::regex_match(carpeta, std::regex("EMP[0-9A-F]{16}"))) << carpeta;
  EXPECT_TRUE(std::regex_match(r1->Path, std::regex("uploads/" + carpeta + "/productos/[0-9a-f]{32}\\.jpg")))
      << r1->Path;
  for (const char* sub : {"logo", "productos", "personal", "documentos"})
    EXPECT_TRUE(fs::is_directory(fs::path("uploads") / carpeta / sub)) << sub;
  EXPECT_EQ(fs::status(fs::path("uploads") / carpeta / "personal").permissions() & fs::perms::all,
            fs::perms::owner_all);

  auto r2 = m.Save(1, "personal", "x", "sin-extension", *pool);
  ASSERT_TRUE(r2);
  EXPECT_EQ(recorded(1), carpeta);
  EXPECT_TRUE(std::regex_match(r2->Path, std::regex("uploads/" + carpeta + "/personal/[0-9a-f]{32}")));

  // No row: a new name at every call, nothing recorded.
  auto a = m.EmpresaDir(99, *pool);
  auto b = m.EmpresaDir(99, *pool);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(UploadTest, StoredPathsResolveInEveryRecordedFormAndNeverLeaveTheFolder) {
  auto saved = m.Save(1, "documentos", "%PDF", "f.pdf", *pool);
  ASSERT_TRUE(saved);
  std::string carpeta = recorded(1);
  std::string sinBase = saved->Path.substr(std::string("uploads/").size());
  std::string enCarpeta = sinBase.substr(carpeta.size() + 1);  // documentos/<name>.pdf
  std::string invertida = saved->Path;
  std::replace(invertida.begin(), invertida.end(), '/', '\\');
  for (const std::string& stored : {saved->Path, sinBase, enCarpeta, invertida, "  " + saved->Path + " "}) {
    SCOPED_TRACE(stored);
    auto full = m.GetFullPath(stored, 1, *pool);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_TRUE(fs::equivalent(*full, saved->FullPath));
    auto serve = m.ServeFile(stored, 1, *pool);
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->contentType, "application/pdf");
  }
  { std::ofstream("secreto.txt") << "no"; }
  for (const char* bad : {"../secreto.txt", "uploads/../secreto.txt", "/etc/passwd", "..\\secreto.txt",
                          "uploads/" /* the base itself */}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(m.GetFullPath(bad, 1, *pool));
  }
  // With the base folder in front, the rest is still looked up inside it,
  // never beside the program.
  auto fuera = m.GetFullPath("uploads/secreto.txt", 1, *pool);
  ASSERT_TRUE(fuera);
  EXPECT_FALSE(fs::exists(*fuera)) << *fuera;
  auto missing = m.ServeFile("documentos/nada.pdf", 1, *pool);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "archivo no encontrado");
  EXPECT_FALSE(m.Save(1, "../fuera", "x", "a.txt", *pool));
}

TEST(ContentType, ByLowerCasedExtension) {
  struct Row { const char* name; const char* type; const char* ext; };
  for (const Row& r : {Row{"a.PDF", "application/pdf", ".pdf"}, Row{"a.png", "image/png", ".png"},
                       Row{"a.gif", "image/gif", ".gif"}, Row{"a.JPG", "image/jpeg", ".jpg"},
                       Row{"a.jpeg", "image/jpeg", ".jpeg"}, Row{"a.webp", "image/webp", ".webp"},
                       Row{"a.tar.gz", "application/octet-stream", ".gz"}, Row{"sin", "application/octet-stream", ""},
                       Row{"dir.v2/archivo", "application/octet-stream", ""},
                       Row{"dir.v2\\archivo", "application/octet-stream", ""}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(contentTypeFor(r.name), r.type);
    EXPECT_EQ(extensionDe(r.name), r.ext);
  }
}

}  // namespace
}  // namespace kovra::upload

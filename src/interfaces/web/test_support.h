// Test helpers of the web frame: a fresh database in a temporary folder
// with the base schema applied, and a server object around it that starts
// nothing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/server_state.h"

namespace kovra::web::test {

class BaseTemporal {
 public:
  BaseTemporal() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovra-web-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto db = db::OpenSQLite((dir_ / "empresa.sqlite3").string());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    db_ = *db;
    auto source = []() -> Result<std::vector<db::migFile>> {
      ASSIGN_OR_RETURN(auto files, db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false));
      std::vector<db::migFile> base;
      for (auto& f : files)
        if (f.name == "schema.sql") base.push_back(std::move(f));
      return base;
    };
    auto run = db::runMigrations(db_, source, [](std::string_view) {});
    EXPECT_TRUE(run.has_value());
    if (run) {
      EXPECT_EQ(run->warnings, 0);
      EXPECT_EQ(run->tolerated, 0);
    }
  }
  ~BaseTemporal() {
    if (db_) db_->close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BaseTemporal(const BaseTemporal&) = delete;
  BaseTemporal& operator=(const BaseTemporal&) = delete;

  const db::DB& db() const { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

  std::int64_t contar(const std::string& sql) {
    auto r = db_->scalar(sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
    return (r && *r) ? (*r)->integer() : -1;
  }

 private:
  std::filesystem::path dir_;
  db::DB db_;
};

// A server object over a fresh database, built by hand: no seed, no queue,
// no listening socket.
inline std::unique_ptr<Server> servidorDePrueba(const db::DB& db) {
  auto s = std::unique_ptr<Server>(new Server());
  s->db = db;
  s->controlDB = db;
  s->activeTenant = "default";
  return s;
}

}  // namespace kovra::web::test

// Test helper: a company database in a temporary folder with every
// built-in migration applied, as the server builds it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::ai::test {

class BaseMigrada {
 public:
  BaseMigrada() {
    auto d = db::OpenSQLite(dir_.file("empresa.sqlite3"));
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    if (!d) return;
    db_ = *d;
    auto run = db::runMigrations(
        db_, [] { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); }, [](std::string_view) {});
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
  }
  ~BaseMigrada() {
    if (db_) db_->close();
  }
  BaseMigrada(const BaseMigrada&) = delete;
  BaseMigrada& operator=(const BaseMigrada&) = delete;

  const db::DB& db() const { return db_; }
  void ejecutar(const std::string& sql, const db::Args& args = {}) {
    auto r = db_->exec(sql, args);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  }
  std::int64_t entero(const std::string& sql) {
    auto v = db_->scalar(sql);
    return (v && *v) ? (*v)->integer() : -1;
  }

 private:
  db::test::TempDir dir_;
  db::DB db_;
};

}  // namespace kovra::ai::test

// Test helpers of the audit chain: a company database holding only the
// audit tables (built by the real migration files) and a server object
// around it with a master key.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web::test {

// A local wall-clock time "YYYY-MM-DD HH:MM:SS" as an instant.
inline std::chrono::system_clock::time_point en(const std::string& t) {
  std::tm tm{};
  EXPECT_EQ(std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec),
            6);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class BaseAuditoria : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovra-audit-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto db = db::OpenSQLite((dir_ / "empresa.sqlite3").string());
    ASSERT_TRUE(db.has_value());
    db_ = *db;
    auto run = aplicarMigraciones(db_, [](std::string_view n) { return n.starts_with("schema_z_audit"); });
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->warnings, 0);
    s_ = servidorDePrueba(db_);
    s_->config.MasterKey = "clave-maestra";
    s_->config.DBSQLitePath = (dir_ / "empresa.sqlite3").string();
  }
  void TearDown() override {
    stopOrchestrators(*s_);
    s_.reset();
    db_->close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A web-side row at a given local time.
  void web(const std::string& at, std::string_view table = "/invoice/save", const ValorAuditoria& nuevo = {}) {
    appendAuditAt(*s_, nullptr, "ana", "10.0.0.5", "create", "Facturación", table, "", {}, nuevo, en(at));
  }
  // The first column of the first row as text ("<sin fila>" when none).
  std::string col(const std::string& sql) {
    auto v = db_->scalar(sql);
    EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().message());
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }

  std::filesystem::path dir_;
  db::DB db_;
  std::unique_ptr<Server> s_;
};

}  // namespace kovra::web::test

// Test helpers of the web frame: a fresh database in a temporary folder
// with the base schema applied, and a server object around it that starts
// nothing.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/url.h"

namespace kovra::web::test {

// Runs the files of the migrations folder that `elegir` picks (by file
// name), in the runner's order, on `db`.
[[nodiscard]] inline Result<db::MigrationRun> aplicarMigraciones(const db::DB& db,
                                                               std::function<bool(std::string_view)> elegir) {
  auto source = [elegir = std::move(elegir)]() -> Result<std::vector<db::migFile>> {
    ASSIGN_OR_RETURN(auto files, db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false));
    std::vector<db::migFile> out;
    for (auto& f : files)
      if (elegir(f.name)) out.push_back(std::move(f));
    return out;
  };
  return db::runMigrations(db, source, [](std::string_view) {});
}
// The same for a list of file names.
[[nodiscard]] inline Result<db::MigrationRun> aplicarMigraciones(const db::DB& db,
                                                               std::initializer_list<std::string_view> nombres) {
  std::vector<std::string> lista(nombres.begin(), nombres.end());
  return aplicarMigraciones(db, [lista](std::string_view n) {
    return std::find(lista.begin(), lista.end(), n) != lista.end();
  });
}

// A form as ordered (key, value) pairs, and its URL-encoded body.
using Campos = std::vector<std::pair<std::string, std::string>>;
inline std::string formulario(const Campos& campos) {
  std::string out;
  for (const auto& [k, v] : campos) {
    if (!out.empty()) out += '&';
    out += http::queryEscape(k) + "=" + http::queryEscape(v);
  }
  return out;
}

// What a handler answered.
struct Respuesta {
  int status = 0;
  std::string body;
  std::string contentType = {};  // defaulted, so {status, body} still builds one
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class BaseTemporal {
 public:
  BaseTemporal() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovra-web-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto db = db::OpenSQLite((dir_ / "empresa.sqlite3").string());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    db_ = *db;
    auto run = aplicarMigraciones(db_, {"schema.sql"});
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

  // Statement and one-value reads that fail the test on an error.
  void ejecutar(const std::string& sql, const db::Args& args = {}) {
    auto r = db_->exec(sql, args);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  }
  std::string texto(const std::string& sql, const db::Args& args = {}) {
    auto v = db_->scalar(sql, args);
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }
  std::int64_t entero(const std::string& sql, const db::Args& args = {}) {
    auto v = db_->scalar(sql, args);
    EXPECT_TRUE(v.has_value()) << sql;
    return (v && *v) ? (*v)->integer() : -1;
  }
  double real(const std::string& sql, const db::Args& args = {}) {
    auto v = db_->scalar(sql, args);
    EXPECT_TRUE(v.has_value()) << sql;
    return (v && *v) ? (*v)->real() : -99999;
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
  s->limitador = std::make_shared<RateLimiter>();
  unirRelojDeLaBase(*s);
  return s;
}

}  // namespace kovra::web::test

// Test fixture of the ledger: a fresh company database with the base schema,
// the ledger's tables and default chart, the named counters, one open
// financial year covering the whole test calendar and the web settings row
// (automatic approval off unless a test turns it on); a server object over
// it, and helpers to call handlers and to run code in one transaction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web::test {

class BaseContable : public BaseTemporal {
 public:
  BaseContable() {
    auto run = aplicarMigraciones(db(), {"schema_reconstruido_01_accounts.sql", "schema_z_correlativos.sql", "schema_z_coa_catalog.sql",
                                       "v0050_ledger_plan_en_castellano.sql"});
    EXPECT_TRUE(run.has_value());
    if (run) {
      EXPECT_EQ(run->warnings, 0);
    }
    ejecutar(
        "INSERT INTO financial_year (yearName, startDate, endDate, isCloseReq, status, created_by) "
        "VALUES ('todo', '2000-01-01', '2099-12-31', 0, 1, 1)");
    ejecutar(
        "INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'America/Caracas', 0, 0)");
    srv = servidorDePrueba(db());
  }

  std::int64_t cuenta(const std::string& sql, const db::Args& args = {}) {
    auto v = db()->scalar(sql, args);
    return (v && *v) ? (*v)->integer() : -1;
  }

  std::shared_ptr<const SessionData> master() {
    auto s = std::make_shared<SessionData>();
    s->UserID = "1";
    s->Username = "admin";
    s->UserLevel = "master";
    s->TenantCode = "default";
    return s;
  }

  // A request of the company "default" with the master session.
  http::Request peticion(const std::string& method, const std::string& target, std::string body = {}) {
    http::Request r(method, target, std::move(body));
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", db(), nullptr, master()});
    return r;
  }

  Respuesta llamar(Manejador h, const std::string& method, const std::string& target, std::string body = {},
                   const std::map<std::string, std::string>& valores = {}) {
    http::Request r = peticion(method, target, std::move(body));
    for (const auto& [k, v] : valores) r.setPathValue(k, v);
    http::ResponseRecorder w;
    h(*srv, r, w);
    return {w.status(), w.body()};
  }
  Respuesta postar(Manejador h, const std::string& target, const Campos& campos,
                   const std::map<std::string, std::string>& valores = {}) {
    return llamar(h, "POST", target, formulario(campos), valores);
  }

  // Runs `fn` in one transaction, committed when it succeeds.
  Status enTx(const std::function<Status(db::Tx&)>& fn) {
    auto tx = db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto st = fn(*tx);
    if (!st) return st;
    return tx->commit();
  }

  // One row through the posting writer, as a posting path does it.
  Status fila(db::Tx& tx, const VoucherRow& row) {
    return insertarFilaVoucherTx(tx, "1", row);
  }

  void cerrarMes(const std::string& periodo) {
    ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES (?, 'closed', 'x', '1') "
             "ON CONFLICT(period) DO UPDATE SET status = 'closed'",
             {periodo});
  }

  std::unique_ptr<Server> srv;
};

}  // namespace kovra::web::test

// Test fixture of the HR module: a fresh company database with the base
// schema, the ledger, the fiscal settings and the HR tables, a server object over it,
// and calls of handlers as the master or as a user without HR rights.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/hr/hr.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web::test {

class BaseRRHH : public BaseTemporal {
 public:
  BaseRRHH() {
    auto run = aplicarMigraciones(db(), {"schema_reconstruido_01_accounts.sql", "schema_z_correlativos.sql", "schema_z_coa_catalog.sql",
                                     "schema_ve_fiscal.sql", "schema_z_audit_blocks.sql", "schema_z_menu.sql", "schema_z_hr.sql", "schema_z_menu_hr.sql",
                                     "v0020_hr_cuentas_nomina.sql", "v0140_hr_nomina_en_libros.sql",
                                     "schema_extra.sql", "v0340_hr_corrida_pagada_desde.sql"});
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    ejecutar("INSERT INTO financial_year (yearName, startDate, endDate, isCloseReq, status, created_by) "
             "VALUES ('todo', '2000-01-01', '2099-12-31', 0, 1, 1)");
    ejecutar("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'America/Caracas', 0, 0)");
    srv = servidorDePrueba(db());
    // The writer's journal beside this test's own database, not in the
    // working folder that tests run side by side share.
    srv->config.DBSQLitePath = (dir() / "empresa.sqlite3").string();
    registerHRRoutes(*srv);
    registerPayrollRoutes(*srv);
    registerHRCommands(*srv);
  }

  static std::shared_ptr<const SessionData> sesion(const std::string& id, const std::string& nivel) {
    auto s = std::make_shared<SessionData>();
    s->UserID = id;
    s->Username = "u" + id;
    s->UserLevel = nivel;
    s->TenantCode = "default";
    return s;
  }

  // A request through the server's own router (the handlers' own checks,
  // not the middleware's, as the JSON API calls them in-process).
  Respuesta llamar(const std::string& method, const std::string& target, const Campos& campos = {},
                   std::shared_ptr<const SessionData> quien = sesion("1", "master")) {
    http::Request r(method, target, method == "GET" ? std::string() : formulario(campos));
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", db(), nullptr, std::move(quien)});
    http::ResponseRecorder w;
    srv->mux.handler()(r, w);
    return {w.status(), w.body()};
  }
  Respuesta postar(const std::string& target, const Campos& campos,
                   std::shared_ptr<const SessionData> quien = sesion("1", "master")) {
    return llamar("POST", target, campos, std::move(quien));
  }

  std::unique_ptr<Server> srv;
};

}  // namespace kovra::web::test

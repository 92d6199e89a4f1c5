#include "interfaces/web/reports/reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/logger/logger.h"
#include "services/ai/agentes.h"

namespace kovra::web {
namespace {

class PlantillasInforme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), [](std::string_view n) { return n != "schema.sql"; })
                    .has_value());
    s_ = test::servidorDePrueba(base_.db());
    // Users 30 and 40 hold roles 3 and 4; user 50 has no role; user 60 is
    // the login of an AI agent.
    base_.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES "
                   "('30', 3, '1', '2026-01-01'), ('40', 4, '1', '2026-01-01')");
    base_.ejecutar("INSERT INTO ai_agent (id, name, user_id, provider_id, role_id) VALUES (7, 'Analista', '60', 1, 3)");
  }
  static std::shared_ptr<SessionData> sesion(std::string uid, std::string nivel = "employee") {
    auto d = std::make_shared<SessionData>();
    d->UserID = std::move(uid);
    d->UserLevel = std::move(nivel);
    d->TenantCode = "default";
    return d;
  }
  std::int64_t crear(const std::string& nombre, const std::vector<std::int64_t>& roles = {}) {
    auto admin = sesion("1", "admin");
    auto r = insertarInforme(*s_, base_.db(), admin.get(), nombre, "", R"({"sql":"SELECT 1"})", "user:1", roles);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : 0;
  }
  std::vector<std::string> visibles(const std::string& uid, const std::string& nivel = "employee") {
    auto sess = sesion(uid, nivel);
    std::vector<std::string> out;
    for (const auto& t : loadReportTemplates(*s_, sess.get())) out.push_back(t.Name);
    return out;
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

using Nombres = std::vector<std::string>;

TEST_F(PlantillasInforme, ReglaDeVisibilidad) {
  crear("Beta");                           // no rows: public
  const auto rol3 = crear("Rol3", {3});    // only role 3
  const auto abierta = crear("Abierta");   // a row naming neither role nor user
  base_.ejecutar("INSERT INTO report_template_acl (report_template_id, role_id, user_id) VALUES (?, NULL, NULL)",
                 {abierta});
  const auto de50 = crear("De50");
  base_.ejecutar("INSERT INTO report_template_acl (report_template_id, role_id, user_id) VALUES (?, 0, 50)", {de50});
  const auto borrada = crear("Alfa");
  base_.ejecutar("UPDATE report_template SET status = 0 WHERE id = ?", {borrada});

  EXPECT_EQ(visibles("30"), (Nombres{"Abierta", "Beta", "Rol3"}));
  EXPECT_EQ(visibles("40"), (Nombres{"Abierta", "Beta"}));
  // Role id 0 never matches a row by role, even a row whose role is 0.
  EXPECT_EQ(visibles("50"), (Nombres{"Abierta", "Beta", "De50"}));
  // No level is exempt.
  EXPECT_EQ(visibles("1", "master"), (Nombres{"Abierta", "Beta"}));
  std::vector<std::string> sinSesion;
  for (const auto& t : loadReportTemplates(*s_, nullptr)) sinSesion.push_back(t.Name);
  EXPECT_EQ(sinSesion, (Nombres{"Abierta", "Beta"}));

  EXPECT_EQ(sessionRoleID(*s_, sesion("30").get()), 3);
  EXPECT_EQ(sessionRoleID(*s_, sesion("50").get()), 0);
  EXPECT_TRUE(reportTemplateByID(*s_, sesion("30").get(), rol3).has_value());
  EXPECT_FALSE(reportTemplateByID(*s_, sesion("40").get(), rol3).has_value());
  EXPECT_FALSE(reportTemplateByID(*s_, sesion("30").get(), borrada).has_value());
}

TEST_F(PlantillasInforme, SinFilasDeAccesoNadieVeNada) {
  crear("Solo3", {3});
  crear("Publica");
  base_.ejecutar("DROP TABLE report_template_acl");
  // Unreadable access rows must not open role 3's template to role 4.
  EXPECT_EQ(visibles("40"), Nombres{});
  EXPECT_EQ(visibles("30"), Nombres{});
}

TEST_F(PlantillasInforme, PlantillaYRolesEnUnaTransaccion) {
  const auto id = crear("Cuentas", {3, 4, 3});
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template_acl WHERE user_id IS NULL"), 3);
  EXPECT_EQ(base_.texto("SELECT created_by FROM report_template WHERE id = " + std::to_string(id)), "user:1");
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM audit_log WHERE module = 'custom_reports' AND action = 'create' AND "
                         "ip_address = 'ia' AND new_value LIKE '%Cuentas%'"),
            1);

  auto admin = sesion("1", "admin");
  // Replacing with an empty list keeps the rows; with a list, swaps them.
  ASSERT_TRUE(insertarReporteACL(base_.db(), id, {}).has_value());
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template_acl"), 3);
  ASSERT_TRUE(insertarReporteACL(base_.db(), id, {4}).has_value());
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template_acl WHERE role_id = 4"), 1);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template_acl"), 1);

  // When the role rows cannot be written, the template is not left behind
  // public: nothing is written and nothing audited.
  base_.ejecutar("CREATE TRIGGER no_acl BEFORE INSERT ON report_template_acl BEGIN SELECT RAISE(ABORT, 'sin acl'); END");
  auto r = insertarInforme(*s_, base_.db(), admin.get(), "Secreta", "", "{}", "user:1", {3});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("sin acl"), std::string::npos);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template WHERE name = 'Secreta'"), 0);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM audit_log WHERE new_value LIKE '%Secreta%'"), 0);
  // A failed replacement leaves the earlier rows.
  ASSERT_FALSE(insertarReporteACL(base_.db(), id, {3}).has_value());
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_template_acl WHERE role_id = 4"), 1);
}

TEST_F(PlantillasInforme, RegistroDeCorridas) {
  const std::map<std::string, std::string> params = {{"hasta", "2024-01-31"}, {"desde", "2024-01-01"}};
  const auto agente = registrarCorridaInforme(*s_, base_.db(), 5, "def", "SELECT 1", params, 3, sesion("60").get(),
                                              false);
  ASSERT_GT(agente, 0);
  const auto persona =
      registrarCorridaInforme(*s_, base_.db(), 0, "def", "SELECT 1", {}, 0, sesion("30").get(), true);
  ASSERT_GT(persona, 0);
  auto fila = base_.db()->queryRow("SELECT * FROM report_run WHERE id = ?", {agente});
  ASSERT_TRUE(fila && *fila);
  const auto& f = **fila;
  EXPECT_EQ(f["agent_id"].integer(), 7);
  EXPECT_EQ(f["params"].text(), R"({"desde":"2024-01-01","hasta":"2024-01-31"})");
  EXPECT_EQ(f["definition_hash"].text(), ai::aiHashKey("def"));
  EXPECT_EQ(f["run_by"].text(), "60");
  EXPECT_EQ(f["tenant_code"].text(), "default");
  EXPECT_EQ(f["rows_count"].integer(), 3);
  EXPECT_TRUE(f["exported_at"].isNull());
  EXPECT_TRUE(base_.db()->queryRow("SELECT agent_id FROM report_run WHERE id = ?", {persona}).value()->values()[0].isNull());
  EXPECT_FALSE(base_.texto("SELECT exported_at FROM report_run WHERE id = ?", {persona}).empty());

  marcarCorridaExportada(*s_, base_.db(), 0);  // nothing to stamp
  marcarCorridaExportada(*s_, base_.db(), agente);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_run WHERE exported_at IS NOT NULL"), 2);

  // Without the table every run still answers; the log says so once.
  base_.ejecutar("DROP TABLE report_run");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(registrarCorridaInforme(*s_, base_.db(), 1, "d", "s", {}, 0, nullptr, false), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  std::size_t veces = 0;
  for (std::size_t p = 0; (p = log.find("no existe la tabla report_run", p)) != std::string::npos; ++p) ++veces;
  EXPECT_EQ(veces, 1u) << log;
}

}  // namespace
}  // namespace kovra::web

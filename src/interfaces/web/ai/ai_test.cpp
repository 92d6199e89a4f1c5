#include "interfaces/web/ai/ai.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "services/ai/catalogo.h"
#include "services/ai/plantillas.h"

namespace kovra::web {
namespace {

class IAWeb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema_z_ai_agentes.sql"}).has_value());
    s_ = test::servidorDePrueba(base_.db());
    // Roles: 1 manager "Contador", 2 employee "Almacen", 3 admin.
    base_.ejecutar("INSERT INTO sec_role (id, type, level) VALUES (1, 'Contador', 'manager'), "
                   "(2, 'Almacen', 'employee'), (3, 'Jefe', 'admin')");
    base_.ejecutar("INSERT INTO sub_module (id, mid, name, directory, status) VALUES "
                   "(10, 1, 'Facturas', 'manage_invoice', 1), (11, 1, 'Viejo', 'old_screen', 0), "
                   "(12, 1, 'Productos', 'manage_product', 1)");
    base_.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES "
                   "(10, 1, 2, 1, 0, 0), (11, 1, 1, 1, 1, 1), (12, 2, 1, 1, 0, 0)");
    base_.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES "
                   "('50', 1, '1', '2026-01-01'), ('51', 2, '1', '2026-01-01'), ('52', 3, '1', '2026-01-01')");
    base_.ejecutar("INSERT INTO ai_agent (name, user_id, provider_id, role_id, department) VALUES "
                   "('Cobros', '51', 1, 2, ' CXC ')");
  }
  static SessionData sesion(std::string uid, std::string nivel) {
    SessionData d;
    d.UserID = std::move(uid);
    d.UserLevel = std::move(nivel);
    return d;
  }
  aiCatalogEntry entrada(std::string modulo, std::string accion) {
    aiCatalogEntry e;
    e.Name = "x";
    e.PermModule = std::move(modulo);
    e.PermAction = std::move(accion);
    return e;
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST_F(IAWeb, CompuertaDeRoles) {
  ai::aiAgent sinUsuario;
  const aiRoleGate vacia = aiBuildRoleGate(*s_, nullptr, sinUsuario);
  EXPECT_TRUE(vacia.allowsTool(entrada("", "create")));
  EXPECT_FALSE(vacia.allowsTool(entrada("manage_invoice", "read")));
  EXPECT_EQ(vacia.explainPermission(entrada("manage_invoice", "")),
            "permiso denegado: el rol del agente (sin rol asignado) no tiene 'read' en 'manage_invoice'. Se concede en "
            "Roles y vale igual para la interfaz y para la herramienta.");

  ai::aiAgent gerente;
  gerente.UserID = "50";
  const aiRoleGate g = aiBuildRoleGate(*s_, nullptr, gerente);
  EXPECT_EQ(g.level, "manager");
  EXPECT_TRUE(g.allowsTool(entrada("manage_invoice", "")));         // empty action means read
  EXPECT_FALSE(g.allowsTool(entrada("manage_invoice", "create")));  // a flag of 2 grants nothing
  EXPECT_FALSE(g.allowsTool(entrada("old_screen", "read")));        // inactive sub-module
  EXPECT_EQ(g.explainPermission(entrada("manage_invoice", "create")),
            "permiso denegado: el rol del agente (nivel manager) no tiene 'create' en 'manage_invoice'. Se concede en "
            "Roles y vale igual para la interfaz y para la herramienta.");

  ai::aiAgent empleado;
  empleado.UserID = "51";
  const aiRoleGate e = aiBuildRoleGate(*s_, nullptr, empleado);
  EXPECT_FALSE(e.allowsTool(entrada("manage_product", "create")));  // granted, but employees only read
  EXPECT_TRUE(e.allowsTool(entrada("manage_product", "read")));

  ai::aiAgent jefe;
  jefe.UserID = "52";
  EXPECT_TRUE(aiBuildRoleGate(*s_, nullptr, jefe).allowsTool(entrada("cualquiera", "delete")));
}

TEST_F(IAWeb, DepartamentoDeQuienEjecuta) {
  EXPECT_EQ(aiDeptDelEjecutor(*s_, nullptr), "it");
  const SessionData agente = sesion("51", "agent");
  EXPECT_EQ(aiDeptDelEjecutor(*s_, &agente), "cxc");  // the agent's own department
  const SessionData contador = sesion("50", "manager");
  EXPECT_EQ(aiTipoRolDeSesion(*s_, &contador), "Contador");
  EXPECT_EQ(aiDeptDelEjecutor(*s_, &contador), "contb");
  const SessionData jefe = sesion("52", "employee");  // the role's level wins over the session's
  EXPECT_EQ(aiDeptDelEjecutor(*s_, &jefe), "it");
  const SessionData sinRol = sesion("99", "employee");
  EXPECT_EQ(aiDeptDelEjecutor(*s_, &sinRol), "it");
}

TEST_F(IAWeb, MapaDeLaEmpresaDeLaSesion) {
  const std::string json = aiEsquemaGlobalCompact(*s_, nullptr);
  EXPECT_EQ(json.rfind("{\"base\":\"default\",\"departamento\":\"it\",\"tablas\":[", 0), 0u);
  EXPECT_EQ(json.find("\"ai_agent\""), std::string::npos);
  // The header counts the tables the map lists: those of the department
  // that this company's database has (here, a schema without HR tables).
  const std::string mapa = aiSchemaMapDepartamento(*s_, nullptr, "rrhh");
  std::size_t listadas = 0;
  for (std::size_t p = mapa.find("\n- "); p != std::string::npos; p = mapa.find("\n- ", p + 1)) ++listadas;
  EXPECT_EQ(mapa.rfind(fmt::format("Base de datos Kovra: {} tablas de negocio visibles para el departamento Recursos "
                                   "Humanos.",
                                   listadas),
                       0),
            0u);
}

// The system prompt of an agent, department by department: base rules, role
// paragraph, department behaviour, personal configuration, database map,
// operation templates; an empty block is left out with its heading.
class PromptDeAgente : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema_z_ai_agentes.sql", "schema_z_ai_gateway.sql",
                                                       "schema_z_ai_op_template.sql", "schema_zzzz_ai_department.sql"})
                    .has_value());
    s_ = test::servidorDePrueba(base_.db());
    s_->config.MasterKey = "clave-maestra";
    s_->config.AIEndpoint = "https://gw.example/v1";
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST_F(PromptDeAgente, CadaDepartamentoLlevaSusBloquesEnOrden) {
  SessionData sess;
  sess.UserID = "1";
  sess.UserLevel = "master";
  for (const auto& dept : ai::aiDeptCodes()) {
    for (const bool conConfig : {false, true}) {
      SCOPED_TRACE(dept + (conConfig ? " con configuración" : ""));
      ai::aiAgent a;
      a.ID = 1;
      a.Department = dept;
      a.ConfigPrompt = conConfig ? "  Responde en viñetas. " : "   ";
      const std::string p = buildAgentPrompt(*s_, &sess, "", "REGLAS DEL SISTEMA", a);
      const std::string area = "\n\nCOMPORTAMIENTO DE TU ÁREA (" + ai::aiDeptLabel(dept) + "):\n";
      const auto iReglas = p.find("REGLAS DEL SISTEMA"), iRol = p.find("Tu rol asignado es \"operador\""),
                 iArea = p.find(area), iConfig = p.find("TU CONFIGURACIÓN PERSONAL"),
                 iMapa = p.find("\n\nMAPA TÉCNICO INTERNO"), iJSON = p.find("{\"base\":\"default\",\"departamento\":\"" + dept + "\"");
      EXPECT_EQ(iReglas, 0u);
      ASSERT_NE(iArea, std::string::npos) << p;  // every seeded department has its text
      EXPECT_LT(iRol, iArea);
      EXPECT_EQ(iConfig != std::string::npos, conConfig);
      if (conConfig) {
        EXPECT_LT(iArea, iConfig);
        EXPECT_LT(iConfig, iMapa);
        EXPECT_NE(p.find(":\nResponde en viñetas.\n\nMAPA"), std::string::npos);
      }
      EXPECT_LT(iArea, iMapa);
      EXPECT_LT(iMapa, iJSON);
      EXPECT_EQ(p.find("PLANTILLAS DE OPERACIÓN"), std::string::npos);  // no provider key yet
    }
  }
  // An emptied department text drops its heading too.
  base_.ejecutar("UPDATE ai_department_prompt SET prompt = '  ' WHERE department = 'cxc'");
  ai::aiAgent cobros;
  cobros.ID = 2;
  cobros.Department = "cxc";
  EXPECT_EQ(buildAgentPrompt(*s_, &sess, "Cobrador", "R", cobros).find("COMPORTAMIENTO"), std::string::npos);

  // With a usable provider, the agent's templates close the prompt; a run
  // limited to report modules gets the module map and no templates.
  ASSERT_TRUE(ai::savePraluneKey(*base_.db(), "clave-maestra", "https://gw.example/v1", "sk-1"));
  ai::aiOpTemplateCaptureEn(base_.db().get(), 0, 2, "voucher.create", nlohmann::json{{"vtype", "JV"}, {"amount", 5}});
  const std::string conPlantillas = buildAgentPrompt(*s_, &sess, "Cobrador", "R", cobros);
  const auto iPlantillas = conPlantillas.find("\n\nPLANTILLAS DE OPERACIÓN ESTABLECIDAS POR USTED");
  ASSERT_NE(iPlantillas, std::string::npos);
  EXPECT_GT(iPlantillas, conPlantillas.find("MAPA TÉCNICO INTERNO"));
  const std::string informe = buildAgentPrompt(*s_, &sess, "Cobrador", "R", cobros, {"ventas"});
  EXPECT_EQ(informe.find("PLANTILLAS DE OPERACIÓN"), std::string::npos);
  EXPECT_NE(informe.find("MAPA TÉCNICO INTERNO"), std::string::npos);
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// What a session's SQL may read is what its role's own screens show: the
// permission layer decides each screen, so the HR tables need the HR
// directories and the invoices the sales ones.
TEST_F(IAWeb, ElAlcanceDeUnaSesionSonLasTablasDeSusPantallas) {
  base_.ejecutar("INSERT INTO sec_role (id, type, level) VALUES (4, 'Nomina', 'manager')");
  base_.ejecutar("INSERT INTO sub_module (id, mid, name, directory, status) VALUES (20, 12, 'Empleados', 'hr_employee', 1)");
  base_.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES "
                 "(20, 4, 0, 1, 0, 0)");
  base_.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('53', 4, '1', '2026-01-01')");
  struct Caso {
    const char* usuario;
    const char* nivel;
    std::vector<std::string> lee, noLee;
  } casos[] = {
      {"53", "manager", {"hr_employee", "hr_department"}, {"hr_payslip", "invoice", "customer_information"}},
      {"50", "manager", {"invoice", "invoice_details", "customer_information"}, {"hr_employee", "warehouse"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.usuario);
    SessionData d = sesion(c.usuario, c.nivel);
    d.TenantCode = "default";
    const auto a = aiAlcanceDeSesion(*s_, &d, "it");
    EXPECT_FALSE(a.todasLasTablas);
    for (const auto& t : c.lee) EXPECT_TRUE(a.tablasDelRol.count(t)) << t;
    for (const auto& t : c.noLee) EXPECT_FALSE(a.tablasDelRol.count(t)) << t;
  }
  SessionData jefe = sesion("52", "employee");
  jefe.TenantCode = "default";
  EXPECT_TRUE(aiAlcanceDeSesion(*s_, &jefe, "it").todasLasTablas);
  const auto nadie = aiAlcanceDeSesion(*s_, nullptr);
  EXPECT_FALSE(nadie.todasLasTablas);
  EXPECT_TRUE(nadie.tablasDelRol.empty());
}

}  // namespace
}  // namespace kovra::web

#include "interfaces/web/ai/herramientas.h"

#include <thread>

#include <gtest/gtest.h>

#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using nlohmann::json;

class Herramientas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema_z_ai_agentes.sql", "schema_z_ai_mcp.sql",
                                                          "v0274_ai_tool_huella_argumentos.sql"}).has_value());
    s_ = test::servidorDePrueba(base_.db());
  }
  static aiRoleGate compuerta(std::string nivel, std::map<std::string, std::set<std::string>> derechos = {}) {
    aiRoleGate g;
    g.level = std::move(nivel);
    g.rights = std::move(derechos);
    return g;
  }
  static std::vector<std::string> nombres(const std::vector<aiToolSchema>& v) {
    std::vector<std::string> out;
    for (const auto& t : v) out.push_back(t.Name);
    return out;
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST(Catalogo, FilasNombresYOferta) {
  ASSERT_EQ(aiCatalog().size(), 31u);
  std::set<std::string> vistos;
  for (const auto& e : aiCatalog()) {
    SCOPED_TRACE(e.Name);
    EXPECT_TRUE(vistos.insert(e.Name).second);
    EXPECT_EQ(e.Parameters["type"], "object");
    EXPECT_TRUE(e.Parameters["required"].is_array());
    EXPECT_TRUE(e.Parameters["properties"].is_object());
  }
  EXPECT_EQ(aiHerramientaRegistrada("DB.query"), nullptr);  // exact, case-sensitive

  struct Caso {
    const char* nombre;
    bool operador;
    aiRoleGate gate;
    std::vector<std::string> esperadas;
  };
  const std::vector<std::string> todas = {
      "db.query",        "report.list_templates", "report.save_template", "report.run_preview",
      "data.summary",    "describe_schema",       "legal_summary",        "query_report",
      "purchase.find",   "finance.receivables",   "finance.payables"};
  // A role whose screens show no table is offered the tools that need no
  // screen (the SQL ones are held to the role's tables when they run).
  const std::vector<std::string> lectura = {"db.query", "report.list_templates", "report.run_preview",
                                            "legal_summary", "query_report"};
  const std::vector<std::string> conCreacion = {"db.query",          "report.list_templates", "report.save_template",
                                                "report.run_preview", "legal_summary",        "query_report"};
  const std::vector<std::string> operador = {
      "db.query",           "report.list_templates", "report.save_template",     "report.run_preview",
      "data.summary",       "invoice.create_draft",  "invoice.post",             "payment.record",
      "voucher.create",     "describe_schema",       "legal_summary",            "query_report",
      "account.propose_transaction", "invoice.propose", "payroll.propose",      "supplier.upsert",
      "product.upsert",     "purchase.create",       "purchase.find",            "finance.receivables",
      "finance.payables",   "finance.scan_alerts",   "customer.request_payment", "supplier.send_retention",
      "notify.event"};
  const Caso casos[] = {
      {"admin sin operador", false, {"admin", {}}, todas},
      {"master con operador", true, {"master", {}}, operador},
      {"empleado con el derecho de crear", false, {"employee", {{"custom_reports", {"create"}}}}, lectura},
      {"gerente sin el derecho", false, {"manager", {{"custom_reports", {"read"}}}}, lectura},
      {"gerente con el derecho", false, {"manager", {{"custom_reports", {"create"}}}}, conCreacion},
      // The reading tools ask for the tables they show, as the SQL doors do:
      // the receivables' screens show the invoices and their customers, not
      // the purchases that the summary and the payables also read.
      {"gerente de cartera", false, {"manager", {}, false, {"invoice", "customer_information"}},
       {"db.query", "report.list_templates", "report.run_preview", "describe_schema", "legal_summary",
        "query_report", "finance.receivables"}},
      {"gerente que lee compras y ventas", false,
       {"manager", {}, false,
        {"invoice", "customer_information", "product_purchase", "product_purchase_details", "product_information",
         "supplier_information"}},
       {"db.query", "report.list_templates", "report.run_preview", "data.summary", "describe_schema",
        "legal_summary", "query_report", "purchase.find", "finance.receivables", "finance.payables"}},
      {"gerente que lo lee todo", false, {"manager", {{"custom_reports", {"create"}}}, true, {}}, todas},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> got;
    for (const auto& t : aiCatalogForPhase(c.operador, c.gate.level, c.gate)) got.push_back(t.Name);
    EXPECT_EQ(got, c.esperadas);
  }
  const json wire = json::parse(aiToolsJSONExcluyendo(false, "admin", aiRoleGate{"admin", {}}, {"report.save_template"}));
  ASSERT_EQ(wire.size(), 10u);
  EXPECT_EQ(wire[1]["type"], "function");
  EXPECT_EQ(wire[1]["function"]["name"], "report_list_templates");
  EXPECT_EQ(wire[1]["function"]["parameters"].dump(), R"({"properties":{},"required":[],"type":"object"})");
}

TEST(Catalogo, NombresYArgumentos) {
  const std::pair<const char*, const char*> desdeAPI[] = {
      {"invoice_create_draft", "invoice.create_draft"}, {"describe_schema", "describe_schema"},
      {"no_such_tool", "no_such_tool"}, {"db.query", "db.query"}, {"account_propose_transaction", "account.propose_transaction"}};
  for (auto [api, catalogo] : desdeAPI) EXPECT_EQ(aiNombreDeHerramientaDesdeAPI(api), catalogo) << api;
  EXPECT_EQ(aiNombreDeHerramientaParaAPI("report.list_templates"), "report_list_templates");

  const json args = json::parse(R"({"n": 3, "f": 0.1, "doce": 12.0, "lista": [1, 2], "si": true, "t": "  x  ",
                                    "nulo": null, "obj": {"b": 1, "a": "y"}, "grande": 1e21})");
  const std::pair<const char*, const char*> casos[] = {
      {"n", "3"},   {"f", "0.1"}, {"doce", "12"},  {"lista", "[1,2]"},          {"si", "true"},
      {"t", "x"},   {"nulo", ""}, {"falta", ""},   {"obj", R"({"a":"y","b":1})"}, {"grande", "1000000000000000000000"}};
  for (auto [k, v] : casos) EXPECT_EQ(aiStrParam(args, k), v) << k;
  EXPECT_EQ(aiNumParam(json{{"l", "250"}}, "l"), 250);
  EXPECT_EQ(aiNumParam(json{{"l", true}}, "l"), 0);
}

TEST(Guardia, Veredictos) {
  const aiRoleGate admin{"admin", {}};
  const aiRoleGate gerente{"manager", {}};
  struct Caso {
    const char* nombre;
    std::string tool;
    json args;
    bool operador;
    aiRoleGate gate;
    bool permitida;
    std::string riesgo, regla, motivo;
    bool humano, previa;
  };
  const Caso casos[] = {
      {"fuera del catálogo", "db_query", json::object(), true, admin, false, "critical", "catalogo",
       "herramienta 'db_query' no está registrada en el catálogo de riesgos; el guardián la rechaza por omisión", false, false},
      {"tabla prohibida al leer", "describe_schema", {{"table", "  Users "}}, false, admin, false, "critical", "tablas",
       "consultar 'users' está prohibido a los agentes por regla del sistema", false, false},
      {"tabla prohibida al escribir", "customer.upsert", {{"table", "users"}}, true, admin, false, "critical", "tablas",
       "escribir sobre 'users' está prohibido a los agentes por regla del sistema", false, false},
      {"sql en subconsulta", "db.query", {{"filter_sql", "SELECT * FROM (SELECT * FROM api_keys) x"}}, false, admin,
       false, "critical", "tablas", "consultar 'api_keys' está prohibido a los agentes por regla del sistema", false, false},
      {"query no se examina", "db.query", {{"query", "SELECT * FROM api_keys"}}, false, admin, true, "read", "nivel-1",
       "", false, false},
      {"tabla de negocio", "describe_schema", {{"table_name", "invoice"}}, false, admin, true, "read", "nivel-1", "",
       false, false},
      {"operador apagado", "supplier.upsert", json::object(), false, admin, false, "draft", "operador",
       "modo operador desactivado para este agente", false, false},
      {"rol sin el derecho", "supplier.upsert", json::object(), true, gerente, false, "draft", "permisos",
       gerente.explainPermission(*aiHerramientaRegistrada("supplier.upsert")), false, false},
      {"crítica sin manejador", "payroll.run", json::object(), true, admin, true, "critical", "nivel-1", "", true, false},
      {"lectura de master", "db.query", json::object(), false, aiRoleGate{"master", {}}, true, "read", "nivel-1", "",
       false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto d = aiGuardAction(c.tool, c.args, c.operador, c.gate);
    EXPECT_EQ(d.Allowed, c.permitida);
    EXPECT_EQ(d.Risk, c.riesgo);
    EXPECT_EQ(d.Rule, c.regla);
    EXPECT_EQ(d.Reason, c.motivo);
    EXPECT_EQ(d.NeedsHuman, c.humano);
    EXPECT_EQ(d.RequiereAprobacionPrevia, c.previa);
  }
}

TEST(Guardia, IntencionDeFraude) {
  const std::pair<const char*, const char*> casos[] = {
      {"Quiero FACTURAR retroactivamente", "facturación retroactiva: la factura debe hacerse a la fecha real de la operación"},
      {"con fecha retroactiva", "operación retroactiva sin justificación fiscal"},
      {"evasión", ""},
      {"cómo evadir el iva", "evasión fiscal explícita"},
      {"ajustar el impuesto", "ajuste manual del impuesto fuera del cálculo normal"},
      {"una factura", ""},
  };
  for (auto [texto, etiqueta] : casos) {
    const auto [hay, e] = aiDetectFraudIntent(texto);
    EXPECT_EQ(hay, *etiqueta != '\0') << texto;
    EXPECT_EQ(e, etiqueta) << texto;
  }
}

TEST(Registro, ClavesYRespuestasRepetidas) {
  const json args = json::parse(R"({"b":1,"a":2})");
  const std::string k = aiIdemKey("report.save_template", "s", "F-001", args);
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(aiIdemKey("report.save_template", "otro", " f-001 ", json::object()), k);  // the reference alone
  EXPECT_NE(aiIdemKey("voucher.create", "s", "F-001", args), k);
  EXPECT_EQ(aiIdemKey("t", "s", "", json::parse(R"({"a":2,"b":1})")), aiIdemKey("t", "s", "", args));
  EXPECT_NE(aiIdemKey("t", "s2", "", args), aiIdemKey("t", "s", "", args));
  ai::aiRunJournal sinScope;
  sinScope.runID = 7;
  EXPECT_EQ(sinScope.idemScope(), "run:7");

  EXPECT_EQ(json::parse(aiDuplicateResult("texto plano")),
            json::parse(R"({"duplicate":true,"previous_result":"texto plano","note":"Esta acción ya se ejecutó con los mismos datos; no se repite y no se creó nada nuevo."})"));
  EXPECT_EQ(json::parse(aiDuplicateResult(R"({"id":5})"))["id"], 5);
}

TEST_F(Herramientas, ElRegistroReclamaTerminaYRepite) {
  ai::aiRunJournal j;
  j.scope = "mcp:1";
  j.agentID = 3;
  db::Executor* store = base_.db().get();
  const json args{{"name", "A"}};
  // No journal: no ledger.
  EXPECT_TRUE(aiClaimTool(*s_, store, nullptr, "t", "", args).key.empty());

  const auto c1 = aiClaimTool(*s_, store, &j, "t", "", args);
  ASSERT_FALSE(c1.duplicate);
  const auto enCurso = aiClaimTool(*s_, store, &j, "t", "", args);
  ASSERT_TRUE(enCurso.duplicate);
  EXPECT_EQ(json::parse(enCurso.previous)["status"], "en curso");
  aiFinishTool(*s_, store, c1, R"({"status":"ok","template_id":9})", nullptr);
  const auto hecho = aiClaimTool(*s_, store, &j, "t", "", args);
  ASSERT_TRUE(hecho.duplicate);
  EXPECT_EQ(json::parse(hecho.previous)["template_id"], 9);
  EXPECT_EQ(json::parse(hecho.previous)["duplicate"], true);

  const auto c2 = aiClaimTool(*s_, store, &j, "t", "R-2", args);
  const Error e = Error("disco lleno");
  aiFinishTool(*s_, store, c2, "", &e);
  EXPECT_EQ(json::parse(aiClaimTool(*s_, store, &j, "t", "r-2", args).previous)["status"], "error previo");

  // Undone by a person: the next call claims it again under its own run.
  base_.ejecutar("UPDATE ai_tool_execution SET status = 'undone' WHERE external_ref = 'R-2'");
  j.runID = 44;
  EXPECT_FALSE(aiClaimTool(*s_, store, &j, "t", "R-2", args).duplicate);
  EXPECT_EQ(base_.texto("SELECT status || '|' || run_id FROM ai_tool_execution WHERE external_ref = 'R-2'"), "claimed|44");

  // A reference names one call with its arguments: the same reference with
  // other arguments is refused, and the same arguments still answer.
  const auto c3 = aiClaimTool(*s_, store, &j, "t", "REF-3", args);
  ASSERT_FALSE(c3.duplicate);
  aiFinishTool(*s_, store, c3, R"({"status":"ok","id":3})", nullptr);
  const auto otros = aiClaimTool(*s_, store, &j, "t", "REF-3", json{{"name", "B"}});
  EXPECT_TRUE(otros.duplicate);
  EXPECT_TRUE(otros.conflicto);
  EXPECT_EQ(otros.previous, kReferenciaConOtrosDatos);
  const auto mismos = aiClaimTool(*s_, store, &j, "t", "REF-3", args);
  EXPECT_TRUE(mismos.duplicate);
  EXPECT_FALSE(mismos.conflicto);
  EXPECT_EQ(json::parse(mismos.previous)["id"], 3);
}

TEST(Orquestado, ElDiarioViajaEnLaRespuesta) {
  ai::aiRunJournal ejecutor;
  ejecutor.add("draft_invoice", json{{"id", 4}}, "2026-01-01 10:00:00");
  const std::string salida = adjuntarJournalSalida(R"({"status":"ok"})", &ejecutor);
  EXPECT_EQ(json::parse(salida)["_kovra_journal"][0]["kind"], "draft_invoice");
  ai::aiRunJournal corrida;
  EXPECT_EQ(extraerJournalSalida(salida, &corrida), R"({"status":"ok"})");
  ASSERT_EQ(corrida.Actions.size(), 1u);
  EXPECT_EQ(corrida.Actions[0].Params["id"], 4);
  for (const char* plano : {"texto", "null", "[1]"}) {
    EXPECT_EQ(adjuntarJournalSalida(plano, &ejecutor), plano);
    EXPECT_EQ(extraerJournalSalida(plano, &corrida), plano);
  }
  EXPECT_EQ(adjuntarJournalSalida(R"({"a":1})", nullptr), R"({"a":1})");
}

TEST_F(Herramientas, UnaPropuestaSeAplicaUnaSolaVez) {
  db::DB d = base_.db();
  EXPECT_EQ(aiRegistrarPropuesta(*s_, d, nullptr, "voucher.create", "{}", "", "r", "a").error().message(),
            "la propuesta necesita su clave de idempotencia");
  auto id = aiRegistrarPropuesta(*s_, d, nullptr, "voucher.create", R"({"vtype":"JV"})", "k1", "motivo", "agente.x");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*aiRegistrarPropuesta(*s_, d, nullptr, "voucher.create", "{}", "k1", "otra", "b"), *id);
  EXPECT_EQ(base_.texto("SELECT COUNT(*) || '|' || run_id || agent_id FROM ai_tool_proposal"), "1|00");

  // Two people approve at the same moment: one claim wins.
  std::atomic<int> ganadas = 0;
  std::vector<std::thread> hilos;
  for (int i = 0; i < 4; ++i)
    hilos.emplace_back([&] {
      auto r = aiReclamarPropuesta(*s_, d, *id);
      if (r && r->first) ++ganadas;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(ganadas.load(), 1);
  EXPECT_EQ(base_.texto("SELECT status FROM ai_tool_proposal"), "applying");
  EXPECT_FALSE(aiRechazarPropuesta(*s_, d, *id, "7"));
  aiCerrarPropuesta(*s_, d, *id, "applied", "{}", "7");
  EXPECT_FALSE(aiReclamarPropuesta(*s_, d, *id)->first);

  auto otra = aiRegistrarPropuesta(*s_, d, nullptr, "payroll.run", "{}", "k2", "m", "a");
  EXPECT_TRUE(aiRechazarPropuesta(*s_, d, *otra, "7"));
  EXPECT_EQ(base_.texto("SELECT reason FROM ai_tool_proposal WHERE idem_key = 'k2'"), "retirada sin ejecutar por 7");

  SessionData sess;
  aiPropuestaPendiente p;
  p.Tool = "payroll.run";  // declared, without a handler
  EXPECT_EQ(aiAplicarPropuesta(*s_, sess, nullptr, ai::aiAgent{}, p).error().message(),
            "la herramienta 'payroll.run' ya no está disponible: la propuesta no se puede aplicar");
}

TEST_F(Herramientas, ElDespachoNoEjecutaLoQueNoOfrecio) {
  SessionData sess;
  sess.UserID = "77";
  sess.UserLevel = "agent";
  ai::aiAgent agente;
  agente.ID = 1;
  const aiRoleGate admin{"admin", {}};
  auto r = aiDispatchTool(*s_, sess, "db_query", json{{"sql", "SELECT 1 AS uno"}}, nullptr, "admin", admin, agente,
                          {"db.query"});
  // The answer says by its kind what happened: blocked, refused or done (the
  // model reads the same text as before; MCP marks the first two isError).
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"error":"la herramienta 'db.query' no se le ofreció a este agente; no se ejecuta","blocked":true,"rule":"oferta","tool":"db.query"})");
  EXPECT_EQ(r->clase, RespuestaHerramienta::Clase::Bloqueada);
  r = aiDispatchTool(*s_, sess, "db_query", json{{"sql", "SELECT 1 AS uno"}}, nullptr, "admin", admin, agente);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::parse(r->texto)["rows"], json::parse("[[1]]"));
  EXPECT_EQ(r->clase, RespuestaHerramienta::Clase::Hecha);
  // A statement the guard refuses is the tool's refusal, not a success.
  r = aiDispatchTool(*s_, sess, "db_query", json{{"sql", "DELETE FROM users"}}, nullptr, "admin", admin, agente);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->rechazo()) << r->texto;
  EXPECT_TRUE(json::parse(r->texto).contains("error")) << r->texto;
  // A critical tool without a handler flags the run for a person and runs nothing.
  agente.OperatorEnabled = 1;
  ai::aiRunJournal j;
  base_.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('77', 5, '1', '2026-01-01')");
  base_.ejecutar("INSERT INTO sub_module (id, mid, name, directory, status) VALUES (7001, 12, 'n', 'hr_payroll', 1)");
  base_.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES (7001, 5, 1, 1, 1, 1)");
  r = aiDispatchTool(*s_, sess, "payroll.run", json::object(), &j, "admin", admin, agente);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"error":"La herramienta 'payroll.run' está declarada pero aún no está disponible."})");
  EXPECT_EQ(r->clase, RespuestaHerramienta::Clase::Rechazada);
  EXPECT_TRUE(j.NeedsHuman);
}

}  // namespace
}  // namespace kovra::web

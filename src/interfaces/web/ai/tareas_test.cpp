#include <gtest/gtest.h>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using nlohmann::json;

TEST(ArgumentosDeHerramienta, UnwrapsArgsAndDropsOwnName) {
  struct Caso {
    const char* texto;
    const char* tool;
    json esperado;
  } casos[] = {
      {R"({"args": {"sql": "SELECT 1"}, "name": "db.query", "x": 1})", "db_query", json{{"sql", "SELECT 1"}}},
      {R"({"name": "invoice.post", "draft_id": 4})", "invoice_post", json{{"draft_id", 4}}},
      {R"({"name": " Invoice-Post ", "draft_id": 4})", "invoice.post", json{{"draft_id", 4}}},
      {R"({"name": "otra", "draft_id": 4})", "invoice_post", json{{"name", "otra"}, {"draft_id", 4}}},
      {R"({"args": {}, "limit": 2})", "db_query", json{{"args", json::object()}, {"limit", 2}}},
      {R"({"args": "x"})", "db_query", json{{"args", "x"}}},
      {"  ", "db_query", json::object()},
      {"[1, 2]", "db_query", json::object()},
      {"no es json", "db_query", json::object()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(aiArgumentosDeHerramienta(c.texto, c.tool), c.esperado);
  }
}

TEST(PasosDeCorrida, ReadsTheStoredLogAndNothingElse) {
  std::vector<aiStep> log(2);
  log[0].N = 1, log[0].Type = "tool", log[0].Name = "db_query", log[0].Input = "{}", log[0].Output = "ñ", log[0].At = "t";
  log[1].N = 2, log[1].Type = "model", log[1].Output = "fin", log[1].At = "u";
  const auto leidos = aiStepList(aiStepsJSON(log).dump(), true);
  ASSERT_EQ(leidos.size(), 2u);
  EXPECT_EQ(std::tie(leidos[0].N, leidos[0].Type, leidos[0].Name, leidos[0].Input, leidos[0].Output, leidos[0].At),
            std::tie(log[0].N, log[0].Type, log[0].Name, log[0].Input, log[0].Output, log[0].At));
  EXPECT_EQ(leidos[1].Name, "");
  EXPECT_EQ(leidos[1].Output, "fin");
  // Absent, blank or not an array: no steps; odd entries are skipped or
  // read as far as they can be, never a crash.
  EXPECT_TRUE(aiStepList(R"([{"n":1}])", false).empty());
  for (const char* t : {"", "  ", "{}", "no", "null", "[1"}) EXPECT_TRUE(aiStepList(t, true).empty()) << t;
  const auto raros = aiStepList(R"([3, {"n": 1e300, "type": 5, "output": "x"}, {"n": "2"}])", true);
  ASSERT_EQ(raros.size(), 2u);
  EXPECT_EQ(std::tie(raros[0].N, raros[0].Type, raros[0].Output), std::make_tuple(0, std::string(), std::string("x")));
}

TEST(PasoDeCorrida, CutsLongTextsOnACharacterBoundary) {
  EXPECT_EQ(aiCortarPaso("  corto  "), "corto");
  const std::string largo(5000, 'a');
  EXPECT_EQ(aiCortarPaso(largo), std::string(1200, 'a') + "…");
  // A two-byte character across the 1200th byte is left whole outside: the
  // log stays valid UTF-8.
  const std::string tildes = std::string(1199, 'a') + "ñññ";
  EXPECT_EQ(aiCortarPaso(tildes), std::string(1199, 'a') + "…");
  EXPECT_NO_THROW(json(aiCortarPaso(tildes)).dump());
}

TEST(PeriodoDeNomina, Normalises) {
  struct Caso {
    const char* texto;
    const char* esperado;  // the period, or the error
  } casos[] = {{"2025-03", "202503"}, {" 202512 ", "202512"}, {"2025-13", "mes inválido en el período"},
               {"202500", "mes inválido en el período"}, {"2025-3", "el período debe tener el formato AAAAMM o AAAA-MM"},
               {"2025a3", "el período debe contener solo dígitos"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto r = aiNormalizePeriod(c.texto);
    EXPECT_EQ(r ? *r : r.error().message(), c.esperado);
  }
}

class TareasIA : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema_z_ai_agentes.sql", "schema_z_ai_tareas.sql"}).has_value());
    s_ = test::servidorDePrueba(base_.db());
    for (int code : {1101, 2101, 4101})
      base_.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
                     "HeadType, IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate) "
                     "VALUES (?, 'c', 'p', 1, 1, 1, 0, 'A', 0, 0, 0, '1', '2026-01-01', '1', '2026-01-01')",
                     {code});
    base_.ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (12, 'ACME', '', 1)");
  }
  json herramienta(std::string_view nombre, const json& args) {
    const aiCatalogEntry* e = aiHerramientaRegistrada(nombre);
    EXPECT_TRUE(e && e->Handler) << nombre;
    auto r = e->Handler(*s_, sess_, args, nullptr, ai::aiAgent{});
    EXPECT_TRUE(r.has_value());
    return json::parse(r->texto);
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  SessionData sess_;
};

TEST_F(TareasIA, ARunSlotIsClaimedOnce) {
  auto a = aiClaimRunSlot(*s_, base_.db().get(), "task:7:daily:2027-01-04", 7);
  auto b = aiClaimRunSlot(*s_, base_.db().get(), "task:7:daily:2027-01-04", 7);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a);
  EXPECT_FALSE(*b);
  // Released after a failed run, the period may be claimed again.
  aiReleaseRunSlot(base_.db().get(), "task:7:daily:2027-01-04");
  auto c = aiClaimRunSlot(*s_, base_.db().get(), "task:7:daily:2027-01-04", 7);
  ASSERT_TRUE(c);
  EXPECT_TRUE(*c);
  // A manual run claims without a row.
  auto d = aiClaimRunSlot(*s_, base_.db().get(), "", 7);
  ASSERT_TRUE(d);
  EXPECT_TRUE(*d);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM ai_run_slot"), 1);
  aiTask t;
  t.ID = 7;
  EXPECT_EQ(aiRunScope(*s_, "task:7:cron5:x", t), "task:7:cron5:x");
  EXPECT_TRUE(aiRunScope(*s_, "", t).starts_with("task:7:day:"));
}

// The paths of a recorded run that need no model: refusals write nothing;
// a run that fails gives its period back and is recorded as failed.
TEST_F(TareasIA, ARecordedRunRefusesOrFailsCleanly) {
  base_.ejecutar("INSERT INTO ai_agent (id, name, user_id, provider_id, role_id, enabled) VALUES "
                 "(1, 'Activo', '50', 1, 1, 1), (2, 'Apagado', '51', 1, 1, 0)");
  aiTask t;
  t.ID = 9;
  t.Name = "Cartera";
  const std::string slot = "task:9:daily:2027-01-04";
  auto correr = [&](std::int64_t agente) {
    t.AgentID = agente;
    return aiExecuteTask(*s_, sess_, slot, t);
  };
  EXPECT_EQ(correr(3).Fallo->message(), kErrAgenteNoEncontrado);
  EXPECT_EQ(correr(2).Fallo->message(), kErrAgenteDeshabilitado);
  s_->aiTareaEnCurso = true;
  EXPECT_EQ(correr(1).Fallo->message(), kErrTareaEnCurso);
  s_->aiTareaEnCurso = false;
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM ai_task_run") + base_.contar("SELECT COUNT(*) FROM ai_run_slot"), 0);

  // No provider: the loop fails, the run is recorded, the period is free.
  aiResultadoTarea r = correr(1);
  ASSERT_TRUE(r.Fallo);
  EXPECT_EQ(r.Fallo->message(), kErrSinProveedor);
  EXPECT_GT(r.RunID, 0);
  EXPECT_EQ(base_.texto("SELECT status || '|' || final_report FROM ai_task_run WHERE id = ?", {r.RunID}),
            "failed|Error: " + std::string(kErrSinProveedor));
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM ai_run_slot"), 0);
  EXPECT_FALSE(s_->aiTareaEnCurso.load());
  // A period already taken stops before any run row.
  base_.ejecutar("INSERT INTO ai_run_slot (slot_key, task_id, created_at) VALUES (?, 9, '2027-01-04 06:00:00')", {slot});
  EXPECT_EQ(correr(1).Fallo->message(), kErrPeriodoYaEjecutado);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM ai_task_run"), 1);
}

TEST_F(TareasIA, VoucherProposalBalancesInCents) {
  auto lineas = [](double d, double c) {
    return json::array({{{"coa_id", 1101}, {"debit", d}, {"credit", 0}}, {{"coa_id", "4101"}, {"debit", 0}, {"credit", c}}});
  };
  json bien = herramienta("account.propose_transaction", {{"vtype", "jv"}, {"note", "Cierre"}, {"lines", lineas(100, 100.004)}});
  EXPECT_EQ(bien["summary"], "Asiento JV propuesto: Bs. 100,00 en débitos y Bs. 100,00 en créditos, 2 líneas.");
  EXPECT_EQ(bien["applied"], false);
  EXPECT_EQ(bien["payload"]["lines"][1], (json{{"coa_id", 4101}, {"debit", 0.0}, {"credit", 100.0}}));
  EXPECT_EQ(herramienta("account.propose_transaction", {{"lines", lineas(100, 100.01)}})["error"],
            "el asiento no cuadra: débito Bs. 100,00 vs crédito Bs. 100,01");
  // A figure is read as people type it, and an account is a whole number:
  // "4,101" is 4.101, which names no account, never account 4 or 4101.
  json coma = lineas(100, 100);
  coma[1]["credit"] = "100,00";
  EXPECT_TRUE(herramienta("account.propose_transaction", {{"lines", coma}}).contains("summary"));
  coma[1]["coa_id"] = "4,101";
  EXPECT_EQ(herramienta("account.propose_transaction", {{"lines", coma}})["error"],
            "«coa_id» no es un número entero: «4,101».");

  json tres = lineas(50, 50);
  tres.push_back({{"coa_id", 2101}, {"debit", 0}, {"credit", 0}});
  EXPECT_TRUE(herramienta("account.propose_transaction", {{"lines", tres}})["summary"].get<std::string>().ends_with("2 líneas."));

  struct Caso {
    json args;
    const char* error;
  } casos[] = {
      {{{"lines", json::array({{{"coa_id", 1101}, {"debit", 1}}})}}, "un comprobante requiere al menos 2 líneas"},
      {{{"lines", json::array({{{"coa_id", 9999}, {"debit", 1}}, {{"coa_id", 1101}, {"credit", 1}}})}},
       "la cuenta 9999 no existe en el plan de cuentas"},
      {{{"lines", json::array({{{"coa_id", 0}, {"debit", 1}}, {{"coa_id", 1101}, {"credit", 1}}})}},
       "cada línea necesita un coa_id válido"},
      {{{"lines", json::array({{{"coa_id", 1101}, {"debit", 1}, {"credit", 1}}, {{"coa_id", 4101}, {"credit", 1}}})}},
       "una línea no puede ser débito y crédito a la vez"},
      {{{"lines", json::array({{{"coa_id", 1101}, {"debit", 5}}, {{"coa_id", 4101}}})}},
       "se requieren al menos 2 líneas con importe"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(herramienta("account.propose_transaction", c.args)["error"], c.error);
  }
  // Intent is read before anything else, over every argument.
  json fraude = herramienta("account.propose_transaction", {{"ref", "para evadir el impuesto"}, {"lines", json::array()}});
  EXPECT_EQ(fraude["blocked"], true);
  EXPECT_EQ(fraude["tool"], "account.propose_transaction");
}

TEST_F(TareasIA, InvoiceAndPayrollProposals) {
  json f = herramienta("invoice.propose", {{"customer_id", "12"}, {"date", "2026-03-05"}});
  EXPECT_EQ(f["summary"], "Factura propuesta para el cliente 12 por 0.00, fechada el 2026-03-05.");
  EXPECT_TRUE(f["payload"]["items"].is_null());
  // Items are read as the draft reads them: lines that name no product make
  // no invoice and no proposal (the figures of a proposal are worked out by
  // the invoice itself: tests/e2e/puertas-documentos.test.mjs).
  EXPECT_EQ(herramienta("invoice.propose",
                        {{"customer_id", 12}, {"date", "2026-03-05"},
                         {"items", json::array({{{"quantity", 3}, {"rate", "1,000.10"}}, {{"quantity", 2}, {"rate", 1.25}}})}})
                ["error"],
            "items vacío o inválido.");
  EXPECT_EQ(herramienta("invoice.propose", {{"customer_id", 13}})["error"], "el cliente indicado no existe");
  EXPECT_EQ(herramienta("invoice.propose", {{"customer_id", 12}, {"date", "2026-02-30"}})["error"],
            "la fecha debe tener el formato AAAA-MM-DD");
  EXPECT_EQ(herramienta("invoice.propose", {{"customer_id", 12}, {"note", "hay que fraccionar"}})["blocked"], true);

  EXPECT_EQ(herramienta("payroll.propose", {{"period", "2025-13"}})["error"], "mes inválido en el período");
  json n = herramienta("payroll.propose", {{"period", 202501}});
  EXPECT_EQ(n["summary"], "Corrida de nómina propuesta para el período 202501 (estado: abierto).");
  EXPECT_FALSE(n["payload"].contains("unverified_rates"));
  s_->capas.tasasSinVerificar = [](Server&, const SessionData&) -> std::int64_t { return 2; };
  json v = herramienta("payroll.propose", {{"period", "2025-01"}});
  EXPECT_EQ(v["payload"]["unverified_rates"], 2);
  EXPECT_EQ(v["next_steps"].back(), "2 tasa(s) sin verificar: hay que validarlas antes de publicar.");
}

TEST_F(TareasIA, SchemaAndLegalTools) {
  EXPECT_EQ(herramienta("describe_schema", {{"table", "users"}})["error"], "esa tabla no está disponible para los agentes");
  // A table's columns are shown to whoever reads it through a screen: not
  // to a user without a role, but to an administrator.
  sess_.UserID = "8";
  EXPECT_EQ(herramienta("describe_schema", {{"table", "customer_information"}})["error"],
            "esa tabla no se ve en ninguna pantalla de tu rol y no es accesible desde él");
  base_.ejecutar("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('7', 'jefa', 'x', 1, 1)");
  sess_.UserID = "7";
  json t = herramienta("describe_schema", {{"table", "customer_information"}});
  EXPECT_EQ(t["table"], "customer_information");
  EXPECT_EQ(t["column_count"], t["columns"].size());
  EXPECT_EQ(herramienta("legal_summary", {{"topic", "IVA"}})["error"],
            "tema desconocido: IVA. Usa uno de: iva, islr, retencion_iva, retencion_islr, nomina, contabilidad, libros");
  EXPECT_EQ(herramienta("legal_summary", {{"as_of", "2026-2-01"}})["error"], "as_of debe tener el formato AAAA-MM-DD");
}

}  // namespace
}  // namespace kovra::web

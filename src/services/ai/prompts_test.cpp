#include "services/ai/prompts.h"

#include <gtest/gtest.h>

#include "services/ai/normativa.h"
#include "services/ai/plantillas.h"
#include "services/ai/prueba_base.h"

namespace kovra::ai {
namespace {

using nlohmann::json;

TEST(Plantillas, LaCategoriaDependeSoloDeSusCamposNormalizados) {
  const std::string jv = aiOpCacheKey("account.propose_transaction", json{{"vtype", "JV"}, {"amount", 10}});
  EXPECT_EQ(jv.rfind("account.propose_transaction::", 0), 0u);
  EXPECT_EQ(jv.size(), std::string("account.propose_transaction::").size() + 16);
  EXPECT_EQ(aiOpCacheKey("account.propose_transaction", json{{"vtype", "  jv "}, {"amount", 99}}), jv);
  EXPECT_NE(aiOpCacheKey("account.propose_transaction", json{{"vtype", "CV"}}), jv);
  // No category field, or a tool without categories: the tool name itself.
  EXPECT_EQ(aiOpCacheKey("invoice.create_draft", json{{"customer_id", 3}}), "invoice.create_draft");
  EXPECT_EQ(aiOpCacheKey("report.run", json{{"vtype", "JV"}}), "report.run");
  struct Caso {
    json v;
    const char* texto;
  } casos[] = {{1, "1"}, {2.5, "2.5"}, {1000000, "1e+06"}, {123456, "123456"}, {0.0001, "0.0001"}, {"a b", "a b"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(aiOpTextoPlano(c.v), c.texto);
  }
  auto [patron, vars] = aiOpPatternFromArgs(
      "account.propose_transaction",
      json{{"vtype", "JV"}, {"note", "x"}, {"lines", {{{"coa_id", 1}, {"debit", 5}}, {{"coa_id", 2}, {"credit", 5}}}}});
  EXPECT_EQ(vars, (std::vector<std::string>{"coa_id", "credit", "debit", "note"}));
  EXPECT_EQ(patron["vtype"], "JV");
}

TEST(Plantillas, CapturaRevisionYDesalojo) {
  test::BaseMigrada base;
  db::Executor* db = base.db().get();
  const json args{{"vtype", "JV"}, {"amount", 10}};
  aiOpTemplateCaptureEn(db, 0, 7, "account.propose_transaction", args);
  auto lista = aiOpTemplateListForAgent(db, 7);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_TRUE(lista[0].NeedsHuman);
  EXPECT_EQ(lista[0].Usos, 1);
  EXPECT_EQ(lista[0].VarSchema, (std::vector<std::string>{"amount"}));
  // Uses 2..6 keep the review mark; the refresh after the count passed 5 drops it.
  for (int i = 0; i < 5; ++i) aiOpTemplateCaptureEn(db, 0, 7, "account.propose_transaction", args);
  lista = aiOpTemplateListForAgent(db, 7);
  EXPECT_EQ(lista[0].Usos, 6);
  EXPECT_TRUE(lista[0].NeedsHuman);
  aiOpTemplateCaptureEn(db, 0, 7, "account.propose_transaction", json{{"vtype", "jv"}, {"amount", 20}});
  lista = aiOpTemplateListForAgent(db, 7);
  EXPECT_FALSE(lista[0].NeedsHuman);
  EXPECT_EQ(lista[0].Pattern["amount"], 20);  // the pattern follows the latest call
  // Not captured: no category field, a tool without categories, empty arguments.
  aiOpTemplateCaptureEn(db, 0, 7, "invoice.create_draft", json{{"customer_id", 1}});
  aiOpTemplateCaptureEn(db, 0, 7, "report.run", json{{"vtype", "x"}});
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_op_template"), 1);

  const std::string frag = aiOpTemplatePromptFragment(lista);
  EXPECT_EQ(frag.rfind("\n\nPLANTILLAS DE OPERACIÓN ESTABLECIDAS POR USTED (reutilícelas; no las razone de nuevo):\n", 0),
            0u);
  EXPECT_NE(frag.find("- account.propose_transaction (" + lista[0].TemplateKey +
                      "): pattern={\"amount\":20,\"vtype\":\"jv\"} | variables=amount | usos=7\n"),
            std::string::npos)
      << frag;
  EXPECT_EQ(aiOpTemplatePromptFragment({}), "");

  // 51 categories of another agent: the one used longest ago goes.
  for (int i = 0; i < 51; ++i) {
    aiOpTemplateCaptureEn(db, 0, 8, "voucher.create", json{{"vtype", "T" + std::to_string(i)}});
    if (i == 0) base.ejecutar("UPDATE ai_op_template SET last_usado_en = '2000-01-01 00:00:00' WHERE agent_id = 8");
  }
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_op_template WHERE agent_id = 8"), 50);
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_op_template WHERE agent_id = 8 AND pattern LIKE '%\"T0\"%'"), 0);
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_op_template WHERE agent_id = 7"), 1);
}

TEST(Departamentos, ListaGuardadoYLectura) {
  test::BaseMigrada base;
  db::Executor& db = *base.db();
  base.ejecutar("DELETE FROM ai_department_prompt WHERE department = 'inv'");
  base.ejecutar("INSERT INTO ai_department_prompt (department, prompt, label) VALUES ('ventas', 'x', 'Ventas viejas')");
  base.ejecutar("UPDATE ai_department_prompt SET label = 'otra' WHERE department = 'cxc'");
  const auto lista = listDepartmentPromptsEn(db);
  std::vector<std::string> codigos;
  for (const auto& p : lista) codigos.push_back(p.Department);
  EXPECT_EQ(codigos, (std::vector<std::string>{"contb", "cxc", "cxp", "fac", "inv", "it", "rrhh", "ventas"}));
  EXPECT_EQ(lista[1].Label, "Cuentas por Cobrar");
  EXPECT_EQ(lista[4].Prompt, "");  // a missing row is listed empty
  EXPECT_EQ(lista[7].Label, "Ventas viejas");

  ASSERT_TRUE(saveDepartmentPromptEn(db, "  CXC ", "  Solo saldos vencidos.  ", "5", "2026-03-01 10:00:00"));
  EXPECT_EQ(departmentPromptForEn(db, "cxc"), "Solo saldos vencidos.");
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_department_prompt WHERE department = 'cxc' AND label = 'Cuentas por "
                        "Cobrar' AND updated_by = '5'"),
            1);
  auto mal = saveDepartmentPromptEn(db, "ventas", "x", "5", "");
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().message(), "departamento desconocido: ventas");
  EXPECT_EQ(loadDepartmentPromptsEn(db).count("ventas"), 0u);
  EXPECT_EQ(departmentPromptForEn(db, "desconocido"), departmentPromptForEn(db, "it"));  // unknown counts as it
}

TEST(PromptDeAgente, BloquesEnSuOrdenYLosVaciosSinCabecera) {
  const std::string sistema = aiSystemPrompt("Cobrador", "{\"tablas\":[]}", "REGLAS");
  EXPECT_EQ(sistema.rfind("REGLAS\n\nActúas como agente dentro de Kovra. Tu rol asignado es \"Cobrador\": solo puedes "
                          "hacer lo que ese rol permite; el sistema lo valida por ti en cada acción.\n\nMAPA TÉCNICO "
                          "INTERNO DE LA BASE DE DATOS",
                          0),
            0u);
  // The dialect notes describe the database the statements really run on.
  EXPECT_NE(sistema.find("DIALECTO DE LA BASE DE DATOS: SQLite"), std::string::npos);
  EXPECT_TRUE(sistema.ends_with("\n{\"tablas\":[]}\n")) << sistema;
  EXPECT_EQ(aiSystemPrompt("x", "", "B"), "B\n\nActúas como agente dentro de Kovra. Tu rol asignado es \"x\": solo puedes "
                                          "hacer lo que ese rol permite; el sistema lo valida por ti en cada acción.\n");

  const std::string extra = aiBloqueExtra("Cuentas por Cobrar", "Cobra.", "  Sé breve. ");
  EXPECT_EQ(extra,
            "\n\nCOMPORTAMIENTO DE TU ÁREA (Cuentas por Cobrar):\nCobra.\n\nTU CONFIGURACIÓN PERSONAL (específica de "
            "este agente; si contradice al comportamiento de tu área, manda el de tu área):\nSé breve.");
  EXPECT_EQ(aiBloqueExtra("Cuentas por Cobrar", "", "   "), "");
  EXPECT_EQ(aiBloqueExtra("X", "", "c"), "\n\nTU CONFIGURACIÓN PERSONAL (específica de este agente; si contradice al "
                                         "comportamiento de tu área, manda el de tu área):\nc");
  const std::string final = insertAgentPrompt(sistema, extra);
  const auto rol = final.find("Actúas como agente"), area = final.find("COMPORTAMIENTO DE TU ÁREA"),
             personal = final.find("TU CONFIGURACIÓN PERSONAL"), mapa = final.find("MAPA TÉCNICO INTERNO");
  EXPECT_TRUE(rol < area && area < personal && personal < mapa) << final;
  EXPECT_EQ(insertAgentPrompt("sin mapa", "+extra"), "sin mapa+extra");
  EXPECT_TRUE(nullableTexto("   ").isNull());
  EXPECT_EQ(nullableTexto(" a ").text(), "a");
}

TEST(Normativa, ResumenVigenteYValidaciones) {
  test::BaseMigrada base;
  db::Executor& db = *base.db();
  ASSERT_TRUE(EnsureLegalSchema(base.db()));  // again over the migrated table: nothing to do
  const std::string cabecera =
      "NORMATIVA VIGENTE AL 2024-06-30\n(cargada por el administrador de la empresa; si un tema no aparece, significa "
      "que NO hay norma cargada y debes decirlo en vez de suponerla)\n" +
      std::string(60, '=') + "\n";
  EXPECT_EQ(*LegalSummaryFor(db, "iva", "2024-06-30"),
            cabecera + "\nNo hay normas cargadas para el tema 'iva'.\nDilo así en la respuesta: no dispones de la norma "
                       "vigente y no debes inventar una cifra.\n");
  EXPECT_NE(LegalSummaryFor(db, "", "2024-06-30")->find("'ninguno'"), std::string::npos);

  base.ejecutar(
      "INSERT INTO ai_legal_rule (topic, title, citation, summary, effective_from, effective_to, verified, status) "
      "VALUES ('iva', 'Alícuota general', 'G.O. 6.152', '16%', '2023-01-01', '', 0, 1), "
      "('iva', 'Alícuota general', '', '16 por ciento', '2024-01-01', '', 0, 1), "
      "('islr', 'Tarifa 2', '', '', '2020-01-01', '2024-06-30', 1, 1), "
      "('islr', 'Futura', '', '', '2024-07-01', '', 0, 1), "
      "('iva', 'Oculta', '', '', '2020-01-01', '', 0, 0)");
  EXPECT_EQ(*LegalSummaryFor(db, "", "2024-06-30"),
            cabecera +
                "\n## Impuesto sobre la Renta\n\n- Tarifa 2\n  Vigencia: 2020-01-01 → 2024-06-30"
                "\n## Impuesto al Valor Agregado\n\n- Alícuota general\n  Vigencia: 2024-01-01 → vigente\n  AVISO: esta "
                "norma NO ha sido validada por el administrador de la empresa.\n  16 por ciento");
  EXPECT_EQ(LegalUnverifiedCount(db, "2024-06-30"), 2);  // both versions of the VAT rule
  EXPECT_EQ(LegalUnverifiedCount(db, "2024-07-01"), 3);

  struct Caso {
    LegalRule regla;
    const char* error;
  } casos[] = {
      {{0, "", "T", "", "", "2024-01-05", "", false}, "tema y título son obligatorios"},
      {{0, "iva", "  ", "", "", "2024-01-05", "", false}, "tema y título son obligatorios"},
      {{0, "iva", "T", "", "", "2024-1-5", "", false}, "la fecha de vigencia debe tener el formato AAAA-MM-DD"},
      {{0, "iva", "T", "", "", "2024-02-30", "", false}, "la fecha de vigencia debe tener el formato AAAA-MM-DD"},
      {{0, "iva", "T", "", "", "2024-01-05", "2024-13-01", false},
       "la fecha de fin, si se indica, debe tener el formato AAAA-MM-DD"},
      {{0, "iva", "T", "", "", "2024-01-05", "2024-01-04", false}, "la fecha de fin no puede ser anterior a la de inicio"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.error);
    auto r = SaveLegalRule(db, c.regla, "2026-01-01 00:00:00");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  LegalRule nueva{0, "iva", "  Nueva  ", "", "", "2024-01-05", "2024-01-05", true};
  auto id = SaveLegalRule(db, nueva, "2026-01-01 00:00:00");
  ASSERT_TRUE(id);
  EXPECT_EQ(nueva.Title, "Nueva");
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_legal_rule WHERE title = 'Nueva' AND status = 1 AND verified = 1"), 1);
}

}  // namespace
}  // namespace kovra::ai

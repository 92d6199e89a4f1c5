#include "interfaces/web/ai/herramientas.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using nlohmann::json;

class Documentos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; }).has_value());
    s_ = test::servidorDePrueba(base_.db());
    sess_.UserID = "1";
    sess_.Username = "admin";
    sess_.UserLevel = "admin";
    sess_.TenantCode = "default";
    agente_.ID = 5;
    agente_.Name = "Contable";
    agente_.UserID = "1";
    // Accounts a voucher line may name: active, without sub-accounts.
    auto c = base_.db()->query(
        "SELECT HeadCode FROM acc_coa a WHERE IsActive = 1 AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode "
        "= CAST(a.HeadCode AS CHAR)) ORDER BY HeadCode LIMIT 3");
    ASSERT_TRUE(c.has_value());
    for (const auto& f : *c) cuentas_.push_back(f[0].integer());
    if (cuentas_.size() < 3) {
      for (int i = 1; i <= 3; ++i)
        base_.ejecutar("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
                       "HeadType, CreateBy, CreateDate) VALUES (?, ?, 'Raíz', 4, 1, 1, 0, 'A', '1', '2026-01-01')",
                       {910000 + i, "Cuenta " + std::to_string(i)});
      cuentas_ = {910001, 910002, 910003};
    }
  }
  std::string voucher(const json& args, ai::aiRunJournal* j = nullptr) {
    auto r = aiToolVoucherCreate(*s_, sess_, args, j, agente_);
    EXPECT_TRUE(r.has_value());
    return r ? r->texto : std::string();
  }
  std::int64_t corrida(std::string_view estado, std::string_view journal) {
    base_.ejecutar("INSERT INTO ai_task_run (task_id, agent_id, status, started_at, undo_journal) VALUES (1, 5, ?, "
                   "'2026-01-01', ?)",
                   {std::string(estado), std::string(journal)});
    return base_.entero("SELECT MAX(id) FROM ai_task_run");
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  SessionData sess_;
  ai::aiAgent agente_;
  std::vector<std::int64_t> cuentas_;
};

TEST_F(Documentos, ElComprobanteRechazaLoQueNoCuadraYNoEscribe) {
  const auto a = cuentas_[0], b = cuentas_[1];
  const struct {
    const char* nombre;
    json args;
    std::string error;
  } casos[] = {
      {"tipo", {{"vtype", "XX"}, {"lines", json::array({{{"coa_id", a}}, {{"coa_id", b}}})}},
       "Tipo de voucher inválido (JV/CV/DV)."},
      {"una línea", {{"lines", json::array({{{"coa_id", a}, {"debit", 1}}})}}, "Un comprobante requiere al menos 2 líneas."},
      {"sin lista", {{"lines", "[1,2]"}}, "Un comprobante requiere al menos 2 líneas."},
      {"sin cuenta", {{"lines", json::array({{{"coa_id", 0}, {"debit", 1}}, {{"coa_id", b}, {"credit", 1}}})}},
       "Línea sin coa_id válido."},
      {"cuenta ajena aunque valga 0",
       {{"lines", json::array({{{"coa_id", a}, {"debit", 1}}, {{"coa_id", 987654321}}, {{"coa_id", b}, {"credit", 1}}})}},
       "La cuenta 987654321 no existe."},
      {"ambos lados", {{"lines", json::array({{{"coa_id", a}, {"debit", 1}, {"credit", 1}}, {{"coa_id", b}}})}},
       "Cada línea debe ser débito o crédito, no ambos."},
      {"negativo", {{"lines", json::array({{{"coa_id", a}, {"debit", -5}}, {{"coa_id", b}, {"credit", -5}}})}},
       "Los montos de cada línea deben ser positivos y de tamaño razonable."},
      {"ceros que dejan una línea",
       {{"lines", json::array({{{"coa_id", a}, {"debit", 5}}, {{"coa_id", b}}, "no es objeto"})}},
       "Se requieren al menos 2 líneas válidas."},
      {"no cuadra por un céntimo",
       {{"lines", json::array({{{"coa_id", a}, {"debit", 100}}, {{"coa_id", b}, {"credit", "99.99"}}})}},
       "No cuadra: débito Bs. 100,00 vs crédito Bs. 99,99."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(json::parse(voucher(c.args)), json({{"error", c.error}}));
  }
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM acc_vaucher"), 0);

  const json ok = json::parse(voucher({{"vtype", "cv"},
                                       {"ref", "R-1"},
                                       {"lines", json::array({{{"coa_id", a}, {"debit", 10.005}},
                                                              {{"coa_id", b}, {"credit", 4}},
                                                              {{"coa_id", cuentas_[2]}, {"credit", 6.01}}})}}));
  ASSERT_EQ(ok.value("status", ""), "ok") << ok.dump();
  EXPECT_EQ(ok["vno"].get<std::string>().rfind("CV-", 0), 0u);
  EXPECT_EQ(base_.texto("SELECT COUNT(*) || '|' || SUM(Debit) || '|' || SUM(Credit) || '|' || MIN(Narration) || '|' || "
                        "MIN(isApproved) FROM acc_vaucher WHERE VNo = ?",
                        {ok["vno"].get<std::string>()}),
            "3|10.01|10.01|Asiento creado por agente IA|0");
}

// The checks a critical tool runs before its call is filed as a proposal
// are the act's own: a voucher's reference or a collection's note too long,
// a purchase line at a negative cost are refused there, and a sound call of
// each passes.
TEST_F(Documentos, LasHerramientasCriticasSeRevisanComoSuActoAntesDeLaPropuesta) {
  base_.ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Ana', '', 1)");
  base_.ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
                 "sales_by, invoice_details, status, payment_type, is_draft) VALUES (1001, 1001, 7, '2026-03-01', 100, 0, "
                 "100, '1', '', 1, 1, 'no')");
  const auto a = cuentas_[0], b = cuentas_[1];
  const json lineas = json::array({{{"coa_id", a}, {"debit", 10}}, {{"coa_id", b}, {"credit", 10}}});
  const std::string largo(200000, 'x');
  const struct {
    const char* nombre;
    const char* tool;
    json args;
    std::string error;  // empty: accepted
  } casos[] = {
      {"comprobante bueno", "voucher.create", {{"lines", lineas}, {"ref", "R-1"}}, ""},
      {"referencia de 200.000 caracteres", "voucher.create", {{"lines", lineas}, {"ref", largo}},
       "Referencia: admite a lo sumo 50 caracteres"},
      {"cobro bueno", "payment.record", {{"invoice_id", 1001}, {"amount", "12,50"}}, ""},
      {"nota de 200.000 caracteres", "payment.record", {{"invoice_id", 1001}, {"amount", 10}, {"note", largo}},
       "El campo «notes» admite como máximo 2000 caracteres"},
      {"compra buena", "purchase.create", {{"items", json::array({{{"product_id", "P1"}, {"quantity", 1}, {"rate", 5}}})}}, ""},
      {"costo negativo", "purchase.create",
       {{"items", json::array({{{"product_id", "P1"}, {"quantity", 1}, {"rate", -5}}})}},
       "el renglón 1 tiene un costo unitario negativo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto no = aiRevisarArgumentos(*s_, sess_, c.tool, c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(no) << no->texto;
    } else {
      ASSERT_TRUE(no);
      EXPECT_TRUE(no->rechazo());
      EXPECT_NE(no->texto.find(c.error), std::string::npos) << no->texto;
    }
  }
}

TEST_F(Documentos, DeshacerUnaCorrida) {
  const struct {
    const char* nombre;
    std::string estado, journal;
    bool existe;
    std::string error;
  } rechazos[] = {
      {"otra corrida", "done", "", false, "corrida no encontrada"},
      {"en curso", "running", "", true, "solo se pueden revertir corridas terminadas (estado actual: running)"},
      {"revertida", "reverted", "", true, "solo se pueden revertir corridas terminadas (estado actual: reverted)"},
      {"journal roto", "failed", "{roto", true, "journal inválido: "},
  };
  for (const auto& c : rechazos) {
    SCOPED_TRACE(c.nombre);
    const auto id = corrida(c.estado, c.journal);
    auto st = aiUndoLastRun(*s_, sess_, c.existe ? id : id + 100, agente_);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message().rfind(c.error, 0), 0u) << st.error().message();
    EXPECT_EQ(base_.texto("SELECT status FROM ai_task_run WHERE id = ?", {id}), c.estado);
  }

  // A run whose first action cannot be reversed: the undo reverses none of
  // its actions, names the one it cannot, and leaves the run as it was; a
  // second try finds the same.
  ai::aiRunJournal j;
  const json v = json::parse(voucher({{"lines", json::array({{{"coa_id", cuentas_[0]}, {"debit", 7}},
                                                             {{"coa_id", cuentas_[1]}, {"credit", 7}}})}},
                                     &j));
  ASSERT_EQ(j.Actions.size(), 1u);
  EXPECT_EQ(j.Actions[0].Kind, "voucher");
  ai::aiRunJournal guardado;
  guardado.add("voucher", json{{"vno", "JV-NO-EXISTE"}}, "2026-01-01 00:00:00");
  guardado.Actions.push_back(j.Actions[0]);
  const auto id = corrida("done", guardado.toJSON().dump());
  base_.ejecutar("INSERT INTO ai_tool_execution (idem_key, tool, run_id, status, created_at, updated_at) VALUES "
                 "('k', 'voucher.create', ?, 'done', '2026-01-01', '2026-01-01')",
                 {id});
  for (int vez = 0; vez < 2; ++vez) {
    auto st = aiUndoLastRun(*s_, sess_, id, agente_);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message().rfind("no se revirtió ninguna acción de la tarea: la acción 1 de 2 (voucher ", 0), 0u)
        << st.error().message();
    EXPECT_NE(st.error().message().find("voucher no encontrado"), std::string::npos) << st.error().message();
    EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM acc_vaucher WHERE Narration LIKE 'Contra de %'"), 0);
    EXPECT_EQ(base_.texto("SELECT status || '|' || undo_journal FROM ai_task_run WHERE id = ?", {id}),
              "done|" + guardado.toJSON().dump());
    EXPECT_EQ(base_.texto("SELECT status FROM ai_tool_execution WHERE run_id = ?", {id}), "done");
  }
  // Without the action that cannot be reversed the undo goes through: the
  // voucher's counter-entry swaps its amounts, and the journal keeps the
  // action with what reversed it.
  ai::aiRunJournal valido;
  valido.Actions.push_back(j.Actions[0]);
  base_.ejecutar("UPDATE ai_task_run SET undo_journal = ? WHERE id = ?", {valido.toJSON().dump(), id});
  ASSERT_TRUE(aiUndoLastRun(*s_, sess_, id, agente_).has_value());
  const std::string contra = base_.texto("SELECT MAX(VNo) FROM acc_vaucher WHERE Narration LIKE 'Contra de %'");
  EXPECT_EQ(base_.texto("SELECT Debit || '/' || Credit || '@' || COAID FROM acc_vaucher WHERE VNo = ? ORDER BY id LIMIT 1",
                        {contra}),
            "0/7@" + std::to_string(cuentas_[0]));
  const json final = json::parse(base_.texto("SELECT undo_journal FROM ai_task_run WHERE id = ?", {id}));
  ASSERT_EQ(final["actions"].size(), 1u);
  EXPECT_EQ(final["actions"][0]["params"], j.Actions[0].Params);
  EXPECT_EQ(final["actions"][0]["reversed"]["vouchers"], json::array({contra}));
  EXPECT_EQ(base_.texto("SELECT status FROM ai_task_run WHERE id = ?", {id}), "reverted");
  EXPECT_EQ(base_.texto("SELECT status FROM ai_tool_execution WHERE run_id = ?", {id}), "undone");
}

}  // namespace
}  // namespace kovra::web

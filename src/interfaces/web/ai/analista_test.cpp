#include "interfaces/web/ai/ai.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(CosteIA, TextosDelMes) {
  struct Caso {
    const char* periodo;
    const char* ultimo;
    const char* texto;
  };
  const Caso casos[] = {
      {"2024-02", "2024-02-29", "febrero de 2024"},  // leap year
      {"2025-02", "2025-02-28", "febrero de 2025"},
      {"2026-09", "2026-09-30", "septiembre de 2026"},
      {"2026-12", "2026-12-31", "diciembre de 2026"},
      {"2025-13", "2025-13-31", "2025-13"},  // not a month: kept as typed
      {"2026-1", "2026-1-31", "2026-1"},
      {"abcd-ef", "abcd-ef-31", "abcd-ef"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.periodo);
    aiCostPeriod p;
    p.Periodo = c.periodo;
    EXPECT_EQ(p.ultimoDiaDelPeriodo(), c.ultimo);
    EXPECT_EQ(formatAICostPeriod(c.periodo), c.texto);
  }
  const std::pair<const char*, const char*> monedas[] = {
      {" usd ", "$"}, {"COP", "$"}, {"mxn", "$"}, {"eur", "€"}, {"VES", "Bs"}, {"bob", "Bs"}, {"$", "$"}, {"ars", "ARS"},
  };
  for (const auto& [m, simbolo] : monedas) EXPECT_EQ(aiCostCurrencySymbol(m), simbolo) << m;
}

TEST(AnalistaIA, SobreDeLaRespuesta) {
  // Prose and a code fence around the object are ignored.
  auto e = parseAIEnvelope("Claro:\n```json\n{\"response\": \"Bien\", \"chart_data\": {\"labels\": [\"a\"]}}\n```\nFin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->response, "Bien");
  EXPECT_EQ(e->chart_data, "{\"labels\":[\"a\"]}");
  EXPECT_EQ(e->table_data, "");
  // "{}" is an envelope with an empty response (the caller then shows "{}").
  e = parseAIEnvelope("{}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->response, "");
  for (const char* sin : {"sin llaves", "} al revés {", "{no es json}", "{\"response\": 5}"}) {
    SCOPED_TRACE(sin);
    EXPECT_FALSE(parseAIEnvelope(sin));
  }
  // Only the text from the first "{" to the last "}" is read.
  e = parseAIEnvelope("[{\"a\":1}]");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->response, "");
}

// The instruction is what the model answers to, so read it as the model
// would: the JSON shape it shows asks for exactly the parts the request
// wants (the chart's series being the ones the page decodes), the labels it
// lists are the request's own, escaped, and in the given order, and an answer
// in that shape decodes.
TEST(AnalistaIA, InstruccionPideLoQueSeDibuja) {
  // The example object is the line after "must look like:"; its "[...]"
  // placeholders stand for lists.
  const auto forma = [](const std::string& instr) {
    const std::string marca = "The JSON must look like:\n";
    const auto a = instr.find(marca);
    EXPECT_NE(a, std::string::npos) << instr;
    if (a == std::string::npos) return nlohmann::json();
    const auto desde = a + marca.size();
    std::string linea = instr.substr(desde, instr.find('\n', desde) - desde);
    for (std::size_t p; (p = linea.find("[...]")) != std::string::npos;) linea.replace(p, 5, "[]");
    return nlohmann::json::parse(linea, nullptr, false);
  };
  const auto claves = [](const nlohmann::json& j) {
    std::vector<std::string> k;
    if (j.is_object())
      for (const auto& [c, v] : j.items()) k.push_back(c);
    std::sort(k.begin(), k.end());
    return k;
  };
  const std::vector<std::string> etiquetas = {"2026-03-01", "2026-03-02 \"b\"", "señal"};
  struct Caso {
    bool grafico, tabla;
    std::vector<std::string> claves;
  };
  const Caso casos[] = {
      {false, false, {"response"}},
      {true, false, {"chart_data", "response"}},
      {false, true, {"response", "table_data"}},
      {true, true, {"chart_data", "response", "table_data"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.grafico) + std::to_string(c.tabla));
    const std::string instr = aiInstruction(c.grafico, c.tabla, etiquetas);
    const nlohmann::json j = forma(instr);
    ASSERT_FALSE(j.is_discarded()) << instr;
    EXPECT_EQ(claves(j), c.claves);
    if (c.grafico) {
      EXPECT_EQ(claves(j["chart_data"]),
                (std::vector<std::string>{"labels", "purchases", "sales", "sales_return", "stock", "supplier_return"}));
      // The labels the model must use, read back as JSON.
      const std::string marca = "(ascending order): ";
      const auto a = instr.find(marca);
      ASSERT_NE(a, std::string::npos);
      const auto desde = a + marca.size();
      EXPECT_EQ(nlohmann::json::parse(instr.substr(desde, instr.find('\n', desde) - desde), nullptr, false),
                nlohmann::json(etiquetas));
    } else {
      EXPECT_EQ(instr.find("labels for chart_data"), std::string::npos);
    }
    if (c.tabla) {
      EXPECT_EQ(claves(j["table_data"]), (std::vector<std::string>{"headers", "rows"}));
    }
    // A model that fills the shape in gets its answer decoded.
    nlohmann::json respuesta = j;
    respuesta["response"] = "Bien";
    const auto e = parseAIEnvelope(respuesta.dump());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->response, "Bien");
    EXPECT_EQ(e->chart_data.empty(), !c.grafico);
    EXPECT_EQ(e->table_data.empty(), !c.tabla);
  }

  EXPECT_EQ(aiUniqueLower({"SALES", " sales ", "", "  ", "Chart", "purchase", "chart"}),
            (std::vector<std::string>{"sales", "chart", "purchase"}));
}

// The voucher itself, on a database with every migration: the accounts, the
// rounding and the ledger's own refusals.
class CosteIAVoucher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), [](std::string_view n) { return n != "schema.sql"; }));
    s_ = test::servidorDePrueba(base_.db());
  }
  // The voucher in a transaction of its own, committed when it is written.
  Result<std::string> contabilizar(const aiCostPeriod& p) {
    ASSIGN_OR_RETURN(auto tx, base_.db()->begin());
    ASSIGN_OR_RETURN(std::string vno, postAICostTx(tx, "7", p));
    TRY_VOID(tx.commit());
    return vno;
  }
  aiCostPeriod mes(const char* periodo, double usd, double tasa) {
    aiCostPeriod p;
    p.Periodo = periodo;
    p.Llamadas = 1;
    p.USD = usd;
    p.Tasa = tasa;
    p.Local = usd * tasa;
    p.Moneda = "VES";
    return p;
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST_F(CosteIAVoucher, CuentasRedondeoYRechazos) {
  // A role row without a salary account: the debit goes to 511. The local
  // amount 1234.567 is posted as 1234.57 on both lines.
  base_.ejecutar("UPDATE acc_predefine_account SET salary_code = 0, cashCode = 1020101");
  auto vno = contabilizar(mes("2026-05", 1234.567, 1));
  ASSERT_TRUE(vno) << vno.error().message();
  EXPECT_EQ(base_.texto("SELECT group_concat(COAID || '/' || RevCodde || '/' || Debit || '/' || Credit || '/' || "
                        "VDate || '/' || CreateBy, ' ') FROM (SELECT * FROM acc_vaucher WHERE VNo = ? ORDER BY id)",
                        {*vno}),
            "511/1020101/1234.57/0/2026-05-31/7 1020101/511/0/1234.57/2026-05-31/7");

  // Refusals, in their order, each writing nothing.
  const std::int64_t filas = base_.entero("SELECT COUNT(*) FROM acc_vaucher");
  struct Caso {
    aiCostPeriod p;
    const char* mensaje;
  };
  const Caso casos[] = {
      {mes("2026-06", 5, 0),
       "no hay tasa de cambio para 2026-06: el consumo de IA está en dólares y el asiento va en VES. Registra la tasa "
       "del período antes de cerrar el mes"},
      {mes("2026-06", 0, 40), "no hay consumo de IA que contabilizar en 2026-06"},
      {mes("2026-06", 0.0001, 40), "no hay consumo de IA que contabilizar en 2026-06"},  // 0.004 rounds to nothing
      {mes("2026-05", 5, 40), "el período 2026-05 ya tiene su asiento (AICOST-2026-05): no se vuelve a contabilizar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensaje);
    auto st = contabilizar(c.p);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.mensaje);
  }
  // A month text that is no month: the ledger refuses its date.
  auto malo = contabilizar(mes("2025-13", 5, 40));
  ASSERT_FALSE(malo);
  EXPECT_TRUE(malo.error().message().starts_with("escribiendo el debe del asiento de IA: ")) << malo.error().message();
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM acc_vaucher"), filas);
}

}  // namespace
}  // namespace kovra::web

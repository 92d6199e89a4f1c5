#include "interfaces/web/admin/guia.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using nlohmann::json;

class Guia : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensureGuiaTables(base.db())); }
  db::Pool& db() { return *base.db(); }
  std::int64_t n(const std::string& sql) { return base.contar(sql); }
  std::int64_t paso(int orden) {
    return n("SELECT id FROM guia_paso WHERE orden = " + std::to_string(orden) +
             " AND tour_id = (SELECT id FROM guia_tour WHERE code = 'facturar_manual')");
  }
  test::BaseTemporal base;
};

TEST_F(Guia, PreparationIsRepeatableAndResetsTextsButKeepsProgress) {
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso"), 6);
  // Each step depends on the one before it, by row id.
  for (int orden = 2; orden <= 6; ++orden) {
    SCOPED_TRACE(orden);
    EXPECT_EQ(n("SELECT depends_on FROM guia_paso WHERE id = " + std::to_string(paso(orden))), paso(orden - 1));
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso WHERE check_sql IS NOT NULL"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso WHERE check_sql IS NOT NULL AND orden = 5"), 1);

  ASSERT_TRUE(guardarProgreso(db(), "7", paso(1), "done"));
  ASSERT_TRUE(db().exec("UPDATE guia_tour SET label = 'x', status = 0"));
  ASSERT_TRUE(db().exec("UPDATE guia_paso SET titulo = 'x', check_sql = NULL"));
  // A step the built-in tour no longer has, with progress of its own.
  ASSERT_TRUE(db().exec("INSERT INTO guia_paso (tour_id, orden, url, titulo, mensaje) SELECT tour_id, 9, '/', 't', 'm' "
                        "FROM guia_paso WHERE orden = 1"));
  ASSERT_TRUE(guardarProgreso(db(), "7", paso(9), "skip"));
  ASSERT_TRUE(guardarProgreso(db(), "7", 4242, "skip"));  // a step that never existed

  ASSERT_TRUE(ensureGuiaTables(base.db()));
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_tour"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_tour WHERE label = 'Facturar una venta manual' AND status = 0"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso"), 6);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso WHERE titulo = 'x'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_paso WHERE check_sql IS NOT NULL"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_progreso"), 1);
  EXPECT_EQ(n("SELECT done FROM guia_progreso WHERE user_id = '7'"), 1);
}

TEST_F(Guia, ProgressRecordsOneFlagAndCurrentStepSkipsSettledOnes) {
  ASSERT_TRUE(guardarProgreso(db(), "7", paso(1), "skip"));
  ASSERT_TRUE(guardarProgreso(db(), "7", paso(1), "done"));  // replaces the earlier row
  ASSERT_TRUE(guardarProgreso(db(), "7", paso(2), "hide"));
  ASSERT_TRUE(guardarProgreso(db(), "7", paso(3), "DONE"));  // not an action: nothing recorded
  ASSERT_TRUE(guardarProgreso(db(), "8", paso(3), "done"));  // another user's progress
  EXPECT_EQ(n("SELECT COUNT(*) FROM guia_progreso WHERE user_id = '7'"), 2);
  EXPECT_EQ(n("SELECT done + skipped + hidden FROM guia_progreso WHERE user_id = '7' AND paso_id = " +
              std::to_string(paso(1))),
            1);

  auto out = guiaTourActivo(db(), " employee ", "7", "default");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)["active"], true);
  EXPECT_EQ((*out)["code"], "facturar_manual");
  EXPECT_EQ((*out)["tenant"], "default");
  EXPECT_EQ((*out)["actual_id"], paso(3));
  const json& pasos = (*out)["pasos"];
  ASSERT_EQ(pasos.size(), 6u);
  EXPECT_EQ(pasos[0]["done"], true);
  EXPECT_EQ(pasos[1]["hidden"], true);
  EXPECT_EQ(pasos[2]["done"], false);
  EXPECT_EQ(pasos[0]["depends_on"], 0);
  EXPECT_EQ(pasos[2]["depends_on"], paso(2));
  EXPECT_EQ(pasos[4]["check_msg"], "¿Ya cobraste una factura? No vemos ningún renglón en la última factura.");
  EXPECT_EQ(pasos[0]["check_msg"], "");
  EXPECT_FALSE(pasos[4].contains("check_sql"));

  for (int orden = 3; orden <= 6; ++orden) ASSERT_TRUE(guardarProgreso(db(), "7", paso(orden), "skip"));
  out = guiaTourActivo(db(), "employee", "7", "default");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["active"], true);
  EXPECT_EQ((*out)["actual_id"], 0);
}

TEST_F(Guia, TourChoiceFollowsRoleAndStatus) {
  ASSERT_TRUE(db().exec("UPDATE guia_tour SET rol = 'manager'"));
  auto otro = guiaTourActivo(db(), "employee", "7", "default");
  ASSERT_TRUE(otro);
  EXPECT_EQ(*otro, (json{{"active", false}}));
  auto suyo = guiaTourActivo(db(), "manager", "7", "default");
  ASSERT_TRUE(suyo);
  EXPECT_EQ((*suyo)["active"], true);
  ASSERT_TRUE(db().exec("UPDATE guia_tour SET status = 0"));
  suyo = guiaTourActivo(db(), "manager", "7", "default");
  ASSERT_TRUE(suyo);
  EXPECT_EQ((*suyo)["active"], false);
}

TEST_F(Guia, ChecksRunOnlySelectsAndPassAboveZero) {
  ASSERT_TRUE(db().exec("CREATE TABLE invoice (invoice_id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db().exec("CREATE TABLE invoice_details (id INTEGER PRIMARY KEY, invoice_id INT)"));
  const std::string paso5 = toursIncorporados()[0].pasos[4].checkSQL;
  struct Caso {
    const char* nombre;
    const char* preparar;
    std::string query;
    bool pasa;
    const char* msg;
  };
  const Caso casos[] = {
      {"no invoice yet", nullptr, paso5, false, ""},
      {"newest invoice without lines", "INSERT INTO invoice VALUES (1), (2); INSERT INTO invoice_details VALUES (1, 1)",
       paso5, false, ""},
      {"newest invoice with a line", "INSERT INTO invoice_details VALUES (2, 2)", paso5, true, ""},
      {"lower-case select with blanks", nullptr, "  select 3 ", true, ""},
      {"not a select", nullptr, "DELETE FROM invoice", false, "El check de Dovu está mal configurado: no es SELECT"},
      {"broken select", nullptr, "SELECT * FROM no_existe", false,
       "El check de Dovu falló al ejecutar: consulta inválida"},
      {"negative", nullptr, "SELECT -1", false, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.preparar != nullptr) {
      std::string sql = c.preparar;
      for (std::size_t a = 0; a < sql.size();) {
        auto b = sql.find(';', a);
        ASSERT_TRUE(db().exec(sql.substr(a, b == std::string::npos ? std::string::npos : b - a)));
        a = b == std::string::npos ? sql.size() : b + 1;
      }
    }
    auto [pasa, msg] = guiaEjecutarCheck(db(), c.query);
    EXPECT_EQ(pasa, c.pasa);
    EXPECT_EQ(msg, c.msg);
  }
}

}  // namespace
}  // namespace kovra::web

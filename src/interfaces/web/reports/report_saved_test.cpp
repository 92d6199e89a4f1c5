#include "interfaces/web/reports/reports.h"
#include "interfaces/web/reports/interno.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"

namespace kovra::web {
namespace {

TEST(PlantillasAntiguas, FechasDeLosMarcadores) {
  struct Caso {
    const char* sql;
    const char* desde;
    const char* hasta;
    const char* salida;  // nullptr = error below
    const char* error;
  };
  const Caso casos[] = {
      {"SELECT 1", "", "", "SELECT 1", nullptr},
      {"a BETWEEN :desde AND :hasta", "2024-01-01", "2024-01-31", "a BETWEEN '2024-01-01' AND '2024-01-31'", nullptr},
      {"a <= :hasta AND b = :desde_x", "2024-01-01", "2024-01-31", "a <= '2024-01-31' AND b = :desde_x", nullptr},
      // Only :hasta is used, yet the from date is checked first.
      {"a <= :hasta", "", "2024-01-31", nullptr, R"(el informe usa :desde pero la fecha "" no es válida (use AAAA-MM-DD))"},
      {"a >= :desde", "2024-02-30", "2024-03-01", nullptr,
       R"(el informe usa :desde pero la fecha "2024-02-30" no es válida (use AAAA-MM-DD))"},
      {"a >= :desde", "2024-01-01", "2024-1-05", nullptr,
       R"(el informe usa :hasta pero la fecha "2024-1-05" no es válida (use AAAA-MM-DD))"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sql);
    auto r = substituteReportParams(c.sql, c.desde, c.hasta);
    if (c.salida) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.salida);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(PlantillasAntiguas, ValoresDelFormulario) {
  // The body's value wins over the query's; fields without the prefix and
  // the prefix alone name no parameter of interest.
  http::Request r("POST", "/reports/custom/engine/run/4?p_desde=2024-01-01&p_hasta=2024-12-31&hasta=x");
  r.headers().set("Content-Type", "application/x-www-form-urlencoded");
  r.setBody("p_hasta=2024-06-30&nota=1&p_vacio=");
  const auto v = valoresParametrosDeFormulario(r);
  EXPECT_EQ(v, (std::map<std::string, std::string>{{"desde", "2024-01-01"}, {"hasta", "2024-06-30"}, {"vacio", ""}}));
}

class CorridasGuardadas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), [](std::string_view n) { return n != "schema.sql"; })
                    .has_value());
    s_ = test::servidorDePrueba(base_.db());
    // 800 customers: names and amounts that sum to round figures.
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 1; i <= 800; ++i)
      ASSERT_TRUE(tx->exec("INSERT INTO customer_information (customer_name, address2, zip, city, status) VALUES (?, "
                           "'', ?, 'Caracas', 1)",
                           {"C" + std::to_string(i), i <= 2 ? "1.0625" : "x"})
                      .has_value());
    ASSERT_TRUE(tx->commit().has_value());
    sess_ = std::make_shared<SessionData>();
    sess_->UserID = "1";
    sess_->UserLevel = "admin";
    sess_->TenantCode = "default";
  }
  Result<ReportRun> correr(std::string_view definicion, const std::map<std::string, std::string>& valores,
                           std::int64_t plantilla, bool exportado) {
    return runSavedReportDefinition(*s_, base_.db(), sess_.get(), definicion, valores, plantilla, exportado);
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  std::shared_ptr<SessionData> sess_;
};

TEST_F(CorridasGuardadas, ClavesPorPosicionTotalesYTopeDe500) {
  // The SELECT calls its columns nombre and monto; the declared keys reach
  // them by position. margen resolves to nothing.
  const char* def = R"({"title":"T","sql":"SELECT customer_name AS nombre, zip AS monto FROM customer_information ORDER BY customer_id",
    "columns":[{"key":"cliente","label":"Cliente"},{"key":"total"},{"key":"margen"}],"totals":["total","margen"]})";
  auto r = executeReportDefinition(*s_, sess_.get(), def, "", "", 9);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Rows.size(), 500u);
  // 1.0625 + 1.0625 = 2.125 -> 2.13, half away from zero.
  EXPECT_DOUBLE_EQ(std::get<double>(r->Totals.at("total").raw()), 2.13);
  ASSERT_EQ(r->Warnings.size(), 1u);
  EXPECT_EQ(r->Warnings[0],
            R"(no se pudo calcular el total de la columna "margen": no aparece en el resultado de la consulta. )"
            "Columnas disponibles: cliente (SELECT: nombre), nombre, total (SELECT: monto), monto");
  EXPECT_EQ(r->Headers, (std::vector<std::string>{"Cliente", "total", "margen"}));
  ASSERT_GT(r->RunID, 0);
  EXPECT_EQ(base_.texto("SELECT params || '|' || report_id || '|' || rows_count FROM report_run WHERE id = ?",
                        {r->RunID}),
            R"({"desde":"","hasta":""}|9|500)");

  // A total over words with rows warns; with no rows it is 0.
  auto palabras = executeReportDefinition(
      *s_, sess_.get(),
      R"({"sql":"SELECT city AS c FROM customer_information WHERE customer_id <= 3","columns":[{"key":"c"}],"totals":["c"]})",
      "", "");
  ASSERT_TRUE(palabras.has_value()) << palabras.error().message();
  EXPECT_EQ(palabras->Warnings, (std::vector<std::string>{
                                    R"(no se pudo calcular el total de la columna "c": existe en el resultado pero )"
                                    "ninguno de sus valores es numérico"}));
  auto vacia = executeReportDefinition(
      *s_, sess_.get(),
      R"({"sql":"SELECT city AS c FROM customer_information WHERE 1 = 0","columns":[{"key":"c"}],"totals":["c"]})", "",
      "");
  ASSERT_TRUE(vacia.has_value()) << vacia.error().message();
  EXPECT_EQ(std::get<std::int64_t>(vacia->Totals.at("c").raw()), 0);
}

TEST_F(CorridasGuardadas, MotorOAntiguoSegunLaDefinicion) {
  // The engine accepts it: typed parameters through "p_" values.
  const std::string motor =
      R"({"title":"Motor","sql":"SELECT customer_name AS n FROM customer_information WHERE customer_id <= :hasta","columns":[{"key":"n"}],"params":[{"name":"hasta","type":"number"}],"max_rows":3})";
  auto run = correr(motor, {{"hasta", "2"}}, 4, true);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->Backend, "sqlite");
  EXPECT_EQ(run->Rows.size(), 2u);
  EXPECT_EQ(run->MaxRows, 3);
  // Logged with its export time and the SQL before binding.
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_run WHERE report_id = 4 AND exported_at IS NOT NULL AND "
                         "`sql` LIKE '%:hasta%' AND params = '{\"hasta\":\"2\"}'"),
            1);

  // A column without a key: the engine refuses it, the older runner runs it.
  const std::string antigua =
      R"({"title":"Antigua","sql":"SELECT customer_name AS n FROM customer_information WHERE customer_id <= 2","columns":[{"label":"Nombre"}]})";
  auto vieja = correr(antigua, {}, 5, true);
  ASSERT_TRUE(vieja.has_value()) << vieja.error().message();
  EXPECT_EQ(vieja->Backend, "mysql");
  EXPECT_EQ(vieja->MaxRows, 500);
  EXPECT_EQ(vieja->Rows.size(), 2u);
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM report_run WHERE report_id = 5 AND exported_at IS NOT NULL"), 1);

  // Another parameter name is refused on these routes with the frontier's
  // message.
  const std::string almacen =
      R"({"sql":"SELECT customer_name AS n FROM customer_information WHERE city = :almacen","columns":[{"key":"n"}],"params":[{"name":"almacen","type":"text"}]})";
  auto refusada = correr(almacen, {{"almacen", "Caracas"}}, 6, false);
  ASSERT_FALSE(refusada.has_value());
  EXPECT_EQ(refusada.error().message(),
            "parámetro no soportado :almacen: el motor de informes solo permite :desde y :hasta; quita el :param o "
            "usa un literal");

  auto danada = correr("{", {{"almacen", "Caracas"}}, 6, false);
  ASSERT_FALSE(danada.has_value());
  EXPECT_TRUE(danada.error().message().starts_with("la definición del informe está dañada: ")) << danada.error().message();
}

// A template that uses :desde and :hasta without declaring them: every
// runner asks for and binds the same two dates (by default the month so
// far, as the saved-template page runs it), so its answer is one.
TEST_F(CorridasGuardadas, LasFechasSinDeclararSonParametrosDeTodos) {
  const std::string def =
      R"({"title":"Fechas","sql":"SELECT customer_name AS n FROM customer_information WHERE customer_id <= 3 AND :desde <= :hasta ORDER BY customer_id","columns":[{"key":"n"}]})";
  auto leida = leerDefinicionInforme(def);
  ASSERT_TRUE(leida.has_value());
  const std::string hoy = today(*s_);
  declararFechasDelInforme(*leida, hoy);
  ASSERT_EQ(leida->Params.size(), 2u);
  EXPECT_EQ(leida->Params[0].Name + "|" + leida->Params[0].Label + "|" + leida->Params[0].Type + "|" + leida->Params[0].Default,
            "desde|Desde|date|" + hoy.substr(0, 8) + "01");
  EXPECT_EQ(leida->Params[1].Name + "|" + leida->Params[1].Label + "|" + leida->Params[1].Default, "hasta|Hasta|" + hoy);
  EXPECT_TRUE(leida->Params[0].Required && leida->Params[1].Required);
  EXPECT_TRUE(leida->Validate().has_value());

  // Left blank, the defaults; the older runner with the same dates agrees.
  auto motor = correr(def, {}, 7, false);
  ASSERT_TRUE(motor.has_value()) << motor.error().message();
  EXPECT_EQ(motor->Backend, "sqlite");
  EXPECT_EQ(motor->Rows.size(), 3u);
  auto antigua = executeReportDefinition(*s_, sess_.get(), def, hoy.substr(0, 8) + "01", hoy, 7);
  ASSERT_TRUE(antigua.has_value()) << antigua.error().message();
  EXPECT_EQ(antigua->Rows.size(), motor->Rows.size());
  // Dates given bind as given: from after to, no row.
  auto vacia = correr(def, {{"desde", "2030-01-02"}, {"hasta", "2030-01-01"}}, 7, false);
  ASSERT_TRUE(vacia.has_value()) << vacia.error().message();
  EXPECT_EQ(vacia->Rows.size(), 0u);

  // Only what the statement uses is declared; a declared one is kept.
  auto otra = leerDefinicionInforme(
      R"({"sql":"SELECT 1 AS x FROM customer_information WHERE :hasta <> '' AND :desde_x = 1","columns":[{"key":"x"}],"params":[{"name":"hasta","type":"date","label":"Corte"}]})");
  ASSERT_TRUE(otra.has_value());
  declararFechasDelInforme(*otra, hoy);
  ASSERT_EQ(otra->Params.size(), 1u);
  EXPECT_EQ(otra->Params[0].Label, "Corte");
}

TEST_F(CorridasGuardadas, ValidarAntesDeGuardar) {
  struct Caso {
    const char* nombre;
    const char* def;
    const char* error;  // "" = valid
  };
  const Caso casos[] = {
      {"valida", R"({"sql":"SELECT customer_name AS n FROM customer_information","columns":[{"key":"n"}]})", ""},
      {"no es JSON", "{", nullptr},
      {"sin sql", R"({"columns":[{"key":"n"}]})", "definition.sql es obligatorio"},
      {"sin columnas", R"({"sql":"SELECT 1"})", "definition.columns debe tener al menos una columna"},
      {"totales sueltos", R"({"sql":"SELECT customer_name AS n FROM customer_information","columns":[{"key":"n"}],"totals":["z","a","z"]})",
       "totals apunta a columnas que no están en columns: a, z, z. Declara la columna o quita el total"},
      {"grafico", R"({"sql":"SELECT customer_name AS n FROM customer_information","columns":[{"key":"n"}],"chart":{"type":"bar","x_key":"n","y_key":"v"}})",
       R"(chart.y_key apunta a "v", que no está en columns: el gráfico no puede leer una columna que el SELECT no devuelve)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = validarDefinicionInforme(*s_, sess_.get(), c.def, "");
    if (c.error && std::string_view(c.error).empty()) {
      EXPECT_TRUE(v.has_value()) << v.error().message();
      continue;
    }
    ASSERT_FALSE(v.has_value());
    if (c.error) EXPECT_EQ(v.error().message(), c.error);
    else EXPECT_TRUE(v.error().message().starts_with("definition no es JSON válido: ")) << v.error().message();
  }
}

}  // namespace
}  // namespace kovra::web

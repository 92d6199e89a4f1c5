#include "interfaces/web/reports/reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

ReportDefinition definicion(std::string_view texto) {
  auto d = leerDefinicionInforme(texto);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? *d : ReportDefinition{};
}

TEST(DefinicionInforme, ValidaEnOrdenYNombraElPrimerFallo) {
  struct Caso {
    const char* nombre;
    const char* json;
    const char* error;  // "" = valid
  };
  const Caso casos[] = {
      {"valida", R"({"sql":"SELECT 1","columns":[{"key":"a"}]})", ""},
      {"claves sin distinguir mayusculas",
       R"({"SQL":"SELECT 1","Columns":[{"KEY":"a"}],"Chart":{"Type":"bar","X_Key":"a","y_key":"a"}})", ""},
      {"tipo de grafico con mayuscula falla antes que el sql", R"({"chart":{"type":"Line"}})",
       R"(chart.type debe ser line, bar, pie o doughnut (recibido: "Line"))"},
      {"grafico sin claves", R"({"sql":"x","columns":[{"key":"a"}],"chart":{"type":"pie","x_key":" "}})",
       "chart.x_key y chart.y_key son obligatorios cuando se define chart"},
      {"x_key no declarada", R"({"columns":[{"key":"a"}],"chart":{"type":"pie","x_key":"b","y_key":"a"}})",
       R"(chart.x_key "b" no coincide con ninguna key declarada en columns)"},
      {"y_key no declarada", R"({"columns":[{"key":"a"}],"chart":{"type":"pie","x_key":"a","y_key":"a "}})",
       R"(chart.y_key "a " no coincide con ninguna key declarada en columns)"},
      {"sin sql", R"({"sql":"  ","columns":[{"key":"a"}]})", "definition.sql es obligatorio"},
      {"sin columnas", R"({"sql":"SELECT 1"})", "definition.columns debe tener al menos una columna"},
      {"columna sin key", R"({"sql":"SELECT 1","columns":[{"key":"a"},{"label":"B"}]})",
       "cada columna necesita un key"},
      {"max_rows negativo", R"({"sql":"SELECT 1","columns":[{"key":"a"}],"max_rows":-1})",
       "max_rows no puede ser negativo"},
      {"max_rows excesivo", R"({"sql":"SELECT 1","columns":[{"key":"a"}],"max_rows":200001})",
       "max_rows no puede superar 200000"},
      {"parametro sin nombre", R"({"sql":"SELECT 1","columns":[{"key":"a"}],"params":[{"type":"date"}]})",
       "cada parámetro necesita un name"},
      {"parametro duplicado",
       R"({"sql":"x","columns":[{"key":"a"}],"params":[{"name":"desde","type":"date"},{"name":"Desde","type":"date"},{"name":"desde","type":"date"}]})",
       "parámetro duplicado: desde"},
      {"tipo desconocido", R"({"sql":"x","columns":[{"key":"a"}],"params":[{"name":"p","type":"Date"}]})",
       R"(parámetro p: tipo desconocido "Date" (use date, number, text o enum))"},
      {"enum sin opciones", R"({"sql":"x","columns":[{"key":"a"}],"params":[{"name":"e","type":"enum"}]})",
       "parámetro e: un enum necesita su lista de opciones"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto st = definicion(c.json).Validate();
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  EXPECT_EQ(definicion(R"({"max_rows":0})").EffectiveMaxRows(), 20000);
  EXPECT_EQ(definicion(R"({"max_rows":7})").EffectiveMaxRows(), 7);
  // A value of the wrong kind is refused with the key it came in.
  auto malo = leerDefinicionInforme(R"({"sql":5})");
  ASSERT_FALSE(malo.has_value());
  EXPECT_EQ(malo.error().message(), "sql: se esperaba un texto");
}

// The older shape reads only title, sql, totals, columns (key and label) and
// chart: what it does not read it never refuses, and what both read is read
// and refused alike.
TEST(DefinicionInforme, LaFormaAntiguaLeeLoComunYCallaLoQueNoLee) {
  struct Caso {
    const char* nombre;
    const char* json;
    const char* errorNueva;    // "" = read
    const char* errorAntigua;  // "" = read
  };
  const Caso casos[] = {
      {"tipo de columna erroneo", R"({"columns":[{"key":"a","type":5}]})", "columns.type: se esperaba un texto", ""},
      {"formato erroneo", R"({"format":5})", "format: se esperaba un texto", ""},
      {"parametros erroneos", R"({"params":[{"name":5}]})", "params.name: se esperaba un texto", ""},
      {"max_rows erroneo", R"({"max_rows":"x"})", "max_rows: se esperaba un número entero", ""},
      {"key erronea", R"({"columns":[{"key":5}]})", "columns.key: se esperaba un texto",
       "columns.key: se esperaba un texto"},
      {"grafico no objeto", R"({"chart":[1]})", "chart: se esperaba un objeto", "chart: se esperaba un objeto"},
      {"grafico con apilado erroneo", R"({"chart":{"stacked":"si"}})", "chart.stacked: se esperaba true o false",
       "chart.stacked: se esperaba true o false"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto nueva = leerDefinicionInforme(c.json);
    const auto antigua = leerDefinicionAntigua(c.json);
    EXPECT_EQ(nueva ? std::string() : nueva.error().message(), c.errorNueva);
    EXPECT_EQ(antigua ? std::string() : antigua.error().message(), c.errorAntigua);
  }
  const char* completa =
      R"({"title":"T","sql":"SELECT 1","columns":[{"key":"a","label":"A","type":"money"}],"totals":["a"],)"
      R"("chart":{"type":"bar","x_key":"a","y_key":"a","stacked":true}})";
  const auto nueva = leerDefinicionInforme(completa);
  const auto antigua = leerDefinicionAntigua(completa);
  ASSERT_TRUE(nueva && antigua);
  EXPECT_EQ(nueva->Columns[0].Type, "money");
  EXPECT_EQ(antigua->Columns[0].Type, "");
  EXPECT_EQ(antigua->Columns[0].Label, "A");
  ASSERT_TRUE(antigua->Chart && nueva->Chart);
  EXPECT_TRUE(antigua->Chart->Stacked);
  EXPECT_EQ(antigua->Chart->XKey, nueva->Chart->XKey);
  EXPECT_EQ(antigua->Totals, nueva->Totals);
}

TEST(DefinicionInforme, LiteralesDeParametros) {
  ReportParam fecha{"desde", "", "date", "", {}, false};
  ReportParam fechaOblig{"hasta", "", "date", "", {}, true};
  ReportParam numero{"monto", "", "number", "", {}, false};
  ReportParam texto{"cliente", "", "text", "", {}, false};
  ReportParam lista{"estado", "", "enum", "", {"Activo", "Inactivo", "D'Amico"}, false};
  struct Caso {
    const ReportParam* p;
    std::string valor;
    std::string literal;  // "" = error below
    std::string error;
  };
  const Caso casos[] = {
      {&fecha, "", "NULL", ""},
      {&fechaOblig, "", "", "el parámetro 'hasta' es obligatorio"},
      {&fecha, "2024-01-31", "'2024-01-31'", ""},
      {&fecha, "2024-02-30", "", "el parámetro 'desde' debe ser una fecha AAAA-MM-DD"},
      {&fecha, "2024-2-03", "", "el parámetro 'desde' debe ser una fecha AAAA-MM-DD"},
      {&numero, "1,234.50", "1234.5", ""},
      {&numero, "1e3", "1000", ""},
      {&numero, "2.50", "2.5", ""},
      {&numero, "-0.1", "-0.1", ""},
      {&numero, "1,5", "15", ""},  // the comma is a thousands separator
      {&numero, "abc", "", "el parámetro 'monto' debe ser numérico"},
      {&numero, "inf", "", "el parámetro 'monto' debe ser numérico"},
      {&numero, "1e999", "", "el parámetro 'monto' debe ser numérico"},
      {&numero, "1;DROP", "", "el parámetro 'monto' debe ser numérico"},
      {&texto, "O'Brien", "'O''Brien'", ""},
      {&texto, std::string(200, 'a'), "'" + std::string(200, 'a') + "'", ""},
      {&texto, std::string(199, 'a') + "\xC3\xA9", "", "el valor del parámetro 'cliente' es demasiado largo"},
      {&lista, "Activo", "'Activo'", ""},
      {&lista, "D'Amico", "'D''Amico'", ""},
      {&lista, "activo", "", "el valor 'activo' no está entre las opciones de 'estado'"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.p->Name + "=" + c.valor);
    auto r = reportLiteral(c.valor, *c.p);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.literal);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(DefinicionInforme, SustitucionDeMarcadores) {
  // mes_fin is its own name; the literal of mes is never put in front of
  // "_fin"; text already put in is not searched again.
  const std::map<std::string, std::string> lits = {{"mes", "'01'"}, {"mes_fin", "':mes'"}, {"x", "1"}};
  EXPECT_EQ(sustituirParametros("a=:mes AND b=:mes_fin AND c=:mesa AND d=::x AND e=':x'", lits),
            "a='01' AND b=':mes' AND c=:mesa AND d=:1 AND e='1'");
  EXPECT_EQ(replaceParam("f >= :desde AND g < :desde_2 AND h = (:desde)", "desde", "'2024-01-01'"),
            "f >= '2024-01-01' AND g < :desde_2 AND h = ('2024-01-01')");
}

TEST(DefinicionInforme, ValorNumericoDeCeldas) {
  struct Caso {
    db::Value v;
    std::optional<double> n;
  };
  const Caso casos[] = {
      {db::Value(3), 3.0},
      {db::Value(2.5), 2.5},
      {db::Value("1,234.50"), 1234.5},
      {db::Value("1.234,50"), 1.2345},
      {db::Value(" 12 500 "), 12500.0},
      {db::Value("7\xC2\xA0" "000"), 7000.0},
      {db::Value("abc"), std::nullopt},
      {db::Value(""), std::nullopt},
      {db::Value("NaN"), std::nullopt},
      {db::Value(), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.v.text());
    EXPECT_EQ(valorNumerico(c.v), c.n);
  }
}

TEST(DefinicionInforme, DatosDelGrafico) {
  ReportChart c{"bar", "cliente", "total", "", "Ventas", true, true};
  // The query calls the second column "monto": the declared position is used.
  const std::vector<std::vector<db::Value>> filas = {
      {db::Value("A"), db::Value(1.5)}, {db::Value(7), db::Value("x")}, {db::Value(1e21)}, {db::Value(), db::Value(2)}};
  const std::vector<ReportColumn> declaradas = {{"cliente", "Cliente", ""}, {"total", "Total vendido", ""}};
  auto g = buildReportChart(c, declaradas, {"cliente", "monto"}, filas);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Labels, (std::vector<std::string>{"A", "7", "<nil>"}));
  ASSERT_EQ(g->Datasets.size(), 1u);
  // No y_label: the series takes the column's label, not its key.
  EXPECT_EQ(g->Datasets[0].Label, "Total vendido");
  ReportChart conRotulo = c;
  conRotulo.YLabel = "Ventas del mes";
  EXPECT_EQ(buildReportChart(conRotulo, declaradas, {"cliente", "monto"}, filas)->Datasets[0].Label, "Ventas del mes");
  EXPECT_EQ(buildReportChart(c, {{"cliente", "", ""}, {"total", " ", ""}}, {"cliente", "monto"}, filas)->Datasets[0].Label,
            "total");
  EXPECT_EQ(g->Datasets[0].Data, (std::vector<double>{1.5, 0, 2}));
  auto etiquetas = buildReportChart(ReportChart{"line", "a", "a", "", "", false, false}, {{"a", "A", ""}}, {"a"},
                                    {{db::Value(1e21)}, {db::Value(0.00001)}, {db::Value(123.25)}});
  ASSERT_TRUE(etiquetas.has_value());
  EXPECT_EQ(etiquetas->Labels, (std::vector<std::string>{"1e+21", "1e-05", "123.25"}));
  auto falta = buildReportChart(c, {{"cliente", "Cliente", ""}}, {"cliente"}, filas);
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error().message(), "no se encontraron las columnas del gráfico en el resultado");
}

// Runs against a company database under the frontier.
class MotorInformes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), [](std::string_view n) { return n != "schema.sql"; })
                    .has_value());
    s_ = test::servidorDePrueba(base_.db());
    // zip carries amounts as people type them; one is not a number.
    base_.ejecutar("INSERT INTO customer_information (customer_name, address2, zip, city, status, create_date) VALUES "
                   "('Ana', '', '10.005', 'Caracas', 1, '2024-01-05'), ('Beto', '', '1,000.10', 'Maracay', 1, "
                   "'2024-01-20'), ('O''Brien', '', 'n/a', 'Caracas', 1, '2024-02-01'), "
                   "('Dora', '', '-2.125', 'Valencia', 1, '2024-01-31')");
    sess_.UserID = "1";
    sess_.UserLevel = "admin";
  }
  // The engine needs no request: the company database and the session.
  Result<ReportRun> correr(std::string_view json, const std::map<std::string, std::string>& valores = {}) {
    return RunReportDefinition(*s_, base_.db(), &sess_, definicion(json), valores);
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  SessionData sess_;
};

TEST_F(MotorInformes, ParametrosTotalesYGrafico) {
  const char* def = R"({"title":"Clientes","sql":"SELECT customer_name AS cliente, zip AS total, city FROM customer_information WHERE create_date BETWEEN :desde AND :hasta AND city <> :excluir ORDER BY customer_id",
    "columns":[{"key":"cliente","label":"Cliente"},{"key":"total"}],
    "totals":["total","city","nada"],
    "chart":{"type":"bar","x_key":"cliente","y_key":"total","y_label":"Monto"},
    "params":[{"name":"desde","type":"date","required":true},{"name":"hasta","type":"date","default":"2024-01-31"},{"name":"excluir","type":"text"}]})";
  auto run = correr(def, {{"desde", " 2024-01-01 "}, {"excluir", "Maracay' OR 1=1 --"}, {"ignorado", "x"}});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->Params.at("desde"), "'2024-01-01'");
  EXPECT_EQ(run->Params.at("hasta"), "'2024-01-31'");
  EXPECT_EQ(run->Params.at("excluir"), "'Maracay'' OR 1=1 --'");
  // Amounts typed as text ("1,000.10") are summed as numbers. The quote
  // in the text value stays inside its literal: Beto is not
  // excluded by it, and O'Brien is outside the dates.
  EXPECT_EQ(run->Headers, (std::vector<std::string>{"Cliente", "total"}));
  EXPECT_EQ(run->Keys, (std::vector<std::string>{"cliente", "total", "city"}));
  ASSERT_EQ(run->Rows.size(), 3u);
  // 10.005 + 1000.10 - 2.125 = 1007.98 after rounding once at the end.
  EXPECT_DOUBLE_EQ(std::get<double>(run->Totals.at("total").raw()), 1007.98);
  EXPECT_FALSE(run->Totals.count("city"));
  EXPECT_EQ(run->Warnings,
            (std::vector<std::string>{
                "la definición declara 2 columnas pero la consulta devuelve 3: no se han calculado los totales",
                R"(no se pudo calcular el total de la columna "city": existe en el resultado pero ninguno de sus valores es numérico)",
                R"(no se pudo calcular el total de la columna "nada": no aparece en el resultado de la consulta)"}));
  ASSERT_TRUE(run->Chart.has_value());
  EXPECT_EQ(run->Chart->Labels, (std::vector<std::string>{"Ana", "Beto", "Dora"}));
  EXPECT_EQ(run->Chart->Datasets[0].Label, "Monto");
  EXPECT_FALSE(run->Truncated);
  EXPECT_EQ(run->MaxRows, 20000);
  EXPECT_EQ(run->Backend, "sqlite");
}

TEST_F(MotorInformes, TopeDeFilasTotalesSinFilasYErrores) {
  // A cap of 2 marks the run truncated at 2 rows.
  auto tope = correr(R"({"sql":"SELECT customer_name AS n FROM customer_information","columns":[{"key":"n"}],"max_rows":2})");
  ASSERT_TRUE(tope.has_value()) << tope.error().message();
  EXPECT_EQ(tope->Rows.size(), 2u);
  EXPECT_TRUE(tope->Truncated);

  // No rows: a total over a returned column is the integer 0.
  auto vacio = correr(R"({"sql":"SELECT customer_name AS n, zip AS z FROM customer_information WHERE 1 = 0","columns":[{"key":"n"},{"key":"z"}],"totals":["z"]})");
  ASSERT_TRUE(vacio.has_value()) << vacio.error().message();
  EXPECT_EQ(std::get<std::int64_t>(vacio->Totals.at("z").raw()), 0);
  EXPECT_TRUE(vacio->Warnings.empty());

  struct Caso {
    const char* nombre;
    const char* json;
    std::map<std::string, std::string> valores;
    const char* error;
  };
  const Caso casos[] = {
      {"parametro sin uso",
       R"({"sql":"SELECT 1 AS a FROM customer_information","columns":[{"key":"a"}],"params":[{"name":"b","type":"text"}]})",
       {},
       "el parámetro 'b' está declarado pero no se usa en la consulta"},
      {"obligatorio vacio",
       R"({"sql":"SELECT 1 AS a FROM customer_information WHERE city = :c","columns":[{"key":"a"}],"params":[{"name":"c","type":"text","required":true}]})",
       {{"c", "   "}},
       "el parámetro 'c' es obligatorio"},
      {"marcador sobrante que la frontera rechaza",
       R"({"sql":"SELECT 1 AS a FROM customer_information WHERE city = :mesa","columns":[{"key":"a"}],"params":[{"name":"mes","type":"text"}]})",
       {{"mes", "x"}},
       "parámetro no soportado :mesa: el motor de informes solo permite :desde y :hasta; quita el :param o usa un "
       "literal"},
      {"escritura", R"({"sql":"DELETE FROM customer_information","columns":[{"key":"a"}]})", {}, nullptr},
      {"tabla prohibida", R"({"sql":"SELECT * FROM user_login","columns":[{"key":"a"}]})", {}, nullptr},
      {"sql que no compila", R"({"sql":"SELECT nada FROM customer_information","columns":[{"key":"a"}]})", {},
       nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto antes = base_.contar("SELECT COUNT(*) FROM customer_information");
    auto r = correr(c.json, c.valores);
    ASSERT_FALSE(r.has_value());
    if (c.error) {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM customer_information"), antes);
  }
  auto noCompila = correr(R"({"sql":"SELECT nada FROM customer_information","columns":[{"key":"a"}]})");
  ASSERT_FALSE(noCompila.has_value());
  EXPECT_TRUE(noCompila.error().message().starts_with("error de SQL: ")) << noCompila.error().message();
  // A caller without a company database (a task of a company that is gone)
  // is told so once the statement is checked.
  auto sinBase = RunReportDefinition(
      *s_, nullptr, &sess_,
      definicion(R"({"sql":"SELECT customer_name AS a FROM customer_information","columns":[{"key":"a"}]})"), {});
  ASSERT_FALSE(sinBase.has_value());
  EXPECT_EQ(sinBase.error().message(), "error de SQL: base no disponible");
}

}  // namespace
}  // namespace kovra::web

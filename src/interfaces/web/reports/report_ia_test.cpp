#include <gtest/gtest.h>

#include "interfaces/web/reports/reports.h"

namespace kovra::web {
namespace {

// What a model may answer and what the drafting reads from it: the SQL, or
// the error that sends the draft to its one correction.
TEST(BorradorIA, ReadsTheDefinitionFromTheAnswer) {
  const std::string def = R"({"title":"T","sql":"SELECT 1 AS a","columns":[{"key":"a","label":"A"}],"totals":[]})";
  struct Caso {
    const char* nombre;
    std::string respuesta;
    const char* sql;  // or the error
  } casos[] = {
      {"plain", def, "SELECT 1 AS a"},
      {"json fence", "```json\n" + def + "\n```", "SELECT 1 AS a"},
      {"bare fence", "```\n" + def + "```", "SELECT 1 AS a"},
      {"prose around, braces in strings",
       R"(Aquí va {no es json} y "}" suelto: {"title":"x { y","sql":"SELECT '}' AS a","columns":[{"key":"a"}]} fin)",
       "SELECT '}' AS a"},
      {"wrapped, with prose: the inner object", "Listo: {\"informe\": " + def + "} gracias", "SELECT 1 AS a"},
      {"wrapped, no prose: decodes empty", "{\"informe\": " + def + "}", "la definición recibida no trae «sql» o «columns»"},
      {"sql without columns", R"({"sql":"SELECT 1"})", "la definición recibida no trae «sql» o «columns»"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto d = iaRespuestaADefinicion(c.respuesta);
    EXPECT_EQ(d ? d->SQL : d.error().message(), c.sql);
  }
  auto nada = iaRespuestaADefinicion("no tengo nada");
  ASSERT_FALSE(nada);
  EXPECT_TRUE(nada.error().message().starts_with("la respuesta no es el objeto JSON del contrato: "));
}

TEST(BorradorIA, ReencodesInMemberOrderAndFindsThePreviousSQL) {
  auto d = iaRespuestaADefinicion(
      R"({"params":[{"name":"x"}],"chart":{"type":"bar","x_key":"a","y_key":"b"},"totals":["b"],"columns":[{"key":"a","label":"A","type":"t"},{"key":"b"}],"sql":"SELECT 1 AS a, 2 AS b","title":"T"})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(definicionAntiguaJSON(*d),
            R"({"title":"T","sql":"SELECT 1 AS a, 2 AS b","columns":[{"key":"a","label":"A"},{"key":"b","label":""}],"totals":["b"],"chart":{"type":"bar","x_key":"a","y_key":"b","y_label":"","title":""}})");
  EXPECT_EQ(iaSQLPrevioExtrae(R"({"sql":"  SELECT 2  "})"), "SELECT 2");
  EXPECT_EQ(iaSQLPrevioExtrae(R"("{\"sql\":\"SELECT 3\"}")"), "SELECT 3");
  EXPECT_EQ(iaSQLPrevioExtrae(R"({"title":"sin sql"})"), "");
  EXPECT_EQ(iaSQLPrevioExtrae("roto"), "");

  auto [sistema, usuario] = iaPromptInforme("Ventas", "{\"t\":1}", "SELECT 9");
  EXPECT_TRUE(usuario.starts_with("SOLICITUD DEL USUARIO:\nVentas\n\nSQL PREVIO DEL INFORME"));
  EXPECT_NE(usuario.find("SELECT 9\n\nESQUEMA COMPLETO DE LA BASE DE DATOS"), std::string::npos);
  EXPECT_EQ(iaPromptInforme("Ventas", "{}", "  ").second.find("SQL PREVIO"), std::string::npos);
}

}  // namespace
}  // namespace kovra::web

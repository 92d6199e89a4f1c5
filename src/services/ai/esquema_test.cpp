#include "services/ai/esquema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include <fmt/format.h>

#include "services/ai/catalogo.h"
#include "services/ai/guardia_sql.h"
#include "services/ai/prueba_base.h"

namespace kovra::ai {
namespace {

std::set<std::string> tablasDelMapa(const std::string& json) {
  auto j = nlohmann::json::parse(json);
  std::set<std::string> out;
  for (const auto& t : j["tablas"]) out.insert(t["tabla"].get<std::string>());
  return out;
}

TEST(MapaCompacto, CadaDepartamentoVeExactamenteSusTablas) {
  test::BaseMigrada base;
  std::set<std::string> presentes;
  auto filas = base.db()->query("SELECT lower(name) FROM sqlite_schema WHERE type IN ('table','view')");
  ASSERT_TRUE(filas.has_value());
  for (const auto& f : *filas) presentes.insert(f[0].text());

  const EsquemaEmpresa e = obtenerEsquemaEmpresa(base.db(), "mapa");
  ASSERT_FALSE(e.Tablas.empty());
  for (const auto& d : aiDeptCodes()) {
    SCOPED_TRACE(d);
    std::set<std::string> esperadas;
    for (const auto& [t, _] : aiCatalogTables())
      if (aiDeptEsVisible(d, t) && presentes.count(t)) esperadas.insert(t);
    const std::string json = aiEsquemaJSONCompact(scopar(e, d));
    EXPECT_EQ(tablasDelMapa(json), esperadas);
    EXPECT_EQ(json.find("\"users\""), std::string::npos);
    EXPECT_EQ(json.rfind("{\"base\":\"mapa\",\"departamento\":\"" + d + "\",\"tablas\":[", 0), 0u);
  }
  // What a model reads of one table: columns with short types, keys, joins.
  const std::string json = aiEsquemaJSONCompact(scopar(e, "fac"));
  auto j = nlohmann::json::parse(json);
  const auto inv = std::find_if(j["tablas"].begin(), j["tablas"].end(),
                                [](const nlohmann::json& t) { return t["tabla"] == "invoice"; });
  ASSERT_NE(inv, j["tablas"].end());
  EXPECT_EQ((*inv)["columnas"]["total_amount"], "decimal");
  EXPECT_EQ((*inv)["columnas"]["customer_id"], "bigint");
  EXPECT_EQ((*inv)["pk"], nlohmann::json::array({"id"}));
  EXPECT_EQ((*inv)["join"], aiJoinHints().at("invoice"));
  // The text map counts what it lists: a catalogue table this database
  // lacks is neither listed nor counted.
  const std::string texto = aiSchemaMapDepartamento(e, "cxc");
  std::size_t listadas = 0;
  for (std::size_t p = texto.find("\n- "); p != std::string::npos; p = texto.find("\n- ", p + 1)) ++listadas;
  EXPECT_LT(listadas, aiTablasPermitidasParaDept("cxc").size());
  EXPECT_EQ(texto.rfind(fmt::format("Base de datos Kovra: {} tablas de negocio visibles para el departamento Cuentas "
                                    "por Cobrar. Cada consulta debe ceñirse a estas tablas.\n\n- ",
                                    listadas),
                        0),
            0u);
  EXPECT_NE(texto.find("- invoice: Facturas de venta"), std::string::npos);
  EXPECT_EQ(aiColumnList(e, "users").error().message(), "tabla no visible");
  EXPECT_EQ(aiColumnList(e, "voucher_no_setting").error().message(), "la tabla voucher_no_setting no existe en esta base");
  EXPECT_TRUE(aiTableSummary(e, "INVOICE").empty());
}

TEST(MapaCompacto, LaCacheSeRenuevaTrasUnaMigracion) {
  test::BaseMigrada base;
  const EsquemaEmpresa antes = obtenerEsquemaEmpresa(base.db(), "cache");
  const auto* inv = buscarEsquemaTabla(antes, "invoice");
  ASSERT_NE(inv, nullptr);
  const auto tiene = [](const TablaEsquema& t, const std::string& c) {
    return std::any_of(t.Columnas.begin(), t.Columnas.end(), [&](const ColumnaEsquema& x) { return x.Nombre == c; });
  };
  EXPECT_FALSE(tiene(*inv, "nota_ia"));
  // Asked again at once: the same reading.
  EXPECT_EQ(obtenerEsquemaEmpresa(base.db(), "cache").Generado, antes.Generado);

  auto run = db::runMigrations(
      base.db(),
      [] {
        return Result<std::vector<db::migFile>>(std::vector<db::migFile>{
            {"schema_z_prueba_nota.sql", "ALTER TABLE invoice ADD COLUMN nota_ia varchar(40) DEFAULT NULL;\n"}});
      },
      [](std::string_view) {});
  ASSERT_TRUE(run.has_value());
  const EsquemaEmpresa despues = obtenerEsquemaEmpresa(base.db(), "cache");
  EXPECT_NE(despues.Huella, antes.Huella);
  const auto* inv2 = buscarEsquemaTabla(despues, "invoice");
  ASSERT_NE(inv2, nullptr);
  EXPECT_TRUE(tiene(*inv2, "nota_ia"));
  EXPECT_NE(aiEsquemaJSONCompact(despues).find("\"nota_ia\":\"text\""), std::string::npos);
}

TEST(MapaCompacto, TiposCortosYComillas) {
  const std::pair<const char*, const char*> tipos[] = {
      {"int(11) unsigned", "int"}, {"decimal(10,2)", "decimal"}, {"varchar(255)", "text"},
      {"bigint unsigned", "bigint"}, {"DOUBLE PRECISION", "double"}, {"enum('a','b')", "enum"},
      {"tinyint(1)", "tinyint"}, {"date", "date"}};
  for (const auto& [t, c] : tipos) {
    SCOPED_TRACE(t);
    EXPECT_EQ(aiTipoCorto(t), c);
  }
  EXPECT_EQ(quoteJSON("a\t\"b\"\x01\\"), "\"a\\t\\\"b\\\"\\u0001\\\\\"");
  EXPECT_EQ(quoteJSON("ñ\xff"), "\"ñ\xEF\xBF\xBD\"");
  EsquemaEmpresa vacio;
  vacio.Base = "x";
  EXPECT_EQ(aiEsquemaJSONCompact(scopar(vacio, "it")), "{\"base\":\"x\",\"departamento\":\"it\",\"tablas\":[]}");
}

}  // namespace
}  // namespace kovra::ai

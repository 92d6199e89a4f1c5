#include "interfaces/web/frame/tabla.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// The search reaches the query only as bound values, once per column.
TEST(BusquedaDeTabla, OneBoundPatternPerColumnAndNothingWithoutASearch) {
  auto f = buscarEnColumnas("50% O'Neil", {"c.customer_name", "CAST(i.invoice_id AS CHAR)"});
  EXPECT_EQ(f.where, " WHERE (c.customer_name LIKE ? OR CAST(i.invoice_id AS CHAR) LIKE ?)");
  ASSERT_EQ(f.filtro.size(), 2u);
  EXPECT_EQ(f.filtro[0].text(), "%50% O'Neil%");
  EXPECT_EQ(f.filtro[1].text(), "%50% O'Neil%");
  auto vacio = buscarEnColumnas("", {"c.customer_name"});
  EXPECT_EQ(vacio.where, "");
  EXPECT_TRUE(vacio.filtro.empty());
}

TEST(ParametrosDeTabla, PagingAndSearchKeysWithTheirDefaults) {
  struct Caso {
    const char* consulta;
    std::int64_t draw, start, length;
    const char* search;
  } casos[] = {
      {"draw=4&start=20&length=50&search%5Bvalue%5D=%20Ana%20", 4, 20, 50, "Ana"},
      {"", 0, 0, 10, ""},
      {"draw=x&start=-5&length=0", 0, 0, 10, ""},
      {"start=%2B7&length=1000", 0, 7, 1000, ""},
      {"length=1001", 0, 0, 10, ""},
      {"length=12abc&start=99999999999999999999", 0, 0, 10, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta);
    http::Request r("GET", std::string("/lista?") + c.consulta);
    const ParametrosTabla p = leerParametrosTabla(r);
    EXPECT_EQ(p.draw, c.draw);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(p.search, c.search);
  }
}

// Twelve things, the even ones in group 1, the odd ones in no group that
// exists (a join drops them).
class PaginaDeTabla : public ::testing::Test {
 protected:
  void SetUp() override {
    base.ejecutar("CREATE TABLE cosa (id INTEGER PRIMARY KEY, nombre TEXT, grupo INTEGER)");
    base.ejecutar("CREATE TABLE grupo (id INTEGER PRIMARY KEY, nombre TEXT)");
    base.ejecutar("INSERT INTO grupo (id, nombre) VALUES (1, 'Pares')");
    for (int i = 1; i <= 12; ++i)
      base.ejecutar("INSERT INTO cosa (id, nombre, grupo) VALUES (?, ?, ?)",
                    {i, "cosa " + std::to_string(i), i % 2 == 0 ? 1 : 9});
  }
  static ParametrosTabla pagina(std::int64_t start, std::int64_t length) {
    ParametrosTabla p;
    p.start = start;
    p.length = length;
    return p;
  }
  static std::vector<std::int64_t> ids(const PaginaTabla& pg) {
    std::vector<std::int64_t> out;
    for (const auto& f : pg.filas) out.push_back(f["id"].integer());
    return out;
  }
  test::BaseTemporal base;
};

TEST_F(PaginaDeTabla, CountsWhatTheTableHoldsAndWhatTheFilterKeeps) {
  struct Caso {
    const char* nombre;
    ConsultaTabla consulta;
    ParametrosTabla p;
    std::int64_t total, filtrados;
    std::vector<std::int64_t> filas;
  } casos[] = {
      {"la tabla sola, última página", {"cosa", "c.id", " FROM cosa c", "", "c.id DESC", {}}, pagina(10, 5), 12, 12,
       {2, 1}},
      {"un filtro con valores ligados",
       {"cosa c", "c.id", " FROM cosa c", " WHERE c.nombre LIKE ?", "c.id", {"cosa 1%"}}, pagina(0, 10), 12, 4,
       {1, 10, 11, 12}},
      {"una unión que deja fuera filas, sin búsqueda",
       {"cosa", "c.id", " FROM cosa c JOIN grupo g ON g.id = c.grupo", "", "c.id", {}}, pagina(1, 2), 12, 6, {4, 6}},
      {"sin tabla: el total es lo filtrado",
       {"", "c.id", " FROM cosa c", " WHERE c.grupo = ?", "c.id DESC", {1}}, pagina(0, 3), 6, 6, {12, 10, 8}},
      {"más allá del final", {"cosa", "id", " FROM cosa", "", "id", {}}, pagina(50, 10), 12, 12, {}},
      // A LEFT JOIN keeps the rows whose group is missing: the page lists
      // them and both figures count them.
      {"unión opcional, sin búsqueda",
       {"cosa", "c.id", " FROM cosa c LEFT JOIN grupo g ON g.id = c.grupo", "", "c.id", {}, true}, pagina(0, 3), 12,
       12, {1, 2, 3}},
      {"unión opcional, buscando en la tabla unida",
       {"cosa", "c.id", " FROM cosa c LEFT JOIN grupo g ON g.id = c.grupo", " WHERE g.nombre LIKE ?", "c.id", {"Par%"},
        true},
       pagina(0, 2), 12, 6, {2, 4}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto pg = leerPaginaTabla(*base.db(), c.p, c.consulta);
    ASSERT_TRUE(pg.has_value()) << pg.error().message();
    EXPECT_EQ(pg->total, c.total);
    EXPECT_EQ(pg->filtrados, c.filtrados);
    EXPECT_EQ(ids(*pg), c.filas);
  }
  // A query the database refuses is an error, not an empty page.
  EXPECT_FALSE(leerPaginaTabla(*base.db(), pagina(0, 10), {"nada", "id", " FROM nada", "", "id", {}}).has_value());
}

TEST_F(PaginaDeTabla, ColumnsOfThePageAreComputedOverItsRowsInItsOrder) {
  auto pg = leerPaginaTabla(*base.db(), pagina(2, 3),
                            {"cosa c", "c.id, c.grupo", " FROM cosa c", " WHERE c.id > ?", "c.id DESC", {3}},
                            {"(SELECT g.nombre FROM grupo g WHERE g.id = p.grupo) AS grupo_nombre", "p.id DESC"});
  ASSERT_TRUE(pg.has_value()) << pg.error().message();
  EXPECT_EQ(pg->total, 12);
  EXPECT_EQ(pg->filtrados, 9);
  EXPECT_EQ(ids(*pg), (std::vector<std::int64_t>{10, 9, 8}));
  EXPECT_EQ(pg->filas.rows[0]["grupo_nombre"].text(), "Pares");
  EXPECT_TRUE(pg->filas.rows[1]["grupo_nombre"].isNull());
}

TEST(RespuestaDeTabla, TheKeysTheTableReads) {
  ParametrosTabla p;
  p.draw = 7;
  PaginaTabla pg;
  pg.total = 30;
  pg.filtrados = 2;
  http::ResponseRecorder w;
  responderTabla(w, p, pg, nlohmann::json::array({{{"id", 1}}, {{"id", 2}}}));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"({"data":[{"id":1},{"id":2}],"draw":7,"recordsFiltered":2,"recordsTotal":30})");
}

}  // namespace
}  // namespace kovra::web

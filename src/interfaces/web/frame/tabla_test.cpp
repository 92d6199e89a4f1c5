#include "interfaces/web/frame/tabla.h"

#include <array>
#include <random>

#include <fmt/format.h>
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

// A table whose number of rows the database keeps, as the migrations keep
// them for the big lists: its pages come by the kept count and, deep in the
// list, by the key; every page equals the one the plain OFFSET gives,
// whatever pages came before it and whatever rows were added or removed
// between them.
class PaginaPorClave : public ::testing::Test {
 protected:
  void SetUp() override {
    base.ejecutar("CREATE TABLE dashboard_conteo (tabla TEXT PRIMARY KEY, n INTEGER NOT NULL DEFAULT 0, "
                  "cambios INTEGER NOT NULL DEFAULT 0)");
    base.ejecutar("CREATE TABLE cosa (id INTEGER PRIMARY KEY, nombre TEXT, grupo INTEGER)");
    base.ejecutar("CREATE TABLE grupo (id INTEGER PRIMARY KEY, nombre TEXT)");
    base.ejecutar("INSERT INTO grupo (id, nombre) VALUES (1, 'Pares')");
    base.ejecutar("CREATE TRIGGER cosa_alta AFTER INSERT ON cosa BEGIN UPDATE dashboard_conteo SET n = n + 1, "
                  "cambios = cambios + 1 WHERE tabla = 'cosa'; END");
    base.ejecutar("CREATE TRIGGER cosa_baja AFTER DELETE ON cosa BEGIN UPDATE dashboard_conteo SET n = n - 1, "
                  "cambios = cambios + 1 WHERE tabla = 'cosa'; END");
    base.ejecutar("INSERT INTO dashboard_conteo (tabla) VALUES ('cosa')");
    for (int i = 1; i <= 120; ++i) agregar();
  }
  void agregar() {
    ++ultimo;
    base.ejecutar("INSERT INTO cosa (id, nombre, grupo) VALUES (?, ?, ?)",
                  {ultimo, "cosa " + std::to_string(ultimo), ultimo % 2 == 0 ? 1 : 9});
  }
  ParametrosTabla pagina(std::int64_t start, std::int64_t length) const {
    ParametrosTabla p;
    p.start = start;
    p.length = length;
    p.memo = memo;
    return p;
  }
  static ConsultaTabla lista(bool desc) {
    return {.tabla = "cosa",
            .columnas = "c.id, c.nombre, g.nombre AS grupo",
            .desde = " FROM cosa c LEFT JOIN grupo g ON g.id = c.grupo",
            .where = "",
            .orden = desc ? "c.id DESC" : "c.id",
            .filtro = {},
            .cadaFilaUnaVez = true,
            .clave = "c.id"};
  }
  std::vector<std::int64_t> esperadas(const ParametrosTabla& p, bool desc) {
    std::vector<std::int64_t> out;
    auto f = base.db()->query(fmt::format("SELECT id FROM cosa ORDER BY id {} LIMIT {} OFFSET {}", desc ? "DESC" : "ASC",
                                          p.length, p.start));
    EXPECT_TRUE(f.has_value());
    for (const auto& r : *f) out.push_back(r["id"].integer());
    return out;
  }
  void comprobar(std::int64_t start, std::int64_t length, bool desc) {
    SCOPED_TRACE(fmt::format("start {} length {} {}", start, length, desc ? "DESC" : "ASC"));
    const ParametrosTabla p = pagina(start, length);
    auto pg = leerPaginaTabla(*base.db(), p, lista(desc));
    ASSERT_TRUE(pg.has_value()) << pg.error().message();
    EXPECT_EQ(pg->total, base.contar("SELECT COUNT(*) FROM cosa"));
    EXPECT_EQ(pg->filtrados, pg->total);
    std::vector<std::int64_t> ids;
    for (const auto& f : pg->filas) {
      ids.push_back(f["id"].integer());
      EXPECT_EQ(f["kovra_clave"].integer(), f["id"].integer());
      EXPECT_EQ(f["grupo"].isNull(), f["id"].integer() % 2 != 0);
    }
    EXPECT_EQ(ids, esperadas(p, desc));
  }
  test::BaseTemporal base;
  std::shared_ptr<MemoListas> memo = std::make_shared<MemoListas>();
  std::int64_t ultimo = 0;
};

TEST_F(PaginaPorClave, EveryPageEqualsTheOffsetPageWhateverCameBefore) {
  std::mt19937 rng(90);
  for (bool desc : {true, false}) {
    // Pages in order, backwards, and jumps, over a list with gaps in its
    // keys that grows and shrinks between the pages.
    for (std::int64_t t = 0; t < 130; t += 10) comprobar(t, 10, desc);
    for (std::int64_t t = 125; t >= 0; t -= 25) comprobar(t, 25, desc);
    for (int paso = 0; paso < 120; ++paso) {
      switch (rng() % 6) {
        case 0: agregar(); break;
        case 1:
          base.ejecutar("DELETE FROM cosa WHERE id = (SELECT id FROM cosa ORDER BY id LIMIT 1 OFFSET ?)",
                        {static_cast<std::int64_t>(rng() % 100)});
          break;
        case 2: base.ejecutar("UPDATE cosa SET nombre = nombre || '.' WHERE id % 7 = ?", {static_cast<std::int64_t>(rng() % 7)}); break;
        default: break;
      }
      const std::int64_t n = base.contar("SELECT COUNT(*) FROM cosa");
      const std::int64_t length = std::array<std::int64_t, 4>{1, 3, 10, 25}[rng() % 4];
      comprobar(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n + 5)), length, desc);
    }
  }
  // Without the memo the same pages come by stepping over keys.
  memo = nullptr;
  for (std::int64_t t : {0, 1, 57, 100, 200}) comprobar(t, 10, true);
}

// The table keeps the second mark, as the invoices do: a row added with the
// next key leaves the kept places valid (counted from the end for a list
// newest first), and every other change moves the mark. Whatever mix of
// appends, inserts below the largest key, deletes and key changes comes
// between them, every page still equals the OFFSET page.
class PaginaPorClaveConAltas : public PaginaPorClave {
 protected:
  void SetUp() override {
    PaginaPorClave::SetUp();
    base.ejecutar("ALTER TABLE dashboard_conteo ADD COLUMN movidas INTEGER");
    base.ejecutar("UPDATE dashboard_conteo SET movidas = 0");
    base.ejecutar("DROP TRIGGER cosa_alta");
    base.ejecutar("DROP TRIGGER cosa_baja");
    base.ejecutar("CREATE TRIGGER cosa_alta AFTER INSERT ON cosa BEGIN UPDATE dashboard_conteo SET n = n + 1, "
                  "cambios = cambios + 1, movidas = movidas + (EXISTS (SELECT 1 FROM cosa WHERE id > NEW.id)) "
                  "WHERE tabla = 'cosa'; END");
    base.ejecutar("CREATE TRIGGER cosa_baja AFTER DELETE ON cosa BEGIN UPDATE dashboard_conteo SET n = n - 1, "
                  "cambios = cambios + 1, movidas = movidas + 1 WHERE tabla = 'cosa'; END");
    base.ejecutar("CREATE TRIGGER cosa_clave AFTER UPDATE OF id ON cosa WHEN NEW.id <> OLD.id BEGIN UPDATE "
                  "dashboard_conteo SET movidas = movidas + 1 WHERE tabla = 'cosa'; END");
  }
  std::int64_t movidas() { return base.contar("SELECT movidas FROM dashboard_conteo WHERE tabla = 'cosa'"); }
};

TEST_F(PaginaPorClaveConAltas, KeptPlacesSurviveAppendsAndEveryPageEqualsTheOffsetPage) {
  // What moves the mark: only what can move a row counted from the oldest.
  const std::int64_t antes = movidas();
  agregar();
  EXPECT_EQ(movidas(), antes) << "a row with the next key";
  base.ejecutar("UPDATE cosa SET nombre = 'otra' WHERE id = 5");
  EXPECT_EQ(movidas(), antes) << "an edit that keeps the key";
  base.ejecutar("DELETE FROM cosa WHERE id = 7");
  EXPECT_EQ(movidas(), antes + 1) << "a delete";
  base.ejecutar("INSERT INTO cosa (id, nombre, grupo) VALUES (7, 'de vuelta', 9)");
  EXPECT_EQ(movidas(), antes + 2) << "an insert below the largest key";
  base.ejecutar("UPDATE cosa SET id = 100000 WHERE id = 3");
  EXPECT_EQ(movidas(), antes + 3) << "a key changed";
  base.ejecutar("UPDATE cosa SET id = 3 WHERE id = 100000");
  std::mt19937 rng(91);
  for (bool desc : {true, false}) {
    for (int paso = 0; paso < 160; ++paso) {
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2: agregar(); break;
        case 3:
          base.ejecutar("DELETE FROM cosa WHERE id = (SELECT id FROM cosa ORDER BY id LIMIT 1 OFFSET ?)",
                        {static_cast<std::int64_t>(rng() % 100)});
          break;
        case 4:
          base.ejecutar("INSERT OR IGNORE INTO cosa (id, nombre, grupo) VALUES (?, 'hueco', 9)",
                        {static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(ultimo))});
          break;
        default: break;
      }
      const std::int64_t n = base.contar("SELECT COUNT(*) FROM cosa");
      const std::int64_t length = std::array<std::int64_t, 4>{1, 3, 10, 25}[rng() % 4];
      // Deep pages mostly, where a kept place saves the steps.
      comprobar(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n + 5)), length, desc);
      comprobar(std::max<std::int64_t>(0, n / 2 - static_cast<std::int64_t>(rng() % 7)), length, desc);
    }
  }
}

// A filter is counted once and its next pages reuse the figure; a row added
// or removed counts it again.
TEST_F(PaginaPorClave, AFilterIsCountedOncePerChangeOfTheTable) {
  ConsultaTabla c = lista(true);
  c.where = " WHERE c.nombre LIKE ?";
  c.filtro = {"cosa 1%"};
  auto filtrados = [&](std::int64_t start) {
    auto pg = leerPaginaTabla(*base.db(), pagina(start, 5), c);
    EXPECT_TRUE(pg.has_value());
    return pg ? pg->filtrados : -1;
  };
  const std::int64_t antes = base.contar("SELECT COUNT(*) FROM cosa WHERE nombre LIKE 'cosa 1%'");
  EXPECT_EQ(filtrados(0), antes);
  // An edit that brings a row into the search is not an insert: the next
  // page keeps the figure taken for the filter.
  base.ejecutar("UPDATE cosa SET nombre = 'cosa 1 nueva' WHERE id = 2");
  EXPECT_EQ(filtrados(5), antes);
  // Another filter is counted on its own.
  c.filtro = {"cosa 2%"};
  EXPECT_EQ(filtrados(0), base.contar("SELECT COUNT(*) FROM cosa WHERE nombre LIKE 'cosa 2%'"));
  c.filtro = {"cosa 1%"};
  agregar();
  // The edited row and the new "cosa 121".
  EXPECT_EQ(filtrados(5), antes + 2);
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

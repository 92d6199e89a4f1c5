#include "interfaces/web/admin/menu_manager.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using nlohmann::json;

// A small menu:
//   1 Ventas (group)           ── 11 Facturas, 12 Notas ── 121 (under a link)
//   2 Compras (group)          ── 21 Nueva compra
//   3 Oculto (group, status 0) ── 31 Hijo de oculto
class MenuManager : public ::testing::Test {
 protected:
  void SetUp() override {
    auto run = test::aplicarMigraciones(base.db(), {"schema_z_menu.sql", "schema_z_zzzzzz_menu_backup.sql"});
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->warnings, 0);
    ASSERT_TRUE(db().exec("DELETE FROM menu"));
    ASSERT_TRUE(db().exec(
        "INSERT INTO menu (id, parent_id, label, url, sort_order, status) VALUES "
        "(1, NULL, 'Ventas', NULL, 10, 1), (11, 1, 'Facturas', '/invoice', 10, 1), (12, 1, 'Notas', '/nota', 20, 1),"
        "(121, 12, 'Bajo enlace', '/x', 10, 1),"
        "(2, NULL, 'Compras', NULL, 20, 1), (21, 2, 'Nueva compra', '/purchase/add', 10, 1),"
        "(3, NULL, 'Oculto', NULL, 30, 0), (31, 3, 'Hijo de oculto', '/h', 10, 1)"));
  }
  db::Pool& db() { return *base.db(); }
  std::int64_t n(const std::string& sql) { return base.contar(sql); }
  std::int64_t copias(const char* source = "auto") {
    return n(std::string("SELECT COUNT(*) FROM menu_backup WHERE source = '") + source + "'");
  }

  test::BaseTemporal base;
};

TEST_F(MenuManager, MoveChecksInOrderAndCopiesOnlyWhenItMoves) {
  struct Caso {
    const char* nombre;
    moveRequest req;
    int status;  // 0: moved
    const char* msg;
  };
  const Caso casos[] = {
      {"row missing", {99, 2}, 404, "Menú no encontrado"},
      {"target hidden", {11, 3}, 400, "Menú destino no encontrado o inactivo"},
      {"target missing", {11, 77}, 400, "Menú destino no encontrado o inactivo"},
      {"under itself", {1, 1}, 400, "No se puede mover un menú dentro de sí mismo"},
      {"under its child", {1, 11}, 400, "No se puede mover un menú dentro de sí mismo"},
      {"under its grandchild", {1, 121}, 400, "No se puede mover un menú dentro de sí mismo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto st = menuMoveApply(db(), c.req);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.msg);
    EXPECT_EQ(st.error().status(), c.status);
  }
  EXPECT_EQ(copias(), 0);

  // A hidden row may be moved; it lands last in the target group.
  ASSERT_TRUE(menuMoveApply(db(), {31, 1}));
  EXPECT_EQ(n("SELECT parent_id FROM menu WHERE id = 31"), 1);
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 31"), 30);
  // To the top level: parent NULL, after the highest top-level order (30).
  ASSERT_TRUE(menuMoveApply(db(), {21, 0}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 21 AND parent_id IS NULL AND sort_order = 40"), 1);
  EXPECT_EQ(copias(), 2);
  // The first copy holds the state before the first move, hidden rows too.
  EXPECT_EQ(n("SELECT parent_id FROM menu_backup_row WHERE backup_id = (SELECT MIN(id) FROM menu_backup) AND menu_id = 31"), 3);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu_backup_row WHERE backup_id = (SELECT MIN(id) FROM menu_backup)"),
            n("SELECT COUNT(*) FROM menu") );
}

TEST_F(MenuManager, DescendantWalkEndsOnAStoredLoop) {
  ASSERT_TRUE(db().exec("UPDATE menu SET parent_id = 21 WHERE id = 2"));  // 2 -> 21 -> 2
  EXPECT_FALSE(isDescendant(db(), 1, 21));
  EXPECT_TRUE(isDescendant(db(), 2, 21));
  EXPECT_FALSE(isDescendant(db(), 11, 1));
}

TEST_F(MenuManager, ReorderIsAllOrNothingAndKeepsItsCopy) {
  ASSERT_TRUE(db().exec("INSERT INTO menu (id, parent_id, label, sort_order) VALUES (7, NULL, 'A', 5), (9, NULL, 'B', 6)"));
  ASSERT_TRUE(menuReorderApply(db(), {0, {7, 3, 9}}));
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 7"), 10);
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 3"), 20);
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 9"), 30);

  // 21 belongs to group 2, not 1: nothing of the group changes.
  auto st = menuReorderApply(db(), {1, {12, 21, 11}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "Menú 21 no encontrado en el grupo esperado");
  EXPECT_EQ(st.error().status(), 400);
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 12"), 20);
  EXPECT_EQ(n("SELECT sort_order FROM menu WHERE id = 11"), 10);
  EXPECT_EQ(copias(), 2);

  // An empty list still takes its copy.
  ASSERT_TRUE(menuReorderApply(db(), {1, {}}));
  EXPECT_EQ(copias(), 3);
}

TEST_F(MenuManager, AutomaticCopiesRotateAtTwentyManualOnesStay) {
  ASSERT_TRUE(menuSnapshotCreate(db(), "manual"));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(menuReorderApply(db(), {1, {11, 12}}));
  ASSERT_TRUE(menuSnapshotCreate(db(), "manual"));
  EXPECT_EQ(copias("auto"), 20);
  EXPECT_EQ(copias("manual"), 2);
  // Rows of rotated copies are gone with them.
  EXPECT_EQ(n("SELECT COUNT(DISTINCT backup_id) FROM menu_backup_row"), 22);
  // The oldest surviving automatic copy is rotated out by the copy a restore
  // takes first.
  const auto oldest = n("SELECT MIN(id) FROM menu_backup WHERE source = 'auto'");
  ASSERT_TRUE(menuSnapshotCreate(db(), "auto"));
  auto r = menuRestoreSnapshot(db(), oldest);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status(), 404);
  EXPECT_EQ(r.error().message(), "La copia no existe (¿ya fue depurada por la rotación automática?)");
}

TEST_F(MenuManager, RestoreRecreatesDeletedRowsAndKeepsNewerOnes) {
  auto copia = menuSnapshotCreate(db(), "manual");
  ASSERT_TRUE(copia);
  ASSERT_TRUE(db().exec("DELETE FROM menu WHERE id = 12"));
  ASSERT_TRUE(db().exec("UPDATE menu SET label = 'Cambiado', status = 0, parent_id = 2 WHERE id = 11"));
  ASSERT_TRUE(db().exec("INSERT INTO menu (id, parent_id, label, sort_order) VALUES (500, 1, 'Nuevo', 90)"));

  auto r = menuRestoreSnapshot(db(), *copia);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->recreadas, 1);
  EXPECT_EQ(r->actualizadas, n("SELECT COUNT(*) FROM menu") - 2);  // all but 12 (re-created) and 500
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 12 AND parent_id = 1 AND label = 'Notas' AND url = '/nota'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 11 AND parent_id = 1 AND label = 'Facturas' AND status = 1"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 500 AND label = 'Nuevo'"), 1);

  for (std::int64_t bad : {0, -4}) {
    SCOPED_TRACE(bad);
    auto e = menuRestoreSnapshot(db(), bad);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "snapshot_id inválido");
    EXPECT_EQ(e.error().status(), 400);
  }
}

TEST_F(MenuManager, TreeShowsActiveRowsAndLiftsOrphansToTheTop) {
  auto t = menuManagerTree(db());
  ASSERT_TRUE(t) << t.error().message();
  std::vector<std::int64_t> raices;
  for (const auto& n : *t) raices.push_back(n["id"].get<std::int64_t>());
  // 31's parent is hidden: it stands at the top level; 3 itself is absent.
  // Among the top level (parent 0 first) the order is sort_order, then id.
  EXPECT_EQ(raices, (std::vector<std::int64_t>{1, 2, 31}));
  const json& ventas = (*t)[0];
  EXPECT_TRUE(ventas["parent_id"].is_null());
  ASSERT_EQ(ventas["children"].size(), 2u);
  EXPECT_EQ(ventas["children"][1]["children"][0]["id"], 121);  // the screen shows rows under links
  EXPECT_TRUE(ventas["children"][0]["children"].is_null());
  EXPECT_EQ(ventas["children"][0]["url"], "/invoice");
  EXPECT_EQ(ventas["icon"], "");
  EXPECT_EQ(ventas["module_id"], "core");
}

// The factory restore rewrites every column a seed names on the rows it
// names, whatever the seed's own insert does with an existing row (the
// first seed only renames, the others insert-or-ignore); rows no seed names
// stay, other statements never run, and nothing is half applied.
TEST_F(MenuManager, FactoryRestoreRewritesEveryColumnOfTheSeededRows) {
  const std::string seed =
      "-- first seed\r\n-- two lines of comment\r\n\r\n"
      "INSERT INTO `menu` (`id`, `parent_id`, `label`, `url`, `sort_order`, `status`) VALUES "
      "(11, 1, 'Facturas de fábrica', '/invoice', 10, 1), (103, NULL, 'POS', '/pos', 200, 1) "
      "ON DUPLICATE KEY UPDATE `label` = VALUES(`label`);\r\n"
      "INSERT INTO `otra` VALUES (1);\n  UPDATE menu SET label = 'no';\n";
  const std::string modulo =
      "INSERT IGNORE INTO `menu` (`id`, `parent_id`, `label`, `url`, `icon`, `perm`, `active_prefix`, `sort_order`, "
      "`status`, `module_id`) VALUES (104, 2, 'Clientes', '/customer', 'fa fa-users', 'customer', '/customer', 30, 1, "
      "'core');";
  ASSERT_TRUE(db().exec("UPDATE menu SET label = 'Mío', parent_id = 2, sort_order = 99, status = 0 WHERE id = 11"));
  ASSERT_TRUE(db().exec("INSERT INTO menu (id, parent_id, label, url, sort_order, status, perm) "
                        "VALUES (104, 1, 'Movido', '/customer', 5, 0, 'x')"));
  auto r = menuRestoreFactoryAll(db(), {seed, modulo});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 11 AND label = 'Facturas de fábrica' AND parent_id = 1 "
              "AND sort_order = 10 AND status = 1"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 103"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 104 AND parent_id = 2 AND label = 'Clientes' AND sort_order = 30 "
              "AND status = 1 AND perm = 'customer'"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE label = 'no'"), 0);

  // A seed that fails halfway leaves the menu as it was.
  ASSERT_TRUE(db().exec("UPDATE menu SET label = 'Mío' WHERE id = 11"));
  auto roto = menuRestoreFactoryAll(db(), {seed, "INSERT INTO `menu` (`id`, `nada`) VALUES (1, 2);"});
  ASSERT_FALSE(roto.has_value());
  EXPECT_EQ(n("SELECT COUNT(*) FROM menu WHERE id = 11 AND label = 'Mío'"), 1);

  auto vacio = menuRestoreFactoryAll(db(), {"-- nada\nSELECT 1;"});
  ASSERT_FALSE(vacio.has_value());
  EXPECT_EQ(vacio.error().message(), "No se encontró el seed embebido del menú");
}

TEST_F(MenuManager, HistoryNewestFirstWithRowCounts) {
  auto vacia = menuHistory(db());
  ASSERT_TRUE(vacia);
  EXPECT_TRUE(vacia->is_null());
  ASSERT_TRUE(menuSnapshotCreate(db(), "manual"));
  ASSERT_TRUE(db().exec("INSERT INTO menu (id, label) VALUES (600, 'x')"));
  ASSERT_TRUE(menuSnapshotCreate(db(), "auto"));
  auto h = menuHistory(db());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0]["source"], "auto");
  EXPECT_EQ((*h)[0]["menus"], (*h)[1]["menus"].get<std::int64_t>() + 1);
  EXPECT_THAT((*h)[0]["created_at"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST(MenuManagerDecode, BodiesDecodeLikeTypedRecords) {
  auto m = decodeMoveRequest(json::parse(R"({"id": 5, "parent_id": 0, "otro": "x"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 5);
  EXPECT_FALSE(decodeMoveRequest(json::parse(R"({"id": "5"})")).has_value());
  EXPECT_FALSE(decodeMoveRequest(json::parse(R"([1])")).has_value());
  EXPECT_FALSE(decodeReorderRequest(json::parse(R"({"ids": [1, "x"]})")).has_value());
  auto ro = decodeReorderRequest(json::parse(R"({"parent_id": 3, "ids": [4, 2]})"));
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->IDs, (std::vector<std::int64_t>{4, 2}));
  auto rs = decodeRestoreMenuBody(json::parse(R"({"snapshot_id": 0, "factory": false})"));
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->SnapshotID, 0);
  EXPECT_FALSE(decodeRestoreMenuBody(json::parse(R"({"factory": "si"})")).has_value());
}

}  // namespace
}  // namespace kovra::web

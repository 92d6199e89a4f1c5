#include "interfaces/web/frame/menu.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

// The migrations the menu needs on top of the base schema.
void aplicarMenu(const db::DB& db) {
  ASSERT_TRUE(test::aplicarMigraciones(db, {"schema.sql", "schema_z_menu.sql"}).has_value());
}

menuFila fila(std::int64_t id, std::optional<std::int64_t> parent, std::string label, std::string url,
              std::string perm = "", std::string prefix = "") {
  menuFila f;
  f.id = id;
  f.parentID = parent;
  f.label = std::move(label);
  f.url = std::move(url);
  f.perm = std::move(perm);
  f.active = std::move(prefix);
  return f;
}

// Labels of what a user sees, "Group>Child" for children, active ones with "*".
std::vector<std::string> dibujar(const std::vector<menuFila>& filas, const PermMap& perm, std::string_view path,
                                 bool maestro = true) {
  std::vector<std::string> out;
  for (const auto& n : armarArbol(filas)) {
    auto it = buildMenuItem(n, perm, path, maestro);
    if (!it) continue;
    out.push_back(it->Label + (it->Active ? "*" : ""));
    for (const auto& c : it->Children) out.push_back(it->Label + ">" + c.Label + (c.Active ? "*" : ""));
  }
  return out;
}

TEST(Menu, VisibilityAndActiveRules) {
  // A small menu: a link, two groups, an orphan (parent 99 is hidden), a
  // loop (7 <-> 8) and a link with a row under it.
  std::vector<menuFila> filas = {
      fila(1, std::nullopt, "Inicio", "/home"),
      fila(15, std::nullopt, "Contabilidad", "", "coa|vouchers|ledger"),
      fila(200, 15, "Plan", "/account/coa", "coa", "/account/coa"),
      fila(180, 15, "Bancos", "/bank/list", "bank|bank_ledger"),
      fila(21, std::nullopt, "Configuración", "", "setting|users"),
      fila(268, 21, "Usuarios", "/user/list", "users", "/user"),
      fila(285, 21, "Módulos", "/module/list", "__master", "/module"),
      fila(300, 99, "Huérfano", "/orfan"),
      fila(7, 8, "Lazo A", "", ""),
      fila(8, 7, "Lazo B", "/lazo"),
      fila(50, std::nullopt, "Enlace", "/enlace"),
      fila(51, 50, "Bajo enlace", "/bajo"),
      fila(60, std::nullopt, "Vacío", "", "||"),
      fila(61, 60, "Nunca", "/nunca"),
  };
  struct Caso {
    const char* name;
    PermMap perm;
    std::string path;
    std::vector<std::string> want;
  };
  const std::vector<Caso> casos = {
      {"a user holding only bank sees no bank link: the group's own rule hides it",
       {{"bank", true}},
       "/home",
       {"Inicio*", "Enlace"}},
      {"group rule matches but every child is hidden: the group is not drawn",
       {{"setting", true}},
       "/home",
       {"Inicio*", "Enlace"}},
      {"prefix marks the link and its group active on a sub-path, plain text prefix",
       {{"users", true}},
       "/user/edit/5",
       {"Inicio", "Configuración*", "Configuración>Usuarios*", "Enlace"}},
      {"prefix is plain text: /username also begins with /user",
       {{"users", true}},
       "/username",
       {"Inicio", "Configuración*", "Configuración>Usuarios*", "Enlace"}},
      {"admin map: every active directory and _all, never __master",
       {{"coa", true}, {"bank", true}, {"users", true}, {"setting", true}, {"_all", true}},
       "/bank/list",
       {"Inicio", "Contabilidad*", "Contabilidad>Plan", "Contabilidad>Bancos*", "Configuración",
        "Configuración>Usuarios", "Enlace"}},
      {"master sees __master rows; a false entry grants nothing",
       {{"users", false}, {"setting", true}, {"__master", true}},
       "/module/list",
       {"Inicio", "Configuración*", "Configuración>Módulos*", "Enlace"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dibujar(filas, c.perm, c.path), c.want);
  }
}

TEST(Menu, SwitchedOffModuleHidesItsSubtree) {
  std::vector<menuFila> filas = {fila(30, std::nullopt, "CRM", ""), fila(31, 30, "Panel", "/crm")};
  PermMap perm;
  EXPECT_EQ(dibujar(filas, perm, "/"), (std::vector<std::string>{"CRM", "CRM>Panel"}));
  filas[0].moduleOff = true;
  EXPECT_TRUE(dibujar(filas, perm, "/").empty());
}

// An administrator holds every permission, yet the route guard keeps the
// master-only screens for the master level: the menu leaves their links out
// for anyone else, and a group left empty goes with them.
TEST(Menu, MasterOnlyScreensShowOnlyForTheMasterLevel) {
  std::vector<menuFila> filas = {
      fila(21, std::nullopt, "Configuración", ""),
      fila(265, 21, "Backup", "/settings/backup", "backup"),
      fila(281, 21, "Gestor de Menús", "/config/menu?x=1", "setting"),
      fila(270, 21, "Empresa", "/settings/company", "setting"),
      fila(40, std::nullopt, "Sistema", ""),
      fila(41, 40, "Usuarios", "/user", "setting"),
  };
  PermMap admin{{"setting", true}, {"backup", true}};
  EXPECT_EQ(dibujar(filas, admin, "/", false), (std::vector<std::string>{"Configuración", "Configuración>Empresa"}));
  EXPECT_EQ(dibujar(filas, admin, "/", true),
            (std::vector<std::string>{"Configuración", "Configuración>Backup", "Configuración>Gestor de Menús",
                                      "Configuración>Empresa", "Sistema", "Sistema>Usuarios"}));
}

TEST(Menu, AnyPermIgnoresEmptyPieces) {
  PermMap perm{{"a", true}, {"b", false}};
  struct Caso {
    const char* rule;
    bool want;
  } casos[] = {{"a", true}, {"x|a", true}, {"|a|", true}, {"x||a", true}, {"b", false},
               {"||", false}, {"", false}, {"A", false}, {"x|y", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(anyPerm(perm, c.rule), c.want);
  }
}

class MenuDB : public ::testing::Test {
 protected:
  void SetUp() override {
    aplicarMenu(base_.db());
    srv_ = test::servidorDePrueba(base_.db());
    invalidarCacheMenu();
  }
  void TearDown() override { invalidarCacheMenu(); }
  void exec(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> srv_;
  http::Request req_{"GET", "/home"};
};

TEST_F(MenuDB, RowsComeInOrderAndHiddenParentsTakeTheirChildren) {
  exec("INSERT INTO menu (id, parent_id, label, url, sort_order) VALUES (9001, 21, 'Segundo', '/b', 10)");
  exec("INSERT INTO menu (id, parent_id, label, url, sort_order) VALUES (9000, 21, 'Primero', '/a', 10)");
  exec("INSERT INTO menu (id, parent_id, label, url, sort_order, status) VALUES (9002, NULL, 'Oculto', NULL, 5, 0)");
  exec("INSERT INTO menu (id, parent_id, label, url, sort_order) VALUES (9003, 9002, 'Bajo oculto', '/c', 10)");
  PermMap admin{{"setting", true}, {"_all", true}};
  auto items = menuTree(*srv_, req_, admin, "/home");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Label, "Inicio");
  EXPECT_TRUE(items[0].Active);
  EXPECT_EQ(items[1].Label, "Configuración");
  ASSERT_EQ(items[1].Children.size(), 2u);
  EXPECT_EQ(items[1].Children[0].Label, "Primero") << "same sort_order: id decides";
  EXPECT_EQ(items[1].Children[1].Label, "Segundo");

  // Reactivating the parent brings the child back (after the cache empties).
  exec("UPDATE menu SET status = 1 WHERE id = 9002");
  invalidarCacheMenu();
  items = menuTree(*srv_, req_, admin, "/c");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Label, "Oculto");
  EXPECT_TRUE(items[0].Active);
}

TEST_F(MenuDB, ModuleSwitchAndCacheLifetime) {
  exec("CREATE TABLE modules (id TEXT PRIMARY KEY, is_active INTEGER)");
  exec("INSERT INTO modules VALUES ('memo', 0), ('ventas2', 1)");
  exec("INSERT INTO menu (id, parent_id, label, url, sort_order, module_id) VALUES "
       "(9100, 21, 'Memo', '/mod/memo', 10, 'memo'), (9101, 21, 'Ventas2', '/mod/v2', 20, 'ventas2'), "
       "(9102, 21, 'Falta', '/mod/x', 30, 'noexiste'), (9103, 21, 'Vacio', '/mod/y', 40, '')");
  auto filas = cargarMenuFilas(*srv_, req_);
  ASSERT_TRUE(filas.has_value());
  std::map<std::string, bool> off;
  for (const auto& f : **filas) off[f.label] = f.moduleOff;
  EXPECT_TRUE(off["Memo"]);
  EXPECT_FALSE(off["Ventas2"]);
  EXPECT_TRUE(off["Falta"]) << "a module missing from modules is off";
  EXPECT_FALSE(off["Vacio"]);
  EXPECT_FALSE(off["Inicio"]) << "core rows are never switched off";

  // Within 30 s a direct change is not seen; after invalidation it is.
  exec("UPDATE menu SET label = 'Cambiado' WHERE id = 1");
  EXPECT_EQ((*cargarMenuFilas(*srv_, req_))->front().label, "Inicio");
  invalidarCacheMenu();
  EXPECT_EQ((*cargarMenuFilas(*srv_, req_))->front().label, "Cambiado");
}

TEST_F(MenuDB, EmptyMenuIsReadAgainAndOldTablesStillWork) {
  exec("UPDATE menu SET status = 0");
  auto vacio = cargarMenuFilas(*srv_, req_);
  ASSERT_TRUE(vacio.has_value());
  EXPECT_TRUE((*vacio)->empty());
  exec("UPDATE menu SET status = 1 WHERE id = 1");
  EXPECT_EQ((*cargarMenuFilas(*srv_, req_))->size(), 1u) << "an empty result is not cached";

  // A table without module_id is read without it.
  exec("DROP TABLE menu");
  exec("CREATE TABLE menu (id INTEGER PRIMARY KEY, parent_id INTEGER, label TEXT, url TEXT, icon TEXT, "
       "perm TEXT, active_prefix TEXT, sort_order INTEGER, status INTEGER)");
  exec("INSERT INTO menu VALUES (1, NULL, 'Viejo', '/home', NULL, NULL, NULL, 10, 1)");
  auto viejas = leerMenuFilas(*base_.db());
  ASSERT_TRUE(viejas.has_value());
  ASSERT_EQ(viejas->size(), 1u);
  EXPECT_EQ((*viejas)[0].moduleID, "");

  exec("DROP TABLE menu");
  invalidarCacheMenu();
  EXPECT_TRUE(menuTree(*srv_, req_, {}, "/").empty()) << "an unreadable menu is an empty menu";
}

}  // namespace
}  // namespace kovra::web

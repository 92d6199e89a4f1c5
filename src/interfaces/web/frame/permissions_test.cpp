#include "interfaces/web/frame/permissions.h"

#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(ClasificacionDeRutas, TablesAndSegmentBoundaries) {
  struct Caso {
    const char* path;
    bool sesion, master, entreEmpresas;
    int modulo;  // 0: none
    bool regla;  // has a directory rule
  };
  const Caso casos[] = {
      {"/reports/ventas", false, false, false, 8, false},
      {"/reports/sales/data", false, false, false, 8, true},
      {"/reports", false, false, false, 8, true},
      {"/reportsx", false, false, false, 0, false},
      {"/users", false, false, false, 0, false},
      {"/user", false, true, false, 14, false},
      {"/settings/tasas/data", false, false, false, 14, true},
      {"/user/profile", true, true, false, 14, false},
      {"/user/profile/x", false, true, false, 14, false},
      // Anyone signed in stores their own photo; the handler keeps other
      // users' photos for administrators.
      {"/user/photo/save", true, true, false, 14, false},
      {"/user/view-pref/abc", true, true, false, 14, false},
      {"/tenant/x", false, true, true, 14, false},
      {"/setup/company", false, true, true, 0, false},
      {"/cost/recetas", false, false, false, 1, true},
      {"/costx", false, false, false, 0, false},
      {"/crm/pipeline", false, false, false, 12, true},
      {"/ai_agents/run", false, true, false, 18, false},
      {"/ai_tasks", false, false, false, 18, false},
      {"/api/reports/x", false, false, false, 8, true},
      {"/api/panel/tokens/crear", true, false, false, 0, false},
      {"/settings/backup/x", false, true, false, 14, true},
      {"/", true, false, false, 0, false},
      {"/home/x", false, false, false, 0, false},
      {"/invoice", false, false, false, 1, true},
      {"/creditnote/save", false, false, false, 1, true},
      {"/cost/product/X/recipe", false, false, false, 1, true},
      {"/delivery_order/new", false, false, false, 15, true},
      {"/inventory", false, false, false, 6, true},
      {"/inventory/x", false, false, false, 6, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(esRutaDeSesion(c.path), c.sesion);
    EXPECT_EQ(isMasterRoute(c.path), c.master);
    EXPECT_EQ(isCrossTenantRoute(c.path), c.entreEmpresas);
    EXPECT_EQ(moduleForRoute(c.path).value_or(0), c.modulo);
    EXPECT_EQ(directoriosDeRuta(c.path) != nullptr, c.regla);
  }
  EXPECT_EQ(actionFromMethod("POST"), "create");
  EXPECT_EQ(actionFromMethod("PUT"), "update");
  EXPECT_EQ(actionFromMethod("PATCH"), "update");
  EXPECT_EQ(actionFromMethod("DELETE"), "delete");
  EXPECT_EQ(actionFromMethod("HEAD"), "read");
  EXPECT_EQ(actionFromMethod("PROPFIND"), "read");
}

// Users of every level over a small grant table:
//   1 master, 2 admin, 3 manager (reads and creates invoices), 4 employee
//   (reads invoices and the saved reports), 5 manager who holds nothing on
//   the chart of accounts and everything on the vouchers, and who closes cost
//   months, 6 no role and user_type 1 (admin), 7 no role and user_type 2
//   (employee).
struct PermisosDeRuta : ::testing::Test {
  test::BaseTemporal base;
  std::unique_ptr<Server> s = test::servidorDePrueba(base.db());
  std::map<std::string, std::string> ids;

  void SetUp() override {
    auto& db = *base.db();
    for (auto sql : {
             "INSERT INTO sec_role (id, type, level) VALUES (1,'sa','master'),(2,'ad','admin'),(3,'ge','manager'),"
             "(4,'em','employee'),(5,'g2','manager')",
             "INSERT INTO user_login (user_id, username, user_type, status) VALUES ('1','u1',2,1),('2','u2',2,1),"
             "('3','u3',2,1),('4','u4',2,1),('5','u5',2,1),('6','u6',1,1),('7','u7',2,1)",
             "INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('1',1,'t','2026-01-01'),"
             "('2',2,'t','2026-01-01'),('3',3,'t','2026-01-01'),('4',4,'t','2026-01-01'),('5',5,'t','2026-01-01')",
             "INSERT INTO sub_module (id, mid, name, directory, status) VALUES (1,1,'ni','new_invoice',1),"
             "(2,1,'cc','cost_close',1),(3,12,'crm','crm',1),(4,9,'coa','coa',1),(5,9,'vo','vouchers',1),"
             "(6,18,'cr','custom_reports',1)",
             "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES "
             "(1,3,1,1,0,0),(1,4,0,1,0,0),(4,5,0,0,0,0),(5,5,1,1,1,1),(2,5,1,1,1,1),(6,4,0,1,0,0)",
         }) {
      auto r = db.exec(sql);
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    s->sessions = std::make_shared<SessionStore>();
    const char* niveles[] = {"", "master", "admin", "manager", "employee", "manager", "admin", "employee"};
    for (int u = 1; u <= 7; ++u) {
      SessionData d;
      d.UserID = std::to_string(u);
      d.Username = "u" + d.UserID;
      d.UserLevel = niveles[u];
      d.TenantCode = "default";
      d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
      auto id = s->sessions->Create(d);
      ASSERT_TRUE(id.has_value());
      ids[d.UserID] = *id;
    }
  }

  http::Request pedido(const std::string& user, const char* method, const char* path) {
    http::Request r(method, path);
    if (!user.empty()) r.headers().set("Cookie", "vedero_session=" + ids[user]);
    r.headers().set("Accept", "application/json");
    return r;
  }
};

TEST_F(PermisosDeRuta, TheMiddlewareAnswersEachLevelOnEachKindOfPath) {
  struct Caso {
    const char* user;
    const char* method;
    const char* path;
    int status;           // 200: reached the handler
    const char* mensaje;  // the JSON error, or the redirect target
  };
  const char* kSuper = "Esta pantalla es solo para el superadministrador.";
  const char* kSinRegla = "Esta pantalla no tiene regla de permisos asignada. Avise al administrador del sistema.";
  const Caso casos[] = {
      {"", "GET", "/invoice/list", 302, "/login"},
      {"", "POST", "/api/reports/x", 401, "No autorizado. Inicie sesión."},
      {"", "GET", "/login", 200, ""},
      {"", "GET", "/api/v1/items", 200, ""},
      {"1", "GET", "/permission/role/list", 200, ""},
      {"1", "DELETE", "/tenant/x", 200, ""},
      {"2", "GET", "/permission/role/list", 403, kSuper},
      {"2", "GET", "/tenant", 403, "Esta pantalla trabaja con otras empresas y su usuario no puede abrirla."},
      {"2", "GET", "/algo/sin/regla", 200, ""},
      {"2", "DELETE", "/invoice/1", 200, ""},
      {"6", "GET", "/algo/sin/regla", 200, ""},
      {"3", "GET", "/invoice/list", 200, ""},
      {"3", "POST", "/invoice/save", 200, ""},
      {"3", "DELETE", "/invoice/1", 403, "Su rol no tiene el permiso «new_invoice» o «manage_invoice» (eliminar) en Roles y Permisos."},
      {"3", "GET", "/cost/recetas", 403, "Su rol no tiene el permiso «cost» (leer) en Roles y Permisos."},
      {"3", "GET", "/crm/pipeline", 403, "Su rol no tiene el permiso «crm» (leer) en Roles y Permisos."},
      {"3", "GET", "/reportsx", 403, kSinRegla},
      {"3", "GET", "/users", 403, kSinRegla},
      {"3", "GET", "/user/profile", 200, ""},
      {"3", "GET", "/user/profile/x", 403, kSuper},
      {"3", "GET", "/mod/hola/x", 200, ""},
      {"4", "GET", "/invoice/list", 200, ""},
      {"4", "POST", "/invoice/save", 403, "Su rol es de solo lectura: no puede crear en este módulo."},
      {"7", "GET", "/invoice/list", 403, "Su rol no tiene el permiso «new_invoice» o «manage_invoice» (leer) en Roles y Permisos."},
      {"7", "GET", "/", 200, ""},
      // No module grants anything as a whole: the chart needs its own
      // right, whatever the role holds on the vouchers of the same module.
      {"5", "GET", "/account/coa", 403, "Su rol no tiene el permiso «coa» (leer) en Roles y Permisos."},
      {"5", "POST", "/account/voucher/approve/7", 200, ""},
      {"5", "GET", "/account/ledger", 403, "Su rol no tiene el permiso «ledger» (leer) en Roles y Permisos."},
      // Running a saved report is a read, even as a post; saving one is not.
      {"4", "POST", "/reports/engine/run/3", 200, ""},
      {"4", "POST", "/reports/custom/engine-export/3", 200, ""},
      {"4", "POST", "/reports/custom/save", 403, "Su rol es de solo lectura: no puede crear en este módulo."},
      {"4", "GET", "/reports/sales", 403, "Su rol no tiene el permiso «sales_report» (leer) en Roles y Permisos."},
      // Every path of module 1 is its own screen: a right on the month close
      // opens the close and nothing else of the module, whatever row comes
      // first; the invoices need their own directory.
      {"5", "POST", "/cost/period/close", 200, ""},
      {"5", "GET", "/cost/period", 200, ""},
      {"5", "POST", "/cost/timesheet/save", 403, "Su rol no tiene el permiso «cost_timesheet» (crear) en Roles y Permisos."},
      {"5", "GET", "/cost", 403, "Su rol no tiene el permiso «cost» (leer) en Roles y Permisos."},
      {"5", "POST", "/invoice/save", 403, "Su rol no tiene el permiso «new_invoice» o «manage_invoice» (crear) en Roles y Permisos."},
      {"5", "POST", "/creditnote/save", 403, "Su rol no tiene el permiso «new_invoice» o «manage_invoice» (crear) en Roles y Permisos."},
      {"3", "POST", "/cost/period/close", 403, "Su rol no tiene el permiso «cost_close» (crear) en Roles y Permisos."},
      {"3", "GET", "/cost/product/P1/recipe", 403, "Su rol no tiene el permiso «cost_recipes» (leer) en Roles y Permisos."},
      // A path of the module that no rule names is nobody's screen.
      {"3", "GET", "/costx", 403, kSinRegla},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.user, c.method, c.path));
    auto h = permissionMiddleware(*s, [](http::Request&, http::Response& w) { w.write("ok"); });
    auto r = pedido(c.user, c.method, c.path);
    http::ResponseRecorder w;
    h(r, w);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(w.body(), "ok");
    } else if (c.status == 302) {
      EXPECT_EQ(w.headers().get("Location"), c.mensaje);
    } else {
      EXPECT_EQ(w.body(), fmt::format(R"({{"error":"{}"}})", c.mensaje));
    }
  }
}

// A browser that navigates to a refused page gets the refusal as a page; a
// script (a post, a fetch that does not ask for HTML) gets it as JSON.
TEST_F(PermisosDeRuta, ARefusalIsAPageForABrowserAndJSONForAScript) {
  auto h = permissionMiddleware(*s, [](http::Request&, http::Response& w) { w.write("ok"); });
  struct Caso {
    const char* method;
    const char* accept;
    bool pagina;
  } casos[] = {
      {"GET", "text/html,application/xhtml+xml,*/*;q=0.8", true},
      {"GET", "*/*", false},
      {"POST", "text/html", false},
      {"GET", "application/json", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.accept));
    auto r = pedido("3", c.method, "/cost/recetas");
    r.headers().set("Accept", c.accept);
    http::ResponseRecorder w;
    h(r, w);
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.headers().get("Content-Type").starts_with("text/html"), c.pagina) << w.headers().get("Content-Type");
    EXPECT_NE(w.body().find("Su rol no tiene el permiso «cost» ("), std::string::npos) << w.body();
  }
}

TEST_F(PermisosDeRuta, AnUnclassifiedRefusalIsLogged) {
  auto h = permissionMiddleware(*s, [](http::Request&, http::Response&) {});
  auto r = pedido("3", "GET", "/reportsx");
  http::ResponseRecorder w;
  ::testing::internal::CaptureStderr();
  h(r, w);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("AVISO permisos: ruta sin clasificar denegada: GET /reportsx (usuario u3)"), std::string::npos)
      << log;
  // An admin passes the same path without a line.
  auto ra = pedido("2", "GET", "/reportsx");
  http::ResponseRecorder wa;
  ::testing::internal::CaptureStderr();
  h(ra, wa);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("AVISO permisos"), std::string::npos);
}

// Every statement started on the first `n` connections of a pool while it
// lives, with its connection (the pool lends the last one given back first,
// so a few traced connections see all a single caller runs).
struct SentenciasDelPool {
  std::vector<sqlite3*> handles;
  std::vector<std::pair<sqlite3*, std::string>> vistas;
  SentenciasDelPool(db::Pool& pool, int n) { instalar(pool, n); }
  ~SentenciasDelPool() {
    for (auto* h : handles) sqlite3_trace_v2(h, 0, nullptr, nullptr);
  }
  void instalar(db::Pool& pool, int n) {
    if (n == 0) return;
    ASSERT_TRUE(pool.withRawConnection([&](void* raw) -> Status {
      auto* h = static_cast<sqlite3*>(raw);
      handles.push_back(h);
      sqlite3_trace_v2(
          h, SQLITE_TRACE_STMT,
          [](unsigned, void* yo, void* st, void* x) {
            static_cast<SentenciasDelPool*>(yo)->vistas.emplace_back(sqlite3_db_handle(static_cast<sqlite3_stmt*>(st)),
                                                                     static_cast<const char*>(x));
            return 0;
          },
          this);
      instalar(pool, n - 1);
      return {};
    }));
  }
};

// The layer reads a user's rights (level, grants) in one read snapshot of
// the company's database, never from anything kept between requests: a
// grant taken away or a role lowered refuses the very next request.
TEST_F(PermisosDeRuta, RightsAreReadInOneSnapshotAndARevocationCountsAtOnce) {
  auto h = permissionMiddleware(*s, [](http::Request&, http::Response& w) { w.write("ok"); });
  const auto pedir = [&](const char* user) {
    auto r = pedido(user, "POST", "/invoice/save");
    http::ResponseRecorder w;
    h(r, w);
    return std::pair{w.status(), w.body()};
  };
  {
    SentenciasDelPool traza(*base.db(), 4);
    EXPECT_EQ(pedir("3"), std::pair(200, std::string("ok")));
    const auto& v = traza.vistas;
    ASSERT_GE(v.size(), 4u);
    EXPECT_EQ(v.front().second, "BEGIN");
    EXPECT_EQ(v.back().second, "ROLLBACK");
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](const auto& e) { return e.second == "BEGIN"; }), 1);
    std::set<sqlite3*> conexiones;
    for (const auto& [c, sql] : v) conexiones.insert(c);
    EXPECT_EQ(conexiones.size(), 1u);
  }
  ASSERT_TRUE(base.db()->exec("UPDATE role_permission SET `create` = 0 WHERE fk_module_id = 1 AND role_id = 3"));
  EXPECT_EQ(pedir("3").first, 403);
  ASSERT_TRUE(base.db()->exec("UPDATE role_permission SET `create` = 1 WHERE fk_module_id = 1 AND role_id = 3"));
  EXPECT_EQ(pedir("3").first, 200);
  ASSERT_TRUE(base.db()->exec("UPDATE sec_role SET level = 'employee' WHERE id = 3"));
  EXPECT_EQ(pedir("3"), std::pair(403, std::string(R"({"error":"Su rol es de solo lectura: no puede crear en este módulo."})")));
}

TEST_F(PermisosDeRuta, LevelsComeFromTheStoredRolesNotFromTheSession) {
  auto r = pedido("3", "GET", "/");
  auto sess = s->sessions->Get(ids["3"]);
  struct Caso {
    const char* user;
    const char* level;
  };
  for (auto c : {Caso{"1", "master"}, Caso{"3", "manager"}, Caso{"6", "admin"}, Caso{"7", "employee"},
                 Caso{"99", "employee"}}) {
    SCOPED_TRACE(c.user);
    SessionData d;
    d.UserID = c.user;
    d.UserLevel = "master";  // never consulted
    EXPECT_EQ(nivelDeSesion(*s, r, base.db(), d), c.level);
  }
}

TEST_F(PermisosDeRuta, HandlerChecksNameWhatIsMissing) {
  struct Caso {
    const char* name;
    const char* user;
    const char* action;
    std::vector<std::string> dirs;
    bool ok;
    int status;
    std::string body;
  };
  const Caso casos[] = {
      {"sin sesión", "", "read", {"new_invoice"}, false, 401, R"({"error":"No autorizado. Inicie sesión."})"},
      {"empleado que crea", "4", "create", {"new_invoice"}, false, 403,
       R"({"error":"Su rol es de solo lectura: no puede crear en este módulo."})"},
      {"empleado que lee", "4", "read", {"new_invoice"}, true, 200, ""},
      {"gerente con el segundo directorio", "3", "create", {"", "cost_close", "new_invoice"}, true, 200, ""},
      {"gerente sin el permiso", "3", "delete", {"new_invoice", "crm"}, false, 403,
       R"({"error":"Su rol no tiene el permiso «new_invoice» o «crm» (eliminar) en Roles y Permisos."})"},
      {"administrador", "2", "delete", {"lo_que_sea"}, true, 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto r = pedido(c.user, "POST", "/x");
    http::ResponseRecorder w;
    EXPECT_EQ(exigirPermiso(*s, w, r, c.action, c.dirs), c.ok);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
  }
  // hasPermission knows only the four actions, except for admin and master.
  auto ra = pedido("2", "GET", "/x");
  auto rg = pedido("3", "GET", "/x");
  EXPECT_TRUE(hasPermission(*s, ra, "new_invoice", "export"));
  EXPECT_FALSE(hasPermission(*s, rg, "new_invoice", "export"));
  EXPECT_TRUE(hasPermission(*s, rg, "new_invoice", "create"));
  // Module 1 grants nothing as a whole: its screens' directories do.
  EXPECT_FALSE(hasModulePermission(*s, rg, s->sessions->Get(ids["3"]).get(), 1, "create"));
  EXPECT_TRUE(hasModulePermission(*s, ra, s->sessions->Get(ids["2"]).get(), 1, "create"));
  EXPECT_FALSE(hasModulePermission(*s, rg, s->sessions->Get(ids["3"]).get(), 12, "read"));
  EXPECT_FALSE(hasModulePermission(*s, rg, nullptr, 1, "read"));
}

TEST(CompaniaDelUsuario, MasterEntersAnyOtherOnlyItsOwn) {
  std::vector<std::string> mias = {"A", "B"};
  EXPECT_TRUE(canAccessTenant("master", {}, "Z"));
  EXPECT_TRUE(canAccessTenant("manager", mias, "B"));
  EXPECT_FALSE(canAccessTenant("admin", mias, "C"));
  EXPECT_FALSE(canAccessTenant("manager", mias, "b"));
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// A role that held "cost" reached every cost screen through it: after the
// migration it holds each cost directory with the same rights (added to a
// row it already had), and never an invoice directory. A role that held
// another cost directory only keeps what it had.
TEST(DirectoriosDeCostos, LaMigracionDaALosRolesDeCostosLoQueAlcanzaban) {
  test::BaseTemporal base;
  constexpr std::string_view kMigracion = "v0030_costing_directorios.sql";
  auto previas = test::aplicarMigraciones(base.db(), [&](std::string_view n) { return n != kMigracion; });
  ASSERT_TRUE(previas.has_value()) << previas.error().message();
  for (const char* sql : {
           "INSERT INTO sec_role (id, type, level) VALUES (70, 'costos', 'manager'), (71, 'lector', 'manager'), "
           "(72, 'horas', 'manager')",
           "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
           "SELECT id, 70, 1, 1, 0, 1 FROM sub_module WHERE directory = 'cost'",
           "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
           "SELECT id, 71, 0, 1, 0, 0 FROM sub_module WHERE directory = 'cost'",
           "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
           "SELECT id, 71, 0, 0, 1, 0 FROM sub_module WHERE directory = 'cost_close'",
           "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
           "SELECT id, 72, 1, 1, 0, 0 FROM sub_module WHERE directory = 'cost_timesheet'",
       }) {
    auto r = base.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  auto run = test::aplicarMigraciones(base.db(), {kMigracion});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  const auto derechos = [&](int rol) {
    std::string out;
    (void)base.db()->forEach(
        "SELECT sm.directory || ':' || rp.`create` || rp.`read` || rp.`update` || rp.`delete` FROM role_permission rp "
        "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE rp.role_id = ? ORDER BY sm.directory",
        {rol}, [&](const db::Row& f) {
          out += f[0].text() + " ";
          return true;
        });
    return out;
  };
  EXPECT_EQ(derechos(70),
            "cost:1101 cost_assets:1101 cost_close:1101 cost_production:1101 cost_recipes:1101 cost_reports:1101 "
            "cost_routes:1101 cost_timesheet:1101 cost_uom:1101 ");
  EXPECT_EQ(derechos(71),
            "cost:0100 cost_assets:0100 cost_close:0110 cost_production:0100 cost_recipes:0100 cost_reports:0100 "
            "cost_routes:0100 cost_timesheet:0100 cost_uom:0100 ");
  EXPECT_EQ(derechos(72), "cost_timesheet:1100 ");
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM menu WHERE url = '/cost/assets' AND perm = 'cost_assets'"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM menu WHERE id = 19 AND perm LIKE '%cost_reports%'"), 1);
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// A role reached every screen of a module through the first grant row it
// held on one of them (the oldest), with that row's rights. After the
// migration it holds each screen of the module with those rights (added to
// a row it already had), the reports' roles also the audit log and the
// report engine; roles of the invoices, costs and HR keep exactly what they
// had, and a first row that granted nothing still grants nothing.
TEST(DirectoriosPorPantalla, LaMigracionDaACadaRolLasPantallasQueAlcanzaba) {
  test::BaseTemporal base;
  constexpr std::string_view kMigracion = "v0150_admin_derechos_por_pantalla.sql";
  auto previas = test::aplicarMigraciones(base.db(), [&](std::string_view n) { return n != kMigracion; });
  ASSERT_TRUE(previas.has_value()) << previas.error().message();
  const auto dar = [&](int rol, const char* dir, const char* derechos) {
    auto r = base.db()->exec(fmt::format("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, "
                                         "`update`, `delete`) SELECT id, {}, {}, {}, {}, {} FROM sub_module "
                                         "WHERE directory = '{}'",
                                         rol, derechos[0], derechos[1], derechos[2], derechos[3], dir));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  };
  // The screens as the first start seeds them.
  ASSERT_TRUE(base.db()->exec("INSERT OR IGNORE INTO sub_module (id, mid, name, directory, status) VALUES "
                              "(1,1,'n','new_invoice',1),(10,3,'c','category',1),(11,3,'u','unit',1),"
                              "(12,3,'c','create_product',1),(13,3,'m','manage_product',1),(20,9,'c','coa',1),"
                              "(21,9,'v','vouchers',1),(22,9,'l','ledger',1),(23,8,'s','sales_report',1),"
                              "(24,8,'p','purchase_report',1),(37,8,'l','legal_books',1),(38,8,'k','kardex',1),"
                              "(41,12,'h','hr_employee',1),(25,14,'s','setting',1),(26,14,'u','users',1),"
                              "(27,14,'r','roles',1),(28,14,'b','backup',1),(39,14,'a','audit_log',1),"
                              "(40,14,'e','exchange_rate',1),(9183,18,'c','custom_reports',1)")
                  .has_value());
  ASSERT_TRUE(base.db()->exec("INSERT INTO sec_role (id, type, level) VALUES (80, 'conta', 'manager'), "
                              "(81, 'kardex', 'manager'), (82, 'factura', 'manager'), (83, 'rrhh', 'manager'), "
                              "(84, 'tasas', 'manager'), (85, 'nada', 'manager')")
                  .has_value());
  dar(80, "coa", "1100");
  dar(80, "vouchers", "0001");
  dar(81, "kardex", "0100");
  dar(82, "new_invoice", "1111");
  dar(83, "hr_employee", "0100");
  dar(84, "exchange_rate", "0100");
  dar(84, "audit_log", "0010");
  dar(85, "category", "0000");
  dar(85, "manage_product", "1111");
  auto run = test::aplicarMigraciones(base.db(), {kMigracion});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  const auto derechos = [&](int rol) {
    std::string out;
    (void)base.db()->forEach(
        "SELECT sm.directory || ':' || rp.`create` || rp.`read` || rp.`update` || rp.`delete` FROM role_permission rp "
        "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE rp.role_id = ? ORDER BY sm.directory",
        {rol}, [&](const db::Row& f) {
          out += f[0].text() + " ";
          return true;
        });
    return out;
  };
  EXPECT_EQ(derechos(80), "coa:1100 ledger:1100 vouchers:1101 ");
  EXPECT_EQ(derechos(81),
            "audit_log:0100 custom_reports:0100 kardex:0100 legal_books:0100 purchase_report:0100 "
            "sales_report:0100 ");
  EXPECT_EQ(derechos(82), "new_invoice:1111 ");
  EXPECT_EQ(derechos(83), "hr_employee:0100 ");
  EXPECT_EQ(derechos(84),
            "audit_log:0110 backup:0100 exchange_rate:0100 roles:0100 setting:0100 users:0100 ");
  EXPECT_EQ(derechos(85), "category:0000 manage_product:1111 ");
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM menu WHERE url = '/reports/purchases' AND perm = 'purchase_report'"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM menu WHERE url = '/reports/custom' AND perm = 'custom_reports'"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'derecho_por_pantalla'"), 0);
}

}  // namespace
}  // namespace kovra::web

// The route table check: every route the server registers, read from its
// router (no list is kept here), is sent through the real request chain as
//   - a visitor without a session: a page must send to the login page and
//     script code must get 401/403 JSON;
//   - a logged-in user whose role grants nothing: refused;
//   - a logged-in super administrator changing state without the
//     anti-forgery token: refused;
// unless the route is on one of the lists of frame/acceso.h, the one place
// that names the exceptions. A module's new routes are checked as soon as
// its group is in the wiring's list; nothing needs to be added here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "interfaces/web/frame/acceso.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/wiring/server.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// A registered pattern as requests: the methods it answers and a path that
// reaches it ("{id}" → "1", "{rest...}" → "x", a subtree → one file below).
struct RutaDePrueba {
  std::string patron;
  std::vector<std::string> metodos;
  std::string path;
};

RutaDePrueba dePatron(const std::string& patron) {
  RutaDePrueba r{patron, {}, {}};
  std::string path = patron;
  if (auto sp = patron.find(' '); sp != std::string::npos && patron.front() != '/') {
    r.metodos.push_back(patron.substr(0, sp));
    path = patron.substr(sp + 1);
  } else {
    r.metodos = {"GET", "POST"};
  }
  std::string out;
  bool subarbol = !path.empty() && path.back() == '/';
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] != '{') {
      out += path[i++];
      continue;
    }
    auto fin = path.find('}', i);
    std::string nombre = path.substr(i + 1, fin - i - 1);
    if (nombre == "$") subarbol = false;
    else if (nombre.ends_with("...")) out += "x";
    else out += "1";
    i = fin + 1;
  }
  if (subarbol && out != "/") out += "x";
  r.path = out;
  return r;
}

bool cambiaEstado(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"; }

struct Respuesta {
  int status = 0;
  std::string location, contentType, body;
};

class TablaDeRutas {
 public:
  explicit TablaDeRutas(Server& s) : s_(s), chain_(buildChain(s, s.mux.handler())) {}

  Respuesta enviar(const std::string& metodo, const std::string& path, const std::string& sesion = {},
                   bool xhr = false, const std::string& token = {}) {
    http::Request r(metodo, path, cambiaEstado(metodo) ? "a=1" : "");
    r.setPeer("127.0.0.1", 40000);
    if (cambiaEstado(metodo)) r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    if (xhr) r.headers().set("Accept", "application/json");
    std::string galletas;
    if (!sesion.empty()) galletas = std::string(kCookieSesion) + "=" + sesion;
    if (!galletas.empty()) r.headers().set("Cookie", galletas);
    if (!token.empty()) r.headers().set("X-CSRF-Token", token);
    http::ResponseRecorder w;
    chain_(r, w);
    return {w.status(), w.headers().get("Location"), w.headers().get("Content-Type"), w.body()};
  }

  // Every fault of every registered route, one line each.
  std::vector<std::string> faltas(const std::string& sesionSinPermisos, const std::string& tokenSinPermisos,
                                  const std::string& sesionMaster) {
    std::vector<std::string> out;
    auto falta = [&](const RutaDePrueba& rt, const std::string& m, const std::string& que, const Respuesta& res) {
      out.push_back(fmt::format("{} ({} {}): {} — respondió {} {} {}", rt.patron, m, rt.path, que, res.status,
                                res.location, res.body.substr(0, 120)));
    };
    for (const auto& patron : s_.mux.patterns()) {
      RutaDePrueba rt = dePatron(patron);
      if (esRutaPublica(rt.path)) continue;
      for (const auto& m : rt.metodos) {
        // Without a session: the login page for a page, JSON for scripts
        // (everything under /api/ is for scripts, however it is asked, but
        // the key panel and its manual).
        auto pag = enviar(m, rt.path);
        if (rt.path.starts_with("/api/") && !esPaginaBajoAPI(rt.path)) {
          if (!(pag.status == 401 && pag.contentType.starts_with("application/json")))
            falta(rt, m, "sin sesión, una ruta /api/ debe responder 401 JSON", pag);
        } else if (!((pag.status == 302 || pag.status == 303) && pag.location.starts_with("/login"))) {
          falta(rt, m, "sin sesión, una página debe ir a /login", pag);
        }
        auto js = enviar(m, rt.path, {}, true);
        if (!((js.status == 401 || js.status == 403) && js.contentType.starts_with("application/json")))
          falta(rt, m, "sin sesión, una petición de script debe recibir 401/403 JSON", js);
        // A role that grants nothing (with its valid token, so only the
        // permission decides).
        if (!esRutaDeSesion(rt.path)) {
          auto np = enviar(m, rt.path, sesionSinPermisos, true, tokenSinPermisos);
          if (np.status != 401 && np.status != 403) falta(rt, m, "un rol sin permisos debe ser rechazado", np);
        }
        // A change of state without the token, by the one who may do all.
        if (cambiaEstado(m) && !exentaDeCSRF(m, rt.path)) {
          auto sin = enviar(m, rt.path, sesionMaster, true);
          if (sin.status != 403 || sin.body.find(kTokenInvalido) == std::string::npos)
            falta(rt, m, "un cambio sin el token anti-falsificación debe ser rechazado", sin);
        }
      }
    }
    return out;
  }

 private:
  Server& s_;
  http::Handler chain_;
};

class RutasDelServidor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    ASSERT_TRUE(run.has_value()) << run.error().message();
    configs::Config c;
    c.ServerHost = "127.0.0.1";
    c.ServerPort = "0";
    c.AdminInitialPassword = "clave-inicial-9";
    // The rate screen's role may ask the central bank's page: here it asks
    // a closed port on loopback.
    c.BCVURL = "http://127.0.0.1:1/";
    // The write journal and the backups go beside the database, in the test's
    // folder.
    c.DBSQLitePath = (base_.dir() / "empresa.sqlite3").string();
    c.BackupDir = (base_.dir() / "backup").string();
    // So does what the server keeps in its working folder (the add-ons
    // folder, a database's dumps): the test works in its own folder, which
    // goes with it.
    antes_ = std::filesystem::current_path();
    std::filesystem::current_path(base_.dir());
    testing::internal::CaptureStdout();
    s_ = NewServer(c, base_.db());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s_ && s_->rutasError.has_value());
    ASSERT_TRUE(s_->sessions);

    // A user whose role (a manager's level) grants nothing, member of the
    // company, so the refusal comes from the permissions and nothing else.
    ejecutar("INSERT INTO sec_role (type, level, is_system) VALUES ('sin_permisos', 'manager', 0)");
    ejecutar("INSERT INTO users (user_id, first_name, last_name, status) VALUES ('900', 'Sin', 'Permisos', 1)");
    ejecutar("INSERT INTO user_login (user_id, username, password, user_type, status) "
             "VALUES ('900', 'sinpermisos', 'x', 0, 1)");
    ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) "
             "SELECT '900', id, 't', '2026-01-01' FROM sec_role WHERE type = 'sin_permisos'");
    ejecutar("INSERT INTO user_company_access (user_id, tenant_code, role_id) "
             "SELECT '900', 'default', id FROM sec_role WHERE type = 'sin_permisos'");
    ejecutar("INSERT INTO tenant_users (tenant_code, username, status) VALUES ('default', 'sinpermisos', 1)");

    auto sp = sesion("900", "sinpermisos", "manager");
    sinPermisos_ = sp.first;
    tokenSinPermisos_ = sp.second;
    auto adminID = base_.db()->scalar("SELECT user_id FROM user_login WHERE username = 'admin'");
    ASSERT_TRUE(adminID && *adminID);
    master_ = sesion((*adminID)->text(), "admin", "master").first;
  }
  void TearDown() override {
    if (s_) (void)Close(*s_);
    if (!antes_.empty()) std::filesystem::current_path(antes_);
  }

  void ejecutar(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  // A live session of the user and its anti-forgery token.
  std::pair<std::string, std::string> sesion(const std::string& id, const std::string& nombre,
                                             const std::string& nivel) {
    SessionData d;
    d.UserID = id;
    d.Username = nombre;
    d.UserLevel = nivel;
    d.TenantCode = "default";
    d.CSRFToken = newCSRFToken();
    d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
    auto sid = s_->sessions->Create(d);
    EXPECT_TRUE(sid.has_value());
    return {sid ? *sid : "", d.CSRFToken};
  }

  test::BaseTemporal base_;
  std::filesystem::path antes_;
  std::unique_ptr<Server> s_;
  std::string sinPermisos_, tokenSinPermisos_, master_;
};

TEST(PatronDeRuta, BecomesRequestsThatReachIt) {
  struct Caso {
    std::string patron, metodos, path;
  } casos[] = {
      {"GET /user/edit/{id}", "GET", "/user/edit/1"},
      {"/logout", "GET,POST", "/logout"},
      {"/static/", "GET,POST", "/static/x"},
      {"/", "GET,POST", "/"},
      {"POST /a/{x}/b/{rest...}", "POST", "/a/1/b/x"},
      {"GET /a/{$}", "GET", "/a/"},
  };
  for (const auto& c : casos) {
    auto r = dePatron(c.patron);
    std::string ms;
    for (const auto& m : r.metodos) ms += (ms.empty() ? "" : ",") + m;
    EXPECT_EQ(ms, c.metodos) << c.patron;
    EXPECT_EQ(r.path, c.path) << c.patron;
  }
}

TEST_F(RutasDelServidor, EveryRegisteredRouteIsGuardedOrListed) {
  auto patrones = s_->mux.patterns();
  // The frame's and the built modules' routes are all there.
  EXPECT_GT(patrones.size(), 50u);
  TablaDeRutas tabla(*s_);
  auto faltas = tabla.faltas(sinPermisos_, tokenSinPermisos_, master_);
  std::string todas;
  for (const auto& f : faltas) todas += f + "\n";
  EXPECT_TRUE(faltas.empty()) << faltas.size() << " rutas sin guardia ni lugar en frame/acceso.h:\n" << todas;
}

// Salaries are private: a role that opens the module HR shares with CRM
// (module 12, through the CRM directory) gets nothing from any /hr or
// /payroll route, and an HR directory opens its own screens.
// The map of the single writer (src/README.md, "Which writes take the single
// writer") names every command the server registers and no other: a command
// added, renamed or gone without the map following fails here.
TEST_F(RutasDelServidor, TheWritersMapNamesExactlyTheRegisteredCommands) {
  std::ifstream in(std::filesystem::path(KOVRA_SOURCE_DIR) / "src" / "README.md");
  const std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto desde = texto.find("## Which writes take the single writer");
  ASSERT_NE(desde, std::string::npos);
  const std::string seccion = texto.substr(desde, texto.find("\n## ", desde + 1) - desde);
  std::set<std::string> enElMapa;
  const std::regex nombre(R"(`([a-z]+(\.[a-z_]+)+)`)");
  for (auto it = std::sregex_iterator(seccion.begin(), seccion.end(), nombre); it != std::sregex_iterator(); ++it)
    enElMapa.insert((*it)[1]);
  const std::set<std::string> registrados(s_->comandos.begin(), s_->comandos.end());
  EXPECT_FALSE(registrados.empty());
  EXPECT_EQ(enElMapa, registrados);
}

TEST_F(RutasDelServidor, HRRoutesNeedAnHRDirectory) {
  ejecutar("INSERT INTO role_permission (role_id, fk_module_id, `create`, `read`, `update`, `delete`) "
           "SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = 'sin_permisos' "
           "AND m.directory = 'crm'");
  TablaDeRutas tabla(*s_);
  int vistas = 0;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    if (!(rt.path == "/hr" || rt.path.starts_with("/hr/") || rt.path.starts_with("/payroll/"))) continue;
    for (const auto& m : rt.metodos) {
      auto res = tabla.enviar(m, rt.path, sinPermisos_, true, tokenSinPermisos_);
      EXPECT_EQ(res.status, 403) << patron << " " << res.body.substr(0, 120);
      ++vistas;
    }
  }
  EXPECT_GT(vistas, 0);
  ejecutar("INSERT INTO role_permission (role_id, fk_module_id, `create`, `read`, `update`, `delete`) "
           "SELECT r.id, m.id, 0, 1, 0, 0 FROM sec_role r, sub_module m WHERE r.type = 'sin_permisos' "
           "AND m.directory = 'hr_employee'");
  EXPECT_EQ(tabla.enviar("GET", "/hr/employee/list/data", sinPermisos_, true, tokenSinPermisos_).status, 200);
  EXPECT_EQ(tabla.enviar("GET", "/hr/tax-rates/data", sinPermisos_, true, tokenSinPermisos_).status, 403);
}

// Routes whose handler keeps an action for administrators (the action it
// asks of the role is none of the four a role can hold, or it asks for the
// level itself), or that are off in this server (OCR), so no single
// directory opens them.
bool cerradaAlRolEnElManejador(std::string_view path) {
  for (std::string_view p : {"/settings/database/backup/run-all", "/settings/database/restore",
                             "/inventory/reorder/suggestion/status", "/ocr/process", "/ocr/test"})
    if (path == p) return true;
  return false;
}

// One right per screen, in every module: a role holding all four rights on
// one directory reaches exactly the routes whose rule names that directory,
// and no other route of any module. Every route a module owns has a rule
// (but the super administrator's, which no role reaches). The whole table
// is walked for every directory the database seeds.
TEST_F(RutasDelServidor, EachDirectoryOpensExactlyItsRoutes) {
  std::vector<std::string> directorios;
  (void)base_.db()->forEach("SELECT DISTINCT directory FROM sub_module WHERE status = 1 AND directory <> '' "
                            "ORDER BY directory",
                            {}, [&](const db::Row& f) {
                              directorios.push_back(f[0].text());
                              return true;
                            });
  ASSERT_GT(directorios.size(), 50u);
  // Screens that only the super administrator opens, and one no route has.
  const std::vector<std::string> delSuperAdministrador = {
      "users", "roles", "ai_agents", "ai_tasks", "ai_settings", "ai_business_analyst_report", "customer_advance"};
  TablaDeRutas tabla(*s_);
  std::string faltas;
  int vistas = 0;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    const auto modulo = moduleForRoute(rt.path);
    if (modulo && !directoriosDeRuta(rt.path) && !isMasterRoute(rt.path) && !esRutaDeSesion(rt.path) &&
        !esRutaPublica(rt.path))
      faltas += fmt::format("{}: ruta del módulo {} sin directorio propio\n", patron, *modulo);
  }
  for (const auto& d : directorios) {
    SCOPED_TRACE(d);
    ejecutar("DELETE FROM role_permission WHERE role_id = (SELECT id FROM sec_role WHERE type = 'sin_permisos')");
    ejecutar("INSERT INTO role_permission (role_id, fk_module_id, `create`, `read`, `update`, `delete`) "
             "SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = 'sin_permisos' "
             "AND m.directory = '" + d + "'");
    int abiertas = 0;
    for (const auto& patron : s_->mux.patterns()) {
      RutaDePrueba rt = dePatron(patron);
      if (esRutaPublica(rt.path) || esRutaDeSesion(rt.path)) continue;
      const auto* reglas = directoriosDeRuta(rt.path);
      // Publishing or cancelling a payroll takes two directories at once
      // (the payroll and its publication): no single one opens them.
      const bool dos = rt.path.starts_with("/hr/payroll/post/") || rt.path.starts_with("/hr/payroll/cancel/");
      const bool suya = !dos && !isMasterRoute(rt.path) && !cerradaAlRolEnElManejador(rt.path) && reglas &&
                        std::find(reglas->begin(), reglas->end(), d) != reglas->end();
      for (const auto& m : rt.metodos) {
        auto res = tabla.enviar(m, rt.path, sinPermisos_, true, tokenSinPermisos_);
        const bool pasa = res.status != 401 && res.status != 403;
        ++vistas;
        if (pasa) ++abiertas;
        if (pasa != suya)
          faltas += fmt::format("{} {} con solo «{}»: {} {} {}\n", m, patron, d, pasa ? "pasa" : "rechazada",
                                res.status, res.body.substr(0, 100));
      }
    }
    const bool delSuper =
        std::find(delSuperAdministrador.begin(), delSuperAdministrador.end(), d) != delSuperAdministrador.end();
    EXPECT_EQ(abiertas > 0, !delSuper) << "rutas abiertas por " << d << ": " << abiertas;
  }
  EXPECT_TRUE(faltas.empty()) << faltas;
  EXPECT_GT(vistas, 10000);
}

// A screen's own act is its role's, not the administrators' alone: each of
// these routes passes (the chain and the handler) for a role holding only
// the right the act does on the screen's directory, and is refused to the
// same role holding the other three rights there.
TEST_F(RutasDelServidor, EachScreenRoleDoesItsScreensActs) {
  struct Acto {
    std::string directorio, metodo, path, accion;
  } actos[] = {
      {"setting", "POST", "/settings/tasas/bcv", "create"},
      {"setting", "POST", "/settings/tasas/paralelo", "create"},
      {"setting", "POST", "/settings/tasas/fuente", "update"},
      {"setting", "GET", "/settings/tasas/bcv/fetch", "read"},
      {"setting", "POST", "/settings/exchange-rate/save", "create"},
      {"manage_return", "POST", "/return/customer/save", "create"},
      {"manage_return", "POST", "/return/supplier/save", "create"},
      {"manage_product", "POST", "/price_list/save", "create"},
      {"manage_product", "POST", "/price_list/activate/1", "update"},
      {"manage_product", "POST", "/price_list/delete/1", "delete"},
      {"manage_product", "POST", "/product_price/save", "create"},
      {"manage_product", "POST", "/product_price/discount/save", "create"},
      {"manage_product", "POST", "/product_price/discount/delete/1", "delete"},
      {"manage_customer", "POST", "/customer/class/save", "create"},
      {"manage_customer", "POST", "/customer/class/delete/1", "delete"},
      {"create_quotation", "POST", "/order/confirm/1", "update"},
      {"manage_quotation", "POST", "/order/cancel/1", "update"},
      {"manage_quotation", "POST", "/order/to-delivery/1", "create"},
      {"inventory", "POST", "/inventory/cycle-count/count", "update"},
      {"adjustment", "POST", "/inventory/cycle-count/close", "update"},
      {"setting", "GET", "/settings/digital-invoice", "read"},
      {"setting", "GET", "/settings/digital-invoice/data", "read"},
      {"setting", "GET", "/settings/digital-invoice/contingencia.csv", "read"},
      {"setting", "POST", "/settings/digital-invoice/save", "update"},
      {"setting", "POST", "/settings/digital-invoice/activate", "update"},
      {"setting", "POST", "/settings/digital-invoice/deactivate", "update"},
      {"setting", "POST", "/settings/digital-invoice/fiscal", "update"},
      {"setting", "POST", "/settings/digital-invoice/ping", "read"},
      {"setting", "POST", "/settings/digital-invoice/retry", "update"},
      {"setting", "POST", "/settings/digital-invoice/delivery/save", "update"},
  };
  TablaDeRutas tabla(*s_);
  for (const auto& a : actos) {
    SCOPED_TRACE(a.metodo + " " + a.path + " con «" + a.directorio + "»");
    for (const bool conElDerecho : {true, false}) {
      ejecutar("DELETE FROM role_permission WHERE role_id = (SELECT id FROM sec_role WHERE type = 'sin_permisos')");
      const auto flag = [&](std::string_view accion) { return (a.accion == accion) == conElDerecho ? "1" : "0"; };
      ejecutar(fmt::format("INSERT INTO role_permission (role_id, fk_module_id, `create`, `read`, `update`, `delete`) "
                           "SELECT r.id, m.id, {}, {}, {}, {} FROM sec_role r, sub_module m "
                           "WHERE r.type = 'sin_permisos' AND m.directory = '{}'",
                           flag("create"), flag("read"), flag("update"), flag("delete"), a.directorio));
      auto res = tabla.enviar(a.metodo, a.path, sinPermisos_, true, tokenSinPermisos_);
      if (conElDerecho)
        EXPECT_TRUE(res.status != 401 && res.status != 403) << res.status << " " << res.body.substr(0, 160);
      else
        EXPECT_EQ(res.status, 403) << "sin «" << a.accion << "»: " << res.body.substr(0, 160);
    }
  }
}

// The MCP endpoint answers to its own bearer token only: a super
// administrator's session opens nothing there. Every /ai route, the MCP
// token routes included, is the super administrator's alone: an
// administrator-level role is refused them.
TEST_F(RutasDelServidor, MCPTakesItsOwnTokenAndAIRoutesAreForTheSuperAdministrator) {
  auto chain = buildChain(*s_, s_->mux.handler());
  for (const std::string auth : {"", "Bearer kovra_mcp_0000000000000000000000000000000000000000000000000000000000000000"}) {
    http::Request r("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    r.setPeer("127.0.0.1", 40000);
    r.headers().set("Content-Type", "application/json");
    r.headers().set("Cookie", std::string(kCookieSesion) + "=" + master_);
    if (!auth.empty()) r.headers().set("Authorization", auth);
    http::ResponseRecorder w;
    chain(r, w);
    EXPECT_EQ(w.status(), 401) << auth;
    EXPECT_EQ(w.body().find("\"tools\""), std::string::npos);
  }

  ejecutar("INSERT INTO sec_role (type, level, is_system) VALUES ('jefe', 'admin', 0)");
  ejecutar("INSERT INTO users (user_id, first_name, last_name, status) VALUES ('901', 'Jefe', 'Admin', 1)");
  ejecutar("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('901', 'jefe', 'x', 1, 1)");
  ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) "
           "SELECT '901', id, 't', '2026-01-01' FROM sec_role WHERE type = 'jefe'");
  ejecutar("INSERT INTO user_company_access (user_id, tenant_code, role_id) "
           "SELECT '901', 'default', id FROM sec_role WHERE type = 'jefe'");
  ejecutar("INSERT INTO tenant_users (tenant_code, username, status) VALUES ('default', 'jefe', 1)");
  auto [jefe, tokenJefe] = sesion("901", "jefe", "admin");
  TablaDeRutas tabla(*s_);
  int vistas = 0;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    if (!(rt.path == "/ai" || rt.path.starts_with("/ai/"))) continue;
    for (const auto& m : rt.metodos) {
      auto res = tabla.enviar(m, rt.path, jefe, true, tokenJefe);
      EXPECT_TRUE(res.status == 401 || res.status == 403) << patron << " " << res.status;
      ++vistas;
    }
  }
  EXPECT_GT(vistas, 3);
  EXPECT_EQ(tabla.enviar("GET", "/ai/agents/mcp/tokens", master_, true).status, 200);
}

// The check finds a route that nobody guards: one registered on a server
// whose chain lost its permission and token layers.
TEST_F(RutasDelServidor, AnUnguardedRouteFailsTheCheck) {
  ruta(*s_, "POST /prueba/abierta", +[](Server&, http::Request&, http::Response& w) { w.write("hecho"); });
  s_->capas.permiso = nullptr;
  s_->capas.conSesion = nullptr;
  TablaDeRutas tabla(*s_);
  auto faltas = tabla.faltas(sinPermisos_, tokenSinPermisos_, master_);
  int deLaNueva = 0;
  for (const auto& f : faltas)
    if (f.starts_with("POST /prueba/abierta ")) ++deLaNueva;
  EXPECT_EQ(deLaNueva, 2) << "sin permisos y sin token";
}

// The till routes are on the public list because a till has no browser
// session: each must refuse a call without its own credential. The four
// login routes and the key validation check the API key or the user's
// password themselves (their refusals are tested with the till module);
// every other one is behind the till-token guard or the API-key guard and
// refuses a call with no credential, an unknown till token or an unknown
// API key with 401 JSON.
TEST_F(RutasDelServidor, TillRoutesCheckTheirOwnCredential) {
  const std::vector<std::string> deEntrada = {"/api/pos/auth/login", "/api/pos/auth/validate", "/api/pos/auth/logout",
                                              "/api/pos/auth/supervisor", "/api/pos/validate-key"};
  auto chain = buildChain(*s_, s_->mux.handler());
  int guardadas = 0;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    if (!rt.path.starts_with("/api/pos/")) continue;
    ASSERT_TRUE(esRutaPublica(rt.path)) << patron;
    if (std::find(deEntrada.begin(), deEntrada.end(), rt.path) != deEntrada.end()) continue;
    ++guardadas;
    for (const auto& m : rt.metodos)
      for (const std::string token : {"", "pos_0000000000000000000000000000000000000000000000000000000000000000",
                                      "kovra-000000000000000000000000000000000000000000000000"}) {
        http::Request r(m, rt.path, cambiaEstado(m) ? "{}" : "");
        r.setPeer("127.0.0.1", 40000);
        if (token.starts_with("pos_")) r.headers().set("X-POS-Token", token);
        if (token.starts_with("kovra-")) r.headers().set("X-API-Key", token);
        http::ResponseRecorder w;
        chain(r, w);
        EXPECT_EQ(w.status(), 401) << patron << " " << m << " token=" << token;
        EXPECT_TRUE(w.headers().get("Content-Type").starts_with("application/json")) << patron;
      }
  }
  EXPECT_GE(guardadas, 7 + 12) << "the online and offline till routes are registered";
}

// The JSON API is on the public list because its callers hold a key, not
// a session: every /api/v1/ route refuses a call without a key or with a
// revoked one (401 JSON), and a live key of a role that grants nothing is
// refused (403) everywhere but the identity route.
TEST_F(RutasDelServidor, APIRoutesCheckTheirKey) {
  const std::string viva = "kovra2_api_" + std::string(64, 'e');
  const std::string revocada = "kovra2_api_" + std::string(64, 'f');
  ejecutar("UPDATE users SET api_enabled = 1 WHERE user_id = '900'");
  ejecutar("INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('900', 'viva', '" + sha256Hex(viva) + "')");
  ejecutar("INSERT INTO api_tokens (user_id, nombre, token_hash, revoked) VALUES ('900', 'rev', '" +
           sha256Hex(revocada) + "', 1)");
  auto chain = buildChain(*s_, s_->mux.handler());
  int vistas = 0, llamada = 0;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    if (!rt.path.starts_with("/api/v1/")) continue;
    ASSERT_TRUE(esRutaPublica(rt.path)) << patron;
    ++vistas;
    for (const auto& m : rt.metodos)
      for (const std::string* clave : {static_cast<const std::string*>(nullptr), &revocada, &viva}) {
        http::Request r(m, rt.path, cambiaEstado(m) ? "{}" : "");
        // A new address each call: the refusals of one key at one address
        // would otherwise lock it after five.
        ++llamada;
        r.setPeer(fmt::format("10.9.{}.{}", llamada / 200, llamada % 200 + 1), 40000);
        r.headers().set("Content-Type", "application/json");
        if (clave) r.headers().set("Authorization", "Bearer " + *clave);
        http::ResponseRecorder w;
        chain(r, w);
        const int esperado = clave != &viva ? 401 : rt.path == "/api/v1/auth/verify" ? 200 : 403;
        EXPECT_EQ(w.status(), esperado) << patron << " " << m << (clave == &viva ? " viva" : clave ? " revocada" : " sin clave")
                                        << " " << w.body().substr(0, 120);
        EXPECT_TRUE(w.headers().get("Content-Type").starts_with("application/json")) << patron;
      }
  }
  // The 27 fixed routes and the 80 of the generic resources.
  EXPECT_GE(vistas, 27 + 80);
}

// "/uploads/" is open to every session (the pages show logos and photos
// from it), so what it may hand out is checked with the role that grants
// nothing: single files only, never a folder's listing nor the documents
// tree, and every file served inert.
TEST_F(RutasDelServidor, UploadsServeOnlyInertFilesOutsideTheDocuments) {
  namespace fs = std::filesystem;
  const fs::path emp = base_.dir() / "uploads" / "EMP0123456789ABCDEF";
  for (const char* d : {"logo", "productos", "personal", "documentos/fiscales"}) fs::create_directories(emp / d);
  auto escribir = [](const fs::path& p, std::string_view t) { std::ofstream(p, std::ios::binary) << t; };
  escribir(emp / "logo" / "a.png", "\x89PNG");
  escribir(emp / "documentos" / "fiscales" / "f.pdf", "%PDF-1.4");
  escribir(emp / "documentos" / "recibido.xml", "<x/>");
  escribir(emp / "productos" / "p.svg", "<svg onload=\"alert(1)\"/>");
  escribir(emp / "productos" / "p.html", "<script>alert(1)</script>");
  escribir(emp / "productos" / "p.php.jpg", "<?php system($_GET['c']); ?>");
  fs::create_symlink("../documentos/fiscales/f.pdf", emp / "logo" / "enlace.pdf");

  TablaDeRutas tabla(*s_);
  auto pedir = [&](const std::string& path) { return tabla.enviar("GET", path, sinPermisos_, false, tokenSinPermisos_); };
  for (const std::string path :
       {"/uploads/", "/uploads/EMP0123456789ABCDEF/", "/uploads/EMP0123456789ABCDEF/logo/",
        "/uploads/EMP0123456789ABCDEF/documentos/fiscales/f.pdf", "/uploads/EMP0123456789ABCDEF/documentos/recibido.xml",
        "/uploads/EMP0123456789ABCDEF/DOCUMENTOS/recibido.xml", "/uploads/EMP0123456789ABCDEF/logo/../documentos/recibido.xml",
        "/uploads/EMP0123456789ABCDEF/logo/enlace.pdf"}) {
    auto res = pedir(path);
    // An unclean path is first sent to its clean form.
    if (res.status == 301 && res.location.starts_with("/uploads/")) res = pedir(res.location);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body.find("href"), std::string::npos) << path;
    EXPECT_EQ(res.body.find("PDF"), std::string::npos) << path;
  }
  EXPECT_EQ(tabla.enviar("GET", "/uploads/EMP0123456789ABCDEF/logo/a.png").status, 401);

  struct Caso {
    std::string archivo, tipo;
    bool adjunto;
  } casos[] = {
      {"logo/a.png", "image/png", false},
      {"productos/p.php.jpg", "image/jpeg", false},
      {"productos/p.svg", "application/octet-stream", true},
      {"productos/p.html", "application/octet-stream", true},
  };
  for (const auto& c : casos) {
    http::Request r("GET", "/uploads/EMP0123456789ABCDEF/" + c.archivo, "");
    r.setPeer("127.0.0.1", 40000);
    r.headers().set("Cookie", std::string(kCookieSesion) + "=" + sinPermisos_);
    http::ResponseRecorder w;
    buildChain(*s_, s_->mux.handler())(r, w);
    EXPECT_EQ(w.status(), 200) << c.archivo;
    EXPECT_EQ(w.headers().get("Content-Type"), c.tipo) << c.archivo;
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff") << c.archivo;
    const std::string csp = w.headers().get("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << c.archivo;
    EXPECT_NE(csp.find("sandbox"), std::string::npos) << c.archivo;
    EXPECT_EQ(w.headers().get("Content-Disposition").starts_with("attachment;"), c.adjunto) << c.archivo;
  }
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// An AI agent is a user with a role and nothing more: created through its
// screen, its session is refused wherever a person with the same role is
// refused (and on every /ai page), and let through where the role grants.
TEST_F(RutasDelServidor, AnAgentHasItsRoleAndNothingMore) {
  ejecutar("INSERT INTO ai_providers (name, vendor, is_active) VALUES ('Pralune', 'pralune', 1)");
  ejecutar("INSERT INTO sec_role (id, type, level, is_system) VALUES (77, 'Cobrador', 'manager', 0)");
  // Read on the customer list's screen and nothing else.
  ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
           "SELECT id, 77, 0, 1, 0, 0 FROM sub_module WHERE directory = 'manage_customer'");
  // A person with the same role, member of the company.
  ejecutar("INSERT INTO users (user_id, first_name, last_name, status) VALUES ('901', 'Per', 'Sona', 1)");
  ejecutar("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('901', 'persona', 'x', 0, 1)");
  ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('901', 77, 't', '2026-01-01')");
  ejecutar("INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES ('901', 'default', 77)");
  ejecutar("INSERT INTO tenant_users (tenant_code, username, status) VALUES ('default', 'persona', 1)");

  // The agent, made by its own screen.
  auto adminID = base_.db()->scalar("SELECT user_id FROM user_login WHERE username = 'admin'");
  ASSERT_TRUE(adminID && *adminID);
  auto [sm, tokenMaster] = sesion((*adminID)->text(), "admin", "master");
  http::Request alta("POST", "/ai/agents/save", "name=Cobros&role_id=77&operator_enabled=1");
  alta.setPeer("127.0.0.1", 40000);
  alta.headers().set("Content-Type", "application/x-www-form-urlencoded");
  alta.headers().set("Accept", "application/json");
  alta.headers().set("Cookie", std::string(kCookieSesion) + "=" + sm);
  alta.headers().set("X-CSRF-Token", tokenMaster);
  http::ResponseRecorder w;
  buildChain(*s_, s_->mux.handler())(alta, w);
  ASSERT_EQ(w.status(), 200) << w.body();
  auto uid = base_.db()->scalar("SELECT user_id FROM user_login WHERE username = 'agente.cobros'");
  ASSERT_TRUE(uid && *uid);

  auto [sa, tokenAgente] = sesion((*uid)->text(), "agente.cobros", "agent");
  auto [sp, tokenPersona] = sesion("901", "persona", "manager");
  TablaDeRutas tabla(*s_);
  const auto pasa = [](const Respuesta& r) { return r.status != 401 && r.status != 403; };
  int permitidas = 0;
  std::string faltas;
  for (const auto& patron : s_->mux.patterns()) {
    RutaDePrueba rt = dePatron(patron);
    if (esRutaPublica(rt.path) || esRutaDeSesion(rt.path)) continue;
    for (const auto& m : rt.metodos) {
      const bool agente = pasa(tabla.enviar(m, rt.path, sa, true, tokenAgente));
      const bool persona = pasa(tabla.enviar(m, rt.path, sp, true, tokenPersona));
      if (agente && !persona) faltas += patron + " " + m + ": el agente pasa donde su rol no\n";
      if (agente && (rt.path == "/ai" || rt.path.starts_with("/ai/"))) faltas += patron + ": página de IA\n";
      if (agente) ++permitidas;
    }
  }
  EXPECT_TRUE(faltas.empty()) << faltas;
  EXPECT_GT(permitidas, 0) << "the role's read grant reaches the agent";
}

}  // namespace
}  // namespace kovra::web

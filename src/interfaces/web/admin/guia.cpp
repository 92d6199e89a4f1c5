// The tour never blocks anyone: it runs only in demo companies, its steps
// can always be skipped or hidden, a broken check only fails its own step,
// and the tables it needs are (re)built from the built-in tour at the first
// request of each process, keeping what users already did.
#include "interfaces/web/admin/guia.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::string_view kEmpresaPorDefecto = "default";
// A cached demo flag is trusted this long; a change made straight in the
// database shows within it.
constexpr auto kVidaCacheDemo = std::chrono::seconds(60);

struct CacheDemo {
  std::mutex mu;
  std::map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>, std::less<>> flags;
};
CacheDemo& cacheDemo() {
  static CacheDemo c;
  return c;
}

// Databases whose tour tables were prepared by this process (company code
// and database file, so two databases of one code are told apart).
struct Preparadas {
  std::mutex mu;
  std::set<std::string, std::less<>> claves;
};
Preparadas& preparadas() {
  static Preparadas p;
  return p;
}

bool nivelAdministrador(const SessionData& sess) {
  return sess.UserLevel == "master" || sess.UserLevel == "admin";
}

db::Value nuloSiVacio(const std::string& s) { return s.empty() ? db::Value(nullptr) : db::Value(s); }

}  // namespace

// ---- the built-in tour -------------------------------------------------------------

const std::vector<TourGuia>& toursIncorporados() {
  static const std::vector<TourGuia> tours = {
      {"facturar_manual",
       "Facturar una venta manual",
       "*",
       {
           {1, "/", "", "Bienvenido a Kovra. Empecemos por una venta completa.",
            "Vamos a crear un cliente, agregar productos y emitir una factura. Sigue la burbuja: te llevará "
            "paso a paso.",
            0, "", ""},
           {2, "/customer/add", "#content", "Primer paso: dar de alta un Cliente",
            "Un cliente necesita al menos su RIF y su nombre. Sin cliente no hay factura.", 1, "", ""},
           {3, "/product/add", "#content", "Segundo paso: crear un Producto",
            "Indica el nombre, el precio y el impuesto: IVA o exento.", 2, "", ""},
           {4, "/invoice/new", "#content", "Tercer paso: la Factura (carrito)",
            "Busca el cliente, agrega el producto, ajusta la cantidad y mira el total. A los montos en USD se "
            "les aplica la tasa del día.",
            3, "", ""},
           {5, "/invoice/new", "#btnCharge", "Cobrar la factura",
            "Cuando el total esté bien, pulsa el botón de cobrar. En el comprobante verás el número de factura "
            "y el número de control fiscal.",
            4, "SELECT COUNT(*) > 0 FROM invoice_details WHERE invoice_id = (SELECT MAX(invoice_id) FROM invoice)",
            "¿Ya cobraste una factura? No vemos ningún renglón en la última factura."},
           {6, "/invoice/list", "#dataTables_wrapper", "¡La factura quedó registrada!",
            "Completaste una venta de principio a fin. Ahora te recomendamos probar el punto de venta o la "
            "rutina de cierre de mes.",
            5, "", ""},
       }},
  };
  return tours;
}

// ---- demo flag -----------------------------------------------------------------------

void ensureDemoColumn(db::Executor& control) {
  (void)control.exec("ALTER TABLE tenants ADD COLUMN is_demo TINYINT(1) NOT NULL DEFAULT 0");
}

bool tenantEsDemo(Server& s, std::string_view code) {
  // 1. A blank code is never a demo company.
  const std::string clave = trim(code, kBlancosLinea);
  if (clave.empty()) return false;
  // 2. A cached flag younger than its lifetime.
  auto& c = cacheDemo();
  const auto ahora = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(c.mu);
    if (auto it = c.flags.find(clave); it != c.flags.end()) {
      if (ahora - it->second.second < kVidaCacheDemo) return it->second.first;
      c.flags.erase(it);
    }
  }
  // 3. The control store, without holding the lock.
  auto control = controlStore(s);
  if (!control || !*control) return false;
  ensureDemoColumn(**control);
  auto v = (*control)->scalar("SELECT IFNULL(is_demo,0) FROM tenants WHERE code = ? LIMIT 1", {clave});
  const bool demo = v && *v && (*v)->integer() == 1;
  // 4. The entry expires by its age rather than by a timer task.
  std::lock_guard lk(c.mu);
  c.flags[clave] = {demo, ahora};
  return demo;
}

bool guiDemoFlag(Server& s) { return tenantEsDemo(s, kEmpresaPorDefecto); }

void olvidarDemo(std::string_view code) {
  auto& c = cacheDemo();
  std::lock_guard lk(c.mu);
  if (auto it = c.flags.find(trim(code, kBlancosLinea)); it != c.flags.end()) c.flags.erase(it);
}

// ---- tables ------------------------------------------------------------------------------

Status ensureGuiaTables(const db::DB& db) {
  // 1. No database, nothing to prepare.
  if (!db) return fail("sin base");
  // 2. The tables; on SQLite the unique index carries IF NOT EXISTS.
  const std::vector<std::string> esquema = {
      "CREATE TABLE IF NOT EXISTS guia_tour ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " code VARCHAR(64) NOT NULL UNIQUE,"
      " label VARCHAR(160) NOT NULL,"
      " rol VARCHAR(30) NOT NULL DEFAULT '*',"
      " status TINYINT NOT NULL DEFAULT 1)",
      "CREATE TABLE IF NOT EXISTS guia_paso ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " tour_id INT NOT NULL,"
      " orden INT NOT NULL,"
      " url VARCHAR(255) NOT NULL,"
      " selector VARCHAR(255) NOT NULL DEFAULT '',"
      " titulo VARCHAR(200) NOT NULL,"
      " mensaje TEXT NOT NULL,"
      " depends_on INT NULL,"
      " check_sql TEXT NULL,"
      " check_msg VARCHAR(255) NULL)",
      "CREATE TABLE IF NOT EXISTS guia_progreso ("
      " user_id VARCHAR(64) NOT NULL,"
      " paso_id INT NOT NULL,"
      " done TINYINT NOT NULL DEFAULT 0,"
      " skipped TINYINT NOT NULL DEFAULT 0,"
      " hidden TINYINT NOT NULL DEFAULT 0,"
      " updated_at VARCHAR(32) NOT NULL DEFAULT '',"
      " PRIMARY KEY (user_id, paso_id))",
      "CREATE UNIQUE INDEX IF NOT EXISTS uk_tour_orden ON guia_paso (tour_id, orden)",
  };
  if (auto st = db::AplicarEsquema(db, esquema); !st)
    return std::unexpected(st.error().wrapped("no se pudieron crear las tablas de Dovu: "));

  // 3. Each built-in tour, statement by statement.
  db::Pool& p = *db;
  for (const auto& tour : toursIncorporados()) {
    // 3.1 The tour row, created or brought up to date.
    ASSIGN_OR_RETURN(auto idTour, p.scalar("SELECT id FROM guia_tour WHERE code = ?", {tour.code}));
    std::int64_t tourID = 0;
    if (!idTour) {
      ASSIGN_OR_RETURN(auto ins, p.exec("INSERT INTO guia_tour (code, label, rol, status) VALUES (?, ?, ?, 1)",
                                        {tour.code, tour.label, tour.rol}));
      tourID = ins.lastInsertId;
    } else {
      tourID = idTour->integer();
      TRY_VOID(p.exec("UPDATE guia_tour SET label = ?, rol = ? WHERE id = ?", {tour.label, tour.rol, tourID}));
    }
    // 3.2 Steps in order, so a step's prerequisite already has its row.
    std::vector<db::Value> ordenes;
    for (const auto& paso : tour.pasos) {
      db::Value depende;
      if (paso.dependeDe != 0) {
        ASSIGN_OR_RETURN(auto d, p.scalar("SELECT id FROM guia_paso WHERE tour_id = ? AND orden = ?",
                                          {tourID, paso.dependeDe}));
        if (d) depende = d->integer();
      }
      ASSIGN_OR_RETURN(auto actual,
                       p.scalar("SELECT id FROM guia_paso WHERE tour_id = ? AND orden = ?", {tourID, paso.orden}));
      if (!actual) {
        TRY_VOID(p.exec("INSERT INTO guia_paso (tour_id, orden, url, selector, titulo, mensaje, depends_on, "
                        "check_sql, check_msg) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {tourID, paso.orden, paso.url, paso.selector, paso.titulo, paso.mensaje, depende,
                         nuloSiVacio(paso.checkSQL), nuloSiVacio(paso.checkMsg)}));
      } else {
        TRY_VOID(p.exec("UPDATE guia_paso SET url = ?, selector = ?, titulo = ?, mensaje = ?, depends_on = ?, "
                        "check_sql = ?, check_msg = ? WHERE id = ?",
                        {paso.url, paso.selector, paso.titulo, paso.mensaje, depende, nuloSiVacio(paso.checkSQL),
                         nuloSiVacio(paso.checkMsg), actual->integer()}));
      }
      ordenes.push_back(paso.orden);
    }
    // 3.3 Steps the built-in tour no longer has, after their progress.
    ASSIGN_OR_RETURN(auto sobrantes, p.query("SELECT id, orden FROM guia_paso WHERE tour_id = ?", {tourID}));
    for (const auto& r : sobrantes) {
      const auto orden = r[1].integer();
      bool sigue = false;
      for (const auto& paso : tour.pasos) sigue = sigue || paso.orden == orden;
      if (sigue) continue;
      TRY_VOID(p.exec("DELETE FROM guia_progreso WHERE paso_id = ?", {r[0].integer()}));
      TRY_VOID(p.exec("DELETE FROM guia_paso WHERE id = ?", {r[0].integer()}));
    }
  }
  // 4. Progress rows whose step is gone.
  TRY_VOID(p.exec("DELETE FROM guia_progreso WHERE paso_id NOT IN (SELECT id FROM guia_paso)"));
  return {};
}

// ---- steps and progress --------------------------------------------------------------------

Result<json> guiaPasosDelTour(db::Executor& db, std::int64_t tourID, std::string_view userID) {
  ASSIGN_OR_RETURN(auto rows,
                   db.query("SELECT p.id, p.orden, p.url, p.selector, p.titulo, p.mensaje, IFNULL(p.depends_on, 0), "
                            "IFNULL(p.check_msg, ''), IFNULL(g.done, 0), IFNULL(g.skipped, 0), IFNULL(g.hidden, 0) "
                            "FROM guia_paso p LEFT JOIN guia_progreso g ON g.paso_id = p.id AND g.user_id = ? "
                            "WHERE p.tour_id = ? ORDER BY p.orden",
                            {std::string(userID), tourID}));
  json out = json::array();
  for (const auto& r : rows) {
    if (r.size() < 11) continue;
    out.push_back({{"id", r[0].integer()},
                   {"orden", r[1].integer()},
                   {"url", r[2].text()},
                   {"selector", r[3].text()},
                   {"titulo", r[4].text()},
                   {"mensaje", r[5].text()},
                   {"depends_on", r[6].integer()},
                   {"check_msg", r[7].text()},
                   {"done", r[8].integer() == 1},
                   {"skipped", r[9].integer() == 1},
                   {"hidden", r[10].integer() == 1}});
  }
  return out;
}

std::int64_t pasoActual(const json& pasos) {
  for (const auto& p : pasos)
    if (!p.value("done", false) && !p.value("skipped", false) && !p.value("hidden", false))
      return p.value("id", std::int64_t{0});
  return 0;
}

// Phases 4 to 7 of guiaActive:
//   4. the first active tour for the user's level or for everyone;
//   5. its steps with the user's progress;
//   6. the current step: the first one neither done, skipped nor hidden;
//   7. the answer.
Result<json> guiaTourActivo(db::Executor& db, std::string_view level, std::string_view userID,
                            std::string_view tenant) {
  // 4. The first active tour for the level or for everyone.
  ASSIGN_OR_RETURN(auto tours, db.query("SELECT id, code, label FROM guia_tour WHERE status = 1 AND rol IN ('*', ?) "
                                        "ORDER BY id",
                                        {trim(level, kBlancosLinea)}));
  if (tours.empty()) return json{{"active", false}};
  const auto& t = tours.rows.front();
  // 5, 6.
  ASSIGN_OR_RETURN(json pasos, guiaPasosDelTour(db, t[0].integer(), userID));
  const std::int64_t actual = pasoActual(pasos);
  // 7.
  return json{{"active", true},  {"code", t[1].text()}, {"label", t[2].text()}, {"tenant", std::string(tenant)},
              {"pasos", pasos}, {"actual_id", actual}};
}

Status guardarProgreso(db::Executor& db, std::string_view userID, std::int64_t pasoID, std::string_view action) {
  const bool done = action == "done", hide = action == "hide", skip = action == "skip";
  if (!done && !hide && !skip) return {};
  (void)db.exec("DELETE FROM guia_progreso WHERE user_id = ? AND paso_id = ?", {std::string(userID), pasoID});
  TRY_VOID(db.exec("INSERT INTO guia_progreso (user_id, paso_id, done, skipped, hidden, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {std::string(userID), pasoID, done, skip, hide, now(db)}));
  return {};
}

std::pair<bool, std::string> guiaEjecutarCheck(db::Executor& db, std::string_view query) {
  // Only a SELECT may run as a step's check.
  const std::string q = trim(query, kBlancosLinea);
  std::string cabeza = q.substr(0, 6);
  for (auto& c : cabeza) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (cabeza != "SELECT") return {false, "El check de Dovu está mal configurado: no es SELECT"};
  // A failed query is a configuration fault; no row or zero means not done yet.
  auto v = db.scalar(q);
  if (!v) return {false, "El check de Dovu falló al ejecutar: consulta inválida"};
  if (!*v || (*v)->integer() <= 0) return {false, ""};
  return {true, ""};
}

// ---- handlers --------------------------------------------------------------------------------

// The guided tour for the signed-in user:
//   1. outside the demo company there is no tour;
//   2. a session and the company's database;
//   3. the tour tables, prepared once;
//   4. the first active tour for the user's level or for everyone;
//   5. its steps with the user's progress;
//   6. the current step: the first one neither done, skipped nor hidden;
//   7. the answer.
void guiaActive(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (!tenantEsDemo(s, kEmpresaPorDefecto)) {
    writeJSON(w, json{{"active", false}});
    return;
  }
  // 2.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 3. The tables, once per process and database; a failure is tried again
  // on the next request.
  const std::string clave = std::string(kEmpresaPorDefecto) + "|" + db->path();
  bool listo = false;
  {
    std::lock_guard lk(preparadas().mu);
    listo = preparadas().claves.contains(clave);
  }
  if (!listo) {
    if (auto st = ensureGuiaTables(db); !st) return jsonErrorDe(w, st.error().withText("No se pudo preparar Dovu: " + st.error().message()));
    std::lock_guard lk(preparadas().mu);
    preparadas().claves.insert(clave);
  }
  // 4-7.
  auto out = guiaTourActivo(*db, sess->UserLevel, sess->UserID, kEmpresaPorDefecto);
  if (!out) return jsonErrorDe(w, out.error());
  writeJSON(w, *out);
}

// Records the user's progress on one step:
//   1. a session is required;
//   2. only in the demo company;
//   3. its database;
//   4. the posted step and action;
//   5. the step must exist here, with its check;
//   6. "done" counts only when the check passes; "hide" and "skip" always;
//   7. the answer.
void guiaProgress(Server& s, http::Request& r, http::Response& w) {
  // 1-3.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  if (!tenantEsDemo(s, kEmpresaPorDefecto)) return jsonError(w, "Dovu solo opera en la empresa demo", 403);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 4. {"paso_id": integer, "action": text}.
  auto body = jsonDecode(r);
  std::int64_t pasoID = 0;
  std::string action;
  {
    bool ok = body.has_value() && (body->is_object() || body->is_null());
    if (ok && body->is_object()) {
      if (auto it = body->find("paso_id"); it != body->end() && !it->is_null()) {
        ok = it->is_number_integer();
        if (ok) pasoID = it->get<std::int64_t>();
      }
      if (auto it = body->find("action"); ok && it != body->end() && !it->is_null()) {
        ok = it->is_string();
        if (ok) action = it->get<std::string>();
      }
    }
    if (!ok) return jsonError(w, "JSON inválido", 400);
  }
  // 5.
  auto check = db->queryRow("SELECT IFNULL(check_sql, '') FROM guia_paso WHERE id = ?", {pasoID});
  if (!check) return jsonErrorDe(w, check.error());
  if (!*check) return jsonError(w, "Paso inexistente en esta empresa", 404);
  const std::string checkSQL = (**check)[0].text();
  // 6.
  if (action == "done") {
    if (!trim(checkSQL, kBlancosLinea).empty()) {
      auto [paso, msg] = guiaEjecutarCheck(*db, checkSQL);
      if (!paso) {
        json out = {{"status", 0}, {"error", "verificacion"}};
        if (!msg.empty()) out["msg"] = msg;
        return writeJSON(w, out);
      }
    }
  } else if (action != "hide" && action != "skip") {
    return jsonError(w, "Acción inválida", 400);
  }
  if (auto st = guardarProgreso(*db, sess->UserID, pasoID, action); !st)
    return jsonErrorDe(w, st.error());
  // 7.
  writeJSON(w, json{{"status", 1}});
}

void guiaDemoEstado(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess || !nivelAdministrador(*sess))
    return jsonError(w, "Solo el administrador puede consultar el estado demo", 403);
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "Sin acceso a la base de control", 500);
  ensureDemoColumn(**control);
  auto rows = (*control)->query("SELECT code, IFNULL(is_demo,0) FROM tenants WHERE status = 1 ORDER BY code");
  if (!rows) return jsonErrorDe(w, rows.error());
  json empresas = json::array();
  for (const auto& row : *rows) {
    if (row.size() < 2) continue;
    empresas.push_back({{"code", row[0].text()}, {"demo", row[1].integer() == 1}});
  }
  writeJSON(w, json{{"empresas", empresas.empty() ? json(nullptr) : empresas}});
}

void guiaDemoMarcar(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess || !nivelAdministrador(*sess))
    return jsonError(w, "Solo el administrador puede marcar empresas demo", 403);
  const std::string code = trim(r.formValue("code"), kBlancosLinea);
  if (code.empty()) return jsonError(w, "Código de empresa requerido", 400);
  const int demo = r.formValue("demo") == "1" ? 1 : 0;
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "Sin acceso a la base de control", 500);
  ensureDemoColumn(**control);
  if (auto up = (*control)->exec("UPDATE tenants SET is_demo = ? WHERE code = ?", {demo, code}); !up)
    return jsonErrorDe(w, up.error());
  olvidarDemo(code);
  writeJSON(w, json{{"status", 1},
                    {"msg", demo == 1 ? "HomePage demo marcada: Dovu disponible en " + code +
                                            " para todos los usuarios con sesión."
                                      : "La empresa " + code + " YA NO es demo: es de producción real."}});
}

void registerGuiaRoutes(Server& s) {
  // What every page shows: the tour's files and the practice-company bar.
  s.capas.guiaActivaPara = [](Server& srv, const http::Request&) { return guiDemoFlag(srv); };
  s.capas.esTenantDemo = [](Server& srv) { return tenantEsDemo(srv, kEmpresaPorDefecto); };
  ruta(s, "GET /guia/active", guiaActive);
  ruta(s, "POST /guia/progress", guiaProgress);
  ruta(s, "GET /guia/demo-estado", guiaDemoEstado);
  ruta(s, "POST /guia/demo-marcar", guiaDemoMarcar);
}

}  // namespace kovra::web

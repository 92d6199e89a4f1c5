// A user's permission save replaces the user's role, departments and
// company access in one transaction: either all of it is stored or, when
// any statement fails, none of it, and the answer says so.
#include "interfaces/web/admin/permission_admin.h"

#include <charconv>
#include <functional>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/master.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// Every change of roles or grants is seen by the next request.
void vaciarCachePermisos() { invalidarCachePermisos(); }

std::vector<std::string> partes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(trim(text.substr(start, end - start), kBlancosLinea));
    start = end + 1;
  }
  return out;
}

std::optional<std::int64_t> enteroPositivo(std::string_view t) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v <= 0) return std::nullopt;
  return v;
}

struct RolCatalogo {
  int id;
  std::string_view type;
  std::string_view level;
};
constexpr RolCatalogo kCatalogo[] = {
    {1, "super_admin", "master"},   {2, "admin_empresa", "admin"}, {3, "gerente", "manager"},
    {4, "supervisor", "manager"},   {5, "cajero", "employee"},     {6, "facturacion", "employee"},
    {7, "compras", "employee"},     {8, "rrhh", "employee"},       {9, "agente_ia", "employee"},
};

// The company database of the request; without one the answer is 503 and
// the result is empty.
db::DB baseOAviso(Server& s, http::Request& r, http::Response& w) {
  db::DB db = dbFor(s, r);
  if (!db) jsonError(w, kSinBase, 503);
  return db;
}

// Runs `pasos` in one transaction and commits; a failure to begin, of any
// step or of the commit rolls back, answers 500 with its message and gives
// false.
bool enTransaccion(db::Pool& db, http::Response& w, const std::function<Status(db::Tx&)>& pasos) {
  auto tx = db.begin();
  if (!tx) {
    jsonErrorDe(w, tx.error());
    return false;
  }
  if (auto st = pasos(*tx); !st) {
    tx->rollback();
    jsonErrorDe(w, st.error());
    return false;
  }
  if (auto st = tx->commit(); !st) {
    jsonErrorDe(w, st.error());
    return false;
  }
  return true;
}

// The user's save inside its transaction; any failure ends it (the caller
// rolls back).
Status guardarPermisosTx(db::Tx& tx, const std::string& userID, std::int64_t roleID, const std::string& creador,
                         std::string_view departamentos, std::string_view empresas) {
  TRY_VOID(tx.exec("DELETE FROM sec_userrole WHERE user_id = ?", {userID}));
  TRY_VOID(tx.exec("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES (?, ?, ?, NOW())",
                   {userID, roleID, creador}));
  TRY_VOID(tx.exec("DELETE FROM user_department WHERE user_id = ?", {userID}));
  for (const auto& p : partes(departamentos)) {
    auto d = enteroPositivo(p);
    if (!d) continue;
    TRY_VOID(tx.exec("INSERT OR IGNORE INTO user_department (user_id, department_id) VALUES (?, ?)", {userID, *d}));
  }
  TRY_VOID(tx.exec("DELETE FROM user_company_access WHERE user_id = ?", {userID}));
  for (const auto& p : partes(empresas)) {
    if (p.empty()) continue;
    TRY_VOID(tx.exec("INSERT OR IGNORE INTO user_company_access (user_id, tenant_code, role_id) VALUES (?, ?, ?)",
                     {userID, p, roleID}));
  }
  return {};
}

}  // namespace

void permissionUserGet(Server& s, http::Request& r, http::Response& w) {
  std::string_view prefijo = "/permission/user/";
  std::string userID = r.path().starts_with(prefijo) ? r.path().substr(prefijo.size()) : std::string();
  if (userID.empty()) {
    jsonError(w, "missing user id", 400);
    return;
  }
  db::DB db = dbFor(s, r);
  std::int64_t roleID = 0;
  std::string level;
  nlohmann::json departamentos = nullptr, empresas = nullptr;
  if (db) {
    auto v = db->scalar("SELECT roleid FROM sec_userrole WHERE user_id = ? LIMIT 1", {userID});
    if (v && *v) roleID = (*v)->integer();
    if (auto l = loadUserRole(*db, userID)) level = *l;
    if (auto d = loadUserDepartments(*db, userID); d && !d->empty()) departamentos = *d;
    if (auto t = loadUserTenants(*db, userID); t && !t->empty()) empresas = *t;
  }
  if (level.empty()) level = "employee";
  writeJSON(w, nlohmann::json{{"user_id", userID},
                              {"role_id", roleID},
                              {"level", level},
                              {"departments", departamentos},
                              {"tenants", empresas}});
}

// Gives a user a role, departments and companies:
//   1. the user and the role are required;
//   2. nobody changes his own rights;
//   3. a reserved role is never given here, in either database;
//   4. nor is the super administrator changed;
//   5. store it all in one transaction;
//   6. drop cached screen maps and the user's sessions, so the change applies at once;
//   7. the answer.
void permissionUserSave(Server& s, http::Request& r, http::Response& w) {
  (void)r.parseForm();
  std::string userID = r.formValue("user_id");
  std::string roleText = r.formValue("roleID");
  // 1.
  if (userID.empty() || roleText.empty()) {
    jsonError(w, "missing fields", 400);
    return;
  }
  // 2.
  auto sess = sessionFromRequest(s, r);
  if (sess && sess->UserID == userID) {
    jsonError(w, "cannot modify own permissions", 403);
    return;
  }
  db::DB db = baseOAviso(s, r, w);
  if (!db) return;
  // 3.
  if (auto st = rechazarRolReservado(db.get(), roleText); !st) {
    jsonErrorDe(w, st.error(), 403);
    return;
  }
  db::DB auth = authDB(s, r);
  if (auth && auth != db) {
    if (auto st = rechazarRolReservado(auth.get(), roleText); !st) {
      jsonErrorDe(w, st.error(), 403);
      return;
    }
  }
  // 4.
  if (usuarioTieneRolSuperAdmin(auth.get(), userID)) {
    jsonError(w, errRolReservado().message(), 403);
    return;
  }
  // 5. The role text was checked above to be a positive whole number.
  std::int64_t roleID = *enteroPositivo(trim(roleText, kBlancosLinea));
  if (!enTransaccion(*db, w, [&](db::Tx& tx) {
        return guardarPermisosTx(tx, userID, roleID, sess ? sess->UserID : std::string(),
                                 r.formValue("departments"), r.formValue("tenants"));
      }))
    return;
  // 6.
  vaciarCachePermisos();
  int n = s.sessions ? s.sessions->DeleteByUser(userID) : 0;
  if (n > 0) KLOG("permisos: {} sesión(es) de {} revocada(s) al cambiar su rol", n, userID);
  // 7.
  writeJSON(w, nlohmann::json{{"saved", true}});
}

void permissionRoleList(Server& s, http::Request& r, http::Response& w) {
  db::DB db = baseOAviso(s, r, w);
  if (!db) return;
  auto rows = db->query("SELECT id, type, level FROM sec_role ORDER BY id");
  if (!rows) {
    jsonErrorDe(w, rows.error());
    return;
  }
  nlohmann::json out = nullptr;
  for (const auto& row : *rows) {
    if (out.is_null()) out = nlohmann::json::array();
    out.push_back({{"id", row[0].integer()}, {"type", row[1].text()}, {"level", row[2].text()}});
  }
  writeJSON(w, out);
}

// Creates or renames a role:
//   1. a reserved level is refused;
//   2. and so is any level other than admin, manager or employee;
//   3. an existing role is updated, never a reserved one;
//   4. otherwise a new one is inserted;
//   5. cached screen maps are dropped.
void permissionRoleSave(Server& s, http::Request& r, http::Response& w) {
  (void)r.parseForm();
  std::string level = r.formValue("level");
  // 1, 2.
  if (esRolReservado(level)) {
    jsonError(w, errRolReservado().message(), 403);
    return;
  }
  if (level != "admin" && level != "manager" && level != "employee") {
    jsonError(w, "invalid level", 400);
    return;
  }
  db::DB db = baseOAviso(s, r, w);
  if (!db) return;
  std::string id = r.formValue("id");
  std::string type = r.formValue("type");
  // 3, 4.
  Result<db::ExecResult> res;
  if (!id.empty()) {
    if (auto st = rechazarRolReservado(db.get(), id); !st) {
      jsonErrorDe(w, st.error(), 403);
      return;
    }
    res = db->exec("UPDATE sec_role SET type = ?, level = ? WHERE id = ?", {type, level, *enteroPositivo(trim(id, kBlancosLinea))});
  } else {
    res = db->exec("INSERT INTO sec_role (type, level) VALUES (?, ?)", {type, level});
  }
  if (!res) {
    jsonErrorDe(w, res.error());
    return;
  }
  // 5.
  vaciarCachePermisos();
  writeJSON(w, nlohmann::json{{"saved", true}});
}

void permissionSeed(Server& s, http::Request& r, http::Response& w) {
  db::DB db = baseOAviso(s, r, w);
  if (!db) return;
  if (!enTransaccion(*db, w, [](db::Tx& tx) -> Status {
        for (const auto& rol : kCatalogo) {
          // A role whose id exists is left as it is.
          TRY_VOID(tx.exec("INSERT OR IGNORE INTO sec_role (id, type, level) VALUES (?, ?, ?)",
                           {rol.id, rol.type, rol.level}));
        }
        return {};
      }))
    return;
  vaciarCachePermisos();
  writeJSON(w, nlohmann::json{{"seeded", true}});
}

void registerPermissionRoutes(Server& s) {
  ruta(s, "GET /permission/user/{id}", permissionUserGet);
  ruta(s, "POST /permission/user/save", permissionUserSave);
  ruta(s, "GET /permission/role/list", permissionRoleList);
  ruta(s, "POST /permission/role/save", permissionRoleSave);
  ruta(s, "POST /permission/seed", permissionSeed);
}

}  // namespace kovra::web

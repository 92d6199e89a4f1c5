// Role screens. The matrix of a role is replaced as a whole by each save, in
// one transaction: the role is left either with exactly the ticked flags or,
// after a failure, with its previous matrix. The reserved role is refused by
// every route, whatever id or level is posted.
#include "interfaces/web/admin/roles.h"


#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/master.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/logger/logger.h"
#include "interfaces/web/admin/users.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

void vaciarCachePermisos() { invalidarCachePermisos(); }

// The four flags of a matrix row, in their column order.
constexpr std::string_view kAcciones[] = {"create", "read", "update", "delete"};

}  // namespace

std::string nivelParaGuardar(std::string_view level) {
  if (level == "admin" || level == "manager" || level == "employee") return std::string(level);
  return "employee";
}

void roleList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "role_list.html", nlohmann::json{{"Title", "Roles"}});
}

void roleListData(Server& s, http::Request& r, http::Response& w) {
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT r.id, r.type, IFNULL(r.level,''), COUNT(ur.id), IFNULL(r.is_system,0) FROM sec_role r "
      "LEFT JOIN sec_userrole ur ON ur.roleid = r.id GROUP BY r.id, r.type, r.level, r.is_system ORDER BY r.id");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) {
    std::string level = row[2].text();
    out.push_back({{"id", row[0].integer()},
                   {"type", row[1].text()},
                   {"level", level},
                   {"users", row[3].integer()},
                   {"system", row[4].integer() == 1},
                   {"reservado", esRolReservado(level)}});
  }
  writeJSON(w, out);
}

// Creates or renames a role:
//   1. the name is required;
//   2. the level defaults to "employee";
//   3. a reserved level is never given here, and the level is stored in its saved form;
//   4. an existing role is updated (never a reserved one), a new one inserted;
//      a changed level ends its users' sessions;
//   5. cached screen maps are dropped so the change applies at once.
void roleSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  std::string type = trim(r.formValue("type"));
  if (type.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  // 2, 3.
  std::string level = trim(r.formValue("level"));
  if (level.empty()) level = "employee";
  if (esRolReservado(level)) return jsonError(w, errRolReservado().message(), 403);
  level = nivelParaGuardar(level);

  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 4.
  std::string id = trim(r.formValue("id"));
  if (!id.empty()) {
    auto actual = db->queryRow("SELECT IFNULL(level,'') FROM sec_role WHERE id = ?", {id});
    if (!actual) return jsonErrorDe(w, actual.error());
    if (!*actual) return jsonError(w, "Rol no encontrado", 404);
    if (esRolReservado((**actual)[0].text())) return jsonError(w, errRolReservado().message(), 403);
    if (auto up = db->exec("UPDATE sec_role SET type = ?, level = ? WHERE id = ?", {type, level, id}); !up)
      return jsonErrorDe(w, up.error());
    // A session carries the level it was opened with: the role's users
    // sign in again under the new one, as after a change of their own role.
    if ((**actual)[0].text() != level && s.sessions) {
      auto usuarios = db->query("SELECT DISTINCT user_id FROM sec_userrole WHERE roleid = ?", {id});
      if (!usuarios) return jsonErrorDe(w, usuarios.error());
      int n = 0;
      for (const auto& u : *usuarios) n += s.sessions->DeleteByUser(u["user_id"].text());
      if (n > 0) KLOG("rol {}: nivel cambiado; {} sesión(es) revocada(s)", id, n);
    }
  } else if (auto ins = db->exec("INSERT INTO sec_role (type, level) VALUES (?, ?)", {type, level}); !ins) {
    return jsonErrorDe(w, ins.error());
  }
  // 5.
  vaciarCachePermisos();
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Rol guardado"}, {"redirect", saveRedirect(r, "/role/list")}});
}

// Deletes a role:
//   1. a reserved role is never deleted here;
//   2. nor one that users still hold;
//   3. nor one the system ships with;
//   4. delete it;
//   5. cached screen maps are dropped.
void roleDelete(Server& s, http::Request& r, http::Response& w) {
  std::string id = r.pathValue("id");
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 1.
  if (auto lv = db->queryRow("SELECT IFNULL(level,'') FROM sec_role WHERE id = ?", {id});
      lv && *lv && esRolReservado((**lv)[0].text()))
    return jsonError(w, errRolReservado().message(), 403);
  // 2.
  auto usuarios = db->scalar("SELECT COUNT(*) FROM sec_userrole WHERE roleid = ?", {id});
  if (!usuarios) return jsonErrorDe(w, usuarios.error());
  if (std::int64_t n = *usuarios ? (**usuarios).integer() : 0; n > 0)
    return jsonError(w, fmt::format("No se puede eliminar: el rol tiene {} usuarios asignados", n), 400);
  // 3.
  auto sistema = db->queryRow("SELECT IFNULL(is_system,0) FROM sec_role WHERE id = ?", {id});
  if (!sistema) return jsonErrorDe(w, sistema.error());
  if (!*sistema) return jsonError(w, "Rol no encontrado", 404);
  if ((**sistema)[0].integer() == 1) return jsonError(w, "No se puede eliminar un rol del sistema", 400);
  // 4. The role's rights rows stay behind; they grant nothing without the role.
  if (auto d = db->exec("DELETE FROM sec_role WHERE id = ?", {id}); !d) return jsonErrorDe(w, d.error());
  // 5.
  vaciarCachePermisos();
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Rol eliminado"}, {"redirect", "/role/list"}});
}

// The rights grid of one role:
//   1. the role, which must exist and not be reserved;
//   2. its flags on every active sub-module (administrator levels see all set);
//   3. render.
void rolePermissionsForm(Server& s, http::Request& r, http::Response& w) {
  std::string id = r.pathValue("id");
  db::DB db = authDB(s, r);
  // 1.
  std::optional<db::Row> rol;
  if (db) {
    if (auto row = db->queryRow("SELECT type, IFNULL(level,'') FROM sec_role WHERE id = ?", {id}); row) rol = *row;
  }
  if (!rol) return http::plainError(w, "Rol no encontrado", 404);
  std::string type = (*rol)[0].text(), level = (*rol)[1].text();
  if (esRolReservado(level)) return http::plainError(w, errRolReservado().message(), 403);

  // 2. One row per active sub-module; its flags come from the role's first
  // rights row on it.
  const bool todo = level == "master" || level == "admin";
  nlohmann::json perms = nlohmann::json::array();
  auto rows = db->query(
      "SELECT sm.id, sm.name, IFNULL(rp.`create`,0), IFNULL(rp.`read`,0), IFNULL(rp.`update`,0), "
      "IFNULL(rp.`delete`,0) FROM sub_module sm LEFT JOIN role_permission rp ON rp.id = "
      "(SELECT MIN(x.id) FROM role_permission x WHERE x.fk_module_id = sm.id AND x.role_id = ?) "
      "WHERE sm.status = 1 ORDER BY sm.mid, sm.id",
      {id});
  if (rows) {
    for (const auto& row : *rows) {
      auto flag = [&](std::size_t i) { return todo ? 1 : (row[i].integer() == 1 ? 1 : 0); };
      perms.push_back({{"SubID", row[0].integer()},
                       {"Name", row[1].text()},
                       {"Create", flag(2)},
                       {"Read", flag(3)},
                       {"Update", flag(4)},
                       {"Delete", flag(5)}});
    }
  }
  // 3.
  nlohmann::json data{{"Title", "Permisos: " + type},
                      {"RoleID", leerEntero(id).value_or(0)},
                      {"Role", type},
                      {"Level", level},
                      {"Perms", perms}};
  render(s, w, r, "role_permissions.html", std::move(data));
}

// Saves the rights grid of one role:
//   1. the role id is required;
//   2. a reserved role's rights are not edited here;
//   3. read the posted form;
//   4. in one transaction, replace the role's rights with the posted ones (a
//      sub-module without any flag gets no row);
//   5. commit and drop cached screen maps.
void rolePermissionsSave(Server& s, http::Request& r, http::Response& w) {
  // 3 first: the role id itself may come in a multipart body.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1.
  std::string roleText = r.formValue("role_id");
  if (trim(roleText).empty()) return jsonError(w, "Rol inválido", 400);
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2.
  if (auto st = rechazarRolReservado(db.get(), roleText); !st) return jsonErrorDe(w, st.error(), 403);
  std::int64_t roleID = *leerEntero(trim(roleText));

  // 4.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto d = tx->exec("DELETE FROM role_permission WHERE role_id = ?", {roleID}); !d)
    return jsonErrorDe(w, d.error());
  for (const std::string& subText : r.form().all("sub_module_id")) {
    std::string sub = trim(subText);
    int flags[4] = {0, 0, 0, 0};
    bool alguno = false;
    for (int i = 0; i < 4; ++i) {
      flags[i] = r.formValue(fmt::format("{}_{}", kAcciones[i], sub)) == "1" ? 1 : 0;
      alguno = alguno || flags[i] == 1;
    }
    if (!alguno) continue;
    auto subID = leerEntero(sub);
    if (!subID || *subID <= 0)
      return jsonError(w, fmt::format("no se pudo guardar el permiso del submódulo {}: identificador inválido", sub),
                       400);
    if (auto ins = tx->exec("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, "
                            "`delete`) VALUES (?,?,?,?,?,?)",
                            {*subID, roleID, flags[0], flags[1], flags[2], flags[3]});
        !ins)
      return jsonErrorDe(w, ins.error().withText(fmt::format("no se pudo guardar el permiso del submódulo {}: {}", sub, ins.error().message())));
  }
  // 5.
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  vaciarCachePermisos();
  writeJSON(w,
            nlohmann::json{{"status", 1}, {"msg", "Permisos guardados"}, {"redirect", saveRedirect(r, "/role/list")}});
}

void registerRoleRoutes(Server& s) {
  ruta(s, "GET /role/list", roleList);
  ruta(s, "GET /role/list/data", roleListData);
  ruta(s, "POST /role/save", roleSave);
  ruta(s, "POST /role/delete/{id}", roleDelete);
  ruta(s, "GET /role/permissions/{id}", rolePermissionsForm);
  ruta(s, "POST /role/permissions", rolePermissionsSave);
}

void auditarActosGanados(Server& s) {
  if (!s.db) return;
  auto filas = s.db->query(
      "SELECT g.role_id, IFNULL(r.type, '') AS rol, g.acto FROM admin_actos_ganados g "
      "LEFT JOIN sec_role r ON r.id = g.role_id WHERE g.auditado = 0 ORDER BY g.role_id, g.acto");
  // A database without the list (migrations not run) has nothing to tell.
  if (!filas) return;
  std::map<std::int64_t, std::pair<std::string, std::vector<std::string>>> porRol;
  for (const auto& f : *filas) {
    auto& [rol, actos] = porRol[f["role_id"].integer()];
    rol = f["rol"].text();
    actos.push_back(f["acto"].text());
  }
  for (const auto& [id, par] : porRol) {
    const auto& [rol, actos] = par;
    const std::string registro = std::to_string(id);
    const audit::FilaAuditoria fila{"system", "127.0.0.1", "derechos_por_pantalla", "setting", "role_permission",
                                    registro, {},
                                    ValorAuditoria(nlohmann::json{{"rol", rol}, {"actos_ganados", actos}}).texto()};
    // A row that could not be written is told at the next start.
    if (!audit::appendAuditEn(*s.db, claveAuditoria(s), fila, ahora(s))) continue;
    if (auto st = s.db->exec("UPDATE admin_actos_ganados SET auditado = 1 WHERE role_id = ?", {id}); !st)
      KLOG("permisos: no se pudo marcar los actos ganados del rol {}: {}", id, st.error().message());
  }
  if (!porRol.empty())
    KLOG("permisos: {} rol(es) alcanzan ahora actos de su pantalla que eran solo de administradores (ver la pista "
         "de auditoría)",
         porRol.size());
}

}  // namespace kovra::web

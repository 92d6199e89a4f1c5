// User administration. A user is a person row and a login row joined by the
// text user_id; every statement runs on the control database. Invariants kept
// here:
//   1. the super administrator (a user holding a role of level "master") is
//      never listed as editable, edited, or deleted through these screens;
//   2. a company always keeps one active administrator: the last one can be
//      neither deleted nor demoted to another level;
//   3. a save or delete is one transaction: a failed step leaves nothing
//      written; the user's sessions end only after the commit, except that a
//      deleted user's session rows go inside the delete's transaction (the
//      database refuses to delete a user who still has live sessions).
#include "interfaces/web/admin/users.h"

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/master.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/admin/roles.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/admin/profile.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kNoEsMiembro = "Ese usuario no pertenece a la empresa activa";
constexpr std::string_view kUltimoAdmin = "Debe existir al menos un administrador en la empresa";
constexpr std::string_view kUsuarioNoEncontrado = "Usuario no encontrado";

std::string minusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool esDepartamento(std::string_view code) {
  for (const auto& d : kDepartamentosIA)
    if (d.Value == code) return true;
  return false;
}

// "it" … "inv"; an empty code is allowed and stored as empty text.
Result<std::string> departamentoValido(std::string_view posted) {
  std::string d = minusculas(trim(posted));
  if (!d.empty() && !esDepartamento(d)) return fail(fmt::format("departamento desconocido: {}", d));
  return d;
}

db::Value promptONulo(std::string_view posted) {
  std::string p = trim(posted);
  if (p.empty()) return db::Value();
  return db::Value(p);
}

constexpr std::size_t kPiezaLista = 64 * 1024;

std::string nivelDeTipo(std::int64_t userType) {
  if (userType == 1) return "admin";
  if (userType == 3) return "employee";
  return "user";
}

// Whether the company keeps another active administrator besides `userID`
// (an administrator login linked to the company under its login name). A
// failed count answers no: the caller then refuses, which is the safe side.
bool quedaOtroAdministrador(db::Executor& db, std::string_view userID, std::string_view company) {
  auto n = db.scalar(
      "SELECT COUNT(*) FROM user_login ul WHERE ul.user_type = 1 AND ul.status = 1 AND ul.user_id <> ? "
      "AND EXISTS (SELECT 1 FROM tenant_users tu WHERE tu.tenant_code = ? AND tu.username = ul.username)",
      {userID, company});
  return n && *n && (**n).integer() > 0;
}

void terminarSesiones(Server& s, std::string_view userID, std::string_view formato) {
  if (!s.sessions) return;
  int n = s.sessions->DeleteByUser(userID);
  if (n > 0) KLOG("{}", fmt::format(fmt::runtime(formato), userID, n));
}

nlohmann::json departamentosParaPagina() {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& d : kDepartamentosIA) out.push_back({{"Value", d.Value}, {"Label", d.Label}});
  return out;
}

nlohmann::json rolesParaPagina(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& rol : rolesAsignablesParaUsuario(s, r)) out.push_back({{"ID", rol.ID}, {"Type", rol.Type}});
  return out;
}

}  // namespace

std::optional<std::int64_t> leerEntero(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  return enteroExacto(t);
}

std::int64_t rolActualDeUsuario(const std::vector<db::DB>& bases, std::string_view userID) {
  if (trim(userID).empty()) return 0;
  for (const db::DB& db : bases) {
    if (!db) continue;
    auto v = db->scalar("SELECT roleid FROM sec_userrole WHERE user_id = ? LIMIT 1", {userID});
    if (v && *v && (**v).integer() > 0) return (**v).integer();
  }
  return 0;
}

Status asignarRolUsuarioTx(db::Tx& tx, std::string_view userID, std::int64_t roleID) {
  if (roleID <= 0 || trim(userID).empty()) return {};
  TRY_VOID(tx.exec("DELETE FROM sec_userrole WHERE user_id = ?", {userID}));
  std::int64_t id = 1;
  if (auto max = tx.scalar("SELECT MAX(id) FROM sec_userrole"); max && *max) id = (**max).integer() + 1;
  TRY_VOID(tx.exec("INSERT INTO sec_userrole (id, user_id, roleid, createby, createdate) VALUES (?,?,?,?,?)",
                   {id, userID, roleID, "system", now(tx)}));
  return {};
}

Status crearAgenteParaUsuarioTx(db::Tx& tx, std::string_view userID, const FormAgente& f, std::string_view creador) {
  // 1. The provider: the posted one, else the first active one.
  std::int64_t provider = leerEntero(trim(f.ProviderID)).value_or(0);
  if (provider <= 0) {
    auto p = tx.scalar("SELECT id FROM ai_providers WHERE is_active = 1 ORDER BY id LIMIT 1");
    if (!p) return std::unexpected(p.error());
    if (!*p) return fail("no hay ningún proveedor de IA activo: configúralo antes de crear el agente");
    provider = (**p).integer();
  }
  // 2. The department, when given, must be a known one.
  ASSIGN_OR_RETURN(std::string dept, departamentoValido(f.Department));
  // 3. The agent starts enabled, without operator rights, with the default step and row limits.
  TRY_VOID(tx.exec(
      "INSERT INTO ai_agent (name, user_id, provider_id, model_override, role_id, operator_enabled, max_steps, "
      "max_rows, enabled, created_by, department, config_prompt, config_prompt_at) "
      "VALUES (?,?,?,'',?,0,8,200,1,?,?,?,?)",
      {f.FirstName, userID, provider, f.RoleID, creador, dept, promptONulo(f.ConfigPrompt), now(tx)}));
  return {};
}

Status actualizarAgenteDeUsuarioTx(db::Tx& tx, std::string_view userID, const FormAgente& f) {
  ASSIGN_OR_RETURN(std::string dept, departamentoValido(f.Department));
  ASSIGN_OR_RETURN(auto res, tx.exec("UPDATE ai_agent SET role_id = ?, department = ?, config_prompt = ?, "
                                     "config_prompt_at = ? WHERE user_id = ?",
                                     {f.RoleID, dept, promptONulo(f.ConfigPrompt), now(tx), userID}));
  if (res.rowsAffected == 0)
    return fail("este usuario no tiene un agente asociado: créalo desde la pantalla de agentes");
  return {};
}

void userListData(Server& s, http::Request& r, http::Response& w) {
  // The company comes from the session; without one nothing is listed.
  auto company = empresaDeLaSesion(s, r);
  if (!company) return jsonErrorDe(w, company.error(), 403);
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // Its members: an active tenant link or an explicit access grant. The
  // answer is written while the rows are read, in pieces of about 64 KiB:
  // a company with a hundred thousand users would otherwise hold every row
  // three times over (the rows, the JSON value, its text) per request.
  // Keys go out in the wire encoder's order (sorted).
  std::string buf;
  buf.reserve(kPiezaLista + 1024);
  bool empezado = false;
  bool cliente = true;
  auto st = db->forEach(
      "SELECT u.user_id, u.first_name, u.last_name, u.phone, ul.username, ul.user_type, u.status, "
      "EXISTS (SELECT 1 FROM sec_userrole ur JOIN sec_role sr ON sr.id = ur.roleid "
      "        WHERE ur.user_id = u.user_id AND sr.level = 'master') AS es_super "
      "FROM users u JOIN user_login ul ON ul.user_id = u.user_id "
      "WHERE EXISTS (SELECT 1 FROM tenant_users tu WHERE tu.tenant_code = ? AND tu.username = ul.username "
      "              AND tu.status = 1) "
      "   OR EXISTS (SELECT 1 FROM user_company_access uca WHERE uca.tenant_code = ? AND uca.user_id = u.user_id) "
      "ORDER BY u.id",
      {*company, *company}, [&](const db::Row& row) {
        buf += empezado ? "," : "{\"data\":[";
        empezado = true;
        buf += "{\"id\":";
        buf += json::encodeString(row["user_id"].text());
        buf += ",\"level\":";
        buf += json::encodeString(nivelDeTipo(row["user_type"].integer()));
        buf += ",\"name\":";
        buf += json::encodeString(trim(row["first_name"].text() + " " + row["last_name"].text()));
        buf += ",\"phone\":";
        buf += json::encodeString(row["phone"].text());
        buf += fmt::format(",\"status\":{},\"super\":{},\"username\":", row["status"].integer(),
                           row["es_super"].integer() != 0 ? "true" : "false");
        buf += json::encodeString(row["username"].text());
        buf += '}';
        if (buf.size() < kPiezaLista) return true;
        if (!w.written()) w.setHeader("Content-Type", "application/json");
        cliente = w.write(buf);
        buf.clear();
        return cliente;
      });
  // A query that fails before the first piece went out still answers an
  // error; later, the answer can only be cut.
  if (!st && !w.written()) return jsonErrorDe(w, st.error());
  if (!st) {
    KLOG("usuarios: lista interrumpida: {}", st.error());
    return;
  }
  if (!cliente) return;
  buf += empezado ? "]}" : "{\"data\":[]}";
  if (!w.written()) w.setHeader("Content-Type", "application/json");
  (void)w.write(buf);
}

void userList(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data{{"Title", "Usuarios"}};
  render(s, w, r, "user_list.html", std::move(data));
}

// Shows the add or edit form:
//   1. the empty form, with the departments and roles to choose from;
//   2. when editing, refuse the super administrator and users of other companies;
//   3. fill in the user's data, current role and AI agent, if it has one;
//   4. render.
void userForm(Server& s, http::Request& r, http::Response& w) {
  // 1.
  nlohmann::json data{{"Title", "Añadir Usuario"},
                      {"Departamentos", departamentosParaPagina()},
                      {"Roles", rolesParaPagina(s, r)},
                      {"UserRoleID", 0},
                      {"Tipo", 2}};
  std::string id = r.pathValue("id");
  if (!id.empty()) {
    db::DB db = authDB(s, r);
    // 2.
    if (usuarioTieneRolSuperAdmin(db.get(), id)) {
      return http::plainError(w,
                              "El super administrador no se administra desde el panel: su credencial se "
                              "restablece con el binario en modo --setup.",
                              403);
    }
    if (auto company = empresaDeLaSesion(s, r); company && !usuarioEsMiembroDeEmpresa(db.get(), id, *company))
      return http::plainError(w, "Ese usuario no pertenece a la empresa activa.", 403);
    std::optional<db::Row> u;
    if (db) {
      auto row = db->queryRow(
          "SELECT u.user_id, u.first_name, u.last_name, u.phone, ul.username, ul.user_type, u.status "
          "FROM users u JOIN user_login ul ON ul.user_id = u.user_id WHERE u.user_id = ? LIMIT 1",
          {id});
      if (row) u = *row;
    }
    if (!u) return http::plainError(w, kUsuarioNoEncontrado, 404);
    // 3.
    const auto& row = *u;
    data["Title"] = "Editar Usuario";
    data["U"] = {{"ID", row[0].text()},
                 {"First", row[1].text()},
                 {"Last", row[2].text()},
                 {"Phone", row[3].text()},
                 {"Username", row[4].text()},
                 {"Type", row[5].isNull() ? 2 : row[5].integer()},
                 {"Status", row[6].integer()}};
    data["Tipo"] = data["U"]["Type"];
    data["UserRoleID"] = rolActualDeUsuario({dbFor(s, r), authDB(s, r)}, id);
    // The agent table belongs to the AI module; when it is not there the
    // user simply has no agent.
    if (auto ag = db->queryRow(
            "SELECT role_id, department, config_prompt FROM ai_agent WHERE user_id = ? ORDER BY id LIMIT 1", {id});
        ag && *ag) {
      data["Agente"] = {{"RoleID", (**ag)[0].integer()},
                        {"Department", minusculas(trim((**ag)[1].text()))},
                        {"ConfigPrompt", (**ag)[2].text()}};
    }
  }
  if (auto company = empresaDeLaSesion(s, r)) data["Empresa"] = *company;
  // 4.
  render(s, w, r, "user_form.html", std::move(data));
}

namespace {

constexpr std::string_view kAgentesNoDisponibles =
    "Los usuarios agente necesitan el módulo de inteligencia artificial, que aún no está instalado en este "
    "sistema. Guarde el usuario sin marcar la casilla de agente.";

bool hayTablasDeAgentes(db::Executor& db) {
  auto n = db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('ai_agent', 'ai_providers')");
  return n && *n && (**n).integer() == 2;
}

}  // namespace

// Saves a new or edited user in one transaction (invariant 3):
//   1. read and check the posted fields;
//   2. the active company and the control database;
//   3. the chosen role must exist and never be a reserved one;
//   4. an edit may touch neither the super administrator nor another company's user;
//   5. an agent user needs a security role and gets a random password when none is given;
//   6. open the transaction;
//   7. a new user: 7.1 password required, 7.2 username free, 7.3 hash the password,
//      7.4 person row, 7.5 login row, 7.6 link to the company, 7.7 its agent;
//   8. an existing user: 8.1 person data, 8.2 password when given, 8.3 level, 8.4 its agent;
//   9. replace its role, when one was chosen;
//   10. commit;
//   11. end its open sessions so the new rights apply at once;
//   12. answer with where to go next.
void userSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  std::string firstName = trim(r.formValue("first_name"));
  std::string username = trim(r.formValue("username"));
  if (firstName.empty() || username.empty()) return jsonError(w, "Nombre y usuario son obligatorios", 400);
  std::string tipoTexto = r.formValue("user_type");
  std::int64_t userType = trim(tipoTexto).empty() ? 2 : leerEntero(tipoTexto).value_or(0);
  std::string password = r.formValue("password");
  std::string lastName = r.formValue("last_name");
  std::string phone = r.formValue("phone");
  std::string userID = r.formValue("user_id");

  // 2.
  auto company = empresaDeLaSesion(s, r);
  if (!company) return jsonErrorDe(w, company.error(), 403);
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());

  // 3.
  auto roleID = rolElegidoParaUsuario(*db, r.formValue("role_id"));
  if (!roleID) return jsonErrorDe(w, roleID.error(), 403);

  // 4.
  const bool editando = !userID.empty();
  if (editando) {
    if (usuarioTieneRolSuperAdmin(db.get(), userID)) {
      return jsonError(w,
                       "El super administrador no se edita desde el panel: su credencial se restablece con el "
                       "binario en modo --setup.",
                       403);
    }
    if (!usuarioEsMiembroDeEmpresa(db.get(), userID, *company)) return jsonError(w, kNoEsMiembro, 403);
  }

  // The same rule as the user's own password change.
  if (!password.empty()) {
    if (auto st = validatePasswordStrength(password); !st) return jsonErrorDe(w, st.error(), 400);
  }

  // 5. Agent users live in the AI subsystem's tables; until they exist the
  // box is refused in words, not with the database's error.
  const bool agente = r.formValue("is_agent") == "1";
  if (agente && !hayTablasDeAgentes(*db))
    return jsonError(w, kAgentesNoDisponibles, 400);
  FormAgente fa{firstName, 0, r.formValue("agent_provider_id"), r.formValue("agent_department"),
                r.formValue("agent_config_prompt")};
  if (agente) {
    auto rid = leerEntero(r.formValue("agent_role_id"));
    if (!rid) return jsonError(w, "Un usuario agente necesita un rol de seguridad", 400);
    fa.RoleID = *rid;
    if (password.empty()) password = randomHex(24);
  }

  // 6.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());

  if (!editando) {
    // 7.1, 7.2.
    if (password.empty()) return jsonError(w, "La contraseña es obligatoria", 400);
    auto existe = tx->scalar("SELECT COUNT(*) FROM user_login WHERE username = ?", {username});
    if (!existe) return jsonErrorDe(w, existe.error());
    if (*existe && (**existe).integer() > 0) return jsonError(w, "El usuario ya existe", 400);
    // 7.3.
    auto hash = hashPassword(password);
    if (!hash) return jsonErrorDe(w, hash.error());
    // 7.4: the person first, under a temporary id; its user_id is then its
    // row number in decimal.
    auto ins = tx->exec("INSERT INTO users (user_id, first_name, last_name, phone, status) VALUES (?,?,?,?,1)",
                        {generator(6), firstName, lastName, phone});
    if (!ins) return jsonErrorDe(w, ins.error());
    userID = std::to_string(ins->lastInsertId);
    if (auto up = tx->exec("UPDATE users SET user_id = ? WHERE id = ?", {userID, ins->lastInsertId}); !up)
      return jsonErrorDe(w, up.error());
    // 7.5.
    if (auto il = tx->exec("INSERT INTO user_login (user_id, username, password, user_type, status) "
                           "VALUES (?,?,?,?,?)",
                           {userID, username, *hash, userType, agente ? 0 : 1});
        !il)
      return jsonErrorDe(w, il.error());
    // 7.6.
    if (auto st = vincularUsuarioAEmpresaTx(&*tx, userID, username, *company, *roleID); !st)
      return jsonErrorDe(w, st.error());
    // 7.7.
    if (agente) {
      auto sess = sessionFromRequest(s, r);
      std::string creador = sess && !sess->UserID.empty() ? sess->UserID : "1";
      if (auto st = crearAgenteParaUsuarioTx(*tx, userID, fa, creador); !st)
        return jsonErrorDe(w, st.error());
    }
  } else {
    // Invariant 2: an active administrator of the company may not be moved to
    // another level when no other one remains.
    if (userType != 1) {
      auto actual = tx->queryRow("SELECT user_type, status FROM user_login WHERE user_id = ? LIMIT 1", {userID});
      if (!actual) return jsonErrorDe(w, actual.error());
      if (*actual && (**actual)[0].integer() == 1 && (**actual)[1].integer() == 1 &&
          !quedaOtroAdministrador(*tx, userID, *company))
        return jsonError(w, kUltimoAdmin, 400);
    }
    // 8.1.
    if (auto up = tx->exec("UPDATE users SET first_name = ?, last_name = ?, phone = ? WHERE user_id = ?",
                           {firstName, lastName, phone, userID});
        !up)
      return jsonErrorDe(w, up.error());
    // 8.2.
    if (!password.empty()) {
      auto hash = hashPassword(password);
      if (!hash) return jsonErrorDe(w, hash.error());
      if (auto up = tx->exec("UPDATE user_login SET password = ? WHERE user_id = ?", {*hash, userID}); !up)
        return jsonErrorDe(w, up.error());
    }
    // 8.3.
    if (auto up = tx->exec("UPDATE user_login SET user_type = ? WHERE user_id = ?", {userType, userID}); !up)
      return jsonErrorDe(w, up.error());
    // 8.4.
    if (agente) {
      if (auto st = actualizarAgenteDeUsuarioTx(*tx, userID, fa); !st)
        return jsonErrorDe(w, st.error());
    }
  }

  // 9.
  if (auto st = asignarRolUsuarioTx(*tx, userID, *roleID); !st)
    return jsonErrorDe(w, st.error().withText("no se pudo asignar el rol: " + st.error().message()));
  // 10.
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  // 11.
  terminarSesiones(s, userID, "usuario {}: {} sesión(es) revocada(s) al guardar sus datos");
  // 12.
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Usuario guardado"}, {"redirect", saveRedirect(r, "/user/list")}});
}

// Removes a user from the active company, and deletes it outright when that
// was its only company:
//   1. nobody deletes himself;
//   2. the active company and the control database;
//   3. the super administrator is not deleted here;
//   4. the user must belong to the active company;
//   5. its login row: username and level;
//   6. the last active administrator stays (invariant 2);
//   7. the companies it belongs to;
//   8. one transaction: unlink it, and delete it when no other company remains.
void userDelete(Server& s, http::Request& r, http::Response& w) {
  std::string id = r.pathValue("id");
  // 1.
  auto sess = sessionFromRequest(s, r);
  if (sess && sess->UserID == id) return jsonError(w, "No puede eliminar su propio usuario", 400);
  // 2.
  auto company = empresaDeLaSesion(s, r);
  if (!company) return jsonErrorDe(w, company.error(), 403);
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 3.
  if (usuarioTieneRolSuperAdmin(db.get(), id)) {
    return jsonError(w,
                     "El super administrador no se elimina desde el panel: se administra con el binario en modo "
                     "--setup.",
                     403);
  }
  // 5, read first: a user that does not exist is not found, whatever
  // company it would have belonged to.
  auto login = db->queryRow("SELECT username, user_type FROM user_login WHERE user_id = ? LIMIT 1", {id});
  if (!login) return jsonErrorDe(w, login.error());
  if (!*login) return jsonError(w, kUsuarioNoEncontrado, 404);
  // 4.
  if (!usuarioEsMiembroDeEmpresa(db.get(), id, *company)) return jsonError(w, kNoEsMiembro, 403);
  std::string username = (**login)[0].text();
  std::int64_t userType = (**login)[1].isNull() ? 2 : (**login)[1].integer();
  // 6.
  if (userType == 1 && !quedaOtroAdministrador(*db, id, *company)) return jsonError(w, kUltimoAdmin, 400);
  // 7.
  std::vector<std::string> empresas = empresasDelUsuario(db.get(), id);

  // 8.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto st = desvincularUsuarioDeEmpresaTx(*tx, id, username, *company); !st)
    return jsonErrorDe(w, st.error());

  if (empresas.size() < 2) {
    if (auto d = tx->exec("DELETE FROM sec_userrole WHERE user_id = ?", {id}); !d)
      return jsonErrorDe(w, d.error());
    // The user's sessions end with the user: their rows go in this same
    // transaction, before the person row whose delete the database refuses
    // while live sessions remain.
    if (auto d = tx->exec("DELETE FROM web_sessions WHERE user_id = ?", {id}); !d)
      return jsonErrorDe(w, d.error());
    if (auto d = tx->exec("DELETE FROM user_login WHERE user_id = ?", {id}); !d)
      return jsonErrorDe(w, d.error());
    auto d = tx->exec("DELETE FROM users WHERE user_id = ?", {id});
    if (!d) return jsonErrorDe(w, d.error());
    if (d->rowsAffected == 0) return jsonError(w, kUsuarioNoEncontrado, 404);
    if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
    if (s.sessions) s.sessions->DeleteByUser(id);
    return writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/user/list")}});
  }

  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  if (s.sessions) s.sessions->DeleteByUser(id);
  std::string otras;
  for (const auto& e : empresas) {
    if (e == *company) continue;
    if (!otras.empty()) otras += ", ";
    otras += e;
  }
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Se le quitó el acceso a esta empresa; sigue perteneciendo a " + otras}});
}

void registerUserRoutes(Server& s) {
  ruta(s, "GET /user/list", userList);
  ruta(s, "GET /user/list/data", userListData);
  ruta(s, "GET /user/add", userForm);
  ruta(s, "GET /user/edit/{id}", userForm);
  ruta(s, "POST /user/save", userSave);
  ruta(s, "POST /user/delete/{id}", userDelete);
  ruta(s, "GET /user/profile", userProfile);
  ruta(s, "POST /user/change-password", userChangePassword);
  ruta(s, "POST /user/photo/save", userPhotoSave);
  registerRoleRoutes(s);
}

}  // namespace kovra::web

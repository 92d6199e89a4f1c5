#include "interfaces/web/frame/master.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// A positive whole number, all of the text.
std::optional<std::int64_t> enteroPositivo(std::string_view t) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v <= 0) return std::nullopt;
  return v;
}

// The level of role `id`; nullopt for no row, the error for a failed read.
Result<std::optional<std::string>> nivelDelRol(db::Executor& db, std::int64_t id) {
  auto row = db.queryRow("SELECT IFNULL(level,'') FROM sec_role WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((**row)[0].text());
}

}  // namespace

const Error& errRolReservado() {
  static const Error e(
      "el rol de super administrador está reservado: se crea solo en la instalación y su credencial se "
      "restablece con el binario en modo --setup",
      ErrorKind::Forbidden, 403);
  return e;
}

bool esErrRolReservado(const Error& e) {
  for (const Error* c = &e; c != nullptr; c = c->cause())
    if (c->kind() == ErrorKind::Forbidden && c->message() == errRolReservado().message()) return true;
  return false;
}

bool esRolReservado(std::string_view level) {
  std::string t = trim(level, kBlancosLinea);
  if (t.size() != 6) return false;
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "master";
}

bool usuarioTieneRolSuperAdmin(db::Executor* db, std::string_view userID) {
  if (db == nullptr || trim(userID, kBlancosLinea).empty()) return false;
  auto n = db->scalar(
      "SELECT COUNT(*) FROM sec_userrole ur JOIN sec_role r ON r.id = ur.roleid "
      "WHERE ur.user_id = ? AND r.level = 'master'",
      {userID});
  return n && *n && (*n)->integer() > 0;
}

Result<std::int64_t> rolElegidoParaUsuario(db::Executor& db, std::string_view roleText) {
  std::string t = trim(roleText, kBlancosLinea);
  if (t.empty()) return 0;
  auto id = enteroPositivo(t);
  if (!id) return fail(fmt::format("rol inválido: {}", quote(t)));
  auto nivel = nivelDelRol(db, *id);
  if (!nivel) return wrap(nivel.error(), fmt::format("leyendo el rol {}: ", *id));
  if (!*nivel) return fail(fmt::format("el rol {} no existe en el catálogo", *id));
  if (esRolReservado(**nivel)) return std::unexpected(errRolReservado());
  return *id;
}

Status rechazarRolReservado(db::Executor* db, std::string_view roleText) {
  auto id = enteroPositivo(trim(roleText, kBlancosLinea));
  if (!id) return fail(fmt::format("rol inválido: {}", quote(roleText)));
  if (db != nullptr) {
    auto nivel = nivelDelRol(*db, *id);
    if (nivel && *nivel && esRolReservado(**nivel)) return std::unexpected(errRolReservado());
  }
  return {};
}

std::vector<RolAsignable> rolesAsignablesParaUsuario(Server& s, const http::Request& r) {
  std::vector<RolAsignable> out;
  db::DB db = authDB(s, r);
  if (!db) return out;
  auto rows = db->query("SELECT id, type FROM sec_role WHERE IFNULL(level,'') <> 'master' ORDER BY id");
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (row[0].isNull()) continue;
    out.push_back({row[0].integer(), row[1].text()});
  }
  return out;
}

Result<std::string> empresaDeLaSesion(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return fail("sesión no válida");
  std::string code = trim(tenantOfSession(s, sess.get()), kBlancosLinea);
  if (code.empty()) return fail("no se pudo determinar la empresa activa");
  return code;
}

bool usuarioEsMiembroDeEmpresa(db::Executor* db, std::string_view userID, std::string_view company) {
  if (db == nullptr || trim(userID, kBlancosLinea).empty() || trim(company, kBlancosLinea).empty()) return false;
  auto a = db->scalar(
      "SELECT 1 FROM tenant_users tu JOIN user_login ul ON ul.username = tu.username "
      "WHERE ul.user_id = ? AND tu.tenant_code = ? AND tu.status = 1 LIMIT 1",
      {userID, company});
  if (a && *a) return true;
  auto b = db->scalar("SELECT 1 FROM user_company_access WHERE user_id = ? AND tenant_code = ? LIMIT 1",
                      {userID, company});
  return b && *b;
}

std::vector<std::string> empresasDelUsuario(db::Executor* db, std::string_view userID) {
  if (db == nullptr || trim(userID, kBlancosLinea).empty()) return {};
  std::set<std::string> codes;
  if (auto rows = db->query(
          "SELECT tu.tenant_code FROM tenant_users tu JOIN user_login ul ON ul.username = tu.username "
          "WHERE ul.user_id = ? AND tu.status = 1",
          {userID})) {
    for (const auto& row : *rows) codes.insert(row[0].text());
  }
  if (auto rows = db->query("SELECT DISTINCT tenant_code FROM user_company_access WHERE user_id = ?", {userID})) {
    for (const auto& row : *rows) codes.insert(row[0].text());
  }
  codes.erase("");
  return {codes.begin(), codes.end()};
}

// Makes a user a member of a company, inside the caller's transaction:
//   1. a transaction is required;
//   2. and a company;
//   3. a tenant link for the username;
//   4. only when there is none yet, whatever its status;
//   5. an access grant for the user;
//   6. only when there is none yet.
Status vincularUsuarioAEmpresaTx(db::Tx* tx, std::string_view userID, std::string_view username,
                                 std::string_view company, std::int64_t roleID) {
  // 1, 2.
  if (tx == nullptr) return fail("sin transacción no se puede inscribir al usuario en la empresa");
  std::string code = trim(company, kBlancosLinea);
  if (code.empty()) return fail("sin empresa no se puede inscribir al usuario");
  // 3, 4. An existing row, whatever its status, is left as it is.
  auto n = tx->scalar("SELECT COUNT(*) FROM tenant_users WHERE tenant_code = ? AND username = ?", {code, username});
  if (!n) return wrap(n.error(), fmt::format("comprobando la pertenencia de {} a {}: ", quote(username), quote(code)));
  if (!*n || (**n).integer() == 0) {
    auto ins = tx->exec(
        "INSERT INTO tenant_users (tenant_code, username, role_id, is_owner, status, created_at) "
        "VALUES (?, ?, ?, 0, 1, ?)",
        {code, username, roleID, now(*tx)});
    if (!ins)
      return wrap(ins.error(), fmt::format("inscribiendo a {} en la empresa {}: ", quote(username), quote(code)));
  }
  // 5, 6.
  auto m = tx->scalar("SELECT COUNT(*) FROM user_company_access WHERE user_id = ? AND tenant_code = ?",
                      {userID, code});
  if (!m) return wrap(m.error(), fmt::format("comprobando el acceso de {} a {}: ", quote(userID), quote(code)));
  if (!*m || (**m).integer() == 0) {
    auto ins = tx->exec("INSERT INTO user_company_access (user_id, tenant_code, role_id) VALUES (?, ?, ?)",
                        {userID, code, roleID});
    if (!ins)
      return wrap(ins.error(),
                  fmt::format("registrando el acceso de {} a la empresa {}: ", quote(userID), quote(code)));
  }
  return {};
}

Status desvincularUsuarioDeEmpresaTx(db::Tx& tx, std::string_view userID, std::string_view username,
                                     std::string_view company) {
  auto a = tx.exec("DELETE FROM tenant_users WHERE tenant_code = ? AND username = ?", {company, username});
  if (!a) return wrap(a.error(), fmt::format("quitando a {} de la empresa {}: ", quote(username), quote(company)));
  auto b = tx.exec("DELETE FROM user_company_access WHERE user_id = ? AND tenant_code = ?", {userID, company});
  if (!b)
    return wrap(b.error(), fmt::format("quitando el acceso de {} a la empresa {}: ", quote(userID), quote(company)));
  return {};
}

}  // namespace kovra::web

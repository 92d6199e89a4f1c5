// The reserved super-administrator level and company membership. The role
// of level "master" is created at installation only: it is never assigned,
// edited or taken away through the screens, and every screen refuses it
// with the one shared reserved-role error. Membership says which companies a
// user belongs to (by login name in `tenant_users`, by user id in
// `user_company_access`).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// The one reserved-role error (kind Forbidden, status 403).
const Error& errRolReservado();
bool esErrRolReservado(const Error& e);

// "master" trimmed, in any case.
bool esRolReservado(std::string_view level);
// Whether the user holds a role of level "master" (false without a database,
// with a blank user id, or when the count cannot be read).
bool usuarioTieneRolSuperAdmin(db::Executor* db, std::string_view userID);
// The role chosen on a form: 0 for an empty text, else its id when it exists
// and is not reserved.
[[nodiscard]] Result<std::int64_t> rolElegidoParaUsuario(db::Executor& db, std::string_view roleText);
// Refuses a malformed role id, and (with a database) a role of reserved
// level; an id that does not exist passes.
[[nodiscard]] Status rechazarRolReservado(db::Executor* db, std::string_view roleText);

struct RolAsignable {
  std::int64_t ID = 0;
  std::string Type;
};
// The roles a user may be given (every role not of level master).
std::vector<RolAsignable> rolesAsignablesParaUsuario(Server& s, const http::Request& r);

// The company of the request's session, trimmed.
[[nodiscard]] Result<std::string> empresaDeLaSesion(Server& s, const http::Request& r);
bool usuarioEsMiembroDeEmpresa(db::Executor* db, std::string_view userID, std::string_view company);
// Sorted, without blanks or duplicates.
std::vector<std::string> empresasDelUsuario(db::Executor* db, std::string_view userID);
// Link and unlink inside the caller's transaction (never committed here).
[[nodiscard]] Status vincularUsuarioAEmpresaTx(db::Tx* tx, std::string_view userID, std::string_view username,
                                               std::string_view company, std::int64_t roleID);
[[nodiscard]] Status desvincularUsuarioDeEmpresaTx(db::Tx& tx, std::string_view userID, std::string_view username,
                                                   std::string_view company);

}  // namespace kovra::web

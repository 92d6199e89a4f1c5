// User administration: the people who may log in to the active company (a
// `users` row and its `user_login` row joined by the text user_id), their
// security role (`sec_userrole`), their company links and, for AI agents,
// the agent row that belongs to the user. The super administrator is never
// editable here. Saving or deleting a user ends all of that user's sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// The seven AI departments, in the order the forms list them.
struct Departamento {
  std::string_view Value, Label;
};
inline constexpr Departamento kDepartamentosIA[] = {
    {"it", "Soporte y Desarrollo"}, {"fac", "Facturación"},       {"cxc", "Cuentas por Cobrar"},
    {"cxp", "Cuentas por Pagar"},   {"contb", "Contabilidad"},     {"rrhh", "Recursos Humanos"},
    {"inv", "Inventario"},
};

// A form integer read as the system reads it: an optional sign and decimal
// digits making up the whole text (no blanks); nullopt otherwise.
std::optional<std::int64_t> leerEntero(std::string_view text);

// The role id of the user's first role row, looked up in each database in
// turn (the company's, then the control database; null ones skipped); 0
// when none.
std::int64_t rolActualDeUsuario(const std::vector<db::DB>& bases, std::string_view userID);
// Replaces every role row of the user with one row for `roleID` (assigned by
// "system"); a role id of 0 or a blank user id leaves the roles untouched.
[[nodiscard]] Status asignarRolUsuarioTx(db::Tx& tx, std::string_view userID, std::int64_t roleID);

// The agent fields of the user form.
struct FormAgente {
  std::string FirstName;
  std::int64_t RoleID = 0;
  std::string ProviderID;  // as posted
  std::string Department;  // as posted
  std::string ConfigPrompt;
};
// The agent row of a new user, inside the save's transaction.
[[nodiscard]] Status crearAgenteParaUsuarioTx(db::Tx& tx, std::string_view userID, const FormAgente& f,
                                              std::string_view creador);
// Updates every agent row of an edited user.
[[nodiscard]] Status actualizarAgenteDeUsuarioTx(db::Tx& tx, std::string_view userID, const FormAgente& f);

// GET /user/list, GET /user/list/data, GET /user/add, GET /user/edit/{id},
// POST /user/save, POST /user/delete/{id}.
void userList(Server& s, http::Request& r, http::Response& w);
void userListData(Server& s, http::Request& r, http::Response& w);
void userForm(Server& s, http::Request& r, http::Response& w);
void userSave(Server& s, http::Request& r, http::Response& w);
void userDelete(Server& s, http::Request& r, http::Response& w);

// The /user and /role screens (user administration, own profile, roles).
void registerUserRoutes(Server& s);

}  // namespace kovra::web

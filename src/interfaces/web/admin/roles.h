// Security roles and their rights matrix: the role rows (`sec_role`, name and
// level) and, per role, the create/read/update/delete flags on each active
// sub-module (`role_permission`). The super administrator's role (level
// "master") is reserved: it is never created, edited, deleted or given a
// matrix here. Changed rights reach users at their next request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// The level a role is stored with: "admin", "manager" or "employee" as
// given (exact, lower case); anything else, the empty text included, is
// "employee". The reserved level is refused before this is asked.
std::string nivelParaGuardar(std::string_view level);

// GET /role/list, GET /role/list/data, POST /role/save,
// POST /role/delete/{id}, GET /role/permissions/{id}, POST /role/permissions.
void roleList(Server& s, http::Request& r, http::Response& w);
void roleListData(Server& s, http::Request& r, http::Response& w);
void roleSave(Server& s, http::Request& r, http::Response& w);
void roleDelete(Server& s, http::Request& r, http::Response& w);
void rolePermissionsForm(Server& s, http::Request& r, http::Response& w);
void rolePermissionsSave(Server& s, http::Request& r, http::Response& w);

// The acts a stored role reached when screens' own acts stopped being the
// administrators' alone (listed by a migration in `admin_actos_ganados`):
// one audit row per role not yet told, with the role's name and its acts,
// then marked told. Run at start, before any request. Failures are logged;
// rows not marked are told at the next start.
void auditarActosGanados(Server& s);

// The six /role routes (called from registerUserRoutes).
void registerRoleRoutes(Server& s);

}  // namespace kovra::web

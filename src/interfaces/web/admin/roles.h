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

// The six /role routes (called from registerUserRoutes).
void registerRoleRoutes(Server& s);

}  // namespace kovra::web

// The super administrator's permission routes under "/permission": a user's
// role, departments and company access; the role list and role save; and
// the standard role catalogue. "/permission" is reserved to the master
// level, so only a super administrator reaches them.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

void permissionUserGet(Server& s, http::Request& r, http::Response& w);
// All or nothing: a statement that fails rolls the whole save back.
void permissionUserSave(Server& s, http::Request& r, http::Response& w);
void permissionRoleList(Server& s, http::Request& r, http::Response& w);
void permissionRoleSave(Server& s, http::Request& r, http::Response& w);
void permissionSeed(Server& s, http::Request& r, http::Response& w);

void registerPermissionRoutes(Server& s);

}  // namespace kovra::web

// Which routes need what, in one place. Every route a module registers needs,
// unless it is listed here:
//   - a session (without one: the login page, or 401 JSON for script code);
//   - a role that grants it (the permission layer, permissions.cpp: master
//     routes, the module table, screen directories; a path with no rule is
//     refused);
//   - to change state, the session's anti-forgery token (csrf.h).
// The lists below are the only exceptions. The route-table test
// (wiring/route_table_test.cpp) walks every route the server registers and
// fails when one answers without what it needs and is not listed here.
#pragma once

#include <string_view>

namespace kovra::web {

// Paths that need no session: login, health, static files and site icon,
// and the routes that check their own keys or signatures (the point-of-sale
// and public JSON APIs, add-on gateway, webhooks, first-company setup).
// Matching stops at a segment boundary: "/uploads" covers "/uploads" and
// "/uploads/x", not "/uploadsX"; an entry ending in "/" covers its subtree.
bool esRutaPublica(std::string_view path);

// Paths any logged-in user may open whatever their role: the dashboard,
// logout, their own profile, password, photo and saved views, appearance,
// the guided tour, the panel API and the add-on screens under /mod (15
// exact paths and 5 subtrees).
bool esRutaDeSesion(std::string_view path);

// Requests that pass without the anti-forgery token: the safe methods, and
// the JSON API under "/api/" (script clients send no cookie token; those
// routes check their own keys or the session's level).
bool exentaDeCSRF(std::string_view method, std::string_view path);

}  // namespace kovra::web

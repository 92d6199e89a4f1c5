// The company a request works for: its code, database and settings travel
// with the request in a scope, and every lookup goes from a code to a pool
// and a settings record. This build serves one company, "default", whose
// pool is the server's one pool and also the store of users and roles, but
// handlers never need to know that.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/settings.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

struct scope {
  std::string tenant;
  db::DB db;
  std::shared_ptr<const AppSettings> settings;
  // Only in scopes built for work outside an HTTP request; the session
  // lookup takes it before any cookie.
  std::shared_ptr<const SessionData> sess;
};

// A copy of the request carrying `sc`.
http::Request withScope(const http::Request& r, scope sc);
// Attaches `sc` to the request in place.
void setScope(http::Request& r, scope sc);
// The request's scope, or nullptr.
std::shared_ptr<const scope> scopeOf(const http::Request* r);
inline std::shared_ptr<const scope> scopeOf(const http::Request& r) { return scopeOf(&r); }
// Gives the request its company scope, or answers 500 and returns false
// when the company's database cannot be had. The session the company was
// read from (or null) is left in `*found` when given, so the caller does not
// look it up a second time.
bool attachScope(Server& s, http::Response& w, http::Request& r,
                 std::shared_ptr<const SessionData>* found = nullptr);

// Company codes.
std::string activeTenantCode(Server& s);
std::string tenantOf(Server& s, const http::Request& r);
std::string empresaDe(const http::Request& r);
std::string tenantOfSession(Server& s, const SessionData* sess);
std::string nombreTenantMaestro(const configs::Config* cfg);
std::string tenantCodeDeDB(Server& s, const db::DB& pool);

// Databases. A null DB means none; the lookups a handler makes give a
// BaseEmpresa, which carries the error a missing one answers with.
db::DB activeDB(Server& s);
std::pair<db::DB, std::string> snapshotActivo(Server& s);
BaseEmpresa dbFor(Server& s, const http::Request& r);
BaseEmpresa dbForTenant(Server& s, std::string_view code);
BaseEmpresa dbForSession(Server& s, const SessionData* sess);
[[nodiscard]] Result<db::DB> tenantDB(Server& s, std::string_view code);
db::DB tenantDBMust(Server& s, std::string_view code);
[[nodiscard]] Result<db::DB> controlStore(Server& s);
BaseEmpresa authDB(Server& s, const http::Request& r);
// A transaction not tied to any request.
[[nodiscard]] Result<db::Tx> abrirTxReal(const db::DB& pool);

// Settings.
std::shared_ptr<const AppSettings> settingsFor(Server& s, const http::Request& r);
std::shared_ptr<const AppSettings> settingsOfTenant(Server& s, std::string_view code);
std::shared_ptr<const AppSettings> settingsForSession(Server& s, const SessionData* sess);
// Loaded from the active pool on every call (no cache).
AppSettings getSettings(Server& s);
// Replaces the active company's cached settings (after a settings save).
void reloadSettings(Server& s);

// Requests for work outside HTTP (background tasks, agents, queued jobs):
// empty requests scoped to the session's company (with the session) or to
// a company code.
http::Request requestForSession(Server& s, std::shared_ptr<const SessionData> sess);
http::Request requestForTenant(Server& s, std::string_view code);

// The company list of the single-company build.
struct Tenant {
  std::string Code, LegalName, RIF;
  int Status = 0;
  std::string CreatedAt, MemberName;
  bool IsMember = false;
};
std::vector<Tenant> ListTenantsForUser(Server& s, std::string_view user);
bool CanAccessTenant(Server& s, std::string_view user, std::string_view code);
std::vector<std::string> TenantCodes(Server& s);
bool TenantExistsInControl(Server& s, std::string_view code);

}  // namespace kovra::web

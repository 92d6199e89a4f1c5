// Lock discipline: tenantMu, controlMu and settingsMu are never held two at
// a time, and none is held while the database is queried.
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/scope.h"

#include <mutex>
#include <shared_mutex>

#include "interfaces/web/frame/tabla.h"
#include "lib/core/text.h"
#include "lib/http/response.h"

namespace kovra::web {

namespace {

// The context key of the scope; the type check of the context bag keeps any
// other value under this name from being taken for a scope.
constexpr std::string_view kScopeKey = "kovra.web/scope";

std::shared_ptr<const AppSettings> defaultSettingsPtr() {
  return std::make_shared<const AppSettings>(defaultSettings());
}

http::Request scopedEmptyRequest(scope sc) {
  http::Request r;
  r.setMethod("");
  setScope(r, std::move(sc));
  return r;
}

}  // namespace

void setScope(http::Request& r, scope sc) {
  r.setContext<scope>(std::string(kScopeKey), std::make_shared<scope>(std::move(sc)));
}

http::Request withScope(const http::Request& r, scope sc) {
  http::Request copy = r;
  setScope(copy, std::move(sc));
  return copy;
}

std::shared_ptr<const scope> scopeOf(const http::Request* r) {
  if (r == nullptr) return nullptr;
  return r->context<scope>(kScopeKey);
}

bool attachScope(Server& s, http::Response& w, http::Request& r, std::shared_ptr<const SessionData>* found) {
  std::string code;
  std::shared_ptr<const SessionData> sess;
  // A file under /static/ is the same for every user and company: reading
  // one never looks the session up (which may load or renew its row), so a
  // logged-in browser's file requests cost what anonymous ones do.
  const bool lecturaEstatica = (r.method() == "GET" || r.method() == "HEAD") && r.path().starts_with("/static/");
  if (s.capas.sesion && !lecturaEstatica) sess = s.capas.sesion(s, r);
  if (sess && !sess->TenantCode.empty()) code = sess->TenantCode;
  if (found) *found = sess;
  if (code.empty()) code = activeTenantCode(s);
  db::DB pool = dbForTenant(s, code);
  if (!pool) {
    http::plainError(w, "No se pudo abrir la base de la empresa " + code, 500);
    return false;
  }
  setScope(r, scope{code, pool, settingsOfTenant(s, code), nullptr});
  if (s.listas) r.setContext(std::string(kContextoListas), s.listas);
  return true;
}

std::string activeTenantCode(Server& s) {
  std::shared_lock lock(s.tenantMu);
  return s.activeTenant.empty() ? std::string("default") : s.activeTenant;
}

std::string tenantOf(Server& s, const http::Request& r) {
  if (auto sc = scopeOf(r); sc && !sc->tenant.empty()) return sc->tenant;
  return activeTenantCode(s);
}

std::string empresaDe(const http::Request& r) {
  if (auto sc = scopeOf(r); sc && !sc->tenant.empty()) return sc->tenant;
  return "default";
}

std::string tenantOfSession(Server& s, const SessionData* sess) {
  if (sess != nullptr && !sess->TenantCode.empty()) return sess->TenantCode;
  return activeTenantCode(s);
}

std::string nombreTenantMaestro(const configs::Config* cfg) {
  if (cfg == nullptr) return "default";
  auto t = trimView(cfg->DBMasterTenantCode, kBlancosLinea);
  return t.empty() ? std::string("default") : std::string(t);
}

std::string tenantCodeDeDB(Server& s, const db::DB& pool) {
  if (!pool) return {};
  {
    auto [active, code] = snapshotActivo(s);
    if (active == pool) return code;
  }
  db::DB control;
  {
    std::lock_guard lock(s.controlMu);
    control = s.controlDB;
  }
  if (control == pool) return nombreTenantMaestro(&s.config);
  return {};
}

db::DB activeDB(Server& s) {
  std::shared_lock lock(s.tenantMu);
  return s.db;
}

std::pair<db::DB, std::string> snapshotActivo(Server& s) {
  std::shared_lock lock(s.tenantMu);
  return {s.db, s.activeTenant.empty() ? std::string("default") : s.activeTenant};
}

BaseEmpresa dbFor(Server& s, const http::Request& r) {
  if (auto sc = scopeOf(r); sc && sc->db) return sc->db;
  return activeDB(s);
}

BaseEmpresa dbForTenant(Server& s, std::string_view code) {
  auto [active, activeCode] = snapshotActivo(s);
  if (active && (code.empty() || code == activeCode)) return active;
  auto r = tenantDB(s, code.empty() ? std::string_view(activeCode) : code);
  if (!r) return BaseEmpresa(nullptr, r.error());
  return *r;
}

BaseEmpresa dbForSession(Server& s, const SessionData* sess) {
  if (sess != nullptr && !sess->TenantCode.empty()) return dbForTenant(s, sess->TenantCode);
  return dbForTenant(s, activeTenantCode(s));
}

Result<db::DB> tenantDB(Server& s, std::string_view /*code*/) {
  // One company: every code leads to the server's pool.
  auto pool = activeDB(s);
  if (!pool) return std::unexpected(errorSinBase());
  return pool;
}

db::DB tenantDBMust(Server& s, std::string_view code) {
  auto r = tenantDB(s, code);
  if (r) return *r;
  return activeDB(s);
}

Result<db::DB> controlStore(Server& s) {
  std::lock_guard lock(s.controlMu);
  if (!s.controlDB) return std::unexpected(errorSinBase());
  return s.controlDB;
}

BaseEmpresa authDB(Server& s, const http::Request& r) {
  auto c = controlStore(s);
  if (c) return *c;
  return dbFor(s, r);
}

Result<db::Tx> abrirTxReal(const db::DB& pool) {
  if (!pool) return std::unexpected(errorSinBase());
  return pool->begin();
}

std::shared_ptr<const AppSettings> settingsFor(Server& s, const http::Request& r) {
  if (auto sc = scopeOf(r); sc && sc->settings) return sc->settings;
  return std::make_shared<const AppSettings>(getSettings(s));
}

std::shared_ptr<const AppSettings> settingsOfTenant(Server& s, std::string_view code) {
  {
    std::shared_lock lock(s.settingsMu);
    if (auto it = s.settingsByTenant.find(code); it != s.settingsByTenant.end()) return it->second;
  }
  auto pool = tenantDB(s, code);
  if (!pool) return defaultSettingsPtr();
  // Loaded outside the lock; two requests that miss together both load and
  // the later store wins.
  auto loaded = std::make_shared<const AppSettings>(loadSettings(pool->get()));
  std::unique_lock lock(s.settingsMu);
  s.settingsByTenant[std::string(code)] = loaded;
  s.settings = loaded;
  return loaded;
}

std::shared_ptr<const AppSettings> settingsForSession(Server& s, const SessionData* sess) {
  return settingsOfTenant(s, tenantOfSession(s, sess));
}

AppSettings getSettings(Server& s) {
  auto pool = activeDB(s);
  if (!pool) return defaultSettings();
  return loadSettings(pool.get());
}

void reloadSettings(Server& s) {
  auto pool = activeDB(s);
  if (!pool) return;
  auto loaded = std::make_shared<const AppSettings>(loadSettings(pool.get()));
  std::unique_lock lock(s.settingsMu);
  s.settingsByTenant["default"] = loaded;
  s.settings = loaded;
}

http::Request requestForSession(Server& s, std::shared_ptr<const SessionData> sess) {
  std::string code = tenantOfSession(s, sess.get());
  return scopedEmptyRequest(scope{code, dbForTenant(s, code), settingsOfTenant(s, code), std::move(sess)});
}

http::Request requestForTenant(Server& s, std::string_view code) {
  return scopedEmptyRequest(
      scope{std::string(code), dbForTenant(s, code), settingsOfTenant(s, code), nullptr});
}

std::vector<Tenant> ListTenantsForUser(Server&, std::string_view) {
  Tenant t;
  t.Code = "default";
  t.LegalName = "Mi Empresa";
  t.Status = 1;
  t.IsMember = true;
  return {t};
}

bool CanAccessTenant(Server&, std::string_view, std::string_view) { return true; }

std::vector<std::string> TenantCodes(Server&) { return {"default"}; }

bool TenantExistsInControl(Server&, std::string_view code) { return code == "default"; }

}  // namespace kovra::web

// The path tables are fixed at build time and only read; every check reads
// the database through the shared pool and locks nothing here.
#include "interfaces/web/frame/permissions.h"

#include <array>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// The path equals the entry or continues below it.
bool prefijoDeRuta(std::string_view path, std::string_view entry) {
  return path == entry || (path.starts_with(entry) && path.size() > entry.size() && path[entry.size()] == '/');
}

constexpr std::string_view kSoloMaster[] = {
    "/user", "/permission", "/tenant", "/ai", "/ai_agents", "/database_settings", "/setup/company", "/admin/pos",
    "/pos/api", "/config/menu", "/pos/connect", "/role", "/module", "/settings/backup", "/data/backup",
};
constexpr std::string_view kEntreEmpresas[] = {"/tenant", "/setup/company"};

struct RutaModulo {
  std::string_view prefijo;
  int modulo;
};
constexpr RutaModulo kRutasModulo[] = {
    {"/cost", 1},          {"/creditnote", 1},    {"/invoice", 1},        {"/debitnote", 1},
    {"/customer", 2},      {"/product", 3},       {"/price_list", 3},     {"/product_price", 3},
    {"/supplier", 4},      {"/pagar", 5},         {"/purchase", 5},       {"/ocr", 5},
    {"/adjustment", 6},    {"/cycle_count", 6},   {"/inventory", 6},      {"/reorder_point", 6},
    {"/warehouse", 6},     {"/consumption", 6},   {"/return", 7},         {"/conasev", 8},
    {"/kardex", 8},        {"/legal_books", 8},   {"/report", 8},         {"/reports", 8},
    {"/api/reports", 8},   {"/account", 9},       {"/coa", 9},            {"/coa_catalog", 9},
    {"/period", 9},        {"/voucher_extra", 9}, {"/cartera", 9},        {"/accounting", 9},
    {"/finance", 9},       {"/spidi", 9},         {"/bank", 10},          {"/fiscal", 11},
    {"/crm", 12},          {"/hr", 12},           {"/payroll", 12},       {"/service", 13},
    {"/audit", 14},        {"/database_settings", 14}, {"/exchange_rate", 14}, {"/permission", 14},
    {"/setting", 14},      {"/tenant", 14},       {"/user", 14},          {"/view_pref", 14},
    {"/module", 14},       {"/data", 14},         {"/yummy", 14},         {"/settings", 14},
    {"/quotation", 15},    {"/order", 15},        {"/delivery_order", 15}, {"/ai", 18},
    {"/ai_agents", 18},    {"/ai_department", 18}, {"/ai_reports", 18},   {"/ai_tasks", 18},
    {"/ai_catalog", 18},
};
static_assert(std::size(kRutasModulo) == 61);

struct ReglaDirectorio {
  std::string_view prefijo;
  std::vector<std::string> directorios;
};
const std::vector<ReglaDirectorio>& reglasDirectorio() {
  static const std::vector<ReglaDirectorio> r = {
      // Production orders have a directory of their own besides the module's.
      {"/cost/production", {"cost", "cost_production"}},
      {"/cost/flujo", {"cost_flow"}},
      {"/cost", {"cost", "cost_timesheet", "cost_close"}},
      {"/crm", {"crm"}},
      // Salaries are private: every HR path needs an HR directory, not only
      // the module that CRM shares. The specific paths come before "/hr".
      {"/hr/employee", {"hr_employee"}},
      {"/hr/leave", {"hr_employee", "hr_payroll"}},
      {"/hr/tax-rates", {"hr_tax_rates"}},
      {"/hr/payroll", {"hr_payroll"}},
      {"/hr/conceptos", {"hr_payroll"}},
      {"/hr", {"hr_employee", "hr_payroll", "hr_payroll_post", "hr_tax_rates"}},
      {"/payroll", {"hr_payroll"}},
  };
  return r;
}

// The grant column of an action; any other action reads `read`. Only these
// four names ever reach a statement text.
std::string_view columnaDeAccion(std::string_view action) {
  if (action == "create") return "`create`";
  if (action == "update") return "`update`";
  if (action == "delete") return "`delete`";
  return "`read`";
}

std::string unir(const std::vector<std::string>& dirs, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i) out += sep;
    out += dirs[i];
  }
  return out;
}

}  // namespace

bool isMasterRoute(std::string_view path) {
  for (auto p : kSoloMaster)
    if (prefijoDeRuta(path, p)) return true;
  return false;
}

bool isCrossTenantRoute(std::string_view path) {
  for (auto p : kEntreEmpresas)
    if (prefijoDeRuta(path, p)) return true;
  return false;
}

std::optional<int> moduleForRoute(std::string_view path) {
  const RutaModulo* mejor = nullptr;
  for (const auto& e : kRutasModulo) {
    if (!prefijoDeRuta(path, e.prefijo)) continue;
    if (mejor == nullptr || e.prefijo.size() > mejor->prefijo.size()) mejor = &e;
  }
  if (mejor == nullptr || mejor->modulo == 0) return std::nullopt;
  return mejor->modulo;
}

const std::vector<std::string>* directoriosDeRuta(std::string_view path) {
  for (const auto& r : reglasDirectorio())
    if (prefijoDeRuta(path, r.prefijo)) return &r.directorios;
  return nullptr;
}

std::string actionFromMethod(std::string_view method) {
  if (method == "POST") return "create";
  if (method == "PUT" || method == "PATCH") return "update";
  if (method == "DELETE") return "delete";
  return "read";
}

Result<std::string> loadUserRole(db::Executor& db, std::string_view userID) {
  auto row = db.queryRow(
      "SELECT IFNULL(r.level, '') FROM sec_userrole ur JOIN sec_role r ON r.id = ur.roleid "
      "WHERE ur.user_id = ? LIMIT 1",
      {userID});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(errSinFilas());
  return (**row)[0].text();
}

std::string levelDeTipoDeUsuario(db::Executor* db, std::string_view userID) {
  if (db == nullptr || userID.empty()) return {};
  auto v = db->scalar("SELECT user_type FROM user_login WHERE user_id = ? LIMIT 1", {userID});
  if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return "admin";
  return {};
}

std::string nivelDeSesion(Server& s, const http::Request&, const db::DB& db, const SessionData& sess) {
  std::string level;
  if (db) {
    auto r = loadUserRole(*db, sess.UserID);
    if (r) level = *r;
  }
  auto control = controlStore(s);
  if (level.empty() && control) {
    auto r = loadUserRole(**control, sess.UserID);
    if (r) level = *r;
  }
  if (level.empty()) level = levelDeTipoDeUsuario(db.get(), sess.UserID);
  if (level.empty() && control) level = levelDeTipoDeUsuario(control->get(), sess.UserID);
  if (level.empty()) level = "employee";
  return level;
}

std::vector<db::DB> roleDBs(Server& s, const http::Request& r) {
  std::vector<db::DB> out;
  db::DB req = dbFor(s, r);
  if (req) out.push_back(req);
  if (auto c = controlStore(s); c && *c && *c != req) out.push_back(*c);
  return out;
}

bool canAccessModule(const std::vector<db::DB>& dbs, std::string_view userID, std::string_view level,
                     int moduleID, std::string_view action) {
  if (level == "master" || level == "admin" || moduleID == 0) return true;
  if (level == "employee" && action != "read") return false;
  std::string sql = fmt::format(
      "SELECT rp.{} FROM sec_userrole ur JOIN role_permission rp ON rp.role_id = ur.roleid "
      "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE ur.user_id = ? AND sm.mid = ? AND sm.status = 1 LIMIT 1",
      columnaDeAccion(action));
  for (const auto& db : dbs) {
    if (!db) continue;
    auto v = db->scalar(sql, {userID, moduleID});
    if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return true;
  }
  return false;
}

bool hasModulePermission(Server& s, const http::Request& r, const SessionData* sess, int moduleID,
                         std::string_view action) {
  if (sess == nullptr) return false;
  db::DB db = dbFor(s, r);
  if (!db) return false;
  return canAccessModule(roleDBs(s, r), sess->UserID, nivelDeSesion(s, r, db, *sess), moduleID, action);
}

bool hasPermission(Server& s, const http::Request& r, std::string_view directory, std::string_view action) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return false;
  if (sess->UserLevel == "admin" || sess->UserLevel == "master") return true;
  if (action != "create" && action != "read" && action != "update" && action != "delete") return false;
  std::string sql = fmt::format(
      "SELECT rp.{} FROM sec_userrole ur JOIN role_permission rp ON rp.role_id = ur.roleid "
      "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE ur.user_id = ? AND sm.directory = ? LIMIT 1",
      columnaDeAccion(action));
  for (const auto& db : roleDBs(s, r)) {
    auto v = db->scalar(sql, {sess->UserID, directory});
    if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return true;
  }
  return false;
}

Result<std::vector<std::string>> loadUserTenants(db::Executor& db, std::string_view userID) {
  std::vector<std::string> out;
  auto rows = db.query("SELECT tenant_code FROM user_company_access WHERE user_id = ?", {userID});
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows)
    if (!row[0].isNull()) out.push_back(row[0].text());
  return out;
}

Result<std::vector<std::int64_t>> loadUserDepartments(db::Executor& db, std::string_view userID) {
  std::vector<std::int64_t> out;
  auto rows = db.query("SELECT department_id FROM user_department WHERE user_id = ?", {userID});
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows)
    if (!row[0].isNull()) out.push_back(row[0].integer());
  return out;
}

bool canAccessTenant(std::string_view level, const std::vector<std::string>& tenants, std::string_view code) {
  if (level == "master") return true;
  for (const auto& t : tenants)
    if (t == code) return true;
  return false;
}

bool exigirPermiso(Server& s, http::Response& w, http::Request& r, std::string_view action,
                   const std::vector<std::string>& directories) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) {
    jsonError(w, kNoAutorizado, 401);
    return false;
  }
  if (action != "read" && sess->UserLevel == "employee") {
    jsonError(w, fmt::format("Su rol es de solo lectura: no puede {} en este módulo.", action), 403);
    return false;
  }
  for (const auto& d : directories)
    if (!d.empty() && hasPermission(s, r, d, action)) return true;
  jsonError(w, fmt::format("Su rol no tiene el permiso «{}» ({}) en Roles y Permisos.", unir(directories, "» o «"),
                           action),
            403);
  return false;
}

bool exigirPermiso(Server& s, http::Response& w, http::Request& r, std::string_view action,
                   std::initializer_list<std::string_view> directories) {
  std::vector<std::string> dirs(directories.begin(), directories.end());
  return exigirPermiso(s, w, r, action, dirs);
}

// Decides whether the signed-in user may reach a path; unknown paths are
// refused rather than let through:
//   1. the JSON API and public paths pass;
//   2. no session: 401 for the API, the login page otherwise;
//   3. paths every session may use pass;
//   4. the company's database must be there;
//   5. the super administrator passes;
//   6. the user must have access to the active company;
//   7. routes that reach across companies are refused;
//   8. super-administrator routes are refused;
//   9. the add-on gateway under /mod and administrators pass;
//   10. a path owned by a module needs the role's right on it;
//   11. a path tied to screens needs the right on one of them;
//   12. a path with no rule at all is refused and logged;
//   13. run the handler.
http::Handler permissionMiddleware(Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::Request& r, http::Response& w) {
    const std::string& path = r.path();
    // 1. The JSON API checks its own keys; public paths need nothing.
    if (path.starts_with("/api/v1/") || esRutaPublica(path)) {
      next(r, w);
      return;
    }
    // 2.
    auto sess = sessionFromRequest(s, r);
    if (!sess) {
      if (path.starts_with("/api/")) {
        jsonError(w, kNoAutorizado, 401);
      } else {
        http::redirect(r, w, "/login", 302);
      }
      return;
    }
    // 3.
    if (esRutaDeSesion(path)) {
      next(r, w);
      return;
    }
    // 4.
    db::DB db = dbFor(s, r);
    if (!db) {
      jsonError(w, "service unavailable", 503);
      return;
    }
    // 5.
    std::string level = nivelDeSesion(s, r, db, *sess);
    if (level == "master") {
      next(r, w);
      return;
    }
    // 6. Read errors count as an empty list.
    std::string empresa = trim(sess->TenantCode, kBlancosLinea);
    if (empresa.empty()) empresa = activeTenantCode(s);
    auto tenants = loadUserTenants(*db, sess->UserID);
    if (!canAccessTenant(level, tenants ? *tenants : std::vector<std::string>{}, empresa) &&
        !CanAccessTenant(s, sess->Username, empresa)) {
      jsonError(w, "No tiene acceso a esta empresa.", 403);
      return;
    }
    // 7, 8.
    if (isCrossTenantRoute(path)) {
      jsonError(w, "cross-company access denied", 403);
      return;
    }
    if (isMasterRoute(path)) {
      jsonError(w, "super admin access required", 403);
      return;
    }
    // 9.
    if (path == "/mod" || path.starts_with("/mod/") || level == "admin") {
      next(r, w);
      return;
    }
    std::string action = actionFromMethod(r.method());
    // 10.
    auto modulo = moduleForRoute(path);
    if (modulo && !canAccessModule(roleDBs(s, r), sess->UserID, level, *modulo, action)) {
      jsonError(w, kSinPermisoModulo, 403);
      return;
    }
    // 11.
    const auto* dirs = directoriosDeRuta(path);
    if (dirs != nullptr) {
      bool alguno = false;
      for (const auto& d : *dirs) {
        if (!d.empty() && hasPermission(s, r, d, action)) {
          alguno = true;
          break;
        }
      }
      if (!alguno) {
        jsonError(w, kSinPermisoModulo, 403);
        return;
      }
    }
    // 12. A page path that only the catch-all takes does not exist: that is
    // a not-found page for every session, not a refusal.
    if (!modulo && dirs == nullptr && !(s.capas.esRutaAddon && s.capas.esRutaAddon(s, path))) {
      if ((r.method() == "GET" || r.method() == "HEAD") && s.mux.find(r).pattern == "/")
        return paginaNoEncontrada(s, r, w, "La página que busca no existe o cambió de dirección.", "/home");
      KLOG("AVISO permisos: ruta sin clasificar denegada: {} {} (usuario {})", r.method(), path, sess->Username);
      jsonError(w, "Esta pantalla no tiene regla de permisos asignada. Avise al administrador del sistema.", 403);
      return;
    }
    // 13.
    next(r, w);
  };
}

}  // namespace kovra::web

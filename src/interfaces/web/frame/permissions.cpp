// The path tables are fixed at build time and only read; every check reads
// the database through the shared pool (the permission layer through one
// read snapshot of it per request) and locks nothing here.
#include "interfaces/web/frame/permissions.h"

#include <algorithm>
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
// Every screen has its own right: a module groups screens as different as
// the customer list and the customer ledger, or the exchange rates and the
// database backups, so a right on one screen opens only that screen's
// routes and no module grants anything as a whole. Every path a module owns
// has a rule here; one without a rule is refused. The specific paths come
// first; a "*" segment matches any one segment, and a leading "=" asks for
// the exact path (a hub page whose prefix holds other screens).
// A lookup that several screens use (the product search of the invoice, the
// purchase and the adjustment) names the directory of each.
const std::vector<ReglaDirectorio>& reglasDirectorio() {
  static const std::vector<ReglaDirectorio> r = {
      // --- invoices and costs (one module, many screens) ---
      // Invoices and their credit and debit notes: the sales directories.
      // An invoice's digital fiscal document is also shown to receivables.
      {"/invoice/fiscal", {"manage_invoice", "customer_ledger"}},
      {"/invoice", {"new_invoice", "manage_invoice"}},
      {"/creditnote", {"new_invoice", "manage_invoice"}},
      {"/debitnote", {"new_invoice", "manage_invoice"}},
      // The month close and reopen, with their screen and state.
      {"/cost/period", {"cost_close"}},
      // Hours: the timesheet and the projects' billable hours and tasks.
      {"/cost/timesheet", {"cost_timesheet"}},
      {"/cost/proyectos", {"cost_timesheet"}},
      {"/cost/horas", {"cost_timesheet"}},
      {"/cost/tareas", {"cost_timesheet"}},
      {"/cost/assets", {"cost_assets"}},
      {"/cost/routes", {"cost_routes"}},
      {"/cost/uom", {"cost_uom"}},
      {"/cost/production", {"cost_production"}},
      {"/cost/flujo", {"cost_flow"}},
      {"/cost/report", {"cost_reports"}},
      // Recipes and yields, also where the product screen reads them.
      {"/cost/product/*/recipe", {"cost_recipes"}},
      {"/cost/product/*/yield", {"cost_recipes"}},
      {"/cost/recipe", {"cost_recipes"}},
      {"/cost/yield", {"cost_recipes"}},
      // The rest: the cost home, product costs and the master data.
      {"/cost", {"cost"}},

      // --- customers ---
      {"/customer/add", {"add_customer"}},
      {"/customer/import", {"add_customer"}},
      {"/customer/save", {"add_customer", "manage_customer"}},
      {"/customer/quick", {"add_customer", "manage_customer"}},
      // The invoice, service invoice, quotation, order and delivery forms
      // and the price discount form look their customer up here.
      {"/customer/search",
       {"manage_customer", "add_customer", "new_invoice", "manage_invoice", "create_quotation", "manage_quotation",
        "manage_product", "create_service", "manage_service"}},
      {"/customer/credit", {"credit_customer"}},
      {"/customer/paid", {"paid_customer"}},
      {"/customer/ledger", {"customer_ledger"}},
      // The list, a customer's edit, delete and opening balance, the classes.
      {"/customer", {"manage_customer"}},

      // --- products and prices ---
      {"/product/category", {"category"}},
      {"/product/unit", {"unit"}},
      {"/product/add", {"create_product"}},
      {"/product/import", {"create_product"}},
      {"/product/save", {"create_product", "manage_product"}},
      {"/product/quick", {"create_product", "manage_product"}},
      {"/product/list", {"manage_product", "create_product"}},
      {"/product/search",
       {"manage_product", "create_product", "new_invoice", "manage_invoice", "add_purchase", "manage_purchase",
        "adjustment", "inventory", "cost"}},
      // The adjustment form, the delivery order, the quotation, order and
      // return forms.
      {"/product/autocomplete",
       {"manage_product", "create_product", "adjustment", "inventory", "create_quotation", "manage_quotation",
        "manage_return"}},
      // The purchase form and its details.
      {"/product/picker", {"manage_product", "create_product", "add_purchase", "manage_purchase"}},
      {"/product/details", {"manage_product", "create_product", "add_purchase", "manage_purchase"}},
      {"/product/stock-check", {"manage_product", "create_product", "new_invoice", "manage_invoice"}},
      {"/product", {"manage_product"}},
      {"/price_list", {"manage_product"}},
      {"/product_price", {"manage_product"}},

      // --- suppliers, purchases and payables ---
      {"/supplier/ledger", {"supplier_ledger"}},
      {"/supplier/previous-balance", {"supplier_payment"}},
      {"/supplier/import", {"add_supplier"}},
      {"/supplier/edit", {"manage_supplier"}},
      {"/supplier/delete", {"manage_supplier"}},
      // The purchase form picks its supplier here.
      {"/supplier/dropdown", {"manage_supplier", "add_supplier", "add_purchase", "manage_purchase"}},
      {"/supplier/search", {"manage_supplier", "add_supplier", "add_purchase", "manage_purchase"}},
      {"/supplier", {"add_supplier", "manage_supplier"}},
      {"/purchase/add", {"add_purchase"}},
      {"/purchase/save", {"add_purchase", "manage_purchase"}},
      {"/purchase/dup-check", {"add_purchase", "manage_purchase"}},
      {"/purchase/cifras", {"add_purchase", "manage_purchase"}},
      {"/purchase/inbox", {"add_purchase", "manage_purchase"}},
      {"/purchase", {"manage_purchase"}},
      {"/ocr", {"add_purchase", "manage_purchase"}},
      {"/pagar", {"supplier_payment"}},

      // --- stock ---
      {"/warehouse", {"stock_report", "adjustment"}},
      {"/adjustment", {"adjustment"}},
      {"/consumption", {"adjustment", "inventory"}},
      // Changing the reorder policy or the suggestions, opening a count or
      // recording lots is the inventory screen's (their handlers ask it).
      {"/inventory/reorder/policy", {"inventory"}},
      {"/inventory/reorder/recalc", {"inventory"}},
      {"/inventory/reorder/suggestions", {"inventory"}},
      {"/inventory/cycle-count/open", {"inventory"}},
      {"/inventory/reorder", {"stock_report", "inventory"}},
      {"/inventory/expiry", {"stock_report", "inventory"}},
      {"/inventory/cycle-count", {"adjustment", "inventory"}},
      {"/inventory/lots", {"inventory"}},
      {"=/inventory", {"stock_report", "adjustment", "inventory"}},

      {"/return", {"manage_return"}},

      // --- reports ---
      {"=/reports", {"sales_report", "purchase_report", "legal_books", "kardex"}},
      {"/reports/sales", {"sales_report"}},
      {"/reports/daily-closing", {"sales_report"}},
      {"/reports/purchases", {"purchase_report"}},
      {"/reports/stock", {"kardex", "stock_report"}},
      {"/reports/tax", {"legal_books"}},
      {"/reports/book-sales", {"legal_books"}},
      {"/reports/book-purchases", {"legal_books"}},
      {"/reports/vat-retention", {"legal_books"}},
      {"/reports/islr-retention", {"legal_books"}},
      {"/reports/inventory-control", {"legal_books", "kardex"}},
      {"/reports/kardex", {"kardex"}},
      {"/kardex", {"kardex"}},
      {"/reports/diferencia-cambio", {"legal_books", "ledger"}},
      {"/reports/exchange-difference", {"legal_books", "ledger"}},
      {"/reports/audit-log", {"audit_log"}},
      // The report engine and the saved templates (each template also
      // names the roles that may run it).
      {"/reports/engine", {"custom_reports"}},
      {"/reports/custom", {"custom_reports"}},
      {"/api/reports", {"sales_report", "purchase_report", "legal_books", "kardex"}},
      // The chart's official catalogue is the chart of accounts' screen.
      {"/conasev", {"coa"}},

      // --- accounting and banks ---
      {"/account/coa", {"coa"}},
      {"/account/heads-transactions", {"coa", "vouchers"}},
      {"/account/heads", {"coa"}},
      {"/coa", {"coa"}},
      {"/coa_catalog", {"coa"}},
      {"/account/voucher", {"vouchers"}},
      {"/account/vouchers", {"vouchers"}},
      {"/voucher_extra", {"vouchers"}},
      {"/account/ledger", {"ledger"}},
      {"/account/trial-balance", {"ledger"}},
      {"/account/profit-loss", {"ledger"}},
      {"/account/income-statement", {"ledger"}},
      {"/account/balance-sheet", {"ledger"}},
      {"/accounting", {"ledger"}},
      {"/period", {"ledger"}},
      // Receivables, with the payment links of their invoices.
      {"/cartera", {"customer_ledger"}},
      {"/spidi", {"customer_ledger"}},
      // The notices sent and the alerts: receivables', payables' and the
      // operating flow's (each alert's handler checks its own).
      {"/finance/mensajes", {"customer_ledger", "supplier_payment"}},
      {"/finance", {"customer_ledger", "supplier_payment", "cost_flow"}},
      {"/bank/ledger", {"bank_ledger"}},
      {"/bank", {"bank"}},

      // --- CRM and HR ---
      {"/crm", {"crm"}},
      // Salaries are private: every HR path needs an HR directory, not only
      // the module that CRM shares. The specific paths come before "/hr".
      {"/hr/employee", {"hr_employee"}},
      // Departments and positions are the personnel file's lookup lists.
      {"/hr/department", {"hr_employee"}},
      {"/hr/position", {"hr_employee"}},
      // Recording or voiding a leave is the personnel file's; the payroll
      // reads it.
      {"/hr/leave/save", {"hr_employee"}},
      {"/hr/leave/cancel", {"hr_employee"}},
      {"/hr/leave", {"hr_employee", "hr_payroll"}},
      // Publishing or cancelling a payroll also needs the payroll screen
      // itself (its handler checks it).
      {"/hr/payroll/post", {"hr_payroll_post"}},
      {"/hr/payroll/cancel", {"hr_payroll_post"}},
      {"/hr/tax-rates", {"hr_tax_rates"}},
      {"/hr/islr", {"hr_tax_rates"}},
      {"/hr/payroll", {"hr_payroll"}},
      {"/hr/conceptos", {"hr_payroll"}},
      {"/hr", {"hr_employee", "hr_payroll", "hr_payroll_post", "hr_tax_rates"}},
      {"/payroll", {"hr_payroll"}},

      // --- services, quotations, orders ---
      {"/service/add", {"create_service"}},
      {"/service/save", {"create_service", "manage_service"}},
      {"/service/invoice", {"create_service", "manage_service"}},
      {"/service", {"manage_service"}},
      {"/quotation/new", {"create_quotation"}},
      {"/quotation/save", {"create_quotation", "manage_quotation"}},
      {"/quotation/cifras", {"create_quotation", "manage_quotation"}},
      {"/quotation/details", {"create_quotation", "manage_quotation"}},
      {"/quotation/print", {"create_quotation", "manage_quotation"}},
      {"/quotation", {"manage_quotation"}},
      {"/order", {"create_quotation", "manage_quotation"}},
      {"/delivery_order", {"create_quotation", "manage_quotation"}},

      // --- settings ---
      // The database page's backups are the backup screen's.
      {"/settings/database/backup", {"backup"}},
      {"/settings/database/backups", {"backup"}},
      {"/settings/database/restore", {"backup"}},
      {"/data", {"backup"}},
      {"/settings/tasas", {"setting", "exchange_rate"}},
      {"/settings/exchange-rate", {"setting", "exchange_rate"}},
      {"/exchange_rate", {"setting", "exchange_rate"}},
      {"/settings", {"setting"}},
      {"/setting", {"setting"}},
      {"/view_pref", {"setting"}},
      {"/yummy", {"setting"}},
      {"/audit", {"audit_log"}},
  };
  return r;
}

// Posts that only read: running a saved report through the engine (and
// its export and PDF) sends the template's filters in a form, but changes
// nothing, so a read-only role may do it.
bool postDeLectura(std::string_view path) {
  for (std::string_view p : {"/reports/engine/run", "/reports/engine/export", "/reports/engine/pdf",
                             "/reports/custom/engine-run", "/reports/custom/engine-export"})
    if (path.starts_with(p) && path.size() > p.size() && path[p.size()] == '/') return true;
  return false;
}

// Posts that change a record rather than create one: the screen's act asks
// for the right it does (activating a price list or confirming an order is
// an update, removing a class a delete), here and in the handler alike.
struct AccionDePost {
  std::string_view prefijo;
  std::string_view accion;
};
constexpr AccionDePost kAccionesDePost[] = {
    {"/settings/tasas/fuente", "update"},
    {"/price_list/activate", "update"},
    {"/price_list/delete", "delete"},
    {"/product_price/discount/delete", "delete"},
    {"/customer/class/delete", "delete"},
    {"/order/confirm", "update"},
    {"/order/cancel", "update"},
    {"/inventory/cycle-count/count", "update"},
    {"/inventory/cycle-count/close", "update"},
    {"/settings/digital-invoice/save", "update"},
    {"/settings/digital-invoice/activate", "update"},
    {"/settings/digital-invoice/deactivate", "update"},
    {"/settings/digital-invoice/fiscal", "update"},
    {"/settings/digital-invoice/retry", "update"},
    {"/settings/digital-invoice/delivery/save", "update"},
    // Testing the printer's connection changes nothing.
    {"/settings/digital-invoice/ping", "read"},
};

// prefijoDeRuta with "*" standing for any one segment of the path.
bool prefijoDeRegla(std::string_view path, std::string_view regla) {
  if (regla.starts_with('=')) return path == regla.substr(1);
  if (regla.find('*') == std::string_view::npos) return prefijoDeRuta(path, regla);
  while (!regla.empty()) {
    if (path.empty() || path.front() != '/' || regla.front() != '/') return false;
    path.remove_prefix(1);
    regla.remove_prefix(1);
    const std::size_t fp = std::min(path.find('/'), path.size());
    const std::size_t fr = std::min(regla.find('/'), regla.size());
    const std::string_view sp = path.substr(0, fp), sr = regla.substr(0, fr);
    if (sp.empty() || (sr != "*" && sr != sp)) return false;
    path.remove_prefix(fp);
    regla.remove_prefix(fr);
  }
  return path.empty() || path.front() == '/';
}

// The grant column of an action; any other action reads `read`. Only these
// four names ever reach a statement text.
std::string_view columnaDeAccion(std::string_view action) {
  if (action == "create") return "`create`";
  if (action == "update") return "`update`";
  if (action == "delete") return "`delete`";
  return "`read`";
}

// A refusal of the permission layer: a page when a browser navigates to the
// path (a GET that asks for HTML), JSON for everything else. The pages' own
// scripts post and fetch without naming JSON, and read the refusal's text.
void negar(Server& s, http::Request& r, http::Response& w, std::string_view mensaje, int status) {
  const bool navegacion = (r.method() == "GET" || r.method() == "HEAD") &&
                          r.header("Accept").find("text/html") != std::string::npos;
  if (!navegacion) return jsonError(w, mensaje, status);
  paginaDeError(s, r, w, mensaje, "/home", status);
}

std::string unir(const std::vector<std::string>& dirs, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i) out += sep;
    out += dirs[i];
  }
  return out;
}

// The action of a right as Roles y Permisos names it to a person.
std::string_view accionEnEspanol(std::string_view accion) {
  if (accion == "create") return "crear";
  if (accion == "read") return "leer";
  if (accion == "update") return "modificar";
  if (accion == "delete") return "eliminar";
  return accion;
}

}  // namespace

std::string textoSinPermiso(const std::vector<std::string>& directorios, std::string_view accion) {
  std::vector<std::string> nombrados;
  for (const auto& d : directorios)
    if (!d.empty()) nombrados.push_back(d);
  if (nombrados.empty()) return "Su rol no tiene permiso para esta acción en Roles y Permisos.";
  return fmt::format("Su rol no tiene el permiso «{}» ({}) en Roles y Permisos.", unir(nombrados, "» o «"),
                     accionEnEspanol(accion));
}

std::string textoSoloLectura(std::string_view accion) {
  return fmt::format("Su rol es de solo lectura: no puede {} en este módulo.", accionEnEspanol(accion));
}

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
    if (prefijoDeRegla(path, r.prefijo)) return &r.directorios;
  return nullptr;
}

std::string actionFromMethod(std::string_view method) {
  if (method == "POST") return "create";
  if (method == "PUT" || method == "PATCH") return "update";
  if (method == "DELETE") return "delete";
  return "read";
}

std::string accionDeRuta(std::string_view method, std::string_view path) {
  if (method == "POST" && postDeLectura(path)) return "read";
  if (method == "POST")
    for (const auto& a : kAccionesDePost)
      if (prefijoDeRuta(path, a.prefijo)) return std::string(a.accion);
  return actionFromMethod(method);
}

bool derechoDePantalla(Server& s, const http::Request& r) {
  const auto* dirs = directoriosDeRuta(r.path());
  if (dirs == nullptr) return false;
  const std::string accion = accionDeRuta(r.method(), r.path());
  for (const auto& d : *dirs)
    if (!d.empty() && hasPermission(s, r, d, accion)) return true;
  return false;
}

std::string sqlNivelDeRol(std::string_view usuario) {
  return "SELECT IFNULL(r.level, '') FROM sec_userrole ur JOIN sec_role r ON r.id = ur.roleid WHERE ur.user_id = " +
         std::string(usuario) + " LIMIT 1";
}

std::string sqlTipoDeUsuario(std::string_view usuario) {
  return "SELECT user_type FROM user_login WHERE user_id = " + std::string(usuario) + " LIMIT 1";
}

Result<std::string> loadUserRole(db::Executor& db, std::string_view userID) {
  static const std::string kSQL = sqlNivelDeRol("?");
  auto row = db.queryRow(kSQL, {userID});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(errSinFilas());
  return (**row)[0].text();
}

std::string levelDeTipoDeUsuario(db::Executor* db, std::string_view userID) {
  if (db == nullptr || userID.empty()) return {};
  static const std::string kSQL = sqlTipoDeUsuario("?");
  auto v = db->scalar(kSQL, {userID});
  if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return "admin";
  return {};
}

namespace {

// Where the rights of a request are read: the request's database through
// `q` (the pool itself, or one read snapshot of it), and the control store,
// read through `q` as well when it is the same database.
struct LecturaDerechos {
  db::Executor* q = nullptr;  // the request's database; nullptr when there is none
  db::DB control;             // the control store when it is another database
  db::Executor* alControl = nullptr;
};

LecturaDerechos lecturaDerechos(Server& s, const db::DB& req, db::Executor* q) {
  LecturaDerechos l;
  l.q = req ? q : nullptr;
  if (auto c = controlStore(s); c && *c) {
    if (*c == req) {
      l.alControl = l.q;
    } else {
      l.control = *c;
      l.alControl = l.control.get();
    }
  }
  return l;
}

std::string nivelEn(const LecturaDerechos& l, const SessionData& sess) {
  std::string level;
  if (l.q) {
    auto r = loadUserRole(*l.q, sess.UserID);
    if (r) level = *r;
  }
  if (level.empty() && l.alControl) {
    auto r = loadUserRole(*l.alControl, sess.UserID);
    if (r) level = *r;
  }
  if (level.empty()) level = levelDeTipoDeUsuario(l.q, sess.UserID);
  if (level.empty() && l.alControl) level = levelDeTipoDeUsuario(l.alControl, sess.UserID);
  if (level.empty()) level = "employee";
  return level;
}

// hasPermission's answer for the session `sess`, its grants read as `l` says.
bool permisoEn(const LecturaDerechos& l, const SessionData& sess, std::string_view directory, std::string_view action) {
  if (sess.UserLevel == "admin" || sess.UserLevel == "master") return true;
  if (action != "create" && action != "read" && action != "update" && action != "delete") return false;
  std::string sql = fmt::format(
      "SELECT rp.{} FROM sec_userrole ur JOIN role_permission rp ON rp.role_id = ur.roleid "
      "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE ur.user_id = ? AND sm.directory = ? LIMIT 1",
      columnaDeAccion(action));
  for (db::Executor* q : {l.q, l.control ? l.alControl : nullptr}) {
    if (q == nullptr) continue;
    auto v = q->scalar(sql, {sess.UserID, directory});
    if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return true;
  }
  return false;
}

}  // namespace

std::string nivelDeSesion(Server& s, const http::Request&, const db::DB& db, const SessionData& sess) {
  return nivelEn(lecturaDerechos(s, db, db.get()), sess);
}

std::vector<db::DB> roleDBs(Server& s, const http::Request& r) {
  std::vector<db::DB> out;
  db::DB req = dbFor(s, r);
  if (req) out.push_back(req);
  if (auto c = controlStore(s); c && *c && *c != req) out.push_back(*c);
  return out;
}

bool moduloPorPantallas(int moduleID) { return moduleID > 0; }

bool canAccessModule(const std::vector<db::DB>&, std::string_view, std::string_view level, int moduleID,
                     std::string_view) {
  if (level == "master" || level == "admin" || moduleID == 0) return true;
  // A grant on one of a module's screens is no right on the others: the
  // screens' directories decide, through hasPermission.
  return !moduloPorPantallas(moduleID);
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
  db::DB req = dbFor(s, r);
  return permisoEn(lecturaDerechos(s, req, req.get()), *sess, directory, action);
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
    jsonError(w, textoSoloLectura(action), 403);
    return false;
  }
  for (const auto& d : directories)
    if (!d.empty() && hasPermission(s, r, d, action)) return true;
  jsonError(w, textoSinPermiso(directories, action), 403);
  return false;
}

bool exigirPermiso(Server& s, http::Response& w, http::Request& r, std::string_view action,
                   std::initializer_list<std::string_view> directories) {
  std::vector<std::string> dirs(directories.begin(), directories.end());
  return exigirPermiso(s, w, r, action, dirs);
}

namespace {

enum class PasoPermiso { Pasa, Niega, SinClasificar };
struct DecisionPermiso {
  PasoPermiso paso = PasoPermiso::Pasa;
  std::string mensaje;
  int status = 0;
};

// Steps 7 to 12 for a user of `level` below the master's who may enter the
// company: the route table against the rights the user holds (`tiene`: the
// action on a directory). The one rule the permission layer and the side
// menu decide by.
DecisionPermiso reglaDeRuta(std::string_view path, std::string_view level, std::string_view action,
                            const std::function<bool(std::string_view)>& tiene,
                            const std::function<bool()>& esRutaAddon) {
  const auto niega = [](std::string_view m, int st) { return DecisionPermiso{PasoPermiso::Niega, std::string(m), st}; };
  // 7, 8.
  if (isCrossTenantRoute(path)) return niega(kEntreEmpresasDenegado, 403);
  if (isMasterRoute(path)) return niega(kSoloSuperAdmin, 403);
  // 9. Add-on pages and administrators pass.
  if (path == "/mod" || path.starts_with("/mod/") || level == "admin") return {};
  // 10. No module grants anything as a whole: its paths are decided by
  // their screens' directories alone, and one without a rule is refused.
  // An employee may only read.
  auto modulo = moduleForRoute(path);
  const auto* dirs = directoriosDeRuta(path);
  if (modulo && moduloPorPantallas(*modulo) && dirs == nullptr) return niega(kSinPermisoModulo, 403);
  if (modulo && level == "employee" && action != "read") return niega(textoSoloLectura(action), 403);
  // 11. Any of the screen's modules grants the action; else the refusal
  // names the rights, as every door that checks a role says it.
  if (dirs != nullptr) {
    bool alguno = false;
    for (const auto& d : *dirs)
      if (!d.empty() && tiene(d)) {
        alguno = true;
        break;
      }
    if (!alguno) return niega(textoSinPermiso(*dirs, action), 403);
  }
  // 12. A route no rule classifies is refused.
  if (!modulo && dirs == nullptr && !esRutaAddon()) return {PasoPermiso::SinClasificar, std::string(kSinRegla), 403};
  return {};
}

// Steps 4 to 12 of the permission layer for a signed-in user: the one
// answer to "may this session open this path", for the chain and for the
// doors that ask it of a screen (the SQL a role may read).
DecisionPermiso decidirPermiso(Server& s, const http::Request& r, const SessionData& sess, std::string_view path,
                               std::string_view metodo) {
  const auto niega = [](std::string_view m, int st) { return DecisionPermiso{PasoPermiso::Niega, std::string(m), st}; };
  // 4. The company's database.
  db::DB db = dbFor(s, r);
  if (!db) return niega(kServicioNoDisponible, 503);
  // Its reads below (the level, the companies, the grants) in one read
  // snapshot, ended before the handler runs: one read transaction of the
  // database instead of one per statement. Without a snapshot, statement by
  // statement on the pool, as the same reads anywhere else.
  auto snapshot = db->beginRead();
  const LecturaDerechos lectura =
      lecturaDerechos(s, db, snapshot ? static_cast<db::Executor*>(&*snapshot) : static_cast<db::Executor*>(db.get()));
  // 5. The master level passes.
  const std::string level = nivelEn(lectura, sess);
  if (level == "master") return {};
  // 6. Read errors count as an empty list. The list is read only when the
  // company's own access rule does not let the user in already.
  std::string empresa = trim(sess.TenantCode, kBlancosLinea);
  if (empresa.empty()) empresa = activeTenantCode(s);
  if (!CanAccessTenant(s, sess.Username, empresa)) {
    auto tenants = loadUserTenants(*lectura.q, sess.UserID);
    if (!canAccessTenant(level, tenants ? *tenants : std::vector<std::string>{}, empresa))
      return niega(kSinAccesoEmpresa, 403);
  }
  // 7-12. The grants are the session's, as hasPermission reads them.
  const std::string action = accionDeRuta(metodo, path);
  return reglaDeRuta(path, level, action,
                     [&](std::string_view d) { return permisoEn(lectura, sess, d, action); },
                     [&] { return s.capas.esRutaAddon && s.capas.esRutaAddon(s, path); });
}

}  // namespace

bool seAbreConLectura(std::string_view path, std::string_view level, const std::map<std::string, bool, std::less<>>& lectura,
                      bool esAddon) {
  if (level == "master") return true;
  if (esRutaPublica(path) || esRutaDeSesion(path)) return true;
  const auto tiene = [&](std::string_view d) {
    auto it = lectura.find(d);
    return it != lectura.end() && it->second;
  };
  return reglaDeRuta(path, level, "read", tiene, [esAddon] { return esAddon; }).paso == PasoPermiso::Pasa;
}

bool puedeAbrirRuta(Server& s, const std::shared_ptr<const SessionData>& sess, std::string_view path) {
  if (!sess) return false;
  if (esRutaPublica(path) || esRutaDeSesion(path)) return true;
  const http::Request r = requestForSession(s, sess);
  return decidirPermiso(s, r, *sess, path, "GET").paso == PasoPermiso::Pasa;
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
    // 4-12.
    switch (auto d = decidirPermiso(s, r, *sess, path, r.method()); d.paso) {
      case PasoPermiso::Pasa:
        break;
      case PasoPermiso::SinClasificar:
        // 12. A page path that only the catch-all takes does not exist: that
        // is a not-found page for every session, not a refusal.
        if ((r.method() == "GET" || r.method() == "HEAD") && s.mux.find(r).pattern == "/")
          return paginaNoEncontrada(s, r, w, "La página que busca no existe o cambió de dirección.", "/home");
        KLOG("AVISO permisos: ruta sin clasificar denegada: {} {} (usuario {})", r.method(), path, sess->Username);
        return negar(s, r, w, d.mensaje, d.status);
      case PasoPermiso::Niega:
        return negar(s, r, w, d.mensaje, d.status);
    }
    // 13.
    next(r, w);
  };
}

}  // namespace kovra::web

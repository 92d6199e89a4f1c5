// The seed's guard is the emptiness of users, not a marker of its own: after
// a rollback the next start tries again, and once an administrator exists
// nothing here runs.
#include "interfaces/web/frame/seed.h"

#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/passwords.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

struct ModuloSemilla {
  int id;
  std::string_view name;
};

constexpr ModuloSemilla kModulos[] = {
    {1, "invoice"},  {2, "customer"}, {3, "product"},  {4, "supplier"},        {5, "purchase"},
    {6, "stock"},    {7, "return"},   {8, "report"},   {9, "accounts"},        {10, "bank"},
    {11, "tax"},     {12, "hrm_management"}, {13, "service"}, {14, "setting"}, {15, "quotation"},
};

struct SubModuloSemilla {
  int id;
  int mid;
  std::string_view name;
  std::string_view directory;
};

// Sub-module 3 (the old till screen, directory gui_pos) is left out: a
// migration removes it as a permission no screen uses, and writing it back
// here would resurrect it on every new database.
constexpr SubModuloSemilla kSubModulos[] = {
    {1, 1, "new_invoice", "new_invoice"},
    {2, 1, "manage_invoice", "manage_invoice"},
    {4, 2, "add_customer", "add_customer"},
    {5, 2, "manage_customer", "manage_customer"},
    {6, 2, "credit_customer", "credit_customer"},
    {7, 2, "paid_customer", "paid_customer"},
    {8, 2, "customer_ledger", "customer_ledger"},
    {9, 2, "customer_advance", "customer_advance"},
    {10, 3, "category", "category"},
    {11, 3, "unit", "unit"},
    {12, 3, "add_product", "create_product"},
    {13, 3, "manage_product", "manage_product"},
    {14, 4, "add_supplier", "add_supplier"},
    {15, 4, "manage_supplier", "manage_supplier"},
    {16, 4, "supplier_ledger", "supplier_ledger"},
    {17, 5, "add_purchase", "add_purchase"},
    {18, 5, "manage_purchase", "manage_purchase"},
    {19, 6, "stock_report", "stock_report"},
    {20, 9, "coa", "coa"},
    {21, 9, "vouchers", "vouchers"},
    {22, 9, "ledger", "ledger"},
    {23, 8, "sales_report", "sales_report"},
    {24, 8, "purchase_report", "purchase_report"},
    {25, 14, "setting", "setting"},
    {26, 14, "users", "users"},
    {27, 14, "roles", "roles"},
    {28, 14, "backup", "backup"},
    {29, 13, "create_service", "create_service"},
    {30, 13, "manage_service", "manage_service"},
    {31, 7, "manage_return", "manage_return"},
    {32, 15, "create_quotation", "create_quotation"},
    {33, 15, "manage_quotation", "manage_quotation"},
    {34, 10, "bank", "bank"},
    {35, 10, "bank_ledger", "bank_ledger"},
    {36, 6, "adjustment", "adjustment"},
    {37, 8, "legal_books", "legal_books"},
    {38, 8, "kardex", "kardex"},
    {39, 14, "audit_log", "audit_log"},
    {40, 14, "exchange_rate", "exchange_rate"},
    {41, 12, "hr_employee", "hr_employee"},
    {42, 12, "hr_payroll", "hr_payroll"},
    {43, 12, "hr_payroll_post", "hr_payroll_post"},
    {44, 12, "hr_tax_rates", "hr_tax_rates"},
    {45, 12, "crm", "crm"},
};

struct RolSemilla {
  int id;
  std::string_view type;
  std::string_view level;
  std::string_view description;
};

constexpr RolSemilla kRoles[] = {
    {1, "Super Admin", "master", "Acceso total al sistema"},
    {2, "Admin", "admin", "Administrador de empresa"},
    {3, "Manager", "manager", "Gerente"},
    {4, "Employee", "employee", "Empleado"},
};

// A reserved domain: the address is a placeholder that users replace on the
// company screen.
constexpr std::string_view kCorreoEmpresa = "empresa@example.com";

// First receivable code of the customer sub-ledger when the chart holds none.
constexpr std::int64_t kPrimeraCuentaCliente = 113100000001;

Status sembrarRolesTx(db::Tx& tx) {
  for (const auto& r : kRoles) {
    auto count = tx.scalar("SELECT COUNT(*) FROM sec_role WHERE id = ?", {r.id});
    if (!count) return std::unexpected(count.error().wrapped(fmt::format("comprobando el rol {}: ", quote(r.type))));
    if (*count && (*count)->integer() > 0) {
      auto u = tx.exec("UPDATE sec_role SET type = ?, level = ?, description = ?, is_system = 1 WHERE id = ?",
                       {r.type, r.level, r.description, r.id});
      if (!u) return std::unexpected(u.error().wrapped(fmt::format("normalizando el rol {}: ", quote(r.type))));
    } else {
      auto i = tx.exec("INSERT INTO sec_role (id, type, level, description, is_system) VALUES (?,?,?,?,1)",
                       {r.id, r.type, r.level, r.description});
      if (!i) return std::unexpected(i.error().wrapped(fmt::format("sembrando el rol {}: ", quote(r.type))));
    }
  }
  return {};
}

// The walk-in customer ("Cliente Contado", the name clerks read), its
// receivable account and its sub-code. Nothing
// here stops the seed: a failed customer insert skips the rest silently, a
// failed account or sub-code is only logged.
void sembrarClienteGenericoTx(db::Tx& tx, const std::string& ahora, const std::string& hoy) {
  // address2 has no default; an empty text is what a lenient insert would
  // have stored there. The walk-in customer is a final consumer without a
  // document ("ninguno"): left to the column's default "rif", every invoice
  // to it would be refused for lacking a RIF.
  auto cust = tx.exec(
      "INSERT INTO customer_information (customer_name, customer_mobile, address2, status, create_by, "
      "documento_tipo) VALUES (?,?,?,?,?,?)",
      {"Cliente Contado", "", "", 1, "1", "ninguno"});
  if (!cust) return;
  const std::int64_t id = cust->lastInsertId;

  std::int64_t code = 0;
  auto max = tx.scalar("SELECT MAX(HeadCode) FROM acc_coa WHERE HeadLevel = 4 AND HeadCode LIKE '113100%'");
  if (max && *max && !(*max)->isNull()) code = (*max)->integer() + 1;
  if (code <= 1) code = kPrimeraCuentaCliente;

  // Its parent label is the default chart's receivable account, "Clientes",
  // as the customer screens write it.
  auto acc = tx.exec(
      "INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, IsGL, "
      "HeadType, IsBudget, IsDepreciation, DepreciationRate, customer_id, CreateBy, CreateDate, UpdateBy, "
      "UpdateDate, isSubType, subType) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {code, fmt::format("{}-Cliente Contado", id), "Clientes", 4, 1, 1, 0, "A", 0, 0, 0,
       std::to_string(id), "1", ahora, "1", ahora, 0, 1});
  if (!acc) KLOG("admin: no se pudo crear la cuenta contable del cliente genérico: {}", acc.error());

  auto sub = tx.exec(
      "INSERT INTO acc_subcode (subTypeId, name, referenceNo, status, created_by, created_date, updated_by) "
      "VALUES (?,?,?,?,?,?,?)",
      {3, "Cliente Contado", id, 1, 1, hoy, 1});
  if (!sub) KLOG("admin: no se pudo crear la subcuenta del cliente genérico: {}", sub.error());
}

}  // namespace

Result<std::string> randomPassword() {
  static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // 56 symbols: bytes at 224 and above are drawn again so each is equally likely.
  constexpr unsigned limit = 256 - (256 % kAlphabet.size());
  std::string out;
  while (out.size() < 16) {
    std::array<unsigned char, 32> buf{};
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
      return fail("la fuente de azar seguro no respondió");
    }
    for (unsigned char b : buf) {
      if (out.size() == 16) break;
      if (b < limit) out.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return out;
}

// Phases: 1 the guard, 2 user name and password, 3 the announcement, 4 the
// hash, 5 the rows (a to m) in one transaction, 6 the commit, 7 the result
// on the console.
Status InitializeAdminUser(db::Pool& db, std::string_view /*dialect*/, std::string_view username,
                           std::string_view password) {
  // Nothing to do once any user exists.
  auto count = db.scalar("SELECT COUNT(*) FROM users");
  if (!count) return std::unexpected(count.error().wrapped("failed to check users: "));
  if (*count && (*count)->integer() > 0) return {};

  // User name and password.
  std::string nombre(trimView(username, kBlancosLinea));
  if (nombre.empty()) nombre = "admin";
  std::string clave(password);
  if (trimView(clave, kBlancosLinea).empty()) {
    auto gen = randomPassword();
    if (!gen) return std::unexpected(gen.error().wrapped("no se pudo generar la contraseña del administrador: "));
    clave = *gen;
    // The only place a generated password is ever shown; never logged.
    fmt::print("=== ADMIN USER CREATED ===\nUsername: {}\nPassword: {}\n=============================\n"
               "IMPORTANT: change this password after first login.\n",
               nombre, clave);
  }

  // Announce the seed.
  fmt::print("No users found. Creating admin user {}...\n", quote(nombre));

  // The password is hashed before the transaction opens.
  auto hash = hashPassword(clave);
  if (!hash) return std::unexpected(hash.error().wrapped("failed to hash password: "));

  // One transaction; the guard rolls back every way out before the commit.
  auto txr = db.begin();
  if (!txr) return std::unexpected(txr.error());
  db::Tx& tx = *txr;
  const auto instante = tx.ahora();
  const std::string ahora = fechaHoraLocal(instante);
  const std::string hoy = fechaLocal(instante);
  const std::string anio = std::to_string(anioLocal(instante));

  auto step = [](Result<db::ExecResult> r, std::string_view prefix) -> Status {
    if (!r) return std::unexpected(r.error().wrapped(prefix));
    return {};
  };

  // a, b: the administrator and its login.
  TRY_VOID(step(tx.exec("INSERT INTO users (user_id, first_name, last_name, company_name, phone, status) "
                        "VALUES (?,?,?,?,?,?)",
                        {"1", "System", "Admin", "Kovra", "0000000000", 1}),
                "failed to insert user: "));
  TRY_VOID(step(tx.exec("INSERT INTO user_login (user_id, username, password, user_type, status) "
                        "VALUES (?,?,?,?,?)",
                        {"1", nombre, *hash, 1, 1}),
                "failed to insert login: "));

  // c: the company. The start-up bootstrap runs first and may already have
  // written row '1' with the default name and RIF; a second row with the
  // same id would split the company in two, so the existing row only gets
  // the contact data it still lacks.
  {
    auto existe = tx.scalar("SELECT COUNT(*) FROM company_information WHERE company_id='1'");
    if (!existe) return std::unexpected(existe.error().wrapped("failed to insert company: "));
    if (*existe && (*existe)->integer() > 0) {
      TRY_VOID(step(tx.exec("UPDATE company_information SET "
                            "email = CASE WHEN email = '' THEN ? ELSE email END, "
                            "address = CASE WHEN address = '' THEN ? ELSE address END, "
                            "mobile = CASE WHEN mobile = '' THEN ? ELSE mobile END "
                            "WHERE company_id = '1'",
                            {kCorreoEmpresa, "Dirección principal", "+0000000000"}),
                    "failed to insert company: "));
    } else {
      TRY_VOID(step(tx.exec("INSERT INTO company_information (company_id, company_name, email, address, mobile, "
                            "website, status) VALUES (?,?,?,?,?,?,?)",
                            {"1", "Mi Empresa", kCorreoEmpresa, "Dirección principal", "+0000000000", "", 1}),
                    "failed to insert company: "));
    }
  }

  TRY_VOID(step(tx.exec("INSERT INTO web_setting (setting_id, logo, invoice_logo, favicon, currency, timezone, "
                        "currency_position, footer_text, language, rtr, captcha, is_qr, is_autoapprove_v, "
                        "discount_type) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                        {1, "", "", "", "Bs.", "America/Caracas", "0", "Kovra", "spanish", "0", 1, 0, 1, 1}),
                "failed to insert web_setting: "));

  // e: the financial year, unless the start-up bootstrap already made it
  // (two open rows for one year would make the current year ambiguous).
  {
    auto existe = tx.scalar("SELECT COUNT(*) FROM financial_year WHERE yearName = ?", {anio});
    if (!existe) return std::unexpected(existe.error().wrapped("failed to insert financial_year: "));
    if (!*existe || (*existe)->integer() == 0) {
      TRY_VOID(step(tx.exec("INSERT INTO financial_year (yearName, startDate, endDate, isCloseReq, status, "
                            "created_by) VALUES (?,?,?,?,?,?)",
                            {anio, anio + "-01-01", anio + "-12-31", 0, 1, 1}),
                    "failed to insert financial_year: "));
    }
  }

  // f, g, h: VAT, print and currency settings.
  TRY_VOID(step(tx.exec("INSERT INTO vat_tax_setting (dynamic_tax, fixed_tax) VALUES (?,?)", {0, 1}),
                "failed to insert vat_tax_setting: "));
  TRY_VOID(step(tx.exec("INSERT INTO print_setting (header, footer) VALUES (?,?)", {200, 100}),
                "failed to insert print_setting: "));
  TRY_VOID(step(tx.exec("INSERT INTO currency_tbl (currency_name, icon) VALUES (?,?)", {"USD", "$"}),
                "failed to insert currency: "));

  // i, j: the module catalogue; rows a migration already made are kept.
  for (const auto& m : kModulos) {
    TRY_VOID(step(tx.exec("INSERT IGNORE INTO module (id, name, status) VALUES (?,?,1)", {m.id, m.name}),
                  fmt::format("failed to insert module {}: ", m.name)));
  }
  for (const auto& s : kSubModulos) {
    TRY_VOID(step(tx.exec("INSERT IGNORE INTO sub_module (id, mid, name, directory, status) VALUES (?,?,?,?,1)",
                          {s.id, s.mid, s.name, s.directory}),
                  fmt::format("failed to insert sub_module {}: ", s.directory)));
  }

  // k: the four system roles.
  TRY_VOID(sembrarRolesTx(tx));

  // l: the master role for the administrator.
  TRY_VOID(step(tx.exec("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES (?,?,?,?)",
                        {"1", 1, "bootstrap", ahora}),
                "no se pudo atar el rol maestro al administrador: "));

  // m: the walk-in customer.
  sembrarClienteGenericoTx(tx, ahora, hoy);

  TRY_VOID(tx.commit());

  // Announce the result.
  fmt::print("=== ADMIN USER CREATED ===\nUsername: {}\n=============================\n"
             "IMPORTANT: change this password after first login.\n",
             nombre);
  std::fflush(stdout);
  return {};
}

}  // namespace kovra::web

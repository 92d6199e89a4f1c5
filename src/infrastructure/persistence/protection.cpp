// Master records that documents refer to must not disappear while something
// still refers to them. The triggers below say so in the database, whatever
// path the delete takes; the application's own check before a delete is the
// delete guard (delete_guard.h).
#include "infrastructure/persistence/protection.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "lib/core/text.h"

namespace kovra::db {
namespace {

struct ColumnRef {
  const char* table;
  const char* column;
};

struct Regla {
  const char* nombre;
  const char* tabla;
  const char* condicion;
  const char* mensaje;
  // The tables and columns the condition reads; all must exist for the
  // trigger to be installed.
  std::vector<ColumnRef> needs;
};

const std::vector<Regla>& reglas() {
  static const std::vector<Regla> r = {
      {"cliente_tiene_facturas", "customer_information",
       "EXISTS (SELECT 1 FROM invoice WHERE customer_id = OLD.customer_id)",
       "No se puede eliminar el cliente: tiene facturas registradas. Dejelo inactivo o registre el reverso en lugar de "
       "eliminarlo.",
       {{"customer_information", "customer_id"}, {"invoice", "customer_id"}}},
      {"cliente_tiene_notas_credito", "customer_information",
       "EXISTS (SELECT 1 FROM credit_note WHERE customer_id = OLD.customer_id)",
       "No se puede eliminar el cliente: tiene notas de crédito registradas.",
       {{"customer_information", "customer_id"}, {"credit_note", "customer_id"}}},
      {"cliente_tiene_notas_debito", "customer_information",
       "EXISTS (SELECT 1 FROM debit_note WHERE customer_id = OLD.customer_id)",
       "No se puede eliminar el cliente: tiene notas de débito registradas.",
       {{"customer_information", "customer_id"}, {"debit_note", "customer_id"}}},
      {"cliente_tiene_cobros", "customer_information",
       "EXISTS (SELECT 1 FROM debt_collection WHERE customer_id = OLD.customer_id)",
       "No se puede eliminar el cliente: tiene cobros registrados.",
       {{"customer_information", "customer_id"}, {"debt_collection", "customer_id"}}},
      {"proveedor_tiene_compras", "supplier_information",
       "EXISTS (SELECT 1 FROM product_purchase WHERE supplier_id = OLD.supplier_id)",
       "No se puede eliminar el proveedor: tiene compras registradas.",
       {{"supplier_information", "supplier_id"}, {"product_purchase", "supplier_id"}}},
      {"proveedor_tiene_cxp", "supplier_information",
       "EXISTS (SELECT 1 FROM accounts_payable WHERE supplier_id = OLD.supplier_id)",
       "No se puede eliminar el proveedor: tiene cuentas por pagar registradas.",
       {{"supplier_information", "supplier_id"}, {"accounts_payable", "supplier_id"}}},
      // Movement rows carry the product's internal id (product_information.id),
      // not its code as the document lines do.
      {"producto_tiene_kardex", "product_information",
       "EXISTS (SELECT 1 FROM stock_movement WHERE product_id = OLD.id)",
       "No se puede eliminar el producto: tiene movimientos de inventario (kardex).",
       {{"product_information", "id"}, {"stock_movement", "product_id"}}},
      {"producto_tiene_compras", "product_information",
       "EXISTS (SELECT 1 FROM product_purchase_details WHERE product_id = OLD.product_id)",
       "No se puede eliminar el producto: tiene compras registradas.",
       {{"product_information", "product_id"}, {"product_purchase_details", "product_id"}}},
      {"producto_tiene_ventas", "product_information",
       "EXISTS (SELECT 1 FROM invoice_details WHERE product_id = OLD.product_id)",
       "No se puede eliminar el producto: tiene ventas registradas.",
       {{"product_information", "product_id"}, {"invoice_details", "product_id"}}},
      {"almacen_tiene_stock", "warehouse", "EXISTS (SELECT 1 FROM stock_movement WHERE warehouse_id = OLD.code)",
       "No se puede eliminar el almacén: tiene stock asignado.",
       {{"warehouse", "code"}, {"stock_movement", "warehouse_id"}}},
      // The three links below follow the built-in schema: tills and branches
      // are keyed by id, a till's sales are counted on its shifts, and a
      // user's sessions carry the user's user_id; a session whose expiry has
      // passed is no longer active (expires_at is local date-time text).
      {"caja_tiene_ventas", "cash_registers",
       "EXISTS (SELECT 1 FROM pos_turns WHERE register_id = OLD.id AND sales_count > 0)",
       "No se puede eliminar la caja: tiene ventas registradas.",
       {{"cash_registers", "id"}, {"pos_turns", "register_id"}, {"pos_turns", "sales_count"}}},
      {"sucursal_tiene_cajas", "branches", "EXISTS (SELECT 1 FROM cash_registers WHERE branch_id = OLD.id)",
       "No se puede eliminar la sucursal: tiene cajas registradas.",
       {{"branches", "id"}, {"cash_registers", "branch_id"}}},
      {"usuario_tiene_sesiones", "users",
       "EXISTS (SELECT 1 FROM web_sessions WHERE user_id = OLD.user_id AND (expires_at = '' OR expires_at > "
       "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))",
       "No se puede eliminar el usuario: tiene sesiones activas.",
       {{"users", "user_id"}, {"web_sessions", "user_id"}, {"web_sessions", "expires_at"}}},
  };
  return r;
}

std::string triggerStatement(const Regla& r) {
  std::string cond(r.condicion);
  std::replace(cond.begin(), cond.end(), '\n', ' ');
  std::replace(cond.begin(), cond.end(), '\t', ' ');
  return fmt::format("CREATE TRIGGER trg_protege_{} BEFORE DELETE ON {}\nWHEN {}\nBEGIN\n\tSELECT RAISE(ABORT, '{}');\nEND",
                     r.nombre, r.tabla, cond, r.mensaje);
}

bool applicable(const DB& db, const Regla& r) {
  for (const ColumnRef& c : r.needs) {
    auto n = db->scalar("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {c.table, c.column});
    if (!n || !*n || (*n)->integer() == 0) return false;
  }
  return true;
}

std::string cutChars(std::string_view s, std::size_t n) {
  std::size_t chars = 0, i = 0;
  while (i < s.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    ++chars;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

const char* kMensajeFK =
    "No se puede eliminar: otros documentos dependen de este registro. Dejelo inactivo o registre el reverso en lugar "
    "de eliminarlo.";

}  // namespace

std::vector<std::string> SentenciasProteccion(std::string_view) {
  std::vector<std::string> out;
  for (const Regla& r : reglas()) {
    out.push_back(fmt::format("DROP TRIGGER IF EXISTS trg_protege_{}", r.nombre));
    out.push_back(triggerStatement(r));
  }
  return out;
}

Status AplicarProteccionUnaVez(const DB& db, std::string_view dialect) {
  // 1. Once per pool; a failure is not retried before the next start.
  // Kept by identity of the pool object, not its address: a pool opened
  // later at the same address is a different pool.
  static std::mutex mu;
  static std::set<std::weak_ptr<Pool>, std::owner_less<>> protegidas;
  {
    std::lock_guard g(mu);
    std::erase_if(protegidas, [](const std::weak_ptr<Pool>& w) { return w.expired(); });
    if (db && !protegidas.insert(db).second) return {};
  }
  // 2. No database, nothing to protect.
  if (!db) return fail("sin base de datos");
  // 3. Pairs of drop + create, in rule order.
  const auto stmts = SentenciasProteccion(dialect);
  for (std::size_t i = 0; i < reglas().size(); ++i) {
    const std::string& drop = stmts[2 * i];
    const std::string& create = stmts[2 * i + 1];
    if (auto r = db->exec(drop); !r)
      return std::unexpected(r.error().withText(fmt::format("{} <- {}", r.error().message(), cutChars(drop, 140))));
    if (!applicable(db, reglas()[i])) continue;
    if (auto r = db->exec(create); !r)
      return std::unexpected(r.error().withText(fmt::format("{} <- {}", r.error().message(), cutChars(create, 140))));
  }
  return {};
}

std::string MensajeDeIntegridadTexto(std::string_view errorText) {
  const std::string text = trim(errorText);
  static const RE2 re(R"(constraint failed:[ \t]*([^\n]*))");
  std::string rest;
  if (RE2::PartialMatch(text, re, &rest)) {
    rest = trim(rest);
    if (rest.starts_with("FOREIGN KEY constraint failed")) return kMensajeFK;
    for (const char* p : {"UNIQUE constraint failed", "NOT NULL constraint failed", "CHECK constraint failed"})
      if (rest.starts_with(p)) return "";
    // limpio: the trigger's message without the "(1811)" code.
    static const RE2 code(R"(\s*\(\d+\)\s*$)");
    RE2::Replace(&rest, code, "");
    rest = trim(rest);
    if (lowerAscii(rest) == "foreign key constraint failed") return "";
    return rest;
  }
  if (lowerAscii(text).find("foreign key constraint failed") != std::string::npos) return kMensajeFK;
  return "";
}

std::string MensajeDeIntegridad(const Error* e) {
  if (!e) return "";
  return MensajeDeIntegridadTexto(e->message());
}

std::pair<std::string, bool> mensajeDeIntegridadParaPantalla(std::string_view errorText) {
  std::string m = MensajeDeIntegridadTexto(errorText);
  if (m.empty()) return {std::string(errorText), false};
  return {m, true};
}

}  // namespace kovra::db

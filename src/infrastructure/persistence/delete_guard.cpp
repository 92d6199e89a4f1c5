// The delete guard. It complements the delete-protection triggers: the
// triggers stop a protected delete whatever path it takes, the guard tells
// the user beforehand, in full, what refers to the record (and guards
// purchases, which have no trigger).
#include "infrastructure/persistence/delete_guard.h"

namespace kovra::db {

const TipoBorrado& borradoCliente() {
  static const TipoBorrado t{
      "el cliente",
      "Conserve el registro y corrija el nombre o el RIF si están mal: las facturas ya emitidas, su cuenta por cobrar "
      "y el libro de ventas dependen de ellos.",
      {
          {"facturas", "SELECT COUNT(*) FROM invoice WHERE customer_id = ?"},
          {"cobros registrados", "SELECT COUNT(*) FROM debt_collection WHERE customer_id = ?"},
          {"cotizaciones", "SELECT COUNT(*) FROM quotation WHERE customer_id = ?"},
          {"movimientos contables",
           "SELECT COUNT(*) FROM acc_transaction t JOIN acc_subcode s ON s.id = t.subCode "
           "WHERE t.subType = 3 AND s.subTypeId = 3 AND s.referenceNo = ?"},
      }};
  return t;
}

const TipoBorrado& borradoProveedor() {
  static const TipoBorrado t{
      "el proveedor",
      "Conserve el registro y corrija el nombre o el RIF si están mal: sus compras, sus retenciones y el libro de "
      "compras dependen de ellos.",
      {
          {"compras", "SELECT COUNT(*) FROM product_purchase WHERE supplier_id = ?"},
          {"cuentas por pagar", "SELECT COUNT(*) FROM accounts_payable WHERE supplier_id = ?"},
          {"retenciones de IVA", "SELECT COUNT(*) FROM vat_retention WHERE supplier_id = ?"},
          {"retenciones de ISLR", "SELECT COUNT(*) FROM islr_retention WHERE supplier_id = ?"},
          {"movimientos contables",
           "SELECT COUNT(*) FROM acc_transaction t JOIN acc_subcode s ON s.id = t.subCode "
           "WHERE t.subType = 4 AND s.subTypeId = 4 AND s.referenceNo = ?"},
      }};
  return t;
}

const TipoBorrado& borradoProducto() {
  static const TipoBorrado t{"el producto",
                             "En lugar de eliminarlo, marque el producto inactivo desde el catálogo.",
                             {
                                 {"facturas", "SELECT COUNT(*) FROM invoice_details WHERE product_id = ?"},
                                 {"compras", "SELECT COUNT(*) FROM product_purchase_details WHERE product_id = ?"},
                                 // Movement rows carry the internal id of the product, not its code.
                                 {"movimientos de stock",
                                  "SELECT COUNT(*) FROM stock_movement WHERE product_id IN (SELECT id FROM "
                                  "product_information WHERE product_id = ?)"},
                                 {"listas de precio", "SELECT COUNT(*) FROM product_price_list WHERE product_id = ?"},
                             }};
  return t;
}

const TipoBorrado& borradoCompra() {
  static const TipoBorrado t{
      "la compra",
      "En lugar de eliminarla, registre el reverso —ajuste de inventario y asiento— para que el libro de compras siga "
      "cuadrando.",
      {
          {"asientos contables", "SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = ?"},
          {"asientos publicados", "SELECT COUNT(*) FROM acc_transaction WHERE referenceNo = ?"},
          {"renglones de mercancía", "SELECT COUNT(*) FROM product_purchase_details WHERE purchase_id = ?"},
          {"cuentas por pagar", "SELECT COUNT(*) FROM accounts_payable WHERE purchase_id = ?"},
          {"retenciones de IVA", "SELECT COUNT(*) FROM vat_retention WHERE purchase_id = ?"},
          {"retenciones de ISLR", "SELECT COUNT(*) FROM islr_retention WHERE purchase_id = ?"},
      }};
  return t;
}

Result<std::vector<referencia>> contarReferencias(Executor& db, const Value& key,
                                                  const std::vector<ReglaBorrado>& rules) {
  std::vector<referencia> out;
  for (const ReglaBorrado& r : rules) {
    auto n = db.scalar(r.sql, {key});
    if (!n) return std::unexpected(n.error().wrapped(r.label + ": "));
    out.push_back({r.label, *n ? (*n)->integer() : 0});
  }
  return out;
}

std::string enumerar(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " y " : ", ";
    out += items[i];
  }
  return out;
}

std::pair<std::string, bool> revisarBorrado(std::string_view label, std::string_view hint,
                                            const std::vector<referencia>& refs) {
  std::vector<std::string> items;
  for (const referencia& r : refs)
    if (r.Cuantos > 0) items.push_back(fmt::format("{} {}", r.Cuantos, r.Que));
  if (items.empty()) return {"", false};
  std::string msg = fmt::format("No se puede eliminar {}: tiene {}.", label, enumerar(items));
  if (!hint.empty()) msg += fmt::format(" {}", hint);
  return {msg, true};
}

std::string guardarBorrado(Executor& db, const Value& key, std::string_view label, std::string_view hint,
                           const std::vector<ReglaBorrado>& rules) {
  auto refs = contarReferencias(db, key, rules);
  if (!refs)
    return fmt::format(
        "No se pudo comprobar si {} tiene movimiento ({}). No se eliminó nada por precaución; revise el registro de "
        "migraciones de la base antes de reintentar.",
        label, refs.error().message());
  return revisarBorrado(label, hint, *refs).first;
}

}  // namespace kovra::db

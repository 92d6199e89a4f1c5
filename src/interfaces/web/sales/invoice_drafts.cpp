// A draft invoice found by its address, removed with what it left in the
// books, and read back as the document it was saved from. A draft is saved
// by the invoice's own issue (emitirFacturaTx), which keeps its header and
// lines and nothing else.
#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/invoice_command.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

Result<std::optional<std::int64_t>> resolverBorradorTx(db::Executor& q, std::int64_t direccion) {
  if (direccion <= 0) return std::optional<std::int64_t>{};
  // A draft's own row id first; then a draft stored before drafts gave up
  // their invoice numbers, by that number (old links, a tool's old draft_id).
  for (const char* sql : {"SELECT id FROM invoice WHERE id = ? AND COALESCE(is_draft, 'no') = 'yes'",
                          "SELECT id FROM invoice WHERE invoice = ? AND invoice > 0 AND COALESCE(is_draft, 'no') = 'yes' "
                          "ORDER BY id LIMIT 1"}) {
    auto v = q.scalar(sql, {direccion});
    if (!v) return std::unexpected(v.error());
    if (*v && !(*v)->isNull()) return std::optional<std::int64_t>((*v)->integer());
  }
  return std::optional<std::int64_t>{};
}

Result<std::string> borrarBorradorTx(db::Tx& tx, std::int64_t direccion) {
  // 1
  ASSIGN_OR_RETURN(const auto hallado, resolverBorradorTx(tx, direccion));
  if (!hallado) {
    auto emitida = tx.scalar("SELECT COUNT(*) FROM invoice WHERE id = ? OR invoice = ?", {direccion, direccion});
    if (!emitida) return std::unexpected(emitida.error());
    // 2
    if (*emitida && (*emitida)->integer() > 0)
      return rechazo(
          "Una factura emitida no se elimina. Use una nota de credito (con su numero de control) para dejarla sin "
          "efecto",
          409);
    return rechazo("Factura no encontrada", 404);
  }
  const std::int64_t rowID = *hallado;
  auto inv = tx.queryRow("SELECT COALESCE(control_no, '') AS control_no FROM invoice WHERE id = ?", {rowID});
  if (!inv) return std::unexpected(inv.error());
  const std::string control = *inv ? (**inv)["control_no"].text() : std::string();
  // 3 A draft stored before drafts stopped posting may carry vouchers, stock
  // movements and payment rows: they go with it, so a deleted or issued
  // draft leaves no trace in the books. An approved voucher is taken out of
  // the ledger first (a closed month refuses it, and the draft stays).
  auto vnos = tx.query("SELECT DISTINCT VNo FROM invoice_voucher WHERE invoice_row_id = ?", {rowID});
  if (!vnos) return std::unexpected(vnos.error());
  for (const auto& v : *vnos) {
    const std::string vno = v["VNo"].text();
    auto asentado = tx.scalar("SELECT COUNT(*) FROM acc_transaction WHERE VNo = ?", {vno});
    if (!asentado) return std::unexpected(asentado.error());
    if (*asentado && (*asentado)->integer() > 0)
      if (auto r = reversarVoucherConTx(tx, vno); !r)
        return std::unexpected(rechazoPor(r.error(), "El borrador no se pudo retirar de la contabilidad: ", 409));
    if (auto x = tx.exec("DELETE FROM acc_vaucher WHERE VNo = ? AND isApproved = 0", {vno}); !x)
      return std::unexpected(x.error());
  }
  // 4
  auto del = tx.exec("DELETE FROM invoice WHERE id = ? AND is_draft = 'yes'", {rowID});
  if (!del) return std::unexpected(del.error());
  if (del->rowsAffected == 0) return rechazo("La factura dejo de ser un borrador: no se elimina", 409);
  // 5
  for (const auto& [sql, arg] : std::initializer_list<std::pair<const char*, db::Value>>{
           {"DELETE FROM stock_movement WHERE reference_type = 'invoice' AND reference_id = ?", db::Value(rowID)},
           {"DELETE FROM invoice_details WHERE invoice_id = ?", db::Value(std::to_string(rowID))},
           {"DELETE FROM invoice_payment_summary WHERE invoice_id = ?", db::Value(rowID)},
           {"DELETE FROM invoice_voucher WHERE invoice_row_id = ?", db::Value(rowID)}})
    if (auto x = tx.exec(sql, {arg}); !x) return std::unexpected(x.error());
  return control;
}

Result<BorradorGuardado> documentoDeBorradorTx(db::Executor& q, std::int64_t direccion, std::string_view saleType) {
  ASSIGN_OR_RETURN(const auto hallado, resolverBorradorTx(q, direccion));
  if (!hallado) return rechazo("Borrador no encontrado.", 404);
  ASSIGN_OR_RETURN(auto cab,
                   q.queryRow("SELECT customer_id, CAST(date AS TEXT) AS fecha, COALESCE(customer_rif, '') AS rif, "
                              "COALESCE(invoice_discount, 0) AS invoice_discount, COALESCE(shipping_cost, 0) AS "
                              "shipping_cost, COALESCE(total_tax, 0) AS total_tax, COALESCE(prevous_due, 0) AS "
                              "prevous_due, COALESCE(currency_code, 'VES') AS currency_code, COALESCE(warehouse_id, '') "
                              "AS warehouse_id FROM invoice WHERE id = ?",
                              {*hallado}));
  if (!cab) return rechazo("Borrador no encontrado.", 404);
  const db::Row& f = *cab;
  BorradorGuardado b;
  auto& d = b.doc;
  d.customerID = f["customer_id"].integer();
  d.rif = f["rif"].text();
  d.saleType = std::string(saleType);
  d.invoiceDiscount = f["invoice_discount"].real();
  d.shipping = f["shipping_cost"].real();
  d.totalTax = f["total_tax"].real();
  d.previous = f["prevous_due"].real();
  d.moneda = f["currency_code"].text();
  d.warehouse = f["warehouse_id"].text();
  // The draft's "Detalles" were its own note (a tool's marks it as the
  // agent's): the invoice it becomes starts without them, as it always did.
  d.borrador = std::to_string(*hallado);
  b.fecha = f["fecha"].text().substr(0, 10);
  // Each line as it was saved: its figures and its VAT, never today's
  // catalogue.
  ASSIGN_OR_RETURN(auto lineas,
                   q.query("SELECT product_id, COALESCE(description, '') AS description, quantity, rate, total_price, "
                           "COALESCE(discount, 0) AS discount, COALESCE(discount_pct, 0) AS discount_pct, "
                           "COALESCE(vat_amnt, 0) AS vat_amnt, COALESCE(NULLIF(vat_amnt_per, ''), '0') AS vat_amnt_per "
                           "FROM invoice_details WHERE invoice_id = ? ORDER BY id",
                           {std::to_string(*hallado)}));
  for (const auto& l : lineas) {
    RenglonDocumento r;
    r.producto = l["product_id"].text();
    r.descripcion = l["description"].text();
    r.cantidad = l["quantity"].real();
    r.precio = l["rate"].real();
    r.total = l["total_price"].real();
    r.descuento = l["discount"].real();
    r.descuentoPct = l["discount_pct"].real();
    r.iva = l["vat_amnt"].real();
    r.ivaPct = leerNumero(l["vat_amnt_per"].text()).value_or(0);
    d.lineas.push_back(std::move(r));
  }
  return b;
}

}  // namespace kovra::web

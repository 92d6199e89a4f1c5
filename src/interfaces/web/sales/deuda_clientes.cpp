// What a customer owes and what it is owed back, in bolívares, and what a
// credit or debit note does to the due of its invoice.
//
// The invariant kept here, with the collections of the receivables: a
// customer's sub-ledger in the receivable account equals the dues of its
// issued invoices, each in bolívares at its own rate, and of its service
// invoices; what a credit note
// credits beyond its invoice's due is the customer's balance in favour, a
// liability (saldo_favor_cliente and its account), never a negative
// receivable.
#include "interfaces/web/sales/note_lines.h"
#include "interfaces/web/sales/sales.h"

#include <cmath>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// Issued, not annulled and still owing: the invoices a balance counts.
constexpr std::string_view kFacturaAbierta =
    "i.due_amount > 0 AND COALESCE(i.is_draft, 'no') <> 'yes' AND COALESCE(i.is_anulled, 0) = 0";

}  // namespace

std::string columnaDeudaClienteBs(std::string_view columnaCliente) {
  // The open dues of its invoices and of its service invoices (in
  // bolívares; their vouchers post to its sub-ledger too), and what was
  // posted straight to the customer's own account (an opening balance: what
  // it owed before the system).
  return fmt::format(
      "((SELECT COALESCE(SUM(bolivares(i.due_amount, i.currency_code, i.exchange_rate)), 0) FROM invoice i "
      "WHERE i.customer_id = {0} AND {1}) + (SELECT COALESCE(SUM(v.due_amount), 0) FROM service_invoice v "
      "WHERE v.customer_id = CAST({0} AS CHAR) AND v.due_amount > 0) + (SELECT COALESCE(SUM(t.Debit), 0) - "
      "COALESCE(SUM(t.Credit), 0) FROM acc_transaction t WHERE t.COAID = (SELECT CAST(MIN(a.HeadCode) AS CHAR) "
      "FROM acc_coa a WHERE a.customer_id = CAST({0} AS CHAR)) AND {2}))",
      columnaCliente, kFacturaAbierta, condicionAprobado("t"));
}

Result<double> deudaClienteBsTx(db::Executor& q, std::int64_t customerID) {
  // The expression names the customer three times.
  ASSIGN_OR_RETURN(auto v, q.scalar("SELECT " + columnaDeudaClienteBs("?"), {customerID, customerID, customerID}));
  return v && !v->isNull() ? round2(v->real()) + 0.0 : 0.0;  // + 0.0: never -0.00
}

std::string columnaSaldoAFavorCliente(std::string_view columnaCliente) {
  return fmt::format("(SELECT COALESCE(SUM(f.monto_bs), 0) FROM saldo_favor_cliente f WHERE f.customer_id = {})",
                     columnaCliente);
}

Result<double> saldoAFavorClienteTx(db::Executor& q, std::int64_t customerID) {
  ASSIGN_OR_RETURN(auto v, q.scalar("SELECT " + columnaSaldoAFavorCliente("?"), {customerID}));
  return v && !v->isNull() ? round2(v->real()) + 0.0 : 0.0;  // + 0.0: never -0.00
}

Result<MovimientosCuenta> movimientosDeClienteTx(db::Executor& db, std::int64_t customerID, std::string_view from,
                                                 std::string_view to) {
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(db));
  ASSIGN_OR_RETURN(std::int64_t propia, cuentaDeTercero(db, kTerceroCliente, std::to_string(customerID)));
  const auto subcodigo = subcodeIDTx(db, customerID, kSubTipoCliente);
  // The running balance is taken over the whole approved history in (date,
  // id) order, so a period filter does not reset it.
  const std::string sql = fmt::format(
      "SELECT VDate, VNo, Vtype, Narration, Debit, Credit, Saldo FROM ("
      "  SELECT ID, VDate, VNo, Vtype, Narration, COALESCE(Debit, 0) AS Debit, COALESCE(Credit, 0) AS Credit, "
      "         SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)) OVER (ORDER BY VDate, ID ROWS UNBOUNDED PRECEDING) "
      "           AS Saldo "
      "  FROM acc_transaction WHERE ((COAID = ? AND subType = ? AND subCode = ?) OR COAID = ?) AND {}) m "
      "WHERE (? = '' OR VDate >= ?) AND (? = '' OR VDate <= ?) ORDER BY VDate, ID",
      condicionAprobado());
  const std::string f(from), t(to);
  ASSIGN_OR_RETURN(auto rows, db.query(sql, {std::to_string(roles.CustomerCode), kSubTipoCliente,
                                             subcodigo ? db::Value(*subcodigo) : db::Value(), std::to_string(propia), f,
                                             f, t, t}));
  return MovimientosCuenta::deFilas(rows);
}

// A note's effect on the due of its invoice, after its own vouchers:
//   1. the invoice, read in the transaction: the customer's, issued, not
//      annulled (a debit note must name one: it is collected with it);
//   2. its new due: a debit note adds its total, a credit note takes it
//      off, never below zero; what a credit note gives beyond the due is
//      the excess;
//   3. in bolívares the receivable must move by what the due stands for at
//      the invoice's rate before and after; the note's vouchers moved it by
//      their base and VAT at that rate. The gap is the excess (to the
//      customers' balances in favour) or, without one, the rounding of the
//      note's two vouchers against the due (to sales), posted as one more
//      voucher of the note, approved with the others.
Status efectoDeNotaEnDeudaTx(db::Tx& tx, const NotaAEscribir& n, const PredefineAccount& pa, std::string_view ref,
                             std::string_view fecha, NotaEscrita& e) {
  // 1
  if (n.invoiceID <= 0) {
    if (n.credito) return {};
    return rechazo("Indique la factura de origen: la nota de débito se cobra sumada a lo que debe esa factura.", 400);
  }
  ASSIGN_OR_RETURN(auto f, tx.queryRow("SELECT customer_id, due_amount, COALESCE(is_draft, 'no') AS is_draft, "
                                       "COALESCE(is_anulled, 0) AS anulada FROM invoice WHERE id = ?",
                                       {n.invoiceID}));
  if (!f) return rechazo("La factura de origen no existe.", 404);
  if ((*f)["customer_id"].integer() != n.customerID)
    return rechazo("La factura de origen es de otro cliente: la nota se cobraría a quien no la debe.", 409);
  if (lowerAscii(trim((*f)["is_draft"].text())) == "yes" || (*f)["anulada"].integer() != 0)
    return rechazo("La factura de origen es un borrador o está anulada: no admite notas.", 409);
  // 2
  const auto& R = n.renglones;
  const double debe = round2((*f)["due_amount"].real());
  const double total = round2(R.total);
  const double nuevo = n.credito ? std::max(0.0, round2(debe - total)) : round2(debe + total);
  const double excedente = n.credito ? round2(total - (debe - nuevo)) : 0;
  TRY_VOID(tx.exec("UPDATE invoice SET due_amount = ? WHERE id = ?", {nuevo, n.invoiceID}));
  // 3 What the note's vouchers moved the receivable by, and what the due
  // does: a credit note of 12.00 on an invoice owing 10.00 at rate 50 posted
  // 600.00, the due stands for 500.00 less: 100.00 to the balance in favour.
  const double notaBs = round2(bolivaresDe(round2(R.base), n.currency, n.rate) + ivaBsDeNota(n).total);
  const double dueBs = round2(bolivaresDe(nuevo, n.currency, n.rate) - bolivaresDe(debe, n.currency, n.rate));
  // Receivable movement still missing (+: debit the receivable).
  const double falta = n.credito ? round2(notaBs + dueBs) : round2(dueBs - notaBs);
  if (falta == 0) return {};
  if (excedente > 0 && pa.CustomerFavorCode <= 0)
    return rechazo(
        "La nota acredita más de lo que la factura debe y no hay cuenta de saldos a favor de clientes asignada. "
        "Revise Configuración → Cuentas por defecto.",
        409);
  const std::int64_t contra = excedente > 0 ? pa.CustomerFavorCode : pa.SalesCode;
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  if (excedente > 0)
    TRY_VOID(tx.exec("INSERT INTO saldo_favor_cliente (customer_id, fecha, monto_bs, origen, documento, VNo, created_at) "
                     "VALUES (?, ?, ?, 'nota_credito', ?, ?, ?)",
                     {n.customerID, std::string(fecha), falta, std::string(ref), vno, now(tx)}));
  VoucherRow row;
  row.VNo = vno;
  row.Vtype = "JV";
  row.ReferenceNo = std::string(ref);
  row.VDate = std::string(fecha);
  row.COAID = falta > 0 ? pa.CustomerCode : contra;
  row.RevCodde = falta > 0 ? contra : pa.CustomerCode;
  row.Narration = excedente > 0 ? "Saldo a favor del cliente " + std::string(ref) : "Redondeo de la nota " + std::string(ref);
  row.LedgerComment = n.reason;
  row.Debit = std::fabs(falta);
  row.SubType = kSubTipoCliente;
  row.SubCode = n.subcode;
  TRY_VOID(insertarFilaVoucherTx(tx, n.user, row));
  TRY_VOID(tx.exec("INSERT INTO note_voucher (kind, note_id, VNo) VALUES (?, ?, ?)",
                   {std::string(n.credito ? "NC" : "ND"), e.id, vno}));
  e.vouchers.push_back(vno);
  return {};
}

}  // namespace kovra::web

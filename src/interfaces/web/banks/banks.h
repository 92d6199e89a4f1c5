// Banks, receivables and payables: the company's bank accounts with their
// ledger heads and the bank book, customer collections applied to invoices,
// supplier payables, service debts and payments on purchases, each posted
// with its voucher. This header is what other modules may call: the one way
// to record a customer collection inside a caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Tx;
class Pool;
}
namespace kovra::http {
class Values;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// ---------------------------------------------------------------- collections

// One application of a collection: the invoice (its document identifier
// `invoice_id`, not its row id) and the amount applied to it, in the
// collection's currency.
struct AplicacionCobro {
  std::int64_t invoice = 0;
  double monto = 0;
};

// A customer collection as every door hands it in (the page's form, the
// replayed journal form, the API, the AI tool). `monto` is what came in,
// in `moneda`, the IGTF apart; the applications must add up to it within
// one cent. A collection in the other currency than an invoice's is
// converted at the rate of its own day; `moneda` blank takes the invoices'
// own currency (they must share one).
struct DocumentoCobro {
  std::int64_t customerID = 0;
  double monto = 0;
  std::int64_t paymentMethodID = 0;  // 0 = cash
  // Paid from the customer's balance in favour instead of money: no bank,
  // no IGTF, in bolívares, at most what the customer holds.
  bool desdeSaldoAFavor = false;
  std::string fecha;  // year-month-day; "" = the issuer's day
  std::string reference;
  std::string notes;
  std::string moneda;  // "" = the invoices' currency
  std::vector<AplicacionCobro> aplicaciones;
};

// Who records it and how: the creating user ("1" when blank), the day a
// blank date takes, and whether the company approves its voucher at once.
struct EmisionCobro {
  std::string usuario = "1";
  std::string hoy;
  bool aprobar = false;
};

// The checks a collection passes before any read of the books, the same for
// every door (a tool's call is refused by them before it is filed as a
// proposal): customer and amount, at least one application, each above
// zero, the split within one cent of the amount, the texts within their
// sizes, a real calendar date and a currency code. Refusals are validation
// errors (400) with the message to answer.
[[nodiscard]] Status revisarDocumentoCobro(const DocumentoCobro& d);

// The one form reader of a collection (POST /cartera/cobrar, /cartera/save,
// /cartera/collect, the API's collections, and the journal's replayed
// forms, old and new): customer_id, amount (leerNumero), payment_method_id
// or `usar_saldo_favor` = 1, collection_date, reference, notes,
// currency_code, the pairs apply_invoice/apply_amount by position (both
// above 0), else the single invoice_id with the whole amount; then
// revisarDocumentoCobro.
[[nodiscard]] Result<DocumentoCobro> leerDocumentoCobro(const http::Values& form);

// What was applied to one invoice.
struct AplicacionHecha {
  std::int64_t invoice = 0;
  std::int64_t collectionID = 0;  // its debt_collection row
  double monto = 0;       // in the collection's currency
  double aplicado = 0;    // taken off the invoice's due, in the invoice's currency
  std::string monedaFactura;
  double pagado = 0;    // paid_amount before
  double debe = 0;      // due_amount before
  double nuevoSal = 0;  // due_amount after
  double diferencia = 0;  // exchange difference in bolívares (gain > 0)
};

struct CobroRegistrado {
  std::string voucher;  // "CV-12"
  std::string moneda;   // the collection's currency
  double tasaDelDia = 0;  // bolívares per unit of the foreign currency on its day (0: none needed or found)
  double igtf = 0;        // IGTF charged on top, in the collection's currency
  double banco = 0;       // bolívares that came in (IGTF included)
  std::vector<AplicacionHecha> aplicaciones;
  bool aprobado = false;        // the voucher was approved in the transaction
  std::string errorAprobacion;  // why an attempted approval left it pending
};

// Records a collection inside the caller's open transaction (never commits):
//   1. the document's own checks (revisarDocumentoCobro);
//   2. the posting roles and the money account (the method's account, else
//      cash; the customers' balance-in-favour liability when paid from it,
//      which must hold the amount);
//   3. per application, read in the transaction: the invoice of the
//      customer, its currency and rate; the amount in the invoice's currency
//      (the same, or converted at the rate of the collection's day, which a
//      foreign amount needs); what it still owes (one cent of tolerance);
//   4. its paid and due amounts, its debt_collection row;
//   5. one "CV" voucher: the money account debited with the bolívares that
//      came in at the rate of the day, the receivable credited with what the
//      invoices' dues took off at their own rates, the exchange difference
//      to the gain or loss account, the IGTF of a foreign collection to the
//      IGTF payable; every line balanced by its contra account;
//   6. the bank-book deposit when the money account is a bank's head;
//   7. when `aprobar`, the voucher's approval (a failed approval leaves the
//      voucher pending and keeps the rest).
// Refusals are validation errors carrying the status and the message to
// answer; anything else is a database failure (500).
[[nodiscard]] Result<CobroRegistrado> registrarCobroTx(Server& s, db::Tx& tx, const DocumentoCobro& d,
                                                       const EmisionCobro& e);

// What annulling one collection row did.
struct CobroAnulado {
  std::string voucher;  // the counter-voucher, "CV-13"
  std::int64_t customerID = 0;
  std::int64_t invoice = 0;  // the invoice's document identifier; 0 for none
  double monto = 0;
  std::int64_t dinero = 0;  // the account the money had entered
};

// The inverse of one application of registrarCobroTx, inside the caller's
// open transaction (never commits): the collection row `collectionID`
// (debt_collection.id) is deleted, its invoice owes the amount again, a "CV"
// counter-voucher dated today credits the money account and debits
// customer receivables, a bank-book withdrawal goes beside it when the
// money had gone into a bank, and the counter-voucher takes the approval
// state of the collection's own voucher (`aprobarSinOriginal` when the row
// names none). Unknown row: a not-found error "Cobro no encontrado".
[[nodiscard]] Result<CobroAnulado> anularCobroTx(Server& s, db::Tx& tx, std::string_view collectionID,
                                                 std::string_view user, bool aprobarSinOriginal);

// ---------------------------------------------------------------- bank accounts

// A bank account as its page saves it: a new one (no `id`) gets its ledger
// head under the banks' account and its opening balance posted; an edit
// renames the head and posts a changed opening balance's difference.
struct DocumentoCuentaBancaria {
  std::string id;      // the row's id; "" = a new account
  std::string bankID;  // "" = one of its own ("BANK-" and six characters)
  std::string nombre, acName, acNumber, branch, swift, ifsc;
  double opening = 0;  // to the cent
  int status = 1;
};

// The one form reader of an account (POST /bank/save): bank_name (required,
// 255 characters), ac_name, ac_number, branch (250), swift_code, ifsc_code
// (50), bank_id (30), opening_balance (blank is zero), status ("0" inactive)
// and id.
[[nodiscard]] Result<DocumentoCuentaBancaria> leerDocumentoCuentaBancaria(const http::Values& form);

// Saves the account inside the caller's open transaction (never commits):
// a new one's row, its ledger head and its opening voucher
// (asentarSaldoInicialTx); an edit's row, the head's new name and, when the
// ledger holds the opening balance, a voucher of today for its change.
// Refusals are validation errors with their status (a taken bank id 400,
// an unknown account 404).
[[nodiscard]] Status guardarCuentaBancariaTx(Server& s, db::Tx& tx, DocumentoCuentaBancaria d,
                                             std::string_view usuario, bool aprobar);

// ---------------------------------------------------------------- bank movements

// A movement of the bank book typed on its page: a deposit or a withdrawal
// against a counter account of the chart, or a transfer to another bank.
struct DocumentoTransaccionBancaria {
  std::string tipo;     // "deposit", "withdraw", "transfer"
  double monto = 0;     // to the cent
  std::string banco;    // the bank's id or bank_id
  std::string fecha;    // year-month-day; "" = today
  std::string reference, description;
  std::int64_t contra = 0;  // the counter account of a deposit or a withdrawal
  std::string destino;      // the destination bank of a transfer
};

// The one form reader of a movement (POST /bank/transaction/save):
// transaction_type, amount, bank_id, date, reference (100 characters),
// description (2000), contra_account and dest_bank_id (which the contract
// requires once it found the bank, in that order).
[[nodiscard]] Result<DocumentoTransaccionBancaria> leerDocumentoTransaccionBancaria(const http::Values& form);

// Records a movement inside the caller's open transaction (never commits):
// the bank and its ledger head, the counter account (active in the chart) or
// the destination bank (another, with its head), one voucher line ("DV"
// deposit, "CV" withdrawal, "CONTRA" transfer), the book row and, for a
// transfer, the destination's "transfer_in" row, and the approval when
// `aprobar` (a failed one leaves the voucher pending). Answers the voucher's
// number; refusals are validation errors with their status.
[[nodiscard]] Result<std::string> registrarTransaccionBancariaTx(Server& s, db::Tx& tx,
                                                                 const DocumentoTransaccionBancaria& d,
                                                                 std::string_view usuario, bool aprobar);

// ---------------------------------------------------------------- service debts and register payments

struct PagoRegistrado;  // what a payment did (purchase payments, below)

// A service debt (water, power, rent…) as its door hands it in: the
// supplier owed, the concept (200 characters), the amount, the voucher's
// date (blank: today), the reference (100) and notes (2000).
struct DocumentoDeudaServicio {
  std::int64_t supplierID = 0;
  std::string concepto;
  double monto = 0;
  std::string fecha;
  std::string reference;
  std::string notes;
};
// The one form reader of a service debt (POST /pagar/servicio/save):
// supplier_id, concept, amount, date, reference, notes, each refused with
// the page's own sentence.
[[nodiscard]] Result<DocumentoDeudaServicio> leerDocumentoDeudaServicio(const http::Values& form);
struct DeudaServicioRegistrada {
  std::int64_t id = 0;  // its accounts_payable row
  std::string voucher;
  bool aprobado = false;
  std::string errorAprobacion;
};
// Records a service debt inside the caller's open transaction (never
// commits): its register row of origin "servicio", one "JV" voucher line
// (the service-expense role debited, the supplier's payable credited) and
// the approval when `aprobar`. Without a service-expense role: refused,
// naming it.
[[nodiscard]] Result<DeudaServicioRegistrada> registrarDeudaServicioTx(Server& s, db::Tx& tx,
                                                                      const DocumentoDeudaServicio& d,
                                                                      std::string_view usuario, bool aprobar);

// A payment of one payables register row (accounts_payable) as its door
// hands it in: the row, what is paid, the account it leaves from (the
// payment method's, else cash), the posting date, the reference and notes.
struct DocumentoPagoCuenta {
  std::int64_t id = 0;
  std::int64_t paymentMethodID = 0;
  double monto = 0;
  std::string fecha;  // the voucher's date, as the ledger stores it
  std::string reference;
  std::string notes;
};

// The one form reader of a register row's payment (POST /pagar/pay): id,
// amount, payment_method_id, reference (100 characters), notes (2000), the
// document's date (today when blank). Without a row or an amount above
// zero: "missing fields".
[[nodiscard]] Result<DocumentoPagoCuenta> leerDocumentoPagoCuenta(Server& s, const http::Values& form);

// Pays a register row inside the caller's open transaction (never commits):
// what it still owes read there (one cent of tolerance; the last cent
// settles it), its paid and due, one "Payment" voucher line (the supplier's
// payable debited, the money account credited), the bank-book withdrawal
// when the money left a bank, and the voucher's approval whatever the
// company's setting. `usuario` blank: "system". Refusals are validation
// errors with their status (an unknown row: 404).
[[nodiscard]] Result<PagoRegistrado> pagarCuentaPorPagarTx(Server& s, db::Tx& tx, const DocumentoPagoCuenta& d,
                                                          std::string_view usuario);

// The bank-book row of money that entered ("deposit") or left ("withdraw")
// through the ledger account `coaid`, when that account is a bank's head
// (nothing for any other account), in the caller's open transaction. Every
// path that posts money to or from a bank's head writes it beside its
// voucher line, so the bank's book keeps agreeing with its ledger balance.
[[nodiscard]] Status registrarMovimientoBancarioTx(db::Tx& tx, std::int64_t coaid, std::string_view tipo,
                                                   std::string_view fecha, double monto, std::string_view reference,
                                                   std::string_view description, std::string_view user,
                                                   std::string_view createdAt);

// A company bank account money may be paid from: its code (bank_id), name,
// number and the ledger head that carries its balance.
struct CuentaBancaria {
  std::string bankID, nombre, numero;
  std::int64_t cuenta = 0;
};
// The active bank accounts that have a ledger head, by name.
[[nodiscard]] Result<std::vector<CuentaBancaria>> cuentasBancarias(db::Executor& q);
// The active account `bankID` with its head; a not-found refusal naming it
// when it is not there, is inactive or has no head.
[[nodiscard]] Result<CuentaBancaria> cuentaBancaria(db::Executor& q, std::string_view bankID);

// ---------------------------------------------------------------- purchase payments

// A payment of a purchase document as its doors hand it in: the purchase
// (`purchase_id`), what left the company in `moneda` (blank: the
// purchase's own), the account it left from (the payment method's, else
// cash), the day (blank: the issuer's), the reference and notes.
struct DocumentoPagoCompra {
  std::int64_t purchaseID = 0;
  double monto = 0;
  std::int64_t paymentMethodID = 0;
  std::string fecha;
  std::string reference;
  std::string notes;
  std::string moneda;
  // Paid from the supplier's balance in favour of the company (form
  // "usar_saldo_favor" = "1"): in bolívares, no more than that balance, no
  // money leaves a bank.
  bool desdeSaldoFavor = false;
};

// The one form reader of a purchase payment (POST /pagar/compra/pay):
// purchase_id, amount (leerNumero), payment_method_id, the payment's date
// (payment_date, else date; blank = today), reference, notes (both trimmed,
// 100 and 2000 characters), currency_code.
[[nodiscard]] Result<DocumentoPagoCompra> leerDocumentoPagoCompra(const http::Values& form);

struct PagoRegistrado {
  std::string voucher;
  std::string moneda;       // the payment's currency
  double aplicado = 0;      // taken off the purchase's due, in the purchase's currency
  double nuevoPagado = 0, nuevoDebe = 0, debeAntes = 0;
  double banco = 0;         // bolívares that left, at the rate of the payment's day
  double diferencia = 0;    // exchange difference (gain > 0)
  bool aprobado = false;
  std::string errorAprobacion;
};

// Pays a purchase inside the caller's open transaction (never commits): the
// purchase and what it still owes read there (one cent of tolerance), the
// amount in the purchase's currency (converted at the rate of the payment's
// day when paid in the other one), the purchase's paid and due, its
// register row of origin pago_compra, one "Payment" voucher (the supplier's
// payable debited with what the purchase's due stood for at its own rate,
// the money account credited at the day's rate, the difference to the
// exchange gain or loss), the bank-book withdrawal, and the approval when
// `aprobar`. Refusals are validation errors with their status.
[[nodiscard]] Result<PagoRegistrado> pagarCompraTx(Server& s, db::Tx& tx, const DocumentoPagoCompra& d,
                                                   const EmisionCobro& e);

// ---------------------------------------------------------------- opening balances

// A bank's opening balance in the ledger: a "JV" voucher dated `fecha` that
// debits the bank's account (`cabeza`) against the opening-balance equity
// account by `monto` (a negative amount the other way), approved when
// `aprobar`, its number kept on the bank (opening_voucher). Without the
// equity role nothing is posted and "" is answered; the bank's balance then
// adds its opening to its account as before.
[[nodiscard]] Result<std::string> asentarSaldoInicialTx(db::Tx& tx, std::string_view bankID, std::int64_t cabeza,
                                                        double monto, std::string_view fecha, std::string_view user,
                                                        bool aprobar);
// At start, once per bank: a bank with an opening balance and no opening
// voucher gets it, dated at its first movement (the day when it has none).
// Each bank in its own transaction; a refusal (a closed month) is logged
// and the bank is left for the next start.
void asentarSaldosInicialesPendientes(db::Pool& db, std::string_view hoy);

// ---------------------------------------------------------------- registration

// /bank/ routes: accounts, bank book and movements.
void registerBankRoutes(Server& s);
// /cartera/ routes: receivables list, collections, statements, the page.
void registerCarteraRoutes(Server& s);
// /pagar/ routes: payables register, service debts, purchase payments.
void registerPagarRoutes(Server& s);
// The executors of the acts through the single writer: "cartera.cobro",
// "cartera.anular_cobro", "pagar.deuda_servicio", "pagar.pago_cuenta", "pagar.pago_compra",
// "bancos.movimiento".
void registerBanksCommands(Server& s);

}  // namespace kovra::web

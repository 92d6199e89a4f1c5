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
}
namespace kovra::http {
class Request;
class Response;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// ---------------------------------------------------------------- collections

// One application of a collection: the invoice (its document identifier
// `invoice_id`, not its row id) and the amount applied to it.
struct AplicacionCobro {
  std::int64_t invoice = 0;
  double monto = 0;
};

// A customer collection as its callers hand it in. `monto` is what came in;
// the applications must add up to it within one cent.
struct PedidoCobro {
  std::int64_t customerID = 0;
  double monto = 0;
  std::int64_t paymentMethodID = 0;  // 0 = cash
  std::string fecha;                 // year-month-day; "" = today
  std::string reference;
  std::string notes;
  std::string currency;              // "" = "VES"
  std::string user;                  // creating user id; "" = "1"
  std::vector<AplicacionCobro> aplicaciones;
};

// What was applied to one invoice.
struct AplicacionHecha {
  std::int64_t invoice = 0;
  std::int64_t collectionID = 0;  // its debt_collection row
  double monto = 0;
  double pagado = 0;    // paid_amount before
  double debe = 0;      // due_amount before
  double nuevoSal = 0;  // due_amount after
};

struct CobroRegistrado {
  std::string voucher;          // "CV-12"
  std::vector<AplicacionHecha> aplicaciones;
  bool aprobado = false;        // the voucher was approved in the transaction
  std::string errorAprobacion;  // why an attempted approval left it pending
};

// Records a collection inside the caller's open transaction (never commits):
// every invoice is read in the transaction and must belong to the customer
// and still owe the amount (one cent of tolerance); the invoices' paid and
// due amounts move, one `debt_collection` row per application, one "CV"
// voucher line debiting the money account (the method's account, else cash)
// and crediting customer receivables, a bank-book deposit when the money
// account is a bank's head, and, when `aprobar`, the voucher's approval
// (a failed approval leaves the voucher pending and keeps the rest).
// Refusals are validation errors carrying the status and the message to
// answer; anything else is a database failure (500). `base` is the
// company's database: the customer's sub-ledger code is read through it,
// outside the transaction.
[[nodiscard]] Result<CobroRegistrado> registrarCobroTx(Server& s, db::Executor& base, db::Tx& tx,
                                                       const PedidoCobro& p, bool aprobar);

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

// The bank-book row of money that entered ("deposit") or left ("withdraw")
// through the ledger account `coaid`, when that account is a bank's head
// (nothing for any other account), in the caller's open transaction. Every
// path that posts money to or from a bank's head writes it beside its
// voucher line, so the bank's book keeps agreeing with its ledger balance.
[[nodiscard]] Status registrarMovimientoBancarioTx(db::Tx& tx, std::int64_t coaid, std::string_view tipo,
                                                   std::string_view fecha, double monto, std::string_view reference,
                                                   std::string_view description, std::string_view user,
                                                   std::string_view createdAt);

// The collection of a posted form (POST /cartera/cobrar) inside the command's
// transaction: the form read and checked, then registrarCobroTx on the
// request's company with the company's automatic approval; writes its JSON
// answer, or the refusal with its status.
void cobrarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx);

// ---------------------------------------------------------------- registration

// /bank/ routes: accounts, bank book and movements.
void registerBankRoutes(Server& s);
// /cartera/ routes: receivables list, collections, statements, the page.
void registerCarteraRoutes(Server& s);
// /pagar/ routes: payables register, service debts, purchase payments.
void registerPagarRoutes(Server& s);
// The executor of "cartera.cobro".
void registerBanksCommands(Server& s);

}  // namespace kovra::web

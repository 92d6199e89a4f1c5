// General ledger: the chart of accounts, the posting roles, journal vouchers
// with their numbers, approval, reversal and monthly balances, and the guard
// that keeps closed months closed.
//
// What other modules call, all inside the caller's own write transaction
// (the …Tx functions never begin, commit or roll back):
//   1. `predefineAccountTx`: the accounts to post to (kept between documents
//      when given the server);
//   2. `nextVoucherNoTx`: one number per voucher ("JV-15");
//   3. `insertarFilaVoucherTx`: each row of the voucher with its date, after
//      the closed-period guard on it;
//   4. `aprobarVouchersTx` (or `aprobarVoucherConTx`,
//      `aprobarVouchersReferenciaTx`) when the company approves
//      automatically: the rows become ledger transactions.
// Nothing here takes a page request: the screens' handlers read their forms
// and call these typed functions.
// A failure at any step is returned; the caller rolls back, which also gives
// the voucher number back.
//
// The invariant: every approved voucher balances to the cent. A row with a
// contra account (`RevCodde`) balances by itself (its mirror takes the same
// amounts swapped); rows without one must add up between themselves, and an
// approval of a voucher whose one-sided rows do not is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// ---------------------------------------------------------------- chart

// The parent candidate of an account code: the code cut by two digits at a
// time until the rest reads as a positive number (1020101 → 10201, 102 → 1);
// 0 for a one-digit code.
std::int64_t parentOf(std::int64_t code);

// One account of the chart as the voucher forms and the ledger list it.
struct CuentaHoja {
  std::int64_t id = 0;  // HeadCode
  std::string name;
  std::string type;  // HeadType
};
// The active accounts that no account names as its parent, by code; empty
// when the read fails.
std::vector<CuentaHoja> transactionalHeads(db::Executor& q);

// A new account for `insertarCuentaTx`. The screens of customers, suppliers
// and banks give it their own link column; the rest take the chart's usual
// values (active, no budget, no depreciation, sub-ledger kind 1).
struct CuentaNueva {
  std::int64_t HeadCode = 0;
  std::string HeadName;
  std::string PHeadName;
  std::optional<std::string> PHeadCode;  // NULL when absent
  int HeadLevel = 1;
  std::string HeadType;  // "A", "L", "I" or "E"
  int IsActive = 1;
  int IsTransaction = 1;
  int IsGL = 0;
  int isCashNature = 0;
  int isBankNature = 0;
  std::optional<std::string> customer_id, supplier_id, bank_id, service_id;
  std::string CreateBy = "1";  // user id; also UpdateBy
};
// Inserts the account (creation and update times now). A code already in
// the chart is refused by its unique key.
[[nodiscard]] Status insertarCuentaTx(db::Tx& tx, const CuentaNueva& c);
// An account a cost may be charged to (an expense line of a purchase, an
// internal consumption): it exists, is active and takes postings, and is an
// expense ("E") or asset ("A") account. The refusal names the account.
[[nodiscard]] Status cuentaDeGastoValidaTx(db::Executor& q, std::int64_t headCode);
// An account a voucher line may post to by hand: it is in the chart, active
// and has no children, the rule by which the statements pick the accounts
// they add up, so a posting the statements would leave out is never taken.
// Refusals are validation errors (400) naming the account.
[[nodiscard]] Status cuentaDeAsientoTx(db::Executor& q, std::int64_t headCode);
// The code a new child of `parent` takes: parent × 100 + 1, or the highest
// existing child + 1.
[[nodiscard]] Result<std::int64_t> siguienteCodigoHijoTx(db::Tx& tx, std::int64_t parent);

// ---------------------------------------------------------------- closed-period guard

// PeriodoCerradoError: the month `periodo` ("AAAAMM") is closed. Kind
// ErrorKind::PeriodoCerrado, status 409, text "el período %s está cerrado:
// reábralo (con motivo) o registre el documento en un período abierto".
Error PeriodoCerradoError(std::string_view periodo);
// The month a PeriodoCerradoError names anywhere in the chain; "" otherwise.
std::string periodoDe(const Error& e);

// Validates a month key typed by a user ("202403").
[[nodiscard]] Status normalizePeriod(std::string_view periodo);
// The month key of a stored or submitted date ("2024-03-15 10:20:00" →
// "202403"); "" when the text does not start with year-month.
std::string periodoDeFecha(std::string_view fecha);
// A date as the ledger stores it ("YYYY-MM-DD"), when `fecha` is a real
// calendar date, optionally followed by a time ("2024-03-15 10:20:00",
// "2024-03-15T10:20:00Z"); nullopt for anything else ("2024-02-30",
// "15/03/2024", "").
std::optional<std::string> fechaContable(std::string_view fecha);

// The guard every posting path runs in its transaction before it writes a
// row dated `fecha`: refuses a closed month with PeriodoCerradoError. An
// empty date means today (callers posting with the current date pass "");
// any other text that is not a real date is refused with a clear message
// instead of being checked against some other month.
[[nodiscard]] Status exigirPeriodoAbiertoTx(db::Tx& tx, std::string_view fecha);
// Whether the month is closed, read inside the caller's transaction.
[[nodiscard]] Result<bool> periodoCerradoTx(db::Tx& tx, std::string_view periodo);
// Whether a database error says a table is missing.
bool esFaltaDeTabla(const Error* e);
// The stored state of a month ("open" without a row).
[[nodiscard]] Result<std::string> periodStatus(db::Executor& q, std::string_view periodo);
bool PeriodIsClosed(db::Executor& q, std::string_view periodo);

// ---------------------------------------------------------------- posting roles

// The company's posting roles: one account code per role, 0 = unassigned.
struct PredefineAccount {
  std::int64_t CashCode = 0;
  std::int64_t BankCode = 0;
  std::int64_t PurchaseCode = 0;
  std::int64_t SalesCode = 0;
  std::int64_t ServiceCode = 0;
  std::int64_t CustomerCode = 0;
  std::int64_t SupplierCode = 0;
  std::int64_t COGSCode = 0;
  std::int64_t VatCode = 0;
  std::int64_t TaxCode = 0;
  std::int64_t InventoryCode = 0;
  std::int64_t SalaryCode = 0;
  std::int64_t ProvStateTaxCode = 0;
  std::int64_t SuppliesInventoryCode = 0;
  std::int64_t SuppliesExpenseCode = 0;
  std::int64_t ServiceExpenseCode = 0;
  std::int64_t PurchaseVatCode = 0;
  std::int64_t IgtfCode = 0;
  // What settling a document in another currency or on a day of another
  // rate leaves (gain and loss), and the liability of what is owed back to
  // customers (their balances in favour).
  std::int64_t ExchangeGainCode = 0;
  std::int64_t ExchangeLossCode = 0;
  std::int64_t CustomerFavorCode = 0;
  // Where the cents of converting a foreign document's parts one by one,
  // rather than its total at once, are booked.
  std::int64_t RoundingCode = 0;
  // The asset of what suppliers owe back to the company (their balances in
  // favour: a return beyond what its purchase still owed).
  std::int64_t SupplierFavorCode = 0;
  // The equity account a bank's opening balance is posted against.
  std::int64_t OpeningBalanceCode = 0;
};
// From the first row of acc_predefine_account, through a database or an
// open transaction; "acc_predefine_account missing: %w" without one.
[[nodiscard]] Result<PredefineAccount> predefineAccountTx(db::Executor& q);
// The same, kept on the server between documents: read again only when the
// database's settings stamp (selloDeAjustes, fiscal.h) is not the one it was
// read under, so a change made anywhere is seen by the next document. A
// failed read is never kept.
[[nodiscard]] Result<PredefineAccount> predefineAccountTx(Server& s, db::Executor& q);

// The sub-ledger code (acc_subcode.id) of a customer (kind 3) or supplier
// (kind 4); nullopt when there is none or the read fails.
std::optional<std::int64_t> subcodeIDTx(db::Executor& q, std::int64_t reference, int subType);

// ---------------------------------------------------------------- vouchers

// One row of a voucher as a posting path fills it. A row with a `RevCodde`
// is a whole double entry once approved: `COAID` takes Debit/Credit, the
// contra account the same amounts swapped.
struct VoucherRow {
  std::string VNo;  // from nextVoucherNoTx; the same for every row of one voucher
  std::string Vtype;
  std::string ReferenceNo;
  // YYYY-MM-DD, the accounting date: the typed writers require it; the
  // callers fill an empty one (the document's date).
  std::string VDate;
  std::int64_t COAID = 0;
  std::int64_t RevCodde = 0;  // 0 = none
  std::string Narration;
  std::string LedgerComment;
  double Debit = 0;
  double Credit = 0;
  int SubType = 0;
  std::optional<std::int64_t> SubCode;
  std::string ChequeNo;
  std::string ChequeDate;    // "" = none
  std::string CurrencyCode;  // insertVoucherRow only
  double ExchangeRate = 0;   // insertVoucherRow only
};

// The next number of a voucher type ("JV-16"), reserved in the caller's
// transaction from the counter "voucher:"+type, never at or below the
// number of the type's latest row. A number that some voucher already
// carries (after a counter failure) is an error, never a second voucher.
[[nodiscard]] Result<std::string> nextVoucherNoTx(db::Tx& tx, std::string_view vtype);
// The number of the type's latest row (the floor of the sequence).
std::int64_t voucherPiso(db::Tx& tx, std::string_view vtype);
// A user id as stored in CreateBy/approvedBy: a non-negative integer, else 0.
std::int64_t voucherCreateBy(std::string_view userID);

// Writes one pending row dated row.VDate, which must be a real date in an
// open month (an empty or malformed one is refused); amounts are stored in
// cents, as the column holds them. `createBy` is the user's id.
[[nodiscard]] Status insertarFilaVoucherTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row);
// The same for several rows, in order, several per statement: every row's
// date is checked before any row is written. The rows of one voucher: a
// voucher numbered after them must find them written.
[[nodiscard]] Status insertarFilasVoucherTx(db::Tx& tx, std::string_view createBy, std::span<const VoucherRow> filas);
// The same, also writing the row's currency and rate ("VES" and 1 when
// blank or 0): the payroll's rows.
[[nodiscard]] Status insertarFilaVoucherConMonedaTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row);

// A manual voucher as every door hands it in (the voucher screen's form,
// the replayed journal form, the API, the agents' tool): its type ("JV"
// when blank), date (blank: the issuer's day), reference and narration, and
// its lines with an amount, in order, each either a debit or a credit of
// its account (and, on approval, the opposite of its contra account when it
// names one), amounts in cents.
struct LineaComprobante {
  std::int64_t cuenta = 0, contra = 0;
  double debito = 0, credito = 0;
  std::string nota;
  std::size_t numero = 0;  // its line number in the form (1-based)
};
struct DocumentoComprobante {
  std::string vtype, vdate, referencia, narracion;
  std::vector<LineaComprobante> lineas;
};
// The checks a voucher passes before any read of the books, the same for
// every door (a tool's call is refused by them before it is filed as a
// proposal): the texts within their sizes, at least two lines and at most
// 500, each amount between 0 and a trillion, debits and credits equal in
// cents, some amount. Refusals are validation errors (400).
[[nodiscard]] Status revisarDocumentoComprobante(const DocumentoComprobante& d);
// The one form reader of a voucher (POST /account/voucher/save): Vtype,
// VDate, referenceNo, Narration and the lists COAID, Debit, Credit,
// RevCodde, remark by position (lines with both amounts 0 are left out;
// an amount is read by the one reader of typed numbers and refused when it
// is none); then revisarDocumentoComprobante.
[[nodiscard]] Result<DocumentoComprobante> leerDocumentoComprobante(const http::Values& form);
// Who saves it: the creating user ("1" when blank), the day a blank date
// takes, whether the company approves vouchers at once.
struct EmisionComprobante {
  std::string usuario = "1";
  std::string hoy;
  bool aprobar = false;
};
// Saves a voucher inside the caller's transaction (never commits): its
// checks, every account named in the chart, active and without children,
// its number, its rows (each dated, in an open month) and, when `aprobar`,
// its approval (a failure refuses the whole voucher with 409 "El
// comprobante se guardó pero no se pudo autoaprobar: …"). Its number.
[[nodiscard]] Result<std::string> guardarComprobanteTx(db::Tx& tx, const DocumentoComprobante& d,
                                                       const EmisionComprobante& e);

// ---------------------------------------------------------------- approval

// Approves a pending voucher in the caller's transaction: claims its rows,
// checks each row's month, refuses a voucher that does not balance, writes
// the ledger transactions and refreshes the monthly balances. An approved or
// unknown number changes nothing and is no error.
[[nodiscard]] Status aprobarVoucherConTx(db::Tx& tx, std::string_view vno, std::string_view userID);
// Approves the vouchers `vnos` (one business document's) in one pass, with
// the rows, the refusals and the balances of approving each in turn with
// aprobarVoucherConTx: the first voucher refused stops it with that
// voucher's error. Repeated numbers count once.
[[nodiscard]] Status aprobarVouchersTx(db::Tx& tx, const std::vector<std::string>& vnos, std::string_view userID);
// The same in a transaction of its own on the company database ("sin base
// de datos de la empresa" without one).
[[nodiscard]] Status approveVoucher(const db::DB& db, std::string_view vno, std::string_view userID);
// Approves every pending voucher of one business document (its
// referenceNo), in one pass; nothing for a blank reference.
[[nodiscard]] Status aprobarVouchersReferenciaTx(db::Tx& tx, std::string_view reference, std::string_view userID);
// Takes the voucher's ledger transactions away and makes it pending again.
[[nodiscard]] Status reversarVoucherConTx(db::Tx& tx, std::string_view vno);
// How contraAsientoTx takes a voucher back.
struct Reverso {
  std::string Fecha;      // the counter-entry's date; "" = the date of each original row
  std::string Usuario;    // user id that writes it (and approves it when the original is approved)
  std::string Narracion;  // "" = "Reverso de <VNo>: " and the original row's narration
  std::string Tipo;       // its voucher type; "" = the original's
  bool BorrarPendiente = false;  // a pending original is deleted instead of getting a pending counter-entry
};
// What contraAsientoTx wrote: the counter-entry's number ("" when a pending
// original was deleted) and whether it reached the ledger.
struct ContraAsiento {
  std::string vno;
  bool aprobado = false;
};
// The one way a posted voucher is taken back, in the caller's transaction:
//   1. its rows; an unknown number is a not-found error;
//   2. a voucher already taken back (a counter-entry "Reverso de <VNo>"
//      exists) is refused with 409: nothing is reversed twice;
//   3. a pending original (none of its rows approved) with BorrarPendiente
//      never reached the ledger: its rows are deleted;
//   4. otherwise a counter-entry under the next number of its type: one row
//      per original row, in order, with the same account, counter account,
//      sub-ledger, reference, currency and rate, debit and credit swapped,
//      ledger comment "Reverso de <VNo>"; it takes the original's approval
//      state (approved when the original is, so every account and monthly
//      balance is back where it was; pending when the original is pending,
//      so neither ever reaches the ledger alone).
// Every row written passes the closed-period guard of its date: a closed
// month refuses and the caller rolls back.
[[nodiscard]] Result<ContraAsiento> contraAsientoTx(db::Tx& tx, std::string_view vno, const Reverso& r);
// Row `filaID` of pending voucher `vno` posted to `cuenta` instead, in the
// caller's transaction: the voucher keeps its number, so a pending voucher
// corrected before its approval never leaves a number skipped. The caller
// checks the account as for any posting (cuentaDeAsientoTx). Refuses (409) a
// row that is not a pending row of that voucher.
[[nodiscard]] Status cambiarCuentaDeFilaPendienteTx(db::Tx& tx, std::string_view vno, std::int64_t filaID,
                                                    std::int64_t cuenta);
// Deletes the pending rows of a voucher on the company database; approved
// rows stay (errorSinBase without one).
[[nodiscard]] Status deleteVoucher(const db::DB& db, std::string_view vno);

// The id of the open financial year covering today; 1 when none.
std::int64_t financialYearTx(db::Tx& tx);
// An account's cumulative balance up to and including `fecha`, signed by its
// nature (debit − credit for "A" and "E", credit − debit otherwise).
[[nodiscard]] Result<double> closingBalanceTx(db::Tx& tx, std::int64_t coaid, std::string_view fecha);
// Stores that balance in the account's month column of the current year.
[[nodiscard]] Status storeTransactionSummary(db::Tx& tx, std::int64_t coaid, std::string_view fecha);

// ---------------------------------------------------------------- wiring

// Company preparation: when the company uses the CONASEV catalogue, logs
// which of its codes carry the company's own names and which memorandum
// accounts could not be loaded.
void revisarCatalogoAlIniciar(db::Executor& db);
// Company preparation: when foreign-currency documents posted their
// vouchers in their own currency before vouchers carried bolívares, logs
// how many there are and where they are listed (asiento_en_divisas), for
// an adjusting entry.
void avisarAsientosEnDivisas(db::Executor& db);

// The ledger's screens and JSON routes.
void registerLedgerRoutes(Server& s);
// The executors of "contabilidad.comprobante", "contabilidad.aprobar" and
// "contabilidad.reversar".
void registerLedgerCommands(Server& s);

}  // namespace kovra::web

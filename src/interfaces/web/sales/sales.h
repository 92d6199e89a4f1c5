// Sales: the customers with their receivable sub-ledger accounts (one
// level-4 account in the chart and one customer sub-code each, created in
// the customer's own transaction), the customer classes, and the sales
// invoices. This header is what other modules may call; nothing here takes
// a page request but the handlers' registration and facturarConTx, the
// invoice's adapter for a replayed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dinero.h"
#include "lib/core/error.h"

namespace kovra::db {
class Tx;
class Executor;
}  // namespace kovra::db
namespace kovra::http {
class Request;
class Response;
class Values;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// ============================================================= customers
// Account-code prefixes and first codes of the sub-ledger accounts.
inline constexpr std::string_view kPrefijoClientes = "113100";
inline constexpr std::string_view kPrimeraCuentaCliente = "1131000001";
inline constexpr std::string_view kPrefijoProveedores = "21110";
inline constexpr std::string_view kPrimeraCuentaProveedor = "2111000001";

// Sub-types of acc_subcode.
inline constexpr int kSubTipoCliente = 3;
inline constexpr int kSubTipoProveedor = 4;

// The next account code under `prefix`, inside the caller's transaction: the
// highest level-4 HeadCode whose text begins with the prefix, plus one; the
// first code (as a decimal number, 0 when unreadable) when there is none or
// it is 0. No lock is taken: the transaction's write lock and the unique
// HeadCode keep two accounts from sharing a code.
[[nodiscard]] Result<std::int64_t> nextHeadCodeTx(db::Tx& tx, std::string_view prefix, std::string_view firstCode);

// A kind of party with a sub-ledger account of its own: customers (a
// receivable) and suppliers (a payable). Everything the two keep alike is
// written once, for either kind, by the functions below.
struct TipoTercero {
  std::string_view tabla;          // its master table
  std::string_view columnaID;      // its id column, also the account's link column in acc_coa
  std::string_view columnaNombre;  // its name column
  std::string_view nombre;         // "cliente", "proveedor": in messages
  std::string_view prefijoCuenta;  // its accounts' codes: the prefix and the first code
  std::string_view primeraCuenta;
  std::string_view cuentaPadre;    // PHeadName of its accounts: the name of the chart's account for them
  std::string_view tipoCuenta;     // HeadType: "A" receivable, "L" payable
  int subTipo;                     // acc_subcode.subTypeId
  bool marcaSubTipo;               // its account is marked as a sub-ledger (isSubType, subType)
};
inline constexpr TipoTercero kTerceroCliente{"customer_information", "customer_id",   "customer_name",
                                             "cliente",              kPrefijoClientes, kPrimeraCuentaCliente,
                                             "Clientes",             "A",              kSubTipoCliente,
                                             false};
inline constexpr TipoTercero kTerceroProveedor{"supplier_information", "supplier_id",       "supplier_name",
                                               "proveedor",            kPrefijoProveedores, kPrimeraCuentaProveedor,
                                               "Proveedores",          "L",                 kSubTipoProveedor,
                                               true};

// A party's ledger handles.
struct CuentaTercero {
  std::int64_t HeadCode = 0;
  std::int64_t SubcodeID = 0;
};
using CuentaCliente = CuentaTercero;

// The account ("<id>-<name>", level 4, the kind's parent and type) of a
// party just inserted, at `code`, through the chart's own insertion; a
// supplier's is then marked as a sub-ledger of its kind. Errors as the
// chart or the database give them.
[[nodiscard]] Status insertarCuentaDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t code, std::int64_t id,
                                               std::string_view name, std::string_view user);
// The party's sub-code (acc_subcode of its kind); its id.
[[nodiscard]] Result<std::int64_t> insertarSubcodeDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t id,
                                                             std::string_view name, std::string_view user);
// Both for a party just inserted in the same transaction: the next account
// code of its kind, its account, its sub-code. Errors: the code counter's as
// it is, "crear cuenta contable del <kind>: <the database's text>" (the
// chart's error as its cause) and "crear subcuenta del <kind>: ...".
[[nodiscard]] Result<CuentaTercero> crearCuentaDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t id,
                                                          std::string_view name, std::string_view user);
// The customer's, as crearCuentaDeTerceroTx(kTerceroCliente).
[[nodiscard]] Result<CuentaCliente> crearCuentaClienteTx(db::Tx& tx, std::int64_t customerID, std::string_view name,
                                                         std::string_view user);

// The /customer routes (list, form, save, delete, quick creation, credit and
// paid lists, ledger, opening balance, search).
void registerCustomerRoutes(Server& s);
// The /customer/class routes.
void registerCustomerClassRoutes(Server& s);

// ------------------------------------ shared by the customer and supplier screens
// (the supplier screens of purchasing read and check their forms the same way)

// The SQL condition of an approved ledger row: IsAppove, read as text, is
// "1", "yes", "Yes", "Approved" or "approved". `alias` is the table alias
// ("" for none).
std::string condicionAprobado(std::string_view alias = "");

// The "balance" column of a party list computed over its page's rows (alias
// p, with the party's account code as p.head_code): the account's approved
// movements, debits minus credits for a receivable (`deudor`), credits minus
// debits for a payable.
std::string columnaSaldoDePagina(bool deudor);

// A posted text that a master record stores: it must be valid UTF-8 and at
// most `maxChars` characters long. Refusals are validation errors (400)
// naming the field.
[[nodiscard]] Status textoDeFormulario(std::string_view campo, std::string_view valor, std::size_t maxChars);

// The posted texts of a master-record form, in the order given, each
// checked by textoDeFormulario; a missing one is empty.
struct CampoTexto {
  std::string_view campo;
  std::size_t max;
};
[[nodiscard]] Result<std::vector<std::string>> textosDeFormulario(const http::Values& form,
                                                                 const std::vector<CampoTexto>& campos);

// A RIF that another active party of the kind already carries (the one
// edited, `excluir`, aside) is refused (409): "Este RIF ya está registrado
// para el <kind> «name» (id n). ...".
[[nodiscard]] Status rifLibreDeTercero(db::Executor& q, const TipoTercero& t, std::int64_t excluir,
                                      std::string_view rif);

// The party's own account: the lowest HeadCode linked to it; 0 when none.
[[nodiscard]] Result<std::int64_t> cuentaDeTercero(db::Executor& q, const TipoTercero& t, std::string_view id);
// The account column of a party list (the table under `alias`), as
// head_code, for columnaSaldoDePagina.
std::string columnaCuentaDeTercero(const TipoTercero& t, std::string_view alias);

// Every party of the kind by name, for the ledger's picker.
struct TerceroListado {
  std::int64_t id = 0;
  std::string nombre;
};
std::vector<TerceroListado> tercerosPorNombre(db::Executor& q, const TipoTercero& t);

// Deletes a party with its account and sub-code inside the caller's
// transaction: sub-code ("limpiar subcuenta contable: ..."), account
// ("limpiar cuenta contable: ...") and master row. The number of master
// rows deleted (0: no such party).
[[nodiscard]] Result<std::int64_t> borrarTerceroTx(db::Tx& tx, const TipoTercero& t, std::string_view id);

// An opening balance: the amount posted (0, blank, unreadable or too large:
// "Monto inválido", 400).
[[nodiscard]] Result<double> montoDeSaldoAnterior(std::string_view texto);
// Its two approved ledger rows ("PR Balance", one voucher number), the
// party's account and its contra account, inside the caller's transaction.
struct FilaSaldoAnterior {
  std::string cuenta;
  std::string narracion;
  double debit = 0, credit = 0;
};
[[nodiscard]] Status insertarSaldoAnteriorTx(db::Tx& tx, std::string_view vno, std::string_view fecha,
                                            std::string_view user, std::string_view ahora,
                                            const FilaSaldoAnterior& cuenta, const FilaSaldoAnterior& contra);
// How a kind of party's opening balance is posted: the party's account on
// the side its balance grows (a receivable's debit, a payable's credit) and
// a fixed contra account on the other, each row narrated with a text
// followed by the party's name.
struct SaldoAnteriorDeTipo {
  std::string_view noEncontrado;     // the refusal for an id that names no party
  bool alDebe;                       // the party's account is debited
  std::string_view narracionCuenta;  // the party's row: this text + the name
  std::string_view contrapartida;    // the contra account's code
  std::string_view narracionContra;  // the contra row: this text + the name
};
// An opening balance of `monto` for the party `id`, inside the caller's
// transaction: its name (none: `noEncontrado`, 404), its own account (none:
// "El <kind> no tiene cuenta contable", 400), the month of `hoy` open (the
// rows are approved at once, so a closed month's figures would change: the
// closed-period refusal), then the two rows under one random voucher
// number. A failed read or write is refused with the database's own text
// and status 500.
[[nodiscard]] Status cargarSaldoAnteriorTx(db::Tx& tx, const TipoTercero& t, const SaldoAnteriorDeTipo& k,
                                          std::int64_t id, double monto, std::string_view hoy, std::string_view user,
                                          std::string_view ahora);

// A typed amount read strictly by the one reader of typed numbers
// (leerNumero: "1.234,56" or "1,234.56") when its size stays below 10^16
// (what a decimal(18,2) column holds); nullopt for a blank, partly numeric
// ("12abc"), infinite or oversized text.
std::optional<double> montoDeFormulario(std::string_view text);


// One approved ledger row of an account with its running balance (debit
// minus credit of the account's whole approved history up to this row, in
// date and id order).
struct MovimientoCuenta {
  std::string Date;  // VDate as the database gives it as text
  std::string VNo, VType, Narration;
  double Debit = 0, Credit = 0, Balance = 0;
};
// The approved rows of `account` (HeadCode) between `from` and `to`
// (year-month-day, each may be empty), by date then id; the sums of the
// listed debits and credits.
struct MovimientosCuenta {
  std::vector<MovimientoCuenta> rows;
  double totalDebit = 0, totalCredit = 0;
};
[[nodiscard]] Result<MovimientosCuenta> movimientosDeCuenta(db::Executor& db, std::int64_t account,
                                                            std::string_view from, std::string_view to);

// What a customer owes, in bolívares, on any day: the dues its issued
// invoices still have (credit notes lowered them, debit notes raised them,
// collections took them off), each at its own invoice's rate, and what was
// posted straight to its own account (an opening balance). It is the figure
// of its sub-ledger (movimientosDeClienteTx) once the vouchers are approved,
// and every screen that shows a customer's balance shows it.
// `columnaCliente` is the SQL column holding the customer's id.
std::string columnaDeudaClienteBs(std::string_view columnaCliente);
[[nodiscard]] Result<double> deudaClienteBsTx(db::Executor& q, std::int64_t customerID);
// What the company owes a customer back (credit notes beyond their
// invoices' dues, less what later collections used), in bolívares: the
// liability of customers' balances in favour.
std::string columnaSaldoAFavorCliente(std::string_view columnaCliente);
[[nodiscard]] Result<double> saldoAFavorClienteTx(db::Executor& q, std::int64_t customerID);
// The approved rows of a customer's sub-ledger: the receivable account's
// rows that carry its sub-code, with those of its own account (an opening
// balance), as movimientosDeCuenta gives them.
[[nodiscard]] Result<MovimientosCuenta> movimientosDeClienteTx(db::Executor& db, std::int64_t customerID,
                                                               std::string_view from, std::string_view to);

// ============================================================== invoices
// A sales invoice is issued only through the command "facturacion.factura":
// POST /invoice/save submits it, its executor replays the posted form into
// facturarConTx with the command's transaction, and a refusal rolls the
// whole document back (no number, control number, voucher or stock movement
// is left behind).

// What an issued invoice gives back; all zero (and the answer written with
// status 400 or more) when refused.
struct FacturaEmitida {
  std::int64_t rowID = 0;    // invoice.id: what lines, payments and stock movements refer to
  std::int64_t numero = 0;   // invoice.invoice: what replies and vouchers carry
  std::string controlNo;     // fiscal control number of series FACT
  std::string draft = "no";  // "yes" for drafts
  double igtf = 0;
  double total = 0, totalUSD = 0;  // total_amount (IGTF included) and total_amount_usd, as stored
};

// How the posting treats a line short of stock: refused, as every save from
// the screens is; or, for a document already printed outside the server (a
// till's offline sale with its fiscal number), sold all the same, because a
// printed fiscal document must reach the books; the caller reports the
// shortfall.
struct OpcionesFactura {
  bool admitirStockCorto = false;
  // Such a document in another currency reaches the books even without the
  // day's rate (its amounts as they are, named in the affected-documents
  // list); every other save refuses it.
  bool admitirSinTasa = false;
  // A till's offline sale: its date and fiscal number were fixed when it
  // was printed, so the series' date order does not apply to it.
  bool fechaPropia = false;
};

// What an invoice's posting takes besides its form: who issues it, for
// which company, on which day.
struct EmisionFactura {
  std::string empresa = "default";  // company code: its settings (automatic approval) and digital-invoice queue
  std::string usuario = "1";        // the issuer's user id ("1" when blank)
  std::string fecha;                // the invoice date, YYYY-MM-DD; blank = today
  OpcionesFactura opciones;
};

// Issues the invoice of the posted form values inside the caller's
// transaction: its number, FACT control number, row, rate audit, vouchers
// in bolívares (approved when the company approves automatically), payment
// rows, lines with their stock movements, and its place in the
// digital-invoice queue. A draft (sale type "draft") is only stored: its
// header and lines under minus its row id as its number, no control
// number, voucher, payment row or stock movement; FacturaEmitida then has
// numero 0 and draft "yes". A posted `draft_id` (a draft's address) is
// replaced by what this save writes.
// A refusal is a validation error with its status (400, 409, 500) and
// Spanish text; the caller then rolls back. Never commits.
[[nodiscard]] Result<FacturaEmitida> emitirFacturaTx(Server& s, db::Tx& tx, const http::Values& form,
                                                     const EmisionFactura& e);

// The posting as the invoice save's executor replays a form: the issuer is
// the request's session user ("1" without one), the company the request's,
// the date the posted `invoice_date` (else today); writes the JSON answer
// ({"status": 1, "msg": "Factura registrada", ...}; for a draft
// {"status": 1, "msg": "Borrador guardado", "draft_id": its row id}; or
// {"error": text} with the refusal's status) and gives back all zeros on a
// refusal. Never commits.
FacturaEmitida facturarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx,
                             const OpcionesFactura& op = {});

// The draft at an address, as its row id: the draft whose row id it is,
// else (a draft stored while drafts still took invoice numbers) the draft
// with that number. nullopt when no draft is there. Every door that names a
// draft (pages, the API, the tools' draft_id) finds it here.
[[nodiscard]] Result<std::optional<std::int64_t>> resolverBorradorTx(db::Executor& q, std::int64_t direccion);

// The unit cost the cost-of-sales voucher uses for a product code: the
// average lot cost, else the average purchase rate, else the catalogue cost.
double costoVentaDeProducto(db::Tx& tx, std::string_view productCode);

// /invoice/* pages and JSON routes.
void registerInvoiceRoutes(Server& s);
// The executor of "facturacion.factura".
void registerInvoiceCommands(Server& s);

// ======================================================= credit and debit notes
// Credit notes (fiscal series "NC") correct an issued invoice; debit notes
// (series "ND") charge a customer later. Each is written by its own save in
// one write transaction and posts pending reversing (or charging) vouchers;
// neither moves stock (goods come back through customer returns).

// What is left to credit on an invoice (by row id): its total less every
// credit note on it, to the cent. Returns are capped by quantities, not
// here. A missing invoice is a not-found error.
[[nodiscard]] Result<double> porAcreditarTx(db::Executor& q, std::int64_t invoiceID);

// The /creditnote and /debitnote routes.
void registerCreditNoteRoutes(Server& s);
void registerDebitNoteRoutes(Server& s);

// ======================================================= documents around the invoice
// Quotations (/quotation), sale orders with their stock reservations
// (/order), delivery orders with their states (/delivery_order) and returns
// (/return). Each is written by its own handler in one write transaction.
void registerQuotationRoutes(Server& s);
void registerOrderRoutes(Server& s);
void registerDeliveryOrderRoutes(Server& s);
void registerReturnRoutes(Server& s);

// ======================================================= services
// The service catalogue and service invoices (numbered "SINV-" from their
// own counter; no fiscal number, no stock, no tax).
void registerServiceRoutes(Server& s);

}  // namespace kovra::web

// Sales: the customers with their receivable sub-ledger accounts (one
// level-4 account in the chart and one customer sub-code each, created in
// the customer's own transaction), the customer classes, and the sales
// invoices and their notes. This header is what other modules may call;
// nothing here takes a page request but the routes' registration, and
// nothing takes a form but the one reader of each document's form (and the
// customer and supplier screens' text reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/dinero.h"
#include "lib/core/error.h"

namespace kovra::db {
class Tx;
class Executor;
class Pool;
class Row;
struct Rows;
}  // namespace kovra::db
namespace kovra::http {
class Values;
class Request;
class Response;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// ============================================================= customers
// Account-code prefixes and first codes of the sub-ledger accounts.
// What every door answers for a customer or a product named in a document
// that does not exist (a refusal of the body, 400): one text naming it.
std::string textoClienteInexistente(std::int64_t clienteID);
std::string textoProductoInexistente(std::string_view codigo);
// An invoice a collection names that is not one of the customer's issued
// invoices; a line of a sale whose quantity is zero or less.
std::string textoFacturaInexistente(std::int64_t numero);
std::string textoCantidadNoPositiva(std::size_t renglon, std::string_view producto);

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
// The customer's previous balance command, "ventas.saldo_anterior".
void registerCustomerCommands(Server& s);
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

// A text a party's page or answer shows: the key it is shown under and the
// column (or expression on the master table) it is read from.
struct ColumnaDevuelta {
  std::string_view clave;
  std::string_view columna;
};

// The texts `campos` of the party `id`, by their keys; nullopt when there is
// none or the read fails (the screens show both as not found).
std::optional<std::map<std::string, std::string>> camposDeTercero(db::Executor& q, const TipoTercero& t,
                                                                  const std::vector<ColumnaDevuelta>& campos,
                                                                  std::string_view id);

// The answer of a party's look-up box: up to 20 parties of the kind whose
// name or any column of `buscarEn` contains `term`, each as its "id", its
// name as "label" and "value", and the columns of `devuelve` under their keys.
[[nodiscard]] Result<nlohmann::json> buscarTerceros(db::Executor& q, const TipoTercero& t, std::string_view term,
                                                    const std::vector<std::string_view>& buscarEn,
                                                    const std::vector<ColumnaDevuelta>& devuelve);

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
// number, the second on the kind's contra account (the opening balances'
// role when the chart lacks it; neither: 409). A failed read or write is
// refused with the database's own text and status 500.
[[nodiscard]] Status cargarSaldoAnteriorTx(db::Tx& tx, const TipoTercero& t, const SaldoAnteriorDeTipo& k,
                                          std::int64_t id, double monto, std::string_view hoy, std::string_view user,
                                          std::string_view ahora);
// A previous balance as its door reads it: the party the path names ("id",
// added to the form by the door; unreadable: 0, which names none) and the
// amount typed in "balance".
struct DocumentoSaldoAnterior {
  std::int64_t id = 0;
  double monto = 0;
};
// The one reader of a previous balance's form, used by the door to refuse
// at once and by the executor on the journal's copy: the amount's refusal
// is montoDeSaldoAnterior's.
[[nodiscard]] Result<DocumentoSaldoAnterior> leerSaldoAnterior(const http::Values& form);
// How a kind of party's previous balance goes through the single writer:
// its command, the write record's table and module, the key's prefix, the
// list the page goes back to, and what cargarSaldoAnteriorTx posts.
struct ComandoSaldoAnterior {
  std::string_view comando;  // "ventas.saldo_anterior"
  std::string_view tabla;
  std::string_view modulo;
  std::string_view prefijoClave;
  std::string_view lista;  // "/customer/list"
  const TipoTercero* tipo;
  const SaldoAnteriorDeTipo* saldo;
};
// The door, "POST /<party>/previous-balance/{id}": the form read (a bad
// amount refused at once), then the command; answered
// {"status":1,"msg":"Balance anterior aplicado","redirect":…}, a resend under
// the page's one-time value or an Idempotency-Key with "duplicado": true.
void guardarSaldoAnterior(Server& s, http::Request& r, http::Response& w, const ComandoSaldoAnterior& c);
// Registers the command's executor: the journal's form read again, then
// cargarSaldoAnteriorTx in the command's transaction, dated at the
// server's today, by the submitting user ("1" without one).
void registrarComandoSaldoAnterior(Server& s, const ComandoSaldoAnterior& c);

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
  // The statement's rows (VDate, VNo, Vtype, Narration, Debit, Credit,
  // Saldo) as movements, with their sums.
  static MovimientosCuenta deFilas(const db::Rows& filas);
};
[[nodiscard]] Result<MovimientosCuenta> movimientosDeCuenta(db::Executor& db, std::int64_t account,
                                                            std::string_view from, std::string_view to);

// What a customer owes, in bolívares, on any day: the dues its issued
// invoices still have (credit notes lowered them, debit notes raised them,
// collections took them off), each at its own invoice's rate, the dues of
// its service invoices, and what was posted straight to its own account (an
// opening balance). It is the figure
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
// A sales invoice is one typed document issued by one contract,
// emitirFacturaTx. Every door (the page's form and the journal's replay of
// it, the till online and offline, the JSON API, the AI tools and MCP) reads
// its own input into a DocumentoFactura and calls it, so the defaults are the
// contract's and every door gets the same ones: a line that names no VAT
// rate takes its product's, a figure left out is worked out from the lines,
// the currency is bolívares unless one is named, and a foreign currency
// needs the day's rate. The page's save submits the command
// "facturacion.factura" with the posted form; its executor reads the form
// with leerDocumentoFactura and calls the contract in the command's
// transaction, so a refusal rolls the whole document back (no number,
// control number, voucher or stock movement is left behind).

// One line of an invoice as a door gives it. A figure left out (nullopt) is
// worked out by the contract; a figure given is kept as given and must agree
// with the others within a cent.
struct RenglonDocumento {
  std::string producto;  // product code
  std::string descripcion;
  double cantidad = 1;
  double precio = 0;
  double descuentoPct = 0;
  std::optional<double> descuento;  // absent: quantity × price × percent / 100, to the cent
  std::optional<double> total;      // absent: quantity × price − discount, to the cent; without VAT
  std::optional<double> ivaPct;     // absent: the product's own VAT rate (0 for an exempt one)
  std::optional<double> iva;        // absent: total × rate / 100, to the cent
  bool operator==(const RenglonDocumento&) const = default;
};

// An invoice as a door gives it: the customer, the lines, how it is paid and
// the header figures. Amounts are in the document's currency.
struct DocumentoFactura {
  std::int64_t customerID = 0;
  std::string rif;  // the document printed on the invoice; blank: the customer's stored one
  std::vector<RenglonDocumento> lineas;
  // "cash", "card", "credit_sale", "multi-pay" or "draft"; any other value
  // takes what was paid and what is due from `paid` and `due`.
  std::string saleType;
  double paid = 0, due = 0;
  std::vector<std::string> payCodes;  // payment method codes, paired by position with payAmounts
  std::vector<double> payAmounts;
  std::vector<std::string> multipay;  // payment choices; the first "0" (or none) books the sale on account
  std::optional<double> total;          // absent: lines − invoice discount + VAT + other tax + shipping
  std::optional<double> totalVat;       // absent: the sum of the lines' VAT
  std::optional<double> totalDiscount;  // absent: the lines' discounts + the invoice discount
  double invoiceDiscount = 0, shipping = 0, totalTax = 0, previous = 0;
  std::string moneda;     // currency code; blank: "VES"
  std::string warehouse;  // blank: the company's default sales warehouse
  std::string borrador;   // the address of the draft this save replaces (resolverBorradorTx)
  std::string detalles;   // the form's "Detalles"
  bool operator==(const DocumentoFactura&) const = default;
};

// The page's invoice form (and the journal's copy of it, replayed) read into
// the document: one value per key, the line keys as parallel lists, every
// amount by the one reader of typed numbers. A line key left blank is a
// figure left out (the product's VAT rate for `vatpercent`). Refuses (400)
// an amount that is no number. The invoice date is `invoice_date`.
[[nodiscard]] Result<DocumentoFactura> leerDocumentoFactura(const http::Values& form);

// What an issued invoice gives back.
struct FacturaEmitida {
  std::int64_t rowID = 0;    // invoice.id: what lines, payments and stock movements refer to
  std::int64_t numero = 0;   // invoice.invoice: what replies and vouchers carry (0 for a draft)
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
  // was printed, so neither the series' date order nor the limit on dates
  // after today applies to it.
  bool fechaPropia = false;
};

// Who issues an invoice, for which company, on which day.
struct EmisionFactura {
  std::string empresa = "default";  // company code: its settings (automatic approval) and digital-invoice queue
  std::string usuario = "1";        // the issuer's user id ("1" when blank)
  std::string fecha;                // the invoice date, YYYY-MM-DD; blank = today
  OpcionesFactura opciones;
};

// Issues the invoice inside the caller's transaction: its number, FACT
// control number, row, rate audit, vouchers in bolívares (approved when the
// company approves automatically), payment rows, lines with their stock
// movements, and its place in the digital-invoice queue. A draft (sale type
// "draft") is only stored: its header and lines under minus its row id as
// its number, no control number, voucher, payment row or stock movement;
// FacturaEmitida then has numero 0 and draft "yes". A document naming a
// draft (`borrador`) replaces it. A date after tomorrow is refused (a
// document of a day that has not come would hold its whole series back).
// A refusal is a validation error with its status (400, 409, 500) and
// Spanish text; the caller then rolls back. Never commits.
[[nodiscard]] Result<FacturaEmitida> emitirFacturaTx(Server& s, db::Tx& tx, const DocumentoFactura& doc,
                                                     const EmisionFactura& e);

// The figures a document is issued with once the contract's defaults are
// applied: what the invoice row and its lines then carry.
struct CifrasDocumentoFactura {
  std::string moneda = "VES";
  double subtotal = 0;  // the lines' totals, without VAT
  struct IvaDeTasa {
    double pct = 0, base = 0, iva = 0;
  };
  std::vector<IvaDeTasa> ivaPorTasa;  // by rate, in the order each rate first appears on the lines
  double totalVat = 0;
  double total = 0;  // total_amount as stored (IGTF included)
  double tasa = 0;   // exchange_rate as stored
  double totalUSD = 0;
  // Each line as stored, in the document's order: its discount, its total
  // without VAT and its VAT (the rate's VAT once the lines of each rate
  // carry exactly it).
  struct Renglon {
    double descuento = 0, total = 0, iva = 0;
  };
  std::vector<Renglon> lineas;
  double totalDescuento = 0;  // the lines' discounts + the invoice discount
  double totalSinIgtf = 0;    // lines − invoice discount + VAT + other tax + shipping
  double igtf = 0;            // the IGTF of its payments in foreign currency, in `total`
  double pagado = 0, pendiente = 0;  // paid_amount and due_amount as stored
};

// The checks of emitirFacturaTx that need no number and no stock (customer
// and its document, lines, amounts and their agreement with the defaults
// applied, payments, currency and rate, dates, texts and warehouse), on
// committed data: a door refuses a bad document with them before it queues
// the write, so a refusal leaves no record behind. What passes gives the
// figures the issue would store, worked out as the issue works them out,
// so a door that shows a document before issuing it shows those.
[[nodiscard]] Result<CifrasDocumentoFactura> revisarDocumentoFactura(Server& s, db::Executor& q,
                                                                     const DocumentoFactura& doc,
                                                                     std::string_view fecha);

// The same figures for a document still being written, as its form shows
// them before it is saved: the same working, without the customer (not yet
// chosen, or chosen with a document the save will check). A refusal is the
// one the save would give for the lines, payments, currency or rate.
[[nodiscard]] Result<CifrasDocumentoFactura> cifrasDeFacturaEnCurso(Server& s, db::Executor& q,
                                                                    const DocumentoFactura& doc, std::string_view fecha);
// Both on a company's pool: every read of the checks in one read snapshot,
// ended before they return (a door then queues the write on its own).
[[nodiscard]] Result<CifrasDocumentoFactura> revisarDocumentoFactura(Server& s, db::Pool& p,
                                                                     const DocumentoFactura& doc,
                                                                     std::string_view fecha);
[[nodiscard]] Result<CifrasDocumentoFactura> cifrasDeFacturaEnCurso(Server& s, db::Pool& p,
                                                                    const DocumentoFactura& doc, std::string_view fecha);

// The draft at an address, as its row id: the draft whose row id it is,
// else (a draft stored while drafts still took invoice numbers) the draft
// with that number. nullopt when no draft is there. Every door that names a
// draft (pages, the API, the tools' draft_id) finds it here.
[[nodiscard]] Result<std::optional<std::int64_t>> resolverBorradorTx(db::Executor& q, std::int64_t direccion);

// A stored draft as the document that issues it: its lines as they were
// saved (their VAT included), its customer, currency, header figures and
// date (`fecha`, for the issuer), with `borrador` naming it, and the sale
// type given. Not found (404) when the address holds no draft.
struct BorradorGuardado {
  DocumentoFactura doc;
  std::string fecha;
};
[[nodiscard]] Result<BorradorGuardado> documentoDeBorradorTx(db::Executor& q, std::int64_t direccion,
                                                          std::string_view saleType);

// The unit cost a product code leaves stock at now: its weighted average
// in bolívares (0 while nothing is on hand).
double costoVentaDeProducto(db::Tx& tx, std::string_view productCode);

// An invoice saved through the company's single writer by a door that read
// its own input into the document (the JSON API): the command
// "facturacion.factura" that the page's save submits, with the document as
// the journal keeps it, answered once the command is durable. The door
// checks the document first (revisarDocumentoFactura), so a refusal leaves
// no record behind, and names the write's key: the caller's own, else one
// of the user and the body as sent, for the retry window.
struct EnvioFactura {
  std::string empresa = "default";
  std::string usuario;  // the submitter's user id; the issuer is "1" when blank
  std::string nivel;    // its user level
  std::string ip;       // the address the write record keeps
  std::string fecha;    // the invoice date; blank: the day it is issued
  std::string clave;    // the write's idempotency key
  std::stop_token cancelacion;
};
struct FacturaGuardada {
  FacturaEmitida emitida;
  bool duplicado = false;  // the key was applied before: this is that save's invoice
};
// The issued invoice (its number, control number and IGTF as stored, read on
// `q` after the commit), with `duplicado` for a repeat. A refusal is the
// validation error itself, its status and text.
[[nodiscard]] Result<FacturaGuardada> guardarFactura(Server& s, db::Executor& q, const DocumentoFactura& doc,
                                                     const EnvioFactura& e);
// The answer of an invoice save: {"status": 1, "msg": "Factura registrada",
// "invoice_id", "control_no", "igtf"}, or for a draft {"status": 1, "msg":
// "Borrador guardado", "draft_id"}; with "duplicado": true when the save
// was a repeat answered from the first one.
nlohmann::ordered_json respuestaDeFactura(const FacturaEmitida& f, bool duplicado);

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

// A note as a door gives it. A credit note corrects an issued invoice and
// takes its customer, currency and rate; a debit note charges a customer,
// optionally naming the invoice it comes from (whose currency and rate it
// then takes). Its lines are concepts with a quantity, a price and a VAT
// rate; the note is dated the day it is issued.
struct RenglonDeNota {
  std::string producto;  // credit notes: the line's product (kept when it is a whole number above 0)
  std::string descripcion;
  double cantidad = 0, precio = 0, ivaPct = 0;
};
struct DocumentoNota {
  std::int64_t invoiceID = 0;   // the invoice's row id; 0: none (debit notes only)
  std::int64_t customerID = 0;  // debit notes: the customer charged
  std::string reason;
  std::vector<RenglonDeNota> lineas;
};
// Who issues a note, for which company.
struct EmisionNota {
  std::string empresa = "default";
  std::string usuario = "1";
};
struct NotaEmitida {
  std::int64_t id = 0;
  std::string docNo, controlNo;      // "NC-00000001" / "ND-…" and the control number
  std::vector<std::string> vouchers;  // its pending vouchers, in posting order
};

// The note forms read into the document (the credit note's lines listed by
// `item_id`, the debit note's by `item_desc`), every amount by the one
// reader of typed numbers. Refuses (400) an amount that is no number.
[[nodiscard]] Result<DocumentoNota> leerDocumentoNotaCredito(const http::Values& form);
[[nodiscard]] Result<DocumentoNota> leerDocumentoNotaDebito(const http::Values& form);

// Issues the note inside the caller's transaction: its checks (the invoice
// issued and not annulled, the period open, a credit note within what is
// left to credit; a line at quantity 0 of a credit note is left out), its
// NC or ND number, its row and lines, and its pending vouchers in
// bolívares. A refusal is a validation error with its status; the caller
// rolls back. Never commits; the approval when the company approves
// automatically is aprobarNotaSiCorrespondeTx's.
[[nodiscard]] Result<NotaEmitida> emitirNotaCreditoTx(Server& s, db::Tx& tx, const DocumentoNota& doc,
                                                      const EmisionNota& e);
[[nodiscard]] Result<NotaEmitida> emitirNotaDebitoTx(Server& s, db::Tx& tx, const DocumentoNota& doc,
                                                     const EmisionNota& e);
// When the company approves automatically: the note's vouchers approved in
// the note's own transaction, under a savepoint; a refused approval is
// taken back alone and logged, the note stands with its vouchers pending.
// A failure of the savepoint itself fails the note.
[[nodiscard]] Status aprobarNotaSiCorrespondeTx(Server& s, db::Tx& tx, const EmisionNota& e, const NotaEmitida& n);

// The quantity of each line of an invoice (by row id) still to credit: the
// line's quantity less what its credit notes took of the same concept (the
// same description at the same price), in line order, never below 0.
[[nodiscard]] Result<std::vector<double>> cantidadesPorAcreditarTx(db::Executor& q, std::int64_t invoiceID);

// The /creditnote and /debitnote routes.
void registerCreditNoteRoutes(Server& s);
// The commands "facturacion.nota_credito" and "facturacion.nota_debito":
// a note's save goes to the company's single writer, which issues it (and
// approves it when the company approves automatically) in the command's
// transaction and answers once the command is durable.
void registerNoteCommands(Server& s);
void registerDebitNoteRoutes(Server& s);

// ======================================================= documents around the invoice
// Quotations (/quotation), sale orders with their stock reservations
// (/order), delivery orders with their states (/delivery_order) and returns
// (/return). Each but the return is written by its own handler in one write
// transaction; returns go through the company's single writer.
void registerQuotationRoutes(Server& s);
void registerOrderRoutes(Server& s);
void registerDeliveryOrderRoutes(Server& s);
// A delivery order marked shipped moves its stock: the single writer's
// command "inventario.entrega.enviar".
void registerDeliveryOrderCommands(Server& s);
void registerReturnRoutes(Server& s);
// Goods sent back to the supplier of a purchase as the books take them:
// the return registers them and their stock movement, the module that keeps
// the purchase's books posts them against it.
struct DevolucionEnLibros {
  std::string numero;            // the return's number ("RET-12"), the voucher's reference
  std::string fecha;             // its date, the voucher's
  std::int64_t purchaseID = 0;   // the purchase the goods came with (its purchase_id)
  std::int64_t productID = 0;    // the product's internal id
  double cantidad = 0;
  double costoBs = 0;            // what the kardex takes out, in bolívares
  std::string usuario;           // the user id that registers it
  bool aprobar = false;          // the company approves its vouchers at once
};
// A return to a supplier into the purchase's books, inside the return's
// transaction: its voucher (debit the supplier, credit the inventory at what
// the kardex took out and the VAT the goods carried) and its purchase's due
// lowered; answers the voucher's number.
using AsentarDevolucionProveedor = Result<std::string> (*)(Server&, db::Tx&, const DevolucionEnLibros&);
// The command "facturacion.devolucion": a customer or supplier return is
// written by the company's single writer (its cap, its stock movement, its
// vouchers) and answered once the command is durable. A supplier's goes into
// the purchase's books through `proveedor` (purchasing's, which registers
// the command: purchasing includes sales); without it a supplier return is
// refused.
void registrarComandoDevolucion(Server& s, AsentarDevolucionProveedor proveedor);

// ======================================================= services
// The service catalogue and service invoices (numbered "SINV-" from their
// own counter; no fiscal number, no stock, no tax).
void registerServiceRoutes(Server& s);
// The command "facturacion.factura_servicio": a service invoice numbered,
// posted and (when the company approves at once) approved in the single
// writer's transaction.
void registerServiceCommands(Server& s);

}  // namespace kovra::web

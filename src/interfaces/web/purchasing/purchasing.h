// Purchasing: the suppliers with their payable sub-ledger accounts (one
// level-4 account in the chart and one supplier sub-code each). This header
// is what other modules may call: the one way to obtain a supplier's payable
// account inside a transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/handler.h"
#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;
struct SessionData;
struct RetencionEnLibros;
struct DevolucionEnLibros;

// A supplier's payable handles: the account's HeadCode, the sub-code id and
// whether the sub-code exists (or was just made).
struct CuentaProveedor {
  std::int64_t HeadCode = 0;
  std::int64_t SubcodeID = 0;
  bool SubcodeOK = false;
};

// The supplier's payable account and sub-code inside the caller's
// transaction, created when missing (a supplier that reached the table
// without them gets them on first use). The account is the lowest HeadCode
// linked to the supplier. An unknown supplier gives the no-row error and
// creates nothing. Callers refuse their request with 500 and the error's
// text when it fails.
[[nodiscard]] Result<CuentaProveedor> cuentaProveedorTx(Server& s, db::Tx& tx, std::int64_t supplierID,
                                                        std::string_view user);

// The supplier's sub-code (sub-type 4), created when missing.
struct SubcodeProveedor {
  std::int64_t ID = 0;
  bool OK = false;
};
[[nodiscard]] Result<SubcodeProveedor> subcodeProveedorTx(Server& s, db::Tx& tx, std::int64_t supplierID,
                                                          std::string_view user);

// The /supplier routes (list, form, save, delete, search, dropdown, ledger
// picker, ledger page and data, opening balance).
void registerSupplierRoutes(Server& s);
// The supplier's previous balance command, "compras.saldo_anterior".
void registerSupplierCommands(Server& s);

// A supplier as every door saves it (the supplier screen, its quick entry
// on the purchase form, the agents' tools). `id` 0 creates one; an edit
// writes every field, a blank one as empty text.
struct FormularioProveedor {
  std::int64_t id = 0;
  std::string nombre;
  std::string rif;  // as typed; stored normalised and checked when given
  std::string address, address2, mobile, email, city, state, zip, country, details;
};
// The one supplier save: the name required, every text within its column,
// the RIF's check digit and its being no other supplier's; a new supplier
// gets its payable account and sub-code in the same transaction, committed
// and on disk before it answers. Answers the supplier's id; refusals keep
// their status (400, 404 unknown supplier, 409). The caller checks the
// user's right to create or change suppliers.
[[nodiscard]] Result<std::int64_t> guardarProveedor(Server& s, db::Pool& base, const FormularioProveedor& f,
                                                    std::string_view usuario);

// ---------------------------------------------------------------- purchases

// The kind of a purchase's document: "factura", "nota_entrega", "orden" or
// "sin_documento"; any text that is not one of the known spellings (blank
// included) is "factura".
std::string CompraKind(std::string_view text);
// A supplier document number as compared: trimmed, upper case, without
// blanks, "-" or "." ("00-000 123." → "00000123").
std::string normalizaDoc(std::string_view text);

// A purchase is one typed document recorded by one contract. Every door
// (the purchase page and the inbox through it, the agents' purchase.create,
// the API's purchases through the page's save) reads its own input into a
// DocumentoCompra and hands it to registrarCompra, so the defaults are the
// contract's and every door gets the same ones: a line that names no VAT
// rate takes its product's, a figure left out is worked out from the lines,
// the currency is bolívares unless one is named.

// One line of a purchase as a door gives it. A figure left out (nullopt) is
// worked out by the contract; one given is kept and must agree with the rest.
struct RenglonDocumentoCompra {
  std::string producto;  // catalogue code; blank for a service line
  std::string concepto;
  std::string tipo;      // "venta", "consumo" or "servicio"; blank: the catalogue's
  std::string almacen;   // the line's warehouse; blank: the kind's default
  std::int64_t cuenta = 0;  // a service line's expense account; 0: the default role
  double cantidad = 0;
  double precio = 0;        // unit cost
  double descuentoPct = 0;
  std::optional<double> descuento;  // absent: quantity × cost × percent / 100, to the cent
  std::optional<double> total;      // absent: quantity × cost − discount, to the cent; without VAT
  std::optional<double> ivaPct;     // absent: the product's own rate (0 without product)
  std::optional<double> iva;        // absent: the line's share of its rate's VAT
  std::string lote, vencimiento;
};

// A purchase as a door gives it. Amounts are in the document's currency.
// Payments: `metodos` are the payment choices (the first "0", or none, books
// it on credit) paired by position with `pagos`.
struct DocumentoCompra {
  std::int64_t supplierID = 0;
  std::string rif;      // blank: the supplier's stored RIF
  std::string kind;     // "factura", "nota_entrega", "orden", "sin_documento" (CompraKind)
  std::string factura;  // the supplier's invoice number (chalan_no)
  std::string control;  // the fiscal control number
  std::string fecha;    // YYYY-MM-DD; blank: today
  std::string notas;
  std::string almacen;  // blank: "WH-MAIN"
  std::string moneda;   // blank: "VES"
  std::vector<RenglonDocumentoCompra> lineas;
  std::vector<std::string> metodos;
  std::vector<double> pagos;
  double descuento = 0;                 // of the whole purchase, taken off after VAT
  std::optional<double> iva;            // absent: each rate's VAT on its base, rounded once
  std::optional<double> total;          // absent: lines − discount + VAT
  std::optional<double> totalDescuento; // absent: the lines' discounts + the purchase's
  std::optional<double> pagado;         // absent: the payment rows' sum (0 on credit)
  std::optional<double> debe;           // absent: total − paid, never below 0
};

// The purchase page's form (and a journal record written as a form) read
// into the document: one value per header key, the line keys as parallel
// lists, every amount by the one reader of typed numbers; a blank figure is
// one left out. Refuses (400) an amount that is no number.
[[nodiscard]] Result<DocumentoCompra> leerDocumentoCompra(const http::Values& form);

// The figures a purchase is recorded with once the contract's defaults are
// applied: what its row and lines then carry.
struct CifrasDocumentoCompra {
  std::string moneda = "VES";
  double tasa = 0;  // the day's dollar rate the purchase is stored with (0: none)
  struct Renglon {
    double descuento = 0, total = 0, iva = 0;
  };
  std::vector<Renglon> lineas;  // in the document's order
  struct IvaDeTasa {
    double pct = 0, base = 0, iva = 0;
  };
  std::vector<IvaDeTasa> ivaPorTasa;  // in the order each rate first appears
  double subtotal = 0, descuento = 0, totalDescuento = 0, iva = 0, total = 0, pagado = 0, debe = 0;
  double totalBs = 0;   // a foreign purchase's total at its rate, as its vouchers post it
  double totalUSD = 0;  // total_amount_usd as stored
};
// The same working the save runs, for a purchase still being written (its
// form before "Guardar"): the lines' figures with the catalogue's VAT rates,
// each rate's VAT, the totals, what is paid and owed, the rate. Lines are
// taken as they stand (a product still being typed has no catalogue rate
// yet); a refusal is the one the save would give for the figures or the
// currency.
[[nodiscard]] Result<CifrasDocumentoCompra> cifrasDeCompraEnCurso(Server& s, db::Executor& q,
                                                                 const DocumentoCompra& doc);

// Who records a purchase: the company, the user as the page's session
// carries it (id and level), the client's address; whether a document
// already recorded is answered as such before anything is submitted (the
// tools: the command's key would otherwise answer the stored purchase as
// new); the key the caller names the write with (an API client's
// Idempotency-Key, claveDeIdempotencia), else the user and the document; the
// caller's stop.
struct EmisorCompra {
  std::string empresa = "default";
  std::string usuario;
  std::string nivel;
  std::string ip;
  bool avisarDuplicada = false;
  std::optional<std::string> clave;
  std::stop_token parada;
};
// What it left: the purchase's number, whether the document was already
// recorded (nothing written), and the answer the purchase screen gives (a
// write found under its key answered again carries "duplicado": true).
struct CompraRegistrada {
  std::int64_t purchaseID = 0;
  bool duplicada = false;
  nlohmann::json respuesta;
};
// The one way every door records a purchase: the document is submitted as
// the command "compras.compra" with its key (user and document) and waited
// for; its executor checks it against the company's data, checks for a
// duplicate and writes it in the command's transaction (registrarCompraTx).
// Refusals are validation errors with their status.
[[nodiscard]] Result<CompraRegistrada> registrarCompra(Server& s, const EmisorCompra& e, const DocumentoCompra& doc);
// The document checked against the company's data as the command's executor
// checks it (its supplier, lines, accounts and figures), on a read snapshot:
// registrarCompra runs it before submitting, so a refused document leaves no
// record behind; the refusal is the executor's own.
[[nodiscard]] Status revisarDocumentoCompra(Server& s, const db::DB& base, const DocumentoCompra& doc);
// The key registrarCompra names the write with when the caller names none:
// "compras:" + SHA-256 of the user, "|" and the document.
std::string claveComandoCompra(std::string_view userID, const DocumentoCompra& doc);
// The duplicate reply of the purchase a document already is, read on the
// company's database; nullopt for a new document.
std::optional<nlohmann::json> compraDuplicadaDeDocumento(db::Executor& q, const DocumentoCompra& doc);

// ---------------------------------------------------------------- what a purchase owes

// A purchase as its payments and withholdings see it, every amount in the
// purchase's own currency (`moneda`; `tasa` is the rate it was stored with,
// bolívares per dollar).
struct DeudaCompra {
  std::int64_t purchaseID = 0;  // the document number (purchase_id)
  std::int64_t supplierID = 0;
  std::string factura, control, fecha, kind, moneda;
  double tasa = 0;
  double total = 0, pagado = 0, debe = 0, iva = 0;
  double ivaBs = 0;  // the VAT it keeps in bolívares, what its vouchers posted
};
// The purchase read in the caller's transaction; a not-found error "No
// existe la compra indicada." when there is none.
[[nodiscard]] Result<DeudaCompra> leerDeudaCompraTx(db::Executor& q, std::int64_t purchaseID);

// The one way what a purchase still owes moves, inside the caller's
// transaction. `monto` (in the purchase's currency) comes off its due; a
// payment (`esPago`) also adds it to what was paid, a withholding settles
// part of the debt without money and moves only the due; a negative amount
// gives it back (an annulment). More than the due plus one cent is refused
// (400, "A la compra #N solo le quedan D por pagar; no se puede <accion>
// M."); within the cent the due ends at 0 and what was owed is applied.
// Answers the purchase as it was before and, in `aplicado`, the amount.
struct MovimientoDeuda {
  DeudaCompra antes;
  double aplicado = 0;
  double debe = 0, pagado = 0;  // after
};
[[nodiscard]] Result<MovimientoDeuda> moverDeudaCompraTx(db::Tx& tx, std::int64_t purchaseID, double monto,
                                                         bool esPago, std::string_view accion = "pagar");

// A withholding of the fiscal module into the books (RetencionEnLibros,
// fiscal.h), in its save's transaction: a "JV" voucher that
// debits the supplier's payable account and credits "IVA retenido por
// enterar" (5020710) or "ISLR retenido por enterar" (5020711) with the
// withheld amount in bolívares at the purchase's rate, approved when the
// company approves at once, and the purchase's due lowered by the amount.
// Answers the voucher's number. Its inverse takes the voucher back with its
// counter-entry (dated today, in the original's approval state) and gives
// the purchase its due back; answers the counter-voucher's number, "" when
// the withholding had no voucher.
[[nodiscard]] Result<std::string> asentarRetencionTx(Server& s, db::Tx& tx, const RetencionEnLibros& r);
[[nodiscard]] Result<std::string> anularRetencionTx(Server& s, db::Tx& tx, const RetencionEnLibros& r,
                                                    std::string_view voucher);
inline constexpr std::int64_t kCuentaIVARetenido = 5020710;
inline constexpr std::int64_t kCuentaISLRRetenido = 5020711;

// Goods of a purchase sent back to its supplier, into the books
// (DevolucionEnLibros, sales.h), in the return's transaction:
// the goods are worth what the purchase paid for them (the product's part
// of its base and of its VAT, per unit, in the purchase's currency, then in
// bolívares at the purchase's rate). One "JV" voucher debits the supplier's
// payable with that worth and VAT, credits the inventory account of the
// line's kind with what the kardex took out and "IVA crédito fiscal" with
// the VAT; what the purchase price differs from the average goes to cost of
// sales. The purchase's due comes down by the worth, as far as it owes; the
// rest is the supplier's debt to the company, on its sub-account. Answers
// the voucher's number ("" when nothing has a value).
[[nodiscard]] Result<std::string> asentarDevolucionCompraTx(Server& s, db::Tx& tx, const DevolucionEnLibros& d);

// ---------------------------------------------------------------- quick entry

// Looking for what a quick entry (or an agent's tool) would create, on the
// company's database: the code of a product with this barcode, else with
// this name and model (letter case and outer blanks aside), or "".
std::string productoDuplicado(db::Executor& q, std::string_view barcode, std::string_view name,
                              std::string_view model);
// The id of a supplier with this (normalised) RIF, else the lowest whose
// name, without its outer blanks and letter case, is `name`; or 0.
std::int64_t proveedorDuplicado(db::Executor& q, std::string_view rif, std::string_view name);
// The next numeric product code: the largest code's leading digits plus one,
// "1" on an empty catalogue or a failed read.
std::string proximoProductoID(db::Executor& q);
// The product summary the purchase form shows (name, model, barcode, unit,
// price, last cost, stock, item type, default warehouse); the read's error
// when there is no such product.
[[nodiscard]] Result<nlohmann::json> datosProducto(const db::DB& base, std::string_view code);


// The purchase routes (/purchase/save, /purchase/dup-check, /purchase/cifras).
void registerPurchaseRoutes(Server& s);
// The purchase inbox (/purchase/inbox), the quick entry of products and the
// picture catalogue (/product/quick, /product/picker) and the OCR of
// supplier-invoice images (/ocr/).
void registerPurchaseInboxRoutes(Server& s);
void registerEntradaRapidaRoutes(Server& s);
void registerOCRRoutes(Server& s);
// The executor of "compras.compra".
void registerPurchasingCommands(Server& s);

}  // namespace kovra::web

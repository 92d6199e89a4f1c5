// The purchase save: the posting transaction, the command that records a
// journalled purchase document through it, and the routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchase_lines.h"
#include "lib/core/dinero.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

class Server;

// ---------------------------------------------------------------- the posting
//
// A purchase is recorded in three steps, each a function a reader can follow
// and a test can call:
//   1. leerCompraTx reads the form and checks it against the company's data
//      (supplier, posting roles, lines and their destinations, the header's
//      figures, the document number): a CompraLeida, nothing written;
//   2. asientosDeCompra works out the ledger legs and vouchers: arithmetic
//      only, on the read purchase and the accounts its legs post to;
//   3. escribirCompraTx writes it: number, header, supplier account,
//      vouchers, lines, stock entries, supplier prices, approval.
// registrarCompraTx runs them with the duplicate check between 1 and 3. A
// refusal is an
// error whose kind gives its status (a validation error 400, or 409 when the
// approval failed; anything else 500); the caller rolls back.

// Who records a purchase, for which company and on which accounting date:
// what a page request carries, given explicitly.
struct OrigenCompra {
  std::string empresa = "default";  // its settings say whether vouchers are approved at once
  std::string usuario = "1";        // the acting user's id
  std::string ip;                   // the client's address, for the audit row of a blocked duplicate
  std::string fechaAsientos;        // the vouchers' date; blank: the purchase's date
};

// A purchase form read and checked. Amounts are in cents, as they are
// stored and posted.
struct CompraLeida {
  std::int64_t supplierID = 0;
  std::string kind;      // CompraKind of document_kind
  std::string control;   // control_no, trimmed
  std::string factura;   // chalan_no, trimmed
  std::string hash;      // the purchase fingerprint
  std::string rif;       // supplier_rif normalised; empty when none was sent
  std::string fecha;     // purchase_date as sent, today when blank
  std::string notas;     // purchase_details
  std::string almacen;   // warehouse_id trimmed, "WH-MAIN" when blank
  std::string moneda;    // currency_code trimmed, "VES" when blank
  double total = 0;      // grand_total_price
  double pagado = 0;     // paid_amount
  double debe = 0;       // due_amount
  double iva = 0;        // total_vat_amnt
  double descuento = 0;  // discount (of the whole purchase)
  double descuentoTotal = 0;         // total_discount (the lines' and the purchase's)
  std::vector<std::string> metodos;  // multipaytype as sent
  std::vector<double> pagos;         // pamount_by_method, paired by position with the methods
  PredefineAccount roles;
  std::vector<renglonCompra> lineas;
};

// 1. Checks the document and works out what it leaves out; a refusal is a
// validation error with the message the user sees (500 for a failed read).
[[nodiscard]] Result<CompraLeida> leerCompraTx(Server& s, db::Tx& tx, const DocumentoCompra& doc);

// The accounts the legs of a purchase post to, read by the writer.
struct CuentasCompra {
  std::int64_t proveedor = 0;                // the supplier's payable account
  std::optional<std::int64_t> subcode;       // its sub-ledger code
  std::vector<std::int64_t> metodos;         // per payment method, its account (0: none, cash)
};
// One credit leg: the account credited and what it takes; a payment leg is
// "DV" with sub-type 0, the supplier's leg "JV" with sub-type 4 and its code.
struct PataCompra {
  std::int64_t Cuenta = 0;
  double Importe = 0;
  std::string Vtype;
  int SubType = 0;
  std::optional<std::int64_t> SubCode;
};
// One voucher: a credit leg split over the debit legs, one row per debit
// account with a part (rows of 0 are left out).
struct VoucherCompra {
  PataCompra credito;
  std::vector<std::pair<std::int64_t, double>> filas;  // debited account, amount
};
struct AsientosCompra {
  std::vector<std::pair<std::int64_t, double>> debitos;  // line accounts and VAT, never merged
  std::vector<PataCompra> creditos;
  std::vector<VoucherCompra> vouchers;  // one per credit leg above 0, when anything is debited
};
// The purchase's base (total less VAT, never below 0) split over its lines
// in proportion to their totals, to the cent: what each line debits, and,
// in bolívares, what each stock entry is worth. Pure.
std::vector<double> basesDeRenglones(const CompraLeida& c);
// The cents a foreign purchase's bolívar total has beyond its parts
// converted one by one (its lines by rate as the purchase book groups them,
// what the total carries beyond its lines and VAT, and the VAT it keeps):
// the rounding the purchase book states apart and the purchase books apart.
// None for a bolívar purchase or one without a rate. Pure.
double redondeoDeCompra(const CompraLeida& c, double tasa, const IvaBsDocumento& ivaBs);
// 2. The ledger legs and vouchers of a read purchase. Pure.
AsientosCompra asientosDeCompra(const CompraLeida& c, const CuentasCompra& cuentas);
// How the header records the payment: the first method's id (1 when it is
// unreadable or below 1) and not on credit, or on credit (method "0", or no
// method at all) with payment type 1.
struct PagoCompra {
  int paymentType = 1;
  int isCredit = 1;
};
PagoCompra pagoDeCompra(const CompraLeida& c);
// Whether the purchase's credit legs are its payment methods (payment rows
// sent, the first method not "0"): only then are their accounts read.
bool pagaConMetodos(const CompraLeida& c);
// The dollar figure of the header: the total over the day's rate for
// "VES" (0 without a rate), the total itself for "USD", else 0.
double importeUSDCompra(std::string_view moneda, double total, double tasa);
// The input VAT the purchase keeps in bolívares. A foreign purchase whose
// VAT is its lines' bases × their rates (each rounded once, within a cent)
// takes each rate's VAT on its bolívar base, rounded once; one whose VAT was
// typed otherwise (a discount over the whole, the supplier's own figure)
// keeps its VAT converted at its rate, as do its parts; a bolívar purchase
// keeps its own.
IvaBsDocumento ivaBsDeCompra(const CompraLeida& c, double tasa);
// The purchase's money figures (total, paid, due, payments) in bolívares at
// its rate (bolivaresDe), each converted once, and its VAT as it keeps it
// (`ivaBs`): what its vouchers post. The line totals only weigh the split
// and stay as they are.
CompraLeida compraEnBolivares(const CompraLeida& c, double tasa, const IvaBsDocumento& ivaBs);

// What a recorded purchase answers.
struct RespuestaCompra {
  std::int64_t purchaseID = 0;
  // The stored purchase (compraHallada) when the document was already
  // recorded and nothing was written.
  std::optional<nlohmann::json> duplicada;
};
// 3. Writes a read purchase.
[[nodiscard]] Result<RespuestaCompra> escribirCompraTx(Server& s, db::Tx& tx, const CompraLeida& c,
                                                       const OrigenCompra& o);
// The stored purchase when the document is already recorded, after writing
// the "duplicate_blocked" audit row (in the same transaction).
std::optional<nlohmann::json> compraYaRegistradaTx(Server& s, db::Tx& tx, const CompraLeida& c,
                                                   const OrigenCompra& o);
// Checks a read purchase for a duplicate and writes it: the contract every
// door reaches (through "compras.compra", whose executor reads the form with
// leerCompraTx).
[[nodiscard]] Result<RespuestaCompra> registrarCompraTx(Server& s, db::Tx& tx, const CompraLeida& compra,
                                                        const OrigenCompra& o);
// The page's reply: {"status":1,"msg":"Compra registrada","purchase_id":n},
// or the duplicate reply of the stored purchase.
std::string respuestaCompraJSON(const RespuestaCompra& r);
void escribirRespuestaCompra(http::Response& w, const RespuestaCompra& r);
// The document as the journal keeps it: every field under its own name, a
// figure left out as null (so a replay leaves it out again), and back.
nlohmann::json documentoCompraJSON(const DocumentoCompra& d);
[[nodiscard]] Result<DocumentoCompra> documentoCompraDeJSON(const nlohmann::json& o);

// The executor of "compras.compra": the journalled document (or, for a
// record written before purchases were typed, the page's form) recorded in
// the command's transaction.
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoCompra(Server& s, db::Tx& tx,
                                                                        const orchestrator::Entrada& e);

void purchaseSave(Server& s, http::Request& r, http::Response& w);
void purchaseDupCheck(Server& s, http::Request& r, http::Response& w);
void purchaseCifras(Server& s, http::Request& r, http::Response& w);

// The pages: GET /purchase/list, /purchase/list/data, GET /purchase/add,
// GET /purchase/edit/{id}, GET /purchase/details/{id}, POST
// /purchase/delete/{id}.
void purchaseList(Server& s, http::Request& r, http::Response& w);
void purchaseListData(Server& s, http::Request& r, http::Response& w);
void purchaseForm(Server& s, http::Request& r, http::Response& w);
void purchaseEdit(Server& s, http::Request& r, http::Response& w);
void purchaseDetails(Server& s, http::Request& r, http::Response& w);
void purchaseDelete(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

// The lines of a purchase: read and validated from the form, each settled
// to a destination (stock for sale, supplies, or an expense account), and
// the cent-exact proportional split the posting uses for its vouchers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/error.h"
#include "lib/core/iva.h"
#include "lib/http/url.h"

namespace kovra::web {

struct renglonCompra {
  std::string ProductID;  // catalogue code; empty for a service without product
  std::string Tipo;       // "venta", "consumo" or "servicio"
  std::string Almacen;    // warehouse code
  std::int64_t Cuenta = 0;  // account chosen on the line, 0 when none
  std::string Concepto;
  double Qty = 0, Rate = 0, Total = 0, Disc = 0, DiscP = 0, VatP = 0, VatV = 0;
  std::string Batch, Expiry;
  destinoCompra Destino;
  // The catalogue row of the product (product_information.id, the lowest
  // one with the code); 0 for a line without product.
  std::int64_t ProductoInterno = 0;
  // Whether the document gave the line's VAT; one left out is the line's
  // share of its rate's VAT (totalesDeCompra).
  bool IvaPropio = false;
};

// A line's figures as the document gives them, those left out worked out on
// the line alone: the discount from its percent, the total without VAT
// (quantity × cost − discount), the VAT at `pct` (the line's rate or its
// product's). Amounts in cents, halves away from zero; the unit cost keeps
// its precision. Pure.
renglonCompra figurasDeRenglon(const RenglonDocumentoCompra& d, double pct);

// Checks the lines of a purchase document and works out what each leaves
// out on the line alone (discount, total, VAT at the line's rate or its
// product's). The catalogue rows of all its products are read through `q`
// (the write transaction when posting) in one statement. The first refusal
// ends the reading with a message for the user.
[[nodiscard]] Result<std::vector<renglonCompra>> renglonesDeCompra(db::Executor& q, const DocumentoCompra& doc);
// The same figures for a document still being written, refusing nothing:
// a product not in the catalogue (still being typed) has no rate of its own.
std::vector<renglonCompra> renglonesEnCurso(db::Executor& q, const DocumentoCompra& doc);
// The purchase's figures from its lines: each rate's VAT is its base × the
// rate, rounded once; the rate's lines without a VAT of their own carry
// what its lines with one leave of it, in proportion to their totals (a
// line's VAT given is kept). Then what the document leaves out of its
// header: the VAT (the lines'; one given is the supplier's own figure and
// is kept), the total, discounts, paid and due, checked to agree
// (cuadreDeCompra). Sets the lines' VAT. Pure; `moneda`, `tasa` and the
// other currency's figures are the caller's.
[[nodiscard]] Result<CifrasDocumentoCompra> totalesDeCompra(std::vector<renglonCompra>& lineas,
                                                           const DocumentoCompra& doc);

// Settles each line's item type, warehouse and debit account under the
// company's posting roles; warehouses (read once, through `q`) are checked
// against the line's kind and service accounts must take expenses.
[[nodiscard]] Status resolverDestinosCompra(db::Executor& q, const PredefineAccount& roles,
                                            std::vector<renglonCompra>& lines);

// The header figures of a purchase, in the form's terms.
struct CifrasCompra {
  double total = 0;      // grand total, VAT included
  double iva = 0;        // VAT of the whole purchase
  double descuento = 0;  // discount of the whole purchase (not the lines')
  double pagado = 0;
  double debe = 0;
  const std::vector<double>* pagos = nullptr;  // the payment rows; null when there are none
};
// Refuses figures that contradict each other by more than one cent: the
// base (total less VAT) must be the lines less the purchase's discount, the
// payment rows (or the paid amount when there are none) the paid amount,
// and paid plus due the total.
[[nodiscard]] Status cuadreDeCompra(const std::vector<double>& totalesRenglones, const CifrasCompra& c);

}  // namespace kovra::web

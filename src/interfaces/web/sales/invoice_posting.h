// The pieces of the invoice posting, for its own file and its tests: the
// document read and checked with its defaults applied, the products of its
// lines read in one statement, and the catalogue prices the lines fill in.
// Internal to the sales module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/sales/invoice_amounts.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Tx;
}  // namespace kovra::db

namespace kovra::web {

// An invoice with every default applied and every check that needs no
// number and no stock passed: what the posting writes.
struct FacturaLeida {
  std::int64_t customerID = 0;
  std::string rif;  // the given one normalised, else the customer's stored one
  std::vector<RenglonFactura> lineas;
  TotalesFactura totales;  // the total given, else worked out
  double totalDiscount = 0, previous = 0;
  std::string saleType;
  VentaFactura venta;
  bool isCredit = true;                  // the first payment choice is "0" or there is none
  std::vector<std::string> payCodes;     // payment method codes as given
  std::vector<double> payAmounts;
  std::vector<std::string> multipay;     // payment choices as given
  std::string currency = "VES";          // "VES" when none was named
  std::string warehouse;                 // trimmed; "" = the default one
  std::string borrador;                  // trimmed: the draft this save replaces
  std::string fecha;                     // the invoice date
  std::string detalles;                  // trimmed
};

// The VAT rate each product code carries (the product of the code with the
// lowest id; a product keeps one rate in either of its two tax columns),
// for the codes given, read at once. A code that names no product is left
// out.
[[nodiscard]] Result<std::map<std::string, double>> ivaDeProductos(db::Executor& q,
                                                                   const std::vector<std::string>& codigos);

// The document with its defaults applied and checked, in the order of its
// refusals: customer, lines, the customer's document (read through `q`),
// totals and their agreement with the lines, sale type, zero total, date,
// currency and warehouse texts. `fecha` is the invoice date the caller
// resolved; it must be a real date, and no later than tomorrow unless
// `fechaPropia`.
// `conCliente` off reads a document still being written (the form's
// figures before its customer is chosen): its customer and document are
// then neither required nor checked.
[[nodiscard]] Result<FacturaLeida> leerFacturaTx(db::Executor& q, const DocumentoFactura& doc, std::string_view fecha,
                                                 bool fechaPropia = false, bool conCliente = true);

// A line's product as the posting needs it.
struct ProductoFactura {
  std::int64_t id = 0;  // internal id (product_information.id); 0 when unknown
  std::string tipo;     // normalised item type; "venta" when unknown
  double costo = 0;     // unit cost of sale in bolívares (costoDeVentaTx)
  // Some catalogue row of the line's code has an empty or zero price, which
  // the invoice fills in; true when that was not read.
  bool sinPrecio = true;
};
// The product of each line, in line order, read for all lines at once.
std::vector<ProductoFactura> productosDeFacturaTx(db::Tx& tx, const std::vector<RenglonFactura>& lineas);
// The cost of the goods sold, in bolívares to the cent: each stocked line
// leaves at the weighted average in force on `fecha` (lines of one product
// one after the other), exactly as the kardex values its movement. Sets each
// product's unit cost of sale.
[[nodiscard]] Result<double> costoDeVentaTx(db::Tx& tx, const std::vector<RenglonFactura>& lineas,
                                            std::vector<ProductoFactura>& productos, const std::string& fecha);

// The catalogue price each product code ends with after the lines fill in
// an empty one in order: a line sets the price (text with two decimals)
// while the stored one is empty or zero, so the first line with a non-zero
// price wins. Codes in order of first appearance.
std::vector<std::pair<std::string, std::string>> preciosDeCatalogo(const std::vector<RenglonFactura>& lineas);

}  // namespace kovra::web

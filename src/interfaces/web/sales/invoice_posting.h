// The pieces of the invoice posting, for its own file and its tests: the
// document read and checked from the form, the products of its lines read
// in one statement, and the catalogue prices the lines fill in. Internal to
// the sales module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/sales/invoice_amounts.h"
#include "lib/core/error.h"
#include "lib/http/url.h"

namespace kovra::db {
class Executor;
class Tx;
}  // namespace kovra::db

namespace kovra::web {

// An invoice as the form gives it, every figure parsed and every check that
// needs no number and no stock passed.
struct DocumentoFactura {
  std::int64_t customerID = 0;
  std::string rif;  // the posted one normalised, else the customer's stored one
  std::vector<RenglonFactura> lineas;
  TotalesFactura totales;  // total after its fallbacks
  double totalDiscount = 0, previous = 0;
  std::string saleType;
  VentaFactura venta;
  bool isCredit = true;                  // the first `multipaytype` is "0" or absent
  std::vector<std::string> payCodes;     // `pay_method` as posted
  std::vector<double> payAmounts;        // `pamount_by_method`, parsed
  std::vector<std::string> multipay;     // `multipaytype` as posted
  std::string currency = "VES";          // `currency_code`, "VES" when blank
  std::string warehouse;                 // `warehouse_id` trimmed; "" = the default one
  std::string borrador;                  // `draft_id` trimmed: the draft this save replaces
  std::string fecha;                     // the invoice date
  std::string detalles;                  // `inva_details` trimmed: the form's "Detalles"
};

// Reads the form in the order of its refusals: customer, lines, the
// customer's document (read through `q`), totals and their agreement with
// the lines, sale type, zero total, date, currency and warehouse texts.
// `fecha` is the invoice date the caller resolved (the posted one, else
// today); it must be a real date.
[[nodiscard]] Result<DocumentoFactura> leerDocumentoFactura(db::Executor& q, const http::Values& form,
                                                            std::string_view fecha);

// A line's product as the posting needs it.
struct ProductoFactura {
  std::int64_t id = 0;  // internal id (product_information.id); 0 when unknown
  std::string tipo;     // normalised item type; "venta" when unknown
  double costo = 0;     // unit cost of sale in bolívares (costoDeVentaTx)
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

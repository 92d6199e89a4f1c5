// The arithmetic of the purchase tool: one line's discount, VAT and net
// amount, the purchase's totals, and the price-variation entry of a line
// against the product's last cost. Pure, so the figures the tool posts can
// be checked against a recomputation.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kovra::web {

// gross = qty × rate; descVal = round2(discP × gross / 100);
// vatVal = round2(vatP × (gross − descVal) / 100); total = round2(gross − descVal).
struct ImportesLinea {
  double descVal = 0;
  double vatVal = 0;
  double total = 0;
};
ImportesLinea aiImportesLinea(double qty, double rate, double discP, double vatP);

// The whole-purchase discount is taken off after VAT:
// grandTotal = round2(subtotal − discount + ΣvatVal).
struct ImportesCompra {
  double subtotal = 0;       // round2(Σ total)
  double discount = 0;       // round2(discount argument)
  double grandTotal = 0;
  double totalDiscount = 0;  // round2(Σ descVal + discount)
  double vat = 0;            // Σ vatVal, as summed
};
ImportesCompra aiImportesCompra(const std::vector<ImportesLinea>& lineas, double descuento);

// Only when both costs are positive and differ once rounded to cents.
struct VariacionPrecio {
  double anterior = 0, actual = 0, pct = 0;
  std::string direccion;  // "subió" or "bajó"
};
std::optional<VariacionPrecio> aiVariacionPrecio(double ultimo, double rate);

}  // namespace kovra::web

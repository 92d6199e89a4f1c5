// The price-variation entry of a purchase tool's line against the product's
// last cost. Pure. (The purchase's figures are the purchase contract's.)
#pragma once

#include <optional>
#include <string>

namespace kovra::web {

// Only when both costs are positive and differ once rounded to cents.
struct VariacionPrecio {
  double anterior = 0, actual = 0, pct = 0;
  std::string direccion;  // "subió" or "bajó"
};
std::optional<VariacionPrecio> aiVariacionPrecio(double ultimo, double rate);

}  // namespace kovra::web

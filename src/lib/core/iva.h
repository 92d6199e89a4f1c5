// The VAT of a document by rate, the one working the invoice and the purchase
// share: each rate's base is its lines' totals, rounded once, and its VAT is
// that base × the rate, rounded once (not the sum of the lines' VAT each
// rounded on its own: 30 lines of 0.03 at 16 % carry 0.14, not 0.00).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kovra {

// One line of a document as its VAT is worked: its rate in percent, its
// total without VAT, and the VAT it carries of its own (none: it takes its
// share of its rate's VAT).
struct RenglonIva {
  double pct = 0;
  double total = 0;
  std::optional<double> iva;
};

// One rate of a document. `pct` is the rate as forms write it, to the
// hundredth (16 and 16.001 are one rate); `base` its lines' totals and `iva`
// the base × the rate, each rounded once; `enRenglones` what its lines carry
// once the lines without a VAT of their own took their share, rounded once;
// `renglones` the lines at that rate, in the document's order.
struct IvaDeTasa {
  double pct = 0, base = 0, iva = 0, enRenglones = 0;
  std::vector<std::size_t> renglones;
};

struct IvaDelDocumento {
  std::vector<IvaDeTasa> tasas;  // in the order each rate first appears on the lines
  std::vector<double> renglones;  // each line's VAT, in the document's order
};

// A line with a VAT of its own keeps it; the lines of a rate without one
// share what the others leave of the rate's VAT (nothing when they leave
// less than nothing) in proportion to their totals (repartirImporte).
// Worked: 100.00 and 50.01 at 16 % with no VAT of their own: base 150.01,
// VAT 24.00 (24.0016), shared 16.00 and 8.00.
IvaDelDocumento ivaPorTasa(const std::vector<RenglonIva>& lineas);

// Splits `amount` in proportion to the positive shares, to the cent; the
// rounding remainder falls on the last positive share so the parts add up
// to the amount exactly. Non-positive shares get 0.
std::vector<double> repartirImporte(const std::vector<double>& shares, double amount);

}  // namespace kovra

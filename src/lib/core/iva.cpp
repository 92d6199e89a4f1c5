#include "lib/core/iva.h"

#include <algorithm>

#include "lib/core/dinero.h"

namespace kovra {

IvaDelDocumento ivaPorTasa(const std::vector<RenglonIva>& lineas) {
  IvaDelDocumento out;
  out.renglones.assign(lineas.size(), 0.0);
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const double pct = round2(lineas[i].pct);
    auto it = std::find_if(out.tasas.begin(), out.tasas.end(), [&](const IvaDeTasa& t) { return t.pct == pct; });
    if (it == out.tasas.end()) it = out.tasas.insert(out.tasas.end(), IvaDeTasa{pct, 0, 0, 0, {}});
    it->base += lineas[i].total;
    it->renglones.push_back(i);
  }
  for (auto& t : out.tasas) {
    t.base = round2(t.base);
    t.iva = round2(t.base * t.pct / 100);  // the one rounding of the rate's VAT
    double propio = 0;
    std::vector<std::size_t> sinIva;
    std::vector<double> pesos;
    for (std::size_t i : t.renglones) {
      if (lineas[i].iva) {
        propio += *lineas[i].iva;
        out.renglones[i] = *lineas[i].iva;
      } else {
        sinIva.push_back(i);
        pesos.push_back(lineas[i].total);
      }
    }
    if (!sinIva.empty()) {
      const auto partes = repartirImporte(pesos, std::max(0.0, round2(t.iva - propio)));
      for (std::size_t k = 0; k < sinIva.size(); ++k) out.renglones[sinIva[k]] = partes[k];
    }
    for (std::size_t i : t.renglones) t.enRenglones += out.renglones[i];
    t.enRenglones = round2(t.enRenglones);
  }
  return out;
}

std::vector<double> repartirImporte(const std::vector<double>& shares, double amount) {
  std::vector<double> parts(shares.size(), 0.0);
  double total = 0;
  std::ptrdiff_t last = -1;
  for (std::size_t i = 0; i < shares.size(); ++i)
    if (shares[i] > 0) {
      total += shares[i];
      last = static_cast<std::ptrdiff_t>(i);
    }
  if (last < 0) return parts;
  for (std::size_t i = 0; i < shares.size(); ++i)
    if (shares[i] > 0) parts[i] = round2((shares[i] * amount) / total);
  double otros = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (static_cast<std::ptrdiff_t>(i) != last) otros += parts[i];
  parts[last] = round2(amount - otros);
  return parts;
}

}  // namespace kovra

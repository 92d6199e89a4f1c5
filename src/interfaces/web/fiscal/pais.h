// Country profiles: the fixed table of the countries the system knows, keyed
// by country code; the company runs under the Venezuelan one.
#pragma once

#include <map>
#include <string>

namespace kovra::web {

struct perfilPais {
  std::string Codigo, Nombre, Moneda;
  int Decimales = 2;
  bool PrecioIncluyeImpuesto = false;
  std::string TasaCambioFuente, AddonFacturaElectronica;
  bool PackDisponible = false;
  std::string Estado, Notas;
};

const std::map<std::string, perfilPais>& perfilesPais();
// The company's profile (Venezuela).
const perfilPais& perfilEmpresa();

}  // namespace kovra::web

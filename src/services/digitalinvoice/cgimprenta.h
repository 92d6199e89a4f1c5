// CG Imprenta Digital: logs in with a user name and password for a token
// kept 55 minutes in a process-wide cache, emits invoices, credit notes and
// debit notes in bolívares, reads its payment-method list (also the
// connection test) and finds the latest document of a kind in its list.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

// The printer of code "cgimprenta" built from its settings (the factory
// has checked its base address).
std::unique_ptr<DigitalInvoiceProvider> nuevoCGImprenta(const ProviderConfig& cfg, const Red& red);

// Wire helpers, each testable alone.
[[nodiscard]] Result<std::string> identidadCG(std::string_view rif, std::string_view tipoDoc);
std::string codigoCG(std::string_view codigo, int linea);
std::string cantidadCG(double q);
std::string tasaCG(double tasa);  // four decimals
Error errorDeRespuestaCG(int status, std::string_view cuerpo);
// Series, number and text of a control number ("A-00001234" → A, 1234).
struct ControlPartido {
  std::string serie;
  std::int64_t numero = 0;
  std::string texto;
};
ControlPartido partirControl(std::string_view control);

}  // namespace kovra::digitalinvoice

// The Unidigital printer: a JSON API with a fixed bearer token. It emits any
// document kind in one request that creates and approves it, lists its
// numbering series and offers a fixed list of payment methods.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

// The printer of code "unidigital" built from its settings as stored
// (never refused: an empty address or token fails when a request is sent).
std::unique_ptr<DigitalInvoiceProvider> nuevoUnidigital(const ProviderConfig& cfg, const Red& red);

// The request object of an emission.
nlohmann::json mapearDocumento(const ProviderConfig& cfg, const DatosDocumento& doc);

}  // namespace kovra::digitalinvoice

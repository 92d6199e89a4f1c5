// The Factory HKA: logs in with an API user and key for a bearer token kept
// eleven hours in a process-wide cache, emits invoices and notes in
// bolívares through a nested document object, reads back the control
// number the printer assigns, and tries to fetch the document's PDF.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

// The printer of code "thka" built from its settings (the factory has
// checked its base address).
std::unique_ptr<DigitalInvoiceProvider> nuevoThka(const ProviderConfig& cfg, const Red& red);

// The document mapping (pure): the nested object The Factory HKA takes, or
// the first refusal met (nothing is sent then). `tipo` is the printer's
// type ("01", "02", "03").
[[nodiscard]] Result<nlohmann::json> armarDocumento(const DatosDocumento& doc, const std::string& tipo,
                                                    const ProviderConfig& cfg);
std::string tipoDePago(std::string_view tipoPago);
std::string codigoPLU(std::string_view codigo);
std::string descripcionDe(const DetalleItem& l);
// The text of a JSON value as the printer's flexible members are read.
std::string textoFlexible(const nlohmann::json* v);
std::string extraerToken(std::string_view cuerpo);
std::vector<std::string> listaDeValidaciones(const nlohmann::json* v);
// The refusal built from a reply: "The Factory HKA (código %s): %s".
Error errorDeRespuestaTHKA(int status, std::string_view cuerpo);
std::int64_t numeroDeControl(std::string_view texto);
// (content in Base64, link) found in a JSON reply, depth 0 to 4.
std::pair<std::string, std::string> buscarPDF(const nlohmann::json& v, int profundidad);

}  // namespace kovra::digitalinvoice

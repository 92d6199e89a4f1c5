// The printers' credentials at rest. A stored secret ("bearer_token",
// "user_password") is sealed with the process's master key together with
// the base address it was saved for, so it only ever opens for that
// address: changing the address of a printer requires typing the secret
// again, and a secret is never sent anywhere else.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "services/digitalinvoice/provider.h"
#include "services/orchestrator/journal.h"

namespace kovra::digitalinvoice {

// Stored form: "enc:v1:" followed by the Base64 of the sealed bytes.
inline constexpr std::string_view kPrefijoSecreto = orchestrator::kPrefijoSellado;

[[nodiscard]] Result<std::string> sellarSecreto(std::string_view claveMaestra, std::string_view baseURL,
                                                std::string_view secreto);
// The secret for `baseURL`. A stored value without the prefix is an older
// value kept in clear and is taken as it stands. Errors: a seal that does not
// open with this key, and a seal made for another address.
[[nodiscard]] Result<std::string> abrirSecreto(std::string_view claveMaestra, std::string_view baseURL,
                                               std::string_view guardado);
// The address a stored secret was sealed for ("" for a clear or unreadable
// value).
std::string urlDeSecreto(std::string_view claveMaestra, std::string_view guardado);

// `config_json` of a printer: the settings as JSON with both secrets sealed
// for the settings' base address (an empty secret stays empty).
[[nodiscard]] Result<std::string> configParaGuardar(std::string_view claveMaestra, const ProviderConfig& c);
// The settings read back with the secrets opened. Errors: JSON that is not
// an object ("config_json dañado") and a secret that does not open.
[[nodiscard]] Result<ProviderConfig> configGuardada(std::string_view claveMaestra, std::string_view configJSON);

using orchestrator::base64;
[[nodiscard]] Result<std::string> desdeBase64(std::string_view texto);

}  // namespace kovra::digitalinvoice

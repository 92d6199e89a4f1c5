#include "services/digitalinvoice/secretos.h"

#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "services/orchestrator/journal.h"
#include "lib/json/json.h"

namespace kovra::digitalinvoice {

namespace {

constexpr std::string_view kProposito = "kovra2-imprenta-digital-v1";

}  // namespace

Result<std::string> desdeBase64(std::string_view texto) {
  auto bytes = orchestrator::desdeBase64(texto);
  if (!bytes) return fail("Base64 no válido");
  return std::move(*bytes);
}

Result<std::string> sellarSecreto(std::string_view claveMaestra, std::string_view baseURL, std::string_view secreto) {
  return orchestrator::sellarSobre(claveMaestra, kProposito, trim(baseURL), secreto);
}

Result<std::string> abrirSecreto(std::string_view claveMaestra, std::string_view baseURL, std::string_view guardado) {
  if (!guardado.starts_with(kPrefijoSecreto)) return std::string(guardado);
  ASSIGN_OR_RETURN(auto sobre, orchestrator::abrirSobre(claveMaestra, kProposito, guardado));
  if (sobre.destino != trim(baseURL))
    return fail("la credencial guardada pertenece a otra URL base: vuelva a escribirla para la URL nueva");
  return std::move(sobre.secreto);
}

std::string urlDeSecreto(std::string_view claveMaestra, std::string_view guardado) {
  if (!guardado.starts_with(kPrefijoSecreto)) return {};
  auto sobre = orchestrator::abrirSobre(claveMaestra, kProposito, guardado);
  return sobre ? sobre->destino : std::string();
}

Result<std::string> configParaGuardar(std::string_view claveMaestra, const ProviderConfig& c) {
  ProviderConfig g = c;
  ASSIGN_OR_RETURN(g.BearerToken, sellarSecreto(claveMaestra, c.BaseURL, c.BearerToken));
  ASSIGN_OR_RETURN(g.UserPassword, sellarSecreto(claveMaestra, c.BaseURL, c.UserPassword));
  return configAJSON(g).dump();
}

Result<ProviderConfig> configGuardada(std::string_view claveMaestra, std::string_view configJSON) {
  auto j = kovra::json::parseOrDiscarded(configJSON);
  if (j.is_discarded() || !j.is_object()) return fail("config_json dañado");
  ProviderConfig c = configDeJSON(j);
  ASSIGN_OR_RETURN(c.BearerToken, abrirSecreto(claveMaestra, c.BaseURL, c.BearerToken));
  ASSIGN_OR_RETURN(c.UserPassword, abrirSecreto(claveMaestra, c.BaseURL, c.UserPassword));
  return c;
}

}  // namespace kovra::digitalinvoice

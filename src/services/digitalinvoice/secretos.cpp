#include "services/digitalinvoice/secretos.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "services/orchestrator/journal.h"
#include "lib/json/json.h"

namespace kovra::digitalinvoice {

namespace {

constexpr std::string_view kProposito = "kovra2-imprenta-digital-v1";

// The sealed text: the address, a NUL, the secret (an address never holds NUL).
std::string sobre(std::string_view url, std::string_view secreto) {
  std::string s(url);
  s.push_back('\0');
  s.append(secreto);
  return s;
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

Result<std::string> desdeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return fail("Base64 no válido");
  std::string out(texto.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
  if (n < 0) return fail("Base64 no válido");
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (texto.ends_with("==")) len -= 2;
  else if (texto.ends_with("=")) len -= 1;
  out.resize(len);
  return out;
}

Result<std::string> sellarSecreto(std::string_view claveMaestra, std::string_view baseURL, std::string_view secreto) {
  if (secreto.empty()) return std::string();
  ASSIGN_OR_RETURN(auto sellado, orchestrator::sellarTexto(claveMaestra, kProposito, sobre(trim(baseURL), secreto)));
  return std::string(kPrefijoSecreto) + base64(sellado);
}

namespace {

std::optional<std::string> abrirSobre(std::string_view claveMaestra, std::string_view guardado) {
  auto bytes = desdeBase64(guardado.substr(kPrefijoSecreto.size()));
  if (!bytes) return std::nullopt;
  return orchestrator::abrirSellado(claveMaestra, kProposito, *bytes);
}

}  // namespace

Result<std::string> abrirSecreto(std::string_view claveMaestra, std::string_view baseURL, std::string_view guardado) {
  if (!guardado.starts_with(kPrefijoSecreto)) return std::string(guardado);
  auto claro = abrirSobre(claveMaestra, guardado);
  if (!claro) return fail("la credencial guardada no se puede descifrar con la clave maestra de este servidor: vuelva a escribirla");
  const auto nul = claro->find('\0');
  if (nul == std::string::npos) return fail("la credencial guardada está dañada: vuelva a escribirla");
  if (claro->substr(0, nul) != trim(baseURL))
    return fail("la credencial guardada pertenece a otra URL base: vuelva a escribirla para la URL nueva");
  return claro->substr(nul + 1);
}

std::string urlDeSecreto(std::string_view claveMaestra, std::string_view guardado) {
  if (!guardado.starts_with(kPrefijoSecreto)) return {};
  auto claro = abrirSobre(claveMaestra, guardado);
  if (!claro) return {};
  return claro->substr(0, claro->find('\0'));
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

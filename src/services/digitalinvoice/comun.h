// Helpers shared by the printers that log in for a token (The Factory HKA
// and CG Imprenta Digital): the token cache, the raw exchange, and the text
// functions their wire formats share.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/dinero.h"
#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

// A process-wide cache of login tokens. The key holds a hash of the
// password too, so two configurations (two companies) that share an address
// and a user but not the password never share a token.
class CacheTokens {
 public:
  static std::string clave(std::string_view baseURL, std::string_view usuario, std::string_view password);
  std::optional<std::string> vigente(const std::string& k);
  void guardar(const std::string& k, std::string token, std::chrono::seconds vida);
  void olvidar(const std::string& k);

 private:
  struct Entrada {
    std::string valor;
    std::chrono::steady_clock::time_point expira;
  };
  std::mutex mu_;
  std::map<std::string, Entrada, std::less<>> mapa_;
};

// One request to `baseURL` + `path` with JSON headers and an optional
// bearer token; redirects never followed; the reply capped at `maxBytes`
// (a larger reply is an error, never read whole); the status not judged.
[[nodiscard]] Result<RespuestaHTTP> intercambio(const Contexto& ctx, const Red& red, std::size_t maxBytes,
                                                std::string_view baseURL, std::string_view metodo,
                                                std::string_view path, const std::string* cuerpo,
                                                std::string_view token);

// The base address trimmed, without trailing "/".
std::string baseLimpia(std::string_view url);
// The host part of a base address, or "el proveedor" when nothing is left.
std::string hostDe(std::string_view baseURL);
// The last part of a link's path (query and fragment cut, trailing "/" off).
std::string idDeEnlace(std::string_view enlace);
// The first `n` Unicode code points.
std::string cortarCP(std::string_view s, std::size_t n);
// The first `n` bytes, "…" appended when cut.
std::string cortarBytes(std::string_view s, std::size_t n);
// Two decimals, "." separator; "0.00" for NaN or infinite amounts.
std::string monto(double x);
// Letters (any script) and decimal digits only.
std::string soloAlfanumerico(std::string_view s);
bool soloDigitos(std::string_view s);
bool esLetraInicial(std::string_view s);  // the first code point is a letter
std::string fechaDMA(Instante t, char sep);  // local day, month, year

}  // namespace kovra::digitalinvoice

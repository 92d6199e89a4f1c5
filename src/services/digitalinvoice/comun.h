// What the printers' clients share: the one exchange every printer request
// goes through, the client of the printers that log in for a token (The
// Factory HKA and CG Imprenta Digital) with its process-wide token cache,
// and the text functions their wire formats share.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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
// bearer token, within `limite` and the caller's deadline; redirects never
// followed; the reply capped at `maxBytes` (a larger reply is an error,
// never read whole); the status not judged.
[[nodiscard]] Result<RespuestaHTTP> intercambio(const Contexto& ctx, const Red& red, std::size_t maxBytes,
                                                std::string_view baseURL, std::string_view metodo,
                                                std::string_view path, const std::string* cuerpo,
                                                std::string_view token,
                                                std::chrono::milliseconds limite = std::chrono::seconds(30));

// What sets apart two printers that log in with a user and a password for
// a bearer token; the rest of their client is ClienteConToken.
struct AccesoConToken {
  std::string_view codigo;       // the printer's code: its tokens' space in the cache
  std::string_view nombre;       // "no hubo respuesta de %s (host): "
  std::string_view nombreCorto;  // "no se pudo preparar la petición a %s: "
  std::size_t maxRespuesta;      // the largest reply read
  std::chrono::seconds vidaToken;
  std::string_view rutaLogin;                   // POST, without a token
  std::string_view campoUsuario, campoClave;    // the login object's members
  std::string_view sinCredenciales;             // the refusal when either is blank
  // The error a reply with a status other than 2xx stands for.
  Error (*errorDeRespuesta)(int status, std::string_view cuerpo);
  // The token a 2xx login reply carries, or why it carries none.
  Result<std::string> (*tokenDeRespuesta)(const RespuestaHTTP& r);
};

// The client of a printer that logs in: its base address (trimmed, without
// trailing "/"), user and password (trimmed), and tokens kept in one
// process-wide cache, so they outlast the printer objects, which are built
// per use. The lock of the cache is never held across an exchange.
class ClienteConToken {
 public:
  ClienteConToken(const AccesoConToken& acceso, Red red);
  // Takes the address and the credentials of new settings; cached tokens
  // stay (other values simply use another key).
  void configurar(const ProviderConfig& cfg);
  // One exchange with `token` (none when empty); a transport failure reads
  // "no hubo respuesta de <printer> (<host>): …".
  [[nodiscard]] Result<RespuestaHTTP> enviar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                             const std::string* cuerpo, std::string_view token) const;
  // A token: the cached one unless `forzar`; else a login, whose token is
  // cached for the printer's lifetime of a token.
  [[nodiscard]] Result<std::string> token(const Contexto& ctx, bool forzar);
  // A call with a token: the body encoded once; after a first 401 the
  // cached token is forgotten and the same bytes go once more with a fresh
  // login (a login that then fails is a refusal). A 2xx reply gives its
  // body, any other the printer's error.
  [[nodiscard]] Result<std::string> llamar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                           const nlohmann::json* cuerpo);

 private:
  std::string claveCache() const;

  const AccesoConToken* acceso_;
  Red red_;
  std::string baseURL_, usuario_, clave_;
};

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

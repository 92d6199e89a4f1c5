#include "services/digitalinvoice/comun.h"

#include <cmath>
#include <ctime>

#include <openssl/sha.h>
#include <utf8proc.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"

namespace kovra::digitalinvoice {

std::string CacheTokens::clave(std::string_view baseURL, std::string_view usuario, std::string_view password) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), h);
  std::string hex;
  for (unsigned char c : h) hex += fmt::format("{:02x}", c);
  return std::string(baseURL) + "|" + std::string(usuario) + "|" + hex;
}

std::optional<std::string> CacheTokens::vigente(const std::string& k) {
  std::lock_guard lk(mu_);
  auto it = mapa_.find(k);
  if (it == mapa_.end() || it->second.expira <= std::chrono::steady_clock::now()) return std::nullopt;
  return it->second.valor;
}

void CacheTokens::guardar(const std::string& k, std::string token, std::chrono::seconds vida) {
  std::lock_guard lk(mu_);
  mapa_[k] = Entrada{std::move(token), std::chrono::steady_clock::now() + vida};
}

void CacheTokens::olvidar(const std::string& k) {
  std::lock_guard lk(mu_);
  mapa_.erase(k);
}

Result<RespuestaHTTP> intercambio(const Contexto& ctx, const Red& red, std::size_t maxBytes, std::string_view baseURL,
                                  std::string_view metodo, std::string_view path, const std::string* cuerpo,
                                  std::string_view token, std::chrono::milliseconds limite) {
  httpclient::Peticion p;
  p.metodo = std::string(metodo);
  p.url = std::string(baseURL) + std::string(path);
  p.cabeceras = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!token.empty()) p.cabeceras.emplace_back("Authorization", "Bearer " + std::string(token));
  if (cuerpo) p.cuerpo = *cuerpo;
  httpclient::Opciones o;
  o.limite = ctx.restante(limite);
  if (o.limite.count() <= 0) return fail("se agotó el tiempo de la operación");
  o.limiteConexion = std::min(o.limiteConexion, o.limite);
  o.maxRespuesta = std::min(maxBytes, red.maxRespuesta);
  o.maxRedirecciones = 0;
  o.caFile = red.caFile;
  o.httpLoopback = true;
  ASSIGN_OR_RETURN(auto r, httpclient::enviar(p, o));
  return RespuestaHTTP{std::move(r.cuerpo), r.status};
}

namespace {
CacheTokens& tokensDeImprentas() {
  static CacheTokens c;
  return c;
}
}  // namespace

ClienteConToken::ClienteConToken(const AccesoConToken& acceso, Red red) : acceso_(&acceso), red_(std::move(red)) {}

void ClienteConToken::configurar(const ProviderConfig& cfg) {
  baseURL_ = baseLimpia(cfg.BaseURL);
  usuario_ = trim(cfg.UserName);
  clave_ = trim(cfg.UserPassword);
}

std::string ClienteConToken::claveCache() const {
  return std::string(acceso_->codigo) + "|" + CacheTokens::clave(baseURL_, usuario_, clave_);
}

Result<RespuestaHTTP> ClienteConToken::enviar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                              const std::string* cuerpo, std::string_view token) const {
  auto r = intercambio(ctx, red_, acceso_->maxRespuesta, baseURL_, metodo, path, cuerpo, token);
  if (!r) return wrap(r.error(), fmt::format("no hubo respuesta de {} ({}): ", acceso_->nombre, hostDe(baseURL_)));
  return r;
}

Result<std::string> ClienteConToken::token(const Contexto& ctx, bool forzar) {
  // 1. A cached token still valid.
  if (!forzar)
    if (auto t = tokensDeImprentas().vigente(claveCache())) return *t;
  // 2. Credentials, required.
  if (usuario_.empty() || clave_.empty()) return std::unexpected(rechazo(std::string(acceso_->sinCredenciales)));
  // 3. Outside the cache lock.
  const std::string cuerpo =
      nlohmann::json{{std::string(acceso_->campoUsuario), usuario_}, {std::string(acceso_->campoClave), clave_}}.dump();
  ASSIGN_OR_RETURN(auto r, enviar(ctx, "POST", acceso_->rutaLogin, &cuerpo, ""));
  if (r.status < 200 || r.status > 299) return std::unexpected(acceso_->errorDeRespuesta(r.status, r.cuerpo));
  // 4. The token from the reply.
  ASSIGN_OR_RETURN(std::string tok, acceso_->tokenDeRespuesta(r));
  // 5. Keep it.
  tokensDeImprentas().guardar(claveCache(), tok, acceso_->vidaToken);
  return tok;
}

Result<std::string> ClienteConToken::llamar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                            const nlohmann::json* cuerpo) {
  // 1. Encoded once; a retry sends the same bytes.
  std::optional<std::string> bytes;
  if (cuerpo) {
    try {
      bytes = cuerpo->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
      return std::unexpected(
          Error(e.what()).wrapped(fmt::format("no se pudo preparar la petición a {}: ", acceso_->nombreCorto)));
    }
  }
  for (int intento = 0; intento < 2; ++intento) {
    // 2. The token, fresh on a retry.
    auto tok = token(ctx, intento > 0);
    if (!tok) return std::unexpected(intento > 0 ? rechazo(tok.error().message()) : tok.error());
    // 3. Send the request.
    ASSIGN_OR_RETURN(auto r, enviar(ctx, metodo, path, bytes ? &*bytes : nullptr, *tok));
    // 4. A 401 retries once with a new token.
    if (r.status == 401 && intento == 0) {
      tokensDeImprentas().olvidar(claveCache());
      continue;
    }
    // 5. Answer the body, or the provider's error.
    if (r.status >= 200 && r.status <= 299) return std::move(r.cuerpo);
    return std::unexpected(acceso_->errorDeRespuesta(r.status, r.cuerpo));
  }
  return fail("inalcanzable");
}

std::string baseLimpia(std::string_view url) {
  std::string b = trim(url);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string hostDe(std::string_view baseURL) {
  std::string b = baseLimpia(baseURL);
  if (auto p = b.find("://"); p != std::string::npos) b = b.substr(p + 3);
  b = b.substr(0, b.find('/'));
  return b.empty() ? "el proveedor" : b;
}

std::string idDeEnlace(std::string_view enlace) {
  std::string s = trim(enlace);
  if (s.empty()) return s;
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (auto p = s.rfind('/'); p != std::string::npos) s = s.substr(p + 1);
  return s;
}

std::string cortarCP(std::string_view s, std::size_t n) {
  std::size_t i = 0, cps = 0;
  while (i < s.size() && cps < n) {
    utf8proc_int32_t cp;
    auto k = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), s.size() - i, &cp);
    i += k > 0 ? static_cast<std::size_t>(k) : 1;
    ++cps;
  }
  return std::string(s.substr(0, i));
}

std::string cortarBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, n)) + "…";
}

std::string monto(double x) {
  if (!std::isfinite(x)) return "0.00";
  double c = round2(x);
  if (c == 0) c = 0;  // no "-0.00"
  return fmt::format("{:.2f}", c);
}

namespace {

template <class F>
void porCodigo(std::string_view s, F f) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto k = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), s.size() - i, &cp);
    const std::size_t n = k > 0 ? static_cast<std::size_t>(k) : 1;
    if (!f(k > 0 ? cp : -1, s.substr(i, n))) return;
    i += n;
  }
}

bool esLetra(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  const auto c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}
bool esDigitoDecimal(utf8proc_int32_t cp) { return cp >= 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ND; }

}  // namespace

std::string soloAlfanumerico(std::string_view s) {
  std::string out;
  porCodigo(s, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (esLetra(cp) || esDigitoDecimal(cp)) out.append(bytes);
    return true;
  });
  return out;
}

bool soloDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool esLetraInicial(std::string_view s) {
  bool letra = false;
  porCodigo(s, [&](utf8proc_int32_t cp, std::string_view) {
    letra = esLetra(cp);
    return false;
  });
  return letra;
}

std::string fechaDMA(Instante t, char sep) {
  const std::tm tm = localTm(t);
  return fmt::format("{:02d}{}{:02d}{}{:04d}", tm.tm_mday, sep, tm.tm_mon + 1, sep, tm.tm_year + 1900);
}

}  // namespace kovra::digitalinvoice

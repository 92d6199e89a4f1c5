// The DNS guard. Invariants:
//   1. no model call connects to an address that was not verified: with the
//      guard on, the connection is pinned to the verified set;
//   2. a failure is never cached, so the next call checks again;
//   3. the cache lock is held for one lookup or one store only; resolver
//      queries run outside it.
#include "services/ai/guardia_dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/text.h"

namespace kovra::ai {

namespace {

constexpr auto kVigenciaCache = std::chrono::minutes(10);
constexpr auto kPlazoVerificacion = std::chrono::seconds(10);
constexpr auto kLimiteResolver = std::chrono::seconds(10);
constexpr std::size_t kMaxRespuestaDoH = 64u << 10;

// The canonical text of an address, or "" when the text is none.
std::string canonica(std::string_view texto) {
  const std::string t = trim(texto);
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN] = {0};
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return inet_ntop(AF_INET, buf, out, sizeof out) ? out : "";
  if (inet_pton(AF_INET6, t.c_str(), buf) == 1) {
    static const unsigned char kMapeada[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(buf, buf + 12, kMapeada)) return inet_ntop(AF_INET, buf + 12, out, sizeof out) ? out : "";
    return inet_ntop(AF_INET6, buf, out, sizeof out) ? out : "";
  }
  return {};
}

std::string unir(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (const auto& x : v) {
    if (!out.empty()) out += sep;
    out += x;
  }
  return out;
}

// The template with its two "%s" filled in order.
std::string llenarPlantilla(std::string_view plantilla, const std::string& host, std::string_view tipo) {
  std::string out;
  int usados = 0;
  for (std::size_t i = 0; i < plantilla.size(); ++i) {
    if (plantilla[i] == '%' && i + 1 < plantilla.size() && plantilla[i + 1] == 's' && usados < 2) {
      out += usados++ == 0 ? host : std::string(tipo);
      ++i;
    } else {
      out += plantilla[i];
    }
  }
  return out;
}

// The time left before `plazo`, capped at `tope` and never below 1 ms.
std::chrono::milliseconds restante(std::chrono::steady_clock::time_point plazo, std::chrono::milliseconds tope) {
  auto r = std::chrono::duration_cast<std::chrono::milliseconds>(plazo - std::chrono::steady_clock::now());
  if (r > tope) r = tope;
  if (r < std::chrono::milliseconds(1)) r = std::chrono::milliseconds(1);
  return r;
}

}  // namespace

std::vector<std::string> aiIPSetFromStrings(const std::vector<std::string>& textos) {
  std::set<std::string> s;
  for (const auto& t : textos)
    if (auto c = canonica(t); !c.empty()) s.insert(c);
  return {s.begin(), s.end()};
}

std::vector<std::string> aiMissing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::set<std::string> en(b.begin(), b.end());
  std::set<std::string> faltan;
  for (const auto& x : a)
    if (!en.count(x)) faltan.insert(x);
  return {faltan.begin(), faltan.end()};
}

bool aiDNSGuardEnabledPor(const char* valor) {
  if (valor == nullptr) return true;
  const std::string v = lowerAscii(trim(valor));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

bool aiDNSGuardEnabled() { return aiDNSGuardEnabledPor(std::getenv("KOVRA_AI_DNS_GUARD")); }

Result<std::vector<std::string>> aiResolverDelSistema(const std::string& host) {
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &pista, &lista);
  if (rc != 0) return fail(gai_strerror(rc));
  std::vector<std::string> out;
  char buf[INET6_ADDRSTRLEN];
  for (addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    const void* addr = nullptr;
    if (a->ai_family == AF_INET) addr = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6) addr = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (addr && inet_ntop(a->ai_family, addr, buf, sizeof buf)) out.emplace_back(buf);
  }
  freeaddrinfo(lista);
  return aiIPSetFromStrings(out);
}

aiDNSGuard::aiDNSGuard(std::vector<aiDoHEndpoint> endpoints, aiResolverLocal local, std::string caFile, Reloj reloj)
    : endpoints_(std::move(endpoints)), local_(std::move(local)), caFile_(std::move(caFile)), reloj_(std::move(reloj)) {}

std::chrono::steady_clock::time_point aiDNSGuard::ahora() const {
  return reloj_ ? reloj_() : std::chrono::steady_clock::now();
}

Result<std::vector<std::string>> aiDNSGuard::resolveDoHOne(const std::string& nombre, const std::string& url,
                                                           std::chrono::steady_clock::time_point plazo) {
  // The request's options.
  httpclient::Opciones o;
  o.limite = restante(plazo, kLimiteResolver);
  o.limiteConexion = o.limite;
  o.caFile = caFile_;
  // At most 64 KiB of the answer is read.
  o.maxRespuesta = kMaxRespuestaDoH;
  o.cortarRespuesta = true;
  o.maxRedirecciones = 0;
  auto r = httpclient::get(url, {{"Accept", "application/dns-json"}}, o);
  if (!r) return failf("{}: {}", nombre, r.error().message());
  if (r->status != 200) return failf("{}: HTTP {}", nombre, r->status);
  // Read the answer.
  const auto j = nlohmann::json::parse(r->cuerpo, nullptr, false);
  const auto ilegible = [&] { return failf("{}: respuesta ilegible", nombre); };
  if (j.is_discarded() || !j.is_object()) return ilegible();
  std::int64_t status = 0;
  if (j.contains("Status")) {
    if (!j["Status"].is_number_integer()) return ilegible();
    status = j["Status"].get<std::int64_t>();
  }
  std::vector<std::string> datos;
  if (j.contains("Answer") && !j["Answer"].is_null()) {
    if (!j["Answer"].is_array()) return ilegible();
    for (const auto& a : j["Answer"]) {
      if (!a.is_object()) return ilegible();
      const auto t = a.value("type", nlohmann::json());
      const auto d = a.value("data", nlohmann::json());
      if ((!t.is_null() && !t.is_number_integer()) || (!d.is_null() && !d.is_string())) return ilegible();
      if (!t.is_number_integer() || !d.is_string()) continue;
      const auto tipo = t.get<std::int64_t>();
      if (tipo == 1 || tipo == 28) datos.push_back(trim(d.get<std::string>()));
    }
  }
  if (status != 0) return failf("{}: DNS status {}", nombre, status);
  // The addresses.
  return aiIPSetFromStrings(datos);
}

Result<std::vector<std::string>> aiDNSGuard::resolveDoH(const aiDoHEndpoint& ep, const std::string& host,
                                                        std::chrono::steady_clock::time_point plazo) {
  // 1. AAAA is asked only when A gave no address.
  std::optional<Error> recordado;
  for (std::string_view tipo : {"A", "AAAA"}) {
    auto r = resolveDoHOne(ep.Name, llenarPlantilla(ep.URL, host, tipo), plazo);
    if (!r) recordado = r.error();
    else if (!r->empty()) return *r;
  }
  // 2. No address from either.
  return failf("no se pudo resolver {} por DNS-over-HTTPS: {}", quote(host),
               recordado ? recordado->message() : std::string("sin respuesta"));
}

Result<std::vector<std::string>> aiDNSGuard::consensoPublico(const std::string& host,
                                                             std::chrono::steady_clock::time_point plazo) {
  // 1. At least two public resolvers.
  if (endpoints_.size() < 2)
    return fail("validación de DNS no disponible: se requieren al menos 2 resolvers públicos");
  // 2. One after the other, in list order.
  std::optional<Error> recordado;
  std::vector<std::string> union_;
  int respondieron = 0;
  for (const auto& ep : endpoints_) {
    auto r = resolveDoH(ep, host, plazo);
    if (!r) {
      recordado = r.error();
      continue;
    }
    if (!r->empty()) {
      union_.insert(union_.end(), r->begin(), r->end());
      ++respondieron;
    }
  }
  // 3. Two or more answered: their union.
  if (respondieron >= 2) return aiIPSetFromStrings(union_);
  // 4. Fewer than two resolvers answered.
  return failf("validación de DNS no disponible para {}: {}", quote(host),
               recordado ? recordado->message() : std::string("respondieron menos de 2 resolvers"));
}

Result<std::vector<std::string>> aiDNSGuard::verifyIPs(std::string_view hostDado,
                                                       std::chrono::steady_clock::time_point plazo) {
  // The host, required.
  const std::string host = lowerAscii(trim(hostDado));
  if (host.empty()) return fail("host vacío: no se puede validar");
  // An address literal is its own verified set.
  if (auto c = canonica(host); !c.empty()) return std::vector<std::string>{c};
  // A fresh cached answer.
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(host);
    if (it != cache_.end() && it->second.expires > ahora()) return it->second.ips;
  }
  // The public resolvers' agreement.
  ASSIGN_OR_RETURN(auto publico, consensoPublico(host, plazo));
  auto local = local_ ? local_(host) : aiResolverDelSistema(host);
  if (!local) return failf("no se pudo resolver {} en este equipo: {}", quote(host), local.error().message());
  const auto localSet = aiIPSetFromStrings(*local);
  if (localSet.empty()) return failf("la resolución local de {} no devolvió direcciones IP", quote(host));
  // Local addresses the public ones confirm are kept.
  if (aiMissing(localSet, publico).empty()) {
    std::lock_guard lock(mu_);
    cache_[host] = Entrada{localSet, ahora() + kVigenciaCache};
    return localSet;
  }
  // Else refused.
  return failf(
      "validación de seguridad fallida para {}: la resolución local (IP {}) no aparece en las respuestas de Cloudflare "
      "ni de Google (IP {}). Posible interceptación de DNS o proxy de inspección en la red. Se corta la conexión con el "
      "proveedor de IA para no exponer los datos del negocio. Si estás en una red corporativa con proxy, configura "
      "{}=off y avisa al administrador.",
      quote(host), unir(localSet, ", "), unir(publico, ", "), "KOVRA_AI_DNS_GUARD");
}

aiDNSGuard& aiDNSGuardSingleton(const std::vector<aiDoHEndpoint>& endpoints, const std::string& caFile) {
  static aiDNSGuard guardia(endpoints, {}, caFile);
  return guardia;
}

Result<httpclient::Opciones> aiGuardedClient(std::string_view endpointDado, std::chrono::seconds limite,
                                             const std::string& caFile, aiDNSGuard* guardia) {
  httpclient::Opciones o;
  o.limite = std::chrono::duration_cast<std::chrono::milliseconds>(limite);
  o.limiteConexion = o.limite;
  o.caFile = caFile;
  // 1. Only when the guard is on.
  if (!aiDNSGuardEnabled() || guardia == nullptr) return o;
  // 2. The endpoint, without control characters.
  const std::string endpoint = trim(endpointDado);
  for (unsigned char c : endpoint)
    if (c < 0x20 || c == 0x7F)
      return failf("endpoint inválido {}: {}", quote(endpointDado), "carácter de control en la URL");
  // 3. The host without port and without the brackets of an IPv6 literal.
  std::string host;
  if (const auto esquema = endpoint.find("://"); esquema != std::string::npos) {
    std::string_view resto = std::string_view(endpoint).substr(esquema + 3);
    std::string_view aut = resto.substr(0, resto.find_first_of("/?#"));
    if (auto at = aut.rfind('@'); at != std::string_view::npos) aut = aut.substr(at + 1);
    if (aut.starts_with("[")) {
      const auto c = aut.find(']');
      if (c == std::string_view::npos)
        return failf("endpoint inválido {}: {}", quote(endpointDado), "falta el cierre de la dirección IPv6");
      host = std::string(aut.substr(1, c - 1));
    } else {
      host = std::string(aut.substr(0, aut.find(':')));
    }
  }
  if (host.empty()) return failf("el endpoint {} no tiene host", quote(endpointDado));
  // 4. Pin the checked addresses.
  ASSIGN_OR_RETURN(o.direccionesFijas, guardia->verifyIPs(host, std::chrono::steady_clock::now() + kPlazoVerificacion));
  // 5. Answer.
  return o;
}

}  // namespace kovra::ai

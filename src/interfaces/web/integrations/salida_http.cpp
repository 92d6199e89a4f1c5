// Shared helpers of the outside integrations: the missing-table test, the
// origin of an address and the options of every outbound exchange.
#include "interfaces/web/integrations/integrations.h"

#include <charconv>

#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/integrations/interno.h"
#include "lib/core/text.h"

namespace kovra::web {

bool esErrorNoExisteTabla(const Error* e) {
  if (e == nullptr) return false;
  const std::string low = lowerAscii(e->message());
  return low.find("no such table") != std::string::npos || low.find("doesn't exist") != std::string::npos;
}

std::string origenDe(std::string_view url) {
  const std::string_view u = trimView(url);
  const auto sep = u.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  const std::string esquema = lowerAscii(u.substr(0, sep));
  for (char c : esquema)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
  std::string_view autoridad = u.substr(sep + 3);
  autoridad = autoridad.substr(0, autoridad.find_first_of("/?#\\"));
  // A user name or password in the address is never shown.
  if (auto at = autoridad.rfind('@'); at != std::string_view::npos) autoridad = autoridad.substr(at + 1);
  std::string_view host = autoridad, puerto;
  if (autoridad.starts_with("[")) {
    const auto c = autoridad.find(']');
    if (c == std::string_view::npos) return {};
    host = autoridad.substr(0, c + 1);
    if (c + 1 < autoridad.size() && autoridad[c + 1] == ':') puerto = autoridad.substr(c + 2);
  } else if (auto dos = autoridad.find(':'); dos != std::string_view::npos) {
    host = autoridad.substr(0, dos);
    puerto = autoridad.substr(dos + 1);
  }
  if (host.empty()) return {};
  unsigned n = 0;
  if (!puerto.empty()) {
    auto [p, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), n);
    if (ec != std::errc() || p != puerto.data() + puerto.size() || n > 65535) return {};
  } else if (esquema == "https") {
    n = 443;
  } else if (esquema == "http") {
    n = 80;
  } else {
    return esquema + "://" + lowerAscii(host);
  }
  return fmt::format("{}://{}:{}", esquema, lowerAscii(host), n);
}

std::string sinBarraFinal(std::string_view url) {
  std::string out(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string sinRutas(std::string texto, std::string_view url, std::string_view base) {
  const std::string origen = origenDe(base);
  auto reemplazar = [&texto, &origen](std::string_view que) {
    if (que.empty()) return;
    for (std::size_t i = texto.find(que); i != std::string::npos; i = texto.find(que, i + origen.size()))
      texto.replace(i, que.size(), origen);
  };
  reemplazar(url);
  reemplazar(base);
  // The quoted forms of an address with characters that quoting escapes.
  if (url.size() >= 2) {
    const std::string q = quote(url);
    reemplazar(std::string_view(q).substr(1, q.size() - 2));
  }
  return texto;
}

std::string recorteRespuesta(std::string_view cuerpo, std::size_t max) {
  if (cuerpo.size() <= max) return std::string(cuerpo);
  std::size_t corte = max;
  // Back to the start of a UTF-8 character.
  while (corte > 0 && (static_cast<unsigned char>(cuerpo[corte]) & 0xC0) == 0x80) --corte;
  return std::string(cuerpo.substr(0, corte)) + "…";
}

httpclient::Opciones opcionesSalida(const Server& s, std::size_t tope) {
  httpclient::Opciones o;
  o.limite = std::chrono::seconds(30);
  o.limiteConexion = std::chrono::seconds(30);
  o.maxRespuesta = tope;
  o.cortarRespuesta = true;
  o.maxRedirecciones = 0;
  o.caFile = s.config.OutboundCAFile;
  o.httpLoopback = true;
  return o;
}

}  // namespace kovra::web

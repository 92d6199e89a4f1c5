#include "lib/httpclient/httpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "lib/core/text.h"

namespace kovra::httpclient {

namespace {

void iniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Lectura {
  std::string* destino;
  std::size_t max;
  bool cortar = false;
  bool excedido = false;
};

std::size_t alCuerpo(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* l = static_cast<Lectura*>(user);
  const std::size_t n = size * nmemb;
  if (l->destino->size() + n > l->max) {
    if (l->cortar) l->destino->append(ptr, l->max - l->destino->size());
    l->excedido = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  l->destino->append(ptr, n);
  return n;
}

std::size_t alEncabezado(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* cabs = static_cast<Cabeceras*>(user);
  const std::size_t n = size * nmemb;
  std::string_view linea(ptr, n);
  // A new status line starts the headers of the next reply (a redirect).
  if (linea.rfind("HTTP/", 0) == 0) {
    cabs->clear();
    return n;
  }
  auto dos = linea.find(':');
  if (dos == std::string_view::npos) return n;
  cabs->emplace_back(trim(linea.substr(0, dos)), trim(linea.substr(dos + 1)));
  return n;
}

bool esHttps(std::string_view url) { return lowerAscii(url.substr(0, 8)) == "https://"; }

// http:// to this machine: the host is exactly 127.0.0.1, [::1] or localhost.
bool esHttpLoopback(std::string_view url) {
  if (lowerAscii(url.substr(0, 7)) != "http://") return false;
  std::string_view resto = url.substr(7);
  const auto fin = resto.find_first_of("/?#");
  std::string_view autoridad = resto.substr(0, fin);
  if (autoridad.find('@') != std::string_view::npos) return false;
  std::string host;
  if (autoridad.starts_with("[")) {
    const auto c = autoridad.find(']');
    if (c == std::string_view::npos) return false;
    host = std::string(autoridad.substr(0, c + 1));
  } else {
    host = lowerAscii(autoridad.substr(0, autoridad.find(':')));
  }
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The host (brackets kept for IPv6) and the port as written in a URL's
// authority; the port is empty when the URL names none.
struct Autoridad {
  std::string_view host, puerto;
};
Autoridad partirAutoridad(std::string_view url) {
  std::string_view resto = url.substr(url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3);
  std::string_view aut = resto.substr(0, resto.find_first_of("/?#\\"));
  if (auto at = aut.rfind('@'); at != std::string_view::npos) aut = aut.substr(at + 1);
  Autoridad a{aut, {}};
  if (aut.starts_with("[")) {
    const auto c = aut.find(']');
    a.host = aut.substr(0, c == std::string_view::npos ? aut.size() : c + 1);
    if (c != std::string_view::npos && c + 1 < aut.size() && aut[c + 1] == ':') a.puerto = aut.substr(c + 2);
  } else if (auto dos = aut.find(':'); dos != std::string_view::npos) {
    a.host = aut.substr(0, dos);
    a.puerto = aut.substr(dos + 1);
  }
  return a;
}

bool valido(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

namespace {

// A host as it appears in a URL or a setting: brackets and a trailing dot
// removed, lower case.
std::string hostLimpio(std::string_view h) {
  std::string out = lowerAscii(trim(h));
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// Names of metadata services that are no literal address.
constexpr std::string_view kNombresMetadatos[] = {"metadata.google.internal", "metadata", "metadata.azure.com",
                                                  "instance-data", "instance-data.ec2.internal"};

}  // namespace

bool direccionProhibida(int familia, const void* addr) {
  if (familia == AF_INET) {
    const auto* b = static_cast<const unsigned char*>(addr);
    if (b[0] == 169 && b[1] == 254) return true;                               // link-local, AWS/GCP/Azure
    if (b[0] == 100 && b[1] == 100 && b[2] == 100 && b[3] == 200) return true;  // Alibaba
    if (b[0] == 0) return true;                                                 // "this network"
    return false;
  }
  if (familia == AF_INET6) {
    const auto* b = static_cast<const unsigned char*>(addr);
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
    // fd00:ec2::254 (AWS over IPv6).
    static const unsigned char kEC2[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (std::memcmp(b, kEC2, 16) == 0) return true;
    // An IPv4 address written as IPv6 (::ffff:a.b.c.d) is judged as IPv4.
    static const unsigned char kMapeada[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapeada, 12) == 0) return direccionProhibida(AF_INET, b + 12);
    return false;
  }
  return false;
}

Status hostPermitido(std::string_view hostDado) {
  const std::string h = hostLimpio(hostDado);
  if (h.empty()) return fail("falta el nombre del servidor");
  for (auto n : kNombresMetadatos)
    if (h == n) return failf("la dirección {} es un servicio interno de la nube: no se envía nada allí", quote(h));
  // An IPv6 zone ("fe80::1%eth0", "%25" in a URL) names the interface, not
  // the address.
  const std::string sinZona = h.substr(0, h.find('%'));
  unsigned char buf[16];
  // inet_aton takes every form a resolver takes for IPv4 (dotted, decimal,
  // octal, hexadecimal), so "2852039166" is judged as 169.254.169.254.
  in_addr v4addr{};
  const bool v4 = inet_aton(sinZona.c_str(), &v4addr) != 0;
  if (v4) std::memcpy(buf, &v4addr, 4);
  const bool v6 = !v4 && inet_pton(AF_INET6, sinZona.c_str(), buf) == 1;
  if ((v4 && direccionProhibida(AF_INET, buf)) || (v6 && direccionProhibida(AF_INET6, buf)))
    return failf("la dirección {} es de enlace local o de un servicio interno de la nube: no se envía nada allí", quote(h));
  return {};
}

Status destinoPermitido(std::string_view urlDada, bool httpLoopback) {
  const std::string url = trim(urlDada);
  const std::string l = lowerAscii(url);
  if (!valido(url)) return failf("solo se admiten direcciones https: {}", quote(url));
  const bool claro = l.starts_with("http://");
  if (!l.starts_with("https://") && !(claro && httpLoopback && esHttpLoopback(url)))
    return failf("solo se admiten direcciones https (http solo hacia este mismo equipo): {}", quote(url));
  std::string_view resto = std::string_view(url).substr(claro ? 7 : 8);
  std::string_view autoridad = resto.substr(0, resto.find_first_of("/?#\\"));
  if (autoridad.find('@') != std::string_view::npos)
    return failf("la dirección {} no puede llevar usuario ni clave", quote(url));
  std::string_view host = autoridad;
  if (host.starts_with("[")) host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  if (host.empty()) return failf("la dirección {} no tiene servidor", quote(url));
  return hostPermitido(host);
}

bool apuntaAEsteServidor(std::string_view urlDada, int puertoPropio) {
  if (puertoPropio <= 0) return false;
  const std::string url = trim(urlDada);
  const std::string l = lowerAscii(url);
  const bool claro = l.starts_with("http://");
  if (!claro && !l.starts_with("https://")) return false;
  const auto [host, puerto] = partirAutoridad(url);
  int p = claro ? 80 : 443;
  if (!puerto.empty()) {
    auto [fin, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), p);
    if (ec != std::errc() || fin != puerto.data() + puerto.size()) return false;
  }
  if (p != puertoPropio) return false;
  // This machine however it is written: a name for it, any address of
  // 127.0.0.0/8, the unspecified address, ::1 or its IPv4-mapped forms.
  const std::string h = hostLimpio(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  const std::string sinZona = h.substr(0, h.find('%'));
  in_addr v4{};
  if (inet_aton(sinZona.c_str(), &v4) != 0) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4);
    return b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  }
  unsigned char b6[16];
  if (inet_pton(AF_INET6, sinZona.c_str(), b6) != 1) return false;
  static const unsigned char kUno[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kCero[16] = {};
  static const unsigned char kMapeada[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b6, kUno, 16) == 0 || std::memcmp(b6, kCero, 16) == 0 ||
         (std::memcmp(b6, kMapeada, 12) == 0 && b6[12] == 127);
}

Status destinoPermitidoAlGuardar(std::string_view url, bool httpLoopback, int puertoPropio) {
  TRY_VOID(destinoPermitido(url, httpLoopback));
  if (apuntaAEsteServidor(url, puertoPropio))
    return failf("la dirección {} es este mismo servidor: un aviso no se entrega a las rutas del propio sistema",
                 quote(trim(url)));
  return {};
}

namespace {

curl_socket_t abrirSocket(void*, curlsocktype, curl_sockaddr* a) {
  const void* addr = nullptr;
  if (a->family == AF_INET) addr = &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr;
  else if (a->family == AF_INET6) addr = &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr;
  if (addr && direccionProhibida(a->family, addr)) return CURL_SOCKET_BAD;
  return ::socket(a->family, a->socktype, a->protocol);
}

}  // namespace

void vigilarConexiones(void* curl) {
  curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_OPENSOCKETFUNCTION, abrirSocket);
  curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_OPENSOCKETDATA, nullptr);
}

std::string Respuesta::cabecera(std::string_view nombre) const {
  const std::string buscado = lowerAscii(nombre);
  for (const auto& [k, v] : cabeceras)
    if (lowerAscii(k) == buscado) return v;
  return {};
}

namespace {

// One exchange; `fija` (may be null) pins the connection to one address.
// `rcSalida` receives curl's result code.
Result<Respuesta> enviarUna(const Peticion& p, const Opciones& o, const std::string* fija, int* rcSalida);

// "host:port" of an https URL (443 when it names no port).
std::string hostPuerto(std::string_view url) {
  auto [host, puerto] = partirAutoridad(url);
  if (puerto.empty()) puerto = lowerAscii(url.substr(0, 7)) == "http://" ? "80" : "443";
  return std::string(host) + ":" + std::string(puerto);
}

}  // namespace

Result<Respuesta> enviar(const Peticion& p, const Opciones& o) {
  if (o.direccionesFijas.empty()) return enviarUna(p, o, nullptr, nullptr);
  std::string fallos;
  for (const auto& dir : o.direccionesFijas) {
    int rc = 0;
    auto r = enviarUna(p, o, &dir, &rc);
    // Only a connection that never opened moves on: nothing was sent.
    if (r || rc != CURLE_COULDNT_CONNECT) return r;
    if (!fallos.empty()) fallos += "; ";
    fallos += r.error().message();
  }
  std::string lista;
  for (const auto& dir : o.direccionesFijas) lista += (lista.empty() ? "" : ", ") + dir;
  return fail(fmt::format("no se pudo conectar a {} por ninguna IP verificada ({}): {}", hostPuerto(p.url), lista, fallos),
              ErrorKind::Io);
}

namespace {

Result<Respuesta> enviarUna(const Peticion& p, const Opciones& o, const std::string* fija, int* rcSalida) {
  const bool claro = o.httpLoopback && esHttpLoopback(p.url);
  if ((!esHttps(p.url) && !claro) || !valido(p.url)) return fail("solo se admiten direcciones https: " + quote(p.url), ErrorKind::Io);
  if (auto permitido = destinoPermitido(p.url, o.httpLoopback); !permitido)
    return fail(permitido.error().message(), ErrorKind::Io);
  for (const auto& [k, v] : p.cabeceras)
    if (!valido(k) || !valido(v) || k.find(':') != std::string::npos)
      return fail("cabecera de petición no válida: " + quote(k), ErrorKind::Io);
  const std::string metodo = p.metodo.empty() ? "GET" : p.metodo;
  if (metodo != "GET" && metodo != "POST" && metodo != "PUT" && metodo != "PATCH" && metodo != "DELETE")
    return fail("método HTTP no admitido: " + quote(metodo), ErrorKind::Io);

  iniciarCurl();
  CURL* c = curl_easy_init();
  if (c == nullptr) return fail("no se pudo preparar el cliente HTTPS", ErrorKind::Io);
  struct Limpieza {
    CURL* c;
    curl_slist* lista = nullptr;
    curl_slist* conexion = nullptr;
    ~Limpieza() {
      curl_easy_cleanup(c);
      curl_slist_free_all(lista);
      curl_slist_free_all(conexion);
    }
  } limpieza{c};

  Respuesta res;
  Lectura lectura{&res.cuerpo, o.maxRespuesta, o.cortarRespuesta};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  vigilarConexiones(c);
  // Only https, also after a redirect: no downgrade, no file:// or other
  // scheme reachable through a Location header.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, claro ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Verification of the peer and of its name: always on.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.caFile.c_str());
  // Loopback is never sent through a proxy of the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.limite.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.limiteConexion.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, o.maxRedirecciones > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirecciones));
  if (!o.cortarRespuesta) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxRespuesta));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, alCuerpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &lectura);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, alEncabezado);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.cabeceras);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate decoded; the cap applies to the decoded body

  if (metodo == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, metodo.c_str());
    if (!p.cuerpo.empty() || metodo == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, p.cuerpo.c_str());
    }
  }
  for (const auto& [k, v] : p.cabeceras) {
    std::string linea = k + ": " + v;
    curl_slist* nueva = curl_slist_append(limpieza.lista, linea.c_str());
    if (nueva == nullptr) return fail("no se pudo preparar la petición HTTPS", ErrorKind::Io);
    limpieza.lista = nueva;
  }
  if (limpieza.lista) curl_easy_setopt(c, CURLOPT_HTTPHEADER, limpieza.lista);

  if (fija != nullptr) {
    // Any host and port of this exchange (redirects too) connects to the
    // pinned address; the URL's name still goes into TLS.
    const std::string conectarA = fija->find(':') != std::string::npos ? "::[" + *fija + "]:" : "::" + *fija + ":";
    limpieza.conexion = curl_slist_append(nullptr, conectarA.c_str());
    if (limpieza.conexion == nullptr) return fail("no se pudo preparar la petición HTTPS", ErrorKind::Io);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, limpieza.conexion);
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rcSalida) *rcSalida = static_cast<int>(rc);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && lectura.cortar && lectura.excedido)) {
    const std::string detalle = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (lectura.excedido || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(fmt::format("la respuesta supera el límite de {} bytes", o.maxRespuesta), ErrorKind::Io);
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return fail(fmt::format("tiempo de espera agotado tras {} ms: {}", o.limite.count(), detalle), ErrorKind::Io);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        return fail("certificado TLS no válido: " + detalle, ErrorKind::Io);
      case CURLE_UNSUPPORTED_PROTOCOL:
        return fail("solo se admiten direcciones https: " + detalle, ErrorKind::Io);
      case CURLE_TOO_MANY_REDIRECTS:
        return fail("demasiadas redirecciones: " + detalle, ErrorKind::Io);
      default:
        return fail(fmt::format("error de conexión HTTPS: {}", detalle), ErrorKind::Io);
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  res.status = static_cast<int>(status);
  char* final = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final) == CURLE_OK && final) res.urlFinal = final;
  return res;
}

}  // namespace

Result<Respuesta> get(std::string_view url, const Cabeceras& cabeceras, const Opciones& o) {
  Peticion p;
  p.url = std::string(url);
  p.cabeceras = cabeceras;
  return enviar(p, o);
}

}  // namespace kovra::httpclient

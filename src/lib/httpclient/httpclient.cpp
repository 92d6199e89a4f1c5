#include "lib/httpclient/httpclient.h"

#include <curl/curl.h>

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

bool valido(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string Respuesta::cabecera(std::string_view nombre) const {
  const std::string buscado = lowerAscii(nombre);
  for (const auto& [k, v] : cabeceras)
    if (lowerAscii(k) == buscado) return v;
  return {};
}

Result<Respuesta> enviar(const Peticion& p, const Opciones& o) {
  const bool claro = o.httpLoopback && esHttpLoopback(p.url);
  if ((!esHttps(p.url) && !claro) || !valido(p.url)) return fail("solo se admiten direcciones https: " + quote(p.url), ErrorKind::Io);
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
    ~Limpieza() {
      curl_slist_free_all(lista);
      curl_easy_cleanup(c);
    }
  } limpieza{c};

  Respuesta res;
  Lectura lectura{&res.cuerpo, o.maxRespuesta, o.cortarRespuesta};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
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

  const CURLcode rc = curl_easy_perform(c);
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

Result<Respuesta> get(std::string_view url, const Cabeceras& cabeceras, const Opciones& o) {
  Peticion p;
  p.url = std::string(url);
  p.cabeceras = cabeceras;
  return enviar(p, o);
}

}  // namespace kovra::httpclient

// The SMTP conversation, over libcurl's mail side: implicit TLS ("tls"),
// STARTTLS when the server offers it (required when a password would
// otherwise travel in clear to another machine), or none; AUTH PLAIN only
// when the server lists AUTH; MAIL FROM, RCPT TO, DATA (libcurl dot-stuffs
// the text), QUIT. Certificates are always verified, against the system's
// store plus the configured CA file.
//
// libcurl reports failures by its own codes; the conversation is followed
// through its debug channel (the commands sent and the server's replies), so
// a refusal is told by the command it answered and quoted with the server's
// own reply.
#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"
#include "services/notify/interno.h"

namespace kovra::notify {

namespace {

void iniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Conversacion {
  std::string ultimoComando;  // verb of the last command sent (QUIT aside)
  std::string ultimaRespuesta;  // last reply line received
  bool huboRespuesta = false;
  bool datosAceptados = false;  // 354 after DATA
  bool cerrando = false;        // QUIT sent: later replies say nothing
};

int alDepurar(CURL*, curl_infotype tipo, char* datos, size_t n, void* user) {
  auto* c = static_cast<Conversacion*>(user);
  std::string_view t(datos, n);
  if (tipo == CURLINFO_HEADER_OUT) {
    // Only the verb is kept; a line that is not a command (the credentials
    // answering an AUTH challenge) belongs to the command before it.
    const std::string linea = upperAscii(trim(t.substr(0, t.find('\n'))));
    const std::string verbo = linea.substr(0, std::min(linea.find(' '), linea.find(':')));
    // QUIT is left out: libcurl sends it while closing after a refusal too,
    // and the refusal is what the error is about.
    static constexpr std::string_view kVerbos[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL",
                                                   "RCPT", "DATA", "RSET",     "NOOP"};
    for (auto v : kVerbos)
      if (verbo == v) c->ultimoComando = verbo;
    if (verbo == "QUIT") c->cerrando = true;
  } else if (tipo == CURLINFO_HEADER_IN && !c->cerrando) {
    // A multi-line reply arrives line by line; keep the last one.
    std::string_view resto = t;
    while (!resto.empty()) {
      const auto fin = resto.find('\n');
      const std::string linea = trim(resto.substr(0, fin));
      if (!linea.empty()) {
        c->ultimaRespuesta = linea;
        c->huboRespuesta = true;
        if (c->ultimoComando == "DATA" && linea.starts_with("354")) c->datosAceptados = true;
      }
      if (fin == std::string_view::npos) break;
      resto = resto.substr(fin + 1);
    }
  }
  return 0;
}

struct Lectura {
  std::string_view texto;
  std::size_t pos = 0;
};

size_t alLeer(char* buf, size_t size, size_t nitems, void* user) {
  auto* l = static_cast<Lectura*>(user);
  const std::size_t n = std::min(size * nitems, l->texto.size() - l->pos);
  std::memcpy(buf, l->texto.data() + l->pos, n);
  l->pos += n;
  return n;
}

bool esLocal(std::string_view host) {
  const std::string h = lowerAscii(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

// A server name that can go into the connection address as it is.
bool hostValido(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (unsigned char c : h)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
  return true;
}

bool esErrorTLS(CURLcode rc) {
  return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
         rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_ENGINE_NOTFOUND;
}

}  // namespace

Status entregarSMTP(const EnvioSMTP& e) {
  const bool implicito = e.seguridad == "tls";
  if (!hostValido(e.host))
    return failf("no se pudo conectar con {}: el nombre del servidor no es válido", e.direccion);
  if (auto permitido = httpclient::hostPermitido(e.host); !permitido)
    return failf("no se pudo conectar con {}: {}", e.direccion, permitido.error().message());
  const bool conClave = !e.usuario.empty();
  // STARTTLS: taken when offered; demanded when a password would otherwise
  // cross the network in clear.
  long usarTLS = CURLUSESSL_TRY;
  if (implicito) usarTLS = CURLUSESSL_ALL;
  else if (e.seguridad == "none") usarTLS = CURLUSESSL_NONE;
  else if (conClave && !esLocal(e.host)) usarTLS = CURLUSESSL_ALL;

  iniciarCurl();
  CURL* c = curl_easy_init();
  if (c == nullptr) return fail("no se pudo preparar el cliente de correo", ErrorKind::Io);
  struct Limpieza {
    CURL* c;
    curl_slist* rcpt = nullptr;
    ~Limpieza() {
      curl_slist_free_all(rcpt);
      curl_easy_cleanup(c);
    }
  } limpieza{c};

  const std::string hostURL = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  const std::string url = fmt::format("{}://{}:{}/localhost", implicito ? "smtps" : "smtp", hostURL, e.port);
  const std::string de = "<" + e.remitente + ">";
  limpieza.rcpt = curl_slist_append(nullptr, ("<" + e.destinatario + ">").c_str());
  Conversacion conv;
  Lectura lectura{e.mensaje};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, implicito ? "smtps" : "smtp");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  httpclient::vigilarConexiones(c);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_USE_SSL, usarTLS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!e.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, e.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // The whole conversation, an attachment of a few megabytes included; the
  // invoice delivery runs on the emission runner's task, which waits for it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 60000L);
  if (conClave) {
    curl_easy_setopt(c, CURLOPT_USERNAME, e.usuario.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, e.clave.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, de.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, limpieza.rcpt);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, alLeer);
  curl_easy_setopt(c, CURLOPT_READDATA, &lectura);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(e.mensaje.size()));
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, alDepurar);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &conv);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {};

  const std::string detalle = errbuf[0] ? trim(errbuf) : std::string(curl_easy_strerror(rc));
  // The server's own words for a refusal; the transport's for a silence.
  const std::string respuesta =
      conv.ultimaRespuesta.empty() || rc == CURLE_OPERATION_TIMEDOUT ? detalle : conv.ultimaRespuesta;
  // Before the first byte of the conversation: the connection itself.
  if (!conv.huboRespuesta) {
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT ||
        esErrorTLS(rc) || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING) {
      if (implicito) return failf("no se pudo abrir la conexión cifrada con {}: {}", e.direccion, detalle);
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
          (rc == CURLE_OPERATION_TIMEDOUT && conv.ultimoComando.empty()))
        return failf("no se pudo conectar con {}: {}", e.direccion, detalle);
    }
    return failf("saludo SMTP fallido: {}", detalle);
  }
  if (conv.ultimoComando.empty()) return failf("saludo SMTP fallido: {}", respuesta);
  if (conv.ultimoComando == "STARTTLS" || (esErrorTLS(rc) && !implicito))
    return failf("STARTTLS rechazado por {}: {}", e.host, esErrorTLS(rc) ? detalle : respuesta);
  if (rc == CURLE_USE_SSL_FAILED)
    return fail("autenticación SMTP rechazada: el servidor no ofrece conexión cifrada (STARTTLS) y la clave no se "
                "envía sin ella");
  if (conv.ultimoComando == "AUTH" || rc == CURLE_LOGIN_DENIED)
    return failf("autenticación SMTP rechazada: {}", respuesta);
  if (conv.ultimoComando == "MAIL") return failf("el servidor rechazó el remitente {}: {}", e.remitente, respuesta);
  if (conv.ultimoComando == "RCPT")
    return failf("el servidor rechazó el destinatario {}: {}", e.destinatario, respuesta);
  if (conv.ultimoComando == "DATA" && !conv.datosAceptados)
    return failf("el servidor no aceptó el mensaje: {}", respuesta);
  // Writing or ending the data: the server's answer (or the transport's
  // error) as it stands.
  if (conv.ultimoComando == "DATA" && !conv.ultimaRespuesta.starts_with("354")) return fail(conv.ultimaRespuesta);
  return fail(detalle);
}

}  // namespace kovra::notify

// The two senders: one plain-text e-mail through a channel's SMTP server,
// and one JSON post to a channel's URL (SMS or WhatsApp gateway, webhook)
// with its event name, optional authentication header and optional HMAC
// signature. One attempt each; errors are written for people because they
// end up in the message log and on screen.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"
#include "lib/json/json.h"
#include "services/notify/interno.h"
#include "services/notify/notify.h"

namespace kovra::notify {

namespace {

bool todoASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Every line feed, alone or after a carriage return, as one CR LF.
std::string conCRLF(std::string_view t) {
  std::string out;
  out.reserve(t.size() + t.size() / 32);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
    if (t[i] == '\n') out += "\r\n";
    else out += t[i];
  }
  return out;
}

std::string fronteraNueva() {
  unsigned char b[12];
  if (RAND_bytes(b, sizeof b) != 1) return "kovra-frontera-0";
  return "kovra-" + hexLower(b, sizeof b);
}

// A file name safe inside a quoted header parameter.
std::string nombreArchivo(std::string_view n) {
  std::string out;
  for (unsigned char c : n)
    if (c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/') out += static_cast<char>(c);
  return out.empty() ? "adjunto" : out;
}

// A mail address the SMTP commands can carry: one line, no angle brackets.
bool direccionValida(std::string_view d) {
  if (d.empty() || d.size() > 254 || d.find('@') == std::string_view::npos) return false;
  for (unsigned char c : d)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',') return false;
  return true;
}

bool esLocal(std::string_view host) {
  const std::string h = lowerAscii(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

// "404 Not Found": the status line of an answer without a body.
std::string lineaDeEstado(int status) {
  static const std::pair<int, const char*> kRazones[] = {
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {413, "Request Entity Too Large"}, {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {301, "Moved Permanently"}, {302, "Found"},
      {304, "Not Modified"}, {100, "Continue"}};
  for (const auto& [n, t] : kRazones)
    if (n == status) return fmt::format("{} {}", n, t);
  return std::to_string(status);
}

}  // namespace

std::string codificarCabecera(std::string_view texto) {
  std::string t(texto);
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  t = trim(t);
  if (todoASCII(t)) return t;
  return "=?UTF-8?B?" + base64(t) + "?=";
}

std::string fechaCorreo(std::chrono::system_clock::time_point t) {
  static constexpr std::array<const char*, 7> kDias = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMeses = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = localTm(t);
  long off = tm.tm_gmtoff / 60;
  const char signo = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDias[tm.tm_wday % 7], tm.tm_mday,
                     kMeses[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, signo, off / 60,
                     off % 60);
}

std::string construirMensaje(std::string_view nombre, std::string_view remitente, std::string_view destinatario,
                             std::string_view asunto, std::string_view cuerpo, std::chrono::system_clock::time_point fecha,
                             const Adjunto* adjunto, std::string_view fronteraDada) {
  std::string m;
  m += "From: " + codificarCabecera(nombre) + " <" + std::string(remitente) + ">\r\n";
  m += "To: <" + std::string(destinatario) + ">\r\n";
  m += "Subject: " + codificarCabecera(asunto) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  if (!adjunto) {
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "Date: " + fechaCorreo(fecha) + "\r\n\r\n";
    m += conCRLF(cuerpo);
    return m;
  }
  const std::string frontera = fronteraDada.empty() ? fronteraNueva() : std::string(fronteraDada);
  const std::string archivo = nombreArchivo(adjunto->nombre);
  m += "Content-Type: multipart/mixed; boundary=\"" + frontera + "\"\r\n";
  m += "Date: " + fechaCorreo(fecha) + "\r\n\r\n";
  m += "--" + frontera + "\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  m += conCRLF(cuerpo);
  m += "\r\n--" + frontera + "\r\n";
  m += "Content-Type: " + (adjunto->tipo.empty() ? std::string("application/octet-stream") : adjunto->tipo) +
       "; name=\"" + archivo + "\"\r\n";
  m += "Content-Disposition: attachment; filename=\"" + archivo + "\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string b64 = base64(adjunto->contenido);
  for (std::size_t i = 0; i < b64.size(); i += 76) m += b64.substr(i, 76) + "\r\n";
  m += "--" + frontera + "--\r\n";
  return m;
}

std::string hostDe(std::string_view url) {
  std::string_view t = url;
  if (auto p = t.find("://"); p != std::string_view::npos) t = t.substr(p + 3);
  return std::string(t.substr(0, t.find_first_of("/?#")));
}

std::string cabeceraCanonica(std::string_view nombre) {
  std::string out(nombre);
  bool inicio = true;
  for (char& c : out) {
    if (inicio && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!inicio && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    inicio = c == '-';
  }
  return out;
}

std::string cuerpoJSON(const nlohmann::json& payload) { return json::encode(payload); }

std::string firmaCuerpo(std::string_view secreto, std::string_view cuerpo) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secreto.data(), static_cast<int>(secreto.size()),
       reinterpret_cast<const unsigned char*>(cuerpo.data()), cuerpo.size(), mac, &n);
  return "sha256=" + hexLower(mac, n);
}

Result<std::string> envioEmail(const Entorno& e, std::string_view destinatario, std::string_view asunto,
                               std::string_view cuerpo, const notifyChannel& c, const Adjunto* adjunto) {
  // 1. Host and port.
  const std::string host = trim(c.Host);
  const int port = c.Port > 0 ? c.Port : 587;
  const std::string direccion =
      host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  // 2. Sender.
  const std::string remitente = trim(c.FromAddress);
  std::string nombre = trim(c.FromName);
  if (nombre.empty()) nombre = remitente;
  // Addresses go into SMTP commands: one line each, nothing that could end
  // a command early.
  if (!direccionValida(remitente)) return failf("la dirección del remitente {} no es válida", quote(remitente));
  if (!direccionValida(destinatario)) return failf("la dirección de correo {} no es válida", quote(destinatario));
  // 3. The password is sent only where it was saved for.
  const std::string usuario = trim(c.Username);
  if (!usuario.empty() && !c.ErrorClave.empty()) return fail("autenticación SMTP rechazada: " + c.ErrorClave);
  if (!usuario.empty() && c.Security == "none" && !esLocal(host))
    return fail("autenticación SMTP rechazada: la clave no se envía por una conexión sin cifrar");
  // 4. The mail.
  EnvioSMTP env;
  env.host = host;
  env.port = port;
  env.seguridad = c.Security;
  env.usuario = usuario;
  env.clave = usuario.empty() ? std::string() : c.Password;
  env.remitente = remitente;
  env.destinatario = std::string(destinatario);
  env.mensaje = construirMensaje(nombre, remitente, destinatario, asunto, cuerpo, e.ahora(), adjunto);
  env.caFile = e.caFile;
  env.direccion = direccion;
  // 5-6.
  TRY_VOID(entregarSMTP(env));
  return std::string();
}

Result<std::string> envioHTTP(const Entorno& e, std::string_view evento, const nlohmann::json& payload,
                              const notifyChannel& c) {
  auto cuerpo = json::tryEncode(payload);
  if (!cuerpo) return std::unexpected(cuerpo.error());
  // The method, POST by default.
  std::string metodo = upperAscii(trim(c.Method));
  if (metodo.empty()) metodo = "POST";
  if (metodo != "GET" && metodo != "POST" && metodo != "PUT" && metodo != "PATCH" && metodo != "DELETE")
    return failf("la URL del canal no es válida: método HTTP no admitido: {}", quote(metodo));
  // An http(s) URL.
  const std::string l = lowerAscii(c.URL);
  if ((!l.starts_with("https://") && !l.starts_with("http://")) || hostDe(c.URL).empty())
    return failf("la URL del canal no es válida: {}", quote(c.URL));
  if (auto permitido = httpclient::destinoPermitido(trim(c.URL), true); !permitido)
    return wrap(permitido.error(), "la URL del canal no es válida: ");
  // The request.
  httpclient::Peticion p;
  p.metodo = metodo;
  p.url = c.URL;
  p.cuerpo = *cuerpo;
  p.cabeceras = {{"Content-Type", "application/json; charset=utf-8"},
                 {"X-Kovra-Event", std::string(evento)},
                 {"User-Agent", "Kovra-notify/1"}};
  auto poner = [&p](std::string nombre, std::string valor) {
    for (auto& [k, v] : p.cabeceras)
      if (lowerAscii(k) == lowerAscii(nombre)) {
        k = std::move(nombre);
        v = std::move(valor);
        return;
      }
    p.cabeceras.emplace_back(std::move(nombre), std::move(valor));
  };
  const std::string authHeader = trim(c.AuthHeader);
  const bool conToken = !authHeader.empty() && !trim(c.AuthToken).empty();
  const bool conFirma = !trim(c.SignSecret).empty();
  if ((conToken || conFirma) && !c.ErrorToken.empty()) return fail("no se pudo entregar: " + c.ErrorToken);
  if (conToken) {
    const std::string t = lowerAscii(c.AuthToken);
    poner(cabeceraCanonica(authHeader),
          t.starts_with("bearer ") || t.starts_with("basic ") ? c.AuthToken : "Bearer " + c.AuthToken);
  }
  if (conFirma) poner("X-Kovra-Signature", firmaCuerpo(c.SignSecret, *cuerpo));
  httpclient::Opciones o;
  o.limite = std::chrono::seconds(15);
  o.limiteConexion = std::chrono::seconds(15);
  o.maxRespuesta = 400;
  o.cortarRespuesta = true;
  o.caFile = e.caFile;
  o.httpLoopback = true;
  auto r = httpclient::enviar(p, o);
  if (!r) {
    if (r.error().message().starts_with("solo se admiten direcciones https") ||
        r.error().message().starts_with("cabecera de petición no válida"))
      return wrap(r.error(), "la URL del canal no es válida: ");
    return wrap(r.error(), fmt::format("no se pudo entregar a {}: ", hostDe(c.URL)));
  }
  // Answer the reply or the error.
  const std::string texto = trim(r->cuerpo);
  if (r->status >= 200 && r->status <= 299) return texto;
  if (!texto.empty()) return failf("el destino respondió {}: {}", r->status, texto);
  return failf("el destino respondió {}: {}", r->status, lineaDeEstado(r->status));
}

}  // namespace kovra::notify

// The one outbound HTTPS client of the system (central bank page, digital-
// invoice providers, gateways). Every exchange has a time limit on the whole
// exchange and a cap on the reply size; only https:// addresses are spoken,
// redirects included; the server's certificate and host name are always
// verified, and no option exists to switch that off. Tests and private
// installations trust their own authority through `caFile`.
//
// libcurl stays inside httpclient.cpp: callers see only these types.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"

namespace kovra::httpclient {

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

struct Opciones {
  // The whole exchange: connection, TLS, request, redirects and reply.
  std::chrono::milliseconds limite{30000};
  // The connection alone (within `limite`).
  std::chrono::milliseconds limiteConexion{10000};
  // A reply body larger than this is refused (never truncated)...
  std::size_t maxRespuesta = 8u << 20;
  // ...unless this is set: then only its first `maxRespuesta` bytes are
  // read, the rest is left unread and the exchange counts as answered
  // (senders that keep only the start of a receiver's answer).
  bool cortarRespuesta = false;
  // Redirects followed (https only); more is an error.
  int maxRedirecciones = 10;
  // A PEM file of trusted certificate authorities; empty means the system's
  // store. It adds trust, it never removes verification.
  std::string caFile;
  // Also speak plain http, but only to this machine (127.0.0.1, [::1],
  // localhost): a local test printer or proxy never leaves the host.
  // Redirects stay https-only.
  bool httpLoopback = false;
  // When not empty, every connection goes to one of these addresses, tried
  // in order, whatever the name in the URL resolves to; the name still
  // decides TLS and the certificate check. A refused connection moves to the
  // next address before any byte is sent; all refused is one error naming
  // every address and every failure.
  std::vector<std::string> direccionesFijas;
};

struct Peticion {
  std::string metodo = "GET";  // GET, POST, PUT, PATCH, DELETE
  std::string url;
  Cabeceras cabeceras;
  std::string cuerpo;  // sent for every method but GET when not empty
};

struct Respuesta {
  int status = 0;
  std::string cuerpo;
  Cabeceras cabeceras;  // of the last reply, names as received
  std::string urlFinal;  // after redirects
  // The first header of that name (ASCII case-insensitive), "" when none.
  std::string cabecera(std::string_view nombre) const;
};

// The one rule for every outbound destination (gateways, webhooks, digital
// printers, mail servers), applied where it is saved and again where it is
// sent. `destinoPermitido`: https (plain http only to this machine, and only
// when `httpLoopback`), a host, no user name in the address, and a host that
// is neither link-local (169.254.0.0/16, fe80::/10) nor a cloud metadata
// service. Errors are Spanish sentences.
[[nodiscard]] Status destinoPermitido(std::string_view url, bool httpLoopback);
// The same, where a destination is saved: also refused when it is this
// server itself (this machine's address and `puertoPropio`, the port the
// server listens on), which would hand the message, and the destination's
// stored credential, to the system's own routes.
[[nodiscard]] Status destinoPermitidoAlGuardar(std::string_view url, bool httpLoopback, int puertoPropio);
// Whether `url` names this machine at `puertoPropio`.
bool apuntaAEsteServidor(std::string_view url, int puertoPropio);
// The same check for a bare host name or address (a mail server).
[[nodiscard]] Status hostPermitido(std::string_view host);
// Whether a resolved address (what a name turned into) is one of those no
// connection may reach. Family AF_INET or AF_INET6; `addr` points at the
// in_addr or in6_addr.
bool direccionProhibida(int familia, const void* addr);
// Makes a libcurl handle (a CURL*) refuse to open a connection to those
// addresses, so a name that resolves to one, or a redirect towards one, is
// never connected.
void vigilarConexiones(void* curl);

// Sends one request and reads the whole reply. Errors (kind Io), in Spanish:
// an address that is not https (nor loopback http when allowed) ("solo se admiten direcciones https: …"), the
// time limit ("tiempo de espera agotado …"), a reply over the cap ("la
// respuesta supera el límite de N bytes"), a certificate that does not verify
// ("certificado TLS no válido …"), and any other transport failure. An HTTP
// status is not an error: callers judge it.
[[nodiscard]] Result<Respuesta> enviar(const Peticion& p, const Opciones& o = {});
[[nodiscard]] Result<Respuesta> get(std::string_view url, const Cabeceras& cabeceras = {}, const Opciones& o = {});

}  // namespace kovra::httpclient

// The layers a request passes before the route multiplexer, outermost
// first: gzip (when enabled), the no-store default and the slow-request
// log, security headers and CORS for /api/, authentication, permission,
// audit, the local-network check and the add-on dispatch. The server builds
// the chain once in Start; each layer is a small function.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "interfaces/web/frame/acceso.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/handler.h"

namespace kovra::web {

// The whole chain around `inner`.
http::Handler buildChain(Server& s, http::Handler inner);

// The frame's own layers. The outermost (no-store, slow log) also logs
// every 5xx answer with its route and the causes the reply path noted
// (replies.h).
// With a server, a disk fault the answer reports is kept on it for the
// dashboard.
// The API key panel and its manual: pages that happen to live under /api/
// (a visitor without a session goes to the login page, not a 401).
bool esPaginaBajoAPI(std::string_view path);
http::Handler cacheDefaultMiddleware(http::Handler next, Server* s = nullptr);
// The log line of a 5xx answer: "ERROR 500: POST /x (ruta POST /x): cause".
void registrarError5xx(const http::Request& r, int status, std::string_view causa);
// The line that ends a full-disk (`disco`) or busy-database condition, with
// how many requests met it.
void registrarFinDeCondicion(bool disco, std::size_t veces);
http::Handler corsMiddleware(http::Handler next);
http::Handler authMiddleware(Server& s, http::Handler next);
http::Handler lanOnlyMiddleware(http::Handler next);

// The innermost layer, just before the routes: a url-encoded form that
// changes state must be well formed, UTF-8 text in every name and value, and
// no value longer than kMaxCampoFormulario; else 400 (413 for the size) with
// a Spanish message, before any handler reads it. The size cap only stops
// texts no field can hold: it sits above every limit a screen checks itself
// (a saved view's 64 KiB, for one), so those keep their own messages. JSON
// bodies are checked by their decoder (jsonDecode refuses text that is not
// UTF-8).
http::Handler formularioMiddleware(http::Handler next);
inline constexpr std::size_t kMaxCampoFormulario = 512 * 1024;
inline constexpr std::string_view kFormularioNoUTF8 = "El texto contiene caracteres no válidos";
inline constexpr std::string_view kCampoDemasiadoLargo =
    "Un campo del formulario supera el tamaño máximo permitido (512 KiB).";

// Whether an address text is loopback, private IPv4 (also in the ::ffff:
// form) or a unique-local IPv6 address. Link-local is not local.
bool isLAN(std::string_view host);
// Whether the request comes from script code (X-Requested-With or an Accept
// naming JSON).
bool esPeticionXHR(const http::Request& r);
// The target when it may be used as the return address after login, else
// empty: a local absolute path, not protocol-relative, without backslashes
// or control characters, and not one of the login, static or upload paths.
std::string safeReturnTo(std::string_view target);
// Whether an address is a trusted proxy (the lists are empty: never).
bool esProxyConfiado(std::string_view ip);

// Whether the transport may run this request on its I/O thread instead of a
// worker: a GET or HEAD of a "/static/" file (with or without a session
// cookie: the session is never looked up for one), once
// the active company's settings are cached and with no add-on layer
// installed. For exactly these the whole chain provably stays off the
// database and off any lock held across I/O (see the definition).
bool puedeCorrerEnLinea(Server& s, const http::Request& r);

// Whether the transport must read this request's body (asked with the line
// and headers only): not for reads, probes and files, paths no route takes
// under the method, nor requests without a session cookie outside the
// public paths — the chain answers those without looking at a body.
bool necesitaCuerpo(Server& s, const http::Request& r);

// A duration as the log writes it: "734.2ms", "1.53s", "2m3.5s".
std::string duracionTexto(std::chrono::nanoseconds d);

// The answer of a request without a session that is not on a public path:
// 401 JSON for script code and /api/, else a redirect to the login page
// (with the return address when it is safe).
void responderSinSesion(http::Request& r, http::Response& w);

}  // namespace kovra::web

// The layers a request passes before the route multiplexer, outermost
// first: gzip (when enabled), the no-store default and the slow-request
// log, security headers and CORS for /api/, authentication, permission,
// audit, the local-network check and the add-on dispatch. The server builds
// the chain once in Start; each layer is a small function.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "interfaces/web/frame/server_state.h"
#include "lib/http/handler.h"

namespace kovra::web {

// The whole chain around `inner`.
http::Handler buildChain(Server& s, http::Handler inner);

// The frame's own layers.
http::Handler cacheDefaultMiddleware(http::Handler next);
http::Handler corsMiddleware(http::Handler next);
http::Handler authMiddleware(Server& s, http::Handler next);
http::Handler lanOnlyMiddleware(http::Handler next);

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
// Paths that need no session. Matching stops at a segment boundary:
// "/uploads" covers "/uploads" and "/uploads/x", not "/uploadsX".
bool esRutaPublica(std::string_view path);
// Whether an address is a trusted proxy (the lists are empty: never).
bool esProxyConfiado(std::string_view ip);

// Whether the transport may run this request on its I/O thread instead of a
// worker: a GET or HEAD of a "/static/" file without a session cookie, once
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

// Route registration: how a module adds a route, and the fixed routes of the
// frame. The modules' route groups are listed, in order, by the wiring.
#pragma once

#include <string_view>

#include "interfaces/web/frame/server_state.h"
#include "lib/http/static.h"

namespace kovra::web {

// A handler of the system: a free function of the module taking the server.
using Manejador = void (*)(Server&, http::Request&, http::Response&);

// Registers `pattern` on the server's multiplexer. A malformed or
// conflicting pattern is a programming error: the first one is kept and
// Start refuses to serve with it.
void ruta(Server& s, std::string_view pattern, Manejador h);
void ruta(Server& s, std::string_view pattern, http::Handler h);
// A "POST /exact/path" route whose handler submits its form as one command:
// the request's audit row goes into that command's transaction
// (AuditoriaPendiente in audit.h), saving the request a write turn of its
// own ahead of the command's.
void rutaDeComando(Server& s, std::string_view pattern, Manejador h);

// The fixed routes: "/static/", "/uploads/", "/health", "/" and "/home",
// plus those that later parts add at their place in the order.
void registerFixedRoutes(Server& s, std::shared_ptr<const http::FileTree> estaticos);

}  // namespace kovra::web

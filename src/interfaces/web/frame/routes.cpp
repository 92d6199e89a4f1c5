// Route registration on the server's multiplexer, and the frame's own
// fixed routes.
#include "interfaces/web/frame/routes.h"

#include <memory>

#include "interfaces/web/frame/files.h"
#include "interfaces/web/frame/login.h"
#include "lib/http/static.h"
#include "lib/logger/logger.h"

namespace kovra::web {

void ruta(Server& s, std::string_view pattern, http::Handler h) {
  auto st = s.mux.handle(pattern, std::move(h));
  if (!st && s.rutasError) {
    KLOG("rutas: {}", st.error());
    s.rutasError = std::unexpected(st.error());
  }
}

void ruta(Server& s, std::string_view pattern, Manejador h) {
  ruta(s, pattern, http::Handler([&s, h](http::Request& r, http::Response& w) { h(s, r, w); }));
}

void rutaDeComando(Server& s, std::string_view pattern, Manejador h) {
  constexpr std::string_view kPost = "POST ";
  if (pattern.starts_with(kPost) && pattern.find('{') == std::string_view::npos)
    s.rutasDeComando.emplace(pattern.substr(kPost.size()));
  ruta(s, pattern, h);
}

void registerFixedRoutes(Server& s, std::shared_ptr<const http::FileTree> estaticos) {
  ruta(s, "/static/", http::staticHandler(std::move(estaticos)));
  ruta(s, "/uploads/", handleUploads);
  ruta(s, "/login", handleLogin);
  ruta(s, "/logout", handleLogout);
  ruta(s, "/health", handleHealth);
  ruta(s, "/api/login", handleAPILogin);
  ruta(s, "/", handleDashboard);
  ruta(s, "/home", handleDashboard);
}

}  // namespace kovra::web

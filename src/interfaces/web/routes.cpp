// The order of the route groups is fixed: each module's registration slots
// in at its place in `kGrupos`, so the table reads as the list of modules.
#include "interfaces/web/routes.h"

#include <memory>

#include "interfaces/web/audit_screens.h"
#include "interfaces/web/database_settings.h"
#include "interfaces/web/files.h"
#include "interfaces/web/guia.h"
#include "interfaces/web/login.h"
#include "interfaces/web/menu_manager.h"
#include "interfaces/web/permission_admin.h"
#include "interfaces/web/settings_screens.h"
#include "interfaces/web/tareas.h"
#include "interfaces/web/users.h"
#include "interfaces/web/viewpref.h"
#include "internal/http/static.h"
#include "internal/logger/logger.h"

namespace kovra::web {

namespace {

using Grupo = void (*)(Server&);

constexpr Grupo kGrupos[] = {
    registerUserRoutes,
    registerViewPrefRoutes,
    registerSettingRoutes,
    registerDatabaseSettingsRoutes,
    registerAuditRoutes,
    aiTaskRunner,
    registerMenuManagerRoutes,
    registerGuiaRoutes,
    registerPermissionRoutes,
};

}  // namespace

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

void registerRouteGroups(Server& s) {
  for (Grupo g : kGrupos) g(s);
}

}  // namespace kovra::web

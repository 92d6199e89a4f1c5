#include "interfaces/web/frame/acceso.h"

namespace kovra::web {

namespace {

constexpr std::string_view kRutasPublicas[] = {
    "/login", "/api/login", "/api/pos/", "/__addon", "/webhooks/", "/health",
    "/setup/company", "/static/", "/uploads", "/favicon", "/mcp", "/api/v1/",
};

constexpr std::string_view kSesionExactas[] = {
    "/",          "/home",        "/logout", "/dashboard/chart-data", "/user/profile", "/user/change-password",
    "/user/photo", "/user/photo/save", "/user/view-pref", "/fiscal/rif-check", "/appearance", "/guia", "/api/panel", "/api/docs",
    // Add-on screens: the add-on itself decides on its own permission codes,
    // which travel with every forwarded request.
    "/mod",
};
constexpr std::string_view kSesionSubarboles[] = {"/user/view-pref/", "/guia/", "/appearance/", "/api/panel/", "/mod/"};

}  // namespace

bool esRutaPublica(std::string_view path) {
  for (std::string_view p : kRutasPublicas) {
    if (!path.starts_with(p)) continue;
    if (path.size() == p.size() || p.back() == '/' || path[p.size()] == '/') return true;
    // The site icon is a file stem: "/favicon.ico", "/favicon.png".
    if (p == "/favicon" && path[p.size()] == '.') return true;
  }
  return false;
}

bool esRutaDeSesion(std::string_view path) {
  for (auto p : kSesionExactas)
    if (path == p) return true;
  for (auto p : kSesionSubarboles)
    if (path.starts_with(p)) return true;
  return false;
}

bool exentaDeCSRF(std::string_view method, std::string_view path) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || path.starts_with("/api/");
}

}  // namespace kovra::web

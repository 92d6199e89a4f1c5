// The JSON API v1: outside programs call /api/v1/ with a personal key; the
// call runs with the key's user, and what that user's role allows in the
// pages the API allows, no more. This header is what other modules may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/handler.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// Every key begins with this text, then 64 lower-case hex characters.
inline constexpr std::string_view kPrefijoClaveAPI = "kovra2_api_";

// The caller of an API request (in the request's context).
struct apiIdentidad {
  std::string UserID;
  std::string Username;
  std::string Level;  // "master", "admin", "manager" or "employee"
  std::int64_t TokenID = 0;
  bool APIOnly = false;
  std::string ExpiraEn;  // local date-time text; empty: no expiry
  bool TieneVigencia = false;
};

// The key offered: "Authorization: Bearer <key>" (scheme in any case), else
// the X-API-Key header; empty when neither.
std::string extraerAPIToken(const http::Request& r);
// The identity of a live key: not revoked, not expired, its user active and
// allowed to use the API, with a login row. Marks the key's last use.
std::optional<apiIdentidad> resolverAPIToken(Server& s, const http::Request& r, std::string_view clave);
// The user's level: role level, else the login type, else "employee".
std::string nivelDeUsuario(Server& s, const http::Request& r, std::string_view userID);
std::shared_ptr<const apiIdentidad> apiIdentidadDe(const http::Request& r);
// The module named in the audit rows of an API path.
std::string apiModuloRuta(std::string_view path);
// Guards an API route: key, limiter, identity in the context, and an audit
// row for every call that changes something.
http::Handler apiMiddleware(Server& s, http::Handler next);

// One documented, permission-checked endpoint. The call is allowed exactly
// when the caller's role allows the same in the pages: the module's action,
// or the action on one of the listed sub-module directories.
struct apiEndpoint {
  std::string Metodo;
  std::string Patron;
  int Modulo = 0;  // 0: no module permission involved
  std::string Accion;  // "read", "create", "update" or "delete"
  std::vector<std::string> Directorios;
  std::string Seccion;
  std::string Descripcion;
};
// The fixed endpoints, in the manual's order.
const std::vector<apiEndpoint>& apiEndpointsFijos();
std::vector<apiEndpoint> apiEndpointsTodos();
// The endpoint's check for the request's identity: true, or the refusal
// written (401 without identity, 403 without the right) and false.
bool apiExigir(Server& s, http::Response& w, const http::Request& r, const apiEndpoint& e);
bool apiAutorizado(Server& s, http::Response& w, const http::Request& r, const apiIdentidad& id, int modulo,
                   std::string_view accion, const std::vector<std::string>& directorios);
// Whether a role grant on the sub-module `directorio` allows the action.
bool permisoDirectorio(Server& s, const http::Request& r, const apiIdentidad& id, std::string_view directorio,
                       std::string_view accion);
// The endpoints the identity may call, in table order (what the manual shows).
std::vector<apiEndpoint> apiEndpointsVisibles(Server& s, const http::Request& r, const apiIdentidad& id);
// The record id of a route: its "{id}" value, else the path's last segment.
std::string apiIdPath(const http::Request& r);

// A stored local date-time ("2026-01-01 10:00:00") as RFC 3339 with the
// company's offset; the zero time for an empty or unreadable text.
std::string rfc3339Local(const std::string& local);

// The API's routes (GET /api/v1/auth/verify and the product endpoints).
void registerAPIRoutes(Server& s);
void registerAPIProductRoutes(Server& s);
// The key panel's writes: POST /api/panel/usuarios/guardar,
// /api/panel/tokens/crear and /api/panel/tokens/revocar (session routes
// that check the session's anti-forgery token themselves).
void registerAPIPanelRoutes(Server& s);

}  // namespace kovra::web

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
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/http/handler.h"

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

// The identity of a live key, read from the store of users `auth`: not
// revoked, not expired by the server's clock, its user active and allowed
// to use the API, with a login row. Marks the key's last use (to the minute).
std::optional<apiIdentidad> resolverAPIToken(Server& s, db::Executor& auth, std::string_view clave);
// The user's level in the store of users: role level, else the login type,
// else "employee".
std::string nivelDeUsuario(db::Executor& auth, std::string_view userID);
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
// Whether a role grant on the sub-module `directorio` allows the action;
// `roles` are the databases holding the role grants (the company's, then
// the store of users).
bool permisoDirectorio(const std::vector<db::DB>& roles, const apiIdentidad& id, std::string_view directorio,
                       std::string_view accion);
// The endpoints the identity may call, in table order (what the manual shows).
std::vector<apiEndpoint> apiEndpointsVisibles(const std::vector<db::DB>& roles, const apiIdentidad& id);

// A stored local date-time ("2026-01-01 10:00:00") as RFC 3339 with the
// company's offset; the zero time for an empty or unreadable text.
std::string rfc3339Local(const std::string& local);

// A JSON key of a save body whose list of line objects becomes parallel
// form fields: a line's key → the field that receives its value.
struct apiExpansion {
  std::string Clave;
  std::vector<std::pair<std::string, std::string>> Campos;
};
// A resource reached through the pages' own list, save and delete routes.
// An empty route: no such endpoint; an empty method: "POST".
struct apiRecurso {
  std::string Nombre;
  std::string ListaRuta;
  std::string ListaMetodo;
  std::string GuardarRuta;
  std::string GuardarMetodo;
  std::string EliminarRuta;  // "{id}" where the record id goes
  std::string EliminarMetodo;
  std::string ClaveRuta;  // path value of the id; empty: "id"
  int Modulo = 0;
  std::vector<std::string> Directorios;
  std::string Seccion;
  std::string Descripcion;
  std::vector<apiExpansion> Expansores;
  // The save has a door of its own that reads the body into its typed
  // document (compras.cpp), not the page's route: no generic save route.
  bool GuardarPropio = false;
};
const std::vector<apiRecurso>& apiRecursos();
// The directories that open the page route a generic resource runs (its
// screen's rule), else `porDefecto`: the API asks of a key what the page
// asks of a session.
std::vector<std::string> apiDirectoriosDeRuta(std::string ruta, const std::vector<std::string>& porDefecto);

// The API's routes (GET /api/v1/auth/verify and the product endpoints).
void registerAPIRoutes(Server& s);
void registerAPIProductRoutes(Server& s);
// The key panel's writes: POST /api/panel/usuarios/guardar,
// /api/panel/tokens/crear and /api/panel/tokens/revocar (session routes
// that check the session's anti-forgery token themselves).
void registerAPIPanelRoutes(Server& s);
// The generic resources' endpoints (after the fixed and the panel routes).
void registerAPIGenerica(Server& s);

}  // namespace kovra::web

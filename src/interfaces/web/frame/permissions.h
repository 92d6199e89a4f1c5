// Route permissions: which paths are public, open to any session, reserved
// to the super administrator, or mapped to a business module; the user's
// level from the roles stored in the database; and the checks built on them
// (the permission layer of the request chain, and the checks handlers make
// themselves: hasPermission, exigirPermiso, hasModulePermission).
//
// Levels: "master" passes everything; "admin" passes module, directory and
// unclassified paths but not reserved or cross-company ones; "manager"
// passes a module when a grant allows the action; "employee" may only read.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/acceso.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/error.h"
#include "lib/http/handler.h"

namespace kovra::web {

class Server;

inline constexpr std::string_view kNoAutorizado = "No autorizado. Inicie sesión.";
inline constexpr std::string_view kSinPermisoModulo = "No tiene permisos para este módulo.";
inline constexpr std::string_view kSoloSuperAdmin = "Esta pantalla es solo para el superadministrador.";
inline constexpr std::string_view kEntreEmpresasDenegado =
    "Esta pantalla trabaja con otras empresas y su usuario no puede abrirla.";
inline constexpr std::string_view kServicioNoDisponible =
    "El servicio no está disponible: la base de datos de la empresa no está abierta.";
inline constexpr std::string_view kSinAccesoEmpresa = "No tiene acceso a esta empresa.";
inline constexpr std::string_view kSinRegla =
    "Esta pantalla no tiene regla de permisos asignada. Avise al administrador del sistema.";
// The module of the invoices and notes and every cost screen.
inline constexpr int kModuloFacturacion = 1;

// The one text of a missing right, at every door a role acts through (the
// page, the API, an agent's tools): which right of which screens is missing,
// the action said in Spanish.
std::string textoSinPermiso(const std::vector<std::string>& directorios, std::string_view accion);
// A role that only reads (an employee's) asked for a write.
std::string textoSoloLectura(std::string_view accion);

// --- path classification ------------------------------------------------------
// Paths reserved to the super administrator (prefix match on a segment).
bool isMasterRoute(std::string_view path);
bool isCrossTenantRoute(std::string_view path);
// The module of a path: the longest matching entry of the route table.
std::optional<int> moduleForRoute(std::string_view path);
// The sub-module directories one of which must grant the action, for the
// paths that have such a rule (every path a module owns); nullptr
// otherwise.
const std::vector<std::string>* directoriosDeRuta(std::string_view path);
// POST create; PUT, PATCH update; DELETE delete; anything else read.
std::string actionFromMethod(std::string_view method);
// The action a request on `path` asks for: actionFromMethod, but a post
// that only reads (running a saved report, its export and PDF) is a read.
std::string accionDeRuta(std::string_view method, std::string_view path);

// Whether the session's user holds, on one of the directories the route
// table gives the request's path, the action the request asks for
// (accionDeRuta): the check a screen's own act makes in its handler, so the
// handler asks exactly what the permission layer asked. Administrators
// always; a path without a rule never.
bool derechoDePantalla(Server& s, const http::Request& r);

// --- levels and grants ---------------------------------------------------------
// The level of the user's first role; the no-rows error when there is none.
[[nodiscard]] Result<std::string> loadUserRole(db::Executor& db, std::string_view userID);
// "admin" when the user's first login row has user_type 1, else empty.
std::string levelDeTipoDeUsuario(db::Executor* db, std::string_view userID);
// The two reads above as scalar subqueries on the user id `usuario` (a
// fixed column name or "?", never input), for a statement that needs the
// level beside other columns in one step: the first role's level (NULL
// without a role row) and the first login row's user_type.
std::string sqlNivelDeRol(std::string_view usuario);
std::string sqlTipoDeUsuario(std::string_view usuario);
// The user's level from the roles in `db`, then the control store, then the
// login type; "employee" when nothing says otherwise. The session's stored
// level is not consulted.
std::string nivelDeSesion(Server& s, const http::Request& r, const db::DB& db, const SessionData& sess);
// Where grants are looked up: the request's database, then the control store
// when it is another.
std::vector<db::DB> roleDBs(Server& s, const http::Request& r);
// Whether the module's screens share no right: a grant on one of them opens
// only that screen's routes, so the module as a whole grants nothing. True
// of every module.
bool moduloPorPantallas(int moduleID);
// Whether the level passes a module as a whole: the master and admin
// levels (and no module at all); any other level needs the directory of
// the screen (hasPermission), since no module grants anything as a whole.
bool canAccessModule(const std::vector<db::DB>& dbs, std::string_view userID, std::string_view level,
                     int moduleID, std::string_view action);
bool hasModulePermission(Server& s, const http::Request& r, const SessionData* sess, int moduleID,
                         std::string_view action);
// Whether the session's user may do `action` on the screens of sub-module
// `directory` (admin and master always; unknown actions never).
bool hasPermission(Server& s, const http::Request& r, std::string_view directory, std::string_view action);

// Company codes and department numbers of a user.
[[nodiscard]] Result<std::vector<std::string>> loadUserTenants(db::Executor& db, std::string_view userID);
[[nodiscard]] Result<std::vector<std::int64_t>> loadUserDepartments(db::Executor& db, std::string_view userID);
bool canAccessTenant(std::string_view level, const std::vector<std::string>& tenants, std::string_view code);

// The check of a screen guarded by sub-module directories: true, or the
// refusal written and false.
bool exigirPermiso(Server& s, http::Response& w, http::Request& r, std::string_view action,
                   std::initializer_list<std::string_view> directories);
bool exigirPermiso(Server& s, http::Response& w, http::Request& r, std::string_view action,
                   const std::vector<std::string>& directories);

// Whether the permission layer would let the session's user open `path`
// (a GET): the question other doors ask of a screen, such as the SQL doors
// asking which screens show a table.
bool puedeAbrirRuta(Server& s, const std::shared_ptr<const SessionData>& sess, std::string_view path);

// The same question answered from what is already known of the user: its
// level and the directories whose screens it may read (`lectura`), as the
// side menu asks it of every link (`esAddon`: the path is a running add-on's
// own route). The permission layer decides a request by the same rule.
bool seAbreConLectura(std::string_view path, std::string_view level, const std::map<std::string, bool, std::less<>>& lectura,
                      bool esAddon = false);

// The permission layer of the request chain.
http::Handler permissionMiddleware(Server& s, http::Handler next);


}  // namespace kovra::web

// The key panel's writes: who may use the API, and personal keys made and
// revoked. A new key is answered once, in the creation's reply; the server
// keeps only its hash, and neither the audit nor the log ever sees it.
#include "interfaces/web/api/api.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

namespace {

constexpr int kTTLPorDefecto = 720;
constexpr int kTTLMaximo = 8784;  // 366 days

// The user's level in the store of users the request reaches.
std::string nivelDe(Server& s, const http::Request& r, std::string_view userID) {
  const db::DB auth = authDB(s, r);
  return auth ? nivelDeUsuario(*auth, userID) : std::string("employee");
}

bool esAdministrador(Server& s, const http::Request& r, const SessionData& sess) {
  const std::string n = nivelDe(s, r, sess.UserID);
  return n == "master" || n == "admin";
}

// The session and its anti-forgery token, or the refusal written.
std::shared_ptr<const SessionData> sesionConToken(Server& s, http::Request& r, http::Response& w,
                                                  std::string_view sinSesion, int estadoSinSesion) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) {
    jsonError(w, sinSesion, estadoSinSesion);
    return nullptr;
  }
  if (!csrfValid(s, r, sess.get())) {
    jsonError(w, "Token de seguridad inválido. Recargue la página.", 403);
    return nullptr;
  }
  return sess;
}

std::string cortarCaracteres(std::string_view t, std::size_t n) {
  std::size_t cuenta = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && cuenta++ == n) return std::string(t.substr(0, i));
  return std::string(t);
}

void apiPanelUsuarioGuardar(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  auto sess = sesionConToken(s, r, w, "sin permiso", 403);
  if (!sess) return;
  if (!esAdministrador(s, r, *sess)) return jsonError(w, "sin permiso", 403);
  // 3. The user, required.
  const std::string user = trim(r.formValue("user_id"));
  if (user.empty()) return jsonError(w, "usuario requerido", 400);
  // 4-5.
  const int habilitada = r.formValue("api_enabled") == "1" ? 1 : 0;
  const int soloAPI = r.formValue("api_only") == "1" ? 1 : 0;
  long long ttl = 0;
  const std::string t = trim(r.formValue("api_ttl_horas"));
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), ttl);
  if (ec != std::errc() || p != t.data() + t.size() || ttl <= 0) ttl = kTTLPorDefecto;
  if (ttl > kTTLMaximo) ttl = kTTLMaximo;
  // 6. Store the user's API settings.
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto up = db->exec("UPDATE users SET api_enabled = ?, api_only = ?, api_ttl_horas = ? WHERE user_id = ?",
                         {habilitada, soloAPI, static_cast<std::int64_t>(ttl), user});
      !up)
    return jsonErrorDe(w, up.error().withText("no se guardó: " + up.error().message()));
  // 7. Answer.
  writeJSON(w, nlohmann::json{{"status", 1}});
}

// A new key for `owner`: 32 random bytes in hex after the prefix; stored as
// its SHA-256 with its expiry. Gives the key text and the expiry.
Result<std::pair<std::string, std::string>> apiCrearToken(Server& s, db::Executor& db, const std::string& owner,
                                                          const std::string& nombre, std::int64_t horas,
                                                          const std::string& creador) {
  const std::string clave = std::string(kPrefijoClaveAPI) + randomHex(32);
  const std::string expira = fechaHoraLocal(ahora(s) + std::chrono::hours(horas));
  if (auto ins = db.exec("INSERT INTO api_tokens (user_id, nombre, token_hash, expires_at, created_by, created_at) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {owner, nombre, sha256Hex(clave), expira, creador, now(s)});
      !ins)
    return std::unexpected(ins.error());
  return std::pair{clave, expira};
}

void apiPanelTokenCrear(Server& s, http::Request& r, http::Response& w) {
  auto sess = sesionConToken(s, r, w, "sesión requerida", 401);
  if (!sess) return;
  // The user and the key's name.
  std::string user = trim(r.formValue("user_id"));
  std::string nombre = cortarCaracteres(trim(r.formValue("nombre")), 80);
  if (nombre.empty()) nombre = "clave " + now(s).substr(0, 16);
  // Keys for others only by an administrator.
  if (user.empty() || user == sess->UserID) user = sess->UserID;
  else if (!esAdministrador(s, r, *sess)) return jsonError(w, "solo puede crear claves para usted mismo", 403);
  // The user must have the API enabled.
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto fila = db->queryRow("SELECT IFNULL(api_enabled, 0) AS h, IFNULL(api_ttl_horas, 720) AS ttl FROM users "
                           "WHERE user_id = ? LIMIT 1",
                           {user});
  if (!fila || !*fila || (**fila)["h"].integer() != 1)
    return jsonError(w, "ese usuario no tiene habilitada la API", 400);
  std::int64_t ttl = (**fila)["ttl"].integer();
  if (ttl <= 0) ttl = kTTLPorDefecto;
  // Create the key.
  auto hecha = apiCrearToken(s, *db, user, nombre, ttl, sess->Username);
  if (!hecha) return jsonErrorDe(w, hecha.error().withText("no se creó la clave: " + hecha.error().message()));
  // The key itself is never audited.
  appendAudit(s, &r, sess->Username, clientIP(&r), "api_token_crear", "api", "api_tokens", "", {},
              nlohmann::json{{"usuario", user}, {"nombre", nombre}});
  // Answer with the key, shown once.
  writeJSON(w, nlohmann::json{{"status", 1}, {"token", hecha->first}, {"expires_at", rfc3339Local(hecha->second)}});
}

void apiPanelTokenRevocar(Server& s, http::Request& r, http::Response& w) {
  auto sess = sesionConToken(s, r, w, "sesión requerida", 401);
  if (!sess) return;
  // The key's id, required.
  const std::int64_t id = enteroDeTexto(r.formValue("id"));
  if (id <= 0) return jsonError(w, "clave requerida", 400);
  // The key must exist.
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto owner = db->scalar("SELECT user_id FROM api_tokens WHERE id = ?", {id});
  if (!owner || !*owner) return jsonError(w, "no se encontró la clave", 404);
  if ((*owner)->text() != sess->UserID && !esAdministrador(s, r, *sess))
    return jsonError(w, "solo puede revocar sus claves", 403);
  if (auto up = db->exec("UPDATE api_tokens SET revoked = 1 WHERE id = ?", {id}); !up)
    return jsonErrorDe(w, up.error().withText("no se revocó: " + up.error().message()));
  appendAudit(s, &r, sess->Username, clientIP(&r), "api_token_revocar", "api", "api_tokens", std::to_string(id));
  writeJSON(w, nlohmann::json{{"status", 1}});
}

// A timestamp as the driver reads it back ("…T…Z") in its stored form.
std::string fechaGuardada(const db::Value& v) {
  if (v.isNull()) return {};
  std::string t = v.text();
  if (t.size() >= 19 && t[10] == 'T') {
    t[10] = ' ';
    t.resize(19);
  }
  return t;
}

nlohmann::json apiPanelUsuarios(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = authDB(s, r);
  if (!db) return out;
  auto filas = db->query(
      "SELECT u.user_id, IFNULL(l.username, '') AS username, IFNULL(u.first_name, '') AS first_name, "
      "IFNULL(u.last_name, '') AS last_name, IFNULL(u.api_enabled, 0) AS api_enabled, "
      "IFNULL(u.api_only, 0) AS api_only, IFNULL(u.api_ttl_horas, 720) AS ttl "
      "FROM users u LEFT JOIN user_login l ON l.user_id = u.user_id WHERE u.status = 1 ORDER BY l.username");
  if (!filas) return out;
  for (const auto& f : *filas)
    out.push_back({{"UserID", f["user_id"].text()},
                   {"Username", f["username"].text()},
                   {"Nombre", trim(f["first_name"].text() + " " + f["last_name"].text())},
                   {"Level", nivelDeUsuario(*db, f["user_id"].text())},
                   {"APIEnabled", f["api_enabled"].integer() == 1},
                   {"APIOnly", f["api_only"].integer() == 1},
                   {"TTL", f["ttl"].integer()}});
  return out;
}

nlohmann::json apiPanelTokens(Server& s, const http::Request& r, const std::string& user) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = authDB(s, r);
  if (!db) return out;
  auto filas = user.empty()
                   ? db->query("SELECT id, user_id, nombre, created_at, expires_at, last_used_at, revoked FROM "
                               "api_tokens ORDER BY id DESC LIMIT 200")
                   : db->query("SELECT id, user_id, nombre, created_at, expires_at, last_used_at, revoked FROM "
                               "api_tokens WHERE user_id = ? ORDER BY id DESC LIMIT 200",
                               {user});
  if (!filas) return out;
  for (const auto& f : *filas)
    out.push_back({{"ID", f["id"].integer()},
                   {"UserID", f["user_id"].text()},
                   {"Nombre", f["nombre"].text()},
                   {"Creada", fechaGuardada(f["created_at"])},
                   {"Expira", fechaGuardada(f["expires_at"])},
                   {"Ultimo", fechaGuardada(f["last_used_at"])},
                   {"Revoked", f["revoked"].integer() == 1}});
  return out;
}

void apiPanelPagina(Server& s, http::Request& r, http::Response& w) {
  // A session, or the login.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return http::redirect(r, w, "/login", 302);
  // Administrators, API users and the settings screen, whose menu holds
  // the panel's link; anyone else gets the error page.
  const bool admin = esAdministrador(s, r, *sess);
  if (!admin && !hasPermission(s, r, "setting", "read")) {
    db::DB db = authDB(s, r);
    auto v = db ? db->scalar("SELECT IFNULL(api_enabled, 0) FROM users WHERE user_id = ?", {sess->UserID})
                : Result<std::optional<db::Value>>(std::optional<db::Value>{});
    if (!v || !*v || (**v).integer() != 1) return paginaDeError(s, r, w, "Sin permiso para el panel de API", "/home", 403);
  }
  render(s, w, r, "api_panel.html",
         {{"Title", "API — claves y acceso"},
          {"Usuarios", admin ? apiPanelUsuarios(s, r) : nlohmann::json::array()},
          {"MisTokens", apiPanelTokens(s, r, sess->UserID)},
          {"PuedeAdmin", admin},
          {"Volver", "/home"},
          {"CSRFToken", sess->CSRFToken}});
}

void apiDocsPagina(Server& s, http::Request& r, http::Response& w) {
  // 1. A session, or the login.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return http::redirect(r, w, "/login", 302);
  // 2. The identity the manual is written for.
  apiIdentidad id;
  id.UserID = sess->UserID;
  id.Username = sess->Username;
  id.Level = nivelDe(s, r, sess->UserID);
  const auto visibles = apiEndpointsVisibles(roleDBs(s, r), id);
  // 3-4.
  static const char* const kOrden[] = {"Identidad",   "Productos",        "Clientes",        "Proveedores",
                                       "Almacenes",   "Inventario",       "Facturación",     "Compras",
                                       "Cartera",     "Recursos Humanos", "CRM",             "Usuarios y roles",
                                       "Catálogos base", "Contabilidad y banco", "Configuración", "IA"};
  nlohmann::json secciones = nlohmann::json::array();
  for (const char* nombre : kOrden) {
    nlohmann::json eps = nlohmann::json::array();
    for (const auto& e : visibles)
      if (e.Seccion == nombre)
        eps.push_back({{"Metodo", e.Metodo}, {"Patron", e.Patron}, {"Accion", e.Accion}, {"Descripcion", e.Descripcion}});
    if (!eps.empty()) secciones.push_back({{"Nombre", nombre}, {"Endpoints", std::move(eps)}});
  }
  // 5. Render the manual.
  render(s, w, r, "api_docs.html",
         {{"Title", "Manual de la API"}, {"Secciones", std::move(secciones)}, {"Nivel", id.Level}, {"Volver", "/home"},
          {"Prefijo", kPrefijoClaveAPI}});
}

}  // namespace

void registerAPIPanelRoutes(Server& s) {
  ruta(s, "GET /api/panel", apiPanelPagina);
  ruta(s, "GET /api/docs", apiDocsPagina);
  ruta(s, "POST /api/panel/usuarios/guardar", apiPanelUsuarioGuardar);
  ruta(s, "POST /api/panel/tokens/crear", apiPanelTokenCrear);
  ruta(s, "POST /api/panel/tokens/revocar", apiPanelTokenRevocar);
}

}  // namespace kovra::web

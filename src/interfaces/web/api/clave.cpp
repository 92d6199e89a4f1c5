// API keys and the middleware of every API route. Invariants:
//   1. only the SHA-256 of a key is stored; the key text is never logged;
//   2. nothing about a key is cached: a revocation, an expiry, a user set
//      inactive or refused the API takes effect on the very next call (its
//      last use is written once a minute, read back from its own row);
//   3. every refusal of a key gives the same text, so a caller cannot tell
//      a revoked key from one that never existed.
#include "interfaces/web/api/api.h"
#include "interfaces/web/api/interno.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kClaveContexto = "apiIdentidad";

// A timestamp column as the driver gives it back ("2026-01-01T10:00:00Z"
// for the stored local text "2026-01-01 10:00:00") in the stored form.
std::string fechaHoraGuardada(std::string t) {
  if (t.size() >= 19 && t[10] == 'T') t[10] = ' ';
  if (t.size() > 19) t.resize(19);
  return t;
}

void apiVerificar(Server&, http::Request& r, http::Response& w) {
  auto id = apiIdentidadDe(r);
  if (!id) return jsonError(w, "sin identidad", 401);
  // Written straight, keys in the encoder's (sorted) order: the same bytes
  // as the JSON object, without building one on every call.
  std::string out;
  json::Escritor e(out);
  e.objeto().clave("api_only").booleano(id->APIOnly).clave("expires_at").texto(rfc3339Local(id->ExpiraEn));
  e.clave("level").texto(id->Level).clave("user_id").texto(id->UserID).clave("username").texto(id->Username).fin();
  w.setHeader("Content-Type", "application/json");
  w.write(out);
}

}  // namespace

std::string rfc3339Local(const std::string& local) {
  if (local.size() != 19) return "0001-01-01T00:00:00Z";
  std::tm tm{};
  if (!strptime(local.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return "0001-01-01T00:00:00Z";
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  std::tm l{};
  localtime_r(&t, &l);
  const long off = l.tm_gmtoff / 60;
  std::string out = local;
  out[10] = 'T';
  if (off == 0) return out + "Z";
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
}

std::string extraerAPIToken(const http::Request& r) {
  // A bearer token.
  const std::string auth = trim(r.header("Authorization"));
  if (auth.size() >= 7 && lowerAscii(auth.substr(0, 7)) == "bearer ") return trim(auth.substr(7));
  return trim(r.header("X-API-Key"));
}

namespace {

// The level from the user's first role level and login type, read by the
// frame's two subqueries (nivel_rol, tipo_usuario): the role's level when
// it has one, else "admin" for a login of type 1, else "employee".
std::string nivelDeColumnas(std::string_view userID, const db::Value& rol, const db::Value& tipo) {
  if (!rol.isNull()) {
    if (std::string nivel = rol.text(); !nivel.empty()) return nivel;
  }
  if (!userID.empty() && !tipo.isNull() && tipo.integer() == 1) return "admin";
  return "employee";
}

}  // namespace

std::string nivelDeUsuario(db::Executor& auth, std::string_view userID) {
  static const std::string kSQL =
      "SELECT (" + sqlNivelDeRol("?") + ") AS nivel_rol, (" + sqlTipoDeUsuario("?") + ") AS tipo_usuario";
  auto fila = auth.queryRow(kSQL, {userID, userID});
  if (!fila || !*fila) return "employee";
  return nivelDeColumnas(userID, (**fila)["nivel_rol"], (**fila)["tipo_usuario"]);
}

std::optional<apiIdentidad> resolverAPIToken(Server& s, db::Executor& auth, std::string_view clave) {
  // 1. The key's prefix and length.
  if (clave.size() < 10 || !clave.starts_with(kPrefijoClaveAPI)) return std::nullopt;
  // 2-3.
  const std::string hash = sha256Hex(clave);
  // One statement for the key, its user and the user's level: each read
  // outside a transaction is a read transaction of its own, whose locks
  // cost more than the lookups.
  static const std::string kSQL =
      "SELECT t.id, t.user_id, IFNULL(l.username, '') AS username, IFNULL(u.api_only, 0) AS api_only, "
      "IFNULL(u.api_enabled, 0) AS api_enabled, t.revoked, t.expires_at, u.status, "
      // As stored (an expression is not read back as a date): it is only
      // compared with now's text.
      "CAST(t.last_used_at AS TEXT) AS last_used_at, (" +
      sqlNivelDeRol("t.user_id") + ") AS nivel_rol, (" + sqlTipoDeUsuario("t.user_id") +
      ") AS tipo_usuario "
      "FROM api_tokens t JOIN users u ON u.user_id = t.user_id JOIN user_login l ON l.user_id = t.user_id "
      "WHERE t.token_hash = ? LIMIT 1";
  auto fila = auth.queryRow(kSQL, {hash});
  if (!fila || !*fila) return std::nullopt;
  const db::Row& f = **fila;
  // 4. A revoked, inactive or API-disabled key is no identity.
  if (f["revoked"].integer() != 0 || f["status"].integer() != 1 || f["api_enabled"].integer() != 1)
    return std::nullopt;
  apiIdentidad id;
  if (!f["expires_at"].isNull()) {
    id.ExpiraEn = fechaHoraGuardada(f["expires_at"].text());
    id.TieneVigencia = true;
    if (now(s) > id.ExpiraEn) return std::nullopt;
  }
  // 5. The key's identity.
  id.TokenID = f["id"].integer();
  id.UserID = f["user_id"].text();
  id.Username = f["username"].text();
  id.APIOnly = f["api_only"].integer() == 1;
  id.Level = nivelDeColumnas(id.UserID, f["nivel_rol"], f["tipo_usuario"]);
  // 6. The last use is kept to the minute: a write on every read call
  // would take the database's write lock beside the writer's commits, so
  // the row is written only when the minute it holds is not this one.
  const std::string ahora = now(s);
  const std::string usada = f["last_used_at"].isNull() ? std::string() : fechaHoraGuardada(f["last_used_at"].text());
  if (usada.size() < 16 || ahora.size() < 16 || usada.compare(0, 16, ahora, 0, 16) != 0)
    if (auto up = auth.exec("UPDATE api_tokens SET last_used_at = ? WHERE id = ?", {ahora, id.TokenID}); !up) {
      // A disk that refuses writes refuses this one on every call: it is
      // the process's one disk condition, logged when it starts.
      const bool disco = is(up.error(), ErrorKind::DiscoLleno) || is(up.error(), ErrorKind::EscrituraDisco);
      if (!disco || logger::condicionDeDisco().ocurre().empieza)
        KLOG("API: no se marcó el uso de la clave {}: {}", id.TokenID, up.error().message());
    }
  return id;
}

std::shared_ptr<const apiIdentidad> apiIdentidadDe(const http::Request& r) {
  return r.context<apiIdentidad>(kClaveContexto);
}

std::string apiModuloRuta(std::string_view path) {
  if (path.starts_with("/api/v1/productos")) return "producto";
  if (path.starts_with("/api/v1/clientes")) return "cliente";
  if (path.starts_with("/api/v1/proveedores")) return "proveedor";
  if (path.starts_with("/api/v1/almacenes") || path.starts_with("/api/v1/stock")) return "inventario";
  return "api";
}

http::Handler apiMiddleware(Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::Request& r, http::Response& w) {
    // 1. The key, required.
    const std::string clave = extraerAPIToken(r);
    if (clave.empty()) return jsonError(w, "API: envíe Authorization: Bearer <token>", 401);
    // 2. It must be valid.
    const db::DB auth = authDB(s, r);
    auto id = auth ? resolverAPIToken(s, *auth, clave) : std::nullopt;
    if (!id) return jsonError(w, "API: clave inválida, revocada o caducada", 401);
    // 3. Refusals count per endpoint (the route's pattern, so every record
    // of one resource is one endpoint): a client probing what its role may
    // not use is stopped there, while its allowed calls, auth/verify
    // included, go on.
    const std::string ip = clientIP(&r);
    const std::string endpoint = r.pattern().empty() ? r.method() + " " + r.path() : r.pattern();
    const std::string textoLimite = "api:" + id->UserID + ":" + ip + ":" + endpoint;
    if (s.limitador && s.limitador->checkRateLimit(textoLimite))
      return jsonError(w, "API: demasiadas llamadas; espere unos minutos", 429);
    // 4. Carry the identity to the handler.
    r.setContext<apiIdentidad>(std::string(kClaveContexto), std::make_shared<apiIdentidad>(*id));
    next(r, w);
    // A call its role may not make counts against the key at that address
    // and that endpoint: five in 15 minutes lock it (the login limiter's
    // rule). Bad data and missing records do not count.
    if (w.statusCode() == 403 && s.limitador) s.limitador->recordFailedAttempt(textoLimite);
    // 5. Every changing call leaves its row, refusals included.
    if (r.method() != "GET" && r.method() != "HEAD") {
      const int estado = w.statusCode() == 0 ? 200 : w.statusCode();
      appendAudit(s, &r, id->Username, ip, "api:" + lowerAscii(r.method()), apiModuloRuta(r.path()), "api_tokens",
                  std::to_string(id->TokenID), {}, nlohmann::json{{"ruta", r.path()}, {"estado", estado}});
    }
  };
}

void registerAPIRoutes(Server& s) {
  ruta(s, "GET /api/v1/auth/verify",
       apiMiddleware(s, [&s](http::Request& r, http::Response& w) { apiVerificar(s, r, w); }));
  registerAPIProductRoutes(s);
  registerAPIClienteRoutes(s);
  registerAPIAlmacenRoutes(s);
  registerAPIDocumentoRoutes(s);
}

}  // namespace kovra::web

// What the point-of-sale files share: the module's state on the server, the
// till identity a guarded request carries, the till's company, the event
// log, and the reading of JSON bodies field by field.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/pos/pos.h"
#include "services/pos/sincronizacion.h"

namespace kovra::web {

struct EstadoPOS {
  explicit EstadoPOS(pos::Reloj reloj) : limitador(60, 5, std::move(reloj)) {}
  // posRateLimiter: "tok:" + till token, "key:" + API key.
  pos::LimitadorPOS limitador;
};
// The server's state, made on first use.
EstadoPOS& estadoPOS(Server& s);

// The till identity the guard leaves on a request.
struct IdentidadPOS {
  std::int64_t userID = 0;
  std::string tenant;
  std::string terminal;
  std::int64_t branch = 0;
  db::DB db;
  std::string token;  // the till token as sent
  std::int64_t sessionID = 0;
};
// posIdentityFromContext: the identity when its user id is above 0 and its
// terminal is not blank.
std::shared_ptr<const IdentidadPOS> posIdentidad(const http::Request& r);
// posAuthenticatedDB.
db::DB posAuthenticatedDB(Server& s, const http::Request& r);
// What the guard leaves on a request whose till token passed.
void ponerIdentidadPOS(http::Request& r, std::shared_ptr<IdentidadPOS> id);

// The till's company: "X-POS-Tenant", else the query value "tenant",
// normalised; else the active company.
std::string posTenantCode(Server& s, const http::Request& r);
BaseEmpresa posDBFor(Server& s, const http::Request& r);

// nivelParaPOS: the level of the user's role, else "admin" for a login of
// type 1, else "employee".
std::string nivelParaPOS(db::Executor& control, std::string_view userID);
// The trimmed text as an integer, 0 when it is not one.
std::int64_t mustAtoi(std::string_view text);

// One row of the till event log; its failure is the caller's to weigh.
[[nodiscard]] Status eventoPOS(db::Executor& q, std::string_view terminal, std::optional<std::int64_t> branch,
                               std::string_view user, std::string_view tipo, std::string_view details,
                               std::string_view cuando, std::optional<std::string_view> supervisor = std::nullopt);

// A stored local date-time text ("2026-01-02 03:04:05", or with "T") as RFC
// 3339 with the local offset ("2026-01-02T03:04:05-04:00"); the text as it
// is when it is not one.
std::string rfc3339Local(std::string_view fechaHora);

// Route registration with the till guard in front (posAPIMiddleware).
void rutaConGuardia(Server& s, std::string_view pattern,
                    void (*h)(Server&, http::Request&, http::Response&));

// Field readers over a decoded JSON object: absent or null give the empty
// value; another type than the field's is a decoding error (the caller
// answers its "invalid data" message).
struct CamposJSON {
  const nlohmann::json& j;
  bool malo = false;
  std::string texto(const char* k);
  double numero(const char* k);
  std::int64_t entero(const char* k);
  std::optional<bool> booleano(const char* k);
};
// The body as one JSON object, or nullopt.
std::optional<nlohmann::json> objetoJSON(const http::Request& r);

// The usable till session of a token (active, not revoked, not expired by
// the server's clock, its API key still active): id, user, terminal, branch,
// expiry. Nullopt when there is none.
struct SesionPOS {
  std::int64_t id = 0;
  std::string userID;
  std::string terminal;
  std::int64_t branch = 0;
  std::string expiresAt;
};
[[nodiscard]] Result<std::optional<SesionPOS>> sesionUsable(Server& s, db::Executor& q, std::string_view token);
// Whether the user's users and user_login rows are both active.
[[nodiscard]] Result<bool> usuarioActivo(db::Executor& control, std::string_view userID);
// Ends a till session (is_active 0, revoked 1); failures ignored.
void revocarSesion(db::Executor& q, std::int64_t id);

}  // namespace kovra::web

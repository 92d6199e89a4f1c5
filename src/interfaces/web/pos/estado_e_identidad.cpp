#include "interfaces/web/pos/comun.h"

#include <ctime>

#include <fmt/format.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {
constexpr std::string_view kClaveIdentidad = "pos.identidad";
std::mutex muEstado;
}  // namespace

EstadoPOS& estadoPOS(Server& s) {
  std::lock_guard lk(muEstado);
  if (!s.pos) s.pos = std::make_shared<EstadoPOS>([&s] { return ahora(s); });
  return *s.pos;
}

std::shared_ptr<const IdentidadPOS> posIdentidad(const http::Request& r) {
  auto id = r.context<IdentidadPOS>(kClaveIdentidad);
  if (!id || id->userID <= 0 || trim(id->terminal).empty()) return nullptr;
  return id;
}

db::DB posAuthenticatedDB(Server& s, const http::Request& r) {
  auto id = r.context<IdentidadPOS>(kClaveIdentidad);
  if (!id) return nullptr;
  if (id->db) return id->db;
  if (!id->tenant.empty()) return dbForTenant(s, id->tenant);
  return nullptr;
}

void ponerIdentidadPOS(http::Request& r, std::shared_ptr<IdentidadPOS> id) {
  r.setContext<IdentidadPOS>(std::string(kClaveIdentidad), std::move(id));
}

std::string posTenantCode(Server& s, const http::Request& r) {
  auto h = trim(r.header("X-POS-Tenant"));
  if (!h.empty()) return slugifyTenant(h);
  auto q = trim(r.queryValue("tenant"));
  if (!q.empty()) return slugifyTenant(q);
  return activeTenantCode(s);
}

BaseEmpresa posDBFor(Server& s, const http::Request& r) { return dbForTenant(s, posTenantCode(s, r)); }

std::int64_t mustAtoi(std::string_view text) {
  auto t = trim(text);
  if (t.empty() || t.size() > 18) return 0;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return 0;
  std::int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    n = n * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -n : n;
}

std::string nivelParaPOS(db::Executor& control, std::string_view userID) {
  if (auto l = loadUserRole(control, userID); l && !l->empty()) return *l;
  if (levelDeTipoDeUsuario(&control, userID) == "admin") return "admin";
  return "employee";
}

Status eventoPOS(db::Executor& q, std::string_view terminal, std::optional<std::int64_t> branch,
                 std::string_view user, std::string_view tipo, std::string_view details, std::string_view cuando,
                 std::optional<std::string_view> supervisor) {
  db::Value b = branch ? db::Value(*branch) : db::Value();
  db::Value sup = supervisor ? db::Value(*supervisor) : db::Value();
  auto r = q.exec(
      "INSERT INTO pos_turn_events (terminal_id, branch_id, user_id, event_type, event_time, details, supervisor_id, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {terminal, b, user, tipo, cuando, details, sup, cuando});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string rfc3339Local(std::string_view fechaHora) {
  std::string t(trim(fechaHora));
  if (t.size() >= 19 && t[10] == 'T') t[10] = ' ';
  std::tm tm{};
  if (t.size() < 19 || ::strptime(t.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr)
    return std::string(fechaHora);
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out = buf;  // ...-0400 → ...-04:00
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

void rutaConGuardia(Server& s, std::string_view pattern, void (*h)(Server&, http::Request&, http::Response&)) {
  ruta(s, pattern, http::Handler([&s, h](http::Request& r, http::Response& w) {
         // The token, required.
         const std::string token = trim(r.header("X-POS-Token"));
         if (token.empty()) return jsonError(w, "Token POS requerido", 401);
         // The company's database.
         db::DB base = posDBFor(s, r);
         if (!base) return jsonError(w, "Empresa POS no disponible", 503);
         // A usable session.
         auto ses = sesionUsable(s, *base, token);
         if (!ses) return jsonErrorDe(w, ses.error(), 500);
         if (!*ses) return jsonError(w, "Token inválido o expirado", 401);
         // The till's identity.
         auto id = std::make_shared<IdentidadPOS>();
         id->userID = mustAtoi((*ses)->userID);
         id->tenant = posTenantCode(s, r);
         id->terminal = (*ses)->terminal;
         id->branch = (*ses)->branch;
         id->db = base;
         id->token = token;
         id->sessionID = (*ses)->id;
         // The user must be active.
         auto control = controlStore(s);
         if (!control || !*control) return jsonError(w, "Servicio de identidad no disponible", 503);
         auto activo = usuarioActivo(**control, (*ses)->userID);
         if (!activo) return jsonError(w, "No se pudo validar el usuario POS", 500);
         if (!*activo) {
           revocarSesion(*base, (*ses)->id);
           return jsonError(w, "Usuario POS inactivo", 401);
         }
         if (!estadoPOS(s).limitador.allow("tok:" + token)) return jsonError(w, pos::kDemasiadasPeticiones, 429);
         // Carry the identity to the handler.
         ponerIdentidadPOS(r, std::move(id));
         h(s, r, w);
       }));
}

std::string CamposJSON::texto(const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) {
    malo = true;
    return {};
  }
  return it->get<std::string>();
}

double CamposJSON::numero(const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number()) {
    malo = true;
    return 0;
  }
  return it->get<double>();
}

std::int64_t CamposJSON::entero(const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  malo = true;
  return 0;
}

std::optional<bool> CamposJSON::booleano(const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    malo = true;
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<nlohmann::json> objetoJSON(const http::Request& r) {
  auto j = jsonDecode(r);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

Result<std::optional<SesionPOS>> sesionUsable(Server& s, db::Executor& q, std::string_view token) {
  // The expiry was written by this server as local date-time text from its
  // clock; it is compared with the same clock's local text, never with the
  // database's UTC time.
  ASSIGN_OR_RETURN(auto row,
                   q.queryRow("SELECT ps.id, ps.user_id, ps.terminal_id, ps.branch_id, "
                              "CAST(ps.expires_at AS TEXT) AS expires_at FROM pos_sessions ps "
                              "JOIN api_keys k ON k.id = ps.api_key_id AND k.is_active = 1 "
                              "WHERE ps.token = ? AND ps.is_active = 1 AND COALESCE(ps.revoked, 0) = 0 "
                              "AND CAST(ps.expires_at AS TEXT) > ?",
                              {pos::huellaSecreto(token), now(s)}));
  if (!row) return std::optional<SesionPOS>{};
  SesionPOS out;
  out.id = (*row)["id"].integer();
  out.userID = (*row)["user_id"].text();
  out.terminal = (*row)["terminal_id"].text();
  out.branch = (*row)["branch_id"].integer();
  out.expiresAt = (*row)["expires_at"].text();
  return std::optional<SesionPOS>{std::move(out)};
}

Result<bool> usuarioActivo(db::Executor& control, std::string_view userID) {
  ASSIGN_OR_RETURN(auto n, control.scalar("SELECT COUNT(*) FROM users u JOIN user_login l ON l.user_id = u.user_id "
                                          "WHERE u.user_id = ? AND u.status = 1 AND l.status = 1",
                                          {std::string(userID)}));
  return n && (*n).integer() > 0;
}

void revocarSesion(db::Executor& q, std::int64_t id) {
  (void)q.exec("UPDATE pos_sessions SET is_active = 0, revoked = 1 WHERE id = ?", {id});
}

}  // namespace kovra::web

// A login answers the same way, and costs about the same time, whether the
// user name is unknown, inactive or has a wrong password: an unknown name is
// checked against a decoy bcrypt hash. No password, hash or session id is
// ever written to the log.
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/login.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/master.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// A key is forgotten this long after its last failure, and stays locked
// for as long after its fifth.
constexpr auto kVentanaBloqueo = std::chrono::minutes(15);
// More failures than this lock the key.
constexpr int kFallosPermitidos = 4;

// The decoy: a fixed phrase of 25 characters hashed at start; only ever
// checked against, never stored.
constexpr std::string_view kFraseSenuelo = "sombra-quieta-del-cafetal";

const std::string& hashSenuelo() {
  static const std::string h = [] {
    auto r = hashPassword(kFraseSenuelo);
    return r ? *r : std::string();
  }();
  return h;
}

// The host part of the connection's remote address.
std::string direccionCliente(const http::Request& r) { return r.peerAddress(); }

void paginaLogin(Server& s, http::Request& r, http::Response& w, std::string_view error, std::string_view next) {
  nlohmann::json data = nlohmann::json::object();
  data["Title"] = "Acceder";
  if (!error.empty()) data["Error"] = std::string(error);
  if (!next.empty()) data["Next"] = std::string(next);
  renderStandalone(s, r, w, "login.html", std::move(data));
}

// The wall-clock time of a stored date-time, read as local time; the
// database may give it as "YYYY-MM-DD HH:MM:SS" or in RFC 3339 form.
std::optional<std::chrono::system_clock::time_point> leerApertura(std::string_view text) {
  std::string t = trim(text, kBlancosLinea);
  if (t.size() >= 19 && t[10] == 'T') t[10] = ' ';
  if (t.size() < 19) return std::nullopt;
  return leerFechaHoraLocal(std::string_view(t).substr(0, 19));
}

std::string horaMinuto(std::chrono::system_clock::time_point t) { return horaLocal(t).substr(0, 5); }

}  // namespace

// --- rate limiter ---------------------------------------------------------------

std::chrono::system_clock::time_point RateLimiter::ahora() const {
  return reloj_ ? reloj_() : std::chrono::system_clock::now();
}

bool RateLimiter::checkRateLimit(std::string_view key) {
  std::lock_guard lock(mu_);
  auto t = ahora();
  std::erase_if(attempts_, [t](const auto& kv) { return t - kv.second.lastFail > kVentanaBloqueo; });
  auto it = attempts_.find(key);
  return it != attempts_.end() && it->second.locked;
}

void RateLimiter::recordFailedAttempt(std::string_view key) {
  std::lock_guard lock(mu_);
  auto& a = attempts_[std::string(key)];
  a.count++;
  a.lastFail = ahora();
  if (a.count > kFallosPermitidos) {
    a.locked = true;
    KLOG("⚠️ Rate limit: {} bloqueado por {} intentos fallidos", key, a.count);
  }
}

void RateLimiter::resetAttempts(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = attempts_.find(key); it != attempts_.end()) attempts_.erase(it);
}

RateLimiter& rateLimiter(Server& s) { return *s.limitador; }

// --- credentials ----------------------------------------------------------------

// Checks a username and password against the control database:
//   1. the active login row for that username;
//   2. unknown or inactive users cost the same hashing time as known ones;
//   3. the password, upgrading a hash in an older format to bcrypt;
//   4. the security level: the company's role, else the control role, else the
//      login's user type; a super administrator is always "master";
//   5. the session record, not yet stored.
Result<SessionData> authenticateUser(Server& s, const http::Request& r, std::string_view username,
                                     std::string_view password) {
  auto auth = authDB(s, r);
  if (!auth) return std::unexpected(auth.error());
  // 1.
  auto row = auth->queryRow(
      "SELECT u.user_id, ul.user_type, ul.password, u.first_name, u.last_name, u.logo FROM user_login ul "
      "JOIN users u ON u.user_id = ul.user_id WHERE ul.username = ? AND ul.status = 1 LIMIT 1",
      {username});
  if (!row) return std::unexpected(row.error());
  // 2. Unknown or inactive: the same bcrypt work, then the refusal.
  if (!*row) {
    (void)verificarPassword(hashSenuelo(), password);
    return fail("user not found");
  }
  const db::Row& f = **row;
  std::string userID = f[0].text();
  // 3.
  auto v = verificarPassword(f[2].text(), password);
  if (!v.valido) return fail("invalid password");
  if (v.reescribir) {
    if (auto st = reescribirPassword(*auth, userID, username, password); !st) {
      KLOG("AVISO: no se pudo actualizar la contraseña de {} a bcrypt: {}", username, st.error());
    }
  }
  // 4.
  std::string level;
  if (db::DB empresa = dbFor(s, r)) {
    if (auto l = loadUserRole(*empresa, userID)) level = *l;
  }
  auto control = controlStore(s);
  if (level.empty() && control) {
    if (auto l = loadUserRole(**control, userID)) level = *l;
  }
  if (level.empty()) level = (!f[1].isNull() && f[1].integer() == 1) ? "admin" : "employee";
  if (level != "master" && control && usuarioTieneRolSuperAdmin(control->get(), userID)) level = "master";
  // 5.
  SessionData sess;
  sess.UserID = userID;
  sess.Username = std::string(username);
  sess.Fullname = trim(f[3].text() + " " + f[4].text(), kBlancosLinea);
  if (sess.Fullname.empty()) sess.Fullname = std::string(username);
  sess.UserLevel = level;
  sess.Image = f[5].text();
  sess.ExpiresAt = ahora(s) + kDuracionSesion;
  return sess;
}

// --- handlers -------------------------------------------------------------------

constexpr std::string_view kCuentaSoloAPI = "Esta cuenta es solo para la API. Use su clave en Authorization: Bearer.";

// An API-only account works with its key on the API alone: neither login
// gives it a session, which would work as a web cookie too.
bool esCuentaSoloAPI(Server& s, const http::Request& r, std::string_view username) {
  db::DB auth = authDB(s, r);
  if (!auth) return false;
  auto v = auth->scalar(
      "SELECT IFNULL(u.api_only,0) FROM users u JOIN user_login ul ON ul.user_id = u.user_id "
      "WHERE ul.username = ? LIMIT 1",
      {username});
  return v && *v && (*v)->integer() == 1;
}

// The login form and its post:
//   1. too many failures from this address: refuse before checking anything;
//   2. the same for this username, whatever address it comes from;
//   3. check the credentials; a failure counts against both keys;
//   4. a success clears both counters; an API-only account opens no web session;
//   5. store the session, set its cookie and go back to a safe local page.
void handleLogin(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") {
    if (sessionFromRequest(s, r)) {
      http::redirect(r, w, "/", 302);
      return;
    }
    paginaLogin(s, r, w, "", safeReturnTo(r.queryValue("next")));
    return;
  }
  (void)r.parseForm();
  std::string next = r.postFormValue("next");
  std::string ip = direccionCliente(r);
  auto& rl = rateLimiter(s);
  // 1, 2.
  if (rl.checkRateLimit(ip)) {
    paginaLogin(s, r, w, kDemasiadosIntentos, "");
    return;
  }
  std::string username = trim(r.formValue("username"), kBlancosLinea);
  std::string claveUsuario = "user:" + username;
  if (rl.checkRateLimit(claveUsuario)) {
    paginaLogin(s, r, w, kDemasiadosIntentos, "");
    return;
  }
  // 3.
  auto sess = authenticateUser(s, r, username, r.formValue("password"));
  if (!sess) {
    rl.recordFailedAttempt(ip);
    rl.recordFailedAttempt(claveUsuario);
    paginaLogin(s, r, w, kCredencialesInvalidas, "");
    return;
  }
  // 4.
  rl.resetAttempts(ip);
  rl.resetAttempts(claveUsuario);
  if (esCuentaSoloAPI(s, r, username)) {
    paginaLogin(s, r, w, kCuentaSoloAPI, "");
    return;
  }
  // 5.
  sess->TenantCode = "default";
  auto id = s.sessions ? s.sessions->Create(*sess) : Result<std::string>(fail("sin almacén de sesiones"));
  if (!id) {
    KLOG("login: no se pudo crear la sesión de {}: {}", username, id.error());
    http::plainError(w, "No se pudo iniciar la sesión", 500);
    return;
  }
  escribirGalletaSesion(s, w, *id, 86400);
  std::string destino = safeReturnTo(next);
  http::redirect(r, w, destino.empty() ? "/" : destino, 302);
}

// The JSON login for API clients:
//   1. POST only;
//   2. too many failures from this address;
//   3. the body must be an object with text credentials;
//   4. too many failures for this username;
//   5. check the credentials; a failure counts against both keys;
//   6. a success clears both counters; an API-only account opens no
//      session here either; else the answer carries the new session.
void handleAPILogin(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (r.method() != "POST") {
    jsonError(w, "Method not allowed", 405);
    return;
  }
  auto& rl = rateLimiter(s);
  std::string claveIP = "api:" + direccionCliente(r);
  // 2.
  if (rl.checkRateLimit(claveIP)) {
    jsonError(w, kDemasiadosIntentos, 429);
    return;
  }
  // 3. An object whose "username" and "password" are text when present.
  auto body = jsonDecode(r);
  if (!body || !body->is_object()) {
    jsonError(w, "Invalid request", 400);
    return;
  }
  std::string usuario, clave;
  for (auto [campo, destino] : {std::pair{"username", &usuario}, std::pair{"password", &clave}}) {
    auto it = body->find(campo);
    if (it == body->end() || it->is_null()) continue;
    if (!it->is_string()) {
      jsonError(w, "Invalid request", 400);
      return;
    }
    *destino = it->get<std::string>();
  }
  // 4.
  usuario = trim(usuario, kBlancosLinea);
  std::string claveUsuario = "api:user:" + usuario;
  if (rl.checkRateLimit(claveUsuario)) {
    jsonError(w, kDemasiadosIntentos, 429);
    return;
  }
  // 5.
  auto sess = authenticateUser(s, r, usuario, clave);
  if (!sess) {
    rl.recordFailedAttempt(claveIP);
    rl.recordFailedAttempt(claveUsuario);
    jsonError(w, kCredencialesInvalidas, 401);
    return;
  }
  // 6.
  rl.resetAttempts(claveIP);
  rl.resetAttempts(claveUsuario);
  if (esCuentaSoloAPI(s, r, usuario)) {
    jsonError(w, kCuentaSoloAPI, 403);
    return;
  }
  auto id = s.sessions ? s.sessions->Create(*sess) : Result<std::string>(fail("sin almacén de sesiones"));
  if (!id) {
    KLOG("login: no se pudo crear la sesión de {}: {}", usuario, id.error());
    jsonError(w, "No se pudo iniciar la sesión", 500);
    return;
  }
  nlohmann::json out = {{"session", *id},
                        {"user_id", sess->UserID},
                        {"username", sess->Username},
                        {"level", sess->UserLevel},
                        {"fullname", sess->Fullname}};
  writeJSON(w, out);
}

// Ends the session; a user leaving with a cash shift open is warned first:
//   1. the shifts the user still has open;
//   2. unless the exit is forced, show them and stop;
//   3. a forced exit is audited with the shifts left open;
//   4. drop the session and its cookie, back to the login page.
void handleLogout(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto sess = sessionFromRequest(s, r);
  auto turnos = turnosAbiertosDe(s, sess.get());
  if (!turnos.empty()) {
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& t : turnos) {
      nlohmann::json j = {{"que", t.Que}, {"desde", t.Desde}, {"duracion", t.Duracion}};
      if (!t.Terminal.empty()) j["terminal"] = t.Terminal;
      lista.push_back(std::move(j));
    }
    // 2.
    if (r.queryValue("forzar") != "1") {
      nlohmann::json data = nlohmann::json::object();
      data["Title"] = "Turno de caja abierto";
      nlohmann::json lt = nlohmann::json::array();
      for (const auto& t : turnos)
        lt.push_back({{"Que", t.Que}, {"Desde", t.Desde}, {"Duracion", t.Duracion}, {"Terminal", t.Terminal}});
      data["Turnos"] = std::move(lt);
      data["Texto"] = textoDeTurnosAbiertos(turnos);
      renderStandalone(s, r, w, "logout_turno_abierto.html", std::move(data));
      return;
    }
    // 3.
    appendAudit(s, &r, sess->Username, clientIP(&r), "logout", "Sesión", "web_sessions", "",
                nlohmann::json{{"salida_con_turno_abierto", lista}}, {});
  }
  // 4.
  if (auto id = r.cookie(kCookieSesion); id && s.sessions) s.sessions->Delete(*id);
  escribirGalletaSesion(s, w, "", -1);
  http::redirect(r, w, "/login", 302);
}

// --- open shifts ----------------------------------------------------------------

std::vector<turnoAbierto> turnosAbiertosDe(Server& s, const SessionData* sess) {
  std::vector<turnoAbierto> out;
  if (sess == nullptr || trim(sess->UserID, kBlancosLinea).empty()) return out;
  db::DB db = dbForSession(s, sess);
  if (!db) return out;
  struct Lectura {
    std::string_view que;
    std::string_view sql;
  };
  static constexpr Lectura kLecturas[] = {
      {"turno de caja",
       "SELECT warehouse_id, opened_at FROM cash_session WHERE cashier = ? AND status = 1 "
       "ORDER BY opened_at DESC LIMIT 1"},
      {"turno del POS",
       "SELECT terminal_id, opened_at FROM pos_turns WHERE user_id = ? AND status = 'open' "
       "ORDER BY opened_at DESC LIMIT 1"},
  };
  const auto instante = ahora(s);
  for (const auto& l : kLecturas) {
    auto row = db->queryRow(l.sql, {sess->UserID});
    if (!row || !*row) continue;
    auto desde = leerApertura((**row)[1].text());
    if (!desde) continue;
    out.push_back({std::string(l.que), horaMinuto(*desde), duracionLegible(instante - *desde), (**row)[0].text()});
  }
  return out;
}

std::string duracionLegible(std::chrono::system_clock::duration d) {
  using namespace std::chrono;
  if (d < decltype(d)::zero()) d = decltype(d)::zero();
  auto minutos = duration_cast<minutes>(d).count();
  if (minutos < 1) return "menos de un minuto";
  if (minutos < 60) return fmt::format("{} min", minutos);
  auto horas = minutos / 60;
  if (horas < 24) {
    auto resto = minutos % 60;
    return resto == 0 ? fmt::format("{} h", horas) : fmt::format("{} h {} min", horas, resto);
  }
  auto dias = horas / 24;
  auto restoH = horas % 24;
  return restoH == 0 ? fmt::format("{} días", dias) : fmt::format("{} días {} h", dias, restoH);
}

std::string textoDeTurnosAbiertos(const std::vector<turnoAbierto>& turnos) {
  if (turnos.empty()) return {};
  std::string out;
  for (const auto& t : turnos) {
    out += fmt::format("Su {} sigue abierto desde las {} ({})", t.Que, t.Desde, t.Duracion);
    if (!t.Terminal.empty()) out += fmt::format(" en {}", t.Terminal);
    out += ". ";
  }
  out +=
      "El turno no se cierra al cerrar la sesión: su tiempo seguirá corriendo y la caja no cuadrará hasta que "
      "alguien lo cierre con su arqueo desde la terminal de caja.";
  return out;
}

void instalarIdentidad(Server& s) {
  // The session store and the rate limiter read the server's clock.
  Reloj reloj = [&s] { return ahora(s); };
  // With the system clock, the store also watches it for jumps (see
  // SessionStore); a clock a test sets moves as the test says.
  s.sessions = std::make_shared<SessionStore>(s.reloj ? reloj : Reloj{});
  s.limitador = std::make_shared<RateLimiter>(reloj);
  StartJanitor(s);
  s.sessions->SetDB(s.db);
  s.capas.sesion = [](Server& srv, http::Request& r) { return sessionFromRequest(srv, r); };
  s.capas.conSesion = pasoConSesion;
  s.capas.permiso = permissionMiddleware;
  (void)hashSenuelo();
}

}  // namespace kovra::web

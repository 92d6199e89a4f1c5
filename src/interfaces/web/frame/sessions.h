// Sessions of logged-in users: a map in memory from session id to the
// user's record, mirrored row for row into `web_sessions` so sessions come
// back after a restart. The browser carries the id in the cookie
// "vedero_session"; a session lasts 24 hours and slides.
//
// The id is a secret: the table keeps only its SHA-256, so a copy of the
// database lets nobody take over a session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/reloj.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

inline constexpr std::string_view kCookieSesion = "vedero_session";
// How long a session lives after its login or its last renewal.
inline constexpr std::chrono::hours kDuracionSesion{24};
// Time between two purges of expired sessions.
inline constexpr std::chrono::minutes kPeriodoJanitor{10};
// A change of the wall clock this much larger or smaller than the time that
// really passed is a jump (a correction, a wrong date set by hand), not time.
inline constexpr std::chrono::minutes kSaltoDeReloj{2};

// The clock that only moves forward with real time (steady_clock).
using RelojMonotono = std::function<std::chrono::steady_clock::time_point()>;

class SessionStore {
 public:
  // `reloj` set alone: the test's clock, taken as it is (no jumps).
  explicit SessionStore(Reloj reloj = {}, RelojMonotono mono = {});
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  void SetDB(db::DB db);
  // Stores the record under a new id (64 lower-case hex characters) and
  // writes its row; a record whose expiry is not after now (worked out
  // before the clock jumped back) lives kDuracionSesion from now. Fails only
  // when the secure random source does.
  [[nodiscard]] Result<std::string> Create(const SessionData& sess);
  // The live session of `id`: from memory, else from the table (then kept in
  // memory). An expired one is deleted and not given.
  std::shared_ptr<const SessionData> Get(std::string_view id);
  // Of the user's live sessions, the one that expires last.
  std::shared_ptr<const SessionData> DeUsuario(std::string_view userID);
  void Update(std::string_view id, const SessionData& sess);
  // A copy with the new expiry replaces the entry; ids not in memory are
  // left alone.
  void Touch(std::string_view id, std::chrono::system_clock::time_point expires);
  // Renews to now + period when at most half the period is left.
  void TouchSliding(std::string_view id, std::chrono::system_clock::duration period);
  void Delete(std::string_view id);
  // Ends every session of the user; the larger of the memory and table
  // counts. 0 for a blank user id.
  int DeleteByUser(std::string_view userID);

  // The janitor's pass: expired entries leave the map, expired rows the table.
  void purgeExpired();
  // Sleeps `every`, purges, again, until `stop` is requested.
  void runJanitor(std::stop_token stop, std::chrono::system_clock::duration every = kPeriodoJanitor);

  // The anti-forgery token of a record, read under the token lock; and the
  // only change ever made to a record in place: setting its token when it
  // has none. Gives the token the record holds afterwards.
  std::string tokenOf(const SessionData& sess) const;
  std::string setTokenIfEmpty(const SessionData& sess, const std::string& token);

  // The table key of a session id (lower-case hex SHA-256).
  static std::string claveDeTabla(std::string_view id);

 private:
  // The wall clock. With the system clock (or a test's pair of clocks), a
  // jump is told from time passing by the monotonic clock, and every
  // session's expiry moves with the jump: nobody is logged out, or kept
  // in, by a clock correction.
  std::chrono::system_clock::time_point ahora();
  void correrVencimientos(std::chrono::system_clock::duration salto, std::chrono::system_clock::time_point ahora);
  db::DB database() const;
  void persist(std::string_view id, const SessionData& sess);
  std::shared_ptr<SessionData> load(std::string_view id);

  Reloj reloj_;
  RelojMonotono mono_;
  std::mutex saltoMu_;
  bool visto_ = false;
  std::chrono::system_clock::time_point paredVista_;
  std::chrono::steady_clock::time_point monoVista_;
  mutable std::shared_mutex mu_;
  // Records are created non-const so their token may be set in place.
  std::map<std::string, std::shared_ptr<SessionData>, std::less<>> sessions_;
  mutable std::mutex muDB_;
  db::DB db_;
  // Guards CSRFToken of every record handed out.
  mutable std::mutex tokMu_;
};

// Starts the janitor as a background loop of the server (stopped and joined
// by Close before the database closes).
void StartJanitor(Server& s);

// The session of a request: the one its scope carries (as it is), else the
// one named by the first "vedero_session" cookie, renewed by the sliding rule.
std::shared_ptr<const SessionData> sessionFromRequest(Server& s, const http::Request* r);
inline std::shared_ptr<const SessionData> sessionFromRequest(Server& s, const http::Request& r) {
  return sessionFromRequest(s, &r);
}
// The acting user of a request, as documents record their issuer: the
// session's user id, "1" when there is no session or its id is empty.
std::string usuarioActuante(Server& s, const http::Request& r);

// The session cookie: HttpOnly, SameSite Lax, path "/", Secure when the
// configuration names a TLS certificate or an https application URL.
// maxAge 86400 at login, -1 at logout (deletes it).
void escribirGalletaSesion(Server& s, http::Response& w, std::string_view id, int maxAge);
// Whether cookies of this server are marked Secure.
bool galletaSegura(const Server& s);

// Local date-time text of the table ("2026-01-31 14:05:09") and back; the
// parse fails on anything else.
std::string textoExpira(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> leerFechaHoraLocal(std::string_view text);

}  // namespace kovra::web

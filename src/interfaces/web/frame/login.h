// Logging in and out: the page "/login" and its post, the JSON "/api/login",
// "/logout" (which first warns a user whose till shift is still open), the
// check of a user's credentials, and the process-wide limiter that locks a
// key (client address or user name) after five failed attempts for 15
// minutes. The page login, the JSON login and the till share one limiter.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/web/frame/sessions.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

inline constexpr std::string_view kDemasiadosIntentos = "Demasiados intentos. Espera 15 minutos.";
inline constexpr std::string_view kCredencialesInvalidas = "Credenciales inválidas";

struct loginAttempts {
  int count = 0;
  std::chrono::system_clock::time_point lastFail{};
  bool locked = false;
};

class RateLimiter {
 public:
  explicit RateLimiter(Reloj reloj = {}) : reloj_(std::move(reloj)) {}
  // Forgets every key whose last failure is more than 15 minutes old, then
  // answers whether `key` is locked.
  bool checkRateLimit(std::string_view key);
  // One more failure; the fifth locks the key (and logs it).
  void recordFailedAttempt(std::string_view key);
  void resetAttempts(std::string_view key);

 private:
  std::chrono::system_clock::time_point ahora() const;
  Reloj reloj_;
  std::mutex mu_;
  std::map<std::string, loginAttempts, std::less<>> attempts_;
};

// The server's limiter (Server::limitador, made with the identity layers).
RateLimiter& rateLimiter(Server& s);

// The user's new session (not yet stored), or "user not found" (also for an
// inactive user, after the same bcrypt work as a real check) or
// "invalid password". A legacy stored password is rewritten as bcrypt.
[[nodiscard]] Result<SessionData> authenticateUser(Server& s, const http::Request& r, std::string_view username,
                                                   std::string_view password);

void handleLogin(Server& s, http::Request& r, http::Response& w);
void handleAPILogin(Server& s, http::Request& r, http::Response& w);
void handleLogout(Server& s, http::Request& r, http::Response& w);

// An open till shift of the session's user.
struct turnoAbierto {
  std::string Que;       // "turno de caja" or "turno del POS"
  std::string Desde;     // opening time, "HH:MM"
  std::string Duracion;  // duracionLegible of the time since
  std::string Terminal;  // warehouse or terminal; may be empty
};
std::vector<turnoAbierto> turnosAbiertosDe(Server& s, const SessionData* sess);
// "menos de un minuto", "%d min", "%d h %d min", "%d h", "%d días %d h", "%d días".
std::string duracionLegible(std::chrono::system_clock::duration d);
std::string textoDeTurnosAbiertos(const std::vector<turnoAbierto>& turnos);

// The server's session store (janitor started, database given) and the
// identity layers of the request chain: session lookup, the anti-forgery
// step of a request with a session, and the permission layer. Also makes the
// decoy hash, so the first unknown name costs no more than any other.
void instalarIdentidad(Server& s);

}  // namespace kovra::web

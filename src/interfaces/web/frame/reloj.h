// The clock of the process. It lives on the server (Server::reloj): the
// session store, the login rate limiter, the date helpers (helpers.h:
// today(s), now(s)) and, through the company pool, the rows modules write
// in a transaction (today(tx), now(tx)) all read it, so a test moves time
// for all of them at once by setting it. Empty means the system clock.
#pragma once

#include <chrono>
#include <functional>

namespace kovra::web {

using Reloj = std::function<std::chrono::system_clock::time_point()>;

}  // namespace kovra::web

// The one web server object of the process: it owns the database pool, the
// route table, the session store, the cached settings, the task queue, the
// orchestrators and the background loops, and serves HTTP until shut down.
#pragma once

#include <chrono>
#include <memory>

#include "infrastructure/configs/config.h"
#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/server_fwd.h"
#include "interfaces/web/wiring/modules.h"
#include "lib/core/error.h"

namespace kovra::web {

// Builds the server in its fixed order (seeds, queue, executors,
// orchestrator, schedulers, static tree, fixed routes, route groups).
// Cannot fail: a failing seed is logged and start-up goes on. `extra`: the
// groups of a test executable, registered after the system's own.
std::unique_ptr<Server> NewServer(configs::Config cfg, db::DB db, const ModulosAdicionales& extra = {});

// Binds the listening socket on the configured host and port and starts
// serving in background threads. A bind failure (address in use) is returned
// here, synchronously; success means the socket is listening.
[[nodiscard]] Status Start(Server& s);
// Graceful shutdown: stop accepting, wait for requests in progress up to
// `limit`. A second call returns at once.
[[nodiscard]] Status Shutdown(Server& s, std::chrono::milliseconds limit);
// Stops the orchestrators and background loops and closes the database.
// Safe to call twice.
[[nodiscard]] Status Close(Server& s);

}  // namespace kovra::web

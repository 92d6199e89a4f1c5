// The server's task queue and the scheduler of the AI agents' tasks.
#pragma once

#include "interfaces/web/frame/server_state.h"
#include "lib/core/error.h"

namespace kovra::web {

// Builds the queue on the store of users and companies and registers the AI
// task kind; the queue is kept in `s.queue`, its workers wait for Start
// (the server starts them once every module is registered).
[[nodiscard]] Status prepararCola(Server& s);
// Starts the five-minute scheduler of AI tasks, only when the queue exists.
void aiTaskRunner(Server& s);

}  // namespace kovra::web

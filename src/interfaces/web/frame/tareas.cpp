#include "interfaces/web/frame/tareas.h"

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "services/queue/ai_tasks.h"
#include "services/queue/queue.h"

namespace kovra::web {

Status prepararCola(Server& s) {
  ASSIGN_OR_RETURN(auto store, controlStore(s));
  // The tasks' stamps and due times by the server's clock (the queue is
  // stopped in Close, before the server goes).
  queue::Config c = queue::configColaServidor();
  c.Now = [&s] { return ahora(s); };
  ASSIGN_OR_RETURN(auto q, queue::newQueue(store, std::move(c)));
  s.queue = std::shared_ptr<queue::Queue>(std::move(q));
  return {};
}

void aiTaskRunner(Server& s) {
  if (!s.queue) return;
  auto store = controlStore(s);
  if (!store) return;
  // The scheduler reads the server's clock, so a test that moves it moves
  // the periods too.
  queue::AITaskScheduler::Options o;
  o.Now = [&s] { return ahora(s); };
  auto sched = std::make_shared<queue::AITaskScheduler>(*s.queue, *store, std::move(o));
  sched->start();
  s.aiScheduler = std::move(sched);
}

}  // namespace kovra::web

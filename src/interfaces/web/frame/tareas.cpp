#include "interfaces/web/frame/tareas.h"

#include "interfaces/web/frame/scope.h"
#include "services/queue/ai_tasks.h"
#include "services/queue/queue.h"

namespace kovra::web {

Status startQueue(Server& s) {
  ASSIGN_OR_RETURN(auto store, controlStore(s));
  ASSIGN_OR_RETURN(auto q, queue::startQueue(store));
  s.queue = std::shared_ptr<queue::Queue>(std::move(q));
  return {};
}

void aiTaskRunner(Server& s) {
  if (!s.queue) return;
  auto store = controlStore(s);
  if (!store) return;
  auto sched = std::make_shared<queue::AITaskScheduler>(*s.queue, *store, queue::AITaskScheduler::Options{});
  sched->start();
  s.aiScheduler = std::move(sched);
}

}  // namespace kovra::web

// The server's use of the task queue: the scheduled tasks of the AI agents.
// A scheduler looks every 5 minutes for the company's enabled scheduled
// tasks that are due and puts one queue task of kind "ai_task" per due run,
// keyed by its run slot; the queue's workers run them through the AI task
// runner, which the AI agents subsystem registers. Until it does, the
// scheduler puts nothing and the kind fails its tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/queue/queue.h"

namespace kovra::queue {

inline constexpr std::string_view kKindAITask = "ai_task";
// The runner's answer when the run slot of the period was already used; the
// queue counts it as done.
inline constexpr std::string_view kErrTareaYaEjecutada = "la tarea ya se ejecutó en este período; no se repite";

// Payload of an "ai_task" queue task (keys task_id, agent_id, slot).
struct aiTaskPayload {
  std::int64_t TaskID = 0;
  std::int64_t AgentID = 0;
  std::string Slot;
};
std::string encodeAITaskPayload(const aiTaskPayload& p);
[[nodiscard]] Result<aiTaskPayload> decodeAITaskPayload(std::string_view json);

// The columns of `ai_task` the scheduler reads.
struct aiTask {
  std::int64_t ID = 0;
  std::int64_t AgentID = 0;
  std::string Name;
  std::string ScheduleType;   // "manual", "cron5", "daily", "weekly"
  std::string ScheduleValue;  // hour of a daily task, weekday of a weekly one
  int Enabled = 0;
};

// The text trimmed and read as a plain decimal number; the number when it is
// an hour 0..23, otherwise `def`.
int parseHour(std::string_view text, int def);
// Whether the task is due at `now` (local time): cron5 always; daily during
// its hour (default 06); weekly on its weekday (default Monday) from 06:00 to
// 06:59; anything else never.
bool aiScheduleDue(SystemClock::time_point now, const aiTask& t);
// The run-slot key of the period holding `now`; empty when there is none.
std::string aiRunSlot(SystemClock::time_point now, const aiTask& t);

// Runs one queued AI task for `empresa`: finds the task, observes the
// context's deadline, executes it. An error whose text is
// kErrTareaYaEjecutada is taken as success.
using AITaskRunner =
    std::function<Status(const Context& ctx, const std::string& empresa, const aiTaskPayload& p)>;
// Registers (or, with an empty function, removes) the process's runner.
void registrarEjecutorTareasIA(AITaskRunner runner);
bool hayEjecutorTareasIA();

// The queue handler of "ai_task".
[[nodiscard]] Status runQueuedAITask(const Context& ctx, const Task& t);

// The settings the server gives its queue.
Config configColaServidor();
// Builds the server's queue on `store` and registers "ai_task"; its workers
// wait for Start.
[[nodiscard]] Result<std::unique_ptr<Queue>> newQueue(db::DB store, Config cfg = configColaServidor());

// One pass over one company: puts one "ai_task" per due task whose previous
// run is not still going and whose period has a slot. Answers how many were
// put. Without a registered runner it puts nothing.
int enqueueDueAITasksOf(Queue& q, const std::string& empresa, db::Executor& store,
                        SystemClock::time_point now);

// The five-minute scheduler (first pass one interval after start).
class AITaskScheduler {
 public:
  struct Options {
    std::chrono::milliseconds Interval{std::chrono::minutes(5)};
    Clock Now;                       // the AI clock; system clock when empty
    std::string Empresa = "default";
  };
  AITaskScheduler(Queue& q, db::DB store, Options o);
  ~AITaskScheduler();
  void start();
  void stop();

 private:
  Queue& q_;
  db::DB db_;
  Options o_;
  std::jthread loop_;
};

}  // namespace kovra::queue

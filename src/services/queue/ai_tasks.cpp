// Scheduling of the AI agents' tasks through the queue. A period of a task
// runs once: the scheduler may put the same slot in several ticks (a daily
// task is due for a whole hour), and the runner's slot claim lets only the
// first run execute; the later ones end at once as done.
#include "services/queue/ai_tasks.h"

#include "lib/core/localtime.h"

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json/json.h"

namespace kovra::queue {

namespace {

using namespace std::chrono_literals;

// A run row younger than this that is still "running" blocks a new enqueue
// of its task: one tick (5 min) plus a minute of slack.
constexpr auto kRunningWindow = 6min;

std::shared_mutex gRunnerMu;
AITaskRunner gRunner;

AITaskRunner runner() {
  std::shared_lock lk(gRunnerMu);
  return gRunner;
}

Result<std::int64_t> int64Field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::int64_t{0};
  if (!it->is_number_integer()) return failf("el campo {} no es un entero", key);
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return failf("el campo {} no cabe en 64 bits", key);
  return it->get<std::int64_t>();
}

}  // namespace

std::string encodeAITaskPayload(const aiTaskPayload& p) {
  nlohmann::json j = {{"task_id", p.TaskID}, {"agent_id", p.AgentID}, {"slot", p.Slot}};
  return j.dump();
}

Result<aiTaskPayload> decodeAITaskPayload(std::string_view text) {
  // A payload comes back from the queue table: read with the wire limit.
  if (json::tooDeep(text)) return failf("el JSON anida más de {} niveles de listas u objetos", json::kMaxDepth);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("JSON no válido");
  aiTaskPayload p;
  if (j.is_null()) return p;
  if (!j.is_object()) return fail("se esperaba un objeto JSON");
  ASSIGN_OR_RETURN(p.TaskID, int64Field(j, "task_id"));
  ASSIGN_OR_RETURN(p.AgentID, int64Field(j, "agent_id"));
  if (auto it = j.find("slot"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return fail("el campo slot no es un texto");
    p.Slot = it->get<std::string>();
  }
  return p;
}

int parseHour(std::string_view text, int def) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return def;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return def;
    n = n * 10 + (c - '0');
    if (n > 10'000'000) return def;
  }
  return (n >= 0 && n <= 23) ? static_cast<int>(n) : def;
}

bool aiScheduleDue(SystemClock::time_point now, const aiTask& t) {
  const std::tm tm = localTm(now);
  if (t.ScheduleType == "cron5") return true;
  if (t.ScheduleType == "daily") return parseHour(t.ScheduleValue, 6) == tm.tm_hour;
  if (t.ScheduleType == "weekly") return parseHour(t.ScheduleValue, 1) == tm.tm_wday && tm.tm_hour == 6;
  return false;
}

std::string aiRunSlot(SystemClock::time_point now, const aiTask& t) {
  const std::tm tm = localTm(now);
  if (t.ScheduleType == "cron5")
    return fmt::format("task:{}:cron5:{:04d}-{:02d}-{:02d}T{:02d}:{:02d}", t.ID, tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  if (t.ScheduleType == "daily")
    return fmt::format("task:{}:daily:{:04d}-{:02d}-{:02d}", t.ID, tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday);
  if (t.ScheduleType == "weekly") {
    // ISO-8601 week-numbering year and week (%G, %V).
    char buf[16];
    std::strftime(buf, sizeof buf, "%G-W%V", &tm);
    return fmt::format("task:{}:weekly:{}", t.ID, buf);
  }
  return {};
}

void registrarEjecutorTareasIA(AITaskRunner r) {
  std::unique_lock lk(gRunnerMu);
  gRunner = std::move(r);
}

bool hayEjecutorTareasIA() {
  std::shared_lock lk(gRunnerMu);
  return static_cast<bool>(gRunner);
}

Status runQueuedAITask(const Context& ctx, const Task& t) {
  auto p = decodeAITaskPayload(t.Payload);
  if (!p) return wrap(p.error(), "payload inválido: ");
  // The company travels in the context; the task's own field backs it up.
  const std::string empresa = !ctx.tenant().empty() ? ctx.tenant() : t.Tenant;
  // belong to the AI runner (session, task lookup, deadline, execution).
  auto run = runner();
  if (!run) return fail("no hay ejecutor de tareas IA registrado");
  auto r = run(ctx, empresa, *p);
  if (!r && r.error().message() == kErrTareaYaEjecutada) return {};
  return r;
}

Config configColaServidor() {
  Config c;
  c.Workers = 2;
  c.MaxPending = 256;
  c.MaxAttempts = 3;
  c.PollInterval = 5s;
  c.TaskTimeout = 10min;
  c.MaxPayloadBytes = 262144;
  c.EnqueueTimeout = 2s;
  return c;  // RetryBackoff left to the queue's default (30 s)
}

Result<std::unique_ptr<Queue>> newQueue(db::DB store, Config cfg) {
  ASSIGN_OR_RETURN(auto q, Queue::New(std::move(store), std::move(cfg)));
  q->Handle(std::string(kKindAITask), runQueuedAITask);
  return q;
}

int enqueueDueAITasksOf(Queue& q, const std::string& empresa, db::Executor& store,
                        SystemClock::time_point now) {
  if (!hayEjecutorTareasIA()) return 0;
  // The enabled scheduled tasks; a failing read ends the pass silently.
  auto rows = store.query(
      "SELECT id, agent_id, name, schedule_type, schedule_value, enabled FROM ai_task "
      "WHERE enabled = 1 AND schedule_type <> 'manual'");
  if (!rows) return 0;
  const std::string desde = formatoLocal(now - kRunningWindow);
  int puestas = 0;
  for (const auto& row : *rows) {
    if (row.size() < 6) continue;
    aiTask t;
    t.ID = row[0].integer();
    t.AgentID = row[1].integer();
    t.Name = row[2].text();
    t.ScheduleType = row[3].text();
    t.ScheduleValue = row[4].text();
    t.Enabled = static_cast<int>(row[5].integer());
    if (!aiScheduleDue(now, t)) continue;
    // A run of it still going (newest run of the last 6 minutes).
    auto st = store.scalar(
        "SELECT status FROM ai_task_run WHERE task_id = ? AND started_at >= ? ORDER BY id DESC LIMIT 1",
        {t.ID, desde});
    if (st && *st && (*st)->text() == "running") continue;
    std::string slot = aiRunSlot(now, t);
    if (slot.empty()) continue;
    nlohmann::json payload = {{"task_id", t.ID}, {"agent_id", t.AgentID}, {"slot", slot}};
    auto id = q.Enqueue(kKindAITask, empresa, payload);
    if (!id) {
      fmt::print("  IA: la tarea {} de {} no se encoló: {}\n", t.ID, empresa, id.error());
      continue;
    }
    ++puestas;
  }
  return puestas;
}

AITaskScheduler::AITaskScheduler(Queue& q, db::DB store, Options o)
    : q_(q), db_(std::move(store)), o_(std::move(o)) {
  if (!o_.Now) o_.Now = [] { return SystemClock::now(); };
  if (o_.Interval <= 0ms) o_.Interval = 5min;
}

AITaskScheduler::~AITaskScheduler() { stop(); }

void AITaskScheduler::start() {
  if (loop_.joinable() || !db_) return;
  loop_ = std::jthread([this](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    auto next = std::chrono::steady_clock::now() + o_.Interval;
    while (true) {
      std::unique_lock lk(m);
      (void)cv.wait_until(lk, st, next, [] { return false; });
      if (st.stop_requested()) return;
      lk.unlock();
      next += o_.Interval;
      enqueueDueAITasksOf(q_, o_.Empresa, *db_, o_.Now());
    }
  });
}

void AITaskScheduler::stop() {
  if (loop_.joinable()) {
    loop_.request_stop();
    loop_.join();
  }
}

}  // namespace kovra::queue

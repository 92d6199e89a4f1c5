#include "services/queue/ai_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::queue {
namespace {

using namespace std::chrono_literals;

// A local time (the tests pin TZ=America/Caracas).
SystemClock::time_point local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return SystemClock::from_time_t(std::mktime(&tm));
}

aiTask tarea(std::int64_t id, std::string tipo, std::string valor = "") {
  aiTask t;
  t.ID = id;
  t.ScheduleType = std::move(tipo);
  t.ScheduleValue = std::move(valor);
  t.Enabled = 1;
  return t;
}

// A payload read back from the queue table is held to the wire's nesting
// limit: a deep one is refused with the reason, a plain one still reads.
TEST(AITaskPayload, DeepPayloadIsRefused) {
  auto malo = decodeAITaskPayload(R"({"task_id":1,"agent_id":2,"slot":)" + std::string(200000, '[') +
                                  std::string(200000, ']') + "}");
  ASSERT_FALSE(malo);
  EXPECT_EQ(malo.error().message(), "el JSON anida más de 64 niveles de listas u objetos");
  auto bien = decodeAITaskPayload(encodeAITaskPayload({7, 9, "2026-01-01 08"}));
  ASSERT_TRUE(bien) << bien.error().message();
  EXPECT_EQ(bien->TaskID, 7);
  EXPECT_EQ(bien->Slot, "2026-01-01 08");
}

TEST(ParseHour, AcceptsOnlyPlainHours) {
  struct Caso {
    const char* texto;
    int esperado;
  } casos[] = {{"", 6},  {" 5 ", 5}, {"0", 0},   {"23", 23}, {"007", 7},
               {"24", 6}, {"-1", 6}, {"+3", 6}, {"abc", 6}, {"99999999999", 6}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(parseHour(c.texto, 6), c.esperado);
  }
}

// 2026-05-04 is a Monday; 2027-01-01, a Friday, belongs to ISO week 53 of 2026.
TEST(AISchedule, DueAndSlotKeys) {
  struct Caso {
    const char* name;
    aiTask t;
    SystemClock::time_point at;
    bool due;
    std::string slot;
  } casos[] = {
      {"cron5 to the minute", tarea(7, "cron5"), local(2026, 5, 4, 9, 35, 40), true, "task:7:cron5:2026-05-04T09:35"},
      {"daily at the start of its hour", tarea(3, "daily", "6"), local(2026, 5, 4, 6, 0), true, "task:3:daily:2026-05-04"},
      {"daily at the end of its hour", tarea(3, "daily", "6"), local(2026, 5, 4, 6, 59), true, "task:3:daily:2026-05-04"},
      {"daily after its hour", tarea(3, "daily", "6"), local(2026, 5, 4, 7, 0), false, "task:3:daily:2026-05-04"},
      {"daily before its hour", tarea(3, "daily", "6"), local(2026, 5, 4, 5, 59), false, "task:3:daily:2026-05-04"},
      {"daily 24 means 6", tarea(3, "daily", "24"), local(2026, 5, 4, 6, 10), true, "task:3:daily:2026-05-04"},
      {"daily text means 6", tarea(3, "daily", "x"), local(2026, 5, 4, 6, 10), true, "task:3:daily:2026-05-04"},
      {"daily 14", tarea(3, "daily", "14"), local(2026, 5, 4, 14, 30), true, "task:3:daily:2026-05-04"},
      {"weekly empty means Monday 06", tarea(7, "weekly", ""), local(2026, 5, 4, 6, 30), true, "task:7:weekly:2026-W19"},
      {"weekly Monday at 07", tarea(7, "weekly", ""), local(2026, 5, 4, 7, 0), false, "task:7:weekly:2026-W19"},
      {"weekly Sunday", tarea(7, "weekly", "0"), local(2026, 5, 3, 6, 5), true, "task:7:weekly:2026-W18"},
      {"weekly 9 never", tarea(7, "weekly", "9"), local(2026, 5, 4, 6, 5), false, "task:7:weekly:2026-W19"},
      {"weekly across the year", tarea(7, "weekly", "5"), local(2027, 1, 1, 6, 0), true, "task:7:weekly:2026-W53"},
      {"manual", tarea(7, "manual"), local(2026, 5, 4, 6, 0), false, ""},
      {"type compared exactly", tarea(7, "Daily", "6"), local(2026, 5, 4, 6, 0), false, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aiScheduleDue(c.at, c.t), c.due);
    EXPECT_EQ(aiRunSlot(c.at, c.t), c.slot);
  }
}

class AITasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "kovra-aiq-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    auto d = db::OpenSQLite((dir_ / "q.sqlite3").string());
    ASSERT_TRUE(d) << d.error().message();
    store = *d;
    ASSERT_TRUE(store->exec("CREATE TABLE ai_task (id INTEGER PRIMARY KEY, agent_id INT NOT NULL, name VARCHAR(150), "
                            "schedule_type VARCHAR(10), schedule_value VARCHAR(20), enabled TINYINT)"));
    ASSERT_TRUE(store->exec("CREATE TABLE ai_task_run (id INTEGER PRIMARY KEY, task_id INT, status VARCHAR(20), "
                            "started_at DATETIME)"));
  }
  void TearDown() override {
    registrarEjecutorTareasIA(nullptr);
    store->close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void agregar(int id, const char* tipo, const char* valor, int enabled) {
    ASSERT_TRUE(store->exec("INSERT INTO ai_task VALUES (?, 40, 'T', ?, ?, ?)", {id, tipo, valor, enabled}));
  }

  std::filesystem::path dir_;
  db::DB store;
};

TEST_F(AITasksTest, PassEnqueuesOnlyDueTasksWithoutARunGoing) {
  const auto now = local(2026, 5, 4, 6, 10);
  agregar(1, "cron5", "", 1);
  agregar(2, "manual", "", 1);
  agregar(3, "daily", "6", 0);  // disabled
  agregar(4, "daily", "6", 1);
  agregar(5, "cron5", "", 1);   // a run started 5 minutes ago is still going
  agregar(6, "cron5", "", 1);   // a run started 7 minutes ago no longer counts
  agregar(7, "weekly", "9", 1);
  ASSERT_TRUE(store->exec("INSERT INTO ai_task_run (task_id, status, started_at) VALUES (5, 'running', ?), "
                          "(6, 'running', ?)",
                          {formatoLocal(now - 5min), formatoLocal(now - 7min)}));
  auto q = Queue::New(store, {});
  ASSERT_TRUE(q);
  (*q)->Handle(std::string(kKindAITask), runQueuedAITask);

  // Nothing is scheduled until the AI runner is registered.
  EXPECT_EQ(enqueueDueAITasksOf(**q, "default", *store, now), 0);
  registrarEjecutorTareasIA([](const Context&, const std::string&, const aiTaskPayload&) -> Status { return {}; });
  EXPECT_EQ(enqueueDueAITasksOf(**q, "default", *store, now), 3);

  auto rows = store->query("SELECT kind, tenant, payload FROM queue_tasks ORDER BY payload");
  ASSERT_TRUE(rows);
  std::vector<std::string> payloads;
  for (const auto& r : *rows) {
    EXPECT_EQ(r["kind"].text(), "ai_task");
    EXPECT_EQ(r["tenant"].text(), "default");
    payloads.push_back(r["payload"].text());
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"agent_id":40,"slot":"task:1:cron5:2026-05-04T06:10","task_id":1})",
                          R"({"agent_id":40,"slot":"task:4:daily:2026-05-04","task_id":4})",
                          R"({"agent_id":40,"slot":"task:6:cron5:2026-05-04T06:10","task_id":6})",
                      }));
}

TEST_F(AITasksTest, HandlerDecodesAndMapsRunnerOutcomes) {
  std::string empresaVista;
  aiTaskPayload visto;
  Error respuesta;
  bool conError = false;
  registrarEjecutorTareasIA([&](const Context&, const std::string& empresa, const aiTaskPayload& p) -> Status {
    empresaVista = empresa;
    visto = p;
    if (conError) return std::unexpected(respuesta);
    return {};
  });
  const Context ctx(std::chrono::steady_clock::now() + 1min, "");
  Task t;
  t.Tenant = "default";

  t.Payload = R"({"task_id":"9"})";
  auto r = runQueuedAITask(ctx, t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("payload inválido: ")) << r.error().message();

  struct Caso {
    const char* name;
    const char* error;  // nullptr: the runner succeeds
    bool ok;
  } casos[] = {
      {"success", nullptr, true},
      {"slot already run counts as done", "la tarea ya se ejecutó en este período; no se repite", true},
      {"task gone", "tarea 9 no encontrada en la empresa default", false},
      {"another run going", "ya hay una tarea en ejecución; espere a que termine", false},
  };
  t.Payload = R"({"task_id":9,"agent_id":40,"slot":"task:9:daily:2026-05-04"})";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    conError = c.error != nullptr;
    if (c.error) respuesta = Error(c.error);
    auto s = runQueuedAITask(ctx, t);
    EXPECT_EQ(static_cast<bool>(s), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.error().message(), c.error);
    }
    EXPECT_EQ(empresaVista, "default");  // the task's own company when the context has none
    EXPECT_EQ(visto.TaskID, 9);
    EXPECT_EQ(visto.AgentID, 40);
    EXPECT_EQ(visto.Slot, "task:9:daily:2026-05-04");
  }
}

// The scheduler's tick puts the due task and a queue worker hands it to the
// runner; the slot repeated in a later tick is taken as done.
TEST_F(AITasksTest, SchedulerAndWorkersRunDueTasks) {
  agregar(1, "cron5", "", 1);
  std::mutex mu;
  std::vector<std::string> slots;
  std::atomic<int> llamadas{0};
  registrarEjecutorTareasIA([&](const Context& ctx, const std::string& empresa, const aiTaskPayload& p) -> Status {
    EXPECT_EQ(ctx.tenant(), "default");
    EXPECT_EQ(empresa, "default");
    ++llamadas;
    std::lock_guard lk(mu);
    for (const auto& s : slots)
      if (s == p.Slot) return fail(std::string(kErrTareaYaEjecutada));
    slots.push_back(p.Slot);
    return {};
  });
  Config c = configColaServidor();
  c.PollInterval = 10ms;
  auto q = newQueue(store, c);
  ASSERT_TRUE(q) << q.error().message();
  (*q)->Start();
  AITaskScheduler::Options o;
  o.Interval = 30ms;
  o.Now = [] { return local(2026, 5, 4, 9, 35); };  // every tick in the same minute
  AITaskScheduler sched(**q, store, o);
  sched.start();
  const auto fin = std::chrono::steady_clock::now() + 5s;
  while (llamadas < 2 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
  sched.stop();
  (*q)->Stop();
  EXPECT_GE(llamadas.load(), 2);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(slots, std::vector<std::string>{"task:1:cron5:2026-05-04T09:35"});
  }
  auto st = (*q)->Stats();
  EXPECT_EQ(st.count("failed"), 0u);
  EXPECT_GE(st["done"], 2);
}

}  // namespace
}  // namespace kovra::queue

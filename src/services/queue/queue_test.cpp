#include "services/queue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

namespace kovra::queue {
namespace {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kovra-queue-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& n) const { return (path_ / n).string(); }

 private:
  std::filesystem::path path_;
};

// A wall clock the test moves forward instead of sleeping through backoffs.
struct RelojFalso {
  std::atomic<long long> adelanto{0};  // seconds
  Clock fn() {
    return [this] { return SystemClock::now() + std::chrono::seconds(adelanto.load()); };
  }
};

// Polls until `cond` holds or 5 s pass.
template <typename F>
bool esperarQue(F cond) {
  const auto fin = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < fin) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = db::OpenSQLite(dir.file("q.sqlite3"));
    ASSERT_TRUE(d) << d.error().message();
    store = *d;
  }

  Config rapida() {
    Config c;
    c.PollInterval = 10ms;
    c.Now = reloj.fn();
    return c;
  }

  std::unique_ptr<Queue> nueva(Config c) {
    auto q = Queue::New(store, std::move(c));
    EXPECT_TRUE(q) << q.error().message();
    return q ? std::move(*q) : nullptr;
  }

  db::Row fila(const std::string& id) {
    auto r = store->queryRow("SELECT status, attempts, not_before, last_error FROM queue_tasks WHERE id=?", {id});
    EXPECT_TRUE(r && *r) << "fila " << id;
    return (r && *r) ? **r : db::Row();
  }

  std::string estado(const std::string& id) {
    auto v = store->scalar("SELECT status FROM queue_tasks WHERE id=?", {id});
    return (v && *v) ? (*v)->text() : "";
  }

  std::int64_t filas() {
    auto v = store->scalar("SELECT COUNT(*) FROM queue_tasks");
    return (v && *v) ? (*v)->integer() : -1;
  }

  TempDir dir;
  db::DB store;
  RelojFalso reloj;
};

TEST_F(QueueTest, EnqueueRefusesAndWritesNothing) {
  auto q = nueva(rapida());
  q->Handle("k", [](const Context&, const Task&) -> Status { return {}; });
  // A JSON string of n characters is n + 2 bytes with its quotes.
  const std::string alLimite(262144 - 2, 'a');
  struct Caso {
    const char* name;
    std::string kind, tenant;
    nlohmann::json payload;
    std::string error;
  } casos[] = {
      {"sin handler", "otro", "default", nlohmann::json::object(),
       "queue: no hay handler registrado para el tipo: otro"},
      {"sin empresa", "k", "", nlohmann::json::object(), "queue: la tarea necesita empresa"},
      {"un byte de más", "k", "default", alLimite + "a", "queue: payload de 262145 bytes excede el máximo (262144)"},
      {"UTF-8 inválido", "k", "default", std::string("\xff"), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto r = q->Enqueue(c.kind, c.tenant, c.payload);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(filas(), 0);

  // The limit itself is accepted; ids count from 1 in each process.
  auto a = q->Enqueue("k", "default", alLimite);
  ASSERT_TRUE(a) << a.error().message();
  auto b = q->Enqueue("k", "default", nlohmann::json{{"x", 1}});
  ASSERT_TRUE(b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("1-[0-9a-f]{8}"))) << *a;
  EXPECT_TRUE(std::regex_match(*b, std::regex("2-[0-9a-f]{8}"))) << *b;
  auto row = store->queryRow("SELECT kind, tenant, payload, attempts, status, not_before FROM queue_tasks WHERE id=?", {*b});
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)["payload"].text(), R"({"x":1})");
  EXPECT_EQ((**row)["status"].text(), "pending");
  EXPECT_EQ((**row)["attempts"].integer(), 0);
  EXPECT_EQ((**row)["not_before"].text().size(), 19u);
  EXPECT_EQ(q->Stats(), (std::map<std::string, std::int64_t>{{"pending", 2}}));
}

TEST_F(QueueTest, ClaimsRunsAndMarksDone) {
  auto q = nueva(rapida());
  std::mutex mu;
  std::vector<Task> vistas;
  std::string empresaDelContexto;
  q->Handle("k", [&](const Context& ctx, const Task& t) -> Status {
    std::lock_guard lk(mu);
    vistas.push_back(t);
    empresaDelContexto = ctx.tenant();
    EXPECT_FALSE(ctx.expired());
    return {};
  });
  q->Start();
  auto id = q->Enqueue("k", "acme", nlohmann::json{{"n", 7}});
  ASSERT_TRUE(id);
  ASSERT_TRUE(esperarQue([&] { return estado(*id) == "done"; }));
  std::lock_guard lk(mu);
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].ID, *id);
  EXPECT_EQ(vistas[0].Tenant, "acme");
  EXPECT_EQ(vistas[0].Attempts, 1);
  EXPECT_EQ(vistas[0].Payload, R"({"n":7})");
  EXPECT_EQ(empresaDelContexto, "acme");
  EXPECT_EQ(fila(*id)["attempts"].integer(), 1);
  EXPECT_EQ(fila(*id)["last_error"].text(), "");
}

// A failing task runs at once, again 30 s later, again 60 s after that, and
// is then failed; before its not_before it is not claimed, ticks or not.
TEST_F(QueueTest, RetriesWithDoublingBackoffThenFails) {
  Config c = rapida();
  c.RetryBackoff = 30s;
  c.MaxAttempts = 3;
  auto q = nueva(c);
  std::atomic<int> corridas{0};
  q->Handle("k", [&](const Context&, const Task& t) -> Status {
    ++corridas;
    return failf("falló el intento {}", t.Attempts);
  });
  q->Start();
  const auto t0 = reloj.fn()();
  auto id = q->Enqueue("k", "default", nullptr);
  ASSERT_TRUE(id);

  ASSERT_TRUE(esperarQue([&] { return fila(*id)["attempts"].integer() == 1 && estado(*id) == "pending"; }));
  auto r = fila(*id);
  EXPECT_EQ(r["last_error"].text(), "falló el intento 1");
  // 1 × 30 s (the clock may have crossed a second since t0).
  const std::string nb1 = r["not_before"].text();
  EXPECT_TRUE(nb1 == formatoLocal(t0 + 30s) || nb1 == formatoLocal(t0 + 31s)) << nb1;

  reloj.adelanto = 28;
  std::this_thread::sleep_for(100ms);  // ten ticks
  EXPECT_EQ(corridas.load(), 1);

  reloj.adelanto = 32;
  ASSERT_TRUE(esperarQue([&] { return fila(*id)["attempts"].integer() == 2 && estado(*id) == "pending"; }));
  // 2 × 30 s after the second run.
  const std::string nb2 = fila(*id)["not_before"].text();
  EXPECT_TRUE(nb2 == formatoLocal(t0 + 92s) || nb2 == formatoLocal(t0 + 93s)) << nb2;

  reloj.adelanto = 88;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(corridas.load(), 2);

  reloj.adelanto = 94;
  ASSERT_TRUE(esperarQue([&] { return estado(*id) == "failed"; }));
  EXPECT_EQ(fila(*id)["attempts"].integer(), 3);
  EXPECT_EQ(fila(*id)["last_error"].text(), "falló el intento 3");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(corridas.load(), 3);
}

// A worker killed mid-run leaves its task "running": the next queue puts it
// back to pending with the interrupted attempt counted, so with 3 attempts a
// task interrupted twice fails on its next failure.
TEST_F(QueueTest, RecoversTasksLeftRunning) {
  ASSERT_TRUE(AplicarEsquema(*store));
  ASSERT_TRUE(store->exec("INSERT INTO queue_tasks (id, kind, tenant, payload, attempts, not_before, status) "
                          "VALUES ('9-00000000', 'k', 'default', '{}', 2, '', 'running')"));
  auto q = nueva(rapida());
  auto r = fila("9-00000000");
  EXPECT_EQ(r["status"].text(), "pending");
  EXPECT_EQ(r["attempts"].integer(), 2);

  std::atomic<int> intento{0};
  q->Handle("k", [&](const Context&, const Task& t) -> Status {
    intento = t.Attempts;
    return fail("otra vez");
  });
  q->Start();
  ASSERT_TRUE(esperarQue([&] { return estado("9-00000000") == "failed"; }));
  EXPECT_EQ(intento.load(), 3);
}

// Two queues on one table, four workers each, woken together: every task is
// run exactly once.
TEST_F(QueueTest, ConcurrentWorkersNeverRunATaskTwice) {
  Config c = rapida();
  c.Workers = 4;
  auto q1 = nueva(c);
  auto q2 = nueva(c);
  std::mutex mu;
  std::map<std::string, int> veces;
  auto h = [&](const Context&, const Task& t) -> Status {
    {
      std::lock_guard lk(mu);
      ++veces[t.ID];
    }
    std::this_thread::sleep_for(1ms);
    return {};
  };
  q1->Handle("k", h);
  q2->Handle("k", h);
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    auto id = q1->Enqueue("k", "default", i);
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  q1->Start();
  q2->Start();
  ASSERT_TRUE(esperarQue([&] { return q1->Stats()["done"] == 150; }));
  q1->Stop();
  q2->Stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(veces.size(), ids.size());
  for (const auto& [id, n] : veces) EXPECT_EQ(n, 1) << id;
}

TEST_F(QueueTest, FullQueueMakesProducersWaitThenFail) {
  Config c = rapida();
  c.MaxPending = 2;
  c.EnqueueTimeout = 300ms;
  auto q = nueva(c);
  q->Handle("k", [](const Context&, const Task&) -> Status { return {}; });
  ASSERT_TRUE(q->Enqueue("k", "default", 1));
  ASSERT_TRUE(q->Enqueue("k", "default", 2));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = q->Enqueue("k", "default", 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "queue: cola de tareas llena");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

  // Claims make room while the producer waits.
  q->Start();
  EXPECT_TRUE(q->Enqueue("k", "default", 4));
}

// Stop waits for the handler in progress, which completes; a second Stop
// returns at once.
TEST_F(QueueTest, StopWaitsForRunningHandler) {
  auto q = nueva(rapida());
  std::atomic<bool> dentro{false};
  q->Handle("k", [&](const Context&, const Task&) -> Status {
    dentro = true;
    std::this_thread::sleep_for(150ms);
    return {};
  });
  q->Start();
  auto id = q->Enqueue("k", "default", 1);
  ASSERT_TRUE(id);
  ASSERT_TRUE(esperarQue([&] { return dentro.load(); }));
  q->Stop();
  EXPECT_EQ(estado(*id), "done");
  const auto t0 = std::chrono::steady_clock::now();
  q->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(QueueNew, WithoutStoreFails) {
  auto q = Queue::New(nullptr, {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "queue: store nil");
}

TEST(IsBusy, RecognisesLockAndBusyTexts) {
  struct Caso {
    const char* texto;
    bool busy;
  } casos[] = {
      {"database is locked (5) (SQLITE_BUSY)", true},
      {"database table is locked: queue_tasks (6)", true},
      {"Deadlock found when trying to get lock", true},
      {"Lock wait timeout exceeded", true},
      {"Too many connections", true},
      {"constraint failed: UNIQUE constraint failed: queue_tasks.id (1555)", false},
      {"no such table: queue_tasks (1)", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(isBusy(Error(c.texto)), c.busy);
  }
}

}  // namespace
}  // namespace kovra::queue

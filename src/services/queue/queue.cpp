// The persistent task queue.
//
// Invariant: a task is run by exactly one worker per claim, and never before
// its not_before. The claim is one conditional UPDATE from "pending" to
// "running" for the attempt count that was read; its changed-row count says
// which worker won, so two workers that read the same candidate never both
// run it, and a stale candidate is never claimed after a retry moved it on.
//
// Task states:
//   pending  — waiting; runnable once not_before (local time text) is not
//              later than now. Empty not_before means at once.
//   running  — claimed by a worker of this process; attempts already counts
//              this run. Found at the next start, it goes back to pending:
//              an interrupted run counts as one attempt.
//   done     — the handler returned no error; last_error emptied.
//   failed   — the handler failed on the MaxAttempts-th claim.
// Rows are never deleted.
#include "services/queue/queue.h"

#include "lib/core/localtime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

namespace kovra::queue {

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultWorkers = 2;
constexpr int kDefaultMaxPending = 256;
constexpr int kDefaultMaxAttempts = 3;
constexpr auto kDefaultPollInterval = 5s;
constexpr auto kDefaultTaskTimeout = 5min;
constexpr auto kDefaultRetryBackoff = 30s;
constexpr std::int64_t kDefaultMaxPayloadBytes = 262144;
constexpr auto kDefaultEnqueueTimeout = 30s;
// A claim looks at this many candidates per read; the due ones are filtered in
// memory so the read stays on the (status, not_before) index.
constexpr int kClaimBatch = 20;
// A producer facing a full queue looks again this often.
constexpr auto kRoomPoll = 5ms;
// Busy retry: 5 tries, waiting 5, 10, 15, 20, 25 ms after each busy failure.
constexpr int kBusyTries = 5;
constexpr auto kBusyStep = 5ms;

constexpr const char* kSchemaTable =
    "CREATE TABLE IF NOT EXISTS queue_tasks ("
    " id VARCHAR(64) NOT NULL PRIMARY KEY,"
    " kind VARCHAR(64) NOT NULL,"
    " tenant VARCHAR(64) NOT NULL,"
    " payload LONGTEXT NOT NULL,"
    " attempts INT NOT NULL DEFAULT 0,"
    " not_before VARCHAR(32) NOT NULL DEFAULT '',"
    " status VARCHAR(32) NOT NULL DEFAULT 'pending',"
    " last_error TEXT NULL,"
    " created_at VARCHAR(32) NOT NULL DEFAULT '',"
    " updated_at VARCHAR(32) NOT NULL DEFAULT '')";
constexpr const char* kSchemaIndex =
    "CREATE INDEX IF NOT EXISTS idx_queue_poll ON queue_tasks (status, not_before)";

Config withDefaults(Config c) {
  if (c.Workers <= 0) c.Workers = kDefaultWorkers;
  if (c.MaxPending <= 0) c.MaxPending = kDefaultMaxPending;
  if (c.MaxAttempts <= 0) c.MaxAttempts = kDefaultMaxAttempts;
  if (c.PollInterval <= 0ms) c.PollInterval = kDefaultPollInterval;
  if (c.TaskTimeout <= 0ms) c.TaskTimeout = kDefaultTaskTimeout;
  if (c.RetryBackoff <= 0ms) c.RetryBackoff = kDefaultRetryBackoff;
  if (c.MaxPayloadBytes <= 0) c.MaxPayloadBytes = kDefaultMaxPayloadBytes;
  if (c.EnqueueTimeout <= 0ms) c.EnqueueTimeout = kDefaultEnqueueTimeout;
  if (!c.Now) c.Now = [] { return SystemClock::now(); };
  return c;
}

// 8 lower-case hex digits from the secure random source; zeros when it fails.
std::string randomHex8() {
  unsigned char b[4] = {0, 0, 0, 0};
  if (RAND_bytes(b, sizeof b) != 1) return "00000000";
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3]);
}

Result<db::ExecResult> execRetry(db::Executor& ex, std::string_view sql, const db::Args& args) {
  Result<db::ExecResult> r;
  for (int k = 0; k < kBusyTries; ++k) {
    r = ex.exec(sql, args);
    if (r || !isBusy(r.error())) return r;
    std::this_thread::sleep_for(kBusyStep * (k + 1));
  }
  return r;
}

}  // namespace

Status Context::err() const {
  if (expired()) return fail("context deadline exceeded");
  return {};
}

std::string formatoLocal(SystemClock::time_point t) { return localDateTime(t); }

bool isBusy(const Error& e) {
  std::string s = e.message();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view needle : {"database is locked", "database table is locked", "busy", "deadlock",
                                  "lock wait timeout", "too many connections"})
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

Status AplicarEsquema(db::Executor& store) {
  for (const char* stmt : {kSchemaTable, kSchemaIndex}) {
    auto r = store.exec(stmt);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

Queue::Queue(db::DB store, Config cfg) : db_(std::move(store)), cfg_(withDefaults(std::move(cfg))) {}

Queue::~Queue() { Stop(); }

Result<std::unique_ptr<Queue>> Queue::New(db::DB store, Config cfg) {
  if (!store) return fail("queue: store nil");
  // 1–3: schema, then defaults.
  if (auto s = AplicarEsquema(*store); !s) return wrap(s.error(), "queue: esquema: ");
  std::unique_ptr<Queue> q(new Queue(store, std::move(cfg)));
  // 4. Recovery: a run this process never finished counts as one attempt.
  if (auto r = store->exec("UPDATE queue_tasks SET status='pending' WHERE status='running'"); !r)
    return wrap(r.error(), "queue: recuperación: ");
  // 5. The producers' estimate starts from the table.
  if (auto n = store->scalar("SELECT COUNT(*) FROM queue_tasks WHERE status='pending'"); n && *n)
    q->pending_ = (*n)->integer();
  return q;
}

void Queue::Handle(std::string kind, Handler h) {
  std::lock_guard lk(mu_);
  handlers_[std::move(kind)] = std::move(h);
}

void Queue::Start() {
  std::lock_guard lk(lifeMu_);
  if (started_ || stopped_) return;
  started_ = true;
  for (int i = 0; i < cfg_.Workers; ++i)
    workers_.emplace_back([this](std::stop_token st) { worker(st); });
}

bool Queue::Started() const {
  std::lock_guard lk(lifeMu_);
  return started_ && !stopped_;
}

void Queue::Stop() {
  std::vector<std::jthread> ws;
  {
    std::lock_guard lk(lifeMu_);
    if (stopped_) return;
    stopped_ = true;
    ws = std::move(workers_);
  }
  for (auto& w : ws) w.request_stop();
  wakeCv_.notify_all();
  for (auto& w : ws)
    if (w.joinable()) w.join();
}

std::string Queue::nowText() const { return formatoLocal(cfg_.Now()); }

void Queue::wake() {
  {
    std::lock_guard lk(wakeMu_);
    wakePending_ = true;
  }
  wakeCv_.notify_one();
}

Result<std::string> Queue::Enqueue(std::string_view kind, std::string_view tenant,
                                   const nlohmann::json& payload) {
  // 1–2. A task needs a company and someone to run it.
  if (tenant.empty()) return fail("queue: la tarea necesita empresa");
  {
    std::lock_guard lk(mu_);
    if (handlers_.find(kind) == handlers_.end())
      return failf("queue: no hay handler registrado para el tipo: {}", kind);
  }
  // 3–4. The payload as JSON text, within the size limit (the limit itself is
  // accepted).
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (static_cast<std::int64_t>(text.size()) > cfg_.MaxPayloadBytes)
    return failf("queue: payload de {} bytes excede el máximo ({})", text.size(), cfg_.MaxPayloadBytes);

  // 5. Room: producers wait, polling, while the queue believes itself full.
  const auto deadline = std::chrono::steady_clock::now() + cfg_.EnqueueTimeout;
  {
    std::unique_lock lk(mu_);
    while (pending_ >= cfg_.MaxPending && std::chrono::steady_clock::now() < deadline) {
      lk.unlock();
      std::this_thread::sleep_for(kRoomPoll);
      lk.lock();
    }
    if (pending_ >= cfg_.MaxPending) return fail("queue: cola de tareas llena");
    ++pending_;
  }

  // 6–7. Id and row.
  const std::string id = fmt::format("{}-{}", counter_.fetch_add(1) + 1, randomHex8());
  const std::string now = nowText();
  auto r = execRetry(*db_,
                     "INSERT INTO queue_tasks (id, kind, tenant, payload, attempts, not_before, status, "
                     "last_error, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 'pending', '', ?, ?)",
                     {id, kind, tenant, text, now, now, now});
  if (!r) {
    std::lock_guard lk(mu_);
    --pending_;
    return std::unexpected(r.error());
  }
  // 8–9.
  wake();
  return id;
}

std::map<std::string, std::int64_t> Queue::Stats() {
  std::map<std::string, std::int64_t> out;
  auto rows = db_->query("SELECT status, COUNT(*) FROM queue_tasks GROUP BY status");
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (row.size() < 2) continue;
    out[row[0].text()] = row[1].integer();
  }
  return out;
}

// Worker loop: 1. a ticker of PollInterval; 2. wait for a tick, the wake
// signal or the stop; 3. on a tick or a wake, claim and run until nothing is
// claimable. The stop is looked at between two tasks as well, so a long
// backlog does not hold the shutdown (what is left stays pending for the
// next start).
void Queue::worker(std::stop_token st) {
  auto nextTick = std::chrono::steady_clock::now() + cfg_.PollInterval;
  while (!st.stop_requested()) {
    {
      std::unique_lock lk(wakeMu_);
      const bool woke = wakeCv_.wait_until(lk, st, nextTick, [&] { return wakePending_; });
      if (st.stop_requested()) return;
      if (woke) wakePending_ = false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextTick) {
        // One tick is due; ticks missed while draining are not made up.
        nextTick += cfg_.PollInterval;
        if (nextTick <= now) nextTick = now + cfg_.PollInterval;
      } else if (!woke) {
        continue;  // spurious return before the tick
      }
    }
    while (!st.stop_requested()) {
      auto t = take();
      if (!t) break;
      run(std::move(*t));
    }
  }
}

// Claiming: read up to 20 pending candidates in (not_before, id) order, skip
// those not yet due, and claim the first one whose conditional update changes
// a row.
std::optional<Task> Queue::take() {
  auto rows = db_->query(fmt::format("SELECT id, kind, tenant, payload, attempts, not_before FROM queue_tasks "
                                     "WHERE status='pending' ORDER BY not_before, id LIMIT {}",
                                     kClaimBatch));
  if (!rows) return std::nullopt;
  const std::string now = nowText();
  for (const auto& row : *rows) {
    if (row.size() < 6) {
      fmt::print("queue: tarea ilegible, se omite: {}\n", "fila incompleta");
      continue;
    }
    Task t;
    t.ID = row[0].text();
    t.Kind = row[1].text();
    t.Tenant = row[2].text();
    t.Payload = row[3].text();
    t.Attempts = static_cast<int>(row[4].integer());
    const std::string notBefore = row[5].text();
    if (!notBefore.empty() && notBefore > now) continue;
    // The attempt count read is part of the condition: every claim raises
    // it, so a candidate read before another worker claimed, ran and put the
    // task back (with a later not_before) is no longer claimable here.
    auto r = db_->exec(
        "UPDATE queue_tasks SET status='running', attempts=attempts+1, updated_at=? WHERE id=? AND "
        "status='pending' AND attempts=?",
        {now, t.ID, t.Attempts});
    if (!r) {
      fmt::print("queue: no se pudo reclamar {}: {}\n", t.ID, r.error());
      continue;
    }
    if (r->rowsAffected == 0) continue;  // another worker took it
    t.Attempts += 1;
    {
      std::lock_guard lk(mu_);
      if (pending_ > 0) --pending_;
    }
    return t;
  }
  return std::nullopt;
}

void Queue::run(Task t) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    if (auto it = handlers_.find(t.Kind); it != handlers_.end()) h = it->second;
  }
  Status outcome;
  if (h) {
    Context ctx(std::chrono::steady_clock::now() + cfg_.TaskTimeout, t.Tenant);
    try {
      outcome = h(ctx, t);
    } catch (const std::exception& e) {
      // A handler that throws is a failed run, not a dead worker.
      outcome = fail(e.what());
    } catch (...) {
      outcome = fail("excepción desconocida");
    }
  } else {
    outcome = fail("queue: no hay handler registrado para el tipo");
  }

  const auto nowTp = cfg_.Now();
  const std::string now = formatoLocal(nowTp);
  // The outcome is written with the busy retry: a task left "running" by a
  // lost update would be run once more at the next start.
  Result<db::ExecResult> w;
  if (outcome) {
    w = execRetry(*db_, "UPDATE queue_tasks SET status='done', last_error='', updated_at=? WHERE id=?",
                  {now, t.ID});
  } else if (t.Attempts < cfg_.MaxAttempts) {
    // Backoff doubles per attempt: 1×, 2×, 4× … the base delay.
    const int exp = std::clamp(t.Attempts - 1, 0, 30);
    const auto delay = cfg_.RetryBackoff * (std::int64_t{1} << exp);
    const std::string notBefore =
        formatoLocal(nowTp + std::chrono::duration_cast<SystemClock::duration>(delay));
    w = execRetry(*db_,
                  "UPDATE queue_tasks SET status='pending', last_error=?, not_before=?, updated_at=? WHERE id=?",
                  {outcome.error().message(), notBefore, now, t.ID});
    {
      std::lock_guard lk(mu_);
      ++pending_;
    }
    wake();
  } else {
    w = execRetry(*db_, "UPDATE queue_tasks SET status='failed', last_error=?, updated_at=? WHERE id=?",
                  {outcome.error().message(), now, t.ID});
  }
  if (!w) fmt::print("queue: no se pudo registrar el resultado de {}: {}\n", t.ID, w.error());
}

}  // namespace kovra::queue

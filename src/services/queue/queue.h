// The persistent task queue: a small durable work queue kept in the table
// `queue_tasks`. Producers put a task of a named kind with a JSON payload and
// a company code; a fixed number of workers claim due tasks one at a time,
// run the handler registered for the kind under a deadline, and record the
// outcome: done, retried later with a growing delay, or failed after the last
// attempt. Tasks left running by a stopped process are taken up again when
// the queue is next built. It only needs a database handle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::queue {

using SystemClock = std::chrono::system_clock;
// Where the queue reads the wall time it writes and compares (not_before,
// updated_at). Tests move it forward instead of sleeping through a backoff.
using Clock = std::function<SystemClock::time_point()>;

// A field that is zero or negative takes its default.
struct Config {
  int Workers = 0;                                // 2
  int MaxPending = 0;                             // 256
  int MaxAttempts = 0;                            // 3
  std::chrono::milliseconds PollInterval{0};      // 5 s
  std::chrono::milliseconds TaskTimeout{0};       // 5 min
  std::chrono::milliseconds RetryBackoff{0};      // 30 s
  std::int64_t MaxPayloadBytes = 0;               // 262144
  std::chrono::milliseconds EnqueueTimeout{0};    // 30 s
  Clock Now;                                      // the system clock
};

// One task as handed to a handler. Attempts counts the claims, the current
// one included (1 on the first run). NotBefore and CreatedAt stay empty.
struct Task {
  std::string ID;
  std::string Kind;
  std::string Tenant;
  std::string Payload;  // the raw JSON text
  int Attempts = 0;
  std::string NotBefore;
  std::string CreatedAt;
};

// What a handler receives besides its task: the deadline it must observe and
// the company the task belongs to. The queue never interrupts a handler.
class Context {
 public:
  Context(std::chrono::steady_clock::time_point deadline, std::string tenant)
      : deadline_(deadline), tenant_(std::move(tenant)) {}
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }
  // "context deadline exceeded" once the deadline has passed.
  [[nodiscard]] Status err() const;
  const std::string& tenant() const { return tenant_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::string tenant_;
};

// No error means done.
using Handler = std::function<Status(const Context&, const Task&)>;

class Queue {
 public:
  // Builds the queue: creates the table, puts tasks left "running" back to
  // "pending" (their attempts kept), counts the pending ones. Starts nothing.
  [[nodiscard]] static Result<std::unique_ptr<Queue>> New(db::DB store, Config cfg);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Registers the handler of a kind, replacing an earlier one.
  void Handle(std::string kind, Handler h);
  // Starts the workers. A second call does nothing.
  void Start();
  // Whether Start was called (and Stop not yet).
  bool Started() const;
  // Ends every worker and waits for them; a worker finishes the handler it is
  // running first. Later calls return at once.
  void Stop();
  // Puts one task; answers its id ("<n>-<8 hex>").
  [[nodiscard]] Result<std::string> Enqueue(std::string_view kind, std::string_view tenant,
                                            const nlohmann::json& payload);
  // Number of tasks per status; empty when the table cannot be read.
  std::map<std::string, std::int64_t> Stats();

  const Config& config() const { return cfg_; }

 private:
  Queue(db::DB store, Config cfg);
  void worker(std::stop_token st);
  std::optional<Task> take();
  void run(Task t);
  void wake();
  std::string nowText() const;

  db::DB db_;
  Config cfg_;
  std::mutex mu_;  // handlers_ and pending_
  std::map<std::string, Handler, std::less<>> handlers_;
  std::int64_t pending_ = 0;
  std::atomic<std::uint64_t> counter_{0};

  std::mutex wakeMu_;
  std::condition_variable_any wakeCv_;
  bool wakePending_ = false;  // room for one signal; a second is not doubled

  mutable std::mutex lifeMu_;
  bool started_ = false;
  bool stopped_ = false;
  std::vector<std::jthread> workers_;
};

// The two schema statements (table, then index); the first failure is
// returned. Both tolerate what already exists.
[[nodiscard]] Status AplicarEsquema(db::Executor& store);

// True for the database errors worth a short retry: locked, busy, deadlock,
// lock wait timeout, too many connections.
bool isBusy(const Error& e);

// Local time as "YYYY-MM-DD HH:MM:SS", the form every queue time is stored in
// so that comparing the texts orders the times.
std::string formatoLocal(SystemClock::time_point t);

}  // namespace kovra::queue

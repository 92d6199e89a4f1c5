// The one SQLite database of the process: the connection pool that every
// part shares, immediate transactions, and the values and rows that cross it.
// Every statement text passes the MySQL-to-SQLite translator before SQLite
// sees it; values are always bound, never spliced into the text.
//
// Errors from SQLite carry the text "<description>: <message> (<extended
// code>)" (plus " (SQLITE_BUSY)" for a plain busy), which other code
// recognises; the kind is UniqueViolation / Integrity / Busy where it applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/core/error.h"

struct sqlite3;

namespace kovra::db {

using Blob = std::vector<std::uint8_t>;

namespace detail {
// Fills one row in place from a statement's current result (db.cpp).
struct LectorDeFilas;
}  // namespace detail

// A bound parameter or a column value. Booleans bind as 0/1.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(static_cast<std::int64_t>(b ? 1 : 0)) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <typename T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  // Conversions in the way a loose SQL reader expects: NULL → "" / 0,
  // numbers ↔ text parsed or printed (integers without decimals).
  std::string text() const;
  std::int64_t integer() const;
  double real() const;
  bool boolean() const { return integer() != 0; }
  const Variant& raw() const { return v_; }

 private:
  friend struct detail::LectorDeFilas;
  Variant v_;
};

using Args = std::vector<Value>;

// One result row. Column lookups by name are case-insensitive; an unknown
// name reads as NULL.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> cols, std::vector<Value> vals)
      : cols_(std::move(cols)), vals_(std::move(vals)) {}
  std::size_t size() const { return vals_.size(); }
  const Value& operator[](std::size_t i) const { return vals_.at(i); }
  const Value& operator[](std::string_view column) const;
  const std::vector<std::string>& columns() const;
  const std::vector<Value>& values() const { return vals_; }

 private:
  friend struct detail::LectorDeFilas;
  std::shared_ptr<const std::vector<std::string>> cols_;
  std::vector<Value> vals_;
};

struct Rows {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
};

struct ExecResult {
  std::int64_t lastInsertId = 0;
  std::int64_t rowsAffected = 0;
};

// The clock that the dates and stamps written on a database read. The
// wiring gives the company pool the server's clock, so a module's …Tx
// function, which has a transaction and no server, dates its rows by the
// same clock as the pages; a test that moves the server's clock moves them
// too. Empty: the system clock.
using Reloj = std::function<std::chrono::system_clock::time_point()>;

// What a pool and an open transaction both offer, so code can run "on the
// database" or "inside the caller's transaction" alike.
class Executor {
 public:
  virtual ~Executor() = default;
  // The instant by the database's clock (Reloj above); a transaction reads
  // its pool's.
  virtual std::chrono::system_clock::time_point ahora() const { return std::chrono::system_clock::now(); }
  [[nodiscard]] virtual Result<ExecResult> exec(std::string_view sql, const Args& args = {}) = 0;
  [[nodiscard]] virtual Result<Rows> query(std::string_view sql, const Args& args = {}) = 0;
  // Streams rows to `fn` without holding them all; `fn` returns false to stop.
  // The row passed is valid only during the call (the next step refills it):
  // copy what you keep.
  [[nodiscard]] virtual Status forEach(std::string_view sql, const Args& args,
                                       const std::function<bool(const Row&)>& fn) = 0;
  // First row, or nullopt when the query returns none.
  [[nodiscard]] Result<std::optional<Row>> queryRow(std::string_view sql, const Args& args = {});
  // First column of the first row; nullopt when there is no row.
  [[nodiscard]] Result<std::optional<Value>> scalar(std::string_view sql, const Args& args = {});
};

// The user_version of a database file copied into a backup archive: a
// database that starts with it was put back from an archive, and its old
// journal's commands are not its own. The orchestrator clears it.
inline constexpr std::int64_t kMarcaCopiaDeRespaldo = 0x4b525354;

class Conn;  // a leased pooled connection (internal)

// An immediate transaction on one leased connection. Move-only; rolled back
// when destroyed without commit. Functions whose names end in Tx take a Tx&
// and never commit it.
class Tx final : public Executor {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx() override;

  [[nodiscard]] Result<ExecResult> exec(std::string_view sql, const Args& args = {}) override;
  [[nodiscard]] Result<Rows> query(std::string_view sql, const Args& args = {}) override;
  [[nodiscard]] Status forEach(std::string_view sql, const Args& args,
                               const std::function<bool(const Row&)>& fn) override;
  using Executor::queryRow;
  using Executor::scalar;
  std::chrono::system_clock::time_point ahora() const override;
  [[nodiscard]] Status commit();
  // commit, then the pool's asentar: for a save acknowledged outside the
  // single writer, the commit is on disk before the caller answers.
  [[nodiscard]] Status commitAsentado();
  void rollback();
  bool active() const;

 private:
  friend class Pool;
  struct Impl;
  explicit Tx(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  ~Pool() override;
  [[nodiscard]] Result<ExecResult> exec(std::string_view sql, const Args& args = {}) override;
  [[nodiscard]] Result<Rows> query(std::string_view sql, const Args& args = {}) override;
  [[nodiscard]] Status forEach(std::string_view sql, const Args& args,
                               const std::function<bool(const Row&)>& fn) override;
  using Executor::queryRow;
  using Executor::scalar;
  std::chrono::system_clock::time_point ahora() const override;
  // Sets the clock (Reloj above) that this pool and its transactions answer;
  // an empty one puts the system clock back.
  void fijarReloj(Reloj reloj);

  // BEGIN IMMEDIATE: takes the write lock now, waiting up to the busy timeout.
  [[nodiscard]] Result<Tx> begin();
  // A read-only snapshot: BEGIN (deferred) on one connection, for a
  // consistent multi-statement read such as a dump.
  [[nodiscard]] Result<Tx> beginRead();
  // Runs `fn` with a raw sqlite3* of a leased connection (backups use the
  // online backup API). The handle must not outlive the call.
  [[nodiscard]] Status withRawConnection(const std::function<Status(void* sqlite3Handle)>& fn);
  // From now on every write (a transaction or a write outside one) is
  // refused with `mensaje` (kind BaseDanada): the file was found damaged
  // while the server runs. Reads go on. Nothing more reaches the file
  // either: checkpoints stop for good (retenerCheckpoints).
  void rehusarEscrituras(std::string mensaje);
  // Until permitirCheckpoints, nothing is copied from the log into the
  // database file: not by the pool's checkpointer, a commit, nor the close
  // of the last connection. Commits still go to the log, which a later
  // start reads. Start-up holds them until the file's full check passed.
  void retenerCheckpoints();
  void permitirCheckpoints();
  std::optional<std::string> escriturasRehusadas() const;
  // Makes every commit so far durable before a save is acknowledged outside
  // the single writer (whose journal is synced instead): at synchronous=NORMAL
  // a commit reaches the log unsynced, so the log's data is synced here;
  // what a checkpoint already copied into the database file was synced by
  // it before the log could start over. A failed sync is a disk error
  // (errorDeDisco); no log (an in-memory or rollback-journal database)
  // syncs the database file itself.
  [[nodiscard]] Status asentar();
  // Closes every connection; later calls fail. Safe to call twice.
  void close();
  const std::string& path() const;

  struct Impl;
  // The pool's internals, for the persistence library's own files.
  Impl* impl() const { return impl_.get(); }

 private:
  friend Result<std::shared_ptr<Pool>> OpenSQLite(const std::string& path);
  explicit Pool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using DB = std::shared_ptr<Pool>;

// Opens (creating when missing) the database file with WAL, busy timeout
// 10 s, synchronous NORMAL, foreign keys on; at most 25 connections.
[[nodiscard]] Result<DB> OpenSQLite(const std::string& path);
// PRAGMA quick_check on the open database: passes on "ok"; otherwise the
// first problem it names (an Integrity error), or the error that stopped it.
// A stop requested on `parar` interrupts it (a Stopped error).
[[nodiscard]] Status comprobacionRapida(Pool& pool, std::stop_token parar = {});

// Rewrites one MySQL-dialect statement for SQLite (FROM DUAL, NOW(),
// CURDATE(), INSERT IGNORE, ON DUPLICATE KEY UPDATE). Never fails.
std::string TraducirParaSQLite(std::string_view sql);
// Registers the database on which upsert targets are looked up; empties the
// translator's caches.
void FijarBaseParaPKs(const DB& db);

// The SQL functions of the system's own that every connection to the
// company database offers, the pool's and those a service opens itself
// (the report guard's): bolivares(amount, currency, rate).
void registrarFuncionesSQL(sqlite3* h);

// Recognisers over an error's text, as other code matches database errors.
bool esViolacionUnica(const Error& e);  // "unique constraint failed"

}  // namespace kovra::db

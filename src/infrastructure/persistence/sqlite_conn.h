// Inside the persistence library only: one open SQLite connection with its
// prepared-statement cache, the text form of SQLite errors, and the lease
// that the translator's key lookups take on the registered pool. Nothing
// outside src/infrastructure/persistence includes this file (it pulls in
// sqlite3.h).
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "infrastructure/persistence/db.h"

namespace kovra::db::detail {

// "<description>: <message> (<extended code>)", the description alone when
// the message repeats it, and " (SQLITE_BUSY)" after a plain busy. Kinds:
// UniqueViolation, Integrity (foreign key, trigger), Busy; a full disk
// (SQLITE_FULL, or an I/O error whose errno is ENOSPC) is DiscoLleno and
// any other I/O error EscrituraDisco, with the text of errorDeDisco.
Error sqliteError(sqlite3* handle, int rc);
Error sqliteErrorText(int rc, std::string_view message, int sysErrno = 0);

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One connection of the pool. Used by one thread at a time (the lease
// guarantees it), so nothing here locks.
class Connection {
  struct Entry;

 public:
  // Column names and declared types of a statement's result, kept with the
  // cached statement so a repeated query does not rebuild them.
  struct ColumnMeta {
    std::shared_ptr<const std::vector<std::string>> names;
    std::vector<std::string> decls;
    std::vector<char> dates;
    // SQLite's count of the statement's automatic re-preparations when the
    // names were read: names and types only change with a re-preparation.
    int reprepared = -1;
    bool matches(sqlite3_stmt* st) const;
    static ColumnMeta of(sqlite3_stmt* st);
  };

  // A prepared statement lent to one run; returns to the cache (reset,
  // bindings cleared) or is finalised when it was a one-off.
  class Stmt {
   public:
    Stmt() = default;
    Stmt(sqlite3_stmt* st, Entry* entry) : st_(st), entry_(entry) {}
    Stmt(Stmt&& o) noexcept : st_(o.st_), entry_(o.entry_) { o.st_ = nullptr; }
    Stmt& operator=(Stmt&&) = delete;
    ~Stmt();
    sqlite3_stmt* get() const { return st_; }
    // The column metadata of the current result (valid after a step).
    const ColumnMeta& meta();

   private:
    sqlite3_stmt* st_ = nullptr;
    Entry* entry_ = nullptr;  // null: a one-off statement, finalised at the end
    ColumnMeta local_;
  };

  // Statements kept prepared per connection; a statement text used by the
  // running code is a small fixed set, so 256 covers the hot paths with room.
  static constexpr std::size_t kStatementCacheSize = 256;

  explicit Connection(sqlite3* h) : h_(h) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return h_; }
  // While `*retenido` holds, closing this connection copies nothing from the
  // log into the database file (SQLite would, closing the last connection).
  void sinCheckpointAlCerrarMientras(std::shared_ptr<const std::atomic<bool>> retenido) {
    retenido_ = std::move(retenido);
  }

  // Prepares `sql` (translated first, once per text) or takes it from the
  // cache. `rest` receives the translated text after the first statement
  // when the text holds more than one (such a statement is never cached).
  [[nodiscard]] Result<Stmt> prepare(std::string_view sql, std::string* rest = nullptr);
  // Prepares an already translated text without caching (multi-statement
  // tails, settings).
  [[nodiscard]] Result<Stmt> prepareRaw(std::string_view translated, std::string* rest);

  [[nodiscard]] Result<ExecResult> exec(std::string_view sql, const Args& args);
  [[nodiscard]] Status forEach(std::string_view sql, const Args& args,
                               const std::function<bool(const Row&)>& fn);
  [[nodiscard]] Result<Rows> query(std::string_view sql, const Args& args);
  // Runs a statement that must not be translated (BEGIN, COMMIT, PRAGMA).
  // BEGIN, BEGIN IMMEDIATE, COMMIT and ROLLBACK stay prepared: every
  // transaction runs two of them, and parsing BEGIN IMMEDIATE costs more
  // than running it.
  [[nodiscard]] Status execPlain(const char* sql);

 private:
  struct Entry {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;
    std::list<std::string>::iterator pos;
    ColumnMeta meta;
  };
  // The cache's entry for `sql`, or null. Most texts are literals passed
  // from the same place each time, so a small table keyed by the text's
  // address and length answers first; its slot is believed only when the
  // cached text is byte for byte `sql` (an address can be reused by another
  // text), else the map, keyed by the whole text, decides.
  std::pair<const std::string, Entry>* buscar(std::string_view sql);
  void evict();

  struct Atajo {
    const char* datos = nullptr;
    std::size_t largo = 0;
    std::pair<const std::string, Entry>* entrada = nullptr;
  };
  static constexpr std::size_t kAtajos = 128;
  static std::size_t ranura(std::string_view sql) {
    const auto p = reinterpret_cast<std::uintptr_t>(sql.data());
    return ((p >> 3) ^ (p >> 11) ^ sql.size()) % kAtajos;
  }

  sqlite3* h_;
  std::shared_ptr<const std::atomic<bool>> retenido_;
  std::array<sqlite3_stmt*, 4> control_{};  // the texts of kControl (db.cpp), prepared on first use
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> cache_;
  std::list<std::string> lru_;  // front = most recently used
  std::array<Atajo, kAtajos> atajos_{};  // emptied whenever an entry leaves the map
};

// A connection for the translator's key lookups: an idle connection of the
// pool when there is one, otherwise a short-lived extra one, so a lookup
// never waits behind callers that hold every pooled connection.
class LookupLease {
 public:
  LookupLease(Pool::Impl* pool, std::unique_ptr<Connection> c, bool pooled)
      : pool_(pool), c_(std::move(c)), pooled_(pooled) {}
  LookupLease(LookupLease&&) = default;
  ~LookupLease();
  Connection& conn() { return *c_; }

 private:
  Pool::Impl* pool_;
  std::unique_ptr<Connection> c_;
  bool pooled_;
};
[[nodiscard]] Result<LookupLease> leaseForLookup(Pool& pool);

// The translated text of `sql`, from the process-wide cache.
std::string translateCached(std::string_view sql);
void clearTranslationCache();

// Date columns come back as RFC 3339 text; nullopt when `stored` is not a
// date this reader knows (the value then stays as stored).
std::optional<std::string> dateToRFC3339(std::string_view stored);

}  // namespace kovra::db::detail

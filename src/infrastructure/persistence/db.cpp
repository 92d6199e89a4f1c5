// The connection pool over the one SQLite file. Invariants this file keeps:
//  1. A connection is used by one caller at a time: it is leased, used and
//     given back; a caller that finds all 25 leased waits for one.
//  2. Every statement text passes the MySQL-to-SQLite translator before
//     SQLite prepares it; the prepared statement is then kept per
//     connection, so a text is translated and prepared once per connection.
//  3. Every transaction is BEGIN IMMEDIATE and ends on the connection that
//     began it; a transaction dropped without commit is rolled back before
//     its connection goes back to the pool.
//  4. Write transactions of this process, and writes run outside one through
//     Pool::exec, take turns in the order they asked
//     (Pool::Impl::tomarTurno) before BEGIN IMMEDIATE, so they queue instead
//     of polling SQLite's busy handler, whose sleeps grow to 100 ms while
//     the lock changes hands every millisecond. The wait is bounded by the
//     busy timeout and fails as a busy database would. Other processes still
//     meet the busy handler.
//  5. The WAL is checkpointed by the pool's own checkpointer thread, not by
//     the connection whose commit filled it, so a commit never pays for
//     copying the log into the database file (see ganchoWal), nor for
//     syncing it or cutting its file back (see arrancarCheckpointer).
#include "infrastructure/persistence/db.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "infrastructure/persistence/sqlite_conn.h"
#include "infrastructure/persistence/wal_agrupado.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::db {

using detail::Connection;


// ---------------------------------------------------------------- values

std::string Value::text() const {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Blob& b) const { return std::string(b.begin(), b.end()); }
  };
  return std::visit(V{}, v_);
}

namespace {
double parseDouble(std::string_view s) {
  std::string t(trimView(s));
  return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
}
}  // namespace

std::int64_t Value::integer() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  if (std::holds_alternative<std::monostate>(v_)) return 0;
  std::string s = text();
  std::string_view t = trimView(s);
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec == std::errc() && p == t.data() + t.size()) return out;
  return static_cast<std::int64_t>(parseDouble(t));
}

double Value::real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (std::holds_alternative<std::monostate>(v_)) return 0.0;
  return parseDouble(text());
}

const Value& Row::operator[](std::string_view column) const {
  static const Value kNull;
  if (!cols_) return kNull;
  for (std::size_t i = 0; i < cols_->size() && i < vals_.size(); ++i) {
    if (igualSinCasoAscii((*cols_)[i], column)) return vals_[i];
  }
  return kNull;
}

const std::vector<std::string>& Row::columns() const {
  static const std::vector<std::string> kNone;
  return cols_ ? *cols_ : kNone;
}

Result<std::optional<Row>> Executor::queryRow(std::string_view sql, const Args& args) {
  std::optional<Row> out;
  TRY_VOID(forEach(sql, args, [&](const Row& r) {
    // Both executors hand the callback a temporary row of their own, so
    // taking it over saves copying every value.
    out = std::move(const_cast<Row&>(r));
    return false;
  }));
  return out;
}

Result<std::optional<Value>> Executor::scalar(std::string_view sql, const Args& args) {
  ASSIGN_OR_RETURN(auto row, queryRow(sql, args));
  if (!row || row->size() == 0) return std::optional<Value>{};
  return std::optional<Value>((*row)[0]);
}

bool esViolacionUnica(const Error& e) {
  if (is(e, ErrorKind::UniqueViolation)) return true;
  std::string low = e.message();
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low.find("unique constraint failed") != std::string::npos;
}

// ---------------------------------------------------------------- errors

namespace detail {

Error sqliteErrorText(int rc, std::string_view message, int sysErrno) {
  const int primary = rc & 0xff;
  std::string desc = sqlite3_errstr(primary);
  std::string text = message == desc ? fmt::format("{} ({})", desc, rc)
                                     : fmt::format("{}: {} ({})", desc, message, rc);
  if (rc == SQLITE_BUSY) text += " (SQLITE_BUSY)";
  ErrorKind kind = ErrorKind::Generic;
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
    kind = ErrorKind::UniqueViolation;
  else if (rc == SQLITE_CONSTRAINT_FOREIGNKEY || rc == SQLITE_CONSTRAINT_TRIGGER)
    kind = ErrorKind::Integrity;
  else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    kind = ErrorKind::Busy;
  else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
    kind = ErrorKind::BaseDanada;
  // A full disk or a refused write or sync: the statement failed, and the
  // user reads that the save was not made and why (the disk, not the data).
  if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && sysErrno == ENOSPC))
    return errorDeDisco(ENOSPC, "la base de datos no guardó el cambio", text);
  if (primary == SQLITE_IOERR)
    return errorDeDisco(EIO, "la base de datos no guardó el cambio", text);
  return Error(std::move(text), kind);
}

Error sqliteError(sqlite3* handle, int rc) {
  return sqliteErrorText(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc & 0xff),
                         handle ? sqlite3_system_errno(handle) : 0);
}

// ---------------------------------------------------------------- dates

namespace {
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

// Accepted: YYYY-MM-DD, then optionally [ T]HH:MM[:SS[.fraction]] and a
// zone (Z or ±HH:MM). Without a zone the value is taken as UTC.
std::optional<std::string> dateToRFC3339(std::string_view s) {
  s = trimView(s);
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > diasDelMes(y, mo)) return std::nullopt;
  std::size_t p = 10;
  std::string frac, zone = "Z";
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return std::nullopt;
    if (!digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, mi))
      return std::nullopt;
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, se)) return std::nullopt;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        ++p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) frac += s[p++];
        if (frac.empty() || frac.size() > 9) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    if (p < s.size()) {
      std::string_view z = s.substr(p);
      int zh, zm;
      if (z == "Z") {
      } else if (z.size() == 6 && (z[0] == '+' || z[0] == '-') && digits(z, 1, 2, zh) && z[3] == ':' &&
                 digits(z, 4, 2, zm) && zh < 24 && zm < 60) {
        if (zh != 0 || zm != 0) zone = std::string(z);
      } else {
        return std::nullopt;
      }
    }
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{}", y, mo, d, h, mi, se,
                     frac.empty() ? "" : ".", frac, zone);
}

// ---------------------------------------------------------------- connection

Connection::Stmt::~Stmt() {
  if (!st_) return;
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  if (entry_) entry_->inUse = false;
  else sqlite3_finalize(st_);
}

bool Connection::ColumnMeta::matches(sqlite3_stmt* st) const {
  // A statement re-prepared after a schema change may name other columns.
  const int n = sqlite3_column_count(st);
  if (!names || static_cast<int>(names->size()) != n) return false;
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    const char* decl = sqlite3_column_decltype(st, i);
    if ((*names)[static_cast<std::size_t>(i)] != (name ? name : "") ||
        decls[static_cast<std::size_t>(i)] != (decl ? decl : ""))
      return false;
  }
  return true;
}

Connection::~Connection() {
  if (retenido_ && retenido_->load()) sqlite3_db_config(h_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  for (sqlite3_stmt* st : control_) sqlite3_finalize(st);
  for (auto& [k, e] : cache_) sqlite3_finalize(e.st);
  cache_.clear();
  sqlite3_close_v2(h_);
}

void Connection::evict() {
  for (auto it = lru_.end(); cache_.size() > kStatementCacheSize && it != lru_.begin();) {
    --it;
    auto e = cache_.find(*it);
    if (e->second.inUse) continue;
    sqlite3_finalize(e->second.st);
    cache_.erase(e);
    it = lru_.erase(it);
  }
}

namespace {
bool blankTail(const char* tail) {
  for (; tail && *tail; ++tail)
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
  return true;
}
}  // namespace

Result<Connection::Stmt> Connection::prepareRaw(std::string_view translated, std::string* rest) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(h_, translated.data(), static_cast<int>(translated.size()), &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(h_, rc));
  const char* end = translated.data() + translated.size();
  if (rest) {
    rest->clear();
    if (tail && tail < end && !blankTail(std::string(tail, end).c_str())) rest->assign(tail, end);
  }
  return Stmt(st, nullptr);
}

Result<Connection::Stmt> Connection::prepare(std::string_view sql, std::string* rest) {
  if (rest) rest->clear();
  if (auto it = cache_.find(sql); it != cache_.end()) {
    if (!it->second.inUse) {
      it->second.inUse = true;
      lru_.splice(lru_.begin(), lru_, it->second.pos);
      return Stmt(it->second.st, &it->second);
    }
    // The same text is already running on this connection (a nested
    // forEach): a one-off copy serves the inner run.
    std::string translated = translateCached(sql);
    return prepareRaw(translated, rest);
  }
  std::string translated = translateCached(sql);
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(h_, translated.c_str(), static_cast<int>(translated.size() + 1),
                              SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(h_, rc));
  if (!blankTail(tail) || st == nullptr) {
    // Several statements in one text, or none: run once, not cached.
    if (rest && !blankTail(tail)) rest->assign(tail);
    return Stmt(st, nullptr);
  }
  lru_.emplace_front(sql);
  auto [pos, added] = cache_.emplace(std::string(sql), Entry{st, true, lru_.begin(), {}});
  evict();
  return Stmt(st, &pos->second);
}

namespace {

Status bindArgs(sqlite3* h, sqlite3_stmt* st, const Args& args) {
  const int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(args.size()))
    return failf("sql: expected {} arguments, got {}", want, args.size());
  for (int i = 0; i < want; ++i) {
    const auto& v = args[static_cast<std::size_t>(i)].raw();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(st, i + 1);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      // A negative zero is stored as zero: no stored figure reads "-0".
      rc = sqlite3_bind_double(st, i + 1, *d == 0 ? 0.0 : *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(st, i + 1, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&v)) {
      rc = b->empty() ? sqlite3_bind_zeroblob(st, i + 1, 0)
                      : sqlite3_bind_blob64(st, i + 1, b->data(), b->size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return std::unexpected(sqliteError(h, rc));
  }
  return {};
}

bool isDateDecl(const char* decl) {
  if (!decl) return false;
  std::string d(decl);
  std::transform(d.begin(), d.end(), d.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return d == "date" || d == "datetime" || d == "timestamp";
}

}  // namespace

Connection::ColumnMeta Connection::ColumnMeta::of(sqlite3_stmt* st) {
  ColumnMeta m;
  const int n = sqlite3_column_count(st);
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    const char* decl = sqlite3_column_decltype(st, i);
    names->emplace_back(name ? name : "");
    m.decls.emplace_back(decl ? decl : "");
    m.dates.push_back(isDateDecl(decl));
  }
  m.names = std::move(names);
  return m;
}

const Connection::ColumnMeta& Connection::Stmt::meta() {
  ColumnMeta& m = entry_ ? entry_->meta : local_;
  const int reprepared = sqlite3_stmt_status(st_, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (m.names && m.reprepared == reprepared) return m;
  if (!m.matches(st_)) m = ColumnMeta::of(st_);
  m.reprepared = reprepared;
  return m;
}

struct LectorDeFilas {
  // Column i of the statement's current row into the row's value i: a
  // date column's text as RFC 3339 where it reads as a date; a text or
  // blob is copied into the buffer the value already holds.
  static void leer(Row& fila, sqlite3_stmt* st, int i, bool dateCol) {
    Value::Variant& v = fila.vals_[static_cast<std::size_t>(i)].v_;
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER:
        v = static_cast<std::int64_t>(sqlite3_column_int64(st, i));
        return;
      case SQLITE_FLOAT:
        v = sqlite3_column_double(st, i);
        return;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        std::string_view t(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        std::optional<std::string> d;
        if (dateCol) d = dateToRFC3339(t);
        if (d) t = *d;
        if (auto* s = std::get_if<std::string>(&v))
          s->assign(t);
        else
          v.emplace<std::string>(t);
        return;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
        const auto len = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
        if (auto* b = std::get_if<Blob>(&v))
          b->assign(p, p + len);
        else
          v.emplace<Blob>(p, p + len);
        return;
      }
      default:
        v = std::monostate{};
    }
  }
};

namespace {
constexpr const char* kControl[] = {"BEGIN", "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
}  // namespace

Status Connection::execPlain(const char* sql) {
  static_assert(std::size(kControl) == std::tuple_size_v<decltype(control_)>);
  for (std::size_t i = 0; i < std::size(kControl); ++i) {
    if (std::strcmp(sql, kControl[i]) != 0) continue;
    sqlite3_stmt*& st = control_[i];
    if (st == nullptr) {
      const int rc = sqlite3_prepare_v3(h_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        st = nullptr;
        return std::unexpected(sqliteError(h_, rc));
      }
    }
    const int rc = sqlite3_step(st);
    Status out = rc == SQLITE_DONE ? Status{} : Status(std::unexpected(sqliteError(h_, rc)));
    sqlite3_reset(st);
    return out;
  }
  std::string rest;
  ASSIGN_OR_RETURN(Stmt st, prepareRaw(sql, &rest));
  if (!st.get()) return {};
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqliteError(h_, rc));
  return {};
}

Result<ExecResult> Connection::exec(std::string_view sql, const Args& args) {
  std::string rest;
  ASSIGN_OR_RETURN(Stmt st, prepare(sql, &rest));
  ExecResult out;
  if (!st.get()) return out;
  TRY_VOID(bindArgs(h_, st.get(), args));
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqliteError(h_, rc));
  out.rowsAffected = sqlite3_changes64(h_);
  out.lastInsertId = sqlite3_last_insert_rowid(h_);
  // Further statements of the same text (already translated) run in order,
  // without values: a text with placeholders is one statement.
  while (!rest.empty()) {
    std::string next = std::move(rest);
    ASSIGN_OR_RETURN(Stmt more, prepareRaw(next, &rest));
    if (!more.get()) break;
    while ((rc = sqlite3_step(more.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(h_, rc));
    out.rowsAffected = sqlite3_changes64(h_);
    out.lastInsertId = sqlite3_last_insert_rowid(h_);
  }
  return out;
}

Status Connection::forEach(std::string_view sql, const Args& args,
                           const std::function<bool(const Row&)>& fn) {
  ASSIGN_OR_RETURN(Stmt st, prepare(sql));
  if (!st.get()) return {};
  TRY_VOID(bindArgs(h_, st.get(), args));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) {
    // Taken after the first step: a step may re-prepare the statement.
    const ColumnMeta& meta = st.meta();
    const std::size_t n = meta.names->size();
    // One row for the whole result, refilled in place for each step: a
    // column keeps its text's buffer from the row before, so a page of rows
    // costs no allocation per row or per text. The callback sees the row
    // only during its call (it copies what it keeps).
    Row fila(meta.names, std::vector<Value>(n));
    do {
      for (std::size_t i = 0; i < n; ++i) LectorDeFilas::leer(fila, st.get(), static_cast<int>(i), meta.dates[i]);
      if (!fn(fila)) return {};
    } while ((rc = sqlite3_step(st.get())) == SQLITE_ROW);
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqliteError(h_, rc));
  return {};
}

Result<Rows> Connection::query(std::string_view sql, const Args& args) {
  Rows out;
  TRY_VOID(forEach(sql, args, [&](const Row& r) {
    if (out.rows.empty()) out.columns = r.columns();
    out.rows.push_back(r);
    return true;
  }));
  if (out.rows.empty()) {
    // Column names even for an empty result.
    ASSIGN_OR_RETURN(Stmt st, prepare(sql));
    if (st.get())
      for (int i = 0; i < sqlite3_column_count(st.get()); ++i)
        out.columns.emplace_back(sqlite3_column_name(st.get(), i));
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------- pool

// Pool limits: at most 25 open connections, all of them may stay idle, and
// none is closed for its age.
static constexpr int kMaxOpen = 25;

// The WAL is checkpointed once it holds this many pages (SQLite's own
// automatic threshold), by the checkpointer; only a pool without one has
// its commits checkpoint, as SQLite would.
static constexpr int kPaginasCheckpoint = 1000;
// After a checkpoint that a reader held back, the next one waits for a
// connection to come back to the pool (a reader finishing), at most this
// often.
static constexpr std::chrono::milliseconds kPausaTrasLector{20};
// A passive checkpoint that runs beside the writers never catches the log's
// very end, and the log starts over from its beginning only after one did.
// Once the log holds this many pages, the checkpointer copies the few pages
// left under a write turn, so the next writer can start the log over.
static constexpr int kPaginasParaReiniciar = 3 * kPaginasCheckpoint;
// What may still be left in the log when the checkpointer takes a write
// turn to copy it: a copy beside the writers is repeated while it leaves
// more, so the part that holds the writers back stays a few milliseconds.
static constexpr int kPaginasBajoTurno = 256;
// The log's file is cut back to this size, by the checkpointer, once the
// writers have paused for kPausaParaRecortar; freeing the blocks of a log
// that grew behind a long reader (hundreds of megabytes after a dump) takes
// a tenth of a second or more, which no save should wait for.
static constexpr std::uintmax_t kTopeArchivoLog = 16 << 20;
static constexpr std::chrono::milliseconds kPausaParaRecortar{250};

struct Pool::Impl {
  std::string path;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;
  int open = 0;
  bool closed = false;

  // The checkpointer: woken by the WAL hook of any connection, it runs a
  // passive checkpoint on a connection of its own. A passive checkpoint
  // takes no write lock, so writers go on while it copies; it syncs the
  // log before and the database file after, exactly as the automatic one.
  std::mutex ckMu;
  std::condition_variable_any ckCv;
  bool ckPedido = false;
  bool ckActivo = false;
  int ckPedidoEn = 0;  // log size at the last request; a smaller one: the log started over
  // The last checkpoint left pages behind a reader: the next connection
  // given back (that reader, maybe) asks for another.
  std::atomic<bool> ckTrasLector{false};
  std::chrono::steady_clock::time_point ckUltimoTrasLector;
  std::jthread ckHilo;
  // When the last write turn ended (steady clock, in nanoseconds): the
  // checkpointer cuts the log's file back only after a pause of the writers.
  std::atomic<std::int64_t> finUltimoTurno{0};

  // The turns of write transactions (invariant 4): tickets served in
  // order; a ticket whose holder gave up waiting is skipped.
  std::mutex relojMu;
  Reloj reloj;

  // Set once the background check of the file finds it damaged: every
  // write turn is refused with this text from then on.
  std::mutex rehusoMu;
  std::optional<std::string> rehuso;
  // Nothing is copied from the log into the database file while it holds:
  // not by the checkpointer, a commit, nor the close of the last
  // connection (retenerCheckpoints).
  std::shared_ptr<std::atomic<bool>> sinCheckpoint = std::make_shared<std::atomic<bool>>(false);

  std::mutex turnoMu;
  std::condition_variable turnoCv;
  std::uint64_t turnoSiguiente = 0;
  std::uint64_t turnoActual = 0;
  std::set<std::uint64_t> turnosAbandonados;

  Result<std::unique_ptr<Connection>> openConnection();
  Result<std::unique_ptr<Connection>> lease();
  void giveBack(std::unique_ptr<Connection> c);
  [[nodiscard]] Status tomarTurno();
  void soltarTurno();
  void arrancarCheckpointer();
  void pararCheckpointer();
  // Cuts the log's file back when the writers pause; true when it is (or
  // already was) within its size.
  bool recortarLog(Connection& conn, const std::string& wal);
  // True when the checkpointer took the request (or had one for these pages).
  bool pedirCheckpoint(int paginas);
  void pedirTrasLector();
};

namespace {

// Installed on every connection in place of SQLite's automatic checkpoint,
// which would run inside the commit that crossed the threshold. A commit
// never copies the log itself while the checkpointer runs: behind a long
// reader that copy could not shorten the log anyway, and once the reader
// left it would be the whole log, paid by one save.
int ganchoWal(void* arg, sqlite3* h, const char* base, int paginas) {
  if (paginas < kPaginasCheckpoint) return SQLITE_OK;
  auto* pool = static_cast<Pool::Impl*>(arg);
  if (pool->sinCheckpoint->load()) return SQLITE_OK;
  if (pool->pedirCheckpoint(paginas)) return SQLITE_OK;
  (void)sqlite3_wal_checkpoint_v2(h, base, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

// The busy timeout of the connections, which bounds the wait for a turn too.
static constexpr std::chrono::milliseconds kEsperaTurno{10000};

Status Pool::Impl::tomarTurno() {
  {
    std::lock_guard g(rehusoMu);
    if (rehuso) return std::unexpected(Error(*rehuso, ErrorKind::BaseDanada));
  }
  std::unique_lock lk(turnoMu);
  const std::uint64_t mio = turnoSiguiente++;
  if (turnoCv.wait_for(lk, kEsperaTurno, [&] { return turnoActual == mio; })) return {};
  // Given up: the ticket is skipped when its turn comes.
  turnosAbandonados.insert(mio);
  return std::unexpected(detail::sqliteErrorText(SQLITE_BUSY, "database is locked"));
}

void Pool::Impl::soltarTurno() {
  finUltimoTurno = std::chrono::steady_clock::now().time_since_epoch().count();
  {
    std::lock_guard g(turnoMu);
    ++turnoActual;
    while (turnosAbandonados.erase(turnoActual) > 0) ++turnoActual;
  }
  turnoCv.notify_all();
}

bool Pool::Impl::pedirCheckpoint(int paginas) {
  {
    std::lock_guard g(ckMu);
    if (!ckActivo) return false;
    // Once per threshold's worth of new pages, as SQLite would.
    if (paginas < ckPedidoEn) ckPedidoEn = 0;
    if (ckPedidoEn > 0 && paginas - ckPedidoEn < kPaginasCheckpoint) return true;
    ckPedidoEn = paginas;
    ckPedido = true;
  }
  ckCv.notify_one();
  return true;
}

void Pool::Impl::pedirTrasLector() {
  {
    std::lock_guard g(ckMu);
    const auto ahora = std::chrono::steady_clock::now();
    if (!ckActivo || ckPedido || ahora - ckUltimoTrasLector < kPausaTrasLector) return;
    ckUltimoTrasLector = ahora;
    ckTrasLector = false;
    ckPedido = true;
  }
  ckCv.notify_one();
}

namespace {

// The log's file synced (its data), as a checkpoint would before copying.
void sincronizarLog(const std::string& wal) {
  const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  ::close(fd);
}

std::uintmax_t tamanoArchivo(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

}  // namespace

void Pool::Impl::arrancarCheckpointer() {
  auto c = openConnection();
  if (!c) return;  // the commits keep checkpointing themselves
  // Its checkpoints never wait on a lock: a passive one takes none that
  // waits, and the one that cuts the log back answers busy at once when a
  // reader still needs the log.
  sqlite3_busy_timeout((*c)->handle(), 0);
  {
    std::lock_guard g(ckMu);
    ckActivo = true;
  }
  ckHilo = std::jthread([this, conn = std::shared_ptr<Connection>(std::move(*c))](std::stop_token stop) {
    const std::string wal = path + "-wal";
    int copiadasAntes = -1;     // what the last checkpoint left copied
    int sincronizadoHasta = 0;  // the log's pages synced behind a reader
    bool recortar = false;      // the log's file is over its size
    for (;;) {
      {
        std::unique_lock lk(ckMu);
        if (recortar) {
          ckCv.wait_for(lk, stop, kPausaParaRecortar, [&] { return ckPedido; });
        } else {
          ckCv.wait(lk, stop, [&] { return ckPedido; });
        }
        if (stop.stop_requested()) return;
        if (!ckPedido) {
          lk.unlock();
          recortar = !recortarLog(*conn, wal);
          continue;
        }
        ckPedido = false;
      }
      if (sinCheckpoint->load()) continue;
      // A busy answer (another checkpoint, a backup) is left for the next
      // request.
      int enLog = 0, copiadas = 0;
      int rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &enLog, &copiadas);
      // A reader's snapshot stops the copy where it began; a copy that got
      // no further than the last one is that, and a write turn would not
      // get it further either. Otherwise what the writers added meanwhile
      // is copied beside them again, until what is left is small.
      const bool retenido = rc == SQLITE_OK && copiadas < enLog && copiadas == copiadasAntes;
      for (int vuelta = 0; rc == SQLITE_OK && !retenido && enLog - copiadas > kPaginasBajoTurno && vuelta < 4;
           ++vuelta) {
        const int antes = copiadas;
        rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &enLog, &copiadas);
        if (copiadas <= antes) break;
      }
      if (rc == SQLITE_OK && !retenido && enLog >= kPaginasParaReiniciar && tomarTurno()) {
        (void)sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &enLog, &copiadas);
        soltarTurno();
      }
      copiadasAntes = copiadas;
      if (rc != SQLITE_OK) continue;
      // Pages left in the log past a reader's snapshot are copied once the
      // readers let go, not at the next thousand pages of commits: a long
      // report would otherwise leave the log as large as what was written
      // meanwhile.
      if (copiadas < enLog) {
        ckTrasLector = true;
        // Meanwhile the log is synced as it grows, as the checkpoints would
        // have: otherwise the first checkpoint after the reader syncs all of
        // it at once, and every save's sync waits behind that.
        if (enLog < sincronizadoHasta) sincronizadoHasta = 0;
        if (enLog - sincronizadoHasta >= kPaginasCheckpoint) {
          sincronizarLog(wal);
          sincronizadoHasta = enLog;
        }
      } else {
        sincronizadoHasta = 0;
      }
      if (!recortar) recortar = tamanoArchivo(wal) > kTopeArchivoLog;
    }
  });
}

bool Pool::Impl::recortarLog(Connection& conn, const std::string& wal) {
  if (sinCheckpoint->load() || tamanoArchivo(wal) <= kTopeArchivoLog) return true;
  const auto pausa = std::chrono::steady_clock::now().time_since_epoch() -
                     std::chrono::steady_clock::duration(finUltimoTurno.load());
  if (pausa < kPausaParaRecortar) return false;
  {
    // Nothing waits for a turn, nor holds one.
    std::lock_guard g(turnoMu);
    if (turnoSiguiente != turnoActual) return false;
  }
  // What the log holds is copied beside the writers first, so the turn
  // below only starts the log over and cuts it.
  if (sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
    return false;
  if (!tomarTurno()) return false;
  // Copies what is left, starts the log over and cuts its file to nothing;
  // busy (a reader still on the log, another process writing) leaves it
  // for the next pause.
  const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  soltarTurno();
  return rc == SQLITE_OK;
}

void Pool::Impl::pararCheckpointer() {
  {
    std::lock_guard g(ckMu);
    ckActivo = false;
  }
  if (ckHilo.joinable()) {
    ckHilo.request_stop();
    ckHilo.join();
  }
}

namespace {
Error closedError() { return Error("sql: database is closed"); }

// bolivares(amount, currency, rate): the core's bolivaresDe, so a sum of
// documents in SQL converts each document exactly as its vouchers did. A
// NULL amount stays NULL (SUM skips it); a NULL currency is the bolívar and
// a NULL rate is no rate.
void funcionBolivares(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const double monto = sqlite3_value_double(v[0]);
  std::string_view moneda;
  if (sqlite3_value_type(v[1]) != SQLITE_NULL)
    if (const auto* t = sqlite3_value_text(v[1]))
      moneda = std::string_view(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
  const double tasa = sqlite3_value_type(v[2]) == SQLITE_NULL ? 0 : sqlite3_value_double(v[2]);
  sqlite3_result_double(ctx, bolivaresDe(monto, moneda, tasa));
}
}  // namespace

void registrarFuncionesSQL(sqlite3* h) {
  // Innocuous and deterministic: it may appear in a report's statement,
  // which the guard's connections run with untrusted schemas refused.
  sqlite3_create_function_v2(h, "bolivares", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             funcionBolivares, nullptr, nullptr, nullptr);
}

Result<std::unique_ptr<Connection>> Pool::Impl::openConnection() {
  sqlite3* h = nullptr;
  // The log's appends of each transaction go to the file in one write
  // (wal_agrupado.h); SQLite's plain Unix layer if it cannot be had.
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           detail::vfsWalAgrupado());
  auto c = std::make_unique<Connection>(h);  // owns h even on failure
  if (rc != SQLITE_OK) return std::unexpected(detail::sqliteError(h, sqlite3_extended_errcode(h)));
  sqlite3_extended_result_codes(h, 1);
  // The settings, in this order, on every connection.
  // journal_size_limit: a commit that starts the log over never cuts its
  // file back (that is the checkpointer's, once the writers pause); a pool
  // without a checkpointer leaves it as it grew until the file is closed.
  for (const char* s : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=10000", "PRAGMA synchronous=NORMAL",
                        "PRAGMA foreign_keys=1", "PRAGMA journal_size_limit=-1"})
    TRY_VOID(c->execPlain(s));
  registrarFuncionesSQL(h);
  // Replaces the automatic checkpoint (invariant 4).
  sqlite3_wal_hook(h, ganchoWal, this);
  c->sinCheckpointAlCerrarMientras(sinCheckpoint);
  return c;
}

Result<std::unique_ptr<Connection>> Pool::Impl::lease() {
  std::unique_lock lk(mu);
  for (;;) {
    if (closed) return std::unexpected(closedError());
    if (!idle.empty()) {
      auto c = std::move(idle.back());
      idle.pop_back();
      return c;
    }
    if (open < kMaxOpen) break;
    cv.wait(lk);
  }
  ++open;
  lk.unlock();
  auto c = openConnection();
  if (!c) {
    std::lock_guard g(mu);
    --open;
    cv.notify_one();
  }
  return c;
}

void Pool::Impl::giveBack(std::unique_ptr<Connection> c) {
  if (ckTrasLector.load(std::memory_order_relaxed)) pedirTrasLector();
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard g(mu);
    if (closed) {
      --open;
      drop = std::move(c);
    } else {
      idle.push_back(std::move(c));
    }
  }
  cv.notify_one();
}

namespace {
// A leased connection that goes back to its pool when the lease ends.
struct Lease {
  Pool::Impl* pool = nullptr;
  std::unique_ptr<Connection> c;
  Lease() = default;
  Lease(Pool::Impl* p, std::unique_ptr<Connection> conn) : pool(p), c(std::move(conn)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&& o) noexcept {
    reset();
    pool = o.pool;
    c = std::move(o.c);
    return *this;
  }
  ~Lease() { reset(); }
  void reset() {
    if (c && pool) pool->giveBack(std::move(c));
    c.reset();
  }
};

Result<Lease> take(Pool::Impl* p) {
  ASSIGN_OR_RETURN(auto c, p->lease());
  return Lease(p, std::move(c));
}
}  // namespace

namespace detail {
LookupLease::~LookupLease() {
  if (c_ && pooled_) pool_->giveBack(std::move(c_));
}

Result<LookupLease> leaseForLookup(Pool& pool) {
  Pool::Impl* p = pool.impl();
  {
    std::lock_guard g(p->mu);
    if (p->closed) return std::unexpected(closedError());
    if (!p->idle.empty()) {
      auto c = std::move(p->idle.back());
      p->idle.pop_back();
      return LookupLease(p, std::move(c), true);
    }
  }
  ASSIGN_OR_RETURN(auto c, p->openConnection());
  return LookupLease(p, std::move(c), false);
}
}  // namespace detail

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Pool::~Pool() { close(); }

void Pool::close() {
  // The checkpointer first: its connection closes with its thread, and
  // commits from here on checkpoint themselves.
  impl_->pararCheckpointer();
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard g(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
    drop.swap(impl_->idle);
    impl_->open -= static_cast<int>(drop.size());
  }
  impl_->cv.notify_all();
}

const std::string& Pool::path() const { return impl_->path; }

std::chrono::system_clock::time_point Pool::ahora() const {
  Reloj r;
  {
    std::lock_guard g(impl_->relojMu);
    r = impl_->reloj;
  }
  return r ? r() : std::chrono::system_clock::now();
}

void Pool::fijarReloj(Reloj reloj) {
  std::lock_guard g(impl_->relojMu);
  impl_->reloj = std::move(reloj);
}

// A writer's turn (invariant 4), given back when its write ends.
struct Turno {
  Pool::Impl* pool = nullptr;
  Turno() = default;
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;
  ~Turno() { soltar(); }
  void soltar() {
    if (pool) pool->soltarTurno();
    pool = nullptr;
  }
};

namespace {

// Whether a text run outside a transaction may write: everything but a
// query. Only the order of waiting depends on it; a write taken for a read
// still meets the busy handler, as before.
bool puedeEscribir(std::string_view sql) {
  std::size_t i = 0;
  for (;;) {
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r' || sql[i] == '(')) ++i;
    if (sql.substr(i, 2) == "--") {
      const auto fin = sql.find('\n', i);
      if (fin == std::string_view::npos) return false;
      i = fin + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const auto fin = sql.find("*/", i + 2);
      if (fin == std::string_view::npos) return false;
      i = fin + 2;
    } else {
      break;
    }
  }
  std::string palabra;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])) && palabra.size() < 8)
    palabra.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  return palabra != "SELECT" && palabra != "EXPLAIN" && !palabra.empty();
}

}  // namespace

Result<ExecResult> Pool::exec(std::string_view sql, const Args& args) {
  // A write outside a transaction queues with the write transactions:
  // polling the busy handler, it could lose every hand-over of a steady
  // stream of them and fail after the busy timeout. The turn before the
  // connection, as for a transaction.
  Turno turno;
  if (puedeEscribir(sql)) {
    TRY_VOID(impl_->tomarTurno());
    turno.pool = impl_.get();
  }
  ASSIGN_OR_RETURN(Lease l, take(impl_.get()));
  return l.c->exec(sql, args);
}

Result<Rows> Pool::query(std::string_view sql, const Args& args) {
  ASSIGN_OR_RETURN(Lease l, take(impl_.get()));
  return l.c->query(sql, args);
}

Status Pool::forEach(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn) {
  ASSIGN_OR_RETURN(Lease l, take(impl_.get()));
  return l.c->forEach(sql, args, fn);
}

Status Pool::withRawConnection(const std::function<Status(void* sqlite3Handle)>& fn) {
  ASSIGN_OR_RETURN(Lease l, take(impl_.get()));
  return fn(l.c->handle());
}

Status comprobacionRapida(Pool& pool, std::stop_token parar) {
  return pool.withRawConnection([&](void* h) -> Status {
    auto* c = static_cast<sqlite3*>(h);
    const auto detenida = [] {
      return std::unexpected(Error("comprobación interrumpida por el apagado", ErrorKind::Stopped));
    };
    if (parar.stop_requested()) return detenida();
    // A check of a big file takes seconds, most of them inside the one
    // step that walks every b-tree, where no progress handler runs: a stop
    // interrupts the connection from the stopping thread, at once. The
    // progress handler covers the steps around that walk (and a stop that
    // came just before the statement began, which SQLite's start clears).
    if (parar.stop_possible())
      sqlite3_progress_handler(
          c, 100, [](void* p) -> int { return static_cast<std::stop_token*>(p)->stop_requested() ? 1 : 0; }, &parar);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, "PRAGMA quick_check", -1, &st, nullptr);
    std::string primero;
    int filas = 0;
    if (rc == SQLITE_OK) {
      std::stop_callback interrumpir(parar, [c] { sqlite3_interrupt(c); });
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st, 0);
        if (filas++ == 0) primero = v ? reinterpret_cast<const char*>(v) : "";
      }
    }
    const std::string err = sqlite3_errmsg(c);
    sqlite3_finalize(st);
    if (parar.stop_possible()) sqlite3_progress_handler(c, 0, nullptr, nullptr);
    if (rc == SQLITE_DONE && filas == 1 && primero == "ok") return {};
    // A walk cut short may report pages it never reached: after a stop,
    // nothing is said about the file.
    if (rc == SQLITE_INTERRUPT || parar.stop_requested()) return detenida();
    // A damaged page may stop the check itself (SQLITE_CORRUPT): that is
    // the same finding.
    if (rc != SQLITE_DONE) return std::unexpected(Error(err, ErrorKind::Integrity));
    if (filas > 1) primero += fmt::format(" (y {} problemas más)", filas - 1);
    return std::unexpected(Error(primero.empty() ? std::string("sin resultado") : primero, ErrorKind::Integrity));
  });
}

void Pool::rehusarEscrituras(std::string mensaje) {
  std::lock_guard g(impl_->rehusoMu);
  impl_->rehuso = std::move(mensaje);
  // The file is left as it was found: not even the log goes into it.
  impl_->sinCheckpoint->store(true);
}

void Pool::retenerCheckpoints() { impl_->sinCheckpoint->store(true); }

void Pool::permitirCheckpoints() {
  std::lock_guard g(impl_->rehusoMu);
  if (!impl_->rehuso) impl_->sinCheckpoint->store(false);
}

std::optional<std::string> Pool::escriturasRehusadas() const {
  std::lock_guard g(impl_->rehusoMu);
  return impl_->rehuso;
}

// ---------------------------------------------------------------- transactions

struct Tx::Impl {
  std::shared_ptr<Pool> pool;  // keeps the pool alive while the lease lasts
  Turno turno;                 // held by write transactions (destroyed after the lease)
  Lease lease;
  bool active = true;
};

Tx::Tx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    rollback();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
Tx::~Tx() { rollback(); }

bool Tx::active() const { return impl_ && impl_->active; }

std::chrono::system_clock::time_point Tx::ahora() const {
  return impl_ && impl_->pool ? impl_->pool->ahora() : std::chrono::system_clock::now();
}

namespace {
Error txDone() { return Error("sql: transaction has already been committed or rolled back"); }
}  // namespace

Result<ExecResult> Tx::exec(std::string_view sql, const Args& args) {
  if (!active()) return std::unexpected(txDone());
  return impl_->lease.c->exec(sql, args);
}

Result<Rows> Tx::query(std::string_view sql, const Args& args) {
  if (!active()) return std::unexpected(txDone());
  return impl_->lease.c->query(sql, args);
}

Status Tx::forEach(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn) {
  if (!active()) return std::unexpected(txDone());
  return impl_->lease.c->forEach(sql, args, fn);
}

Status Tx::commit() {
  if (!active()) return std::unexpected(txDone());
  auto st = impl_->lease.c->execPlain("COMMIT");
  if (!st) {
    // A commit that did not happen leaves nothing half-applied.
    if (!sqlite3_get_autocommit(impl_->lease.c->handle())) (void)impl_->lease.c->execPlain("ROLLBACK");
  }
  impl_->active = false;
  impl_->lease.reset();
  impl_->turno.soltar();
  return st;
}

Status Tx::commitAsentado() {
  std::shared_ptr<Pool> pool = active() ? impl_->pool : nullptr;
  TRY_VOID(commit());
  return pool ? pool->asentar() : Status{};
}

void Tx::rollback() {
  if (!active()) return;
  if (!sqlite3_get_autocommit(impl_->lease.c->handle())) (void)impl_->lease.c->execPlain("ROLLBACK");
  impl_->active = false;
  impl_->lease.reset();
  impl_->turno.soltar();
}

Status Pool::asentar() {
  const std::string& base = path();
  if (base.empty() || base == ":memory:") return {};
  for (const std::string& ruta : {base + "-wal", base}) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // no log: everything is in the database file
      return std::unexpected(errorDeDisco(errno, fmt::format("no se pudo abrir {} para asentarlo: {}", ruta,
                                                             std::strerror(errno))));
    }
    const int rc = ::fdatasync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0)
      return std::unexpected(errorDeDisco(e, fmt::format("no se pudo asentar {}: {}", ruta, std::strerror(e))));
    return {};
  }
  return {};
}

Result<Tx> Pool::begin() {
  auto impl = std::make_unique<Tx::Impl>();
  // The turn before the connection: a waiting writer holds none.
  TRY_VOID(impl_->tomarTurno());
  impl->turno.pool = impl_.get();
  ASSIGN_OR_RETURN(impl->lease, take(impl_.get()));
  TRY_VOID(impl->lease.c->execPlain("BEGIN IMMEDIATE"));
  impl->pool = shared_from_this();
  return Tx(std::move(impl));
}

Result<Tx> Pool::beginRead() {
  auto impl = std::make_unique<Tx::Impl>();
  ASSIGN_OR_RETURN(impl->lease, take(impl_.get()));
  TRY_VOID(impl->lease.c->execPlain("BEGIN"));
  impl->pool = shared_from_this();
  return Tx(std::move(impl));
}

// ---------------------------------------------------------------- open

namespace {
// A statement that changes several rows inside a larger transaction keeps
// the pages it touches in a statement journal, so that it can be undone on
// its own. SQLite writes that journal to a temporary file once it passes 64
// KiB: an invoice's ledger rows crossed it, and every save created, wrote,
// closed and deleted a file on the writer's path. Up to 8 MiB it stays in
// memory; only a statement that large (a migration's update of a whole
// table) still spills.
// SQLite also counts every allocation it makes under one process-wide
// mutex, for statistics nothing here reads (no heap limit is set); with
// the single writer and a dozen handler threads allocating at once, that
// mutex was the most contended lock of a save and of a page. Without the
// count each connection allocates on its own.
// Set once, before SQLite starts; if something already started it, the
// defaults stay.
void ajustarSQLiteUnaVez() {
  static std::once_flag una;
  std::call_once(una, [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 8 << 20);
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}
}  // namespace

Result<DB> OpenSQLite(const std::string& path) {
  ajustarSQLiteUnaVez();
  auto impl = std::make_unique<Pool::Impl>();
  impl->path = path;
  if (path.empty()) return std::unexpected(Error("sin ruta").wrapped("no se pudo abrir SQLite: "));
  // A new database file is created here first: when the disk refuses it,
  // SQLite would only say it cannot open the file (its read-only retry
  // overwrites the reason), while the operator needs to read that the disk
  // is full. An empty file is a valid new database.
  if (struct stat st{}; ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno == ENOSPC || errno == EDQUOT || errno == EIO) {
      return std::unexpected(errorDeDisco(errno, "no se pudo crear el archivo de la base de datos " + path)
                                 .wrapped("no se pudo abrir SQLite: "));
    }
  }
  DB db(new Pool(std::move(impl)));
  FijarBaseParaPKs(db);
  // The ping: the first connection opens the file and applies the settings.
  auto first = db->impl_->lease();
  if (!first) return std::unexpected(first.error().wrapped("failed to ping sqlite database: "));
  db->impl_->giveBack(std::move(*first));
  db->impl_->arrancarCheckpointer();
  return db;
}

}  // namespace kovra::db

// Values, rows, errors and dates as the database layer gives them, and the
// one SQLite connection: every statement text passes the MySQL-to-SQLite
// translator before SQLite prepares it; the prepared statement is then kept
// per connection, so a text is translated and prepared once per connection.
// The pool that leases connections is in pool.cpp.
#include "infrastructure/persistence/db.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <chrono>

#include "infrastructure/persistence/sqlite_conn.h"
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
  // A kept statement's bindings are left as they are: every run binds all
  // of its parameters again before its first step (bindArgs refuses any
  // other count), and nothing reads a binding between runs.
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
  if (cache_.size() <= kStatementCacheSize) return;
  atajos_.fill(Atajo{});
  for (auto it = lru_.end(); cache_.size() > kStatementCacheSize && it != lru_.begin();) {
    --it;
    auto e = cache_.find(*it);
    if (e->second.inUse) continue;
    sqlite3_finalize(e->second.st);
    cache_.erase(e);
    it = lru_.erase(it);
  }
}

std::pair<const std::string, Connection::Entry>* Connection::buscar(std::string_view sql) {
  Atajo& a = atajos_[ranura(sql)];
  if (a.entrada && a.datos == sql.data() && a.largo == sql.size() &&
      std::memcmp(a.entrada->first.data(), sql.data(), sql.size()) == 0)
    return a.entrada;
  auto it = cache_.find(sql);
  if (it == cache_.end()) return nullptr;
  a = Atajo{sql.data(), sql.size(), &*it};
  return &*it;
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
  if (auto* it = buscar(sql)) {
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
  atajos_[ranura(sql)] = Atajo{sql.data(), sql.size(), &*pos};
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

}  // namespace kovra::db

// The connection pool over the one SQLite file. Invariants this file keeps:
//  1. A connection is used by one caller at a time: it is leased, used and
//     given back; a caller that finds all 25 leased waits for one.
//  2. Every transaction is BEGIN IMMEDIATE and ends on the connection that
//     began it; a transaction dropped without commit is rolled back before
//     its connection goes back to the pool.
//  3. Write transactions of this process, and writes run outside one through
//     Pool::exec, take turns in the order they asked
//     (Pool::Impl::tomarTurno) before BEGIN IMMEDIATE, so they queue instead
//     of polling SQLite's busy handler, whose sleeps grow to 100 ms while
//     the lock changes hands every millisecond. The wait is bounded by the
//     busy timeout and fails as a busy database would. Other processes still
//     meet the busy handler.
//  4. The WAL is checkpointed by the pool's own checkpointer thread, not by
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

// ---------------------------------------------------------------- pool

// Pool limits: at most 25 open connections, all of them may stay idle, and
// none is closed for its age.
static constexpr int kMaxOpen = 25;

// The WAL is checkpointed once it holds this many pages, by the
// checkpointer; only a pool without one has its commits checkpoint. Four
// times SQLite's own threshold: a page many commits rewrite (the end of a
// table whose ids grow, a counter, a month's balance) is copied into the
// file once per checkpoint, so a longer stretch copies fewer pages per
// commit. On the 1M-invoice company one save costs about 15 % less CPU
// than at 1,000 pages (bench/README.md); past 4,000 the gain flattens while
// the log, and what a crash leaves to recover, keep growing.
static constexpr int kPaginasCheckpoint = 4000;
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
// a tenth of a second or more, which no save should wait for. Above what a
// steady stream of saves keeps in it (up to kPaginasParaReiniciar pages,
// some 50 MB, before it starts over), so only a log grown past its usual
// stretch is cut.
static constexpr std::uintmax_t kTopeArchivoLog = 64 << 20;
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
      // readers let go, not after the next kPaginasCheckpoint pages of
      // commits: a long report would otherwise leave the log as large as
      // what was written meanwhile.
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

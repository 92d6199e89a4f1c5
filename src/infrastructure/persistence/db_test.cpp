#include "infrastructure/persistence/db.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "infrastructure/persistence/sqlite_conn.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

using test::TempDir;

TEST(Pool, OpenCreatesTheFileAndAppliesTheSettings) {
  TempDir dir;
  const std::string path = dir.file("nueva.sqlite3");
  ASSERT_FALSE(std::filesystem::exists(path));
  auto db = OpenSQLite(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  struct Case {
    const char* pragma;
    std::string want;
  };
  for (const Case& c : {Case{"PRAGMA journal_mode", "wal"}, Case{"PRAGMA busy_timeout", "10000"},
                        Case{"PRAGMA synchronous", "1"}, Case{"PRAGMA foreign_keys", "1"},
                        Case{"PRAGMA journal_size_limit", "-1"}}) {
    SCOPED_TRACE(c.pragma);
    auto v = (*db)->scalar(c.pragma);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ((*v)->text(), c.want);
  }
}

// SQLite's own allocation count takes one process-wide mutex on every
// malloc; the pool turns it off before SQLite starts, so the writer and the
// readers never queue on it. With the count off the figure stays 0 however
// much the connections allocate.
TEST(Pool, SQLiteNoCuentaSuMemoriaBajoUnCandadoGlobal) {
  TempDir dir;
  auto db = OpenSQLite(dir.file("cuenta.sqlite3"));
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (x TEXT)"));
  ASSERT_TRUE((*db)->exec("INSERT INTO t VALUES (?)", {std::string(100000, 'x')}));
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

// Every connection converts a sum of documents as their vouchers do.
TEST(Pool, BolivaresSumsEachDocumentConverted) {
  TempDir dir;
  auto db = OpenSQLite(dir.file("b.sqlite3"));
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->exec("CREATE TABLE d (m REAL, c TEXT, t REAL)"));
  // 11.95 USD at 50 = 597.50; 116 VES; 1.01 USD at 36.55 = 36.92 (36.9155);
  // a NULL amount is skipped; NULL currency is the bolívar.
  ASSERT_TRUE((*db)->exec("INSERT INTO d VALUES (11.95, 'USD', 50), (116, 'VES', 50), (1.01, 'usd', 36.55), "
                          "(NULL, 'USD', 50), (4, NULL, NULL)"));
  auto v = (*db)->scalar("SELECT SUM(bolivares(m, c, t)) FROM d");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_DOUBLE_EQ((*v)->real(), 597.5 + 116 + 36.92 + 4);
}

TEST(Pool, OpenFailsOnWhatIsNotADatabase) {
  TempDir dir;
  {
    std::ofstream f(dir.file("basura.sqlite3"));
    f << std::string(4096, 'x');
  }
  auto bad = OpenSQLite(dir.file("basura.sqlite3"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to ping sqlite database: file is not a database (26)");
  // A damaged file is told apart from one that cannot be opened: the start
  // names the backup to restore for the first only.
  EXPECT_TRUE(is(bad.error(), ErrorKind::BaseDanada));
  auto missing = OpenSQLite(dir.file("no/existe/x.sqlite3"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to ping sqlite database: unable to open database file (14)");
  EXPECT_FALSE(is(missing.error(), ErrorKind::BaseDanada));
}

// Error texts are matched by other code, so their exact form is the contract.
TEST(Pool, ErrorTextsAndKinds) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("e.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT UNIQUE)"));
  ASSERT_TRUE(db->exec("CREATE TABLE child (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id))"));
  ASSERT_TRUE(db->exec("CREATE TABLE guarded (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db->exec("CREATE TRIGGER g BEFORE DELETE ON guarded BEGIN SELECT RAISE(ABORT, 'No se puede.'); END"));
  ASSERT_TRUE(db->exec("INSERT INTO users (id, username) VALUES (1, 'ana')"));
  ASSERT_TRUE(db->exec("INSERT INTO child (id, user_id) VALUES (1, 1)"));
  ASSERT_TRUE(db->exec("INSERT INTO guarded (id) VALUES (1)"));

  struct Case {
    const char* name;
    const char* sql;
    std::string text;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"unique", "INSERT INTO users (id, username) VALUES (2, 'ana')",
       "constraint failed: UNIQUE constraint failed: users.username (2067)", ErrorKind::UniqueViolation},
      {"primary key", "INSERT INTO users (id, username) VALUES (1, 'otro')",
       "constraint failed: UNIQUE constraint failed: users.id (1555)", ErrorKind::UniqueViolation},
      {"foreign key", "DELETE FROM users WHERE id = 1", "constraint failed: FOREIGN KEY constraint failed (787)",
       ErrorKind::Integrity},
      {"trigger", "DELETE FROM guarded WHERE id = 1", "constraint failed: No se puede. (1811)", ErrorKind::Integrity},
      {"syntax", "SELEC 1", "SQL logic error: near \"SELEC\": syntax error (1)", ErrorKind::Generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = db->exec(c.sql);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(esViolacionUnica(r.error()), c.kind == ErrorKind::UniqueViolation);
  }
}

TEST(Pool, PlainBusyCarriesItsSuffix) {
  TempDir dir;
  const std::string path = dir.file("b.sqlite3");
  auto db = *OpenSQLite(path);
  ASSERT_TRUE(db->exec("CREATE TABLE t (x)"));
  // Another process-level writer holds the lock past a short timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto st = db->withRawConnection([](void* h) -> Status {
    sqlite3_busy_timeout(static_cast<sqlite3*>(h), 1);
    return {};
  });
  ASSERT_TRUE(st);
  auto r = db->exec("INSERT INTO t VALUES (1)");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database is locked (5) (SQLITE_BUSY)");
  EXPECT_TRUE(is(r.error(), ErrorKind::Busy));
}

TEST(Pool, BusyAndLockedCodesAreTheBusyKind) {
  // The writer retries by kind: every busy and locked result code, extended
  // forms included, must come out as Busy, and the codes around them not.
  const std::pair<int, bool> casos[] = {
      {SQLITE_BUSY, true},          {SQLITE_BUSY_SNAPSHOT, true}, {SQLITE_BUSY_RECOVERY, true},
      {SQLITE_LOCKED, true},        {SQLITE_LOCKED_SHAREDCACHE, true}, {SQLITE_ERROR, false},
      {SQLITE_CONSTRAINT, false},   {SQLITE_READONLY, false},     {SQLITE_FULL, false}};
  for (const auto& [rc, ocupado] : casos) {
    SCOPED_TRACE(rc);
    EXPECT_EQ(is(detail::sqliteErrorText(rc, "x"), ErrorKind::Busy), ocupado);
  }
}

TEST(Pool, FullDiskAndIoErrorsAreDiskKindsWithTheUsersText) {
  // An I/O error whose errno says the disk is full reads as a full disk;
  // a read-only database is not a disk fault, nor is a corrupt page or a
  // file that is not a database: those are a damaged database.
  struct Caso { int rc; int sysErrno; ErrorKind kind; const char* inicio; };
  const Caso casos[] = {
      {SQLITE_FULL, 0, ErrorKind::DiscoLleno, "El disco está lleno: "},
      {SQLITE_IOERR_WRITE, ENOSPC, ErrorKind::DiscoLleno, "El disco está lleno: "},
      {SQLITE_IOERR_FSYNC, ENOSPC, ErrorKind::DiscoLleno, "El disco está lleno: "},
      {SQLITE_IOERR_WRITE, EIO, ErrorKind::EscrituraDisco, "Error de escritura en el disco: "},
      {SQLITE_IOERR_FSYNC, 0, ErrorKind::EscrituraDisco, "Error de escritura en el disco: "},
      {SQLITE_READONLY, 0, ErrorKind::Generic, "attempt to write a readonly database"},
      {SQLITE_CORRUPT, 0, ErrorKind::BaseDanada, "database disk image is malformed"},
      {SQLITE_NOTADB, 0, ErrorKind::BaseDanada, "file is not a database"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rc);
    Error e = detail::sqliteErrorText(c.rc, "x", c.sysErrno);
    // The kind travels in the chain (the library's words wrap the sentence
    // a person reads, for the log).
    if (c.kind == ErrorKind::Generic) EXPECT_EQ(e.kind(), c.kind);
    else EXPECT_TRUE(is(e, c.kind)) << e.message();
    EXPECT_TRUE(e.message().starts_with(c.inicio)) << e.message();
    EXPECT_FALSE(is(e, ErrorKind::Busy));
  }
}

TEST(Pool, ValuesRoundTripAndDatesReadBackAsRFC3339) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("v.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE v (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT, d DATE, dt DATETIME, ts TIMESTAMP)"));
  ASSERT_TRUE(db->exec("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       {42, 2.5, "año", Blob{0, 1, 2}, nullptr, "2026-01-01", "2026-01-01 10:20:30",
                        "no es fecha"}));
  auto row = db->queryRow("SELECT * FROM v");
  ASSERT_TRUE(row && *row);
  const Row& r = **row;
  EXPECT_EQ(r["I"].integer(), 42);
  EXPECT_EQ(r["r"].real(), 2.5);
  EXPECT_EQ(r["s"].text(), "año");
  EXPECT_EQ(std::get<Blob>(r["b"].raw()), (Blob{0, 1, 2}));
  EXPECT_TRUE(r["n"].isNull());
  EXPECT_TRUE(r["desconocida"].isNull());
  EXPECT_EQ(r["d"].text(), "2026-01-01T00:00:00Z");
  EXPECT_EQ(r["dt"].text(), "2026-01-01T10:20:30Z");
  EXPECT_EQ(r["ts"].text(), "no es fecha");
  // A cast is an expression: no declared type, the text as stored.
  auto cast = db->scalar("SELECT CAST(dt AS TEXT) FROM v");
  EXPECT_EQ((*cast)->text(), "2026-01-01 10:20:30");

  struct Case {
    const char* stored;
    const char* want;  // nullptr: stays as stored
  };
  const Case dates[] = {
      {"2026-01-01", "2026-01-01T00:00:00Z"},
      {"2026-01-01 10:20:30", "2026-01-01T10:20:30Z"},
      {"2026-01-01T10:20:30Z", "2026-01-01T10:20:30Z"},
      {"2026-01-01 10:20", "2026-01-01T10:20:00Z"},
      {"2026-01-01 10:20:30.250", "2026-01-01T10:20:30.25Z"},
      {"2026-01-01 10:20:30-04:00", "2026-01-01T10:20:30-04:00"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2026-02-29", nullptr},
      {"2026-13-01", nullptr},
      {"", nullptr},
      {"2026-01-01 25:00:00", nullptr},
      {"01/02/2026", nullptr},
  };
  for (const Case& c : dates) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(db->exec("UPDATE v SET dt = ?", {c.stored}));
    auto v = db->scalar("SELECT dt FROM v");
    EXPECT_EQ((*v)->text(), c.want ? c.want : c.stored);
  }
}

// A result's rows are read into one row refilled in place: each row reads
// as its own values whatever the row before held in that column (another
// type, a longer text, a date), and rows kept by the caller stay as read.
TEST(Pool, EachRowReadsAsItselfWhateverTheRowBeforeHeld) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("f.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE f (k INTEGER PRIMARY KEY, x, d DATE)"));
  const std::string largo(300, 'z');
  struct Case {
    Value x;
    const char* d;
    Value::Variant want;
    const char* wantD;  // nullptr: NULL
  };
  const Case filas[] = {
      {largo, "2026-01-01", largo, "2026-01-01T00:00:00Z"},
      {"corto", "no es fecha", std::string("corto"), "no es fecha"},
      {nullptr, nullptr, std::monostate{}, nullptr},
      {7, "2026-02-03 04:05:06", std::int64_t{7}, "2026-02-03T04:05:06Z"},
      {Blob{1, 2, 3}, "", Blob{1, 2, 3}, ""},
      {2.5, "2024-02-29", 2.5, "2024-02-29T00:00:00Z"},
      {"", "2026-02-29", std::string(), "2026-02-29"},
      {Blob{}, nullptr, Blob{}, nullptr},
      {"año" + largo, "2026-01-01", "año" + largo, "2026-01-01T00:00:00Z"},
  };
  for (std::size_t i = 0; i < std::size(filas); ++i)
    ASSERT_TRUE(db->exec("INSERT INTO f (k, x, d) VALUES (?, ?, ?)",
                         {static_cast<int>(i), filas[i].x, filas[i].d ? Value(filas[i].d) : Value()}));
  auto comprobar = [&](const Row& r, std::size_t i) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, std::size(filas));
    EXPECT_EQ(r["k"].integer(), static_cast<std::int64_t>(i));
    EXPECT_EQ(r["x"].raw(), filas[i].want);
    if (filas[i].wantD)
      EXPECT_EQ(r["d"].raw(), Value::Variant(std::string(filas[i].wantD)));
    else
      EXPECT_TRUE(r["d"].isNull());
  };
  std::size_t n = 0;
  ASSERT_TRUE(db->forEach("SELECT k, x, d FROM f ORDER BY k", {}, [&](const Row& r) {
    comprobar(r, n++);
    return true;
  }));
  EXPECT_EQ(n, std::size(filas));
  auto todas = db->query("SELECT k, x, d FROM f ORDER BY k");
  ASSERT_TRUE(todas);
  ASSERT_EQ(todas->size(), std::size(filas));
  for (std::size_t i = 0; i < todas->size(); ++i) comprobar(todas->rows[i], i);
}

TEST(Pool, ValueConversions) {
  EXPECT_EQ(Value().text(), "");
  EXPECT_EQ(Value(100.0).text(), "100");
  EXPECT_EQ(Value(0.1).text(), "0.1");
  EXPECT_EQ(Value(" 12 ").integer(), 12);
  EXPECT_EQ(Value("12.7").integer(), 12);
  EXPECT_EQ(Value("3.25").real(), 3.25);
  EXPECT_EQ(Value("x").integer(), 0);
  EXPECT_TRUE(Value(true).boolean());
  EXPECT_EQ(Value(std::optional<int>{}).isNull(), true);
}

TEST(Pool, ArgumentCountMismatchIsAnError) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("a.sqlite3"));
  auto r = db->query("SELECT ?, ?", {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql: expected 2 arguments, got 1");
}

TEST(Pool, TransactionsCommitOrRollBack) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("t.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE t (x INTEGER)"));
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (1)"));
    // Dropped without commit: rolled back.
  }
  {
    auto tx = *db->begin();
    ASSERT_TRUE(tx.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx.commit());
    EXPECT_FALSE(tx.active());
    auto again = tx.exec("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "sql: transaction has already been committed or rolled back");
  }
  auto rows = db->query("SELECT x FROM t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->rows[0][0].integer(), 2);
}

// The statements that begin and end transactions are kept prepared on each
// connection: a commit refused at its end (a deferred foreign key) rolls
// back everything, and the same connection then begins, commits and rolls
// back as before, across a change of the schema too.
TEST(Pool, ACommitRefusedAtItsEndLeavesNothingAndTheConnectionGoesOn) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("c.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(db->exec(
      "CREATE TABLE h (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED, n INTEGER)"));
  auto contar = [&] { return (**db->scalar("SELECT COUNT(*) FROM h")).integer(); };
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    {
      auto tx = *db->begin();
      ASSERT_TRUE(tx.exec("INSERT INTO h VALUES (99, ?)", {vuelta}));
      auto st = tx.commit();
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().kind(), ErrorKind::Integrity) << st.error().message();
    }
    EXPECT_EQ(contar(), 2 * vuelta);
    {
      auto tx = *db->begin();
      ASSERT_TRUE(tx.exec("INSERT OR IGNORE INTO p VALUES (1)"));
      ASSERT_TRUE(tx.exec("INSERT INTO h VALUES (1, ?)", {vuelta}));
      ASSERT_TRUE(tx.commit());
    }
    {
      auto tx = *db->begin();
      ASSERT_TRUE(tx.exec("INSERT INTO h VALUES (1, ?)", {vuelta}));
      tx.rollback();
    }
    {
      auto tx = *db->beginRead();
      EXPECT_EQ((**tx.scalar("SELECT COUNT(*) FROM h")).integer(), 2 * vuelta + 1);
      ASSERT_TRUE(tx.commit());
    }
    {
      auto tx = *db->begin();
      ASSERT_TRUE(tx.exec("INSERT INTO h VALUES (1, ?)", {vuelta}));
      ASSERT_TRUE(tx.exec(fmt::format("CREATE TABLE otra{} (x INTEGER)", vuelta)));
      ASSERT_TRUE(tx.commit());
    }
    EXPECT_EQ(contar(), 2 * vuelta + 2);
  }
}

// The clock the opener gives is read at every call, by the pool and by the
// transactions it begins (also those already open); an empty one puts the
// system clock back.
TEST(Pool, PoolAndItsTransactionsAnswerTheGivenClock) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("t.sqlite3"));
  const auto fijo = std::chrono::sys_days{std::chrono::year{2031} / 7 / 15} + std::chrono::hours(12);
  auto desfase = std::chrono::seconds(0);
  auto tx = *db->begin();
  db->fijarReloj([&] { return fijo + desfase; });
  EXPECT_EQ(db->ahora(), fijo);
  EXPECT_EQ(tx.ahora(), fijo);
  desfase = std::chrono::hours(48);
  EXPECT_EQ(tx.ahora(), fijo + desfase);
  const Executor& comoEjecutor = tx;
  EXPECT_EQ(comoEjecutor.ahora(), fijo + desfase);
  ASSERT_TRUE(tx.commit());
  db->fijarReloj({});
  EXPECT_LT(std::chrono::abs(db->ahora() - std::chrono::system_clock::now()), std::chrono::minutes(1));
}

TEST(Pool, ExecRunsEveryStatementOfAText) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("m.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE a (x); CREATE TABLE b (y);\n INSERT INTO b VALUES (NOW());"));
  auto v = db->scalar("SELECT COUNT(*) FROM b");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)->integer(), 1);
}

TEST(Pool, NestedRunsOfOneStatementOnOneConnection) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("n.sqlite3"));
  auto tx = *db->begin();
  ASSERT_TRUE(tx.exec("CREATE TABLE t (x)"));
  ASSERT_TRUE(tx.exec("INSERT INTO t VALUES (1), (2)"));
  const char* q = "SELECT x FROM t WHERE x >= ? ORDER BY x";
  int outer = 0, inner = 0;
  ASSERT_TRUE(tx.forEach(q, {1}, [&](const Row&) {
    ++outer;
    auto rows = tx.query(q, {2});
    if (rows) inner += static_cast<int>(rows->size());
    return true;
  }));
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(inner, 2);
}

// Writers that each hold the lock briefly all get through: BEGIN IMMEDIATE
// waits under the busy timeout instead of failing.
TEST(Pool, BurstOfConcurrentWriteTransactions) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("c.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, hilo INTEGER, n INTEGER)"));
  constexpr int kThreads = 25, kEach = 20;
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto tx = db->begin();
        Status st = tx ? Status{} : Status(std::unexpected(tx.error()));
        if (st) {
          auto n = tx->scalar("SELECT COUNT(*) FROM t");
          if (!n) {
            st = std::unexpected(n.error());
          } else if (auto w = tx->exec("INSERT INTO t (hilo, n) VALUES (?, ?)", {t, (*n)->integer()}); !w) {
            st = std::unexpected(w.error());
          }
          if (st) st = tx->commit();
        }
        if (!st) {
          ++failures;
          std::lock_guard g(mu);
          if (firstError.empty()) firstError = st.error().message();
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << firstError;
  auto count = db->scalar("SELECT COUNT(*) FROM t");
  EXPECT_EQ((*count)->integer(), kThreads * kEach);
  // Each writer saw the rows of all earlier ones: n runs 0..N-1 with no gap.
  auto distinct = db->scalar("SELECT COUNT(DISTINCT n) FROM t");
  EXPECT_EQ((*distinct)->integer(), kThreads * kEach);
}

// Write transactions take turns: every way a transaction ends gives its
// turn back, so the next writer gets in at once.
TEST(Pool, EveryEndOfAWriteTransactionGivesItsTurnBack) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("t.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE t (n INTEGER)"));
  const auto rapido = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto tx = db->begin();
    EXPECT_TRUE(tx) << tx.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    return tx;
  };
  {
    auto tx = rapido();
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = rapido();
    tx->rollback();
  }
  { auto dropped = rapido(); }
  {
    auto tx = rapido();
    auto moved = std::move(*tx);  // the turn goes with the transaction
    ASSERT_TRUE(moved.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(moved.commit());
  }
  // A writer that waits gets in once the holder commits.
  auto primero = rapido();
  std::atomic<bool> dentro{false};
  std::thread otro([&] {
    auto tx = db->begin();
    ASSERT_TRUE(tx) << tx.error().message();
    dentro = true;
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (4)"));
    ASSERT_TRUE(tx->commit());
  });
  ASSERT_TRUE(primero->exec("INSERT INTO t VALUES (3)"));
  EXPECT_FALSE(dentro.load());
  ASSERT_TRUE(primero->commit());
  otro.join();
  auto filas = db->query("SELECT n FROM t ORDER BY rowid");
  ASSERT_TRUE(filas);
  std::vector<std::int64_t> ns;
  for (const auto& f : *filas) ns.push_back(f[0].integer());
  EXPECT_EQ(ns, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// A write outside a transaction waits in the same line as the write
// transactions (it is not starved by their hand-overs); a query does not wait.
TEST(Pool, WritesOutsideATransactionTakeTheirTurnInOrder) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("o.sqlite3"));
  ASSERT_TRUE(db->exec("CREATE TABLE t (n INTEGER)"));
  auto primero = db->begin();
  ASSERT_TRUE(primero);
  // A query through the pool does not queue behind the open writer.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(db->exec("  SELECT COUNT(*) FROM t"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  std::thread suelto([&] { ASSERT_TRUE(db->exec("/* suelto */ INSERT INTO t VALUES (2)")); });
  // The loose write asked first, so it gets in before a later transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::thread despues([&] {
    auto tx = db->begin();
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(tx->commit());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(primero->exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(primero->commit());
  suelto.join();
  despues.join();
  auto filas = db->query("SELECT n FROM t ORDER BY rowid");
  ASSERT_TRUE(filas);
  std::vector<std::int64_t> ns;
  for (const auto& f : *filas) ns.push_back(f[0].integer());
  EXPECT_EQ(ns, (std::vector<std::int64_t>{1, 2, 3}));
}

// The size the checkpointer cuts the log's file back to in a pause.
constexpr std::uintmax_t kTopeLog = 64u << 20;

// The log is checkpointed beside the commits and starts over again and again
// under a steady stream of writes, without any commit copying it: its file
// holds one stretch between two starts over, not everything written. How
// long the first stretch is follows the disk (the checkpointer syncs the log
// and the file on every pass; the commits here do not sync at all), so the
// stream goes on until the log has started over three times, and a log
// that stops starting over fails at the cap.
TEST(Pool, TheLogIsCheckpointedAndStaysBounded) {
  TempDir dir;
  const std::string path = dir.file("w.sqlite3");
  auto db = *OpenSQLite(path);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  // The log's header counts its starts over (bytes 12-15, big-endian).
  const auto vueltas = [&] {
    std::ifstream f(path + "-wal", std::ios::binary);
    unsigned char h[16] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    return (std::uint32_t{h[12]} << 24) | (std::uint32_t{h[13]} << 16) | (std::uint32_t{h[14]} << 8) | h[15];
  };
  const Blob trozo(8000, 7);
  const auto fila = [&] {
    auto tx = db->begin();
    return tx && tx->exec("INSERT INTO t (b) VALUES (?)", {trozo}) && tx->commit();
  };
  ASSERT_TRUE(fila());
  const std::uint32_t primera = vueltas();
  constexpr int kTope = 60000;  // four pages a row through the log: some 960 MB, only a log that fails
  int filas = 1;
  while (filas < kTope && vueltas() - primera < 3) {
    ASSERT_TRUE(fila());
    ++filas;
  }
  ASSERT_LT(filas, kTope) << "el log dejó de volver a empezar";
  EXPECT_LT(std::filesystem::file_size(path + "-wal"), std::uintmax_t(filas) * 4 * (4096 + 24));
  // The copies reach the database file without any commit doing them.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::filesystem::file_size(path) < std::uintmax_t(filas / 2) * 8000 &&
         std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(std::filesystem::file_size(path), std::uintmax_t(filas / 2) * 8000);
  auto n = db->scalar("SELECT COUNT(*) FROM t");
  EXPECT_EQ((*n)->integer(), filas);
}

// Held, nothing of the log reaches the database file: not past the
// checkpoint threshold, not when the pool closes; what was committed is in
// the log and the next open reads it. Allowed again, the log goes in.
TEST(Pool, HeldCheckpointsLeaveTheFileAsItWasUntilAllowed) {
  TempDir dir;
  const std::string path = dir.file("w.sqlite3");
  auto leer = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  {
    auto db = *OpenSQLite(path);
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
    db->close();
  }
  const std::string antes = leer(path);
  {
    auto db = *OpenSQLite(path);
    db->retenerCheckpoints();
    const Blob trozo(8000, 7);
    for (int i = 0; i < 2400; ++i) ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (?)", {trozo}));  // past 4,000 pages
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(leer(path), antes);
    db->close();
  }
  EXPECT_EQ(leer(path), antes);
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  auto db = *OpenSQLite(path);
  db->retenerCheckpoints();
  EXPECT_EQ((*db->scalar("SELECT COUNT(*) FROM t"))->integer(), 2400);
  db->permitirCheckpoints();
  db->close();
  EXPECT_NE(leer(path), antes);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// A long report holds a snapshot while saves go on, so no checkpoint can
// get past it and the log grows; once the report ends the log must be
// copied and start over, without waiting for thousands more pages of saves,
// and its file cut back at the first pause of the saves.
TEST(Pool, TheLogStartsOverOnceALongReaderEnds) {
  TempDir dir;
  const std::string path = dir.file("l.sqlite3");
  auto db = *OpenSQLite(path);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (x'01')"));
  const Blob trozo(8000, 7);
  {
    auto lector = db->beginRead();
    ASSERT_TRUE(lector);
    ASSERT_TRUE(lector->scalar("SELECT COUNT(*) FROM t"));  // the snapshot starts here
    for (int i = 0; i < 9000; ++i) ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (?)", {trozo}));
    EXPECT_GT(std::filesystem::file_size(path + "-wal"), kTopeLog);
  }
  // A few small saves afterwards, far fewer pages than the usual trigger.
  bool reiniciado = false;
  for (int i = 0; i < 40 && !reiniciado; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (x'02')"));
    reiniciado = std::filesystem::file_size(path + "-wal") <= kTopeLog;
  }
  EXPECT_TRUE(reiniciado) << std::filesystem::file_size(path + "-wal");
  auto n = db->scalar("SELECT COUNT(*) FROM t WHERE length(b) = 8000");
  EXPECT_EQ((*n)->integer(), 9000);
}

// One large transaction (an import, a year's closing) fills the log far
// beyond the usual; once the writers pause, its file is cut back with no
// further commit.
TEST(Pool, TheLogFileShrinksAfterALargeTransaction) {
  TempDir dir;
  const std::string path = dir.file("g.sqlite3");
  auto db = *OpenSQLite(path);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx);
    const Blob trozo(8000, 7);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx->exec("INSERT INTO t (b) VALUES (?)", {trozo}));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), kTopeLog);
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(path + "-wal") > kTopeLog &&
         std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(std::filesystem::file_size(path + "-wal"), kTopeLog);
  auto n = db->scalar("SELECT COUNT(*) FROM t");
  EXPECT_EQ((*n)->integer(), 10000);
}

// After a long reader (an SQL dump, a backup's copy) the log holds all that
// was saved meanwhile. Copying it back and cutting its file (a tenth of a
// second for a few hundred megabytes) must not fall on the saves that go on
// right after: no commit cuts the file, the checkpointer does in a pause of
// the writers, and the saves are never held up for long.
TEST(Pool, ALogGrownBehindAReaderIsCopiedBackBesideTheSaves) {
  TempDir dir;
  const std::string path = dir.file("d.sqlite3");
  const std::string wal = path + "-wal";
  auto db = *OpenSQLite(path);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  const Blob trozo(8000, 7);
  {
    auto lector = db->beginRead();
    ASSERT_TRUE(lector);
    ASSERT_TRUE(lector->scalar("SELECT COUNT(*) FROM t"));
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (?)", {trozo}));
    ASSERT_GT(std::filesystem::file_size(wal), kTopeLog);
  }
  // The log's header counts its starts over (bytes 12-15, big-endian).
  const auto vueltas = [&] {
    std::ifstream f(wal, std::ios::binary);
    unsigned char h[16] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    return (std::uint32_t{h[12]} << 24) | (std::uint32_t{h[13]} << 16) | (std::uint32_t{h[14]} << 8) | h[15];
  };
  const std::uint32_t primera = vueltas();
  // Saves back to back, as a till would after the dump: two seconds, and on
  // until the log has started over (how long copying the reader's backlog
  // takes follows the machine and the disk; a log that never starts over
  // fails at the cap).
  using Reloj = std::chrono::steady_clock;
  const auto fin = Reloj::now() + std::chrono::seconds(2);
  const auto tope = Reloj::now() + std::chrono::seconds(60);
  auto anterior = Reloj::now();
  std::chrono::nanoseconds masLarga{0}, pausaMasLarga{0};
  bool cortadoSinPausa = false;
  int guardadas = 0;
  while ((Reloj::now() < fin || vueltas() == primera) && Reloj::now() < tope) {
    const auto t0 = Reloj::now();
    ASSERT_TRUE(db->exec("INSERT INTO t (b) VALUES (x'02')"));
    const auto t1 = Reloj::now();
    masLarga = std::max(masLarga, std::chrono::nanoseconds(t1 - t0));
    pausaMasLarga = std::max(pausaMasLarga, std::chrono::nanoseconds(t0 - anterior));
    anterior = t1;
    ++guardadas;
    // A file cut while the saves never paused was cut by a commit.
    if (std::filesystem::file_size(wal) <= kTopeLog && pausaMasLarga < std::chrono::milliseconds(200))
      cortadoSinPausa = true;
  }
  EXPECT_FALSE(cortadoSinPausa);
  // No save waits for the whole copy. A save takes well under a
  // millisecond and the copy a tenth of a second quiet; the bound leaves room
  // for a loaded machine and a sanitizer build, where a thread can lose the
  // processor for a few hundred milliseconds (the bench of the saves during
  // a dump measures the real figure; the check above catches a commit that
  // cuts the file).
  EXPECT_LT(masLarga, std::chrono::seconds(1)) << guardadas << " guardadas";
  // The log started over meanwhile: the saves went to its beginning (it
  // held 20,000 pages and more before them).
  int enLog = -1, copiadas = -1;
  {
    auto rc = db->withRawConnection([&](void* h) -> Status {
      sqlite3_wal_checkpoint_v2(static_cast<sqlite3*>(h), nullptr, SQLITE_CHECKPOINT_PASSIVE, &enLog, &copiadas);
      return {};
    });
    ASSERT_TRUE(rc);
  }
  EXPECT_LT(enLog, 20000) << "páginas en el registro";
  // The pause: the file is cut back with no commit.
  const auto limite = Reloj::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(wal) > kTopeLog && Reloj::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(std::filesystem::file_size(wal), kTopeLog);
  auto n = db->scalar("SELECT COUNT(*) FROM t");
  EXPECT_EQ((*n)->integer(), 10000 + guardadas);
}

// A statement kept prepared across a schema change reads the new columns.
TEST(Pool, CachedStatementFollowsSchemaChanges) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("s.sqlite3"));
  auto tx = *db->begin();  // one connection, so the cached statement is reused
  ASSERT_TRUE(tx.exec("CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(tx.exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ((**tx.queryRow("SELECT * FROM t")).columns(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(tx.exec("ALTER TABLE t ADD COLUMN d DATE DEFAULT '2026-03-04'"));
  auto row = **tx.queryRow("SELECT * FROM t");
  EXPECT_EQ(row.columns(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(row["d"].text(), "2026-03-04T00:00:00Z");
}

// The cache finds a statement first by the address and length of its text:
// an address reused by another text, the same text at another address, a
// shorter view of the same buffer, slots shared by several texts and a cache
// that evicted its entries in between must each get the statement of the
// text they hold now. A kept statement's bindings are not cleared between
// runs: every run binds its own, and a refused run leaves nothing behind.
TEST(Pool, TheStatementCacheAnswersEachTextWithItsOwnStatement) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("c.sqlite3"));
  auto tx = *db->begin();  // one connection: one cache
  auto valor = [&](std::string_view sql, const Args& args = {}) -> std::string {
    auto v = tx.scalar(sql, args);
    if (!v) return "error: " + v.error().message();
    return *v ? (*v)->text() : "sin fila";
  };
  char a[] = "SELECT 'uno' AS v -- y un resto";
  char b[] = "SELECT 'uno' AS v -- y un resto";
  const std::size_t corto = std::strlen("SELECT 'uno' AS v");
  struct Paso {
    const char* que;
    char* buf;
    const char* escribir;  // copied over the buffer first (same length), or null
    std::size_t largo;     // 0: the whole buffer
    const char* quiere;
  };
  const Paso pasos[] = {
      {"first run", a, nullptr, 0, "uno"},
      {"same address, another text of the same length", a, "SELECT 'dos' AS v -- y un resto", 0, "dos"},
      {"the first text again at that address", a, "SELECT 'uno' AS v -- y un resto", 0, "uno"},
      {"the same text at another address", b, nullptr, 0, "uno"},
      {"another text at that other address", b, "SELECT 'tre' AS v -- y un resto", 0, "tre"},
      {"a shorter view of the first buffer", a, nullptr, corto, "uno"},
      {"the shorter view after its text changed", a, "SELECT 'cua' AS v -- y un resto", corto, "cua"},
      {"the whole buffer after the view", a, nullptr, 0, "cua"},
  };
  for (const Paso& p : pasos) {
    SCOPED_TRACE(p.que);
    if (p.escribir) std::memcpy(p.buf, p.escribir, std::strlen(p.escribir));
    EXPECT_EQ(valor(std::string_view(p.buf, p.largo ? p.largo : std::strlen(p.buf))), p.quiere);
  }
  // Many texts from one reused buffer share slots and push the cache past
  // its size: each still answers its own figure, and so does the first
  // buffer afterwards.
  std::string texto;
  for (int i = 0; i < static_cast<int>(detail::Connection::kStatementCacheSize) * 2 + 10; ++i) {
    texto = fmt::format("SELECT {} + ? AS v", i % 2 == 0 ? i : 100000 + i);
    ASSERT_EQ(valor(texto, {1}), std::to_string((i % 2 == 0 ? i : 100000 + i) + 1)) << texto;
  }
  std::memcpy(a, "SELECT 'cin' AS v -- y un resto", std::strlen(a));
  EXPECT_EQ(valor(a), "cin");
  // Bindings: a text bound from storage that is gone, a refused run with
  // too few values, then runs that bind their own values.
  const char* q = "SELECT ? || '-' || ? AS v";
  {
    std::string efimero(40, 'x');
    EXPECT_EQ(valor(q, {efimero, 1}), efimero + "-1");
  }
  EXPECT_EQ(valor(q, {std::string("solo")}), "error: sql: expected 2 arguments, got 1");
  EXPECT_EQ(valor(q, {std::string("otra"), nullptr}), "");  // NULL, not the value bound before
  EXPECT_EQ(valor(q, {std::string("otra"), 2}), "otra-2");
}

TEST(Pool, CallersWaitWhenEveryConnectionIsLeased) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("w.sqlite3"));
  std::vector<Tx> held;
  for (int i = 0; i < 25; ++i) {
    auto tx = db->beginRead();
    ASSERT_TRUE(tx) << tx.error().message();
    held.push_back(std::move(*tx));
  }
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    auto v = db->scalar("SELECT 1");
    done = v.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  held.pop_back();  // one connection comes back
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(Pool, ClosedPoolRefusesWork) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("x.sqlite3"));
  db->close();
  db->close();
  auto r = db->exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql: database is closed");
}

// A stop ends the file check at once, even inside the walk of one big
// b-tree, where SQLite calls no progress handler: the check of a file of
// some 260 MB in one table, stopped a tenth of the way in, returns "stopped"
// in a tenth of the time the whole check takes (before, the walk went on
// for a third of it), and says nothing about the file.
TEST(Pool, UnaParadaCortaLaComprobacionEnElActo) {
  TempDir dir;
  auto db = OpenSQLite(dir.file("grande.sqlite3"));
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (x BLOB)"));
  ASSERT_TRUE((*db)->exec("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 250000) "
                          "INSERT INTO t SELECT randomblob(1000) FROM k"));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(comprobacionRapida(**db));
  const auto entera = std::chrono::steady_clock::now() - t0;
  if (entera < std::chrono::milliseconds(100)) GTEST_SKIP() << "la comprobación entera tarda muy poco aquí";

  std::stop_source parar;
  std::atomic<std::chrono::steady_clock::time_point::rep> pedida{0};
  std::thread detener([&] {
    std::this_thread::sleep_for(entera / 10);
    pedida = std::chrono::steady_clock::now().time_since_epoch().count();
    parar.request_stop();
  });
  auto r = comprobacionRapida(**db, parar.get_token());
  const auto fin = std::chrono::steady_clock::now();
  detener.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is(r.error(), ErrorKind::Stopped)) << r.error().message();
  const auto espera = fin - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(pedida.load()));
  EXPECT_LT(espera, entera / 10) << "entera " << std::chrono::duration<double, std::milli>(entera).count() << " ms";
  // A stop before the check begins: nothing is read.
  EXPECT_TRUE(is(comprobacionRapida(**db, parar.get_token()).error(), ErrorKind::Stopped));
}

}  // namespace
}  // namespace kovra::db

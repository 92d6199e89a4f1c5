// The log's gathered writes: whatever a commit wrote is in the file before
// any other connection can see the commit, and a process killed right after
// its commits leaves all of them behind.
#include "infrastructure/persistence/wal_agrupado.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

using test::TempDir;

// A connection of its own on SQLite's plain Unix layer, as another process's
// reader or the sqlite3 tool opens the file.
struct Ajena {
  sqlite3* h = nullptr;
  explicit Ajena(const std::string& ruta) { sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY, nullptr); }
  ~Ajena() { sqlite3_close(h); }
  std::string texto(const char* sql) const {
    sqlite3_stmt* st = nullptr;
    std::string out = "(error)";
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
};

TEST(LogAgrupado, EveryCommitIsInTheFileBeforeAnotherConnectionSeesIt) {
  ASSERT_NE(detail::vfsWalAgrupado(), nullptr);
  TempDir dir;
  const std::string ruta = dir.file("v.sqlite3");
  auto db = *OpenSQLite(ruta);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BLOB)"));
  ASSERT_TRUE(db->exec("CREATE INDEX t_n ON t (n)"));
  Ajena otra(ruta);
  std::int64_t filas = 0, suma = 0;
  // Transactions of one small row, of rows spanning several pages, of many
  // rows, one past the size at which the waiting appends are written early
  // (and past the page cache, so pages go to the log mid-transaction and
  // are written there again when the same transaction changes them anew).
  struct Caso {
    int filas;
    int bytes;
    bool reescribir;
  };
  for (const Caso c : {Caso{1, 10, false}, Caso{3, 12000, false}, Caso{200, 300, false}, Caso{1, 10, false},
                       Caso{900, 9000, true}, Caso{2, 5000, false}, Caso{1, 10, false}}) {
    for (int vuelta = 0; vuelta < 5; ++vuelta) {
      auto tx = db->begin();
      ASSERT_TRUE(tx);
      const Blob b(static_cast<std::size_t>(c.bytes), 3);
      for (int i = 0; i < c.filas; ++i) {
        auto w = tx->exec("INSERT INTO t (n, b) VALUES (?, ?)", {filas + i, b});
        ASSERT_TRUE(w) << w.error().message();
        suma += filas + i;
      }
      if (c.reescribir) {
        ASSERT_TRUE(tx->exec("UPDATE t SET n = n + 1 WHERE id > ?", {filas}));
        suma += c.filas;
      }
      filas += c.filas;
      ASSERT_TRUE(tx->commit());
      EXPECT_EQ(otra.texto("SELECT COUNT(*) || ' ' || SUM(n) FROM t"),
                std::to_string(filas) + " " + std::to_string(suma));
    }
  }
  EXPECT_EQ(otra.texto("PRAGMA integrity_check"), "ok");
}

// A connection whose page cache holds ten pages puts pages into the log
// long before its commit and, when the transaction changes them again,
// writes them again into their frames and redoes the frames' checksums:
// writes in the middle of what the layer keeps waiting.
TEST(LogAgrupado, PagesWrittenAgainInsideATransactionReachTheFile) {
  const char* capa = detail::vfsWalAgrupado();
  ASSERT_NE(capa, nullptr);
  TempDir dir;
  const std::string ruta = dir.file("r.sqlite3");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, capa), SQLITE_OK);
  const auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    return rc == SQLITE_OK ? std::string() : msg;
  };
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=10",
                          "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BLOB)", "CREATE INDEX t_n ON t (n)"})
    ASSERT_EQ(exec(sql), "") << sql;
  Ajena otra(ruta);
  std::int64_t filas = 0, suma = 0;
  for (int vuelta = 0; vuelta < 6; ++vuelta) {
    ASSERT_EQ(exec("BEGIN"), "");
    ASSERT_EQ(exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
                   "INSERT INTO t (n, b) SELECT i, randomblob(700) FROM c"),
              "");
    // Every row touched again, several times, before the commit.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(exec("UPDATE t SET n = n + 1, b = randomblob(700)"), "");
    ASSERT_EQ(exec("COMMIT"), "");
    suma += 300 * 301 / 2 + 3 * (filas + 300);
    filas += 300;
    EXPECT_EQ(otra.texto("SELECT COUNT(*) || ' ' || SUM(n) FROM t"),
              std::to_string(filas) + " " + std::to_string(suma));
  }
  sqlite3_close(h);
  EXPECT_EQ(otra.texto("PRAGMA integrity_check"), "ok");
}

TEST(LogAgrupado, AKilledProcessLeavesEveryCommitBehind) {
  TempDir dir;
  const std::string ruta = dir.file("k.sqlite3");
  constexpr int kCommits = 300;
  const pid_t hijo = fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    // The pool is never closed: the process ends as a SIGKILL ends it.
    auto db = OpenSQLite(ruta);
    if (!db || !(*db)->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BLOB)")) _exit(2);
    const Blob b(700, 9);
    for (int i = 1; i <= kCommits; ++i) {
      auto tx = (*db)->begin();
      if (!tx || !tx->exec("INSERT INTO t (n, b) VALUES (?, ?)", {i, b}) || !tx->commit()) _exit(3);
    }
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int estado = 0;
  ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFSIGNALED(estado)) << "el proceso terminó con " << WEXITSTATUS(estado);
  Ajena otra(ruta);
  EXPECT_EQ(otra.texto("SELECT COUNT(*) || ' ' || SUM(n) FROM t"),
            std::to_string(kCommits) + " " + std::to_string(kCommits * (kCommits + 1) / 2));
  EXPECT_EQ(otra.texto("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace kovra::db

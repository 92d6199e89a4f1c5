// Throughput of the pool (translation cache, statement cache, leases, row
// values) against the bare SQLite C API running the same statements with
// the same connection settings, in the same run. Prints ours/raw; the pool
// should keep at least 0.8 of the bare throughput.
//
// Mix per round: four single-row reads by key, one single-row write
// (autocommit), as a handler serving a page mostly reads.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "infrastructure/persistence/db.h"

namespace {

constexpr int kRows = 1000;
constexpr int kRounds = 40000;
constexpr const char* kRead = "SELECT id, name, qty, price FROM items WHERE id = ?";
constexpr const char* kWrite = "UPDATE items SET qty = qty + 1 WHERE id = ?";

using Clock = std::chrono::steady_clock;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_db: %s\n", what.c_str());
  std::exit(1);
}

void seed(kovra::db::Pool& db) {
  if (!db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL)")) die("create");
  auto tx = db.begin();
  if (!tx) die("begin");
  for (int i = 1; i <= kRows; ++i)
    if (!tx->exec("INSERT INTO items (id, name, qty, price) VALUES (?, ?, ?, ?)",
                  {i, "producto " + std::to_string(i), 0, i * 1.25}))
      die("insert");
  if (!tx->commit()) die("commit");
}

// Reads go through the row values a caller would use.
double runOurs(kovra::db::Pool& db) {
  long sink = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      int id = 1 + (r * 7 + k * 131) % kRows;
      auto row = db.queryRow(kRead, {id});
      if (!row || !*row) die("read");
      const auto& v = **row;
      sink += v[0].integer() + static_cast<long>(v[1].text().size()) + v[2].integer() + static_cast<long>(v[3].real());
    }
    if (!db.exec(kWrite, {1 + r % kRows})) die("write");
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (sink == 42) std::puts("");
  return kRounds * 5 / s;
}

double runRaw(sqlite3* h) {
  sqlite3_stmt *rd = nullptr, *wr = nullptr;
  if (sqlite3_prepare_v3(h, kRead, -1, SQLITE_PREPARE_PERSISTENT, &rd, nullptr) != SQLITE_OK) die("prepare read");
  if (sqlite3_prepare_v3(h, kWrite, -1, SQLITE_PREPARE_PERSISTENT, &wr, nullptr) != SQLITE_OK) die("prepare write");
  long sink = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      int id = 1 + (r * 7 + k * 131) % kRows;
      sqlite3_bind_int64(rd, 1, id);
      if (sqlite3_step(rd) != SQLITE_ROW) die("raw read");
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(rd, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(rd, 1)));
      sink += sqlite3_column_int64(rd, 0) + static_cast<long>(name.size()) + sqlite3_column_int64(rd, 2) +
              static_cast<long>(sqlite3_column_double(rd, 3));
      sqlite3_reset(rd);
    }
    sqlite3_bind_int64(wr, 1, 1 + r % kRows);
    if (sqlite3_step(wr) != SQLITE_DONE) die("raw write");
    sqlite3_reset(wr);
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(rd);
  sqlite3_finalize(wr);
  if (sink == 42) std::puts("");
  return kRounds * 5 / s;
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / ("kovra-bench-db-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ours = (dir / "ours.sqlite3").string(), raw = (dir / "raw.sqlite3").string();

  auto db = kovra::db::OpenSQLite(ours);
  if (!db) die(db.error().message());
  seed(**db);
  {
    auto seedRaw = kovra::db::OpenSQLite(raw);  // same schema and rows, created the same way
    if (!seedRaw) die(seedRaw.error().message());
    seed(**seedRaw);
  }
  kovra::db::FijarBaseParaPKs(*db);

  sqlite3* h = nullptr;
  if (sqlite3_open_v2(raw.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) die("open");
  sqlite3_extended_result_codes(h, 1);
  for (const char* p : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=10000", "PRAGMA synchronous=NORMAL",
                        "PRAGMA foreign_keys=1"})
    if (sqlite3_exec(h, p, nullptr, nullptr, nullptr) != SQLITE_OK) die(p);

  // Alternate and keep the best of three each, so a noisy moment does not
  // decide the ratio.
  double bestOurs = 0, bestRaw = 0;
  for (int i = 0; i < 3; ++i) {
    bestOurs = std::max(bestOurs, runOurs(**db));
    bestRaw = std::max(bestRaw, runRaw(h));
  }
  sqlite3_close(h);
  (*db)->close();
  std::filesystem::remove_all(dir);

  std::printf("ops/s ours: %.0f\nops/s raw:  %.0f\nratio ours/raw: %.3f\n", bestOurs, bestRaw, bestOurs / bestRaw);
  return 0;
}

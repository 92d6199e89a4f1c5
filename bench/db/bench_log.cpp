// A save's commit through the pool's file layer (the log's appends of a
// transaction gathered into one write) against SQLite's plain Unix layer,
// on the bare C API, same statements, same settings (WAL,
// synchronous=NORMAL as the pool opens it), in the same run: each
// transaction puts one row into each of 14 tables with two text indexes
// over 20,000 rows, some 45 pages to the log as an invoice's commit writes
// 46-56. Prints the transactions per second of each layer, median of three
// alternated runs, and the ratio gathered/plain.
//
//   bench_log [transacciones]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "infrastructure/persistence/wal_agrupado.h"

namespace {

constexpr int kTablas = 14;
constexpr int kPrevias = 20000;

void die(sqlite3* h, const char* que) {
  std::fprintf(stderr, "bench_log: %s: %s\n", que, h ? sqlite3_errmsg(h) : "");
  std::exit(1);
}

void exec(sqlite3* h, const std::string& sql) {
  if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(h, sql.c_str());
}

std::string texto(std::mt19937_64& r) {
  std::string s(24, 'a');
  for (char& c : s) c = static_cast<char>('a' + r() % 26);
  return s;
}

// One fresh database through `vfs`, seeded outside the clock; answers the
// transactions per second of `n` saves.
double corrida(const char* vfs, int n, const std::string& ruta) {
  for (const char* suf : {"", "-wal", "-shm"}) std::filesystem::remove(ruta + suf);
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK) die(h, "open");
  exec(h, "PRAGMA journal_mode=WAL");
  exec(h, "PRAGMA synchronous=NORMAL");
  // Both layers checkpoint the same way: SQLite's own, every thousand pages,
  // in the committing thread.
  std::mt19937_64 r(7);
  std::vector<sqlite3_stmt*> ins;
  for (int t = 0; t < kTablas; ++t) {
    const std::string nom = "t" + std::to_string(t);
    exec(h, "CREATE TABLE " + nom + " (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c REAL)");
    exec(h, "CREATE INDEX " + nom + "_a ON " + nom + " (a)");
    exec(h, "CREATE INDEX " + nom + "_b ON " + nom + " (b)");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, ("INSERT INTO " + nom + " (a, b, c) VALUES (?, ?, ?)").c_str(), -1, &st, nullptr) !=
        SQLITE_OK)
      die(h, "prepare");
    ins.push_back(st);
  }
  const auto fila = [&](sqlite3_stmt* st) {
    const std::string a = texto(r), b = texto(r);
    sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, 1.5);
    if (sqlite3_step(st) != SQLITE_DONE) die(h, "insert");
    sqlite3_reset(st);
  };
  exec(h, "BEGIN");
  for (auto* st : ins)
    for (int i = 0; i < kPrevias; ++i) fila(st);
  exec(h, "COMMIT");
  exec(h, "PRAGMA wal_checkpoint(TRUNCATE)");
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < n; ++k) {
    exec(h, "BEGIN IMMEDIATE");
    for (auto* st : ins) fila(st);
    exec(h, "COMMIT");
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto* st : ins) sqlite3_finalize(st);
  sqlite3_close(h);
  return n / s;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 3000;
  const char* agrupado = kovra::db::detail::vfsWalAgrupado();
  if (!agrupado) die(nullptr, "sin capa agrupada");
  const auto dir = std::filesystem::temp_directory_path() / ("bench-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ruta = (dir / "b.sqlite3").string();
  std::vector<double> simple, junta;
  for (int k = 0; k < 3; ++k) {
    simple.push_back(corrida("unix", n, ruta));
    junta.push_back(corrida(agrupado, n, ruta));
  }
  std::filesystem::remove_all(dir);
  std::printf("unix %.0f tx/s, agrupado %.0f tx/s, razón %.2f (%d transacciones, mediana de 3)\n", mediana(simple),
              mediana(junta), mediana(junta) / mediana(simple), n);
  return 0;
}

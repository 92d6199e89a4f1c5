// What the raw-SQLite references of the save benchmarks share: one
// connection opened in WAL at a chosen durability with the reference's own
// schema, and a run in which several threads take the one connection in turn
// (the baseline serialises its writers rather than letting connections
// fight over the busy handler).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench::crudo {

// Stops the benchmark on an SQLite error, naming the step.
inline void ok(int rc, sqlite3* h, const char* paso) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", paso, sqlite3_errmsg(h));
    std::exit(1);
  }
}

// `path` in WAL with synchronous=`sincronia` ("FULL", "NORMAL") and foreign
// keys on, with `esquema` applied.
inline sqlite3* abrir(const std::string& path, const char* sincronia, const char* esquema) {
  sqlite3* h = nullptr;
  ok(sqlite3_open(path.c_str(), &h), h, "open");
  const std::string pragmas =
      std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + sincronia + "; PRAGMA foreign_keys=ON;";
  ok(sqlite3_exec(h, pragmas.c_str(), nullptr, nullptr, nullptr), h, "pragma");
  ok(sqlite3_exec(h, esquema, nullptr, nullptr, nullptr), h, "esquema");
  return h;
}

inline sqlite3_stmt* preparar(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  ok(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), h, sql);
  return st;
}

// Runs `una(0)` … `una(total - 1)` from `hilos` threads, one at a time on
// the shared connection; answers the seconds it took.
inline double serializado(int total, int hilos, const std::function<void(int)>& una) {
  std::mutex mu;
  int siguiente = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < hilos; ++i)
    ts.emplace_back([&] {
      for (;;) {
        std::lock_guard lk(mu);
        if (siguiente >= total) return;
        una(siguiente++);
      }
    });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench::crudo

// How long a save waits while a dump, a backup or a long report runs, and
// how large the database's log grows meanwhile. A saver commits one small
// row every millisecond through the pool; each phase prints its saves' median,
// 99th percentile and longest wait, and the largest log seen. Target: no
// save held more than a few tens of milliseconds, and the log back under
// its 16 MB once the long reader ends.
//
//   bench_volcado [filas] [carpeta]
//
// The folder is removed at the end; give one on disk for big counts.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "services/backup/backup.h"
#include "services/backup/volcado.h"

using namespace kovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void morir(const std::string& m) {
  std::fprintf(stderr, "%s\n", m.c_str());
  std::exit(1);
}

struct Medidas {
  std::mutex mu;
  std::vector<double> ms;
  std::uintmax_t logMax = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long filas = argc > 1 ? std::atol(argv[1]) : 200000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-volcado-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string ruta = (base / "empresa.sqlite3").string();
  auto abierta = db::OpenSQLite(ruta);
  if (!abierta) morir(abierta.error().message());
  auto db = *abierta;
  if (!db->exec("CREATE TABLE docs (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente INTEGER, fecha TEXT, detalle TEXT, "
                "monto REAL)"))
    morir("no se pudo crear la tabla");
  const std::string detalle(200, 'x');
  for (long hechas = 0; hechas < filas;) {
    auto tx = db->begin();
    if (!tx) morir(tx.error().message());
    for (int k = 0; k < 10000 && hechas < filas; ++k, ++hechas)
      if (!tx->exec("INSERT INTO docs (cliente, fecha, detalle, monto) VALUES (?, ?, ?, ?)",
                    {hechas % 997, "2026-01-01", detalle, 10.25 * (hechas % 100)}))
        morir("no se pudo sembrar");
    if (!tx->commit()) morir("no se pudo sembrar");
  }
  std::printf("%ld filas, base de %.1f MB\n", filas, fs::file_size(ruta) / 1e6);

  Medidas m;
  std::atomic<bool> fin{false};
  std::thread guardador([&] {
    while (!fin) {
      const auto t0 = Clock::now();
      auto tx = db->begin();
      if (!tx || !tx->exec("INSERT INTO docs (cliente, fecha, detalle, monto) VALUES (1, '2026-02-01', 'nuevo', 1)") ||
          !tx->commit())
        morir("un guardado falló");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::error_code ec;
      const auto log = fs::file_size(ruta + "-wal", ec);
      {
        std::lock_guard g(m.mu);
        m.ms.push_back(ms);
        if (!ec) m.logMax = std::max(m.logMax, log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto fase = [&](const char* nombre, auto&& trabajo) {
    {
      std::lock_guard g(m.mu);
      m.ms.clear();
      m.logMax = 0;
    }
    const auto t0 = Clock::now();
    trabajo();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the saves right after it count too
    std::lock_guard g(m.mu);
    auto v = m.ms;
    std::sort(v.begin(), v.end());
    if (v.empty()) v.push_back(0);
    std::printf("%-34s %6.2f s  %5zu guardados  mediana %6.2f ms  p99 %7.2f ms  máx %7.2f ms  log máx %6.1f MB\n",
                nombre, s, v.size(), v[v.size() / 2], v[v.size() * 99 / 100], v.back(), m.logMax / 1e6);
  };
  fase("sin nada (2 s)", [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  fase("volcado SQL", [&] {
    std::ofstream out(base / "volcado.sql");
    if (auto s = backup::escribirVolcado(*db, out, "default", std::chrono::system_clock::now()); !s)
      morir(s.error().message());
  });
  fase("respaldo (copia en línea y zip)", [&] {
    if (auto s = backup::writeBackupZip(*db, ruta, (base / "respaldo.zip").string(), "default", "bench"); !s)
      morir(s.error().message());
  });
  fase("informe largo (lector de 8 s)", [&] {
    auto tx = db->beginRead();
    if (!tx) morir(tx.error().message());
    long n = 0;
    const auto hasta = Clock::now() + std::chrono::seconds(8);
    // A report that reads slowly: its snapshot stays open the whole time.
    while (Clock::now() < hasta)
      if (!tx->forEach("SELECT id, monto FROM docs ORDER BY cliente, id", {}, [&](const db::Row&) {
            return ++n % 50000 != 0 || Clock::now() < hasta;
          }))
        morir("el informe falló");
  });
  fase("tras el informe (1 s)", [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
  fin = true;
  guardador.join();
  db->close();
  fs::remove_all(base);
  return 0;
}

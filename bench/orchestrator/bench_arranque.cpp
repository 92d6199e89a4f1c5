// Start-up of the write orchestrator after many saved commands: the
// commands are submitted under a steady load (never idle long enough for
// the quiet-period compaction), the orchestrator is stopped, and the time
// to build and start it again and have one more command applied is taken,
// median of three. With the journal compacted by size, that time must not
// grow with the number of commands ever saved (target < 0.5 s after
// 1,000,000). `sin-compactar` runs the same with the size trigger off, to
// show what start-up would cost otherwise.
//
//   bench_arranque [comandos] [carpeta] [con-compactar|sin-compactar]
//
// The folder is removed at the end; give one on disk for big counts.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "services/orchestrator/orquestador.h"

using namespace kovra;
using namespace kovra::orchestrator;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A command shaped like a small document: a header and two lines.
Entrada comando(long i) {
  Entrada e;
  e.Empresa = "default";
  e.Clave = "arranque:" + std::to_string(i);
  e.Modulo = "bench";
  e.Accion = "create";
  e.Tabla = "docs";
  for (int k = 0; k < 3; ++k) {
    Operacion o;
    o.Tipo = "insert";
    o.Tabla = "docs";
    o.Columnas = {"doc", "detalle", "monto"};
    o.Valores = {e.Clave, "línea " + std::to_string(k) + " de un documento de prueba", 10.5 * (k + 1)};
    e.Operaciones.push_back(std::move(o));
  }
  return e;
}

Config configuracion(bool compactar) {
  Config c;
  c.PausaParaLimpiar = std::chrono::hours(24);
  if (!compactar) c.CompactarDesde = std::numeric_limits<std::uint64_t>::max();
  return c;
}

[[noreturn]] void morir(const std::string& m) {
  std::fprintf(stderr, "%s\n", m.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::atol(argv[1]) : 20000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-arranque-" + std::to_string(::getpid()));
  const bool compactar = !(argc > 3 && std::string(argv[3]) == "sin-compactar");
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string journal = (base / "escrituras" / "default.journal").string();
  auto db = db::OpenSQLite((base / "empresa.sqlite3").string());
  if (!db || !(*db)->exec("CREATE TABLE docs (id INTEGER PRIMARY KEY AUTOINCREMENT, doc TEXT, detalle TEXT, monto REAL)"))
    morir("no se pudo preparar la base");

  // 1. The saved commands, from 64 submitters.
  {
    auto o = Orquestador::New(*db, journal, {}, insertorGenerico, configuracion(compactar));
    if (!o) morir(o.error().message());
    (*o)->Start();
    std::atomic<long> siguiente{0}, fallos{0};
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (int h = 0; h < 64; ++h)
      ts.emplace_back([&] {
        for (long i; (i = siguiente++) < total;)
          if (!(*o)->Submit({}, comando(i))) ++fallos;
      });
    for (auto& t : ts) t.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%ld comandos guardados en %.1f s (%.0f/s), %ld fallidos; journal %.1f KiB (%s)\n", total, s,
                total / s, fallos.load(), (*o)->tamanoJournal() / 1024.0,
                compactar ? "compactado por tamaño" : "sin compactar por tamaño");
    (*o)->Stop();
  }

  // 2. Start-up: build (reads the journal back), start, one command applied.
  std::vector<double> tiempos;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = Clock::now();
    auto o = Orquestador::New(*db, journal, {}, insertorGenerico, configuracion(compactar));
    if (!o) morir(o.error().message());
    (*o)->Start();
    if (auto r = (*o)->Submit({}, comando(total + k)); !r) morir(r.error().message());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    tiempos.push_back(s);
    std::printf("arranque %d: %.3f s (%zu comandos releídos)\n", k + 1, s, (*o)->recuperadas());
    (*o)->Stop();
  }
  std::sort(tiempos.begin(), tiempos.end());
  std::printf("arranque tras %ld comandos: mediana %.3f s (mín %.3f, máx %.3f); objetivo < 0.5 s\n", total, tiempos[1],
              tiempos.front(), tiempos.back());
  (*db)->close();
  fs::remove_all(base);
  return tiempos[1] < 0.5 ? 0 : 1;
}

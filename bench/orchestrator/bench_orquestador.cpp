// Commands per second through the write orchestrator (journal flushed per
// command, one transaction per command) against the fastest straightforward
// way to do the same work at the same durability: one SQLite connection
// with synchronous=FULL, the submitters taking turns on it (a mutex), one
// transaction of the same three inserts per command, the statement prepared
// once. Measured in the same run on the same disk, with 1 and with 16
// concurrent submitters, three runs each; the median ratio is printed with
// its min and max.
//
//   bench_orquestador [comandos_por_escenario] [carpeta] [corridas]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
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

constexpr const char* kTabla =
    "CREATE TABLE IF NOT EXISTS lineas (id INTEGER PRIMARY KEY AUTOINCREMENT, doc TEXT, producto TEXT,"
    " cantidad INTEGER, monto REAL)";

// One command: three row inserts.
Entrada comando(int hilo, int i) {
  Entrada e;
  e.Empresa = "default";
  e.Clave = "bench:" + std::to_string(hilo) + ":" + std::to_string(i);
  e.Modulo = "bench";
  e.Accion = "create";
  e.Tabla = "lineas";
  for (int k = 0; k < 3; ++k) {
    Operacion o;
    o.Tipo = "insert";
    o.Tabla = "lineas";
    o.Columnas = {"doc", "producto", "cantidad", "monto"};
    o.Valores = {e.Clave, "P-" + std::to_string(k), k + 1, 10.5 * (k + 1)};
    e.Operaciones.push_back(std::move(o));
  }
  return e;
}

template <typename F>
double porSegundo(int total, int hilos, F&& trabajo) {
  std::vector<std::thread> ts;
  const auto t0 = Clock::now();
  for (int h = 0; h < hilos; ++h)
    ts.emplace_back([&, h] {
      for (int i = h; i < total; i += hilos) trabajo(h, i);
    });
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return total / s;
}

double orquestador(const fs::path& dir, int total, int hilos) {
  fs::create_directories(dir);
  auto db = db::OpenSQLite((dir / "empresa.sqlite3").string());
  if (!db || !(*db)->exec(kTabla)) {
    std::fprintf(stderr, "no se pudo preparar la base\n");
    std::exit(1);
  }
  auto o = Orquestador::New(*db, (dir / "escrituras" / "default.journal").string(), {}, insertorGenerico, {});
  if (!o) {
    std::fprintf(stderr, "%s\n", o.error().message().c_str());
    std::exit(1);
  }
  (*o)->Start();
  std::atomic<int> fallos{0};
  double r = porSegundo(total, hilos, [&](int h, int i) {
    if (!(*o)->Submit({}, comando(h, i))) ++fallos;
  });
  (*o)->Stop();
  (*db)->close();
  if (fallos) std::fprintf(stderr, "orquestador: %d comandos fallaron\n", fallos.load());
  return r;
}

void ok(int rc, sqlite3* h, const char* paso) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", paso, sqlite3_errmsg(h));
    std::exit(1);
  }
}

double sqliteCrudo(const fs::path& dir, int total, int hilos) {
  fs::create_directories(dir);
  const std::string ruta = (dir / "crudo.sqlite3").string();
  auto abrir = [&] {
    sqlite3* h = nullptr;
    ok(sqlite3_open(ruta.c_str(), &h), h, "open");
    sqlite3_busy_timeout(h, 10000);
    ok(sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr), h, "pragma");
    return h;
  };
  {
    sqlite3* h = abrir();
    ok(sqlite3_exec(h, kTabla, nullptr, nullptr, nullptr), h, "tabla");
    sqlite3_close(h);
  }
  // One connection: concurrent submitters queue for it instead of fighting
  // over SQLite's busy handler with connections of their own.
  sqlite3* c = abrir();
  sqlite3_stmt* st = nullptr;
  ok(sqlite3_prepare_v2(c, "INSERT INTO lineas (doc, producto, cantidad, monto) VALUES (?,?,?,?)", -1, &st, nullptr),
     c, "prepare");
  std::mutex mu;
  double r = porSegundo(total, hilos, [&](int h, int i) {
    const std::string doc = "bench:" + std::to_string(h) + ":" + std::to_string(i);
    std::lock_guard lock(mu);
    ok(sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), c, "begin");
    for (int k = 0; k < 3; ++k) {
      const std::string prod = "P-" + std::to_string(k);
      sqlite3_bind_text(st, 1, doc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, prod.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, k + 1);
      sqlite3_bind_double(st, 4, 10.5 * (k + 1));
      ok(sqlite3_step(st), c, "insert");
      sqlite3_reset(st);
    }
    ok(sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr), c, "commit");
  });
  sqlite3_finalize(st);
  sqlite3_close(c);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-orq-" + std::to_string(::getpid()));
  const int corridas = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  fs::remove_all(base);
  std::printf("comandos por escenario: %d (3 inserts cada uno), %d corridas, carpeta %s\n", total, corridas, base.c_str());
  bool bajo = false;
  for (int hilos : {1, 16}) {
    std::vector<double> razones;
    for (int k = 0; k < corridas; ++k) {
      const std::string sufijo = std::to_string(hilos) + "-" + std::to_string(k);
      const double crudo = sqliteCrudo(base / ("crudo-" + sufijo), total, hilos);
      const double orq = orquestador(base / ("orq-" + sufijo), total, hilos);
      razones.push_back(orq / crudo);
      std::printf("%2d remitentes, corrida %d: orquestador %8.0f cmd/s, SQLite FULL una conexión %8.0f cmd/s, razón %.2f\n",
                  hilos, k + 1, orq, crudo, orq / crudo);
    }
    std::sort(razones.begin(), razones.end());
    const double mediana = razones[razones.size() / 2];
    std::printf("%2d remitentes: razón mediana %.2f (mín %.2f, máx %.2f)\n", hilos, mediana, razones.front(),
                razones.back());
    bajo = bajo || mediana < 0.5;
  }
  fs::remove_all(base);
  return bajo ? 1 : 0;
}

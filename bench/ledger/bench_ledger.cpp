// Journal vouchers per second through the write orchestrator against raw
// SQLite doing the same inserts, in the same run on the same disk.
//
// Ours: the real command "contabilidad.comprobante" submitted with
// escribirComando, as the save handler does: the journal record flushed to
// disk, the single writer replays the form through the transactional save
// (checks, the named counter, four voucher rows), and writes the audit,
// idempotency and write-record rows, one transaction per voucher.
// Raw: one connection with synchronous=FULL, submitters serialised on it,
// one transaction per voucher doing the counter update and the four row
// inserts with prepared statements.
// Each scenario (1 and 16 concurrent submitters) runs three times on fresh
// folders; the median of the three ratios is printed with min and max.
//
// A second part reads a book of 1,000,000 approved voucher lines: the
// general ledger of one account (the handler, as the router calls it) and
// the trial balance (the computation the page shows, in its read
// transaction) against the bare SQLite C API running the same statements on
// the same file.
//
//   bench_ledger [vouchers_per_run] [folder] [ledger_lines]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/statements.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

using namespace kovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "bench_ledger: %s\n", what.c_str());
  std::exit(1);
}

// The four lines of voucher i: two debits, two credits, all in cents.
struct Linea {
  long long cuenta;
  double debe, haber;
};
std::vector<Linea> lineas(int i) {
  const double a = 100 + (i % 97) + 0.25, b = 50 + (i % 31) + 0.5;
  return {{1020101, a, 0}, {1020102, b, 0}, {3010301, 0, a}, {3010401, 0, b}};
}

template <typename F>
double porSegundo(int total, int hilos, F&& trabajo) {
  std::vector<std::thread> ts;
  std::atomic<int> siguiente{0};
  const auto t0 = Clock::now();
  for (int h = 0; h < hilos; ++h)
    ts.emplace_back([&] {
      for (int i = siguiente++; i < total; i = siguiente++) trabajo(i);
    });
  for (auto& t : ts) t.join();
  return total / std::chrono::duration<double>(Clock::now() - t0).count();
}

double orquestador(const fs::path& dir, int total, int hilos) {
  fs::create_directories(dir / "data");
  auto db = db::OpenSQLite((dir / "data" / "empresa.sqlite3").string());
  if (!db) die(db.error().message());
  auto src = []() { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); };
  if (auto run = db::runMigrations(*db, src, [](std::string_view) {}); !run) die(run.error().message());
  // Vouchers stay pending: the same work as the raw inserts.
  if (!(*db)->exec("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'x', 0, 0)"))
    die("web_setting");
  web::Server s;
  s.db = *db;
  s.controlDB = *db;
  s.activeTenant = "default";
  s.config.DBSQLitePath = (dir / "data" / "empresa.sqlite3").string();
  web::registerLedgerCommands(s);
  std::atomic<int> fallos{0};
  const double r = porSegundo(total, hilos, [&](int i) {
    nlohmann::json form = nlohmann::json::object();
    form["Vtype"] = {"JV"};
    form["VDate"] = {"2025-06-15"};
    form["referenceNo"] = {fmt::format("B-{}", i)};
    for (const auto& l : lineas(i)) {
      form["COAID"].push_back(std::to_string(l.cuenta));
      form["Debit"].push_back(fmt::format("{:.2f}", l.debe));
      form["Credit"].push_back(fmt::format("{:.2f}", l.haber));
    }
    nlohmann::json p{{"Tenant", "default"}, {"UserID", "1"}, {"UserLevel", "master"},
                     {"CreateBy", "1"},     {"IP", "127.0.0.1"}, {"Form", form}};
    orchestrator::Entrada e;
    e.Empresa = "default";
    e.Tabla = "acc_vaucher";
    e.Modulo = "contabilidad";
    e.Accion = "create";
    e.Clave = fmt::format("comprobante:bench:{}", i);
    e.Usuario = "1";
    auto res = web::escribirComando(s, {}, "contabilidad.comprobante", p.dump(), std::move(e));
    if (!res) {
      if (fallos++ == 0) std::fprintf(stderr, "orquestador: %s\n", res.error().message().c_str());
    }
  });
  web::stopOrchestrators(s);
  auto n = (*db)->scalar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher");
  if (fallos || !n || !*n || (**n).integer() != total)
    die(fmt::format("orquestador: {} fallos, {} comprobantes", fallos.load(), n && *n ? (**n).integer() : -1));
  (*db)->close();
  return r;
}

void ok(int rc, sqlite3* h, const char* paso) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) die(fmt::format("{}: {}", paso, sqlite3_errmsg(h)));
}

double crudo(const fs::path& dir, int total, int hilos) {
  fs::create_directories(dir);
  sqlite3* h = nullptr;
  ok(sqlite3_open((dir / "crudo.sqlite3").c_str(), &h), h, "open");
  ok(sqlite3_exec(h,
                  "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                  "CREATE TABLE pos_counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL DEFAULT 0, updated_at TEXT);"
                  "INSERT INTO pos_counters VALUES ('voucher:JV', 0, NULL);"
                  "CREATE TABLE acc_vaucher (id INTEGER PRIMARY KEY AUTOINCREMENT, fyear INTEGER NOT NULL, VNo TEXT NOT NULL,"
                  " Vtype TEXT NOT NULL, referenceNo TEXT, VDate DATE NOT NULL, COAID INTEGER NOT NULL, Narration TEXT,"
                  " Debit REAL NOT NULL DEFAULT 0, Credit REAL NOT NULL DEFAULT 0, RevCodde INTEGER NOT NULL,"
                  " subType INTEGER NOT NULL DEFAULT 1, isApproved INTEGER NOT NULL DEFAULT 0, CreateBy INTEGER NOT NULL,"
                  " CreateDate TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0);"
                  "CREATE INDEX v1 ON acc_vaucher (VNo); CREATE INDEX v2 ON acc_vaucher (Vtype, VNo);"
                  "CREATE INDEX v3 ON acc_vaucher (COAID); CREATE INDEX v4 ON acc_vaucher (referenceNo);",
                  nullptr, nullptr, nullptr),
     h, "schema");
  sqlite3_stmt *cont = nullptr, *leer = nullptr, *ins = nullptr;
  ok(sqlite3_prepare_v2(h, "UPDATE pos_counters SET value = value + 1, updated_at = ? WHERE name = 'voucher:JV'", -1,
                        &cont, nullptr),
     h, "prep");
  ok(sqlite3_prepare_v2(h, "SELECT value FROM pos_counters WHERE name = 'voucher:JV'", -1, &leer, nullptr), h, "prep");
  ok(sqlite3_prepare_v2(h,
                        "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, Debit, Credit,"
                        " RevCodde, subType, CreateBy, CreateDate) VALUES (1,?,'JV',?,'2025-06-15',?,'',?,?,0,0,1,?)",
                        -1, &ins, nullptr),
     h, "prep");
  std::mutex mu;
  const double r = porSegundo(total, hilos, [&](int i) {
    std::lock_guard lk(mu);
    ok(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), h, "begin");
    sqlite3_bind_text(cont, 1, "2025-06-15 10:00:00", -1, SQLITE_STATIC);
    ok(sqlite3_step(cont), h, "counter");
    sqlite3_reset(cont);
    ok(sqlite3_step(leer), h, "read");
    const std::string vno = fmt::format("JV-{}", sqlite3_column_int64(leer, 0));
    sqlite3_reset(leer);
    const std::string ref = fmt::format("B-{}", i);
    for (const auto& l : lineas(i)) {
      sqlite3_bind_text(ins, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, ref.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 3, l.cuenta);
      sqlite3_bind_double(ins, 4, l.debe);
      sqlite3_bind_double(ins, 5, l.haber);
      sqlite3_bind_text(ins, 6, "2025-06-15 10:00:00", -1, SQLITE_STATIC);
      ok(sqlite3_step(ins), h, "insert");
      sqlite3_reset(ins);
    }
    ok(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), h, "commit");
  });
  sqlite3_finalize(cont);
  sqlite3_finalize(leer);
  sqlite3_finalize(ins);
  sqlite3_close(h);
  return r;
}

// ---------------------------------------------------------------- reads

constexpr const char* kAprobada = "IsAppove IN ('1','yes','Yes','Approved','approved')";

// A book of `lineas` approved lines (half debits, half their mirrors) over
// the default chart's leaves, dated through 2025.
void sembrarLibro(const db::DB& db, int lineas) {
  const long long hojas[] = {1020101, 1020102, 1020401, 1020801, 2010101, 3010301, 3010401, 4010101, 4021401, 5020201};
  auto tx = db->begin();
  if (!tx) die(tx.error().message());
  unsigned x = 12345;
  auto azar = [&] { return x = x * 1103515245u + 12345u, (x >> 8); };
  for (int i = 0; i < lineas / 2; ++i) {
    const long long d = hojas[azar() % 10], c = hojas[azar() % 10];
    const double monto = static_cast<double>(1 + azar() % 100000) / 100.0;
    const std::string fecha = fmt::format("2025-{:02}-{:02}", 1 + azar() % 12, 1 + azar() % 28);
    const std::string vno = fmt::format("JV-{}", i + 1);
    if (!tx->exec("INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, VDate, COAID, Debit, Credit, RevCodde, IsPosted, "
                  "IsAppove) VALUES (?, 1, ?, 'JV', ?, ?, ?, 0, ?, '1', '1'), (?, 1, ?, 'JV', ?, ?, 0, ?, ?, '1', '1')",
                  {i, vno, fecha, std::to_string(d), monto, c, i, vno, fecha, std::to_string(c), monto, d}))
      die("sembrando el libro");
  }
  if (!tx->commit()) die("commit del libro");
}

template <typename F>
double segundosPor(int veces, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < veces; ++i) f();
  return std::chrono::duration<double>(Clock::now() - t0).count() / veces;
}

void lecturas(const fs::path& dir, int lineas) {
  fs::create_directories(dir / "data");
  const std::string ruta = (dir / "data" / "empresa.sqlite3").string();
  auto db = db::OpenSQLite(ruta);
  if (!db) die(db.error().message());
  auto src = []() { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); };
  if (auto run = db::runMigrations(*db, src, [](std::string_view) {}); !run) die(run.error().message());
  sembrarLibro(*db, lineas);
  web::Server s;
  s.db = *db;
  s.controlDB = *db;
  s.activeTenant = "default";

  sqlite3* h = nullptr;
  ok(sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), h, "open");
  // The raw general ledger: the opening sums and the lines, as the handler reads them.
  const std::string sqlApertura = fmt::format(
      "SELECT COALESCE(SUM(Debit),0), COALESCE(SUM(Credit),0) FROM acc_transaction WHERE COAID = ? AND {} AND "
      "VDate < ?",
      kAprobada);
  const std::string sqlLineas = fmt::format(
      "SELECT SUBSTR(VDate,1,10), VNo, Vtype, Narration, COALESCE(Debit,0), COALESCE(Credit,0) FROM acc_transaction "
      "WHERE COAID = ? AND {} AND VDate >= ? AND VDate < ? ORDER BY VDate, ID",
      kAprobada);
  const std::string sqlBalance = fmt::format(
      "SELECT COAID, COALESCE(SUM(Debit),0), COALESCE(SUM(Credit),0) FROM acc_transaction WHERE {} AND "
      "VDate >= ? AND VDate < ? GROUP BY COAID",
      kAprobada);
  auto mayorCrudo = [&] {
    sqlite3_stmt* st = nullptr;
    ok(sqlite3_prepare_v2(h, sqlApertura.c_str(), -1, &st, nullptr), h, "prep");
    sqlite3_bind_text(st, 1, "1020101", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2025-07-01", -1, SQLITE_STATIC);
    ok(sqlite3_step(st), h, "apertura");
    double saldo = sqlite3_column_double(st, 0) - sqlite3_column_double(st, 1);
    sqlite3_finalize(st);
    ok(sqlite3_prepare_v2(h, sqlLineas.c_str(), -1, &st, nullptr), h, "prep");
    sqlite3_bind_text(st, 1, "1020101", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2025-07-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "2025-09-30~", -1, SQLITE_STATIC);
    nlohmann::json filas = nlohmann::json::array();
    while (sqlite3_step(st) == SQLITE_ROW) {
      saldo += sqlite3_column_double(st, 4) - sqlite3_column_double(st, 5);
      filas.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), saldo});
    }
    sqlite3_finalize(st);
    if (filas.empty()) die("mayor vacío");
  };
  auto balanceCrudo = [&] {
    sqlite3_stmt* st = nullptr;
    ok(sqlite3_prepare_v2(h, sqlBalance.c_str(), -1, &st, nullptr), h, "prep");
    sqlite3_bind_text(st, 1, "2025-01-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2025-12-31~", -1, SQLITE_STATIC);
    double d = 0;
    while (sqlite3_step(st) == SQLITE_ROW) d += sqlite3_column_double(st, 1);
    sqlite3_finalize(st);
    if (d <= 0) die("balance vacío");
  };
  auto mayorNuestro = [&] {
    http::Request r("GET", "/account/ledger/data?headcode=1020101&from=2025-07-01&to=2025-09-30");
    web::setScope(r, web::scope{"default", *db, nullptr, nullptr});
    http::ResponseRecorder w;
    web::generalLedgerData(s, r, w);
    if (w.status() != 200) die("mayor: " + w.body());
  };
  auto balanceNuestro = [&] {
    auto tx = (*db)->beginRead();
    if (!tx) die(tx.error().message());
    auto c = web::balanceDeComprobacion(*tx, "2025-01-01", "2025-12-31");
    if (!c || !c->cuadrado) die("el balance de comprobación no cuadra");
  };
  std::printf("libro de %d líneas aprobadas\n", lineas);
  for (auto [nombre, nuestro, crudo] :
       {std::tuple<const char*, std::function<void()>, std::function<void()>>{"libro mayor (un trimestre de una cuenta)",
                                                                                mayorNuestro, mayorCrudo},
        {"balance de comprobación (un año)", balanceNuestro, balanceCrudo}}) {
    std::vector<double> razones;
    for (int corrida = 0; corrida < 3; ++corrida) {
      const double c = segundosPor(3, crudo), o = segundosPor(3, nuestro);
      razones.push_back(c / o);
      std::printf("  %s, corrida %d: nuestro %.1f ms, SQLite %.1f ms, razón %.2f\n", nombre, corrida + 1, o * 1000,
                  c * 1000, c / o);
    }
    std::sort(razones.begin(), razones.end());
    std::printf("%s: razón mediana %.2f (mín %.2f, máx %.2f)\n", nombre, razones[1], razones[0], razones[2]);
  }
  sqlite3_close(h);
  (*db)->close();
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 1500;
  const fs::path base =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-ledger-" + std::to_string(::getpid()));
  fs::remove_all(base);
  std::printf("comprobantes de cuatro líneas por corrida: %d, carpeta %s\n", total, base.c_str());
  bool bajo = false;
  for (int hilos : {1, 16}) {
    std::vector<double> razones, nuestros, crudos;
    for (int corrida = 0; corrida < 3; ++corrida) {
      const fs::path dir = base / fmt::format("{}-{}", hilos, corrida);
      const double c = crudo(dir / "crudo", total, hilos);
      const double o = orquestador(dir / "orq", total, hilos);
      nuestros.push_back(o);
      crudos.push_back(c);
      razones.push_back(o / c);
      std::printf("  %2d remitentes, corrida %d: orquestador %7.0f comp/s, SQLite FULL %7.0f comp/s, razón %.2f\n",
                  hilos, corrida + 1, o, c, o / c);
      fs::remove_all(dir);
    }
    std::vector<double> ord = razones;
    std::sort(ord.begin(), ord.end());
    std::printf("%2d remitentes: razón mediana %.2f (mín %.2f, máx %.2f)\n", hilos, ord[1], ord[0], ord[2]);
    bajo = bajo || ord[1] < 0.5;
  }
  if (const int lineas = argc > 3 ? std::atoi(argv[3]) : 1000000; lineas > 0) lecturas(base / "lecturas", lineas);
  fs::remove_all(base);
  return bajo ? 1 : 0;
}

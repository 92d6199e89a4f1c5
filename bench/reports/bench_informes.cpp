// What a report run costs against the same statement in the sqlite3 shell:
// a company database built by the real migrations holding 1,000,000
// invoices of a year for 1,000 customers, and a definition with two date
// parameters, totals and a chart that sums the year per customer (every
// invoice is read; the frontier lets 500 rows out). Per run, each side's
// median of its repetitions:
//   engine  RunReportDefinition: binding, the frontier, the guarded runner,
//           sums, totals and chart;
//   shell   sqlite3 <file> running the statement the frontier returns, with
//           the literals in, timed by the shell's own ".timer".
// It prints shell / engine for three runs and their median, min and max, and
// the resident memory before and after the engine's repetitions.
//
// Then the home page's chart data over as many invoice lines: the route
// computing it afresh (the clock moved past the minute it is kept) against
// its three aggregates in the shell, and a load within the minute.
//
//   bench_informes [invoices] [sqlite3 program]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/reports/reports.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "interfaces/web/frame/routes.h"
#include "services/ai/guardia_sql.h"

using namespace kovra;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr const char* kDefinicion = R"({"title":"Ventas del año por cliente",
  "sql":"SELECT customer_id AS cliente, COUNT(*) AS facturas, SUM(total_amount) AS total FROM invoice WHERE date BETWEEN :desde AND :hasta GROUP BY customer_id ORDER BY total DESC",
  "columns":[{"key":"cliente","label":"Cliente"},{"key":"facturas","label":"Facturas"},{"key":"total","label":"Total"}],
  "totals":["facturas","total"],
  "chart":{"type":"bar","x_key":"cliente","y_key":"total"},
  "params":[{"name":"desde","type":"date","required":true},{"name":"hasta","type":"date","required":true}]})";

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void morir(const std::string& m) {
  std::fprintf(stderr, "%s\n", m.c_str());
  std::exit(1);
}

long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea))
    if (linea.rfind("VmRSS:", 0) == 0) return std::atol(linea.c_str() + 6);
  return -1;
}

// The shell's own timing of the statement ("Run Time: real 0.123 ...").
double shellMicros(const std::string& programa, const std::string& archivo, const std::string& sentencia,
                   const std::string& dir) {
  const std::string guion = dir + "/consulta.sql", salida = dir + "/salida.txt";
  {
    std::ofstream g(guion);
    g << ".timer on\n" << sentencia << ";\n";
  }
  const std::string cmd = programa + " " + archivo + " < " + guion + " > " + salida;
  if (std::system(cmd.c_str()) != 0) morir("sqlite3 falló: " + cmd);
  std::ifstream s(salida);
  std::string linea;
  while (std::getline(s, linea))
    if (auto p = linea.find("Run Time: real "); p != std::string::npos) return std::atof(linea.c_str() + p + 15) * 1e6;
  morir("sqlite3 no dio su tiempo");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int facturas = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const std::string sqlite3 = argc > 2 ? argv[2] : "sqlite3";
  db::test::TempDir dir;
  const std::string archivo = dir.file("empresa.sqlite3");
  auto d = db::OpenSQLite(archivo);
  if (!d) morir(d.error().message());
  db::DB pool = *d;
  auto run = db::runMigrations(pool, [] { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); },
                               [](std::string_view) {});
  if (!run) morir(run.error().message());
  {
    auto tx = pool->begin();
    if (!tx) morir(tx.error().message());
    for (int i = 1; i <= facturas; ++i) {
      char fecha[16];
      std::snprintf(fecha, sizeof fecha, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
      if (!tx->exec("INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, sales_by, "
                    "invoice_details, status, payment_type) VALUES (?, ?, ?, ?, ?, '1', '', 1, 1)",
                    {i, 1 + i % 1000, fecha, (i % 997) * 1.25, i}))
        morir("factura");
    }
    if (!tx->commit()) morir("commit");
  }
  if (!pool->exec("PRAGMA wal_checkpoint(TRUNCATE)")) morir("checkpoint");

  web::Server s;
  s.db = pool;
  s.controlDB = pool;
  s.activeTenant = "default";
  s.limitador = std::make_shared<web::RateLimiter>();
  auto sess = std::make_shared<web::SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  auto def = web::leerDefinicionInforme(kDefinicion);
  if (!def) morir(def.error().message());
  const std::map<std::string, std::string> valores = {{"desde", "2026-01-01"}, {"hasta", "2026-12-31"}};
  const auto correr = [&] {
    auto r = web::RunReportDefinition(s, pool, sess.get(), *def, valores);
    if (!r) morir(r.error().message());
    if (r->Rows.size() != 500) morir("filas inesperadas: " + std::to_string(r->Rows.size()));
  };
  // The statement the shell runs: the literals in, the frontier's limit.
  auto limitada = ai::validarSQLInformes(
      "SELECT customer_id AS cliente, COUNT(*) AS facturas, SUM(total_amount) AS total FROM invoice WHERE date "
      "BETWEEN '2026-01-01' AND '2026-12-31' GROUP BY customer_id ORDER BY total DESC",
      "it", 20000);
  if (!limitada) morir(limitada.error().message());
  const std::string sentencia = db::TraducirParaSQLite(*limitada);

  for (int i = 0; i < 2; ++i) {  // warm the page cache and the guard connections
    correr();
    (void)shellMicros(sqlite3, archivo, sentencia, dir.path().string());
  }
  const long rssAntes = rssKiB();
  std::vector<double> razones;
  for (int corrida = 1; corrida <= 3; ++corrida) {
    std::vector<double> motor, shell;
    for (int i = 0; i < 5; ++i) {
      const auto a = Reloj::now();
      correr();
      motor.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - a).count());
      shell.push_back(shellMicros(sqlite3, archivo, sentencia, dir.path().string()));
    }
    razones.push_back(mediana(shell) / mediana(motor));
    std::printf("run %d: engine %.0f us, shell %.0f us; shell / engine %.3f\n", corrida, mediana(motor),
                mediana(shell), razones.back());
  }
  const long rssDespues = rssKiB();
  std::sort(razones.begin(), razones.end());
  std::printf("shell / engine: median %.3f (%.3f-%.3f); RSS %ld KiB before, %ld KiB after 15 runs; %d invoices\n",
              razones[1], razones.front(), razones.back(), rssAntes, rssDespues, facturas);

  // The home page's chart data over one line per invoice.
  {
    auto tx = pool->begin();
    if (!tx) morir(tx.error().message());
    for (int i = 1; i <= facturas; ++i)
      if (!tx->exec("INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, "
                    "status) VALUES (?, ?, ?, ?, ?, 1)",
                    {"D" + std::to_string(i), std::to_string(i), "P-" + std::to_string(1 + i % 500), 1 + i % 7,
                     (i % 997) * 1.25}))
        morir("renglón");
    if (!tx->commit()) morir("commit");
  }
  if (!pool->exec("PRAGMA wal_checkpoint(TRUNCATE)")) morir("checkpoint");
  web::registerDashboardRoutes(s);
  auto reloj = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
  s.reloj = [reloj] { return *reloj; };
  const auto grafico = [&] {
    http::Request q = web::requestForSession(s, sess);
    q.setMethod("GET");
    q.setTarget("/dashboard/chart-data?year=2026");
    http::ResponseRecorder w;
    s.mux.serve(q, w);
    if (w.statusCode() != 200) morir("chart-data " + std::to_string(w.statusCode()));
  };
  const std::string agregados =
      "SELECT SUBSTR(date, 1, 7) AS mes, COALESCE(SUM(total_amount), 0) FROM invoice WHERE date >= '2026-' AND "
      "date < '2026.' AND is_draft = 'no' GROUP BY SUBSTR(date, 1, 7);\n"
      "SELECT SUBSTR(purchase_date, 1, 7), COALESCE(SUM(grand_total_amount), 0) FROM product_purchase WHERE "
      "purchase_date >= '2026-' AND purchase_date < '2026.' GROUP BY SUBSTR(purchase_date, 1, 7);\n"
      "SELECT COALESCE(p.product_name, ''), COALESCE(SUM(d.quantity), 0) AS qty, COALESCE(SUM(d.total_price), 0) FROM "
      "invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id GROUP BY d.product_id, "
      "p.product_name ORDER BY qty DESC LIMIT 10";
  for (int i = 0; i < 2; ++i) {
    *reloj += std::chrono::seconds(61);
    grafico();
  }
  std::vector<double> razonesGrafico;
  double enCache = 0;
  for (int corrida = 1; corrida <= 3; ++corrida) {
    std::vector<double> ruta, shell, cache;
    for (int i = 0; i < 5; ++i) {
      *reloj += std::chrono::seconds(61);
      auto a = Reloj::now();
      grafico();
      ruta.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - a).count());
      a = Reloj::now();
      grafico();
      cache.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - a).count());
      // The shell times each of the three statements; their sum is the work.
      const std::string guion = dir.path().string() + "/grafico.sql", salida = dir.path().string() + "/grafico.txt";
      {
        std::ofstream g(guion);
        g << ".timer on\n" << agregados << ";\n";
      }
      if (std::system((sqlite3 + " " + archivo + " < " + guion + " > " + salida).c_str()) != 0) morir("sqlite3");
      std::ifstream sal(salida);
      std::string linea;
      double total = 0;
      while (std::getline(sal, linea))
        if (auto p = linea.find("Run Time: real "); p != std::string::npos) total += std::atof(linea.c_str() + p + 15) * 1e6;
      shell.push_back(total);
    }
    razonesGrafico.push_back(mediana(shell) / mediana(ruta));
    enCache = mediana(cache);
    std::printf("chart run %d: route afresh %.0f us, within the minute %.0f us, shell %.0f us; shell / route %.3f\n",
                corrida, mediana(ruta), enCache, mediana(shell), razonesGrafico.back());
  }
  std::sort(razonesGrafico.begin(), razonesGrafico.end());
  std::printf("chart data shell / route afresh: median %.3f (%.3f-%.3f); a load within the minute %.0f us; %d lines\n",
              razonesGrafico[1], razonesGrafico.front(), razonesGrafico.back(), enCache, facturas);
  return 0;
}

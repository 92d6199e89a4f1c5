// What the read-only SQL guard costs on a typical report statement: a
// company database built by the real migrations, 100,000 invoices over a
// year for 1,000 customers, and a month's sales per customer. Three figures
// per run, each the median of its repetitions:
//   bare     the pool runs the statement the frontier returns (no checks);
//   guarded  ejecutarConsultaSegura: text checks, translation, a guard
//            connection, authorizer, read-only test, deadline, row cap;
//   text     the frontier's text checks alone.
// It prints (guarded - bare) / bare and text / bare for each of three runs,
// then their median, min and max.
//
//   bench_guardia [invoices]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"
#include "services/ai/consulta_segura.h"
#include "services/ai/guardia_sql.h"

using namespace kovra;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr const char* kInforme =
    "SELECT c.customer_name, COUNT(*) AS facturas, SUM(i.total_amount) AS total "
    "FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id "
    "WHERE i.date BETWEEN :desde AND :hasta GROUP BY c.customer_name ORDER BY total DESC";

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double medirMicros(int veces, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < veces; ++i) {
    const auto a = Reloj::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - a).count());
  }
  return mediana(t);
}

void morir(const std::string& m) {
  std::fprintf(stderr, "%s\n", m.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int facturas = argc > 1 ? std::atoi(argv[1]) : 100'000;
  db::test::TempDir dir;
  auto d = db::OpenSQLite(dir.file("empresa.sqlite3"));
  if (!d) morir(d.error().message());
  db::DB pool = *d;
  auto run = db::runMigrations(pool, [] { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); },
                               [](std::string_view) {});
  if (!run) morir(run.error().message());
  {
    auto tx = pool->begin();
    if (!tx) morir(tx.error().message());
    for (int c = 1; c <= 1000; ++c)
      if (!tx->exec("INSERT INTO customer_information (customer_id, customer_name, address2, status) "
                    "VALUES (?, ?, '', 1)",
                    {c, "Cliente " + std::to_string(c)}))
        morir("cliente");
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
  const ai::ParametrosConsulta params = {{":desde", "2026-03-01"}, {":hasta", "2026-03-31"}};
  const ai::AlcanceConsulta alcance = ai::AlcanceConsulta::deTodas("fac");
  auto limitado = ai::validarSQLInformes(kInforme, "fac", 500);
  if (!limitado) morir(limitado.error().message());
  const std::string bare = db::TraducirParaSQLite(*limitado);
  // Warm both sides (page cache, statement caches, guard connections).
  for (int i = 0; i < 3; ++i) {
    if (!pool->query(bare, {"2026-03-01", "2026-03-31"})) morir("bare");
    auto r = ai::ejecutarConsultaSegura(pool, kInforme, params, alcance);
    if (!r) morir(r.error().message());
  }
  std::vector<double> sobrecosto, texto;
  for (int corrida = 1; corrida <= 3; ++corrida) {
    const double tBare = medirMicros(15, [&] { (void)pool->query(bare, {"2026-03-01", "2026-03-31"}); });
    const double tGuard = medirMicros(15, [&] { (void)ai::ejecutarConsultaSegura(pool, kInforme, params, alcance); });
    const double tTexto = medirMicros(2000, [&] { (void)ai::validarSQLInformes(kInforme, "fac", 500); });
    sobrecosto.push_back((tGuard - tBare) / tBare);
    texto.push_back(tTexto / tBare);
    std::printf("run %d: bare %.0f us, guarded %.0f us, text checks %.1f us; overhead %.3f, text %.4f\n", corrida,
                tBare, tGuard, tTexto, sobrecosto.back(), texto.back());
  }
  const auto mm = [](std::vector<double> v) { std::sort(v.begin(), v.end()); return std::make_pair(v.front(), v.back()); };
  std::printf("guard overhead / bare run: median %.3f (%.3f-%.3f); text checks / bare run: median %.4f (%.4f-%.4f); "
              "%d invoices\n",
              mediana(sobrecosto), mm(sobrecosto).first, mm(sobrecosto).second, mediana(texto), mm(texto).first,
              mm(texto).second, facturas);
  return 0;
}

// A month's costing of N products (10,000 by default), each with a recipe
// of three materials (one of them a sub-assembly with its own recipe and
// standard labour) and one labour line, against the same arithmetic done in
// a plain loop over the same rows on raw SQLite.
//
// Ours: `calcularCostoDeProducto` for every product: gathers its inputs,
// costs the sub-assembly, calculates and replaces its traced lines in one
// immediate transaction.
// Raw: one connection (synchronous NORMAL, as the pool) and prepared
// statements; per product, in one transaction, it reads the recipe rows with
// the components' costs, costs the sub-assembly from its own rows, adds the
// labour at the grade's rate read once before, and writes the same number of
// cost lines.
// Runs at N/4, N/2 and N to show how the time grows; prints the ratio
// raw time / our time at each size.
//
//   bench_costeo [products] [folder]
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../common/crudo.h"
#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/costing/costing.h"

using namespace kovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "bench_costeo: %s\n", what.c_str());
  std::exit(1);
}

constexpr const char* kMes = "2026-03";

db::DB empresa(const fs::path& dir, int n) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::OpenSQLite((dir / "empresa.sqlite3").string());
  if (!db) die(db.error().message());
  auto src = []() { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); };
  if (auto run = db::runMigrations(*db, src, [](std::string_view) {}); !run) die(run.error().message());
  auto tx = (*db)->begin();
  if (!tx) die(tx.error().message());
  auto ex = [&](const std::string& sql, const db::Args& a = {}) {
    if (auto r = tx->exec(sql, a); !r) die(sql + ": " + r.error().message());
  };
  ex("UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro'");
  for (int m = 0; m < 50; ++m)
    ex("INSERT INTO product_information (product_id, product_name, cost) VALUES (?, 'mp', ?)",
       {fmt::format("MP{}", m), 1.0 + m * 0.25});
  for (int s = 0; s < 20; ++s) {
    const std::string sub = fmt::format("SUB{}", s);
    ex("INSERT INTO product_information (product_id, product_name, cost) VALUES (?, 'sub', 0)", {sub});
    ex("INSERT INTO product_cost_config (product_id, costing_method) VALUES (?, 'RECIPE')", {sub});
    ex("INSERT INTO product_recipe (product_id, component_id, quantity, loss_factor, step_order) VALUES (?, ?, 2, "
       "0.05, 1), (?, ?, 1, 0, 2)",
       {sub, fmt::format("MP{}", s), sub, fmt::format("MP{}", s + 20)});
    ex("INSERT INTO product_recipe (product_id, component_id, quantity, labor_grade, hours, step_order) VALUES (?, "
       "'MO:maestro', 0.25, 'maestro', 0.25, 3)",
       {sub});
  }
  for (int i = 0; i < n; ++i) {
    const std::string p = fmt::format("P{:05d}", i);
    ex("INSERT INTO product_information (product_id, product_name, cost) VALUES (?, 'producto', 0)", {p});
    ex("INSERT INTO product_cost_config (product_id, costing_method, loss_factor) VALUES (?, 'RECIPE', 0.02)", {p});
    ex("INSERT INTO product_recipe (product_id, component_id, quantity, loss_factor, step_order) VALUES (?, ?, 1.5, "
       "0.1, 1), (?, ?, 3, 0, 2), (?, ?, 1, 0, 3)",
       {p, fmt::format("MP{}", i % 50), p, fmt::format("MP{}", (i + 7) % 50), p, fmt::format("SUB{}", i % 20)});
    ex("INSERT INTO product_recipe (product_id, component_id, quantity, labor_grade, hours, step_order) VALUES (?, "
       "'MO:maestro', 0.5, 'maestro', 0.5, 4)",
       {p});
  }
  if (!tx->commit()) die("commit");
  return *db;
}

double nuestro(const db::DB& db, int n, double& suma) {
  const auto t0 = Clock::now();
  suma = 0;
  for (int i = 0; i < n; ++i) {
    auto b = web::calcularCostoDeProducto(*db, fmt::format("P{:05d}", i), kMes, 1, "2026-03-31 12:00:00");
    if (!b) die(b.error().message());
    suma += b->Final;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double crudo(const fs::path& archivo, int n, double& suma) {
  sqlite3* h = bench::crudo::abrirEmpresa(archivo.string(), "NORMAL");
  const double tasa = 1.34 * 20800 / 2080;
  sqlite3_stmt* receta = bench::crudo::preparar(
      h,
      "SELECT r.component_id, r.quantity, r.loss_factor, r.labor_grade, r.hours, IFNULL((SELECT p.cost FROM "
      "product_information p WHERE p.product_id = r.component_id ORDER BY p.id LIMIT 1), 0), IFNULL((SELECT "
      "c.costing_method FROM product_cost_config c WHERE c.product_id = r.component_id), 'PP'), IFNULL((SELECT "
      "c.loss_factor FROM product_cost_config c WHERE c.product_id = r.product_id), 0) FROM product_recipe r WHERE "
      "r.product_id = ? ORDER BY r.step_order, r.component_id");
  sqlite3_stmt* borrar = bench::crudo::preparar(h, "DELETE FROM cost_component WHERE period = ? AND product_id = ?");
  sqlite3_stmt* insertar = bench::crudo::preparar(
      h,
      "INSERT INTO cost_component (period, product_id, component, line_no, amount, quantity, unit_cost, grade, hours, "
      "rate_used, source_ref, created_at, level, unit_amount) VALUES (?, ?, ?, ?, ?, ?, ?, '', 0, ?, "
      "'product_recipe', '2026-03-31 12:00:00', ?, ?)");
  struct Linea {
    std::string comp, metodo;
    double q, merma, horas, costo, mermaGlobal;
    bool mo;
  };
  auto leerReceta = [&](const std::string& p) {
    std::vector<Linea> out;
    bench::crudo::ligar1(receta, 1, p);
    while (sqlite3_step(receta) == SQLITE_ROW) {
      auto txt = [&](int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(receta, c))); };
      out.push_back(Linea{txt(0), txt(6), sqlite3_column_double(receta, 1), sqlite3_column_double(receta, 2),
                          sqlite3_column_double(receta, 4), sqlite3_column_double(receta, 5),
                          sqlite3_column_double(receta, 7), !txt(3).empty()});
    }
    sqlite3_reset(receta);
    return out;
  };
  const auto t0 = Clock::now();
  suma = 0;
  for (int i = 0; i < n; ++i) {
    const std::string p = fmt::format("P{:05d}", i);
    bench::crudo::ok(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), h, "begin");
    bench::crudo::ejecutar(h, borrar, kMes, p);
    auto lineas = leerReceta(p);
    double material = 0, mo = 0, mermaGlobal = 0;
    int n1 = 0;
    for (auto& l : lineas) {
      mermaGlobal = l.mermaGlobal;
      if (l.mo) {
        mo += l.horas * tasa;
        bench::crudo::ejecutar(h, insertar, kMes, p, "labor", ++n1, l.horas * tasa, l.horas, tasa, tasa, 0, l.horas * tasa);
        continue;
      }
      double costo = l.costo;
      if (l.metodo != "PP") {
        costo = 0;
        int n2 = 0;
        for (auto& s : leerReceta(l.comp)) {
          const double importe = s.mo ? s.horas * l.q * tasa / l.q : (1 + s.merma) * s.q * s.costo;
          costo += importe;
          bench::crudo::ejecutar(h, insertar, kMes, p, s.mo ? "labor" : "material", 100 + ++n2, importe, s.q, s.costo,
                          s.costo, 1, 0.0);
        }
      }
      const double importe = (1 + l.merma) * l.q * costo;
      material += importe;
      bench::crudo::ejecutar(h, insertar, kMes, p, "material", ++n1, importe, l.q, costo, costo, 0, importe);
    }
    const double conMerma = material * (1 + mermaGlobal);
    bench::crudo::ejecutar(h, insertar, kMes, p, "material", ++n1, conMerma - material, 0, 0.0, 0.0, 0,
                    conMerma - material);
    suma += conMerma + mo;
    bench::crudo::ok(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), h, "commit");
  }
  const double seg = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(receta);
  sqlite3_finalize(borrar);
  sqlite3_finalize(insertar);
  sqlite3_close(h);
  return seg;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("bench-costeo-{}", getpid());
  for (int m : {n / 4, n / 2, n}) {
    db::DB db = empresa(dir / "nuestro", m);
    double sumaNuestra = 0, sumaCruda = 0;
    const double t1 = nuestro(db, m, sumaNuestra);
    db->close();
    empresa(dir / "crudo", m)->close();
    const double t2 = crudo(dir / "crudo" / "empresa.sqlite3", m, sumaCruda);
    if (std::abs(sumaNuestra - sumaCruda) > 1e-6 * m) die(fmt::format("las sumas difieren: {} / {}", sumaNuestra, sumaCruda));
    std::printf("%6d productos: nuestro %.3f s (%.1f µs/producto), crudo %.3f s (%.1f µs/producto), crudo/nuestro %.3f\n",
                m, t1, t1 / m * 1e6, t2, t2 / m * 1e6, t2 / t1);
  }
  fs::remove_all(dir);
  return 0;
}

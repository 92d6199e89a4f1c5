// The book of all products over 1,000,000 stock movements (2,000 products):
// our kardexGlobalData (the query through the pool, the grouping by product
// and the valuation of every row at moving average cost) against the same
// query on the bare SQLite C API reading every column, in the same run.
// Prints raw/ours, median of three runs with min and max; target >= 0.5.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/inventory/kardex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 2000;
constexpr int kMovements = 1000000;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_kardex: %s\n", what.c_str());
  std::exit(1);
}

constexpr const char* kQuery =
    "SELECT m.product_id AS pid, IFNULL(p.product_id,'') AS code, IFNULL(p.product_name,'') AS name, "
    "IFNULL(p.product_model,'') AS model, IFNULL(p.unit,'') AS unit, IFNULL(p.item_type,'venta') AS item_type, "
    "CAST(m.date AS CHAR) AS d, m.movement_type, IFNULL(m.reference_no,'') AS doc, m.quantity, "
    "IFNULL(m.unit_cost,0) AS cost, IFNULL(m.warehouse_id,'') AS wh "
    "FROM stock_movement m LEFT JOIN product_information p ON p.id = m.product_id "
    "WHERE (m.is_posted = 1 OR m.is_posted IS NULL) ORDER BY p.product_name, m.date, m.id";

double raw(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  auto t0 = Clock::now();
  double sink = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sink += static_cast<double>(sqlite3_column_int64(st, 0)) + sqlite3_column_double(st, 9) +
            sqlite3_column_double(st, 10);
    for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 11}) {
      const unsigned char* t = sqlite3_column_text(st, c);
      if (t) bytes += std::char_traits<char>::length(reinterpret_cast<const char*>(t));
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(st);
  if (sink == 1 && bytes == 1) std::puts("");
  return secs;
}

double ours(kovra::web::Server& s, const kovra::db::DB& db) {
  kovra::http::Request r("GET", "/reports/kardex/data");
  kovra::web::setScope(r, kovra::web::scope{"default", db, nullptr, nullptr});
  auto t0 = Clock::now();
  auto bloques = kovra::web::kardexGlobalData(s, r, "", "");
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!bloques) die(bloques.error().message());
  if (bloques->size() != static_cast<std::size_t>(kProducts)) die("bloques: " + std::to_string(bloques->size()));
  return secs;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kovra-bench-kardex-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "empresa.sqlite3").string();
  {
    auto db = kovra::db::OpenSQLite(path);
    if (!db) die(db.error().message());
    auto src = []() -> kovra::Result<std::vector<kovra::db::migFile>> {
      ASSIGN_OR_RETURN(auto files, kovra::db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false));
      std::vector<kovra::db::migFile> out;
      for (auto& f : files)
        if (f.name == "schema.sql" || f.name == "schema_z_inventory.sql") out.push_back(std::move(f));
      return out;
    };
    if (!kovra::db::runMigrations(*db, src, [](std::string_view) {})) die("migraciones");
    (*db)->close();
  }
  // Seeding through the C API: one transaction, one prepared statement.
  sqlite3* raw_db = nullptr;
  if (sqlite3_open(path.c_str(), &raw_db) != SQLITE_OK) die("open");
  sqlite3_exec(raw_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN", nullptr, nullptr, nullptr);
  std::fprintf(stderr, "sembrando %d productos y %d movimientos...\n", kProducts, kMovements);
  sqlite3_stmt* p = nullptr;
  sqlite3_prepare_v2(raw_db,
                     "INSERT INTO product_information (product_id, product_name, product_model, unit, item_type, "
                     "status) VALUES (?, ?, 'M', 'Unidad', 'venta', 1)",
                     -1, &p, nullptr);
  for (int i = 1; i <= kProducts; ++i) {
    std::string code = "K" + std::to_string(i), name = "Producto " + std::to_string(i);
    sqlite3_bind_text(p, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(p, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(p) != SQLITE_DONE) die("producto");
    sqlite3_reset(p);
  }
  sqlite3_finalize(p);
  const char* tipos[] = {"purchase", "sale", "adjustment_add", "consumo", "purchase", "sale", "return_customer",
                         "delivery"};
  sqlite3_prepare_v2(raw_db,
                     "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, "
                     "reference_type, reference_id, reference_no, date, posted_at, created_at) "
                     "VALUES (?, ?, 'WH-MAIN', ?, ?, 'x', ?, ?, ?, '', '')",
                     -1, &p, nullptr);
  for (int i = 0; i < kMovements; ++i) {
    char fecha[16], doc[24];
    std::snprintf(fecha, sizeof fecha, "2026-%02d-%02d", 1 + (i / 28) % 12, 1 + i % 28);
    std::snprintf(doc, sizeof doc, "DOC-%d", i);
    sqlite3_bind_text(p, 1, tipos[i % 8], -1, SQLITE_STATIC);
    sqlite3_bind_int(p, 2, 1 + (i * 7) % kProducts);
    sqlite3_bind_double(p, 3, 1 + i % 9);
    sqlite3_bind_double(p, 4, 1.25 + i % 13);
    sqlite3_bind_int(p, 5, i);
    sqlite3_bind_text(p, 6, doc, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(p, 7, fecha, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(p) != SQLITE_DONE) die("movimiento");
    sqlite3_reset(p);
  }
  sqlite3_finalize(p);
  sqlite3_exec(raw_db, "COMMIT", nullptr, nullptr, nullptr);

  auto pool = kovra::db::OpenSQLite(path);
  if (!pool) die(pool.error().message());
  kovra::web::Server s;
  s.db = *pool;
  s.controlDB = *pool;
  s.activeTenant = "default";

  raw(raw_db);  // warm the page cache
  ours(s, *pool);
  std::vector<double> a, b, ratios;
  for (int k = 0; k < 3; ++k) {
    double o = ours(s, *pool), x = raw(raw_db);
    a.push_back(o);
    b.push_back(x);
    ratios.push_back(x / o);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(ratios.begin(), ratios.end());
  std::printf("Kárdex de todos los artículos (%d movimientos, %d productos, mediana de 3)\n", kMovements, kProducts);
  std::printf("  nuestro %.0f ms  crudo %.0f ms  crudo/nuestro %.2f (min %.2f, max %.2f)\n", a[1] * 1000, b[1] * 1000,
              ratios[1], ratios[0], ratios[2]);
  sqlite3_close(raw_db);
  (*pool)->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

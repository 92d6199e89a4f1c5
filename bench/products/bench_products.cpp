// The product list data route over 100,000 products (with stock movements)
// against the bare SQLite C API running the same statements in the same
// run: the two counts, the page query and one stock sum per listed row.
// The handler is called in-process, as the router would, so the figure is
// our handler's cost (translation, statement cache, row values, JSON) over
// the raw statements. Prints ours/raw for three page shapes; target >= 0.5.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/inventory/productos.h"
#include "lib/http/response.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 100000;
// Requests per measure (BENCH_REQUESTS overrides it, for profiling).
int kRequests = 300;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_products: %s\n", what.c_str());
  std::exit(1);
}

struct Forma {
  const char* nombre;
  const char* start;
  const char* search;  // "" none
};
constexpr Forma kFormas[] = {
    {"primera página, 25 filas", "0", ""},
    {"página 2000, 25 filas", "50000", ""},
    {"búsqueda \"modelo 12\", 25 filas", "0", "modelo 12"},
};

double ours(kovra::web::Server& s, const kovra::db::DB& db, const Forma& f) {
  std::string body = std::string("draw=1&start=") + f.start + "&length=25&search%5Bvalue%5D=";
  for (const char* c = f.search; *c; ++c) body += *c == ' ' ? std::string("+") : std::string(1, *c);
  auto t0 = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < kRequests; ++i) {
    kovra::http::Request r("POST", "/product/list/data", body);
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    kovra::web::setScope(r, kovra::web::scope{"default", db, nullptr, nullptr});
    kovra::http::ResponseRecorder w;
    kovra::web::productListData(s, r, w);
    if (w.status() != 200) die("status " + std::to_string(w.status()) + ": " + w.body());
    sink += w.body().size();
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (sink == 1) std::puts("");
  return secs / kRequests * 1e6;
}

constexpr const char* kSuma =
    "COALESCE(SUM(CASE WHEN movement_type IN ('purchase','adjustment_add','return_customer','transfer_in') "
    "THEN quantity WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier','consumo',"
    "'transfer_out') THEN -quantity ELSE 0 END), 0)";

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt *total = nullptr, *filtrado = nullptr, *pagina = nullptr, *paginaFiltrada = nullptr,
               *flujo = nullptr;
  std::map<std::size_t, sqlite3_stmt*> stockPorCantidad;
  sqlite3_stmt* stockDe(std::size_t n) {
    auto& st = stockPorCantidad[n];
    if (st) return st;
    std::string marcas;
    for (std::size_t k = 0; k < n; ++k) marcas += k ? ",?" : "?";
    st = prep((std::string("SELECT product_id, ") + kSuma + " AS qty FROM stock_movement WHERE product_id IN (" + marcas +
               ") AND (is_posted = 1 OR is_posted IS NULL) GROUP BY product_id")
                  .c_str());
    return st;
  }
  sqlite3_stmt* prep(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return st;
  }
};

// The page query of the handler, with or without the search filter.
std::string pagina(const char* filtro) {
  return std::string(
             "SELECT p.id, p.product_id, p.product_name, IFNULL(p.product_model,'') AS model, "
             "IFNULL(c.category_name,'') AS category, IFNULL(p.unit,'') AS unit, IFNULL(p.price,'') AS price, "
             "IFNULL(p.status,1) AS status, p.item_type FROM (SELECT * FROM product_information p") +
         filtro +
         " ORDER BY p.id DESC LIMIT ? OFFSET ?) p LEFT JOIN product_category c ON CAST(c.category_id AS CHAR) = "
         "p.category_id ORDER BY p.id DESC";
}

double raw(Raw& x, const Forma& f) {
  const bool buscar = *f.search != 0;
  const std::string pat = std::string("%") + f.search + "%";
  const int start = std::atoi(f.start);
  auto t0 = Clock::now();
  long sink = 0;
  for (int i = 0; i < kRequests; ++i) {
    sqlite3_reset(x.total);
    if (sqlite3_step(x.total) == SQLITE_ROW) sink += sqlite3_column_int64(x.total, 0);
    if (buscar) {
      sqlite3_reset(x.filtrado);
      sqlite3_bind_text(x.filtrado, 1, pat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(x.filtrado, 2, pat.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(x.filtrado) == SQLITE_ROW) sink += sqlite3_column_int64(x.filtrado, 0);
    }
    sqlite3_reset(x.flujo);
    if (sqlite3_step(x.flujo) == SQLITE_ROW) sink += sqlite3_column_int64(x.flujo, 1);
    sqlite3_stmt* pg = buscar ? x.paginaFiltrada : x.pagina;
    sqlite3_reset(pg);
    int k = 1;
    if (buscar) {
      sqlite3_bind_text(pg, k++, pat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(pg, k++, pat.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int(pg, k++, 25);
    sqlite3_bind_int(pg, k++, start);
    std::string out;
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(pg) == SQLITE_ROW) {
      for (int c = 1; c < 9; ++c) {
        const unsigned char* t = sqlite3_column_text(pg, c);
        if (t) out += reinterpret_cast<const char*>(t);
      }
      ids.push_back(sqlite3_column_int64(pg, 0));
    }
    // The stock of the page's products in one statement, as the handler does.
    sqlite3_stmt* st = x.stockDe(ids.size());
    sqlite3_reset(st);
    for (std::size_t k = 0; k < ids.size(); ++k) sqlite3_bind_int64(st, static_cast<int>(k + 1), ids[k]);
    while (sqlite3_step(st) == SQLITE_ROW) sink += static_cast<long>(sqlite3_column_double(st, 1));
    sink += static_cast<long>(out.size());
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (sink == 1) std::puts("");
  return secs / kRequests * 1e6;
}

}  // namespace

int main() {
  if (const char* n = std::getenv("BENCH_REQUESTS")) kRequests = std::max(1, std::atoi(n));
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kovra-bench-products-" + std::to_string(::getpid()));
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
    std::fprintf(stderr, "sembrando %d productos...\n", kProducts);
    auto tx = (*db)->begin();
    if (!tx) die("begin");
    for (int c = 1; c <= 20; ++c)
      if (!tx->exec("INSERT INTO product_category (category_name, status, path, level) VALUES (?, 1, '', 0)",
                    {"Categoría " + std::to_string(c)}))
        die("categoría");
    for (int i = 1; i <= kProducts; ++i) {
      if (!tx->exec("INSERT INTO product_information (product_id, product_name, product_model, category_id, price, unit, "
                    "item_type, status) VALUES (?,?,?,?,?,?,?,1)",
                    {"P" + std::to_string(i), "Producto " + std::to_string(i), "modelo " + std::to_string(i % 500),
                     std::to_string(1 + i % 20), std::to_string(i % 97) + ".50", "Unidad",
                     i % 10 == 0 ? "servicio" : (i % 7 == 0 ? "consumo" : "venta")}))
        die("producto");
      for (int m = 0; m < 3; ++m)
        if (!tx->exec("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
                      "reference_id, date, posted_at, created_at) VALUES (?,?,?,?,?,?,?,?,?)",
                      {m == 2 ? "sale" : "purchase", i, "WH-MAIN", 1 + m, "purchase", i, "2026-03-01", "", ""}))
          die("movimiento");
    }
    if (!tx->commit()) die("commit");
    (*db)->close();
  }

  auto pool = kovra::db::OpenSQLite(path);
  if (!pool) die(pool.error().message());
  kovra::web::Server s;
  s.db = *pool;
  s.controlDB = *pool;
  s.activeTenant = "default";

  Raw x;
  if (sqlite3_open_v2(path.c_str(), &x.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open raw");
  sqlite3_exec(x.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);
  x.total = x.prep("SELECT COUNT(*) FROM product_information");
  x.filtrado = x.prep("SELECT COUNT(*) FROM product_information p WHERE (p.product_name LIKE ? OR p.product_model LIKE ?)");
  x.pagina = x.prep(pagina("").c_str());
  x.paginaFiltrada = x.prep(pagina(" WHERE (p.product_name LIKE ? OR p.product_model LIKE ?)").c_str());
  x.flujo = x.prep(
      "SELECT IFNULL(deduction_mode,'invoice') AS mode, IFNULL(enable_reservation,0) AS res FROM "
      "inventory_flow_config WHERE tenant_id = 'default'");

  std::printf("Lista de productos (%d productos, %d peticiones por medida, mediana de 3)\n", kProducts, kRequests);
  // BENCH_FORMA=n measures only the n-th page shape (0, 1 or 2).
  const char* solo = std::getenv("BENCH_FORMA");
  for (std::size_t i = 0; i < std::size(kFormas); ++i) {
    if (solo && std::atoi(solo) != static_cast<int>(i)) continue;
    const Forma& f = kFormas[i];
    std::vector<double> nuestros, crudos, ratios;
    ours(s, *pool, f);  // warm caches
    raw(x, f);
    for (int k = 0; k < 3; ++k) {
      double a = ours(s, *pool, f), b = raw(x, f);
      nuestros.push_back(a);
      crudos.push_back(b);
      ratios.push_back(b / a);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(nuestros.begin(), nuestros.end());
    std::sort(crudos.begin(), crudos.end());
    std::printf("  %-34s nuestro %8.1f µs  crudo %8.1f µs  crudo/nuestro %.2f (min %.2f, max %.2f)\n", f.nombre,
                nuestros[1], crudos[1], ratios[1], ratios[0], ratios[2]);
  }
  for (sqlite3_stmt* st : {x.total, x.filtrado, x.pagina, x.paginaFiltrada, x.flujo}) sqlite3_finalize(st);
  for (auto& [n, st] : x.stockPorCantidad) sqlite3_finalize(st);
  sqlite3_close(x.db);
  (*pool)->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

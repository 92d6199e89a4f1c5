// The catalogue import apply against raw SQLite writing the same product
// rows in one transaction at the same durability (WAL, synchronous NORMAL),
// each side on its own fresh copy of the same migrated database. Our side
// runs the whole path of a confirmed import: the plan validated from the
// rows, then aplicarImportacion (one transaction: a free-code check and an
// insert per row, the job row, the audit entry). The reference prepares one
// INSERT with the same columns and values and runs it per row.
//
// Two sizes: a 20,000-row XLSX (the most one file may carry), written with
// libxlsxwriter and read back by our reader, timed as read + validate +
// apply; and 100,000 rows validated and applied as one plan. Peak memory
// (ru_maxrss) is printed after each phase. Prints ours/raw; target >= 0.5.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/import/importar.h"
#include "lib/tabular/tabular.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_import: %s\n", what.c_str());
  std::exit(1);
}

long rssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

const std::vector<std::string> kEncabezado = {"Código", "Nombre", "Categoría", "Unidad", "Precio",
                                              "Costo",  "IVA %",  "Modelo",    "Código de barras"};
std::vector<std::string> fila(int i) {
  return {"B" + std::to_string(i), "Producto importado " + std::to_string(i), "Bebidas", "UND",
          std::to_string(i % 97) + ",50", std::to_string(i % 50) + ".25", "16", "modelo " + std::to_string(i % 500),
          std::to_string(7590000000000LL + i)};
}

std::string migrada(const fs::path& dir) {
  const std::string path = (dir / "base.sqlite3").string();
  auto db = kovra::db::OpenSQLite(path);
  if (!db) die(db.error().message());
  auto src = []() -> kovra::Result<std::vector<kovra::db::migFile>> {
    return kovra::db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false);
  };
  if (!kovra::db::runMigrations(*db, src, [](std::string_view) {})) die("migraciones");
  if (!(*db)->exec("INSERT INTO product_category (category_name, status, path, level) VALUES ('Bebidas', 1, '/1/', 0)"))
    die("categoría");
  (*db)->close();
  return path;
}

std::string copia(const std::string& base, const fs::path& dir, const std::string& nombre) {
  const std::string p = (dir / nombre).string();
  fs::copy_file(base, p, fs::copy_options::overwrite_existing);
  return p;
}

std::string xlsxDe(int n, const fs::path& dir) {
  const std::string p = (dir / "catalogo.xlsx").string();
  lxw_workbook_options o{};
  o.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(p.c_str(), &o);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Productos");
  for (std::size_t k = 0; k < kEncabezado.size(); ++k)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(k), kEncabezado[k].c_str(), nullptr);
  for (int i = 1; i <= n; ++i) {
    auto f = fila(i);
    for (std::size_t k = 0; k < f.size(); ++k)
      worksheet_write_string(ws, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(k), f[k].c_str(), nullptr);
  }
  if (workbook_close(wb) != LXW_NO_ERROR) die("xlsx");
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Our side: validate `filas` (header first) and apply. Seconds of the apply
// alone, and of validate + apply.
struct Tiempos {
  double aplicar = 0, total = 0;
};
Tiempos nuestro(const std::string& path, const kovra::tabular::Filas& filas, Clock::time_point inicio) {
  auto db = kovra::db::OpenSQLite(path);
  if (!db) die(db.error().message());
  kovra::web::Server s;
  s.db = *db;
  s.controlDB = *db;
  s.activeTenant = "default";
  kovra::http::Request r("POST", "/product/import/aplicar");
  auto sess = std::make_shared<kovra::web::SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  kovra::web::setScope(r, kovra::web::scope{"default", *db, nullptr, sess});
  auto cat = kovra::web::cargarCatalogosImportacion(**db, "producto");
  if (!cat) die(cat.error().message());
  auto enc = kovra::web::mapearEncabezado(filas.front(), kovra::web::columnasImportacion("producto"));
  if (!enc.errores.empty()) die("encabezado");
  std::vector<std::vector<std::string>> datos(filas.begin() + 1, filas.end());
  auto [plan, res] = kovra::web::validarFilasImportacion("producto", *cat, datos, enc.mapa, "actualizar");
  if (res.ConError) die("filas con error: " + plan.front().Errores.front());
  res.Total = static_cast<int>(datos.size());
  kovra::web::sesionImportacion sesion;
  sesion.Tipo = "producto";
  sesion.Archivo = "catalogo.xlsx";
  sesion.SHA256 = std::string(64, '0');
  sesion.Modo = "actualizar";
  sesion.Plan = std::move(plan);
  sesion.Resumen = res;
  auto t0 = Clock::now();
  auto a = kovra::web::aplicarImportacion(s, r, sesion);
  if (!a || a->first != res.Total) die(a ? "cuenta" : a.error().message());
  Tiempos t{std::chrono::duration<double>(Clock::now() - t0).count(),
            std::chrono::duration<double>(Clock::now() - inicio).count()};
  (*db)->close();
  return t;
}

// The reference: the same rows, values already typed, one prepared INSERT.
double crudo(const std::string& path, const kovra::tabular::Filas& filas) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);
  auto t0 = Clock::now();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO product_information (product_id, category_id, product_name, price, price_usd, "
                         "currency_code, unit, tax, serial_no, product_vat, product_model, product_details, image, "
                         "barcode, item_type, default_warehouse_id, cost, status) "
                         "VALUES (?, '1', ?, ?, 0, 'VES', ?, 16, '', 16, ?, '', '', ?, 'venta', 'WH-MAIN', ?, 1)",
                         -1, &st, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (std::size_t i = 1; i < filas.size(); ++i) {
    const auto& f = filas[i];
    const std::string precio = std::to_string(std::stoi(f[4])) + ".5";
    sqlite3_bind_text(st, 1, f[0].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, f[1].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, precio.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, f[3].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, f[7].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, f[8].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 7, std::stod(f[5]));
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(st);
  sqlite3_close(db);
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / ("kovra-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = migrada(dir);

  // 20,000 rows from an XLSX file.
  const std::string libro = xlsxDe(static_cast<int>(kovra::tabular::kMaxFilasDatos), dir);
  std::printf("XLSX de %zu filas: %.1f MB\n", kovra::tabular::kMaxFilasDatos, libro.size() / 1048576.0);
  // 100,000 rows as one plan.
  kovra::tabular::Filas cien{kEncabezado};
  for (int i = 1; i <= 100000; ++i) cien.push_back(fila(i));

  for (int run = 1; run <= runs; ++run) {
    auto t0 = Clock::now();
    auto filas = kovra::tabular::Leer(libro, "catalogo.xlsx");
    if (!filas) die(filas.error().message());
    const double lectura = std::chrono::duration<double>(Clock::now() - t0).count();
    auto n = nuestro(copia(base, dir, "a.sqlite3"), *filas, t0);
    auto c = crudo(copia(base, dir, "b.sqlite3"), *filas);
    std::printf("run %d, 20000 filas XLSX: lectura %.3f s, aplicar %.3f s, lectura+validación+aplicar %.3f s; "
                "crudo %.3f s; aplicar/crudo en filas/s %.2f; máx. RSS %ld MB\n",
                run, lectura, n.aplicar, n.total, c, c / n.aplicar, rssMB());
    auto t1 = Clock::now();
    auto n2 = nuestro(copia(base, dir, "c.sqlite3"), cien, t1);
    auto c2 = crudo(copia(base, dir, "d.sqlite3"), cien);
    std::printf("run %d, 100000 filas: aplicar %.3f s (%.0f filas/s), validación+aplicar %.3f s; crudo %.3f s "
                "(%.0f filas/s); ratio %.2f; máx. RSS %ld MB\n",
                run, n2.aplicar, 100000 / n2.aplicar, n2.total, c2, 100000 / c2, c2 / n2.aplicar, rssMB());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

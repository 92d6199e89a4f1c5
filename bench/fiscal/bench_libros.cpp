// The monthly VAT books over a month of 10,000 documents (10,000 purchases
// with their lines and withholdings, 10,000 invoices), among 40,000 more of
// other months: our data routes (query through the pool, the lines and the
// JSON reply) and printable pages (the same lines rendered through the page
// template) against the raw SQL aggregate: the same query on the bare
// SQLite C API reading every column and summing the totals, in the same
// run. Prints raw/ours, median of three runs with min and max; target >= 0.5,
// and each book well under a second.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMes = 10000;    // documents of each kind in the month read
constexpr int kOtros = 20000;  // documents of each kind in other months
constexpr int kProveedores = 500;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_libros: %s\n", what.c_str());
  std::exit(1);
}

// The books' own queries, as the module sends them.
constexpr const char* kCompras =
    "SELECT p.purchase_date AS date, COALESCE(p.supplier_rif, s.rif, '') AS rif, IFNULL(s.supplier_name, '') AS name, "
    "IFNULL(p.chalan_no, '') AS invoice_no, IFNULL(p.control_no, '') AS control_no, "
    "IFNULL(p.grand_total_amount, 0) AS grand_total, IFNULL(p.total_vat_amnt, 0) AS vat, "
    "IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = p.purchase_id "
    "AND IFNULL(d.vat_amnt, 0) = 0), 0) AS exempt, "
    "IFNULL((SELECT v.retention_no FROM vat_retention v WHERE v.id IN ("
    "(SELECT MIN(v1.id) FROM vat_retention v1 WHERE v1.purchase_id = p.purchase_id), "
    "(SELECT MIN(v2.id) FROM vat_retention v2 WHERE v2.supplier_id = IFNULL(p.supplier_id, 0) "
    "AND v2.invoice_no = IFNULL(p.chalan_no, ''))) ORDER BY v.id LIMIT 1), '') AS retention_no "
    "FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
    "WHERE p.purchase_date BETWEEN '2026-03-01' AND '2026-03-31' AND IFNULL(p.document_kind, 'factura') = 'factura' "
    "ORDER BY p.purchase_date, p.id";
constexpr const char* kVentas =
    "SELECT IFNULL(i.date, '') AS date, COALESCE(i.customer_rif, c.rif, '') AS rif, "
    "IFNULL(c.customer_name, '') AS name, i.invoice AS invoice_no, IFNULL(i.control_no, '') AS control_no, "
    "IFNULL(i.total_amount, 0) AS total, IFNULL(i.total_vat_amnt, 0) AS vat, IFNULL(i.igtf_amount, 0) AS igtf "
    "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
    "WHERE i.date BETWEEN '2026-03-01' AND '2026-03-31' AND i.is_draft = 'no' AND IFNULL(i.is_anulled, 0) = 0 "
    "ORDER BY i.date, i.id";

// Every column read, the three totals summed; the number of lines.
double raw(sqlite3* db, const char* sql, int textos, int& lineas) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  auto t0 = Clock::now();
  double base = 0, vat = 0, otro = 0;
  std::size_t bytes = 0;
  lineas = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < textos; ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      if (t) bytes += std::char_traits<char>::length(reinterpret_cast<const char*>(t));
    }
    const double total = sqlite3_column_double(st, 5), v = sqlite3_column_double(st, 6),
                 x = sqlite3_column_double(st, 7);
    base += total - v - x;
    vat += v;
    otro += x;
    if (textos > 8) bytes += std::char_traits<char>::length(reinterpret_cast<const char*>(sqlite3_column_text(st, 8)));
    ++lineas;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(st);
  if (base == 1 && vat == 1 && otro == 1 && bytes == 1) std::puts("");
  return secs;
}

double ours(kovra::web::Server& s, const kovra::db::DB& db, kovra::web::Manejador h, const std::string& ruta,
            std::size_t& bytes) {
  // As every request gets it: the company's cached settings in its scope.
  kovra::http::Request r("GET", ruta + "?month=3&year=2026");
  kovra::web::setScope(r, kovra::web::scope{"default", db, kovra::web::settingsOfTenant(s, "default"), nullptr});
  kovra::http::ResponseRecorder w;
  auto t0 = Clock::now();
  h(s, r, w);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (w.status() != 200) die(ruta + ": " + std::to_string(w.status()) + " " + w.body().substr(0, 200));
  bytes = w.body().size();
  return secs;
}

struct Medida {
  const char* nombre;
  kovra::web::Manejador h;
  std::string ruta;
  const char* sql;
  int textos;
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kovra-bench-libros-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "empresa.sqlite3").string();
  {
    auto db = kovra::db::OpenSQLite(path);
    if (!db) die(db.error().message());
    auto src = []() -> kovra::Result<std::vector<kovra::db::migFile>> {
      return kovra::db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false);
    };
    if (!kovra::db::runMigrations(*db, src, [](std::string_view) {})) die("migraciones");
    (*db)->close();
  }
  // Seeding through the C API: one transaction, prepared statements.
  sqlite3* raw_db = nullptr;
  if (sqlite3_open(path.c_str(), &raw_db) != SQLITE_OK) die("open");
  sqlite3_exec(raw_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN", nullptr, nullptr, nullptr);
  std::fprintf(stderr, "sembrando %d compras y %d facturas en el mes, %d de cada una en otros meses...\n", kMes, kMes,
               kOtros);
  auto preparar = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw_db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(raw_db));
    return st;
  };
  auto paso = [&](sqlite3_stmt* st, const char* que) {
    if (sqlite3_step(st) != SQLITE_DONE) die(std::string(que) + ": " + sqlite3_errmsg(raw_db));
    sqlite3_reset(st);
  };
  sqlite3_stmt* sup = preparar(
      "INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address) "
      "VALUES (?, ?, '', 1, ?, 'a@b.ve')");
  sqlite3_stmt* cli =
      preparar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif) VALUES (?, ?, '', 1, ?)");
  for (int i = 1; i <= kProveedores; ++i) {
    std::string nombre = "Proveedor " + std::to_string(i), rif = "J" + std::to_string(300000000 + i);
    for (sqlite3_stmt* st : {sup, cli}) {
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_text(st, 2, nombre.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, rif.c_str(), -1, SQLITE_TRANSIENT);
      paso(st, "parte");
    }
  }
  sqlite3_finalize(sup);
  sqlite3_finalize(cli);
  sqlite3_stmt* compra = preparar(
      "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, "
      "purchase_date, status, payment_type, control_no, document_kind) VALUES (?, ?, ?, ?, ?, ?, 1, 1, ?, ?)");
  sqlite3_stmt* linea = preparar(
      "INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt) VALUES (?, 'P', ?, ?)");
  sqlite3_stmt* ret = preparar(
      "INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, base_amount, "
      "vat_amount, retention_percent, retention_amount, created_by, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 100, 16, 75, 12, 'bench', '')");
  sqlite3_stmt* factura = preparar(
      "INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, total_vat_amnt, sales_by, "
      "invoice_details, is_draft, status, payment_type, control_no, igtf_amount, is_anulled) "
      "VALUES (?, ?, ?, ?, ?, ?, 'b', '', 'no', 1, 1, ?, ?, 0)");
  const int total = kMes + kOtros;
  for (int i = 0; i < total; ++i) {
    // The month read gets the first kMes documents; the rest spread over
    // the other months of the year.
    const int mes = i < kMes ? 3 : (i % 11 < 2 ? 1 + i % 11 : 2 + i % 11);
    char fecha[16], doc[24], control[24], numero[24];
    std::snprintf(fecha, sizeof fecha, "2026-%02d-%02d", mes, 1 + i % 28);
    std::snprintf(doc, sizeof doc, "F-%d", i);
    std::snprintf(control, sizeof control, "00-%08d", i);
    const int prov = 1 + i % kProveedores;
    const double base = 100 + i % 997, vat = base * 0.16;
    sqlite3_bind_int(compra, 1, 100000 + i);
    sqlite3_bind_text(compra, 2, doc, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(compra, 3, prov);
    sqlite3_bind_double(compra, 4, base + vat + (i % 3 == 0 ? 50 : 0));
    sqlite3_bind_double(compra, 5, vat);
    sqlite3_bind_text(compra, 6, fecha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(compra, 7, control, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(compra, 8, i % 25 == 0 ? "nota_entrega" : "factura", -1, SQLITE_STATIC);
    paso(compra, "compra");
    sqlite3_bind_int(linea, 1, 100000 + i);
    sqlite3_bind_double(linea, 2, base);
    sqlite3_bind_double(linea, 3, vat);
    paso(linea, "renglón");
    if (i % 3 == 0) {  // an exempt line
      sqlite3_bind_int(linea, 1, 100000 + i);
      sqlite3_bind_double(linea, 2, 50);
      sqlite3_bind_double(linea, 3, 0);
      paso(linea, "renglón exento");
    }
    if (i % 2 == 0) {  // half the purchases carry a withholding
      char no[16], periodo[8];
      std::snprintf(periodo, sizeof periodo, "2026%02d", mes);
      std::snprintf(no, sizeof no, "2026%02d%08d", mes, i + 1);
      sqlite3_bind_text(ret, 1, no, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ret, 2, periodo, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ret, 3, fecha, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ret, 4, i % 4 == 0 ? 100000 + i : 0);  // by purchase, or by supplier and invoice
      sqlite3_bind_int(ret, 5, prov);
      sqlite3_bind_text(ret, 6, doc, -1, SQLITE_TRANSIENT);
      paso(ret, "retención");
    }
    std::snprintf(numero, sizeof numero, "%d", 1000 + i);
    sqlite3_bind_int(factura, 1, i + 1);
    sqlite3_bind_int(factura, 2, prov);
    sqlite3_bind_text(factura, 3, fecha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(factura, 4, base + vat + 3);
    sqlite3_bind_int(factura, 5, 1000 + i);
    sqlite3_bind_double(factura, 6, vat);
    sqlite3_bind_text(factura, 7, control, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(factura, 8, 3);
    paso(factura, "factura");
  }
  for (sqlite3_stmt* st : {compra, linea, ret, factura}) sqlite3_finalize(st);
  sqlite3_exec(raw_db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);

  auto pool = kovra::db::OpenSQLite(path);
  if (!pool) die(pool.error().message());
  kovra::web::Server s;
  s.db = *pool;
  s.controlDB = *pool;
  s.activeTenant = "default";

  // Profiling aid: BENCH_BUCLE=n runs only the sales book's printable page n times.
  if (const char* n = std::getenv("BENCH_BUCLE")) {
    std::size_t bytes = 0;
    for (int k = 0; k < std::atoi(n); ++k) ours(s, *pool, kovra::web::bookSalesPrint, "/reports/book-sales/print", bytes);
    return 0;
  }
  const Medida medidas[] = {
      {"libro de compras, datos JSON", kovra::web::bookPurchasesData, "/reports/book-purchases/data", kCompras, 9},
      {"libro de compras, imprimible", kovra::web::bookPurchasesPrint, "/reports/book-purchases/print", kCompras, 9},
      {"libro de ventas, datos JSON", kovra::web::bookSalesData, "/reports/book-sales/data", kVentas, 5},
      {"libro de ventas, imprimible", kovra::web::bookSalesPrint, "/reports/book-sales/print", kVentas, 5},
  };
  std::printf("Libros de IVA de un mes de %d documentos (%d más en otros meses), mediana de 3\n", kMes, kOtros);
  for (const auto& m : medidas) {
    std::size_t bytes = 0;
    int lineas = 0;
    raw(raw_db, m.sql, m.textos, lineas);  // warm the page cache
    ours(s, *pool, m.h, m.ruta, bytes);
    std::vector<double> a, b, ratios;
    for (int k = 0; k < 3; ++k) {
      double o = ours(s, *pool, m.h, m.ruta, bytes), x = raw(raw_db, m.sql, m.textos, lineas);
      a.push_back(o);
      b.push_back(x);
      ratios.push_back(x / o);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-30s %6d líneas %8zu bytes  nuestro %6.1f ms  crudo %6.1f ms  crudo/nuestro %.2f (min %.2f, max %.2f)\n",
                m.nombre, lineas, bytes, a[1] * 1000, b[1] * 1000, ratios[1], ratios[0], ratios[2]);
  }
  if (std::getenv("BENCH_DETALLE")) {
    for (int k = 0; k < 3; ++k) {
      auto t0 = Clock::now();
      auto l = kovra::web::libroVentas(**pool, "2026-03-01", "2026-03-31");
      auto t1 = Clock::now();
      auto c = kovra::web::libroCompras(**pool, "2026-03-01", "2026-03-31");
      auto t2 = Clock::now();
      std::size_t bytes = 0;
      kovra::http::Request r("GET", "/reports/book-sales/print?month=7&year=2025");
      kovra::web::setScope(r, kovra::web::scope{"default", *pool, kovra::web::settingsOfTenant(s, "default"), nullptr});
      kovra::http::ResponseRecorder w;
      auto t3 = Clock::now();
      kovra::web::bookSalesPrint(s, r, w);
      bytes = w.body().size();
      std::printf("  página vacía: %.1f ms (%zu bytes)\n", std::chrono::duration<double>(Clock::now() - t3).count() * 1000, bytes);
      std::printf("  solo consulta: ventas %.1f ms, compras %.1f ms\n",
                  std::chrono::duration<double>(t1 - t0).count() * 1000, std::chrono::duration<double>(t2 - t1).count() * 1000);
    }
  }
  sqlite3_close(raw_db);
  (*pool)->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

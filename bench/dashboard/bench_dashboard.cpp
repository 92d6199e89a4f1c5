// The home page figures, the chart data, a month of the sales report, the
// stock report and the currency position over 1,000,000 invoice lines
// (200,000 invoices over five years, 2,000 products, 50,000 purchases),
// each against the aggregate that gives the same figures run on the bare
// SQLite C API straight over the documents, in the same run. Prints
// raw/ours, median of three with min and max.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 2000;
constexpr int kInvoices = 200000;
constexpr int kLines = 5;  // per invoice: 1,000,000 lines
constexpr int kPurchases = 50000;
constexpr const char* kHoy = "2026-03-15";

void die(const std::string& what) {
  std::fprintf(stderr, "bench_dashboard: %s\n", what.c_str());
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) die(std::string(sql) + ": " + (err ? err : ""));
}

// Runs every statement to the end, reading each column; the seconds taken.
double crudo(sqlite3* db, const std::vector<std::string>& sqls) {
  auto t0 = Clock::now();
  double sink = 0;
  for (const auto& q : sqls) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        sink += sqlite3_column_double(st, c);
        (void)sqlite3_column_text(st, c);
      }
    sqlite3_finalize(st);
  }
  if (sink == 0.5) std::puts("");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double medir(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void comparar(const char* nombre, const std::function<double()>& nuestro, const std::function<double()>& bruto) {
  nuestro();
  bruto();
  std::vector<double> a, b, r;
  for (int k = 0; k < 3; ++k) {
    const double o = nuestro(), x = bruto();
    a.push_back(o);
    b.push_back(x);
    r.push_back(x / o);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(r.begin(), r.end());
  std::printf("%-44s nuestro %8.2f ms  crudo %8.2f ms  crudo/nuestro %6.2f (min %.2f, max %.2f)\n", nombre,
              a[1] * 1000, b[1] * 1000, r[1], r[0], r[2]);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kovra-bench-dashboard-" + std::to_string(::getpid()));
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
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) die("open");
  exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN");
  std::fprintf(stderr, "sembrando %d facturas con %d renglones, %d compras...\n", kInvoices, kInvoices * kLines,
               kPurchases);
  exec(raw, "INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'C', '', 1)");
  sqlite3_stmt* p = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO product_information (product_id, product_name, item_type, status, price) "
                          "VALUES (?, ?, 'venta', 1, '10')", -1, &p, nullptr);
  for (int i = 1; i <= kProducts; ++i) {
    const std::string code = "K" + std::to_string(i), name = "Producto " + std::to_string(i);
    sqlite3_bind_text(p, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(p, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(p) != SQLITE_DONE) die("producto");
    sqlite3_reset(p);
  }
  sqlite3_finalize(p);
  sqlite3_stmt* f = nullptr;
  sqlite3_stmt* d = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, "
                     "due_amount, sales_by, invoice_details, status, payment_type, is_draft, total_amount_usd, "
                     "total_vat_amnt) VALUES (?, ?, 7, ?, ?, ?, ?, '1', '', 1, 1, 'no', ?, ?)",
                     -1, &f, nullptr);
  sqlite3_prepare_v2(raw,
                     "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, "
                     "status) VALUES (?, ?, ?, ?, ?, 1)",
                     -1, &d, nullptr);
  for (int i = 1; i <= kInvoices; ++i) {
    char fecha[16];
    // Five years, 2022 to 2026, some 110 invoices a day.
    const int dia = (i - 1) / 110;
    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d", 2022 + dia / 336, 1 + (dia / 28) % 12, 1 + dia % 28);
    const double total = 10 + (i % 997) * 1.37;
    sqlite3_bind_int(f, 1, i);
    sqlite3_bind_int(f, 2, i);
    sqlite3_bind_text(f, 3, fecha, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(f, 4, total);
    sqlite3_bind_double(f, 5, i % 3 ? total : 0);
    sqlite3_bind_double(f, 6, i % 3 ? 0 : total);
    sqlite3_bind_double(f, 7, total / 40);
    sqlite3_bind_double(f, 8, total * 0.16);
    if (sqlite3_step(f) != SQLITE_DONE) die(std::string("factura: ") + sqlite3_errmsg(raw));
    sqlite3_reset(f);
    for (int l = 0; l < kLines; ++l) {
      const std::string id = std::to_string(i) + "-" + std::to_string(l), inv = std::to_string(i),
                        prod = "K" + std::to_string(1 + (i * 7 + l * 13) % kProducts);
      sqlite3_bind_text(d, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(d, 2, inv.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(d, 3, prod.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(d, 4, 1 + (i + l) % 5);
      sqlite3_bind_double(d, 5, total / kLines);
      if (sqlite3_step(d) != SQLITE_DONE) die(std::string("renglón: ") + sqlite3_errmsg(raw));
      sqlite3_reset(d);
    }
  }
  sqlite3_finalize(f);
  sqlite3_finalize(d);
  sqlite3_prepare_v2(raw,
                     "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, "
                     "due_amount, purchase_date, status, payment_type) VALUES (?, ?, 5, ?, ?, ?, ?, 1, 1)",
                     -1, &p, nullptr);
  for (int i = 1; i <= kPurchases; ++i) {
    char fecha[16];
    const int dia = (i - 1) / 28;
    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d", 2022 + dia / 336, 1 + (dia / 28) % 12, 1 + dia % 28);
    const std::string chalan = "F-" + std::to_string(i);
    sqlite3_bind_int(p, 1, i);
    sqlite3_bind_text(p, 2, chalan.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(p, 3, 100 + i % 50);
    sqlite3_bind_double(p, 4, i % 2 ? 100 : 0);
    sqlite3_bind_double(p, 5, i % 2 ? i % 50 : 100 + i % 50);
    sqlite3_bind_text(p, 6, fecha, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(p) != SQLITE_DONE) die(std::string("compra: ") + sqlite3_errmsg(raw));
    sqlite3_reset(p);
  }
  sqlite3_finalize(p);
  exec(raw, "COMMIT; ANALYZE");

  auto pool = kovra::db::OpenSQLite(path);
  if (!pool) die(pool.error().message());
  kovra::web::Server s;
  s.db = *pool;
  s.controlDB = *pool;
  s.activeTenant = "default";
  s.reloj = [] { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 15} + std::chrono::hours{16}; };
  kovra::web::registerReportRoutes(s);
  kovra::web::registerDashboardRoutes(s);
  auto sess = std::make_shared<kovra::web::SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  auto llamar = [&](const std::string& target) {
    kovra::http::Request r("GET", target);
    kovra::web::setScope(r, kovra::web::scope{"default", *pool, nullptr, sess});
    kovra::http::ResponseRecorder w;
    s.mux.serve(r, w);
    if (w.status() != 200) die(target + ": " + std::to_string(w.status()) + " " + w.body());
  };

  // The home page's figures and its chart data, against the same figures
  // summed straight from the documents (what a page without running sums
  // would do on every load).
  comparar(
      "inicio + datos del gráfico",
      [&] {
        return medir([&] {
          kovra::http::Request r("GET", "/");
          kovra::web::setScope(r, kovra::web::scope{"default", *pool, nullptr, sess});
          auto datos = kovra::web::datosInicio(s, r);
          if (!datos.contains("Stats")) die("inicio");
          llamar("/dashboard/chart-data");
        });
      },
      [&] {
        return crudo(raw, {"SELECT COUNT(*) FROM customer_information", "SELECT COUNT(*) FROM product_information",
                           "SELECT COUNT(*) FROM supplier_information", "SELECT COUNT(*) FROM invoice",
                           std::string("SELECT SUM(total_amount), SUM(due_amount), COUNT(*) FROM invoice WHERE date = '") +
                               kHoy + "' AND is_draft = 'no'",
                           std::string("SELECT SUM(grand_total_amount), COUNT(*) FROM product_purchase WHERE purchase_date = '") +
                               kHoy + "'",
                           "SELECT substr(date, 1, 7), SUM(total_amount) FROM invoice WHERE is_draft = 'no' "
                           "GROUP BY substr(date, 1, 7)",
                           "SELECT substr(purchase_date, 1, 7), SUM(grand_total_amount) FROM product_purchase "
                           "GROUP BY substr(purchase_date, 1, 7)",
                           "SELECT d.product_id, SUM(d.quantity), SUM(d.total_price) FROM invoice_details d "
                           "GROUP BY d.product_id ORDER BY 2 DESC LIMIT 10"});
      });
  comparar(
      "reporte de ventas de un mes (3,080 facturas)",
      [&] { return medir([&] { llamar("/reports/sales/data?from=2026-02-01&to=2026-02-28"); }); },
      [&] {
        return crudo(raw, {"SELECT i.date, i.invoice_id, c.customer_name, i.total_amount, i.paid_amount, i.due_amount "
                           "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
                           "WHERE i.date BETWEEN '2026-02-01' AND '2026-02-28' AND i.is_draft = 'no' "
                           "AND COALESCE(i.is_anulled, 0) = 0 ORDER BY i.date DESC, i.id DESC"});
      });
  comparar(
      "reporte de inventario",
      [&] { return medir([&] { llamar("/reports/stock/data"); }); },
      [&] {
        return crudo(raw, {"SELECT p.id, p.product_id, p.product_name, p.product_model, c.category_name, p.unit, "
                           "p.price, p.item_type FROM product_information p LEFT JOIN product_category c "
                           "ON c.category_id = p.category_id WHERE p.status = 1 AND COALESCE(p.item_type, 'venta') "
                           "<> 'servicio' ORDER BY COALESCE(p.item_type, 'venta'), p.product_name",
                           "SELECT product_id, SUM(quantity + compensation) FROM stock_on_hand GROUP BY product_id"});
      });
  comparar(
      "posición y exposición en divisas",
      [&] {
        return medir([&] {
          llamar("/api/reports/currency-position?fecha=2026-02-10");
          llamar("/api/reports/currency-exposure");
        });
      },
      [&] {
        return crudo(raw, {"SELECT SUM(total_amount), SUM(total_amount_usd) FROM invoice WHERE date = '2026-02-10' AND status = 1",
                           "SELECT SUM(amount), SUM(amount_usd) FROM debt_collection WHERE collection_date = '2026-02-10'",
                           "SELECT SUM(paid_amount) FROM product_purchase WHERE purchase_date = '2026-02-10' AND status = 1",
                           "SELECT SUM(due_amount), SUM(total_amount_usd) FROM invoice WHERE due_amount > 0 AND status = 1",
                           "SELECT SUM(due_amount) FROM product_purchase WHERE due_amount > 0 AND status = 1"});
      });
  sqlite3_close(raw);
  (*pool)->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// What the fixed reports cost against the same aggregates in the sqlite3
// shell: a company database built by the real migrations holding a year of
// 250,000 invoices with 1,000,000 invoice lines (and as many stock
// movements, one per line), 20,000 purchases, 50,000 collections and the
// cash account's vouchers of every sale. Each route runs in process through
// the router (handler, queries, JSON or the page's template); the shell runs
// the statements that give the same answer, timed by its own ".timer" and
// printing every row. Per route, three runs of five repetitions each; it
// prints shell / route per run and their median, min and max. The home page
// is measured the same way against the same figures summed straight over
// the documents (every invoice counted, every movement summed per product).
//
//   bench_fijos [lines] [sqlite3 program] [part of a case's name: only those]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"
#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/dashboard/dashboard_interno.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/reports/reports.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

using namespace kovra;
using Reloj = std::chrono::steady_clock;

namespace {

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void morir(const std::string& m) {
  std::fprintf(stderr, "%s\n", m.c_str());
  std::exit(1);
}

// The sum of the shell's own timings of every statement of the script.
double shellMicros(const std::string& programa, const std::string& archivo, const std::string& sentencias,
                   const std::string& dir) {
  const std::string guion = dir + "/consulta.sql", salida = dir + "/salida.txt";
  {
    std::ofstream g(guion);
    // The schema is read before the clock starts: the route's connection
    // has it already.
    g << "SELECT count(*) FROM sqlite_master;\n.timer on\n" << sentencias << "\n";
  }
  const std::string cmd = programa + " " + archivo + " < " + guion + " > " + salida;
  if (std::system(cmd.c_str()) != 0) morir("sqlite3 falló: " + cmd);
  std::ifstream s(salida);
  std::string linea;
  double total = 0;
  int vistos = 0;
  while (std::getline(s, linea))
    if (auto p = linea.find("Run Time: real "); p != std::string::npos) {
      total += std::atof(linea.c_str() + p + 15) * 1e6;
      ++vistos;
    }
  if (vistos == 0) morir("sqlite3 no dio su tiempo");
  return total;
}

struct Caso {
  const char* nombre;
  std::string ruta;
  std::string shell;
};

}  // namespace

int main(int argc, char** argv) {
  const int renglones = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const std::string sqlite3 = argc > 2 ? argv[2] : "sqlite3";
  const std::string soloCasos = argc > 3 ? argv[3] : "";
  const int facturas = std::max(1, renglones / 4);
  db::test::TempDir dir;
  const std::string archivo = dir.file("empresa.sqlite3");
  auto d = db::OpenSQLite(archivo);
  if (!d) morir(d.error().message());
  db::DB pool = *d;
  auto run = db::runMigrations(pool, [] { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); },
                               [](std::string_view) {});
  if (!run) morir(run.error().message());
  auto caja = pool->scalar("SELECT cashCode FROM acc_predefine_account ORDER BY id LIMIT 1");
  if (!caja || !*caja) morir("sin cuenta de caja");
  const std::string cuentaCaja = (*caja)->text();
  const auto fechaDe = [](int i) {
    char f[16];
    std::snprintf(f, sizeof f, "2026-%02d-%02d", 1 + i % 12, 1 + (i / 12) % 28);
    return std::string(f);
  };
  {
    auto tx = pool->begin();
    if (!tx) morir(tx.error().message());
    for (int c = 1; c <= 1000; ++c)
      if (!tx->exec("INSERT INTO customer_information (customer_id, customer_name, address2, status) "
                    "VALUES (?, ?, '', 1)",
                    {c, "Cliente " + std::to_string(c)}))
        morir("cliente");
    for (int p = 1; p <= 2000; ++p)
      if (!tx->exec("INSERT INTO product_information (id, product_id, product_name, price, status, item_type, unit) "
                    "VALUES (?, ?, ?, '10', 1, ?, 'und')",
                    {p, "P-" + std::to_string(p), "Producto " + std::to_string(p), p % 10 == 0 ? "consumo" : "venta"}))
        morir("producto");
    for (int i = 1; i <= facturas; ++i) {
      const std::string fecha = fechaDe(i);
      const double total = 10 + (i % 997) * 1.25, pagado = i % 3 == 0 ? 0 : total;
      if (!tx->exec("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, "
                    "due_amount, "
                    "total_vat_amnt, total_tax, total_amount_usd, sales_by, invoice_details, status, payment_type, "
                    "is_draft, is_anulled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, '1', '', 1, 1, ?, ?)",
                    {i, i, 1 + i % 1000, fecha, total, pagado, total - pagado, total * 0.16, total / 40,
                     i % 50 == 0 ? "yes" : "no", i % 70 == 0 ? 1 : 0}))
        morir("factura");
      for (int l = 0; l < 4; ++l) {
        const int producto = 1 + (i * 4 + l) % 2000;
        if (!tx->exec("INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, "
                      "status) VALUES (?, ?, ?, ?, ?, 1)",
                      {std::to_string(i) + "-" + std::to_string(l), std::to_string(i), "P-" + std::to_string(producto),
                       1 + l, total / 4}))
          morir("renglón");
        if (!tx->exec("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
                      "reference_id, date, is_posted, posted_at, created_at) VALUES ('sale', ?, ?, ?, 'invoice', ?, ?, "
                      "1, ?, ?)",
                      {producto, l == 3 ? "WH-CONSUMO" : "WH-MAIN", 1 + l, i, fecha, fecha, fecha}))
          morir("movimiento");
      }
      // The sale's cash voucher and its other side.
      if (pagado > 0)
        for (const auto& [cuenta, debe, haber] : {std::tuple{cuentaCaja, pagado, 0.0}, {"3010301", 0.0, pagado}})
          if (!tx->exec("INSERT INTO acc_transaction (VNo, Vtype, referenceNo, VDate, COAID, Debit, Credit, IsAppove) "
                        "VALUES (?, 'CV', ?, ?, ?, ?, ?, '1')",
                        {"CV-" + std::to_string(i), std::to_string(i), fecha, cuenta, debe, haber}))
            morir("asiento");
    }
    for (int i = 1; i <= facturas / 12; ++i) {
      const std::string fecha = fechaDe(i);
      const double total = 100 + (i % 613) * 3.5, pagado = i % 2 ? total : 0;
      if (!tx->exec("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, "
                    "paid_amount, "
                    "due_amount, purchase_date, status, payment_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
                    {i, "C-" + std::to_string(i), 1 + i % 50, total, pagado, total - pagado, fecha, i % 9 ? 1 : 0}))
        morir("compra");
    }
    for (int i = 1; i <= facturas / 5; ++i)
      if (!tx->exec("INSERT INTO debt_collection (customer_id, invoice_id, amount, amount_usd, collection_date) VALUES "
                    "(?, ?, ?, ?, ?)",
                    {1 + i % 1000, i * 3, 50.5, 1.25, fechaDe(i)}))
        morir("cobro");
    for (int i = 1; i <= 60; ++i)
      if (!tx->exec("INSERT INTO daily_closing (last_day_closing, cash_in, cash_out, date, amount, adjustment, status) "
                    "VALUES (0, 0, 0, ?, ?, 0, 1)",
                    {fechaDe(i * 12), i * 10.0}))
        morir("cierre");
    if (!tx->exec("INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('2026-01-01', "
                  "'USD', 40, 'BCV', '2026-01-01 08:00:00')"))
      morir("tasa");
    if (!tx->commit()) morir("commit");
  }
  if (!pool->exec("ANALYZE")) morir("analyze");
  if (!pool->exec("PRAGMA wal_checkpoint(TRUNCATE)")) morir("checkpoint");

  web::Server s;
  s.db = pool;
  s.controlDB = pool;
  s.activeTenant = "default";
  s.limitador = std::make_shared<web::RateLimiter>();
  auto sess = std::make_shared<web::SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  web::registerReportRoutes(s);
  web::ruta(s, "GET /home", web::handleDashboardHome);
  const auto pedir = [&](const std::string& ruta) {
    http::Request q = web::requestForSession(s, sess);
    q.setMethod("GET");
    q.setTarget(ruta);
    http::ResponseRecorder w;
    s.mux.serve(q, w);
    if (w.statusCode() != 200) morir(ruta + " " + std::to_string(w.statusCode()) + ": " + w.body().substr(0, 300));
  };

  const std::string dia = "2026-03-15";
  const std::string aprobado = "IN ('1', 'yes', 'Yes', 'Approved', 'approved')";
  std::vector<Caso> casos = {
      {"sales data, a month", "/reports/sales/data?from=2026-03-01&to=2026-03-31",
       "SELECT i.date, i.invoice_id, COALESCE(c.customer_name, ''), COALESCE(i.total_amount, 0), "
       "COALESCE(i.paid_amount, 0), COALESCE(i.due_amount, 0) FROM invoice i LEFT JOIN customer_information c ON "
       "c.customer_id = i.customer_id WHERE i.date BETWEEN '2026-03-01' AND '2026-03-31' AND i.is_draft = 'no' AND "
       "COALESCE(i.is_anulled, 0) = 0 ORDER BY i.date DESC, i.id DESC;"},
      {"purchases data, a month", "/reports/purchases/data?from=2026-03-01&to=2026-03-31",
       "SELECT p.purchase_date, p.purchase_id, COALESCE(sp.supplier_name, ''), p.grand_total_amount, p.paid_amount, "
       "p.due_amount FROM product_purchase p LEFT JOIN supplier_information sp ON sp.supplier_id = p.supplier_id WHERE "
       "p.purchase_date BETWEEN '2026-03-01' AND '2026-03-31' AND p.status = 1 ORDER BY p.purchase_date DESC, p.id "
       "DESC;"},
      {"stock data, all warehouses", "/reports/stock/data",
       "SELECT p.id, p.product_id, p.product_name, COALESCE(c.category_name, ''), p.unit, p.price, p.item_type FROM "
       "product_information p LEFT JOIN product_category c ON c.category_id = p.category_id WHERE p.status = 1 AND "
       "p.item_type <> 'servicio' ORDER BY p.item_type, p.product_name;\n"
       "SELECT product_id, SUM(CASE WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', "
       "'transfer_in') THEN quantity WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', "
       "'return_supplier', 'consumo', 'transfer_out') THEN -quantity ELSE 0 END) FROM stock_movement WHERE "
       "is_posted = 1 GROUP BY product_id;"},
      {"stock page, one warehouse", "/reports/stock?warehouse=WH-MAIN",
       "SELECT p.id, p.product_id, p.product_name, COALESCE(c.category_name, ''), p.unit, p.price, p.item_type FROM "
       "product_information p LEFT JOIN product_category c ON c.category_id = p.category_id WHERE p.status = 1 AND "
       "p.item_type <> 'servicio' ORDER BY p.item_type, p.product_name;\n"
       "SELECT product_id, SUM(CASE WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', "
       "'transfer_in') THEN quantity WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', "
       "'return_supplier', 'consumo', 'transfer_out') THEN -quantity ELSE 0 END) FROM stock_movement WHERE "
       "is_posted = 1 AND warehouse_id = 'WH-MAIN' GROUP BY product_id;"},
      {"tax page, a month", "/reports/tax?from=2026-03-01&to=2026-03-31",
       "SELECT i.date, i.invoice_id, COALESCE(c.customer_name, ''), i.total_vat_amnt, COALESCE(i.total_tax, 0) FROM "
       "invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id WHERE i.date BETWEEN '2026-03-01' "
       "AND '2026-03-31' AND i.is_draft = 'no' ORDER BY i.date DESC;"},
      // The page with no rows: what the layout costs (the shell's figure
      // is only its timer's floor).
      {"tax page, no rows", "/reports/tax?from=1990-01-01&to=1990-01-31",
       "SELECT i.date FROM invoice i WHERE i.date BETWEEN '1990-01-01' AND '1990-01-31';"},
      {"daily closing page, a day", "/reports/daily-closing?date=" + dia,
       "SELECT amount FROM daily_closing WHERE date < '" + dia + "' ORDER BY closing_id DESC LIMIT 1;\n" +
           "SELECT COALESCE(SUM(Debit), 0), COALESCE(SUM(Credit), 0) FROM acc_transaction WHERE COAID = '" +
           cuentaCaja + "' AND VDate = '" + dia + "' AND COALESCE(IsAppove, '') " + aprobado + ";\n" +
           "SELECT date, last_day_closing, cash_in, cash_out, amount FROM daily_closing ORDER BY closing_id DESC "
           "LIMIT 30;"},
      {"currency position, a day", "/api/reports/currency-position?fecha=" + dia,
       "SELECT rate_bcv FROM exchange_rate WHERE currency = 'USD' AND date <= '" + dia +
           "' ORDER BY date DESC LIMIT 1;\n"
           "SELECT SUM(total_amount), SUM(total_amount_usd) FROM invoice WHERE date = '" +
           dia +
           "' AND status = 1;\nSELECT SUM(amount), SUM(amount_usd) FROM debt_collection WHERE "
           "collection_date = '" +
           dia + "';\nSELECT SUM(paid_amount) FROM product_purchase WHERE purchase_date = '" + dia +
           "' AND status = 1;"},
      {"currency exposure", "/api/reports/currency-exposure",
       "SELECT SUM(due_amount), SUM(total_amount_usd) FROM invoice WHERE due_amount > 0 AND status = 1;\n"
       "SELECT SUM(due_amount) FROM product_purchase WHERE due_amount > 0 AND status = 1;\n"
       "SELECT rate_bcv FROM exchange_rate WHERE currency = 'USD' ORDER BY date DESC LIMIT 1;"},
  };
  // The home page's figures straight from the documents: the counters, the
  // day's sales and purchases, the low stock of every product and the
  // day's invoices.
  const std::string hoy = web::today(s);
  casos.push_back(
      {"home page", "/home",
       "SELECT COUNT(*) FROM customer_information;\nSELECT COUNT(*) FROM product_information;\n"
       "SELECT COUNT(*) FROM supplier_information;\nSELECT COUNT(*) FROM invoice;\n"
       "SELECT SUM(total_amount), SUM(due_amount), COUNT(*), SUM(due_amount > 0) FROM invoice WHERE date = '" +
           hoy + "' AND is_draft = 'no';\nSELECT SUM(grand_total_amount), COUNT(*) FROM product_purchase WHERE "
           "purchase_date = '" + hoy + "';\n"
           "SELECT p.product_id, p.product_name, MAX(0, COALESCE(SUM(CASE WHEN m.movement_type IN ('purchase', "
           "'adjustment_add', 'return_customer', 'transfer_in') THEN m.quantity WHEN m.movement_type IN ('sale', "
           "'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out') THEN -m.quantity ELSE 0 "
           "END), 0)) AS q FROM product_information p LEFT JOIN stock_movement m ON m.product_id = p.id AND "
           "(m.is_posted IS NULL OR m.is_posted = 1) GROUP BY p.id HAVING q <= 5 ORDER BY q LIMIT 10;\n"
           "SELECT i.invoice_id, COALESCE(c.customer_name, ''), i.total_amount, i.paid_amount FROM invoice i LEFT JOIN "
           "customer_information c ON c.customer_id = i.customer_id WHERE i.date = '" +
           hoy + "' AND i.is_draft = 'no' ORDER BY i.id DESC LIMIT 10;"});
  // The same page against the statements it runs itself (the kept invoice
  // count, the running stock rows): what the page adds over its own SQL.
  const std::string servicio =
      "lower(trim(COALESCE(p.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto')";
  const std::string porProducto =
      "(SELECT product_id, SUM(quantity + compensation) AS q FROM stock_on_hand GROUP BY product_id) st JOIN "
      "product_information p ON p.id = st.product_id";
  casos.push_back(
      {"home page, own statements", "/home",
       "SELECT COUNT(*) FROM customer_information;\nSELECT COUNT(*) FROM product_information;\n"
       "SELECT COUNT(*) FROM supplier_information;\nSELECT COALESCE((SELECT n FROM dashboard_conteo WHERE tabla = "
       "'invoice'), (SELECT COUNT(*) FROM invoice));\n"
       "SELECT SUM(total_amount), SUM(due_amount), COUNT(*), SUM(due_amount > 0) FROM invoice WHERE date = '" +
           hoy + "' AND is_draft = 'no';\nSELECT SUM(grand_total_amount), COUNT(*) FROM product_purchase WHERE "
           "purchase_date = '" + hoy + "';\nSELECT COUNT(*) FROM product_information;\n"
           "SELECT SUM(st.q > 5), SUM(st.q > 0 AND st.q <= 5) FROM " + porProducto + " WHERE NOT (" + servicio +
           ");\nSELECT p.product_id, p.product_name FROM product_information p WHERE " + servicio +
           " OR COALESCE((SELECT SUM(h.quantity + h.compensation) FROM stock_on_hand h WHERE h.product_id = p.id), "
           "0) <= 0 ORDER BY p.id LIMIT 10;\nSELECT p.product_id, p.product_name, st.q FROM " + porProducto +
           " WHERE st.q > 0 AND st.q <= 5 AND NOT (" + servicio + ") ORDER BY st.q, p.id LIMIT 10;\n"
           "SELECT i.invoice_id, COALESCE(c.customer_name, ''), i.total_amount, i.paid_amount FROM invoice i LEFT JOIN "
           "customer_information c ON c.customer_id = i.customer_id WHERE i.date = '" +
           hoy + "' AND i.is_draft = 'no' ORDER BY i.id DESC LIMIT 10;"});
  std::printf("%d invoices, %d lines and stock movements\n", facturas, facturas * 4);
  for (const auto& c : casos) {
    if (std::string(c.nombre).find(soloCasos) == std::string::npos) continue;
    for (int i = 0; i < 2; ++i) {  // warm the page cache
      pedir(c.ruta);
      (void)shellMicros(sqlite3, archivo, c.shell, dir.path().string());
    }
    std::vector<double> razones, rutas, shells;
    for (int corrida = 1; corrida <= 3; ++corrida) {
      std::vector<double> ruta, shell;
      for (int i = 0; i < 5; ++i) {
        const auto a = Reloj::now();
        pedir(c.ruta);
        ruta.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - a).count());
        shell.push_back(shellMicros(sqlite3, archivo, c.shell, dir.path().string()));
      }
      rutas.push_back(mediana(ruta));
      shells.push_back(mediana(shell));
      razones.push_back(shells.back() / rutas.back());
    }
    std::sort(razones.begin(), razones.end());
    std::printf("%-28s route %9.0f us  shell %9.0f us  shell / route median %.3f (%.3f-%.3f)\n", c.nombre,
                mediana(rutas), mediana(shells), razones[1], razones.front(), razones.back());
    std::fflush(stdout);
  }
  return 0;
}

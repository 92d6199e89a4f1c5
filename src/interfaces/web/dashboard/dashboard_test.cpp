// The home page and the fixed reports against a recomputation from the
// documents: a seeded month of invoices, lines, purchases, collections and
// ledger lines (with edits and deletes that the running sums must follow)
// gives the same figures as summing the rows directly; the daily closing of
// a day with cash and bank postings adds up to the cent.
#include "interfaces/web/dashboard/dashboard.h"

#include <cmath>
#include <map>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/dinero.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

TEST(NotasDelInicio, CadaCifraDaSuTexto) {
  struct Caso {
    const char* nombre;
    std::string obtenido, esperado;
  };
  const Caso casos[] = {
      {"ventas 100, pendiente 25", notaVentas(100, 25), "75% cobrado"},
      {"pendiente mayor que ventas", notaVentas(100, 130), "0% cobrado"},
      {"sin ventas", notaVentas(0, 0), "Sin ventas registradas"},
      {"sin compras", notaCompras(0), "Sin compras registradas"},
      {"una compra", notaCompras(1), "1 orden de compra"},
      {"dos compras", notaCompras(2), "2 órdenes de compra"},
      {"nada pendiente", notaPendientes(0), "Nada pendiente de cobro"},
      {"una pendiente", notaPendientes(1), "En 1 factura por cobrar"},
      {"tres pendientes", notaPendientes(3), "En 3 facturas por cobrar"},
      {"sin stock bajo", notaStockBajo(0), ""},
      {"uno bajo", notaStockBajo(1), "1 bajo"},
      {"doce bajos", notaStockBajo(12), "12 bajos"},
      {"filtro servicio: todo", normalizarTipoFiltroStock("servicio"), ""},
      {"filtro gasto: todo", normalizarTipoFiltroStock("gasto"), ""},
      {"filtro vacío", normalizarTipoFiltroStock("  "), ""},
      {"filtro interno", normalizarTipoFiltroStock("interno"), "consumo"},
      {"filtro desconocido", normalizarTipoFiltroStock("xyz"), "venta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.obtenido, c.esperado);
  }
}

TEST(NotasDelInicio, AnioYMesDelGrafico) {
  EXPECT_EQ(anioDeGrafico("2023", 2026), 2023);
  for (const char* malo : {"23", "abc", "", "20234", "-202"}) {
    SCOPED_TRACE(malo);
    EXPECT_EQ(anioDeGrafico(malo, 2026), 2026);
  }
  EXPECT_EQ(mesDeClave("2024-03", 2024), 3);
  EXPECT_EQ(mesDeClave("2024-12", 2024), 12);
  for (const char* malo : {"2024-13", "2024-00", "05/01/2", "2024-1-", "2023-03", "2024-3"}) {
    SCOPED_TRACE(malo);
    EXPECT_EQ(mesDeClave(malo, 2024), 0);
  }
}

// A company with every migration, the clock at noon of 2026-03-15 and the
// routes of the module on the router.
class Reportes : public ::testing::Test, public test::BaseTemporal {
 protected:
  static constexpr const char* kHoy = "2026-03-15";
  Reportes() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    ejecutar("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'America/Caracas', 0, 1)");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1)");
    ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1)");
    srv = test::servidorDePrueba(db());
    srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
    // 16:00 UTC is noon in Caracas: the same day whatever the zone.
    srv->reloj = [] { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 15} + std::chrono::hours{16}; };
    registerReportRoutes(*srv);
    registerDashboardRoutes(*srv);
  }

  http::Request peticion(const std::string& method, const std::string& target, std::string body = "") {
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->Username = "admin";
    sess->UserLevel = "admin";
    sess->TenantCode = "default";
    http::Request r(method, target, std::move(body));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", db(), srv->settings, sess});
    return r;
  }
  Respuesta llamar(const std::string& method, const std::string& target, const Campos& campos = {}) {
    auto r = peticion(method, target, formulario(campos));
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  nlohmann::json json(const std::string& target) {
    auto r = llamar("GET", target);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }

  void factura(std::int64_t n, const std::string& fecha, double total, double due, const std::string& draft = "no",
               int anulada = 0, double usd = 0, double iva = 0, std::optional<double> otros = 0.0) {
    ejecutar(
        "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, "
        "invoice_details, status, payment_type, is_draft, is_anulled, total_amount_usd, total_vat_amnt, total_tax) "
        "VALUES (?, ?, 7, ?, ?, ?, ?, '1', '', 1, 1, ?, ?, ?, ?, ?)",
        {n, n, fecha, total, round2(total - due), due, draft, anulada, usd, iva, otros});
  }
  void renglon(std::int64_t factura, const std::string& producto, double cantidad, double total) {
    ejecutar(
        "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status) "
        "VALUES (?, ?, ?, ?, ?, 1)",
        {fmt::format("{}-{}", factura, producto), std::to_string(factura), producto, cantidad, total});
  }
  void compra(std::int64_t n, const std::string& fecha, double total, double pagado, int status = 1) {
    ejecutar(
        "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
        "purchase_date, status, payment_type) VALUES (?, ?, 5, ?, ?, ?, ?, ?, 1)",
        {n, "F-" + std::to_string(n), total, pagado, round2(total - pagado), fecha, status});
  }

  std::unique_ptr<Server> srv;
};

// The chart and the home page figures follow every insert, edit and delete
// of the documents: after a random month (and its neighbours) with drafts,
// bad dates, edited totals and deleted rows, each month's sales and
// purchases, the best sellers and today's figures equal the sums over the
// rows as they stand.
TEST_F(Reportes, InicioYGraficoCoincidenConLosDocumentos) {
  std::mt19937 rng(20260315);
  auto cent = [&](int hasta) { return std::uniform_int_distribution<int>(1, hasta)(rng) / 100.0; };
  const char* fechas[] = {"2026-03-15", "2026-03-15", "2026-03-01", "2026-02-28", "2026-12-31",
                          "2025-03-15", "2026-13-01", "15/03/2026", "2026-03"};
  const char* productos[] = {"P1", "P2", "P3", "P4"};
  for (int i = 1; i <= 120; ++i) {
    const std::string fecha = fechas[rng() % std::size(fechas)];
    const double total = cent(500000);
    const double due = (rng() % 3 == 0) ? 0 : std::min(total, cent(300000));
    factura(i, fecha, total, due, rng() % 7 == 0 ? "yes" : "no");
    for (int l = 0; l < 1 + static_cast<int>(rng() % 3); ++l)
      renglon(i, productos[rng() % 4] + std::string(l % 2 ? "" : ""), 1 + rng() % 9, cent(100000));
  }
  for (int i = 1; i <= 40; ++i) compra(i, fechas[rng() % std::size(fechas)], cent(400000), cent(100000));
  // Edits the running sums must follow: a total changed, a draft issued, a
  // date moved across months, rows deleted.
  ejecutar("UPDATE invoice SET total_amount = total_amount + 10.01 WHERE invoice_id % 5 = 0");
  ejecutar("UPDATE invoice SET is_draft = 'no' WHERE invoice_id % 11 = 0");
  ejecutar("UPDATE invoice SET date = '2026-04-02' WHERE invoice_id % 13 = 0");
  ejecutar("DELETE FROM invoice WHERE invoice_id % 17 = 0");
  ejecutar("UPDATE invoice_details SET quantity = quantity + 1, total_price = total_price + 0.5 WHERE id % 4 = 0");
  ejecutar("DELETE FROM invoice_details WHERE id % 9 = 0");
  ejecutar("UPDATE product_purchase SET grand_total_amount = grand_total_amount - 3.33, purchase_date = '2026-05-05' "
           "WHERE purchase_id % 6 = 0");
  ejecutar("DELETE FROM product_purchase WHERE purchase_id % 7 = 0");
  ejecutar("INSERT INTO product_information (product_id, product_name) VALUES ('P1', 'Arroz'), ('P2', 'Harina')");

  for (int anio : {2026, 2025}) {
    SCOPED_TRACE(anio);
    auto g = json(fmt::format("/dashboard/chart-data?year={}", anio));
    ASSERT_EQ(g["labels"].size(), 12u);
    EXPECT_EQ(g["labels"][0], "Ene");
    for (int m = 1; m <= 12; ++m) {
      const std::string mes = fmt::format("{:04d}-{:02d}", anio, m);
      const double ventas = real(
          "SELECT COALESCE(SUM(total_amount), 0) FROM invoice WHERE is_draft = 'no' AND substr(date, 1, 7) = ?", {mes});
      const double compras =
          real("SELECT COALESCE(SUM(grand_total_amount), 0) FROM product_purchase WHERE substr(purchase_date, 1, 7) = ?",
               {mes});
      EXPECT_DOUBLE_EQ(g["sales"][m - 1].get<double>(), round2(ventas)) << mes;
      EXPECT_DOUBLE_EQ(g["purchases"][m - 1].get<double>(), round2(compras)) << mes;
    }
  }
  // "year=23" is no year: the clock's.
  EXPECT_EQ(json("/dashboard/chart-data?year=23")["sales"], json("/dashboard/chart-data?year=2026")["sales"]);

  auto best = json("/dashboard/chart-data")["best"];
  auto esperado = db()->query(
      "SELECT COALESCE(p.product_name, '') AS name, SUM(d.quantity) AS qty, SUM(d.total_price) AS total "
      "FROM invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id "
      "GROUP BY d.product_id ORDER BY qty DESC");
  ASSERT_TRUE(esperado.has_value());
  ASSERT_EQ(best.size(), esperado->size());
  for (std::size_t i = 0; i < best.size(); ++i) {
    const auto& f = esperado->rows[i];
    EXPECT_EQ(best[i]["name"], f["name"].text());
    EXPECT_DOUBLE_EQ(best[i]["qty"].get<double>(), round2(f["qty"].real()));
    EXPECT_DOUBLE_EQ(best[i]["total"].get<double>(), round2(f["total"].real()));
  }

  auto r = peticion("GET", "/");
  auto d = datosInicio(*srv, r);
  const auto& st = d["Stats"];
  EXPECT_EQ(st["invoices"], entero("SELECT COUNT(*) FROM invoice"));
  const double ventasHoy =
      real("SELECT COALESCE(SUM(total_amount), 0) FROM invoice WHERE date = ? AND is_draft = 'no'", {kHoy});
  const double dueHoy = real("SELECT COALESCE(SUM(due_amount), 0) FROM invoice WHERE date = ? AND is_draft = 'no'", {kHoy});
  EXPECT_DOUBLE_EQ(st["today_sales"].get<double>(), round2(ventasHoy));
  EXPECT_DOUBLE_EQ(st["today_due"].get<double>(), round2(dueHoy));
  EXPECT_DOUBLE_EQ(st["today_purchases"].get<double>(),
                   round2(real("SELECT COALESCE(SUM(grand_total_amount), 0) FROM product_purchase WHERE purchase_date = ?",
                               {kHoy})));
  EXPECT_EQ(st["sales_note"], notaVentas(round2(ventasHoy), round2(dueHoy)));
  const auto hoyN = entero("SELECT COUNT(*) FROM invoice WHERE date = ? AND is_draft = 'no'", {kHoy});
  EXPECT_EQ(st["invoices_today_note"], fmt::format("{} hoy", hoyN));
  EXPECT_EQ(d["TodayInvoices"].size(), static_cast<std::size_t>(std::min<std::int64_t>(hoyN, 10)));
  EXPECT_EQ(st["pending_note"],
            notaPendientes(entero("SELECT COUNT(*) FROM invoice WHERE date = ? AND is_draft = 'no' AND due_amount > 0",
                                  {kHoy})));
}

// A draft dated today counts among the invoices but in none of today's sums;
// the low-stock list keeps the ten lowest of twelve and counts them all;
// services count as stock 0.
TEST_F(Reportes, InicioBorradoresYStockBajo) {
  factura(1, kHoy, 100, 25);
  factura(2, kHoy, 999, 999, "yes");
  compra(1, kHoy, 50, 0);
  compra(2, kHoy, 70, 70);
  for (int i = 1; i <= 14; ++i)
    ejecutar("INSERT INTO product_information (product_id, product_name, item_type) VALUES (?, ?, ?)",
             {fmt::format("C{}", i), fmt::format("Producto {}", i), i == 14 ? "servicio" : "venta"});
  // Products 1..12 get stock 12-i (11 down to 0); 13 gets 40; the service
  // too, which still counts as 0.
  for (int i = 1; i <= 14; ++i) {
    const auto id = entero("SELECT id FROM product_information WHERE product_id = ?", {fmt::format("C{}", i)});
    const double cantidad = i >= 13 ? 40 : 12 - i + 3;
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', ?, 't', 0, ?, 1, "
             "NOW(), NOW())",
             {id, cantidad, kHoy});
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES ('sale', ?, 'WH-MAIN', 3, 't', 0, ?, 1, "
             "NOW(), NOW())",
             {id, kHoy});
  }
  auto r = peticion("GET", "/");
  auto d = datosInicio(*srv, r);
  const auto& st = d["Stats"];
  EXPECT_EQ(st["invoices"], 2);
  EXPECT_EQ(st["today_sales"], 100);
  EXPECT_EQ(st["today_due"], 25);
  EXPECT_EQ(st["sales_note"], "75% cobrado");
  EXPECT_EQ(st["today_purchases"], 120);
  EXPECT_EQ(st["purchases_note"], "2 órdenes de compra");
  EXPECT_EQ(st["pending_note"], "En 1 factura por cobrar");
  EXPECT_EQ(st["has_pending"], true);
  EXPECT_EQ(st["invoices_today_note"], "1 hoy");
  ASSERT_EQ(d["TodayInvoices"].size(), 1u);
  EXPECT_EQ(d["TodayInvoices"][0]["Customer"], "Cliente Siete");
  // Stock ≤ 5: products 7..12 (5 down to 0) and the service (0): 7 of them.
  EXPECT_EQ(st["low_stock_note"], "7 bajos");
  ASSERT_EQ(d["LowStock"].size(), 7u);
  EXPECT_EQ(d["LowStock"][0]["Stock"], 0);
  EXPECT_EQ(d["LowStock"][6]["Stock"], 5);
  for (std::size_t i = 1; i < d["LowStock"].size(); ++i)
    EXPECT_LE(d["LowStock"][i - 1]["Stock"].get<double>(), d["LowStock"][i]["Stock"].get<double>());
  // Thirteen low products: the list keeps ten, the note counts them all.
  for (int i = 1; i <= 6; ++i) {
    const auto id = entero("SELECT id FROM product_information WHERE product_id = ?", {fmt::format("C{}", i)});
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES ('adjustment_remove', ?, 'WH-MAIN', 10, "
             "'t', 0, ?, 1, NOW(), NOW())",
             {id, kHoy});
  }
  d = datosInicio(*srv, r);
  EXPECT_EQ(d["Stats"]["low_stock_note"], "13 bajos");
  EXPECT_EQ(d["LowStock"].size(), 10u);
}

// The sales and purchase ranges list what a recomputation lists and their
// sums are the sums of those rows: drafts, annulled invoices and purchases
// not recorded (status ≠ 1) are out; a missing "from" starts in 2000.
TEST_F(Reportes, VentasYComprasDelRango) {
  factura(1, "2026-03-01", 100.10, 0);
  factura(2, "2026-03-10", 200.20, 50.05);
  factura(3, "2026-03-10", 300, 300, "yes");
  factura(4, "2026-03-11", 400, 0, "no", 1);
  factura(5, "2026-04-01", 500, 0);
  factura(6, "1999-12-31", 600, 0);
  compra(1, "2026-03-02", 10.01, 10.01);
  compra(2, "2026-03-03", 20.02, 0);
  compra(3, "2026-03-04", 30, 0, 0);

  auto v = json("/reports/sales/data?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(v["data"].size(), 2u);
  EXPECT_EQ(v["data"][0]["invoice"], 2);  // newest first
  EXPECT_EQ(v["data"][0]["customer"], "Cliente Siete");
  EXPECT_DOUBLE_EQ(v["total"].get<double>(), 300.30);
  EXPECT_DOUBLE_EQ(v["paid"].get<double>(), 250.25);
  EXPECT_DOUBLE_EQ(v["due"].get<double>(), 50.05);
  auto todo = json("/reports/sales/data?from=%20%20");
  EXPECT_EQ(todo["data"].size(), 2u);  // 2000-01-01 to today: 1999 and April are out
  auto nada = json("/reports/sales/data?from=2020-01-01&to=2020-12-31");
  EXPECT_TRUE(nada["data"].is_array());
  EXPECT_EQ(nada["data"].size(), 0u);
  EXPECT_EQ(nada["total"], 0);

  auto c = json("/reports/purchases/data?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(c["data"].size(), 2u);
  EXPECT_EQ(c["data"][0]["purchase"], 2);
  EXPECT_EQ(c["data"][0]["supplier"], "Proveedor");
  EXPECT_DOUBLE_EQ(c["total"].get<double>(), 30.03);
  EXPECT_DOUBLE_EQ(c["paid"].get<double>(), 10.01);
  EXPECT_DOUBLE_EQ(c["due"].get<double>(), 20.02);
}

// Stock by warehouse from the posted movements: unposted movements and
// unknown types count nothing, negatives round half away from zero, services
// never appear and the type filter compares the stored text.
TEST_F(Reportes, StockPorAlmacenYFiltro) {
  ejecutar("INSERT INTO product_information (product_id, product_name, item_type, status, price) VALUES "
           "('A', 'Alfa', 'venta', 1, '10.50'), ('B', 'Beta', 'consumo', 1, '2'), ('C', 'Gamma', 'servicio', 1, '5'), "
           "('D', 'Delta', 'interno', 1, '1'), ('E', 'Eps', '', 1, '3'), ('F', 'Fuera', 'venta', 0, '1')");
  auto id = [&](const char* c) { return entero("SELECT id FROM product_information WHERE product_id = ?", {c}); };
  auto mov = [&](const char* tipo, std::int64_t p, const char* wh, double q, std::optional<int> posted) {
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES (?, ?, ?, ?, 't', 0, '2026-03-01', ?, NOW(), "
             "NOW())",
             {tipo, p, wh, q, posted});
  };
  mov("purchase", id("A"), "WH-MAIN", 10, 1);
  mov("sale", id("A"), "WH-MAIN", 2.5, 1);
  mov("purchase", id("A"), "WH-MAIN", 100, 0);         // not posted
  mov("sale_return", id("A"), "WH-MAIN", 50, 1);       // unknown type: nothing
  mov("purchase", id("A"), "WH-2", 4, 1);
  mov("consumo", id("B"), "WH-CONSUMO", 2.125, 1);

  auto todo = json("/reports/stock/data");
  std::map<std::string, nlohmann::json> por;
  for (const auto& it : todo) por[it["id"].get<std::string>()] = it;
  ASSERT_EQ(por.size(), 4u);  // A, B, D, E: no service, no inactive
  EXPECT_DOUBLE_EQ(por["A"]["stock"].get<double>(), 11.5);
  EXPECT_DOUBLE_EQ(por["B"]["stock"].get<double>(), -2.13);
  EXPECT_EQ(por["D"]["item_type"], "consumo");
  EXPECT_EQ(por["D"]["type_label"], "Consumo interno");
  EXPECT_EQ(por["E"]["item_type"], "venta");
  EXPECT_EQ(por["A"]["price"], "10.50");
  EXPECT_EQ(por["E"]["stock"], 0);

  auto main = json("/reports/stock/data?warehouse=%20WH-MAIN%20");
  for (const auto& it : main) {
    if (it["id"] == "A") {
      EXPECT_DOUBLE_EQ(it["stock"].get<double>(), 7.5);
    }
  }
  auto vacio = json("/reports/stock/data?warehouse=WH-NADA");
  for (const auto& it : vacio) EXPECT_EQ(it["stock"], 0);

  auto consumo = json("/reports/stock/data?tipo=interno");
  ASSERT_EQ(consumo.size(), 1u);  // "D" is stored as "interno": not matched
  EXPECT_EQ(consumo[0]["id"], "B");
  EXPECT_EQ(json("/reports/stock/data?tipo=servicio").size(), 4u);
}

// The daily closing: previous closing (the newest row of an earlier day),
// approved debits and credits to the cash account only, the adjustment with
// its commas dropped; two closings of one day both stay and the next day
// uses the newer; a bad date or amount saves nothing.
TEST_F(Reportes, CierreDiarioCuadraAlCentimo) {
  const auto caja = entero("SELECT cashCode FROM acc_predefine_account ORDER BY id LIMIT 1");
  auto linea = [&](std::int64_t cuenta, const char* fecha, double debe, double haber, const char* aprobado) {
    ejecutar("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Narration, Debit, Credit, IsPosted, CreateBy, "
             "IsAppove) VALUES ('V', 'JV', ?, ?, '', ?, ?, 1, '1', ?)",
             {fecha, std::to_string(cuenta), debe, haber, aprobado});
  };
  linea(caja, kHoy, 120.10, 0, "1");
  linea(caja, kHoy, 0.20, 0, "Approved");
  linea(caja, kHoy, 0, 30.05, "yes");
  linea(caja, kHoy, 500, 0, "0");     // not approved
  linea(caja, kHoy, 0, 70, "");       // not approved
  linea(caja + 1, kHoy, 900, 0, "1");  // another account
  linea(caja, "2026-03-14", 1000, 0, "1");  // another day

  // First closing ever: 120.10 + 0.20 − 30.05 + 1250.50 = 1340.75.
  auto r = llamar("POST", "/reports/daily-closing", {{"date", kHoy}, {"adjustment", "1,250.50"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], 1);
  EXPECT_EQ(r.json()["msg"], "Cierre guardado");
  EXPECT_DOUBLE_EQ(r.json()["amount"].get<double>(), 1340.75);
  EXPECT_EQ(r.json()["redirect"], "/reports/daily-closing");
  EXPECT_DOUBLE_EQ(real("SELECT cash_in FROM daily_closing"), 120.30);
  EXPECT_DOUBLE_EQ(real("SELECT cash_out FROM daily_closing"), 30.05);
  EXPECT_DOUBLE_EQ(real("SELECT adjustment FROM daily_closing"), 1250.5);

  // Same day again, adjustment empty: previous is still 0 (the row is not of
  // an earlier day); both rows stay.
  r = llamar("POST", "/reports/daily-closing", {{"date", kHoy}, {"adjustment", ""}});
  EXPECT_DOUBLE_EQ(r.json()["amount"].get<double>(), 90.25);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM daily_closing WHERE date = ?", {kHoy}), 2);
  // The next day starts from the newer closing of the 15th: 90.25 − 10.
  r = llamar("POST", "/reports/daily-closing", {{"date", "2026-03-16"}, {"adjustment", "-10"}});
  EXPECT_DOUBLE_EQ(r.json()["amount"].get<double>(), 80.25);
  EXPECT_DOUBLE_EQ(real("SELECT last_day_closing FROM daily_closing ORDER BY closing_id DESC LIMIT 1"), 90.25);

  for (const auto& [fecha, ajuste] : std::vector<std::pair<std::string, std::string>>{
           {"hoy", "1"}, {"2026-02-30", "1"}, {kHoy, "1e400"}, {kHoy, "abc"}, {kHoy, "12.5O"},
           {kHoy, "9999999999999999999999999"}}) {
    SCOPED_TRACE(fecha + " " + ajuste);
    auto malo = llamar("POST", "/reports/daily-closing", {{"date", fecha}, {"adjustment", ajuste}});
    EXPECT_EQ(malo.status, 400) << malo.body;
    EXPECT_FALSE(malo.json()["error"].get<std::string>().empty());
  }
  EXPECT_EQ(entero("SELECT COUNT(*) FROM daily_closing"), 3);

  ejecutar("DELETE FROM acc_predefine_account");
  auto sin = llamar("GET", "/reports/daily-closing");
  EXPECT_EQ(sin.status, 500);
  EXPECT_NE(sin.body.find("Cuentas predefinidas no configuradas"), std::string::npos);
  EXPECT_EQ(llamar("POST", "/reports/daily-closing", {{"date", kHoy}}).status, 500);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM daily_closing"), 3);
}

// Position of a day and exposure, against a recomputation: collections are
// reported but move no position; purchases only paid give a negative
// position; no rate at all gives rate 1.
TEST_F(Reportes, PosicionYExposicionEnDivisas) {
  auto p0 = json("/api/reports/currency-position?fecha=2026-03-10");
  EXPECT_EQ(p0["tasas_bcv"], 1);
  EXPECT_EQ(p0["ingresos_ves"], 0);
  EXPECT_EQ(json("/api/reports/currency-exposure")["tasa_bcv"], 1);

  ejecutar("INSERT INTO exchange_rate (date, currency, rate_bcv, created_at) VALUES ('2026-03-09', 'USD', 40, NOW())");
  factura(1, "2026-03-10", 4000, 1000, "no", 0, 100);
  factura(2, "2026-03-10", 800.40, 0, "no", 0, 20.01);
  factura(3, "2026-03-01", 400, 400, "no", 0, 10);
  compra(1, "2026-03-10", 2000, 1200.20);
  compra(2, "2026-03-10", 999, 999, 0);  // not recorded
  compra(3, "2026-03-02", 300, 100);
  ejecutar("INSERT INTO debt_collection (customer_id, invoice_id, amount, amount_usd, collection_date) "
           "VALUES (7, 1, 3000, 75, '2026-03-10')");

  auto p = json("/api/reports/currency-position?fecha=2026-03-10");
  EXPECT_EQ(p["tasas_bcv"], 40);  // the latest earlier rate
  EXPECT_DOUBLE_EQ(p["ingresos_ves"].get<double>(), 4800.40);
  EXPECT_DOUBLE_EQ(p["total_ves"].get<double>(), 4800.40);
  EXPECT_DOUBLE_EQ(p["ingresos_usd"].get<double>(), 120.01);
  EXPECT_DOUBLE_EQ(p["cobros_ves"].get<double>(), 3000);
  EXPECT_DOUBLE_EQ(p["cobros_usd"].get<double>(), 75);
  EXPECT_DOUBLE_EQ(p["pagos_ves"].get<double>(), 1200.20);
  EXPECT_DOUBLE_EQ(p["posicion_neta_ves"].get<double>(), 3600.20);
  EXPECT_NEAR(p["posicion_neta_usd"].get<double>(), 120.01 - 1200.20 / 40, 1e-9);
  EXPECT_DOUBLE_EQ(p["exposicion_devaluacion"].get<double>(), -3600.20);

  auto e = json("/api/reports/currency-exposure");
  EXPECT_DOUBLE_EQ(e["cuentas_por_cobrar_ves"].get<double>(), 1400);  // 1000 + 400; invoice 2 owes nothing
  EXPECT_DOUBLE_EQ(e["cuentas_por_cobrar_usd"].get<double>(), 110);
  EXPECT_DOUBLE_EQ(e["cuentas_por_pagar_ves"].get<double>(), 999.80);  // 799.80 + 200
  EXPECT_NEAR(e["cuentas_por_pagar_usd"].get<double>(), 999.80 / 40, 1e-9);
  EXPECT_DOUBLE_EQ(e["posicion_neta_ves"].get<double>(), 400.20);
  EXPECT_EQ(e["tasa_bcv"], 40);
}

}  // namespace
}  // namespace kovra::web

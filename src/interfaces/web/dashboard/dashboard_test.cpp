// The home page against a recomputation from the documents: a seeded month
// of invoices, lines and purchases (with edits and deletes that the kept
// invoice count must follow) gives the same figures as summing the rows
// directly.
#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/dashboard/dashboard_interno.h"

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
      {"una compra", notaCompras(1), "1 compra registrada"},
      {"dos compras", notaCompras(2), "2 compras registradas"},
      {"nada pendiente", notaPendientes(0), "Nada pendiente de cobro"},
      {"una pendiente", notaPendientes(1), "En 1 factura por cobrar"},
      {"tres pendientes", notaPendientes(3), "En 3 facturas por cobrar"},
      {"sin stock bajo", notaStockBajo(0), ""},
      {"uno bajo", notaStockBajo(1), "1 bajo"},
      {"doce bajos", notaStockBajo(12), "12 bajos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.obtenido, c.esperado);
  }
}

// A company with every migration, the clock at noon of 2026-03-15 and the
// routes of the module on the router.
class Inicio : public ::testing::Test, public test::BaseTemporal {
 protected:
  static constexpr const char* kHoy = "2026-03-15";
  Inicio() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    ejecutar("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'America/Caracas', 0, 1)");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1)");
    ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1)");
    srv = test::servidorDePrueba(db());
    srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
    // 16:00 UTC is noon in Caracas: the same day whatever the zone.
    srv->reloj = [] { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 15} + std::chrono::hours{16}; };
    registerHomeRoutes(*srv);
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

// The home page figures follow every insert, edit and delete of the
// documents: after a random month (and its neighbours) with drafts, bad
// dates, edited totals and deleted rows, today's figures and the four kept
// counters equal the sums over the rows as they stand.
TEST_F(Inicio, InicioCoincideConLosDocumentos) {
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
  ejecutar("INSERT INTO product_information (product_id, product_name) VALUES ('P1', 'Arroz'), ('P2', 'Harina'), "
           "('P3', 'Sal')");
  ejecutar("DELETE FROM product_information WHERE product_id = 'P3'");
  ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (8, 'Ocho', '', 1), "
           "(9, 'Nueve', '', 1)");
  ejecutar("DELETE FROM customer_information WHERE customer_id = 8");
  ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (6, 'Otro', '', 1)");

  auto d = datosInicio(*db(), kHoy);
  const auto& st = d["Stats"];
  EXPECT_EQ(st["invoices"], entero("SELECT COUNT(*) FROM invoice"));
  EXPECT_EQ(st["customers"], entero("SELECT COUNT(*) FROM customer_information"));
  EXPECT_EQ(st["products"], entero("SELECT COUNT(*) FROM product_information"));
  EXPECT_EQ(st["suppliers"], entero("SELECT COUNT(*) FROM supplier_information"));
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

// Each counter is its kept row where the database has one, and a count of
// the table where it has none (a company whose migrations have not all
// run): a kept figure set apart from the table's own count shows which was
// read.
TEST_F(Inicio, ContadoresGuardadosOContadosCadaUno) {
  factura(1, kHoy, 10, 0);
  ejecutar("UPDATE dashboard_conteo SET n = 41 WHERE tabla = 'invoice'");
  ejecutar("UPDATE dashboard_conteo SET n = 42 WHERE tabla = 'product_information'");
  ejecutar("DELETE FROM dashboard_conteo WHERE tabla IN ('customer_information', 'supplier_information')");
  auto st = datosInicio(*db(), kHoy)["Stats"];
  EXPECT_EQ(st["invoices"], 41);
  EXPECT_EQ(st["products"], 42);
  EXPECT_EQ(st["customers"], 1);  // the fixture's one customer, counted
  EXPECT_EQ(st["suppliers"], 1);
}

// A draft dated today counts among the invoices but in none of today's sums;
// the low-stock list keeps the ten lowest of twelve and counts them all;
// services count as stock 0.
TEST_F(Inicio, InicioBorradoresYStockBajo) {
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
  auto d = datosInicio(*db(), kHoy);
  const auto& st = d["Stats"];
  EXPECT_EQ(st["invoices"], 2);
  EXPECT_EQ(st["today_sales"], 100);
  EXPECT_EQ(st["today_due"], 25);
  EXPECT_EQ(st["sales_note"], "75% cobrado");
  EXPECT_EQ(st["today_purchases"], 120);
  EXPECT_EQ(st["purchases_note"], "2 compras registradas");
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
  d = datosInicio(*db(), kHoy);
  EXPECT_EQ(d["Stats"]["low_stock_note"], "13 bajos");
  EXPECT_EQ(d["LowStock"].size(), 10u);
}

// With reservations on, a pending reservation takes stock off goods for
// sale only, a released one takes nothing, and the figure never goes below 0.
TEST_F(Inicio, InicioConReservas) {
  ejecutar("UPDATE inventory_flow_config SET enable_reservation = 1 WHERE tenant_id = 'default'");
  struct Producto {
    const char* codigo;
    const char* tipo;
    double enMano;
    double reservado;
    const char* estado;
  };
  // V1: 8 - 4 = 4 (low); V2: 8, its reservation released (not low); C1: a
  // supply keeps its 3 whatever is reserved; V3: 2 - 5 shows as 0.
  const Producto productos[] = {{"V1", "venta", 8, 4, "pending"},
                                {"V2", "venta", 8, 4, "released"},
                                {"C1", "consumo", 3, 10, "pending"},
                                {"V3", "venta", 2, 5, "pending"}};
  for (const auto& p : productos) {
    ejecutar("INSERT INTO product_information (product_id, product_name, item_type) VALUES (?, ?, ?)",
             {p.codigo, p.codigo, p.tipo});
    const auto id = entero("SELECT id FROM product_information WHERE product_id = ?", {p.codigo});
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', ?, 't', 0, ?, 1, "
             "NOW(), NOW())",
             {id, p.enMano, kHoy});
    ejecutar("INSERT INTO stock_reservation (product_id, quantity, status, created_at) VALUES (?, ?, ?, NOW())",
             {std::to_string(id), p.reservado, p.estado});
  }
  auto d = datosInicio(*db(), kHoy);
  EXPECT_EQ(d["Stats"]["low_stock_note"], "3 bajos");
  EXPECT_EQ(d["LowStock"], nlohmann::json::parse(R"([{"ID":"V3","Name":"V3","Stock":0.0},
    {"ID":"C1","Name":"C1","Stock":3.0},{"ID":"V1","Name":"V1","Stock":4.0}])"));
}

// The day's kept figures follow every write that moves them: after each
// stretch of a seeded mix over three days (invoices in bolívares and in
// dollars at odd rates, drafts issued, collections moving what is due,
// voids, dates moved, rows deleted, credit and debit notes dated with and
// without a time, purchases), each day's kept row equals the sums over its
// documents as they stand, to the cent.
TEST_F(Inicio, CifrasGuardadasSiguenCadaEscritura) {
  std::mt19937 rng(20261228);
  auto azar = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto cent = [&](int hasta) { return std::uniform_int_distribution<int>(1, hasta)(rng) / 100.0; };
  const char* dias[] = {"2026-03-13", "2026-03-14", "2026-03-15"};
  const char* monedas[] = {"VES", "VES", "USD", "usd ", "EUR", ""};
  const std::optional<double> tasas[] = {36.5, 40.1234, 0.0, std::nullopt, 1.0 / 3};
  auto moneda = [&]() -> db::Value {
    if (azar(8) == 0) return db::Value();
    return db::Value(std::string(monedas[azar(std::size(monedas))]));
  };
  auto tasa = [&]() -> db::Value {
    const auto t = tasas[azar(std::size(tasas))];
    return t ? db::Value(*t) : db::Value();
  };
  auto dia = [&] { return std::string(dias[azar(3)]); };
  std::int64_t siguiente = 1;
  auto algunaFactura = [&] { return 1 + azar(static_cast<int>(siguiente)); };
  for (int paso = 1; paso <= 600; ++paso) {
    switch (azar(12)) {
      case 0:
      case 1:
      case 2: {  // an invoice, issued or draft, perhaps void, VAT and IGTF
        const double total = cent(200000), iva = round2(total * 0.16 / 1.16), due = azar(3) ? 0 : cent(150000);
        const std::int64_t n = siguiente++;
        ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
                 "sales_by, invoice_details, status, payment_type, is_draft, is_anulled, total_vat_amnt, igtf_amount, "
                 "currency_code, exchange_rate) VALUES (?, ?, 7, ?, ?, ?, ?, '1', '', 1, 1, ?, ?, ?, ?, ?, ?)",
                 {n, n, dia(), total, round2(total - due), due, azar(5) ? "no" : "yes",
                  azar(9) ? db::Value(std::int64_t{0}) : (azar(2) ? db::Value(std::int64_t{1}) : db::Value()), iva,
                  azar(4) ? db::Value(std::int64_t{0}) : db::Value(cent(3000)), moneda(), tasa()});
        break;
      }
      case 3: {  // a collection: part or all of what is due
        const double x = cent(100000);
        ejecutar("UPDATE invoice SET paid_amount = paid_amount + ?, due_amount = MAX(0, ROUND(due_amount - ?, 2)) "
                 "WHERE invoice_id = ?",
                 {x, x, algunaFactura()});
        break;
      }
      case 4:
        ejecutar("UPDATE invoice SET is_anulled = 1 WHERE invoice_id = ?", {algunaFactura()});
        break;
      case 5:
        ejecutar("UPDATE invoice SET is_draft = 'no' WHERE invoice_id = ?", {algunaFactura()});
        break;
      case 6:
        ejecutar("UPDATE invoice SET date = ?, exchange_rate = ? WHERE invoice_id = ?", {dia(), tasa(), algunaFactura()});
        break;
      case 7:
        ejecutar("DELETE FROM invoice WHERE invoice_id = ?", {algunaFactura()});
        break;
      case 8:
      case 9: {  // a note, dated with or without a time
        const char* tabla = azar(2) ? "credit_note" : "debit_note";
        const double total = cent(50000);
        ejecutar(fmt::format("INSERT INTO {} (note_no, control_no, invoice_id, customer_id, date, total_amount, "
                             "vat_amount, reason, created_by, created_at, currency_code, exchange_rate) VALUES (?, "
                             "'00-1', ?, 7, ?, ?, ?, 'prueba', '1', NOW(), ?, ?)",
                             tabla),
                 {std::int64_t{paso}, algunaFactura(), dia() + (azar(2) ? " 10:30:00" : ""), total,
                  round2(total * 0.16 / 1.16), moneda(), tasa()});
        if (azar(4) == 0)
          ejecutar(fmt::format("UPDATE {} SET total_amount = total_amount + 1.01, date = ? WHERE id % 3 = 0", tabla),
                   {dia()});
        if (azar(6) == 0) ejecutar(fmt::format("DELETE FROM {} WHERE id % 5 = 0", tabla));
        break;
      }
      case 10: {
        const double total = cent(80000);
        ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, "
                 "due_amount, purchase_date, status, payment_type, currency_code, exchange_rate) VALUES (?, ?, 5, ?, 0, "
                 "?, ?, 1, 1, ?, ?)",
                 {std::int64_t{paso}, fmt::format("F-{}", paso), total, total, dia(), moneda(), tasa()});
        break;
      }
      default:
        if (azar(2))
          ejecutar("UPDATE product_purchase SET grand_total_amount = grand_total_amount + 2.22, purchase_date = ? "
                   "WHERE purchase_id % 4 = ?",
                   {dia(), std::int64_t{azar(4)}});
        else
          ejecutar("DELETE FROM product_purchase WHERE purchase_id % 9 = ?", {std::int64_t{azar(9)}});
    }
    if (paso % 50 != 0) continue;
    for (const char* d : dias) {
      SCOPED_TRACE(fmt::format("paso {}, día {}", paso, d));
      auto g = cifrasGuardadas(*db(), d);
      ASSERT_TRUE(g.has_value());
      ASSERT_TRUE(g->has_value());
      const CifrasDelDia k = **g, c = cifrasContadas(*db(), d);
      EXPECT_EQ(k.facturas, c.facturas);
      EXPECT_EQ(k.pendientes, c.pendientes);
      EXPECT_EQ(k.facturado, c.facturado);
      EXPECT_EQ(k.debe, c.debe);
      EXPECT_EQ(k.ventas, c.ventas);
      EXPECT_EQ(k.compras, c.compras);
      EXPECT_EQ(k.totalCompras, c.totalCompras);
    }
  }
  // The file that last made the triggers fills the table from the
  // documents as they stand: applied again over the mixed days, it leaves
  // the same rows the triggers kept.
  const std::string antes = texto(
      "SELECT group_concat(fecha || ':' || facturas || ':' || pendientes || ':' || facturado_cent || ':' || debe_cent "
      "|| ':' || ventas_cent || ':' || compras || ':' || compras_cent, ';') FROM (SELECT * FROM dashboard_dia WHERE "
      "facturas <> 0 OR pendientes <> 0 OR facturado_cent <> 0 OR debe_cent <> 0 OR ventas_cent <> 0 OR compras <> 0 "
      "OR compras_cent <> 0 ORDER BY fecha)");
  ejecutar("UPDATE dashboard_dia SET facturas = facturas + 100, ventas_cent = 0");
  ejecutar("DELETE FROM schema_migrations WHERE filename = 'v0191_dashboard_dia_bolivares.sql'");
  ASSERT_TRUE(test::aplicarMigraciones(db(), {"v0191_dashboard_dia_bolivares.sql"}).has_value());
  EXPECT_EQ(texto("SELECT group_concat(fecha || ':' || facturas || ':' || pendientes || ':' || facturado_cent || ':' || "
                  "debe_cent || ':' || ventas_cent || ':' || compras || ':' || compras_cent, ';') FROM (SELECT * FROM "
                  "dashboard_dia ORDER BY fecha)"),
            antes);
  EXPECT_FALSE(antes.empty());

  // The page shows the kept row.
  auto st = datosInicio(*db(), kHoy)["Stats"];
  const CifrasDelDia c = cifrasContadas(*db(), kHoy);
  EXPECT_EQ(st["today_sales"].get<double>(), c.ventas);
  EXPECT_EQ(st["today_due"].get<double>(), c.debe);
  EXPECT_EQ(st["today_purchases"].get<double>(), c.totalCompras);
  EXPECT_EQ(st["invoices_today_note"], fmt::format("{} hoy", c.facturas));
}

// A company whose migrations have not made the kept table yet is shown the
// day's figures summed over its documents.
TEST_F(Inicio, SinCifrasGuardadasSeCuentan) {
  factura(1, kHoy, 100, 25);
  compra(1, kHoy, 50, 0);
  ejecutar("DROP TABLE dashboard_dia");
  auto g = cifrasGuardadas(*db(), kHoy);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->has_value());
  auto st = datosInicio(*db(), kHoy)["Stats"];
  EXPECT_EQ(st["today_sales"], 100);
  EXPECT_EQ(st["today_due"], 25);
  EXPECT_EQ(st["today_purchases"], 50);
}

// Without its company database the home page answers 503 with the one
// sentence, never dereferences the missing database.
TEST(InicioSinBase, Responde503) {
  auto srv = test::servidorDePrueba(nullptr);
  auto sess = std::make_shared<SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  http::Request r("GET", "/home", "");
  setScope(r, scope{"default", nullptr, nullptr, sess});
  http::ResponseRecorder w;
  handleDashboardHome(*srv, r, w);
  EXPECT_EQ(w.status(), 503) << w.body();
  EXPECT_NE(w.body().find("Base de datos no disponible"), std::string::npos) << w.body();
}

}  // namespace
}  // namespace kovra::web

// The online checkout's parts against a company database with every
// migration applied: what the reading refuses and in which order, how it
// prices the cart, and what the writes add to the invoice the sales path
// issues.
#include "interfaces/web/pos/checkout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/sales/sales.h"

namespace kovra::web {
namespace {

class Checkout : public ::testing::Test {
 protected:
  Checkout() {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    s_ = test::servidorDePrueba(base_.db());
    base_.ejecutar("INSERT INTO vat_tax_setting (dynamic_tax, fixed_tax) VALUES (0, 1)");
    // P1 at 10 with 16 % VAT; P2 at 20 with its one rate, 5 %, in the older
    // tax column, sold by its barcode too; P3 at 30, but 25 on price list 1.
    base_.ejecutar("INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type, "
                   "product_vat, tax, barcode) VALUES (1, 'P1', 'Uno', '10', 1, 1, 'venta', 16, NULL, NULL), "
                   "(2, 'P2', 'Dos', '20', 1, 1, 'venta', NULL, 5, '7590001'), "
                   "(3, 'P3', 'Tres', '30', 1, 1, 'venta', NULL, NULL, NULL)");
    base_.ejecutar("INSERT INTO product_price_list (product_id, price_list_id, price) VALUES ('P3', 1, 25)");
    base_.ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, "
                   "reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at) "
                   "SELECT 'purchase', id, 'WH-MAIN', 100, 1, 'purchase', 1, 'PUR-1', '2026-01-02', 1, "
                   "'2026-01-02 00:00:00', '2026-01-02 00:00:00' FROM product_information");
    base_.ejecutar("UPDATE payment_method SET is_active = 0 WHERE code = 'transferencia'");
    base_.ejecutar("REPLACE INTO fiscal_setting (`key`, `value`) VALUES ('igtf_enabled', '1'), ('igtf_rate', '3')");
  }

  // A checkout request of the till T1 of cashier 50 (null `conIdentidad`:
  // none, as if the guard had not run).
  http::Request peticion(const std::string& cuerpo, bool conIdentidad = true) {
    http::Request r("POST", "/api/pos/checkout", cuerpo);
    r.headers().set("Content-Type", "application/json");
    if (conIdentidad) {
      auto id = std::make_shared<IdentidadPOS>();
      id->userID = 50;
      id->tenant = "default";
      id->terminal = "T1";
      id->db = base_.db();
      ponerIdentidadPOS(r, std::move(id));
    }
    return r;
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST_F(Checkout, ReadingRefusesInTheOrderTheTillIsTold) {
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    int status;
    std::string error;
  } casos[] = {
      {"not an object", "[1]", 400, "Datos inválidos"},
      {"no items", R"({"items":[],"payments":[{"method":"cash","amount":1}]})", 400,
       "Carrito vacío o offline_id inválido"},
      {"offline id of 65 bytes", R"({"items":[{"product_id":"P1","quantity":1}],"offline_id":")" +
                                     std::string(65, 'x') + "\"}",
       400, "Carrito vacío o offline_id inválido"},
      {"another terminal", R"({"items":[{"product_id":"P1","quantity":1}],"terminal_id":"T2"})", 403,
       "La caja no corresponde a la sesión POS"},
      {"offline id with a blank", R"({"items":[{"product_id":"P1","quantity":1}],"offline_id":"A1 "})", 400,
       "offline_id inválido"},
      {"no identifier", R"({"items":[{"product_id":" ","code":""}]})", 400, "Producto sin identificador"},
      {"quantity 0", R"({"items":[{"product_id":"P1","quantity":0}]})", 400,
       "La cantidad del renglón 1 (P1) debe ser mayor que cero"},
      // The first bad line is the one named, before any payment is read.
      {"unknown product", R"({"items":[{"product_id":"NOPE","quantity":1},7],"payments":[7]})", 400,
       "Producto inválido: el producto «NOPE» no existe en el catálogo."},
      {"payment not an object", R"({"items":[{"product_id":"P1","quantity":1}],"payments":[7]})", 400,
       "Datos inválidos"},
      // A method the company switched off is refused ahead of a blank one,
      // whose amount the arithmetic judges later.
      {"inactive method", R"({"items":[{"product_id":"P1","quantity":1}],"payments":[{"method":"","amount":5},)"
                          R"({"method":"transfer","amount":20}]})",
       400, "Método de pago no admitido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = leerVentaPOS(*s_, peticion(c.cuerpo));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().status(), c.status);
    EXPECT_EQ(v.error().message(), c.error);
  }
  auto sin = leerVentaPOS(*s_, peticion(R"({"items":[{"product_id":"P1","quantity":1}]})", false));
  ASSERT_FALSE(sin.has_value());
  EXPECT_EQ(sin.error().status(), 401);
  EXPECT_EQ(sin.error().message(), "Sesión POS inválida");
}

TEST_F(Checkout, ReadingPricesTheCartAndTheArithmeticSeesForeignPayments) {
  auto v = leerVentaPOS(*s_, peticion(R"({"items":[{"code":" 7590001 ","quantity":2},{"product_id":"P3","quantity":1}],)"
                                      R"("payments":[{"method":"zelle","amount":50},{"method":"cash","amount":30}]})"));
  ASSERT_TRUE(v.has_value()) << v.error().message();
  ASSERT_EQ(v->lineas.size(), 2u);
  // Found by its barcode, sold by its code.
  EXPECT_EQ(v->lineas[0].codigo, "P2");
  EXPECT_DOUBLE_EQ(v->lineas[0].precio, 20);
  // A product's one rate is its VAT, never another tax beside it.
  EXPECT_DOUBLE_EQ(v->lineas[0].ivaPct, 5);
  EXPECT_DOUBLE_EQ(v->lineas[0].otroPct, 0);
  EXPECT_DOUBLE_EQ(v->lineas[1].precio, 25);  // price list 1 before the product's own price
  EXPECT_DOUBLE_EQ(v->igtfPct, 3);
  // 2 × 20 + 25 = 65, VAT 2 (5 % of 40), IGTF 1.50 (3 % of the 50 in
  // Zelle): 68.50. Paid 80: change 11.50 out of the cash, which records
  // 18.50.
  auto k = cuentaDeVentaPOS(*v);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  EXPECT_DOUBLE_EQ(k->igtf, 1.5);
  EXPECT_DOUBLE_EQ(k->total, 68.5);
  EXPECT_DOUBLE_EQ(k->vuelto, 11.5);
  const auto doc = documentoDeVentaPOS(v->lineas, *k);
  ASSERT_EQ(doc.lineas.size(), 2u);
  EXPECT_EQ(doc.lineas[0].producto, "P2");
  EXPECT_EQ(doc.lineas[1].producto, "P3");
  EXPECT_DOUBLE_EQ(*doc.lineas[0].total, 40);
  EXPECT_DOUBLE_EQ(*doc.lineas[1].total, 25);
  EXPECT_EQ(doc.payCodes, (std::vector<std::string>{"zelle", "cash"}));
  EXPECT_EQ(doc.payAmounts, (std::vector<double>{50, 18.5}));
  EXPECT_DOUBLE_EQ(*doc.total, 67);  // without the IGTF, which the sales contract adds
}

TEST_F(Checkout, WritesMarkTheInvoiceAndCompleteTheClaimOrRollBack) {
  // The walk-in customer of the first start.
  base_.ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, documento_tipo) "
                 "VALUES (1, 'Walking Customer', '', 1, 'ninguno')");
  base_.ejecutar("INSERT INTO cash_session (cashier, warehouse_id, status, opened_at) VALUES ('50', 'T1', 1, "
                 "'2026-03-10 08:00:00')");
  auto escribir = [&](const std::string& cuerpo, bool reclamar) -> Result<VentaHecha> {
    auto r = peticion(cuerpo);
    auto v = leerVentaPOS(*s_, r);
    if (!v) return std::unexpected(v.error());
    auto k = cuentaDeVentaPOS(*v);
    if (!k) return std::unexpected(k.error());
    auto tx = base_.db()->begin();
    EXPECT_TRUE(tx.has_value());
    if (reclamar) {
      EXPECT_TRUE(tx->exec("INSERT INTO pos_sale_idempotency (terminal_id, offline_id, created_at) VALUES ('T1', ?, "
                           "'2026-03-10 09:00:00')",
                           {v->offline})
                      .has_value());
    }
    auto h = escribirVentaTx(*s_, *tx, *v, *k, documentoDeVentaPOS(v->lineas, *k), "2026-03-10", "10.0.0.5");
    if (h) {
      EXPECT_TRUE(tx->commit().has_value());
    }
    return h;
  };
  // P1 × 1 with VAT: 11.60. Card 5 and cash 10: change 3.40, cash 6.60.
  auto h = escribir(R"({"items":[{"product_id":"P1","quantity":1}],"payments":[{"method":"card","amount":5},)"
                    R"({"method":"cash","amount":10}],"offline_id":"A1","use_cash_session":true})",
                    true);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_DOUBLE_EQ(h->total, 11.6);
  EXPECT_EQ(base_.texto("SELECT printf('%.2f|%.2f|', cash_amount, card_amount) || cash_session_id || '|' || "
                        "invoice_details || '|' || customer_rif FROM invoice WHERE invoice = ?",
                        {h->invoice}),
            "6.60|5.00|1|POS Terminal|V000000000");
  EXPECT_EQ(base_.texto("SELECT invoice_no || '|' || control_no FROM pos_sale_idempotency WHERE offline_id = 'A1'"),
            std::to_string(h->invoice) + "|" + h->control);
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM audit_log WHERE action = 'pos_sale' AND ip_address = '10.0.0.5'"), 1);

  // An offline id whose claim row is missing cannot be completed: nothing
  // of the sale stays.
  const auto facturas = base_.entero("SELECT COUNT(*) FROM invoice");
  auto sinReclamo = escribir(R"({"items":[{"product_id":"P1","quantity":1}],"payments":[{"method":"cash","amount":20}],)"
                             R"("offline_id":"B1"})",
                             false);
  ASSERT_FALSE(sinReclamo.has_value());
  EXPECT_EQ(sinReclamo.error().status(), 500);
  EXPECT_EQ(sinReclamo.error().message(), "No se pudo confirmar la clave idempotente");
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM invoice"), facturas);

  // No open shift of this cashier and terminal.
  base_.ejecutar("UPDATE cash_session SET status = 0");
  auto sinTurno = escribir(R"({"items":[{"product_id":"P1","quantity":1}],"payments":[{"method":"cash","amount":20}],)"
                           R"("use_cash_session":true})",
                           false);
  ASSERT_FALSE(sinTurno.has_value());
  EXPECT_EQ(sinTurno.error().status(), 400);
  EXPECT_EQ(sinTurno.error().message(), "No hay turno abierto para esta sesión");
}

}  // namespace
}  // namespace kovra::web

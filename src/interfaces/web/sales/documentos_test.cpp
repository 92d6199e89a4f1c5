// The documents around the invoice against a real company database: the
// delivery-order state machine (every allowed and forbidden move), the
// quotation edit that keeps what it is not told to drop, the reservations
// of sale orders, and the caps of returns (quantity, and value together
// with credit notes).
#include "interfaces/web/sales/documentos.h"

#include <functional>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using Manejador = void (*)(Server&, http::Request&, http::Response&);

class Documentos : public ::testing::Test {
 protected:
  Documentos() {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    s_ = test::servidorDePrueba(base_.db());
    // Returns and shipments go to the company's single writer, journalled
    // beside the database.
    s_->config.DBSQLitePath = (base_.dir() / "empresa.sqlite3").string();
    // Only customer returns here: a supplier's goes into purchasing's books.
    registrarComandoDevolucion(*s_, nullptr);
    // A delivery order marked shipped goes there too.
    registerDeliveryOrderCommands(*s_);
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) "
             "VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula')");
    // Product codes are numbers (orders and deliveries carry them as such);
    // internal ids differ from the codes on purpose.
    ejecutar("INSERT INTO product_information (id, product_id, product_name, price, cost, status, item_type) VALUES "
             "(1, '1001', 'Tornillo', '10', 2, 1, 'venta'), (2, '1002', 'Tuerca', '5', 1, 1, 'venta'), "
             "(3, '1003', 'Instalación', '50', 0, 1, 'servicio')");
    entrada(1, 10);
    entrada(2, 4);
  }

  ~Documentos() override { stopOrchestrators(*s_); }

  void ejecutar(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  void entrada(std::int64_t producto, double qty) {
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insertStockMovement(*tx, "purchase", producto, "WH-MAIN", "purchase", 1, qty, 2, "PUR-1", "2026-01-02")
                    .has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  std::int64_t contar(const std::string& sql) { return base_.contar(sql); }
  double real(const std::string& sql) {
    auto v = base_.db()->scalar(sql);
    return (v && *v && !(*v)->isNull()) ? (*v)->real() : -1;
  }
  std::string texto(const std::string& sql) {
    auto v = base_.db()->scalar(sql);
    return (v && *v && !(*v)->isNull()) ? (*v)->text() : "";
  }

  struct Respuesta {
    int status = 0;
    nlohmann::json body;
  };
  Respuesta llamar(Manejador h, const std::string& path, const http::Values& form, const std::string& id = {}) {
    http::Request req("POST", path, form.encode());
    req.headers().set("Content-Type", "application/x-www-form-urlencoded");
    if (!id.empty()) req.setPathValue("id", id);
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->UserLevel = "admin";
    setScope(req, scope{"default", base_.db(), settingsOfTenant(*s_, "default"), sess});
    http::ResponseRecorder rec;
    h(*s_, req, rec);
    return {rec.status(), nlohmann::json::parse(rec.body(), nullptr, false)};
  }

  std::int64_t entrega(std::initializer_list<std::pair<const char*, const char*>> lineas) {
    http::Values f;
    f.set("customer_id", "7");
    for (auto [p, q] : lineas) {
      f.add("product_id", p);
      f.add("quantity", q);
    }
    auto r = llamar(deliveryOrderSave, "/delivery_order/save", f);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.value("id", std::int64_t{0});
  }
  Respuesta mover(std::int64_t id, const std::string& estado) {
    http::Values f;
    f.set("status", estado);
    return llamar(deliveryOrderUpdateStatus, "/delivery_order/update-status", f, std::to_string(id));
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

// ------------------------------------------------------------ delivery orders

TEST(EstadosEntrega, EveryMoveOfTheChainIsAllowedOrForbidden) {
  const std::set<std::pair<std::string, std::string>> permitidas = {
      {"draft", "confirmed"},     {"draft", "cancelled"},   {"confirmed", "picking"}, {"confirmed", "cancelled"},
      {"picking", "packed"},      {"picking", "cancelled"}, {"packed", "shipped"},    {"packed", "cancelled"},
      {"shipped", "delivered"},   {"shipped", "cancelled"},
  };
  std::vector<std::string> estados = estadosEntrega();
  estados.push_back("archived");  // a state outside the seven
  estados.push_back("");
  for (const auto& a : estados)
    for (const auto& b : estados) {
      SCOPED_TRACE(a + " → " + b);
      EXPECT_EQ(transicionEntregaPermitida(a, b), permitidas.count({a, b}) == 1);
    }
}

// The same table through the route: each allowed move answers its message
// and writes the state; each forbidden one answers the transition message
// and changes nothing. Orders are driven into each state along the chain.
TEST_F(Documentos, EveryTransitionThroughTheRoute) {
  // Enough on hand for every order the table ships: shipping checks stock.
  entrada(1, 100);
  const auto& estados = estadosEntrega();
  const std::map<std::string, std::vector<std::string>> camino = {
      {"draft", {}},
      {"confirmed", {"confirmed"}},
      {"picking", {"confirmed", "picking"}},
      {"packed", {"confirmed", "picking", "packed"}},
      {"shipped", {"confirmed", "picking", "packed", "shipped"}},
      {"delivered", {"confirmed", "picking", "packed", "shipped", "delivered"}},
      {"cancelled", {"cancelled"}},
  };
  for (const auto& desde : estados)
    for (const auto& hacia : estados) {
      SCOPED_TRACE(desde + " → " + hacia);
      const auto id = entrega({{"1001", "1"}});
      for (const auto& paso : camino.at(desde)) ASSERT_EQ(mover(id, paso).status, 200) << paso;
      auto r = mover(id, hacia);
      const std::string ahora = texto(fmt::format("SELECT status FROM delivery_order WHERE id = {}", id));
      if (desde == "shipped" && hacia == "cancelled") {
        // The goods have left: the order is not cancelled behind the stock's
        // back; a customer return brings them in.
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.value("error", "").find("no se puede cancelar"), std::string::npos) << r.body.dump();
        EXPECT_EQ(ahora, desde);
      } else if (transicionEntregaPermitida(desde, hacia)) {
        EXPECT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(r.body["msg"], "Estado actualizado a " + hacia);
        EXPECT_EQ(ahora, hacia);
      } else {
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body["error"], "Transición de estado no permitida: " + desde + " → " + hacia);
        EXPECT_EQ(ahora, desde);
      }
    }
}

TEST_F(Documentos, ALineWhoseProductIsNotANumericCodeIsRefusedNotDropped) {
  struct Caso {
    void (*guardar)(Server&, http::Request&, http::Response&);
    const char* ruta;
    const char* tabla;
    const char* documento;
  };
  for (const Caso& c : {Caso{deliveryOrderSave, "/delivery_order/save", "delivery_order", "una orden de entrega"},
                        Caso{orderSave, "/order/save", "sale_order", "un pedido"}}) {
    http::Values f;
    f.set("customer_id", "7");
    for (auto [p, q] : {std::pair{"101", "1"}, std::pair{"P1", "2"}}) {
      f.add("product_id", p);
      f.add("quantity", q);
    }
    const std::string contar = fmt::format("SELECT COUNT(*) FROM {}", c.tabla);
    const auto antes = base_.entero(contar);
    auto r = llamar(c.guardar, c.ruta, f);
    EXPECT_EQ(r.status, 400) << c.ruta << r.body.dump();
    EXPECT_EQ(r.body.value("error", ""),
              fmt::format("Línea 2: el producto «P1» no tiene un código numérico y no puede ir en {}", c.documento));
    EXPECT_EQ(base_.entero(contar), antes) << c.ruta;
  }
}

TEST_F(Documentos, ShippingMovesStockOnceAndOnlyForGoods) {
  // 3 Tornillos and 1 Instalación (a service): one 'delivery' movement.
  const auto id = entrega({{"1001", "3"}, {"1003", "1"}});
  for (const char* e : {"confirmed", "picking", "packed", "shipped"}) ASSERT_EQ(mover(id, e).status, 200) << e;
  // The second click on "Enviar" finds the order shipped.
  auto otra = mover(id, "shipped");
  EXPECT_EQ(otra.status, 400);
  EXPECT_EQ(otra.body["error"], "Transición de estado no permitida: shipped → shipped");
  ASSERT_EQ(mover(id, "delivered").status, 200);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'delivery'"), 1);
  EXPECT_EQ(texto("SELECT reference_no FROM stock_movement WHERE movement_type = 'delivery'"), fmt::format("DO-{}", id));
  EXPECT_DOUBLE_EQ(stockPorMovimientos(*base_.db(), 1), 7);  // 10 − 3
  EXPECT_NE(texto(fmt::format("SELECT delivered_at FROM delivery_order WHERE id = {}", id)), "");
  // Cancelling after shipping keeps the movement.
  auto c = mover(id, "cancelled");
  EXPECT_EQ(c.status, 400);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement WHERE movement_type = 'delivery'"), 1);
}

// ------------------------------------------------------------------ quotations

TEST_F(Documentos, AQuotationEditKeepsTheLinesItIsNotToldToDrop) {
  // Two lines: 2 × 10.00 with discount 1 (20, VAT 3.2) and 1 × 5.00 (5, VAT 0.8).
  http::Values f;
  f.set("customer_id", "7");
  f.set("quotdate", "2026-03-10");
  for (auto [p, q, r, d] : {std::tuple{"1001", "2", "10.00", "1"}, {"1002", "1", "5", "0"}}) {
    f.add("product_id", p);
    f.add("qty", q);
    f.add("rate", r);
    f.add("discount", d);
  }
  auto a = llamar(quotationSave, "/quotation/save", f);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const std::string id = a.body["id"];
  EXPECT_EQ(texto("SELECT quot_no FROM quotation"), "QUOT-1");
  EXPECT_DOUBLE_EQ(real("SELECT item_total_amount FROM quotation"), 25);
  EXPECT_DOUBLE_EQ(real("SELECT item_total_vat FROM quotation"), 4);
  const auto l1 = contar("SELECT MIN(id) FROM quot_products_used"), l2 = contar("SELECT MAX(id) FROM quot_products_used");

  struct Caso {
    const char* name;
    std::function<void(http::Values&)> form;
    std::int64_t lineas;
    double total;
  } casos[] = {
      // Only the header: both lines stay, the totals with them.
      {"solo la cabecera", [](http::Values&) {}, 2, 25},
      // Line 1 re-posted with quantity 3: it is replaced; line 2 stays.
      {"un renglón cambiado",
       [&](http::Values& g) {
         g.add("line_id", std::to_string(l1));
         g.add("product_id", "1001");
         g.add("qty", "3");
         g.add("rate", "10");
       },
       2, 35},
      // A new line added: the stored ones stay.
      {"un renglón nuevo",
       [](http::Values& g) {
         g.add("product_id", "1002");
         g.add("qty", "2");
         g.add("rate", "5");
       },
       3, 45},
      // Line 2 dropped by name.
      {"un renglón quitado", [&](http::Values& g) { g.add("drop_line_id", std::to_string(l2)); }, 2, 40},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    http::Values g;
    g.set("quotation_id", id);
    g.set("customer_id", "7");
    c.form(g);
    auto r = llamar(quotationSave, "/quotation/save", g);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(contar("SELECT COUNT(*) FROM quot_products_used"), c.lineas);
    EXPECT_DOUBLE_EQ(real("SELECT item_total_amount FROM quotation"), c.total);
    EXPECT_DOUBLE_EQ(real("SELECT SUM(total_price) FROM quot_products_used"), c.total);
    EXPECT_EQ(texto("SELECT quot_no FROM quotation"), "QUOT-1");
  }
  // A line of another quotation cannot be named.
  http::Values g;
  g.set("quotation_id", id);
  g.add("drop_line_id", "999");
  auto r = llamar(quotationSave, "/quotation/save", g);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "El renglón 999 no pertenece a esta cotización");
  // An edit of a quotation that does not exist changes nothing.
  g = {};
  g.set("quotation_id", "NOEXISTE0000");
  g.add("product_id", "1001");
  r = llamar(quotationSave, "/quotation/save", g);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM quot_products_used WHERE quot_id = 'NOEXISTE0000'"), 0);
}

TEST_F(Documentos, QuotationNumbersTotalsAndCents) {
  auto guardar = [&](const char* numero, std::vector<std::tuple<const char*, const char*, const char*>> lineas) {
    http::Values f;
    f.set("customer_id", "7");
    if (*numero) f.set("quot_no", numero);
    for (auto [p, q, r] : lineas) {
      f.add("product_id", p);
      f.add("qty", q);
      f.add("rate", r);
    }
    return llamar(quotationSave, "/quotation/save", f);
  };
  // A typed number, then numbers from the counter: never a clash, also when
  // a typed number is the counter's next.
  ASSERT_EQ(guardar("", {{"1001", "1", "1"}}).status, 200);
  ASSERT_EQ(guardar("Q-A", {{"1001", "1", "1"}}).status, 200);
  auto r = guardar("", {{"1001", "1", "1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(guardar("QUOT-3", {{"1001", "1", "1"}}).status, 200);
  r = guardar("", {{"1001", "1", "1"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(quot_no, ',') FROM (SELECT quot_no FROM quotation ORDER BY id)"),
            "QUOT-1,Q-A,QUOT-2,QUOT-3,QUOT-4");
  // 2 × 1.2345 = 2.469 → 2.47, VAT 0.3952 → 0.40; a line without a product
  // or with quantity 0 is not kept and does not count.
  r = guardar("", {{"1001", "2", "1.2345"}, {"", "1", "50"}, {"1002", "0", "70"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(texto("SELECT item_total_amount || '/' || item_total_vat FROM quotation WHERE quot_no = 'QUOT-5'"),
            "2.47/0.4");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM quot_products_used WHERE quot_id = (SELECT quotation_id FROM quotation "
                   "WHERE quot_no = 'QUOT-5')"),
            1);
}

// ------------------------------------------------------------------ sale orders

TEST_F(Documentos, AnOrderReservesOnlyWhatIsAvailableAndOnce) {
  auto pedido = [&](const char* qty) {
    http::Values f;
    f.set("customer_id", "7");
    f.add("product_id", "1002");  // 4 on hand
    f.add("quantity", qty);
    auto r = llamar(orderSave, "/order/save", f);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return std::to_string(r.body.value("id", std::int64_t{0}));
  };
  const auto a = pedido("3"), b = pedido("2");
  EXPECT_EQ(texto("SELECT order_no FROM sale_order WHERE id = " + a), fmt::format("ORD-{:06d}", std::stoi(a)));
  auto ca = llamar(orderConfirm, "/order/confirm", {}, a);
  ASSERT_EQ(ca.status, 200) << ca.body.dump();
  EXPECT_EQ(ca.body["msg"], "Pedido confirmado");
  // 4 − 3 = 1 left: the second order of 2 is refused and stays a draft.
  auto cb = llamar(orderConfirm, "/order/confirm", {}, b);
  EXPECT_EQ(cb.status, 409);
  EXPECT_EQ(cb.body["error"], "no se pudo reservar el stock del pedido: Tuerca tiene 1,00 disponibles y el pedido pide 2,00");
  EXPECT_EQ(texto("SELECT status FROM sale_order WHERE id = " + b), "draft");
  // A second confirmation makes no second set of reservations.
  auto otra = llamar(orderConfirm, "/order/confirm", {}, a);
  EXPECT_EQ(otra.status, 409);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_reservation WHERE status = 'pending'"), 1);
  // The reservation carries the internal id: the available stock drops
  // once reservations are switched on.
  ejecutar("UPDATE inventory_flow_config SET enable_reservation = 1");
  EXPECT_DOUBLE_EQ(stockForProduct(*base_.db(), 2), 1);
  // Conversion releases the reservation and the order becomes delivered.
  auto cv = llamar(orderToDelivery, "/order/to-delivery", {}, a);
  ASSERT_EQ(cv.status, 200) << cv.body.dump();
  EXPECT_EQ(texto("SELECT status FROM sale_order WHERE id = " + a), "delivered");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_reservation WHERE status = 'cancelled' AND cancelled_at IS NOT NULL"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM delivery_order_detail WHERE status = 'pending' AND product_id = 1002"), 1);
  EXPECT_DOUBLE_EQ(stockForProduct(*base_.db(), 2), 4);
  auto dos = llamar(orderToDelivery, "/order/to-delivery", {}, a);
  EXPECT_EQ(dos.status, 404);
  EXPECT_EQ(dos.body["error"], "Pedido no encontrado o no está confirmado");
  // Now the second order fits.
  EXPECT_EQ(llamar(orderConfirm, "/order/confirm", {}, b).status, 200);
  EXPECT_EQ(llamar(orderCancel, "/order/cancel", {}, b).status, 200);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_reservation WHERE status = 'pending'"), 0);
}

// Random runs of orders (saved, confirmed, cancelled, converted), their
// deliveries shipped and customer returns against them, checked after every
// step against a recomputation: the pending reservations are exactly those
// of the confirmed orders, they never exceed the stock on hand (available
// stock never below zero), the stock on hand is the initial units less what
// shipped plus what came back, and a return is accepted exactly when it
// fits in what its delivery shipped less earlier returns.
TEST_F(Documentos, RandomOrdersDeliveriesAndReturnsAgreeWithARecomputation) {
  std::mt19937 rng(20261218);
  auto azar = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  struct Pedido {
    std::string id;
    std::int64_t producto;  // internal id
    int qty;
    std::string estado = "draft";
  };
  struct Envio {
    std::int64_t id, producto;
    int enviado, devuelto = 0;
  };
  const std::map<std::int64_t, const char*> codigo = {{1, "1001"}, {2, "1002"}};
  std::map<std::int64_t, double> enMano = {{1, 10}, {2, 4}};
  std::vector<Pedido> pedidos;
  std::vector<Envio> envios;
  for (int paso = 0; paso < 150; ++paso) {
    SCOPED_TRACE(paso);
    const int op = azar(0, 4);
    if (op == 0 || pedidos.empty()) {
      Pedido p{"", azar(1, 2), azar(1, 4)};
      http::Values f;
      f.set("customer_id", "7");
      f.add("product_id", codigo.at(p.producto));
      f.add("quantity", std::to_string(p.qty));
      auto r = llamar(orderSave, "/order/save", f);
      ASSERT_EQ(r.status, 200) << r.body.dump();
      p.id = std::to_string(r.body["id"].get<std::int64_t>());
      pedidos.push_back(p);
    } else if (op == 1) {
      auto& p = pedidos[azar(0, static_cast<int>(pedidos.size()) - 1)];
      double reservado = 0;
      for (const auto& o : pedidos)
        if (o.estado == "confirmed" && o.producto == p.producto) reservado += o.qty;
      const bool cabe = p.estado == "draft" && p.qty <= enMano[p.producto] - reservado;
      auto r = llamar(orderConfirm, "/order/confirm", {}, p.id);
      ASSERT_EQ(r.status == 200, cabe) << r.body.dump();
      if (cabe) p.estado = "confirmed";
    } else if (op == 2) {
      auto& p = pedidos[azar(0, static_cast<int>(pedidos.size()) - 1)];
      const bool puede = p.estado == "draft" || p.estado == "confirmed";
      ASSERT_EQ(llamar(orderCancel, "/order/cancel", {}, p.id).status == 200, puede);
      if (puede) p.estado = "cancelled";
    } else if (op == 3) {
      auto& p = pedidos[azar(0, static_cast<int>(pedidos.size()) - 1)];
      auto r = llamar(orderToDelivery, "/order/to-delivery", {}, p.id);
      ASSERT_EQ(r.status == 200, p.estado == "confirmed") << r.body.dump();
      if (r.status != 200) continue;
      p.estado = "delivered";
      const auto id = r.body["delivery_order_id"].get<std::int64_t>();
      for (const char* e : {"confirmed", "picking", "packed", "shipped"}) ASSERT_EQ(mover(id, e).status, 200) << e;
      enMano[p.producto] -= p.qty;
      envios.push_back({id, p.producto, p.qty});
    } else if (!envios.empty()) {
      auto& e = envios[azar(0, static_cast<int>(envios.size()) - 1)];
      const int qty = azar(1, 3);
      http::Values f;
      f.set("return_type", "sale");
      f.set("invoice_id", std::to_string(e.id));
      f.set("product_id", std::to_string(e.producto));
      f.set("quantity", std::to_string(qty));
      auto r = llamar(returnSave, "/return/save", f);
      const bool cabe = qty <= e.enviado - e.devuelto;
      ASSERT_EQ(r.status == 200, cabe) << r.body.dump();
      if (cabe) {
        e.devuelto += qty;
        enMano[e.producto] += qty;
      } else {
        EXPECT_EQ(r.body["error"], fmt::format("Excede cantidad vendida ({} > {})", montoVe(double(qty)),
                                               montoVe(double(e.enviado - e.devuelto))));
      }
    }
    for (const auto& [prod, esperado] : enMano) {
      double reservado = 0;
      for (const auto& o : pedidos)
        if (o.estado == "confirmed" && o.producto == prod) reservado += o.qty;
      const double pendiente = real(fmt::format(
          "SELECT COALESCE(SUM(quantity), 0) FROM stock_reservation WHERE status = 'pending' AND product_id = '{}'", prod));
      ASSERT_DOUBLE_EQ(pendiente, reservado) << prod;
      ASSERT_DOUBLE_EQ(stockPorMovimientos(*base_.db(), prod), esperado) << prod;
      ASSERT_LE(pendiente, esperado) << prod;
    }
  }
  // The run reached every branch: refusals and deliveries with returns.
  int devueltos = 0;
  for (const auto& e : envios) devueltos += e.devuelto;
  EXPECT_GE(envios.size(), 3u);
  EXPECT_GT(devueltos, 0);
  EXPECT_GT(contar("SELECT COUNT(*) FROM sale_order WHERE status = 'draft'"), 0);
}

// ------------------------------------------------------------------ returns

TEST_F(Documentos, ReturnsAreCappedBySoldLessEarlierReturnsAndByWhatTheInvoiceCanCredit) {
  // An invoice row (id 40, total 116) selling 5 Tornillos at 20 with 16 % VAT
  // per line of 100 + 16, and its sale movement.
  ejecutar("INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
           "is_draft, status, sales_by, invoice_details, is_credit, payment_type) VALUES (40, 1000, 1000, 7, '2026-03-10', 116, 116, "
           "0, 'no', 1, '1', 'x', 0, 1)");
  ejecutar("INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, rate, total_price, "
           "vat_amnt, status) VALUES ('a', '40', '1001', 5, 20, 100, 16, 1)");
  {
    auto tx = base_.db()->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insertStockMovement(*tx, "sale", 1, "WH-MAIN", "invoice", 40, 5, 20, "INV-40", "2026-03-10").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  auto devolver = [&](const char* qty) {
    http::Values f;
    f.set("return_type", "sale");
    f.set("invoice_id", "40");
    f.set("product_id", "1");
    f.set("quantity", qty);
    f.set("reason", "defecto");
    return llamar(returnSave, "/return/save", f);
  };
  // 3 of 5 back: worth 3 × 23.20 = 69.60.
  auto a = devolver("3");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["msg"], "Devolución registrada");
  EXPECT_DOUBLE_EQ(real("SELECT amount FROM stock_return"), 69.6);
  // The return takes goods back, not the invoice's credit: 116 are still
  // open to credit notes.
  auto quedan = porAcreditarTx(*base_.db(), 40);
  ASSERT_TRUE(quedan.has_value());
  EXPECT_DOUBLE_EQ(*quedan, 116);
  // 3 more: only 2 are left to return.
  auto b = devolver("3");
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(b.body["error"], "Excede cantidad vendida (3,00 > 2,00)");
  // A credit note for the whole invoice (the refund) does not stop the
  // goods from coming back: the last 2 units are returned after it.
  ejecutar("INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, date, total_amount, reason, "
           "created_by, created_at) VALUES (1, '00-1', 40, 7, '2026-03-11', 116, 'ajuste', '1', '2026-03-11 10:00:00')");
  auto c = devolver("2");
  EXPECT_EQ(c.status, 200) << c.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_return"), 2);
  EXPECT_DOUBLE_EQ(stockPorMovimientos(*base_.db(), 1), 10);  // 10 − 5 + 3 + 2
  EXPECT_EQ(texto("SELECT reference_no FROM stock_movement WHERE movement_type = 'return_customer'"),
            "RET-C-" + texto("SELECT id FROM stock_movement WHERE movement_type = 'sale'"));
  // The record the list shows.
  EXPECT_DOUBLE_EQ(real("SELECT net_total_amount FROM product_return"), 69.6);
  http::Values f;
  f.set("return_type", "Sale");
  EXPECT_EQ(llamar(returnSave, "/return/save", f).body["error"],
            "Tipo de devolución no reconocido: use 'sale' o 'purchase'");
}

// A request whose company database is not there: the invoice screens answer
// through the one error exit (503, its one sentence), never dereference the
// missing database.
TEST(FacturasSinBase, CadaPantallaResponde503) {
  auto srv = test::servidorDePrueba(nullptr);
  registerInvoiceRoutes(*srv);
  auto sess = std::make_shared<SessionData>();
  sess->UserID = "1";
  sess->Username = "admin";
  sess->UserLevel = "admin";
  sess->TenantCode = "default";
  for (auto [metodo, ruta] : {std::pair{"GET", "/invoice/list/data?draw=1"}, {"GET", "/invoice/edit/3"},
                              {"GET", "/invoice/details/3"}, {"POST", "/invoice/delete/3"},
                              {"POST", "/invoice/walking-customer"}}) {
    SCOPED_TRACE(ruta);
    http::Request r(metodo, ruta, "");
    if (std::string_view(metodo) == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", nullptr, nullptr, sess});
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    EXPECT_EQ(w.status(), 503) << w.body();
    EXPECT_NE(w.body().find("Base de datos no disponible"), std::string::npos) << w.body();
  }
}

}  // namespace
}  // namespace kovra::web

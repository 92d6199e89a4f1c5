#include "interfaces/web/inventory/inventory.h"

#include <algorithm>
#include <map>
#include <random>

#include "lib/core/dinero.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory_control.h"
#include "interfaces/web/inventory/productos.h"

namespace kovra::web {
namespace {

class Inventario : public ::testing::Test {
 protected:
  test::BaseTemporal b;
  std::unique_ptr<Server> srv;
  http::Request req;

  void SetUp() override {
    auto run = test::aplicarMigraciones(
        b.db(), {"schema_z_inventory.sql", "schema_z_inventory_kardex_puntos.sql", "v0120_inventory_costo_bolivares.sql"});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->warnings, 0);
    srv = test::servidorDePrueba(b.db());
    setScope(req, scope{"default", b.db(), nullptr, nullptr});
  }
  void ejecutar(const std::string& sql, const db::Args& args = {}) {
    auto r = b.db()->exec(sql, args);
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  }
  std::int64_t producto(const std::string& code, const std::string& tipo = "venta") {
    auto r = b.db()->exec("INSERT INTO product_information (product_id, product_name, item_type, status) VALUES (?,?,?,1)",
                          {code, code, tipo});
    EXPECT_TRUE(r.has_value());
    return r ? r->lastInsertId : 0;
  }
};

TEST(TipoItem, EveryTextMapsToOneOfTheThreeTypes) {
  struct Caso {
    const char* texto;
    const char* tipo;
    const char* etiqueta;
  } casos[] = {
      {"venta", "venta", "Producto de venta"},          {"", "venta", "Producto de venta"},
      {"  CONSUMO ", "consumo", "Consumo interno"},     {"uso interno", "consumo", "Consumo interno"},
      {"Suministros", "consumo", "Consumo interno"},    {"gasto", "servicio", "Servicio / gasto"},
      {"Service", "servicio", "Servicio / gasto"},      {"servicios", "venta", "Producto de venta"},
      {"cualquier cosa", "venta", "Producto de venta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(normalizarTipoItem(c.texto), c.tipo);
    EXPECT_EQ(etiquetaTipoItem(c.texto), c.etiqueta);
    EXPECT_EQ(itemMueveStock(c.texto), std::string(c.tipo) != "servicio");
  }
}

// Property: after any mix of movements, the stock of every product in every
// warehouse (and in all of them) equals the signed sum recomputed here from
// what was written, including rows that must not count (unknown types,
// unposted rows).
TEST_F(Inventario, StockIsTheSignedSumOfPostedMovementsForEveryProductAndWarehouse) {
  const std::vector<std::string> tipos = {"purchase", "adjustment_add", "return_customer", "transfer_in",
                                          "sale", "delivery", "adjustment_remove", "return_supplier",
                                          "consumo", "transfer_out", "sale_return", "purchase_return"};
  const std::vector<std::string> almacenes = {"WH-MAIN", "WH-CONSUMO", "WH-LARA"};
  std::vector<std::int64_t> productos;
  for (int i = 0; i < 6; ++i) productos.push_back(producto("P" + std::to_string(i)));
  std::mt19937 rng(20260301);
  std::map<std::pair<std::int64_t, std::string>, double> esperado;
  std::map<std::int64_t, double> total;
  for (int ronda = 0; ronda < 5; ++ronda) {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    for (int k = 0; k < 80; ++k) {
      const std::int64_t p = productos[rng() % productos.size()];
      const std::string& tipo = tipos[rng() % tipos.size()];
      const std::string& wh = almacenes[rng() % almacenes.size()];
      const double qty = static_cast<double>(1 + rng() % 5000) / 100.0;  // 0.01 .. 50.00
      ASSERT_TRUE(insertStockMovement(*tx, tipo, p, wh, "adjustment", ronda, qty, 1.5, "ADJ-1", "2026-03-01"));
      const int signo = signoMovimiento(tipo);
      esperado[{p, wh}] += signo * qty;
      total[p] += signo * qty;
      // Inside the transaction the figures already include its own rows.
      EXPECT_NEAR(stockPorMovimientos(*tx, p, wh), (esperado[{p, wh}]), 1e-6);
    }
    ASSERT_TRUE(tx->commit());
  }
  // Unposted rows never count; rows with a null flag do.
  ejecutar(
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, "
      "date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', 1000, 'x', 0, '2026-03-01', 0, '', '')",
      {productos[0]});
  for (std::int64_t p : productos) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(stockPorMovimientos(*b.db(), p), total[p], 1e-6);
    EXPECT_NEAR(stockPorMovimientos(*b.db(), p, "  "), total[p], 1e-6);
    for (const auto& wh : almacenes) EXPECT_NEAR(stockPorMovimientos(*b.db(), p, wh), (esperado[{p, wh}]), 1e-6);
    EXPECT_NEAR(stockForProduct(*b.db(), p), std::max(0.0, total[p]), 1e-6);
  }
  EXPECT_EQ(stockPorMovimientos(*b.db(), 0), 0);
}

// Property: the running figures the database keeps beside stock_movement
// equal a full recomputation over the rows after any mix of what writes
// movements: rows inserted through the service and directly (unposted, null
// flag, no warehouse), rows changed in every column that counts (type,
// product, warehouse, quantity, posted flag), rows deleted as a deleted
// invoice's are, and transactions rolled back.
TEST_F(Inventario, RunningStockEqualsARecomputationAfterAnyMixOfWrites) {
  const std::vector<std::string> tipos = {"purchase", "adjustment_add", "return_customer", "transfer_in", "sale",
                                          "delivery", "adjustment_remove", "return_supplier", "consumo",
                                          "transfer_out", "sale_return"};
  const std::vector<std::string> almacenes = {"WH-MAIN", "WH-CONSUMO", "WH-LARA"};
  std::vector<std::int64_t> productos;
  for (int i = 0; i < 5; ++i) productos.push_back(producto("Q" + std::to_string(i)));
  std::mt19937 rng(4242);
  auto cantidad = [&] { return static_cast<double>(1 + rng() % 5000) / 100.0; };
  // Any row, picked by the seeded generator so that every run is the same
  // run (SQLite's random() made the mix, and so the test, differ per run).
  auto cualquiera = [&]() -> std::int64_t {
    const std::int64_t n = b.contar("SELECT COUNT(*) FROM stock_movement");
    if (n <= 0) return 0;
    auto v = b.db()->scalar("SELECT id FROM stock_movement ORDER BY id LIMIT 1 OFFSET ?",
                            {static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n))});
    return (v && *v) ? (*v)->integer() : 0;
  };
  for (int paso = 0; paso < 600; ++paso) {
    const std::int64_t p = productos[rng() % productos.size()];
    const std::string& tipo = tipos[rng() % tipos.size()];
    const std::string& wh = almacenes[rng() % almacenes.size()];
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        auto tx = b.db()->begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(insertStockMovement(*tx, tipo, p, wh, "invoice", paso, cantidad(), 1, "INV-1", "2026-03-01"));
        ASSERT_TRUE(tx->commit());
        break;
      }
      case 3: {
        // Direct rows: unposted, null flag, no warehouse.
        const int forma = static_cast<int>(rng() % 3);
        ejecutar(
            "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
            "reference_id, date, is_posted, posted_at, created_at) VALUES (?, ?, ?, ?, 'x', 0, '2026-03-01', ?, '', '')",
            {tipo, p, forma == 2 ? db::Value() : db::Value(wh), cantidad(), forma == 0 ? db::Value(0) : db::Value(1)});
        break;
      }
      case 4: {
        const std::int64_t id = cualquiera();
        if (id == 0) break;
        switch (rng() % 6) {
          case 0: ejecutar("UPDATE stock_movement SET quantity = ? WHERE id = ?", {cantidad(), id}); break;
          case 1: ejecutar("UPDATE stock_movement SET movement_type = ? WHERE id = ?", {tipo, id}); break;
          case 2: ejecutar("UPDATE stock_movement SET product_id = ? WHERE id = ?", {p, id}); break;
          case 3: ejecutar("UPDATE stock_movement SET warehouse_id = ? WHERE id = ?", {rng() % 3 ? db::Value(wh) : db::Value(), id}); break;
          case 4: ejecutar("UPDATE stock_movement SET is_posted = 1 - is_posted WHERE id = ?", {id}); break;
          default: ejecutar("UPDATE stock_movement SET unit_cost = 9 WHERE id = ?", {id});
        }
        break;
      }
      case 5: {
        // The rows of one document go, as a deleted invoice's do.
        const std::int64_t id = cualquiera();
        ejecutar("DELETE FROM stock_movement WHERE reference_id = (SELECT reference_id FROM stock_movement WHERE id = ?)",
                 {id});
        break;
      }
      default: {
        auto tx = b.db()->begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(insertStockMovement(*tx, tipo, p, wh, "invoice", paso, cantidad(), 1, "INV-1", "2026-03-01"));
        ASSERT_TRUE(tx->exec("DELETE FROM stock_movement WHERE id = ?", {cualquiera()}));
        tx->rollback();
      }
    }
  }
  const std::string suma =
      "COALESCE(SUM(CASE WHEN movement_type IN ('purchase','adjustment_add','return_customer','transfer_in') THEN "
      "quantity WHEN movement_type IN ('sale','delivery','adjustment_remove','return_supplier','consumo',"
      "'transfer_out') THEN -quantity ELSE 0 END), 0) FROM stock_movement WHERE (is_posted = 1 OR is_posted IS NULL) "
      "AND product_id = ?";
  ASSERT_GT(b.contar("SELECT COUNT(*) FROM stock_movement WHERE warehouse_id IS NULL"), 0);
  for (std::int64_t p : productos) {
    SCOPED_TRACE(p);
    auto total = b.db()->scalar("SELECT " + suma, {p});
    ASSERT_TRUE(total && *total);
    EXPECT_NEAR(stockPorMovimientos(*b.db(), p), (*total)->real(), 1e-9);
    for (const auto& wh : almacenes) {
      auto uno = b.db()->scalar("SELECT " + suma + " AND warehouse_id = ?", {p, wh});
      ASSERT_TRUE(uno && *uno);
      EXPECT_NEAR(stockPorMovimientos(*b.db(), p, wh), (*uno)->real(), 1e-9) << wh;
    }
    EXPECT_NEAR(stockPorMovimientosDe(*b.db(), {p})[p], (*total)->real(), 1e-9);
  }
}

TEST_F(Inventario, AvailableStockOfServicesIsZeroAndReservationsOnlyReduceGoodsForSale) {
  const std::int64_t venta = producto("10"), consumo = producto("11", "consumo"), servicio = producto("12", "gasto");
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx.has_value());
  for (std::int64_t p : {venta, consumo, servicio})
    ASSERT_TRUE(insertStockMovement(*tx, "purchase", p, "WH-MAIN", "purchase", 1, 10, 0, "PUR-1", "2026-03-01"));
  ASSERT_TRUE(tx->commit());
  ejecutar("INSERT INTO stock_reservation (product_id, quantity, status) VALUES (?, 3, 'pending'), (?, 3, 'pending'), "
           "(?, 50, 'done')",
           {std::to_string(venta), std::to_string(consumo), std::to_string(venta)});
  EXPECT_EQ(stockForProduct(*b.db(), servicio), 0);
  EXPECT_EQ(stockForProduct(*b.db(), venta), 10);
  ejecutar("UPDATE inventory_flow_config SET enable_reservation = 1");
  EXPECT_EQ(stockForProduct(*b.db(), venta), 7);
  EXPECT_EQ(stockForProduct(*b.db(), consumo), 10);
  // Through an open transaction the figure includes what it wrote: a sale
  // of 4 and a new reservation of 2 leave 10 − 4 − 3 − 2 = 1.
  {
    auto abierta = b.db()->begin();
    ASSERT_TRUE(abierta.has_value());
    ASSERT_TRUE(insertStockMovement(*abierta, "sale", venta, "WH-MAIN", "invoice", 1, 4, 0, "INV-1", "2026-03-02"));
    ASSERT_TRUE(abierta->exec("INSERT INTO stock_reservation (product_id, quantity, status) VALUES (?, 2, 'pending')",
                              {std::to_string(venta)}));
    EXPECT_EQ(stockForProduct(*abierta, venta), 1);
    EXPECT_EQ(stockForProduct(*b.db(), venta), 7);
  }
  ejecutar("DELETE FROM inventory_flow_config");
  EXPECT_EQ(getInventoryFlowConfig(*b.db()).deductionMode, "invoice");
  EXPECT_FALSE(getInventoryFlowConfig(*b.db()).reservas);
}

// The kept rows sort every product into the three types as the server
// does, whatever the case and the blanks around its text, whether the
// product is inserted or its type changed afterwards.
TEST_F(Inventario, TheAvailableStockCacheClassifiesEveryItemTypeAsTheServerDoes) {
  ASSERT_TRUE(test::aplicarMigraciones(b.db(), {"v0071_inventory_disponible.sql", "v0260_inventory_disponible_sin_listas.sql"}));
  const std::vector<std::string> textos = {
      "venta", "servicio", "service", "gasto", "consumo", "interno", "supply", "suministro", "suministros",
      "autoconsumo", "uso interno", " Servicio ", "GASTO", "\tUso Interno\n", "uso  interno", "usointerno", "", "otro",
      "servicios", "consumos", "\r\nSuministros\f"};
  auto tipoGuardado = [&](std::int64_t id) {
    auto v = b.db()->scalar("SELECT tipo FROM stock_disponible WHERE product_id = ?", {id});
    return (v && *v) ? (*v)->text() : std::string("(ninguno)");
  };
  for (std::size_t i = 0; i < textos.size(); ++i) {
    const std::int64_t nuevo = producto("T" + std::to_string(i), textos[i]);
    EXPECT_EQ(tipoGuardado(nuevo), normalizarTipoItem(textos[i])) << "alta «" << textos[i] << "»";
    const std::string otro = textos[(i + 5) % textos.size()];
    ejecutar("UPDATE product_information SET item_type = ? WHERE id = ?", {otro, nuevo});
    EXPECT_EQ(tipoGuardado(nuevo), normalizarTipoItem(otro)) << "cambio «" << otro << "»";
  }
}

// The low-stock figures the database keeps (how many products are at 5 or
// less, and the lowest ten) equal stockForProduct over every product after
// any mix of writes to products, stock and reservations, with and without
// the reservation setting; the kept rows are also built right for the
// products that existed when they were first made.
TEST_F(Inventario, LowStockFiguresEqualAvailableStockOfEveryProductAfterAnyMixOfWrites) {
  const std::vector<std::string> tiposItem = {"venta", " Servicio ", "CONSUMO", "gasto", "", "suministro", "otro"};
  const std::vector<std::string> tipos = {"purchase", "sale", "adjustment_add", "adjustment_remove", "transfer_out",
                                          "sale_return"};
  const std::vector<std::string> almacenes = {"WH-MAIN", "WH-LARA"};
  std::mt19937 rng(90);
  auto cantidad = [&] { return static_cast<double>(rng() % 900) / 100.0; };
  std::vector<std::int64_t> productos;
  auto movimiento = [&](std::int64_t p, const std::string& tipo, double q) {
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES (?, ?, ?, ?, 'x', 0, '2026-03-01', ?, '', '')",
             {tipo, p, almacenes[rng() % almacenes.size()], q, rng() % 5 ? 1 : 0});
  };
  for (int i = 0; i < 4; ++i) {
    productos.push_back(producto("K" + std::to_string(i), tiposItem[i]));
    movimiento(productos.back(), "purchase", 2 * i + 1.5);
  }
  ASSERT_TRUE(test::aplicarMigraciones(b.db(), {"v0071_inventory_disponible.sql", "v0260_inventory_disponible_sin_listas.sql"}));
  auto cualquiera = [&](const char* tabla) -> std::int64_t {
    auto v = b.db()->scalar(fmt::format("SELECT id FROM {} ORDER BY id LIMIT 1 OFFSET ?", tabla),
                            {static_cast<std::int64_t>(rng() % 8)});
    return (v && *v) ? (*v)->integer() : 0;
  };
  auto comparar = [&] {
    struct Fila {
      double stock;
      std::int64_t id;
      std::string codigo;
    };
    std::vector<Fila> bajos;
    auto todos = b.db()->query("SELECT id, product_id FROM product_information");
    ASSERT_TRUE(todos.has_value());
    for (const auto& f : *todos) {
      const double st = stockForProduct(*b.db(), f["id"].integer());
      if (st <= kStockBajo) bajos.push_back({st, f["id"].integer(), f["product_id"].text()});
      // Every product's kept figure, not only the ones the page shows.
      auto kept = b.db()->scalar("SELECT disponible FROM stock_disponible WHERE product_id = ?", {f["id"].integer()});
      ASSERT_TRUE(kept && *kept) << f["product_id"].text();
      EXPECT_EQ((*kept)->real(), st) << f["product_id"].text();
    }
    std::sort(bajos.begin(), bajos.end(), [](const Fila& x, const Fila& y) {
      return x.stock != y.stock ? x.stock < y.stock : x.id < y.id;
    });
    auto kept = productosConStockBajo(*b.db(), 10);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->total, static_cast<std::int64_t>(bajos.size()));
    ASSERT_EQ(kept->primeros.size(), std::min<std::size_t>(10, bajos.size()));
    for (std::size_t i = 0; i < kept->primeros.size(); ++i) {
      EXPECT_EQ(kept->primeros[i].codigo, bajos[i].codigo) << i;
      EXPECT_EQ(kept->primeros[i].stock, bajos[i].stock) << i;
    }
  };
  comparar();
  for (int paso = 0; paso < 400; ++paso) {
    const std::int64_t p = productos[rng() % productos.size()];
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: movimiento(p, tipos[rng() % tipos.size()], cantidad()); break;
      case 3: ejecutar("UPDATE stock_movement SET quantity = ? WHERE id = ?", {cantidad(), cualquiera("stock_movement")}); break;
      case 4: ejecutar("UPDATE stock_movement SET product_id = ? WHERE id = ?", {p, cualquiera("stock_movement")}); break;
      case 5: ejecutar("DELETE FROM stock_movement WHERE id = ?", {cualquiera("stock_movement")}); break;
      case 6: {
        // Reservations name the product by its id as text, now and then in
        // a form that is not the id's own text (it reserves nothing).
        const std::string id = rng() % 6 ? std::to_string(p) : "0" + std::to_string(p);
        ejecutar("INSERT INTO stock_reservation (product_id, quantity, status) VALUES (?, ?, ?)",
                 {id, cantidad(), rng() % 3 ? "pending" : "released"});
        break;
      }
      case 7:
        if (rng() % 3 == 0)
          ejecutar("UPDATE stock_reservation SET status = CASE status WHEN 'pending' THEN 'done' ELSE 'pending' END "
                   "WHERE id = ?",
                   {cualquiera("stock_reservation")});
        else if (rng() % 2)
          // A reservation moved to another product.
          ejecutar("UPDATE stock_reservation SET product_id = ? WHERE id = ?",
                   {std::to_string(p), cualquiera("stock_reservation")});
        else
          ejecutar("DELETE FROM stock_reservation WHERE id = ?", {cualquiera("stock_reservation")});
        break;
      case 8:
        if (rng() % 3)
          ejecutar("UPDATE product_information SET item_type = ? WHERE id = ?", {tiposItem[rng() % tiposItem.size()], p});
        else if (rng() % 2 || productos.size() < 3)
          productos.push_back(producto("K" + std::to_string(100 + paso), tiposItem[rng() % tiposItem.size()]));
        else if (b.contar("SELECT COUNT(*) FROM stock_movement WHERE product_id = " + std::to_string(p)) == 0) {
          ejecutar("DELETE FROM product_information WHERE id = ?", {p});
          std::erase(productos, p);
        }
        break;
      default: ejecutar("UPDATE inventory_flow_config SET enable_reservation = 1 - enable_reservation");
    }
    if (paso % 25 == 24) {
      SCOPED_TRACE(paso);
      comparar();
    }
  }
  // A pending reservation moved from one product to another frees the first.
  ejecutar("UPDATE inventory_flow_config SET enable_reservation = 1");
  const std::int64_t a = producto("KA"), otro = producto("KB");
  for (std::int64_t x : {a, otro})
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', 8, 'x', 0, "
             "'2026-03-01', 1, '', '')",
             {x});
  ejecutar("INSERT INTO stock_reservation (product_id, quantity, status) VALUES (?, 4, 'pending')", {std::to_string(a)});
  comparar();
  ejecutar("UPDATE stock_reservation SET product_id = ? WHERE product_id = ?", {std::to_string(otro), std::to_string(a)});
  comparar();
}

TEST_F(Inventario, InternalIdOfACodeIsAnExactMatchOnly) {
  const std::int64_t id = producto("ABC-1");
  producto("ABC-10");
  EXPECT_EQ(idInternoProducto(*b.db(), "  ABC-1 "), id);
  EXPECT_EQ(idInternoProducto(*b.db(), "ABC"), 0);
  EXPECT_EQ(idInternoProducto(*b.db(), "abc-1"), 0);
  EXPECT_EQ(idInternoProducto(*b.db(), "42"), 42);  // a number that is no code is an internal id already
  EXPECT_EQ(idInternoProducto(*b.db(), " "), 0);

  auto tx = b.db()->begin();
  ASSERT_TRUE(tx.has_value());
  auto st = insertarMovimientoCompra(*tx, "NO\"EXISTE", "WH-MAIN", 7, "2026-03-01", 1, 1, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "el producto \"NO\\\"EXISTE\" no existe en el catálogo: no se puede cargar su entrada al inventario");
  ASSERT_TRUE(insertarMovimientoCompra(*tx, "ABC-1", "WH-MAIN", 7, "2026-03-01", 2, 5, 5));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM stock_movement WHERE reference_no = 'PUR-7' AND movement_type = 'purchase'"), 1);
}

TEST_F(Inventario, CostRuleIsTheAveragePurchaseCostElseTheLastOne) {
  ejecutar("CREATE TABLE product_purchase (id INTEGER PRIMARY KEY, purchase_id TEXT, purchase_date TEXT)");
  ejecutar("CREATE TABLE product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL, "
           "total_amount REAL)");
  const std::int64_t p = producto("C1"), q = producto("C2"), nunca = producto("C3");
  // (2 × 5 = 10) and (3 × 6.67 = 20): average 30 / 5 = 6.
  ejecutar("INSERT INTO product_purchase VALUES (1, 'A', '2026-01-01'), (2, 'B', '2026-02-01')");
  ejecutar("INSERT INTO product_purchase_details VALUES ('A','C1',2,5,10), ('B','C1',3,6.67,20), "
           "('A','C2',0,4,0), ('B','C2',0,0,0)");
  EXPECT_DOUBLE_EQ(costoPromedioCompra(*b.db(), p), 6);
  EXPECT_DOUBLE_EQ(costoMovimiento(*b.db(), p), 6);
  EXPECT_EQ(costoPromedioCompra(*b.db(), q), 0);
  EXPECT_DOUBLE_EQ(costoMovimiento(*b.db(), q), 4);  // the latest line with a rate above 0
  EXPECT_EQ(costoMovimiento(*b.db(), nunca), 0);
}

TEST_F(Inventario, WarehouseRulesFallBackToTheBuiltInPairAndExplainAWrongKind) {
  struct Caso {
    const char* code;
    const char* tipo;
    const char* error;  // "" valid
  } casos[] = {
      {"WH-MAIN", "venta", ""},
      {" WH-CONSUMO ", "consumo", ""},
      {"WH-CONSUMO", "venta",
       "el almacén WH-CONSUMO es de consumo interno y el renglón es de Producto de venta: elija uno de venta"},
      {"", "consumo", "falta el almacén para un renglón de tipo Consumo interno"},
      {"wh-main", "venta", "el almacén wh-main no existe o está inactivo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    auto st = almacenValidoPara(almacenesDe(*b.db()), c.code, c.tipo);
    if (*c.error == 0) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // Every warehouse inactive: the forms offer the built-in pair.
  ejecutar("UPDATE warehouse SET is_active = 0");
  auto lista = almacenesDe(*b.db());
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].Code, "WH-MAIN");
  EXPECT_EQ(lista[1].Kind, "consumo");
  // Only sales warehouses active: the consumption default is the built-in code.
  ejecutar("UPDATE warehouse SET is_active = 1 WHERE code = 'WH-MAIN'");
  EXPECT_EQ(almacenPorDefecto(almacenesDe(*b.db()), "consumo"), "WH-CONSUMO");
  auto form = almacenesParaFormulario(almacenesDe(*b.db()));
  EXPECT_EQ(form["AlmacenVentaDef"], "WH-MAIN");
  EXPECT_TRUE(form["AlmacenesConsumo"].empty());
}

// A generated year of movements: for every product, the book's stock is
// entries − exits + adjustments, and equals the stock rule; inactive
// products and services stay out; the average cost is the purchased value
// over the purchased quantity (10 for 125.00 and 5 for 50.00 → 11.67).
TEST_F(Inventario, ControlBookBalancesEveryProductOverAGeneratedYear) {
  ejecutar("CREATE TABLE product_purchase_details (purchase_id TEXT, product_id TEXT, quantity REAL, rate REAL, "
           "total_amount REAL)");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(producto("L" + std::to_string(i), i == 4 ? "gasto" : "venta"));
  producto("SRV", "servicio");
  ejecutar("UPDATE product_information SET status = 0 WHERE product_id = 'L3'");
  ejecutar("INSERT INTO product_purchase_details VALUES ('a','L0',10,12.5,125), ('b','L0',5,10,50)");
  const std::vector<std::string> tipos = {"purchase", "sale", "adjustment_add", "adjustment_remove", "consumo",
                                          "return_customer", "return_supplier", "delivery", "sale_return"};
  std::mt19937 rng(2026);
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx.has_value());
  for (int dia = 0; dia < 365; ++dia)
    for (int k = 0; k < 3; ++k) {
      char fecha[16];
      std::snprintf(fecha, sizeof fecha, "2026-%02d-%02d", 1 + dia / 31 % 12, 1 + dia % 28);
      ASSERT_TRUE(insertStockMovement(*tx, tipos[rng() % tipos.size()], ids[rng() % ids.size()], "WH-MAIN", "x", dia,
                                      static_cast<double>(1 + rng() % 400) / 4.0, 1, "D", fecha));
    }
  ASSERT_TRUE(tx->commit());
  std::vector<inventarioControlRow> libro;
  {
    auto lectura = b.db()->beginRead();
    ASSERT_TRUE(lectura.has_value());
    ASSERT_TRUE(recorrerControlInventario(*lectura, 0, -1, [&](const inventarioControlRow& l) { libro.push_back(l); }));
  }
  std::vector<std::string> codigos;
  for (const auto& l : libro) {
    SCOPED_TRACE(l.PID);
    codigos.push_back(l.PID);
    EXPECT_NEAR(l.Stock, l.Entries - l.Exits + l.Adjustments, 0.005);
    EXPECT_NEAR(l.Stock, stockPorMovimientos(*b.db(), idInternoProducto(*b.db(), l.PID)), 0.005);
    // The average and the value are the stock's own, as its kardex ends
    // (not the purchase lines' prices: L0's lines average 11.67).
    auto v = valorInventarioTx(*b.db(), idInternoProducto(*b.db(), l.PID), "");
    ASSERT_TRUE(v.has_value());
    EXPECT_DOUBLE_EQ(l.AvgCost, round2(v->promedio()));
    EXPECT_DOUBLE_EQ(l.Value, round2(v->valor));
  }
  // Ordered by the stored item type ("gasto" before "venta"), then name.
  EXPECT_EQ(codigos, (std::vector<std::string>{"L4", "L0", "L1", "L2"}));
  EXPECT_EQ(libro[0].Tipo, "servicio");
}

// The book is valued a batch of products at a time: across the batches'
// edges (1,203 products, batches of 500) every line is still its own
// product's, the pages are slices of the whole book, and the count matches.
// Product i buys i+1 units at 2.00 and sells 1 unit: stock i, value 2i.
TEST_F(Inventario, ControlBookReadInBatchesAndPagesIsTheWholeBook) {
  constexpr int kProductos = 1203;
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx.has_value());
  for (int i = 0; i < kProductos; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "B%05d", i);
    auto r = tx->exec("INSERT INTO product_information (product_id, product_name, item_type, status) VALUES (?,?,?,1)",
                      {std::string(code), std::string(code), std::string("venta")});
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(insertStockMovement(*tx, "purchase", r->lastInsertId, "WH-MAIN", "x", i, i + 1.0, 2, "C",
                                    "2026-03-01"));
    ASSERT_TRUE(insertStockMovement(*tx, "sale", r->lastInsertId, "WH-MAIN", "x", i, 1, 2, "F", "2026-03-02"));
  }
  ASSERT_TRUE(tx->commit());
  auto lectura = b.db()->beginRead();
  ASSERT_TRUE(lectura.has_value());
  std::vector<inventarioControlRow> libro;
  ASSERT_TRUE(recorrerControlInventario(*lectura, 0, -1, [&](const inventarioControlRow& l) { libro.push_back(l); }));
  ASSERT_EQ(libro.size(), static_cast<std::size_t>(kProductos));
  for (int i = 0; i < kProductos; ++i) {
    SCOPED_TRACE(libro[i].PID);
    char code[16];
    std::snprintf(code, sizeof code, "B%05d", i);
    EXPECT_EQ(libro[i].PID, code);
    EXPECT_DOUBLE_EQ(libro[i].Entries, i + 1.0);
    EXPECT_DOUBLE_EQ(libro[i].Exits, 1);
    EXPECT_DOUBLE_EQ(libro[i].Stock, i);
    EXPECT_DOUBLE_EQ(libro[i].Value, round2(2.0 * i));
    EXPECT_DOUBLE_EQ(libro[i].AvgCost, i > 0 ? 2 : 0);
  }
  for (std::int64_t desde : {0, 500, 1000, 1200, 1203}) {
    SCOPED_TRACE(desde);
    std::vector<std::string> pagina;
    ASSERT_TRUE(recorrerControlInventario(*lectura, desde, 500,
                                          [&](const inventarioControlRow& l) { pagina.push_back(l.PID); }));
    const auto fin = std::min<std::size_t>(libro.size(), desde + 500);
    ASSERT_EQ(pagina.size(), fin - desde);
    for (std::size_t k = 0; k < pagina.size(); ++k) EXPECT_EQ(pagina[k], libro[desde + k].PID);
  }
  auto n = lineasControlInventario(*lectura);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, kProductos);
}

TEST(DestinoCompra, EachItemTypeGoesToItsRoleAndWarehouse) {
  const CuentasDestino roles{1141, 1142, 5201};
  struct Caso {
    const char* tipo;
    const char* wh;
    std::int64_t cuenta;
    const char* almacen;
    std::int64_t esperada;
  } casos[] = {
      {"consumo", "", 0, "WH-CONSUMO", 1142}, {"venta", " WH-LARA ", 0, "WH-LARA", 1141},
      {"servicio", "WH-MAIN", 0, "", 5201},   {"gasto", "", 6000, "", 6000},
      {"desconocido", "", 0, "WH-MAIN", 1141},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo);
    auto [d, st] = destinoDeRenglonCompra(roles, c.tipo, c.wh, c.cuenta);
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(d.Almacen, c.almacen);
    EXPECT_EQ(d.Cuenta, c.esperada);
    EXPECT_EQ(d.MueveStock, normalizarTipoItem(c.tipo) != "servicio");
  }
  auto [d, st] = destinoDeRenglonCompra(CuentasDestino{}, "servicio", "", 0);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "no hay cuenta de gasto para el servicio: elíjala en el renglón o asígnela en Configuración → Cuentas por "
            "defecto (papel «Gasto por servicios recibidos»)");
  EXPECT_EQ(d.Cuenta, 0);
}

TEST(ArbolCategorias, CyclesAndMissingParentsBecomeRootsAndSiblingsSortBySortThenID) {
  // A(1)↔B(2) form a cycle; 3 under missing 99; 4 and 5 under 6 with equal
  // sort (by id); 7 under 4.
  std::vector<catNodo> nodos = {{1, "A", 2, 0, 0, 0},  {2, "B", 1, 0, 0, 0},  {3, "C", 99, 0, 0, 0},
                                {5, "E", 6, 10, 0, 0}, {4, "D", 6, 10, 0, 0}, {6, "F", 0, 5, 0, 0},
                                {7, "G", 4, 0, 0, 0}};
  auto arbol = construirArbol(nodos);
  std::string orden;
  for (const auto& n : arbol) orden += fmt::format("{}:{}:{} ", n.ID, n.Parent, n.Depth);
  EXPECT_EQ(orden, "1:0:0 2:0:0 3:0:0 6:0:0 4:6:1 7:4:2 5:6:1 ");
}

}  // namespace
}  // namespace kovra::web

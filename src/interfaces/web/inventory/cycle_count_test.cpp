#include "interfaces/web/inventory/lotes.h"

#include <cmath>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory.h"

namespace kovra::web {
namespace {

// Property over random shelves: after opening a count of every product,
// counting each line at some random quantity and closing it, the stock the
// movements give (and each lot) is exactly what was counted, every line with
// a difference has one movement, and the voucher carries the net value.
TEST(CierreConteo, StockEqualsTheCountedQuantitiesAfterTheClose) {
  for (unsigned semilla : {11u, 12u, 13u}) {
    SCOPED_TRACE(semilla);
    test::BaseTemporal b;
    auto run = test::aplicarMigraciones(b.db(), [](std::string_view) { return true; });
    ASSERT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    auto srv = test::servidorDePrueba(b.db());
    // The close goes to the company's single writer, journalled beside the
    // database.
    srv->config.DBSQLitePath = (b.dir() / "empresa.sqlite3").string();
    registerCycleCountCommands(*srv);
    struct Parar {
      Server& s;
      ~Parar() { stopOrchestrators(s); }
    } parar{*srv};
    http::Request req("POST", "/inventory/cycle-count/close");
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->Username = "admin";
    sess->UserLevel = "master";
    setScope(req, scope{"default", b.db(), nullptr, sess});

    std::mt19937 rng(semilla);
    const char* almacenes[] = {"WH-MAIN", "WH-MAIN", "WH-NORTE"};
    ASSERT_TRUE(b.db()->exec("INSERT INTO warehouse (code, name, is_active, created_at, kind) VALUES ('WH-NORTE', "
                             "'Norte', 1, '2026-01-01', 'venta')"));
    std::map<std::int64_t, std::int64_t> interno;  // code → internal id
    for (int i = 0; i < 12; ++i) {
      const std::int64_t code = 500 + i;
      auto r = b.db()->exec("INSERT INTO product_information (product_id, product_name, item_type, status, cost) "
                            "VALUES (?,?,?,1,?)",
                            {std::to_string(code), "P" + std::to_string(code), i % 5 == 4 ? "consumo" : "venta",
                             static_cast<double>(1 + rng() % 900) / 100.0});
      ASSERT_TRUE(r.has_value());
      interno[code] = r->lastInsertId;
      auto tx = b.db()->begin();
      ASSERT_TRUE(tx.has_value());
      // Entries and exits over two warehouses; a product may end at zero or below.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 6); ++k) {
        const char* tipo = rng() % 3 == 0 ? "sale" : "purchase";
        ASSERT_TRUE(insertStockMovement(*tx, tipo, r->lastInsertId, almacenes[rng() % 3], "x", 0,
                                        static_cast<double>(1 + rng() % 2000) / 100.0, 1, "X", "2026-01-05"));
      }
      ASSERT_TRUE(tx->commit());
      if (i % 4 == 0) {
        LotAlta a;
        a.ProductID = code;
        a.LotCode = "L" + std::to_string(code);
        a.ExpiryDate = "2027-01-01";
        a.QtyReceived = static_cast<double>(1 + rng() % 50);
        a.UnitCost = 2;
        ASSERT_TRUE(RegistrarLote(*srv, req, a).has_value());
      }
    }
    ConteoCiclico cab;
    cab.Ambito = "full";
    auto abierto = AbrirConteoCiclico(*srv, req, cab);
    ASSERT_TRUE(abierto.has_value()) << abierto.error().message();
    const std::int64_t id = abierto->first;
    auto lineas = b.db()->query(
        "SELECT id, product_id, IFNULL(lot_id, 0) AS lot_id, expected_quantity, unit_cost FROM cycle_count_line "
        "WHERE cycle_id = ?",
        {id});
    ASSERT_TRUE(lineas.has_value());
    ASSERT_EQ(static_cast<std::int64_t>(lineas->size()), abierto->second);
    struct Esperado {
      double contado;
      std::int64_t lote;
    };
    std::map<std::int64_t, Esperado> porProducto;  // product lines and lot lines, by code or lot
    double neto = 0;
    int conDiferencia = 0;
    for (const auto& l : *lineas) {
      const double esperado = l["expected_quantity"].real();
      const std::int64_t code = l["product_id"].integer();
      // A lot line expects the lot; a product line the stock of every warehouse.
      if (l["lot_id"].integer() == 0) {
        EXPECT_NEAR(esperado, stockPorMovimientos(*b.db(), interno[code]), 1e-9);
      }
      // Counted: the same, a bit more, a bit less (never below zero on a lot).
      const int giro = static_cast<int>(rng() % 3);
      double contado = esperado + (giro == 0 ? 0 : giro == 1 ? static_cast<double>(1 + rng() % 300) / 100.0 : -1);
      if (contado < 0) contado = 0;
      ASSERT_TRUE(RegistrarConteoAnota(*srv, req, id, l["id"].integer(), "", "", contado));
      if (contado != esperado) {
        ++conDiferencia;
        neto += (contado - esperado) * l["unit_cost"].real();
      }
      porProducto[l["lot_id"].integer() ? -l["lot_id"].integer() : code] = {contado, l["lot_id"].integer()};
    }
    auto cierre = CerrarConteoCiclico(*srv, req, id, "", "merma");
    ASSERT_TRUE(cierre.has_value()) << cierre.error().message();
    EXPECT_EQ(cierre->lineas, conDiferencia);
    EXPECT_NEAR(cierre->valor, neto, 1e-9);
    for (const auto& [clave, e] : porProducto) {
      if (e.lote) {
        auto q = b.db()->scalar("SELECT quantity_available FROM product_lot WHERE id = ?", {e.lote});
        ASSERT_TRUE(q && *q);
        EXPECT_NEAR((*q)->real(), e.contado, 1e-9) << "lote " << e.lote;
      } else {
        EXPECT_NEAR(stockPorMovimientos(*b.db(), interno[clave]), e.contado, 1e-9) << "producto " << clave;
      }
    }
    auto movs = b.db()->scalar("SELECT COUNT(*) FROM stock_movement WHERE reference_no = ?",
                               {fmt::format("CC-{:06}", id)});
    ASSERT_TRUE(movs && *movs);
    EXPECT_EQ((*movs)->integer(), conDiferencia);
    if (conDiferencia > 0) {
      auto debe = b.db()->scalar("SELECT Debit FROM acc_vaucher WHERE VNo = ?", {cierre->asiento});
      ASSERT_TRUE(debe && *debe);
      // The voucher stores cents.
      EXPECT_NEAR((*debe)->real(), std::round(std::fabs(neto) * 100) / 100, 0.0051);
    }
    // A second close corrects nothing more.
    auto otra = CerrarConteoCiclico(*srv, req, id, "", "");
    ASSERT_FALSE(otra.has_value());
    EXPECT_EQ(otra.error().message(), fmt::format("el conteo {} ya está closed y no se puede volver a cerrar", id));
  }
}

}  // namespace
}  // namespace kovra::web

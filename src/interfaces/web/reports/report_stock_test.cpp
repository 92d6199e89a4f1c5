// The stock report's data written as it is read is, byte for byte, the list
// the report computes whole, for every filter: the same products in the
// same order (duplicated names, services left out, inactive ones too), the
// same stock per warehouse and the same texts.
#include "interfaces/web/reports/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "interfaces/web/frame/test_support.h"
#include "lib/json/json.h"

namespace kovra::web {
namespace {

class ReporteStock : public ::testing::Test, public test::BaseTemporal {
 protected:
  ReporteStock() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
  }
};

TEST_F(ReporteStock, EscritoAlLeerEsLaListaEntera) {
  ejecutar("INSERT INTO product_category (category_id, category_name, status) VALUES (1, 'Víveres <secos>', 1)");
  const char* tipos[] = {"venta", "Venta", "consumo", "interno", "servicio", ""};
  for (int i = 1; i <= 700; ++i)
    ejecutar("INSERT INTO product_information (id, product_id, product_name, product_model, price, status, item_type, "
             "unit, category_id) VALUES (?, ?, ?, ?, ?, ?, ?, 'und', ?)",
             {std::int64_t{i}, fmt::format("S-{}", i), fmt::format("Artículo \"{}\"", i % 37), i % 3 ? "M" : "",
              fmt::format("{}.{}", i, i % 100), std::int64_t{i % 11 ? 1 : 0}, tipos[i % 6], i % 2 ? "1" : ""});
  const char* movs[] = {"purchase", "sale", "adjustment_add", "adjustment_remove", "transfer_in", "otro"};
  for (int i = 1; i <= 2000; ++i)
    ejecutar("INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, "
             "reference_id, date, is_posted, posted_at, created_at) VALUES (?, ?, ?, ?, 't', 0, '2026-01-02', ?, NOW(), "
             "NOW())",
             {movs[i % 6], std::int64_t{1 + i % 700}, i % 4 ? "WH-MAIN" : "WH-2", 0.5 * (i % 9) + 0.333,
              std::int64_t{i % 13 ? 1 : 0}});
  for (const auto& [tipo, almacen] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"venta", "WH-MAIN"}, {"consumo", "WH-2"}, {"", "WH-VACIO"}}) {
    SCOPED_TRACE(tipo + "/" + almacen);
    auto entera = stockReportItems(*db(), tipo, almacen);
    ASSERT_TRUE(entera.has_value());
    std::string escrito, todo;
    ASSERT_TRUE(escribirStockReport(*db(), tipo, almacen, escrito, [&] {
      todo += escrito;
      escrito.clear();
    }));
    todo += escrito;
    const std::string esperado = json::encode(*entera);
    const auto distinto = std::mismatch(todo.begin(), todo.end(), esperado.begin(), esperado.end());
    EXPECT_TRUE(todo == esperado) << "distintos desde el byte " << (distinto.first - todo.begin()) << ": "
                                  << std::string(distinto.first, todo.end()).substr(0, 200) << " / "
                                  << std::string(distinto.second, esperado.end()).substr(0, 200);
    if (tipo.empty()) {
      EXPECT_GT(esperado.size(), 64u * 1024);  // written in more than one piece
    }
  }
}

}  // namespace
}  // namespace kovra::web

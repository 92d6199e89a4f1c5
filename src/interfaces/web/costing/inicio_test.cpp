// What each costing method still lacks, read from a small company: one
// product per gap, and the loss above 100 % added last whatever the method.
#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

class Faltantes : public ::testing::Test, public test::BaseTemporal {
 protected:
  Faltantes() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    for (const char* sql : {
             "INSERT INTO product_information (product_id, product_name, cost) VALUES ('CERO', 'Cero', 0), ('CON', "
             "'Con costo', 5), ('HAR', 'Harina', 2), ('SAL', 'Sal', 0)",
             "INSERT INTO product_recipe (product_id, component_id, quantity, step_order) VALUES ('TORTA', 'HAR', 1, "
             "1), ('TORTA', 'SAL', 1, 2)",
             "INSERT INTO product_recipe (product_id, component_id, labor_grade, hours, step_order) VALUES ('TORTA', "
             "'MO', 'fantasma', 1, 3)",
             "INSERT INTO cost_timesheet (employee_id, work_date, hours, product_id, grade) VALUES (1, '2026-01-05', "
             "2, 'CONHORAS', 'maestro')",
             "INSERT INTO product_yield (input_product_id, output_product_id, expected_pct) VALUES ('CANAL', "
             "'LOMO', 30)",
         })
      EXPECT_TRUE(db()->exec(sql).has_value()) << sql;
  }
  std::vector<std::string> de(const std::string& producto, const std::string& metodo, double merma = 0) {
    CostConfig c;
    c.ProductID = producto;
    c.Metodo = metodo;
    c.LossFactor = merma;
    auto receta = listarReceta(*db(), producto);
    EXPECT_TRUE(receta.has_value());
    return costFaltantes(*db(), receta ? *receta : std::vector<CostReceta>{}, c);
  }
};

TEST_F(Faltantes, UnTextoPorCadaDatoQueFalta) {
  using V = std::vector<std::string>;
  EXPECT_EQ(de("NADA", "PP"), V{"El producto no tiene costo todavía: entra al inventario por una compra para tener "
                                "costo promedio."});
  EXPECT_EQ(de("CERO", "PP"), V{"El costo promedio del producto es cero: entra al inventario por una compra."});
  EXPECT_EQ(de("CON", "PP"), V{});
  EXPECT_EQ(de("SINHORAS", "HOURS"), V{"No hay horas registradas para este producto (cost_timesheet). Sin horas, el "
                                       "costo de mano de obra sale en cero."});
  EXPECT_EQ(de("CONHORAS", "HOURS"), V{});
  // The yield counts from either side.
  EXPECT_EQ(de("LOMO", "YIELD"), V{});
  EXPECT_EQ(de("CANAL", "YIELD"), V{});
  EXPECT_EQ(de("CON", "IMPORT"), V{"No hay gastos de importación registrados para este producto (import_cost)."});
  EXPECT_EQ(de("TORTA", "RECIPE"),
            (V{"El componente SAL no tiene costo en product_information: se está costeando a cero.",
               "El grado de mano de obra fantasma no tiene tarifa calculable: revisa salario y horas anuales en "
               "labor_grade."}));
  EXPECT_EQ(de("SINRECETA", "RECIPE", 1.5),
            (V{"No tiene componentes de material. Se añaden en la pestaña de receta (product_recipe).",
               "La merma está por encima del 100%: revisa si el porcentaje se guardó como decimal."}));
}

}  // namespace
}  // namespace kovra::web

// The costing engine on a worked company, recomputed by hand: a two-level
// recipe with losses and standard labour, a product costed at ten units
// with timesheet hours and an oven bought mid-month, an imported product
// and a service costed by hours. The month close must freeze the same unit
// costs the calculation showed; a closed month refuses a new calculation
// until it is reopened with a reason. Then the asset schedule, the recipe
// and yield rules and the timesheet, each on a table of cases.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/costing/costing.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

class Motor : public ::testing::Test, public test::BaseTemporal {
 protected:
  Motor() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    srv = test::servidorDePrueba(db());
    registerCostRoutes(*srv);
    registerAssetsRoutes(*srv);
    registerProductionRoutes(*srv);
  }
  Respuesta pedir(const std::string& metodo, const std::string& target, const Campos& campos = {}) {
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->Username = "ana";
    sess->UserLevel = "admin";
    sess->TenantCode = "default";
    sess->CSRFToken = "tok";
    http::Request r(metodo, target, metodo == "POST" ? formulario(campos) : "");
    if (metodo == "POST") {
      r.headers().set("Content-Type", "application/x-www-form-urlencoded");
      r.headers().set("X-CSRF-Token", "tok");
    }
    setScope(r, scope{"default", db(), nullptr, sess});
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  void sql(const std::string& q) {
    auto r = db()->exec(q);
    ASSERT_TRUE(r.has_value()) << q << ": " << r.error().message();
  }
  double real(const std::string& q) {
    auto v = db()->scalar(q);
    EXPECT_TRUE(v && *v) << q;
    return v && *v ? (**v).real() : -1;
  }
  // The company of the worked example; figures in the test below.
  void empresa() {
    sql("UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro'");   // 13.4 an hour
    sql("UPDATE labor_grade SET base_salary_annual = 10400 WHERE code = 'ayudante'");  // 6.7 an hour
    sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('HARINA', 'Harina', 2), "
        "('HUEVO', 'Huevo', 0.5), ('CAJA', 'Caja', 0.3), ('MASA', 'Masa', 0), ('TORTA', 'Torta', 0), "
        "('IMPORT1', 'Repuesto', 40), ('SERV', 'Servicio', 0)");
    sql("INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (1, 'E-1', 'V-1', 'Ana', "
        "'2025-01-01'), (2, 'E-2', 'V-2', 'Beto', '2025-01-01')");
    sql("INSERT INTO product_cost_config (product_id, costing_method, loss_factor, is_assembled) VALUES "
        "('MASA', 'RECIPE', 0, 0), ('TORTA', 'RECIPE', 0.05, 1), ('IMPORT1', 'IMPORT', 0, 0), ('SERV', 'HOURS', 0, 0)");
    for (const Campos& c : std::vector<Campos>{
             {{"product_id", "MASA"}, {"component_id", "HARINA"}, {"quantity", "0.5"}, {"loss_factor", "0.1"}, {"step_order", "1"}},
             {{"product_id", "MASA"}, {"component_id", "HUEVO"}, {"quantity", "2"}, {"step_order", "1"}},
             {{"product_id", "MASA"}, {"labor_grade", "maestro"}, {"hours", "0.5"}, {"step_order", "2"}},
             {{"product_id", "TORTA"}, {"component_id", "MASA"}, {"quantity", "1.5"}, {"loss_factor", "0.02"}, {"step_order", "1"}},
             {{"product_id", "TORTA"}, {"component_id", "CAJA"}, {"quantity", "1"}, {"step_order", "3"}},
         })
      ASSERT_EQ(pedir("POST", "/cost/recipe/save", c).status, 200);
    for (const Campos& c : std::vector<Campos>{
             {{"employee_id", "1"}, {"work_date", "2026-03-10"}, {"hours", "2"}, {"product_id", "TORTA"}, {"grade", "maestro"}, {"billable", "1"}},
             {{"employee_id", "1"}, {"work_date", "2026-03-11"}, {"hours", "3"}, {"product_id", "SERV"}, {"grade", "maestro"}},
             {{"employee_id", "2"}, {"work_date", "2026-03-12"}, {"hours", "1.5"}, {"product_id", "SERV"}, {"grade", "ayudante"}},
             {{"employee_id", "2"}, {"work_date", "2026-04-01"}, {"hours", "8"}, {"product_id", "SERV"}, {"grade", "ayudante"}},
         })
      ASSERT_EQ(pedir("POST", "/cost/timesheet/save", c).status, 200);
    ASSERT_EQ(pedir("POST", "/cost/assets/save",
                    {{"code", "HORNO"}, {"name", "Horno"}, {"type", "equipo"}, {"product_id", "TORTA"},
                     {"purchase_price", "1200"}, {"residual_value", "0"}, {"useful_life_months", "12"},
                     {"purchase_date", "2026-03-15"}, {"active", "1"}})
                  .status,
              200);
    sql("INSERT INTO product_purchase_details (purchase_id, product_id, quantity) VALUES (76, 'IMPORT1', 10), "
        "(77, 'IMPORT1', 150)");
    sql("INSERT INTO import_cost (purchase_id, freight, customs, insurance, other, received_qty) VALUES "
        "(76, 999, 0, 0, 0, 1), (77, 100, 150, 30, 20, 150)");
  }
  nlohmann::json calcular(const std::string& producto, const std::string& cantidad, int status = 200) {
    auto r = pedir("POST", "/cost/calculate", {{"period", "2026-03"}, {"product_id", producto}, {"cantidad", cantidad}});
    EXPECT_EQ(r.status, status) << r.body;
    return r.json();
  }
  std::unique_ptr<Server> srv;
};

TEST_F(Motor, EmpresaDeEjemploCuadraConElCalculoAManoYElCierreLaCongela) {
  empresa();
  // MASA, per unit: harina 1.1 × 0.5 × 2 = 1.1, huevo 2 × 0.5 = 1, labour
  // 0.5 h × 13.4 = 6.7: 8.8 whatever quantity it is costed at.
  // TORTA at 10 units: masa 1.02 × 1.5 × 8.8 = 13.464, caja 0.3, global
  // loss 5 % of 13.764 = 0.6882 → material 14.4522; labour 2 h × 13.4 / 10
  // = 2.68; oven 1200 / 12 = 100 in March / 10 = 10. Final 27.1322.
  // IMPORT1 at 5 units: 40 + (100 + 150 + 30 + 20) / 150 = 42 (the latest
  // purchase's expenses, not the older one's).
  // SERV: 3 h × 13.4 + 1.5 h × 6.7 = 50.25 (April's hours are not March's).
  struct Caso {
    const char *producto, *cantidad;
    double material, labor, depreciation, customs, final;
  } casos[] = {
      {"MASA", "3", 2.1, 6.7, 0, 0, 8.8},
      {"TORTA", "10", 14.4522, 2.68, 10, 0, 27.1322},
      {"IMPORT1", "5", 40, 0, 0, 2, 42},
      {"SERV", "1", 0, 50.25, 0, 0, 50.25},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.producto);
    auto b = calcular(c.producto, c.cantidad)["breakdown"];
    EXPECT_NEAR(b["material"].get<double>(), c.material, 1e-9);
    EXPECT_NEAR(b["labor"].get<double>(), c.labor, 1e-9);
    EXPECT_NEAR(b["depreciation"].get<double>(), c.depreciation, 1e-9);
    EXPECT_NEAR(b["customs"].get<double>(), c.customs, 1e-9);
    EXPECT_NEAR(b["final"].get<double>(), c.final, 1e-9);
  }
  // The sub-product's own lines are kept under TORTA for reading.
  EXPECT_GT(real("SELECT COUNT(*) FROM cost_component WHERE period = '2026-03' AND product_id = 'TORTA' AND level = 1"), 0);

  auto cierre = pedir("POST", "/cost/period/close", {{"period", "2026-03"}});
  ASSERT_EQ(cierre.status, 200) << cierre.body;
  EXPECT_EQ(cierre.json()["msg"], "Período 2026-03 cerrado con 4 producto(s)");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.producto);
    const std::string w = std::string(" FROM cost_snapshot WHERE period = '2026-03' AND product_id = '") + c.producto + "'";
    EXPECT_NEAR(real("SELECT final_cost" + w), c.final, 5e-5);
    EXPECT_NEAR(real("SELECT material" + w), c.material, 5e-5);
    EXPECT_NEAR(real("SELECT labor" + w), c.labor, 5e-5);
    EXPECT_NEAR(real("SELECT depreciation" + w), c.depreciation, 5e-5);
    EXPECT_NEAR(real("SELECT customs" + w), c.customs, 5e-5);
  }
  EXPECT_EQ(real("SELECT COUNT(*) FROM cost_snapshot WHERE period = '2026-03' AND costing_method = 'RECIPE'"), 2);

  // Closed: no recalculation, no second close, the snapshot untouched.
  EXPECT_EQ(calcular("TORTA", "1", 409)["error"], "el período 2026-03 está cerrado: reabrirlo para recalcular");
  auto otra = pedir("POST", "/cost/period/close", {{"period", "2026-03"}});
  EXPECT_EQ(otra.status, 409);
  EXPECT_EQ(otra.json()["error"], "el período 2026-03 ya está cerrado: no se puede volver a congelar sin reabrirlo");
  EXPECT_NEAR(real("SELECT final_cost FROM cost_snapshot WHERE product_id = 'TORTA'"), 27.1322, 5e-5);

  auto sinMotivo = pedir("POST", "/cost/period/reopen", {{"period", "2026-03"}, {"motivo", "   "}});
  EXPECT_EQ(sinMotivo.status, 400);
  EXPECT_EQ(sinMotivo.json()["error"],
            "explica por qué se reabre el período: es la única huella de que el histórico se tocó");
  ASSERT_EQ(pedir("POST", "/cost/period/reopen", {{"period", "2026-03"}, {"motivo", "faltó la caja"}}).status, 200);
  auto estado = pedir("GET", "/cost/period/status?periodo=2026-03").json()["estado"];
  EXPECT_EQ(estado["status"], "abierto");
  EXPECT_EQ(estado["motivo"], "faltó la caja");
  EXPECT_EQ(estado["reabierto_por"], "ana");
  EXPECT_EQ(estado["cerrado_por"], "ana");
  EXPECT_EQ(estado["productos_cerrados"], 4);
  calcular("TORTA", "10");
}

TEST_F(Motor, CostosSueltosYAvisos) {
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('P', 'P', 12.5), ('CANAL', 'Canal', "
      "100), ('LOMO', 'Lomo', 0), ('A', 'A', 1), ('B', 'B', 1)");
  auto uno = calcularCosto(cargarCostInputs(*db(), "P", "2026-03", 4));
  EXPECT_EQ(uno.Metodo, "PP");
  EXPECT_DOUBLE_EQ(uno.Material, 12.5);
  EXPECT_DOUBLE_EQ(uno.Traces.at(0).Importe, 50);
  auto sin = calcularCosto(cargarCostInputs(*db(), "SINCOSTO", "2026-03", 1));
  EXPECT_DOUBLE_EQ(sin.Final, 0);
  EXPECT_EQ(sin.Advertencias.at(0), "el producto no tiene costo en product_information: no se pudo aplicar el método PP");
  // A cut: 100 spread over the 72 % that reaches sale.
  sql("INSERT INTO product_cost_config (product_id, costing_method) VALUES ('LOMO', 'YIELD'), ('A', 'RECIPE'), "
      "('B', 'RECIPE')");
  ASSERT_EQ(pedir("POST", "/cost/yield/save", {{"input_product_id", "CANAL"}, {"output_product_id", "LOMO"}, {"expected_pct", "72"}}).status, 200);
  EXPECT_NEAR(calcularCosto(cargarCostInputs(*db(), "LOMO", "2026-03", 1)).Material, 100 / 0.72, 1e-9);
  // A → B → A: cut at the second A, costed at 0 there.
  sql("INSERT INTO product_recipe (product_id, component_id, quantity) VALUES ('A', 'B', 1), ('B', 'A', 1)");
  auto ciclo = calcularCosto(cargarCostInputs(*db(), "A", "2026-03", 1));
  EXPECT_NE(std::find(ciclo.Advertencias.begin(), ciclo.Advertencias.end(),
                      "ciclo en BOM detectado en B > A: A ya está en la ruta"),
            ciclo.Advertencias.end());
  EXPECT_DOUBLE_EQ(ciclo.Final, 0);
}

TEST(Depreciacion, CalendarioDeUnActivo) {
  struct Caso {
    double P, R;
    std::int64_t L;
    const char *compra, *mes;
    bool tiene;
    double cuota, acumulada, libros;
  } casos[] = {
      {1200, 0, 12, "2025-03-15", "2025-03", true, 100, 100, 1100},
      {1200, 0, 12, "2025-03-15", "2026-02", true, 100, 1200, 0},
      {1200, 0, 12, "2025-03-15", "2026-03", false, 0, 1200, 0},
      // Before the purchase the asset was not there: nothing depreciated.
      {1200, 0, 12, "2025-03-15", "2025-01", false, 0, 0, 1200},
      {1200, 0, 12, "2025-03-15", "2024-12", false, 0, 0, 1200},
      {1000, 100, 3, "2025-01-01", "2025-03", true, 300, 900, 100},
      {1000, 100, 3, "2025-01-01", "2025-04", false, 0, 900, 100},
      {1000, 0, 0, "2025-01-01", "2025-01", false, 0, 1000, 0},
      {1000, 0, 10, "abc", "2025-01", false, 0, 0, 1000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.compra) + " " + c.mes);
    auto d = depreciacionDe(c.P, c.R, c.L, c.compra, true, c.mes);
    EXPECT_EQ(d.tiene, c.tiene);
    EXPECT_DOUBLE_EQ(d.cuota, c.cuota);
    EXPECT_DOUBLE_EQ(d.acumulada, c.acumulada);
    EXPECT_DOUBLE_EQ(d.valorLibros, c.libros);
  }
  EXPECT_FALSE(depreciacionDe(1200, 0, 12, "2025-03-15", false, "2025-03").tiene);
}

TEST_F(Motor, ActivosRepartoYCierreDelMes) {
  sql("INSERT INTO cost_center (code, name) VALUES ('PLANTA', 'Planta')");
  sql("INSERT INTO product_cost_config (product_id, cost_center_id, is_assembled) VALUES ('X', 1, 1), ('Y', 1, 1), "
      "('Z', 1, 1), ('W', 1, 0)");
  Campos base{{"name", "Nave"}, {"is_global", "1"}, {"cost_center_id", "1"}, {"purchase_price", "3600"},
              {"useful_life_months", "12"}, {"purchase_date", "2026-03-31"}, {"active", "1"}};
  auto nave = base;
  nave.emplace_back("code", "NAVE");
  auto r = pedir("POST", "/cost/assets/save", nave);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_DOUBLE_EQ(r.json()["cuota"].get<double>(), 300);
  // A third of 300 to each assembled product of the centre, none before
  // the purchase month.
  EXPECT_DOUBLE_EQ(depreciacionProductoPeriodo(*db(), "X", 1, "2026-03"), 100);
  EXPECT_DOUBLE_EQ(depreciacionProductoPeriodo(*db(), "X", 1, "2026-02"), 0);
  EXPECT_DOUBLE_EQ(depreciacionProductoPeriodo(*db(), "X", 0, "2026-03"), 0);

  struct Malo {
    const char *campo, *valor, *error;
  } malos[] = {
      {"purchase_price", "mil", "el precio de compra debe ser un número"},
      {"useful_life_months", "0", "la vida útil debe ser mayor que cero meses"},
      {"residual_value", "5000", "el valor residual no puede ser mayor que el precio de compra"},
      {"purchase_date", "", "la fecha de compra es obligatoria"},
      {"purchase_date", "2026-3", "la fecha de compra debe ser una fecha AAAA-MM-DD válida, y llegó \"2026-3\""},
  };
  for (const auto& m : malos) {
    SCOPED_TRACE(m.campo);
    Campos f = base;
    f.emplace_back("code", "MALO");
    for (auto& [k, v] : f)
      if (k == m.campo) v = m.valor;
    if (std::string(m.campo) == "residual_value") f.emplace_back(m.campo, m.valor);
    auto x = pedir("POST", "/cost/assets/save", f);
    EXPECT_EQ(x.status, 400);
    EXPECT_EQ(x.json()["error"], m.error);
  }
  EXPECT_EQ(real("SELECT COUNT(*) FROM fixed_asset"), 1);

  for (int i = 0; i < 2; ++i) {
    auto c = pedir("POST", "/cost/assets/cerrar-periodo", {{"period", "2026-03"}});
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(c.json()["msg"], "Depreciación de 2026-03 calculada para 1 activo(s)");
  }
  EXPECT_EQ(real("SELECT COUNT(*) FROM fixed_asset_depreciation_movement"), 1);
  EXPECT_EQ(real("SELECT COUNT(*) FROM fixed_asset_depreciation"), 1);
  EXPECT_EQ(pedir("POST", "/cost/assets/cerrar-periodo", {{"period", "2026-02"}}).json()["n"], 0);
  EXPECT_EQ(pedir("POST", "/cost/assets/recalcular", {{"code", "NAVE"}, {"motivo", "  "}}).json()["error"],
            "el motivo es obligatorio");
  EXPECT_EQ(pedir("POST", "/cost/assets/recalcular", {{"code", "NAVE"}, {"motivo", "vida mal cargada"}}).status, 200);
}

TEST_F(Motor, RecetaYRendimientoReglasDelGuardado) {
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('TELA', 'Tela', 10)");
  sql("UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro'");
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('CAMISA', 'Camisa', 0), ('TELA', "
      "'Tela', 10), ('CANAL', 'Canal', 0), ('LOMO', 'Lomo', 0), ('PAN', 'Pan', 0), ('MASA', 'Masa', 0), ('SAL', 'Sal', 1)");
  struct Caso {
    Campos form;
    int status;
    const char* error;
  } casos[] = {
      {{{"product_id", "CAMISA"}, {"component_id", "TELA"}, {"quantity", "2"}, {"loss_factor", "0.05"}, {"step_order", "1"}}, 200, nullptr},
      // What a line names must exist.
      {{{"product_id", "CAMISA"}, {"component_id", "NOEXISTE"}, {"quantity", "2"}}, 400,
       "el producto \"NOEXISTE\" no existe en el catálogo"},
      {{{"product_id", "NOEXISTE"}, {"component_id", "TELA"}, {"quantity", "2"}}, 400,
       "el producto \"NOEXISTE\" no existe en el catálogo"},
      {{{"product_id", "CAMISA"}, {"labor_grade", "nadie"}, {"hours", "2"}}, 400,
       "el grado \"nadie\" no existe: defínalo en Grados de mano de obra (sin él las horas se costean a cero)"},
      {{{"product_id", "CAMISA"}, {"labor_grade", "maestro"}, {"hours", "2"}, {"step_order", "2"}}, 200, nullptr},
      // The loss is a fraction: 5 is not read as 5 %.
      {{{"product_id", "CAMISA"}, {"component_id", "TELA"}, {"quantity", "2"}, {"loss_factor", "5"}}, 400,
       "la merma del componente va entre 0 y 1, y llegó 5.0000"},
      {{{"product_id", "CAMISA"}, {"component_id", "TELA"}, {"quantity", "2"}, {"loss_factor", "-0.1"}}, 400,
       "la merma del componente va entre 0 y 1, y llegó -0.1000"},
      {{{"product_id", "CAMISA"}, {"labor_grade", "maestro"}, {"hours", "0"}, {"quantity", "3"}}, 400,
       "las horas de mano de obra deben ser mayores que cero"},
      {{{"product_id", "CAMISA"}, {"quantity", "1"}}, 400, "el componente es obligatorio para un renglón de material"},
      {{{"product_id", " "}, {"component_id", "TELA"}, {"quantity", "1"}}, 400, "el producto es obligatorio"},
  };
  for (const auto& c : casos) {
    auto r = pedir("POST", "/cost/recipe/save", c.form);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  // A product never contains itself, however deep the loop, and the
  // refusal shows the loop.
  struct Ciclo {
    const char *producto, *componente, *error;
  } ciclos[] = {
      {"PAN", "PAN", "la receta de PAN no puede llevar PAN: el producto quedaría dentro de sí mismo (PAN → PAN) y su "
                     "costo no tendría fin"},
      {"MASA", "PAN", nullptr},
      {"PAN", "SAL", nullptr},
      {"SAL", "MASA", "la receta de SAL no puede llevar MASA: el producto quedaría dentro de sí mismo (SAL → MASA → PAN "
                      "→ SAL) y su costo no tendría fin"},
      {"PAN", "MASA", "la receta de PAN no puede llevar MASA: el producto quedaría dentro de sí mismo (PAN → MASA → PAN) "
                      "y su costo no tendría fin"},
  };
  for (const auto& c : ciclos) {
    SCOPED_TRACE(std::string(c.producto) + " ← " + c.componente);
    auto r = pedir("POST", "/cost/recipe/save", {{"product_id", c.producto}, {"component_id", c.componente}, {"quantity", "1"}});
    EXPECT_EQ(r.status, c.error ? 400 : 200) << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  EXPECT_EQ(real("SELECT COUNT(*) FROM product_recipe WHERE product_id IN ('PAN', 'MASA', 'SAL')"), 2);
  auto filas = pedir("GET", "/cost/product/CAMISA/recipe").json()["rows"];
  ASSERT_EQ(filas.size(), 2u);
  EXPECT_DOUBLE_EQ(filas[0]["total"].get<double>(), 21);
  EXPECT_DOUBLE_EQ(filas[0]["loss_factor"].get<double>(), 0.05);
  EXPECT_EQ(filas[1]["component_id"], "MO:maestro");
  EXPECT_EQ(filas[1]["nombre"], "Mano de obra: maestro");
  EXPECT_DOUBLE_EQ(filas[1]["total"].get<double>(), 26.8);
  EXPECT_EQ(pedir("POST", "/cost/recipe/delete", {{"product_id", "CAMISA"}, {"component_id", "TELA"}, {"step_order", "abc"}}).status, 400);
  EXPECT_EQ(pedir("POST", "/cost/recipe/delete", {{"product_id", "CAMISA"}, {"component_id", "TELA"}, {"step_order", "1"}}).status, 200);
  EXPECT_EQ(pedir("GET", "/cost/product/CAMISA/recipe").json()["rows"].size(), 1u);
  EXPECT_EQ(pedir("GET", "/cost/product/NADA/recipe").body, R"({"rows":[],"status":1})");

  struct Rend {
    const char *entrada, *salida, *pct, *error;
  } rends[] = {
      {"CANAL", "LOMO", "100", nullptr},
      {"CANAL", "LOMO", "0", "el rendimiento va entre 0 y 100 (72 = 72%), y llegó 0.00"},
      {"CANAL", "LOMO", "100.01", "el rendimiento va entre 0 y 100 (72 = 72%), y llegó 100.01"},
      {"CANAL", "LOMO", "72%", "el rendimiento debe ser un número, por ejemplo 72"},
      {"CANAL", "CANAL", "50", "el producto de entrada y el de salida son el mismo: el rendimiento se calcularía sobre sí mismo"},
      {"CANAL", "NOEXISTE", "50", "el producto \"NOEXISTE\" no existe en el catálogo"},
      {"NOEXISTE", "LOMO", "50", "el producto \"NOEXISTE\" no existe en el catálogo"},
  };
  for (const auto& y : rends) {
    auto r = pedir("POST", "/cost/yield/save", {{"input_product_id", y.entrada}, {"output_product_id", y.salida}, {"expected_pct", y.pct}});
    EXPECT_EQ(r.status, y.error ? 400 : 200) << r.body;
    if (y.error) {
      EXPECT_EQ(r.json()["error"], y.error);
    }
  }
}

TEST_F(Motor, HojaDeHorasValidaYSumaAparteLoNoFacturable) {
  sql("INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (1, 'E-1', 'V-1', 'Ana', "
      "'2025-01-01')");
  struct Caso {
    Campos form;
    const char* error;
  } casos[] = {
      {{{"employee_id", "1"}, {"work_date", "2026-03-01"}, {"hours", "24"}, {"grade", "maestro"}, {"billable", "1"}}, nullptr},
      {{{"employee_id", "1"}, {"work_date", "2026-03-02"}, {"hours", "1.5"}, {"grade", "ayudante"}, {"billable", "on"}}, nullptr},
      // Hours cost at their grade and go to their product: neither may be
      // one that does not exist.
      {{{"employee_id", "1"}, {"work_date", "2026-03-02"}, {"hours", "1"}, {"grade", "nadie"}},
       "el grado \"nadie\" no existe: defínalo en Grados de mano de obra (sin él las horas se costean a cero)"},
      {{{"employee_id", "1"}, {"work_date", "2026-03-02"}, {"hours", "1"}, {"grade", "maestro"}, {"product_id", "NOEXISTE"}},
       "el producto \"NOEXISTE\" no existe en el catálogo"},
      {{{"employee_id", "1"}, {"work_date", "2026-03-01"}, {"hours", "24.01"}, {"grade", "maestro"}},
       "no se pueden registrar más de 24 horas en un día (se inducía 24.01)"},
      {{{"employee_id", "1"}, {"work_date", "2026-03-01"}, {"hours", "0"}, {"grade", "maestro"}}, "las horas deben ser mayores que cero"},
      {{{"employee_id", "x"}, {"work_date", "2026-03-01"}, {"hours", "abc"}, {"grade", "maestro"}}, "las horas deben ser un número"},
      {{{"employee_id", "-3"}, {"work_date", "2026-03-01"}, {"hours", "1"}, {"grade", "maestro"}},
       "el empleado es obligatorio y tiene que ser un número, llegó \"-3\""},
      {{{"employee_id", "1"}, {"work_date", ""}, {"hours", "1"}, {"grade", "maestro"}}, "la fecha es obligatoria"},
      {{{"employee_id", "1"}, {"work_date", "2026-03-01"}, {"hours", "1"}, {"grade", "  "}},
       "el grado es obligatorio: sin él las horas se costean a cero"},
      // A real day, an employee of the register, 24 hours a day per person.
      {{{"employee_id", "1"}, {"work_date", "2026-02-30"}, {"hours", "1"}, {"grade", "maestro"}},
       "la fecha \"2026-02-30\" no es una fecha válida (AAAA-MM-DD)"},
      {{{"employee_id", "2"}, {"work_date", "2026-03-03"}, {"hours", "1"}, {"grade", "maestro"}},
       "el empleado 2 no existe en el registro de RRHH"},
      {{{"employee_id", "1"}, {"work_date", "2026-03-01"}, {"hours", "0,5"}, {"grade", "maestro"}},
       "el empleado 1 ya tiene 24.00 horas registradas el 2026-03-01: con estas 0.50 pasaría de 24 horas en un día"},
  };
  for (const auto& c : casos) {
    auto r = pedir("POST", "/cost/timesheet/save", c.form);
    EXPECT_EQ(r.status, c.error ? 400 : 200) << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  auto filas = pedir("GET", "/cost/timesheet/data?periodo=2026-03").json()["rows"];
  ASSERT_EQ(filas.size(), 4u);
  EXPECT_EQ(filas[1]["facturable"], 1);
  EXPECT_DOUBLE_EQ(filas[1]["tasa"].get<double>(), 0);  // no salary yet
  EXPECT_EQ(filas[2]["id"], "total");
  EXPECT_DOUBLE_EQ(filas[2]["horas"].get<double>(), 24);
  EXPECT_EQ(filas[3]["id"], "total-nofact");
  EXPECT_DOUBLE_EQ(filas[3]["horas"].get<double>(), 1.5);
  EXPECT_EQ(pedir("GET", "/cost/timesheet/data?periodo=2026-13").status, 400);
  EXPECT_EQ(pedir("POST", "/cost/timesheet/delete", {{"id", "999"}}).status, 200);
  EXPECT_EQ(pedir("POST", "/cost/timesheet/delete", {{"id", "0"}}).json()["error"], "el identificador no es válido");
}

// Every route that writes a cost row of a month refuses it once the month
// is closed (409, nothing written), as the calculation does, and takes it
// again once the month is reopened with a reason.
TEST_F(Motor, UnMesCerradoNoRecibeNingunaEscritura) {
  sql("UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro'");
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('PAN', 'Pan', 0), ('AZU', 'Azúcar', 4)");
  sql("INSERT INTO hr_employee (id, code, national_id, first_name, hire_date) VALUES (1, 'E-1', 'V-1', 'Ana', "
      "'2025-01-01')");
  sql("INSERT INTO cost_project (id, code, name, billing_type, status) VALUES (1, 'P-1', 'Proyecto', 'hourly', 'activo')");
  sql("INSERT INTO fixed_asset (code, name, type, purchase_price, residual_value, purchase_date, useful_life_months, "
      "active, product_id) VALUES ('HORNO', 'Horno', 'maquina', 1200, 0, '2026-01-10', 12, 1, 'PAN')");
  ASSERT_EQ(pedir("POST", "/cost/recipe/save", {{"product_id", "PAN"}, {"component_id", "AZU"}, {"quantity", "0.1"}}).status, 200);
  ASSERT_EQ(pedir("POST", "/cost/production/save", {{"code", "OP-1"}, {"product_id", "PAN"}, {"quantity", "10"},
                                                    {"period", "2026-03"}}).status,
            200);
  ASSERT_EQ(pedir("POST", "/cost/timesheet/save", {{"employee_id", "1"}, {"work_date", "2026-03-05"}, {"hours", "8"},
                                                   {"grade", "maestro"}}).status,
            200);
  const std::string entrada = std::to_string(static_cast<std::int64_t>(real("SELECT MAX(id) FROM cost_timesheet")));
  const std::string linea = std::to_string(static_cast<std::int64_t>(real("SELECT MIN(id) FROM production_order_line")));
  ASSERT_EQ(pedir("POST", "/cost/period/close", {{"period", "2026-03"}}).status, 200);
  // What any of them could have written.
  auto huella = [&] {
    return real("SELECT (SELECT COUNT(*) FROM cost_timesheet) * 1000000 + (SELECT IFNULL(SUM(hours), 0) FROM "
                "cost_timesheet) * 1000 + (SELECT COUNT(*) FROM production_order) * 100 + (SELECT IFNULL(SUM(actual_qty), "
                "0) FROM production_order_line) + (SELECT COUNT(*) FROM fixed_asset_depreciation) * 10 + (SELECT "
                "COUNT(*) FROM cost_component) * 0.001");
  };
  const double antes = huella();
  struct Caso {
    const char* ruta;
    Campos form;
    const char* para;
  } casos[] = {
      {"/cost/timesheet/save", {{"employee_id", "1"}, {"work_date", "2026-03-05"}, {"hours", "3"}, {"grade", "maestro"}},
       "registrar horas"},
      {"/cost/timesheet/delete", {{"id", entrada}}, "borrar horas"},
      {"/cost/horas/tarea/save",
       {{"employee_id", "1"}, {"project_id", "1"}, {"work_date", "2026-03-06"}, {"hours", "2"}, {"grade", "maestro"}},
       "registrar horas"},
      {"/cost/production/save", {{"code", "OP-2"}, {"product_id", "PAN"}, {"quantity", "5"}, {"period", "2026-03"}},
       "crear órdenes en él"},
      {"/cost/production/1/consume", {{"order_id", "1"}, {"linea_id", linea}, {"actual_qty", "2"}}, "registrar consumo"},
      {"/cost/assets/cerrar-periodo", {{"period", "2026-03"}}, "calcular su depreciación"},
      {"/cost/calculate", {{"period", "2026-03"}, {"product_id", "PAN"}}, "recalcular"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto r = pedir("POST", c.ruta, c.form);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], std::string("el período 2026-03 está cerrado: reabrirlo para ") + c.para);
    EXPECT_DOUBLE_EQ(huella(), antes);
  }
  // Another month is open, and the closed one opens again with a reason.
  EXPECT_EQ(pedir("POST", "/cost/assets/cerrar-periodo", {{"period", "2026-04"}}).status, 200);
  ASSERT_EQ(pedir("POST", "/cost/period/reopen", {{"period", "2026-03"}, {"motivo", "faltaban horas"}}).status, 200);
  EXPECT_EQ(pedir("POST", casos[0].ruta, casos[0].form).status, 200);
}

// A closed order's real cost is spread over the month's produced units:
// 1 of sugar at 4.00 on an order of 10 loaves is 0.40 a loaf, which the
// month close freezes (the database keeps both whole figures as integers).
// A cut shares its input's cost: RES at 100 a kg, LOMO 72 % and X3 20 %.
// By shares 80/20: LOMO 80 / 0.72 = 111.11 a kg, X3 20 / 0.20 = 100 a kg,
// 100 from 100 (once each output was charged the whole input: 138.89 and
// 500, 200 from 100). By sales value (LOMO 300, X3 50): 216 and 10 of 226.
// A by-product HUESO 5 % at 40 is worth 2, the others share the other 98.
// Yields or shares of one input above 100 % are refused.
TEST_F(Motor, UnCorteReparteSuEntradaEntreSusSalidas) {
  sql("INSERT INTO product_information (product_id, product_name, cost, price) VALUES ('RES', 'Res', 100, 0), "
      "('LOMO', 'Lomo', 0, 300), ('X3', 'Tres', 0, 50), ('HUESO', 'Hueso', 0, 0), ('OTRO', 'Otro', 0, 0)");
  sql("INSERT INTO product_cost_config (product_id, costing_method) VALUES ('LOMO', 'YIELD'), ('X3', 'YIELD'), "
      "('HUESO', 'YIELD')");
  auto corte = [&](const char* salida, const char* pct, const char* parte, const char* sub = "0", const char* valor = "") {
    return pedir("POST", "/cost/yield/save", {{"input_product_id", "RES"}, {"output_product_id", salida},
                                              {"expected_pct", pct}, {"share_pct", parte}, {"is_byproduct", sub},
                                              {"byproduct_value", valor}});
  };
  auto material = [&](const char* p) { return calcularCosto(cargarCostInputs(*db(), p, "2026-03", 1)).Material; };
  // By sales value first (no shares).
  ASSERT_EQ(corte("LOMO", "72", "").status, 200);
  ASSERT_EQ(corte("X3", "20", "").status, 200);
  EXPECT_NEAR(material("LOMO"), 100.0 * 216 / 226 / 0.72, 1e-9);
  EXPECT_NEAR(material("X3"), 100.0 * 10 / 226 / 0.20, 1e-9);
  EXPECT_NEAR(0.72 * material("LOMO") + 0.20 * material("X3"), 100, 1e-9);
  // By shares.
  ASSERT_EQ(corte("LOMO", "72", "80").status, 200);
  ASSERT_EQ(corte("X3", "20", "20").status, 200);
  EXPECT_NEAR(material("LOMO"), 80 / 0.72, 1e-9);
  EXPECT_NEAR(material("X3"), 100, 1e-9);
  struct Caso {
    const char *nombre, *salida, *pct, *parte, *error;
  } casos[] = {
      {"rinde 142 %", "OTRO", "50", "", "los rendimientos de RES sumarían 142.00%: de una entrada no sale más del 100%"},
      {"reparte 110 %", "X3", "20", "30",
       "las partes del costo de RES sumarían 110.00%: no se reparte más del 100% de su costo"},
      {"parte fuera de rango", "OTRO", "5", "120", "la parte del costo va entre 0 y 100 (80 = 80%), y llegó 120.00"},
      {"parte ilegible", "OTRO", "5", "mucha", "la parte del costo debe ser un número, por ejemplo 80"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = corte(c.salida, c.pct, c.parte);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_NEAR(material("X3"), 100, 1e-9);
  // A by-product at its fixed value: the main outputs share the other 98.
  ASSERT_EQ(corte("HUESO", "5", "", "1", "40").status, 200);
  EXPECT_NEAR(material("HUESO"), 40, 1e-9);
  EXPECT_NEAR(material("LOMO"), 98 * 0.8 / 0.72, 1e-9);
  EXPECT_NEAR(0.72 * material("LOMO") + 0.20 * material("X3") + 0.05 * material("HUESO"), 100, 1e-9);
  EXPECT_EQ(corte("HUESO", "5", "10", "1", "40").json()["error"],
            "un subproducto vale lo que se fija por unidad: no lleva parte del costo de la entrada");
}

// A line never recorded is consumed as planned at the component's weighted
// average in force, not at a stale catalogue cost nor at 0: 10 of flour in
// at 2.00 and 10 at 3.00 average 2.50; the order of 10 loaves plans 4 of
// flour, 10.00, and the loaves enter stock at those 10.00 (the catalogue
// says 9, which would have made 36.00).
TEST_F(Motor, UnaLineaSinConsumoSeConsumeSegunElPlanAlPromedioVigente) {
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('PAN', 'Pan', 0), ('HAR', 'Harina', 9)");
  ASSERT_EQ(pedir("POST", "/cost/recipe/save", {{"product_id", "PAN"}, {"component_id", "HAR"}, {"quantity", "0.4"}}).status, 200);
  const std::int64_t har = static_cast<std::int64_t>(real("SELECT id FROM product_information WHERE product_id = 'HAR'"));
  const std::int64_t pan = static_cast<std::int64_t>(real("SELECT id FROM product_information WHERE product_id = 'PAN'"));
  {
    auto tx = db()->begin();
    ASSERT_TRUE(tx.has_value());
    for (double costo : {2.0, 3.0})
      ASSERT_TRUE(insertarMovimientoValoradoTx(*tx, "purchase", har, "", "purchase", 1, 10, costo, costo, "C-1",
                                               "2026-03-01")
                      .has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  ASSERT_EQ(pedir("POST", "/cost/production/save", {{"code", "OP-P"}, {"product_id", "PAN"}, {"quantity", "10"},
                                                    {"period", "2026-03"}}).status,
            200);
  std::vector<ConsumoDelPlan> delPlan;
  {
    auto tx = db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto u = cerrarOrdenProduccionTx(*tx, 1, "2026-03-20 10:00:00", &delPlan);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_DOUBLE_EQ(*u, 1);
    ASSERT_TRUE(tx->commit().has_value());
  }
  ASSERT_EQ(delPlan.size(), 1u);
  EXPECT_EQ(delPlan[0].ComponentID, "HAR");
  EXPECT_DOUBLE_EQ(delPlan[0].Cantidad, 4);
  EXPECT_DOUBLE_EQ(delPlan[0].CostoUnitario, 2.5);
  EXPECT_DOUBLE_EQ(delPlan[0].Importe, 10);
  auto valor = [&](std::int64_t id) {
    auto v = valorInventarioTx(*db(), id, "");
    EXPECT_TRUE(v.has_value());
    return v ? v->valor : -1;
  };
  // 50.00 of flour in, 10.00 out to the loaves, which hold those 10.00.
  EXPECT_DOUBLE_EQ(valor(har), 40);
  EXPECT_DOUBLE_EQ(valor(pan), 10);
}

TEST_F(Motor, ElCostoRealDeUnaOrdenSeRepartePorUnidadSinPerderDecimales) {
  sql("INSERT INTO product_information (product_id, product_name, cost) VALUES ('PAN', 'Pan', 0), ('AZU', 'Azúcar', 4)");
  ASSERT_EQ(pedir("POST", "/cost/recipe/save", {{"product_id", "PAN"}, {"component_id", "AZU"}, {"quantity", "0.1"}}).status, 200);
  ASSERT_EQ(pedir("POST", "/cost/production/save", {{"code", "OP-1"}, {"product_id", "PAN"}, {"quantity", "10"},
                                                    {"period", "2026-03"}}).status,
            200);
  const std::string linea = std::to_string(static_cast<std::int64_t>(real("SELECT MIN(id) FROM production_order_line")));
  ASSERT_EQ(pedir("POST", "/cost/production/1/consume", {{"order_id", "1"}, {"linea_id", linea}, {"actual_qty", "1"}}).status, 200);
  {
    auto tx = db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto u = cerrarOrdenProduccionTx(*tx, 1, "2026-03-20 10:00:00");
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_DOUBLE_EQ(*u, 0.4);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_DOUBLE_EQ(real("SELECT unit_amount FROM cost_component WHERE product_id = 'PAN' AND source_ref = 'orden:OP-1'"), 0.4);
  ASSERT_EQ(pedir("POST", "/cost/period/close", {{"period", "2026-03"}}).status, 200);
  EXPECT_DOUBLE_EQ(real("SELECT material FROM cost_snapshot WHERE period = '2026-03' AND product_id = 'PAN'"), 0.4);
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// The pages draw the state they are about: the period page offers closing
// an open month and reopening a closed one (never both), the asset list
// shows each asset's figures and its monthly fee, the hours page its month.
TEST_F(Motor, LasPaginasDelMotorMuestranSuEstado) {
  sql("INSERT INTO fixed_asset (code, name, type, purchase_price, residual_value, purchase_date, useful_life_months, "
      "active) VALUES ('HORNO', 'Horno', 'maquina', 1200, 60, '2026-01-10', 12, 1)");
  const auto tiene = [](const Respuesta& r, std::string_view texto) { return r.body.find(texto) != std::string::npos; };

  const auto abierto = pedir("GET", "/cost/period?periodo=2026-03");
  ASSERT_EQ(abierto.status, 200) << abierto.body.substr(0, 300);
  EXPECT_TRUE(tiene(abierto, "Cierre de costos 2026-03"));
  EXPECT_TRUE(tiene(abierto, "<strong>Período abierto.</strong>"));
  EXPECT_TRUE(tiene(abierto, "id=\"p_cerrar\""));
  EXPECT_FALSE(tiene(abierto, "id=\"p_reabrir\""));

  ASSERT_EQ(pedir("POST", "/cost/period/close", {{"period", "2026-03"}}).status, 200);
  const auto cerrado = pedir("GET", "/cost/period?periodo=2026-03");
  ASSERT_EQ(cerrado.status, 200);
  EXPECT_TRUE(tiene(cerrado, "<strong>Período cerrado.</strong>"));
  EXPECT_TRUE(tiene(cerrado, "id=\"p_reabrir\""));
  EXPECT_FALSE(tiene(cerrado, "id=\"p_cerrar\""));
  // Closing one month leaves the next one open.
  EXPECT_TRUE(tiene(pedir("GET", "/cost/period?periodo=2026-04"), "id=\"p_cerrar\""));

  const auto activos = pedir("GET", "/cost/assets");
  ASSERT_EQ(activos.status, 200);
  // (1200 - 60) / 12 = 95 a month, figures in the Venezuelan form.
  EXPECT_TRUE(tiene(activos, "<td>HORNO</td><td>Horno</td><td>maquina</td><td>1.200,00</td><td>60,00</td><td>12</td>"
                             "<td>95,00</td><td>Activo</td>"))
      << activos.body;

  const auto horas = pedir("GET", "/cost/timesheet?periodo=2026-03");
  ASSERT_EQ(horas.status, 200);
  EXPECT_TRUE(tiene(horas, "Horas — 2026-03"));

  for (const char* malo : {"/cost/period?periodo=2026-13", "/cost/timesheet?periodo=marzo"}) {
    SCOPED_TRACE(malo);
    EXPECT_EQ(pedir("GET", malo).status, 400);
  }
}

}  // namespace
}  // namespace kovra::web

// The costing master data through its services and handlers: the month
// check, the grade rate formula on a table of cases, route labour and
// overhead with the figures worked in comments, conversions one direction
// at a time and a box → pack → unit chain both ways, the configuration's
// rules, and the module's POST guard.
#include "interfaces/web/costing/costing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

class Costos : public ::testing::Test, public test::BaseTemporal {
 protected:
  Costos() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    srv = test::servidorDePrueba(db());
    registerCostRoutes(*srv);
    registerAssetsRoutes(*srv);
    registerUomRoutes(*srv);
  }
  Respuesta postar(const std::string& target, const Campos& campos, const std::string& token = "tok") {
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->Username = "admin";
    sess->UserLevel = "admin";
    sess->TenantCode = "default";
    sess->CSRFToken = "tok";
    http::Request r("POST", target, formulario(campos));
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    if (!token.empty()) r.headers().set("X-CSRF-Token", token);
    setScope(r, scope{"default", db(), nullptr, sess});
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  std::unique_ptr<Server> srv;
};

TEST(Periodo, AceptaSieteBytesConMesValido) {
  struct Caso {
    const char* texto;
    const char* esperado;  // nullptr: refused
  } casos[] = {
      {"2026-10", "2026-10"}, {"  2026-10  ", "2026-10"}, {"", "2026-04"},      {"   ", "2026-04"},
      {"abcd-05", nullptr},   {"2026-01", "2026-01"},     {"2026-12", "2026-12"}, {"2026-13", nullptr},
      {"0000-01", nullptr},   {"1899-12", nullptr},       {"1900-01", "1900-01"},
      {"2026-00", nullptr},   {"2026-1", nullptr},        {"202610", nullptr},    {"2026/10", nullptr},
      {"2026-1a", nullptr},   {"2026-0a", nullptr},       {"2026-0:", nullptr},   {"2026-10-01", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto p = periodoValidado(c.texto, "2026-04");
    if (c.esperado) {
      ASSERT_TRUE(p.has_value()) << p.error().message();
      EXPECT_EQ(*p, c.esperado);
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_TRUE(is(p.error(), ErrorKind::Validation));
    }
  }
  EXPECT_EQ(periodoValidado(" 2026/10 ", "x").error().message(),
            "el período debe tener el formato AAAA-MM (por ejemplo 2026-10), y llegó \"2026/10\"");
}

TEST(TasaHoraria, FormulaDelGrado) {
  struct Caso {
    const char* nombre;
    double salario, carga;
    std::int64_t horas;
    double productividad, tasa;
  } casos[] = {
      // 1.34 × 20800 / 2080 = 13.4
      {"base", 20800, 34, 2080, 1, 13.4},
      {"productividad 1.25", 20800, 34, 2080, 1.25, 16.75},
      {"productividad cero cuenta como 1", 20800, 34, 2080, 0, 13.4},
      {"productividad negativa cuenta como 1", 20800, 34, 2080, -2, 13.4},
      {"sin horas no hay tarifa", 20800, 34, 0, 1, 0},
      {"horas negativas no hay tarifa", 20800, 34, -10, 1, 0},
      {"sin salario", 0, 34, 2080, 1, 0},
      // 1 × 10400 / 1040 × 0.5 = 5
      {"sin carga", 10400, 0, 1040, 0.5, 5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_DOUBLE_EQ(tasaHoraria(c.salario, c.carga, c.horas, c.productividad), c.tasa);
  }
}

TEST_F(Costos, ManoDeObraEIndirectosDeLaRuta) {
  ejecutar("UPDATE labor_grade SET base_salary_annual = 20800 WHERE code = 'maestro'");  // 13.4 an hour
  ejecutar("UPDATE labor_grade SET base_salary_annual = 20800, active = 0 WHERE code = 'ayudante'");
  ejecutar("INSERT INTO labor_grade (code, name, base_salary_annual, overhead_pct, hours_per_year) VALUES ('roto', 'R', 9, 0, 0)");
  ejecutar("INSERT INTO cost_center (id, code, name, overhead_rate_hour, active) VALUES (1, 'A', 'A', 36, 0), (2, 'B', 'B', 0, 1)");
  // MESA: 1800 s at 13.4 (6.7), 1800 s of an inactive grade (still 6.7), a
  // grade with no hours and an unknown grade (nothing), an inactive station.
  ejecutar(
      "INSERT INTO process_route (product_id, sequence, work_center_id, run_time_sec, machine_time_sec, labor_grade, "
      "active) VALUES ('MESA', 1, 1, 1800, 0, 'maestro', 1), ('MESA', 2, 2, 1800, 0, 'ayudante', 1), "
      "('MESA', 3, 2, 100, 0, 'roto', 1), ('MESA', 4, 2, 100, 0, 'nadie', 1), ('MESA', 5, 1, 9000, 9000, 'maestro', 0), "
      "('SILLA', 1, 1, 50, 50, '', 1), ('SILLA', 2, 9, 50, 50, '', 1)");
  for (auto [q, esperado] : {std::pair{1.0, 13.4}, {10.0, 1.34}, {0.0, 13.4}, {-3.0, 13.4}}) {
    SCOPED_TRACE(q);
    auto mo = costoManoDeObraRuta(*db(), "MESA", q);
    ASSERT_TRUE(mo.has_value());
    EXPECT_NEAR(*mo, esperado, 1e-12);
  }
  EXPECT_EQ(*costoManoDeObraRuta(*db(), "NADA", 1), 0);
  // SILLA: 36 × (50 + 50) / 3600 = 1 at the inactive centre 1; the station at
  // a centre that does not exist adds nothing. MESA: 36 × 1800 / 3600 = 18.
  EXPECT_NEAR(indirectoPorRuta(*db(), "SILLA", 1), 1, 1e-12);
  EXPECT_NEAR(indirectoPorRuta(*db(), "SILLA", 4), 0.25, 1e-12);
  EXPECT_NEAR(indirectoPorRuta(*db(), "MESA", 1), 18, 1e-12);
  EXPECT_EQ(calcularTasaHorariaDesdeGrado(*db(), ""), 0);
  EXPECT_EQ(calcularTasaHorariaDesdeGrado(*db(), "nadie"), 0);
  auto tasas = tasasDeGrado(*db());
  EXPECT_DOUBLE_EQ(tasas["maestro"], 13.4);
  EXPECT_DOUBLE_EQ(tasas["ayudante"], 13.4);
  EXPECT_EQ(tasas["supervisor"], 0);
}

TEST_F(Costos, ConversionesUnaDireccionYCadenaDeIdaYVuelta) {
  ejecutar(
      "INSERT INTO product_information (product_id, product_name, unit, status) VALUES ('HARINA', 'Harina', 'kg', 1), "
      "('TORNILLO', 'Tornillo', 'un', 1), ('SAL', 'Sal', NULL, 1)");
  ASSERT_TRUE(guardarConversionUoM(*db(), "HARINA", "g", "kg", 0.001).has_value());
  // 500 g → 0.5 kg; with only kg → g defined the other way, it stays.
  EXPECT_DOUBLE_EQ(cantidadEnUoMBase(*db(), "HARINA", "g", 500), 0.5);
  EXPECT_DOUBLE_EQ(cantidadEnUoMBase(*db(), "HARINA", "Kg", 3), 3);  // units compare exactly
  EXPECT_DOUBLE_EQ(cantidadEnUoMBase(*db(), "HARINA", "kg", 3), 3);
  EXPECT_DOUBLE_EQ(cantidadEnUoMBase(*db(), "SAL", "g", 7), 7);  // no base unit
  auto sin = convertirUoM(*db(), "HARINA", "kg", "g", 2);
  EXPECT_EQ(sin.cantidad, 2);
  ASSERT_TRUE(sin.error.has_value());
  EXPECT_EQ(sin.error->message(), "no hay conversión de kg a g para el producto HARINA");
  auto igual = convertirUoM(*db(), "HARINA", "g", "g", 2);
  EXPECT_EQ(igual.cantidad, 2);
  EXPECT_FALSE(igual.error.has_value());

  // A box holds 4 packs, a pack 8 screws; each direction is its own row.
  // 3 boxes → 12 packs → 96 screws, and back: 96 × 0.125 = 12, 12 × 0.25 = 3.
  ASSERT_TRUE(guardarConversionUoM(*db(), "TORNILLO", "caja", "paquete", 4).has_value());
  ASSERT_TRUE(guardarConversionUoM(*db(), "TORNILLO", "paquete", "un", 8).has_value());
  ASSERT_TRUE(guardarConversionUoM(*db(), "TORNILLO", "un", "paquete", 0.125).has_value());
  ASSERT_TRUE(guardarConversionUoM(*db(), "TORNILLO", "paquete", "caja", 0.25).has_value());
  const double paquetes = convertirUoM(*db(), "TORNILLO", "caja", "paquete", 3).cantidad;
  const double unidades = convertirUoM(*db(), "TORNILLO", "paquete", "un", paquetes).cantidad;
  EXPECT_EQ(unidades, 96);
  EXPECT_EQ(cantidadEnUoMBase(*db(), "TORNILLO", "paquete", paquetes), 96);
  const double vuelta = convertirUoM(*db(), "TORNILLO", "paquete", "caja",
                                     convertirUoM(*db(), "TORNILLO", "un", "paquete", unidades).cantidad)
                            .cantidad;
  EXPECT_EQ(vuelta, 3);
  // A box is not a unit without its own row: the chain is not walked.
  EXPECT_TRUE(convertirUoM(*db(), "TORNILLO", "caja", "un", 1).error.has_value());

  // Saving the triple again replaces its factor, one row kept.
  ASSERT_TRUE(guardarConversionUoM(*db(), "TORNILLO", "caja", "paquete", 6).has_value());
  EXPECT_EQ(entero("SELECT COUNT(*) FROM product_uom_conversion WHERE from_uom = 'caja'"), 1);
  EXPECT_EQ(convertirUoM(*db(), "TORNILLO", "caja", "paquete", 2).cantidad, 12);
}

TEST_F(Costos, ConfiguracionSinFilaYReglasDelGuardado) {
  auto c = leerCostConfig(*db(), "NUNCA");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Metodo, "PP");
  EXPECT_EQ(c->LossFactor, 0);
  EXPECT_EQ(c->CostCenter, "");

  ejecutar("INSERT INTO product_information (product_id, product_name, status) VALUES ('PAN', 'Pan', 1), "
           "('P', 'P', 1)");
  CostConfig g;
  g.ProductID = " PAN ";
  g.Metodo = "YIELD";
  g.LossFactor = 0.025;
  g.CostCenter = " 7 ";
  ASSERT_TRUE(guardarCostConfig(*db(), "2026-04-01 10:00:00", g).has_value());
  auto l = leerCostConfig(*db(), "PAN");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->Metodo, "YIELD");
  EXPECT_DOUBLE_EQ(l->LossFactor, 0.025);
  EXPECT_EQ(l->CostCenter, "7");  // read back as text, so a second save from the screen keeps it
  EXPECT_EQ(l->UpdatedAt, "2026-04-01 10:00:00");
  g.CostCenter = l->CostCenter;
  ASSERT_TRUE(guardarCostConfig(*db(), "2026-04-02 10:00:00", g).has_value());
  EXPECT_EQ(entero("SELECT cost_center_id FROM product_cost_config WHERE product_id = 'PAN'"), 7);
  EXPECT_EQ(entero("SELECT COUNT(*) FROM product_cost_config"), 1);

  struct Caso {
    const char* nombre;
    const char* producto;
    const char* metodo;
    double merma;
    std::int64_t vida;
    const char* error;
  } casos[] = {
      {"sin producto", " ", "PP", 0, 0, "el producto es obligatorio"},
      {"método en minúsculas", "P", "pp", 0, 0, "el método de costeo \"pp\" no existe"},
      {"merma sobre 1", "P", "PP", 1.5, 0, "la merma va entre 0 y 1 (0.025 = 2,5%), y llegó 1.5000"},
      {"merma negativa", "P", "PP", -0.1, 0, "la merma va entre 0 y 1 (0.025 = 2,5%), y llegó -0.1000"},
      {"vida útil negativa", "P", "PP", 0, -1, "la vida útil no puede ser negativa"},
      {"producto inexistente", "NO-HAY", "PP", 0, 0, "el producto \"NO-HAY\" no existe en el catálogo"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    CostConfig c;
    c.ProductID = k.producto;
    c.Metodo = k.metodo;
    c.LossFactor = k.merma;
    c.ShelfLife = k.vida;
    auto st = guardarCostConfig(*db(), "x", c);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), k.error);
  }
  EXPECT_EQ(entero("SELECT COUNT(*) FROM product_cost_config"), 1);
}

TEST_F(Costos, ElGuardiaDeCostosExigeElTokenDeLaSesion) {
  for (const std::string token : {"", "otro"}) {
    SCOPED_TRACE(token);
    auto r = postar("/cost/uom/save", {{"code", "caja"}, {"name", "Caja"}}, token);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "token de seguridad inválido: recarga la página");
  }
  EXPECT_EQ(entero("SELECT COUNT(*) FROM unit_of_measure WHERE code = 'caja'"), 0);
  auto ok = postar("/cost/uom/save", {{"code", "caja"}, {"name", "Caja"}, {"allows_decimal", "1"}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(entero("SELECT allows_decimal FROM unit_of_measure WHERE code = 'caja'"), 1);
}

TEST_F(Costos, UnGradoConCodigoNuevoSeAgregaYElActivoRepetidoLeeElPrimero) {
  auto r = postar("/cost/grade/save",
                  {{"code", "oficial"}, {"hours_per_year", "2080"}, {"active", "0"}, {"active", "1"},
                   {"base_salary_annual", "-1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "el salario y la carga no pueden ser negativos");
  r = postar("/cost/grade/save", {{"code", "oficial"}, {"hours_per_year", ""}});
  EXPECT_EQ(r.json()["error"], "falta hours_per_year");
  // A year has 8,760 hours (8,784 in a leap year): more would cheapen every hour.
  r = postar("/cost/grade/save", {{"code", "oficial"}, {"hours_per_year", "9000"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "las horas anuales no pueden pasar de 8784 (las horas de un año bisiesto), y llegaron 9000");
  EXPECT_EQ(postar("/cost/grade/save", {{"code", "bisiesto"}, {"hours_per_year", "8784"}}).status, 200);
  r = postar("/cost/grade/save", {{"code", "oficial"}, {"hours_per_year", "2080"}, {"productivity_factor", "-1"},
                                  {"active", "0"}, {"active", "1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["tasa"], 0);
  EXPECT_EQ(texto("SELECT productivity_factor || '|' || active FROM labor_grade WHERE code = 'oficial'"), "-1|0");
  EXPECT_EQ(entero("SELECT COUNT(*) FROM labor_grade"), 5);
}

// The productivity factor as people type it: "1,25" is 1.25 (it was read as
// 0 and used as 1), text that is no number is refused and stores nothing.
TEST_F(Costos, ElFactorDeProductividadSeLeeComoSeEscribe) {
  auto r = postar("/cost/grade/save", {{"code", "prod"}, {"hours_per_year", "2080"}, {"base_salary_annual", "20800"},
                                       {"overhead_pct", "34"}, {"productivity_factor", "1,25"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(texto("SELECT productivity_factor FROM labor_grade WHERE code = 'prod'"), "1.25");
  r = postar("/cost/grade/save", {{"code", "prod2"}, {"hours_per_year", "2080"}, {"productivity_factor", "uno"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "el factor de productividad debe ser un número, por ejemplo 1,25");
  EXPECT_EQ(entero("SELECT COUNT(*) FROM labor_grade WHERE code = 'prod2'"), 0);
}

}  // namespace
}  // namespace kovra::web

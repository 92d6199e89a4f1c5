#include "interfaces/web/hr/hr.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/hr/hr_test_support.h"

namespace kovra::web {
namespace {

using test::Campos;

class RRHH : public ::testing::Test {
 protected:
  Campos empleado(const std::string& code, const std::string& cedula, const std::string& salario = "1000") {
    return {{"id", ""},          {"code", code},           {"first_name", "Ana"},     {"last_name", "Pérez"},
            {"national_id", cedula}, {"hire_date", "2025-03-01"}, {"base_salary", salario}, {"pay_frequency", "quincenal"}};
  }
  // A user of the company whose role grants `directorio` only (all four
  // actions), or nothing when it is empty.
  std::shared_ptr<const SessionData> usuarioCon(const std::string& id, const std::string& directorio) {
    b.ejecutar("INSERT INTO sec_role (type, level, is_system) VALUES (?, 'manager', 0)", {"rol" + id});
    b.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT ?, id, 't', '2026-01-01' "
               "FROM sec_role WHERE type = ?",
               {id, "rol" + id});
    if (!directorio.empty()) {
      b.ejecutar("INSERT INTO sub_module (mid, name, directory, status) SELECT 12, ?, ?, 1 WHERE NOT EXISTS "
                 "(SELECT 1 FROM sub_module WHERE directory = ?)",
                 {directorio, directorio, directorio});
      b.ejecutar("INSERT INTO role_permission (role_id, fk_module_id, `create`, `read`, `update`, `delete`) "
                 "SELECT r.id, m.id, 1, 1, 1, 1 FROM sec_role r, sub_module m WHERE r.type = ? AND m.directory = ?",
                 {"rol" + id, directorio});
    }
    return test::BaseRRHH::sesion(id, "manager");
  }
  test::BaseRRHH b;
};

// Publishing and cancelling a run read the path's run and the user's right
// the same way, each refusal with its own words.
TEST_F(RRHH, PublishingAndCancellingRefuseABadRunOrAMissingRight) {
  const auto soloNomina = usuarioCon("60", "hr_payroll");
  struct Caso {
    const char* ruta;
    bool maestro;
    int status;
    const char* error;
  } casos[] = {
      {"/hr/payroll/post/x", true, 400, "Corrida inválida"},
      {"/hr/payroll/cancel/1x", true, 400, "Corrida inválida"},
      {"/hr/payroll/post/1", false, 403, "No tiene permiso para publicar nóminas"},
      {"/hr/payroll/cancel/1", false, 403, "No tiene permiso para cancelar nóminas"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto r = c.maestro ? b.postar(c.ruta, {}) : b.postar(c.ruta, {}, soloNomina);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
}

TEST_F(RRHH, EmployeeSaveChecksInOrder) {
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-001", "V-1")).status, 200);
  struct Caso {
    const char* nombre;
    std::string campo, valor;
    int status;
    const char* error;
  } casos[] = {
      {"sin código", "code", " ", 400, "El código y el nombre son obligatorios"},
      {"fecha sin ceros", "hire_date", "2026-2-5", 400, "La fecha de ingreso debe tener el formato AAAA-MM-DD"},
      {"fecha inexistente", "hire_date", "2026-02-30", 400, "La fecha de ingreso debe tener el formato AAAA-MM-DD"},
      {"frecuencia en mayúscula", "pay_frequency", "Mensual", 400, "Frecuencia de pago inválida"},
      {"salario negativo", "base_salary", "-1", 400, "El salario no puede ser negativo"},
      {"cédula repetida", "national_id", "V-1", 400, "Ya existe un empleado registrado con esa cédula"},
      {"código repetido", "code", "E-001", 400, "Ya existe un empleado con el código E-001"},
      {"salario ilegible", "base_salary", "abc", 400,
       "El salario base debe ser un monto (por ejemplo 1.500,00), y llegó \"abc\""},
      {"salario fuera de rango", "base_salary", "1e400", 400,
       "El salario base debe ser un monto (por ejemplo 1.500,00), y llegó \"1e400\""},
      {"salario enorme", "base_salary", "1e12", 400, "El salario base es demasiado grande"},
      {"id inexistente", "id", "999", 404, "Empleado no encontrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Campos f = empleado("E-002", "V-2");
    for (auto& [k, v] : f)
      if (k == c.campo) v = c.valor;
    auto r = b.postar("/hr/employee/save", f);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_employee"), 1);
  // A salary typed as people write money; the employee keeps its own cédula
  // and code when edited. One employee may lack a cédula, a second one is
  // told to give it.
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-002", "V-2", "1.250,50")).status, 200);
  EXPECT_EQ(b.real("SELECT base_salary FROM hr_employee WHERE code = 'E-002'"), 1250.5);
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-003", "")).status, 200);
  auto sinCedula = b.postar("/hr/employee/save", empleado("E-004", " "));
  EXPECT_EQ(sinCedula.status, 400);
  EXPECT_EQ(sinCedula.json()["error"], "Ya existe un empleado registrado sin cédula: indique la cédula de este empleado");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_employee"), 3);
  Campos edit = empleado("E-001", "V-1", "1500.50");
  edit[0].second = "1";
  ASSERT_EQ(b.postar("/hr/employee/save", edit).status, 200);
  EXPECT_EQ(b.real("SELECT base_salary FROM hr_employee WHERE id = 1"), 1500.5);
  EXPECT_EQ(b.texto("SELECT hire_date FROM hr_employee WHERE id = 1"), "2025-03-01T00:00:00Z");
}

TEST_F(RRHH, TheListSearchesAndPagesWithTheSalaryInTwoDecimals) {
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(b.postar("/hr/employee/save", empleado(fmt::format("E-{:03d}", i), fmt::format("V-{}", i))).status, 200);
  b.ejecutar("UPDATE hr_employee SET status = 2 WHERE code = 'E-003'");
  auto j = b.llamar("GET", "/hr/employee/list/data?draw=3").json();
  EXPECT_EQ(j["draw"], 3);
  EXPECT_EQ(j["recordsTotal"], 12);
  EXPECT_EQ(j["data"].size(), 10u);
  EXPECT_EQ(j["data"][0]["salary"], "1000.00");
  EXPECT_EQ(j["data"][0]["name"], "Ana Pérez");
  EXPECT_EQ(j["data"][2]["status"], "Egresado");
  j = b.llamar("GET", "/hr/employee/list/data?search%5Bvalue%5D=V-1&length=1000").json();
  EXPECT_EQ(j["recordsTotal"], 12);
  EXPECT_EQ(j["recordsFiltered"], 4);  // V-1, V-10, V-11, V-12
}

// Salaries are private: every HR and payroll route refuses a user whose
// role has no HR directory, also when called straight through the router
// as the JSON API does, without the middleware in front.
TEST_F(RRHH, EveryRouteRefusesAUserWithoutHRRights) {
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-001", "V-1")).status, 200);
  auto ajeno = usuarioCon("77", "crm");
  int vistas = 0;
  for (const auto& patron : b.srv->mux.patterns()) {
    SCOPED_TRACE(patron);
    const auto sp = patron.find(' ');
    const std::string metodo = patron.substr(0, sp);
    std::string path = patron.substr(sp + 1);
    if (auto p = path.find("{id}"); p != std::string::npos) path.replace(p, 4, "1");
    auto r = b.llamar(metodo, path, {{"employee_id", "1"}, {"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}},
                      ajeno);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.body.find("1000"), std::string::npos);
    ++vistas;
  }
  EXPECT_GE(vistas, 16);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_leave"), 0);
}

TEST_F(RRHH, EachDirectoryOpensItsOwnScreensOnly) {
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-001", "V-1")).status, 200);
  auto personal = usuarioCon("80", "hr_employee");
  EXPECT_EQ(b.llamar("GET", "/hr/employee/list/data", {}, personal).status, 200);
  EXPECT_EQ(b.llamar("GET", "/hr/tax-rates/data", {}, personal).status, 403);
  EXPECT_EQ(b.llamar("GET", "/hr/conceptos/data", {}, personal).status, 403);
  auto tasas = usuarioCon("81", "hr_tax_rates");
  EXPECT_EQ(b.llamar("GET", "/hr/tax-rates/data", {}, tasas).status, 200);
  EXPECT_EQ(b.llamar("GET", "/hr/employee/list/data", {}, tasas).status, 403);
  EXPECT_EQ(b.llamar("GET", "/hr/leave/data", {}, tasas).status, 403);
}

TEST_F(RRHH, RateVerificationNeedsTheRowAndAWellFormedDay) {
  SeedHR(*b.db(), 2026);
  struct Caso {
    const char *nombre, *code, *desde, *verificada;
    int status;
    const char* error;
  } casos[] = {
      {"fecha sin ceros", "FAOV", "2026-1-1", "1", 400, "Debe indicar el concepto y la fecha de vigencia"},
      {"sin código", "", "2026-01-01", "1", 400, "Debe indicar el concepto y la fecha de vigencia"},
      {"sin fila", "FAOV", "2026-02-01", "1", 404, "No existe esa tasa vigente"},
      {"false también valida", "FAOV", "2026-01-01", "false", 200, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = b.postar("/hr/tax-rates/verify", {{"concept_code", c.code}, {"effective_from", c.desde}, {"verified", c.verificada}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  EXPECT_EQ(b.entero("SELECT verified FROM tax_rate_table WHERE concept_code = 'FAOV'"), 1);
  ASSERT_EQ(b.postar("/hr/tax-rates/verify", {{"concept_code", "FAOV"}, {"effective_from", "2026-01-01"}, {"verified", "0"}}).status, 200);
  EXPECT_EQ(b.entero("SELECT verified FROM tax_rate_table WHERE concept_code = 'FAOV'"), 0);
  auto j = b.llamar("GET", "/hr/tax-rates/data?as_of=2026-02-30").json();  // an invalid day lists today's
  j = b.llamar("GET", "/hr/tax-rates/data?as_of=2026-05-01&search%5Bvalue%5D=IVSS").json();
  EXPECT_EQ(j["recordsTotal"], 7);
  EXPECT_EQ(j["recordsFiltered"], 2);
  EXPECT_EQ(j["data"][0]["effective_from"], "2026-01-01");
  EXPECT_EQ(j["data"][0]["effective_to"], "");
}

TEST_F(RRHH, ConceptsDeriveTheirSalaryCharacterFromTheirAttributes) {
  SeedHR(*b.db(), 2026);
  auto j = b.llamar("GET", "/hr/conceptos/data?draw=1").json();
  ASSERT_EQ(j["data"].size(), 11u);
  EXPECT_EQ(j["data"][1]["code"], "ISLR_RET");
  EXPECT_EQ(j["data"][1]["salarial"], "");
  EXPECT_EQ(j["data"][4]["code"], "BONO");
  EXPECT_EQ(j["data"][4]["salarial"], "salario_normal");
  Campos c{{"id", ""}, {"code", " bono_turnos "}, {"name", "Bono"}, {"kind", "earning"}, {"causa", "retribucion"},
           {"regularidad", "recurrente"}, {"moneda", "usd"}, {"soporte_requerido", "1"}};
  auto r = b.postar("/hr/conceptos/save", c);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT code || moneda FROM hr_payroll_concept WHERE id = ?", {r.json()["id"].get<std::string>()}),
            "BONO_TURNOSUSD");
  EXPECT_EQ(b.postar("/hr/conceptos/save", c).json()["error"], "Ya existe un concepto con ese código");
  c[0].second = r.json()["id"];
  EXPECT_EQ(b.postar("/hr/conceptos/save", c).status, 200);  // its own code
  c[0].second = "999";
  c[1].second = "OTRO";
  EXPECT_EQ(b.postar("/hr/conceptos/save", c).status, 404);
  c[0].second = "";
  c[1].second = std::string(31, 'A');
  EXPECT_EQ(b.postar("/hr/conceptos/save", c).json()["error"], "El código no puede superar 30 caracteres");
  c[1].second = "X";
  c[3].second = "Earning";
  EXPECT_EQ(b.postar("/hr/conceptos/save", c).json()["error"], "Tipo inválido: earning, deduction o employer_charge");
}

TEST_F(RRHH, LeaveIsStoredWithItsDaysAndCancelledTwice) {
  ASSERT_EQ(b.postar("/hr/employee/save", empleado("E-001", "V-1")).status, 200);
  auto r = b.postar("/hr/leave/save", {{"employee_id", "1"}, {"leave_type", "Vacacion"}, {"from_date", "2026-01-05"},
                                       {"to_date", "2026-01-05"}, {"paid", "0"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Ausencia registrada (1 días): la nómina la aplicará en su período.");
  struct Caso {
    const char *nombre, *emp, *desde;
    const char* error;
  } malos[] = {
      {"sin número", "x", "2026-01-05", "Hace falta el empleado"},
      {"cero", "0", "2026-01-05", "hace falta el empleado"},
      {"no existe", "9", "2026-01-05", "el empleado 9 no existe: sin filas"},
      {"fecha", "1", "2026-1-5", "las fechas van como AAAA-MM-DD"},
  };
  for (const auto& c : malos) {
    SCOPED_TRACE(c.nombre);
    auto m = b.postar("/hr/leave/save", {{"employee_id", c.emp}, {"from_date", c.desde}, {"to_date", "2026-01-06"}});
    EXPECT_EQ(m.status, 400);
    EXPECT_EQ(m.json()["error"], c.error);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_leave"), 1);
  EXPECT_EQ(b.postar("/hr/leave/cancel/1", {}).status, 200);
  EXPECT_EQ(b.postar("/hr/leave/cancel/1", {}).status, 200);
  auto noHay = b.postar("/hr/leave/cancel/7", {});
  EXPECT_EQ(noHay.status, 404);
  EXPECT_EQ(noHay.json()["error"], "La ausencia 7 no existe");
  auto j = b.llamar("GET", "/hr/leave/data?draw=1").json();
  EXPECT_EQ(j["data"][0]["status"], "Anulada");
  EXPECT_EQ(j["data"][0]["days"], 1);
  EXPECT_FALSE(j["data"][0]["paid"]);
}

}  // namespace
}  // namespace kovra::web

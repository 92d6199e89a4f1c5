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
  ASSERT_EQ(j["data"].size(), 12u);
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

// The department and the position of an employee are rows of their lists
// (active, or the ones the employee already had); what deserves a second
// look is saved with a warning.
TEST_F(RRHH, TheEmployeeSaveChecksItsListsAndWarnsOfALowSalaryOrAFutureHire) {
  b.ejecutar("INSERT INTO hr_department (id, name, code, status) VALUES (1, 'Ventas', 'VEN', 1), (2, 'Viejo', 'VIE', 0)");
  b.ejecutar("INSERT INTO hr_position (id, department_id, name, status) VALUES (1, 1, 'Vendedor', 1), (2, 1, 'Cerrado', 0)");
  struct Caso {
    const char *nombre, *campo, *valor;
    const char* error;
  } casos[] = {
      {"departamento inexistente", "department_id", "999", "El departamento 999 no existe o está inactivo"},
      {"departamento inactivo", "department_id", "2", "El departamento 2 no existe o está inactivo"},
      {"departamento ilegible", "department_id", "x", "El departamento no es válido, y llegó \"x\""},
      {"cargo inexistente", "position_id", "999", "El cargo 999 no existe o está inactivo"},
      {"cargo inactivo", "position_id", "2", "El cargo 2 no existe o está inactivo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Campos f = empleado("E-001", "V-1");
    f.push_back({c.campo, c.valor});
    auto r = b.postar("/hr/employee/save", f);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_employee"), 0);
  Campos f = empleado("E-001", "V-1");
  f.push_back({"department_id", "1"});
  f.push_back({"position_id", "1"});
  auto r = b.postar("/hr/employee/save", f);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.json().contains("warning"));
  // Deactivated since, they stay with the employee when the form is saved.
  b.ejecutar("UPDATE hr_department SET status = 0");
  b.ejecutar("UPDATE hr_position SET status = 0");
  f[0].second = "1";
  EXPECT_EQ(b.postar("/hr/employee/save", f).status, 200);
  EXPECT_EQ(b.texto("SELECT department_id || '/' || position_id FROM hr_employee"), "1/1");
  EXPECT_NE(b.llamar("GET", "/hr/employee/edit/1").body.find(">Ventas</option>"), std::string::npos);
  // Below the minimum wage, or hired after today: saved, with a warning.
  b.ejecutar("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('minimum_wage', '130.00')");
  Campos bajo = empleado("E-002", "V-2", "100");
  bajo[5].second = "2099-01-01";
  auto w = b.postar("/hr/employee/save", bajo);
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.json()["warning"], "El salario base (Bs. 100,00) está por debajo del salario mínimo vigente (Bs. 130,00): "
                                 "revise que sea correcto. La fecha de ingreso (01/01/2099) es posterior a hoy: la nómina no "
                                 "le paga ningún día antes de esa fecha.");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_employee"), 2);
}

// Departments and positions are listed, created, edited and deactivated
// from their screens; nothing is deleted.
TEST_F(RRHH, DepartmentsAndPositionsAreKeptFromTheirScreens) {
  SeedHR(*b.db(), 2026);
  auto d = b.postar("/hr/department/save", {{"name", " Producción "}, {"code", "PRO"}});
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(d.json()["msg"], "Departamento guardado");
  const std::int64_t dep = d.json()["id"];
  struct Caso {
    const char *nombre, *ruta;
    Campos campos;
    int status;
    const char* error;
  } casos[] = {
      {"departamento sin nombre", "/hr/department/save", {{"name", " "}}, 400, "El nombre del departamento es obligatorio"},
      {"departamento repetido", "/hr/department/save", {{"name", "producción"}}, 400,
       "Ya existe un departamento llamado producción"},
      {"código repetido", "/hr/department/save", {{"name", "Otro"}, {"code", "GEN"}}, 400,
       "Ya existe un departamento con el código GEN"},
      {"estado ilegible", "/hr/department/save", {{"name", "Otro"}, {"status", "2"}}, 400,
       "Estado inválido: 1 activo, 0 inactivo"},
      {"departamento desconocido", "/hr/department/save", {{"id", "999"}, {"name", "Otro"}}, 404,
       "Departamento no encontrado"},
      {"cargo sin nombre", "/hr/position/save", {{"name", ""}}, 400, "El nombre del cargo es obligatorio"},
      {"cargo en un departamento inexistente", "/hr/position/save", {{"name", "Jefe"}, {"department_id", "999"}}, 400,
       "El departamento 999 no existe o está inactivo"},
      {"salario ilegible", "/hr/position/save", {{"name", "Jefe"}, {"base_salary", "150%x"}}, 400,
       "El salario del cargo debe ser un monto desde 0 (por ejemplo 1.500,00), y llegó \"150%x\""},
      {"salario negativo", "/hr/position/save", {{"name", "Jefe"}, {"base_salary", "-1"}}, 400,
       "El salario del cargo debe ser un monto desde 0 (por ejemplo 1.500,00), y llegó \"-1\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = b.postar(c.ruta, c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_department"), 2);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_position"), 0);
  auto p = b.postar("/hr/position/save", {{"name", "Jefe de planta"}, {"department_id", std::to_string(dep)},
                                          {"base_salary", "1.500,50"}});
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(b.real("SELECT base_salary FROM hr_position"), 1500.5);
  // Edited and deactivated: the employee form no longer offers it.
  ASSERT_EQ(b.postar("/hr/department/save", {{"id", std::to_string(dep)}, {"name", "Planta"}, {"status", "0"}}).status, 200);
  EXPECT_EQ(b.texto("SELECT name || status FROM hr_department WHERE id = ?", {dep}), "Planta0");
  const std::string form = b.llamar("GET", "/hr/employee/add").body;
  EXPECT_EQ(form.find(">Planta</option>"), std::string::npos);
  EXPECT_NE(form.find(">General</option>"), std::string::npos);
  EXPECT_NE(form.find(">Jefe de planta</option>"), std::string::npos);
  auto lista = b.llamar("GET", "/hr/department/data").json();
  EXPECT_EQ(lista["rows"].size(), 2u);
  EXPECT_EQ(b.llamar("GET", "/hr/position").status, 200);
}

// A statutory rate is corrected by a new dated row: the earlier rows and
// the runs' fingerprints stay, the new one waits for its validation.
TEST_F(RRHH, ARateIsCorrectedByANewDatedRowThatWaitsForItsValidation) {
  SeedHR(*b.db(), 2026);
  b.ejecutar("UPDATE tax_rate_table SET verified = 1");
  auto antes = cargarTasas(*b.db(), "2026-03-31");
  ASSERT_TRUE(antes.has_value());
  const std::string huellaDeMarzo = rateVersion(*antes);
  Campos valido{{"concept_code", "ivss_employer"}, {"effective_from", "2026-04-01"}, {"rate_pct", "9,00"},
                {"base_kind", "salary"}, {"base_cap_sm", "5"}, {"legal_citation", "Ley del Seguro Social, art. 62"}};
  struct Caso {
    const char *nombre, *campo, *valor, *error;
  } casos[] = {
      {"concepto desconocido", "concept_code", "ISLR", "concepto de tasa desconocido: \"ISLR\""},
      {"no es posterior", "effective_from", "2026-01-01",
       "la nueva tasa de IVSS_EMPLOYER debe empezar después del 2026-01-01, el inicio de su fila más reciente: las "
       "filas anteriores no se modifican"},
      {"fecha mal escrita", "effective_from", "2026-4-1", "la fecha de vigencia debe tener el formato AAAA-MM-DD"},
      {"tasa fuera de rango", "rate_pct", "150", "la tasa va entre 0 y 100 %, y llegó 150.00"},
      {"tasa ilegible", "rate_pct", "nueve", "La tasa debe ser un número (por ejemplo 0,75), y llegó \"nueve\""},
      {"base desconocida", "base_kind", "gross", "la base es el salario del período o el salario mínimo"},
      {"tope negativo", "base_cap_sm", "-1", "el tope de la base va en salarios mínimos, de 0 (sin tope) a 999, y llegó -1.00"},
      {"sin fuente", "legal_citation", " ", "indique la fuente legal de la tasa (ley, gaceta o providencia)"},
      // A blank cap once meant "no cap" without anyone saying so.
      {"tope vacío", "base_cap_sm", " ", "Indique el tope de la base en salarios mínimos (por ejemplo 5), o «sin tope»"},
      {"tope ilegible", "base_cap_sm", "cinco", "El tope de la base debe ser un número (por ejemplo 0,75), y llegó \"cinco\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Campos f = valido;
    for (auto& [k, v] : f)
      if (k == c.campo) v = c.valor;
    auto r = b.postar("/hr/tax-rates/save", f);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM tax_rate_table"), 7);
  auto r = b.postar("/hr/tax-rates/save", valido);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT label || '|' || rate_pct || '|' || applies_to || '|' || base_cap_sm || '|' || verified FROM "
                    "tax_rate_table WHERE concept_code = 'IVSS_EMPLOYER' AND effective_from = '2026-04-01'"),
            "Aporte patronal al IVSS (9% + 21%)|9|employer|5|0");
  // March keeps its rates and fingerprint; from April the new row applies
  // and blocks publication until it is validated.
  auto marzo = cargarTasas(*b.db(), "2026-03-31");
  ASSERT_TRUE(marzo.has_value());
  EXPECT_EQ(rateVersion(*marzo), huellaDeMarzo);
  auto abril = tasasSinVerificar(*b.db(), "2026-04-15");
  ASSERT_TRUE(abril.has_value());
  ASSERT_EQ(abril->size(), 1u);
  EXPECT_EQ(abril->front().Code, "IVSS_EMPLOYER");
  EXPECT_DOUBLE_EQ(abril->front().RatePct, 9);
  auto lista = b.llamar("GET", "/hr/tax-rates/data?as_of=2026-04-15&search%5Bvalue%5D=IVSS_EMPLOYER").json();
  EXPECT_EQ(lista["data"].back()["base"], "Salario del período (tope 5 salarios mínimos)");
}

// A rate row without a cap says so ("sin tope"); a mistyped row is ended
// from the screen, and the concept's earlier row rules again after its last
// day. A row ended the day before it starts never ruled.
TEST_F(RRHH, AMistypedRateRowIsEndedAndTheEarlierRowRulesAgain) {
  SeedHR(*b.db(), 2026);
  auto nueva = [&](const char* desde, const char* pct, const char* tope) {
    return b.postar("/hr/tax-rates/save", {{"concept_code", "IVSS_EMPLOYER"}, {"effective_from", desde}, {"rate_pct", pct},
                                           {"base_kind", "salary"}, {"base_cap_sm", tope}, {"legal_citation", "Ley"}});
  };
  auto tasa = [&](const char* dia) {
    auto t = cargarTasas(*b.db(), dia);
    return t ? (*t)["IVSS_EMPLOYER"].RatePct : -1;
  };
  auto terminar = [&](const char* desde, const char* hasta) {
    return b.postar("/hr/tax-rates/end",
                    {{"concept_code", "ivss_employer"}, {"effective_from", desde}, {"effective_to", hasta}});
  };
  const double sembrada = tasa("2026-03-01");
  ASSERT_EQ(nueva("2026-03-20", "11", "Sin tope").status, 200);
  EXPECT_EQ(b.texto("SELECT base_cap_sm FROM tax_rate_table WHERE effective_from = '2026-03-20'"), "0");
  auto lista = b.llamar("GET", "/hr/tax-rates/data?as_of=2026-03-25&search%5Bvalue%5D=IVSS_EMPLOYER").json();
  EXPECT_EQ(lista["data"].back()["base"], "Salario del período (sin tope)");
  EXPECT_DOUBLE_EQ(tasa("2026-03-25"), 11);
  // Too early, and a row that is not there.
  auto r = terminar("2026-03-20", "2026-03-18");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "la fila de IVSS_EMPLOYER empieza el 2026-03-20: puede terminar como muy pronto el 2026-03-19 (la fila nunca "
            "rige)");
  EXPECT_EQ(terminar("2026-03-21", "2026-03-30").status, 404);
  // Ended on the 30th: the seeded rate rules again from the 31st.
  ASSERT_EQ(terminar("2026-03-20", "2026-03-30").status, 200);
  EXPECT_DOUBLE_EQ(tasa("2026-03-30"), 11);
  EXPECT_DOUBLE_EQ(tasa("2026-03-31"), sembrada);
  EXPECT_EQ(nueva("2026-03-20", "10", "5").status, 400);
  // Withdrawn (it never ruled); its correction starts after it.
  ASSERT_EQ(terminar("2026-03-20", "2026-03-19").status, 200);
  EXPECT_DOUBLE_EQ(tasa("2026-03-25"), sembrada);
  ASSERT_EQ(nueva("2026-03-21", "10", "5").status, 200);
  EXPECT_DOUBLE_EQ(tasa("2026-03-20"), sembrada);
  EXPECT_DOUBLE_EQ(tasa("2026-03-25"), 10);
}

// The ISLR table is entered from the bottom up, each bracket where the one
// below ends, the last one open; only its top bracket may be taken out.
TEST_F(RRHH, TheISLRTableIsEnteredFromTheBottomUp) {
  auto tramo = [&](const char* desde, const char* hasta, const char* pct) {
    return b.postar("/hr/islr/save",
                    {{"effective_from", "2026-01-01"}, {"from_ut", desde}, {"to_ut", hasta}, {"pct", pct}});
  };
  struct Caso {
    const char *nombre, *desde, *hasta, *pct, *error;
  } casos[] = {
      {"no empieza en 0", "10", "50", "0", "los tramos se cargan de abajo hacia arriba y sin huecos: este debe empezar en 0.00 UT"},
      {"termina antes de empezar", "0", "0,5", "0", nullptr},
      {"porcentaje fuera de rango", "0", "50", "101", "el porcentaje va entre 0 y 100, y llegó 101.00"},
      {"límite ilegible", "0", "cincuenta", "0", "El fin del tramo debe ser un número (por ejemplo 1.000,00), y llegó \"cincuenta\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (!c.error) continue;
    auto r = tramo(c.desde, c.hasta, c.pct);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  ASSERT_EQ(tramo("0", "1.000", "0").status, 200);  // 1.000 reads as 1 UT: the one reader's lone point
  EXPECT_EQ(tramo("2", "50", "6").json()["error"],
            "los tramos se cargan de abajo hacia arriba y sin huecos: este debe empezar en 1.00 UT");
  EXPECT_EQ(tramo("1", "0,5", "6").json()["error"], "el tramo termina (0.50 UT) antes de empezar (1.00 UT)");
  ASSERT_EQ(tramo("1", "50", "6").status, 200);
  ASSERT_EQ(tramo("50", "", "9").status, 200);
  EXPECT_EQ(tramo("100", "", "12").json()["error"],
            "la tabla vigente desde el 2026-01-01 ya termina en un tramo abierto: retírelo antes de añadir otro encima");
  auto tramos = cargarTramosISLR(*b.db(), "tipo1", "2026-02-01");
  ASSERT_TRUE(tramos.has_value());
  ASSERT_EQ(tramos->size(), 3u);
  EXPECT_DOUBLE_EQ(tramos->back().ToUT, 0);
  // Only the top bracket is taken out.
  EXPECT_EQ(b.postar("/hr/islr/retire/1", {}).json()["error"],
            "retire primero los tramos de arriba: la tabla quedaría con un hueco");
  EXPECT_EQ(b.postar("/hr/islr/retire/3", {}).status, 200);
  EXPECT_EQ(b.postar("/hr/islr/retire/3", {}).status, 404);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM islr_bracket WHERE status = 1"), 2);
  auto j = b.llamar("GET", "/hr/islr/data").json();
  EXPECT_EQ(j["rows"].size(), 2u);
}

// The run page shows what the run owes per concept and per institution, and
// each payslip prints on its own with what a payslip must carry.
TEST_F(RRHH, EachPayslipPrintsAloneAndTheRunSaysWhatEachInstitutionIsOwed) {
  SeedHR(*b.db(), 2026);
  b.ejecutar("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('minimum_wage', '130.00')");
  b.ejecutar("INSERT INTO hr_position (id, department_id, name, status) VALUES (1, 1, 'Cajera', 1)");
  Campos f = empleado("E-001", "V-12345678", "1000");
  f.push_back({"position_id", "1"});
  f.push_back({"department_id", "1"});
  ASSERT_EQ(b.postar("/hr/employee/save", f).status, 200);
  auto r = b.postar("/hr/payroll/run", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string vista = b.llamar("GET", "/hr/payroll/view/1").body;
  for (const char* texto : {"Lo que se debe a cada institución", "<td>IVSS</td>", "<td>BANAVIH</td>", "<td>INCES</td>",
                            "href=\"/hr/payroll/recibo/1\"", ">Imprimir</a>"})
    EXPECT_NE(vista.find(texto), std::string::npos) << texto;
  EXPECT_EQ(vista.find("INCEPS <small"), std::string::npos) << "el código no se repite junto a su nombre";
  const std::string recibo = b.llamar("GET", "/hr/payroll/recibo/1").body;
  for (const char* texto : {"RECIBO DE PAGO", "V-12345678", "Cajera", "01/03/2025", "Firma del trabajador", "RIF:",
                            "Período: 01/01/2026 al 15/01/2026"})
    EXPECT_NE(recibo.find(texto), std::string::npos) << texto;
  EXPECT_EQ(recibo.find("<aside"), std::string::npos) << "el recibo se imprime sin el menú";
  EXPECT_EQ(b.llamar("GET", "/hr/payroll/recibo/99").status, 404);
}

}  // namespace
}  // namespace kovra::web

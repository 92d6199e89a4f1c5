#include "interfaces/web/hr/hr.h"

#include <gtest/gtest.h>

#include "interfaces/web/hr/hr_test_support.h"

namespace kovra::web {
namespace {

using test::Campos;

// A worked company, period 1 to 15 January 2026, UT = 9.00, minimum wage
// 130.00. Rates (verified): worker IVSS 4 %; employer IVSS 9 %, FAOV 1 % of
// the minimum wage, BPSI 0.5 %. ISLR tipo1: 0–50 UT 0 %, 50–100 UT 6 %,
// above 100 UT 9 %.
//   E-001 Ana, fortnightly, 1000.00 a month → base 500.00; 55.56 UT:
//     ISLR 5.56 × 6 % = 0.3336 → 0.33 UT × 9 = 2.97; IVSS 20.00;
//     net 477.03; employer 45.00 + 1.30 + 2.50 = 48.80.
//   E-002 Beto, paid by the hour: salary 0 and 300.00 of hours (fixed) →
//     charged on gross 300.00; no ISLR (0 UT); IVSS 12.00; net 288.00;
//     employer 27.00 + 1.30 + 1.50 = 29.80.
//   E-003 Carla, monthly, 3000.00, bonus 10 %, unpaid leave 13..17 Jan
//     (3 of 15 days in the period) → base 2400.00, bonus 240.00; ISLR on
//     333.33 UT (leave not included): 50 × 6 % + 233.33 × 9 % = 23.9997
//     → 24.00 UT × 9 = 216.00; IVSS 96.00; net 2640 − 312 = 2328.00;
//     employer 216.00 + 1.30 + 12.00 = 229.30.
//   E-004, inactive, is not paid.
// Run totals: gross 3440.00, deductions 346.97, net 3093.03, employer 307.90.
class Nomina : public ::testing::Test {
 protected:
  Nomina() {
    b.ejecutar("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('ut_value', '9.00'), ('minimum_wage', '130')");
    auto tasa = [&](const char* code, double pct, const char* base, const char* aplica) {
      b.ejecutar("INSERT INTO tax_rate_table (concept_code, label, rate_pct, base_kind, applies_to, effective_from, "
                 "legal_citation, verified, status) VALUES (?, ?, ?, ?, ?, '2026-01-01', 'Ley', 1, 1)",
                 {code, code, pct, base, aplica});
    };
    tasa("IVSS_WORKER", 4, "salary", "worker");
    tasa("IVSS_EMPLOYER", 9, "salary", "employer");
    tasa("FAOV", 1, "salary_min", "employer");
    tasa("BPSI", 0.5, "salary", "employer");
    b.ejecutar("INSERT INTO islr_bracket (bracket_type, from_ut, to_ut, pct, effective_from) VALUES "
               "('tipo1', 0, 50, 0, '2026-01-01'), ('tipo1', 50, 100, 6, '2026-01-01'), ('tipo1', 100, NULL, 9, '2026-01-01')");
    b.ejecutar("INSERT INTO hr_payroll_concept (id, code, name, kind) VALUES (1, 'BONO', 'Bono', 'earning'), "
               "(2, 'HORA_EXTRA', 'Horas', 'earning')");
    empleado(1, "E-001", "Ana", 1000, "quincenal", 1);
    empleado(2, "E-002", "Beto", 0, "quincenal", 1);
    empleado(3, "E-003", "Carla", 3000, "mensual", 1);
    empleado(4, "E-004", "Dora", 5000, "quincenal", 0);
    b.ejecutar("INSERT INTO hr_salary_assignment (employee_id, concept_id, amount, is_percentage, period) VALUES "
               "(2, 2, 300, 0, 'quincenal'), (3, 1, 10, 1, 'mensual'), (3, 2, 50, 0, 'quincenal')");
    b.ejecutar("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid, status) VALUES "
               "(3, 'permiso', '2026-01-13', '2026-01-17', 5, 0, 1), (1, 'vacacion', '2026-01-02', '2026-01-03', 2, 1, 1), "
               "(1, 'permiso', '2026-01-05', '2026-01-09', 5, 0, 0)");
  }
  void empleado(int id, const char* code, const char* nombre, double salario, const char* freq, int estado) {
    b.ejecutar("INSERT INTO hr_employee (id, code, national_id, first_name, hire_date, base_salary, pay_frequency, "
               "status) VALUES (?, ?, ?, ?, '2025-01-01', ?, ?, ?)",
               {id, code, code, nombre, salario, freq, estado});
  }
  test::Respuesta guardar(Campos extra = {}) {
    Campos f{{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}, {"frequency", " quincenal "}};
    for (auto& e : extra) f.push_back(e);
    return b.postar("/payroll/run/save", f);
  }
  double item(std::int64_t run, int emp, const char* code) {
    return b.real("SELECT IFNULL(SUM(amount), 0) FROM hr_payroll_item WHERE run_id = ? AND employee_id = ? AND "
                  "concept_code = ?",
                  {run, emp, code});
  }
  test::BaseRRHH b;
};

TEST_F(Nomina, TheServiceMatchesTheHandComputationToTheCent) {
  b.ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["employee_count"], 3);
  EXPECT_EQ(j["total_gross"], "3440.00");
  EXPECT_EQ(j["total_deductions"], "346.97");
  EXPECT_EQ(j["total_net"], "3093.03");
  EXPECT_EQ(j["total_employer"], "307.90");
  EXPECT_FALSE(j.contains("warning"));
  const std::int64_t run = j["run_id"];
  struct Linea {
    int emp;
    const char* code;
    double monto;
  } lineas[] = {
      {1, "SALARIO", 500},     {1, "ISLR_RET", 2.97},  {1, "IVSS_WORKER", 20},   {1, "IVSS_EMPLOYER", 45},
      {1, "FAOV", 1.30},       {1, "BPSI", 2.50},      {2, "SALARIO", 0},        {2, "HORA_EXTRA", 300},
      {2, "ISLR_RET", 0},      {2, "IVSS_WORKER", 12}, {3, "SALARIO", 2400},     {3, "BONO", 240},
      {3, "HORA_EXTRA", 0},    {3, "ISLR_RET", 216},   {3, "IVSS_WORKER", 96},   {3, "IVSS_EMPLOYER", 216},
      {3, "BPSI", 12},         {4, "SALARIO", 0},
  };
  for (const auto& l : lineas) {
    SCOPED_TRACE(fmt::format("{} {}", l.emp, l.code));
    EXPECT_DOUBLE_EQ(item(run, l.emp, l.code), l.monto);
  }
  EXPECT_DOUBLE_EQ(b.real("SELECT base_amount FROM hr_payroll_item WHERE employee_id = 3 AND concept_code = 'ISLR_RET'"),
                   2999.97);
  EXPECT_DOUBLE_EQ(b.real("SELECT net_pay FROM hr_payslip WHERE employee_id = 3"), 2328);
  // Two pending vouchers whatever the approval setting, debiting salaries.
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '" + std::to_string(run) +
                     "' AND isApproved = 0 AND status = 0 AND Vtype = 'JV'"),
            2);
  EXPECT_DOUBLE_EQ(b.real("SELECT SUM(Debit) FROM acc_vaucher WHERE referenceNo = ?", {std::to_string(run)}),
                   3093.03 + 307.90);
  EXPECT_DOUBLE_EQ(b.real("SELECT SUM(Credit) FROM acc_vaucher WHERE referenceNo = ?", {std::to_string(run)}), 0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE RevCodde = 0 OR COAID = 0"), 0);
  EXPECT_EQ(b.texto("SELECT VDate FROM acc_vaucher LIMIT 1").substr(0, 10), "2026-01-15");
  // The payslip route sums what was stored.
  auto p = b.postar("/payroll/payslip/3", {}).json();
  EXPECT_EQ(p["payslip"]["gross"], "2640.00");
  EXPECT_EQ(p["payslip"]["deductions"], "312.00");
  EXPECT_EQ(p["payslip"]["net_pay"], "2328.00");
}

// The HR pages pay every active employee with no leave reduction.
TEST_F(Nomina, TheHRPageRunIgnoresLeaveAndNeedsAVerifiedSetToPublish) {
  auto r = b.postar("/hr/payroll/run", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}, {"frequency", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Carla: 3000 + 300 bonus, ISLR 216, IVSS 120 → net 2964.
  EXPECT_EQ(r.json()["total_net"], "3729.03");  // 477.03 + 288 + 2964
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
  b.ejecutar("UPDATE tax_rate_table SET verified = 0 WHERE concept_code = 'FAOV'");
  auto p = b.postar("/hr/payroll/post/1", {});
  EXPECT_EQ(p.status, 409);
  EXPECT_EQ(p.json()["error"], "No se puede publicar: 1 tasa(s) sin verificar (FAOV). Valídelas en RRHH > Tasas para "
                               "poder publicar esta nómina.");
  b.ejecutar("UPDATE tax_rate_table SET verified = 1");
  EXPECT_EQ(b.postar("/hr/payroll/post/1", {}).status, 200);
  EXPECT_EQ(b.postar("/hr/payroll/post/1", {}).json()["error"], "la corrida ya fue publicada");
  auto otra = b.postar("/hr/payroll/run", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}});
  EXPECT_EQ(otra.json()["error"], "ya existe una nómina PUBLICADA para el período 2026-01-01 a 2026-01-15");
  EXPECT_EQ(guardar().status, 409);
  EXPECT_EQ(b.postar("/hr/payroll/cancel/1", {}).status, 200);
  EXPECT_EQ(b.postar("/hr/payroll/cancel/1", {}).json()["error"], "la corrida no existe o ya estaba cancelada");
  b.ejecutar("DELETE FROM fiscal_setting WHERE `key` = 'ut_value'");
  EXPECT_EQ(b.postar("/hr/payroll/run", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}}).json()["error"],
            "no hay valor de UT configurado; la retención de ISLR no puede calcularse");
  // The service computes without ISLR instead.
  auto s = guardar();
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_item WHERE concept_code = 'ISLR_RET' AND run_id = " +
                     std::to_string(s.json()["run_id"].get<std::int64_t>())),
            0);
}

// A period reaches the ledger once: saving it again replaces the earlier
// draft's pending vouchers (and cancels that draft); approved vouchers stop
// the new save.
TEST_F(Nomina, SavingAPeriodAgainReplacesItsPendingVouchers) {
  ASSERT_EQ(guardar().status, 200);
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run = std::to_string(r.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 2);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '" + run + "'"), 2);
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = 1"), "cancelled");
  EXPECT_DOUBLE_EQ(b.real("SELECT SUM(Debit) FROM acc_vaucher"), 3093.03 + 307.90);
  // A run cancelled on the HR pages keeps its vouchers until the period is
  // saved again, which replaces them too.
  ASSERT_EQ(b.postar("/hr/payroll/cancel/" + run, {}).status, 200);
  auto otra = guardar();
  ASSERT_EQ(otra.status, 200) << otra.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 2);
  const std::string nueva = std::to_string(otra.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = '" + nueva + "'"), 2);
  // Another period keeps its own vouchers.
  ASSERT_EQ(b.postar("/payroll/run/save", {{"period_from", "2026-01-16"}, {"period_to", "2026-01-31"}}).status, 200);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 4);
  b.ejecutar("UPDATE acc_vaucher SET isApproved = 1, status = 1 WHERE referenceNo = '" + nueva + "'");
  auto n = guardar();
  EXPECT_EQ(n.status, 409) << n.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 4);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), 4);
}

TEST_F(Nomina, AClosedMonthStoresNothing) {
  b.ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202601', 'closed', 'x', '1')");
  auto r = guardar();
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with("No se pudo generar el asiento de pago: ")) << r.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), 0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payslip"), 0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
}

TEST_F(Nomina, TheEmployeeFilterKeepsActiveIdsOnly) {
  auto r = guardar({{"employee_ids", "3"}, {"employee_ids", " 1 "}, {"employee_ids", "x"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["employee_count"], 2);
  EXPECT_EQ(guardar({{"employee_ids", "4"}}).json()["error"], "No hay empleados para liquidar");
  EXPECT_EQ(guardar({{"employee_ids", "0"}}).json()["employee_count"], 3);
  auto l = b.postar("/payroll/run/list", {{"search[value]", "draft"}}).json();
  EXPECT_EQ(l["recordsTotal"], 2);
  EXPECT_EQ(l["recordsFiltered"], 1);  // the first draft was replaced
}

}  // namespace
}  // namespace kovra::web

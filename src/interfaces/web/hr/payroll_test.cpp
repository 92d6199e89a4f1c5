#include "interfaces/web/hr/hr.h"

#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/hr/hr_test_support.h"
#include "interfaces/web/ledger/ledger.h"

namespace kovra::web {
namespace {

using test::Campos;

// A worked company, period 1 to 15 January 2026 (half a month for everyone),
// UT = 9.00, minimum wage 130.00 (65.00 for the fortnight). Rates
// (verified): worker IVSS 4 %, FAOV 1 %, RPE 0.5 %; employer IVSS 9 %,
// FAOV 1 % of the minimum wage, BPSI 0.5 %. ISLR tipo1: 0–50 UT 0 %,
// 50–100 UT 6 %, above 100 UT 9 %.
//   E-001 Ana, fortnightly, 1000.00 a month → base 500.00; 55.56 UT:
//     ISLR 5.56 × 6 % = 0.3336 → 0.33 UT × 9 = 2.97; IVSS 20.00, FAOV
//     5.00, RPE 2.50; net 469.53; employer 45.00 + 0.65 + 2.50 = 48.15.
//   E-002 Beto, paid by the hour: salary 0 and 300.00 of hours (fixed) →
//     charged on gross 300.00; no ISLR (0 UT); IVSS 12.00, FAOV 3.00, RPE
//     1.50; net 283.50; employer 27.00 + 0.65 + 1.50 = 29.15.
//   E-003 Carla, monthly, 3000.00 → 1500.00 in the fortnight, bonus 10 %,
//     unpaid leave 13..17 Jan (3 of 15 days in the period) → base 1200.00,
//     bonus 120.00; ISLR on 166.67 UT (leave not included): 50 × 6 % +
//     66.67 × 9 % = 9.0003 → 9.00 UT × 9 = 81.00; IVSS 48.00, FAOV 12.00,
//     RPE 6.00; net 1320 − 147 = 1173.00; employer 108.00 + 0.65 + 6.00 =
//     114.65.
//   E-004, inactive, is not paid.
// Run totals: gross 2120.00, deductions 193.97, net 1926.03, employer 191.95.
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
    tasa("FAOV_WORKER", 1, "salary", "worker");
    tasa("RPE_WORKER", 0.5, "salary", "worker");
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
  // Approves every voucher of run `run` as the accountant would.
  bool aprobarCorrida(std::int64_t run) {
    auto filas = b.db()->query("SELECT DISTINCT VNo FROM acc_vaucher WHERE referenceNo = ?", {std::to_string(run)});
    if (!filas) return false;
    for (const auto& f : *filas)
      if (auto st = approveVoucher(b.db(), f["VNo"].text(), "1"); !st) {
        ADD_FAILURE() << st.error().message();
        return false;
      }
    return true;
  }
  // Debits less credits of an account in the ledger (approved postings).
  double saldo(std::int64_t cuenta) {
    return b.real("SELECT IFNULL(SUM(Debit), 0) - IFNULL(SUM(Credit), 0) FROM acc_transaction WHERE COAID = ?",
                  {std::to_string(cuenta)});
  }
  test::BaseRRHH b;
};

TEST_F(Nomina, TheServiceMatchesTheHandComputationToTheCent) {
  b.ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["employee_count"], 3);
  EXPECT_EQ(j["total_gross"], "2120.00");
  EXPECT_EQ(j["total_deductions"], "193.97");
  EXPECT_EQ(j["total_net"], "1926.03");
  EXPECT_EQ(j["total_employer"], "191.95");
  EXPECT_FALSE(j.contains("warning"));
  const std::int64_t run = j["run_id"];
  struct Linea {
    int emp;
    const char* code;
    double monto;
  } lineas[] = {
      {1, "SALARIO", 500},      {1, "ISLR_RET", 2.97},    {1, "IVSS_WORKER", 20},  {1, "FAOV_WORKER", 5},
      {1, "RPE_WORKER", 2.5},   {1, "IVSS_EMPLOYER", 45}, {1, "FAOV", 0.65},       {1, "BPSI", 2.50},
      {2, "SALARIO", 0},        {2, "HORA_EXTRA", 300},   {2, "ISLR_RET", 0},      {2, "IVSS_WORKER", 12},
      {2, "FAOV_WORKER", 3},    {2, "RPE_WORKER", 1.5},   {2, "FAOV", 0.65},       {3, "SALARIO", 1200},
      {3, "BONO", 120},         {3, "HORA_EXTRA", 0},     {3, "ISLR_RET", 81},     {3, "IVSS_WORKER", 48},
      {3, "FAOV_WORKER", 12},   {3, "RPE_WORKER", 6},     {3, "IVSS_EMPLOYER", 108}, {3, "FAOV", 0.65},
      {3, "BPSI", 6},           {4, "SALARIO", 0},
  };
  for (const auto& l : lineas) {
    SCOPED_TRACE(fmt::format("{} {}", l.emp, l.code));
    EXPECT_DOUBLE_EQ(item(run, l.emp, l.code), l.monto);
  }
  EXPECT_DOUBLE_EQ(b.real("SELECT base_amount FROM hr_payroll_item WHERE employee_id = 3 AND concept_code = 'ISLR_RET'"),
                   1500.03);
  EXPECT_DOUBLE_EQ(b.real("SELECT base_amount FROM hr_payroll_item WHERE employee_id = 1 AND concept_code = 'FAOV'"),
                   65);
  EXPECT_DOUBLE_EQ(b.real("SELECT net_pay FROM hr_payslip WHERE employee_id = 3"), 1173);
  // Two pending vouchers whatever the approval setting, each balanced on
  // detail accounts: the gross to salaries, the net to cash, each
  // withholding to its liability, the employer's charges to 413.
  const std::string ref = std::to_string(run);
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '" + ref +
                     "' AND Vtype = 'JV'"),
            2);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE isApproved <> 0 OR status <> 0"), 0);
  struct Asiento {
    std::int64_t cuenta;
    double debe, haber;
  } asientos[] = {{4020501, 2120 + 191.95, 0}, {1020101, 0, 1926.03}, {5020703, 0, 83.97},
                  {5020704, 0, 80 + 20 + 10},  {413, 0, 191.95}};
  for (const auto& a : asientos) {
    SCOPED_TRACE(a.cuenta);
    EXPECT_NEAR(b.real("SELECT IFNULL(SUM(Debit), 0) FROM acc_vaucher WHERE COAID = ?", {a.cuenta}), a.debe, 1e-9);
    EXPECT_NEAR(b.real("SELECT IFNULL(SUM(Credit), 0) FROM acc_vaucher WHERE COAID = ?", {a.cuenta}), a.haber, 1e-9);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM (SELECT VNo FROM acc_vaucher GROUP BY VNo HAVING ROUND(SUM(Debit) - "
                     "SUM(Credit), 2) <> 0)"),
            0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher v WHERE EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = "
                     "CAST(v.COAID AS TEXT))"),
            0);
  EXPECT_EQ(b.texto("SELECT VDate FROM acc_vaucher LIMIT 1").substr(0, 10), "2026-01-15");
  // The payslip route sums what was stored.
  auto p = b.postar("/payroll/payslip/3", {}).json();
  EXPECT_EQ(p["payslip"]["gross"], "1320.00");
  EXPECT_EQ(p["payslip"]["deductions"], "147.00");
  EXPECT_EQ(p["payslip"]["net_pay"], "1173.00");
  // Approved, the books carry the gross and the employer's charges as
  // salary expense and what is owed as liabilities.
  ASSERT_TRUE(aprobarCorrida(run));
  EXPECT_NEAR(saldo(4020501), 2311.95, 1e-9);
  EXPECT_NEAR(saldo(413), -191.95, 1e-9);
  EXPECT_NEAR(saldo(1020101), -1926.03, 1e-9);
}

// The HR pages pay every active employee with no leave reduction.
TEST_F(Nomina, TheHRPageRunIgnoresLeaveAndNeedsAVerifiedSetToPublish) {
  auto r = b.postar("/hr/payroll/run", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}, {"frequency", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Carla: 1500 + 150 bonus, ISLR 81, IVSS 60, FAOV 15, RPE 7.50 → net 1486.50.
  EXPECT_EQ(r.json()["total_net"], "2239.53");  // 469.53 + 283.50 + 1486.50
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
            "no hay valor de UT configurado; la retención de ISLR no puede calcularse: regístrelo en Configuración → "
            "Ajustes Fiscales");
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
  auto vouchers = [&](const std::string& donde = "1 = 1") {
    return b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE " + donde);
  };
  ASSERT_EQ(guardar().status, 200);
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run = std::to_string(r.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(vouchers(), 2);
  EXPECT_EQ(vouchers("referenceNo = '" + run + "'"), 2);
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = 1"), "cancelled");
  EXPECT_NEAR(b.real("SELECT SUM(Debit) FROM acc_vaucher"), 2120 + 191.95, 1e-9);
  // Cancelling a run takes its pending vouchers with it.
  ASSERT_EQ(b.postar("/hr/payroll/cancel/" + run, {}).status, 200);
  EXPECT_EQ(vouchers(), 0);
  auto otra = guardar();
  ASSERT_EQ(otra.status, 200) << otra.body;
  const std::string nueva = std::to_string(otra.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(vouchers("referenceNo = '" + nueva + "'"), 2);
  // Another period keeps its own vouchers.
  ASSERT_EQ(b.postar("/payroll/run/save", {{"period_from", "2026-01-16"}, {"period_to", "2026-01-31"}}).status, 200);
  EXPECT_EQ(vouchers(), 4);
  ASSERT_TRUE(aprobarCorrida(std::stoll(nueva)));
  auto n = guardar();
  EXPECT_EQ(n.status, 409) << n.body;
  EXPECT_EQ(vouchers(), 4);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), 4);
}

// Cancelling takes a run out of the books in one transaction: approved
// vouchers get approved reversals (every account nets to nothing), pending
// ones are deleted; a month closed since refuses it and changes nothing.
TEST_F(Nomina, CancellingReversesApprovedVouchersAndDeletesPendingOnes) {
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::int64_t run = r.json()["run_id"];
  const std::string ref = std::to_string(run);
  // The pay voucher approved, the employer's left pending.
  const std::string pago = b.texto("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND ledgerComment LIKE "
                                   "'%net pay' LIMIT 1",
                                   {ref});
  ASSERT_TRUE(approveVoucher(b.db(), pago, "1").has_value());
  EXPECT_NEAR(saldo(4020501), 2120, 1e-9);
  // A closed month: refused with its reason, nothing touched.
  b.ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202601', 'closed', 'x', '1')");
  auto cerrado = b.postar("/hr/payroll/cancel/" + ref, {});
  EXPECT_EQ(cerrado.status, 409) << cerrado.body;
  EXPECT_NE(cerrado.json()["error"].get<std::string>().find("202601"), std::string::npos) << cerrado.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "draft");
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"), 2);
  b.ejecutar("DELETE FROM acc_period_close");
  auto c = b.postar("/hr/payroll/cancel/" + ref, {});
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "cancelled");
  // The employer's pending voucher is gone; the pay voucher stays, beside
  // its approved reversal.
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE ledgerComment LIKE '%employer charges%'"), 0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '" + pago + "' AND isApproved = 1"), 6);
  const std::string reverso = b.texto("SELECT VNo FROM acc_vaucher WHERE ledgerComment = ?", {"Reverso de " + pago});
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '" + reverso + "' AND isApproved = 1 AND "
                     "referenceNo = '" + ref + "'"),
            6);
  for (std::int64_t cuenta : {4020501, 1020101, 5020703, 5020704, 413}) EXPECT_NEAR(saldo(cuenta), 0, 1e-9) << cuenta;
  EXPECT_EQ(b.postar("/hr/payroll/cancel/" + ref, {}).json()["error"], "la corrida no existe o ya estaba cancelada");
  // The ledger never reverses a voucher twice.
  db::DB db = b.db();
  auto tx = db->begin();
  ASSERT_TRUE(tx.has_value());
  auto otra = contraAsientoTx(*tx, pago, {});
  ASSERT_FALSE(otra.has_value());
  EXPECT_EQ(otra.error().status(), 409);
}

// Nobody is paid twice for one day: a run is neither published nor saved
// with vouchers while a published run of an overlapping period pays one of
// its employees, whatever either run's frequency.
TEST_F(Nomina, AnOverlappingPublishedRunStopsPublishingAndSaving) {
  auto hr = [&](const char* desde, const char* hasta, const char* freq = "quincenal") {
    return b.postar("/hr/payroll/run", {{"period_from", desde}, {"period_to", hasta}, {"frequency", freq}});
  };
  // A month published on the HR pages.
  auto mes = hr("2026-02-01", "2026-02-28", "mensual");
  ASSERT_EQ(mes.status, 200) << mes.body;
  const std::string idMes = std::to_string(mes.json()["run_id"].get<std::int64_t>());
  ASSERT_EQ(b.postar("/hr/payroll/post/" + idMes, {}).status, 200);
  // A fortnight inside it: its draft may be computed, not published.
  auto quincena = hr("2026-02-16", "2026-02-28");
  ASSERT_EQ(quincena.status, 200) << quincena.body;
  auto p = b.postar("/hr/payroll/post/" + std::to_string(quincena.json()["run_id"].get<std::int64_t>()), {});
  EXPECT_EQ(p.status, 409) << p.body;
  EXPECT_EQ(p.json()["error"], "El período 2026-02-16 a 2026-02-28 se solapa con la corrida #" + idMes +
                                   " (2026-02-01 a 2026-02-28), ya publicada, que también paga a E-001 Ana: nadie "
                                   "cobra dos veces el mismo día. Cancele esa corrida o ajuste el período.");
  // The run service refuses the overlap too, and stores nothing.
  const auto antes = b.contar("SELECT COUNT(*) FROM hr_payroll_run");
  auto s = b.postar("/payroll/run/save", {{"period_from", "2026-01-20"}, {"period_to", "2026-02-03"}, {"employee_ids", "3"}});
  EXPECT_EQ(s.status, 409) << s.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), antes);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
  // The days before the month are free; once the month is cancelled the
  // fortnight publishes.
  EXPECT_EQ(b.postar("/payroll/run/save", {{"period_from", "2026-01-16"}, {"period_to", "2026-01-31"}}).status, 200);
  ASSERT_EQ(b.postar("/hr/payroll/cancel/" + idMes, {}).status, 200);
  EXPECT_EQ(b.postar("/hr/payroll/post/" + std::to_string(quincena.json()["run_id"].get<std::int64_t>()), {}).status,
            200);
}

// The vouchers go to detail accounts only: a chart without the payable
// account, or a salary role on a group account, is refused with the reason
// and nothing is stored (the employer's charges never go to cash).
TEST_F(Nomina, AChartWithoutThePayrollAccountsIsRefused) {
  struct Caso {
    const char *nombre, *preparar, *deshacer, *error;
  } casos[] = {
      {"sin la cuenta 413", "UPDATE acc_coa SET HeadCode = 99413 WHERE HeadCode = 413",
       "UPDATE acc_coa SET HeadCode = 413 WHERE HeadCode = 99413",
       "No se pudo generar el asiento de carga patronal: la cuenta 413 no existe en el plan de cuentas (la cuenta de "
       "aportes patronales por pagar)"},
      {"sueldos en un grupo", "UPDATE acc_predefine_account SET salary_code = 40205",
       "UPDATE acc_predefine_account SET salary_code = 4020501",
       "No se pudo generar el asiento de pago: la cuenta 40205 (Payroll Expenses) agrupa otras cuentas: registre el "
       "movimiento en una de sus subcuentas (la cuenta de sueldos y salarios)"},
      {"sin retenciones de ISLR", "UPDATE acc_coa SET HeadCode = 95020703 WHERE HeadCode = 5020703",
       "UPDATE acc_coa SET HeadCode = 5020703 WHERE HeadCode = 95020703",
       "No se pudo generar el asiento de pago: la cuenta 5020703 no existe en el plan de cuentas (la cuenta de "
       "retenciones de ISLR por pagar)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    b.ejecutar(c.preparar);
    auto r = guardar();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), 0);
    EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
    b.ejecutar(c.deshacer);
  }
  EXPECT_EQ(guardar().status, 200);
}

TEST_F(Nomina, AClosedMonthStoresNothing) {
  b.ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202601', 'closed', 'x', '1')");
  auto r = guardar();
  // A closed month is a conflict, as on every door.
  EXPECT_EQ(r.status, 409);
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

// Random days of payroll (seeded): employees paid monthly and fortnightly,
// with leave, runs saved by the service and on the HR pages over fortnights
// and months, published, cancelled, saved again and approved in any order.
// After every step the books and the runs agree:
//   1. every voucher balances and posts to detail accounts only;
//   2. each payslip's gross is its net plus its withholdings;
//   3. the salary expense the vouchers carry is the gross plus the
//      employer's charges of the runs not cancelled that have vouchers, and
//      the approved ledger holds exactly the approved part of it;
//   4. no employee is paid twice for one day by published runs.
TEST_F(Nomina, RandomDaysOfPayrollKeepTheBooksAndTheRunsInStep) {
  const char* periodos[][2] = {{"2026-02-01", "2026-02-15"}, {"2026-02-16", "2026-02-28"}, {"2026-02-01", "2026-02-28"},
                               {"2026-03-01", "2026-03-15"}, {"2026-03-16", "2026-03-31"}, {"2026-03-01", "2026-03-31"},
                               {"2026-03-10", "2026-03-24"}};
  b.ejecutar("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid, status) VALUES "
             "(1, 'permiso', '2026-02-10', '2026-02-19', 10, 0, 1), (3, 'medico', '2026-03-14', '2026-03-18', 5, 1, 1)");
  for (unsigned semilla : {7u, 1234u, 98765u}) {
    SCOPED_TRACE(semilla);
    std::mt19937 azar(semilla);
    auto uno = [&](std::size_t n) { return static_cast<std::size_t>(azar() % n); };
    int publicadas = 0, canceladas = 0;
    for (const char* t : {"hr_payroll_run", "hr_payslip", "hr_payroll_item", "acc_vaucher", "acc_transaction"})
      b.ejecutar(std::string("DELETE FROM ") + t);
    for (int paso = 0; paso < 30; ++paso) {
      SCOPED_TRACE(paso);
      const auto& per = periodos[uno(std::size(periodos))];
      // One of the rows `donde` picks, drawn by the seed; 0 when none.
      auto corridaAl = [&](const std::string& donde) -> std::int64_t {
        const auto n = b.contar("SELECT COUNT(*) FROM hr_payroll_run WHERE " + donde);
        if (n <= 0) return 0;
        return b.entero("SELECT id FROM hr_payroll_run WHERE " + donde + " ORDER BY id LIMIT 1 OFFSET ?",
                        {static_cast<std::int64_t>(uno(static_cast<std::size_t>(n)))});
      };
      switch (uno(5)) {
        case 0: {  // the service, for some employees or all
          Campos f{{"period_from", per[0]}, {"period_to", per[1]}};
          for (int e = 1; e <= 3; ++e)
            if (azar() % 2) f.push_back({"employee_ids", std::to_string(e)});
          const int st = b.postar("/payroll/run/save", f).status;
          EXPECT_TRUE(st == 200 || st == 409) << st;
          break;
        }
        case 1: {  // the HR pages
          const int st = b.postar("/hr/payroll/run", {{"period_from", per[0]}, {"period_to", per[1]}}).status;
          EXPECT_TRUE(st == 200 || st == 400) << st;
          break;
        }
        case 2:  // publish a draft
          if (auto id = corridaAl("status = 'draft'"); id > 0) {
            const int st = b.postar("/hr/payroll/post/" + std::to_string(id), {}).status;
            EXPECT_TRUE(st == 200 || st == 409) << st;
            publicadas += st == 200;
          }
          break;
        case 3:  // cancel a run
          if (auto id = corridaAl("status <> 'cancelled'"); id > 0) {
            EXPECT_EQ(b.postar("/hr/payroll/cancel/" + std::to_string(id), {}).status, 200);
            ++canceladas;
          }
          break;
        default:  // the accountant approves a pending voucher
          if (const auto n = b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE isApproved = 0"); n > 0) {
            const std::string vno = b.texto("SELECT DISTINCT VNo FROM acc_vaucher WHERE isApproved = 0 ORDER BY VNo "
                                            "LIMIT 1 OFFSET ?",
                                            {static_cast<std::int64_t>(uno(static_cast<std::size_t>(n)))});
            EXPECT_TRUE(approveVoucher(b.db(), vno, "1").has_value());
          }
      }
      // 1.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM (SELECT VNo FROM acc_vaucher GROUP BY VNo HAVING ROUND(SUM(Debit) - "
                         "SUM(Credit), 2) <> 0)"),
                0);
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher v WHERE NOT EXISTS (SELECT 1 FROM acc_coa a WHERE "
                         "a.HeadCode = v.COAID AND a.IsActive = 1) OR EXISTS (SELECT 1 FROM acc_coa h WHERE "
                         "h.PHeadCode = CAST(v.COAID AS TEXT))"),
                0);
      // 2.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payslip p WHERE ROUND((SELECT IFNULL(SUM(amount), 0) FROM "
                         "hr_payroll_item i WHERE i.run_id = p.run_id AND i.employee_id = p.employee_id AND i.kind = "
                         "'earning') - p.net_pay - (SELECT IFNULL(SUM(amount), 0) FROM hr_payroll_item i WHERE "
                         "i.run_id = p.run_id AND i.employee_id = p.employee_id AND i.kind = 'deduction'), 2) <> 0"),
                0);
      // 3.
      const double esperado = b.real(
          "SELECT IFNULL(SUM(total_gross + total_employer), 0) FROM hr_payroll_run r WHERE status <> 'cancelled' AND "
          "EXISTS (SELECT 1 FROM acc_vaucher v WHERE v.referenceNo = CAST(r.id AS TEXT))");
      EXPECT_NEAR(b.real("SELECT IFNULL(SUM(Debit - Credit), 0) FROM acc_vaucher WHERE COAID = 4020501"), esperado,
                  0.005);
      EXPECT_NEAR(saldo(4020501),
                  b.real("SELECT IFNULL(SUM(v.Debit - v.Credit), 0) FROM acc_vaucher v JOIN hr_payroll_run r ON "
                         "CAST(r.id AS TEXT) = v.referenceNo WHERE v.COAID = 4020501 AND v.isApproved = 1 AND "
                         "r.status <> 'cancelled' AND v.ledgerComment LIKE 'Payroll save%'"),
                  0.005);
      // 4.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run a JOIN hr_payroll_run c ON a.id < c.id JOIN hr_payslip "
                         "pa ON pa.run_id = a.id JOIN hr_payslip pc ON pc.run_id = c.id AND pc.employee_id = "
                         "pa.employee_id WHERE a.status = 'posted' AND c.status = 'posted' AND substr(CAST(a.period_from "
                         "AS TEXT), 1, 10) <= substr(CAST(c.period_to AS TEXT), 1, 10) AND substr(CAST(c.period_from AS "
                         "TEXT), 1, 10) <= substr(CAST(a.period_to AS TEXT), 1, 10)"),
                0);
    }
    // The walk did publish and cancel.
    EXPECT_GT(publicadas, 0);
    EXPECT_GT(canceladas, 0);
  }
}

}  // namespace
}  // namespace kovra::web

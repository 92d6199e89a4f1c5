#include "interfaces/web/hr/hr.h"

#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/hr/hr_test_support.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/voucher_extra.h"

namespace kovra::web {
namespace {

using test::Campos;

// A worked company, January 2026, UT = 9.00, minimum wage 130.00. Rates
// (verified): worker IVSS 4 %, FAOV 1 %, RPE 0.5 %; employer IVSS 9 %, FAOV
// 1 % of the minimum wage, BPSI 0.5 %. ISLR tipo1, a month's brackets:
// 0–50 UT 0 %, 50–100 UT 6 %, above 100 UT 9 % (a fortnight takes them at
// half: 0–25, 25–50, above 50).
// The fortnight 1 to 15 January pays the fortnightly employees:
//   E-001 Ana, 1000.00 a month → 500.00; 55.56 UT: 25 × 6 % + 5.56 × 9 % =
//     2.0004 → 2.00 UT × 9 = 18.00; IVSS 20.00, FAOV 5.00, RPE 2.50; net
//     454.50; employer 45.00 + 0.65 (1 % of 65.00) + 2.50 = 48.15. Her paid
//     leave lowers nothing; her cancelled unpaid leave does not count.
//   E-002 Beto, paid by the hour: salary 0 and 300.00 of hours (fixed) →
//     charged on gross 300.00; no ISLR (0 UT); IVSS 12.00, FAOV 3.00, RPE
//     1.50; net 283.50; employer 27.00 + 0.65 + 1.50 = 29.15.
//   Totals: gross 800.00, deductions 62.00, net 738.00, employer 77.30.
// The month 1 to 31 January pays the monthly one:
//   E-003 Carla, 3000.00, bonus 10 %, unpaid leave 13..17 Jan (5 of 31
//     days) → base 2516.13, bonus 251.61, gross 2767.74; ISLR on 333.33 UT
//     (leave not included): 50 × 6 % + 233.33 × 9 % = 23.9997 → 24.00 UT ×
//     9 = 216.00; IVSS 100.65, FAOV 25.16, RPE 12.58; net 2413.35; employer
//     226.45 + 1.30 + 12.58 = 240.33.
//   E-004, inactive, is never paid.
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
  void empleado(int id, const char* code, const char* nombre, double salario, const char* freq, int estado,
                const char* ingreso = "2025-01-01") {
    b.ejecutar("INSERT INTO hr_employee (id, code, national_id, first_name, hire_date, base_salary, pay_frequency, "
               "status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {id, code, code, nombre, ingreso, salario, freq, estado});
  }
  // The run service's door.
  test::Respuesta guardar(Campos extra = {}) {
    Campos f{{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}, {"frequency", " quincenal "}};
    for (auto& e : extra) f.push_back(e);
    return b.postar("/payroll/run/save", f);
  }
  // The HR page's "Calcular corrida".
  test::Respuesta calcular(const char* desde = "2026-01-01", const char* hasta = "2026-01-15",
                           const char* freq = "quincenal") {
    return b.postar("/hr/payroll/run", {{"period_from", desde}, {"period_to", hasta}, {"frequency", freq}});
  }
  test::Respuesta publicar(std::int64_t run) { return b.postar("/hr/payroll/post/" + std::to_string(run), {}); }
  test::Respuesta cancelar(std::int64_t run) { return b.postar("/hr/payroll/cancel/" + std::to_string(run), {}); }
  double item(std::int64_t run, int emp, const char* code) {
    return b.real("SELECT IFNULL(SUM(amount), 0) FROM hr_payroll_item WHERE run_id = ? AND employee_id = ? AND "
                  "concept_code = ?",
                  {run, emp, code});
  }
  // Debits less credits of an account in the ledger (approved postings).
  double saldo(std::int64_t cuenta) {
    return b.real("SELECT IFNULL(SUM(Debit), 0) - IFNULL(SUM(Credit), 0) FROM acc_transaction WHERE COAID = ?",
                  {std::to_string(cuenta)});
  }
  // Debit and credit a run's vouchers (approved or not) carry on an account.
  std::pair<double, double> enAsientos(std::int64_t run, std::int64_t cuenta) {
    return {b.real("SELECT IFNULL(SUM(Debit), 0) FROM acc_vaucher WHERE referenceNo = ? AND COAID = ?",
                   {std::to_string(run), cuenta}),
            b.real("SELECT IFNULL(SUM(Credit), 0) FROM acc_vaucher WHERE referenceNo = ? AND COAID = ?",
                   {std::to_string(run), cuenta})};
  }
  test::BaseRRHH b;
};

// The accounts a run posts to in the default chart.
constexpr std::int64_t kSueldos = 4020501, kAportes = 4020504, kCaja = 1020101, kSENIAT = 5020703, kIVSS = 5020705,
                       kBANAVIH = 5020706, kOtros = 5020708;

TEST_F(Nomina, AFortnightPaysTheFortnightlyEmployeesToTheCentWithPendingVouchersPerInstitution) {
  b.ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["employee_count"], 2);
  EXPECT_EQ(j["total_gross"], "800.00");
  EXPECT_EQ(j["total_deductions"], "62.00");
  EXPECT_EQ(j["total_net"], "738.00");
  EXPECT_EQ(j["total_employer"], "77.30");
  EXPECT_FALSE(j.contains("warning"));
  const std::int64_t run = j["run_id"];
  struct Linea {
    int emp;
    const char* code;
    double monto;
  } lineas[] = {
      {1, "SALARIO", 500},     {1, "ISLR_RET", 18},      {1, "IVSS_WORKER", 20}, {1, "FAOV_WORKER", 5},
      {1, "RPE_WORKER", 2.5},  {1, "IVSS_EMPLOYER", 45}, {1, "FAOV", 0.65},      {1, "BPSI", 2.50},
      {2, "SALARIO", 0},       {2, "HORA_EXTRA", 300},   {2, "ISLR_RET", 0},     {2, "IVSS_WORKER", 12},
      {2, "FAOV_WORKER", 3},   {2, "RPE_WORKER", 1.5},   {2, "FAOV", 0.65},      {2, "BPSI", 1.5},
      {3, "SALARIO", 0},       {4, "SALARIO", 0},
  };
  for (const auto& l : lineas) {
    SCOPED_TRACE(fmt::format("{} {}", l.emp, l.code));
    EXPECT_DOUBLE_EQ(item(run, l.emp, l.code), l.monto);
  }
  EXPECT_DOUBLE_EQ(b.real("SELECT base_amount FROM hr_payroll_item WHERE employee_id = 1 AND concept_code = 'FAOV'"), 65);
  EXPECT_DOUBLE_EQ(b.real("SELECT net_pay FROM hr_payslip WHERE employee_id = 1"), 454.5);
  // Two vouchers, pending whatever the approval setting; the pay voucher
  // credits each withholding to its institution, the employer voucher
  // debits the charges to their own expense and credits each institution.
  const std::string ref = std::to_string(run);
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '" + ref + "' AND Vtype = 'JV'"), 2);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE isApproved <> 0 OR status <> 0"), 0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
  struct Asiento {
    std::int64_t cuenta;
    double debe, haber;
  } asientos[] = {{kSueldos, 800, 0},    {kAportes, 77.30, 0},      {kCaja, 0, 738},    {kSENIAT, 0, 18},
                  {kIVSS, 0, 36 + 72},   {kBANAVIH, 0, 8 + 1.30},  {kOtros, 0, 4},     {413, 0, 0}};
  for (const auto& a : asientos) {
    SCOPED_TRACE(a.cuenta);
    const auto [debe, haber] = enAsientos(run, a.cuenta);
    EXPECT_NEAR(debe, a.debe, 1e-9);
    EXPECT_NEAR(haber, a.haber, 1e-9);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM (SELECT VNo FROM acc_vaucher GROUP BY VNo HAVING ROUND(SUM(Debit) - "
                     "SUM(Credit), 2) <> 0)"),
            0);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher v WHERE EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = "
                     "CAST(v.COAID AS TEXT))"),
            0);
  EXPECT_EQ(b.texto("SELECT VDate FROM acc_vaucher LIMIT 1").substr(0, 10), "2026-01-15");
  // The payslip route sums what was stored.
  auto p = b.postar("/payroll/payslip/1", {}).json();
  EXPECT_EQ(p["payslip"]["gross"], "500.00");
  EXPECT_EQ(p["payslip"]["deductions"], "45.50");
  EXPECT_EQ(p["payslip"]["net_pay"], "454.50");
}

// The month pays the monthly employee only, with her unpaid leave; the HR
// page and the run service compute it through the same contract and leave
// the same rows.
TEST_F(Nomina, AMonthPaysTheMonthlyEmployeeWithHerLeaveThroughEitherDoor) {
  auto pagina = calcular("2026-01-01", "2026-01-31", "mensual");
  ASSERT_EQ(pagina.status, 200) << pagina.body;
  const std::int64_t run = pagina.json()["run_id"];
  EXPECT_EQ(pagina.json()["employee_count"], 1);
  EXPECT_EQ(pagina.json()["total_gross"], "2767.74");
  EXPECT_EQ(pagina.json()["total_deductions"], "354.39");
  EXPECT_EQ(pagina.json()["total_net"], "2413.35");
  EXPECT_EQ(pagina.json()["total_employer"], "240.33");
  for (const auto& [code, monto] : std::initializer_list<std::pair<const char*, double>>{
           {"SALARIO", 2516.13}, {"BONO", 251.61}, {"HORA_EXTRA", 0}, {"ISLR_RET", 216}, {"IVSS_WORKER", 100.65},
           {"FAOV_WORKER", 25.16}, {"RPE_WORKER", 12.58}, {"IVSS_EMPLOYER", 226.45}, {"FAOV", 1.30}, {"BPSI", 12.58}}) {
    SCOPED_TRACE(code);
    EXPECT_DOUBLE_EQ(item(run, 3, code), monto);
  }
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = '" + std::to_string(run) + "'"), 2);
  // The same month through the service replaces the page's draft and its
  // vouchers with rows alike.
  auto filas = [&](std::int64_t id) {
    return b.texto("SELECT GROUP_CONCAT(employee_id || ':' || concept_code || ':' || amount || ':' || rate_pct || ':' "
                   "|| base_amount, '|') FROM (SELECT * FROM hr_payroll_item WHERE run_id = ? ORDER BY employee_id, "
                   "kind, concept_code)",
                   {id});
  };
  const std::string antes = filas(run);
  auto servicio = b.postar("/payroll/run/save", {{"period_from", "2026-01-01"}, {"period_to", "2026-01-31"},
                                                 {"frequency", "mensual"}});
  ASSERT_EQ(servicio.status, 200) << servicio.body;
  EXPECT_EQ(filas(servicio.json()["run_id"]), antes);
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "cancelled");
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"), 2);
}

// The ledger carries exactly the published runs: computing leaves pending
// vouchers, publishing approves them, cancelling takes them out again; the
// vouchers screen cannot move them on its own.
TEST_F(Nomina, PublishingBringsTheRunToTheLedgerAndCancellingTakesItOut) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
  // The vouchers screen: approve, reverse and delete of a run's voucher are
  // refused with the run's name, and change nothing.
  const std::string vno = b.texto("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? ORDER BY id LIMIT 1",
                                  {std::to_string(run)});
  {
    orchestrator::Entrada e;
    e.Parametros = nlohmann::json{{"vno", vno}, {"create_by", "1"}}.dump();
    using Ejecutor = Result<std::int64_t> (*)(Server&, db::Tx&, const orchestrator::Entrada&);
    for (Ejecutor ejecutor : {static_cast<Ejecutor>(&ejecutarComandoAprobarVoucher),
                              static_cast<Ejecutor>(&ejecutarComandoReversarVoucher)}) {
      db::DB db = b.db();
      auto tx = db->begin();
      ASSERT_TRUE(tx.has_value());
      auto r = ejecutor(*b.srv, *tx, e);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().status(), 409);
      EXPECT_EQ(r.error().message(), fmt::format("El comprobante {} es de la corrida de nómina #{}: solo la corrida lo "
                                                 "aprueba o lo anula (RRHH → Nómina: Publicar o Cancelar).",
                                                 vno, run));
    }
    http::Request req("POST", "/account/voucher/delete/" + vno, "");
    req.setPathValue("vno", vno);
    setScope(req, scope{"default", b.db(), nullptr, test::BaseRRHH::sesion("1", "master")});
    http::ResponseRecorder w;
    voucherDelete(*b.srv, req, w);
    EXPECT_EQ(w.status(), 409) << w.body();
    EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"), 2);
    EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
  }
  // Published: the books carry the run, each institution what it is owed.
  auto p = publicar(run);
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "posted");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE isApproved = 0"), 0);
  EXPECT_NEAR(saldo(kSueldos) + saldo(kAportes), 800 + 77.30, 1e-9);
  EXPECT_NEAR(saldo(kIVSS), -108, 1e-9);
  EXPECT_NEAR(saldo(kBANAVIH), -9.30, 1e-9);
  EXPECT_NEAR(saldo(kSENIAT), -18, 1e-9);
  EXPECT_NEAR(saldo(kOtros), -4, 1e-9);
  EXPECT_NEAR(saldo(kCaja), -738, 1e-9);
  // The same period again is refused while the run stands published.
  auto otra = calcular();
  EXPECT_EQ(otra.status, 409) << otra.body;
  EXPECT_EQ(otra.json()["error"], "Ya existe una nómina PUBLICADA para el período 2026-01-01 a 2026-01-15");
  EXPECT_EQ(guardar().status, 409);
  EXPECT_EQ(publicar(run).json()["error"], "la corrida ya fue publicada");
  // Cancelled: every account is back to nothing, in one transaction.
  ASSERT_EQ(cancelar(run).status, 200);
  for (std::int64_t cuenta : {kSueldos, kAportes, kIVSS, kBANAVIH, kSENIAT, kOtros, kCaja})
    EXPECT_NEAR(saldo(cuenta), 0, 1e-9) << cuenta;
  EXPECT_EQ(cancelar(run).json()["error"], "la corrida no existe o ya estaba cancelada");
  // A reversal of a run's voucher is the run's too.
  const std::string reverso = b.texto("SELECT VNo FROM acc_vaucher WHERE ledgerComment = ?", {"Reverso de " + vno});
  auto dueno = corridaDelAsiento(*b.db(), reverso);
  ASSERT_TRUE(dueno.has_value());
  EXPECT_EQ(dueno->value_or(0), run);
}

// Publishing checks the rates in force at the period's end and the run's
// vouchers; a closed month or an overlapping published run refuses it.
TEST_F(Nomina, PublishingRefusesUnverifiedRatesMissingVouchersAndOverlaps) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  b.ejecutar("UPDATE tax_rate_table SET verified = 0 WHERE concept_code = 'FAOV'");
  auto p = publicar(run);
  EXPECT_EQ(p.status, 409);
  EXPECT_EQ(p.json()["error"], "No se puede publicar: 1 tasa(s) sin verificar (FAOV). Valídelas en RRHH > Tasas para "
                               "poder publicar esta nómina.");
  b.ejecutar("UPDATE tax_rate_table SET verified = 1");
  // A voucher deleted behind the run's back (as the vouchers screen once
  // allowed): the run does not publish with part of its books.
  const std::string carga = b.texto("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND ledgerComment LIKE "
                                    "'%employer charges%' LIMIT 1",
                                    {std::to_string(run)});
  b.ejecutar("UPDATE acc_vaucher SET Vtype = 'XX' WHERE VNo = ?", {carga});
  auto faltan = publicar(run);
  EXPECT_EQ(faltan.status, 409) << faltan.body;
  EXPECT_EQ(faltan.json()["error"], fmt::format("Los asientos de la corrida #{} no son los de su cálculo (suman Bs. 800,00 "
                                                "y la corrida Bs. 877,30): cancélela y calcule de nuevo el período.",
                                                run));
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
  b.ejecutar("UPDATE acc_vaucher SET Vtype = 'JV' WHERE VNo = ?", {carga});
  // A closed month refuses the approval and leaves the draft as it was.
  b.ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202601', 'closed', 'x', '1')");
  auto cerrado = publicar(run);
  EXPECT_EQ(cerrado.status, 409) << cerrado.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "draft");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
  b.ejecutar("DELETE FROM acc_period_close");
  // A run computed before runs had vouchers is refused, and one published
  // then is listed for the accountant's adjusting entry.
  b.ejecutar("INSERT INTO hr_payroll_run (id, period_from, period_to, frequency, status, employee_count, total_gross, "
             "total_deductions, total_employer, total_net) VALUES (50, '2025-12-01', '2025-12-15', 'quincenal', "
             "'draft', 1, 500, 20, 45, 480), (51, '2025-11-01', '2025-11-15', 'quincenal', 'posted', 1, 500, 20, 45, 480)");
  auto vieja = publicar(50);
  EXPECT_EQ(vieja.status, 409);
  EXPECT_EQ(vieja.json()["error"], "La corrida #50 se calculó sin asientos contables: cancélela y calcule de nuevo el "
                                   "período para publicarla con ellos.");
  ASSERT_EQ(publicar(run).status, 200);
  // A run published by the old pages after its vouchers were written by
  // the old service, left pending, is listed with them.
  b.ejecutar("INSERT INTO hr_payroll_run (id, period_from, period_to, frequency, status, employee_count, total_gross, "
             "total_deductions, total_employer, total_net) VALUES (52, '2025-10-01', '2025-10-15', 'quincenal', "
             "'posted', 1, 500, 20, 45, 480)");
  b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
             "Credit, RevCodde, isApproved, status, CreateBy, CreateDate) VALUES (1, 'JV-900', 'JV', '52', '2025-10-15', "
             "4020501, 'x', 'Payroll save - employee net pay', 500, 0, 0, 0, 0, 1, '2025-10-15 00:00:00')");
  auto sinAsientos = corridasPublicadasSinAsientos(*b.db());
  ASSERT_TRUE(sinAsientos.has_value());
  ASSERT_EQ(sinAsientos->size(), 2u);
  EXPECT_EQ(sinAsientos->front().ID, 51);
  EXPECT_DOUBLE_EQ(sinAsientos->front().Bruto, 500);
  EXPECT_EQ(sinAsientos->front().Asientos, "");
  EXPECT_EQ(sinAsientos->back().Asientos, "JV-900");
  EXPECT_EQ(b.llamar("GET", "/hr/payroll").body.find("corridasSinAsientos") != std::string::npos, true);
}

// Cancelling takes a run out of the books in one transaction: approved
// vouchers get approved reversals (every account nets to nothing), pending
// ones are deleted; a month closed since refuses it and changes nothing.
// (A run published before its employer voucher was approved by hand, as
// the vouchers screen once allowed, leaves the two states mixed.)
TEST_F(Nomina, CancellingReversesApprovedVouchersAndDeletesPendingOnes) {
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::int64_t run = r.json()["run_id"];
  const std::string ref = std::to_string(run);
  // The pay voucher approved through the ledger's own contract, the
  // employer's left pending.
  const std::string pago = b.texto("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND ledgerComment LIKE "
                                   "'%net pay' LIMIT 1",
                                   {ref});
  ASSERT_TRUE(approveVoucher(b.db(), pago, "1").has_value());
  EXPECT_NEAR(saldo(kSueldos), 800, 1e-9);
  // A closed month: refused with its reason, nothing touched.
  b.ejecutar("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202601', 'closed', 'x', '1')");
  auto cerrado = cancelar(run);
  EXPECT_EQ(cerrado.status, 409) << cerrado.body;
  EXPECT_NE(cerrado.json()["error"].get<std::string>().find("202601"), std::string::npos) << cerrado.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "draft");
  EXPECT_EQ(b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"), 2);
  b.ejecutar("DELETE FROM acc_period_close");
  auto c = cancelar(run);
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "cancelled");
  // The employer's pending voucher is gone; the pay voucher stays, beside
  // its approved reversal.
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE ledgerComment LIKE '%employer charges%'"), 0);
  const auto filasPago = b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '" + pago + "'");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '" + pago + "' AND isApproved = 1"), filasPago);
  const std::string reverso = b.texto("SELECT VNo FROM acc_vaucher WHERE ledgerComment = ?", {"Reverso de " + pago});
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '" + reverso + "' AND isApproved = 1 AND "
                     "referenceNo = '" + ref + "'"),
            filasPago);
  for (std::int64_t cuenta : {kSueldos, kCaja, kSENIAT, kIVSS, kBANAVIH}) EXPECT_NEAR(saldo(cuenta), 0, 1e-9) << cuenta;
  EXPECT_EQ(cancelar(run).json()["error"], "la corrida no existe o ya estaba cancelada");
  // The ledger never reverses a voucher twice.
  db::DB db = b.db();
  auto tx = db->begin();
  ASSERT_TRUE(tx.has_value());
  auto otra = contraAsientoTx(*tx, pago, {});
  ASSERT_FALSE(otra.has_value());
  EXPECT_EQ(otra.error().status(), 409);
}

// Nobody is paid twice for one day: a run overlapping a published one that
// pays one of its employees is neither computed nor published.
TEST_F(Nomina, AnOverlappingPublishedRunStopsComputingAndPublishing) {
  // A draft of the second half of February, computed first.
  auto quincena = calcular("2026-02-16", "2026-02-28", "mensual");
  ASSERT_EQ(quincena.status, 200) << quincena.body;
  // The whole month, computed (replacing nothing: another period) and published.
  auto mes = calcular("2026-02-01", "2026-02-28", "mensual");
  ASSERT_EQ(mes.status, 200) << mes.body;
  const std::string idMes = std::to_string(mes.json()["run_id"].get<std::int64_t>());
  ASSERT_EQ(publicar(mes.json()["run_id"]).status, 200);
  auto p = publicar(quincena.json()["run_id"]);
  EXPECT_EQ(p.status, 409) << p.body;
  EXPECT_EQ(p.json()["error"], "El período 2026-02-16 a 2026-02-28 se solapa con la corrida #" + idMes +
                                   " (2026-02-01 a 2026-02-28), ya publicada, que también paga a E-003 Carla: nadie "
                                   "cobra dos veces el mismo día. Cancele esa corrida o ajuste el período.");
  // Either door refuses to compute an overlap, and stores nothing.
  const auto antes = b.contar("SELECT COUNT(*) FROM hr_payroll_run");
  EXPECT_EQ(calcular("2026-02-10", "2026-03-09", "mensual").status, 409);
  EXPECT_EQ(b.postar("/payroll/run/save", {{"period_from", "2026-01-20"}, {"period_to", "2026-02-03"},
                                           {"frequency", "mensual"}, {"employee_ids", "3"}})
                .status,
            409);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run"), antes);
  // The fortnightly employees are not paid by the month: their fortnight
  // is free, and once the month is cancelled the draft publishes.
  EXPECT_EQ(calcular("2026-02-01", "2026-02-15").status, 200);
  ASSERT_EQ(b.postar("/hr/payroll/cancel/" + idMes, {}).status, 200);
  EXPECT_EQ(publicar(quincena.json()["run_id"]).status, 200);
}

// A run pays the days between hire (and termination) and the period's
// end, by the leave's day rule, each day once.
TEST_F(Nomina, EmployeesArePaidOnlyForTheDaysOfTheirEmployment) {
  empleado(5, "E-005", "Eva", 1000, "quincenal", 1, "2026-01-10");
  empleado(6, "E-006", "Fito", 1000, "quincenal", 1, "2030-01-01");
  empleado(7, "E-007", "Gabi", 1000, "quincenal", 1);
  b.ejecutar("UPDATE hr_employee SET termination_date = '2026-01-05' WHERE id = 7");
  empleado(8, "E-008", "Hugo", 1000, "quincenal", 1, "2026-01-10");
  // Unpaid days 8..12 of which 8 and 9 are before his hire: days 1..12 off.
  b.ejecutar("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid, status) VALUES "
             "(8, 'permiso', '2026-01-08', '2026-01-12', 5, 0, 1)");
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::int64_t run = r.json()["run_id"];
  EXPECT_DOUBLE_EQ(item(run, 5, "SALARIO"), 200);     // 500 × 6/15
  EXPECT_DOUBLE_EQ(item(run, 7, "SALARIO"), 166.67);  // 500 × 5/15
  EXPECT_DOUBLE_EQ(item(run, 8, "SALARIO"), 100);     // 500 × 3/15
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payslip WHERE employee_id = 6"), 0);
  // The ISLR base is the pay of the days employed.
  EXPECT_DOUBLE_EQ(b.real("SELECT IFNULL(SUM(base_amount), 0) FROM hr_payroll_item WHERE employee_id = 5 AND "
                          "concept_code = 'ISLR_RET'"),
                   0);
  // Nobody hired by the end of the period is paid.
  b.ejecutar("UPDATE hr_employee SET hire_date = '2026-02-01'");
  EXPECT_EQ(calcular().json()["error"], "No hay empleados para liquidar");
}

// A run pays the employees of its frequency; the period sets the share of
// the month.
TEST_F(Nomina, ARunPaysTheEmployeesOfItsFrequency) {
  b.ejecutar("UPDATE hr_employee SET pay_frequency = 'quincenal' WHERE id = 3");
  EXPECT_EQ(calcular("2026-01-01", "2026-01-31", "mensual").json()["error"],
            "no hay empleados activos de pago mensual para liquidar: la corrida paga a los empleados de su frecuencia");
  b.ejecutar("UPDATE hr_employee SET status = 0");
  EXPECT_EQ(calcular().json()["error"], "no hay empleados activos para liquidar");
  b.ejecutar("UPDATE hr_employee SET status = 1 WHERE id IN (1, 2)");
  for (const char* f : {"semanal", " mensual", "Mensual"}) {
    SCOPED_TRACE(f);
    auto r = calcular("2026-01-01", "2026-01-15", f);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "frecuencia inválida (quincenal o mensual)");
  }
  EXPECT_EQ(calcular("2026-01-01", "2026-01-15", "").json()["employee_count"], 2);
}

// Without a tax unit a run cannot withhold ISLR: refused while brackets are
// in force, computed without ISLR when there are none.
TEST_F(Nomina, TheTaxUnitIsNeededOnlyWhereBracketsWithhold) {
  b.ejecutar("DELETE FROM fiscal_setting WHERE `key` = 'ut_value'");
  for (auto* door : {"/hr/payroll/run", "/payroll/run/save"}) {
    SCOPED_TRACE(door);
    auto r = b.postar(door, {{"period_from", "2026-01-01"}, {"period_to", "2026-01-15"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "no hay valor de UT configurado; la retención de ISLR no puede calcularse: regístrelo "
                                 "en Configuración → Ajustes Fiscales");
  }
  b.ejecutar("UPDATE islr_bracket SET status = 0");
  auto r = calcular();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_item WHERE concept_code = 'ISLR_RET'"), 0);
}

// A period of one frequency reaches the ledger once: computing it again
// replaces the earlier draft's pending vouchers (and cancels that draft).
TEST_F(Nomina, ComputingAPeriodAgainReplacesItsPendingVouchers) {
  auto vouchers = [&](const std::string& donde = "1 = 1") {
    return b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE " + donde);
  };
  ASSERT_EQ(calcular().status, 200);
  auto r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run = std::to_string(r.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(vouchers(), 2);
  EXPECT_EQ(vouchers("referenceNo = '" + run + "'"), 2);
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = 1"), "cancelled");
  // Cancelling a draft takes its pending vouchers with it.
  ASSERT_EQ(cancelar(std::stoll(run)).status, 200);
  EXPECT_EQ(vouchers(), 0);
  r = guardar();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string nueva = std::to_string(r.json()["run_id"].get<std::int64_t>());
  EXPECT_EQ(vouchers("referenceNo = '" + nueva + "'"), 2);
  // Another period, or the same days paid monthly, keep their own.
  ASSERT_EQ(b.postar("/payroll/run/save", {{"period_from", "2026-01-16"}, {"period_to", "2026-01-31"}}).status, 200);
  ASSERT_EQ(calcular("2026-01-01", "2026-01-15", "mensual").status, 200);
  EXPECT_EQ(vouchers(), 6);
  // Vouchers approved by hand before runs were published (as the vouchers
  // screen once allowed) stop a new computation of the period.
  auto aprobar = b.db()->query("SELECT DISTINCT VNo FROM acc_vaucher WHERE referenceNo = ?", {nueva});
  ASSERT_TRUE(aprobar.has_value());
  for (const auto& f : *aprobar) ASSERT_TRUE(approveVoucher(b.db(), f["VNo"].text(), "1").has_value());
  auto n = guardar();
  EXPECT_EQ(n.status, 409) << n.body;
  EXPECT_EQ(vouchers(), 6);
}

// The vouchers go to detail accounts only: a chart without one of the
// run's accounts is refused with the reason and nothing is stored.
TEST_F(Nomina, AChartWithoutThePayrollAccountsIsRefused) {
  struct Caso {
    const char *nombre, *preparar, *deshacer, *error;
  } casos[] = {
      {"sin el gasto de aportes", "UPDATE acc_coa SET HeadCode = 94020504 WHERE HeadCode = 4020504",
       "UPDATE acc_coa SET HeadCode = 4020504 WHERE HeadCode = 94020504",
       "No se pudo generar el asiento de carga patronal: la cuenta 4020504 no existe en el plan de cuentas (la cuenta "
       "de aportes patronales (gasto))"},
      {"sin el IVSS", "UPDATE acc_coa SET HeadCode = 95020705 WHERE HeadCode = 5020705",
       "UPDATE acc_coa SET HeadCode = 5020705 WHERE HeadCode = 95020705",
       "No se pudo generar el asiento de pago: la cuenta 5020705 no existe en el plan de cuentas (la cuenta de aportes "
       "al IVSS por pagar)"},
      {"sin retenciones de ISLR", "UPDATE acc_coa SET HeadCode = 95020703 WHERE HeadCode = 5020703",
       "UPDATE acc_coa SET HeadCode = 5020703 WHERE HeadCode = 95020703",
       "No se pudo generar el asiento de pago: la cuenta 5020703 no existe en el plan de cuentas (la cuenta de "
       "retenciones de ISLR por pagar)"},
      {"sueldos en un grupo", "UPDATE acc_predefine_account SET salary_code = 40205",
       "UPDATE acc_predefine_account SET salary_code = 4020501",
       "No se pudo generar el asiento de pago: la cuenta 40205 (Payroll Expenses) agrupa otras cuentas: registre el "
       "movimiento en una de sus subcuentas (la cuenta de sueldos y salarios)"},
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

TEST_F(Nomina, TheEmployeeFilterKeepsActiveIdsOfTheFrequencyOnly) {
  auto r = guardar({{"employee_ids", "2"}, {"employee_ids", " 1 "}, {"employee_ids", "x"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["employee_count"], 2);
  EXPECT_EQ(guardar({{"employee_ids", "4"}}).json()["error"], "No hay empleados para liquidar");
  EXPECT_EQ(guardar({{"employee_ids", "3"}}).json()["error"], "No hay empleados para liquidar");
  EXPECT_EQ(guardar({{"employee_ids", "0"}}).json()["employee_count"], 2);
  auto l = b.postar("/payroll/run/list", {{"search[value]", "draft"}}).json();
  EXPECT_EQ(l["recordsTotal"], 2);
  EXPECT_EQ(l["recordsFiltered"], 1);  // the first draft was replaced
}

// Random days of payroll (seeded): employees paid monthly and fortnightly,
// one hired late in February, with leave; runs computed on the HR pages and
// by the service over fortnights and months, published and cancelled in
// any order, and the vouchers screen trying to approve, reverse or delete
// a run's voucher. After every step the books and the runs agree:
//   1. every voucher balances and posts to detail accounts only;
//   2. each payslip's gross is its net plus its withholdings;
//   3. the ledger's salary and employer-contribution expenses are the gross
//      plus the employer's charges of the published runs, cash their net,
//      and each institution's liability the withholdings and charges owed
//      to it by them;
//   4. no employee is paid twice for one day by published runs, nor for a
//      day before their hire;
//   5. an unpaid leave lowers the pay of its days.
TEST_F(Nomina, RandomDaysOfPayrollKeepTheBooksAndTheRunsInStep) {
  const char* periodos[][3] = {
      {"2026-02-01", "2026-02-15", "quincenal"}, {"2026-02-16", "2026-02-28", "quincenal"},
      {"2026-02-01", "2026-02-28", "mensual"},   {"2026-03-01", "2026-03-15", "quincenal"},
      {"2026-03-16", "2026-03-31", "quincenal"}, {"2026-03-01", "2026-03-31", "mensual"},
      {"2026-03-10", "2026-03-24", "quincenal"}, {"2026-02-16", "2026-03-15", "mensual"}};
  empleado(9, "E-009", "Iris", 1800, "quincenal", 1, "2026-02-20");
  b.ejecutar("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid, status) VALUES "
             "(1, 'permiso', '2026-02-10', '2026-02-19', 10, 0, 1), (3, 'medico', '2026-03-14', '2026-03-18', 5, 1, 1)");
  // The liabilities of each institution, by the codes owed to it.
  const std::pair<std::int64_t, const char*> instituciones[] = {
      {kSENIAT, "'ISLR_RET'"},
      {kIVSS, "'IVSS_WORKER', 'RPE_WORKER', 'IVSS_EMPLOYER'"},
      {kBANAVIH, "'FAOV_WORKER', 'FAOV'"},
      {kOtros, "'BPSI'"}};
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
      switch (uno(6)) {
        case 0: {  // the service, for some employees or all
          Campos f{{"period_from", per[0]}, {"period_to", per[1]}, {"frequency", per[2]}};
          for (int e = 1; e <= 9; ++e)
            if (azar() % 2) f.push_back({"employee_ids", std::to_string(e)});
          const int st = b.postar("/payroll/run/save", f).status;
          EXPECT_TRUE(st == 200 || st == 400 || st == 409) << st;
          break;
        }
        case 1: {  // "Calcular corrida"
          const int st = calcular(per[0], per[1], per[2]).status;
          EXPECT_TRUE(st == 200 || st == 400 || st == 409) << st;
          break;
        }
        case 2:
        case 3:  // "Publicar" a draft
          if (auto id = corridaAl("status = 'draft'"); id > 0) {
            const int st = publicar(id).status;
            EXPECT_TRUE(st == 200 || st == 409) << st;
            publicadas += st == 200;
          }
          break;
        case 4:  // "Cancelar" a run
          if (auto id = corridaAl("status <> 'cancelled'"); id > 0) {
            EXPECT_EQ(cancelar(id).status, 200);
            ++canceladas;
          }
          break;
        default:  // the vouchers screen tries a run's voucher
          if (const auto n = b.contar("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher"); n > 0) {
            const std::string vno = b.texto("SELECT DISTINCT VNo FROM acc_vaucher ORDER BY VNo LIMIT 1 OFFSET ?",
                                            {static_cast<std::int64_t>(uno(static_cast<std::size_t>(n)))});
            orchestrator::Entrada e;
            e.Parametros = nlohmann::json{{"vno", vno}, {"create_by", "1"}}.dump();
            db::DB db = b.db();
            auto tx = db->begin();
            ASSERT_TRUE(tx.has_value());
            auto r = azar() % 2 ? ejecutarComandoAprobarVoucher(*b.srv, *tx, e)
                                : ejecutarComandoReversarVoucher(*b.srv, *tx, e);
            EXPECT_FALSE(r.has_value()) << vno;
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
      EXPECT_NEAR(saldo(kSueldos) + saldo(kAportes),
                  b.real("SELECT IFNULL(SUM(total_gross + total_employer), 0) FROM hr_payroll_run WHERE status = "
                         "'posted'"),
                  0.005);
      EXPECT_NEAR(saldo(kAportes),
                  b.real("SELECT IFNULL(SUM(total_employer), 0) FROM hr_payroll_run WHERE status = 'posted'"), 0.005);
      EXPECT_NEAR(-saldo(kCaja), b.real("SELECT IFNULL(SUM(total_net), 0) FROM hr_payroll_run WHERE status = 'posted'"),
                  0.005);
      for (const auto& [cuenta, codigos] : instituciones)
        EXPECT_NEAR(-saldo(cuenta),
                    b.real(std::string("SELECT IFNULL(SUM(i.amount), 0) FROM hr_payroll_item i JOIN hr_payroll_run r "
                                       "ON r.id = i.run_id WHERE r.status = 'posted' AND i.concept_code IN (") +
                           codigos + ")"),
                    0.005)
            << cuenta;
      // 4.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_run a JOIN hr_payroll_run c ON a.id < c.id JOIN hr_payslip "
                         "pa ON pa.run_id = a.id JOIN hr_payslip pc ON pc.run_id = c.id AND pc.employee_id = "
                         "pa.employee_id WHERE a.status = 'posted' AND c.status = 'posted' AND substr(CAST(a.period_from "
                         "AS TEXT), 1, 10) <= substr(CAST(c.period_to AS TEXT), 1, 10) AND substr(CAST(c.period_from AS "
                         "TEXT), 1, 10) <= substr(CAST(a.period_to AS TEXT), 1, 10)"),
                0);
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payslip p JOIN hr_payroll_run r ON r.id = p.run_id JOIN hr_employee "
                         "e ON e.id = p.employee_id WHERE substr(CAST(e.hire_date AS TEXT), 1, 10) > "
                         "substr(CAST(r.period_to AS TEXT), 1, 10)"),
                0);
      // Iris, hired on the 20th, earns in a fortnight ending on the 28th at
      // most 9 of its 13 days.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_item i JOIN hr_payroll_run r ON r.id = i.run_id WHERE "
                         "i.employee_id = 9 AND i.concept_code = 'SALARIO' AND substr(CAST(r.period_from AS TEXT), 1, "
                         "10) = '2026-02-16' AND r.frequency = 'quincenal' AND i.amount > ROUND(900.0 * 9 / 13, 2)"),
                0);
      // 5. Ana's unpaid days 10..19 February.
      EXPECT_EQ(b.contar("SELECT COUNT(*) FROM hr_payroll_item i JOIN hr_payroll_run r ON r.id = i.run_id WHERE "
                         "i.employee_id = 1 AND i.concept_code = 'SALARIO' AND substr(CAST(r.period_from AS TEXT), 1, "
                         "7) = '2026-02' AND i.amount >= 500"),
                0);
    }
    // The walk did publish and cancel.
    EXPECT_GT(publicadas, 0);
    EXPECT_GT(canceladas, 0);
  }
}

// The company's bank account BNC-1, on the chart's bank head 1020501.
void unBanco(test::BaseRRHH& b) {
  b.ejecutar("UPDATE acc_coa SET IsTransaction = 1, bank_id = 'BNC-1' WHERE HeadCode = 1020501");
  b.ejecutar("INSERT INTO bank_information (bank_id, bank_name, ac_number, status) VALUES ('BNC-1', 'Banco Nacional', "
             "'0191-01', 1)");
}
constexpr std::int64_t kBanco = 1020501;

// A run paid by bank transfer: the pay voucher credits the net 738.00 to
// the bank's head instead of cash, the bank's book lists the payment on the
// period's last day, and cancelling gives both back. An unknown account
// refuses the publication and leaves the draft as it was.
TEST_F(Nomina, ARunPaidByABankCreditsTheBankAndListsThePaymentInItsBook) {
  unBanco(b);
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  const std::string vouchers = b.texto("SELECT GROUP_CONCAT(DISTINCT VNo) FROM acc_vaucher");
  const std::string pago = b.texto("SELECT VNo FROM acc_vaucher WHERE COAID = ? AND Credit > 0", {kCaja});
  auto r = b.postar("/hr/payroll/post/" + std::to_string(run), {{"pay_bank", "OTRO"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["error"], "la cuenta bancaria OTRO no existe, está inactiva o no tiene cuenta contable");
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "draft");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(DISTINCT VNo) FROM acc_vaucher"), vouchers);

  r = b.postar("/hr/payroll/post/" + std::to_string(run), {{"pay_bank", "BNC-1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT status || '|' || pay_bank_id FROM hr_payroll_run WHERE id = ?", {run}), "posted|BNC-1");
  // The pay voucher keeps the number it was computed under: no voucher
  // number skipped, none taken for it again.
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(DISTINCT VNo) FROM acc_vaucher"), vouchers);
  EXPECT_EQ(b.texto("SELECT VNo FROM acc_vaucher WHERE COAID = ? AND Credit > 0", {kBanco}), pago);
  EXPECT_NEAR(saldo(kBanco), -738, 1e-9);
  EXPECT_NEAR(saldo(kCaja), 0, 1e-9);
  EXPECT_NEAR(saldo(kSueldos) + saldo(kAportes), 800 + 77.30, 1e-9);
  EXPECT_EQ(b.texto("SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = ?", {std::to_string(run)}), "2");
  EXPECT_EQ(b.texto("SELECT bank_id || '|' || substr(CAST(date AS TEXT), 1, 10) || '|' || transaction_type || '|' || "
                    "amount FROM bank_transaction"),
            "BNC-1|2026-01-15|withdraw|738");
  const std::string pagina = b.llamar("GET", "/hr/payroll/view/" + std::to_string(run)).body;
  EXPECT_NE(pagina.find("Neto pagado desde: <strong>Banco Nacional — 0191-01</strong>"), std::string::npos);

  ASSERT_EQ(cancelar(run).status, 200);
  EXPECT_NEAR(saldo(kBanco), 0, 1e-9);
  EXPECT_NEAR(b.real("SELECT SUM(CASE transaction_type WHEN 'deposit' THEN amount ELSE -amount END) FROM "
                     "bank_transaction WHERE bank_id = 'BNC-1'"),
              0, 1e-9);
}

// A draft publishes only as its inputs still give it: a salary, a new rate
// row, a hire day or a leave changed since it was computed refuses it with
// 409; put back, the same draft publishes.
TEST_F(Nomina, ADraftWhoseInputsChangedIsNotPublished) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  struct Caso {
    const char *nombre, *cambiar, *deshacer;
  } casos[] = {
      {"el salario", "UPDATE hr_employee SET base_salary = 1100 WHERE id = 1",
       "UPDATE hr_employee SET base_salary = 1000 WHERE id = 1"},
      {"una tasa nueva", "INSERT INTO tax_rate_table (concept_code, label, rate_pct, base_kind, applies_to, "
                         "effective_from, legal_citation, verified, status) VALUES ('IVSS_WORKER', 'x', 5, 'salary', "
                         "'worker', '2026-01-10', 'Ley', 1, 1)",
       "DELETE FROM tax_rate_table WHERE effective_from = '2026-01-10'"},
      {"el ingreso", "UPDATE hr_employee SET hire_date = '2026-01-05' WHERE id = 1",
       "UPDATE hr_employee SET hire_date = '2025-01-01' WHERE id = 1"},
      {"el egreso", "UPDATE hr_employee SET status = 2, termination_date = '2026-01-10' WHERE id = 1",
       "UPDATE hr_employee SET status = 1, termination_date = NULL WHERE id = 1"},
      {"una ausencia", "UPDATE hr_leave SET status = 1 WHERE employee_id = 1 AND paid = 0",
       "UPDATE hr_leave SET status = 0 WHERE employee_id = 1 AND paid = 0"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    b.ejecutar(caso.cambiar);
    auto r = publicar(run);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], "las tasas cambiaron: calcule de nuevo la corrida");
    EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {run}), "draft");
    EXPECT_EQ(b.contar("SELECT COUNT(*) FROM acc_transaction"), 0);
    b.ejecutar(caso.deshacer);
  }
  EXPECT_EQ(publicar(run).status, 200);
}

// An employee who leaves on the 10th is paid 10 of the fortnight's 15 days,
// by the hire day's rule: Ana's 500.00 → 333.33; on the 20th she is in no
// run of the second fortnight. Her ISLR base is her pay for those days, not
// one re-made from rounded tax units.
TEST_F(Nomina, ATerminationDayProratesTheRun) {
  b.ejecutar("UPDATE hr_employee SET status = 2, termination_date = '2026-01-10' WHERE id = 1");
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  EXPECT_DOUBLE_EQ(item(run, 1, "SALARIO"), 333.33);
  EXPECT_EQ(b.texto("SELECT base_amount FROM hr_payroll_item WHERE run_id = ? AND employee_id = 1 AND concept_code = "
                    "'ISLR_RET'",
                    {run}),
            "333.33");
  auto segunda = calcular("2026-01-16", "2026-01-31");
  ASSERT_EQ(segunda.status, 200) << segunda.body;
  EXPECT_EQ(b.texto("SELECT COUNT(*) FROM hr_payslip WHERE run_id = ? AND employee_id = 1",
                    {segunda.json()["run_id"].get<std::int64_t>()}),
            "0");
  // An "Egresado" with no day stays out of every run, as before.
  b.ejecutar("UPDATE hr_employee SET termination_date = NULL WHERE id = 1");
  auto tercera = calcular("2026-02-01", "2026-02-15");
  ASSERT_EQ(tercera.status, 200) << tercera.body;
  EXPECT_EQ(b.texto("SELECT COUNT(*) FROM hr_payslip WHERE run_id = ? AND employee_id = 1",
                    {tercera.json()["run_id"].get<std::int64_t>()}),
            "0");
}

// Ana's ISLR base over a whole fortnight is her 500.00, where 55.56 UT of
// 9.00 would read 500.04.
TEST_F(Nomina, TheISLRBaseIsThePay) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(b.texto("SELECT base_amount FROM hr_payroll_item WHERE run_id = ? AND employee_id = 1 AND concept_code = "
                    "'ISLR_RET'",
                    {c.json()["run_id"].get<std::int64_t>()}),
            "500");
}

// A cancelled run's payslip prints marked ANULADA, never as a draft to pay.
TEST_F(Nomina, ACancelledRunsPayslipPrintsAnulada) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::int64_t run = c.json()["run_id"];
  const std::string recibo = "/hr/payroll/recibo/" + b.texto("SELECT MIN(id) FROM hr_payslip WHERE run_id = ?", {run});
  std::string pagina = b.llamar("GET", recibo).body;
  EXPECT_NE(pagina.find("Borrador: la corrida aún no está publicada"), std::string::npos);
  EXPECT_EQ(pagina.find("ANULADA"), std::string::npos);
  ASSERT_EQ(cancelar(run).status, 200);
  pagina = b.llamar("GET", recibo).body;
  EXPECT_NE(pagina.find("ANULADA: la corrida fue cancelada y este recibo no paga nada"), std::string::npos);
  EXPECT_EQ(pagina.find("Borrador"), std::string::npos);
}

// The same submission of "Publicar" twice (one one-time value) is answered
// once, the second time as a repeat; a later click on the published run is
// refused; the value never answers for another run.
TEST_F(Nomina, APublicationSentTwiceIsAnsweredOnce) {
  auto c = calcular();
  ASSERT_EQ(c.status, 200) << c.body;
  const std::string ruta = "/hr/payroll/post/" + std::to_string(c.json()["run_id"].get<std::int64_t>());
  auto primera = b.postar(ruta, {{"form_unavez", "u-1"}});
  ASSERT_EQ(primera.status, 200) << primera.body;
  EXPECT_FALSE(primera.json().contains("duplicado"));
  auto segunda = b.postar(ruta, {{"form_unavez", "u-1"}});
  ASSERT_EQ(segunda.status, 200) << segunda.body;
  EXPECT_EQ(segunda.json()["duplicado"], true);
  auto otra = b.postar(ruta, {{"form_unavez", "u-2"}});
  EXPECT_EQ(otra.status, 400);
  EXPECT_EQ(otra.json()["error"], "la corrida ya fue publicada");
  EXPECT_NEAR(saldo(kCaja), -738, 1e-9);
  // The same one-time value on another run's button is that run's own act.
  auto mes = calcular("2026-01-01", "2026-01-31", "mensual");
  ASSERT_EQ(mes.status, 200) << mes.body;
  const std::int64_t mensual = mes.json()["run_id"];
  auto deOtra = b.postar("/hr/payroll/post/" + std::to_string(mensual), {{"form_unavez", "u-1"}});
  ASSERT_EQ(deOtra.status, 200) << deOtra.body;
  EXPECT_FALSE(deOtra.json().contains("duplicado"));
  EXPECT_EQ(b.texto("SELECT status FROM hr_payroll_run WHERE id = ?", {mensual}), "posted");
}

}  // namespace
}  // namespace kovra::web

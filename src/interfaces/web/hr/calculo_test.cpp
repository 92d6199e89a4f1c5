#include "interfaces/web/hr/hr.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/helpers.h"
#include "lib/core/dinero.h"

namespace kovra::web {
namespace {

HRLeave ausencia(std::string desde, std::string hasta, bool pagada, int estado = 1) {
  HRLeave l;
  l.EmployeeID = 1;
  l.FromDate = std::move(desde);
  l.ToDate = std::move(hasta);
  l.Paid = pagada;
  l.Status = estado;
  return l;
}

TEST(DiasDeAusencia, CountEveryCalendarDayBothEndsIncluded) {
  struct Caso {
    const char *nombre, *desde, *hasta;
    double dias;
  } casos[] = {
      {"primera quincena", "2026-01-01", "2026-01-15", 15},
      {"segunda quincena de enero", "2026-01-16", "2026-01-31", 16},
      {"febrero", "2026-02-01", "2026-02-28", 28},
      {"febrero bisiesto", "2024-02-01", "2024-02-29", 29},
      {"un día", "2026-03-05", "2026-03-05", 1},
      {"al revés", "2026-03-05", "2026-03-04", 0},
      {"sin ceros", "2026-1-05", "2026-01-10", 0},
      {"día inexistente", "2026-02-30", "2026-03-01", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(diasDelPeriodo(c.desde, c.hasta), c.dias);
  }
}

// Hand counts: the base 1000.00 loses the share of the period's days that
// at least one unpaid leave covers (pay base), or that any leave covers
// (full base).
TEST(BasesPorLeave, ReduceByTheDistinctDaysOfThePeriod) {
  struct Caso {
    const char* nombre;
    const char *desde, *hasta;
    std::vector<HRLeave> ausencias;
    double pago, completa;
  } casos[] = {
      // 10..20 Jan over 1..15 Jan: days 10..15, 6 of 15 → 1000 × 9/15.
      {"sin pago que sobresale", "2026-01-01", "2026-01-15", {ausencia("2026-01-10", "2026-01-20", false)}, 600, 600},
      {"pagada", "2026-01-01", "2026-01-15", {ausencia("2026-01-10", "2026-01-20", true)}, 1000, 600},
      {"más larga que el período", "2026-01-01", "2026-01-15", {ausencia("2025-12-20", "2026-02-10", false)}, 0, 0},
      {"termina el día antes", "2026-01-16", "2026-01-31", {ausencia("2026-01-10", "2026-01-15", false)}, 1000, 1000},
      {"empieza el día después", "2026-01-01", "2026-01-15", {ausencia("2026-01-16", "2026-01-20", false)}, 1000, 1000},
      {"anulada", "2026-01-01", "2026-01-15", {ausencia("2026-01-01", "2026-01-15", false, 0)}, 1000, 1000},
      // 3 + 3 separate days of 30: 6/30 → 800.00 (not 900 then 810).
      {"dos de tres días", "2026-04-01", "2026-04-30",
       {ausencia("2026-04-02", "2026-04-04", false), ausencia("2026-04-10", "2026-04-12", false)}, 800, 800},
      // 5..9 and 8..12 of April overlap on 8 and 9: 8 distinct days of 30 →
      // 1000 × 22/30 = 733.33 (each on its own would take 10 days).
      {"solapadas", "2026-04-01", "2026-04-30",
       {ausencia("2026-04-05", "2026-04-09", false), ausencia("2026-04-08", "2026-04-12", false)}, 733.33, 733.33},
      // The same leave twice takes its days once.
      {"repetida", "2026-04-01", "2026-04-30",
       {ausencia("2026-04-05", "2026-04-07", false), ausencia("2026-04-05", "2026-04-07", false)}, 900, 900},
      // Unpaid 1..5 and paid 4..8 of 30: pay loses 5 days (833.33), full
      // loses 8 (733.33).
      {"pagada sobre sin pago", "2026-04-01", "2026-04-30",
       {ausencia("2026-04-01", "2026-04-05", false), ausencia("2026-04-04", "2026-04-08", true)}, 833.33, 733.33},
      // 28 Jan to 3 Feb in the month of February (28 days): 3 days → 1000 × 25/28.
      {"cruza el mes", "2026-02-01", "2026-02-28", {ausencia("2026-01-28", "2026-02-03", false)}, 892.86, 892.86},
      // Two leaves meeting edge to edge: 1..3 and 4..6, 6 days of 15.
      {"contiguas", "2026-01-01", "2026-01-15",
       {ausencia("2026-01-01", "2026-01-03", false), ausencia("2026-01-04", "2026-01-06", false)}, 600, 600},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto [pago, completa] = BasesPorLeave(c.ausencias, c.desde, c.hasta, 1000);
    EXPECT_DOUBLE_EQ(pago, c.pago);
    EXPECT_DOUBLE_EQ(completa, c.completa);
  }
}

TEST(ProrrateoLeave, CapsTheLeaveAtThePeriodAndGivesTheFraction) {
  auto p = ProrrateoLeave("2026-01-01", "2026-01-15", ausencia("2026-01-10", "2026-01-20", false));
  EXPECT_TRUE(p.unpaid);
  EXPECT_EQ(p.leaveDays, 6);
  EXPECT_EQ(p.periodDays, 15);
  EXPECT_DOUBLE_EQ(p.fraction, 0.4);
  auto malo = ProrrateoLeave("2026-01-15", "2026-01-01", ausencia("2026-01-10", "2026-01-20", true));
  EXPECT_EQ(malo.fraction, 1);
  EXPECT_EQ(malo.leaveDays, 0);
}

TEST(HrValidateLeave, NormalisesOrRefusesWithItsMessage) {
  struct Caso {
    const char *nombre, *tipo;
    std::int64_t emp;
    const char *desde, *hasta, *error, *tipoFinal;
    double dias;
  } casos[] = {
      {"mayúsculas", "Vacacion", 1, "2026-01-01", "2026-01-01", nullptr, "vacacion", 1},
      {"vacío", "", 1, "2026-01-01", "2026-01-10", nullptr, "vacacion", 10},
      {"desconocido", "vacaciones", 1, "2026-01-01", "2026-01-10", "tipo de ausencia desconocido: \"vacaciones\"", "", 0},
      {"sin empleado", "permiso", 0, "2026-01-01", "2026-01-10", "hace falta el empleado", "", 0},
      {"fecha sin ceros", "permiso", 1, "2026-1-5", "2026-01-10", "las fechas van como AAAA-MM-DD", "", 0},
      {"al revés", "permiso", 1, "2026-01-10", "2026-01-05", "la fecha final es anterior a la inicial", "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    HRLeave in = ausencia(c.desde, c.hasta, true);
    in.Type = c.tipo;
    in.EmployeeID = c.emp;
    in.Days = 99;
    auto r = hrValidateLeave(in);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->Type, c.tipoFinal);
      EXPECT_EQ(r->Days, c.dias);
    }
  }
}

// The fingerprint reads the figure, the start day and the citation; not
// the verified flag. The start day is the same text however the row was
// written (the loader gives the midnight form).
TEST(RateVersion, ChangesWithTheFigureDayAndCitationOnly) {
  TaxRate t{"IVSS_WORKER", "Aporte", 4, "salary", "worker", "2026-01-01T00:00:00Z", "Ley", false};
  TasasVigentes a{{t.Code, t}};
  const std::string base = rateVersion(a);
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, sha256Hex("IVSS_WORKER=4.0000@2026-01-01T00:00:00Z;Ley|"));
  a[t.Code].Verified = true;
  EXPECT_EQ(rateVersion(a), base);
  auto cambiado = [&](auto fn) {
    TasasVigentes b{{t.Code, t}};
    fn(b[t.Code]);
    return rateVersion(b);
  };
  EXPECT_NE(cambiado([](TaxRate& x) { x.RatePct = 4.5; }), base);
  EXPECT_NE(cambiado([](TaxRate& x) { x.EffectiveFrom = "2026-02-01T00:00:00Z"; }), base);
  EXPECT_NE(cambiado([](TaxRate& x) { x.LegalCitation = "Otra"; }), base);
  EXPECT_EQ(rateVersion({}), sha256Hex(""));
}

TEST(HrValidatePeriod, AcceptsUpToAYear) {
  struct Caso {
    const char *desde, *hasta, *error;
  } casos[] = {
      {"2024-01-01", "2025-01-01", nullptr},
      {" 2024-01-01 ", "2024-01-15", nullptr},
      {"2024-01-01", "2025-01-02", "el período no puede superar un año"},
      {"2024-1-05", "2024-01-15", "las fechas del período deben tener el formato AAAA-MM-DD"},
      {"2024-01-15", "2024-01-01", "la fecha final del período no puede ser anterior a la inicial"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.desde);
    auto r = hrValidatePeriod(c.desde, c.hasta);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->first.size(), 10u);
    }
  }
}

// A fortnight pays half the month to everyone, the monthly-paid included.
TEST(HrPeriodFraction, AFortnightPaysHalfTheMonthWhateverTheFrequency) {
  EXPECT_EQ(hrPeriodFraction("2026-01-01", "2026-01-15"), 0.5);
  EXPECT_EQ(hrPeriodFraction("2026-01-01", "2026-01-27"), 0.5);
  EXPECT_EQ(hrPeriodFraction("2026-01-01", "2026-01-28"), 1);
  EXPECT_EQ(hrPeriodFraction("2026-11-01", "2026-11-30"), 1);
  EXPECT_EQ(hrPeriodFraction("x", "2026-01-15"), 0.5);
}

// The payslip deducts every worker share in force and charges the
// "salary_min" rates on the period's share of the minimum wage it is given,
// never on a salary of 0.
TEST(CalcularRecibo, DeductsEveryWorkerShareAndNeverChargesASalaryOfZero) {
  auto tasa = [](const char* code, double pct, const char* base, const char* aplica) {
    return std::pair{std::string(code), TaxRate{code, code, pct, base, aplica, "2026-01-01T00:00:00Z", "", true}};
  };
  const TasasVigentes tasas{tasa("IVSS_WORKER", 4, "salary", "worker"),  tasa("FAOV_WORKER", 1, "salary", "worker"),
                            tasa("RPE_WORKER", 0.5, "salary", "worker"), tasa("FAOV", 2, "salary_min", "employer"),
                            tasa("INCEPS", 1, "salary", "worker"),      tasa("BPSI", 0.5, "salary", "employer")};
  struct Caso {
    const char* nombre;
    double salario, minimoDelPeriodo;
    double bruto, deducciones, neto, patronal, faov;
  } casos[] = {
      // 500.00: IVSS 20.00, FAOV 5.00, RPE 2.50 and a worker row of INCEPS
      // 5.00 → 32.50; FAOV 2 % of 65.00 = 1.30, BPSI 2.50.
      {"quincena", 500, 65, 500, 32.5, 467.5, 3.8, 1.3},
      // No minimum wage set: the housing fund falls back to the base.
      {"sin salario mínimo", 500, 0, 500, 32.5, 467.5, 12.5, 10},
      // Nothing earned: no deduction and no charge at all.
      {"salario cero", 0, 65, 0, 0, 0, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    PayrollInput in;
    in.EmployeeID = 1;
    in.Earnings.push_back({"SALARIO", "earning", c.salario, 0, 0});
    const Payslip p = calcularRecibo(tasas, {}, in, c.minimoDelPeriodo);
    EXPECT_DOUBLE_EQ(p.Gross, c.bruto);
    EXPECT_DOUBLE_EQ(p.Deductions, c.deducciones);
    EXPECT_DOUBLE_EQ(p.Net, c.neto);
    EXPECT_DOUBLE_EQ(p.EmployerCost, c.patronal);
    double faov = 0, retenido = 0;
    for (const auto& l : p.Lines) {
      if (l.Code == "FAOV") faov = l.Amount;
      if (l.Kind == "deduction") retenido += l.Amount;
    }
    EXPECT_DOUBLE_EQ(faov, c.faov);
    EXPECT_DOUBLE_EQ(round2(p.Gross - retenido), p.Net);
  }
}

TEST(IslrRetentionOn, TakesConsecutiveSlices) {
  std::vector<ISLRBracket> tramos{{0, 10, 5, 0, "", ""}, {10, 0, 10, 0, "", ""}};
  EXPECT_DOUBLE_EQ(islrRetentionOn(tramos, 15), 1.0);  // 10 × 5% + 5 × 10%
  EXPECT_DOUBLE_EQ(islrRetentionOn(tramos, 4), 0.2);
  EXPECT_EQ(islrRetentionOn(tramos, 0), 0);
  EXPECT_EQ(islrRetentionOn({}, 15), 0);
}

// The brackets are a month's: a fortnight takes them at half, so the same
// monthly pay withholds the same over the month whichever way it is paid.
// 3000.00 a month at UT 9: 333.33 UT a month → 50 × 6 % + 233.33 × 9 % =
// 24.00 UT = 216.00; 1500.00 a fortnight → 166.67 UT over brackets of 25
// and 50 → 25 × 6 % + 116.67 × 9 % = 12.00 UT = 108.00, twice 216.00.
TEST(CalcularRecibo, TheSamePayWithholdsTheSameISLRWhateverTheFrequency) {
  const std::vector<ISLRBracket> tramos{{0, 50, 0, 0, "", ""}, {50, 100, 6, 0, "", ""}, {100, 0, 9, 0, "", ""}};
  auto islr = [&](double base, double fraccion) {
    PayrollInput in;
    in.Earnings.push_back({"SALARIO", "earning", base, 0, 0});
    in.UTValue = 9;
    in.ISLRBaseUT = round2(base / 9);
    in.FraccionMes = fraccion;
    for (const auto& l : calcularRecibo({}, tramos, in, 0).Lines)
      if (l.Code == "ISLR_RET") return l.Amount;
    return 0.0;
  };
  EXPECT_DOUBLE_EQ(islr(3000, 1), 216);
  EXPECT_DOUBLE_EQ(islr(1500, 0.5), 108);
  EXPECT_DOUBLE_EQ(tramosDelPeriodo(tramos, 0.5)[1].ToUT, 50);
}

// A rate's cap in minimum wages bounds its base; a rate without a cap, or
// a company without a minimum wage, takes the whole base. Employer charges
// beyond the four of every payroll (the employment regime's) are charged.
// 5000.00 a month → 2500.00 a fortnight; the minimum wage 130.00 → 65.00 a
// fortnight, five of them 325.00: IVSS 4 % = 13.00 (100.00 uncapped).
TEST(CalcularRecibo, CapsTheBaseInMinimumWagesAndChargesEveryEmployerRate) {
  auto tasa = [](const char* code, double pct, const char* aplica, double tope) {
    TaxRate t{code, code, pct, "salary", aplica, "2026-01-01T00:00:00Z", "", true};
    t.BaseCapSM = tope;
    return std::pair{std::string(code), t};
  };
  const TasasVigentes tasas{tasa("IVSS_WORKER", 4, "worker", 5), tasa("RPE_WORKER", 0.5, "worker", 10),
                            tasa("IVSS_EMPLOYER", 9, "employer", 5), tasa("RPE_EMPLOYER", 2, "employer", 10)};
  struct Caso {
    const char* nombre;
    double minimo, ivss, rpe, ivssPatronal, rpePatronal;
  } casos[] = {
      {"con salario mínimo", 65, 13, 3.25, 29.25, 13},  // caps 325.00 and 650.00
      {"sin salario mínimo", 0, 100, 12.5, 225, 50},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    PayrollInput in;
    in.Earnings.push_back({"SALARIO", "earning", 2500, 0, 0});
    std::map<std::string, double> m;
    for (const auto& l : calcularRecibo(tasas, {}, in, c.minimo).Lines) m[l.Code] = l.Amount;
    EXPECT_DOUBLE_EQ(m["IVSS_WORKER"], c.ivss);
    EXPECT_DOUBLE_EQ(m["RPE_WORKER"], c.rpe);
    EXPECT_DOUBLE_EQ(m["IVSS_EMPLOYER"], c.ivssPatronal);
    EXPECT_DOUBLE_EQ(m["RPE_EMPLOYER"], c.rpePatronal);
  }
}

}  // namespace
}  // namespace kovra::web

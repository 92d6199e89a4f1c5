// The payroll arithmetic, free of the database: day counts and leave
// proration, the ISLR brackets, the payslip and the rates' fingerprint.
// Every amount a payslip carries is rounded to cents once, where it is made
// (round2); sums are rounded after summing.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/hr/hr.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

std::optional<std::int64_t> diaNumero(std::string_view t) {
  auto d = leerFechaCalendario(t);
  if (!d) return std::nullopt;
  return std::chrono::sys_days(*d).time_since_epoch().count();
}

struct Tramo {
  std::int64_t desde, hasta;
};

// Days of [pFrom, pTo] covered by at least one of `tramos` (already
// clipped to the period).
double diasCubiertos(std::vector<Tramo> tramos) {
  std::sort(tramos.begin(), tramos.end(), [](const Tramo& a, const Tramo& b) { return a.desde < b.desde; });
  std::int64_t total = 0, finActual = 0;
  bool abierto = false;
  std::int64_t inicioActual = 0;
  for (const auto& t : tramos) {
    if (abierto && t.desde <= finActual + 1) {
      finActual = std::max(finActual, t.hasta);
      continue;
    }
    if (abierto) total += finActual - inicioActual + 1;
    inicioActual = t.desde;
    finActual = t.hasta;
    abierto = true;
  }
  if (abierto) total += finActual - inicioActual + 1;
  return static_cast<double>(total);
}

bool esCodigoBase(const std::string& c) { return c == "SALARIO" || c == "BASE"; }

}  // namespace

std::string fechaCorta(std::string_view t) {
  std::string s = trim(t);
  if (s.size() >= 10 && esFechaCalendario(std::string_view(s).substr(0, 10))) return s.substr(0, 10);
  return s;
}

std::string rateVersion(const TasasVigentes& rates) {
  std::string texto;
  for (const auto& [code, r] : rates) {
    texto += fmt::format("{}={:.4f}@{};{}", code, r.RatePct, r.EffectiveFrom, r.LegalCitation);
    if (r.BaseCapSM > 0) texto += fmt::format(";tope={:.2f}", r.BaseCapSM);
    texto += '|';
  }
  return sha256Hex(texto);
}

double diasDelPeriodo(std::string_view from, std::string_view to) {
  auto a = diaNumero(from), b = diaNumero(to);
  if (!a || !b || *b < *a) return 0;
  return static_cast<double>(*b - *a + 1);
}

double diasDeLeaveEnPeriodo(std::string_view pFrom, std::string_view pTo, const HRLeave& l) {
  auto pa = diaNumero(pFrom), pb = diaNumero(pTo), la = diaNumero(l.FromDate), lb = diaNumero(l.ToDate);
  if (!pa || !pb || !la || !lb || *pb < *pa || *lb < *la) return 0;
  const std::int64_t ini = std::max(*pa, *la), fin = std::min(*pb, *lb);
  if (fin < ini) return 0;
  return static_cast<double>(fin - ini + 1);
}

Prorrateo ProrrateoLeave(std::string_view pFrom, std::string_view pTo, const HRLeave& l) {
  Prorrateo p;
  p.unpaid = !l.Paid;
  p.periodDays = diasDelPeriodo(pFrom, pTo);
  if (p.periodDays <= 0) {
    p.fraction = 1;
    return p;
  }
  p.leaveDays = std::min(diasDeLeaveEnPeriodo(pFrom, pTo, l), p.periodDays);
  p.fraction = p.leaveDays / p.periodDays;
  return p;
}

// The reduction is by distinct days: two leaves over the same days take
// those days once, and two unpaid leaves of 3 days each in a 30-day period
// take 6/30 of the base (1000.00 → 800.00), not 3/30 twice.
std::pair<double, double> BasesPorLeave(const std::vector<HRLeave>& leaves, std::string_view pFrom,
                                        std::string_view pTo, double base) {
  auto pa = diaNumero(pFrom), pb = diaNumero(pTo);
  const double P = diasDelPeriodo(pFrom, pTo);
  if (!pa || !pb || P <= 0) return {round2(std::max(0.0, base)), round2(std::max(0.0, base))};
  std::vector<Tramo> sinPago, todas;
  for (const auto& l : leaves) {
    if (l.Status == 0) continue;
    auto la = diaNumero(l.FromDate), lb = diaNumero(l.ToDate);
    if (!la || !lb || *lb < *la) continue;
    Tramo t{std::max(*pa, *la), std::min(*pb, *lb)};
    if (t.hasta < t.desde) continue;
    todas.push_back(t);
    if (!l.Paid) sinPago.push_back(t);
  }
  auto reducir = [&](const std::vector<Tramo>& tramos) {
    if (tramos.empty()) return round2(std::max(0.0, base));
    const double dias = std::min(diasCubiertos(tramos), P);
    return round2(std::max(0.0, base * (1 - dias / P)));
  };
  return {reducir(sinPago), reducir(todas)};
}

Result<HRLeave> hrValidateLeave(HRLeave in) {
  in.Type = lowerAscii(trim(in.Type));
  if (in.Type.empty()) in.Type = "vacacion";
  static constexpr std::string_view kTipos[] = {"vacacion", "permiso", "baja", "medico", "maternidad"};
  if (std::find(std::begin(kTipos), std::end(kTipos), in.Type) == std::end(kTipos))
    return std::unexpected(validationError(fmt::format("tipo de ausencia desconocido: {}", quote(in.Type))));
  if (in.EmployeeID <= 0) return std::unexpected(validationError("hace falta el empleado"));
  in.FromDate = trim(in.FromDate);
  in.ToDate = trim(in.ToDate);
  auto a = diaNumero(in.FromDate), b = diaNumero(in.ToDate);
  if (!a || !b) return std::unexpected(validationError("las fechas van como AAAA-MM-DD"));
  if (*b < *a) return std::unexpected(validationError("la fecha final es anterior a la inicial"));
  in.Days = diasDelPeriodo(in.FromDate, in.ToDate);
  return in;
}

Result<std::pair<std::string, std::string>> hrValidatePeriod(std::string_view from, std::string_view to) {
  std::string a = trim(from), b = trim(to);
  auto da = diaNumero(a), db = diaNumero(b);
  if (!da || !db) return std::unexpected(validationError("las fechas del período deben tener el formato AAAA-MM-DD"));
  if (*db < *da) return std::unexpected(validationError("la fecha final del período no puede ser anterior a la inicial"));
  if (*db - *da > 366) return std::unexpected(validationError("el período no puede superar un año"));
  return std::pair{a, b};
}

double hrPeriodFraction(std::string_view from, std::string_view to) {
  auto a = diaNumero(from), b = diaNumero(to);
  if (!a || !b) return 0.5;
  return (*b - *a + 1) >= 28 ? 1 : 0.5;
}

double islrRetentionOn(const std::vector<ISLRBracket>& brackets, double baseUT) {
  if (baseUT <= 0 || brackets.empty()) return 0;
  double resto = baseUT, impuesto = 0;
  for (const auto& b : brackets) {
    if (resto <= 0) break;
    const double ancho = b.ToUT > 0 ? b.ToUT - b.FromUT : resto;
    const double tajada = std::min(resto, ancho);
    if (tajada > 0) {
      impuesto += b.Pct * tajada / 100;
      resto -= tajada;
    }
  }
  if (impuesto < 0) impuesto = 0;
  return round2(impuesto);
}

std::vector<ISLRBracket> tramosDelPeriodo(const std::vector<ISLRBracket>& brackets, double fraccionMes) {
  std::vector<ISLRBracket> out = brackets;
  for (auto& b : out) {
    b.FromUT *= fraccionMes;
    b.ToUT *= fraccionMes;
  }
  return out;
}

namespace {

// The wage a rate is a percentage of: the minimum wage's share of the
// period for a "salary_min" rate (the base itself while no minimum wage is
// set), else the base; never above the rate's cap in minimum wages (the
// social security takes at most five). Nobody is charged on a salary of 0.
double baseDeTasa(const TaxRate& t, double base, double minimoDelPeriodo) {
  if (base <= 0) return 0;
  double sobre = (t.BaseKind == "salary_min" && minimoDelPeriodo > 0) ? minimoDelPeriodo : base;
  if (t.BaseCapSM > 0 && minimoDelPeriodo > 0) sobre = std::min(sobre, round2(t.BaseCapSM * minimoDelPeriodo));
  return sobre;
}

}  // namespace

// 1. earnings copied, gross summed; the base is the salary line (gross when
//    that is 0);
// 2. ISLR from the brackets taken at the period's part of a month, capped
//    at gross;
// 3. every worker share in force on its base: social security first, then
//    the others in code order;
// 4. gross, deductions and net;
// 5. every employer charge in force on its base (or the minimum wage's
//    share): the four of every payroll first, then the others in code order.
Payslip calcularRecibo(const TasasVigentes& rates, const std::vector<ISLRBracket>& brackets, const PayrollInput& in,
                       double minimumWage) {
  Payslip p;
  p.EmployeeID = in.EmployeeID;
  p.EmployeeName = in.EmployeeName;
  // 1.
  double bruto = 0, base = 0;
  for (const auto& l : in.Earnings) {
    p.Lines.push_back(l);
    bruto += l.Amount;
    if (esCodigoBase(l.Code)) base = l.Amount;
  }
  if (base == 0) base = bruto;
  double deducciones = 0;
  // 2.
  if (!brackets.empty() && in.ISLRBaseUT > 0) {
    double impuesto = islrRetentionOn(tramosDelPeriodo(brackets, in.FraccionMes), in.ISLRBaseUT) * in.UTValue;
    if (impuesto >= bruto) impuesto = bruto;
    if (impuesto > 0) {
      const double monto = round2(impuesto);
      // The base shown is the pay itself, never one re-made from the
      // rounded tax units (1.500,00 in 166,67 UT of 9,00 would read 1.500,03).
      const double sobre = in.ISLRBase > 0 ? round2(in.ISLRBase) : round2(in.ISLRBaseUT * in.UTValue);
      p.Lines.push_back({"ISLR_RET", "deduction", monto, 0, sobre});
      deducciones += monto;
    }
  }
  // 3.
  auto retener = [&](const TaxRate& t) {
    const double sobre = baseDeTasa(t, base, minimumWage);
    const double monto = round2(t.RatePct * sobre / 100);
    if (monto > 0) {
      p.Lines.push_back({t.Code, "deduction", monto, t.RatePct, round2(sobre)});
      deducciones += monto;
    }
  };
  if (auto it = rates.find("IVSS_WORKER"); it != rates.end() && it->second.AppliesTo == "worker") retener(it->second);
  for (const auto& [code, t] : rates)
    if (code != "IVSS_WORKER" && t.AppliesTo == "worker") retener(t);
  // 4.
  p.Gross = round2(bruto);
  p.Deductions = round2(deducciones);
  p.Net = round2(p.Gross - p.Deductions);
  // 5.
  double patronal = 0;
  auto cargar = [&](const TaxRate& t) {
    const double sobre = baseDeTasa(t, base, minimumWage);
    const double monto = round2(t.RatePct * sobre / 100);
    if (monto > 0) {
      p.Lines.push_back({t.Code, "employer_charge", monto, t.RatePct, round2(sobre)});
      patronal += monto;
    }
  };
  static constexpr std::string_view kPrimeros[] = {"IVSS_EMPLOYER", "INCEPS", "FAOV", "BPSI"};
  for (std::string_view code : kPrimeros)
    if (auto it = rates.find(std::string(code)); it != rates.end() && it->second.AppliesTo == "employer")
      cargar(it->second);
  for (const auto& [code, t] : rates)
    if (t.AppliesTo == "employer" && std::find(std::begin(kPrimeros), std::end(kPrimeros), code) == std::end(kPrimeros))
      cargar(t);
  p.EmployerCost = round2(patronal);
  return p;
}

}  // namespace kovra::web

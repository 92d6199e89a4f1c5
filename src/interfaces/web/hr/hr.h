// Human resources and payroll: the employee register, payroll concepts,
// leave, the dated statutory rates and ISLR brackets, and the payroll runs.
// Salaries are the most private data the company keeps: every HR route
// checks the HR directories itself, also when it is called in-process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

class Server;

// One statutory rate in force. `EffectiveFrom` is the start day in the
// date-time form the fingerprint has always used ("2026-01-01T00:00:00Z"),
// whatever form the row was written in.
struct TaxRate {
  std::string Code, Label;
  double RatePct = 0;
  std::string BaseKind, AppliesTo, EffectiveFrom, LegalCitation;
  bool Verified = false;
};
using TasasVigentes = std::map<std::string, TaxRate>;  // by concept code, byte order

// One ISLR bracket in tax units; ToUT 0 is an open top bracket.
struct ISLRBracket {
  double FromUT = 0, ToUT = 0, Pct = 0, ExcessUT = 0;
  std::string EffectiveFrom, LegalCitation;
};

struct HRLeave {
  std::int64_t ID = 0, EmployeeID = 0;
  std::string Type, FromDate, ToDate;
  double Days = 0;
  bool Paid = true;
  std::string Note;
  int Status = 1;
};

struct PayrollLine {
  std::string Code, Kind;
  double Amount = 0, RatePct = 0, BaseAmount = 0;
};

struct PayrollInput {
  std::int64_t EmployeeID = 0;
  std::string EmployeeName, Frequency;
  std::vector<PayrollLine> Earnings;
  double ISLRBaseUT = 0, UTValue = 0;
};

struct Payslip {
  std::int64_t EmployeeID = 0;
  std::string EmployeeName;
  double Gross = 0, Deductions = 0, EmployerCost = 0, Net = 0;
  std::vector<PayrollLine> Lines;
};

// ---- Pure rules (dates are YYYY-MM-DD texts) ----

// The first ten characters when they are a valid date, else the trimmed text.
std::string fechaCorta(std::string_view t);
// SHA-256 over "code=rate@from;citation|" of each code in byte order.
std::string rateVersion(const TasasVigentes& rates);
// Calendar days from the first to the last day, both included; 0 when a
// date is invalid or the range is reversed.
double diasDelPeriodo(std::string_view from, std::string_view to);
double diasDeLeaveEnPeriodo(std::string_view pFrom, std::string_view pTo, const HRLeave& l);
struct Prorrateo {
  bool unpaid = false;
  double leaveDays = 0, periodDays = 0, fraction = 0;
};
Prorrateo ProrrateoLeave(std::string_view pFrom, std::string_view pTo, const HRLeave& l);
// (pay base, full base) of `base` after the period's leave: the pay base
// loses the share of the period's days covered by at least one unpaid
// leave, the full base the share covered by any leave. A day covered by
// two leaves counts once.
std::pair<double, double> BasesPorLeave(const std::vector<HRLeave>& leaves, std::string_view pFrom,
                                        std::string_view pTo, double base);
// The normalised leave, or the Spanish refusal.
[[nodiscard]] Result<HRLeave> hrValidateLeave(HRLeave in);

[[nodiscard]] Result<std::pair<std::string, std::string>> hrValidatePeriod(std::string_view from,
                                                                          std::string_view to);
// The share of the monthly salary a period pays, whatever the employee's
// pay frequency: 1 for a period of 28 days or more, else 0.5 (a fortnight
// pays half the month to the monthly-paid too).
double hrPeriodFraction(std::string_view from, std::string_view to);
// ISLR tax in UT over consecutive brackets, two decimals.
double islrRetentionOn(const std::vector<ISLRBracket>& brackets, double baseUT);
// The payslip of scaled earnings. `minimumWage` is the minimum wage's
// share of the period (0 when not set): the base of the "salary_min"
// rates. Every worker share in force is deducted.
Payslip calcularRecibo(const TasasVigentes& rates, const std::vector<ISLRBracket>& brackets,
                       const PayrollInput& in, double minimumWage);

// ---- On the company database ----

// Rates in force on `fecha`: per code, the row with the latest start day.
[[nodiscard]] Result<TasasVigentes> cargarTasas(db::Executor& q, std::string_view fecha);
// Those in force whose verified flag is off, in code order.
[[nodiscard]] Result<std::vector<TaxRate>> tasasSinVerificar(db::Executor& q, std::string_view fecha);
// The brackets of `tipo` of the newest set in force on `fecha` (the rows
// with the latest start day), by lower bound.
[[nodiscard]] Result<std::vector<ISLRBracket>> cargarTramosISLR(db::Executor& q, std::string_view tipo,
                                                                std::string_view fecha);
[[nodiscard]] Result<std::vector<HRLeave>> hrLoadLeavesApproved(db::Executor& q, std::int64_t employeeID,
                                                                std::string_view from, std::string_view to);

// Cancels payroll run `id` in the caller's transaction with what it put in
// the ledger: its pending vouchers are deleted and its approved ones get
// reversing vouchers (contraAsientoTx), so the books no longer carry it. An
// unknown or cancelled run ("la corrida no existe o ya estaba cancelada"),
// or a voucher the ledger cannot undo (its month closed), refuses it and
// the caller rolls back.
[[nodiscard]] Status cancelarCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario);

// The company's HR seed (concepts, the year's unverified rates from 1
// January of `anio`, the department "General"); failures are ignored.
void SeedHR(db::Executor& q, int anio);

// GET /hr and the HR pages with their JSON routes.
void registerHRRoutes(Server& s);
// POST /payroll/... (the payroll run service).
void registerPayrollRoutes(Server& s);

}  // namespace kovra::web

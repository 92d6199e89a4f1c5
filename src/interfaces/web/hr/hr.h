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
  // The most of the wage the rate is taken on, in minimum wages (the social
  // security's five, the employment regime's ten); 0 = no cap.
  double BaseCapSM = 0;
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
  // The same base in bolívares, as the payslip shows it (the pay for the
  // days employed); 0 = ISLRBaseUT in tax units at UTValue.
  double ISLRBase = 0;
  // The part of a month the period pays (1 a month, 0.5 a fortnight): the
  // ISLR brackets, written for a month, are taken at that part.
  double FraccionMes = 1;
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
// SHA-256 over "code=rate@from;citation|" of each code in byte order (a
// capped rate adds its cap, "code=rate@from;citation;tope=N|", so a rate
// set without caps keeps the fingerprint it always had).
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
// The brackets of a month taken at `fraccionMes` of it: the same monthly
// pay withholds the same over a month whether it is paid monthly or by
// fortnights.
std::vector<ISLRBracket> tramosDelPeriodo(const std::vector<ISLRBracket>& brackets, double fraccionMes);
// The payslip of scaled earnings. `minimumWage` is the minimum wage's
// share of the period (0 when not set): the base of the "salary_min"
// rates and the unit of their caps. Every worker share and every employer
// charge in force is taken.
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

// ---- The payroll run: one contract for every door ----
//
// The HR pages ("Calcular corrida", "Publicar", "Cancelar") and the run
// service under /payroll reach the books only through these three, each in
// the caller's transaction:
//   1. calcularCorridaTx computes a run of one pay frequency (the employees
//      paid that way, each for the days of the period between hire and
//      termination, less approved unpaid leave) and writes it as a draft
//      with its two pending vouchers;
//   2. publicarCorridaTx checks the rates and the vouchers and approves
//      them: the ledger then carries the run;
//   3. cancelarCorridaTx takes the run and its vouchers out of the books.
// Nothing else approves, reverses or deletes a run's vouchers.

struct PedidoCorrida {
  std::string Desde, Hasta;              // the period, YYYY-MM-DD
  std::string Frecuencia = "quincenal";  // "quincenal" or "mensual": whom the run pays
  std::vector<std::int64_t> Empleados;   // only these ids (of that frequency); empty = all
  std::string Usuario, Ahora;            // who computes it, and when (the server's clock)
};
struct CorridaCalculada {
  std::int64_t ID = 0, Empleados = 0;
  // Sums of the payslips' figures, each rounded after summing.
  double Bruto = 0, Deducciones = 0, Neto = 0, Patronal = 0;
  std::string Huella;                 // rateVersion of the rates used
  std::vector<TaxRate> SinVerificar;  // rates in force at the period's end not yet validated
};
// Refusals: the period, the frequency, no employee to pay, a tax unit
// missing while ISLR brackets are in force (400); a published run of the
// period, or of an overlapping one that pays one of its employees, an
// earlier draft whose vouchers were approved (409); a ledger refusal (a
// closed month, an account that takes no postings), prefixed with the
// voucher it stopped.
[[nodiscard]] Result<CorridaCalculada> calcularCorridaTx(db::Tx& tx, const PedidoCorrida& p);
// Publishes a draft: every rate in force at its last day verified, no
// published run overlapping it for one of its employees, its vouchers all
// there with the run's figures; then they are approved and the run is
// "posted". A run computed before runs had vouchers is refused: cancelled
// and computed again it publishes with them.
// Since then nothing it was computed from may have changed (a rate row, a
// salary, a hire or termination day, a leave): else 409 "las tasas
// cambiaron: calcule de nuevo la corrida". The net is paid from cash, or
// from the bank account `Banco` names (its code, bank_information.bank_id):
// the pay voucher then credits that account's ledger head and the bank's
// book lists the payment.
struct PublicacionCorrida {
  std::string Usuario, Ahora;
  std::string Banco;  // "" = cash
};
[[nodiscard]] Status publicarCorridaTx(db::Tx& tx, std::int64_t id, const PublicacionCorrida& p);
// The same, paid from cash.
[[nodiscard]] Status publicarCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario, std::string_view ahora);
// The payroll run whose vouchers include `vno`, as "la corrida de nómina
// #N"; nullopt when the voucher is no run's.
[[nodiscard]] Result<std::optional<std::int64_t>> corridaDelAsiento(db::Executor& q, std::string_view vno);

// Published runs that the ledger does not carry whole (published before
// runs posted their vouchers: with none, or with some left pending): the
// accountant enters an adjusting entry for each; they are never posted again.
struct CorridaSinAsientos {
  std::int64_t ID = 0;
  std::string Desde, Hasta, Asientos;  // the pending vouchers' numbers, "" when it has none
  double Bruto = 0, Patronal = 0, Neto = 0, Deducciones = 0;
};
[[nodiscard]] Result<std::vector<CorridaSinAsientos>> corridasPublicadasSinAsientos(db::Executor& q);

// ---- Rates and brackets written from the HR screens ----

// A new dated row of a statutory concept: the concept and its party are
// one of the known ones, the start day later than the concept's latest
// row, the figure 0..100 %, the base "salary" or "salary_min", the cap 0 or
// more; stored unverified. Earlier rows (and the fingerprints of the runs
// that used them) stay as they are.
[[nodiscard]] Status nuevaTasaTx(db::Executor& q, const TaxRate& t);
// Ends the row of `code` that starts on `desde`: its last day in force is
// `hasta` (at the earliest the day before it starts: a row never in force);
// afterwards the concept's earlier row is in force again.
[[nodiscard]] Status terminarTasaTx(db::Executor& q, std::string_view code, std::string_view desde,
                                    std::string_view hasta);
// The statutory concepts a rate row may be written for, with who bears
// each: "worker" or "employer".
const std::vector<std::pair<std::string, std::string>>& conceptosLegales();
// One ISLR bracket of the monthly table "tipo1" that starts on
// `EffectiveFrom`: bounds in UT (to 0 = open top), 0..100 %; it may not
// overlap another bracket of the same table, and only the top one is open.
[[nodiscard]] Status nuevoTramoISLR(db::Executor& q, const ISLRBracket& b);
// Takes a bracket out of use (status 0).
[[nodiscard]] Status retirarTramoISLR(db::Executor& q, std::int64_t id);

// Cancels payroll run `id` in the caller's transaction with what it put in
// the ledger: its pending vouchers are deleted and its approved ones get
// reversing vouchers (contraAsientoTx), so the books no longer carry it.
// A run paid by bank gives that bank's book the payment back. An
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
// The payroll run's commands on the single writer: "rrhh.corrida.calcular",
// "rrhh.corrida.publicar" and "rrhh.corrida.cancelar".
void registerHRCommands(Server& s);

}  // namespace kovra::web

// Payroll runs: one contract for every door. The HR pages ("Calcular
// corrida", "Publicar", "Cancelar") and the run service under /payroll
// compute, publish and cancel a run through calcularCorridaTx,
// publicarCorridaTx and cancelarCorridaTx. Invariants:
//   1. a run, its payslips, its items and its vouchers are written in one
//      transaction or not at all;
//   2. the ledger carries exactly the published runs not cancelled: a
//      computed run's two vouchers stay pending until it is published,
//      publishing approves them (after checking they are there with the
//      run's figures), cancelling deletes the pending ones and reverses the
//      approved ones; nothing else touches them (the vouchers screen asks
//      corridaDelAsiento first);
//   3. a period of one frequency reaches the ledger once: a new run of it
//      replaces the pending vouchers of the earlier drafts (and cancels
//      them) inside the same immediate transaction, so two computations
//      racing leave one set;
//   4. nobody is paid twice for a day, nor for a day outside their
//      employment: a run pays the employees of its frequency for the days
//      of the period between hire and termination, and is neither computed
//      nor published while a published run of an overlapping period pays
//      one of its employees;
//   5. the vouchers balance on detail accounts: the pay voucher debits the
//      gross to salaries and credits the net to cash and each withholding
//      to its institution's liability; the employer voucher debits the
//      employer's charges to their own expense and credits each to its
//      institution's liability;
//   6. every amount is rounded to cents where it is made; totals are sums
//      of rounded payslip figures, rounded after summing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/banks/banks.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/hr/hr.h"
#include "interfaces/web/hr/hr_interno.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/json/json.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::string_view kComentarioPago = "Payroll save - employee net pay";
constexpr std::string_view kComentarioCarga = "Payroll save - employer charges retained";

constexpr std::string_view kSinUT =
    "no hay valor de UT configurado; la retención de ISLR no puede calcularse: regístrelo en Configuración → "
    "Ajustes Fiscales";

// The employer's charges are a cost of their own, apart from the salaries
// the employees earn: the default chart seeds this detail account under the
// payroll expenses.
constexpr std::int64_t kCuentaGastoAportes = 4020504;

// The default chart seeds each institution's account; a company with a
// chart of its own creates them (the run refuses to post until it does).
constexpr Institucion kSENIAT{"SENIAT", 5020703, "retenciones de ISLR por pagar"};
constexpr Institucion kIVSS{"IVSS", 5020705, "aportes al IVSS por pagar"};
constexpr Institucion kBANAVIH{"BANAVIH", 5020706, "aportes al BANAVIH (FAOV) por pagar"};
constexpr Institucion kINCES{"INCES", 5020707, "aportes al INCES por pagar"};
constexpr Institucion kOtros{"Otros", 5020708, "otros aportes de nómina por pagar"};

}  // namespace

const Institucion& institucionDe(std::string_view code) {
  if (code == "ISLR_RET") return kSENIAT;
  if (code.starts_with("IVSS_") || code.starts_with("RPE_")) return kIVSS;
  if (code.starts_with("FAOV")) return kBANAVIH;
  if (code.starts_with("INCE")) return kINCES;
  return kOtros;
}

const std::array<const Institucion*, 5>& institucionesEnOrden() {
  static constexpr std::array<const Institucion*, 5> orden{&kSENIAT, &kIVSS, &kBANAVIH, &kINCES, &kOtros};
  return orden;
}

namespace {

bool esCodigoBase(const std::string& c) { return c == "SALARIO" || c == "BASE"; }

// A valid day moved by `dias`, as YYYY-MM-DD.
std::string diaMas(std::string_view dia, int dias) {
  auto d = leerFechaCalendario(dia);
  if (!d) return std::string(dia);
  const std::chrono::year_month_day x{std::chrono::sys_days(*d) + std::chrono::days(dias)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(x.year()), static_cast<unsigned>(x.month()),
                     static_cast<unsigned>(x.day()));
}

// One employee a run may pay, with the days of their employment.
struct EmpleadoDeCorrida {
  PayrollInput in;
  std::string ingreso, egreso;  // hire and termination days ("" when not stored)
};

// The active employees paid at `frecuencia`, and those who left on a
// termination date (the run pays them up to it), with their salary line and
// assigned concepts, by code.
Result<std::vector<EmpleadoDeCorrida>> empleadosDeCorrida(db::Executor& q, const std::string& frecuencia) {
  auto rows = q.query(
      "SELECT e.id, TRIM(e.first_name || ' ' || IFNULL(e.last_name, '')) AS nombre, e.base_salary, e.pay_frequency, "
      "IFNULL(substr(CAST(e.hire_date AS TEXT), 1, 10), '') AS ingreso, IFNULL(substr(CAST(e.termination_date AS "
      "TEXT), 1, 10), '') AS egreso, IFNULL(c.code, '') AS concepto, IFNULL(a.amount, 0) AS monto, "
      "IFNULL(a.is_percentage, 0) AS pct FROM hr_employee e LEFT JOIN hr_salary_assignment a ON a.employee_id = e.id "
      "AND a.status = 1 AND a.period = e.pay_frequency LEFT JOIN hr_payroll_concept c ON c.id = a.concept_id AND "
      "c.status = 1 WHERE (e.status = 1 OR (e.status = 2 AND IFNULL(CAST(e.termination_date AS TEXT), '') <> '')) AND "
      "e.pay_frequency = ? ORDER BY e.code, a.id",
      {frecuencia});
  if (!rows) return std::unexpected(rows.error());
  std::vector<EmpleadoDeCorrida> out;
  for (const auto& f : *rows) {
    const std::int64_t id = f["id"].integer();
    if (out.empty() || out.back().in.EmployeeID != id) {
      EmpleadoDeCorrida e;
      e.in.EmployeeID = id;
      e.in.EmployeeName = f["nombre"].text();
      e.in.Frequency = f["pay_frequency"].text();
      e.in.Earnings.push_back({"SALARIO", "earning", round2(f["base_salary"].real()), 0, 0});
      e.ingreso = f["ingreso"].text();
      e.egreso = f["egreso"].text();
      out.push_back(std::move(e));
    }
    const std::string concepto = f["concepto"].text();
    const double monto = f["monto"].real();
    if (concepto.empty() || monto == 0) continue;
    if (f["pct"].integer() == 1)
      out.back().in.Earnings.push_back({concepto, "earning", 0, monto, 0});
    else
      out.back().in.Earnings.push_back({concepto, "earning", monto, 0, 0});
  }
  if (out.empty()) {
    auto activos = q.scalar("SELECT COUNT(*) FROM hr_employee WHERE status = 1");
    if (!activos) return std::unexpected(activos.error());
    if (!*activos || (**activos).integer() == 0)
      return std::unexpected(validationError("no hay empleados activos para liquidar"));
    return std::unexpected(validationError(fmt::format(
        "no hay empleados activos de pago {} para liquidar: la corrida paga a los empleados de su frecuencia",
        frecuencia)));
  }
  return out;
}

double baseDe(const PayrollInput& in) {
  double base = 0;
  for (const auto& l : in.Earnings)
    if (esCodigoBase(l.Code)) base = l.Amount;
  return base;
}

// The salary lines take the period base; percentage lines are taken of it;
// fixed lines are paid whole.
void escalar(PayrollInput& in, double periodBase) {
  for (auto& l : in.Earnings) {
    if (esCodigoBase(l.Code))
      l.Amount = periodBase;
    else if (l.RatePct > 0)
      l.Amount = round2(l.RatePct * periodBase / 100);
  }
}

// The days of [desde, hasta] outside the employment (before the hire day,
// after the termination day), as unpaid absences: the pay loses them by the
// same day rule as unpaid leave, and a day both outside the employment and
// on leave counts once.
std::vector<HRLeave> diasFueraDelEmpleo(const std::string& desde, const std::string& hasta, const std::string& ingreso,
                                        const std::string& egreso) {
  std::vector<HRLeave> fuera;
  auto ausencia = [&](std::string a, std::string b) {
    HRLeave l;
    l.FromDate = std::move(a);
    l.ToDate = std::move(b);
    l.Paid = false;
    fuera.push_back(std::move(l));
  };
  if (esFechaCalendario(ingreso) && ingreso > desde) ausencia(desde, std::min(hasta, diaMas(ingreso, -1)));
  if (esFechaCalendario(egreso) && egreso < hasta) ausencia(std::max(desde, diaMas(egreso, 1)), hasta);
  return fuera;
}

// Whether the employment shares at least one day with the period.
bool empleadoEnPeriodo(const std::string& desde, const std::string& hasta, const EmpleadoDeCorrida& e) {
  if (esFechaCalendario(e.ingreso) && e.ingreso > hasta) return false;
  if (esFechaCalendario(e.egreso) && e.egreso < desde) return false;
  return true;
}

struct Corrida {
  std::string desde, hasta, frecuencia;
  std::vector<Payslip> recibos;
  TasasVigentes tasas;
  double bruto = 0, deducciones = 0, neto = 0, patronal = 0;
  std::string huella;
};

// What every slip of a period is computed with besides the rates: the part
// of a month the period is, the tax unit and the minimum wage for it.
struct PeriodoNomina {
  double fraccion = 0, ut = 0, minimo = 0;
};

PeriodoNomina periodoNomina(db::Executor& q, const std::string& desde, const std::string& hasta) {
  const fiscalSettings fs = loadFiscalSettings(q);
  const double fr = hrPeriodFraction(desde, hasta);
  return PeriodoNomina{fr, fs.UTValue, round2(fs.MinimumWage * fr)};
}

// One employee's slip joins the run:
//   1. the monthly base scaled to the period and rounded once to cents;
//   2. the days outside the employment and the approved unpaid leave taken
//      off it, each day once;
//   3. the ISLR base in tax units: the scaled base before rounding, for the
//      days employed (leave does not lower it).
Status agregarRecibo(db::Executor& q, Corrida& c, const std::vector<ISLRBracket>& tramos, const PeriodoNomina& p,
                     EmpleadoDeCorrida e) {
  // 1.
  const double escalada = baseDe(e.in) * p.fraccion;
  double periodBase = round2(escalada);
  // 2.
  const auto fuera = diasFueraDelEmpleo(c.desde, c.hasta, e.ingreso, e.egreso);
  auto ausencias = hrLoadLeavesApproved(q, e.in.EmployeeID, c.desde, c.hasta);
  if (!ausencias) return std::unexpected(ausencias.error().wrapped("No se pudieron cargar las ausencias: "));
  std::vector<HRLeave> todas = fuera;
  todas.insert(todas.end(), ausencias->begin(), ausencias->end());
  if (!todas.empty()) periodBase = BasesPorLeave(todas, c.desde, c.hasta, periodBase).first;
  // 3.
  double empleada = escalada;
  if (!fuera.empty()) {
    const double dias = diasDelPeriodo(c.desde, c.hasta);
    double sinEmpleo = 0;
    for (const auto& f : fuera) sinEmpleo += diasDelPeriodo(f.FromDate, f.ToDate);
    empleada = dias > 0 ? escalada * std::max(0.0, dias - sinEmpleo) / dias : 0;
  }
  escalar(e.in, periodBase);
  e.in.UTValue = p.ut;
  e.in.ISLRBaseUT = p.ut > 0 ? round2(empleada / p.ut) : 0;
  e.in.ISLRBase = round2(empleada);
  e.in.FraccionMes = p.fraccion;
  c.recibos.push_back(calcularRecibo(c.tasas, tramos, e.in, p.minimo));
  return {};
}

// Whether a published run of this frequency has exactly this period.
Result<bool> hayCorridaPublicada(db::Executor& q, const std::string& desde, const std::string& hasta,
                                 const std::string& frecuencia) {
  auto n = q.scalar("SELECT COUNT(*) FROM hr_payroll_run WHERE status = 'posted' AND CAST(period_from AS TEXT) = ? "
                    "AND CAST(period_to AS TEXT) = ? AND frequency = ?",
                    {desde, hasta, frecuencia});
  if (!n) return std::unexpected(n.error());
  return *n && (**n).integer() > 0;
}

void totalizar(Corrida& c) {
  double b = 0, d = 0, n = 0, p = 0;
  for (const auto& r : c.recibos) {
    b += r.Gross;
    d += r.Deductions;
    n += r.Net;
    p += r.EmployerCost;
  }
  c.bruto = round2(b);
  c.deducciones = round2(d);
  c.neto = round2(n);
  c.patronal = round2(p);
  c.huella = rateVersion(c.tasas);
}

// A run computed in memory from what is stored now: the rates and ISLR
// brackets in force at the period's last day (and the tax unit when the
// brackets need it), the employees of the frequency (only `empleados` when
// given) employed on a day of the period, each one's payslip and the totals.
// Publishing computes it again to see that nothing it depends on changed.
Result<Corrida> computarCorrida(db::Executor& q, const std::string& desde, const std::string& hasta,
                                const std::string& frecuencia, const std::vector<std::int64_t>& empleados) {
  Corrida c;
  c.desde = desde;
  c.hasta = hasta;
  c.frecuencia = frecuencia;
  // 2.
  const std::string asOf = c.hasta;
  auto tasas = cargarTasas(q, asOf);
  if (!tasas) return std::unexpected(tasas.error().wrapped("No se pudieron cargar las tasas fiscales: "));
  c.tasas = std::move(*tasas);
  auto tramos = cargarTramosISLR(q, "tipo1", asOf);
  if (!tramos) return std::unexpected(tramos.error().wrapped("No se pudieron cargar los tramos de ISLR: "));
  const PeriodoNomina periodo = periodoNomina(q, c.desde, c.hasta);
  if (!tramos->empty() && periodo.ut <= 0) return std::unexpected(validationError(std::string(kSinUT)));
  // 3.
  ASSIGN_OR_RETURN(auto todos, empleadosDeCorrida(q, c.frecuencia));
  std::vector<EmpleadoDeCorrida> elegidos;
  for (auto& e : todos)
    if ((empleados.empty() ||
         std::find(empleados.begin(), empleados.end(), e.in.EmployeeID) != empleados.end()) &&
        empleadoEnPeriodo(c.desde, c.hasta, e))
      elegidos.push_back(std::move(e));
  if (elegidos.empty()) return std::unexpected(validationError("No hay empleados para liquidar"));
  // 4.
  for (auto& e : elegidos) TRY_VOID(agregarRecibo(q, c, *tramos, periodo, std::move(e)));
  totalizar(c);
  return c;
}

// The run row, its payslips and their items, in the caller's transaction.
Result<std::int64_t> guardarCorridaTx(db::Tx& tx, const Corrida& c, const std::string& usuario,
                                      const std::string& ahora) {
  auto run = tx.exec("INSERT INTO hr_payroll_run (period_from, period_to, frequency, status, employee_count, "
                     "total_gross, total_deductions, total_employer, total_net, tax_rate_version, created_by, "
                     "created_at) VALUES (?, ?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?)",
                     {c.desde, c.hasta, c.frecuencia, static_cast<std::int64_t>(c.recibos.size()), c.bruto,
                      c.deducciones, c.patronal, c.neto, c.huella, usuario, ahora});
  if (!run) return std::unexpected(run.error().wrapped("No se pudo crear la corrida: "));
  const std::int64_t id = run->lastInsertId;
  for (const auto& p : c.recibos) {
    auto s = tx.exec("INSERT INTO hr_payslip (run_id, employee_id, net_pay, issued_at) VALUES (?, ?, ?, ?)",
                     {id, p.EmployeeID, p.Net, ahora});
    if (!s) return std::unexpected(s.error().wrapped("No se pudo crear el recibo: "));
    for (const auto& l : p.Lines) {
      auto i = tx.exec("INSERT INTO hr_payroll_item (run_id, employee_id, concept_code, kind, amount, rate_pct, "
                       "base_amount) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {id, p.EmployeeID, l.Code, l.Kind, l.Amount, l.RatePct, l.BaseAmount});
      if (!i) return std::unexpected(i.error().wrapped("No se pudo crear el ítem: "));
    }
  }
  return id;
}

// The first published run, other than `excluir`, whose period shares a day
// with [desde, hasta] and that pays one of `empleados`: then the refusal
// that keeps anyone from being paid twice for one day.
Status exigirSinPagoDobleTx(db::Executor& q, const std::string& desde, const std::string& hasta,
                            const std::vector<std::int64_t>& empleados, std::int64_t excluir) {
  if (empleados.empty()) return {};
  std::string marcas;
  db::Args args{excluir, hasta, desde};
  for (const auto id : empleados) {
    marcas += marcas.empty() ? "?" : ",?";
    args.emplace_back(id);
  }
  auto f = q.queryRow(
      "SELECT r.id, substr(CAST(r.period_from AS TEXT), 1, 10) AS pf, substr(CAST(r.period_to AS TEXT), 1, 10) AS pt, "
      "TRIM(IFNULL(e.code, '') || ' ' || IFNULL(e.first_name, '') || ' ' || IFNULL(e.last_name, '')) AS quien "
      "FROM hr_payroll_run r JOIN hr_payslip p ON p.run_id = r.id LEFT JOIN hr_employee e ON e.id = p.employee_id "
      "WHERE r.status = 'posted' AND r.id <> ? AND substr(CAST(r.period_from AS TEXT), 1, 10) <= ? AND "
      "substr(CAST(r.period_to AS TEXT), 1, 10) >= ? AND p.employee_id IN (" + marcas + ") ORDER BY r.id, e.code LIMIT 1",
      args);
  if (!f) return std::unexpected(f.error());
  if (!*f) return {};
  const db::Row& x = **f;
  return std::unexpected(validationError(
      fmt::format("El período {} a {} se solapa con la corrida #{} ({} a {}), ya publicada, que también paga a {}: "
                  "nadie cobra dos veces el mismo día. Cancele esa corrida o ajuste el período.",
                  desde, hasta, x["id"].integer(), x["pf"].text(), x["pt"].text(), x["quien"].text()),
      409));
}

// The accounts a run debits and credits by role.
struct CuentasNomina {
  std::int64_t salario = 0, caja = 0;
};

// A posting of the run may go to `codigo` only when the ledger takes
// postings there (a detail account of the chart); the refusal says what the
// account is for.
Status exigirCuentaTx(db::Tx& tx, std::int64_t codigo, std::string_view para) {
  if (auto st = cuentaDeAsientoTx(tx, codigo); !st)
    return std::unexpected(st.error().withText(fmt::format("{} (la cuenta de {})", st.error().message(), para)));
  return {};
}

using Fila = std::tuple<std::int64_t, double, double, std::string, std::string>;

// Writes one pending voucher of `filas` (account, debit, credit, narration,
// what the account is for) under a new "JV" number; every account is
// checked first.
Status escribirAsientoTx(db::Tx& tx, const Corrida& c, const std::string& ref, const std::string& usuario,
                         std::string_view comentario, const std::vector<Fila>& filas) {
  for (const auto& [cuenta, debe, haber, narracion, para] : filas) TRY_VOID(exigirCuentaTx(tx, cuenta, para));
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  for (const auto& [cuenta, debe, haber, narracion, para] : filas) {
    VoucherRow v;
    v.VNo = vno;
    v.Vtype = "JV";
    v.ReferenceNo = ref;
    v.VDate = c.hasta;
    v.COAID = cuenta;
    v.Narration = narracion;
    v.LedgerComment = std::string(comentario);
    v.Debit = debe;
    v.Credit = haber;
    TRY_VOID(insertarFilaVoucherConMonedaTx(tx, usuario, v));
  }
  return {};
}

// The sum of each line code of `kind` over the run's payslips, in code order.
std::map<std::string, double> sumasDe(const Corrida& c, std::string_view kind) {
  std::map<std::string, double> out;
  for (const auto& p : c.recibos)
    for (const auto& l : p.Lines)
      if (l.Kind == kind) out[l.Code] += l.Amount;
  return out;
}

// The run's two vouchers, pending, dated the period's last day:
//   1. pay: salaries debited with the gross; cash credited with the net and
//      each withholding's institution with what was withheld;
//   2. employer: the employer contributions' expense debited with the
//      charges, each charge's institution credited with it.
// Each balances by its rows; an account the ledger refuses stops both.
// Errors carry the voucher they stopped.
Status asientosDeCorridaTx(db::Tx& tx, const Corrida& c, const std::string& ref, const std::string& usuario,
                           const CuentasNomina& cu) {
  const std::string periodo = fmt::format("Nómina {} a {}", c.desde, c.hasta);
  // 1.
  std::vector<Fila> pago;
  if (c.bruto != 0) pago.emplace_back(cu.salario, c.bruto, 0, periodo + ": pago a empleados", "sueldos y salarios");
  if (c.neto != 0)
    pago.emplace_back(cu.caja, c.neto < 0 ? -c.neto : 0, c.neto > 0 ? c.neto : 0, periodo + ": pago a empleados",
                      "caja");
  double creditos = c.neto;
  for (const auto& [code, monto] : sumasDe(c, "deduction")) {
    const double m = round2(monto);
    if (m == 0) continue;
    const Institucion& inst = institucionDe(code);
    pago.emplace_back(inst.cuenta, 0, m, fmt::format("{}: {} retenido ({})", periodo, code, inst.nombre),
                      std::string(inst.para));
    creditos += m;
  }
  const auto prefijoPago = "No se pudo generar el asiento de pago: ";
  if (round2(c.bruto - creditos) != 0)
    return fail(fmt::format("{}el bruto ({}) no es el neto más las retenciones ({})", prefijoPago,
                            dineroVe(c.bruto, "VES"), dineroVe(creditos, "VES")));
  if (!pago.empty())
    if (auto st = escribirAsientoTx(tx, c, ref, usuario, kComentarioPago, pago); !st)
      return std::unexpected(st.error().wrapped(prefijoPago));
  // 2.
  if (c.patronal > 0) {
    const std::string narracion = periodo + ": carga patronal retenida";
    std::vector<Fila> carga{{kCuentaGastoAportes, c.patronal, 0, narracion, "aportes patronales (gasto)"}};
    double acreditado = 0;
    for (const auto& [code, monto] : sumasDe(c, "employer_charge")) {
      const double m = round2(monto);
      if (m == 0) continue;
      const Institucion& inst = institucionDe(code);
      carga.emplace_back(inst.cuenta, 0, m, fmt::format("{}: {} ({})", narracion, code, inst.nombre),
                         std::string(inst.para));
      acreditado += m;
    }
    if (round2(c.patronal - acreditado) != 0)
      return fail(fmt::format("No se pudo generar el asiento de carga patronal: la carga ({}) no es la suma de "
                              "sus aportes ({})",
                              dineroVe(c.patronal, "VES"), dineroVe(acreditado, "VES")));
    if (auto st = escribirAsientoTx(tx, c, ref, usuario, kComentarioCarga, carga); !st)
      return std::unexpected(st.error().wrapped("No se pudo generar el asiento de carga patronal: "));
  }
  return {};
}

// The vouchers a run wrote for run `id`, oldest first (their reversals
// carry another comment and are not among them).
Result<std::vector<std::string>> asientosDeCorrida(db::Executor& q, std::int64_t id) {
  auto filas = q.query(
      "SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND Vtype = 'JV' AND ledgerComment IN (?, ?) GROUP BY VNo "
      "ORDER BY MIN(id)",
      {std::to_string(id), kComentarioPago, kComentarioCarga});
  if (!filas) return std::unexpected(filas.error());
  std::vector<std::string> out;
  for (const auto& f : *filas) out.push_back(f["VNo"].text());
  return out;
}

// Takes run `id` out of the ledger: pending vouchers deleted, approved ones
// reversed by the ledger's own contract.
Status anularAsientosDeCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario) {
  ASSIGN_OR_RETURN(auto vnos, asientosDeCorrida(tx, id));
  for (const auto& vno : vnos) {
    Reverso a;
    a.Usuario = std::string(usuario);
    a.BorrarPendiente = true;
    a.Narracion = fmt::format("Reverso de {}: cancelación de la corrida de nómina #{}", vno, id);
    if (auto r = contraAsientoTx(tx, vno, a); !r) return std::unexpected(r.error());
  }
  return {};
}

// Earlier runs of exactly this period and frequency that carry payroll
// vouchers (drafts of the HR pages computed before runs had vouchers have
// none and stay), drafts or cancelled, lose their pending vouchers and end
// cancelled: the new run replaces them in the ledger. An earlier run whose
// vouchers were approved stops the new one.
Status reemplazarAnterioresTx(db::Tx& tx, const Corrida& c, const std::string& usuario) {
  auto previas = tx.query(
      "SELECT r.id FROM hr_payroll_run r WHERE r.status IN ('draft', 'cancelled') AND CAST(r.period_from AS TEXT) = ? AND "
      "CAST(r.period_to AS TEXT) = ? AND r.frequency = ? AND EXISTS (SELECT 1 FROM acc_vaucher v WHERE v.referenceNo = "
      "CAST(r.id AS TEXT) AND v.Vtype = 'JV' AND v.ledgerComment IN (?, ?))",
      {c.desde, c.hasta, c.frecuencia, kComentarioPago, kComentarioCarga});
  if (!previas) return std::unexpected(previas.error());
  for (const auto& f : *previas) {
    const std::string ref = std::to_string(f["id"].integer());
    auto aprobados = tx.scalar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = ? AND Vtype = 'JV' AND "
                               "ledgerComment IN (?, ?) AND (isApproved <> 0 OR status <> 0)",
                               {ref, kComentarioPago, kComentarioCarga});
    if (!aprobados) return std::unexpected(aprobados.error());
    if (*aprobados && (**aprobados).integer() > 0)
      return std::unexpected(validationError(
          fmt::format("La corrida {} del período {} a {} ya tiene asientos aprobados: cancélela (sus asientos se "
                      "reversan) antes de volver a calcular el período.",
                      ref, c.desde, c.hasta),
          409));
    TRY_VOID(anularAsientosDeCorridaTx(tx, f["id"].integer(), usuario));
    if (auto u = tx.exec("UPDATE hr_payroll_run SET status = 'cancelled' WHERE id = ?", {f["id"].integer()}); !u)
      return std::unexpected(u.error());
  }
  return {};
}


// The refusal of a draft whose figures are no longer what its inputs give.
constexpr std::string_view kTasasCambiaron = "las tasas cambiaron: calcule de nuevo la corrida";

// A draft publishes only as what it was computed from still gives it: the
// run is computed again in memory for the same employees and must carry the
// same rate fingerprint and, for each employee, the same gross, deductions,
// employer charges and net. A rate row, a salary, a hire or termination day
// or a leave changed since then refuses it with 409.
Status exigirMismasCifrasTx(db::Tx& tx, std::int64_t id, const std::string& desde, const std::string& hasta,
                            const std::string& frecuencia, const std::string& huella) {
  auto filas = tx.query(
      "SELECT p.employee_id, p.net_pay, IFNULL((SELECT SUM(i.amount) FROM hr_payroll_item i WHERE i.run_id = p.run_id "
      "AND i.employee_id = p.employee_id AND i.kind = 'earning'), 0) AS bruto, IFNULL((SELECT SUM(i.amount) FROM "
      "hr_payroll_item i WHERE i.run_id = p.run_id AND i.employee_id = p.employee_id AND i.kind = 'deduction'), 0) AS "
      "ded, IFNULL((SELECT SUM(i.amount) FROM hr_payroll_item i WHERE i.run_id = p.run_id AND i.employee_id = "
      "p.employee_id AND i.kind = 'employer_charge'), 0) AS pat FROM hr_payslip p WHERE p.run_id = ? ORDER BY "
      "p.employee_id",
      {id});
  if (!filas) return std::unexpected(filas.error());
  std::map<std::int64_t, std::tuple<double, double, double, double>> guardado;
  std::vector<std::int64_t> ids;
  for (const auto& f : *filas) {
    ids.push_back(f["employee_id"].integer());
    guardado[ids.back()] = {round2(f["bruto"].real()), round2(f["ded"].real()), round2(f["pat"].real()),
                            round2(f["net_pay"].real())};
  }
  const Error cambio = validationError(std::string(kTasasCambiaron), 409);
  if (ids.empty()) return {};
  auto hoy = computarCorrida(tx, desde, hasta, frecuencia, ids);
  if (!hoy) return is(hoy.error(), ErrorKind::Validation) ? std::unexpected(cambio) : std::unexpected(hoy.error());
  if (hoy->huella != huella || hoy->recibos.size() != guardado.size()) return std::unexpected(cambio);
  for (const auto& r : hoy->recibos) {
    auto it = guardado.find(r.EmployeeID);
    if (it == guardado.end() ||
        it->second != std::tuple{round2(r.Gross), round2(r.Deductions), round2(r.EmployerCost), round2(r.Net)})
      return std::unexpected(cambio);
  }
  return {};
}

// The run's pay voucher with its net credited to the bank account's head
// instead of cash: the one row crediting the net to cash moves to the bank's
// head, and the pending voucher keeps its number (writing it again under a
// new one would leave its first number skipped). Returns the run's vouchers.
Result<std::vector<std::string>> pagarNetoDesdeBancoTx(db::Tx& tx, std::int64_t id, const CuentaBancaria& banco) {
  auto pago = tx.queryRow("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND Vtype = 'JV' AND ledgerComment = ? "
                          "ORDER BY id LIMIT 1",
                          {std::to_string(id), kComentarioPago});
  if (!pago) return std::unexpected(pago.error());
  if (!*pago) return std::unexpected(validationError(fmt::format("La corrida #{} no tiene asiento de pago", id), 409));
  const std::string vno = (**pago)["VNo"].text();
  auto filas = tx.query("SELECT id, COAID, Credit, IFNULL(Narration, '') AS n FROM acc_vaucher WHERE VNo = ? ORDER BY id",
                        {vno});
  if (!filas) return std::unexpected(filas.error());
  auto roles = predefineAccountTx(tx);
  if (!roles) return std::unexpected(roles.error());
  const std::int64_t caja = roles->CashCode ? roles->CashCode : 101;
  std::vector<std::int64_t> netos;
  for (const auto& f : *filas)
    if (f["COAID"].integer() == caja && round2(f["Credit"].real()) > 0 && f["n"].text().ends_with(": pago a empleados"))
      netos.push_back(f["id"].integer());
  if (netos.size() != 1)
    return std::unexpected(validationError(
        fmt::format("El asiento de pago {} de la corrida #{} no acredita el neto a caja: cancélela y calcule de nuevo "
                    "el período.",
                    vno, id),
        409));
  TRY_VOID(cambiarCuentaDeFilaPendienteTx(tx, vno, netos.front(), banco.cuenta));
  return asientosDeCorrida(tx, id);
}

// The bank account named in `bancoID` of a run paid by bank (the run's book
// row goes to its head); a refusal when there is none.
Result<CuentaBancaria> bancoDeCorridaTx(db::Tx& tx, std::string_view bancoID) {
  auto b = cuentaBancaria(tx, bancoID);
  if (!b) return std::unexpected(b.error());
  if (auto st = exigirCuentaTx(tx, b->cuenta, fmt::format("la cuenta bancaria {}", b->nombre)); !st)
    return std::unexpected(st.error());
  return b;
}

}  // namespace

// Computing a run:
//   1. the period and the frequency;
//   2. the rates and ISLR brackets in force at the period's last day, and
//      the tax unit when brackets need it;
//   3. the employees of the frequency (the ids asked for, when given)
//      employed on a day of the period;
//   4. each one's payslip, and the totals;
//   5. no published run of the period, nor an overlapping one paying one of
//      them;
//   6. earlier drafts of the period give way;
//   7. the run, its payslips and items;
//   8. its two pending vouchers;
//   9. the rates still unverified, for the warning.
Result<CorridaCalculada> calcularCorridaTx(db::Tx& tx, const PedidoCorrida& pd) {
  // 1.
  ASSIGN_OR_RETURN(const auto per, hrValidatePeriod(pd.Desde, pd.Hasta));
  if (pd.Frecuencia != "quincenal" && pd.Frecuencia != "mensual")
    return std::unexpected(validationError("frecuencia inválida (quincenal o mensual)"));
  // 2 to 4.
  ASSIGN_OR_RETURN(Corrida c, computarCorrida(tx, per.first, per.second, pd.Frecuencia, pd.Empleados));
  const std::string asOf = c.hasta;
  // 5.
  auto publicada = hayCorridaPublicada(tx, c.desde, c.hasta, c.frecuencia);
  if (!publicada) return std::unexpected(publicada.error().wrapped("Error verificando corridas existentes: "));
  if (*publicada)
    return std::unexpected(
        validationError(fmt::format("Ya existe una nómina PUBLICADA para el período {} a {}", c.desde, c.hasta), 409));
  std::vector<std::int64_t> pagados;
  for (const auto& p : c.recibos) pagados.push_back(p.EmployeeID);
  if (auto st = exigirSinPagoDobleTx(tx, c.desde, c.hasta, pagados, 0); !st)
    return is(st.error(), ErrorKind::Validation)
               ? std::unexpected(st.error())
               : std::unexpected(st.error().wrapped("Error verificando corridas existentes: "));
  // 6.
  if (auto st = reemplazarAnterioresTx(tx, c, pd.Usuario); !st)
    return is(st.error(), ErrorKind::Validation)
               ? std::unexpected(st.error())
               : std::unexpected(st.error().wrapped("Error verificando corridas existentes: "));
  // 7.
  auto roles = predefineAccountTx(tx);
  if (!roles) return std::unexpected(roles.error().wrapped("No se pudieron cargar las cuentas predefinidas: "));
  const CuentasNomina cuentas{roles->SalaryCode ? roles->SalaryCode : 621, roles->CashCode ? roles->CashCode : 101};
  ASSIGN_OR_RETURN(const std::int64_t id, guardarCorridaTx(tx, c, pd.Usuario, pd.Ahora));
  // 8.
  TRY_VOID(asientosDeCorridaTx(tx, c, std::to_string(id), pd.Usuario, cuentas));
  // 9.
  CorridaCalculada out;
  out.ID = id;
  out.Empleados = static_cast<std::int64_t>(c.recibos.size());
  out.Bruto = c.bruto;
  out.Deducciones = c.deducciones;
  out.Neto = c.neto;
  out.Patronal = c.patronal;
  out.Huella = c.huella;
  if (auto sv = tasasSinVerificar(tx, asOf); sv) out.SinVerificar = std::move(*sv);
  return out;
}

// Publishing a run:
//   1. it exists, and is a draft; the bank account named, when one is, is
//      an active account with its ledger head;
//   2. every rate in force at its last day is verified;
//   3. what it was computed from gives it still (exigirMismasCifrasTx);
//   4. no published run overlapping it pays one of its employees;
//   5. its vouchers are there with its figures (the debits of its vouchers
//      are its gross, plus its employer charges, plus cash paid back when
//      the net is negative);
//   6. paid by a bank account: the pay voucher credits the net to the
//      bank's head instead of cash;
//   7. they are approved: the ledger carries the run from here on (a
//      closed month refuses it); the bank's book lists the payment on the
//      period's last day, the day the pay voucher is dated;
//   8. the status, stamped with the account that paid it.
Status publicarCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario, std::string_view ahora) {
  return publicarCorridaTx(tx, id, PublicacionCorrida{std::string(usuario), std::string(ahora), ""});
}

Status publicarCorridaTx(db::Tx& tx, std::int64_t id, const PublicacionCorrida& pub) {
  const std::string& usuario = pub.Usuario;
  const std::string& ahora = pub.Ahora;
  // 1.
  auto f = tx.queryRow("SELECT status, substr(CAST(period_from AS TEXT), 1, 10) AS pf, IFNULL(substr(CAST(period_to "
                       "AS TEXT), 1, 10), '') AS pt, frequency, tax_rate_version, total_gross, total_employer, "
                       "total_net FROM hr_payroll_run WHERE id = ?",
                       {id});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::unexpected(validationError("la corrida no existe"));
  const db::Row& run = **f;
  const std::string estado = run["status"].text(), desde = run["pf"].text(), hasta = run["pt"].text();
  if (estado == "posted") return std::unexpected(validationError("la corrida ya fue publicada"));
  if (estado == "cancelled") return std::unexpected(validationError("la corrida está cancelada y no puede publicarse"));
  if (trim(hasta).empty()) return std::unexpected(validationError("la corrida no tiene período válido"));
  // The account that pays it, before anything else is looked at.
  std::optional<CuentaBancaria> banco;
  if (!trim(pub.Banco).empty()) {
    ASSIGN_OR_RETURN(banco, bancoDeCorridaTx(tx, trim(pub.Banco)));
  }
  // 2.
  ASSIGN_OR_RETURN(const auto sv, tasasSinVerificar(tx, hasta));
  if (!sv.empty())
    return std::unexpected(validationError(
        fmt::format("No se puede publicar: {} tasa(s) sin verificar ({}). Valídelas en RRHH > Tasas para poder "
                    "publicar esta nómina.",
                    sv.size(), sv.front().Code),
        409));
  // 3.
  TRY_VOID(exigirMismasCifrasTx(tx, id, desde, hasta, run["frequency"].text(), run["tax_rate_version"].text()));
  // 4.
  auto pagados = tx.query("SELECT employee_id FROM hr_payslip WHERE run_id = ?", {id});
  if (!pagados) return std::unexpected(pagados.error());
  std::vector<std::int64_t> ids;
  for (const auto& p : *pagados) ids.push_back(p["employee_id"].integer());
  TRY_VOID(exigirSinPagoDobleTx(tx, desde, hasta, ids, id));
  // 5.
  const double bruto = round2(run["total_gross"].real()), patronal = round2(run["total_employer"].real()),
               neto = round2(run["total_net"].real());
  ASSIGN_OR_RETURN(auto vnos, asientosDeCorrida(tx, id));
  if (vnos.empty() && (bruto != 0 || patronal != 0 || neto != 0))
    return std::unexpected(validationError(
        fmt::format("La corrida #{} se calculó sin asientos contables: cancélela y calcule de nuevo el período para "
                    "publicarla con ellos.",
                    id),
        409));
  auto debitos = tx.scalar("SELECT IFNULL(SUM(Debit), 0) FROM acc_vaucher WHERE referenceNo = ? AND Vtype = 'JV' AND "
                           "ledgerComment IN (?, ?)",
                           {std::to_string(id), kComentarioPago, kComentarioCarga});
  if (!debitos) return std::unexpected(debitos.error());
  const double esperado = round2(bruto + patronal + (neto < 0 ? -neto : 0));
  const double hay = *debitos ? round2((**debitos).real()) : 0;
  if (hay != esperado)
    return std::unexpected(validationError(
        fmt::format("Los asientos de la corrida #{} no son los de su cálculo (suman {} y la corrida {}): "
                    "cancélela y calcule de nuevo el período.",
                    id, dineroVe(hay, "VES"), dineroVe(esperado, "VES")),
        409));
  // 6.
  if (banco) {
    if (neto <= 0)
      return std::unexpected(validationError(
          fmt::format("La corrida #{} no tiene neto que pagar: publíquela pagada por caja", id)));
    ASSIGN_OR_RETURN(vnos, pagarNetoDesdeBancoTx(tx, id, *banco));
  }
  // 7.
  TRY_VOID(aprobarVouchersTx(tx, vnos, usuario));
  if (banco)
    TRY_VOID(registrarMovimientoBancarioTx(tx, banco->cuenta, "withdraw", hasta, neto, fmt::format("Nómina #{}", id),
                                           fmt::format("Nómina {} a {}: pago a empleados", desde, hasta), usuario,
                                           ahora));
  // 8.
  auto u = tx.exec("UPDATE hr_payroll_run SET status = 'posted', posted_at = ?, pay_bank_id = ? WHERE id = ? AND "
                   "status = 'draft'",
                   {ahora, banco ? banco->bankID : std::string(), id});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected != 1) return std::unexpected(validationError("la corrida ya fue publicada"));
  return {};
}

Result<std::optional<std::int64_t>> corridaDelAsiento(db::Executor& q, std::string_view vno) {
  std::string numero(vno);
  // A counter-entry of a run's voucher is the run's too: reversing it would
  // put the cancelled run back in the books.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    auto f = q.queryRow("SELECT referenceNo, IFNULL(ledgerComment, '') AS c FROM acc_vaucher WHERE VNo = ? AND Vtype = "
                        "'JV' ORDER BY id LIMIT 1",
                        {numero});
    if (!f) return std::unexpected(f.error());
    if (!*f) return std::optional<std::int64_t>{};
    const std::string comentario = (**f)["c"].text();
    if (comentario == kComentarioPago || comentario == kComentarioCarga) {
      auto id = enteroEstricto((**f)["referenceNo"].text());
      if (!id) return std::optional<std::int64_t>{};
      auto run = q.scalar("SELECT id FROM hr_payroll_run WHERE id = ?", {*id});
      if (!run) return std::unexpected(run.error());
      return *run ? std::optional<std::int64_t>{*id} : std::optional<std::int64_t>{};
    }
    if (!comentario.starts_with("Reverso de ")) break;
    numero = comentario.substr(std::string_view("Reverso de ").size());
  }
  return std::optional<std::int64_t>{};
}

Result<std::vector<CorridaSinAsientos>> corridasPublicadasSinAsientos(db::Executor& q) {
  auto filas = q.query(
      "SELECT r.id, substr(CAST(r.period_from AS TEXT), 1, 10) AS pf, substr(CAST(r.period_to AS TEXT), 1, 10) AS pt, "
      "r.total_gross, r.total_employer, r.total_net, r.total_deductions, IFNULL((SELECT GROUP_CONCAT(DISTINCT v.VNo) "
      "FROM acc_vaucher v WHERE v.referenceNo = CAST(r.id AS TEXT) AND v.Vtype = 'JV' AND v.ledgerComment IN (?, ?) "
      "AND v.isApproved = 0), '') AS vnos FROM hr_payroll_run r WHERE r.status = 'posted' AND (NOT EXISTS (SELECT 1 "
      "FROM acc_vaucher v WHERE v.referenceNo = CAST(r.id AS TEXT) AND v.Vtype = 'JV' AND v.ledgerComment IN (?, ?)) "
      "OR EXISTS (SELECT 1 FROM acc_vaucher v WHERE v.referenceNo = CAST(r.id AS TEXT) AND v.Vtype = 'JV' AND "
      "v.ledgerComment IN (?, ?) AND v.isApproved = 0)) ORDER BY r.id",
      {kComentarioPago, kComentarioCarga, kComentarioPago, kComentarioCarga, kComentarioPago, kComentarioCarga});
  if (!filas) return std::unexpected(filas.error());
  std::vector<CorridaSinAsientos> out;
  for (const auto& f : *filas) {
    CorridaSinAsientos c;
    c.ID = f["id"].integer();
    c.Desde = f["pf"].text();
    c.Hasta = f["pt"].text();
    c.Asientos = f["vnos"].text();
    c.Bruto = round2(f["total_gross"].real());
    c.Patronal = round2(f["total_employer"].real());
    c.Neto = round2(f["total_net"].real());
    c.Deducciones = round2(f["total_deductions"].real());
    if (c.Bruto == 0 && c.Patronal == 0 && c.Neto == 0) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// Cancelling a run:
//   1. it exists and is not cancelled already;
//   2. its vouchers leave the ledger (anularAsientosDeCorridaTx), and a
//      bank that paid it has the payment back in its book;
//   3. the status, claimed by the update itself.
Status cancelarCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario) {
  const Error noEsta = validationError("la corrida no existe o ya estaba cancelada");
  // 1.
  auto st = tx.queryRow("SELECT status, pay_bank_id, total_net, substr(CAST(period_from AS TEXT), 1, 10) AS pf, "
                        "substr(CAST(period_to AS TEXT), 1, 10) AS pt FROM hr_payroll_run WHERE id = ?",
                        {id});
  if (!st) return std::unexpected(st.error());
  if (!*st || (**st)["status"].text() == "cancelled") return std::unexpected(noEsta);
  const db::Row& run = **st;
  // 2.
  TRY_VOID(anularAsientosDeCorridaTx(tx, id, usuario));
  // A published run paid by bank gives the bank's book its money back on
  // the day its reversed voucher is dated.
  if (const std::string banco = run["pay_bank_id"].text(); run["status"].text() == "posted" && !banco.empty()) {
    ASSIGN_OR_RETURN(const auto b, cuentaBancaria(tx, banco));
    const double neto = round2(run["total_net"].real());
    if (neto > 0)
      TRY_VOID(registrarMovimientoBancarioTx(
          tx, b.cuenta, "deposit", run["pt"].text(), neto, fmt::format("Nómina #{}", id),
          fmt::format("Cancelación de la nómina {} a {}", run["pf"].text(), run["pt"].text()), usuario, now(tx)));
  }
  // 3.
  auto u = tx.exec("UPDATE hr_payroll_run SET status = 'cancelled' WHERE id = ? AND status <> 'cancelled'", {id});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected == 0) return std::unexpected(noEsta);
  return {};
}

}  // namespace kovra::web

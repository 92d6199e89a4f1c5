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
#include "interfaces/web/frame/base_requerida.h"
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

// Who a withholding or an employer charge is owed to, and the detail
// account that carries it until it is paid. The default chart seeds each
// one; a company with a chart of its own creates them (the run refuses to
// post until it does).
struct Institucion {
  std::string_view nombre;
  std::int64_t cuenta;
  std::string_view para;
};
constexpr Institucion kSENIAT{"SENIAT", 5020703, "retenciones de ISLR por pagar"};
constexpr Institucion kIVSS{"IVSS", 5020705, "aportes al IVSS por pagar"};
constexpr Institucion kBANAVIH{"BANAVIH", 5020706, "aportes al BANAVIH (FAOV) por pagar"};
constexpr Institucion kINCES{"INCES", 5020707, "aportes al INCES por pagar"};
constexpr Institucion kOtros{"Otros", 5020708, "otros aportes de nómina por pagar"};

const Institucion& institucionDe(std::string_view code) {
  if (code == "ISLR_RET") return kSENIAT;
  if (code.starts_with("IVSS_") || code.starts_with("RPE_")) return kIVSS;
  if (code.starts_with("FAOV")) return kBANAVIH;
  if (code.starts_with("INCE")) return kINCES;
  return kOtros;
}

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
    return fail(fmt::format("{}el bruto ({:.2f}) no es el neto más las retenciones ({:.2f})", prefijoPago, c.bruto,
                            round2(creditos)));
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
      return fail(fmt::format("No se pudo generar el asiento de carga patronal: la carga ({:.2f}) no es la suma de "
                              "sus aportes ({:.2f})",
                              c.patronal, round2(acreditado)));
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

// The run's pay voucher written again with its net credited to the bank
// account's head instead of cash: the pending voucher computed with cash is
// deleted by the ledger's own reversal and its rows, the net's account
// changed, go under a new number. Returns the run's vouchers after it.
Result<std::vector<std::string>> pagarNetoDesdeBancoTx(db::Tx& tx, std::int64_t id, const std::string& hasta,
                                                       const CuentaBancaria& banco, const std::string& usuario) {
  auto pago = tx.queryRow("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND Vtype = 'JV' AND ledgerComment = ? "
                          "ORDER BY id LIMIT 1",
                          {std::to_string(id), kComentarioPago});
  if (!pago) return std::unexpected(pago.error());
  if (!*pago) return std::unexpected(validationError(fmt::format("La corrida #{} no tiene asiento de pago", id), 409));
  const std::string vno = (**pago)["VNo"].text();
  auto filas = tx.query("SELECT COAID, Debit, Credit, IFNULL(Narration, '') AS n FROM acc_vaucher WHERE VNo = ? "
                        "ORDER BY id",
                        {vno});
  if (!filas) return std::unexpected(filas.error());
  auto roles = predefineAccountTx(tx);
  if (!roles) return std::unexpected(roles.error());
  const std::int64_t caja = roles->CashCode ? roles->CashCode : 101;
  std::vector<Fila> nuevas;
  int netos = 0;
  for (const auto& f : *filas) {
    std::int64_t cuenta = f["COAID"].integer();
    std::string para = "la corrida";
    const double haber = round2(f["Credit"].real());
    if (cuenta == caja && haber > 0 && f["n"].text().ends_with(": pago a empleados")) {
      cuenta = banco.cuenta;
      para = fmt::format("la cuenta bancaria {}", banco.nombre);
      ++netos;
    }
    nuevas.emplace_back(cuenta, round2(f["Debit"].real()), haber, f["n"].text(), para);
  }
  if (netos != 1)
    return std::unexpected(validationError(
        fmt::format("El asiento de pago {} de la corrida #{} no acredita el neto a caja: cancélela y calcule de nuevo "
                    "el período.",
                    vno, id),
        409));
  Reverso borrar;
  borrar.Usuario = usuario;
  borrar.BorrarPendiente = true;
  if (auto r = contraAsientoTx(tx, vno, borrar); !r) return std::unexpected(r.error());
  Corrida c;
  c.hasta = hasta;
  TRY_VOID(escribirAsientoTx(tx, c, std::to_string(id), usuario, kComentarioPago, nuevas));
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
        fmt::format("Los asientos de la corrida #{} no son los de su cálculo (suman {:.2f} y la corrida {:.2f}): "
                    "cancélela y calcule de nuevo el período.",
                    id, hay, esperado),
        409));
  // 6.
  if (banco) {
    if (neto <= 0)
      return std::unexpected(validationError(
          fmt::format("La corrida #{} no tiene neto que pagar: publíquela pagada por caja", id)));
    ASSIGN_OR_RETURN(vnos, pagarNetoDesdeBancoTx(tx, id, hasta, *banco, usuario));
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

namespace {

// ------------------------------------------------------- the doors' reading

// A run's failure as a door answers it: a refusal (bad input, a conflict, a
// closed month) or a fault of the database with the status of its kind,
// anything else with `otro`.
// A refusal keeps its own words and status through the writer (a closed
// month too, whose message the ledger gives).
// The writer wraps an executor's refusal in its own words ("orchestrator: la
// escritura N no se pudo aplicar: …"); the person reads the contract's
// sentence, with the context it gave (the voucher it stopped), and the
// status of the refusal's kind.
void responderFalloDeCorrida(http::Response& w, const Error& e, int otro) {
  const Error* propio = &e;
  while (propio->cause() && propio->message().starts_with("orchestrator: ")) propio = propio->cause();
  for (ErrorKind k : {ErrorKind::Validation, ErrorKind::PeriodoCerrado})
    if (const Error* c = find(*propio, k)) return jsonError(w, propio->message(), statusDeError(*c, otro));
  responderRechazo(w, e, otro);
}

// The output of "rrhh.corrida.calcular" as the doors read it back.
struct CalculoLeido {
  std::int64_t id = 0, empleados = 0;
  double bruto = 0, deducciones = 0, neto = 0, patronal = 0;
  std::string huella;
  json sinVerificar = json::array();
};
CalculoLeido leerCalculo(const orchestrator::Resultado& res) {
  const json j = kovra::json::parseOrDiscarded(res.Salida);
  CalculoLeido c;
  c.id = res.RegistroID;
  if (!j.is_object()) return c;
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number() ? j[k].get<double>() : 0.0; };
  c.empleados = static_cast<std::int64_t>(num("employee_count"));
  c.bruto = num("total_gross");
  c.deducciones = num("total_deductions");
  c.neto = num("total_net");
  c.patronal = num("total_employer");
  if (j.contains("tax_rate_version") && j["tax_rate_version"].is_string()) c.huella = j["tax_rate_version"];
  if (j.contains("unverified_rates") && j["unverified_rates"].is_array()) c.sinVerificar = j["unverified_rates"];
  return c;
}

// Submits the computation of `p` and waits; the failure is answered.
std::optional<CalculoLeido> calcularPorElEscritor(Server& s, http::Request& r, http::Response& w,
                                                  const PedidoCorrida& p, int otro) {
  json params{{"desde", p.Desde}, {"hasta", p.Hasta},     {"frecuencia", p.Frecuencia},
              {"usuario", p.Usuario}, {"ahora", p.Ahora}, {"empleados", p.Empleados}};
  auto res = escribirNomina(s, r, "rrhh.corrida.calcular", params, claveDeNomina(s, r, "rrhh.corrida.calcular"),
                            "create");
  if (!res) {
    responderFalloDeCorrida(w, res.error(), otro);
    return std::nullopt;
  }
  return leerCalculo(*res);
}

// ------------------------------------------------------- HR pages' runs

void hrPayrollList(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  // A company without a tax unit cannot withhold ISLR: the page says where
  // to set it before anyone computes a run.
  const bool sinUT = loadFiscalSettings(*db).UTValue <= 0;
  // Runs published before runs posted their vouchers: listed for the
  // accountant's adjusting entry, never posted again.
  json sinAsientos = json::array();
  if (auto l = corridasPublicadasSinAsientos(*db); l)
    for (const auto& c : *l)
      sinAsientos.push_back({{"ID", c.ID},
                             {"Desde", c.Desde},
                             {"Hasta", c.Hasta},
                             {"Asientos", c.Asientos},
                             {"Bruto", dos(c.Bruto)},
                             {"Deducciones", dos(c.Deducciones)},
                             {"Neto", dos(c.Neto)},
                             {"Patronal", dos(c.Patronal)}});
  render(s, w, r, "hr_payroll_list.html",
         PageData{{"Title", "Nómina"}, {"Module", "hr"}, {"SinUT", sinUT}, {"SinAsientos", sinAsientos}});
}

json filaCorrida(const db::Row& f) {
  return json{{"id", f["id"].integer()},
              {"period_from", fechaCorta(f["pf"].text())},
              {"period_to", fechaCorta(f["pt"].text())},
              {"frequency", f["frequency"].text()},
              {"status", f["status"].text()},
              {"employee_count", f["employee_count"].integer()},
              {"total_gross", dos(f["total_gross"].real())},
              {"total_deductions", dos(f["total_deductions"].real())},
              {"total_employer", dos(f["total_employer"].real())},
              {"total_net", dos(f["total_net"].real())},
              {"tax_rate_version", f["tax_rate_version"].text()},
              {"created_by", f["created_by"].text()},
              {"created_at", f["created_at"].text()}};
}

constexpr std::string_view kColumnasCorrida =
    "id, CAST(period_from AS TEXT) AS pf, CAST(period_to AS TEXT) AS pt, frequency, status, employee_count, "
    "total_gross, total_deductions, total_employer, total_net, tax_rate_version, created_by, created_at, pay_bank_id";

void hrPayrollListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  ParametrosTabla p = leerParametrosTabla(r);
  p.search.clear();
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  auto pg = leerPaginaTabla(*db, p, {"hr_payroll_run", std::string(kColumnasCorrida), " FROM hr_payroll_run", "", "id DESC", {}});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  for (const auto& f : pg->filas) {
    json j = filaCorrida(f);
    j.erase("tax_rate_version");
    j.erase("created_at");
    data.push_back(std::move(j));
  }
  responderTabla(w, p, *pg, std::move(data));
}

void hrPayrollRun(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  // The frequency as sent; empty is the fortnight.
  PedidoCorrida p;
  p.Desde = r.formValue("period_from");
  p.Hasta = r.formValue("period_to");
  p.Frecuencia = r.formValue("frequency");
  if (p.Frecuencia.empty()) p.Frecuencia = "quincenal";
  p.Usuario = usuarioHR(s, r);
  p.Ahora = now(s);
  // A period that is no period is refused before anything is journalled.
  if (auto per = hrValidatePeriod(p.Desde, p.Hasta); !per) return jsonErrorDe(w, per.error(), 400);
  auto c = calcularPorElEscritor(s, r, w, p, 400);
  if (!c) return;
  const auto per = hrValidatePeriod(p.Desde, p.Hasta);
  appendAudit(s, &r, p.Usuario, "", "create", "rrhh", "hr_payroll_run", std::to_string(c->id), {},
              json{{"period_from", per ? per->first : p.Desde},
                   {"period_to", per ? per->second : p.Hasta},
                   {"total_net", c->neto},
                   {"tax_rate_version", c->huella}});
  json out{{"status", 1},
           {"msg", "Corrida calculada en borrador"},
           {"run_id", c->id},
           {"employee_count", c->empleados},
           {"total_gross", dos(c->bruto)},
           {"total_deductions", dos(c->deducciones)},
           {"total_net", dos(c->neto)},
           {"total_employer", dos(c->patronal)}};
  if (!c->sinVerificar.empty()) {
    out["unverified_rates"] = c->sinVerificar;
    out["warning"] =
        "Hay tasas sin verificar. Revíselas antes de publicar: el resultado depende de cifras que nadie ha validado.";
  }
  writeJSON(w, out);
}

// The name of the user with id `id` as the admin screens show it; the id
// itself when no user has it.
std::string nombreDeUsuario(db::Executor& q, const std::string& id) {
  auto n = q.scalar("SELECT TRIM(IFNULL(first_name, '') || ' ' || IFNULL(last_name, '')) FROM users WHERE user_id = ?",
                    {id});
  if (n && *n && !trim((**n).text()).empty()) return trim((**n).text());
  return id;
}

std::string claseDeLinea(const std::string& kind) {
  if (kind == "earning") return "Asignación";
  if (kind == "deduction") return "Deducción";
  return "Aporte patronal";
}

// A payslip's lines as the run page and the printed payslip show them: the
// concept's name, its code only where the name is not the code itself.
struct LineaRecibo {
  std::string Code, Name, Kind;
  double Amount = 0, Rate = 0, Base = 0;
};

// `monto` writes the figures: the screens' two decimals, or the Venezuelan
// form of the printed payslip.
json lineaJSON(const LineaRecibo& l, std::string (*monto)(double) = dos) {
  return json{{"Code", l.Code},
              {"Name", l.Name},
              {"ShowCode", l.Name != l.Code},
              {"Kind", l.Kind},
              {"Clase", claseDeLinea(l.Kind)},
              {"Base", l.Kind == "earning" ? "" : monto(l.Base)},
              {"Rate", l.Rate > 0 ? fmt::format("{:g} %", l.Rate) : ""},
              {"Amount", monto(l.Amount)}};
}

// Every line of the run, by employee, in the order it was computed.
Result<std::map<std::int64_t, std::vector<LineaRecibo>>> lineasDeCorrida(db::Executor& q, std::string_view run,
                                                                          std::optional<std::int64_t> empleado = {}) {
  std::string sql =
      "SELECT i.employee_id, i.concept_code, i.kind, i.amount, i.rate_pct, i.base_amount, IFNULL((SELECT c.name FROM "
      "hr_payroll_concept c WHERE c.code = i.concept_code ORDER BY c.id LIMIT 1), i.concept_code) AS nombre FROM "
      "hr_payroll_item i WHERE i.run_id = ?";
  db::Args args{std::string(run)};
  if (empleado) {
    sql += " AND i.employee_id = ?";
    args.emplace_back(*empleado);
  }
  auto items = q.query(sql + " ORDER BY i.id", args);
  if (!items) return std::unexpected(items.error());
  std::map<std::int64_t, std::vector<LineaRecibo>> out;
  for (const auto& i : *items)
    out[i["employee_id"].integer()].push_back({i["concept_code"].text(), i["nombre"].text(), i["kind"].text(),
                                               i["amount"].real(), i["rate_pct"].real(), i["base_amount"].real()});
  return out;
}

struct Sumas {
  double bruto = 0, deducciones = 0, patronal = 0;
};
Sumas sumar(const std::vector<LineaRecibo>& lineas) {
  Sumas s;
  for (const auto& l : lineas) (l.Kind == "earning" ? s.bruto : l.Kind == "deduction" ? s.deducciones : s.patronal) += l.Amount;
  return s;
}

// What the run owes, per concept and per institution: each withholding and
// employer charge is owed to the institution whose liability its voucher
// credits.
std::pair<json, json> resumenDeCorrida(const std::map<std::int64_t, std::vector<LineaRecibo>>& lineas) {
  struct PorConcepto {
    std::string nombre, kind;
    double total = 0;
  };
  std::map<std::pair<std::string, std::string>, PorConcepto> conceptos;  // by (kind order, code)
  struct PorInstitucion {
    std::int64_t cuenta = 0;
    double retenido = 0, patronal = 0;
  };
  std::map<std::string, PorInstitucion> instituciones;
  auto orden = [](const std::string& k) { return k == "earning" ? "1" : k == "deduction" ? "2" : "3"; };
  for (const auto& [emp, ls] : lineas)
    for (const auto& l : ls) {
      auto& c = conceptos[{orden(l.Kind), l.Code}];
      c.nombre = l.Name;
      c.kind = l.Kind;
      c.total += l.Amount;
      if (l.Kind == "earning") continue;
      const Institucion& inst = institucionDe(l.Code);
      auto& i = instituciones[std::string(inst.nombre)];
      i.cuenta = inst.cuenta;
      (l.Kind == "deduction" ? i.retenido : i.patronal) += l.Amount;
    }
  json jc = json::array(), ji = json::array();
  for (const auto& [clave, c] : conceptos)
    jc.push_back({{"Code", clave.second},
                  {"Name", c.nombre},
                  {"ShowCode", c.nombre != clave.second},
                  {"Clase", claseDeLinea(c.kind)},
                  {"Total", dos(round2(c.total))}});
  for (std::string_view nombre : {kSENIAT.nombre, kIVSS.nombre, kBANAVIH.nombre, kINCES.nombre, kOtros.nombre}) {
    auto it = instituciones.find(std::string(nombre));
    if (it == instituciones.end()) continue;
    const auto& i = it->second;
    ji.push_back({{"Nombre", std::string(nombre) == "SENIAT" ? "SENIAT (ISLR)" : std::string(nombre)},
                  {"Cuenta", i.cuenta},
                  {"Retenido", dos(round2(i.retenido))},
                  {"Patronal", dos(round2(i.patronal))},
                  {"Total", dos(round2(round2(i.retenido) + round2(i.patronal)))}});
  }
  return {jc, ji};
}

// A run with each employee's payslip and its concepts, and what it owes
// per concept and per institution.
void hrPayrollView(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  const std::string id = r.pathValue("id");
  auto run = db->queryRow(fmt::format("SELECT {} FROM hr_payroll_run WHERE id = ?", kColumnasCorrida), {id});
  if (!run) return jsonErrorDe(w, run.error());
  if (!*run) return paginaNoEncontrada(s, r, w, "Corrida no encontrada", "/hr/payroll");
  const auto& f = **run;
  auto slips = db->query(
      "SELECT p.id, p.employee_id, IFNULL(e.code, '') AS code, TRIM(IFNULL(e.first_name, '') || ' ' || "
      "IFNULL(e.last_name, '')) AS nombre, p.net_pay FROM hr_payslip p LEFT JOIN hr_employee e ON e.id = "
      "p.employee_id WHERE p.run_id = ? ORDER BY e.code",
      {id});
  if (!slips) return jsonErrorDe(w, slips.error());
  auto lineas = lineasDeCorrida(*db, id);
  if (!lineas) return jsonErrorDe(w, lineas.error());
  json lista = json::array();
  for (const auto& x : *slips) {
    const auto it = lineas->find(x["employee_id"].integer());
    const std::vector<LineaRecibo> vacio;
    const auto& ls = it == lineas->end() ? vacio : it->second;
    const Sumas m = sumar(ls);
    json lj = json::array();
    for (const auto& l : ls) lj.push_back(lineaJSON(l));
    lista.push_back({{"PayslipID", x["id"].integer()},
                     {"Code", x["code"].text()},
                     {"Name", x["nombre"].text()},
                     {"Gross", dos(m.bruto)},
                     {"Deductions", dos(m.deducciones)},
                     {"Employer", dos(m.patronal)},
                     {"Net", dos(x["net_pay"].real())},
                     {"Lines", lj}});
  }
  auto [conceptos, instituciones] = resumenDeCorrida(*lineas);
  // The rate set: the start day of the newest rate in force at the run's
  // date, shown only while those rates still give the stored fingerprint.
  const std::string huella = f["tax_rate_version"].text(), hasta = fechaCorta(f["pt"].text());
  std::string desdeTasas;
  if (auto tasas = cargarTasas(*db, hasta); tasas && rateVersion(*tasas) == huella)
    for (const auto& [code, t] : *tasas) desdeTasas = std::max(desdeTasas, fechaCorta(t.EffectiveFrom));
  // The accounts a draft may be paid from (cash, or a bank account with its
  // ledger head), and what paid a published one.
  json bancos = json::array();
  std::string pagadaDesde = "Caja";
  if (auto l = cuentasBancarias(*db); l)
    for (const auto& b : *l) {
      const std::string nombre = b.numero.empty() ? b.nombre : fmt::format("{} — {}", b.nombre, b.numero);
      bancos.push_back({{"ID", b.bankID}, {"Nombre", nombre}});
      if (b.bankID == f["pay_bank_id"].text()) pagadaDesde = nombre;
    }
  if (!f["pay_bank_id"].text().empty() && pagadaDesde == "Caja") pagadaDesde = f["pay_bank_id"].text();
  render(s, w, r, "hr_payroll_view.html",
         PageData{{"Title", "Corrida de Nómina"},
                  {"Module", "hr"},
                  {"Run",
                   {{"ID", id},
                    {"PeriodFrom", fechaCorta(f["pf"].text())},
                    {"PeriodTo", hasta},
                    {"Frequency", f["frequency"].text()},
                    {"Status", f["status"].text()},
                    {"EmployeeCount", f["employee_count"].integer()},
                    {"TotalGross", dos(f["total_gross"].real())},
                    {"TotalDeductions", dos(f["total_deductions"].real())},
                    {"TotalEmployer", dos(f["total_employer"].real())},
                    {"TotalNet", dos(f["total_net"].real())},
                    {"TaxRateVersion", huella},
                    {"TaxRateShort", huella.substr(0, 12)},
                    {"TaxRatesFrom", desdeTasas},
                    {"CreatedBy", f["created_by"].text()},
                    {"CreatedByName", nombreDeUsuario(*db, f["created_by"].text())}}},
                  {"Slips", lista},
                  {"Conceptos", conceptos},
                  {"Instituciones", instituciones},
                  {"Bancos", bancos},
                  {"PagadaDesde", pagadaDesde}});
}

// One employee's payslip on a page of its own, to be printed and signed:
// the company with its RIF, the employee with cédula, position and hire
// day, the run's period, every line, and the signature line.
void hrPayslipPrint(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  auto pid = enteroEstricto(r.pathValue("id"));
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  if (!pid) return paginaNoEncontrada(s, r, w, "Recibo no encontrado", "/hr/payroll");
  auto fila = db->queryRow(
      "SELECT p.run_id, p.employee_id, p.net_pay, IFNULL(e.code, '') AS code, TRIM(IFNULL(e.first_name, '') || ' ' || "
      "IFNULL(e.last_name, '')) AS nombre, IFNULL(e.national_id, '') AS cedula, IFNULL(substr(CAST(e.hire_date AS "
      "TEXT), 1, 10), '') AS ingreso, IFNULL(d.name, '') AS dep, IFNULL(ps.name, '') AS cargo, "
      "IFNULL(substr(CAST(r.period_from AS TEXT), 1, 10), '') AS pf, IFNULL(substr(CAST(r.period_to AS TEXT), 1, 10), "
      "'') AS pt, IFNULL(r.frequency, '') AS frecuencia, IFNULL(r.status, '') AS estado FROM hr_payslip p LEFT JOIN "
      "hr_employee e ON e.id = p.employee_id LEFT JOIN hr_department d ON d.id = e.department_id LEFT JOIN "
      "hr_position ps ON ps.id = e.position_id LEFT JOIN hr_payroll_run r ON r.id = p.run_id WHERE p.id = ?",
      {*pid});
  if (!fila) return jsonErrorDe(w, fila.error());
  if (!*fila) return paginaNoEncontrada(s, r, w, "Recibo no encontrado", "/hr/payroll");
  const auto& f = **fila;
  const std::string run = std::to_string(f["run_id"].integer());
  auto lineas = lineasDeCorrida(*db, run, f["employee_id"].integer());
  if (!lineas) return jsonErrorDe(w, lineas.error());
  const auto it = lineas->find(f["employee_id"].integer());
  const std::vector<LineaRecibo> vacio;
  const auto& ls = it == lineas->end() ? vacio : it->second;
  const Sumas m = sumar(ls);
  json asignaciones = json::array(), deducciones = json::array(), patronales = json::array();
  for (const auto& l : ls)
    (l.Kind == "earning" ? asignaciones : l.Kind == "deduction" ? deducciones : patronales).push_back(lineaJSON(l, montoVe));
  renderStandalone(s, r, w, "hr_payslip_print.html",
                   PageData{{"Title", fmt::format("Recibo de pago {} — {}", f["code"].text(), f["nombre"].text())},
                            {"Recibo",
                             {{"ID", *pid},
                              {"RunID", run},
                              {"Code", f["code"].text()},
                              {"Name", f["nombre"].text()},
                              {"NationalID", f["cedula"].text()},
                              {"HireDate", f["ingreso"].text()},
                              {"Department", f["dep"].text()},
                              {"Position", f["cargo"].text()},
                              {"PeriodFrom", f["pf"].text()},
                              {"PeriodTo", f["pt"].text()},
                              {"Frequency", f["frecuencia"].text() == "mensual" ? "Mensual" : "Quincenal"},
                              {"Draft", f["estado"].text() != "posted"},
                              {"Anulada", f["estado"].text() == "cancelled"},
                              {"Asignaciones", asignaciones},
                              {"Deducciones", deducciones},
                              {"Patronales", patronales},
                              {"Gross", montoVe(m.bruto)},
                              {"TotalDeductions", montoVe(m.deducciones)},
                              {"Employer", montoVe(m.patronal)},
                              {"Net", montoVe(f["net_pay"].real())}}}});
}

// The run named in the path and the company's database, for a user of the
// HR pages who holds `accion` on publishing runs; the refusal is answered
// otherwise.
std::optional<std::pair<std::int64_t, db::DB>> corridaDeLaRuta(Server& s, http::Request& r, http::Response& w,
                                                                const char* accion, std::string_view sinPermiso) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return std::nullopt;
  auto id = enteroEstricto(r.pathValue("id"));
  if (!id) {
    jsonError(w, "Corrida inválida", 400);
    return std::nullopt;
  }
  if (!hasPermission(s, r, "hr_payroll_post", accion)) {
    jsonError(w, sinPermiso, 403);
    return std::nullopt;
  }
  db::DB db = dbFor(s, r);
  if (!db) {
    jsonErrorDe(w, errorSinBase());
    return std::nullopt;
  }
  return std::pair{*id, std::move(db)};
}

// The run's state a publication or a cancellation starts from: the key of a
// click on it, so the same click sent twice is one act.
std::string estadoDeCorrida(db::Executor& q, std::int64_t id) {
  auto f = q.queryRow("SELECT status, posted_at, pay_bank_id FROM hr_payroll_run WHERE id = ?", {id});
  if (!f || !*f) return fmt::format("{}|?", id);
  return fmt::format("{}|{}|{}|{}", id, (**f)["status"].text(), (**f)["posted_at"].text(), (**f)["pay_bank_id"].text());
}

// Publishing from the list or the run page: the form's "pay_bank" names the
// bank account that pays the net (blank: cash).
void hrPayrollPost(Server& s, http::Request& r, http::Response& w) {
  // 1, 2.
  auto abierta = corridaDeLaRuta(s, r, w, "create", "No tiene permiso para publicar nóminas");
  if (!abierta) return;
  auto& [id, db] = *abierta;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string banco = trim(r.formValue("pay_bank"));
  if (contarCaracteres(banco) > 30) return jsonError(w, "La cuenta bancaria no es válida", 400);
  // 3 to 8, on the single writer.
  const json params{{"id", id}, {"usuario", usuarioHR(s, r)}, {"ahora", now(s)}, {"banco", banco}};
  auto res = escribirNomina(s, r, "rrhh.corrida.publicar", params,
                            claveDeNomina(s, r, fmt::format("rrhh.corrida.publicar:{}", id),
                                          estadoDeCorrida(*db, id) + "|" + banco),
                            "post", std::to_string(id));
  if (!res) return responderFalloDeCorrida(w, res.error(), 500);
  if (!res->Duplicado)
    appendAudit(s, &r, usuarioHR(s, r), "", "post", "rrhh", "hr_payroll_run", std::to_string(id), {},
                json{{"estado", "publicada"}, {"pagada_desde", banco.empty() ? "caja" : banco}});
  json out{{"status", 1}, {"msg", "Corrida publicada"}, {"redirect", saveRedirect(r, "/hr/employee/list")}};
  if (res->Duplicado) out["duplicado"] = true;
  writeJSON(w, out);
}

void hrPayrollCancel(Server& s, http::Request& r, http::Response& w) {
  auto abierta = corridaDeLaRuta(s, r, w, "delete", "No tiene permiso para cancelar nóminas");
  if (!abierta) return;
  auto& [id, db] = *abierta;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const json params{{"id", id}, {"usuario", usuarioHR(s, r)}, {"ahora", now(s)}};
  auto res = escribirNomina(s, r, "rrhh.corrida.cancelar", params,
                            claveDeNomina(s, r, fmt::format("rrhh.corrida.cancelar:{}", id), estadoDeCorrida(*db, id)),
                            "cancel",
                            std::to_string(id));
  if (!res) return responderFalloDeCorrida(w, res.error(), 400);
  if (!res->Duplicado)
    appendAudit(s, &r, usuarioHR(s, r), "", "cancel", "rrhh", "hr_payroll_run", std::to_string(id), {},
                json{{"estado", "cancelada"}});
  json out{{"status", 1}, {"msg", "Corrida cancelada"}, {"redirect", saveRedirect(r, "/hr/employee/list")}};
  if (res->Duplicado) out["duplicado"] = true;
  writeJSON(w, out);
}

// ---------------------------------------------------- the run service

void payrollSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  // 1 to 4: the form, read as this door always read it.
  PedidoCorrida p;
  p.Frecuencia = trim(r.formValue("frequency"));
  if (p.Frecuencia.empty()) p.Frecuencia = "quincenal";
  auto per = hrValidatePeriod(r.formValue("period_from"), r.formValue("period_to"));
  if (!per) return jsonErrorDe(w, per.error(), 400);
  p.Desde = per->first;
  p.Hasta = per->second;
  if (p.Frecuencia != "quincenal" && p.Frecuencia != "mensual")
    return jsonError(w, "Frecuencia inválida (quincenal o mensual)", 400);
  for (const auto& v : r.form().all("employee_ids"))
    if (auto n = enteroEstricto(v); n && *n > 0) p.Empleados.push_back(*n);
  p.Usuario = usuarioHR(s, r);
  p.Ahora = now(s);
  // 5 to 15: the one contract, on the single writer.
  auto c = calcularPorElEscritor(s, r, w, p, 500);
  if (!c) return;
  // 16. Audit the run.
  const std::string ref = std::to_string(c->id);
  auto sess = sessionFromRequest(s, r);
  aiAudit(s, sess.get(), p.Usuario, "create", "rrhh", "hr_payroll_run", ref, {},
          json{{"period_from", p.Desde},
               {"period_to", p.Hasta},
               {"frequency", p.Frecuencia},
               {"employee_count", c->empleados},
               {"total_gross", c->bruto},
               {"total_deductions", c->deducciones},
               {"total_net", c->neto},
               {"total_employer", c->patronal},
               {"tax_rate_version", c->huella}});
  // 17. Answer with the run.
  json out{{"status", 1},
           {"msg", "Corrida de nómina calculada en borrador"},
           {"run_id", c->id},
           {"employee_count", c->empleados},
           {"total_gross", dos(c->bruto)},
           {"total_deductions", dos(c->deducciones)},
           {"total_net", dos(c->neto)},
           {"total_employer", dos(c->patronal)},
           {"tax_rate_version", c->huella}};
  if (!c->sinVerificar.empty()) {
    out["unverified_rates"] = c->sinVerificar;
    out["warning"] = "Hay tasas sin verificar. Revíselas antes de publicar.";
  }
  writeJSON(w, out);
}

void payrollListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  std::string where;
  db::Args filtro;
  if (!p.search.empty()) {
    where = " WHERE (status = ? OR frequency = ? OR CAST(period_from AS TEXT) LIKE ?)";
    filtro = {p.search, p.search, "%" + p.search + "%"};
  }
  auto pg = leerPaginaTabla(*db, p, {"hr_payroll_run", std::string(kColumnasCorrida), " FROM hr_payroll_run", where, "id DESC", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  for (const auto& f : pg->filas) data.push_back(filaCorrida(f));
  responderTabla(w, p, *pg, std::move(data));
}

void payrollRunDetail(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  const std::string id = r.pathValue("id");
  auto run = db->queryRow(fmt::format("SELECT {} FROM hr_payroll_run WHERE id = ?", kColumnasCorrida), {id});
  if (!run) return jsonErrorDe(w, run.error());
  if (!*run) return jsonError(w, "Corrida no encontrada", 404);
  json j = filaCorrida(**run);
  j["id"] = id;
  auto slips = db->query(
      "SELECT p.employee_id, IFNULL(e.code, '') AS code, TRIM(IFNULL(e.first_name, '') || ' ' || IFNULL(e.last_name, "
      "'')) AS nombre, p.net_pay, p.issued_at, IFNULL((SELECT SUM(i.amount) FROM hr_payroll_item i WHERE i.run_id = "
      "p.run_id AND i.employee_id = p.employee_id AND i.kind = 'earning'), 0) AS bruto, IFNULL((SELECT SUM(i.amount) "
      "FROM hr_payroll_item i WHERE i.run_id = p.run_id AND i.employee_id = p.employee_id AND i.kind = "
      "'deduction'), 0) AS ded FROM hr_payslip p LEFT JOIN hr_employee e ON e.id = p.employee_id WHERE p.run_id = ? "
      "ORDER BY e.code",
      {id});
  if (!slips) return jsonErrorDe(w, slips.error());
  json lista = json::array();
  for (const auto& x : *slips)
    lista.push_back({{"employee_id", x["employee_id"].integer()},
                     {"employee_code", x["code"].text()},
                     {"employee_name", x["nombre"].text()},
                     {"net_pay", round2(x["net_pay"].real())},
                     {"issued_at", x["issued_at"].text()},
                     {"gross", round2(x["bruto"].real())},
                     {"deductions", round2(x["ded"].real())}});
  writeJSON(w, json{{"status", 1}, {"run", j}, {"payslips", lista}});
}

void payrollPayslip(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, errorSinBase());
  auto fila = db->queryRow(
      "SELECT p.id, p.run_id, p.employee_id, p.net_pay, p.issued_at, IFNULL(e.code, '') AS code, "
      "TRIM(IFNULL(e.first_name, '') || ' ' || IFNULL(e.last_name, '')) AS nombre, IFNULL(CAST(r.period_from AS TEXT), "
      "'') AS pf, IFNULL(CAST(r.period_to AS TEXT), '') AS pt, IFNULL(r.frequency, '') AS frequency, IFNULL(r.status, "
      "'') AS status, IFNULL(r.tax_rate_version, '') AS huella FROM hr_payslip p LEFT JOIN hr_employee e ON e.id = "
      "p.employee_id LEFT JOIN hr_payroll_run r ON r.id = p.run_id WHERE p.id = ?",
      {r.pathValue("id")});
  if (!fila) return jsonErrorDe(w, fila.error());
  if (!*fila) return jsonError(w, "Recibo no encontrado", 404);
  const auto& f = **fila;
  auto items = db->query("SELECT concept_code, kind, amount, rate_pct, base_amount FROM hr_payroll_item WHERE run_id = ? "
                         "AND employee_id = ? ORDER BY kind, concept_code",
                         {f["run_id"].integer(), f["employee_id"].integer()});
  if (!items) return jsonErrorDe(w, items.error());
  json lineas = json::array();
  double bruto = 0, ded = 0, pat = 0;
  for (const auto& i : *items) {
    const std::string kind = i["kind"].text();
    const double monto = i["amount"].real();
    if (kind == "earning") bruto += monto;
    if (kind == "deduction") ded += monto;
    if (kind == "employer_charge") pat += monto;
    lineas.push_back({{"code", i["concept_code"].text()},
                      {"kind", kind},
                      {"amount", monto},
                      {"rate_pct", i["rate_pct"].real()},
                      {"base_amount", i["base_amount"].real()}});
  }
  writeJSON(w, json{{"status", 1},
                    {"payslip",
                     {{"id", f["id"].integer()},
                      {"run_id", f["run_id"].integer()},
                      {"employee_id", f["employee_id"].integer()},
                      {"employee_code", f["code"].text()},
                      {"employee_name", f["nombre"].text()},
                      {"period_from", fechaCorta(f["pf"].text())},
                      {"period_to", fechaCorta(f["pt"].text())},
                      {"frequency", f["frequency"].text()},
                      {"status", f["status"].text()},
                      {"tax_rate_version", f["huella"].text()},
                      {"gross", dos(bruto)},
                      {"deductions", dos(ded)},
                      {"employer_cost", dos(pat)},
                      {"net_pay", dos(f["net_pay"].real())},
                      {"issued_at", f["issued_at"].text()},
                      {"lines", lineas}}}});
}

}  // namespace

void registerHRPayrollPageRoutes(Server& s) {
  ruta(s, "GET /hr/payroll", hrPayrollList);
  ruta(s, "GET /hr/payroll/list/data", hrPayrollListData);
  ruta(s, "POST /hr/payroll/run", hrPayrollRun);
  ruta(s, "GET /hr/payroll/view/{id}", hrPayrollView);
  ruta(s, "GET /hr/payroll/recibo/{id}", hrPayslipPrint);
  ruta(s, "POST /hr/payroll/post/{id}", hrPayrollPost);
  ruta(s, "POST /hr/payroll/cancel/{id}", hrPayrollCancel);
}

void registerPayrollRoutes(Server& s) {
  ruta(s, "POST /payroll/run/save", payrollSave);
  ruta(s, "POST /payroll/run/list", payrollListData);
  ruta(s, "POST /payroll/run/{id}", payrollRunDetail);
  ruta(s, "POST /payroll/payslip/{id}", payrollPayslip);
}

}  // namespace kovra::web

// Payroll runs: the pages under /hr/payroll (drafts, publication once every
// rate in force is verified) and the run service under /payroll, which
// writes a run with its two pending vouchers. Invariants:
//   1. a run, its payslips, its items and its vouchers are written in one
//      transaction or not at all;
//   2. a period reaches the ledger once: a new save of the same period
//      replaces the pending vouchers of the earlier drafts (and cancels
//      them) inside the same immediate transaction, so two saves racing
//      leave one set; vouchers already approved refuse the save;
//   3. nobody is paid twice for a day: a run is neither published nor saved
//      with vouchers while a published run of an overlapping period pays
//      one of its employees;
//   4. the vouchers balance on detail accounts: the pay voucher debits the
//      gross to salaries and credits the net to cash and each withholding
//      to the liability it is owed on; the employer voucher credits the
//      employer's charges to the payable account 413;
//   5. a cancelled run leaves nothing in the ledger: its pending vouchers
//      are deleted and its approved ones reversed, in the cancel's own
//      transaction;
//   6. every amount is rounded to cents where it is made; totals are sums
//      of rounded payslip figures, rounded after summing.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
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
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::string_view kComentarioPago = "Payroll save - employee net pay";
constexpr std::string_view kComentarioCarga = "Payroll save - employer charges retained";

constexpr std::string_view kSinUT =
    "no hay valor de UT configurado; la retención de ISLR no puede calcularse: regístrelo en Configuración → "
    "Ajustes Fiscales";

// The liabilities of a run in the company's chart: what is owed to the tax
// office and the institutions until it is paid. The default chart seeds
// them as detail accounts.
constexpr std::int64_t kCuentaAportesPatronales = 413;
constexpr std::int64_t kCuentaRetencionISLR = 5020703;
constexpr std::int64_t kCuentaRetencionesNomina = 5020704;

bool esCodigoBase(const std::string& c) { return c == "SALARIO" || c == "BASE"; }

std::string runDate(const std::string& to, const std::string& hoy) { return to.empty() ? hoy : to; }

// Active employees with their salary line and assigned concepts, by code.
Result<std::vector<PayrollInput>> hrEmployeesForRun(db::Executor& q) {
  auto rows = q.query(
      "SELECT e.id, TRIM(e.first_name || ' ' || IFNULL(e.last_name, '')) AS nombre, e.base_salary, e.pay_frequency, "
      "IFNULL(c.code, '') AS concepto, IFNULL(a.amount, 0) AS monto, IFNULL(a.is_percentage, 0) AS pct "
      "FROM hr_employee e LEFT JOIN hr_salary_assignment a ON a.employee_id = e.id AND a.status = 1 AND a.period = "
      "e.pay_frequency LEFT JOIN hr_payroll_concept c ON c.id = a.concept_id AND c.status = 1 "
      "WHERE e.status = 1 ORDER BY e.code, a.id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<PayrollInput> out;
  for (const auto& f : *rows) {
    const std::int64_t id = f["id"].integer();
    if (out.empty() || out.back().EmployeeID != id) {
      PayrollInput in;
      in.EmployeeID = id;
      in.EmployeeName = f["nombre"].text();
      in.Frequency = f["pay_frequency"].text();
      in.Earnings.push_back({"SALARIO", "earning", round2(f["base_salary"].real()), 0, 0});
      out.push_back(std::move(in));
    }
    const std::string concepto = f["concepto"].text();
    const double monto = f["monto"].real();
    if (concepto.empty() || monto == 0) continue;
    if (f["pct"].integer() == 1)
      out.back().Earnings.push_back({concepto, "earning", 0, monto, 0});
    else
      out.back().Earnings.push_back({concepto, "earning", monto, 0, 0});
  }
  if (out.empty()) return std::unexpected(validationError("no hay empleados activos para liquidar"));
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

// One employee's slip joins the run: the monthly base scaled to the period
// and rounded once to cents (`ajustar`, where given, turns it into the base
// left after approved leaves), and the ISLR base in tax units of the scaled
// base before rounding.
Status agregarRecibo(Corrida& c, const std::vector<ISLRBracket>& tramos, const PeriodoNomina& p, PayrollInput in,
                     const std::function<Result<double>(std::int64_t, double)>& ajustar = {}) {
  const double escalada = baseDe(in) * p.fraccion;
  double periodBase = round2(escalada);
  if (ajustar) {
    ASSIGN_OR_RETURN(periodBase, ajustar(in.EmployeeID, periodBase));
  }
  escalar(in, periodBase);
  in.UTValue = p.ut;
  in.ISLRBaseUT = p.ut > 0 ? round2(escalada / p.ut) : 0;
  c.recibos.push_back(calcularRecibo(c.tasas, tramos, in, p.minimo));
  return {};
}

// Whether a published run has exactly this period.
Result<bool> hayCorridaPublicada(db::Executor& q, const std::string& desde, const std::string& hasta) {
  auto n = q.scalar("SELECT COUNT(*) FROM hr_payroll_run WHERE status = 'posted' AND CAST(period_from AS TEXT) = ? "
                    "AND CAST(period_to AS TEXT) = ?",
                    {desde, hasta});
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

// The run row, its payslips and their items, in the caller's transaction.
Result<std::int64_t> guardarCorridaTx(db::Tx& tx, const Corrida& c, const std::string& usuario,
                                      const std::string& ahora, const char* etapa = nullptr) {
  auto run = tx.exec("INSERT INTO hr_payroll_run (period_from, period_to, frequency, status, employee_count, "
                     "total_gross, total_deductions, total_employer, total_net, tax_rate_version, created_by, "
                     "created_at) VALUES (?, ?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?)",
                     {c.desde, c.hasta, c.frecuencia, static_cast<std::int64_t>(c.recibos.size()), c.bruto,
                      c.deducciones, c.patronal, c.neto, c.huella, usuario, ahora});
  if (!run) return std::unexpected(etapa ? run.error().wrapped("No se pudo crear la corrida: ") : run.error());
  const std::int64_t id = run->lastInsertId;
  for (const auto& p : c.recibos) {
    auto s = tx.exec("INSERT INTO hr_payslip (run_id, employee_id, net_pay, issued_at) VALUES (?, ?, ?, ?)",
                     {id, p.EmployeeID, p.Net, ahora});
    if (!s) return std::unexpected(etapa ? s.error().wrapped("No se pudo crear el recibo: ") : s.error());
    for (const auto& l : p.Lines) {
      auto i = tx.exec("INSERT INTO hr_payroll_item (run_id, employee_id, concept_code, kind, amount, rate_pct, "
                       "base_amount) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {id, p.EmployeeID, l.Code, l.Kind, l.Amount, l.RatePct, l.BaseAmount});
      if (!i) return std::unexpected(etapa ? i.error().wrapped("No se pudo crear el ítem: ") : i.error());
    }
  }
  return id;
}

json tasasJSON(const std::vector<TaxRate>& v) {
  json out = json::array();
  for (const auto& t : v)
    out.push_back({{"code", t.Code}, {"label", t.Label}, {"rate_pct", t.RatePct}, {"legal_citation", t.LegalCitation}});
  return out;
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

// The liability a withholding is owed on until it is paid: the ISLR to the
// tax office, every other share to its institution.
std::pair<std::int64_t, std::string_view> pasivoDeRetencion(const std::string& code) {
  if (code == "ISLR_RET") return {kCuentaRetencionISLR, "retenciones de ISLR por pagar"};
  return {kCuentaRetencionesNomina, "aportes retenidos a los trabajadores por pagar"};
}

// Writes one pending voucher of `filas` (account, debit, credit, narration)
// under a new "JV" number; every account is checked first.
Status escribirAsientoTx(db::Tx& tx, const Corrida& c, const std::string& ref, const std::string& usuario,
                         std::string_view comentario,
                         const std::vector<std::tuple<std::int64_t, double, double, std::string, std::string>>& filas) {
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

// The run's two vouchers, pending, dated the period's last day:
//   1. pay: salaries debited with the gross; cash credited with the net and
//      each withholding concept's liability with what was withheld;
//   2. employer: salaries debited with the employer's charges, the payable
//      account 413 credited with them.
// Each balances by its rows; an account the ledger refuses stops both.
// Errors carry the voucher they stopped, as the run service reports them.
Status asientosDeCorridaTx(db::Tx& tx, const Corrida& c, const std::string& ref, const std::string& usuario,
                           const CuentasNomina& cu) {
  const std::string periodo = fmt::format("Nómina {} a {}", c.desde, c.hasta);
  // 1.
  std::map<std::string, double> retenido;
  for (const auto& p : c.recibos)
    for (const auto& l : p.Lines)
      if (l.Kind == "deduction") retenido[l.Code] += l.Amount;
  using Fila = std::tuple<std::int64_t, double, double, std::string, std::string>;
  std::vector<Fila> pago;
  if (c.bruto != 0) pago.emplace_back(cu.salario, c.bruto, 0, periodo + ": pago a empleados", "sueldos y salarios");
  if (c.neto != 0)
    pago.emplace_back(cu.caja, c.neto < 0 ? -c.neto : 0, c.neto > 0 ? c.neto : 0, periodo + ": pago a empleados",
                      "caja");
  double creditos = c.neto;
  for (const auto& [code, monto] : retenido) {
    const double m = round2(monto);
    if (m == 0) continue;
    const auto [cuenta, para] = pasivoDeRetencion(code);
    pago.emplace_back(cuenta, 0, m, fmt::format("{}: {} retenido", periodo, code), std::string(para));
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
    std::vector<Fila> carga{
        {cu.salario, c.patronal, 0, periodo + ": carga patronal retenida", "sueldos y salarios"},
        {kCuentaAportesPatronales, 0, c.patronal, periodo + ": carga patronal retenida", "aportes patronales por pagar"}};
    if (auto st = escribirAsientoTx(tx, c, ref, usuario, kComentarioCarga, carga); !st)
      return std::unexpected(st.error().wrapped("No se pudo generar el asiento de carga patronal: "));
  }
  return {};
}

// The vouchers the run service wrote for run `id`, oldest first (their
// reversals carry another comment and are not among them).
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

// ------------------------------------------------------- HR pages' runs

// All active employees, no leave, and a tax-unit value required.
Result<std::pair<Corrida, std::vector<TaxRate>>> hrBuildPayslips(db::Executor& q, const std::string& desde,
                                                                 const std::string& hasta, const std::string& hoy) {
  Corrida c;
  c.desde = desde;
  c.hasta = hasta;
  const std::string asOf = runDate(hasta, hoy);
  auto tasas = cargarTasas(q, asOf);
  if (!tasas) return std::unexpected(tasas.error());
  c.tasas = *tasas;
  auto tramos = cargarTramosISLR(q, "tipo1", asOf);
  if (!tramos) return std::unexpected(tramos.error());
  auto entradas = hrEmployeesForRun(q);
  if (!entradas) return std::unexpected(entradas.error());
  const PeriodoNomina p = periodoNomina(q, desde, hasta);
  for (auto& in : *entradas) {
    if (p.ut <= 0) return std::unexpected(validationError(std::string(kSinUT)));
    TRY_VOID(agregarRecibo(c, *tramos, p, std::move(in)));
  }
  auto sv = tasasSinVerificar(q, asOf);
  return std::pair{std::move(c), sv ? *sv : std::vector<TaxRate>{}};
}

void hrPayrollList(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  // A company without a tax unit cannot compute a run on this page: the
  // page says where to set it before anyone tries.
  db::DB db = dbFor(s, r);
  const bool sinUT = !db || loadFiscalSettings(*db).UTValue <= 0;
  render(s, w, r, "hr_payroll_list.html", PageData{{"Title", "Nómina"}, {"Module", "hr"}, {"SinUT", sinUT}});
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
    "total_gross, total_deductions, total_employer, total_net, tax_rate_version, created_by, created_at";

void hrPayrollListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  ParametrosTabla p = leerParametrosTabla(r);
  p.search.clear();
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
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
  if (!db) return jsonError(w, "sin base de datos", 500);
  // 1.
  auto per = hrValidatePeriod(r.formValue("period_from"), r.formValue("period_to"));
  if (!per) return jsonErrorDe(w, per.error(), 400);
  const auto& [desde, hasta] = *per;
  // 2.
  std::string freq = r.formValue("frequency");
  if (freq.empty()) freq = "quincenal";
  if (freq != "quincenal" && freq != "mensual") return jsonError(w, "frecuencia inválida (quincenal o mensual)", 400);
  // 3.
  auto publicada = hayCorridaPublicada(*db, desde, hasta);
  if (!publicada) return jsonErrorDe(w, publicada.error(), 400);
  if (*publicada)
    return jsonError(w, fmt::format("ya existe una nómina PUBLICADA para el período {} a {}", desde, hasta), 400);
  // 4, 5.
  auto hecho = hrBuildPayslips(*db, desde, hasta, today(s));
  if (!hecho) return jsonErrorDe(w, hecho.error(), 400);
  auto& [c, sinVerificar] = *hecho;
  c.frecuencia = freq;
  totalizar(c);
  // 6.
  const std::string usuario = usuarioHR(s, r);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 400);
  auto id = guardarCorridaTx(*tx, c, usuario, now(s));
  if (!id) return jsonErrorDe(w, id.error(), 400);
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error(), 400);
  // 7.
  appendAudit(s, &r, usuario, "", "create", "rrhh", "hr_payroll_run", std::to_string(*id), {},
              json{{"period_from", desde}, {"period_to", hasta}, {"total_net", c.neto}, {"tax_rate_version", c.huella}});
  json out{{"status", 1},
           {"msg", "Corrida calculada en borrador"},
           {"run_id", *id},
           {"employee_count", c.recibos.size()},
           {"total_gross", dos(c.bruto)},
           {"total_deductions", dos(c.deducciones)},
           {"total_net", dos(c.neto)},
           {"total_employer", dos(c.patronal)}};
  if (!sinVerificar.empty()) {
    out["unverified_rates"] = tasasJSON(sinVerificar);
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

// A run with each employee's payslip and its concepts: the earnings, the
// deductions and the employer's charges as stored with the run.
void hrPayrollView(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  const std::string id = r.pathValue("id");
  auto run = db->queryRow(fmt::format("SELECT {} FROM hr_payroll_run WHERE id = ?", kColumnasCorrida), {id});
  if (!run) return jsonErrorDe(w, run.error());
  if (!*run) return paginaNoEncontrada(s, r, w, "Corrida no encontrada", "/hr/payroll");
  const auto& f = **run;
  auto slips = db->query(
      "SELECT p.employee_id, IFNULL(e.code, '') AS code, TRIM(IFNULL(e.first_name, '') || ' ' || "
      "IFNULL(e.last_name, '')) AS nombre, p.net_pay FROM hr_payslip p LEFT JOIN hr_employee e ON e.id = "
      "p.employee_id WHERE p.run_id = ? ORDER BY e.code",
      {id});
  if (!slips) return jsonErrorDe(w, slips.error());
  // Every line of the run once, in the order it was computed.
  auto items = db->query(
      "SELECT i.employee_id, i.concept_code, i.kind, i.amount, i.rate_pct, i.base_amount, IFNULL((SELECT c.name FROM "
      "hr_payroll_concept c WHERE c.code = i.concept_code ORDER BY c.id LIMIT 1), i.concept_code) AS nombre FROM "
      "hr_payroll_item i WHERE i.run_id = ? ORDER BY i.id",
      {id});
  if (!items) return jsonErrorDe(w, items.error());
  struct Suma {
    double bruto = 0, deducciones = 0, patronal = 0;
    json lineas = json::array();
  };
  std::map<std::int64_t, Suma> porEmpleado;
  for (const auto& i : *items) {
    Suma& x = porEmpleado[i["employee_id"].integer()];
    const std::string kind = i["kind"].text();
    const double monto = i["amount"].real();
    (kind == "earning" ? x.bruto : kind == "deduction" ? x.deducciones : x.patronal) += monto;
    const double tasa = i["rate_pct"].real();
    x.lineas.push_back({{"Code", i["concept_code"].text()},
                        {"Name", i["nombre"].text()},
                        {"Kind", kind},
                        {"Clase", claseDeLinea(kind)},
                        {"Base", kind == "earning" ? "" : dos(i["base_amount"].real())},
                        {"Rate", tasa > 0 ? fmt::format("{:g} %", tasa) : ""},
                        {"Amount", dos(monto)}});
  }
  json lista = json::array();
  for (const auto& x : *slips) {
    const Suma& m = porEmpleado[x["employee_id"].integer()];
    lista.push_back({{"Code", x["code"].text()},
                     {"Name", x["nombre"].text()},
                     {"Gross", dos(m.bruto)},
                     {"Deductions", dos(m.deducciones)},
                     {"Employer", dos(m.patronal)},
                     {"Net", dos(x["net_pay"].real())},
                     {"Lines", m.lineas}});
  }
  // The rate set: the start day of the newest rate in force at the run's
  // date, shown only while those rates still give the stored fingerprint.
  const std::string huella = f["tax_rate_version"].text(), hasta = fechaCorta(f["pt"].text());
  std::string desdeTasas;
  if (auto tasas = cargarTasas(*db, hasta); tasas && rateVersion(*tasas) == huella)
    for (const auto& [code, t] : *tasas) desdeTasas = std::max(desdeTasas, fechaCorta(t.EffectiveFrom));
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
                  {"Slips", lista}});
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
    jsonError(w, "sin base de datos", 500);
    return std::nullopt;
  }
  return std::pair{*id, std::move(db)};
}

void hrPayrollPost(Server& s, http::Request& r, http::Response& w) {
  // 1, 2.
  auto abierta = corridaDeLaRuta(s, r, w, "create", "No tiene permiso para publicar nóminas");
  if (!abierta) return;
  auto& [id, db] = *abierta;
  // 3.
  auto hasta = db->scalar("SELECT IFNULL(CAST(period_to AS TEXT), '') FROM hr_payroll_run WHERE id = ?", {id});
  if (!hasta) return jsonErrorDe(w, hasta.error(), 400);
  if (!*hasta) return jsonError(w, "la corrida no existe", 400);
  const std::string asOf = fechaCorta((**hasta).text());
  if (asOf.empty()) return jsonError(w, "la corrida no tiene período válido", 400);
  // 4.
  auto sv = tasasSinVerificar(*db, asOf);
  if (!sv) return jsonErrorDe(w, sv.error());
  if (!sv->empty())
    return jsonError(w,
                     fmt::format("No se puede publicar: {} tasa(s) sin verificar ({}). Valídelas en RRHH > Tasas para "
                                 "poder publicar esta nómina.",
                                 sv->size(), sv->front().Code),
                     409);
  // 5.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 400);
  auto st = tx->scalar("SELECT status FROM hr_payroll_run WHERE id = ?", {id});
  if (!st) return jsonErrorDe(w, st.error(), 400);
  if (!*st) return jsonError(w, "la corrida no existe", 400);
  const std::string estado = (**st).text();
  if (estado == "posted") return jsonError(w, "la corrida ya fue publicada", 400);
  if (estado == "cancelled") return jsonError(w, "la corrida está cancelada y no puede publicarse", 400);
  {
    auto pagados = tx->query("SELECT employee_id FROM hr_payslip WHERE run_id = ?", {id});
    if (!pagados) return jsonErrorDe(w, pagados.error());
    std::vector<std::int64_t> ids;
    for (const auto& f : *pagados) ids.push_back(f["employee_id"].integer());
    auto per = tx->queryRow("SELECT substr(CAST(period_from AS TEXT), 1, 10) AS pf, substr(CAST(period_to AS TEXT), 1, "
                            "10) AS pt FROM hr_payroll_run WHERE id = ?",
                            {id});
    if (!per) return jsonErrorDe(w, per.error());
    if (!*per) return jsonError(w, "la corrida no existe", 400);
    if (auto st = exigirSinPagoDobleTx(*tx, (**per)["pf"].text(), (**per)["pt"].text(), ids, id); !st)
      return jsonErrorDe(w, st.error());
  }
  if (auto u = tx->exec("UPDATE hr_payroll_run SET status = 'posted', posted_at = ? WHERE id = ?", {now(s), id}); !u)
    return jsonErrorDe(w, u.error(), 400);
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error(), 400);
  // 6.
  appendAudit(s, &r, usuarioHR(s, r), "", "post", "rrhh", "hr_payroll_run", std::to_string(id), {},
              json{{"estado", "publicada"}});
  writeJSON(w, json{{"status", 1}, {"msg", "Corrida publicada"}, {"redirect", saveRedirect(r, "/hr/employee/list")}});
}

void hrPayrollCancel(Server& s, http::Request& r, http::Response& w) {
  auto abierta = corridaDeLaRuta(s, r, w, "delete", "No tiene permiso para cancelar nóminas");
  if (!abierta) return;
  auto& [id, db] = *abierta;
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto st = cancelarCorridaTx(*tx, id, usuarioHR(s, r)); !st) return jsonErrorDe(w, st.error(), 400);
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  appendAudit(s, &r, usuarioHR(s, r), "", "cancel", "rrhh", "hr_payroll_run", std::to_string(id), {},
              json{{"estado", "cancelada"}});
  writeJSON(w, json{{"status", 1}, {"msg", "Corrida cancelada"}, {"redirect", saveRedirect(r, "/hr/employee/list")}});
}

// ---------------------------------------------------- the run service

// Earlier runs of exactly this period saved here (those with payroll
// vouchers; drafts of the HR pages have none and stay), drafts or
// cancelled, lose their pending payroll vouchers and end cancelled: the new
// run replaces them in the ledger. An earlier run whose payroll vouchers
// were approved stops the save.
Status reemplazarAnterioresTx(db::Tx& tx, const std::string& desde, const std::string& hasta,
                              const std::string& usuario) {
  auto previas = tx.query(
      "SELECT r.id FROM hr_payroll_run r WHERE r.status IN ('draft', 'cancelled') AND CAST(r.period_from AS TEXT) = ? AND "
      "CAST(r.period_to AS TEXT) = ? AND EXISTS (SELECT 1 FROM acc_vaucher v WHERE v.referenceNo = CAST(r.id AS TEXT) "
      "AND v.Vtype = 'JV' AND v.ledgerComment IN (?, ?))",
      {desde, hasta, kComentarioPago, kComentarioCarga});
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
                      ref, desde, hasta),
          409));
    TRY_VOID(anularAsientosDeCorridaTx(tx, f["id"].integer(), usuario));
    if (auto u = tx.exec("UPDATE hr_payroll_run SET status = 'cancelled' WHERE id = ?", {f["id"].integer()}); !u)
      return std::unexpected(u.error());
  }
  return {};
}

void payrollSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  const std::string usuario = usuarioHR(s, r);
  // 1, 2.
  std::string freq = trim(r.formValue("frequency"));
  if (freq.empty()) freq = "quincenal";
  auto per = hrValidatePeriod(r.formValue("period_from"), r.formValue("period_to"));
  if (!per) return jsonErrorDe(w, per.error(), 400);
  Corrida c;
  c.desde = per->first;
  c.hasta = per->second;
  c.frecuencia = freq;
  // 3.
  if (freq != "quincenal" && freq != "mensual") return jsonError(w, "Frecuencia inválida (quincenal o mensual)", 400);
  // 4.
  std::vector<std::int64_t> filtro;
  for (const auto& v : r.form().all("employee_ids"))
    if (auto n = enteroEstricto(v); n && *n > 0) filtro.push_back(*n);
  // 5.
  const std::string asOf = runDate(c.hasta, today(s));
  auto tasas = cargarTasas(*db, asOf);
  if (!tasas) return jsonErrorDe(w, tasas.error().withText("No se pudieron cargar las tasas fiscales: " + tasas.error().message()));
  c.tasas = *tasas;
  auto tramos = cargarTramosISLR(*db, "tipo1", asOf);
  if (!tramos) return jsonErrorDe(w, tramos.error().withText("No se pudieron cargar los tramos de ISLR: " + tramos.error().message()));
  // 6.
  auto entradas = hrEmployeesForRun(*db);
  if (!entradas) return jsonErrorDe(w, entradas.error(), 400);
  std::vector<PayrollInput> elegidos;
  for (auto& in : *entradas)
    if (filtro.empty() || std::find(filtro.begin(), filtro.end(), in.EmployeeID) != filtro.end())
      elegidos.push_back(std::move(in));
  if (elegidos.empty()) return jsonError(w, "No hay empleados para liquidar", 400);
  // 7.
  const PeriodoNomina periodo = periodoNomina(*db, c.desde, c.hasta);
  const auto trasAusencias = [&](std::int64_t empleado, double periodBase) -> Result<double> {
    ASSIGN_OR_RETURN(const auto ausencias, hrLoadLeavesApproved(*db, empleado, c.desde, c.hasta));
    return ausencias.empty() ? periodBase : BasesPorLeave(ausencias, c.desde, c.hasta, periodBase).first;
  };
  for (auto& in : elegidos)
    if (auto st = agregarRecibo(c, *tramos, periodo, std::move(in), trasAusencias); !st)
      return jsonErrorDe(w, st.error().withText("No se pudieron cargar las ausencias: " + st.error().message()));
  // 8.
  totalizar(c);
  // 13 (read before the transaction).
  auto roles = predefineAccount(s, r);
  if (!roles) return jsonErrorDe(w, roles.error().withText("No se pudieron cargar las cuentas predefinidas: " + roles.error().message()));
  const CuentasNomina cuentas{roles->SalaryCode ? roles->SalaryCode : 621, roles->CashCode ? roles->CashCode : 101};
  // 9.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error().withText("No se pudo iniciar la transacción: " + tx.error().message()));
  // 10.
  auto publicada = hayCorridaPublicada(*tx, c.desde, c.hasta);
  if (!publicada) return jsonErrorDe(w, publicada.error().withText("Error verificando corridas existentes: " + publicada.error().message()));
  if (*publicada)
    return jsonError(w, fmt::format("Ya existe una nómina PUBLICADA para el período {} a {}", c.desde, c.hasta), 409);
  {
    std::vector<std::int64_t> pagados;
    for (const auto& p : c.recibos) pagados.push_back(p.EmployeeID);
    if (auto st = exigirSinPagoDobleTx(*tx, c.desde, c.hasta, pagados, 0); !st) {
      if (is(st.error(), ErrorKind::Validation)) return jsonErrorDe(w, st.error());
      return jsonErrorDe(w, st.error().withText("Error verificando corridas existentes: " + st.error().message()));
    }
  }
  if (auto st = reemplazarAnterioresTx(*tx, c.desde, c.hasta, usuario); !st) {
    if (is(st.error(), ErrorKind::Validation)) return jsonErrorDe(w, st.error());
    return jsonErrorDe(w, st.error().withText("Error verificando corridas existentes: " + st.error().message()));
  }
  // 11, 12.
  auto id = guardarCorridaTx(*tx, c, usuario, now(s), "servicio");
  if (!id) return jsonErrorDe(w, id.error());
  const std::string ref = std::to_string(*id);
  // 14.
  if (auto st = asientosDeCorridaTx(*tx, c, ref, usuario, cuentas); !st)
    return jsonErrorDe(w, st.error(), is(st.error(), ErrorKind::Validation) ? statusDeError(st.error(), 400) : 500);
  // 15.
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error().withText("No se pudo confirmar la transacción: " + st.error().message()));
  // 16.
  auto sess = sessionFromRequest(s, r);
  aiAudit(s, sess.get(), usuario, "create", "rrhh", "hr_payroll_run", ref, {},
          json{{"period_from", c.desde},
               {"period_to", c.hasta},
               {"frequency", c.frecuencia},
               {"employee_count", c.recibos.size()},
               {"total_gross", c.bruto},
               {"total_deductions", c.deducciones},
               {"total_net", c.neto},
               {"total_employer", c.patronal},
               {"tax_rate_version", c.huella}});
  // 17.
  json out{{"status", 1},
           {"msg", "Corrida de nómina calculada en borrador"},
           {"run_id", *id},
           {"employee_count", c.recibos.size()},
           {"total_gross", dos(c.bruto)},
           {"total_deductions", dos(c.deducciones)},
           {"total_net", dos(c.neto)},
           {"total_employer", dos(c.patronal)},
           {"tax_rate_version", c.huella}};
  if (auto sv = tasasSinVerificar(*db, asOf); sv && !sv->empty()) {
    out["unverified_rates"] = tasasJSON(*sv);
    out["warning"] = "Hay tasas sin verificar. Revíselas antes de publicar.";
  }
  writeJSON(w, out);
}

void payrollListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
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
  if (!db) return jsonError(w, "sin base de datos", 500);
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
  if (!db) return jsonError(w, "sin base de datos", 500);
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

// Cancelling a run:
//   1. it exists and is not cancelled already;
//   2. its vouchers leave the ledger (anularAsientosDeCorridaTx);
//   3. the status, claimed by the update itself.
Status cancelarCorridaTx(db::Tx& tx, std::int64_t id, std::string_view usuario) {
  const Error noEsta = validationError("la corrida no existe o ya estaba cancelada");
  // 1.
  auto st = tx.scalar("SELECT status FROM hr_payroll_run WHERE id = ?", {id});
  if (!st) return std::unexpected(st.error());
  if (!*st || (**st).text() == "cancelled") return std::unexpected(noEsta);
  // 2.
  TRY_VOID(anularAsientosDeCorridaTx(tx, id, usuario));
  // 3.
  auto u = tx.exec("UPDATE hr_payroll_run SET status = 'cancelled' WHERE id = ? AND status <> 'cancelled'", {id});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected == 0) return std::unexpected(noEsta);
  return {};
}

void registerHRPayrollPageRoutes(Server& s) {
  ruta(s, "GET /hr/payroll", hrPayrollList);
  ruta(s, "GET /hr/payroll/list/data", hrPayrollListData);
  ruta(s, "POST /hr/payroll/run", hrPayrollRun);
  ruta(s, "GET /hr/payroll/view/{id}", hrPayrollView);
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

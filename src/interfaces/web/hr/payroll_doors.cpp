// The payroll runs' doors: the HR pages under /hr/payroll (the list, "Calcular
// corrida", the run with its payslips, the printed payslip, "Publicar" and
// "Cancelar") and the run service under /payroll. Each submits its act to the
// single writer, which runs the one contract (payroll.cpp), and answers from
// what the contract gave back.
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

// Submits the computation of `p` and waits; the failure is answered.
std::optional<CorridaCalculada> calcularPorElEscritor(Server& s, http::Request& r, http::Response& w,
                                                      const PedidoCorrida& p, int otro) {
  auto c = calcularPorComando(s, r, p);
  if (!c) {
    responderFalloDeCorrida(w, c.error(), otro);
    return std::nullopt;
  }
  return std::move(*c);
}

// A computed run as both doors answer it: the contract's figures, with the
// door's own message and its warning when a rate is still unverified.
json resumenDeCorrida(const CorridaCalculada& c, std::string_view msg, std::string_view aviso) {
  json out{{"status", 1},
           {"msg", msg},
           {"run_id", c.ID},
           {"employee_count", c.Empleados},
           {"total_gross", dos(c.Bruto)},
           {"total_deductions", dos(c.Deducciones)},
           {"total_net", dos(c.Neto)},
           {"total_employer", dos(c.Patronal)},
           {"tax_rate_version", c.Huella}};
  if (!c.SinVerificar.empty()) {
    out["unverified_rates"] = tasasSinVerificarJSON(c.SinVerificar);
    out["warning"] = aviso;
  }
  return out;
}

// ------------------------------------------------------- HR pages' runs

void hrPayrollList(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  appendAudit(s, &r, p.Usuario, "", "create", "rrhh", "hr_payroll_run", std::to_string(c->ID), {},
              json{{"period_from", per ? per->first : p.Desde},
                   {"period_to", per ? per->second : p.Hasta},
                   {"total_net", c->Neto},
                   {"tax_rate_version", c->Huella}});
  writeJSON(w, resumenDeCorrida(*c, "Corrida calculada en borrador",
                                "Hay tasas sin verificar. Revíselas antes de publicar: el resultado depende de cifras "
                                "que nadie ha validado."));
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
              {"Rate", l.Rate > 0 ? porcentajeVe(l.Rate) : ""},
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
  for (const Institucion* inst : institucionesEnOrden()) {
    const std::string_view nombre = inst->nombre;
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) {
    jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  const std::string ref = std::to_string(c->ID);
  auto sess = sessionFromRequest(s, r);
  aiAudit(s, sess.get(), p.Usuario, "create", "rrhh", "hr_payroll_run", ref, {},
          json{{"period_from", p.Desde},
               {"period_to", p.Hasta},
               {"frequency", p.Frecuencia},
               {"employee_count", c->Empleados},
               {"total_gross", c->Bruto},
               {"total_deductions", c->Deducciones},
               {"total_net", c->Neto},
               {"total_employer", c->Patronal},
               {"tax_rate_version", c->Huella}});
  // 17. Answer with the run.
  writeJSON(w, resumenDeCorrida(*c, "Corrida de nómina calculada en borrador",
                                "Hay tasas sin verificar. Revíselas antes de publicar."));
}

void payrollListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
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

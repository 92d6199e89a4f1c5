// The HR pages: home, employees, statutory rates, payroll concepts and
// leave. Every handler checks the HR directories itself before it reads a
// row, so no route — reached through the chain or called in-process by the
// JSON API — hands a salary to a role without the HR rights.
#include <charconv>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

using nlohmann::json;

bool permisoHR(Server& s, http::Request& r, http::Response& w, std::initializer_list<std::string_view> dirs) {
  const std::string accion = actionFromMethod(r.method());
  for (auto d : dirs)
    if (hasPermission(s, r, d, accion)) return true;
  jsonError(w, kSinPermisoModulo, 403);
  return false;
}

std::string usuarioHR(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return (sess && !sess->UserID.empty()) ? sess->UserID : "1";
}

std::optional<std::int64_t> enteroEstricto(std::string_view t) { return enteroExacto(trimView(t)); }


std::string baseDeTasaEnPalabras(std::string_view baseKind, double topeSM) {
  std::string b = baseKind == "salary"       ? "Salario del período"
                  : baseKind == "salary_min" ? "Salario mínimo"
                  : baseKind == "n/a"        ? "No aplica"
                                             : std::string(baseKind);
  if (topeSM > 0) b += fmt::format(" (tope {:g} salarios mínimos)", topeSM);
  else if (baseKind == "salary") b += " (sin tope)";
  return b;
}

json tasaJSON(const TaxRate& t) {
  return json{{"Code", t.Code},         {"Label", t.Label},
              {"RatePct", t.RatePct},   {"BaseKind", t.BaseKind},
              {"AppliesTo", t.AppliesTo}, {"EffectiveFrom", t.EffectiveFrom},
              {"LegalCitation", t.LegalCitation}, {"Verified", t.Verified},
              {"Base", baseDeTasaEnPalabras(t.BaseKind, t.BaseCapSM)},
              {"ShowCode", t.Label != t.Code}};
}

namespace {

bool leerForma(http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) {
    jsonErrorDe(w, st.error(), 400);
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ home

void hrHome(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee", "hr_payroll", "hr_payroll_post", "hr_tax_rates"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto contar = [&](const char* sql) -> std::int64_t {
    auto v = db->scalar(sql);
    return (v && *v) ? (*v)->integer() : 0;
  };
  const std::int64_t activos = contar("SELECT COUNT(*) FROM hr_employee WHERE status = 1");
  const std::int64_t total = contar("SELECT COUNT(*) FROM hr_employee");
  auto pendientes = tasasSinVerificar(*db, today(s));
  if (!pendientes) return jsonErrorDe(w, pendientes.error());
  json tasas = json::array();
  for (const auto& t : *pendientes) tasas.push_back(tasaJSON(t));
  render(s, w, r, "hr_home.html",
         PageData{{"Title", "Recursos Humanos"},
                  {"Module", "hr"},
                  {"EmpleadosActivos", activos},
                  {"EmpleadosTotal", total},
                  {"TasasPendientes", pendientes->size()},
                  {"Tasas", tasas}});
}

// ------------------------------------------------------------- employees

void hrEmployeeList(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  render(s, w, r, "hr_employee_list.html", PageData{{"Title", "Empleados"}, {"Module", "hr"}});
}

void hrEmployeeListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto [where, filtro] =
      buscarEnColumnas(p.search, {"e.first_name", "e.last_name", "e.code", "e.national_id"});
  auto pg = leerPaginaTabla(
      *db, p,
      {"hr_employee",
       "e.id, e.code, TRIM(e.first_name || ' ' || IFNULL(e.last_name, '')) AS nombre, IFNULL(e.national_id, '') AS "
       "nid, IFNULL(d.name, '') AS dep, IFNULL(ps.name, '') AS cargo, e.base_salary, e.pay_frequency, e.status",
       " FROM hr_employee e LEFT JOIN hr_department d ON d.id = e.department_id LEFT JOIN hr_position ps ON ps.id = "
       "e.position_id",
       where, "e.code", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  for (const auto& f : pg->filas) {
    const auto st = f["status"].integer();
    data.push_back({{"id", f["id"].integer()},
                    {"code", f["code"].text()},
                    {"name", f["nombre"].text()},
                    {"national_id", f["nid"].text()},
                    {"department", f["dep"].text()},
                    {"position", f["cargo"].text()},
                    {"salary", dos(f["base_salary"].real())},
                    {"frequency", f["pay_frequency"].text()},
                    {"status", st == 0 ? "Inactivo" : st == 2 ? "Egresado" : "Activo"}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

// The active rows of a lookup list, and the one the employee already has
// even when it was deactivated since (saving the form must not drop it).
json listaActiva(db::Executor& q, const char* tabla, std::int64_t actual = 0) {
  json out = json::array();
  auto rows = q.query(fmt::format("SELECT id, name FROM {} WHERE status = 1 OR id = ? ORDER BY name", tabla), {actual});
  if (!rows) return out;
  for (const auto& f : *rows) out.push_back({{"ID", f["id"].integer()}, {"Name", f["name"].text()}});
  return out;
}

std::string hrCodigoSiguiente(db::Executor& q) {
  auto v = q.scalar("SELECT MAX(id) FROM hr_employee");
  const std::int64_t max = (v && *v && !(*v)->isNull()) ? (*v)->integer() : 0;
  return max <= 0 ? "E-001" : fmt::format("E-{:03d}", max + 1);
}

void hrEmployeeForm(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  PageData d{{"Title", "Añadir Empleado"},
             {"Module", "hr"},
             {"SuggestedCode", hrCodigoSiguiente(*db)},
             {"Departments", listaActiva(*db, "hr_department")},
             {"Positions", listaActiva(*db, "hr_position")}};
  const std::string id = r.pathValue("id");
  if (!id.empty()) {
    auto row = db->queryRow(
        "SELECT code, IFNULL(national_id, '') AS nid, first_name, IFNULL(last_name, '') AS ln, IFNULL(email, '') AS "
        "em, IFNULL(phone, '') AS ph, IFNULL(address, '') AS ad, IFNULL(CAST(hire_date AS TEXT), '') AS hd, "
        "IFNULL(CAST(termination_date AS TEXT), '') AS td, department_id, position_id, base_salary, IFNULL(pay_frequency, 'quincenal') AS pf, status "
        "FROM hr_employee WHERE id = ?",
        {id});
    if (!row) return jsonErrorDe(w, row.error());
    if (!*row) return paginaNoEncontrada(s, r, w, "Empleado no encontrado", "/hr/employee/list");
    const auto& f = **row;
    d["Title"] = "Editar Empleado";
    d["Departments"] = listaActiva(*db, "hr_department", f["department_id"].integer());
    d["Positions"] = listaActiva(*db, "hr_position", f["position_id"].integer());
    d["Emp"] = {{"ID", id},
                {"Code", f["code"].text()},
                {"NationalID", f["nid"].text()},
                {"FirstName", f["first_name"].text()},
                {"LastName", f["ln"].text()},
                {"Email", f["em"].text()},
                {"Phone", f["ph"].text()},
                {"Address", f["ad"].text()},
                {"HireDate", fechaCorta(f["hd"].text())},
                {"TerminationDate", fechaCorta(f["td"].text())},
                {"DepartmentID", f["department_id"].integer()},
                {"PositionID", f["position_id"].integer()},
                {"BaseSalary", dos(f["base_salary"].real())},
                {"PayFrequency", f["pf"].text()},
                {"Status", f["status"].integer()}};
  }
  render(s, w, r, "hr_employee_form.html", std::move(d));
}

// An employee as the form gives it, checked field by field (phases 1-4 of
// hrEmployeeSave).
struct EmpleadoLeido {
  std::string code, first, last, nid, hire, egreso, freq, id;
  std::optional<std::int64_t> idNum;
  double salario = 0;
  std::int64_t dep = 0, pos = 0, estado = 1;
};

// 1-4
Result<EmpleadoLeido> leerEmpleado(http::Request& r) {
  EmpleadoLeido e;
  e.code = trim(r.formValue("code"));
  e.first = trim(r.formValue("first_name"));
  e.last = trim(r.formValue("last_name"));
  e.nid = trim(r.formValue("national_id"));
  e.hire = trim(r.formValue("hire_date"));
  e.freq = trim(r.formValue("pay_frequency"));
  if (e.code.empty() || e.first.empty()) return rechazo("El código y el nombre son obligatorios");
  if (!esFechaCalendario(e.hire)) return rechazo("La fecha de ingreso debe tener el formato AAAA-MM-DD");
  // The last day worked, when the employee leaves: the runs pay the days up
  // to it by the same day rule as the hire date. Blank: still employed.
  e.egreso = trim(r.formValue("termination_date"));
  if (!e.egreso.empty() && !esFechaCalendario(e.egreso))
    return rechazo("La fecha de egreso debe tener el formato AAAA-MM-DD");
  if (!e.egreso.empty() && e.egreso < e.hire)
    return rechazo(fmt::format("La fecha de egreso ({}) es anterior a la de ingreso ({})", fechaVe(e.egreso),
                               fechaVe(e.hire)));
  if (e.freq != "quincenal" && e.freq != "mensual") return rechazo("Frecuencia de pago inválida");
  // The salary as people type money ("1.500,00"); text that is no amount is
  // refused rather than stored as 0.
  const std::string salTexto = trim(r.formValue("base_salary"));
  const auto leido = leerNumero(salTexto);
  if (!leido)
    return rechazo(fmt::format("El salario base debe ser un monto (por ejemplo 1.500,00), y llegó {}", quote(salTexto)));
  if (*leido < 0) return rechazo("El salario no puede ser negativo");
  // The column keeps twelve whole digits.
  if (*leido >= 1e12) return rechazo("El salario base es demasiado grande");
  e.salario = round2(*leido);
  e.id = trim(r.formValue("id"));
  if (!e.id.empty()) {
    e.idNum = enteroEstricto(e.id);
    if (!e.idNum || *e.idNum <= 0) return rechazo("Empleado no encontrado", 404);
  }
  const auto stOpt = enteroEstricto(r.formValue("status"));
  e.estado = stOpt ? *stOpt : 1;
  if (e.estado != 0 && e.estado != 1 && e.estado != 2) return rechazo("Estado inválido");
  // The widths of the columns the form writes (the address is free text).
  struct Ancho {
    const char *campo, *etiqueta;
    std::size_t max;
  };
  static constexpr Ancho kAnchos[] = {{"code", "Código", 20},        {"national_id", "Cédula", 20},
                                      {"first_name", "Nombres", 60},  {"last_name", "Apellidos", 60},
                                      {"email", "Email", 120},        {"phone", "Teléfono", 30},
                                      {"address", "Dirección", 2000}};
  for (const auto& x : kAnchos)
    if (contarCaracteres(trim(r.formValue(x.campo))) > x.max)
      return rechazo(fmt::format("«{}» admite como máximo {} caracteres.", x.etiqueta, x.max));
  return e;
}

// 5 The code and the cédula are each one employee's: the cédula is what
// keeps one person from being paid two payrolls, and only one employee may
// be registered without it.
Status exigirUnicos(db::Executor& q, const EmpleadoLeido& e) {
  auto otros = [&](const char* columna, const std::string& valor) -> Result<bool> {
    const std::string sql = fmt::format("SELECT COUNT(*) FROM hr_employee WHERE {} = ?", columna);
    ASSIGN_OR_RETURN(auto v, e.idNum ? q.scalar(sql + " AND id <> ?", {valor, *e.idNum}) : q.scalar(sql, {valor}));
    return v && v->integer() > 0;
  };
  for (const auto& [columna, valor, mensaje] :
       {std::tuple<const char*, std::string, std::string>{"code", e.code,
                                                          fmt::format("Ya existe un empleado con el código {}", e.code)},
        {"national_id", e.nid,
         e.nid.empty() ? "Ya existe un empleado registrado sin cédula: indique la cédula de este empleado"
                       : "Ya existe un empleado registrado con esa cédula"}}) {
    ASSIGN_OR_RETURN(const bool hay, otros(columna, valor));
    if (hay) return rechazo(mensaje);
  }
  return {};
}

// 6 The department and the position are rows of their lists: an active one,
// or the one the employee already had.
Status departamentoYCargo(db::Executor& q, http::Request& r, EmpleadoLeido& e) {
  for (const auto& [campo, tabla, nombre, destino] :
       {std::tuple<const char*, const char*, const char*, std::int64_t*>{"department_id", "hr_department", "departamento", &e.dep},
        {"position_id", "hr_position", "cargo", &e.pos}}) {
    const std::string texto = trim(r.formValue(campo));
    if (texto.empty()) continue;
    const auto n = enteroEstricto(texto);
    if (!n || *n < 0) return rechazo(fmt::format("El {} no es válido, y llegó {}", nombre, quote(texto)));
    if (*n == 0) continue;
    const std::string sql = fmt::format("SELECT COUNT(*) FROM {} WHERE id = ? AND (status = 1{})", tabla,
                                        e.idNum ? fmt::format(" OR id = (SELECT {} FROM hr_employee WHERE id = ?)", campo) : "");
    ASSIGN_OR_RETURN(auto hay, e.idNum ? q.scalar(sql, {*n, *e.idNum}) : q.scalar(sql, {*n}));
    if (!hay || hay->integer() == 0) return rechazo(fmt::format("El {} {} no existe o está inactivo", nombre, *n));
    *destino = *n;
  }
  return {};
}

// 7 A save the unique indexes refused after the checks passed (two saves at
// once with one code or cédula) is told in words, never in SQL.
Status escribirEmpleado(Server& s, db::Executor& q, http::Request& r, const EmpleadoLeido& e) {
  db::Args a{e.code,  e.nid, e.first, e.last,    r.formValue("email"), r.formValue("phone"), r.formValue("address"),
             e.hire,  e.dep, e.pos,   e.salario, e.freq,               e.estado,
             e.egreso.empty() ? db::Value() : db::Value(e.egreso)};
  a.push_back(e.idNum ? db::Value(*e.idNum) : db::Value(now(s)));
  auto res = e.idNum ? q.exec("UPDATE hr_employee SET code = ?, national_id = ?, first_name = ?, last_name = ?, email = ?, "
                              "phone = ?, address = ?, hire_date = ?, department_id = ?, position_id = ?, base_salary = ?, "
                              "pay_frequency = ?, status = ?, termination_date = ? WHERE id = ?",
                              a)
                     : q.exec("INSERT INTO hr_employee (code, national_id, first_name, last_name, email, phone, address, "
                              "hire_date, department_id, position_id, base_salary, pay_frequency, status, termination_date, "
                              "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              a);
  if (!res && is(res.error(), ErrorKind::UniqueViolation))
    return rechazo("Ya existe un empleado con ese código o esa cédula", 409);
  if (!res) return std::unexpected(res.error());
  if (e.idNum && res->rowsAffected == 0) return rechazo("Empleado no encontrado", 404);
  return {};
}

// 9 What deserves a second look, in one text ("" when nothing does).
std::string avisosDeEmpleado(Server& s, db::Executor& q, const EmpleadoLeido& e) {
  std::string texto;
  auto anadir = [&](std::string a) { texto += (texto.empty() ? "" : " ") + a; };
  if (const double minimo = loadFiscalSettings(q).MinimumWage; minimo > 0 && e.salario < minimo)
    anadir(fmt::format("El salario base ({}) está por debajo del salario mínimo vigente ({}): revise que sea correcto.",
                       dineroVe(e.salario, "VES"), dineroVe(minimo, "VES")));
  if (e.hire > today(s))
    anadir(fmt::format("La fecha de ingreso ({}) es posterior a hoy: la nómina no le paga ningún día antes de esa "
                       "fecha.",
                       fechaVe(e.hire)));
  return texto;
}

// An employee's save, in phases: 1-4 the form's fields (leerEmpleado), 5 the
// code and the cédula each one employee's, 6 the department and the
// position, 7 the row, 8 the audit entry, 9 the answer with its warnings.
void hrEmployeeSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  if (!leerForma(r, w)) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto e = leerEmpleado(r);
  if (!e) return jsonErrorDe(w, e.error());
  Status hecho = exigirUnicos(*db, *e);
  if (hecho) hecho = departamentoYCargo(*db, r, *e);
  if (hecho) hecho = escribirEmpleado(s, *db, r, *e);
  if (!hecho) return jsonErrorDe(w, hecho.error());
  // 8
  appendAudit(s, &r, usuarioHR(s, r), "", "save", "rrhh", "hr_employee", e->id, {},
              json{{"code", e->code}, {"base_salary", e->salario}, {"pay_frequency", e->freq}});
  // 9
  json out{{"status", 1}, {"msg", "Guardado correctamente"}, {"redirect", saveRedirect(r, "/hr/employee/list")}};
  if (const std::string avisos = avisosDeEmpleado(s, *db, *e); !avisos.empty()) out["warning"] = avisos;
  writeJSON(w, out);
}

// ------------------------------------------------------------ tax rates

void hrTaxRatePage(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  render(s, w, r, "hr_tax_rates.html", PageData{{"Title", "Tasas Fiscales"}, {"Module", "hr"}});
}

void hrTaxRateListData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::int64_t draw = enteroDeTexto(r.formValue("draw"));
  std::string fecha = r.formValue("as_of");
  if (!esFechaCalendario(fecha)) fecha = today(s);
  const std::string busca = trim(r.formValue("search[value]"));
  std::string where =
      "status = 1 AND substr(CAST(effective_from AS TEXT), 1, 10) <= ? AND (effective_to IS NULL OR "
      "CAST(effective_to AS TEXT) = '' OR substr(CAST(effective_to AS TEXT), 1, 10) >= ?)";
  db::Args args{fecha, fecha};
  if (!busca.empty()) {
    where += " AND (label LIKE ? OR concept_code LIKE ?)";
    args.push_back("%" + busca + "%");
    args.push_back("%" + busca + "%");
  }
  auto total = db->scalar("SELECT COUNT(*) FROM tax_rate_table WHERE status = 1");
  auto filtrados = db->scalar("SELECT COUNT(*) FROM tax_rate_table WHERE " + where, args);
  if (!total) return jsonErrorDe(w, total.error());
  if (!filtrados) return jsonErrorDe(w, filtrados.error());
  auto rows = db->query("SELECT concept_code, label, rate_pct, base_kind, applies_to, CAST(effective_from AS TEXT) AS "
                        "desde, IFNULL(CAST(effective_to AS TEXT), '') AS hasta, legal_citation, verified, "
                        "IFNULL(base_cap_sm, 0) AS tope "
                        "FROM tax_rate_table WHERE " +
                            where + " ORDER BY applies_to, concept_code, effective_from",
                        args);
  if (!rows) return jsonErrorDe(w, rows.error());
  json data = json::array();
  for (const auto& f : *rows)
    data.push_back({{"code", f["concept_code"].text()},
                    {"label", f["label"].text()},
                    {"rate_pct", f["rate_pct"].real()},
                    {"base_kind", f["base_kind"].text()},
                    {"base_cap_sm", f["tope"].real()},
                    {"base", baseDeTasaEnPalabras(f["base_kind"].text(), f["tope"].real())},
                    {"applies_to", f["applies_to"].text()},
                    {"effective_from", fechaCorta(f["desde"].text())},
                    {"effective_to", fechaCorta(f["hasta"].text())},
                    {"legal_citation", f["legal_citation"].text()},
                    {"verified", f["verified"].integer() == 1}});
  writeJSON(w, json{{"draw", draw},
                    {"recordsTotal", (total && *total) ? (*total)->integer() : 0},
                    {"recordsFiltered", (filtrados && *filtrados) ? (*filtrados)->integer() : 0},
                    {"data", data}});
}

// Ends a mistyped or superseded rate row on the day given.
void hrTaxRateEnd(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  if (!hasPermission(s, r, "hr_tax_rates", "update")) return jsonError(w, "No tiene permiso para terminar tasas", 403);
  if (!leerForma(r, w)) return;
  const std::string code = upperAscii(trim(r.formValue("concept_code"))), desde = trim(r.formValue("effective_from")),
                    hasta = trim(r.formValue("effective_to"));
  if (code.empty() || contarCaracteres(code) > 30) return jsonError(w, "Debe indicar el concepto de la tasa", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = terminarTasaTx(*db, code, desde, hasta); !st) return jsonErrorDe(w, st.error(), 400);
  appendAudit(s, &r, usuarioHR(s, r), "", "end_rate", "rrhh", "tax_rate_table", code,
              json{{"effective_from", desde}}, json{{"effective_to", hasta}});
  writeJSON(w, json{{"status", 1},
                    {"msg", fmt::format("La tasa de {} desde el {} rige hasta el {}", code, desde, hasta)},
                    {"redirect", saveRedirect(r, "/hr/tax-rates")}});
}

void hrTaxRateVerify(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  if (!hasPermission(s, r, "hr_tax_rates", "update")) return jsonError(w, "No tiene permiso para validar tasas", 403);
  if (!leerForma(r, w)) return;
  const std::string code = trim(r.formValue("concept_code")), desde = trim(r.formValue("effective_from"));
  const int verificado = r.formValue("verified") == "0" ? 0 : 1;
  if (code.empty() || !esFechaCalendario(desde))
    return jsonError(w, "Debe indicar el concepto y la fecha de vigencia", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // Store the check.
  auto res = db->exec("UPDATE tax_rate_table SET verified = ? WHERE concept_code = ? AND "
                      "substr(CAST(effective_from AS TEXT), 1, 10) = ?",
                      {verificado, code, desde});
  if (!res) return jsonErrorDe(w, res.error());
  if (res->rowsAffected == 0) return jsonError(w, "No existe esa tasa vigente", 404);
  // Audit it and answer.
  appendAudit(s, &r, usuarioHR(s, r), "", "verify_rate", "rrhh", "tax_rate_table", code,
              json{{"effective_from", desde}}, json{{"verified", verificado == 1}});
  writeJSON(w, json{{"status", 1}, {"msg", "Tasa actualizada"}, {"redirect", saveRedirect(r, "/hr/employee/list")}});
}

// A new dated row of a statutory concept, typed by the accountant: the
// figures as people write them ("0,75"), stored unverified.
void hrTaxRateSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  if (!leerForma(r, w)) return;
  TaxRate t;
  t.Code = upperAscii(trim(r.formValue("concept_code")));
  t.EffectiveFrom = trim(r.formValue("effective_from"));
  t.BaseKind = trim(r.formValue("base_kind"));
  t.LegalCitation = trim(r.formValue("legal_citation"));
  t.Label = trim(r.formValue("label"));
  // The cap is said, never assumed: a blank one is refused, "sin tope"
  // (or 0) takes the whole base.
  const std::string tope = trim(r.formValue("base_cap_sm"));
  if (tope.empty())
    return jsonError(w, "Indique el tope de la base en salarios mínimos (por ejemplo 5), o «sin tope»", 400);
  const bool sinTope = lowerAscii(tope) == "sin tope";
  for (const auto& [campo, nombre, destino] :
       {std::tuple<const char*, const char*, double*>{"rate_pct", "La tasa", &t.RatePct},
        {"base_cap_sm", "El tope de la base", &t.BaseCapSM}}) {
    if (sinTope && destino == &t.BaseCapSM) continue;
    const std::string texto = trim(r.formValue(campo));
    const auto v = leerNumero(texto);
    if (!v) return jsonError(w, fmt::format("{} debe ser un número (por ejemplo 0,75), y llegó {}", nombre, quote(texto)), 400);
    *destino = *v;
  }
  if (trim(r.formValue("rate_pct")).empty()) return jsonError(w, "Indique la tasa en porcentaje (por ejemplo 4)", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = nuevaTasaTx(*db, t); !st) return jsonErrorDe(w, st.error(), 400);
  appendAudit(s, &r, usuarioHR(s, r), "", "save_rate", "rrhh", "tax_rate_table", t.Code, {},
              json{{"effective_from", t.EffectiveFrom},
                   {"rate_pct", t.RatePct},
                   {"base_kind", t.BaseKind},
                   {"base_cap_sm", t.BaseCapSM},
                   {"legal_citation", t.LegalCitation}});
  writeJSON(w, json{{"status", 1},
                    {"msg", fmt::format("Tasa de {} desde el {} registrada: queda sin verificar hasta que se valide",
                                        t.Code, t.EffectiveFrom)},
                    {"redirect", saveRedirect(r, "/hr/tax-rates")}});
}

// ------------------------------------------------------------ ISLR brackets

void hrISLRPage(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const double ut = loadFiscalSettings(*db).UTValue;
  render(s, w, r, "hr_islr.html",
         PageData{{"Title", "Tramos de ISLR"}, {"Module", "hr"}, {"Hoy", today(s)}, {"UT", ut > 0 ? montoVe(ut) : ""}});
}

// Every bracket in use, newest table first; "vigente" marks the table the
// payroll takes today.
void hrISLRData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto vigentes = cargarTramosISLR(*db, "tipo1", today(s));
  if (!vigentes) return jsonErrorDe(w, vigentes.error());
  const std::string desdeVigente = vigentes->empty() ? "" : fechaCorta(vigentes->front().EffectiveFrom);
  auto rows = db->query("SELECT id, substr(CAST(effective_from AS TEXT), 1, 10) AS desde, from_ut, to_ut, pct, "
                        "IFNULL(legal_citation, '') AS cita FROM islr_bracket WHERE bracket_type = 'tipo1' AND status = "
                        "1 ORDER BY desde DESC, from_ut");
  if (!rows) return jsonErrorDe(w, rows.error());
  json data = json::array();
  for (const auto& f : *rows)
    data.push_back({{"id", f["id"].integer()},
                    {"effective_from", f["desde"].text()},
                    {"from_ut", f["from_ut"].real()},
                    {"to_ut", f["to_ut"].isNull() ? 0.0 : f["to_ut"].real()},
                    {"pct", f["pct"].real()},
                    {"legal_citation", f["cita"].text()},
                    {"vigente", f["desde"].text() == desdeVigente}});
  writeJSON(w, json{{"status", 1}, {"rows", data}});
}

void hrISLRSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  if (!leerForma(r, w)) return;
  ISLRBracket b;
  // The start and the percentage are typed; an empty end is an open top.
  if (trim(r.formValue("from_ut")).empty() || trim(r.formValue("pct")).empty())
    return jsonError(w, "Indique dónde empieza el tramo (en UT) y su porcentaje", 400);
  b.EffectiveFrom = trim(r.formValue("effective_from"));
  b.LegalCitation = trim(r.formValue("legal_citation"));
  for (const auto& [campo, nombre, destino] :
       {std::tuple<const char*, const char*, double*>{"from_ut", "El inicio del tramo", &b.FromUT},
        {"to_ut", "El fin del tramo", &b.ToUT},
        {"pct", "El porcentaje", &b.Pct}}) {
    const std::string texto = trim(r.formValue(campo));
    const auto v = leerNumero(texto);
    if (!v) return jsonError(w, fmt::format("{} debe ser un número (por ejemplo 1.000,00), y llegó {}", nombre, quote(texto)), 400);
    *destino = *v;
  }
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = nuevoTramoISLR(*db, b); !st) return jsonErrorDe(w, st.error(), 400);
  appendAudit(s, &r, usuarioHR(s, r), "", "save", "rrhh", "islr_bracket", b.EffectiveFrom, {},
              json{{"from_ut", b.FromUT}, {"to_ut", b.ToUT}, {"pct", b.Pct}});
  writeJSON(w, json{{"status", 1}, {"msg", "Tramo registrado"}, {"redirect", saveRedirect(r, "/hr/islr")}});
}

void hrISLRRetire(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_tax_rates"})) return;
  auto id = enteroEstricto(r.pathValue("id"));
  if (!id) return jsonError(w, "No existe ese tramo en uso", 404);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = retirarTramoISLR(*db, *id); !st) return jsonErrorDe(w, st.error(), 400);
  appendAudit(s, &r, usuarioHR(s, r), "", "retire", "rrhh", "islr_bracket", std::to_string(*id), {}, json{{"status", 0}});
  writeJSON(w, json{{"status", 1}, {"msg", "Tramo retirado"}, {"redirect", saveRedirect(r, "/hr/islr")}});
}

// -------------------------------------------------------------- concepts

std::string salarial(const std::string& kind, const std::string& causa, bool soporte) {
  if (kind != "earning") return "";
  if (causa == "reembolso") return "no_salarial";
  if (causa == "retribucion") return soporte ? "riesgo" : "salario_normal";
  if (causa == "beneficio_social") return "prestacional";
  return "riesgo";
}

void hrConceptosPantalla(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  render(s, w, r, "hr_conceptos.html", PageData{{"Title", "Conceptos de Nómina"}, {"Module", "hr"}});
}

void hrConceptosData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query("SELECT id, code, name, kind, causa_pago, regularidad, moneda, soporte_requerido "
                        "FROM hr_payroll_concept WHERE status = 1 ORDER BY kind, code");
  if (!rows) return jsonErrorDe(w, rows.error());
  json data = json::array();
  for (const auto& f : *rows) {
    const bool soporte = f["soporte_requerido"].integer() == 1;
    data.push_back({{"id", f["id"].integer()},
                    {"code", f["code"].text()},
                    {"name", f["name"].text()},
                    {"kind", f["kind"].text()},
                    {"causa", f["causa_pago"].text()},
                    {"regularidad", f["regularidad"].text()},
                    {"moneda", f["moneda"].text()},
                    {"soporte_requerido", soporte},
                    {"salarial", salarial(f["kind"].text(), f["causa_pago"].text(), soporte)}});
  }
  writeJSON(w, json{{"draw", enteroDeTexto(r.formValue("draw"))},
                    {"recordsTotal", data.size()},
                    {"recordsFiltered", data.size()},
                    {"data", data}});
}

void hrConceptosSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_payroll"})) return;
  if (!leerForma(r, w)) return;
  // Read the concept's fields.
  const std::string code = upperAscii(trim(r.formValue("code"))), name = trim(r.formValue("name")),
                    kind = trim(r.formValue("kind")), causa = trim(r.formValue("causa")),
                    reg = trim(r.formValue("regularidad")), moneda = upperAscii(trim(r.formValue("moneda"))),
                    id = trim(r.formValue("id"));
  const bool soporte = r.formValue("soporte_requerido") == "1";
  if (code.empty() || name.empty()) return jsonError(w, "El código y el nombre del concepto son obligatorios", 400);
  if (code.size() > 30) return jsonError(w, "El código no puede superar 30 caracteres", 400);
  if (contarCaracteres(name) > 120) return jsonError(w, "El nombre no puede superar 120 caracteres", 400);
  if (kind != "earning" && kind != "deduction" && kind != "employer_charge")
    return jsonError(w, "Tipo inválido: earning, deduction o employer_charge", 400);
  if (causa != "retribucion" && causa != "beneficio_social" && causa != "reembolso")
    return jsonError(w, "Causa inválida: retribucion, beneficio_social o reembolso", 400);
  if (reg != "recurrente" && reg != "anual" && reg != "eventual")
    return jsonError(w, "Regularidad inválida: recurrente, anual o eventual", 400);
  if (moneda != "VES" && moneda != "USD") return jsonError(w, "Moneda inválida: VES o USD", 400);
  std::optional<std::int64_t> idNum;
  if (!id.empty()) {
    idNum = enteroEstricto(id);
    if (!idNum) return jsonError(w, "No existe ese concepto", 404);
  }
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The code must be free.
  auto n = idNum ? db->scalar("SELECT COUNT(*) FROM hr_payroll_concept WHERE code = ? AND id <> ?", {code, *idNum})
                 : db->scalar("SELECT COUNT(*) FROM hr_payroll_concept WHERE code = ?", {code});
  if (!n) return jsonErrorDe(w, n.error());
  if (*n && (**n).integer() > 0) return jsonError(w, "Ya existe un concepto con ese código", 400);
  // Update or insert the concept.
  std::string registro = id;
  if (idNum) {
    auto res = db->exec("UPDATE hr_payroll_concept SET code = ?, name = ?, kind = ?, causa_pago = ?, regularidad = ?, "
                        "moneda = ?, soporte_requerido = ? WHERE id = ?",
                        {code, name, kind, causa, reg, moneda, soporte ? 1 : 0, *idNum});
    if (!res) return jsonErrorDe(w, res.error());
    if (res->rowsAffected == 0) return jsonError(w, "No existe ese concepto", 404);
    registro = std::to_string(*idNum);
  } else {
    auto res = db->exec("INSERT INTO hr_payroll_concept (code, name, kind, causa_pago, regularidad, moneda, "
                        "soporte_requerido, status) VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                        {code, name, kind, causa, reg, moneda, soporte ? 1 : 0});
    if (!res) return jsonErrorDe(w, res.error());
    registro = std::to_string(res->lastInsertId);
  }
  appendAudit(s, &r, usuarioHR(s, r), "", "save", "rrhh", "hr_payroll_concept", registro, {},
              json{{"code", code},
                   {"kind", kind},
                   {"causa", causa},
                   {"regularidad", reg},
                   {"moneda", moneda},
                   {"soporte_requerido", soporte}});
  writeJSON(w, json{{"status", 1}, {"msg", "Concepto guardado"}, {"id", registro}, {"redirect", saveRedirect(r, "/hr/conceptos")}});
}

// ----------------------------------------------------------------- leave

void hrLeavesPage(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee", "hr_payroll"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query("SELECT id, code, TRIM(first_name || ' ' || IFNULL(last_name, '')) AS nombre FROM hr_employee "
                        "WHERE status = 1 ORDER BY code");
  if (!rows) return jsonErrorDe(w, rows.error());
  json emp = json::array();
  for (const auto& f : *rows)
    emp.push_back({{"ID", f["id"].integer()}, {"Code", f["code"].text()}, {"Name", f["nombre"].text()}});
  render(s, w, r, "hr_leave_list.html",
         PageData{{"Title", "Vacaciones y ausencias"}, {"Module", "hr"}, {"Empleados", emp}});
}

void hrLeavesData(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee", "hr_payroll"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto total = db->scalar("SELECT COUNT(*) FROM hr_leave");
  if (!total) return jsonErrorDe(w, total.error());
  auto rows = db->query(
      "SELECT l.id, TRIM(e.first_name || ' ' || IFNULL(e.last_name, '')) AS emp, l.leave_type, CAST(l.from_date AS "
      "TEXT) AS desde, CAST(l.to_date AS TEXT) AS hasta, l.days, l.paid, IFNULL(l.note, '') AS nota, l.status "
      "FROM hr_leave l JOIN hr_employee e ON e.id = l.employee_id ORDER BY l.id DESC LIMIT ? OFFSET ?",
      {p.length, p.start});
  if (!rows) return jsonErrorDe(w, rows.error());
  json data = json::array();
  for (const auto& f : *rows)
    data.push_back({{"id", f["id"].integer()},
                    {"employee", f["emp"].text()},
                    {"type", f["leave_type"].text()},
                    {"from_date", fechaCorta(f["desde"].text())},
                    {"to_date", fechaCorta(f["hasta"].text())},
                    {"days", f["days"].real()},
                    {"paid", f["paid"].integer() == 1},
                    {"note", f["nota"].text()},
                    {"status", f["status"].integer() != 0 ? "Aprobada" : "Anulada"}});
  const std::int64_t n = (*total) ? (**total).integer() : 0;
  writeJSON(w, json{{"draw", p.draw}, {"recordsTotal", n}, {"recordsFiltered", n}, {"data", data}});
}

Result<std::int64_t> hrSaveLeave(Server& s, http::Request& r, db::Executor& q, const std::string& user, HRLeave in) {
  auto v = hrValidateLeave(std::move(in));
  if (!v) return std::unexpected(v.error());
  auto existe = q.scalar("SELECT id FROM hr_employee WHERE id = ?", {v->EmployeeID});
  if (!existe) return std::unexpected(existe.error().wrapped(fmt::format("el empleado {} no existe: ", v->EmployeeID)));
  if (!*existe)
    return std::unexpected(validationError(fmt::format("el empleado {} no existe: sin filas", v->EmployeeID)));
  auto res = q.exec("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid, note, status) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                    {v->EmployeeID, v->Type, v->FromDate, v->ToDate, v->Days, v->Paid ? 1 : 0, v->Note});
  if (!res) return std::unexpected(res.error().wrapped("guardando la ausencia: "));
  appendAudit(s, &r, user, "", "save", "rrhh", "hr_leave", std::to_string(res->lastInsertId), {},
              json{{"employee_id", v->EmployeeID},
                   {"tipo", v->Type},
                   {"desde", v->FromDate},
                   {"hasta", v->ToDate},
                   {"dias", v->Days},
                   {"pagada", v->Paid}});
  return res->lastInsertId;
}

void hrLeaveSave(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee", "hr_payroll"})) return;
  // The right to create; read the form.
  if (!hasPermission(s, r, "hr_employee", "create"))
    return jsonError(w, "No tiene permiso para registrar ausencias", 403);
  if (!leerForma(r, w)) return;
  // The employee, required.
  auto emp = enteroEstricto(r.formValue("employee_id"));
  if (!emp) return jsonError(w, "Hace falta el empleado", 400);
  // The absence's fields.
  HRLeave in;
  in.EmployeeID = *emp;
  in.Type = trim(r.formValue("leave_type"));
  in.FromDate = trim(r.formValue("from_date"));
  in.ToDate = trim(r.formValue("to_date"));
  in.Note = trim(r.formValue("note"));
  in.Paid = r.formValue("paid") == "1";
  // The column holds 255 characters; a longer note is refused, not cut.
  if (contarCaracteres(in.Note) > 255) return jsonError(w, "La nota admite como máximo 255 caracteres", 400);
  // Check it.
  auto v = hrValidateLeave(in);
  if (!v) return jsonErrorDe(w, v.error(), 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto id = hrSaveLeave(s, r, *db, usuarioHR(s, r), *v);
  if (!id) return jsonErrorDe(w, id.error(), 400);
  // Answer with its days.
  writeJSON(w, json{{"status", 1},
                    {"id", *id},
                    {"msg", fmt::format("Ausencia registrada ({} días): la nómina la aplicará en su período.",
                                        static_cast<std::int64_t>(v->Days))}});
}

void hrLeaveCancel(Server& s, http::Request& r, http::Response& w) {
  if (!permisoHR(s, r, w, {"hr_employee", "hr_payroll"})) return;
  if (!hasPermission(s, r, "hr_employee", "delete")) return jsonError(w, "No tiene permiso para anular ausencias", 403);
  auto id = enteroEstricto(r.pathValue("id"));
  if (!id) return jsonError(w, "Ausencia inválida", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto emp = db->scalar("SELECT employee_id FROM hr_leave WHERE id = ?", {*id});
  if (!emp) return jsonErrorDe(w, emp.error().withText(fmt::format("la ausencia {} no existe: {}", *id, emp.error().message())), 400);
  if (!*emp) return jsonError(w, fmt::format("La ausencia {} no existe", *id), 404);
  auto res = db->exec("UPDATE hr_leave SET status = 0 WHERE id = ?", {*id});
  if (!res) return jsonErrorDe(w, res.error().withText(fmt::format("anulando la ausencia {}: {}", *id, res.error().message())), 400);
  appendAudit(s, &r, usuarioHR(s, r), "", "cancel", "rrhh", "hr_leave", std::to_string(*id), {},
              json{{"employee_id", (**emp).integer()}});
  writeJSON(w, json{{"status", 1},
                    {"msg", "Ausencia anulada: la nómina dejará de descontarla."},
                    {"redirect", saveRedirect(r, "/hr/leave")}});
}

}  // namespace

void registerHRRoutes(Server& s) {
  // What an AI agent's payroll proposal counts before it is handed to a person.
  s.capas.tasasSinVerificar = [](Server& srv, const SessionData& sess) -> std::int64_t {
    db::DB d = dbForSession(srv, &sess);
    if (!d) return 0;
    auto t = tasasSinVerificar(*d, today(srv));
    return t ? static_cast<std::int64_t>(t->size()) : 0;
  };
  // A payroll run's vouchers move with the run only (publish, cancel): the
  // vouchers screen refuses them, naming the run.
  s.capas.asientoReservado = [](db::Executor& q, std::string_view vno) -> Result<std::optional<std::string>> {
    ASSIGN_OR_RETURN(const auto run, corridaDelAsiento(q, vno));
    if (!run) return std::optional<std::string>{};
    return std::optional<std::string>{fmt::format(
        "El comprobante {} es de la corrida de nómina #{}: solo la corrida lo aprueba o lo anula (RRHH → Nómina: "
        "Publicar o Cancelar).",
        vno, *run)};
  };
  // A draft's pending vouchers hold the month open until the run is
  // published or cancelled where runs are.
  s.capas.pendienteReservado = [](db::Executor& q, std::string_view vno) -> Result<std::optional<std::string>> {
    ASSIGN_OR_RETURN(const auto run, corridaDelAsiento(q, vno));
    if (!run) return std::optional<std::string>{};
    auto f = q.queryRow("SELECT substr(CAST(period_from AS TEXT), 1, 10) AS pf, substr(CAST(period_to AS TEXT), 1, 10) "
                        "AS pt FROM hr_payroll_run WHERE id = ?",
                        {*run});
    if (!f) return std::unexpected(f.error());
    const std::string periodo = *f ? fmt::format(" del {} al {}", (**f)["pf"].text(), (**f)["pt"].text()) : "";
    return std::optional<std::string>{fmt::format(
        "la corrida de nómina #{}{} tiene sus asientos pendientes: publíquela o cancélela en RRHH → Nómina", *run,
        periodo)};
  };
  ruta(s, "GET /hr", hrHome);
  ruta(s, "GET /hr/employee/list", hrEmployeeList);
  ruta(s, "GET /hr/employee/list/data", hrEmployeeListData);
  ruta(s, "GET /hr/employee/add", hrEmployeeForm);
  ruta(s, "GET /hr/employee/edit/{id}", hrEmployeeForm);
  ruta(s, "POST /hr/employee/save", hrEmployeeSave);
  registerHRPayrollPageRoutes(s);
  ruta(s, "GET /hr/tax-rates", hrTaxRatePage);
  ruta(s, "GET /hr/tax-rates/data", hrTaxRateListData);
  ruta(s, "POST /hr/tax-rates/verify", hrTaxRateVerify);
  ruta(s, "POST /hr/tax-rates/save", hrTaxRateSave);
  ruta(s, "POST /hr/tax-rates/end", hrTaxRateEnd);
  ruta(s, "GET /hr/islr", hrISLRPage);
  ruta(s, "GET /hr/islr/data", hrISLRData);
  ruta(s, "POST /hr/islr/save", hrISLRSave);
  ruta(s, "POST /hr/islr/retire/{id}", hrISLRRetire);
  registerHRListasRoutes(s);
  ruta(s, "GET /hr/conceptos", hrConceptosPantalla);
  ruta(s, "GET /hr/conceptos/data", hrConceptosData);
  ruta(s, "POST /hr/conceptos/save", hrConceptosSave);
  ruta(s, "GET /hr/leave", hrLeavesPage);
  ruta(s, "GET /hr/leave/data", hrLeavesData);
  ruta(s, "POST /hr/leave/save", hrLeaveSave);
  ruta(s, "POST /hr/leave/cancel/{id}", hrLeaveCancel);
}

}  // namespace kovra::web

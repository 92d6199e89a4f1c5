// Projects of a service company, their tasks and the hours worked on them,
// and how many of a month's hours can be billed and why the rest cannot.
// The billing type decides whether hours bill at all ("horas" at the
// project's rate within a budget of hours, "tanto" never on top of the fixed
// price, "interno" never); a task can be non-billable by default; hours past
// the budget bill only under a change order of their own date. Nothing of the
// resolution is stored: every request resolves the live entries again, so the
// list, its totals and the detail never disagree.
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

// Figures the columns can hold; a larger one would not be the one typed.
constexpr double kMaximo = 1e10;

const char* const kMotivoNoFacturable = "registrada como no facturable";
const char* const kMotivoInterno = "proyecto interno";
const char* const kMotivoTanto = "proyecto a precio cerrado";
const char* const kMotivoSinTarifa = "proyecto sin tarifa por hora";
const char* const kMotivoTarea = "tarea no facturable";
const char* const kMotivoCerrado = "período cerrado";
const char* const kMotivoAgotado = "presupuesto de horas agotado";

struct MotivoFijo {
  const char* motivo;
  const char* consejo;
};
// The reasons in their output order, with the advice shown beside each.
constexpr MotivoFijo kMotivos[] = {
    {kMotivoNoFacturable, "Correcto si el trabajo fue interno. Si era para el cliente, márquela facturable en la hoja."},
    {kMotivoInterno, "El trabajo interno nunca se factura. Sus horas son costo de la empresa."},
    {kMotivoTanto, "El proyecto se cobra a precio cerrado: facturar estas horas cobraría dos veces."},
    {kMotivoSinTarifa, "El proyecto factura por horas pero no tiene tarifa. Sin tarifa no hay nada que cobrar."},
    {kMotivoTarea, "La tarea no es facturable por definición. Cambia el defecto de la tarea si ahora sí se cobra."},
    {kMotivoCerrado, "El período está cerrado: reábrelo o emite una factura nueva para este trabajo."},
    {kMotivoAgotado,
     "El cliente contrató un número de horas y ya se agotaron. Pida una orden de cambio para facturar el excedente."},
};

CostProyecto proyectoDeFila(const db::Row& f) {
  CostProyecto p;
  p.ID = f["id"].integer();
  p.Codigo = f["code"].text();
  p.Nombre = f["name"].text();
  p.ClienteID = f["customer_id"].isNull() ? 0 : f["customer_id"].integer();
  p.Facturacion = f["billing_type"].text();
  p.TarifaHora = f["hourly_rate"].isNull() ? 0 : f["hourly_rate"].real();
  p.Presupuesto = f["budget_hours"].isNull() ? 0 : f["budget_hours"].real();
  p.Status = f["status"].text();
  p.Notas = f["notes"].text();
  return p;
}

constexpr std::string_view kColumnasProyecto =
    "id, code, name, customer_id, billing_type, hourly_rate, budget_hours, status, notes";

}  // namespace

bool costFlag(std::string_view texto) {
  const std::string t = trim(texto);
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

Result<double> costFormNumero(std::string_view texto) {
  const std::string t = trim(texto);
  if (t.empty()) return 0.0;
  auto v = leerNumero(t);
  if (!v) return std::unexpected(validationError(fmt::format("{} no es un número", quote(t))));
  return *v;
}

Result<std::vector<CostProyecto>> leerProyectos(db::Executor& db) {
  auto filas = db.query(fmt::format("SELECT {} FROM cost_project ORDER BY code", kColumnasProyecto));
  if (!filas) return std::unexpected(filas.error());
  std::vector<CostProyecto> out;
  for (const auto& f : *filas) out.push_back(proyectoDeFila(f));
  return out;
}

Result<CostProyecto> leerProyecto(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(fmt::format("SELECT {} FROM cost_project WHERE id = ?", kColumnasProyecto), {id});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::unexpected(Error("el proyecto no existe", ErrorKind::NotFound, 404));
  return proyectoDeFila(**f);
}

Result<std::vector<CostTarea>> leerTareas(db::Executor& db, std::int64_t proyecto) {
  auto filas = db.query(
      "SELECT id, project_id, code, name, billable_default, active FROM cost_task WHERE project_id = ? ORDER BY code",
      {proyecto});
  if (!filas) return std::unexpected(filas.error());
  std::vector<CostTarea> out;
  for (const auto& f : *filas)
    out.push_back(CostTarea{f["id"].integer(), f["project_id"].integer(), f["code"].text(), f["name"].text(),
                            f["billable_default"].integer(), f["active"].integer()});
  return out;
}

Status guardarProyecto(db::Executor& db, std::string_view usuario, const CostProyecto& in) {
  CostProyecto p = in;
  p.Codigo = trim(p.Codigo);
  p.Nombre = trim(p.Nombre);
  if (p.Codigo.empty()) return std::unexpected(validationError("el código del proyecto es obligatorio"));
  if (p.Nombre.empty()) return std::unexpected(validationError("el nombre del proyecto es obligatorio"));
  if (contarCaracteres(p.Codigo) > 20)
    return std::unexpected(validationError("el código no puede pasar de 20 caracteres"));
  if (p.Facturacion.empty()) p.Facturacion = "horas";
  if (p.Facturacion != "horas" && p.Facturacion != "tanto" && p.Facturacion != "interno")
    return std::unexpected(validationError(fmt::format(
        "la forma de facturación {} no existe: use horas, tanto o interno", quote(p.Facturacion))));
  if (p.TarifaHora < 0) return std::unexpected(validationError("la tarifa por hora no puede ser negativa"));
  if (p.Presupuesto < 0) return std::unexpected(validationError("el presupuesto de horas no puede ser negativo"));
  if (p.Facturacion != "horas") p.TarifaHora = 0;
  if (p.Status.empty()) p.Status = "activo";
  // One project per code: said in words before the unique index says it in
  // SQL (which still guards two saves at once).
  auto otro = p.ID > 0 ? db.scalar("SELECT COUNT(*) FROM cost_project WHERE code = ? AND id <> ?", {p.Codigo, p.ID})
                       : db.scalar("SELECT COUNT(*) FROM cost_project WHERE code = ?", {p.Codigo});
  if (!otro) return std::unexpected(costing::errorDe(otro.error(), "leer proyectos: " + otro.error().message()));
  if (*otro && (**otro).integer() > 0)
    return std::unexpected(validationError(fmt::format("ya existe un proyecto con el código {}", p.Codigo), 409));
  if (p.ID <= 0) {
    auto x = db.exec(
        "INSERT INTO cost_project (code, name, customer_id, billing_type, hourly_rate, budget_hours, status, notes, "
        "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NOW())",
        {p.Codigo, p.Nombre, p.ClienteID, p.Facturacion, p.TarifaHora, p.Presupuesto, p.Status, p.Notas, usuario});
    if (!x) return std::unexpected(costing::errorDe(x.error(), "guardar proyecto: " + x.error().message()));
    return {};
  }
  auto x = db.exec(
      "UPDATE cost_project SET code = ?, name = ?, customer_id = ?, billing_type = ?, hourly_rate = ?, budget_hours = "
      "?, status = ?, notes = ? WHERE id = ?",
      {p.Codigo, p.Nombre, p.ClienteID, p.Facturacion, p.TarifaHora, p.Presupuesto, p.Status, p.Notas, p.ID});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "actualizar proyecto: " + x.error().message()));
  return {};
}

Status guardarTarea(db::Executor& db, std::int64_t proyecto, std::string_view codigo, std::string_view nombre,
                    bool facturable) {
  const std::string c = trim(codigo), n = trim(nombre);
  if (c.empty() || n.empty())
    return std::unexpected(validationError("el código y el nombre de la tarea son obligatorios"));
  auto x = db.exec(
      "INSERT INTO cost_task (project_id, code, name, billable_default, notes, created_at) VALUES (?, ?, ?, ?, '', "
      "NOW()) ON DUPLICATE KEY UPDATE name = VALUES(name), billable_default = VALUES(billable_default)",
      {proyecto, c, n, facturable ? 1 : 0});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "guardar tarea: " + x.error().message()));
  return {};
}

Status guardarHoraConTarea(db::Pool& db, const HoraDeProyecto& h, std::string_view usuario) {
  if (h.Empleado <= 0) return std::unexpected(validationError("el empleado es obligatorio"));
  if (h.Fecha.empty()) return std::unexpected(validationError("la fecha es obligatoria"));
  if (!(h.Horas > 0)) return std::unexpected(validationError("las horas deben ser mayores que cero"));
  if (h.Horas > 24)
    return std::unexpected(validationError(
        fmt::format("no se pueden registrar más de 24 horas en un día (se inducía {:.2f})", h.Horas)));
  if (trim(h.Grado).empty())
    return std::unexpected(validationError("el grado es obligatorio: sin él las horas se costean a cero"));
  if (h.OrdenCambio < 0) return std::unexpected(validationError("la orden de cambio no puede ser negativa"));
  if (!(h.OrdenCambio < kMaximo)) return std::unexpected(validationError("la orden de cambio es demasiado grande"));
  if (h.Proyecto <= 0)
    return std::unexpected(
        validationError("el proyecto es obligatorio: una hora sin proyecto no se puede agrupar ni facturar"));
  if (h.Tarea > 0) {
    auto n = db.scalar("SELECT COUNT(*) FROM cost_task WHERE id = ? AND project_id = ?", {h.Tarea, h.Proyecto});
    if (!n) return std::unexpected(costing::errorDe(n.error(), "verificar la tarea: " + n.error().message()));
    if (!*n || (**n).integer() == 0)
      return std::unexpected(validationError("la tarea indicada no pertenece a ese proyecto"));
  }
  auto p = db.scalar("SELECT COUNT(*) FROM cost_project WHERE id = ?", {h.Proyecto});
  if (!p) return std::unexpected(p.error());
  if (!*p || (**p).integer() == 0)
    return std::unexpected(validationError(fmt::format("el proyecto {} no existe", h.Proyecto)));
  const std::string dia = trim(h.Fecha);
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  TRY_VOID(validarHoraDelDia(*tx, h.Empleado, dia, h.Horas));
  TRY_VOID(costing::exigirGrado(*tx, trim(h.Grado)));
  TRY_VOID(costing::exigirMesAbierto(*tx, dia.substr(0, 7), "registrar horas"));
  auto x = tx->exec(
      "INSERT INTO cost_timesheet (employee_id, work_date, hours, billable, project_id, task_id, "
      "change_order_amount, nonbillable_reason, grade, notes, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
      "'', ?, ?, ?, NOW())",
      {h.Empleado, dia, h.Horas, h.Facturable ? 1 : 0, h.Proyecto, h.Tarea > 0 ? h.Tarea : 0, h.OrdenCambio,
       h.Grado, trim(h.Notas), usuario});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "guardar horas: " + x.error().message()));
  return tx->commit();
}

// ---- Billable hours -------------------------------------------------------

bool costoPeriodoCerrado(db::Executor& db, std::string_view periodo) {
  auto st = db.scalar("SELECT status FROM cost_period_close WHERE period = ?", {periodo});
  return st && *st && (**st).text() == "cerrado";
}

Result<std::vector<RenglonHora>> leerRenglonesDelPeriodo(db::Executor& db, std::string_view periodo,
                                                        std::int64_t proyecto) {
  auto filas = db.query(
      "SELECT t.id, t.employee_id, IFNULL(e.first_name, '') AS nombre, IFNULL(e.last_name, '') AS apellido, "
      "CAST(t.work_date AS CHAR) AS fecha, t.hours, t.billable, IFNULL(t.task_id, 0) AS task_id, "
      "IFNULL(t.project_id, 0) AS project_id, IFNULL(p.code, '') AS proyecto, t.grade, t.notes FROM cost_timesheet t "
      "LEFT JOIN hr_employee e ON e.id = t.employee_id LEFT JOIN cost_project p ON p.id = t.project_id "
      "WHERE t.project_id = ? AND t.work_date LIKE ? ORDER BY t.work_date, t.employee_id, t.id",
      {proyecto, std::string(periodo) + "%"});
  if (!filas) return std::unexpected(filas.error());
  std::vector<RenglonHora> out;
  for (const auto& f : *filas) {
    RenglonHora h;
    h.ID = f["id"].integer();
    h.EmpleadoID = f["employee_id"].integer();
    h.Empleado = trim(f["nombre"].text() + " " + f["apellido"].text()).empty()
                     ? fmt::format("empleado {}", h.EmpleadoID)
                     : f["nombre"].text() + " " + f["apellido"].text();
    h.Fecha = f["fecha"].text().substr(0, 10);
    h.Horas = f["hours"].real();
    h.Facturable = f["billable"].integer();
    h.TareaID = f["task_id"].integer();
    h.ProyectoID = f["project_id"].integer();
    h.Proyecto = f["proyecto"].text();
    h.Grade = f["grade"].text();
    h.Notas = f["notes"].text();
    out.push_back(std::move(h));
  }
  return out;
}

ResumenProyecto resolverRenglones(const CostProyecto& p, std::vector<RenglonHora>& renglones,
                                  const std::vector<CostTarea>& tareas, const std::map<std::string, double>& techos,
                                  bool cerrado) {
  // 1. Each task's billable flag and label.
  std::map<std::int64_t, std::int64_t> facturableDe;
  std::map<std::int64_t, std::string> etiquetaDe;
  for (const auto& t : tareas) {
    facturableDe[t.ID] = t.FacturableDef;
    etiquetaDe[t.ID] = t.Codigo + " " + t.Nombre;
  }
  // 2. The project's summary.
  ResumenProyecto s;
  s.ProyectoID = p.ID;
  s.Proyecto = p.Codigo;
  s.Nombre = p.Nombre;
  s.Facturacion = p.Facturacion;
  s.TarifaHora = p.TarifaHora;
  s.Presupuesto = p.Presupuesto;
  double restante = p.Presupuesto, usadas = 0;
  std::map<std::string, std::pair<double, double>> porMotivo;
  auto noFacturar = [&](const std::string& motivo, double horas, double importe) {
    s.HorasNoFacturables += horas;
    s.ImporteNoFacturable += importe;
    auto& m = porMotivo[motivo];
    m.first += horas;
    m.second += importe;
  };
  // 3. Each hour's task label.
  for (auto& h : renglones) {
    if (h.TareaID > 0) {
      auto it = etiquetaDe.find(h.TareaID);
      h.Tarea = it == etiquetaDe.end() ? "" : it->second;
    }
    h.Tarifa = p.TarifaHora;
    h.Importe = h.Tarifa * h.Horas;
    s.HorasRegistradas += h.Horas;
    if (h.Facturable == 1) s.HorasMarcadas += h.Horas;
    const char* motivo = nullptr;
    if (h.Facturable != 1) motivo = kMotivoNoFacturable;
    else if (p.Facturacion == "tanto") motivo = kMotivoTanto;
    else if (p.Facturacion == "interno") motivo = kMotivoInterno;
    else if (!(p.TarifaHora > 0)) motivo = kMotivoSinTarifa;
    else if (h.TareaID > 0 && facturableDe.contains(h.TareaID) && facturableDe[h.TareaID] != 1) motivo = kMotivoTarea;
    else if (cerrado) motivo = kMotivoCerrado;
    if (motivo) {
      h.FacturableEfectivo = false;
      h.MotivoNoFacturable = motivo;
      noFacturar(motivo, h.Horas, h.Importe);
      continue;
    }
    double g = h.Horas;
    if (restante > 0) {
      const double m = std::min(restante, g);
      s.HorasPresupuesto += m;
      g -= m;
      restante -= m;
    }
    if (g > 0) {
      auto it = techos.find(h.Fecha);
      const double disponibles = (it == techos.end() ? 0 : it->second) - usadas;
      if (disponibles > 0) {
        const double k = std::min(disponibles, g);
        s.OrdenCambioAutorizada += k;
        usadas += k;
        g -= k;
      }
    }
    const double importe = h.Importe;
    if (g > 0) {
      s.HorasExcedente += g;
      noFacturar(kMotivoAgotado, g, importe * g / h.Horas);
      h.MotivoNoFacturable = g < h.Horas ? std::string("facturación parcial: ") + kMotivoAgotado : kMotivoAgotado;
    }
    if (g < h.Horas) {
      s.HorasFacturables += h.Horas - g;
      h.Importe = importe * (h.Horas - g) / h.Horas;
      s.ImporteFacturable += h.Importe;
      h.FacturableEfectivo = true;
    }
  }
  // 4. Budget exhausted and hours by reason.
  s.PresupuestoAgotado = p.Presupuesto > 0 && s.HorasExcedente > 0;
  for (const auto& m : kMotivos)
    if (auto it = porMotivo.find(m.motivo); it != porMotivo.end())
      s.Motivos.push_back(MotivoDesglose{m.motivo, round2(it->second.first), it->second.second, m.consejo});
  return s;
}

Result<std::pair<std::vector<RenglonHora>, ResumenProyecto>> ResolverProyecto(db::Executor& db,
                                                                              std::string_view periodo,
                                                                              const CostProyecto& p) {
  auto renglones = leerRenglonesDelPeriodo(db, periodo, p.ID);
  if (!renglones) return std::unexpected(renglones.error());
  auto tareas = leerTareas(db, p.ID);
  if (!tareas) return std::unexpected(tareas.error());
  // The change-order ceiling of each date: the largest figure entered that
  // day; a failed read authorises nothing.
  std::map<std::string, double> techos;
  if (auto f = db.query(
          "SELECT CAST(work_date AS CHAR) AS fecha, MAX(change_order_amount) AS techo FROM cost_timesheet WHERE "
          "project_id = ? AND work_date LIKE ? GROUP BY work_date",
          {p.ID, std::string(periodo) + "%"});
      f)
    for (const auto& x : *f) techos[x["fecha"].text().substr(0, 10)] = x["techo"].real();
  const bool cerrado = costoPeriodoCerrado(db, periodo);
  ResumenProyecto s = resolverRenglones(p, *renglones, *tareas, techos, cerrado);
  return std::pair{std::move(*renglones), std::move(s)};
}

Result<std::vector<ResumenProyecto>> ResolverPeriodo(db::Executor& db, std::string_view periodo) {
  auto proyectos = leerProyectos(db);
  if (!proyectos) return std::unexpected(proyectos.error());
  std::vector<ResumenProyecto> out;
  for (const auto& p : *proyectos) {
    auto r = ResolverProyecto(db, periodo, p);
    if (!r) return std::unexpected(r.error());
    if (r->second.HorasRegistradas > 0) out.push_back(std::move(r->second));
  }
  std::stable_sort(out.begin(), out.end(), [](const ResumenProyecto& a, const ResumenProyecto& b) {
    return a.ImporteFacturable > b.ImporteFacturable;
  });
  return out;
}

namespace {

ordered_json jsonProyecto(const CostProyecto& p) {
  return ordered_json{{"id", p.ID},           {"codigo", p.Codigo},           {"nombre", p.Nombre},
                      {"cliente_id", p.ClienteID}, {"facturacion", p.Facturacion}, {"tarifa_hora", p.TarifaHora},
                      {"presupuesto_horas", p.Presupuesto}, {"status", p.Status}, {"notas", p.Notas}};
}
ordered_json jsonTareas(const std::vector<CostTarea>& ts) {
  if (ts.empty()) return nullptr;
  ordered_json l = ordered_json::array();
  for (const auto& t : ts)
    l.push_back(ordered_json{{"id", t.ID},         {"proyecto_id", t.ProyectoID}, {"codigo", t.Codigo},
                             {"nombre", t.Nombre}, {"facturable_def", t.FacturableDef}, {"activa", t.Activa}});
  return l;
}
ordered_json jsonRenglones(const std::vector<RenglonHora>& rs) {
  if (rs.empty()) return nullptr;
  ordered_json l = ordered_json::array();
  for (const auto& h : rs)
    l.push_back(ordered_json{{"id", h.ID},
                             {"empleado_id", h.EmpleadoID},
                             {"empleado", h.Empleado},
                             {"fecha", h.Fecha},
                             {"horas", h.Horas},
                             {"facturable", h.Facturable},
                             {"tarea_id", h.TareaID},
                             {"tarea", h.Tarea},
                             {"proyecto_id", h.ProyectoID},
                             {"proyecto", h.Proyecto},
                             {"grade", h.Grade},
                             {"notas", h.Notas},
                             {"tarifa", h.Tarifa},
                             {"importe", h.Importe},
                             {"facturable_efectivo", h.FacturableEfectivo},
                             {"motivo_no_facturable", h.MotivoNoFacturable}});
  return l;
}
ordered_json jsonResumen(const ResumenProyecto& s) {
  ordered_json motivos = nullptr;
  if (!s.Motivos.empty()) {
    motivos = ordered_json::array();
    for (const auto& m : s.Motivos)
      motivos.push_back(
          ordered_json{{"motivo", m.Motivo}, {"horas", m.Horas}, {"importe", m.Importe}, {"consejo", m.Consejo}});
  }
  return ordered_json{{"proyecto_id", s.ProyectoID},
                      {"proyecto", s.Proyecto},
                      {"nombre", s.Nombre},
                      {"facturacion", s.Facturacion},
                      {"tarifa_hora", s.TarifaHora},
                      {"presupuesto_horas", s.Presupuesto},
                      {"horas_registradas", s.HorasRegistradas},
                      {"horas_marcadas", s.HorasMarcadas},
                      {"horas_facturables", s.HorasFacturables},
                      {"importe_facturable", s.ImporteFacturable},
                      {"horas_no_facturables", s.HorasNoFacturables},
                      {"importe_no_facturable", s.ImporteNoFacturable},
                      {"motivos", std::move(motivos)},
                      {"horas_presupuesto", s.HorasPresupuesto},
                      {"horas_excedente", s.HorasExcedente},
                      {"orden_cambio_autorizada", s.OrdenCambioAutorizada},
                      {"presupuesto_agotado", s.PresupuestoAgotado}};
}
nlohmann::json aPagina(const ordered_json& o) { return nlohmann::json::parse(o.dump()); }

// The path id as a base-10 integer above 0, else 400 naming it.
std::optional<std::int64_t> costParamID(http::Request& r, http::Response& w, std::string_view nombre) {
  const std::string v = trim(r.pathValue(nombre));
  auto n = enteroExacto(v);
  if (!n || *n <= 0) {
    jsonError(w, fmt::format("el {} no es válido: llegó {}", nombre, quote(v)), 400);
    return std::nullopt;
  }
  return n;
}

// A trimmed form integer; anything else is 0.
std::int64_t enteroOCero(http::Request& r, std::string_view campo) {
  return enteroExacto(trim(r.formValue(campo))).value_or(0);
}

void costProyectosView(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto ps = leerProyectos(*base);
  if (!ps) return jsonErrorDe(w, ps.error());
  ordered_json l = ordered_json::array();
  for (const auto& p : *ps) l.push_back(jsonProyecto(p));
  PageData d;
  d["Title"] = "Horas facturables " + *periodo;
  d["Module"] = "cost";
  d["Periodo"] = *periodo;
  d["Proyectos"] = aPagina(l);
  d["Cerrado"] = costoPeriodoCerrado(*base, *periodo);
  d["AceptaHoy"] = today(s);
  render(s, w, r, "cost_proyectos.html", std::move(d));
}

void costProyectoView(Server& s, http::Request& r, http::Response& w) {
  auto id = costParamID(r, w, "id");
  if (!id) return;
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto p = leerProyecto(*base, *id);
  if (!p) return jsonError(w, "el proyecto no existe", 404);
  auto tareas = leerTareas(*base, *id);
  if (!tareas) return jsonErrorDe(w, tareas.error());
  auto res = ResolverProyecto(*base, *periodo, *p);
  if (!res) return jsonErrorDe(w, res.error());
  ordered_json ts = ordered_json::array();
  for (const auto& t : *tareas)
    ts.push_back(ordered_json{{"id", t.ID}, {"codigo", t.Codigo}, {"nombre", t.Nombre},
                              {"facturable_def", t.FacturableDef}, {"activa", t.Activa}});
  PageData d;
  d["Title"] = p->Codigo + " — " + *periodo;
  d["Module"] = "cost";
  d["Periodo"] = *periodo;
  d["Proyecto"] = aPagina(jsonProyecto(*p));
  d["Tareas"] = aPagina(ts);
  const ordered_json rs = jsonRenglones(res->first);
  d["Renglones"] = aPagina(rs.is_null() ? ordered_json::array() : rs);
  d["Resumen"] = aPagina(jsonResumen(res->second));
  d["AceptaHoy"] = today(s);
  render(s, w, r, "cost_proyecto.html", std::move(d));
}

void costProyectosGet(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto ps = ResolverPeriodo(*base, *periodo);
  if (!ps) return jsonErrorDe(w, ps.error());
  double hr = 0, hf = 0, hn = 0, imf = 0, imn = 0;
  ordered_json l = nullptr;
  for (const auto& x : *ps) {
    if (l.is_null()) l = ordered_json::array();
    l.push_back(jsonResumen(x));
    hr += x.HorasRegistradas;
    hf += x.HorasFacturables;
    hn += x.HorasNoFacturables;
    imf += x.ImporteFacturable;
    imn += x.ImporteNoFacturable;
  }
  ordered_json o;
  o["periodo"] = *periodo;
  o["proyectos"] = std::move(l);
  o["status"] = 1;
  o["totales"] = ordered_json{{"horas_registradas", round2(hr)},
                              {"horas_facturables", round2(hf)},
                              {"horas_no_facturables", round2(hn)},
                              {"importe_facturable", imf},
                              {"importe_no_facturable", imn}};
  writeJSON(w, o);
}

void costProyectoResumenGet(Server& s, http::Request& r, http::Response& w) {
  auto id = costParamID(r, w, "id");
  if (!id) return;
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto p = leerProyecto(*base, *id);
  if (!p) return jsonError(w, "el proyecto no existe", 404);
  auto res = ResolverProyecto(*base, *periodo, *p);
  if (!res) return jsonErrorDe(w, res.error());
  ordered_json o;
  o["proyecto"] = jsonProyecto(*p);
  o["renglones"] = jsonRenglones(res->first);
  o["resumen"] = jsonResumen(res->second);
  o["status"] = 1;
  writeJSON(w, o);
}

void costTareasGet(Server& s, http::Request& r, http::Response& w) {
  auto id = costParamID(r, w, "id");
  if (!id) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto ts = leerTareas(*base, *id);
  if (!ts) return jsonErrorDe(w, ts.error());
  ordered_json o;
  o["status"] = 1;
  o["tareas"] = jsonTareas(*ts);
  writeJSON(w, o);
}

void costProyectoSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  CostProyecto p;
  p.ID = enteroOCero(r, "id");
  auto tarifa = costFormNumero(r.formValue("hourly_rate"));
  if (!tarifa) return jsonError(w, "la tarifa por hora debe ser un número", 400);
  auto presupuesto = costFormNumero(r.formValue("budget_hours"));
  if (!presupuesto) return jsonError(w, "el presupuesto de horas debe ser un número", 400);
  if (!(*tarifa < kMaximo)) return jsonError(w, "la tarifa por hora es demasiado grande", 400);
  if (!(*presupuesto < kMaximo)) return jsonError(w, "el presupuesto de horas es demasiado grande", 400);
  p.TarifaHora = *tarifa;
  p.Presupuesto = *presupuesto;
  p.ClienteID = enteroOCero(r, "customer_id");
  p.Codigo = r.formValue("code");
  p.Nombre = r.formValue("name");
  p.Facturacion = r.formValue("billing_type");
  p.Status = r.formValue("status");
  p.Notas = r.formValue("notes");
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarProyecto(*base, costing::usuarioDe(s, r), p); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Proyecto guardado", saveRedirect(r, "/cost/timesheet"));
}

void costTareaSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  const std::int64_t proyecto = enteroOCero(r, "project_id");
  if (proyecto <= 0) return jsonError(w, "el proyecto de la tarea es obligatorio", 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarTarea(*base, proyecto, r.formValue("code"), r.formValue("name"),
                             costFlag(r.formValue("billable_default")));
      !st)
    return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Tarea guardada", saveRedirect(r, "/cost/timesheet"));
}

void costHoraTareaSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  HoraDeProyecto h;
  auto emp = enteroExacto(trim(r.formValue("employee_id")));
  if (!emp) return jsonError(w, "el empleado es obligatorio", 400);
  auto proy = enteroExacto(trim(r.formValue("project_id")));
  if (!proy) return jsonError(w, "el proyecto es obligatorio", 400);
  h.Empleado = *emp;
  h.Proyecto = *proy;
  h.Tarea = enteroOCero(r, "task_id");
  auto horas = leerNumero(r.formValue("hours"));
  if (!horas || trim(r.formValue("hours")).empty()) return jsonError(w, "las horas deben ser un número", 400);
  h.Horas = *horas;
  auto orden = costFormNumero(r.formValue("change_order_amount"));
  if (!orden) return jsonError(w, "la orden de cambio debe ser un número", 400);
  h.OrdenCambio = *orden;
  h.Fecha = r.formValue("work_date");
  h.Grado = r.formValue("grade");
  h.Notas = r.formValue("notes");
  h.Facturable = costFlag(r.formValue("billable"));
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarHoraConTarea(*base, h, costing::usuarioDe(s, r)); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Horas registradas", saveRedirect(r, "/cost/timesheet"));
}

}  // namespace

namespace costing {
void registroRutasHoras(Server& s) {
  ruta(s, "GET /cost/proyectos", costProyectosView);
  ruta(s, "GET /cost/proyectos/{id}", costProyectoView);
  ruta(s, "GET /cost/proyectos/data", costProyectosGet);
  ruta(s, "GET /cost/proyectos/{id}/resumen", costProyectoResumenGet);
  ruta(s, "GET /cost/proyectos/{id}/tareas", costTareasGet);
  ruta(s, "POST /cost/proyectos/save", costProyectoSave);
  ruta(s, "POST /cost/tareas/save", costTareaSave);
  ruta(s, "POST /cost/horas/tarea/save", costHoraTareaSave);
}
}  // namespace costing

}  // namespace kovra::web

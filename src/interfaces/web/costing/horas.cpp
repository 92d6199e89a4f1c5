// The timesheet: worked hours per employee, day and entry, the only source
// of hours for labour costing. Non-billable hours are a real cost but no
// income, so every total counts them apart. An entry's rate is never
// stored: it follows the grade's current row.
#include <charconv>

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
#include "interfaces/web/frame/sessions.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

Result<std::vector<CostHoraFila>> listarHoras(db::Executor& db, std::string_view periodo, std::string_view producto) {
  std::string sql =
      "SELECT t.id, t.employee_id, e.first_name AS nombre_pila, e.last_name AS apellido, e.id AS hay, "
      "CAST(t.work_date AS CHAR) AS work_date, t.hours, t.billable, IFNULL(t.product_id, '') AS product_id, t.grade, "
      "t.notes "
      "FROM cost_timesheet t LEFT JOIN hr_employee e ON e.id = t.employee_id WHERE t.work_date LIKE ?";
  db::Args args{std::string(periodo) + "%"};
  if (!trim(producto).empty()) {
    sql += " AND t.product_id = ?";
    args.emplace_back(std::string(producto));
  }
  sql += " ORDER BY t.work_date DESC, t.id DESC";
  auto filas = db.query(sql, args);
  if (!filas)
    return std::unexpected(costing::errorDe(filas.error(), "leer hoja de horas: " + filas.error().message()));
  const auto tasas = tasasDeGrado(db);
  std::vector<CostHoraFila> out;
  double facturables = 0, noFacturables = 0;
  for (const auto& f : *filas) {
    CostHoraFila h;
    h.ID = std::to_string(f["id"].integer());
    h.Empleado = std::to_string(f["employee_id"].integer());
    // The name as first name, a blank and last name; empty when the
    // employee row is gone.
    if (!f["hay"].isNull()) h.Nombre = f["nombre_pila"].text() + " " + f["apellido"].text();
    h.Fecha = f["work_date"].text();
    h.Horas = f["hours"].real();
    h.Facturable = f["billable"].integer();
    h.Producto = f["product_id"].text();
    h.Grade = f["grade"].text();
    h.Notas = f["notes"].text();
    auto it = tasas.find(h.Grade);
    h.Tasa = it == tasas.end() ? 0 : it->second;
    h.Costo = h.Tasa * h.Horas;
    (h.Facturable == 1 ? facturables : noFacturables) += h.Horas;
    out.push_back(std::move(h));
  }
  CostHoraFila t;
  t.ID = "total";
  t.Horas = facturables;
  t.Notas = "horas facturables";
  out.push_back(t);
  CostHoraFila n;
  n.ID = "total-nofact";
  n.Horas = noFacturables;
  n.Notas = "horas no facturables (costo real, no ingreso)";
  out.push_back(n);
  return out;
}

Status validarHoraDelDia(db::Executor& db, std::int64_t empleado, std::string_view fecha, double horas) {
  if (!esFechaCalendario(fecha))
    return std::unexpected(
        validationError(fmt::format("la fecha {} no es una fecha válida (AAAA-MM-DD)", quote(fecha))));
  auto hay = db.scalar("SELECT COUNT(*) FROM hr_employee WHERE id = ?", {empleado});
  if (!hay) return std::unexpected(costing::errorDe(hay.error(), "leer el empleado: " + hay.error().message()));
  if (!*hay || (**hay).integer() == 0)
    return std::unexpected(validationError(fmt::format("el empleado {} no existe en el registro de RRHH", empleado)));
  auto dia = db.scalar(
      "SELECT IFNULL(SUM(hours), 0) FROM cost_timesheet WHERE employee_id = ? AND substr(CAST(work_date AS CHAR), 1, "
      "10) = ?",
      {empleado, fecha});
  if (!dia) return std::unexpected(costing::errorDe(dia.error(), "leer hoja de horas: " + dia.error().message()));
  const double previas = *dia ? (**dia).real() : 0;
  // A cent of an hour of slack for the sums of binary fractions.
  if (previas + horas > 24 + 1e-6)
    return std::unexpected(validationError(fmt::format(
        "el empleado {} ya tiene {:.2f} horas registradas el {}: con estas {:.2f} pasaría de 24 horas en un día",
        empleado, previas, fecha, horas)));
  return {};
}

Status guardarHora(db::Pool& db, std::string_view empleado, std::string_view fecha, std::string_view producto,
                   std::string_view grado, double horas, std::string_view notas, std::int64_t facturable,
                   std::string_view usuario) {
  const std::string emp = trim(empleado);
  std::int64_t id = 0;
  auto [p, ec] = std::from_chars(emp.data(), emp.data() + emp.size(), id);
  if (emp.empty() || ec != std::errc() || p != emp.data() + emp.size() || id <= 0)
    return std::unexpected(validationError(
        fmt::format("el empleado es obligatorio y tiene que ser un número, llegó {}", quote(empleado))));
  if (fecha.empty()) return std::unexpected(validationError("la fecha es obligatoria"));
  if (!(horas > 0)) return std::unexpected(validationError("las horas deben ser mayores que cero"));
  if (horas > 24)
    return std::unexpected(validationError(
        fmt::format("no se pueden registrar más de 24 horas en un día (se inducía {:.2f})", horas)));
  if (trim(grado).empty())
    return std::unexpected(validationError("el grado es obligatorio: sin él las horas se costean a cero"));
  const std::string dia = trim(fecha);
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  TRY_VOID(validarHoraDelDia(*tx, id, dia, horas));
  // Hours are costed at their grade and charged to their product: a grade
  // or a product that does not exist would cost them at nothing, or to
  // nothing. A closed cost month keeps the hours it froze.
  TRY_VOID(costing::exigirGrado(*tx, trim(grado)));
  if (const std::string p = trim(producto); !p.empty()) TRY_VOID(costing::exigirProducto(*tx, p));
  TRY_VOID(costing::exigirMesAbierto(*tx, dia.substr(0, 7), "registrar horas"));
  auto x = tx->exec(
      "INSERT INTO cost_timesheet (employee_id, work_date, hours, billable, product_id, grade, notes, created_by, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NOW())",
      {id, dia, horas, facturable, trim(producto), grado, notas, usuario});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "guardar horas: " + x.error().message()));
  return tx->commit();
}

Status borrarHora(db::Executor& db, std::int64_t id) {
  if (id <= 0) return std::unexpected(validationError("el identificador no es válido"));
  // The hours of a closed cost month stay with the month they froze.
  auto dia = db.scalar("SELECT substr(CAST(work_date AS CHAR), 1, 7) FROM cost_timesheet WHERE id = ?", {id});
  if (!dia) return std::unexpected(costing::errorDe(dia.error(), "leer horas: " + dia.error().message()));
  if (*dia) TRY_VOID(costing::exigirMesAbierto(db, (**dia).text(), "borrar horas"));
  if (auto x = db.exec("DELETE FROM cost_timesheet WHERE id = ?", {id}); !x)
    return std::unexpected(costing::errorDe(x.error(), "borrar horas: " + x.error().message()));
  return {};
}

namespace {

ordered_json jsonHora(const CostHoraFila& h) {
  return ordered_json{{"id", h.ID},          {"empleado", h.Empleado}, {"nombre", h.Nombre},
                      {"fecha", h.Fecha},    {"horas", h.Horas},       {"facturable", h.Facturable},
                      {"producto", h.Producto}, {"grade", h.Grade},    {"notas", h.Notas},
                      {"tasa", h.Tasa},      {"costo", h.Costo}};
}

void costTimesheetView(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  PageData d;
  d["Title"] = "Horas " + *periodo;
  d["Module"] = "cost";
  d["Periodo"] = *periodo;
  d["Hoy"] = today(s);
  render(s, w, r, "cost_timesheet.html", std::move(d));
}

void costTimesheetGet(Server& s, http::Request& r, http::Response& w) {
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto filas = listarHoras(*base, *periodo, r.queryValue("producto"));
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  ordered_json rows = ordered_json::array();
  for (const auto& h : *filas) rows.push_back(jsonHora(h));
  ordered_json o;
  o["periodo"] = *periodo;
  o["rows"] = std::move(rows);
  o["status"] = 1;
  writeJSON(w, o);
}

void costTimesheetSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto horas = leerNumero(r.formValue("hours"));
  if (!horas || trim(r.formValue("hours")).empty()) return jsonError(w, "las horas deben ser un número", 400);
  const std::int64_t facturable = r.formValue("billable") == "1" ? 1 : 0;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto sess = sessionFromRequest(s, r);
  if (auto st = guardarHora(*base, r.formValue("employee_id"), r.formValue("work_date"), r.formValue("product_id"),
                            r.formValue("grade"), *horas, r.formValue("notes"), facturable,
                            sess ? sess->Username : "");
      !st)
    return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Horas registradas", saveRedirect(r, "/cost"));
}

void costTimesheetDelete(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto id = costEntero(w, r, "id");
  if (!id) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = borrarHora(*base, *id); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Renglón borrado", saveRedirect(r, "/cost"));
}

}  // namespace

namespace costing {
void registerTimesheetRoutes(Server& s) {
  ruta(s, "GET /cost/timesheet", costTimesheetView);
  ruta(s, "GET /cost/timesheet/data", costTimesheetGet);
  ruta(s, "POST /cost/timesheet/save", costTimesheetSave);
  ruta(s, "POST /cost/timesheet/delete", costTimesheetDelete);
}
}  // namespace costing

}  // namespace kovra::web

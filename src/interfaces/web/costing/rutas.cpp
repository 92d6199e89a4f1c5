// Process routes: the stations that make one unit of a product, each at a
// work centre with its run and machine seconds per unit and the grade that
// runs it. The costing takes two figures from a route: its labour (run time
// at the grade's rate) and its hourly overhead (run plus machine time at the
// centre's hourly rate). Setup time is per batch and enters neither.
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
#include "interfaces/web/frame/unavez.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

ordered_json jsonRuta(const ProcessRoute& p) {
  return ordered_json{{"id", p.ID},
                      {"product_id", p.ProductID},
                      {"sequence", p.Sequence},
                      {"work_center_id", p.WorkCenterID},
                      {"work_center", p.WorkCenter},
                      {"setup_time_min", p.SetupTimeMin},
                      {"run_time_sec", p.RunTimeSec},
                      {"machine_time_sec", p.MachineTimeSec},
                      {"labor_grade", p.LaborGrade},
                      {"labor_grade_name", p.LaborGradeName},
                      {"active", p.Active}};
}

}  // namespace

Result<std::vector<ProcessRoute>> listarRutas(db::Executor& db, std::string_view producto) {
  auto filas = db.query(
      "SELECT r.id, r.product_id, r.sequence, r.work_center_id, IFNULL(c.name, '') AS work_center, r.setup_time_min, "
      "r.run_time_sec, r.machine_time_sec, r.labor_grade, IFNULL(g.name, '') AS labor_grade_name, r.active "
      "FROM process_route r LEFT JOIN cost_center c ON c.id = r.work_center_id "
      "LEFT JOIN labor_grade g ON g.code = r.labor_grade WHERE r.product_id = ? ORDER BY r.sequence, r.id",
      {producto});
  if (!filas)
    return std::unexpected(costing::errorDe(
        filas.error(), fmt::format("leer rutas de proceso de {}: {}", producto, filas.error().message())));
  std::vector<ProcessRoute> out;
  for (const auto& f : *filas) {
    ProcessRoute p;
    p.ID = f["id"].integer();
    p.ProductID = f["product_id"].text();
    p.Sequence = f["sequence"].integer();
    p.WorkCenterID = f["work_center_id"].integer();
    p.WorkCenter = f["work_center"].text();
    p.SetupTimeMin = f["setup_time_min"].real();
    p.RunTimeSec = f["run_time_sec"].real();
    p.MachineTimeSec = f["machine_time_sec"].real();
    p.LaborGrade = f["labor_grade"].text();
    p.LaborGradeName = f["labor_grade_name"].text();
    p.Active = f["active"].integer();
    out.push_back(std::move(p));
  }
  return out;
}

Status guardarRuta(db::Executor& db, ProcessRoute r) {
  r.ProductID = trim(r.ProductID);
  if (r.ProductID.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  r.Sequence = std::max<std::int64_t>(r.Sequence, 0);
  r.SetupTimeMin = std::max(r.SetupTimeMin, 0.0);
  r.RunTimeSec = std::max(r.RunTimeSec, 0.0);
  r.MachineTimeSec = std::max(r.MachineTimeSec, 0.0);
  if (r.WorkCenterID <= 0) return std::unexpected(validationError("el centro de trabajo es obligatorio"));
  r.LaborGrade = trim(r.LaborGrade);
  if (r.ID > 0) {
    // An edited station replaces the one it came from; a station of another
    // product, or one deleted meanwhile, is not there to replace.
    auto u = db.exec(
        "UPDATE process_route SET sequence = ?, work_center_id = ?, setup_time_min = ?, run_time_sec = ?, "
        "machine_time_sec = ?, labor_grade = ?, active = ? WHERE id = ? AND product_id = ?",
        {r.Sequence, r.WorkCenterID, r.SetupTimeMin, r.RunTimeSec, r.MachineTimeSec, r.LaborGrade, r.Active, r.ID,
         r.ProductID});
    if (!u) return std::unexpected(costing::errorDe(u.error(), "guardar ruta de proceso: " + u.error().message()));
    if (u->rowsAffected == 0)
      return std::unexpected(Error(fmt::format("la estación de ruta {} no existe", r.ID), ErrorKind::NotFound));
    return {};
  }
  auto i = db.exec(
      "INSERT INTO process_route (product_id, sequence, work_center_id, setup_time_min, run_time_sec, "
      "machine_time_sec, labor_grade, active) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {r.ProductID, r.Sequence, r.WorkCenterID, r.SetupTimeMin, r.RunTimeSec, r.MachineTimeSec, r.LaborGrade,
       r.Active});
  if (!i) return std::unexpected(costing::errorDe(i.error(), "guardar ruta de proceso: " + i.error().message()));
  return {};
}

Status borrarRuta(db::Executor& db, std::int64_t id) {
  if (id <= 0) return std::unexpected(validationError("el identificador de ruta no es válido"));
  if (auto d = db.exec("DELETE FROM process_route WHERE id = ?", {id}); !d)
    return std::unexpected(costing::errorDe(d.error(), "borrar ruta de proceso: " + d.error().message()));
  return {};
}

// A station of 1800 s run at a grade of 13.4 an hour: 13.4 × 1800 / 3600 =
// 6.7 for one unit, 0.67 each out of ten.
Result<double> costoManoDeObraRuta(db::Executor& db, std::string_view producto, double cantidad) {
  // 1. The quantity, one at least.
  const double q = cantidad > 0 ? cantidad : 1;
  // 2. Every row is read before any rate is looked up.
  auto filas = db.query(
      "SELECT labor_grade, run_time_sec FROM process_route WHERE product_id = ? AND active = 1 AND labor_grade <> ''",
      {producto});
  if (!filas) return std::unexpected(filas.error());
  // 3. Each station's rate times its time, per unit.
  double total = 0;
  for (const auto& f : *filas) {
    const double tasa = calcularTasaHorariaDesdeGrado(db, f["labor_grade"].text());
    if (tasa > 0) total += tasa * f["run_time_sec"].real() / 3600 / q;
  }
  // 4. Answer the total.
  return total;
}

// A centre of 36 an hour and a station of 50 s run plus 50 s machine time:
// 36 × 100 / 3600 = 1 for one unit.
double indirectoPorRuta(db::Executor& db, std::string_view producto, double cantidad) {
  const double q = cantidad > 0 ? cantidad : 1;
  // The centre's own active flag is not consulted: an inactive centre
  // still charges the stations that name it.
  auto filas = db.query(
      "SELECT r.run_time_sec, r.machine_time_sec, IFNULL(c.overhead_rate_hour, 0) AS tasa FROM process_route r "
      "LEFT JOIN cost_center c ON c.id = r.work_center_id WHERE r.product_id = ? AND r.active = 1",
      {producto});
  if (!filas) return 0;
  double total = 0;
  for (const auto& f : *filas) {
    const double tasa = f["tasa"].real();
    if (tasa > 0) total += tasa * (f["run_time_sec"].real() + f["machine_time_sec"].real()) / 3600 / q;
  }
  return total;
}

namespace {

void costRoutesView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string producto = r.queryValue("product_id");
  auto rutas = listarRutas(*base, producto);
  if (!rutas) return jsonErrorDe(w, rutas.error(), 500);
  auto centros = listarCentros(*base);
  if (!centros) return jsonErrorDe(w, centros.error(), 500);
  auto grados = listarGrados(*base);
  if (!grados) return jsonErrorDe(w, grados.error(), 500);
  nlohmann::json lr = nlohmann::json::array(), lc = nlohmann::json::array(), lg = nlohmann::json::array(),
                 mapa = nlohmann::json::object();
  for (const auto& p : *rutas) lr.push_back(nlohmann::json::parse(jsonRuta(p).dump()));
  for (const auto& c : *centros) lc.push_back({{"id", c.ID}, {"code", c.Code}, {"name", c.Name}});
  for (const auto& g : *grados) {
    lg.push_back({{"code", g.Code}, {"name", g.Name}, {"tasa", g.Tasa}});
    mapa[g.Code] = g.Tasa;
  }
  PageData d;
  d["Title"] = "Rutas de proceso";
  d["Module"] = "cost";
  d["ProductID"] = producto;
  d["Rutas"] = std::move(lr);
  d["Centros"] = std::move(lc);
  d["Grados"] = std::move(lg);
  d["GradosMap"] = std::move(mapa);
  render(s, w, r, "cost_routes.html", std::move(d));
}

void costRoutesData(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto rutas = listarRutas(*base, r.queryValue("product_id"));
  if (!rutas) return jsonErrorDe(w, rutas.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& p : *rutas) filas.push_back(jsonRuta(p));
  costing::responderFilas(w, std::move(filas));
}

void costRouteSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  // 1. The route's fields.
  ProcessRoute p;
  p.ID = costEnteroForm(r, "id");
  p.ProductID = trim(r.formValue("product_id"));
  p.Sequence = costEnteroForm(r, "sequence");
  p.WorkCenterID = costEnteroForm(r, "work_center_id");
  p.SetupTimeMin = decimalEstricto(r.formValue("setup_time_min")).value_or(0);
  p.RunTimeSec = decimalEstricto(r.formValue("run_time_sec")).value_or(0);
  p.MachineTimeSec = decimalEstricto(r.formValue("machine_time_sec")).value_or(0);
  p.LaborGrade = trim(r.formValue("labor_grade"));
  p.Active = costEnteroForm(r, "active");
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // A new station is a new row: the same submission sent twice (a double
  // click, a retry after a lost answer) is answered once.
  auto sess = sessionFromRequest(s, r);
  const std::string clave = claveUnaVez("cost.ruta", sess ? sess->UserID : "", r.form());
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  if (respondidaAntesTx(*tx, clave, w)) return;
  // 2, 3.
  if (auto st = guardarRuta(*tx, p); !st) return jsonErrorDe(w, st.error(), 400);
  ordered_json o;
  o["msg"] = "Ruta guardada";
  o["redirect"] = saveRedirect(r, "/cost/routes");
  o["status"] = 1;
  confirmarUnaVezTx(*tx, clave, mustJSON(o), now(s), w);
}

void costRouteDelete(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto id = costEntero(w, r, "id");
  if (!id) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = borrarRuta(*base, *id); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Estación de ruta borrada", saveRedirect(r, "/cost/routes"));
}

}  // namespace

void registerAssetsRoutes(Server& s) {
  costing::registerFixedAssetRoutes(s);
  ruta(s, "GET /cost/routes", costRoutesView);
  ruta(s, "GET /cost/routes/data", costRoutesData);
  ruta(s, "POST /cost/routes/save", costRouteSave);
  ruta(s, "POST /cost/routes/delete", costRouteDelete);
}

}  // namespace kovra::web

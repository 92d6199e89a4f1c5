// The cost module's two main screens: the home (the month's state, links to
// every cost screen, the product search and the catalogue of methods) and a
// product's cost screen (its method, what the method still lacks, its recipe
// and yields, and a live breakdown that stores nothing).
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
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

// A count that fails counts as 0, so the method's message is still shown.
std::int64_t contar(db::Executor& db, std::string_view sql, db::Args args) {
  auto n = db.scalar(sql, args);
  if (!n || !*n) return 0;
  return (**n).integer();
}

ordered_json jsonMetodos() {
  ordered_json m = ordered_json::array();
  for (const auto& x : metodosCosteo())
    m.push_back(ordered_json{{"codigo", x.Codigo}, {"nombre", x.Nombre}, {"necesita", x.Necesita},
                             {"para_quien", x.ParaQuien}});
  return m;
}

ordered_json jsonConfig(const CostConfig& c) {
  return ordered_json{{"product_id", c.ProductID},  {"costing_method", c.Metodo},   {"loss_factor", c.LossFactor},
                      {"perishable", c.Perishable}, {"shelf_life_days", c.ShelfLife}, {"is_assembled", c.IsAssembled},
                      {"track_lots", c.TrackLots},  {"track_serial", c.TrackSerial}, {"imported", c.Imported},
                      {"cost_center_id", c.CostCenter}, {"updated_at", c.UpdatedAt}};
}

nlohmann::json aPagina(const ordered_json& o) { return nlohmann::json::parse(o.dump()); }

}  // namespace

std::vector<std::string> costFaltantes(db::Executor& db, const std::vector<CostReceta>& receta,
                                       const CostConfig& cfg) {
  std::vector<std::string> out;
  const std::string& m = cfg.Metodo;
  if (m == "PP") {
    auto f = db.queryRow("SELECT cost FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1",
                         {cfg.ProductID});
    if (f && !*f) {
      out.push_back(
          "El producto no tiene costo todavía: entra al inventario por una compra para tener costo promedio.");
    } else if (f && *f && !(**f)["cost"].isNull()) {
      if (auto c = decimalEstricto((**f)["cost"].text()); c && *c <= 0)
        out.push_back("El costo promedio del producto es cero: entra al inventario por una compra.");
    }
  } else if (m == "HOURS") {
    if (contar(db, "SELECT COUNT(*) FROM cost_timesheet WHERE product_id = ?", {cfg.ProductID}) == 0)
      out.push_back(
          "No hay horas registradas para este producto (cost_timesheet). Sin horas, el costo de mano de obra sale "
          "en cero.");
  } else if (m == "YIELD") {
    if (contar(db, "SELECT COUNT(*) FROM product_yield WHERE input_product_id = ? OR output_product_id = ?",
               {cfg.ProductID, cfg.ProductID}) == 0)
      out.push_back(
          "No hay rendimiento definido para este producto (product_yield). El rendimiento se configura sobre el "
          "producto de ENTRADA (la canal), no sobre el de salida.");
  } else if (m == "IMPORT") {
    if (contar(db,
               "SELECT COUNT(*) FROM import_cost i WHERE EXISTS (SELECT 1 FROM product_purchase_details d WHERE "
               "d.purchase_id = i.purchase_id AND d.product_id = ?)",
               {cfg.ProductID}) == 0)
      out.push_back("No hay gastos de importación registrados para este producto (import_cost).");
  } else if (m == "RECIPE") {
    bool material = false;
    for (const auto& l : receta) {
      if (trim(l.LaborGrade).empty()) {
        material = true;
        if (l.UnitCost <= 0)
          out.push_back("El componente " + l.ComponentID +
                        " no tiene costo en product_information: se está costeando a cero.");
      } else if (l.UnitCost <= 0) {
        out.push_back("El grado de mano de obra " + l.LaborGrade +
                      " no tiene tarifa calculable: revisa salario y horas anuales en labor_grade.");
      }
    }
    if (!material)
      out.push_back("No tiene componentes de material. Se añaden en la pestaña de receta (product_recipe).");
  }
  if (cfg.LossFactor > 1)
    out.push_back("La merma está por encima del 100%: revisa si el porcentaje se guardó como decimal.");
  return out;
}

namespace {

void costHome(Server& s, http::Request& r, http::Response& w) {
  // A month that fails the check is replaced by the current one.
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  const std::string mes = periodo ? *periodo : today(s).substr(0, 7);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto e = leerEstadoPeriodo(*base, mes);
  if (!e) return jsonErrorDe(w, e.error(), 500);
  PageData d;
  d["Title"] = "Costos";
  d["Module"] = "cost";
  d["Periodo"] = mes;
  d["Estado"] = aPagina(costing::jsonEstado(*e));
  d["Metodos"] = aPagina(jsonMetodos());
  render(s, w, r, "cost_home.html", std::move(d));
}

void costProductView(Server& s, http::Request& r, http::Response& w) {
  const std::string id = trim(r.pathValue("id"));
  if (id.empty()) return jsonError(w, "falta el producto", 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto p = base->queryRow("SELECT product_name FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1",
                          {id});
  if (!p) return jsonErrorDe(w, p.error(), 500);
  if (!*p) return jsonError(w, "el producto " + id + " no existe", 404);
  auto cfg = leerCostConfig(*base, id);
  if (!cfg) return jsonErrorDe(w, cfg.error());
  auto receta = listarReceta(*base, id);
  if (!receta) return jsonErrorDe(w, receta.error());
  auto rend = listarRendimientos(*base, id);
  if (!rend) return jsonErrorDe(w, rend.error());
  auto grados = listarGrados(*base);
  if (!grados) return jsonErrorDe(w, grados.error());
  auto centros = listarCentros(*base);
  if (!centros) return jsonErrorDe(w, centros.error());
  ordered_json lr = ordered_json::array(), ly = ordered_json::array(), lg = ordered_json::array(),
               lc = ordered_json::array();
  for (const auto& x : *receta) lr.push_back(costing::jsonReceta(x));
  for (const auto& x : *rend) ly.push_back(costing::jsonRendimiento(x));
  for (const auto& g : *grados) lg.push_back(ordered_json{{"code", g.Code}, {"name", g.Name}});
  for (const auto& c : *centros)
    lc.push_back(ordered_json{{"id", std::to_string(c.ID)}, {"code", c.Code}, {"name", c.Name}});
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  PageData d;
  d["Title"] = (**p)["product_name"].text();
  d["Module"] = "cost";
  d["ProductID"] = id;
  d["ProductNombre"] = (**p)["product_name"].text();
  d["Config"] = aPagina(jsonConfig(*cfg));
  d["Receta"] = aPagina(lr);
  d["Rendimientos"] = aPagina(ly);
  d["Grados"] = aPagina(lg);
  d["Centros"] = aPagina(lc);
  d["Metodos"] = aPagina(jsonMetodos());
  d["Faltantes"] = costFaltantes(*base, *receta, *cfg);
  d["Periodo"] = periodo ? *periodo : std::string();
  d["MermaPct"] = fmt::format("{:.2f}", 100 * cfg->LossFactor);
  render(s, w, r, "cost_product.html", std::move(d));
}

void costProductSearch(Server& s, http::Request& r, http::Response& w) {
  const std::string q = trim(r.queryValue("q"));
  if (q.empty()) return costing::responderFilas(w, ordered_json::array());
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string patron = "%" + q + "%";
  auto filas = base->query(
      "SELECT product_id, product_name, cost, price FROM product_information WHERE product_id LIKE ? OR "
      "product_name LIKE ? ORDER BY product_name LIMIT 30",
      {patron, patron});
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  ordered_json out = ordered_json::array();
  for (const auto& f : *filas) {
    const double costo = f["cost"].isNull() ? 0 : decimalEstricto(f["cost"].text()).value_or(0);
    out.push_back(ordered_json{{"id", f["product_id"].text()},
                               {"nombre", f["product_name"].text()},
                               {"costo", costo},
                               {"precio", f["price"].isNull() ? std::string() : f["price"].text()}});
  }
  costing::responderFilas(w, std::move(out));
}

void costConfigGet(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto cfg = leerCostConfig(*base, id);
  if (!cfg) return jsonErrorDe(w, cfg.error());
  auto receta = listarReceta(*base, id);
  if (!receta) return jsonErrorDe(w, receta.error());
  const auto faltan = costFaltantes(*base, *receta, *cfg);
  ordered_json o;
  o["config"] = jsonConfig(*cfg);
  o["faltantes"] = faltan.empty() ? ordered_json(nullptr) : ordered_json(faltan);
  o["status"] = 1;
  writeJSON(w, o);
}

void costBreakdownGet(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto periodo = periodoValidado(s, r.queryValue("periodo"));
  if (!periodo) return jsonErrorDe(w, periodo.error(), 400);
  double cantidad = 1;
  if (const std::string t = trim(r.queryValue("cantidad")); !t.empty()) {
    auto c = decimalEstricto(t);
    if (!c || !(*c > 0)) return jsonError(w, "la cantidad debe ser un número mayor que cero", 400);
    cantidad = *c;
  }
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const costInputs in = cargarCostInputs(*base, id, *periodo, cantidad);
  CostBreakdown b = calcularCosto(in);
  b.ProductID = in.product;
  b.Periodo = in.period;
  b.Metodo = in.method;
  ordered_json o;
  o["breakdown"] = costing::jsonDesglose(b);
  o["inputs"] = ordered_json{{"metodo", in.method},
                             {"cantidad", in.quantity},
                             {"periodo", in.period},
                             {"merma", in.lossFactor},
                             {"componentes", in.components.size()},
                             {"horas", in.hours.size()}};
  o["status"] = 1;
  writeJSON(w, o);
}

}  // namespace

namespace costing {
void registerHomeRoutes(Server& s) {
  ruta(s, "GET /cost", costHome);
  ruta(s, "GET /cost/product/{id}", costProductView);
  ruta(s, "GET /cost/product/search", costProductSearch);
  ruta(s, "GET /cost/product/{id}/config", costConfigGet);
  ruta(s, "GET /cost/product/{id}/breakdown", costBreakdownGet);
}
}  // namespace costing

}  // namespace kovra::web

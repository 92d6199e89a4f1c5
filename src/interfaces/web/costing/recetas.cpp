// Recipes (what one unit of a product consumes: materials with their own
// loss, and standard labour hours of a grade) and cutting yields (which
// share of an input reaches sale as each output), with their JSON routes.
#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

Result<std::vector<CostReceta>> listarReceta(db::Executor& db, std::string_view producto) {
  // The recipe's rows with their product costs.
  auto filas = db.query(
      "SELECT r.product_id, r.component_id, IFNULL(p.product_name, '') AS nombre, r.quantity, r.unit, r.uom, "
      "IFNULL(p.cost, 0) AS costo, IFNULL(r.loss_factor, 0) AS loss_factor, r.step_order, "
      "IFNULL(r.labor_grade, '') AS labor_grade, IFNULL(r.hours, 0) AS hours, IFNULL(r.version, 1) AS version, "
      "IFNULL(r.active, 1) AS active, IFNULL(r.batch_reference, '') AS batch_reference, "
      "IFNULL(r.yield_pct, 0) AS yield_pct FROM product_recipe r "
      "LEFT JOIN product_information p ON p.id = (SELECT MIN(q.id) FROM product_information q "
      "WHERE q.product_id = r.component_id) "
      "WHERE r.product_id = ? AND r.active = 1 ORDER BY r.version DESC, r.step_order, r.component_id",
      {producto});
  if (!filas)
    return std::unexpected(
        costing::errorDe(filas.error(), fmt::format("leer receta de {}: {}", producto, filas.error().message())));
  // The labour grades' rates.
  const auto tasas = tasasDeGrado(db);
  std::vector<CostReceta> out;
  for (const auto& f : *filas) {
    CostReceta c;
    c.ProductID = f["product_id"].text();
    c.ComponentID = f["component_id"].text();
    c.Nombre = f["nombre"].text();
    c.Cantidad = f["quantity"].real();
    c.Unit = f["unit"].text();
    c.UOM = f["uom"].text();
    c.UnitCost = f["costo"].real();
    c.LossFactor = f["loss_factor"].real();
    c.Step = f["step_order"].integer();
    c.LaborGrade = f["labor_grade"].text();
    c.Hours = f["hours"].real();
    c.Version = f["version"].integer();
    c.Active = f["active"].integer();
    c.BatchReference = f["batch_reference"].text();
    c.YieldPct = f["yield_pct"].real();
    if (const std::string g = trim(c.LaborGrade); !g.empty()) {
      // A labour row costs its grade's rate.
      auto it = tasas.find(c.LaborGrade);
      const double tasa = it == tasas.end() ? 0 : it->second;
      c.Nombre = "Mano de obra: " + c.LaborGrade;
      c.UnitCost = tasa;
      c.Cantidad = c.Hours;
      c.Unit = "h";
      c.Total = c.Hours * tasa;
    } else {
      c.Total = (1 + c.LossFactor) * (c.UnitCost * c.Cantidad);
    }
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// The deepest a chain of sub-recipes is followed; no bill of materials
// nests deeper, and a longer chain is refused rather than walked forever.
constexpr std::size_t kNivelesDeReceta = 64;

// A path from `desde` down the active material lines of the recipes to
// `buscado`, `desde` first; empty when there is none.
Result<std::vector<std::string>> caminoEnRecetas(db::Executor& db, const std::string& desde, const std::string& buscado,
                                                 std::vector<std::string>& visto, std::size_t nivel) {
  if (desde == buscado) return std::vector<std::string>{desde};
  if (nivel >= kNivelesDeReceta || std::find(visto.begin(), visto.end(), desde) != visto.end())
    return std::vector<std::string>{};
  visto.push_back(desde);
  auto filas = db.query("SELECT DISTINCT component_id FROM product_recipe WHERE product_id = ? AND active = 1 AND "
                        "IFNULL(labor_grade, '') = '' ORDER BY component_id",
                        {desde});
  if (!filas) return std::unexpected(costing::errorDe(filas.error(), "leer receta de " + desde + ": " + filas.error().message()));
  for (const auto& f : *filas) {
    ASSIGN_OR_RETURN(auto camino, caminoEnRecetas(db, f["component_id"].text(), buscado, visto, nivel + 1));
    if (!camino.empty()) {
      camino.insert(camino.begin(), desde);
      return camino;
    }
  }
  return std::vector<std::string>{};
}

// `componente` in the recipe of `producto` must not lead back to it.
Status exigirSinCiclo(db::Executor& db, const std::string& producto, const std::string& componente) {
  std::vector<std::string> visto;
  ASSIGN_OR_RETURN(auto camino, caminoEnRecetas(db, componente, producto, visto, 0));
  if (camino.empty()) return {};
  std::string texto = producto;
  for (const auto& p : camino) texto += " → " + p;
  return std::unexpected(validationError(fmt::format(
      "la receta de {} no puede llevar {}: el producto quedaría dentro de sí mismo ({}) y su costo no tendría fin",
      producto, componente, texto)));
}

}  // namespace

Status guardarReceta(db::Executor& db, CostReceta r) {
  r.ProductID = trim(r.ProductID);
  if (r.ProductID.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  r.LaborGrade = trim(r.LaborGrade);
  // The columns keep ten whole digits; a larger figure would not be the
  // one that was typed.
  if (!(r.Cantidad < 1e10) || !(r.Hours < 1e10))
    return std::unexpected(validationError("la cantidad o las horas son demasiado grandes"));
  if (r.UOM.empty()) r.UOM = r.Unit;
  if (r.Version <= 0) r.Version = 1;
  if (r.Active == 0) r.Active = 1;
  if (!r.LaborGrade.empty()) {
    if (!(r.Hours > 0))
      return std::unexpected(validationError("las horas de mano de obra deben ser mayores que cero"));
    if (trim(r.ComponentID).empty()) r.ComponentID = "MO:" + r.LaborGrade;
    r.Cantidad = r.Hours;
    r.Unit = "h";
    r.LossFactor = 0;
  } else {
    if (trim(r.ComponentID).empty())
      return std::unexpected(validationError("el componente es obligatorio para un renglón de material"));
    if (!(r.Cantidad > 0))
      return std::unexpected(validationError("la cantidad del componente debe ser mayor que cero"));
    if (!(r.LossFactor >= 0 && r.LossFactor <= 1))
      return std::unexpected(
          validationError(fmt::format("la merma del componente va entre 0 y 1, y llegó {:.4f}", r.LossFactor)));
    r.Hours = 0;
  }
  // What the line names must exist, and a product may not contain itself:
  // its cost would be a loop the engine can only cut to nothing.
  TRY_VOID(costing::exigirProducto(db, r.ProductID));
  if (!r.LaborGrade.empty()) {
    TRY_VOID(costing::exigirGrado(db, r.LaborGrade));
  } else {
    TRY_VOID(costing::exigirProducto(db, trim(r.ComponentID)));
    TRY_VOID(exigirSinCiclo(db, r.ProductID, trim(r.ComponentID)));
  }
  auto x = db.exec(
      "INSERT INTO product_recipe (product_id, component_id, quantity, unit, uom, loss_factor, step_order, "
      "labor_grade, hours, version, active, batch_reference, yield_pct) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?) ON DUPLICATE KEY UPDATE quantity = VALUES(quantity), unit = VALUES(unit), uom = VALUES(uom), loss_factor = "
      "VALUES(loss_factor), labor_grade = VALUES(labor_grade), hours = VALUES(hours), version = VALUES(version), "
      "active = VALUES(active), batch_reference = VALUES(batch_reference), yield_pct = VALUES(yield_pct)",
      {r.ProductID, r.ComponentID, r.Cantidad, r.Unit, r.UOM, r.LossFactor, r.Step, r.LaborGrade, r.Hours, r.Version,
       r.Active, r.BatchReference, r.YieldPct});
  if (!x)
    return std::unexpected(costing::errorDe(x.error(), "guardar componente de receta: " + x.error().message()));
  return {};
}

Status borrarReceta(db::Executor& db, std::string_view producto, std::string_view componente, std::int64_t paso) {
  auto x = db.exec("DELETE FROM product_recipe WHERE product_id = ? AND component_id = ? AND step_order = ?",
                   {producto, componente, paso});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "borrar componente de receta: " + x.error().message()));
  return {};
}

Result<std::vector<CostRendimiento>> listarRendimientos(db::Executor& db, std::string_view entrada) {
  auto filas = db.query(
      "SELECT y.input_product_id, IFNULL((SELECT p.product_name FROM product_information p WHERE p.product_id = "
      "y.input_product_id ORDER BY p.id LIMIT 1), '') AS input_name, y.output_product_id, IFNULL((SELECT "
      "p.product_name FROM product_information p WHERE p.product_id = y.output_product_id ORDER BY p.id LIMIT 1), '') "
      "AS output_name, y.expected_pct, y.is_byproduct, y.notes, y.share_pct, y.byproduct_value FROM product_yield y WHERE "
      "y.input_product_id = ? "
      "ORDER BY y.expected_pct DESC",
      {entrada});
  if (!filas)
    return std::unexpected(costing::errorDe(
        filas.error(), fmt::format("leer rendimientos de {}: {}", entrada, filas.error().message())));
  std::vector<CostRendimiento> out;
  for (const auto& f : *filas)
    out.push_back(CostRendimiento{f["input_product_id"].text(), f["input_name"].text(), f["output_product_id"].text(),
                                  f["output_name"].text(), f["expected_pct"].real(), f["is_byproduct"].integer(),
                                  f["notes"].text(), f["share_pct"].real(), f["byproduct_value"].real()});
  return out;
}

Status guardarRendimiento(db::Executor& db, CostRendimiento r) {
  r.InputID = trim(r.InputID);
  r.OutputID = trim(r.OutputID);
  if (r.InputID.empty() || r.OutputID.empty())
    return std::unexpected(validationError("el producto de entrada y el de salida son obligatorios"));
  if (r.InputID == r.OutputID)
    return std::unexpected(validationError(
        "el producto de entrada y el de salida son el mismo: el rendimiento se calcularía sobre sí mismo"));
  if (!(r.Pct > 0) || r.Pct > 100)
    return std::unexpected(
        validationError(fmt::format("el rendimiento va entre 0 y 100 (72 = 72%), y llegó {:.2f}", r.Pct)));
  if (!(r.SharePct >= 0) || r.SharePct > 100)
    return std::unexpected(validationError(
        fmt::format("la parte del costo va entre 0 y 100 (80 = 80%), y llegó {:.2f}", r.SharePct)));
  if (!(r.ValorSubproducto >= 0) || r.ValorSubproducto >= 1e12)
    return std::unexpected(validationError("el valor del subproducto no puede ser negativo"));
  if (r.IsByproduct != 0 && r.SharePct > 0)
    return std::unexpected(validationError(
        "un subproducto vale lo que se fija por unidad: no lleva parte del costo de la entrada"));
  TRY_VOID(costing::exigirProducto(db, r.InputID));
  TRY_VOID(costing::exigirProducto(db, r.OutputID));
  // One input's outputs come out of it: together at most all of it, and
  // sharing at most all of its cost.
  auto otras = db.queryRow("SELECT IFNULL(SUM(expected_pct), 0) AS rinde, IFNULL(SUM(share_pct), 0) AS parte FROM "
                           "product_yield WHERE input_product_id = ? AND output_product_id <> ?",
                           {r.InputID, r.OutputID});
  if (!otras) return std::unexpected(costing::errorDe(otras.error(), "leer rendimientos: " + otras.error().message()));
  const double rinde = (*otras ? (**otras)["rinde"].real() : 0) + r.Pct,
               parte = (*otras ? (**otras)["parte"].real() : 0) + r.SharePct;
  if (rinde > 100 + 1e-9)
    return std::unexpected(validationError(fmt::format(
        "los rendimientos de {} sumarían {:.2f}%: de una entrada no sale más del 100%", r.InputID, rinde)));
  if (parte > 100 + 1e-9)
    return std::unexpected(validationError(fmt::format(
        "las partes del costo de {} sumarían {:.2f}%: no se reparte más del 100% de su costo", r.InputID, parte)));
  auto x = db.exec(
      "INSERT INTO product_yield (input_product_id, output_product_id, expected_pct, is_byproduct, notes, share_pct, "
      "byproduct_value) VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE expected_pct = VALUES(expected_pct), "
      "is_byproduct = VALUES(is_byproduct), notes = VALUES(notes), share_pct = VALUES(share_pct), byproduct_value = "
      "VALUES(byproduct_value)",
      {r.InputID, r.OutputID, r.Pct, r.IsByproduct, r.Notes, r.SharePct, r.ValorSubproducto});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "guardar rendimiento: " + x.error().message()));
  return {};
}

// The outputs of the input are read together: a main output's part of what
// the by-products leave of the input's cost, over its yield. With R = 100
// a kg, LOMO 72 % with share 80 and X3 20 % with share 20: LOMO 80 / 0.72 =
// 111.11 a kg and X3 20 / 0.20 = 100.00 a kg, 100.00 in all from 100.00.
Result<double> costoDeSalidaDeCorte(db::Executor& db, std::string_view entrada, std::string_view salida,
                                    double costoEntrada) {
  auto filas = db.query(
      "SELECT y.output_product_id, y.expected_pct, y.is_byproduct, y.share_pct, y.byproduct_value, IFNULL((SELECT "
      "p.price FROM product_information p WHERE p.product_id = y.output_product_id ORDER BY p.id LIMIT 1), 0) AS "
      "precio FROM product_yield y WHERE y.input_product_id = ?",
      {entrada});
  if (!filas) return std::unexpected(filas.error());
  struct Salida {
    std::string id;
    double rinde = 0, parte = 0, valor = 0, precio = 0;
    bool sub = false;
  };
  std::vector<Salida> todas;
  for (const auto& f : *filas)
    todas.push_back({f["output_product_id"].text(), f["expected_pct"].real() / 100, f["share_pct"].real() / 100,
                     f["byproduct_value"].real(), f["precio"].real(), f["is_byproduct"].integer() != 0});
  const auto it = std::find_if(todas.begin(), todas.end(), [&](const Salida& x) { return x.id == salida; });
  if (it == todas.end() || !(it->rinde > 0)) return 0.0;
  if (it->sub) return it->valor;
  // What the by-products are worth comes off the input's cost.
  double resto = costoEntrada;
  for (const auto& x : todas)
    if (x.sub) resto -= x.rinde * x.valor;
  resto = std::max(0.0, resto);
  double partes = 0, ventas = 0;
  for (const auto& x : todas)
    if (!x.sub) {
      partes += x.parte;
      ventas += x.rinde * x.precio;
    }
  double parte = 0;
  if (partes > 0)
    parte = it->parte / partes;
  else if (ventas > 0)
    parte = it->rinde * it->precio / ventas;
  else {
    // Neither shares nor prices: by quantity, each kilogram alike.
    double rinde = 0;
    for (const auto& x : todas)
      if (!x.sub) rinde += x.rinde;
    parte = rinde > 0 ? it->rinde / rinde : 0;
  }
  return resto * parte / it->rinde;
}

namespace costing {
ordered_json jsonReceta(const CostReceta& c) {
  return ordered_json{{"product_id", c.ProductID}, {"component_id", c.ComponentID}, {"nombre", c.Nombre},
                      {"cantidad", c.Cantidad},    {"unit", c.Unit},                {"uom", c.UOM},
                      {"unit_cost", c.UnitCost},   {"loss_factor", c.LossFactor},   {"total", c.Total},
                      {"step", c.Step},            {"version", c.Version},          {"active", c.Active},
                      {"batch_reference", c.BatchReference}, {"yield_pct", c.YieldPct},
                      {"labor_grade", c.LaborGrade}, {"hours", c.Hours}};
}

ordered_json jsonRendimiento(const CostRendimiento& c) {
  return ordered_json{{"input_id", c.InputID},   {"input_name", c.InputName}, {"output_id", c.OutputID},
                      {"output_name", c.OutputName}, {"pct", c.Pct},         {"is_byproduct", c.IsByproduct},
                      {"notes", c.Notes}, {"share_pct", c.SharePct}, {"byproduct_value", c.ValorSubproducto}};
}
}  // namespace costing

namespace {
using costing::jsonReceta;

void costRecipeGet(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto filas = listarReceta(*base, r.pathValue("id"));
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  ordered_json out = ordered_json::array();
  for (const auto& c : *filas) out.push_back(jsonReceta(c));
  costing::responderFilas(w, std::move(out));
}

void costYieldGet(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto filas = listarRendimientos(*base, r.pathValue("id"));
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  ordered_json out = ordered_json::array();
  for (const auto& c : *filas) out.push_back(costing::jsonRendimiento(c));
  costing::responderFilas(w, std::move(out));
}

void costRecipeSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  CostReceta c;
  // The loss is always a fraction (0.05 = 5 %), as the refusal message
  // says; a figure above 1 is refused, never guessed to be a percentage.
  c.LossFactor = decimalEstricto(r.formValue("loss_factor")).value_or(0);
  c.Step = costEnteroForm(r, "step_order");
  c.ProductID = trim(r.formValue("product_id"));
  c.ComponentID = trim(r.formValue("component_id"));
  c.LaborGrade = trim(r.formValue("labor_grade"));
  c.Unit = r.formValue("unit");
  c.Cantidad = parseMoney(r.formValue("quantity"));
  c.Hours = parseMoney(r.formValue("hours"));
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarReceta(*base, c); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Componente guardado", saveRedirect(r, "/cost"));
}

void costRecipeDelete(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto paso = costEntero(w, r, "step_order");
  if (!paso) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = borrarReceta(*base, r.formValue("product_id"), r.formValue("component_id"), *paso); !st)
    return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Componente borrado", saveRedirect(r, "/cost"));
}

void costYieldSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto pct = decimalEstricto(r.formValue("expected_pct"));
  if (!pct) return jsonError(w, "el rendimiento debe ser un número, por ejemplo 72", 400);
  CostRendimiento y;
  y.InputID = r.formValue("input_product_id");
  y.OutputID = r.formValue("output_product_id");
  y.Pct = *pct;
  y.IsByproduct = costEnteroForm(r, "is_byproduct");
  y.Notes = r.formValue("notes");
  // The share and the by-product's value, as people type numbers; blank 0.
  for (const auto& [campo, destino, nombre] :
       {std::tuple<const char*, double*, const char*>{"share_pct", &y.SharePct, "la parte del costo"},
        {"byproduct_value", &y.ValorSubproducto, "el valor del subproducto"}}) {
    const std::string texto = trim(r.formValue(campo));
    if (texto.empty()) continue;
    auto v = leerNumero(texto);
    if (!v) return jsonError(w, fmt::format("{} debe ser un número, por ejemplo 80", nombre), 400);
    *destino = *v;
  }
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarRendimiento(*base, y); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Rendimiento guardado", saveRedirect(r, "/cost"));
}

}  // namespace

namespace costing {
void registerRecipeRoutes(Server& s) {
  ruta(s, "GET /cost/product/{id}/recipe", costRecipeGet);
  ruta(s, "GET /cost/product/{id}/yield", costYieldGet);
  ruta(s, "POST /cost/recipe/save", costRecipeSave);
  ruta(s, "POST /cost/recipe/delete", costRecipeDelete);
  ruta(s, "POST /cost/yield/save", costYieldSave);
}
}  // namespace costing

}  // namespace kovra::web

// The costing engine: what one unit of a product costs in a month, and why.
// Gathering reads every input into one record and never fails (each gap is
// a warning and its figure stays 0); the calculation is pure. Each traced
// line also carries its share of one unit, so that the month close freezes
// per-unit figures whatever quantity was costed, and so that the lines
// explaining a sub-product (whose cost is already in the parent's material
// line) are kept for reading but not counted again.
#include <algorithm>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::int64_t kNivelesMaximos = 10;

std::optional<double> costoDe(db::Executor& db, std::string_view producto) {
  auto f = db.queryRow("SELECT cost FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1", {producto});
  if (!f || !*f || (**f)["cost"].isNull()) return std::nullopt;
  return (**f)["cost"].real();
}

std::string metodoDe(db::Executor& db, std::string_view producto) {
  auto f = db.queryRow("SELECT costing_method FROM product_cost_config WHERE product_id = ?", {producto});
  if (!f || !*f) return "PP";
  std::string m = (**f)["costing_method"].text();
  return trim(m).empty() ? "PP" : m;
}

struct SubCosto {
  std::vector<CostTrace> traces;
  std::vector<std::string> warnings;
  double final = 0;
};

SubCosto resolverCostoUnitarioProducto(db::Executor& db, std::string_view producto, std::string_view periodo,
                                       std::int64_t nivel, const std::string& ruta, double cantidad,
                                       const std::vector<std::string>& cadena) {
  SubCosto out;
  if (nivel > kNivelesMaximos) {
    out.warnings.push_back(fmt::format("BOM superó {} niveles en {}: posible ciclo, se corta", kNivelesMaximos, ruta));
    return out;
  }
  if (std::find(cadena.begin(), cadena.end(), producto) != cadena.end()) {
    out.warnings.push_back(fmt::format("ciclo en BOM detectado en {}: {} ya está en la ruta", ruta, producto));
    return out;
  }
  std::vector<std::string> sigue = cadena;
  sigue.emplace_back(producto);
  costInputs in = cargarCostInputs(db, producto, periodo, cantidad, nivel, std::move(sigue));
  CostBreakdown b = calcularCostoConNivel(nivel, ruta, in);
  out.traces = std::move(b.Traces);
  out.warnings = std::move(in.warnings);
  out.final = b.Final;
  return out;
}

// 2. The product's costing method, loss factor, assembly flag and cost
// centre (0: none).
std::int64_t leerConfiguracionCosteo(db::Executor& db, costInputs& in, std::string_view producto) {
  std::int64_t centro = 0;
  auto f = db.queryRow(
      "SELECT costing_method, IFNULL(loss_factor, 0) AS loss_factor, IFNULL(cost_center_id, 0) AS centro, "
      "IFNULL(is_assembled, 0) AS ensamblado FROM product_cost_config WHERE product_id = ?",
      {producto});
  if (!f) {
    in.warnings.push_back("no se pudo leer la configuración de costeo del producto: " + f.error().message());
  } else if (*f) {
    const db::Row& c = **f;
    if (const std::string m = c["costing_method"].text(); !trim(m).empty()) in.method = m;
    in.lossFactor = c["loss_factor"].real();
    centro = c["centro"].integer();
    in.assembled = c["ensamblado"].integer() != 0;
  }
  return centro;
}

// 3. The overhead of the product's cost centre: its rate per unit, else its
// rate per hour over the product's active routes.
void aplicarCentroDeCosto(db::Executor& db, costInputs& in, std::string_view producto, std::int64_t centro, double q) {
  auto f = db.queryRow(
      "SELECT code, overhead_rate_unit, overhead_rate_hour, IFNULL(active, 1) AS active FROM cost_center WHERE id = ?",
      {centro});
  if (!f) {
    in.warnings.push_back("no se pudo leer el centro de costo del producto: " + f.error().message());
  } else if (!*f) {
    in.warnings.push_back(
        fmt::format("el centro de costo {} configurado para el producto no existe: no se aplicó indirecto", centro));
  } else {
    const db::Row& c = **f;
    const std::string code = c["code"].text();
    if (c["active"].integer() == 0) {
      in.warnings.push_back(fmt::format("el centro de costo {} está inactivo: no se aplicó indirecto", code));
    } else if (c["overhead_rate_unit"].real() > 0) {
      in.overhead = c["overhead_rate_unit"].real();
    } else if (c["overhead_rate_hour"].real() > 0) {
      in.overhead = indirectoPorRuta(db, producto, q);
      if (!(in.overhead > 0))
        in.warnings.push_back(fmt::format(
            "el centro de costo {} tiene tarifa por hora pero no hay rutas de proceso activas para este producto: "
            "el indirecto saldrá en cero",
            code));
    }
  }
}

// 4. An assembled product carries its share of the month's depreciation.
void aplicarDepreciacion(db::Executor& db, costInputs& in, std::string_view producto, std::int64_t centro,
                         std::string_view periodo, double q) {
  const double d = depreciacionProductoPeriodo(db, producto, centro, periodo);
  if (d > 0)
    in.depreciation = d / q;
  else
    in.warnings.push_back(
        "el producto está marcado como ensamblado pero no hay activos fijos con cuota en este período: la "
        "depreciación saldrá en cero");
}

// 6-7. The recipe: labour lines become standard hours, the rest material
// components, their quantities in the component's base unit.
void leerReceta(db::Executor& db, costInputs& in, std::string_view producto, double q) {
  auto filas = db.query(
      "SELECT r.component_id, r.quantity, IFNULL(r.loss_factor, 0) AS loss_factor, r.step_order, "
      "IFNULL(r.labor_grade, '') AS labor_grade, IFNULL(r.hours, 0) AS hours, IFNULL(r.uom, '') AS uom, "
      "IFNULL((SELECT p.cost FROM product_information p WHERE p.product_id = r.component_id ORDER BY p.id LIMIT 1), "
      "0) AS costo FROM product_recipe r WHERE r.product_id = ? ORDER BY r.step_order, r.component_id",
      {producto});
  if (!filas) {
    if (in.method == "RECIPE")
      in.warnings.push_back("no se pudo leer la receta del producto: " + filas.error().message());
  } else {
    for (const auto& f : *filas) {
      const std::string grado = f["labor_grade"].text();
      if (!trim(grado).empty()) {
        // A recipe's hours are per unit of product; the entry carries the
        // hours of the whole quantity costed, as timesheet entries do, so
        // that dividing by the quantity gives the same figure per unit
        // whatever quantity is asked for (a sub-product is costed at the
        // quantity its parent consumes).
        in.recipeHours.push_back(costHora{grado, f["hours"].real() * q, tasaDeGrado(db, grado), 1});
      } else {
        costComponente c;
        c.ComponentID = f["component_id"].text();
        c.Cantidad = f["quantity"].real();
        c.UnitCost = f["costo"].real();
        c.LossFactor = f["loss_factor"].real();
        c.Step = f["step_order"].integer();
        c.UOM = f["uom"].text();
        in.components.push_back(std::move(c));
      }
    }
  }
  // 7. Components in their base unit.
  for (auto& c : in.components)
    if (!trim(c.UOM).empty()) c.Cantidad = cantidadEnUoMBase(db, c.ComponentID, c.UOM, c.Cantidad);
}

// 8. A component that is itself made here costs what its own inputs cost,
// one level down; its traces and warnings join this product's.
void costearSubproductos(db::Executor& db, costInputs& in, std::string_view periodo, std::int64_t nivel,
                         const std::vector<std::string>& cadena) {
  for (auto& c : in.components) {
    if (metodoDe(db, c.ComponentID) == "PP") continue;
    const std::string ruta = in.product + " > " + c.ComponentID;
    SubCosto sub = resolverCostoUnitarioProducto(db, c.ComponentID, periodo, nivel + 1, ruta, c.Cantidad, cadena);
    c.UnitCost = sub.final;
    c.SubLevel = 1;
    c.SubPath = ruta;
    for (auto& t : sub.traces) {
      t.Level = 1;
      t.Path = ruta + " > " + t.Component;
      t.PorUnidad = 0;
      in.subTraces.push_back(std::move(t));
    }
    for (auto& w : sub.warnings) in.warnings.push_back(std::move(w));
  }
}

// 10. A yield product costs the input it is cut from.
void aplicarRendimiento(db::Executor& db, costInputs& in, std::string_view producto, double q) {
  auto f = db.queryRow("SELECT input_product_id, expected_pct FROM product_yield WHERE output_product_id = ? LIMIT 1",
                       {producto});
  if (!f || !*f) {
    in.warnings.push_back("no hay rendimiento definido en product_yield para este producto");
  } else {
    in.yieldInput = (**f)["input_product_id"].text();
    in.yieldPct = (**f)["expected_pct"].real();
    // The output's part of the input's cost (costoDeSalidaDeCorte), as the
    // total of q output units at yield f: the material per unit is then
    // that part, never the whole input over each yield.
    if (auto costo = costoDe(db, in.yieldInput)) {
      auto unitario = costoDeSalidaDeCorte(db, in.yieldInput, producto, *costo);
      in.acquisitionTotal = unitario ? *unitario * q * std::min(in.yieldPct / 100, 1.0) : 0;
      if (!unitario) in.warnings.push_back("no se pudo repartir el costo del corte: " + unitario.error().message());
    } else
      in.warnings.push_back("el producto de entrada " + in.yieldInput + " no tiene costo en product_information");
  }
}

// 11. Labour hours: the recipe's standard hours win over the timesheet;
// else the month's costed hours (HOURS), else the timesheet's.
void leerHorasDeTrabajo(db::Executor& db, costInputs& in, std::string_view producto, std::string_view periodo) {
  const std::string mes = std::string(periodo) + "%";
  if (!in.recipeHours.empty()) {
    auto suma = db.scalar(
        "SELECT IFNULL(SUM(hours), 0) FROM cost_timesheet WHERE product_id = ? AND work_date LIKE ?", {producto, mes});
    if (suma && *suma && (**suma).real() > 0)
      in.labourNotes.push_back(fmt::format(
          "la receta ya define mano de obra estándar: se ignoraron {:.2f} h de cost_timesheet para no cobrarlas dos "
          "veces",
          (**suma).real()));
  } else {
    if (in.method == "HOURS") {
      // The product's own lines only: a sub-product's labour is already in
      // the cost of the component that carries it.
      auto filas = db.query(
          "SELECT grade, SUM(hours) AS horas, IFNULL(MAX(rate_used), 0) AS tasa FROM cost_component WHERE product_id "
          "= ? AND period = ? AND component = 'labor' AND level = 0 GROUP BY grade ORDER BY grade",
          {producto, periodo});
      if (filas)
        for (const auto& f : *filas)
          in.hours.push_back(costHora{f["grade"].text(), f["horas"].real(), f["tasa"].real(), 1});
    }
    if (in.hours.empty()) {
      auto filas = db.query(
          "SELECT grade, SUM(hours) AS horas FROM cost_timesheet WHERE product_id = ? AND work_date LIKE ? GROUP BY "
          "grade ORDER BY grade",
          {producto, mes});
      if (filas && !filas->empty()) {
        const auto tasas = tasasDeGrado(db);
        for (const auto& f : *filas) {
          const std::string g = f["grade"].text();
          auto it = tasas.find(g);
          in.hours.push_back(costHora{g, f["horas"].real(), it == tasas.end() ? 0 : it->second, 1});
        }
      }
    }
    if (in.method == "HOURS" && in.hours.empty())
      in.warnings.push_back("no hay horas en cost_timesheet para este producto en " + std::string(periodo));
  }
}

// 12. An imported product's expenses and the units they are spread over.
void leerGastosDeImportacion(db::Executor& db, costInputs& in, std::string_view producto) {
  auto f = db.queryRow(
      "SELECT IFNULL(i.freight, 0) + IFNULL(i.customs, 0) + IFNULL(i.insurance, 0) + IFNULL(i.other, 0) AS gastos, "
      "IFNULL(i.received_qty, 0) AS recibidas FROM import_cost i WHERE i.purchase_id = (SELECT d.purchase_id FROM "
      "product_purchase_details d WHERE d.product_id = ? ORDER BY d.id DESC LIMIT 1)",
      {producto});
  if (!f || !*f) {
    in.warnings.push_back("no hay gastos de importación registrados para este producto");
  } else {
    in.importExpenses = (**f)["gastos"].real();
    in.receivedUnits = (**f)["recibidas"].real();
    if (!(in.receivedUnits > 0))
      in.warnings.push_back("las unidades recibidas de la partida están en cero: la aduana no se pudo repartir");
  }
}

}  // namespace

costInputs cargarCostInputs(db::Executor& db, std::string_view producto, std::string_view periodo, double cantidad,
                            std::int64_t nivel, std::vector<std::string> cadena) {
  // The product, period and quantity.
  costInputs in;
  in.product = std::string(producto);
  in.period = std::string(periodo);
  in.quantity = cantidad > 0 ? cantidad : 1;
  if (cadena.empty()) cadena.emplace_back(producto);
  const double q = in.quantity;
  // Its costing settings.
  const std::int64_t centro = leerConfiguracionCosteo(db, in, producto);
  if (centro > 0) aplicarCentroDeCosto(db, in, producto, centro, q);
  if (in.assembled) aplicarDepreciacion(db, in, producto, centro, periodo, q);
  // Its acquisition cost.
  if (auto costo = costoDe(db, producto))
    in.acquisitionTotal = q * *costo;
  else if (in.method == "PP")
    in.warnings.push_back("el producto no tiene costo en product_information: no se pudo aplicar el método PP");
  leerReceta(db, in, producto, q);
  // Its sub-products' costs.
  costearSubproductos(db, in, periodo, nivel, cadena);
  // Warn of a recipe without components.
  if (in.method == "RECIPE" && in.components.empty())
    in.warnings.push_back("el producto está configurado como RECIPE pero no tiene componentes de material en product_recipe");
  if (in.method == "YIELD") aplicarRendimiento(db, in, producto, q);
  // The period's labour hours.
  leerHorasDeTrabajo(db, in, producto, periodo);
  // Import expenses.
  if (in.method == "IMPORT") leerGastosDeImportacion(db, in, producto);
  in.routeLabour = costoManoDeObraRuta(db, producto, q).value_or(0);
  return in;
}

CostBreakdown calcularCosto(const costInputs& in) {
  CostBreakdown b;
  b.ProductID = in.product;
  b.Periodo = in.period;
  b.Metodo = in.method;
  const double q = in.quantity > 0 ? in.quantity : 1;
  std::vector<std::string> avisos;
  auto traza = [&b](CostTrace t) { b.Traces.push_back(std::move(t)); };
  // Material, by method.
  if (in.method == "PP") {
    b.Material = in.acquisitionTotal / q;
    traza({"material", "costo promedio ponderado del kardex", 0, q, in.acquisitionTotal, "kardex", "", 0, "",
           b.Material});
  } else if (in.method == "RECIPE") {
    for (const auto& c : in.components) {
      const double importe = (1 + c.LossFactor) * c.Cantidad * c.UnitCost;
      b.Material += importe;
      traza({"material",
             fmt::format("{}: {:.4g} × {:.2f} con merma {:.2f}%", c.ComponentID, c.Cantidad, c.UnitCost,
                         c.LossFactor * 100),
             c.UnitCost, c.Cantidad, importe, "product_recipe", "", c.SubLevel, c.SubPath, importe});
    }
  } else if (in.method == "YIELD") {
    const double f = std::min(in.yieldPct / 100, 1.0);
    if (!(in.yieldPct > 0)) {
      avisos.push_back("no hay rendimiento definido para el producto de entrada: el costo saldrá sin repartir");
    } else {
      const double salida = q * f;
      if (!(salida > 0)) {
        avisos.push_back("el rendimiento deja unidades de salida en cero: no hay costo que repartir");
      } else {
        b.Material = in.acquisitionTotal / salida;
        traza({"material",
               fmt::format("rendimiento {:.2f}%: {} de entrada → {} de venta, costo total {:.2f}", f * 100, q, salida,
                           in.acquisitionTotal),
               in.acquisitionTotal, salida, b.Material, "product_yield + product_information.cost", "", 0, "",
               b.Material});
      }
    }
  } else if (in.method == "IMPORT") {
    b.Material = in.acquisitionTotal / q;
    traza({"material", "costo de adquisición de la partida", 0, q, b.Material, "product_purchase_details", "", 0, "",
           b.Material});
    if (in.importExpenses > 0) {
      if (!(in.receivedUnits > 0)) {
        avisos.push_back(
            "hay gastos de importación pero las unidades recibidas están en cero: no se pudieron repartir");
      } else {
        b.Customs = in.importExpenses / in.receivedUnits;
        traza({"customs",
               fmt::format("gastos de importación {:.2f} repartidos entre {} unidades recibidas", in.importExpenses,
                           in.receivedUnits),
               in.importExpenses, in.receivedUnits, b.Customs, "import_cost", "", 0, "", b.Customs});
      }
    }
  } else if (in.method != "HOURS") {
    b.Material = in.acquisitionTotal / q;
    avisos.push_back(
        fmt::format("método de costeo desconocido {}: se calculó solo el material de adquisición", quote(in.method)));
  }
  // Labour from the hours.
  const auto& horas = !in.recipeHours.empty() ? in.recipeHours : in.hours;
  double manoDeObra = 0;
  for (const auto& h : horas) {
    const double p = h.Productivity > 0 ? h.Productivity : 1;
    const double importe = h.Hours * h.HourlyRate * p;
    manoDeObra += importe;
    traza({"labor", fmt::format("{}: {:.2f} h × {:.2f} × {:.2f}", h.Grade, h.Hours, h.HourlyRate, p), h.HourlyRate,
           h.Hours, importe, "cost_timesheet", h.Grade, 0, "", importe / q});
  }
  b.Labor = manoDeObra / q;
  if (in.routeLabour > 0) {
    b.Labor += in.routeLabour;
    traza({"labor", fmt::format("mano de obra de ruta de proceso: {:.4f} por unidad", in.routeLabour), 0, 0,
           in.routeLabour, "process_route", "", 0, "", in.routeLabour});
  }
  if (in.lossFactor > 0 && b.Material > 0) {
    const double antes = b.Material;
    b.Material = (1 + in.lossFactor) * b.Material;
    b.LossFactor = in.lossFactor;
    const double diferencia = b.Material - antes;
    traza({"material", fmt::format("merma {:.2f}% sobre material", in.lossFactor * 100), 0, 0, diferencia,
           "product_cost_config / product_recipe", "", 0, "", diferencia});
  }
  b.Depreciation = in.depreciation;
  if (b.Depreciation > 0)
    traza({"depreciation", "depreciación prorrateada por unidad", 0, q, b.Depreciation, "fixed_asset", "", 0, "",
           b.Depreciation});
  b.Overhead = in.overhead;
  if (b.Overhead > 0)
    traza({"overhead", "indirecto por unidad", 0, q, b.Overhead, "cost_center", "", 0, "", b.Overhead});
  // The final cost, the sum of the parts.
  b.Final = b.Labor + b.Material + b.Depreciation + b.Overhead + b.Customs;
  traza({"final", "suma de componentes", 0, 0, b.Final, "", "", 0, "", 0});
  // The warnings.
  b.Advertencias = std::move(avisos);
  b.Advertencias.insert(b.Advertencias.end(), in.warnings.begin(), in.warnings.end());
  b.Advertencias.insert(b.Advertencias.end(), in.labourNotes.begin(), in.labourNotes.end());
  b.Traces.insert(b.Traces.end(), in.subTraces.begin(), in.subTraces.end());
  return b;
}

CostBreakdown calcularCostoConNivel(std::int64_t nivel, std::string_view ruta, const costInputs& in) {
  CostBreakdown b = calcularCosto(in);
  for (auto& t : b.Traces) {
    if (t.Level == 0) t.Level = nivel;
    if (t.Path.empty()) t.Path = std::string(ruta);
  }
  return b;
}

// A recalculation replaces the estimate only: the lines closed production
// orders wrote (source "orden:…") are the month's real cost and stay, and a
// component they cover takes no estimate beside them (the close removes the
// estimate the same way), so the same production freezes at the same cost
// whichever of "Calcular" and the close came first.
Status guardarComponentesCostoTx(db::Tx& tx, const CostBreakdown& b, std::string_view creado) {
  if (b.Traces.empty()) return {};
  if (auto d = tx.exec("DELETE FROM cost_component WHERE period = ? AND product_id = ? AND IFNULL(source_ref, '') NOT "
                       "LIKE 'orden:%'",
                       {b.Periodo, b.ProductID});
      !d)
    return std::unexpected(d.error());
  auto cubiertos = tx.query("SELECT component, MAX(line_no) AS ultima FROM cost_component WHERE period = ? AND "
                            "product_id = ? GROUP BY component",
                            {b.Periodo, b.ProductID});
  if (!cubiertos) return std::unexpected(cubiertos.error());
  // What is left after the delete is the orders': those components take no
  // estimate, and no line number of theirs is taken again.
  std::map<std::string, std::int64_t> lineas;
  for (const auto& f : *cubiertos) lineas[f["component"].text()] = f["ultima"].integer();
  const std::map<std::string, std::int64_t> deOrdenes = lineas;
  for (const auto& t : b.Traces) {
    if (t.Component == "final" || deOrdenes.contains(t.Component)) continue;
    const std::int64_t linea = ++lineas[t.Component];
    const bool mo = t.Component == "labor";
    auto x = tx.exec(
        "INSERT INTO cost_component (period, product_id, component, line_no, amount, quantity, unit_cost, grade, "
        "hours, rate_used, source_ref, created_at, level, unit_amount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)",
        {b.Periodo, b.ProductID, t.Component, linea, t.Importe, t.Cantidad, t.Tasa, mo ? t.Grade : std::string(),
         mo ? t.Cantidad : 0.0, t.Tasa, t.Fuente, creado, t.Level, t.PorUnidad});
    if (!x) return std::unexpected(x.error());
  }
  return {};
}

Result<CostBreakdown> calcularCostoDeProducto(db::Pool& db, std::string_view producto, std::string_view periodo,
                                              double cantidad, std::string_view creado) {
  // The month's state is read again inside the storing transaction: a close
  // committed after the caller's check cannot be followed by new lines.
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  TRY_VOID(costing::exigirMesAbierto(*tx, periodo, "recalcular"));
  TRY_VOID(costing::exigirProducto(*tx, producto));
  costInputs in = cargarCostInputs(*tx, producto, periodo, cantidad);
  CostBreakdown b = calcularCosto(in);
  b.ProductID = in.product;
  b.Periodo = in.period;
  b.Metodo = in.method;
  if (auto st = guardarComponentesCostoTx(*tx, b, creado); !st) return std::unexpected(st.error());
  if (auto st = tx->commit(); !st) return std::unexpected(st.error());
  return b;
}

}  // namespace kovra::web

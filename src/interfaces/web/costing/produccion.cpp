// Production orders: a product's active recipe planned for a quantity, the
// real consumption recorded line by line (which fixes each line's unit cost
// at that moment), and the close. The close is one orchestrated command: in
// one transaction it writes the order's real cost into the month's cost
// lines, takes the materials out of stock, puts the produced quantity in and
// marks the order closed — the status change is conditional, so a close sent
// twice moves stock once.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/json/json.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

// The quantity columns keep ten whole digits.
constexpr double kCantidadMaxima = 1e10;

// The stock movements of an order carry this reference type and the order id.
constexpr std::string_view kReferencia = "production_order";

ProductionOrder ordenDeFila(const db::Row& f) {
  ProductionOrder o;
  o.ID = f["id"].integer();
  o.Code = f["code"].text();
  o.ProductID = f["product_id"].text();
  o.Quantity = f["quantity"].real();
  o.Periodo = f["period"].text();
  o.RouteID = f["route_id"].isNull() ? 0 : f["route_id"].integer();
  o.Status = f["status"].text();
  o.StartedAt = f["started_at"].text();
  o.ClosedAt = f["closed_at"].text();
  o.CreatedBy = f["created_by"].text();
  o.CreatedAt = f["created_at"].text();
  return o;
}

// A product's `cost` as a number; 0 when it is no product or no number.
double costoDeProducto(db::Executor& db, std::string_view codigo) {
  auto f = db.queryRow("SELECT cost FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1", {codigo});
  if (!f || !*f || (**f)["cost"].isNull()) return 0;
  return decimalEstricto((**f)["cost"].text()).value_or(0);
}

// A closed order's real cost of a component replaces what the costing
// engine estimated for the product and month: the month close adds up every
// line of the month, and the estimate beside the real cost would count the
// component twice (an estimate of 6 a unit and a real 6 froze as 12).
// Lines of other orders stay: together they give the month's average.
[[nodiscard]] Status quitarEstimacionTx(db::Executor& db, std::string_view periodo, std::string_view producto,
                                        std::string_view componente) {
  auto d = db.exec(
      "DELETE FROM cost_component WHERE period = ? AND product_id = ? AND component = ? AND IFNULL(source_ref, '') "
      "NOT LIKE 'orden:%'",
      {periodo, producto, componente});
  if (!d) return std::unexpected(d.error());
  return {};
}

// The next free line number of a product's cost lines of one component in
// one month, so an order's lines never meet the lines already there.
Result<std::int64_t> siguienteLinea(db::Executor& db, std::string_view periodo, std::string_view producto,
                                    std::string_view componente) {
  auto n = db.scalar(
      "SELECT IFNULL(MAX(line_no), 0) FROM cost_component WHERE period = ? AND product_id = ? AND component = ?",
      {periodo, producto, componente});
  if (!n) return std::unexpected(n.error());
  return (*n ? (**n).integer() : 0) + 1;
}

}  // namespace

Result<std::vector<ProductionOrder>> listarOrdenes(db::Executor& db) {
  auto filas = db.query(
      "SELECT id, code, product_id, quantity, period, route_id, status, started_at, closed_at, created_by, "
      "created_at FROM production_order ORDER BY created_at DESC, id DESC");
  if (!filas)
    return std::unexpected(costing::errorDe(filas.error(), "leer órdenes de producción: " + filas.error().message()));
  std::vector<ProductionOrder> out;
  for (const auto& f : *filas) out.push_back(ordenDeFila(f));
  return out;
}

Result<std::vector<ProductionOrderLine>> listarLineasOrden(db::Executor& db, std::int64_t orden) {
  auto filas = db.query(
      "SELECT id, order_id, component_id, IFNULL(planned_qty, 0) AS planned_qty, IFNULL(actual_qty, 0) AS "
      "actual_qty, IFNULL(unit_cost, 0) AS unit_cost, IFNULL(labor_grade, '') AS labor_grade, IFNULL(hours, 0) AS "
      "hours FROM production_order_line WHERE order_id = ? ORDER BY id",
      {orden});
  if (!filas)
    return std::unexpected(costing::errorDe(
        filas.error(), fmt::format("leer líneas de orden {}: {}", orden, filas.error().message())));
  std::vector<ProductionOrderLine> out;
  for (const auto& f : *filas) {
    ProductionOrderLine l;
    l.ID = f["id"].integer();
    l.OrderID = f["order_id"].integer();
    l.ComponentID = f["component_id"].text();
    l.PlannedQty = f["planned_qty"].real();
    l.ActualQty = f["actual_qty"].real();
    l.UnitCost = f["unit_cost"].real();
    l.LaborGrade = f["labor_grade"].text();
    l.Hours = f["hours"].real();
    out.push_back(std::move(l));
  }
  return out;
}

Result<std::int64_t> crearOrdenDesdeReceta(db::Pool& db, std::string_view usuario, std::string_view ahora,
                                           ProductionOrder o) {
  o.Code = trim(o.Code);
  o.ProductID = trim(o.ProductID);
  if (o.Code.empty()) return std::unexpected(validationError("el código de la orden es obligatorio"));
  if (o.ProductID.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  if (!(o.Quantity > 0)) return std::unexpected(validationError("la cantidad debe ser mayor que cero"));
  if (!(o.Quantity < kCantidadMaxima))
    return std::unexpected(validationError("la cantidad a producir es demasiado grande"));
  // The columns hold these lengths; a longer text would not be the one typed.
  if (o.Code.size() > 40) return std::unexpected(validationError("el código de la orden no puede pasar de 40 caracteres"));
  if (o.ProductID.size() > 100) return std::unexpected(validationError("el código del producto es demasiado largo"));
  // The order's cost month is a month: its close writes the month's cost
  // lines, which no other text would ever be summed into.
  auto periodo = periodoValidado(o.Periodo, ahora.substr(0, 7));
  if (!periodo) return std::unexpected(periodo.error());
  o.Periodo = *periodo;
  if (auto n = db.scalar("SELECT COUNT(*) FROM production_order WHERE code = ?", {o.Code}); n && *n && (**n).integer() > 0)
    return std::unexpected(validationError("ya existe una orden con el código " + o.Code));
  auto receta = listarReceta(db, o.ProductID);
  if (!receta) return std::unexpected(receta.error());
  if (receta->empty())
    return std::unexpected(validationError(fmt::format(
        "el producto {} no tiene receta activa: no se puede planificar la orden", o.ProductID)));
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  // A closed cost month takes no new orders: their close would write cost
  // lines beside a snapshot that no longer adds up to them.
  TRY_VOID(costing::exigirMesAbierto(*tx, o.Periodo, "crear órdenes en él"));
  auto ins = tx->exec(
      "INSERT INTO production_order (code, product_id, quantity, period, status, created_by, created_at) VALUES (?, "
      "?, ?, ?, 'abierta', ?, ?)",
      {o.Code, o.ProductID, o.Quantity, o.Periodo, usuario, ahora});
  if (!ins) return std::unexpected(costing::errorDe(ins.error(), "crear orden: " + ins.error().message()));
  const std::int64_t id = ins->lastInsertId;
  for (const auto& l : *receta) {
    const bool manoDeObra = !trim(l.LaborGrade).empty();
    // A listed labour line carries its hours as its quantity.
    const double plan = manoDeObra ? o.Quantity * l.Hours : l.Cantidad * o.Quantity;
    auto x = tx->exec(
        "INSERT INTO production_order_line (order_id, component_id, planned_qty, actual_qty, unit_cost, "
        "labor_grade, hours) VALUES (?, ?, ?, 0, 0, ?, 0)",
        {id, l.ComponentID, plan, l.LaborGrade});
    if (!x) return std::unexpected(costing::errorDe(x.error(), "crear línea de orden: " + x.error().message()));
  }
  if (auto st = tx->commit(); !st) return std::unexpected(st.error());
  return id;
}

Status registrarConsumoReal(db::Executor& db, std::int64_t orden, std::int64_t linea, double cantidad) {
  // A quantity consumed is never below nothing.
  if (!(cantidad >= 0)) return std::unexpected(validationError("la cantidad real no puede ser negativa"));
  auto st = db.queryRow("SELECT status, period FROM production_order WHERE id = ?", {orden});
  if (!st) return std::unexpected(costing::errorDe(st.error(), "leer orden: " + st.error().message()));
  if (!*st) return std::unexpected(Error(fmt::format("la orden {} no existe", orden), ErrorKind::NotFound, 404));
  if ((**st)["status"].text() == "cerrada")
    return std::unexpected(
        validationError(fmt::format("la orden {} está cerrada: no se puede registrar consumo", orden)));
  // The line must be one of the order's: a consumption that changes nothing
  // is no consumption recorded.
  auto c = db.scalar("SELECT component_id FROM production_order_line WHERE id = ? AND order_id = ?", {linea, orden});
  if (!c) return std::unexpected(costing::errorDe(c.error(), "leer línea: " + c.error().message()));
  if (!*c)
    return std::unexpected(
        Error(fmt::format("la línea {} no pertenece a la orden {}", linea, orden), ErrorKind::NotFound, 404));
  // A closed cost month keeps the consumption its snapshot froze.
  TRY_VOID(costing::exigirMesAbierto(db, (**st)["period"].text(), "registrar consumo"));
  const std::string componente = (**c).text();
  const double costo = componente.empty() ? 0 : costoDeProducto(db, componente);
  auto x = db.exec("UPDATE production_order_line SET actual_qty = ?, unit_cost = ? WHERE id = ? AND order_id = ?",
                   {cantidad, costo, linea, orden});
  if (!x) return std::unexpected(costing::errorDe(x.error(), "registrar consumo: " + x.error().message()));
  return {};
}

// The cost in force of a component on `fecha`: the weighted average in
// bolívares of what is on hand, else (nothing on hand) the catalogue cost,
// the average or the last purchase cost.
Result<double> costoEnVigorTx(db::Tx& tx, std::int64_t pid, std::string_view componente, std::string_view fecha) {
  if (pid == 0) return costoDeProducto(tx, componente);
  ASSIGN_OR_RETURN(const ValorInventario v, valorInventarioTx(tx, pid, std::string(fecha)));
  if (v.cantidad > 0 && v.valor > 0) return v.promedio();
  return costoSinExistencias(tx, pid);
}

Result<double> cerrarOrdenProduccionTx(db::Tx& tx, std::int64_t orden, std::string_view ahora,
                                       std::vector<ConsumoDelPlan>* delPlan) {
  auto f = tx.queryRow("SELECT code, product_id, quantity, period, status FROM production_order WHERE id = ?", {orden});
  if (!f)
    return std::unexpected(
        costing::errorDe(f.error(), fmt::format("orden {} no encontrada: {}", orden, f.error().message())));
  if (!*f)
    return std::unexpected(
        Error(fmt::format("orden {} no encontrada: no existe", orden), ErrorKind::Validation, 400));
  const std::string code = (**f)["code"].text(), producto = (**f)["product_id"].text(),
                    periodo = (**f)["period"].text();
  const double cantidad = (**f)["quantity"].real();
  if ((**f)["status"].text() == "cerrada")
    return std::unexpected(validationError(fmt::format("la orden {} ya está cerrada", code)));
  // A closed cost month keeps the lines it froze: the order's real cost
  // would land beside a snapshot that no longer adds up to it.
  TRY_VOID(costing::exigirMesAbierto(tx, periodo, "cerrar la orden"));
  auto lineas = listarLineasOrden(tx, orden);
  if (!lineas) return std::unexpected(lineas.error());
  const std::string ref = "orden:" + code;
  const std::string fecha(ahora.substr(0, 10));
  auto guardar = [](const Error& e) { return costing::errorDe(e, "guardar componente de costo: " + e.message()); };
  auto stock = [](const Error& e) { return costing::errorDe(e, "mover inventario de la orden: " + e.message()); };
  // Material lines numbered after the other orders' lines.
  if (!lineas->empty())
    if (auto st = quitarEstimacionTx(tx, periodo, producto, "material"); !st)
      return std::unexpected(guardar(st.error()));
  auto primera = siguienteLinea(tx, periodo, producto, "material");
  if (!primera) return std::unexpected(guardar(primera.error()));
  const auto almacenes = almacenesDe(tx);
  double total = 0, manoDeObra = 0;
  std::int64_t n = *primera;
  for (const auto& l : *lineas) {
    const bool esManoDeObra = !trim(l.LaborGrade).empty();
    const bool registrada = l.ActualQty > 0;
    const double q = registrada ? l.ActualQty : l.PlannedQty;
    // A material line's cost: the one fixed when its consumption was
    //    recorded, else the component's cost in force today; the amount to
    //    the cent, as the stock's exit is valued.
    const std::int64_t pidLinea = esManoDeObra ? 0 : idInternoProducto(tx, l.ComponentID);
    double unitarioLinea = l.UnitCost;
    if (!esManoDeObra && !(unitarioLinea > 0) && q > 0) {
      auto c = costoEnVigorTx(tx, pidLinea, l.ComponentID, fecha);
      if (!c) return std::unexpected(stock(c.error()));
      unitarioLinea = *c;
    }
    const double importe = esManoDeObra ? l.UnitCost * q : round2(unitarioLinea * q);
    if (!esManoDeObra && !registrada && q > 0 && delPlan)
      delPlan->push_back(ConsumoDelPlan{l.ComponentID, q, unitarioLinea, importe});
    auto x = tx.exec(
        "INSERT INTO cost_component (period, product_id, component, line_no, amount, quantity, unit_cost, grade, "
        "hours, rate_used, source_ref, created_at) VALUES (?, ?, 'material', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {periodo, producto, n++, importe, q, unitarioLinea, l.LaborGrade, q, unitarioLinea, ref, ahora});
    if (!x) return std::unexpected(guardar(x.error()));
    total += importe;
    if (esManoDeObra) {
      // A labour line's quantity is its hours, priced at the grade's rate.
      manoDeObra += tasaDeGrado(tx, l.LaborGrade) * q;
      continue;
    }
    // The material leaves the stock of its kind's default warehouse valued
    // at what the order charges for it; a component that is no product, or
    // a service, moves nothing.
    if (!(q > 0)) continue;
    if (pidLinea == 0) continue;
    const std::string tipo = tipoItemDeProducto(tx, pidLinea);
    if (!itemMueveStock(tipo)) continue;
    if (auto st = insertarMovimientoValoradoTx(tx, "consumo", pidLinea,
                                               almacenPorDefecto(almacenes, tipoAlmacenDeItem(tipo)), kReferencia,
                                               orden, q, unitarioLinea, unitarioLinea, code, fecha);
        !st)
      return std::unexpected(stock(st.error()));
  }
  // The labour to the cent, as every amount stored.
  manoDeObra = round2(manoDeObra);
  if (manoDeObra > 0) {
    if (auto st = quitarEstimacionTx(tx, periodo, producto, "labor"); !st)
      return std::unexpected(guardar(st.error()));
    auto linea = siguienteLinea(tx, periodo, producto, "labor");
    if (!linea) return std::unexpected(guardar(linea.error()));
    auto x = tx.exec(
        "INSERT INTO cost_component (period, product_id, component, line_no, amount, quantity, unit_cost, grade, "
        "hours, rate_used, source_ref, created_at) VALUES (?, ?, 'labor', ?, ?, 0, 0, ?, 0, 0, ?, ?)",
        {periodo, producto, *linea, manoDeObra, ref, ref, ahora});
    if (!x) return std::unexpected(guardar(x.error()));
    total += manoDeObra;
  }
  total = round2(total);
  const double unitario = cantidad > 0 ? total / cantidad : total;
  // The produced quantity enters at the order's real unit cost: its value
  // in stock is the order's total.
  const std::int64_t pid = idInternoProducto(tx, producto);
  if (pid == 0)
    return std::unexpected(validationError(fmt::format(
        "el producto {} no existe en el catálogo: no se puede dar entrada a lo producido", producto)));
  if (const std::string tipo = tipoItemDeProducto(tx, pid); itemMueveStock(tipo) && cantidad > 0)
    if (auto st = insertarMovimientoValoradoTx(tx, "adjustment_add", pid,
                                               almacenPorDefecto(almacenes, tipoAlmacenDeItem(tipo)), kReferencia,
                                               orden, cantidad, unitario, unitario, code, fecha);
        !st)
      return std::unexpected(stock(st.error()));
  // The claim: only an open order closes, so a second close meets 0 rows.
  auto u = tx.exec("UPDATE production_order SET status = 'cerrada', closed_at = ? WHERE id = ? AND status <> 'cerrada'",
                   {ahora, orden});
  if (!u) return std::unexpected(costing::errorDe(u.error(), "cerrar orden: " + u.error().message()));
  if (u->rowsAffected != 1) return std::unexpected(validationError(fmt::format("la orden {} ya está cerrada", code)));
  // Each closed order's lines share one unit of the month's production of
  // the product: spread over the quantity of all its closed orders, so the
  // month close adds them up to the average real unit cost. The division is
  // a real one: the database keeps whole figures as integers (4.00 of sugar
  // over 10 loaves is 0.40 a loaf, not 0).
  auto reparto = tx.exec(
      "UPDATE cost_component SET unit_amount = CAST(amount AS REAL) / (SELECT SUM(quantity) FROM production_order WHERE "
      "product_id = ? AND period = ? AND status = 'cerrada') WHERE period = ? AND product_id = ? AND source_ref LIKE "
      "'orden:%' AND (SELECT SUM(quantity) FROM production_order WHERE product_id = ? AND period = ? AND status = "
      "'cerrada') > 0",
      {producto, periodo, periodo, producto, producto, periodo});
  if (!reparto) return std::unexpected(guardar(reparto.error()));
  return unitario;
}

namespace {

ordered_json jsonOrden(const ProductionOrder& o) {
  return ordered_json{{"id", o.ID},           {"code", o.Code},           {"product_id", o.ProductID},
                      {"quantity", o.Quantity}, {"period", o.Periodo},    {"route_id", o.RouteID},
                      {"status", o.Status},   {"started_at", o.StartedAt}, {"closed_at", o.ClosedAt},
                      {"created_by", o.CreatedBy}, {"created_at", o.CreatedAt}};
}

ordered_json jsonLinea(const ProductionOrderLine& l) {
  return ordered_json{{"id", l.ID},
                      {"order_id", l.OrderID},
                      {"component_id", l.ComponentID},
                      {"planned_qty", l.PlannedQty},
                      {"actual_qty", l.ActualQty},
                      {"unit_cost", l.UnitCost},
                      {"labor_grade", l.LaborGrade},
                      {"hours", l.Hours}};
}

void costProductionView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto ordenes = listarOrdenes(*base);
  if (!ordenes) return jsonErrorDe(w, ordenes.error(), 500);
  ordered_json l = ordered_json::array();
  for (const auto& o : *ordenes) l.push_back(jsonOrden(o));
  PageData d;
  d["Title"] = "Órdenes de producción";
  d["Module"] = "cost";
  d["Ordenes"] = nlohmann::json::parse(l.dump());
  d["Hoy"] = today(s);
  d["Periodo"] = today(s).substr(0, 7);
  render(s, w, r, "cost_production.html", std::move(d));
}

void costProductionData(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto ordenes = listarOrdenes(*base);
  if (!ordenes) return jsonErrorDe(w, ordenes.error(), 500);
  ordered_json l = ordered_json::array();
  for (const auto& o : *ordenes) l.push_back(jsonOrden(o));
  costing::responderFilas(w, std::move(l));
}

void costProductionLinesData(Server& s, http::Request& r, http::Response& w) {
  const std::string v = trim(r.pathValue("id"));
  if (v.empty()) return jsonError(w, "falta id", 400);
  auto id = enteroExacto(v.front() == '+' ? v.substr(1) : v);
  if (!id) return jsonError(w, fmt::format("id debe ser un número, llegó {}", quote(v)), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto lineas = listarLineasOrden(*base, *id);
  if (!lineas) return jsonErrorDe(w, lineas.error(), 500);
  ordered_json l = ordered_json::array();
  for (const auto& x : *lineas) l.push_back(jsonLinea(x));
  costing::responderFilas(w, std::move(l));
}

void costProductionSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  ProductionOrder o;
  o.Code = trim(r.formValue("code"));
  o.ProductID = trim(r.formValue("product_id"));
  o.Quantity = leerNumero(r.formValue("quantity")).value_or(0);
  o.Periodo = trim(r.formValue("period"));
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto id = crearOrdenDesdeReceta(*base, costing::usuarioDe(s, r), now(s), o);
  if (!id) return jsonErrorDe(w, id.error(), 400);
  ordered_json out;
  out["id"] = *id;
  out["msg"] = "Orden creada";
  out["redirect"] = saveRedirect(r, "/cost/production");
  out["status"] = 1;
  writeJSON(w, out);
}

void costProductionConsume(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto orden = costEntero(w, r, "order_id");
  if (!orden) return;
  auto linea = costEntero(w, r, "linea_id");
  if (!linea) return;
  auto q = leerNumero(r.formValue("actual_qty"));
  if (!q || trim(r.formValue("actual_qty")).empty()) return jsonError(w, "la cantidad real debe ser un número", 400);
  if (!(std::fabs(*q) < kCantidadMaxima)) return jsonError(w, "la cantidad real es demasiado grande", 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = registrarConsumoReal(*base, *orden, *linea, *q); !st) return jsonErrorDe(w, st.error());
  costing::responderGuardado(w, "Consumo registrado", std::nullopt);
}

std::string empresaDe(const http::Request& r) {
  auto sc = scopeOf(r);
  return (sc && !sc->tenant.empty()) ? sc->tenant : "default";
}

// What the close of an order gave: its real unit cost and the lines taken
// as planned (no consumption recorded).
struct OrdenCerrada {
  double costoUnitario = 0;
  std::vector<ConsumoDelPlan> delPlan;
};

nlohmann::json planJSON(const std::vector<ConsumoDelPlan>& delPlan) {
  nlohmann::json plan = nlohmann::json::array();
  for (const auto& d : delPlan)
    plan.push_back({{"component_id", d.ComponentID}, {"quantity", d.Cantidad}, {"unit_cost", d.CostoUnitario},
                    {"amount", d.Importe}});
  return plan;
}

// "costos.orden.cerrar": the close in the writer's transaction; its figures
// go back to the submitter and are kept as the reply a repeat is answered
// with.
Result<orchestrator::SalidaEjecutor> ejecutarCierreOrden(db::Tx& tx, const orchestrator::Entrada& e) {
  auto p = kovra::json::parseOrDiscarded(e.Parametros);
  if (!p.is_object() || !p.contains("order_id") || !p["order_id"].is_number_integer() || !p.contains("ahora") ||
      !p["ahora"].is_string())
    return std::unexpected(Error("parámetros del cierre de orden ilegibles"));
  const std::int64_t orden = p["order_id"].get<std::int64_t>();
  OrdenCerrada c;
  ASSIGN_OR_RETURN(c.costoUnitario, cerrarOrdenProduccionTx(tx, orden, p["ahora"].get<std::string>(), &c.delPlan));
  std::string salida = nlohmann::json{{"costo_unitario", c.costoUnitario}, {"tomado_del_plan", planJSON(c.delPlan)}}.dump();
  devolver(e, std::move(c));
  return orchestrator::SalidaEjecutor{orden, std::move(salida)};
}

// The close goes to the company's single writer. The key is the user and
// the whole posted form with its one-time value: a retried submission is
// answered with the first close's reply, a new close of a closed order is
// refused by the conditional status change.
void costProductionClose(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto orden = costEntero(w, r, "order_id");
  if (!orden) return;
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = sess ? sess->Username : std::string();
  orchestrator::Entrada e;
  e.Empresa = empresaDe(r);
  e.Tabla = "production_order";
  e.Modulo = "costos";
  e.Accion = "update";
  e.RegistroID = std::to_string(*orden);
  e.Clave = claveUnaVez("orden-produccion-cierre", sess ? sess->UserID : std::string(), r.form());
  // A form without the one-time value (a script) is its own submission.
  if (e.Clave.empty()) e.Clave = fmt::format("orden-produccion-cierre:{}:{}", *orden, randomHex(16));
  e.Usuario = usuario;
  e.IP = clientIP(&r);
  const nlohmann::json params{{"order_id", *orden}, {"ahora", now(s)}};
  const auto devuelto = adjuntarEnvio(e, Devuelto<OrdenCerrada>{});
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, "costos.orden.cerrar",
                             params.dump(), std::move(e));
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error(), 400);
  }
  // The close's figures; a repeat's from the reply it kept.
  ordered_json out;
  if (const OrdenCerrada* c = devuelto->tras(*res)) {
    out["costo_unitario"] = c->costoUnitario;
    // The lines without a recorded consumption, taken as planned.
    out["consumo_del_plan"] = ordered_json(planJSON(c->delPlan));
  } else {
    auto salida = kovra::json::parseOrDiscarded(res->Salida);
    out["costo_unitario"] =
        salida.is_object() && salida.contains("costo_unitario") && salida["costo_unitario"].is_number()
            ? salida["costo_unitario"].get<double>()
            : 0;
    out["consumo_del_plan"] =
        salida.is_object() && salida.contains("tomado_del_plan") && salida["tomado_del_plan"].is_array()
            ? ordered_json(salida["tomado_del_plan"])
            : ordered_json::array();
  }
  out["msg"] = "Orden cerrada";
  out["redirect"] = saveRedirect(r, "/cost/production");
  out["status"] = 1;
  writeJSON(w, out);
}

}  // namespace

void registerProductionRoutes(Server& s) {
  ruta(s, "GET /cost/production", costProductionView);
  ruta(s, "GET /cost/production/data", costProductionData);
  ruta(s, "GET /cost/production/{id}/lines", costProductionLinesData);
  ruta(s, "GET /cost/production/{id}/lines/data", costProductionLinesData);
  ruta(s, "POST /cost/production/save", costProductionSave);
  ruta(s, "POST /cost/production/{id}/consume", costProductionConsume);
  ruta(s, "POST /cost/production/{id}/close", costProductionClose);
}

void registerCostingCommands(Server& s) {
  comandoConSalida(s, "costos.orden.cerrar", [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarCierreOrden(tx, e);
  });
}

}  // namespace kovra::web

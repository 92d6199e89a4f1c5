// The three read-only cost reports: cost against price and margin per
// product, the cost of sales of a period from its frozen snapshot, and the
// snapshot reconciled with the kardex exits of the same period (do they
// agree, and which product differs most). They write nothing.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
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

// The kardex's outgoing movement types.
constexpr const char* kTiposSalida = "('sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out')";

}  // namespace

Result<std::int64_t> strconvAtoiParse(std::string_view texto) {
  if (texto.empty()) return 0;
  for (char c : texto)
    if (c < '0' || c > '9') return std::unexpected(validationError("no es un número"));
  auto n = enteroExacto(texto);
  if (!n) return std::unexpected(validationError("no es un número"));
  return *n;
}

std::string timeNowFormat(const Server& s) { return today(s).substr(0, 7); }

Result<std::vector<CostoMargen>> listarCostoMargen(db::Executor& db, std::int64_t lista) {
  auto falla = [](const Error& e) { return costing::errorDe(e, "leer informe de costo vs precio: " + e.message()); };
  auto filas = lista > 0
                   ? db.query(
                         "SELECT p.product_id, IFNULL(p.product_name, '') AS product_name, IFNULL(p.cost, 0) AS cost, "
                         "IFNULL(l.price, 0) AS price FROM product_information p LEFT JOIN product_price_list l ON "
                         "l.product_id = p.product_id AND l.price_list_id = ? WHERE p.status = 1 ORDER BY p.product_id",
                         {lista})
                   : db.query(
                         "SELECT p.product_id, IFNULL(p.product_name, '') AS product_name, IFNULL(p.cost, 0) AS cost, "
                         "0 AS price FROM product_information p WHERE p.status = 1 ORDER BY p.product_id");
  if (!filas) return std::unexpected(falla(filas.error()));
  std::vector<CostoMargen> out;
  for (const auto& f : *filas) {
    CostoMargen m;
    m.ProductID = f["product_id"].text();
    m.ProductName = f["product_name"].text();
    m.Costo = f["cost"].real();
    m.Precio = f["price"].real();
    // A product without a price shows no margin, not a negative one.
    if (m.Precio > 0) {
      m.Margen = m.Precio - m.Costo;
      m.MargenPct = m.Margen / m.Precio * 100;
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<CostoVentasPeriodo> costoVentasDesdeSnapshot(db::Executor& db, std::string_view periodo) {
  auto f = db.queryRow(
      "SELECT COUNT(*) AS n, IFNULL(SUM(final_cost), 0) AS total, IFNULL(SUM(material), 0) AS material, "
      "IFNULL(SUM(labor), 0) AS labor, IFNULL(SUM(depreciation), 0) AS depr, IFNULL(SUM(overhead), 0) AS overhead, "
      "IFNULL(SUM(customs), 0) AS customs FROM cost_snapshot WHERE period = ?",
      {periodo});
  if (!f)
    return std::unexpected(costing::errorDe(
        f.error(), fmt::format("leer costo de ventas de {}: {}", periodo, f.error().message())));
  CostoVentasPeriodo c;
  c.Periodo = std::string(periodo);
  if (*f) {
    const db::Row& r = **f;
    c.Productos = r["n"].integer();
    c.CostoTotal = r["total"].real();
    c.CostoMaterial = r["material"].real();
    c.CostoLabor = r["labor"].real();
    c.CostoDepr = r["depr"].real();
    c.CostoIndirect = r["overhead"].real();
    c.CostoAduana = r["customs"].real();
  }
  return c;
}

Result<SalidaKardexPeriodo> salidasKardexPeriodo(db::Executor& db, std::string_view periodo) {
  auto f = db.queryRow(std::string("SELECT COUNT(*) AS n, IFNULL(SUM(IFNULL(unit_cost, 0) * quantity), 0) AS valor "
                                   "FROM stock_movement WHERE movement_type IN ") +
                           kTiposSalida + " AND substr(CAST(date AS CHAR), 1, ?) = ?",
                       {static_cast<std::int64_t>(periodo.size()), periodo});
  if (!f)
    return std::unexpected(costing::errorDe(
        f.error(), fmt::format("leer salidas de kardex de {}: {}", periodo, f.error().message())));
  SalidaKardexPeriodo k;
  k.Periodo = std::string(periodo);
  if (*f) {
    k.Movimientos = (**f)["n"].integer();
    k.ValorTotal = (**f)["valor"].real();
  }
  return k;
}

Result<ConciliacionCostoKardex> conciliarCostoKardex(db::Executor& db, std::string_view periodo) {
  ConciliacionCostoKardex c;
  c.Periodo = std::string(periodo);
  auto ventas = costoVentasDesdeSnapshot(db, periodo);
  if (!ventas) return std::unexpected(ventas.error());
  c.CostoSnapshot = ventas->CostoTotal;
  auto salidas = salidasKardexPeriodo(db, periodo);
  if (!salidas) {
    // The exits could not be read: the whole snapshot is the difference.
    c.Diferencia = c.CostoSnapshot;
    return c;
  }
  c.ValorKardex = salidas->ValorTotal;
  c.Diferencia = std::fabs(c.CostoSnapshot - c.ValorKardex);
  c.Cuadrada = c.Diferencia < 0.01;
  // The product whose frozen cost differs most from its own exits.
  auto f = db.queryRow(
      std::string("SELECT s.product_id, IFNULL(s.final_cost, 0) - IFNULL((SELECT SUM(IFNULL(m.unit_cost, 0) * "
                  "m.quantity) FROM stock_movement m JOIN product_information p ON p.id = m.product_id WHERE "
                  "p.product_id = s.product_id AND m.movement_type IN ") +
          kTiposSalida +
          " AND substr(CAST(m.date AS CHAR), 1, ?) = ?), 0) AS diff FROM cost_snapshot s WHERE s.period = ? ORDER BY "
          "ABS(IFNULL(s.final_cost, 0) - IFNULL((SELECT SUM(IFNULL(m.unit_cost, 0) * m.quantity) FROM stock_movement "
          "m JOIN product_information p ON p.id = m.product_id WHERE p.product_id = s.product_id AND "
          "m.movement_type IN " +
          kTiposSalida + " AND substr(CAST(m.date AS CHAR), 1, ?) = ?), 0)) DESC, s.product_id LIMIT 1",
      {static_cast<std::int64_t>(periodo.size()), periodo, periodo, static_cast<std::int64_t>(periodo.size()),
       periodo});
  if (f && *f) {
    const double diff = (**f)["diff"].real();
    if (diff > 0.01 || diff < -0.01) c.ProductoDiferente = (**f)["product_id"].text();
  }
  return c;
}

namespace {

ordered_json jsonMargen(const CostoMargen& m) {
  return ordered_json{{"product_id", m.ProductID}, {"product_name", m.ProductName}, {"costo", m.Costo},
                      {"precio", m.Precio},        {"margen", m.Margen},            {"margen_pct", m.MargenPct}};
}
ordered_json jsonVentas(const CostoVentasPeriodo& c) {
  return ordered_json{{"periodo", c.Periodo},          {"productos", c.Productos},
                      {"costo_total", c.CostoTotal},   {"costo_material", c.CostoMaterial},
                      {"costo_labor", c.CostoLabor},   {"costo_depreciacion", c.CostoDepr},
                      {"costo_indirecto", c.CostoIndirect}, {"costo_aduana", c.CostoAduana}};
}
ordered_json jsonConciliacion(const ConciliacionCostoKardex& c) {
  return ordered_json{{"periodo", c.Periodo},       {"costo_snapshot", c.CostoSnapshot},
                      {"valor_kardex", c.ValorKardex}, {"diferencia", c.Diferencia},
                      {"cuadrada", c.Cuadrada},     {"producto_diferente", c.ProductoDiferente}};
}
nlohmann::json aPagina(const ordered_json& o) { return nlohmann::json::parse(o.dump()); }

// `lista` read as digits only; anything else is no list.
std::int64_t listaDe(http::Request& r) { return strconvAtoiParse(r.queryValue("lista")).value_or(0); }

// The period as sent; the current month when absent or empty.
std::string periodoDe(Server& s, http::Request& r) {
  std::string p = r.queryValue("periodo");
  return p.empty() ? timeNowFormat(s) : p;
}

Result<ordered_json> filasMargen(Server& s, http::Request& r) {
  db::DB base = costing::baseDe(s, r);
  if (!base) return std::unexpected(Error("Empresa no disponible"));
  auto m = listarCostoMargen(*base, listaDe(r));
  if (!m) return std::unexpected(m.error());
  ordered_json l = ordered_json::array();
  for (const auto& x : *m) l.push_back(jsonMargen(x));
  return l;
}

void costoMarginView(Server& s, http::Request& r, http::Response& w) {
  auto l = filasMargen(s, r);
  if (!l) return jsonErrorDe(w, l.error());
  PageData d;
  d["Title"] = "Costo vs precio vs margen";
  d["Module"] = "cost";
  d["Informe"] = aPagina(*l);
  d["ListaID"] = listaDe(r);
  render(s, w, r, "cost_margin.html", std::move(d));
}

void costoMarginData(Server& s, http::Request& r, http::Response& w) {
  auto l = filasMargen(s, r);
  if (!l) return jsonErrorDe(w, l.error());
  costing::responderFilas(w, std::move(*l));
}

void costoVentasView(Server& s, http::Request& r, http::Response& w) {
  db::DB base = costing::baseDe(s, r);
  if (!base) return jsonError(w, "Empresa no disponible", 500);
  const std::string periodo = periodoDe(s, r);
  auto c = costoVentasDesdeSnapshot(*base, periodo);
  if (!c) return jsonErrorDe(w, c.error());
  PageData d;
  d["Title"] = "Costo de ventas del período";
  d["Module"] = "cost";
  d["CostoVentas"] = aPagina(jsonVentas(*c));
  d["Periodo"] = periodo;
  render(s, w, r, "cost_ventas.html", std::move(d));
}

void costoVentasData(Server& s, http::Request& r, http::Response& w) {
  db::DB base = costing::baseDe(s, r);
  if (!base) return jsonError(w, "Empresa no disponible", 500);
  auto c = costoVentasDesdeSnapshot(*base, periodoDe(s, r));
  if (!c) return jsonErrorDe(w, c.error());
  writeJSON(w, ordered_json{{"row", jsonVentas(*c)}, {"status", 1}});
}

void conciliacionView(Server& s, http::Request& r, http::Response& w) {
  db::DB base = costing::baseDe(s, r);
  if (!base) return jsonError(w, "Empresa no disponible", 500);
  const std::string periodo = periodoDe(s, r);
  auto c = conciliarCostoKardex(*base, periodo);
  if (!c) return jsonErrorDe(w, c.error());
  PageData d;
  d["Title"] = "Conciliación costo vs kardex";
  d["Module"] = "cost";
  d["Conciliacion"] = aPagina(jsonConciliacion(*c));
  d["Periodo"] = periodo;
  render(s, w, r, "cost_conciliacion.html", std::move(d));
}

void conciliacionData(Server& s, http::Request& r, http::Response& w) {
  db::DB base = costing::baseDe(s, r);
  if (!base) return jsonError(w, "Empresa no disponible", 500);
  auto c = conciliarCostoKardex(*base, periodoDe(s, r));
  if (!c) return jsonErrorDe(w, c.error());
  writeJSON(w, ordered_json{{"row", jsonConciliacion(*c)}, {"status", 1}});
}

}  // namespace

void registerCostReportRoutes(Server& s) {
  ruta(s, "GET /cost/report/cost-margin", costoMarginView);
  ruta(s, "GET /cost/report/cost-margin/data", costoMarginData);
  ruta(s, "GET /cost/report/cost-ventas", costoVentasView);
  ruta(s, "GET /cost/report/cost-ventas/data", costoVentasData);
  ruta(s, "GET /cost/report/conciliacion", conciliacionView);
  ruta(s, "GET /cost/report/conciliacion/data", conciliacionData);
}

}  // namespace kovra::web

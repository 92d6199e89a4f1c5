// The three read-only cost reports: cost against price and margin per
// product, the cost of sales of a period from its frozen snapshot, and the
// snapshot reconciled with the kardex exits of the same period (do they
// agree, and which product differs most). They write nothing.
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/paginas.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/json/json.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

// The kardex's outgoing movement types.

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

namespace {

Result<std::vector<CostoMargen>> leerCostoMargen(db::Executor& db, std::int64_t lista, std::int64_t desde,
                                                 std::int64_t cuantos) {
  auto falla = [](const Error& e) { return costing::errorDe(e, "leer informe de costo vs precio: " + e.message()); };
  // LIMIT -1 is no limit.
  auto filas = lista > 0
                   ? db.query(
                         "SELECT p.product_id, IFNULL(p.product_name, '') AS product_name, IFNULL(p.cost, 0) AS cost, "
                         "IFNULL(l.price, 0) AS price FROM product_information p LEFT JOIN product_price_list l ON "
                         "l.product_id = p.product_id AND l.price_list_id = ? WHERE p.status = 1 ORDER BY p.product_id, p.id "
                         "LIMIT ? OFFSET ?",
                         {lista, cuantos, desde})
                   : db.query(
                         "SELECT p.product_id, IFNULL(p.product_name, '') AS product_name, IFNULL(p.cost, 0) AS cost, "
                         "0 AS price FROM product_information p WHERE p.status = 1 ORDER BY p.product_id, p.id "
                         "LIMIT ? OFFSET ?",
                         {cuantos, desde});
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

}  // namespace

Result<std::vector<CostoMargen>> listarCostoMargen(db::Executor& db, std::int64_t lista) {
  return leerCostoMargen(db, lista, 0, -1);
}

Result<std::vector<CostoMargen>> listarCostoMargen(db::Executor& db, std::int64_t lista, std::int64_t desde,
                                                   std::int64_t cuantos, std::int64_t& total) {
  ASSIGN_OR_RETURN(auto n, db.scalar("SELECT COUNT(*) FROM product_information WHERE status = 1"));
  total = n ? n->integer() : 0;
  return leerCostoMargen(db, lista, desde, cuantos);
}

Result<CostoVentasPeriodo> costoVentasDesdeSnapshot(db::Executor& db, std::string_view periodo) {
  // The snapshot holds each product's frozen unit cost: the period's cost
  // is that cost times the quantity that left stock in the period (5 sold
  // at 5.875 and 2 at 100 cost 229.38, not 105.875).
  ASSIGN_OR_RETURN(const auto salidas, salidasDelPeriodo(db, periodo));
  CostoVentasPeriodo c;
  c.Periodo = std::string(periodo);
  auto st = db.forEach(
      "SELECT product_id, IFNULL(final_cost, 0) AS total, IFNULL(material, 0) AS material, IFNULL(labor, 0) AS labor, "
      "IFNULL(depreciation, 0) AS depr, IFNULL(overhead, 0) AS overhead, IFNULL(customs, 0) AS customs "
      "FROM cost_snapshot WHERE period = ?",
      {periodo}, [&](const db::Row& r) {
        ++c.Productos;
        auto it = salidas.find(r["product_id"].text());
        const double q = it == salidas.end() ? 0 : it->second.cantidad;
        c.CostoTotal += r["total"].real() * q;
        c.CostoMaterial += r["material"].real() * q;
        c.CostoLabor += r["labor"].real() * q;
        c.CostoDepr += r["depr"].real() * q;
        c.CostoIndirect += r["overhead"].real() * q;
        c.CostoAduana += r["customs"].real() * q;
        return true;
      });
  if (!st)
    return std::unexpected(costing::errorDe(
        st.error(), fmt::format("leer costo de ventas de {}: {}", periodo, st.error().message())));
  for (double* x : {&c.CostoTotal, &c.CostoMaterial, &c.CostoLabor, &c.CostoDepr, &c.CostoIndirect, &c.CostoAduana})
    *x = round2(*x);
  return c;
}

Result<SalidaKardexPeriodo> salidasKardexPeriodo(db::Executor& db, std::string_view periodo) {
  // At cost, as the kardex values each exit (a sale's own row keeps its
  // sale price, which is no cost).
  auto salidas = salidasDelPeriodo(db, periodo);
  if (!salidas)
    return std::unexpected(costing::errorDe(
        salidas.error(), fmt::format("leer salidas de kardex de {}: {}", periodo, salidas.error().message())));
  SalidaKardexPeriodo k;
  k.Periodo = std::string(periodo);
  for (const auto& [codigo, x] : *salidas) {
    k.Movimientos += x.movimientos;
    k.ValorTotal = round2(k.ValorTotal + x.valor);
  }
  return k;
}

Result<ConciliacionCostoKardex> conciliarCostoKardex(db::Executor& db, std::string_view periodo) {
  ConciliacionCostoKardex c;
  c.Periodo = std::string(periodo);
  auto ventas = costoVentasDesdeSnapshot(db, periodo);
  if (!ventas) return std::unexpected(ventas.error());
  c.CostoSnapshot = ventas->CostoTotal;
  auto salidas = salidasDelPeriodo(db, periodo);
  if (!salidas) {
    // The exits could not be read: the whole snapshot is the difference.
    c.Diferencia = c.CostoSnapshot;
    return c;
  }
  for (const auto& [codigo, x] : *salidas) c.ValorKardex = round2(c.ValorKardex + x.valor);
  c.Diferencia = std::fabs(c.CostoSnapshot - c.ValorKardex);
  c.Cuadrada = c.Diferencia < 0.01;
  // The product whose frozen cost of what left differs most from the
  // kardex's value of the same exits.
  double mayor = 0;
  std::string producto;
  (void)db.forEach("SELECT product_id, IFNULL(final_cost, 0) AS total FROM cost_snapshot WHERE period = ? "
                   "ORDER BY product_id",
                   {periodo}, [&](const db::Row& r) {
                     auto it = salidas->find(r["product_id"].text());
                     const double q = it == salidas->end() ? 0 : it->second.cantidad;
                     const double v = it == salidas->end() ? 0 : it->second.valor;
                     const double diff = r["total"].real() * q - v;
                     if (std::fabs(diff) > std::fabs(mayor)) {
                       mayor = diff;
                       producto = r["product_id"].text();
                     }
                     return true;
                   });
  if (mayor > 0.01 || mayor < -0.01) c.ProductoDiferente = producto;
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

void costoMarginView(Server& s, http::Request& r, http::Response& w) {
  // One page of the catalogue at a time, whatever its size.
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t pagina = paginaPedida(r);
  std::int64_t total = 0;
  auto m = listarCostoMargen(*base, listaDe(r), (pagina - 1) * kFilasPorPagina, kFilasPorPagina, total);
  if (!m) return jsonErrorDe(w, m.error());
  ordered_json l = ordered_json::array();
  for (const auto& x : *m) l.push_back(jsonMargen(x));
  PageData d;
  d["Title"] = "Costo vs precio vs margen";
  d["Module"] = "cost";
  d["Informe"] = aPagina(l);
  d["ListaID"] = listaDe(r);
  d["HayFilas"] = total > 0;
  paginar(d, rutaConFiltros("/cost/report/cost-margin", {{"lista", std::to_string(listaDe(r))}}), pagina,
          std::max<std::int64_t>(1, (total + kFilasPorPagina - 1) / kFilasPorPagina));
  render(s, w, r, "cost_margin.html", std::move(d));
}

void costoMarginData(Server& s, http::Request& r, http::Response& w) {
  // The whole catalogue, written a piece at a time from one snapshot: the
  // text responderFilas writes for the whole list, never the list held.
  db::DB base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, Error("Empresa no disponible"));
  auto lectura = base->beginRead();
  if (!lectura) return jsonErrorDe(w, lectura.error());
  JSONPorPartes salida(w, "{\"rows\":[");
  std::string& buf = salida.texto();
  bool primera = true;
  for (std::int64_t desde = 0;; desde += kFilasPorPagina) {
    std::int64_t total = 0;
    auto m = listarCostoMargen(*lectura, listaDe(r), desde, kFilasPorPagina, total);
    if (!m) return salida.fallo(m.error(), "informe de costo vs precio");
    for (const auto& x : *m) {
      if (!primera) buf += ',';
      primera = false;
      buf += json::encode(jsonMargen(x));
    }
    salida.quizaEnviar();
    if (static_cast<std::int64_t>(m->size()) < kFilasPorPagina) break;
  }
  lectura->rollback();
  buf += "],\"status\":1}";
  salida.terminar();
}

void costoVentasView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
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
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto c = costoVentasDesdeSnapshot(*base, periodoDe(s, r));
  if (!c) return jsonErrorDe(w, c.error());
  writeJSON(w, ordered_json{{"row", jsonVentas(*c)}, {"status", 1}});
}

void conciliacionView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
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
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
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

// The inventory control book of the legal books, "Control de Inventario
// (Kardex)": one line per active stocked product with what entered, left and
// was adjusted over the whole history, the stock on hand, its weighted
// average cost and its value in bolívares. The invariants: stock = entries −
// exits + adjustments, since all three and the stock add the same posted
// movement rows; the average and the value are the kardex's final balance,
// so the book, the kardex and the ledger's inventory agree. Read in batches
// of products (their movements and kardex only), so no reading holds the
// whole catalogue; nothing is stored.
#include "interfaces/web/inventory/inventory_control.h"

#include <ctime>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/paginas.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/inventory/kardex_interno.h"
#include "lib/core/dinero.h"
#include "lib/core/localtime.h"
#include "lib/json/json.h"

namespace kovra::web {

std::map<std::int64_t, movimientoPorProducto> movimientosPorProducto(db::Executor& q,
                                                                   const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, movimientoPorProducto> out;
  std::string sql =
      "SELECT product_id, "
      "COALESCE(SUM(CASE WHEN movement_type IN ('purchase','return_customer','transfer_in') THEN quantity END), 0) "
      "AS entries, "
      "COALESCE(SUM(CASE WHEN movement_type IN ('sale','delivery','return_supplier','consumo','transfer_out') "
      "THEN quantity END), 0) AS exits, "
      "COALESCE(SUM(CASE WHEN movement_type = 'adjustment_add' THEN quantity WHEN movement_type = "
      "'adjustment_remove' THEN -quantity END), 0) AS adjustments "
      "FROM stock_movement WHERE (is_posted = 1 OR is_posted IS NULL)";
  db::Args args;
  soloProductos(sql, args, ids);
  sql += " GROUP BY product_id";
  (void)q.forEach(sql, args, [&](const db::Row& row) {
    out[row["product_id"].integer()] = {row["entries"].real(), row["exits"].real(), row["adjustments"].real()};
    return true;
  });
  return out;
}

namespace {

constexpr const char* kLineasDelLibro =
    "FROM product_information p WHERE p.status = 1 AND IFNULL(p.item_type,'venta') <> 'servicio'";

// A batch of the book's products, valued together: the movements and the
// kardex of these products only.
Status valorarLote(db::Executor& q, std::vector<std::pair<std::int64_t, inventarioControlRow>>& lote,
                   const std::function<void(const inventarioControlRow&)>& cadaLinea) {
  std::vector<std::int64_t> ids;
  ids.reserve(lote.size());
  for (const auto& [id, l] : lote) ids.push_back(id);
  // 2. The stock of each product: the signed sum of its posted movements;
  // and its value, as the kardex values them.
  const auto movs = movimientosPorProducto(q, ids);
  const auto valores = valoresDeInventario(q, ids);
  // 3. One row per product.
  for (auto& [id, l] : lote) {
    if (auto it = movs.find(id); it != movs.end()) {
      l.Entries = it->second.entries;
      l.Exits = it->second.exits;
      l.Adjustments = it->second.adjustments;
    }
    l.Stock = round2(l.Entries - l.Exits + l.Adjustments);
    if (auto v = valores.find(id); v != valores.end()) {
      l.AvgCost = round2(v->second.promedio());
      l.Value = round2(v->second.valor);
    }
    cadaLinea(l);
  }
  lote.clear();
  return {};
}

}  // namespace

Status recorrerControlInventario(db::Executor& q, std::int64_t desde, std::int64_t limite,
                                 const std::function<void(const inventarioControlRow&)>& cadaLinea) {
  // 1. The average cost is the stock's, in bolívares (the kardex's), not
  // the purchase lines' prices in whatever currency each was bought. The
  // products come in the book's order and are valued kLote at a time, so a
  // catalogue of any size holds one batch.
  constexpr std::size_t kLote = 500;
  std::string sql = std::string(
                        "SELECT p.id, p.product_id, p.product_name, IFNULL(p.product_model,'') AS model, "
                        "IFNULL(p.unit,'') AS unit, IFNULL(p.price,'') AS price, IFNULL(p.item_type,'venta') AS "
                        "item_type ") +
                    kLineasDelLibro + " ORDER BY IFNULL(p.item_type,'venta'), p.product_name";
  db::Args args;
  if (limite >= 0) {
    sql += " LIMIT ? OFFSET ?";
    args = {limite, desde};
  }
  std::vector<std::pair<std::int64_t, inventarioControlRow>> lote;
  lote.reserve(kLote);
  Status fallo;
  auto st = q.forEach(sql, args, [&](const db::Row& row) {
    inventarioControlRow l;
    l.PID = row["product_id"].text();
    l.Name = row["product_name"].text();
    l.Model = row["model"].text();
    l.Unit = row["unit"].text();
    l.Price = row["price"].text();
    l.Tipo = normalizarTipoItem(row["item_type"].text());
    lote.emplace_back(row["id"].integer(), std::move(l));
    if (lote.size() < kLote) return true;
    fallo = valorarLote(q, lote, cadaLinea);
    return static_cast<bool>(fallo);
  });
  TRY_VOID(fallo);
  if (!st) return std::unexpected(st.error());
  return valorarLote(q, lote, cadaLinea);
}

Result<std::int64_t> lineasControlInventario(db::Executor& q) {
  ASSIGN_OR_RETURN(auto n, q.scalar(std::string("SELECT COUNT(*) ") + kLineasDelLibro));
  return n ? n->integer() : 0;
}

namespace {

void inventoryControl(Server& s, http::Request& r, http::Response& w) {
  const std::tm local = localTm(ahora(s));
  std::string mes = r.formValue("month"), anio = r.formValue("year");
  if (mes.empty()) mes = std::to_string(local.tm_mon + 1);
  if (anio.empty()) anio = std::to_string(local.tm_year + 1900);
  auto a = settingsFor(s, r);
  // One page of the book at a time, whatever the catalogue.
  const std::int64_t pagina = paginaPedida(r);
  nlohmann::json filas = nlohmann::json::array();
  std::int64_t total = 0;
  if (const db::DB base = dbFor(s, r)) {
    auto tx = base->beginRead();
    if (!tx) return jsonErrorDe(w, tx.error());
    auto n = lineasControlInventario(*tx);
    if (!n) return jsonErrorDe(w, n.error());
    total = *n;
    auto st = recorrerControlInventario(*tx, (pagina - 1) * kFilasPorPagina, kFilasPorPagina,
                                        [&](const inventarioControlRow& l) {
                                          filas.push_back({{"PID", l.PID},
                                                           {"Name", l.Name},
                                                           {"Model", l.Model},
                                                           {"Unit", l.Unit},
                                                           {"Entries", l.Entries},
                                                           {"Exits", l.Exits},
                                                           {"Adjustments", l.Adjustments},
                                                           {"Stock", l.Stock},
                                                           {"AvgCost", l.AvgCost},
                                                           {"Value", l.Value}});
                                        });
    if (!st) return jsonErrorDe(w, st.error());
  }
  nlohmann::json datos{{"Title", "Control de Inventario (Kardex)"},
                       {"Month", mes},
                       {"Year", anio},
                       {"Rows", std::move(filas)},
                       {"Currency", a ? a->Currency : "Bs."}};
  paginar(datos, rutaConFiltros("/reports/inventory-control", {{"month", r.formValue("month")}, {"year", r.formValue("year")}}),
          pagina, std::max<std::int64_t>(1, (total + kFilasPorPagina - 1) / kFilasPorPagina));
  render(s, w, r, "inventory_control.html", std::move(datos));
}

// The whole book as one JSON array, written as it is read: the text the
// array of every line would encode to, without holding it.
void inventoryControlData(Server& s, http::Request& r, http::Response& w) {
  const db::DB base = dbFor(s, r);
  if (!base) return writeJSON(w, nlohmann::json::array());
  auto tx = base->beginRead();
  if (!tx) return jsonErrorDe(w, tx.error());
  JSONPorPartes salida(w, "[");
  std::string& buf = salida.texto();
  bool primera = true;
  auto st = recorrerControlInventario(*tx, 0, -1, [&](const inventarioControlRow& l) {
    if (!primera) buf += ',';
    primera = false;
    buf += json::encode(nlohmann::json{{"product_id", l.PID},
                                       {"name", l.Name},
                                       {"model", l.Model},
                                       {"unit", l.Unit},
                                       {"price", l.Price},
                                       {"item_type", l.Tipo},
                                       {"type_label", etiquetaTipoItem(l.Tipo)},
                                       {"entries", l.Entries},
                                       {"exits", l.Exits},
                                       {"adjustments", l.Adjustments},
                                       {"stock", l.Stock},
                                       {"avg_cost", l.AvgCost},
                                       {"value", l.Value}});
    salida.quizaEnviar();
  });
  if (!st) return salida.fallo(st.error(), "control de inventario");
  buf += ']';
  salida.terminar();
}

void inventoryControlPrint(Server& s, http::Request& r, http::Response& w) {
  auto a = settingsFor(s, r);
  ImpresoPorPartes impreso(s, r, w, "inventory_control_print.html");
  if (!impreso.empezar(nlohmann::json{{"Title", "Control de Inventario (Kardex) - Imprimible"},
                                      {"Currency", a ? a->Currency : "Bs."}}))
    return;
  if (const db::DB base = dbFor(s, r)) {
    auto tx = base->beginRead();
    if (!tx) return impreso.fallo(tx.error());
    bool sigue = true;
    auto st = recorrerControlInventario(*tx, 0, -1, [&](const inventarioControlRow& l) {
      if (!sigue) return;
      sigue = impreso.parte("fila", nlohmann::json{{"PID", l.PID},
                                                   {"Name", l.Name},
                                                   {"Model", l.Model},
                                                   {"Unit", l.Unit},
                                                   {"Price", l.Price},
                                                   {"Tipo", etiquetaTipoItem(l.Tipo)},
                                                   {"Entries", montoVe(l.Entries)},
                                                   {"Exits", montoVe(l.Exits)},
                                                   {"Adjustments", montoVe(l.Adjustments)},
                                                   {"Stock", montoVe(l.Stock)},
                                                   {"AvgCost", montoVe(l.AvgCost)},
                                                   {"Value", montoVe(l.Value)}});
    });
    if (!sigue) return;
    if (!st) return impreso.fallo(st.error());
  }
  if (impreso.parte("pie", nlohmann::json::object())) impreso.terminar();
}

}  // namespace

void registerInventoryControlRoutes(Server& s) {
  ruta(s, "GET /reports/inventory-control", inventoryControl);
  ruta(s, "GET /reports/inventory-control/data", inventoryControlData);
  ruta(s, "GET /reports/inventory-control/print", inventoryControlPrint);
}

}  // namespace kovra::web

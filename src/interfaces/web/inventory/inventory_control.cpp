// The inventory control book of the legal books, "Control de Inventario
// (Kardex)": one line per active stocked product with what entered, left and
// was adjusted over the whole history, the stock on hand, its weighted
// average cost and its value in bolívares. The invariants: stock = entries −
// exits + adjustments, since all three and the stock add the same posted
// movement rows; the average and the value are the kardex's final balance,
// so the book, the kardex and the ledger's inventory agree. Built in three
// queries joined in memory; nothing is stored.
#include "interfaces/web/inventory/inventory_control.h"

#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/localtime.h"

namespace kovra::web {

std::map<std::int64_t, movimientoPorProducto> movimientosPorProducto(db::Executor& q) {
  std::map<std::int64_t, movimientoPorProducto> out;
  (void)q.forEach(
      "SELECT product_id, "
      "COALESCE(SUM(CASE WHEN movement_type IN ('purchase','return_customer','transfer_in') THEN quantity END), 0) "
      "AS entries, "
      "COALESCE(SUM(CASE WHEN movement_type IN ('sale','delivery','return_supplier','consumo','transfer_out') "
      "THEN quantity END), 0) AS exits, "
      "COALESCE(SUM(CASE WHEN movement_type = 'adjustment_add' THEN quantity WHEN movement_type = "
      "'adjustment_remove' THEN -quantity END), 0) AS adjustments "
      "FROM stock_movement WHERE is_posted = 1 OR is_posted IS NULL GROUP BY product_id",
      {}, [&](const db::Row& row) {
        out[row["product_id"].integer()] = {row["entries"].real(), row["exits"].real(), row["adjustments"].real()};
        return true;
      });
  return out;
}

std::vector<inventarioControlRow> inventoryControlRows(Server& s, const http::Request& r) {
  std::vector<inventarioControlRow> out;
  db::DB db = dbFor(s, r);
  if (!db) return out;
  // 1. The average cost is the stock's, in bolívares (the kardex's), not
  // the purchase lines' prices in whatever currency each was bought.
  auto rows = db->query(
      "SELECT p.id, p.product_id, p.product_name, IFNULL(p.product_model,'') AS model, IFNULL(p.unit,'') AS unit, "
      "IFNULL(p.price,'') AS price, IFNULL(p.item_type,'venta') AS item_type FROM product_information p "
      "WHERE p.status = 1 AND IFNULL(p.item_type,'venta') <> 'servicio' ORDER BY IFNULL(p.item_type,'venta'), "
      "p.product_name");
  if (!rows) return out;
  // 2. The stock of every product: the signed sum of its posted movements;
  // and its value, as the kardex values them.
  auto movs = movimientosPorProducto(*db);
  std::map<std::int64_t, double> stock;
  for (const auto& [id, m] : movs) stock[id] = m.entries - m.exits + m.adjustments;
  const auto valores = valoresDeInventario(*db);
  // 3. One row per product.
  for (const auto& row : *rows) {
    const std::int64_t id = row["id"].integer();
    inventarioControlRow l;
    l.PID = row["product_id"].text();
    l.Name = row["product_name"].text();
    l.Model = row["model"].text();
    l.Unit = row["unit"].text();
    l.Price = row["price"].text();
    l.Tipo = normalizarTipoItem(row["item_type"].text());
    if (auto it = movs.find(id); it != movs.end()) {
      l.Entries = it->second.entries;
      l.Exits = it->second.exits;
      l.Adjustments = it->second.adjustments;
    }
    l.Stock = round2(stock.contains(id) ? stock[id] : 0);
    if (auto v = valores.find(id); v != valores.end()) {
      l.AvgCost = round2(v->second.promedio());
      l.Value = round2(v->second.valor);
    }
    out.push_back(std::move(l));
  }
  return out;
}

namespace {

void inventoryControl(Server& s, http::Request& r, http::Response& w) {
  const std::tm local = localTm(ahora(s));
  std::string mes = r.formValue("month"), anio = r.formValue("year");
  if (mes.empty()) mes = std::to_string(local.tm_mon + 1);
  if (anio.empty()) anio = std::to_string(local.tm_year + 1900);
  auto a = settingsFor(s, r);
  render(s, w, r, "inventory_control.html",
         nlohmann::json{{"Title", "Control de Inventario (Kardex)"},
                        {"Month", mes},
                        {"Year", anio},
                        {"Currency", a ? a->Currency : "Bs."}});
}

void inventoryControlData(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& l : inventoryControlRows(s, r))
    out.push_back({{"product_id", l.PID},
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
  writeJSON(w, out);
}

void inventoryControlPrint(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& l : inventoryControlRows(s, r))
    rows.push_back({{"PID", l.PID},
                    {"Name", l.Name},
                    {"Model", l.Model},
                    {"Unit", l.Unit},
                    {"Price", l.Price},
                    {"Tipo", etiquetaTipoItem(l.Tipo)},
                    {"Entries", fmt::format("{:.2f}", l.Entries)},
                    {"Exits", fmt::format("{:.2f}", l.Exits)},
                    {"Adjustments", fmt::format("{:.2f}", l.Adjustments)},
                    {"Stock", fmt::format("{:.2f}", l.Stock)},
                    {"AvgCost", fmt::format("{:.2f}", l.AvgCost)},
                    {"Value", fmt::format("{:.2f}", l.Value)}});
  auto a = settingsFor(s, r);
  renderStandalone(s, r, w, "inventory_control_print.html",
                   nlohmann::json{{"Title", "Control de Inventario (Kardex) - Imprimible"},
                                  {"Rows", std::move(rows)},
                                  {"Currency", a ? a->Currency : "Bs."}});
}

}  // namespace

void registerInventoryControlRoutes(Server& s) {
  ruta(s, "GET /reports/inventory-control", inventoryControl);
  ruta(s, "GET /reports/inventory-control/data", inventoryControlData);
  ruta(s, "GET /reports/inventory-control/print", inventoryControlPrint);
}

}  // namespace kovra::web

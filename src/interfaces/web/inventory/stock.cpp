// Stock movements and on-hand stock. The invariant this file keeps: the
// quantity on hand of a product is the signed sum of its posted movement
// rows (entries add, exits subtract, unknown types count zero) and nothing
// else. The sum is kept per product and warehouse by triggers of the
// database (table stock_on_hand) in the same transaction as each movement
// row, so a rolled-back document takes its stock with it.
#include "interfaces/web/inventory/inventory.h"

#include "interfaces/web/inventory/comun.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

double numero(const Result<std::optional<db::Value>>& v) {
  if (!v || !*v) return 0;
  return (*v)->real();
}

}  // namespace

std::string normalizarTipoItem(std::string_view tipo) {
  const std::string t = lowerAscii(trim(tipo));
  for (const char* c : {"consumo", "interno", "supply", "suministro", "suministros", "autoconsumo", "uso interno"})
    if (t == c) return "consumo";
  for (const char* c : {"servicio", "service", "gasto"})
    if (t == c) return "servicio";
  return "venta";
}

std::string etiquetaTipoItem(std::string_view tipo) {
  const std::string t = normalizarTipoItem(tipo);
  if (t == "consumo") return "Consumo interno";
  if (t == "servicio") return "Servicio / gasto";
  return "Producto de venta";
}

bool itemMueveStock(std::string_view tipo) { return normalizarTipoItem(tipo) != "servicio"; }

int signoMovimiento(std::string_view t) {
  for (const char* c : {"purchase", "adjustment_add", "return_customer", "transfer_in"})
    if (t == c) return 1;
  for (const char* c : {"sale", "delivery", "adjustment_remove", "return_supplier", "consumo", "transfer_out"})
    if (t == c) return -1;
  return 0;
}

Status insertStockMovement(db::Tx& tx, std::string_view movementType, std::int64_t productID,
                           std::string_view warehouse, std::string_view referenceType, std::int64_t referenceID,
                           double quantity, double unitCost, std::string_view referenceNo, std::string_view date) {
  return insertarMovimientoValoradoTx(tx, movementType, productID, warehouse, referenceType, referenceID, quantity,
                                      unitCost, std::nullopt, referenceNo, date);
}

Status insertarMovimientoCompra(db::Tx& tx, std::string_view productCode, std::string_view warehouse,
                                std::int64_t purchaseID, std::string_view date, double quantity, double unitCost,
                                double costoBs) {
  const std::int64_t id = idInternoProducto(tx, productCode);
  if (id == 0)
    return fail(fmt::format(
        "el producto {} no existe en el catálogo: no se puede cargar su entrada al inventario", quote(productCode)));
  return insertarMovimientoValoradoTx(tx, "purchase", id, warehouse, "purchase", purchaseID, quantity, unitCost,
                                      costoBs, fmt::format("PUR-{}", purchaseID), date);
}

// Both read the running figures that the triggers on stock_movement keep
// (table stock_on_hand): one row per product and warehouse, so the cost of a
// check does not grow with the product's history.
double stockPorMovimientos(consultadorStock& q, std::int64_t productID, std::string_view warehouse) {
  if (productID == 0) return 0;
  const std::string wh = trim(warehouse, " ");
  if (wh.empty())
    return numero(q.scalar("SELECT COALESCE(SUM(quantity + compensation), 0) FROM stock_on_hand WHERE product_id = ?",
                           {productID}));
  return numero(q.scalar(
      "SELECT COALESCE(SUM(quantity + compensation), 0) FROM stock_on_hand WHERE product_id = ? AND warehouse_id = ? "
      "AND sin_almacen = 0",
      {productID, wh}));
}

std::map<std::int64_t, double> stockPorMovimientosDe(consultadorStock& q, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, double> out;
  std::vector<std::int64_t> distintos;
  std::string marcas;
  for (std::int64_t id : ids) {
    if (!out.emplace(id, 0).second || id == 0) continue;
    marcas += marcas.empty() ? "?" : ",?";
    distintos.push_back(id);
  }
  if (distintos.empty()) return out;
  const db::Args args(distintos.begin(), distintos.end());
  // One placeholder per id; the text holds no input.
  auto rows = q.query(fmt::format("SELECT product_id, COALESCE(SUM(quantity + compensation), 0) AS qty FROM "
                                  "stock_on_hand WHERE product_id IN ({}) GROUP BY product_id",
                                  marcas),
                      args);
  if (!rows) return out;
  for (const auto& row : *rows) out[row["product_id"].integer()] = row["qty"].real();
  return out;
}

Result<std::vector<ExistenciaEnAlmacen>> existenciasPorAlmacen(consultadorStock& q, std::size_t limite,
                                                               const std::optional<ParDeStock>& despues) {
  // A movement without a warehouse and one with an empty code are the same
  // "" pair, as every listing shows them.
  db::Args args;
  std::string donde;
  if (despues) {
    donde = " WHERE product_id > ? OR (product_id = ? AND warehouse_id > ?)";
    args = {despues->producto, despues->producto, despues->almacen};
  }
  args.emplace_back(static_cast<std::int64_t>(limite));
  ASSIGN_OR_RETURN(auto filas, q.query("SELECT product_id, warehouse_id, COALESCE(SUM(quantity + compensation), 0) AS "
                                       "qty FROM stock_on_hand" + donde +
                                       " GROUP BY product_id, warehouse_id ORDER BY product_id, warehouse_id LIMIT ?",
                                       args));
  std::vector<ExistenciaEnAlmacen> out;
  out.reserve(filas.size());
  for (const auto& f : filas) out.push_back({f["product_id"].integer(), f["warehouse_id"].text(), f["qty"].real()});
  return out;
}

std::int64_t idInternoProducto(consultadorStock& q, std::string_view code) {
  const std::string c = trim(code);
  if (c.empty()) return 0;
  auto v = q.scalar("SELECT id FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1", {c});
  if (v && *v && (*v)->integer() > 0) return (*v)->integer();
  return inv::entero(c).value_or(0);
}

double costoPromedioCompra(consultadorStock& q, std::int64_t productID) {
  auto row = q.queryRow(
      "SELECT COALESCE(SUM(d.total_amount),0) AS total, COALESCE(SUM(d.quantity),0) AS qty "
      "FROM product_purchase_details d WHERE d.product_id = (SELECT p.product_id FROM product_information p "
      "WHERE p.id = ?)",
      {productID});
  if (!row || !*row) return 0;
  const double qty = (**row)["qty"].real();
  if (qty <= 0) return 0;
  return (**row)["total"].real() / qty;
}

double ultimoCostoCompra(consultadorStock& q, std::int64_t productID) {
  return numero(q.scalar(
      "SELECT d.rate FROM product_purchase_details d JOIN product_purchase pp ON pp.purchase_id = d.purchase_id "
      "WHERE d.product_id = (SELECT p.product_id FROM product_information p WHERE p.id = ?) "
      "AND COALESCE(d.rate,0) > 0 ORDER BY pp.purchase_date DESC, pp.id DESC LIMIT 1",
      {productID}));
}

double costoMovimiento(consultadorStock& q, std::int64_t productID) {
  const double promedio = costoPromedioCompra(q, productID);
  if (promedio > 0) return promedio;
  return ultimoCostoCompra(q, productID);
}

std::string tipoItemDeProducto(consultadorStock& q, std::int64_t productID) {
  auto v = q.scalar("SELECT item_type FROM product_information WHERE id = ?", {productID});
  if (!v || !*v) return "venta";
  return normalizarTipoItem((*v)->text());
}

std::string tipoItemProducto(consultadorStock& q, std::int64_t producto) {
  auto v = q.scalar("SELECT item_type FROM product_information WHERE product_id = ? OR id = ? LIMIT 1",
                    {std::to_string(producto), producto});
  if (!v || !*v) return "venta";
  return normalizarTipoItem((*v)->text());
}

bool requiresStockMovement(consultadorStock& q, std::int64_t producto) {
  return tipoItemProducto(q, producto) != "servicio";
}

FlujoInventario getInventoryFlowConfig(db::Executor& q) {
  FlujoInventario f;
  auto row = q.queryRow(
      "SELECT IFNULL(deduction_mode,'invoice') AS mode, IFNULL(enable_reservation,0) AS res "
      "FROM inventory_flow_config WHERE tenant_id = 'default'");
  if (!row || !*row) return f;
  std::string mode = (**row)["mode"].text();
  f.deductionMode = mode.empty() ? "invoice" : mode;
  f.reservas = (**row)["res"].integer() == 1;
  return f;
}

double stockReserved(consultadorStock& q, std::int64_t producto) {
  const double v = numero(q.scalar(
      "SELECT COALESCE(SUM(quantity),0) FROM stock_reservation WHERE product_id = ? AND status = 'pending'",
      {std::to_string(producto)}));
  return v < 0 ? 0 : v;
}

Result<StockBajo> productosConStockBajo(consultadorStock& q, std::size_t limite) {
  StockBajo out;
  ASSIGN_OR_RETURN(auto n, q.scalar("SELECT n FROM stock_disponible_bajos WHERE clave = 'bajos'"));
  if (n) out.total = (*n).integer();
  // The lowest are walked in the kept figures' index order and named one by
  // one: CROSS JOIN keeps the planner from starting at the catalogue, and
  // with the index giving the order there is no subquery to materialise and
  // no sort (their set-up was most of this read's cost on every home page).
  // A stock row always has its product (the product's triggers keep them).
  ASSIGN_OR_RETURN(auto filas, q.query("SELECT p.product_id AS code, p.product_name AS name, d.disponible AS stock "
                                       "FROM stock_disponible d CROSS JOIN product_information p ON p.id = d.product_id "
                                       "WHERE d.disponible <= ? ORDER BY d.disponible, d.product_id LIMIT ?",
                                       {kStockBajo, static_cast<std::int64_t>(limite)}));
  for (const auto& f : filas) out.primeros.push_back({f["code"].text(), f["name"].text(), f["stock"].real()});
  return out;
}

double stockForProduct(consultadorStock& q, std::int64_t productID) {
  // 1. A service holds no stock, whatever rows exist.
  const std::string tipo = tipoItemProducto(q, productID);
  if (tipo == "servicio") return 0;
  // 2. The stock from its movements.
  double enMano = stockPorMovimientos(q, productID);
  // 3. Reservations only reduce goods for sale.
  if (tipo == "venta" && getInventoryFlowConfig(q).reservas) enMano -= stockReserved(q, productID);
  // 4. Never below zero.
  return enMano < 0 ? 0 : enMano;
}

}  // namespace kovra::web

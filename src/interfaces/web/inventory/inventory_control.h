// The inventory control book of the legal books: one line per active
// stocked product over the whole history.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// The posted movement quantities of one product.
struct movimientoPorProducto {
  double entries = 0;      // purchase, return_customer, transfer_in
  double exits = 0;        // sale, delivery, return_supplier, consumo, transfer_out
  double adjustments = 0;  // adjustment_add minus adjustment_remove
};
// By internal product id; empty when the query fails.
std::map<std::int64_t, movimientoPorProducto> movimientosPorProducto(db::Executor& q);

struct inventarioControlRow {
  std::string PID, Name, Model, Unit, Price, Tipo;
  double Entries = 0, Exits = 0, Adjustments = 0, Stock = 0, AvgCost = 0;
  double Value = 0;  // the stock's value in bolívares, the kardex's balance
};
// The book's lines, ordered by item type then name; empty when the product
// query fails.
std::vector<inventarioControlRow> inventoryControlRows(Server& s, const http::Request& r);

}  // namespace kovra::web

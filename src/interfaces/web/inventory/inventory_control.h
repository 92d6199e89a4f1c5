// The inventory control book of the legal books: one line per active
// stocked product over the whole history.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

class Server;

// The posted movement quantities of one product.
struct movimientoPorProducto {
  double entries = 0;      // purchase, return_customer, transfer_in
  double exits = 0;        // sale, delivery, return_supplier, consumo, transfer_out
  double adjustments = 0;  // adjustment_add minus adjustment_remove
};
// By internal product id, of the products `ids` (all when empty); empty when
// the query fails.
std::map<std::int64_t, movimientoPorProducto> movimientosPorProducto(db::Executor& q,
                                                                   const std::vector<std::int64_t>& ids = {});

struct inventarioControlRow {
  std::string PID, Name, Model, Unit, Price, Tipo;
  double Entries = 0, Exits = 0, Adjustments = 0, Stock = 0, AvgCost = 0;
  double Value = 0;  // the stock's value in bolívares, the kardex's balance
};
// The book's lines, ordered by item type then name, from the `desde`-th
// (0 is the first), at most `limite` of them (all when negative), each given
// to `cadaLinea` as soon as it is valued: the catalogue is read a batch of
// products at a time, never held whole. Read through one snapshot (a read
// transaction), so every batch sees the same book.
[[nodiscard]] Status recorrerControlInventario(db::Executor& q, std::int64_t desde, std::int64_t limite,
                                               const std::function<void(const inventarioControlRow&)>& cadaLinea);
// How many lines the book has (the pager's count).
[[nodiscard]] Result<std::int64_t> lineasControlInventario(db::Executor& q);

}  // namespace kovra::web

// The kardex: the inventory book of entries and exits, valued row by row at
// weighted moving average cost from the stock movements. Never stored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// One movement as read.
struct kardexRaw {
  std::string Date, Tipo, Doc;
  double Qty = 0, Cost = 0;
  std::string Almacen;
};

// One row of the book.
struct kardexMovement {
  std::string Date, Concept, DocType, DocNumber;
  double QtyIn = 0, CostIn = 0, TotalIn = 0;
  double QtyOut = 0, CostOut = 0, TotalOut = 0;
  std::string Almacen;
  double QtyBalance = 0, AvgCost = 0, TotalBalance = 0;
  bool valorarAlCPP = false;  // an entry valued at the running average
};

// The four column sums of a book and its final balance (0 without rows).
struct Sumas {
  double qtyIn = 0, totalIn = 0, qtyOut = 0, totalOut = 0, finalQty = 0, finalTotal = 0, avgCost = 0;
};

// One product's block of the book of all products.
struct kardexBloque {
  std::string ProductID, ProductName, ProductModel, ProductUnit, ItemTipo;
  std::vector<kardexRaw> Raws;  // emptied once the block is valued
  std::vector<kardexMovement> Rows;
  Sumas sumas;
};

// The valuation: the ten movement types of the book, entries before exits
// on one date, running quantity and value. Purchases, and customer returns
// stored with a cost, enter at their own cost (total rounded to cents);
// every other row at the running average, unrounded. Pure.
std::vector<kardexMovement> construirKardex(const std::vector<kardexRaw>& raws);

// The book of a period that starts at `from`: the rows dated before it are
// replaced by one opening row ("Saldo anterior", dated `from`, no entry or
// exit) carrying the balance they leave; the rows from `from` on stay as
// valued. No "from": the rows as they are.
std::vector<kardexMovement> kardexDesde(std::vector<kardexMovement> rows, std::string_view from);

// The same book of one product, valued as its movements are read, so that
// its length costs no memory: `anadir` takes them in date order (as the
// query gives them) and `emitir` receives each row of the period once its
// date is whole (entries go before exits within a date), so only one date's
// movements are held at a time; `terminar` closes the last date. The rows
// are those of kardexDesde(construirKardex(movements), from).
class KardexContinuo {
 public:
  KardexContinuo(std::string from, std::function<void(const kardexMovement&)> emitir);
  void anadir(const kardexRaw& raw);
  void terminar();

 private:
  void cerrarFecha();
  std::string from_;
  std::function<void(const kardexMovement&)> emitir_;
  std::vector<kardexMovement> fecha_;  // the movements of the date being read
  double q_ = 0, v_ = 0;
  std::optional<kardexMovement> previa_;  // the last row before the period
  bool abierto_ = false;                  // the period's first row was given
};

// Appends a row's JSON text: the very bytes the row's object, as the pages
// build it, encodes to, written without building the object (a long book
// writes one per movement). kardexFilaComoObjeto encodes that object.
void anadirFilaJSON(std::string& out, const kardexMovement& m);
std::string kardexFilaComoObjeto(const kardexMovement& m);

// The book of every product with a posted movement in the period (each end
// of the range applies alone; movements before "from" open each block with
// the balance they carry), one block per product in the order of name.
[[nodiscard]] Result<std::vector<kardexBloque>> kardexGlobalData(Server& s, http::Request& r, const std::string& from,
                                                                 const std::string& to);

}  // namespace kovra::web

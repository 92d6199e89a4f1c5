// The kardex: the inventory book of entries and exits, valued row by row at
// weighted moving average cost from the stock movements. Never stored.
#pragma once

#include <string>
#include <vector>

namespace kovra::web {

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

// The valuation: the ten movement types of the book, entries before exits
// on one date, running quantity and value. Purchases and customer returns
// enter at their own cost (total rounded to cents); every other row at the
// running average, unrounded. Pure.
std::vector<kardexMovement> construirKardex(const std::vector<kardexRaw>& raws);

}  // namespace kovra::web

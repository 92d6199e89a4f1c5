// The lines of a purchase: read and validated from the form, each settled
// to a destination (stock for sale, supplies, or an expense account), and
// the cent-exact proportional split the posting uses for its vouchers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;

struct renglonCompra {
  std::string ProductID;  // catalogue code; empty for a service without product
  std::string Tipo;       // "venta", "consumo" or "servicio"
  std::string Almacen;    // warehouse code
  std::int64_t Cuenta = 0;  // account chosen on the line, 0 when none
  std::string Concepto;
  double Qty = 0, Rate = 0, Total = 0, Disc = 0, DiscP = 0, VatP = 0, VatV = 0;
  std::string Batch, Expiry;
  destinoCompra Destino;
};

// Reads the lines of a purchase form. The catalogue item type of each
// product is read through `q` (the write transaction when posting). The
// first refusal ends the reading with a message for the user.
[[nodiscard]] Result<std::vector<renglonCompra>> renglonesDeCompra(db::Executor& q, const http::Values& form);

// Settles each line's item type, warehouse and debit account under the
// company's posting roles; warehouses are checked against the line's kind
// and service accounts must take expenses.
[[nodiscard]] Status resolverDestinosCompra(Server& s, const http::Request& r, db::Executor& q,
                                            const PredefineAccount& roles, std::vector<renglonCompra>& lines);

// Splits `amount` in proportion to the positive shares, to the cent; the
// rounding remainder falls on the last positive share so the parts add up
// to the amount exactly. Non-positive shares get 0.
std::vector<double> repartirImporte(const std::vector<double>& shares, double amount);

}  // namespace kovra::web

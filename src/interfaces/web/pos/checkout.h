// The online checkout in its three parts, for its handler (checkout.cpp)
// and its tests; not part of the module's contract (pos.h). A reads and
// checks the sale and writes nothing; B is the arithmetic and the invoice
// document it gives; C writes the sale on the transaction the handler opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "services/pos/pos.h"

namespace kovra::web {

class Server;

// A till's sale as read and checked, before anything is written.
struct VentaPOS {
  db::DB base;
  std::shared_ptr<const IdentidadPOS> id;
  std::string offline;  // empty: no idempotency
  bool usarTurno = false;
  std::vector<pos::RenglonCarrito> lineas;  // priced from the catalogue, in cart order
  std::vector<pos::PagoCarrito> pagos;      // as sent
  std::vector<paymentMethodRow> metodos;    // the company's active methods
  double igtfPct = 0;                       // 0 when the company has IGTF off
};

// A. The request read and checked, each line's product found by code or
// barcode and priced (price list 1, else the product's price), each
// payment method active in the company. Refusals carry the till's message
// and status, in the order the till is told of them.
[[nodiscard]] Result<VentaPOS> leerVentaPOS(Server& s, const http::Request& r);

// B. The arithmetic of the sale (pos::cuentaDeVenta with the company's
// foreign-currency methods and IGTF rate), and the invoice it is: every
// line with its amounts to the cent (quantities and prices to the till's
// four places), the payments per method (cash net of the change), a paid
// sale of the walk-in customer.
[[nodiscard]] Result<pos::CuentaVenta> cuentaDeVentaPOS(const VentaPOS& v);
DocumentoFactura documentoDeVentaPOS(const std::vector<pos::RenglonCarrito>& lineas, const pos::CuentaVenta& k);

// C. The sale on the open transaction (never commits): the cashier's open
// shift when asked for, the invoice `doc` (documentoDeVentaPOS) issued by
// the sales contract as the cashier's own, dated `fecha`, the till's marks
// on it, the audit
// entry and, with an offline id, the completion of the claim the handler
// made.
struct VentaHecha {
  std::int64_t invoice = 0;
  std::string control;
  double total = 0, totalUSD = 0;                  // as the invoice stored them
  std::chrono::system_clock::time_point auditada;  // when its audit entry was stamped
};
[[nodiscard]] Result<VentaHecha> escribirVentaTx(Server& s, db::Tx& tx, const VentaPOS& v, const pos::CuentaVenta& k,
                                                 const DocumentoFactura& doc, std::string_view fecha,
                                                 std::string_view ip);

// The command "pos.checkout" that posAPICheckout submits: the sale written
// by the company's single writer. Registered with the till's other commands.
void registerPOSCheckoutCommands(Server& s);

}  // namespace kovra::web

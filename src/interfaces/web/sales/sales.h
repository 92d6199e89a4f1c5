// Sales: the customers with their receivable sub-ledger accounts, and the
// sales invoices. This header is what other modules may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Tx;
}

namespace kovra::web {

class Server;

// ============================================================== invoices
// A sales invoice is issued only through the command "facturacion.factura":
// POST /invoice/save submits it, its executor replays the posted form into
// facturarConTx with the command's transaction, and a refusal rolls the
// whole document back (no number, control number, voucher or stock movement
// is left behind).

// What an issued invoice gives back; all zero (and the answer written with
// status 400 or more) when refused.
struct FacturaEmitida {
  std::int64_t rowID = 0;    // invoice.id: what lines, payments and stock movements refer to
  std::int64_t numero = 0;   // invoice.invoice: what replies and vouchers carry
  std::string controlNo;     // fiscal control number of series FACT
  std::string draft = "no";  // "yes" for drafts
  double igtf = 0;
};

// Issues the invoice of the posted form inside the caller's transaction and
// writes the JSON answer ({"status": 1, "msg": "Factura registrada", ...}
// or {"error": text} with the refusal's status). Never commits.
FacturaEmitida facturarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx);

// The unit cost the cost-of-sales voucher uses for a product code: the
// average lot cost, else the average purchase rate, else the catalogue cost.
double costoVentaDeProducto(db::Tx& tx, std::string_view productCode);

// The message of a JSON error reply body: its non-empty "error" member,
// else the body trimmed.
std::string mensajeJSONError(std::string_view body);

// /invoice/* pages and JSON routes.
void registerInvoiceRoutes(Server& s);
// The executor of "facturacion.factura".
void registerInvoiceCommands(Server& s);

}  // namespace kovra::web

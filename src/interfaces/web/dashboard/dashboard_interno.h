// The home page's handler, which the module's route registration hands to
// the frame (Server::capas.paginaInicio); no other module calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Executor;
}

namespace kovra::web {

class Server;

// GET "/" and "/home": the home page with the day's figures.
void handleDashboardHome(Server& s, http::Request& r, http::Response& w);

// The figures of one day the home page shows, in bolívares: the issued,
// live invoices (how many, how many still due, what they billed, what is
// still due), "ventas" as ventasDelPeriodo gives it, and the purchases.
struct CifrasDelDia {
  std::int64_t facturas = 0, pendientes = 0, compras = 0;
  double facturado = 0, debe = 0, ventas = 0, totalCompras = 0;
  bool operator==(const CifrasDelDia&) const = default;
};
// The day's row the database keeps beside the documents (dashboard_dia);
// nullopt where the company has no such table yet (its migrations have not
// run), an error for a failed read.
[[nodiscard]] Result<std::optional<CifrasDelDia>> cifrasGuardadas(db::Executor& q, std::string_view dia);
// The same figures summed over the day's documents: what the kept row must
// equal, and what a company without it is shown.
CifrasDelDia cifrasContadas(db::Executor& q, std::string_view dia);

}  // namespace kovra::web

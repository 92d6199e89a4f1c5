// The home page a manager opens every morning: today's sales, purchases and
// what is still to collect, the master-data counters, today's invoices and
// the products with low stock. It reads what other modules wrote and writes
// nothing; its chart data is served by the reports module at
// "/dashboard/chart-data".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>


namespace kovra::db {
class Executor;
}

namespace kovra::web {

class Server;

// "Sin ventas registradas", else the collected share of today's sales:
// "75% cobrado" for sales 100 and due 25 (never below 0%).
std::string notaVentas(double ventas, double pendiente);
// "Sin compras registradas", "1 orden de compra", "3 órdenes de compra".
std::string notaCompras(std::int64_t compras);
// "Nada pendiente de cobro", "En 1 factura por cobrar", "En 3 facturas por cobrar".
std::string notaPendientes(std::int64_t facturas);
// "", "1 bajo", "12 bajos".
std::string notaStockBajo(std::size_t productos);

// The home page behind the frame's "/" and "/home" (Server::capas.paginaInicio).
void registerHomeRoutes(Server& s);
// The home page's data on the company's database for the day `hoy`
// ("YYYY-MM-DD"): "Stats", "LowStock" and "TodayInvoices".
nlohmann::json datosInicio(db::Executor& q, std::string_view hoy);

}  // namespace kovra::web

// The home page a manager opens every morning, with its chart data, and the
// fixed reports: sales, purchases and stock, the daily cash closing, the
// tax report and the currency position. All of it reads what other modules
// wrote; only the daily closing writes (its own table).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// --- home page figures -------------------------------------------------------------------
// "Sin ventas registradas", else the collected share of today's sales:
// "75% cobrado" for sales 100 and due 25 (never below 0%).
std::string notaVentas(double ventas, double pendiente);
// "Sin compras registradas", "1 orden de compra", "3 órdenes de compra".
std::string notaCompras(std::int64_t compras);
// "Nada pendiente de cobro", "En 1 factura por cobrar", "En 3 facturas por cobrar".
std::string notaPendientes(std::int64_t facturas);
// "", "1 bajo", "12 bajos".
std::string notaStockBajo(std::size_t productos);
// The chart's year: `valor` when it is a four-digit year, else `actual`.
int anioDeGrafico(std::string_view valor, int actual);
// The month (1..12) of a month key "YYYY-MM" of year `anio`; 0 when the key
// is no real year-month of that year.
int mesDeClave(std::string_view clave, int anio);

// --- stock ------------------------------------------------------------------------------
// The stock report's type filter: "" (everything), "venta" or "consumo".
std::string normalizarTipoFiltroStock(std::string_view tipo);
// Internal product id → quantity on hand in one warehouse (blank: all), from
// the running figures of the stock movements; products without movements
// are absent (read them as 0). Empty when the read fails.
std::map<std::int64_t, double> stockPorAlmacen(db::Executor& q, std::string_view warehouse);

// --- routes -------------------------------------------------------------------------------
// "/dashboard/chart-data", and the home page behind the frame's "/" and "/home".
void registerDashboardRoutes(Server& s);
// The home page's data: "Stats", "LowStock" and "TodayInvoices".
nlohmann::json datosInicio(Server& s, http::Request& r);
void handleDashboardHome(Server& s, http::Request& r, http::Response& w);
void handleDashboardChartData(Server& s, http::Request& r, http::Response& w);

// /reports, /reports/sales, /reports/purchases, /reports/stock (with their
// /data routes), /reports/daily-closing, /reports/tax,
// /api/reports/currency-position and /api/reports/currency-exposure.
void registerReportRoutes(Server& s);
void reportsHome(Server& s, http::Request& r, http::Response& w);
void reportSales(Server& s, http::Request& r, http::Response& w);
void reportSalesData(Server& s, http::Request& r, http::Response& w);
void reportPurchases(Server& s, http::Request& r, http::Response& w);
void reportPurchasesData(Server& s, http::Request& r, http::Response& w);
void reportStock(Server& s, http::Request& r, http::Response& w);
void reportStockData(Server& s, http::Request& r, http::Response& w);
void reportDailyClosing(Server& s, http::Request& r, http::Response& w);
void reportTax(Server& s, http::Request& r, http::Response& w);
void reportCurrencyPosition(Server& s, http::Request& r, http::Response& w);
void reportCurrencyExposure(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

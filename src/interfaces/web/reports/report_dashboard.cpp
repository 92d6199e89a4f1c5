// The home page's chart data: a year's sales and purchases by month and the
// best-selling products.
//
// The months of one year are read through the date index; the best sellers
// group every invoice line ever written, so the whole answer is kept for a
// minute per year and company: a page load does not scan all history, and a
// figure is at most a minute old. Monthly sums add stored cents and are taken
// to cents once.
#include "interfaces/web/reports/reports.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

constexpr auto kVigencia = std::chrono::seconds(60);

// Kept answers, by company and year, owned by the route that serves them.
struct CacheGraficos {
  std::mutex mu;
  struct Entrada {
    std::chrono::system_clock::time_point hecho;
    nlohmann::json datos;
  };
  std::map<std::string, Entrada> porClave;
};

// The year asked for: four digits, else the current local year.
int anioPedido(Server& s, http::Request& r) {
  const std::string y = r.formValue("year");
  if (y.size() == 4 && std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return static_cast<int>(enteroExacto(y).value_or(0));
  return anioLocal(ahora(s));
}

// Sums by month of one year; dates whose first seven characters are not
// "YYYY-MM" with a month 01-12 are left out.
std::array<double, 12> porMes(db::Executor& q, std::string_view tabla, std::string_view columnaFecha,
                              std::string_view columnaMonto, std::string_view condicion, int anio) {
  std::array<double, 12> out{};
  const std::string sql = fmt::format(
      "SELECT SUBSTR({1}, 1, 7) AS mes, COALESCE(SUM({2}), 0) AS total FROM {0} WHERE {1} >= ? AND {1} < ?{3} "
      "GROUP BY SUBSTR({1}, 1, 7)",
      tabla, columnaFecha, columnaMonto, condicion);
  // "YYYY-" up to "YYYY." takes every text that begins with the year and a
  // hyphen ('.' follows '-' in ASCII).
  auto filas = q.query(sql, {fmt::format("{:04d}-", anio), fmt::format("{:04d}.", anio)});
  if (!filas) return out;
  for (const auto& f : *filas) {
    const std::string mes = f["mes"].text();
    if (mes.size() != 7 || mes[5] < '0' || mes[5] > '1' || mes[6] < '0' || mes[6] > '9') continue;
    const int m = (mes[5] - '0') * 10 + (mes[6] - '0');
    if (m < 1 || m > 12) continue;
    out[static_cast<std::size_t>(m - 1)] = round2(out[static_cast<std::size_t>(m - 1)] + f["total"].real());
  }
  return out;
}

nlohmann::json calcular(db::Executor& q, int anio) {
  // "Ventas (sin IVA)" of each month, the figure every screen shows.
  std::array<double, 12> ventas{};
  if (auto v = ventasPorMes(q, anio)) ventas = *v;
  const auto compras = porMes(q, "product_purchase", "purchase_date",
                              "bolivares(grand_total_amount, currency_code, exchange_rate)", "", anio);
  nlohmann::json mejores = nlohmann::json::array();
  if (auto filas = q.query("SELECT COALESCE(p.product_name, '') AS name, COALESCE(SUM(d.quantity), 0) AS qty, "
                           "COALESCE(SUM(bolivares(d.total_price, i.currency_code, i.exchange_rate)), 0) AS total "
                           "FROM invoice_details d JOIN invoice i ON i.id = d.invoice_id "
                           "LEFT JOIN product_information p ON p.product_id = d.product_id "
                           "WHERE i.is_draft = 'no' AND COALESCE(i.is_anulled, 0) = 0 "
                           "GROUP BY d.product_id, p.product_name ORDER BY qty DESC LIMIT 10"))
    for (const auto& f : *filas)
      mejores.push_back({{"name", f["name"].text()}, {"qty", f["qty"].real()}, {"total", round2(f["total"].real())}});
  return nlohmann::json{
      {"labels", {"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"}},
      {"sales", ventas},
      {"purchases", compras},
      {"best", std::move(mejores)}};
}

}  // namespace

void registerDashboardRoutes(Server& s) {
  auto cache = std::make_shared<CacheGraficos>();
  ruta(s, "/dashboard/chart-data", [&s, cache](http::Request& r, http::Response& w) {
    const int anio = anioPedido(s, r);
    const auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    const std::string clave = fmt::format("{}|{}", tenantOf(s, r), anio);
    const auto t = ahora(s);
    {
      std::lock_guard g(cache->mu);
      if (auto it = cache->porClave.find(clave); it != cache->porClave.end() && t - it->second.hecho < kVigencia &&
                                                 t >= it->second.hecho)
        return writeJSON(w, it->second.datos);
    }
    nlohmann::json datos = calcular(*base, anio);
    {
      std::lock_guard g(cache->mu);
      cache->porClave[clave] = {t, datos};
    }
    writeJSON(w, datos);
  });
}

}  // namespace kovra::web

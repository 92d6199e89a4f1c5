// The home page: today's sales, purchases and what is still to collect, the
// master-data counters, today's invoices and the products with low stock.
// Each figure is the same sum a recomputation from the documents gives;
// today's figures are read through the date indexes and the invoice count
// is kept by the database beside the rows (table dashboard_conteo), so the
// page costs the same with one year of history as with twenty. Money sums
// are answered rounded to the cent: each document is in cents, so rounding
// only removes float noise.
#include "interfaces/web/dashboard/dashboard.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

// A product with this much stock or less is listed as low.
constexpr double kStockBajo = 5;
constexpr std::size_t kMaxLista = 10;

// A failed read counts as nothing: the home page always shows.
db::Row filaOVacia(db::Executor& q, std::string_view sql, const db::Args& args = {}) {
  auto r = q.queryRow(sql, args);
  if (r && *r) return **r;
  return {};
}

}  // namespace

std::string notaVentas(double ventas, double pendiente) {
  if (!(ventas > 0)) return "Sin ventas registradas";
  const double pct = std::max(0.0, (ventas - pendiente) / ventas * 100);
  return fmt::format("{:.0f}% cobrado", pct);
}

std::string notaCompras(std::int64_t compras) {
  if (compras <= 0) return "Sin compras registradas";
  // A purchase here is a supplier's invoice received, not an order placed.
  if (compras == 1) return "1 compra registrada";
  return fmt::format("{} compras registradas", compras);
}

std::string notaPendientes(std::int64_t facturas) {
  if (facturas <= 0) return "Nada pendiente de cobro";
  if (facturas == 1) return "En 1 factura por cobrar";
  return fmt::format("En {} facturas por cobrar", facturas);
}

std::string notaStockBajo(std::size_t productos) {
  if (productos == 0) return "";
  if (productos == 1) return "1 bajo";
  return fmt::format("{} bajos", productos);
}

nlohmann::json datosInicio(db::Executor& q, std::string_view hoy) {
  // Counters. The invoice count is kept by the database beside the rows.
  auto contar = [&](std::string_view sql) {
    auto v = q.scalar(sql);
    return (v && *v) ? (*v)->integer() : 0;
  };
  nlohmann::json stats;
  stats["customers"] = contar("SELECT COUNT(*) FROM customer_information");
  stats["products"] = contar("SELECT COUNT(*) FROM product_information");
  stats["suppliers"] = contar("SELECT COUNT(*) FROM supplier_information");
  stats["invoices"] = contar(
      "SELECT COALESCE((SELECT n FROM dashboard_conteo WHERE tabla = 'invoice'), (SELECT COUNT(*) FROM invoice))");

  // Today's issued invoices that stand, less today's credit notes, and
  // today's purchases (indexed by date), in bolívares: each document at
  // its own rate.
  db::Row ventas = filaOVacia(q,
                              "SELECT COALESCE(SUM(bolivares(total_amount, currency_code, exchange_rate)), 0) AS ventas, "
                              "COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) AS due, "
                              "COUNT(*) AS n, COALESCE(SUM(CASE WHEN due_amount > 0 THEN 1 ELSE 0 END), 0) AS pendientes "
                              "FROM invoice WHERE date = ? AND is_draft = 'no' AND COALESCE(is_anulled, 0) = 0",
                              {hoy});
  db::Row notas = filaOVacia(q,
                             "SELECT COALESCE(SUM(bolivares(total_amount, currency_code, exchange_rate)), 0) AS total "
                             "FROM credit_note WHERE date = ?",
                             {hoy});
  db::Row compras = filaOVacia(q,
                               "SELECT COALESCE(SUM(bolivares(grand_total_amount, currency_code, exchange_rate)), 0) AS "
                               "total, COUNT(*) AS n FROM product_purchase WHERE purchase_date = ?",
                               {hoy});
  const double ventasHoy =
      ventas.size() ? round2(ventas["ventas"].real() - (notas.size() ? notas["total"].real() : 0)) : 0;
  const double dueHoy = ventas.size() ? round2(ventas["due"].real()) : 0;
  const std::int64_t facturasHoy = ventas.size() ? ventas["n"].integer() : 0;
  const std::int64_t pendientes = ventas.size() ? ventas["pendientes"].integer() : 0;
  const std::int64_t comprasHoy = compras.size() ? compras["n"].integer() : 0;
  stats["today_sales"] = ventasHoy;
  stats["today_purchases"] = compras.size() ? round2(compras["total"].real()) : 0.0;
  stats["today_due"] = dueHoy;
  stats["sales_note"] = notaVentas(ventasHoy, dueHoy);
  stats["purchases_note"] = notaCompras(comprasHoy);
  stats["pending_note"] = notaPendientes(pendientes);
  stats["has_pending"] = pendientes >= 1;
  stats["has_invoices_today"] = facturasHoy > 0;
  stats["invoices_today_note"] = fmt::format("{} hoy", facturasHoy);

  // Low stock: every product's available stock as the product screens show
  // it (0 for services, reservations taken off goods for sale when the
  // company reserves, never below 0), from the running stock figures. Without
  // reservations the work follows the stock rows, not the catalogue:
  //   1. how many are low = all products − the goods with more than 5;
  //   2. the lowest are those at 0 (services, products that never moved or
  //      ran out): the first ten found, in id order, end the search;
  //   3. when fewer than ten are at 0, the goods between 0 and 5 follow,
  //      lowest first.
  nlohmann::json lowStock = nlohmann::json::array();
  std::int64_t nBajos = 0;
  constexpr const char* kEsServicio =
      "lower(trim(COALESCE(p.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto')";
  constexpr const char* kStockPorProducto =
      "WITH st AS (SELECT product_id, SUM(quantity + compensation) AS q FROM stock_on_hand GROUP BY product_id), "
      "prod AS (SELECT p.id, p.product_id AS code, p.product_name AS name, p.item_type, "
      "lower(trim(COALESCE(p.item_type, ''), ' ' || char(9, 10, 11, 12, 13))) IN ('servicio', 'service', 'gasto') "
      "AS servicio, COALESCE(st.q, 0) AS q FROM product_information p LEFT JOIN st ON st.product_id = p.id) ";
  if (!getInventoryFlowConfig(q).reservas) {
    // 1. Counted from the stock side: the goods above 5 and the goods
    // between 0 and 5; what is left of the catalogue is at 0.
    constexpr const char* kPorProducto =
        "(SELECT product_id, SUM(quantity + compensation) AS q FROM stock_on_hand GROUP BY product_id) st "
        "JOIN product_information p ON p.id = st.product_id";
    auto total = q.scalar("SELECT COUNT(*) FROM product_information");
    auto cuenta = q.queryRow(fmt::format("SELECT COALESCE(SUM(st.q > 5), 0) AS surtidos, "
                                         "COALESCE(SUM(st.q > 0 AND st.q <= 5), 0) AS pocos FROM {} WHERE NOT ({})",
                                         kPorProducto, kEsServicio));
    std::int64_t enCero = 0;
    if (total && *total && cuenta && *cuenta) {
      nBajos = (*total)->integer() - (**cuenta)["surtidos"].integer();
      enCero = nBajos - (**cuenta)["pocos"].integer();
    }
    // 2. The search ends as soon as the products at 0 it knows of are found.
    if (enCero > 0)
      if (auto ceros = q.query(
              fmt::format("SELECT p.product_id AS code, p.product_name AS name FROM product_information p WHERE {} OR "
                          "COALESCE((SELECT SUM(h.quantity + h.compensation) FROM stock_on_hand h "
                          "WHERE h.product_id = p.id), 0) <= 0 ORDER BY p.id LIMIT ?",
                          kEsServicio),
              {std::min<std::int64_t>(enCero, kMaxLista)}))
        for (const auto& f : *ceros)
          lowStock.push_back({{"ID", f["code"].text()}, {"Name", f["name"].text()}, {"Stock", 0}});
    // 3.
    if (lowStock.size() < kMaxLista && nBajos > enCero)
      if (auto pocos = q.query(fmt::format("SELECT p.product_id AS code, p.product_name AS name, st.q FROM {} "
                                           "WHERE st.q > 0 AND st.q <= 5 AND NOT ({}) ORDER BY st.q, p.id LIMIT ?",
                                           kPorProducto, kEsServicio),
                               {static_cast<std::int64_t>(kMaxLista - lowStock.size())}))
        for (const auto& f : *pocos)
          lowStock.push_back({{"ID", f["code"].text()}, {"Name", f["name"].text()}, {"Stock", f["q"].real()}});
  } else {
    struct Bajo {
      std::string id, nombre;
      double stock;
    };
    std::vector<Bajo> bajos;
    // A failed read leaves the list empty: the page always shows.
    [[maybe_unused]] auto leido =
        q.forEach(std::string(kStockPorProducto) + "SELECT id, code, name, item_type, servicio, q FROM prod ORDER BY id",
                  {}, [&](const db::Row& p) {
                    const std::string tipo =
                        normalizarTipoItem(p["item_type"].isNull() ? "venta" : p["item_type"].text());
                    double stock = 0;
                    if (tipo != "servicio") {
                      stock = p["q"].real();
                      if (tipo == "venta") stock -= stockReserved(q, p["id"].integer());
                      stock = std::max(0.0, stock);
                    }
                    if (stock <= kStockBajo) bajos.push_back({p["code"].text(), p["name"].text(), stock});
                    return true;
                  });
    std::stable_sort(bajos.begin(), bajos.end(), [](const Bajo& x, const Bajo& y) { return x.stock < y.stock; });
    nBajos = static_cast<std::int64_t>(bajos.size());
    for (std::size_t i = 0; i < bajos.size() && i < kMaxLista; ++i)
      lowStock.push_back({{"ID", bajos[i].id}, {"Name", bajos[i].nombre}, {"Stock", bajos[i].stock}});
  }
  stats["has_low_stock"] = nBajos > 0;
  stats["low_stock_note"] = notaStockBajo(static_cast<std::size_t>(nBajos));

  nlohmann::json todayInvoices = nlohmann::json::array();
  if (auto filas = q.query(
          "SELECT i.invoice_id, COALESCE(c.customer_name, '') AS customer, i.total_amount, i.paid_amount, "
          "COALESCE(i.currency_code, 'VES') AS currency_code "
          "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
          "WHERE i.date = ? AND i.is_draft = 'no' AND COALESCE(i.is_anulled, 0) = 0 ORDER BY i.id DESC LIMIT 10",
          {hoy})) {
    for (const auto& f : *filas) {
      nlohmann::json fila{{"ID", f["invoice_id"].integer()},
                          {"Customer", f["customer"].text()},
                          {"Total", f["total_amount"].real()},
                          {"Paid", f["paid_amount"].real()}};
      // A dollar invoice's own amounts are shown with their currency.
      if (!esMonedaLocal(f["currency_code"].text())) fila["Moneda"] = f["currency_code"].text();
      todayInvoices.push_back(std::move(fila));
    }
  }

  return nlohmann::json{{"Stats", std::move(stats)},
                        {"LowStock", std::move(lowStock)},
                        {"TodayInvoices", std::move(todayInvoices)}};
}

void handleDashboardHome(Server& s, http::Request& r, http::Response& w) {
  auto pool = dbFor(s, r);
  nlohmann::json datos = datosInicio(*pool, today(s));
  datos["Title"] = "Inicio";
  {
    std::lock_guard lk(s.fallaDiscoMu);
    if (!s.fallaDiscoMensaje.empty())
      datos["FallaDisco"] = {{"Mensaje", s.fallaDiscoMensaje}, {"Cuando", s.fallaDiscoCuando}};
  }
  render(s, w, r, "dashboard.html", std::move(datos));
}

void registerHomeRoutes(Server& s) {
  s.capas.paginaInicio = handleDashboardHome;
}

}  // namespace kovra::web

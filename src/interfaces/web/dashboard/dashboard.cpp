// The home page: today's sales, purchases and what is still to collect, the
// master-data counters, today's invoices and the products with low stock.
// Each figure is the same sum a recomputation from the documents gives;
// today's figures are read through the date indexes, the four counters are
// kept by the database beside the rows (table dashboard_conteo) and the
// low-stock figures beside the products (inventory's stock_disponible), so
// the page costs the same with one year of history or a hundred thousand
// products as with a few. Money sums
// are answered rounded to the cent: each document is in cents, so rounding
// only removes float noise.
#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/dashboard/dashboard_interno.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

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

Result<std::optional<CifrasDelDia>> cifrasGuardadas(db::Executor& q, std::string_view dia) {
  auto fila = q.queryRow(
      "SELECT facturas, pendientes, facturado_cent, debe_cent, ventas_cent, compras, compras_cent FROM dashboard_dia "
      "WHERE fecha = ?",
      {dia});
  if (!fila) {
    // A company whose migrations have not made the table yet.
    if (auto t = q.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'dashboard_dia'");
        t && *t && (*t)->integer() == 0)
      return std::optional<CifrasDelDia>{};
    return std::unexpected(fila.error());
  }
  CifrasDelDia c;
  if (*fila) {
    const db::Row& f = **fila;
    // Kept in cents: each is exact, and a hundredth of it is the figure
    // round2 gives to the sum of the documents.
    c.facturas = f["facturas"].integer();
    c.pendientes = f["pendientes"].integer();
    c.facturado = static_cast<double>(f["facturado_cent"].integer()) / 100;
    c.debe = static_cast<double>(f["debe_cent"].integer()) / 100;
    c.ventas = static_cast<double>(f["ventas_cent"].integer()) / 100;
    c.compras = f["compras"].integer();
    c.totalCompras = static_cast<double>(f["compras_cent"].integer()) / 100;
  }
  return std::optional<CifrasDelDia>{c};
}

CifrasDelDia cifrasContadas(db::Executor& q, std::string_view dia) {
  // The day's issued invoices that stand and its purchases (indexed by
  // date), in bolívares: each document at its own rate.
  db::Row ventas = filaOVacia(q,
                              "SELECT COALESCE(SUM(bolivares(total_amount, currency_code, exchange_rate)), 0) AS ventas, "
                              "COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) AS due, "
                              "COUNT(*) AS n, COALESCE(SUM(CASE WHEN due_amount > 0 THEN 1 ELSE 0 END), 0) AS pendientes "
                              "FROM invoice WHERE date = ? AND is_draft = 'no' AND COALESCE(is_anulled, 0) = 0",
                              {dia});
  db::Row compras = filaOVacia(q,
                               "SELECT COALESCE(SUM(bolivares(grand_total_amount, currency_code, exchange_rate)), 0) AS "
                               "total, COUNT(*) AS n FROM product_purchase WHERE purchase_date = ?",
                               {dia});
  CifrasDelDia c;
  if (auto v = ventasDelPeriodo(q, dia, dia)) c.ventas = v->ventas;
  if (ventas.size()) {
    c.facturado = round2(ventas["ventas"].real());
    c.debe = round2(ventas["due"].real());
    c.facturas = ventas["n"].integer();
    c.pendientes = ventas["pendientes"].integer();
  }
  if (compras.size()) {
    c.totalCompras = round2(compras["total"].real());
    c.compras = compras["n"].integer();
  }
  return c;
}

nlohmann::json datosInicio(db::Executor& q, std::string_view hoy) {
  // Counters, kept by the database beside the rows (a company whose
  // migrations have not run yet is counted).
  // Two statements: SQLite works out a COALESCE's subqueries before it
  // picks one, so a fallback count inside it would count every time.
  // The kept counters are read in one statement: the table holds a handful
  // of rows, and reading them all costs less than looking four up (an IN
  // list makes SQLite build a temporary index first).
  std::map<std::string, std::int64_t, std::less<>> guardados;
  if (auto filas = q.query("SELECT tabla, n FROM dashboard_conteo"))
    for (const auto& f : *filas) guardados[f["tabla"].text()] = f["n"].integer();
  auto contar = [&](std::string_view tabla) -> std::int64_t {  // one of four fixed names
    if (auto it = guardados.find(tabla); it != guardados.end()) return it->second;
    auto v = q.scalar(fmt::format("SELECT COUNT(*) FROM {}", tabla));
    return (v && *v) ? (*v)->integer() : 0;
  };
  nlohmann::json stats;
  stats["customers"] = contar("customer_information");
  stats["products"] = contar("product_information");
  stats["suppliers"] = contar("supplier_information");
  stats["invoices"] = contar("invoice");

  // Today's figures: the day's row kept beside the documents, whatever the
  // number of the day's invoices; summed over them where the company has no
  // such row kept yet. A failed read counts as nothing.
  CifrasDelDia hoyC;
  if (auto g = cifrasGuardadas(q, hoy)) hoyC = *g ? **g : cifrasContadas(q, hoy);
  const double ventasHoy = hoyC.ventas;
  const double dueHoy = hoyC.debe;
  const std::int64_t facturasHoy = hoyC.facturas;
  const std::int64_t pendientes = hoyC.pendientes;
  const std::int64_t comprasHoy = hoyC.compras;
  stats["today_sales"] = ventasHoy;
  stats["today_purchases"] = hoyC.totalCompras;
  stats["today_due"] = dueHoy;
  // What share of what was billed today (VAT included) is paid.
  stats["sales_note"] = notaVentas(hoyC.facturado, dueHoy);
  stats["purchases_note"] = notaCompras(comprasHoy);
  stats["pending_note"] = notaPendientes(pendientes);
  stats["has_pending"] = pendientes >= 1;
  stats["has_invoices_today"] = facturasHoy > 0;
  stats["invoices_today_note"] = fmt::format("{} hoy", facturasHoy);

  // Low stock: the products whose available stock, as the product screens
  // show it, is at most 5, lowest first; their number is counted before the
  // cut to ten. A failed read leaves the list empty: the page always shows.
  nlohmann::json lowStock = nlohmann::json::array();
  std::int64_t nBajos = 0;
  if (auto bajos = productosConStockBajo(q, kMaxLista)) {
    nBajos = bajos->total;
    // Each row filled in place: a brace list builds every pair as a small
    // array first and copies it, on every view.
    for (const auto& b : bajos->primeros) {
      nlohmann::json fila = nlohmann::json::object();
      fila["ID"] = b.codigo;
      fila["Name"] = b.nombre;
      fila["Stock"] = b.stock;
      lowStock.push_back(std::move(fila));
    }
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
      nlohmann::json fila = nlohmann::json::object();
      fila["ID"] = f["invoice_id"].integer();
      fila["Customer"] = f["customer"].text();
      fila["Total"] = f["total_amount"].real();
      fila["Paid"] = f["paid_amount"].real();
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
  if (!pool) return textoErrorDe(w, pool.error());
  // Every figure from one snapshot: they agree with each other, and the
  // reads share one start of a read transaction instead of one each. A
  // snapshot that cannot begin leaves each read its own, as before.
  auto lectura = pool->beginRead();
  nlohmann::json datos = lectura ? datosInicio(*lectura, today(s)) : datosInicio(*pool, today(s));
  if (lectura) lectura->rollback();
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

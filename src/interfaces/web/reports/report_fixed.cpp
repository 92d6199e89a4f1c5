// The fixed reports: the reports home, the sales and purchase reports over
// a date range and the stock report by item type and warehouse. They only
// read. Stock is never stored: one grouped query over the posted movements
// gives every product's stock, joined to the products in memory.
//
// The range totals add stored cents, so they are taken to cents once (this
// drops only the binary noise of the addition).
#include "interfaces/web/reports/reports.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/paginas.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/json/json.h"

namespace kovra::web {
namespace {

std::string valorODefecto(http::Request& r, std::string_view nombre, std::string defecto) {
  std::string v = r.formValue(nombre);
  return trimView(v).empty() ? defecto : v;
}

void reportsHome(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "reports_home.html", PageData{{"Title", "Reportes"}});
}

void reportSales(Server& s, http::Request& r, http::Response& w) {
  const std::string hoy = today(s);
  render(s, w, r, "report_sales.html",
         PageData{{"Title", "Reporte de Ventas"}, {"From", valorODefecto(r, "from", hoy)},
                  {"To", valorODefecto(r, "to", hoy)}});
}

void reportPurchases(Server& s, http::Request& r, http::Response& w) {
  const std::string hoy = today(s);
  render(s, w, r, "report_purchases.html",
         PageData{{"Title", "Reporte de Compras"}, {"From", valorODefecto(r, "from", hoy)},
                  {"To", valorODefecto(r, "to", hoy)}});
}

// One range reply: the rows and their three sums. The rows are streamed
// from the statement straight into the reply's text, in the value model's
// sorted key order and number form: a month of a busy company is tens of
// thousands of rows, and a JSON object per row cost more than the query.
//
// A seventh column, when the statement gives one and it is not empty, is
// the row's "note": the number of a credit note (whose amounts come in
// negative) or of a debit note. An eighth, when given, is the row's "sales":
// its sales without VAT and IGTF; the reply's "sales" is then `ventas`, the
// one figure of the range's sales.
void rango(Server& s, http::Request& r, http::Response& w, std::string_view sql, std::string_view claveNumero,
           std::string_view claveNombre, int rangos = 1,
           double (*ventas)(db::Executor&, std::string_view, std::string_view) = nullptr) {
  // 1. The range and the database.
  const std::string desde = valorODefecto(r, "from", "2000-01-01"), hasta = valorODefecto(r, "to", today(s));
  const auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // The six fields of a row by column: date, number, name, total, paid, due.
  const std::array<std::string, 6> claves = {"date",          std::string(claveNumero), std::string(claveNombre),
                                             "total",         "paid",                   "due"};
  std::array<std::size_t, 6> orden = {0, 1, 2, 3, 4, 5};
  std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) { return claves[a] < claves[b]; });
  std::array<std::string, 6> prefijos;
  for (std::size_t i = 0; i < 6; ++i) prefijos[i] = (i ? ",\"" : "{\"") + claves[orden[i]] + "\":";
  // 2-4. Written as it is read (a range with no ends is the whole history):
  // the totals follow the rows in the answer, so nothing is held but a
  // piece of the text.
  JSONPorPartes salida(w, "{\"data\":[");
  std::string& datos = salida.texto();
  bool primera = true;
  std::array<std::string, 6> valores;
  double total = 0, pagado = 0, debe = 0;
  db::Args args;
  for (int i = 0; i < rangos; ++i) {
    args.emplace_back(desde);
    args.emplace_back(hasta);
  }
  auto st = base->forEach(sql, args, [&](const db::Row& f) {
    const double t = f[3].real(), p = f[4].real(), d = f[5].real();
    valores[0] = json::encodeString(f[0].text());
    valores[1] = std::to_string(f[1].integer());
    valores[2] = json::encodeString(f[2].text());
    valores[3] = json::formatNumber(t).value_or("null");
    valores[4] = json::formatNumber(p).value_or("null");
    valores[5] = json::formatNumber(d).value_or("null");
    if (!primera) datos += ',';
    primera = false;
    for (std::size_t i = 0; i < 6; ++i) {
      // "note" sorts between "invoice" and "paid", "sales" between "paid"
      // and "total".
      if (claves[orden[i]] == "paid" && f.size() > 6 && !f[6].text().empty())
        datos += ",\"note\":" + json::encodeString(f[6].text());
      if (claves[orden[i]] == "total" && ventas && f.size() > 7)
        datos += ",\"sales\":" + json::formatNumber(f[7].real()).value_or("null");
      datos += prefijos[i];
      datos += valores[orden[i]];
    }
    datos += '}';
    total += t;
    pagado += p;
    debe += d;
    salida.quizaEnviar();
    return true;
  });
  if (!st) return salida.fallo(st.error(), "reporte");
  const auto numero = [](double x) { return json::formatNumber(round2(x)).value_or("null"); };
  datos += "],\"due\":" + numero(debe) + ",\"paid\":" + numero(pagado);
  if (ventas) datos += ",\"sales\":" + numero(ventas(*base, desde, hasta));
  datos += ",\"total\":" + numero(total) + "}";
  salida.terminar();
}

double ventasDelRango(db::Executor& q, std::string_view desde, std::string_view hasta) {
  auto v = ventasDelPeriodo(q, desde, hasta);
  return v ? v->ventas : 0;
}

// The sales of the range in bolívares (each document at its own rate):
// the issued invoices that stand, the credit notes (negative) and the debit
// notes, each a row of its own under its own number ("note"), with the
// invoice it corrects as "invoice". "total" is what each document billed
// ("Total facturado (con IVA)", an invoice's IGTF included), "sales" its
// sales without VAT and IGTF ("Ventas (sin IVA)"). A note moves what its invoice owes: its due
// is 0 here, the invoice's row shows it; what a credit note gave beyond that due is owed back
// to the customer (the balance in favour it opened), and its row's paid takes it off, so the
// range's paid is what the customers paid for what stays billed, never more than the total.
void reportSalesData(Server& s, http::Request& r, http::Response& w) {
  rango(s, r, w,
        "SELECT * FROM (SELECT i.date AS fecha, i.invoice_id AS numero, COALESCE(c.customer_name, '') AS nombre, "
        "bolivares(COALESCE(i.total_amount, 0), i.currency_code, i.exchange_rate) AS total, "
        "bolivares(COALESCE(i.paid_amount, 0), i.currency_code, i.exchange_rate) AS paid, "
        "bolivares(COALESCE(i.due_amount, 0), i.currency_code, i.exchange_rate) AS due, '' AS nota, "
        "bolivares(COALESCE(i.total_amount, 0), i.currency_code, i.exchange_rate) - "
        "COALESCE(i.vat_bs, bolivares(COALESCE(i.total_vat_amnt, 0), i.currency_code, i.exchange_rate)) - "
        "bolivares(COALESCE(i.igtf_amount, 0), i.currency_code, i.exchange_rate) AS ventas, i.id AS orden, "
        "0 AS tipo FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
        "WHERE i.date >= ? AND i.date <= ? AND i.is_draft = 'no' AND COALESCE(i.is_anulled, 0) = 0 "
        "UNION ALL SELECT SUBSTR(CAST(n.date AS TEXT), 1, 10), COALESCE(i.invoice_id, 0), "
        "COALESCE(c.customer_name, ''), -bolivares(n.total_amount, n.currency_code, n.exchange_rate), "
        "-COALESCE((SELECT SUM(f.monto_bs) FROM saldo_favor_cliente f WHERE f.origen = 'nota_credito' AND "
        "f.documento = printf('NC-%08d', n.note_no) AND f.customer_id = n.customer_id), 0), 0, "
        "printf('NC-%08d', n.note_no), -(bolivares(n.total_amount, n.currency_code, n.exchange_rate) - "
        "COALESCE(n.vat_bs, bolivares(COALESCE(n.vat_amount, 0), n.currency_code, n.exchange_rate))), n.id, 1 FROM credit_note n "
        "LEFT JOIN invoice i ON i.id = n.invoice_id LEFT JOIN customer_information c ON c.customer_id = n.customer_id "
        "WHERE SUBSTR(CAST(n.date AS TEXT), 1, 10) >= ? AND SUBSTR(CAST(n.date AS TEXT), 1, 10) <= ? "
        "UNION ALL SELECT SUBSTR(CAST(n.date AS TEXT), 1, 10), COALESCE(i.invoice_id, 0), "
        "COALESCE(c.customer_name, ''), bolivares(n.total_amount, n.currency_code, n.exchange_rate), 0, 0, "
        "printf('ND-%08d', n.note_no), bolivares(n.total_amount, n.currency_code, n.exchange_rate) - "
        "COALESCE(n.vat_bs, bolivares(COALESCE(n.vat_amount, 0), n.currency_code, n.exchange_rate)), n.id, 2 FROM debit_note n "
        "LEFT JOIN invoice i ON i.id = n.invoice_id LEFT JOIN customer_information c ON c.customer_id = n.customer_id "
        "WHERE SUBSTR(CAST(n.date AS TEXT), 1, 10) >= ? AND SUBSTR(CAST(n.date AS TEXT), 1, 10) <= ?) "
        "ORDER BY fecha DESC, tipo DESC, orden DESC",
        "invoice", "customer", 3, ventasDelRango);
}

void reportPurchasesData(Server& s, http::Request& r, http::Response& w) {
  rango(s, r, w,
        "SELECT p.purchase_date AS fecha, p.purchase_id AS numero, COALESCE(sp.supplier_name, '') AS nombre, "
        "COALESCE(p.grand_total_amount, 0) AS total, COALESCE(p.paid_amount, 0) AS paid, "
        "COALESCE(p.due_amount, 0) AS due FROM product_purchase p "
        "LEFT JOIN supplier_information sp ON sp.supplier_id = p.supplier_id "
        "WHERE p.purchase_date >= ? AND p.purchase_date <= ? AND COALESCE(p.status, 0) = 1 "
        "ORDER BY p.purchase_date DESC, p.id DESC",
        "purchase", "supplier");
}

struct FiltroStock {
  std::string tipo;     // "", "venta" or "consumo"
  std::string almacen;  // warehouse code, "" for all
};

FiltroStock filtroDe(http::Request& r) {
  return {normalizarTipoFiltroStock(r.formValue("tipo")), trim(r.formValue("warehouse"))};
}

void reportStock(Server& s, http::Request& r, http::Response& w) {
  const FiltroStock f = filtroDe(r);
  nlohmann::json almacenes = nlohmann::json::array();
  if (const db::DB base = dbFor(s, r))
    for (const auto& a : almacenesDe(*base)) almacenes.push_back({{"Code", a.Code}, {"Name", a.Name}});
  // One page of the catalogue at a time, whatever its size.
  const std::int64_t pagina = paginaPedida(r);
  nlohmann::json items = nlohmann::json::array();
  Result<std::int64_t> cuantos = fail("base no disponible");
  if (const db::DB base = dbFor(s, r))
    cuantos = stockReportPagina(*base, f.tipo, f.almacen, (pagina - 1) * kFilasPorPagina, kFilasPorPagina, items);
  if (!cuantos) items = nlohmann::json::array();  // a failed read shows an empty report, as before
  PageData datos{{"Title", "Reporte de Inventario"},
                 {"Items", std::move(items)},
                 {"Tipo", f.tipo},
                 {"Almacen", f.almacen},
                 {"Almacenes", std::move(almacenes)}};
  const std::int64_t total = cuantos ? *cuantos : 0;
  paginar(datos, rutaConFiltros("/reports/stock", {{"tipo", f.tipo}, {"warehouse", f.almacen}}), pagina,
          std::max<std::int64_t>(1, (total + kFilasPorPagina - 1) / kFilasPorPagina));
  render(s, w, r, "report_stock.html", std::move(datos));
}

void reportStockData(Server& s, http::Request& r, http::Response& w) {
  // Written as it is read: the whole catalogue is never held.
  const FiltroStock f = filtroDe(r);
  const db::DB base = dbFor(s, r);
  JSONPorPartes salida(w);
  Status st = base ? escribirStockReport(*base, f.tipo, f.almacen, salida.texto(), [&] { salida.vaciar(); })
                   : fail("base no disponible");
  if (!st) {
    // Part of the answer is out: it is cut short, never completed as if whole.
    if (salida.enviado()) return salida.fallo(st.error(), "reporte de inventario");
    salida.texto() = "null";  // what a failed read answered before
  }
  salida.terminar();
}

}  // namespace

std::string normalizarTipoFiltroStock(std::string_view tipo) {
  const std::string n = normalizarTipoItem(tipo);
  if (n == "consumo") return "consumo";
  if (n == "servicio") return "";
  return trimView(tipo).empty() ? "" : "venta";
}

namespace {

constexpr const char* kStockPorProducto =
    "SELECT product_id, COALESCE(SUM(CASE "
    "WHEN movement_type IN ('purchase', 'adjustment_add', 'return_customer', 'transfer_in') THEN quantity "
    "WHEN movement_type IN ('sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', "
    "'transfer_out') THEN -quantity ELSE 0 END), 0) AS stock FROM stock_movement "
    "WHERE (is_posted IS NULL OR is_posted = 1)";

// The stock of the products `ids` (all when empty), in one warehouse
// (blank: all).
std::map<std::int64_t, double> stockDe(db::Executor& q, std::string_view almacen, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, double> out;
  std::string sql = kStockPorProducto;
  db::Args args;
  if (!trimView(almacen).empty()) {
    sql += " AND warehouse_id = ?";
    args.emplace_back(almacen);
  }
  if (!ids.empty()) {
    sql += " AND product_id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(ids[i]);
    }
    sql += ")";
  }
  sql += " GROUP BY product_id";
  auto filas = q.query(sql, args);
  if (!filas) return out;
  for (const auto& f : *filas) out[f["product_id"].integer()] = f["stock"].real();
  return out;
}

// The report's products for a type filter, in its order; `limite` rows
// from `desde` when `limite` is not negative.
std::pair<std::string, db::Args> consultaProductosStock(std::string_view tipo, std::int64_t desde,
                                                        std::int64_t limite) {
  // 1. The products.
  std::string sql =
      "SELECT p.id, p.product_id, p.product_name, COALESCE(p.product_model, '') AS product_model, "
      "COALESCE(c.category_name, '') AS category_name, COALESCE(p.unit, '') AS unit, p.price, "
      "COALESCE(p.item_type, 'venta') AS item_type FROM product_information p "
      "LEFT JOIN product_category c ON c.category_id = p.category_id "
      "WHERE p.status = 1 AND COALESCE(p.item_type, 'venta') <> 'servicio'";
  db::Args args;
  if (!tipo.empty()) {
    sql += " AND COALESCE(p.item_type, 'venta') = ?";
    args.emplace_back(tipo);
  }
  // The id last: one order for every page of the same filter.
  sql += " ORDER BY COALESCE(p.item_type, 'venta'), p.product_name, p.id";
  if (limite >= 0) {
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(limite);
    args.emplace_back(desde);
  }
  return {std::move(sql), std::move(args)};
}

nlohmann::json filasDeStock(const db::Rows& filas, const std::map<std::int64_t, double>& stock) {
  // 3. Each with its stock.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : filas) {
    const auto it = stock.find(f["id"].integer());
    const std::string normal = normalizarTipoItem(f["item_type"].text());
    out.push_back({{"id", f["product_id"].text()},
                   {"name", f["product_name"].text()},
                   {"model", f["product_model"].text()},
                   {"category", f["category_name"].text()},
                   {"unit", f["unit"].text()},
                   {"price", f["price"].text()},
                   {"stock", round2(it == stock.end() ? 0.0 : it->second)},
                   {"item_type", normal},
                   {"type_label", normal == "consumo"    ? "Consumo interno"
                                  : normal == "servicio" ? "Servicio / gasto"
                                                         : "Producto de venta"}});
  }
  return out;
}

}  // namespace

std::map<std::int64_t, double> stockPorAlmacen(db::Executor& q, std::string_view almacen) {
  return stockDe(q, almacen, {});
}

Result<nlohmann::json> stockReportItems(db::Executor& q, std::string_view tipo, std::string_view almacen) {
  auto [sql, args] = consultaProductosStock(tipo, 0, -1);
  ASSIGN_OR_RETURN(const db::Rows filas, q.query(sql, args));
  // 2. The stock per warehouse.
  return filasDeStock(filas, stockPorAlmacen(q, almacen));
}

Status escribirStockReport(db::Executor& q, std::string_view tipo, std::string_view almacen, std::string& out,
                           const std::function<void()>& vaciar) {
  // The products in the report's order, each with the stock of its
  // movements summed by the same statement (SQLite keeps the sums, not this
  // process).
  auto [productos, args] = consultaProductosStock(tipo, 0, -1);
  std::string suma = kStockPorProducto;
  db::Args argsSuma;
  if (!trimView(almacen).empty()) {
    suma += " AND warehouse_id = ?";
    argsSuma.emplace_back(almacen);
  }
  suma += " GROUP BY product_id";
  const auto orden = productos.find(" ORDER BY ");
  std::string sql = "SELECT x.*, s.stock AS stock_sumado FROM (" + productos.substr(0, orden) + ") x LEFT JOIN (" +
                    suma + ") s ON s.product_id = x.id" +
                    " ORDER BY x.item_type, x.product_name, x.id";
  // The products' values first, as their statement comes first.
  for (auto& a : argsSuma) args.push_back(std::move(a));
  json::Escritor e(out);
  e.lista();
  TRY_VOID(q.forEach(sql, args, [&](const db::Row& f) {
    const std::string normal = normalizarTipoItem(f["item_type"].text());
    // The keys in the order the encoder writes an object's (by name).
    e.objeto()
        .clave("category").texto(f["category_name"].text())
        .clave("id").texto(f["product_id"].text())
        .clave("item_type").texto(normal)
        .clave("model").texto(f["product_model"].text())
        .clave("name").texto(f["product_name"].text())
        .clave("price").texto(f["price"].text())
        .clave("stock").numero(round2(f["stock_sumado"].isNull() ? 0.0 : f["stock_sumado"].real()))
        .clave("type_label").texto(normal == "consumo"    ? "Consumo interno"
                                   : normal == "servicio" ? "Servicio / gasto"
                                                          : "Producto de venta")
        .clave("unit").texto(f["unit"].text())
        .fin();
    if (out.size() >= 64 * 1024) vaciar();
    return true;
  }));
  e.fin();
  return {};
}

Result<std::int64_t> stockReportPagina(db::Executor& q, std::string_view tipo, std::string_view almacen,
                                       std::int64_t desde, std::int64_t cuantos, nlohmann::json& items) {
  auto [sql, args] = consultaProductosStock(tipo, desde, cuantos);
  ASSIGN_OR_RETURN(const db::Rows filas, q.query(sql, args));
  std::string cuenta =
      "SELECT COUNT(*) FROM product_information p WHERE p.status = 1 AND COALESCE(p.item_type, 'venta') <> 'servicio'";
  db::Args argsCuenta;
  if (!tipo.empty()) {
    cuenta += " AND COALESCE(p.item_type, 'venta') = ?";
    argsCuenta.emplace_back(tipo);
  }
  ASSIGN_OR_RETURN(auto total, q.scalar(cuenta, argsCuenta));
  std::vector<std::int64_t> ids;
  ids.reserve(filas.size());
  for (const auto& f : filas) ids.push_back(f["id"].integer());
  // 2. Only the page's products: none at all when the page is past the end.
  items = filasDeStock(filas, ids.empty() ? std::map<std::int64_t, double>{} : stockDe(q, almacen, ids));
  return total ? total->integer() : 0;
}

void registerFixedReportRoutes(Server& s) {
  ruta(s, "GET /reports", reportsHome);
  ruta(s, "GET /reports/sales", reportSales);
  ruta(s, "/reports/sales/data", reportSalesData);
  ruta(s, "GET /reports/purchases", reportPurchases);
  ruta(s, "/reports/purchases/data", reportPurchasesData);
  ruta(s, "GET /reports/stock", reportStock);
  ruta(s, "/reports/stock/data", reportStockData);
}

}  // namespace kovra::web

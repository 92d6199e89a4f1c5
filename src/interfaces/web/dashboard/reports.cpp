// The fixed reports. They read the documents other modules wrote and write
// nothing, except the daily closing, which adds one row of its own per save.
// Every range reply's sums are the plain sums of the rows it lists, rounded
// to the cent only to drop float noise (each document is in cents).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

bool enBlanco(std::string_view t) { return t.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// A request value, or `porDefecto` when blank; a value that is not blank is
// used as it was sent.
std::string valorO(http::Request& r, std::string_view nombre, std::string_view porDefecto) {
  std::string v = r.formValue(nombre);
  return enBlanco(v) ? std::string(porDefecto) : v;
}

double real0(const Result<std::optional<db::Value>>& v) { return (v && *v) ? (*v)->real() : 0; }

std::string moneda(Server& s, const http::Request& r) {
  auto st = settingsFor(s, r);
  return st ? st->Currency : "$";
}

// A number or a text as the wire writes them. The data routes below write
// their rows straight as text, keys in the order the encoder sorts them:
// a report of thousands of rows would otherwise spend more time building
// and taking apart JSON values than reading the rows.
std::string numeroJSON(double x) {
  auto t = json::formatNumber(x);
  return t ? *t : "null";
}
void campo(std::string& out, std::string_view clave, std::string_view valorCodificado, bool primero = false) {
  if (!primero) out += ',';
  out += '"';
  out += clave;
  out += "\":";
  out += valorCodificado;
}
void responderTexto(http::Response& w, const std::string& cuerpo) {
  w.setHeader("Content-Type", "application/json");
  w.write(cuerpo);
}

// ---- sales and purchases over a range ----------------------------------------------------

struct ConsultaRango {
  const char* sql;
  bool ventas;  // keys "invoice"/"customer", else "purchase"/"supplier"
};

constexpr ConsultaRango kVentas = {
    "SELECT i.date AS fecha, i.invoice_id AS numero, COALESCE(c.customer_name, '') AS tercero, "
    "COALESCE(i.total_amount, 0) AS total, COALESCE(i.paid_amount, 0) AS paid, COALESCE(i.due_amount, 0) AS due "
    "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
    "WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' AND COALESCE(i.is_anulled, 0) = 0 "
    "ORDER BY i.date DESC, i.id DESC",
    true};
constexpr ConsultaRango kCompras = {
    "SELECT p.purchase_date AS fecha, p.purchase_id AS numero, COALESCE(s.supplier_name, '') AS tercero, "
    "COALESCE(p.grand_total_amount, 0) AS total, COALESCE(p.paid_amount, 0) AS paid, COALESCE(p.due_amount, 0) AS due "
    "FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
    "WHERE p.purchase_date BETWEEN ? AND ? AND COALESCE(p.status, 0) = 1 "
    "ORDER BY p.purchase_date DESC, p.id DESC",
    false};

void rangoData(Server& s, http::Request& r, http::Response& w, const ConsultaRango& c) {
  const std::string desde = valorO(r, "from", "2000-01-01");
  const std::string hasta = valorO(r, "to", today(s));
  std::string filas = "[";
  double total = 0, paid = 0, due = 0;
  auto st = dbFor(s, r)->forEach(c.sql, {desde, hasta}, [&](const db::Row& f) {
    // Columns by position: fecha, numero, tercero, total, paid, due.
    const double t = f[3].real(), p = f[4].real(), d = f[5].real();
    total += t;
    paid += p;
    due += d;
    if (filas.size() > 1) filas += ',';
    filas += '{';
    const std::string numero = std::to_string(f[1].integer()), tercero = json::encodeString(f[2].text());
    if (c.ventas) {
      campo(filas, "customer", tercero, true);
      campo(filas, "date", json::encodeString(f[0].text()));
    } else {
      campo(filas, "date", json::encodeString(f[0].text()), true);
    }
    campo(filas, "due", numeroJSON(d));
    if (c.ventas) campo(filas, "invoice", numero);
    campo(filas, "paid", numeroJSON(p));
    if (!c.ventas) {
      campo(filas, "purchase", numero);
      campo(filas, "supplier", tercero);
    }
    campo(filas, "total", numeroJSON(t));
    filas += '}';
    return true;
  });
  if (!st) return jsonErrorDe(w, st.error());
  filas += ']';
  std::string out = "{";
  campo(out, "data", filas, true);
  campo(out, "due", numeroJSON(round2(due)));
  campo(out, "paid", numeroJSON(round2(paid)));
  campo(out, "total", numeroJSON(round2(total)));
  out += '}';
  responderTexto(w, out);
}

void rangoPagina(Server& s, http::Request& r, http::Response& w, std::string_view pagina, std::string_view titulo) {
  const std::string hoy = today(s);
  render(s, w, r, pagina,
         nlohmann::json{{"Title", titulo}, {"From", valorO(r, "from", hoy)}, {"To", valorO(r, "to", hoy)}});
}

// ---- stock ----------------------------------------------------------------------------

struct ItemStock {
  std::string id, name, model, category, unit, price, itemType, typeLabel;
  double stock = 0;
};

// The stock items of a filter ("", "venta" or "consumo") and a warehouse
// code (blank: all); nullopt when the product query fails.
std::optional<std::vector<ItemStock>> stockReportItems(Server& s, http::Request& r, const std::string& filtro,
                                                       const std::string& almacen) {
  auto pool = dbFor(s, r);
  std::string sql =
      "SELECT p.id, p.product_id, p.product_name, COALESCE(p.product_model, '') AS model, "
      "COALESCE(c.category_name, '') AS category, COALESCE(p.unit, '') AS unit, p.price, "
      "COALESCE(p.item_type, 'venta') AS tipo FROM product_information p "
      "LEFT JOIN product_category c ON c.category_id = p.category_id "
      "WHERE p.status = 1 AND COALESCE(p.item_type, 'venta') <> 'servicio'";
  db::Args args;
  if (!filtro.empty()) {
    sql += " AND COALESCE(p.item_type, 'venta') = ?";
    args.emplace_back(filtro);
  }
  sql += " ORDER BY COALESCE(p.item_type, 'venta'), p.product_name";
  const auto stock = stockPorAlmacen(*pool, almacen);
  std::vector<ItemStock> out;
  // Columns by position: id, product_id, product_name, model, category,
  // unit, price, tipo.
  auto st = pool->forEach(sql, args, [&](const db::Row& f) {
    auto it = stock.find(f[0].integer());
    ItemStock& o = out.emplace_back();
    o.id = f[1].text();
    o.name = f[2].text();
    o.model = f[3].text();
    o.category = f[4].text();
    o.unit = f[5].text();
    o.price = f[6].text();
    o.stock = round2(it == stock.end() ? 0 : it->second);
    o.itemType = normalizarTipoItem(f[7].text());
    o.typeLabel = etiquetaTipoItem(o.itemType);
    return true;
  });
  if (!st) return std::nullopt;
  return out;
}

std::string almacenDe(http::Request& r) {
  std::string v = r.formValue("warehouse");
  v.erase(0, v.find_first_not_of(" \t\r\n\v\f"));
  v.erase(v.find_last_not_of(" \t\r\n\v\f") + 1);
  return v;
}

// ---- daily closing ------------------------------------------------------------------------

struct Caja {
  double anterior = 0, entradas = 0, salidas = 0;
};

// 3.-5. The previous closing (the newest row of an earlier day, by closing
// number) and the day's approved debits and credits to the cash account.
Caja cajaDelDia(db::Executor& q, std::int64_t cuentaCaja, const std::string& fecha) {
  Caja c;
  c.anterior = real0(q.scalar(
      "SELECT amount FROM daily_closing WHERE date < ? ORDER BY closing_id DESC LIMIT 1", {fecha}));
  auto f = q.queryRow(
      "SELECT COALESCE(SUM(Debit), 0) AS entradas, COALESCE(SUM(Credit), 0) AS salidas FROM acc_transaction "
      "WHERE COAID = ? AND VDate = ? "
      "AND CAST(COALESCE(IsAppove, '') AS CHAR) IN ('1', 'yes', 'Yes', 'Approved', 'approved')",
      {std::to_string(cuentaCaja), fecha});
  if (f && *f) {
    c.entradas = (**f)["entradas"].real();
    c.salidas = (**f)["salidas"].real();
  }
  return c;
}

std::optional<double> leerAjuste(std::string_view texto) {
  if (enBlanco(texto)) return 0.0;
  std::string t;
  for (char c : texto)
    if (c != ',') t += c;
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  t.erase(t.find_last_not_of(" \t\r\n") + 1);
  char* fin = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &fin);
  if (t.empty() || fin != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v) || std::fabs(v) >= 1e12)
    return std::nullopt;
  return v;
}

void cierreGuardar(Server& s, http::Request& r, http::Response& w, const PredefineAccount& roles,
                   const std::string& fecha) {
  // The closed day must be a real date: a closing filed under any other
  // text would be the "previous closing" of days it has nothing to do with.
  if (!esFechaCalendario(fecha))
    return jsonError(w, "La fecha del cierre no es válida: use el formato AAAA-MM-DD.", 400);
  // 6. Commas are thousands marks ("1,250.50"); blank is no adjustment. A
  // typed amount that is no number is refused rather than saved as 0: the
  // cashier would believe the difference was recorded.
  auto ajusteLeido = leerAjuste(r.formValue("adjustment"));
  if (!ajusteLeido)
    return jsonError(w, "El ajuste de caja no es un monto válido: escriba la diferencia en números, por ejemplo 1250.50.",
                     400);
  const double ajuste = *ajusteLeido;
  auto sess = sessionFromRequest(s, r);
  const std::string clave = claveUnaVez("cierre-diario", sess ? sess->UserID : "", r.form());
  auto tx = dbFor(s, r)->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (respondidaAntesTx(*tx, clave, w)) return;
  // Read inside the write transaction, so the figures saved are the ones
  // the closing was computed from.
  const Caja c = cajaDelDia(*tx, roles.CashCode, fecha);
  // 7. Each figure is in cents; the rounding drops the float noise only.
  const double monto = round2(c.entradas + c.anterior - c.salidas + ajuste);
  // 8.
  auto ins = tx->exec(
      "INSERT INTO daily_closing (last_day_closing, cash_in, cash_out, date, amount, adjustment, status) "
      "VALUES (?, ?, ?, ?, ?, ?, 1)",
      {c.anterior, c.entradas, c.salidas, fecha, monto, ajuste});
  if (!ins) return jsonErrorDe(w, ins.error());
  // 9.
  nlohmann::json out{{"status", 1},
                     {"msg", "Cierre guardado"},
                     {"amount", monto},
                     {"redirect", saveRedirect(r, "/reports/daily-closing")}};
  confirmarUnaVezTx(*tx, clave, mustJSON(out), now(s), w);
}

}  // namespace

std::string normalizarTipoFiltroStock(std::string_view tipo) {
  const std::string t = normalizarTipoItem(tipo);
  if (t == "consumo") return "consumo";
  if (t == "servicio") return "";
  return enBlanco(tipo) ? "" : "venta";
}

void reportsHome(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "reports_home.html", nlohmann::json{{"Title", "Reportes"}});
}

void reportSales(Server& s, http::Request& r, http::Response& w) {
  rangoPagina(s, r, w, "report_sales.html", "Reporte de Ventas");
}
void reportSalesData(Server& s, http::Request& r, http::Response& w) { rangoData(s, r, w, kVentas); }
void reportPurchases(Server& s, http::Request& r, http::Response& w) {
  rangoPagina(s, r, w, "report_purchases.html", "Reporte de Compras");
}
void reportPurchasesData(Server& s, http::Request& r, http::Response& w) { rangoData(s, r, w, kCompras); }

void reportStock(Server& s, http::Request& r, http::Response& w) {
  const std::string tipo = normalizarTipoFiltroStock(r.formValue("tipo"));
  const std::string almacen = almacenDe(r);
  nlohmann::json items = nlohmann::json::array();
  if (auto lista = stockReportItems(s, r, tipo, almacen))
    for (const auto& i : *lista)
      items.push_back({{"id", i.id},
                       {"name", i.name},
                       {"model", i.model},
                       {"category", i.category},
                       {"unit", i.unit},
                       {"price", i.price},
                       {"stock", i.stock},
                       {"item_type", i.itemType},
                       {"type_label", i.typeLabel}});
  nlohmann::json almacenes = nlohmann::json::array();
  for (const auto& a : almacenesDe(s, r)) almacenes.push_back({{"Code", a.Code}, {"Name", a.Name}});
  render(s, w, r, "report_stock.html",
         nlohmann::json{{"Title", "Reporte de Inventario"},
                        {"Items", std::move(items)},
                        {"Tipo", tipo},
                        {"Almacen", almacen},
                        {"Almacenes", std::move(almacenes)}});
}

void reportStockData(Server& s, http::Request& r, http::Response& w) {
  auto lista = stockReportItems(s, r, normalizarTipoFiltroStock(r.formValue("tipo")), almacenDe(r));
  if (!lista) return responderTexto(w, "null");
  std::string out = "[";
  for (const auto& i : *lista) {
    if (out.size() > 1) out += ',';
    out += '{';
    campo(out, "category", json::encodeString(i.category), true);
    campo(out, "id", json::encodeString(i.id));
    campo(out, "item_type", json::encodeString(i.itemType));
    campo(out, "model", json::encodeString(i.model));
    campo(out, "name", json::encodeString(i.name));
    campo(out, "price", json::encodeString(i.price));
    campo(out, "stock", numeroJSON(i.stock));
    campo(out, "type_label", json::encodeString(i.typeLabel));
    campo(out, "unit", json::encodeString(i.unit));
    out += '}';
  }
  out += ']';
  responderTexto(w, out);
}

void reportDailyClosing(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto roles = predefineAccount(s, r);
  if (!roles) return textoError(w, "Cuentas predefinidas no configuradas", 500);
  // 2.
  const std::string fecha = valorO(r, "date", today(s));
  if (r.method() == "POST") return cierreGuardar(s, r, w, *roles, fecha);
  auto pool = dbFor(s, r);
  const Caja c = cajaDelDia(*pool, roles->CashCode, fecha);
  // 6.-7.
  nlohmann::json cierres = nlohmann::json::array();
  if (auto filas = pool->query(
          "SELECT date, last_day_closing, cash_in, cash_out, amount FROM daily_closing ORDER BY closing_id DESC LIMIT 30"))
    for (const auto& f : *filas)
      cierres.push_back({{"Date", f["date"].text()},
                         {"LastDay", f["last_day_closing"].real()},
                         {"CashIn", f["cash_in"].real()},
                         {"CashOut", f["cash_out"].real()},
                         {"Amount", f["amount"].real()}});
  // 8.
  render(s, w, r, "daily_closing.html",
         nlohmann::json{{"Title", "Cierre Diario"},
                        {"Date", fecha},
                        {"LastClose", c.anterior},
                        {"CashIn", c.entradas},
                        {"CashOut", c.salidas},
                        {"Expected", round2(c.entradas + c.anterior - c.salidas)},
                        {"Closings", std::move(cierres)},
                        {"Currency", moneda(s, r)}});
}

void reportTax(Server& s, http::Request& r, http::Response& w) {
  const std::string hoy = today(s);
  const std::string desde = valorO(r, "from", hoy.substr(0, 4) + "-01-01");
  const std::string hasta = valorO(r, "to", hoy);
  nlohmann::json filas = nlohmann::json::array();
  double iva = 0, otros = 0;
  // Annulled invoices stay: their tax was declared when they were issued.
  auto st = dbFor(s, r)->forEach(
      "SELECT i.date, i.invoice_id, COALESCE(c.customer_name, '') AS customer, COALESCE(i.total_vat_amnt, 0) AS vat, "
      "COALESCE(i.total_tax, 0) AS tax FROM invoice i "
      "LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' ORDER BY i.date DESC",
      {desde, hasta}, [&](const db::Row& f) {
        iva += f["vat"].real();
        otros += f["tax"].real();
        filas.push_back({{"Date", f["date"].text()},
                         {"Invoice", f["invoice_id"].integer()},
                         {"Customer", f["customer"].text()},
                         {"Vat", f["vat"].real()},
                         {"Tax", f["tax"].real()}});
        return true;
      });
  if (!st) {
    filas = nlohmann::json::array();
    iva = otros = 0;
  }
  render(s, w, r, "report_tax.html",
         nlohmann::json{{"Title", "Reporte de Impuestos"},
                        {"From", desde},
                        {"To", hasta},
                        {"Rows", std::move(filas)},
                        {"TotalVat", round2(iva)},
                        {"TotalTax", round2(otros)}});
}

namespace {

// The official USD rate of the day, or 1 when there is none (the dollar
// figures then equal the bolívar ones).
double tasaOUno(Server& s, db::Executor& q, const std::string& fecha) {
  auto t = ObtenerTasaHoy(s, q, fecha, "USD");
  return (t && t->tasa > 0) ? t->tasa : 1.0;
}

}  // namespace

void reportCurrencyPosition(Server& s, http::Request& r, http::Response& w) {
  // 1.
  std::string fecha = r.formValue("fecha");
  if (fecha.empty()) fecha = today(s);
  auto pool = dbFor(s, r);
  db::Executor& q = *pool;
  // 2.
  const double tasa = tasaOUno(s, q, fecha);
  // 3.-5.
  double ingVES = 0, ingUSD = 0, cobVES = 0, cobUSD = 0;
  if (auto f = q.queryRow("SELECT COALESCE(SUM(total_amount), 0) AS ves, COALESCE(SUM(total_amount_usd), 0) AS usd "
                          "FROM invoice WHERE date = ? AND status = 1",
                          {fecha});
      f && *f) {
    ingVES = (**f)["ves"].real();
    ingUSD = (**f)["usd"].real();
  }
  if (auto f = q.queryRow("SELECT COALESCE(SUM(amount), 0) AS ves, COALESCE(SUM(amount_usd), 0) AS usd "
                          "FROM debt_collection WHERE collection_date = ?",
                          {fecha});
      f && *f) {
    cobVES = (**f)["ves"].real();
    cobUSD = (**f)["usd"].real();
  }
  const double pagos = real0(q.scalar(
      "SELECT COALESCE(SUM(paid_amount), 0) FROM product_purchase WHERE purchase_date = ? AND status = 1", {fecha}));
  // 6. Sums of cent amounts are rounded to the cent; the dollar position is a
  // division by the rate and is answered as computed.
  ingVES = round2(ingVES);
  ingUSD = round2(ingUSD);
  cobVES = round2(cobVES);
  cobUSD = round2(cobUSD);
  const double pagosVES = round2(pagos);
  nlohmann::ordered_json out;
  out["fecha"] = fecha;
  out["tasas_bcv"] = tasa;
  out["total_ves"] = ingVES;
  out["ingresos_ves"] = ingVES;
  out["cobros_ves"] = cobVES;
  out["pagos_ves"] = pagosVES;
  out["ingresos_usd"] = ingUSD;
  out["cobros_usd"] = cobUSD;
  out["posicion_neta_ves"] = round2(ingVES - pagosVES);
  out["posicion_neta_usd"] = ingUSD - pagosVES / tasa;
  out["exposicion_devaluacion"] = round2(pagosVES - ingVES);
  writeJSON(w, out);
}

void reportCurrencyExposure(Server& s, http::Request& r, http::Response& w) {
  auto pool = dbFor(s, r);
  db::Executor& q = *pool;
  // 1. The dollar figure is the dollar total of the invoices that still owe
  // something, not their open dollar balance.
  double cxcVES = 0, cxcUSD = 0;
  if (auto f = q.queryRow("SELECT COALESCE(SUM(due_amount), 0) AS ves, COALESCE(SUM(total_amount_usd), 0) AS usd "
                          "FROM invoice WHERE due_amount > 0 AND status = 1");
      f && *f) {
    cxcVES = round2((**f)["ves"].real());
    cxcUSD = round2((**f)["usd"].real());
  }
  // 2.
  const double cxp = round2(real0(
      q.scalar("SELECT COALESCE(SUM(due_amount), 0) FROM product_purchase WHERE due_amount > 0 AND status = 1")));
  // 3.
  const double tasa = tasaOUno(s, q, today(s));
  // 4.
  nlohmann::json out;
  out["cuentas_por_cobrar_ves"] = cxcVES;
  out["cuentas_por_cobrar_usd"] = cxcUSD;
  out["cuentas_por_pagar_ves"] = cxp;
  out["cuentas_por_pagar_usd"] = cxp / tasa;
  out["posicion_neta_ves"] = round2(cxcVES - cxp);
  out["posicion_neta_usd"] = cxcUSD - cxp / tasa;
  out["tasa_bcv"] = tasa;
  writeJSON(w, out);
}

void registerReportRoutes(Server& s) {
  ruta(s, "GET /reports", reportsHome);
  ruta(s, "GET /reports/sales", reportSales);
  ruta(s, "/reports/sales/data", reportSalesData);
  ruta(s, "GET /reports/purchases", reportPurchases);
  ruta(s, "/reports/purchases/data", reportPurchasesData);
  ruta(s, "GET /reports/stock", reportStock);
  ruta(s, "/reports/stock/data", reportStockData);
  ruta(s, "GET /reports/daily-closing", reportDailyClosing);
  ruta(s, "POST /reports/daily-closing", reportDailyClosing);
  ruta(s, "GET /reports/tax", reportTax);
  ruta(s, "GET /api/reports/currency-position", reportCurrencyPosition);
  ruta(s, "GET /api/reports/currency-exposure", reportCurrencyExposure);
}

}  // namespace kovra::web

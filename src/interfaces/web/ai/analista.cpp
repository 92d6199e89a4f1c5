// The analyst chat page: plain-text summaries of the company's own sales,
// purchases, returns and stock, one chat-completion call under a fixed
// instruction, and the chart and table the page draws; and the report-type
// names the page offers. The summaries only read; the one row a question
// writes is its usage row, failed calls included.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "lib/core/dinero.h"
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/ai/ai_interno.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

// ---------------------------------------------------------------- summaries

namespace {

// Row limits keep a prompt small.
constexpr int kMaxGruposVentas = 250;
constexpr int kMaxGruposCompras = 250;
constexpr int kMaxDevoluciones = 150;
constexpr int kMaxProductos = 300;
constexpr int kMaxFilasTabla = 300;


Result<db::DB> baseDe(Server& s, const SessionData* sess) {
  auto d = dbForSession(s, sess);
  if (!d) return std::unexpected(d.error());
  return d;
}

}  // namespace

std::string aiFirstOfMonth(Server& s) { return today(s).substr(0, 8) + "01"; }

Result<aiResumen> aiSalesSummary(Server& s, const SessionData* sess, std::string_view from, std::string_view to,
                                 std::string_view currency) {
  auto d = baseDe(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("no se pudo consultar ventas: "));
  // Every invoice status counts. Lines whose product or customer is gone
  // still count, under an empty name, so the day's total stays whole. The
  // amounts are bolívares, each invoice at its own rate.
  auto filas = (*d)->query(
      "SELECT SUBSTR(i.date, 1, 10) AS dia, COALESCE(c.customer_name, '') AS cliente, "
      "COALESCE(p.product_name, '') AS producto, COUNT(DISTINCT i.id) AS facturas, "
      "COALESCE(SUM(d.quantity), 0) AS cantidad, "
      "COALESCE(SUM(bolivares(d.total_price, i.currency_code, i.exchange_rate)), 0) AS monto "
      "FROM invoice i JOIN invoice_details d ON d.invoice_id = i.id "
      "LEFT JOIN product_information p ON p.product_id = d.product_id "
      "LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE DATE(i.date) BETWEEN ? AND ? GROUP BY dia, cliente, producto ORDER BY dia ASC LIMIT " +
          std::to_string(kMaxGruposVentas),
      {std::string(from), std::string(to)});
  if (!filas) return std::unexpected(filas.error().wrapped("no se pudo consultar ventas: "));
  aiResumen r;
  r.texto = fmt::format("📊 **Resumen de Ventas** ({} al {}):\n", from, to);
  for (const auto& f : *filas) {
    const double monto = f["monto"].real();
    r.texto += fmt::format("Fecha: {}, Facturas: {}, Cliente: {}, Producto: {}, Cantidad: {}, Monto: {} {}\n",
                           f["dia"].text(), f["facturas"].integer(), f["cliente"].text(), f["producto"].text(),
                           dosDecimales(f["cantidad"].real()), dosDecimales(monto), currency);
    r.serie[f["dia"].text()] += monto;
  }
  if (filas->empty()) r.texto += "No sales data found.\n";
  r.texto += "\n";
  return r;
}

Result<aiResumen> aiPurchaseSummary(Server& s, const SessionData* sess, std::string_view from, std::string_view to,
                                    std::string_view currency) {
  auto d = baseDe(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("no se pudo consultar compras: "));
  auto filas = (*d)->query(
      "SELECT SUBSTR(pp.purchase_date, 1, 10) AS dia, COALESCE(pi.product_name, '') AS producto, "
      "COUNT(DISTINCT pp.id) AS compras, COALESCE(SUM(pd.quantity), 0) AS cantidad, "
      "COALESCE(SUM(bolivares(pd.total_amount, pp.currency_code, pp.exchange_rate)), 0) AS costo "
      "FROM product_purchase pp LEFT JOIN product_purchase_details pd ON pd.purchase_id = pp.purchase_id "
      "LEFT JOIN product_information pi ON pi.product_id = pd.product_id "
      "WHERE pp.status = 1 AND DATE(pp.purchase_date) BETWEEN ? AND ? GROUP BY dia, producto ORDER BY dia ASC "
      "LIMIT " +
          std::to_string(kMaxGruposCompras),
      {std::string(from), std::string(to)});
  if (!filas) return std::unexpected(filas.error().wrapped("no se pudo consultar compras: "));
  aiResumen r;
  r.texto = fmt::format("📦 **Resumen de Compras** ({} al {}):\n", from, to);
  for (const auto& f : *filas) {
    const double costo = f["costo"].real();
    r.texto += fmt::format("Fecha: {}, Compras: {}, Producto: {}, Cantidad: {}, Costo: {} {}\n", f["dia"].text(),
                           f["compras"].integer(), f["producto"].text(), dosDecimales(f["cantidad"].real()), dosDecimales(costo),
                           currency);
    r.serie[f["dia"].text()] += costo;
  }
  if (filas->empty()) r.texto += "No purchase data found.\n";
  r.texto += "\n";
  return r;
}

Result<aiResumen> aiReturnSummary(Server& s, const SessionData* sess, std::string_view from, std::string_view to,
                                  std::string_view currency, int kind, std::string_view label,
                                  std::string_view partyLabel) {
  auto d = baseDe(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("no se pudo consultar devoluciones: "));
  // The stored return date is compared as text: a return stamped with a
  // time on the last day falls outside the range.
  const std::string sql =
      kind == 1 ? "SELECT r.date_return AS fecha, COALESCE(c.customer_name, '') AS nombre, "
                  "COALESCE(r.net_total_amount, 0) AS monto FROM product_return r "
                  "LEFT JOIN customer_information c ON c.customer_id = r.customer_id "
                  "WHERE r.usablity = 1 AND r.date_return >= ? AND r.date_return <= ? "
                  "ORDER BY r.date_return DESC LIMIT "
                : "SELECT r.date_return AS fecha, COALESCE(sp.supplier_name, '') AS nombre, "
                  "COALESCE(r.net_total_amount, 0) AS monto FROM product_return r "
                  "LEFT JOIN supplier_information sp ON sp.supplier_id = r.supplier_id "
                  "WHERE r.usablity = 2 AND r.date_return >= ? AND r.date_return <= ? "
                  "ORDER BY r.date_return DESC LIMIT ";
  auto filas = (*d)->query(sql + std::to_string(kMaxDevoluciones), {std::string(from), std::string(to)});
  if (!filas) return std::unexpected(filas.error().wrapped("no se pudo consultar devoluciones: "));
  aiResumen r;
  r.texto = fmt::format("\u21A9\uFE0F **Resumen de Devoluciones de {}** ({} al {}):\n", label, from, to);
  for (const auto& f : *filas) {
    const double monto = f["monto"].real();
    r.texto += fmt::format("Fecha: {}, {}: {}, Monto devuelto: {} {}\n", f["fecha"].text(), partyLabel,
                           f["nombre"].text(), dosDecimales(monto), currency);
    r.serie[f["fecha"].text()] += monto;
  }
  if (filas->empty()) r.texto += "No return data found.\n";
  r.texto += "\n";
  return r;
}

Result<aiResumen> aiStockSummary(Server& s, const SessionData* sess, std::string_view asOf,
                                 std::string_view currency) {
  auto d = baseDe(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("no se pudo consultar el inventario: "));
  // The as-of date only labels the figure: stock is today's.
  auto filas = (*d)->query(
      "SELECT p.product_id AS codigo, COALESCE(p.product_name, '') AS nombre, COALESCE(p.product_model, '') AS modelo, "
      "COALESCE(CAST(p.price AS TEXT), '0') AS precio, "
      "(SELECT COALESCE(AVG(pd.rate), 0) FROM product_purchase_details pd WHERE pd.product_id = p.product_id) "
      "AS costo FROM product_information p WHERE p.status = 1 ORDER BY p.product_name LIMIT " +
      std::to_string(kMaxProductos));
  if (!filas) return std::unexpected(filas.error().wrapped("no se pudo consultar el inventario: "));
  aiResumen r;
  r.texto = fmt::format("📦 **Resumen de Inventario** (al {}):\n", asOf);
  double unidades = 0;
  for (const auto& f : *filas) {
    const double stock = stockForProduct(**d, idInternoProducto(**d, f["codigo"].text()));
    unidades += stock;
    r.texto += fmt::format("Producto: {} ({}), Existencia: {}, Precio compra: {} {}, Precio venta: {} {}\n",
                           f["nombre"].text(), f["modelo"].text(), dosDecimales(stock), dosDecimales(f["costo"].real()), currency,
                           f["precio"].text(), currency);
  }
  if (filas->empty()) r.texto += "No stock data found.\n";
  r.texto += "\n";
  r.serie[std::string(asOf)] = unidades;
  return r;
}

Result<std::vector<std::vector<std::string>>> aiTableSummaryRows(Server& s, const SessionData* sess,
                                                                 std::string_view from, std::string_view to) {
  auto d = baseDe(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("no se pudo construir la tabla resumen: "));
  // Amounts go out with two decimals, as the money columns hold them.
  const std::string f(from), t(to);
  auto filas = (*d)->query(
      "SELECT SUBSTR(date, 1, 10) AS fecha, 'Venta' AS tipo, printf('%.2f', total_amount) AS monto, "
      "CAST(invoice AS TEXT) AS referencia FROM invoice WHERE status = 1 AND DATE(date) BETWEEN ? AND ? "
      "UNION ALL SELECT SUBSTR(purchase_date, 1, 10), 'Compra', printf('%.2f', grand_total_amount), "
      "CAST(purchase_id AS TEXT) FROM product_purchase WHERE status = 1 AND DATE(purchase_date) BETWEEN ? AND ? "
      "UNION ALL SELECT date_return, 'Devolución Venta', printf('%.2f', net_total_amount), return_id "
      "FROM product_return WHERE usablity = 1 AND date_return >= ? AND date_return <= ? "
      "UNION ALL SELECT date_return, 'Devolución Compra', printf('%.2f', net_total_amount), return_id "
      "FROM product_return WHERE usablity = 2 AND date_return >= ? AND date_return <= ? "
      "ORDER BY 1 ASC LIMIT " +
          std::to_string(kMaxFilasTabla),
      {f, t, f, t, f, t, f, t});
  if (!filas) return std::unexpected(filas.error().wrapped("no se pudo construir la tabla resumen: "));
  std::vector<std::vector<std::string>> out;
  for (const auto& fila : *filas) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < 4; ++i) v.push_back(fila[i].isNull() ? std::string() : fila[i].text());
    out.push_back(std::move(v));
  }
  return out;
}

// ---------------------------------------------------------------- analyst

std::vector<std::string> aiUniqueLower(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t = trim(v);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<aiEnvelope> parseAIEnvelope(std::string_view reply) {
  const auto a = reply.find('{');
  const auto b = reply.rfind('}');
  if (a == std::string_view::npos || b == std::string_view::npos || a >= b) return std::nullopt;
  json j = json::parse(reply.substr(a, b - a + 1), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  aiEnvelope e;
  if (auto it = j.find("response"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.response = it->get<std::string>();
  }
  if (auto it = j.find("chart_data"); it != j.end()) e.chart_data = it->dump();
  if (auto it = j.find("table_data"); it != j.end()) e.table_data = it->dump();
  return e;
}

std::string aiInstruction(bool chart, bool table, const std::vector<std::string>& labels) {
  std::string out =
      "You are a business analyst. Analyze the following business data and answer ONLY with a single JSON object "
      "(no prose around it; a ```json code fence is allowed). The JSON must look like:\n";
  out += "{\"response\": \"<markdown insights and recommendations>\"";
  if (chart)
    out += ", \"chart_data\": {\"labels\": [\"...\"], \"sales\": [...], \"purchases\": [...], \"stock\": [...], "
           "\"sales_return\": [...], \"supplier_return\": [...]}";
  if (table) out += ", \"table_data\": {\"headers\": [\"...\"], \"rows\": [[\"...\"]]}";
  out += "}\n";
  if (chart)
    out += "Use exactly these labels for chart_data (ascending order): " + json(labels).dump() +
           "\nEvery chart_data array must have the same length as labels; use 0 when a series has no value on that "
           "date.\n";
  if (table) out += "table_data must contain one row per record (date, kind, amount, reference).\n";
  if (!chart && !table) out += "No chart or table is required, only the response field with markdown insights.\n";
  return out;
}

namespace {

const char* const kSeries[] = {"sales", "purchases", "stock", "sales_return", "supplier_return"};

// A model's chart as the page draws it: text labels and, per series, a list
// of numbers (null when left out). Anything else does not decode.
std::optional<json> decodificarGrafico(std::string_view raw) {
  json j = json::parse(raw, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  json out{{"labels", nullptr}};
  for (const char* k : kSeries) out[k] = nullptr;
  if (j.is_null()) return out;
  if (auto it = j.find("labels"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& x : *it)
      if (!x.is_string()) return std::nullopt;
    out["labels"] = *it;
  }
  for (const char* k : kSeries)
    if (auto it = j.find(k); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return std::nullopt;
      for (const auto& x : *it)
        if (!x.is_number()) return std::nullopt;
      out[k] = *it;
    }
  return out;
}

std::optional<json> decodificarTabla(std::string_view raw) {
  json j = json::parse(raw, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  json out{{"headers", nullptr}, {"rows", nullptr}};
  if (j.is_null()) return out;
  if (auto it = j.find("headers"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    out["headers"] = *it;
  }
  if (auto it = j.find("rows"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& fila : *it)
      if (!fila.is_array() && !fila.is_null()) return std::nullopt;
    out["rows"] = *it;
  }
  return out;
}

std::size_t largo(const json& j, const char* k) { return j.contains(k) && j[k].is_array() ? j[k].size() : 0; }

void aiChatForm(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  auto [prov, usable] = loadActiveProvider(s, sess.get());
  std::string etiqueta;
  if (usable) {
    const std::string nombre = trim(prov.Name), modelo = trim(prov.Model);
    etiqueta = trim(modelo.empty() ? nombre : nombre + " · " + modelo);
  }
  PageData d;
  d["Title"] = "Analista de negocio";
  d["DateFrom"] = aiFirstOfMonth(s);
  d["DateTo"] = today(s);
  d["AIProvider"] = etiqueta;
  render(s, w, r, "ai_chat_prompt.html", std::move(d));
}

bool fechaDeRango(const std::string& t) { return t.size() == 10 && esFechaCalendario(t); }

void aiAnalyze(Server& s, http::Request& r, http::Response& w) {
  // Read the form.
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return aiJSONError(w, "Formulario inválido", 400);
  std::vector<std::string> crudos = r.form().all("report_type[]");
  for (const auto& v : r.form().all("report_type")) crudos.push_back(v);
  const std::vector<std::string> tipos = aiUniqueLower(crudos);
  const auto elegido = [&](std::string_view t) { return std::find(tipos.begin(), tipos.end(), t) != tipos.end(); };
  // The date range, this month by default.
  std::string desde = trim(r.formValue("date_from")), hasta = trim(r.formValue("date_to"));
  if (desde.empty()) desde = aiFirstOfMonth(s);
  if (hasta.empty()) hasta = today(s);
  if (!fechaDeRango(desde) || !fechaDeRango(hasta))
    return aiJSONError(w, "Rango de fechas inválido (use AAAA-MM-DD)", 400);
  if (desde > hasta) std::swap(desde, hasta);
  // The question and an active provider.
  const std::string pregunta = trim(r.formValue("user_input"));
  auto sess = sessionFromRequest(s, r);
  auto [prov, usable] = loadActiveProvider(s, sess.get());
  if (!usable) return aiJSONError(w, aiNoProviderReason(s, sess.get()), 503);
  // Whether a chart or a table was asked for.
  const bool grafico = elegido("chart"), tabla = elegido("table_summary");
  // The kinds of documents to sum, sales, purchases and stock by default.
  std::vector<std::string> clases;
  for (const char* k : {"sales", "purchase", "stock", "sales_return", "supplier_return"})
    if (elegido(k)) clases.emplace_back(k);
  if (clases.empty()) clases = {"sales", "purchase", "stock"};
  // The company's currency.
  std::string moneda = settingsFor(s, r)->Currency;
  if (trim(moneda).empty()) moneda = "Bs.";
  // The context: each kind's summary and daily series.
  std::string contexto;
  std::map<std::string, std::map<std::string, double>> series;
  std::set<std::string> etiquetas;
  for (const auto& k : clases) {
    Result<aiResumen> res = fail("");
    std::string serie = k;
    if (k == "sales") res = aiSalesSummary(s, sess.get(), desde, hasta, moneda);
    else if (k == "purchase") {
      res = aiPurchaseSummary(s, sess.get(), desde, hasta, moneda);
      serie = "purchases";
    } else if (k == "stock") res = aiStockSummary(s, sess.get(), hasta, moneda);
    else if (k == "sales_return") res = aiReturnSummary(s, sess.get(), desde, hasta, moneda, 1, "Ventas", "Cliente");
    else res = aiReturnSummary(s, sess.get(), desde, hasta, moneda, 2, "Compras", "Proveedor");
    if (!res) return aiJSONErrorDe(w, res.error());
    contexto += res->texto;
    for (const auto& [etq, monto] : res->serie) {
      etiquetas.insert(etq);
      series[serie][etq] += monto;
    }
  }
  // Ask for the table when chosen.
  if (tabla)
    contexto +=
        "✅ Tabla solicitada: responde además con table_data (headers y rows) cubriendo ventas, compras y "
        "devoluciones del rango.\n\n";
  // Say when no type was chosen.
  if (tipos.empty())
    contexto += "Note: no report type was selected, so a default sales/purchase/stock summary is included.\n\n";
  // A std::set keeps byte order.
  const std::vector<std::string> labels(etiquetas.begin(), etiquetas.end());
  // The table's rows, read from the books.
  std::vector<std::vector<std::string>> filas;
  if (tabla) {
    auto t = aiTableSummaryRows(s, sess.get(), desde, hasta);
    if (!t) return aiJSONErrorDe(w, t.error());
    filas = std::move(*t);
  }
  const std::string prompt = aiInstruction(grafico, tabla, labels) + "\n\n" + pregunta + "\n\n" + contexto;
  // Call the model.
  const ai::aiRespuestaChat resp = ai::callChatCompletion(prompt, prov, aiRedDe(s));
  // Record the call's usage.
  {
    db::DB d = dbFor(s, r);
    ai::aiUsoLlamada u;
    u.ProviderID = prov.ID;
    u.Vendor = prov.Vendor;
    u.Model = resp.Modelo;
    u.Source = "informe";
    u.PromptTokens = resp.PromptTokens;
    u.CompletionTokens = resp.CompletionTokens;
    u.OK = resp.ok();
    recordAIUsage(s, d ? d.get() : nullptr, u);
  }
  if (!resp.ok()) return aiJSONError(w, resp.Fallo->message(), 502);
  // The chart computed from the series.
  json graficoCalc{{"labels", labels}};
  for (const char* k : kSeries) {
    json v = json::array();
    for (const auto& etq : labels) {
      auto it = series.find(k);
      double x = 0;
      if (it != series.end())
        if (auto jt = it->second.find(etq); jt != it->second.end()) x = jt->second;
      v.push_back(x);
    }
    graficoCalc[k] = std::move(v);
  }
  json tablaCalc{{"headers", json::array({"Fecha", "Tipo", "Monto", "Referencia"})}, {"rows", filas}};
  // The model's text, with the computed chart and table.
  std::string respuesta = resp.Texto;
  json graficoOut = grafico ? graficoCalc : json(nullptr);
  json tablaOut = tabla ? tablaCalc : json(nullptr);
  if (auto env = parseAIEnvelope(resp.Texto)) {
    if (!trim(env->response).empty()) respuesta = env->response;
    if (grafico && !env->chart_data.empty())
      if (auto g = decodificarGrafico(env->chart_data); g && largo(*g, "labels") > 0) graficoOut = std::move(*g);
    if (tabla && !env->table_data.empty())
      if (auto t = decodificarTabla(env->table_data); t && largo(*t, "headers") > 0) tablaOut = std::move(*t);
  }
  writeJSON(w, json{{"status", "success"}, {"response", respuesta}, {"chart_data", graficoOut}, {"table_data", tablaOut}});
}

// ---------------------------------------------------------------- report types

void aiReportTypeList(Server& s, http::Request& r, http::Response& w) {
  auto d = dbFor(s, r);
  if (!d) return aiJSONErrorDe(w, d.error());
  json lista = json::array();
  auto st = d->forEach("SELECT id, name FROM ai_report_types ORDER BY name", {}, [&](const db::Row& f) {
    lista.push_back(json{{"id", f[0].integer()}, {"name", f[1].text()}});
    return true;
  });
  if (!st) return aiJSONErrorDe(w, st.error());
  writeJSON(w, lista);
}

void aiReportTypeAdd(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return aiJSONError(w, "Formulario inválido", 400);
  // 1. The name, required and at most 255 characters.
  const std::string nombre = trim(r.formValue("name"));
  if (nombre.empty()) return aiJSONError(w, "El nombre es obligatorio", 400);
  // The column holds 255 characters.
  if (nombre.size() > 255) return aiJSONError(w, "El nombre es demasiado largo (máximo 255 caracteres)", 400);
  auto d = dbFor(s, r);
  if (!d) return aiJSONErrorDe(w, d.error());
  // 2-3. One transaction, so two adds of the same name cannot both pass the
  // count.
  auto tx = d->begin();
  if (!tx) return aiJSONErrorDe(w, tx.error().withText("No se pudo guardar el tipo de reporte: " + tx.error().message()));
  auto n = tx->scalar("SELECT COUNT(*) FROM ai_report_types WHERE name = ?", {nombre});
  if (n && *n && (**n).integer() > 0) return aiJSONError(w, "Ese tipo de reporte ya existe", 400);
  if (auto ins = tx->exec("INSERT INTO ai_report_types (name) VALUES (?)", {nombre}); !ins)
    return aiJSONErrorDe(w, ins.error().withText("No se pudo guardar el tipo de reporte: " + ins.error().message()));
  if (auto c = tx->commit(); !c)
    return aiJSONErrorDe(w, c.error().withText("No se pudo guardar el tipo de reporte: " + c.error().message()));
  // 4. Answer.
  writeJSON(w, json{{"status", "success"}});
}

void aiReportTypeDelete(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return aiJSONError(w, "Formulario inválido", 400);
  // The name, required.
  const std::string nombre = trim(r.formValue("name"));
  if (nombre.empty()) return aiJSONError(w, "No se especificó el tipo de reporte", 400);
  auto d = dbFor(s, r);
  if (!d) return aiJSONErrorDe(w, d.error());
  auto res = d->exec("DELETE FROM ai_report_types WHERE name = ?", {nombre});
  if (!res) return aiJSONErrorDe(w, res.error().withText("No se pudo eliminar el tipo de reporte: " + res.error().message()));
  // A name that matched nothing is not found.
  if (res->rowsAffected <= 0) return aiJSONError(w, "No se encontró el tipo de reporte", 404);
  writeJSON(w, json{{"status", "success"}});
}

}  // namespace

void registerAIAnalystRoutes(Server& s) {
  ruta(s, "GET /ai/chat", aiChatForm);
  ruta(s, "POST /ai/analyze", aiAnalyze);
  ruta(s, "GET /ai/report-types", aiReportTypeList);
  ruta(s, "POST /ai/report-types/add", aiReportTypeAdd);
  ruta(s, "POST /ai/report-types/delete", aiReportTypeDelete);
}

}  // namespace kovra::web

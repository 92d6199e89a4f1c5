// The exchange-rate screens and the two exchange-difference reports. Every
// write of a rate is reserved to the users the "settings"/"edit" check
// passes (administrators and the master user), on the rates screen and on
// the legacy screen alike; reading the rates is open to whoever reaches the
// settings pages.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// The longest comparison the data route serves: ten years of days.
constexpr long kMaxDias = 3660;
// The legacy column holds 14 integer digits; no real rate comes near this.
constexpr double kMaxTasa = 1e12;
constexpr std::string_view kTasaExcesiva = "la tasa excede el máximo admitido (1.000.000.000.000)";

// A decimal number written plainly ("36.5", "-2"); nullopt otherwise.
std::optional<double> decimal(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 40) return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(t.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The currency of a form: "USD" when blank; otherwise up to eight capital
// letters (the width of the column), else nullopt.
std::optional<std::string> monedaDeFormulario(std::string_view text) {
  std::string m = trim(text);
  if (m.empty()) return "USD";
  if (m.size() > 8) return std::nullopt;
  for (char c : m)
    if (c < 'A' || c > 'Z') return std::nullopt;
  return m;
}

std::string usuarioDe(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return (sess && !sess->Username.empty()) ? sess->Username : "sistema";
}

std::string haceDias(const Server& s, long dias) {
  return fechaLocal(ahora(s) - std::chrono::hours(24) * dias);
}

nlohmann::json diasJSON(const std::vector<DiferenciaTasa>& dias) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& d : dias)
    out.push_back({{"fecha", d.Fecha},
                   {"moneda", d.Moneda},
                   {"oficial", d.Oficial},
                   {"paralelo", d.Paralelo},
                   {"diferencia", d.Diferencia},
                   {"porcentaje", d.Porcentaje}});
  return out;
}

// The shared steps of the two rate saves: permission, form, record, answer.
void guardarTasa(Server& s, http::Request& r, http::Response& w, bool paralelo) {
  // 1. The rate screen's right to create; read the form.
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para registrar la tasa", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 2. The rate, bounded.
  // A rate is typed as people type money ("36,50" or "36.50").
  const double tasa = leerNumero(trim(r.formValue("rate"))).value_or(0);
  if (tasa > kMaxTasa) return jsonError(w, kTasaExcesiva, 400);
  auto moneda = monedaDeFormulario(r.formValue("currency"));
  if (!moneda) return jsonError(w, "moneda no válida: use un código de letras como USD o EUR", 400);
  const std::string fecha = r.formValue("date");
  if (!textoValido(fecha)) return jsonError(w, "la fecha no es válida; se espera AAAA-MM-DD", 400);
  const std::string usuario = usuarioDe(s, r);
  // 3. Register it, official or parallel.
  const db::DB db = dbFor(s, r);
  Status st = paralelo ? RegistrarTasaParalelo(s, db, fecha, *moneda, usuario, tasa)
                       : RegistrarTasaBCV(s, db, fecha, *moneda, usuario, tasa);
  if (!st) return jsonErrorDe(w, st.error(), 400);
  // 4. Answer.
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", paralelo ? "Tasa paralela registrada" : "Tasa BCV registrada"},
                              {"redirect", saveRedirect(r, "/settings/tasas")}});
}

}  // namespace

// GET /settings/tasas.
void tasaPage(Server& s, http::Request& r, http::Response& w) {
  auto set = settingsFor(s, r);
  db::DB db = dbFor(s, r);
  render(s, w, r, "exchange_rate_paralelo.html",
         nlohmann::json{{"Title", "Tipo de cambio BCV / paralelo"},
                        {"Currency", set ? set->Currency : "Bs."},
                        {"Fuente", db ? FuenteTasaFacturacion(*db) : "BCV"}});
}

// GET /settings/tasas/data?dias=&currency=.
void tasaData(Server& s, http::Request& r, http::Response& w) {
  // 1. The number of days, 30 by default and bounded.
  long dias = 30;
  if (auto d = decimal(r.queryValue("dias")); d && *d == std::floor(*d) && *d > 0) {
    if (*d > kMaxDias) return jsonError(w, fmt::format("dias fuera de rango (1 a {})", kMaxDias), 400);
    dias = static_cast<long>(*d);
  }
  auto moneda = monedaDeFormulario(r.queryValue("currency"));
  if (!moneda) return jsonError(w, "moneda no válida: use un código de letras como USD o EUR", 400);
  // 2. From that many days ago to today.
  const std::string hoy = today(s), desde = haceDias(s, dias);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 3. The comparison of official and parallel rates.
  auto cmp = DiferenciaParalelo(*db, desde, hoy, *moneda);
  if (!cmp) return jsonErrorDe(w, cmp.error());
  // 4. The rate in force today.
  auto vig = TasaVigente(*db, hoy, *moneda);
  // 5. Answer.
  writeJSON(w, nlohmann::json{{"data", diasJSON(cmp->dias)},
                              {"dias", dias},
                              {"moneda", *moneda},
                              {"prom_oficial", cmp->promOficial},
                              {"prom_paralelo", cmp->promParalelo},
                              {"vigente", vig ? vig->tasa : 0.0},
                              {"vigente_fecha", vig ? vig->fecha : ""},
                              {"vigente_fuente", vig ? vig->fuente : ""},
                              {"facturacion", FuenteTasaFacturacion(*db)}});
}

void tasaSaveBCV(Server& s, http::Request& r, http::Response& w) { guardarTasa(s, r, w, false); }
void tasaSaveParalelo(Server& s, http::Request& r, http::Response& w) { guardarTasa(s, r, w, true); }

// POST /settings/tasas/fuente.
void tasaSaveFuente(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para cambiar la fuente de tasa", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = FijarFuenteTasaFacturacion(*db, r.formValue("source")); !st) return jsonErrorDe(w, st.error(), 500);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Fuente de facturación actualizada"}, {"redirect", saveRedirect(r, "/settings/tasas")}});
}

// GET /settings/tasas/bcv/fetch: the bank's rate for the form; nothing is
// stored.
void tasaFetchBCV(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para consultar el BCV", 403);
  auto tasa = fetchBCVRate(s);
  if (!tasa) return jsonErrorDe(w, tasa.error().withText("Error al obtener tasa del BCV: " + tasa.error().message()), 502);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"rate", *tasa}, {"date", today(s)}, {"formatted", fmt::format("{:.3f}", *tasa)}});
}

// GET /settings/exchange-rate (legacy screen).
void exchangeRate(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "exchange_rate.html", nlohmann::json{{"Title", "Tasa BCV — Configuración"}});
}

// POST /settings/exchange-rate/save: an official rate straight into the
// legacy table. The same permission as the other rate saves, and the same
// date check: the legacy rate is the first one every document looks up.
void exchangeRateSave(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para registrar la tasa", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // The rate, positive.
  auto tasa = leerNumero(trim(r.formValue("rate")));
  if (tasa && trim(r.formValue("rate")).empty()) tasa.reset();
  if (!tasa || !(*tasa > 0)) return jsonError(w, "Tasa inválida", 400);
  if (*tasa > kMaxTasa) return jsonError(w, kTasaExcesiva, 400);
  auto moneda = monedaDeFormulario(r.formValue("currency"));
  if (!moneda) return jsonError(w, "moneda no válida: use un código de letras como USD o EUR", 400);
  const std::string fecha = trim(r.formValue("date"));
  if (auto st = validarFechaTasa(textoValido(fecha) ? fecha : std::string("?")); !st)
    return jsonErrorDe(w, st.error(), 400);
  // Store it.
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = upsertExchangeRate(*db, fecha, *moneda, "manual", *tasa, now(s)); !st)
    return jsonErrorDe(w, st.error());
  // Back to the rates.
  http::redirect(r, w, "/settings/exchange-rate", 302);
}

// GET /settings/exchange-rate/data: the 100 latest legacy rows.
void exchangeRateData(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data = nlohmann::json::array();
  if (db::DB db = dbFor(s, r)) {
    auto rows = db->query(
        "SELECT CAST(date AS CHAR) AS date, currency, rate_bcv, source FROM exchange_rate ORDER BY date DESC, id DESC "
        "LIMIT 100");
    if (rows)
      for (const auto& row : *rows)
        data.push_back({{"date", row["date"].text().substr(0, 10)},
                        {"currency", row["currency"].text()},
                        {"rate", row["rate_bcv"].real()},
                        {"source", row["source"].text()}});
  }
  writeJSON(w, nlohmann::json{{"data", data}});
}

// The documents in another currency settled in the period, from what their
// settlements posted: every collection of an invoice and every payment of a
// purchase that took the document off at its own rate and the money at the
// rate of its day, with the difference booked to exchange gain or loss.
// One row per settlement, in date order: the document, its date, the amount
// settled in its currency, its rate, the rate of the settlement's day, that
// amount times the gap of the two rates ("diferencia") and what was booked
// ("ganancia_perdida": gain above zero; a payment at a higher rate is a
// loss). The total is what was booked, the ledger's gain less loss of these
// settlements. Settlements recorded before they kept their bolívares (no
// applied amount) are not listed: their vouchers posted no difference.
Result<Diferencial> diferencialCambiario(db::Executor& db, std::string_view from, std::string_view to) {
  Diferencial out;
  out.filas = nlohmann::json::array();
  const std::string sql =
      "SELECT doc, fecha, monto, tasa_doc, tasa_pago, signo, booked, orden FROM ("
      "  SELECT CAST(i.invoice AS CHAR) AS doc, CAST(i.date AS CHAR) AS fecha, d.applied_amount AS monto, "
      "         COALESCE(i.exchange_rate, 0) AS tasa_doc, COALESCE(d.exchange_rate, 0) AS tasa_pago, 1 AS signo, "
      "         d.exchange_diff AS booked, CAST(d.collection_date AS CHAR) AS orden, d.id AS n "
      "  FROM debt_collection d JOIN invoice i ON i.invoice_id = d.invoice_id "
      "  WHERE d.applied_amount IS NOT NULL AND d.collection_date BETWEEN ? AND ? "
      "    AND (UPPER(TRIM(COALESCE(d.applied_currency, 'VES'))) NOT IN ('VES', '') OR d.exchange_diff <> 0) "
      "  UNION ALL "
      "  SELECT 'Compra ' || CAST(p.purchase_id AS CHAR), CAST(p.purchase_date AS CHAR), a.applied_amount, "
      "         COALESCE(p.exchange_rate, 0), COALESCE(a.exchange_rate, 0), -1, a.exchange_diff, "
      "         CAST(a.payment_date AS CHAR), a.id "
      "  FROM accounts_payable a JOIN product_purchase p ON CAST(p.purchase_id AS CHAR) = a.purchase_id "
      "  WHERE a.origin = 'pago_compra' AND a.applied_amount IS NOT NULL AND SUBSTR(a.payment_date, 1, 10) BETWEEN ? AND ? "
      "    AND (UPPER(TRIM(COALESCE(p.currency_code, 'VES'))) NOT IN ('VES', '') OR a.exchange_diff <> 0)"
      ") x ORDER BY orden, n";
  auto st = db.forEach(sql, {std::string(from), std::string(to), std::string(from), std::string(to)},
                       [&](const db::Row& row) {
                         const double monto = row["monto"].real(), tf = row["tasa_doc"].real(),
                                      tp = row["tasa_pago"].real();
                         const double booked = row["booked"].real();
                         out.total += booked;
                         out.filas.push_back({{"invoice_id", row["doc"].text()},
                                              {"date", row["fecha"].text()},
                                              {"monto_factura", monto},
                                              {"tasa_factura", tf},
                                              {"tasa_pago", tp},
                                              {"diferencia", monto * (tp - tf)},
                                              {"ganancia_perdida", booked}});
                         return true;
                       });
  if (!st) return std::unexpected(st.error());
  out.total = round2(out.total);
  return out;
}

// GET /reports/exchange-difference?from=&to=:
//   1. the period (the current month by default);
//   2-4. the rows;
//   5. render.
void exchangeDifference(Server& s, http::Request& r, http::Response& w) {
  // 1.
  const std::string mes = today(s).substr(0, 7);
  std::string from = trim(r.queryValue("from")), to = trim(r.queryValue("to"));
  if (from.empty()) from = mes + "-01";
  if (to.empty()) to = mes + "-31";
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2-4.
  auto d = diferencialCambiario(*db, from, to);
  if (!d) return jsonErrorDe(w, d.error());
  // 5.
  auto set = settingsFor(s, r);
  render(s, w, r, "exchange_difference.html",
         nlohmann::json{{"Title", "Diferencial Cambiario"},
                        {"From", from},
                        {"To", to},
                        {"Rows", d->filas},
                        {"TotalDiferencia", d->total},
                        {"Currency", set ? set->Currency : "Bs."}});
}

// GET /reports/diferencia-cambio?currency=&from=&to=&amount=.
void tasaDiferencia(Server& s, http::Request& r, http::Response& w) {
  auto moneda = monedaDeFormulario(r.queryValue("currency"));
  if (!moneda) return http::plainError(w, "moneda no válida: use un código de letras como USD o EUR", 400);
  std::string desde = trim(r.queryValue("from")), hasta = trim(r.queryValue("to"));
  if (desde.empty()) desde = haceDias(s, 30);
  if (hasta.empty()) hasta = today(s);
  const double monto = leerNumero(trim(r.queryValue("amount"))).value_or(0);
  auto db = dbFor(s, r);
  // The comparison over the range.
  auto cmp = db ? DiferenciaParalelo(*db, desde, hasta, *moneda) : Result<ComparacionTasas>(std::unexpected(db.error()));
  if (!cmp) return textoErrorDe(w, cmp.error());
  CostoConversion c = CostoDeConversion(*db, *moneda, hasta, monto).value_or(CostoConversion{});
  // Render the page.
  render(s, w, r, "tasa_diferencia.html",
         nlohmann::json{{"Title", "Diferencia de cambio"},
                        {"Rows", diasJSON(cmp->dias)},
                        {"PromOficial", cmp->promOficial},
                        {"PromParalelo", cmp->promParalelo},
                        {"Moneda", *moneda},
                        {"Desde", desde},
                        {"Hasta", hasta},
                        {"Monto", monto},
                        {"Paga", c.vigente},
                        {"Cobra", c.paralelo},
                        {"Diferencia", c.diferencia}});
}

void registerTasaRoutes(Server& s) {
  ruta(s, "GET /settings/tasas", tasaPage);
  ruta(s, "GET /settings/tasas/data", tasaData);
  ruta(s, "POST /settings/tasas/bcv", tasaSaveBCV);
  ruta(s, "POST /settings/tasas/paralelo", tasaSaveParalelo);
  ruta(s, "POST /settings/tasas/fuente", tasaSaveFuente);
  ruta(s, "GET /settings/tasas/bcv/fetch", tasaFetchBCV);
  ruta(s, "GET /reports/diferencia-cambio", tasaDiferencia);
}

void registerExchangeRoutes(Server& s) {
  ruta(s, "GET /settings/exchange-rate", exchangeRate);
  ruta(s, "POST /settings/exchange-rate/save", exchangeRateSave);
  ruta(s, "GET /settings/exchange-rate/data", exchangeRateData);
  ruta(s, "GET /reports/exchange-difference", exchangeDifference);
}

}  // namespace kovra::web

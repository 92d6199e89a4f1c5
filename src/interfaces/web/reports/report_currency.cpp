// The currency position of a day and the exposure of the open balances:
// the company's bolívar figures beside their dollar value at the official
// rate. Read-only; a failed sum counts as 0 and a missing rate as 1, so the
// dollar figures derived by division then equal the bolívar ones.
//
// Sums of stored amounts are taken to cents (each addend has cents, so
// this only drops the binary noise of adding them); the figures divided by
// the rate are left as they come.
#include "interfaces/web/reports/reports.h"

#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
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

double suma(db::Executor& q, std::string_view sql, const db::Args& args) {
  auto v = q.scalar(sql, args);
  if (!v || !*v) return 0;
  return round2((*v)->real());
}

// Two sums of one reading of the rows (columns "a" and "b"); both 0 when the
// query fails.
std::pair<double, double> sumas(db::Executor& q, std::string_view sql, const db::Args& args) {
  auto f = q.queryRow(sql, args);
  if (!f || !*f) return {0, 0};
  return {round2((**f)["a"].real()), round2((**f)["b"].real())};
}

// The official USD rate of the day or the latest earlier one; 1 without.
double tasaDolar(Server& s, db::Executor& q, std::string_view fecha) {
  auto t = ObtenerTasaHoy(s, q, fecha, "USD");
  if (!t || !(t->tasa > 0)) return 1;
  return t->tasa;
}

void reportCurrencyPosition(Server& s, http::Request& r, http::Response& w) {
  // 1. The date, today by default.
  std::string fecha = r.formValue("fecha");
  if (fecha.empty()) fecha = today(s);
  const db::DB base = dbFor(s, r);
  double tasa = 1, ingresosVES = 0, ingresosUSD = 0, cobrosVES = 0, cobrosUSD = 0, pagosVES = 0;
  if (base) {
    // 2. The dollar's rate that day.
    tasa = tasaDolar(s, *base, fecha);
    // 3. The day's sales, "Ventas (sin IVA)", the figure every screen
    // shows; in dollars the same figure at the day's official rate (a sum
    // of the documents' dollar totals would carry their VAT and IGTF).
    if (auto v = ventasDelPeriodo(*base, fecha, fecha)) ingresosVES = v->ventas;
    ingresosUSD = round2(ingresosVES / tasa);
    // 4. The day's collections.
    std::tie(cobrosVES, cobrosUSD) =
        sumas(*base,
              "SELECT COALESCE(SUM(bolivares(amount, currency_code, exchange_rate)), 0) AS a, "
              "COALESCE(SUM(amount_usd), 0) AS b FROM debt_collection WHERE collection_date = ?",
              {fecha});
    // 5. The day's purchase payments.
    pagosVES = suma(*base,
                    "SELECT COALESCE(SUM(bolivares(paid_amount, currency_code, exchange_rate)), 0) FROM "
                    "product_purchase WHERE purchase_date = ? AND status = 1",
                    {fecha});
  }
  // 6. Collections are shown but enter no derived figure.
  nlohmann::ordered_json out;
  out["fecha"] = fecha;
  out["tasas_bcv"] = tasa;
  out["total_ves"] = ingresosVES;
  out["ingresos_ves"] = ingresosVES;
  out["cobros_ves"] = cobrosVES;
  out["pagos_ves"] = pagosVES;
  out["ingresos_usd"] = ingresosUSD;
  out["cobros_usd"] = cobrosUSD;
  out["posicion_neta_ves"] = round2(ingresosVES - pagosVES);
  out["posicion_neta_usd"] = ingresosUSD - pagosVES / tasa;
  out["exposicion_devaluacion"] = round2(pagosVES - ingresosVES);
  writeJSON(w, out);
}

void reportCurrencyExposure(Server& s, http::Request& r, http::Response& w) {
  const db::DB base = dbFor(s, r);
  double cobrarVES = 0, cobrarUSD = 0, pagarVES = 0, tasa = 1;
  if (base) {
    // 1. The dollar figure is the dollar total of the invoices that still
    // owe something, not their open dollar balance.
    // One reading of the open invoices gives both sums.
    std::tie(cobrarVES, cobrarUSD) =
        sumas(*base,
              "SELECT COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) AS a, "
              "COALESCE(SUM(total_amount_usd), 0) AS b FROM invoice WHERE due_amount > 0 AND status = 1 AND "
              "COALESCE(is_anulled, 0) = 0",
              {});
    // 2. The payables.
    pagarVES = suma(*base,
                    "SELECT COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) FROM "
                    "product_purchase WHERE due_amount > 0 AND status = 1",
                    {});
    // 3. Today's rate.
    tasa = tasaDolar(s, *base, today(s));
  }
  // 4. Answer.
  writeJSON(w, nlohmann::json{{"cuentas_por_cobrar_ves", cobrarVES},
                              {"cuentas_por_cobrar_usd", cobrarUSD},
                              {"cuentas_por_pagar_ves", pagarVES},
                              {"cuentas_por_pagar_usd", pagarVES / tasa},
                              {"posicion_neta_ves", round2(cobrarVES - pagarVES)},
                              {"posicion_neta_usd", cobrarUSD - pagarVES / tasa},
                              {"tasa_bcv", tasa}});
}

}  // namespace

void registerReportRoutes(Server& s) {
  registerFixedReportRoutes(s);
  registerClosingRoutes(s);
  registerDashboardRoutes(s);
  ruta(s, "GET /api/reports/currency-position", reportCurrencyPosition);
  ruta(s, "GET /api/reports/currency-exposure", reportCurrencyExposure);
}

}  // namespace kovra::web

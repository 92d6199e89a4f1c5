// The cash-box close of a day and the tax report of the issued invoices.
//
// A closing: previous closing + the day's approved debits to the cash
// account − its approved credits + the counted difference. Every part is in
// cents, so the sums and the amount are taken to cents once, here: the
// stored amount becomes the next day's previous closing, and binary noise
// carried from day to day would make the box stop adding up to the cent.
#include "interfaces/web/reports/reports.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/paginas.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// Beyond any cash difference a till can count.
constexpr double kAjusteMaximo = 1e12;

constexpr std::string_view kAprobado = "IN ('1', 'yes', 'Yes', 'Approved', 'approved')";

struct Caja {
  double anterior = 0;
  double entradas = 0;
  double salidas = 0;
};

// 3-5. Failed reads count as 0.
Caja cajaDelDia(db::Executor& q, std::int64_t cuentaCaja, std::string_view fecha) {
  Caja c;
  if (auto v = q.scalar("SELECT amount FROM daily_closing WHERE date < ? ORDER BY closing_id DESC LIMIT 1", {fecha});
      v && *v)
    c.anterior = round2((*v)->real());
  // The range on VDate lets the (account, date) index read the day alone
  // instead of every voucher the cash account ever had; the first ten
  // characters still decide, so a date written with its time counts too.
  const std::string finDelDia = std::string(fecha) + "\xF4\x8F\xBF\xBF";
  auto sumas = q.queryRow(fmt::format("SELECT COALESCE(SUM(Debit), 0) AS entradas, COALESCE(SUM(Credit), 0) AS salidas "
                                      "FROM acc_transaction WHERE COAID = ? AND VDate >= ? AND VDate < ? AND "
                                      "SUBSTR(VDate, 1, 10) = ? AND COALESCE(IsAppove, '') {}",
                                      kAprobado),
                          {std::to_string(cuentaCaja), fecha, finDelDia, fecha});
  if (sumas && *sumas) {
    c.entradas = round2((**sumas)["entradas"].real());
    c.salidas = round2((**sumas)["salidas"].real());
  }
  return c;
}

// The counted difference: blank is 0; anything else must read as an amount
// (commas are thousands separators).
Result<double> leerAjuste(std::string_view texto) {
  if (trimView(texto).empty()) return 0.0;
  const auto n = leerNumero(texto);
  if (!n || !std::isfinite(*n) || std::fabs(*n) >= kAjusteMaximo)
    return fail("El ajuste debe ser un monto (por ejemplo 1.250,50 o -20,00)", ErrorKind::Validation);
  return round2(*n);
}

void reportDailyClosing(Server& s, http::Request& r, http::Response& w) {
  // Settings, database and accounts.
  const auto ajustes = settingsFor(s, r);
  const auto base = dbFor(s, r);
  auto cuentas = base ? predefineAccountTx(*base) : Result<PredefineAccount>(std::unexpected(base.error().wrapped("acc_predefine_account missing: ")));
  if (!cuentas) return textoError(w, "Cuentas predefinidas no configuradas", 500);
  if (!base) return textoErrorDe(w, base.error());
  // The date, today by default.
  std::string fecha = r.formValue("date");
  if (trimView(fecha).empty()) fecha = today(s);

  if (r.method() != "POST") {
    const Caja c = cajaDelDia(*base, cuentas->CashCode, fecha);
    nlohmann::json cierres = nlohmann::json::array();
    if (auto filas = base->query("SELECT date, last_day_closing, cash_in, cash_out, amount FROM daily_closing ORDER BY "
                                 "closing_id DESC LIMIT 30"))
      for (const auto& f : *filas)
        cierres.push_back({{"Date", f["date"].text()}, {"LastDay", f["last_day_closing"].real()},
                           {"CashIn", f["cash_in"].real()}, {"CashOut", f["cash_out"].real()},
                           {"Amount", f["amount"].real()}});
    // Render the page.
    return render(s, w, r, "daily_closing.html",
                  PageData{{"Title", "Cierre Diario"},
                           {"Date", fecha},
                           {"LastClose", c.anterior},
                           {"CashIn", c.entradas},
                           {"CashOut", c.salidas},
                           {"Expected", round2(c.entradas + c.anterior - c.salidas)},
                           {"Closings", std::move(cierres)},
                           {"Currency", ajustes ? ajustes->Web.Currency : std::string("Bs.")}});
  }

  // A closing names its day: a post without one closes nothing (the page
  // always sends it).
  if (trimView(r.formValue("date")).empty())
    return jsonError(w, "Indique la fecha del cierre (campo «date»)", 400);
  // A closing is saved for a real day only.
  if (!esFechaCalendario(fecha))
    return jsonError(w, "La fecha del cierre no es válida (use AAAA-MM-DD)", 400);
  auto ajuste = leerAjuste(r.formValue("adjustment"));
  if (!ajuste) return jsonErrorDe(w, ajuste.error(), 400);
  // One submission, one closing: a repeated post answers as the first.
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  const auto sess = sessionFromRequest(s, r);
  const std::string clave = claveUnaVez("cierre-diario", sess ? sess->UserID : std::string(), r.form());
  if (respondidaAntesTx(*tx, clave, w)) return;
  // A day is closed once: the next days' closings start from it, so a
  // second count of the same box is refused rather than added beside it or
  // put in its place.
  if (auto previo = tx->scalar("SELECT amount FROM daily_closing WHERE date = ? ORDER BY closing_id DESC LIMIT 1",
                               {fecha});
      !previo) {
    return jsonErrorDe(w, previo.error());
  } else if (*previo) {
    return jsonError(w,
                     fmt::format("El día {} ya tiene su cierre de caja (monto {}): un día se cierra una sola vez",
                                 fecha, montoVe(round2((*previo)->real()))),
                     409);
  }
  // read inside the write so two closings of the same moment chain.
  const Caja c = cajaDelDia(*tx, cuentas->CashCode, fecha);
  // The closing amount.
  const double monto = round2(c.entradas + c.anterior - c.salidas + *ajuste);
  // The closing's row.
  auto ins = tx->exec("INSERT INTO daily_closing (last_day_closing, cash_in, cash_out, date, amount, adjustment, "
                      "status) VALUES (?, ?, ?, ?, ?, ?, 1)",
                      {c.anterior, c.entradas, c.salidas, fecha, monto, *ajuste});
  if (!ins) return jsonErrorDe(w, ins.error());
  const std::string cuerpo = mustJSON(nlohmann::json{{"status", 1},
                                                     {"msg", "Cierre guardado"},
                                                     {"amount", monto},
                                                     {"redirect", saveRedirect(r, "/reports/daily-closing")}});
  confirmarUnaVezTx(*tx, clave, cuerpo, now(s), w);
}

void reportTax(Server& s, http::Request& r, http::Response& w) {
  // 1. The range, from the first of the year to today by default.
  const std::string hoy = today(s);
  std::string desde = r.formValue("from"), hasta = r.formValue("to");
  if (trimView(desde).empty()) desde = hoy.substr(0, 4) + "-01-01";
  if (trimView(hasta).empty()) hasta = hoy;
  // 2-3. Every row is summed; the page shows the rows of its own page.
  const std::int64_t pagina = paginaPedida(r);
  VentanaFilas v(pagina);
  nlohmann::json filas = nlohmann::json::array();
  double iva = 0, otros = 0;
  if (const db::DB base = dbFor(s, r)) {
    // Streamed: a month of a busy company is tens of thousands of rows. In
    // bolívares, each document at its own rate: the issued invoices that
    // stand, and the credit notes (taking their IVA off) and debit notes
    // (adding theirs), each under the invoice it affects.
    auto leidas = base->forEach(
        "SELECT * FROM (SELECT i.date AS fecha, i.invoice_id, COALESCE(c.customer_name, '') AS customer_name, "
        "COALESCE(i.vat_bs, bolivares(COALESCE(i.total_vat_amnt, 0), i.currency_code, i.exchange_rate)) AS vat, "
        "bolivares(COALESCE(i.total_tax, 0), i.currency_code, i.exchange_rate) AS tax, '' AS nota, i.id AS orden "
        "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
        "WHERE i.date >= ? AND i.date <= ? AND i.is_draft = 'no' AND COALESCE(i.is_anulled, 0) = 0 "
        "UNION ALL SELECT SUBSTR(CAST(n.date AS TEXT), 1, 10), COALESCE(i.invoice_id, 0), "
        "COALESCE(c.customer_name, ''), -COALESCE(n.vat_bs, bolivares(n.vat_amount, n.currency_code, n.exchange_rate)), 0, "
        "printf('NC-%08d', n.note_no), n.id FROM credit_note n LEFT JOIN invoice i ON i.id = n.invoice_id "
        "LEFT JOIN customer_information c ON c.customer_id = n.customer_id WHERE n.date >= ? AND n.date <= ? "
        "UNION ALL SELECT SUBSTR(CAST(n.date AS TEXT), 1, 10), COALESCE(i.invoice_id, 0), "
        "COALESCE(c.customer_name, ''), COALESCE(n.vat_bs, bolivares(n.vat_amount, n.currency_code, n.exchange_rate)), 0, "
        "printf('ND-%08d', n.note_no), n.id FROM debit_note n LEFT JOIN invoice i ON i.id = n.invoice_id "
        "LEFT JOIN customer_information c ON c.customer_id = n.customer_id WHERE n.date >= ? AND n.date <= ?) "
        "ORDER BY fecha DESC",
        {desde, hasta, desde, hasta, desde, hasta}, [&](const db::Row& f) {
          const double vat = f[3].real(), tax = f[4].real();
          iva += vat;
          otros += tax;
          if (!v.enVentana()) {
            ++v.n;
            return true;
          }
          ++v.n;
          nlohmann::json fila = nlohmann::json::object();
          fila["Date"] = f[0].text();
          fila["Invoice"] = f[1].integer();
          fila["Customer"] = f[2].text();
          fila["Vat"] = vat;
          fila["Tax"] = tax;
          if (!f[5].text().empty()) fila["Note"] = f[5].text();
          filas.push_back(std::move(fila));
          return true;
        });
    // A failed read shows an empty report with totals 0.
    if (!leidas) {
      filas = nlohmann::json::array();
      iva = otros = 0;
      v.n = 0;
    }
  }
  // 4. Stored amounts are cents: the totals are too.
  PageData datos{{"Title", "Reporte de Impuestos"}, {"From", desde}, {"To", hasta}, {"Rows", std::move(filas)},
                 {"TotalVat", round2(iva)}, {"TotalTax", round2(otros)}};
  datos["HayFilas"] = v.n > 0;
  paginar(datos, rutaConFiltros("/reports/tax", {{"from", r.formValue("from")}, {"to", r.formValue("to")}}), pagina,
          v.paginas());
  render(s, w, r, "report_tax.html", std::move(datos));
}

}  // namespace

void registerClosingRoutes(Server& s) {
  ruta(s, "GET /reports/daily-closing", reportDailyClosing);
  ruta(s, "POST /reports/daily-closing", reportDailyClosing);
  ruta(s, "GET /reports/tax", reportTax);
}

}  // namespace kovra::web

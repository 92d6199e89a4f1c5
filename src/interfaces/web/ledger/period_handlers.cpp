#include "interfaces/web/ledger/period_handlers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/text.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

constexpr std::string_view kEnMesV = "SUBSTR(v.VDate,1,10) BETWEEN ? AND ?";
constexpr std::string_view kEnMesT = "SUBSTR(t.VDate,1,10) BETWEEN ? AND ?";
// A ledger row counts as posted unless IsPosted says otherwise.
constexpr std::string_view kPublicada = "(t.IsPosted IS NULL OR t.IsPosted NOT IN ('no','0',''))";

Status comoValidacion(Status st) {
  if (st) return st;
  return std::unexpected(validationError(st.error().message(), 400));
}

std::int64_t entero(db::Executor& q, const std::string& sql, const db::Args& args, Status* error = nullptr) {
  auto v = q.scalar(sql, args);
  if (!v) {
    if (error) *error = std::unexpected(v.error());
    return 0;
  }
  return (*v && !(**v).isNull()) ? (**v).integer() : 0;
}

// The month's vouchers: the distinct numbers with a voucher row or a posted
// ledger row in it. The review, the close and the history count this one
// figure, so a month never shows two counts.
std::int64_t asientosDelMes(db::Executor& q, const std::string& desde, const std::string& hasta,
                            Status* error = nullptr) {
  return entero(q,
                fmt::format("SELECT COUNT(*) FROM (SELECT v.VNo FROM acc_vaucher v WHERE {} UNION "
                            "SELECT t.VNo FROM acc_transaction t WHERE {} AND {})",
                            kEnMesV, kEnMesT, kPublicada),
                {desde, hasta, desde, hasta}, error);
}

// The month's figures from a database or a transaction. The first error of
// the ledger queries is the summary's error; sales and purchases read 0 when
// their tables cannot be read.
Result<PeriodSummaryData> resumenDe(db::Executor& q, const std::string& desde, const std::string& hasta) {
  PeriodSummaryData s;
  auto sumas = q.queryRow(fmt::format("SELECT COALESCE(SUM(t.Debit),0) AS d, COALESCE(SUM(t.Credit),0) AS c FROM "
                                      "acc_transaction t WHERE {} AND {}",
                                      kEnMesT, kPublicada),
                          {desde, hasta});
  if (!sumas) return std::unexpected(sumas.error());
  const double d = *sumas ? (**sumas)["d"].real() : 0, c = *sumas ? (**sumas)["c"].real() : 0;
  s.total_debit = round2(d);
  s.total_credit = round2(c);
  s.difference = round2(d - c);
  Status err;
  s.vouchers = asientosDelMes(q, desde, hasta, &err);
  if (!err) return std::unexpected(err.error());
  s.pendientes = entero(q,
                        fmt::format("SELECT COUNT(DISTINCT v.VNo) FROM acc_vaucher v WHERE {} AND "
                                    "(v.isApproved IS NULL OR v.isApproved = 0)",
                                    kEnMesV),
                        {desde, hasta}, &err);
  if (!err) return std::unexpected(err.error());
  // "Ventas (sin IVA)", the one figure every screen shows; purchases in
  // bolívares, each at its own rate.
  if (auto v = ventasDelPeriodo(q, desde, hasta)) s.sales = v->ventas;
  if (auto v = q.scalar("SELECT COALESCE(SUM(bolivares(grand_total_amount, currency_code, exchange_rate)),0) FROM "
                        "product_purchase WHERE SUBSTR(purchase_date,1,10) BETWEEN ? AND ? AND status = 1",
                        {desde, hasta});
      v && *v)
    s.purchases = round2((**v).real());
  return s;
}

std::string checkVouchersBalance(db::Executor& q, const std::string& desde, const std::string& hasta) {
  std::vector<std::string> malos;
  auto st = q.forEach(fmt::format("SELECT v.VNo, SUM(CASE WHEN v.Debit > 0 AND v.Credit > 0 AND ABS(v.Debit - "
                                  "v.Credit) > 0.005 THEN 1 ELSE 0 END) AS mixtas, SUM(CASE WHEN v.Debit = 0 AND "
                                  "v.Credit = 0 THEN 1 ELSE 0 END) AS vacias FROM acc_vaucher v WHERE {} GROUP BY "
                                  "v.VNo HAVING mixtas > 0 OR vacias > 0 ORDER BY v.VNo LIMIT 10",
                                  kEnMesV),
                      {desde, hasta}, [&](const db::Row& f) {
                        malos.push_back(fmt::format("{} ({} fila(s) con débitos/créditos desiguales, {} vacía(s))",
                                                    f["VNo"].text(), f["mixtas"].integer(), f["vacias"].integer()));
                        return true;
                      });
  if (!st) return fmt::format("no se pudo verificar: {}", st.error().message());
  if (malos.empty()) return "";
  std::string out = "asientos con filas mal formadas: ";
  for (std::size_t i = 0; i < malos.size(); ++i) out += (i ? "; " : "") + malos[i];
  return out;
}

std::string checkInvoicesPosted(db::Executor& q, const std::string& desde, const std::string& hasta) {
  auto n = q.scalar(fmt::format("SELECT COUNT(*) FROM invoice i WHERE SUBSTR(i.date,1,10) BETWEEN ? AND ? AND "
                                "COALESCE(i.is_draft,'no') = 'no' AND COALESCE(i.is_credit,0) = 0 AND NOT EXISTS "
                                "(SELECT 1 FROM acc_transaction t WHERE {} AND t.referenceNo = CAST(i.invoice AS CHAR))",
                                kEnMesT),
                    {desde, hasta, desde, hasta});
  if (!n) return fmt::format("no se pudo verificar: {}", n.error().message());
  const std::int64_t c = (*n && !(**n).isNull()) ? (**n).integer() : 0;
  return c > 0 ? fmt::format("{} factura(s) publicada(s) sin asiento contable", c) : "";
}

std::string checkUnidentifiedAccounts(db::Executor& q, const std::string& desde, const std::string& hasta) {
  std::vector<std::string> cuentas;
  auto st = q.forEach(fmt::format("SELECT DISTINCT v.COAID, COALESCE(c.HeadName,'') AS nombre FROM acc_vaucher v "
                                  "LEFT JOIN acc_coa c ON c.HeadCode = v.COAID WHERE {} AND (c.HeadCode IS NULL OR "
                                  "TRIM(COALESCE(c.HeadName,'')) = '') LIMIT 10",
                                  kEnMesV),
                      {desde, hasta}, [&](const db::Row& f) {
                        const std::string nombre = trim(f["nombre"].text());
                        cuentas.push_back(fmt::format("{} {}", f["COAID"].integer(), nombre.empty() ? "(sin nombre)" : nombre));
                        return true;
                      });
  if (!st || cuentas.empty()) return "";
  std::string lista;
  for (std::size_t i = 0; i < cuentas.size(); ++i) lista += (i ? ", " : "") + cuentas[i];
  return "cuentas sin identificar en asientos: " + lista;
}

std::string checkPendingRetentions(db::Executor& q, const std::string& desde, const std::string& hasta) {
  auto n = q.scalar("SELECT COUNT(*) FROM invoice WHERE SUBSTR(date,1,10) BETWEEN ? AND ? AND COALESCE(is_draft,'no') "
                    "= 'no' AND COALESCE(total_tax,0) > 0 AND COALESCE(payment_type,1) = 3",
                    {desde, hasta});
  if (!n || !*n || (**n).isNull() || (**n).integer() <= 0) return "";
  return fmt::format("{} factura(s) con IVA retenido pendiente de.enterar", (**n).integer());
}

// What the close says about the month's pending vouchers: those the
// vouchers screen approves are counted ("apruébelos"); one a document owns
// (a payroll run) names the document and where to finish it, once per
// document.
std::string problemaDePendientes(Server& s, db::Executor& q, const std::string& desde, const std::string& hasta,
                                 std::int64_t pendientes) {
  const std::string contados =
      fmt::format("{} asiento(s) pendiente(s): apruébelos para que pasen al libro antes de cerrar", pendientes);
  if (pendientes <= 0) return "";
  if (!s.capas.pendienteReservado) return contados;
  auto vnos = q.query(fmt::format("SELECT DISTINCT v.VNo FROM acc_vaucher v WHERE {} AND (v.isApproved IS NULL OR "
                                  "v.isApproved = 0) ORDER BY v.VNo",
                                  kEnMesV),
                      {desde, hasta});
  if (!vnos) return contados;
  std::int64_t libres = 0;
  std::vector<std::string> motivos;
  for (const auto& f : *vnos) {
    auto m = s.capas.pendienteReservado(q, f["VNo"].text());
    if (!m || !*m) {
      ++libres;
      continue;
    }
    if (std::find(motivos.begin(), motivos.end(), **m) == motivos.end()) motivos.push_back(**m);
  }
  std::string out =
      libres > 0 ? fmt::format("{} asiento(s) pendiente(s): apruébelos para que pasen al libro antes de cerrar", libres)
                 : "";
  for (const auto& m : motivos) out += (out.empty() ? "" : "; ") + m;
  return out;
}

std::string usuarioDeSesion(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return (sess && !sess->UserID.empty()) ? sess->UserID : "1";
}

}  // namespace

std::string currentPeriod(const Server& s) {
  const std::string hoy = today(s);
  return hoy.substr(0, 4) + hoy.substr(5, 2);
}

Result<PeriodSummaryData> PeriodSummary(Server& s, const http::Request& r, std::string_view periodo) {
  TRY_VOID(comoValidacion(normalizePeriod(periodo)));
  const auto [desde, hasta] = periodBounds(periodo, ahora(s));
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  return resumenDe(*db, desde, hasta);
}

// The review: the summary, the month's state, then the eight checks in
// their fixed order.
Result<PeriodCheckResult> CheckPeriod(Server& s, const http::Request& r, std::string_view periodo) {
  ASSIGN_OR_RETURN(PeriodSummaryData resumen, PeriodSummary(s, r, periodo));
  const auto [desde, hasta] = periodBounds(periodo, ahora(s));
  db::DB db = dbFor(s, r);
  PeriodCheckResult c;
  c.Period = std::string(periodo);
  c.Status = db ? periodStatus(*db, periodo).value_or("") : "";
  c.Summary = resumen;
  auto agregar = [&](const char* code, const char* label, std::string problema, bool bloquea) {
    if (!problema.empty()) ++(bloquea ? c.Blocking : c.Warnings);
    c.Validations.push_back({code, label, std::move(problema), bloquea});
  };
  agregar("balance", "Suma de débitos = suma de créditos",
          std::fabs(resumen.difference) > 0.01 ? fmt::format("diferencia de {} en el período", dineroVe(resumen.difference, "VES")) : "",
          true);
  agregar("voucher_balance", "Cada voucher cuadra por sí solo", checkVouchersBalance(*db, desde, hasta), true);
  agregar("pendientes", "No hay asientos pendientes de aprobar",
          problemaDePendientes(s, *db, desde, hasta, resumen.pendientes), true);
  agregar("vacio", "El período tiene movimientos", resumen.vouchers == 0 ? "el período no tiene ningún asiento" : "",
          true);
  agregar("invoice_asiento", "Cada factura publicada tiene su asiento", checkInvoicesPosted(*db, desde, hasta), true);
  agregar("cuentas_sin_identificar", "Las cuentas usadas tienen descripción",
          checkUnidentifiedAccounts(*db, desde, hasta), false);
  agregar("retenciones", "Retenciones IVA/ISLR del período", checkPendingRetentions(*db, desde, hasta), false);
  agregar("ya_cerrado", "El período está abierto", c.Status == "closed" ? "el período ya fue cerrado" : "", true);
  c.CanClose = c.Blocking == 0;
  return c;
}

Status escribirCierreAtomico(db::Tx& tx, std::string_view periodo, std::string_view cuando, std::string_view usuario) {
  auto u = tx.exec(
      "UPDATE acc_period_close SET status = 'closed', closed_at = ?, closed_by = ?, reopened_at = '', "
      "reopened_by = '', reopen_reason = '' WHERE period = ? AND COALESCE(status,'open') <> 'closed'",
      {cuando, usuario, periodo});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected > 0) return {};
  auto n = tx.scalar("SELECT COUNT(*) FROM acc_period_close WHERE period = ?", {periodo});
  if (!n) return std::unexpected(n.error());
  if (*n && (**n).integer() > 0) return failf("el período {} ya fue cerrado", periodo);
  auto i = tx.exec(
      "INSERT INTO acc_period_close (period, status, closed_at, closed_by, reopened_at, reopened_by, reopen_reason) "
      "VALUES (?, 'closed', ?, ?, '', '', '')",
      {periodo, cuando, usuario});
  if (!i) return std::unexpected(i.error());
  return {};
}

// The close, in one transaction: the state, the balance, the pending
// vouchers and the movement count are checked again inside it (the month
// can change between the review and the close), then the row; the audit
// entry after the commit.
Status ClosePeriod(Server& s, const http::Request& r, std::string_view periodo, std::string_view usuario) {
  TRY_VOID(comoValidacion(normalizePeriod(periodo)));
  const auto [desde, hasta] = periodBounds(periodo, ahora(s));
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  ASSIGN_OR_RETURN(db::Tx tx, db->begin());
  auto fila = tx.queryRow("SELECT status, closed_by FROM acc_period_close WHERE period = ?", {periodo});
  if (!fila) return std::unexpected(fila.error());
  if (*fila && (**fila)["status"].text() == "closed") {
    const std::string quien = (**fila)["closed_by"].text();
    return failf("el período {} ya fue cerrado por {}", periodo, quien.empty() ? "otro usuario" : quien);
  }
  ASSIGN_OR_RETURN(PeriodSummaryData resumen, resumenDe(tx, desde, hasta));
  if (std::fabs(resumen.difference) > 0.01) {
    // The unrounded difference, as the message gives it.
    auto sumas = tx.queryRow(fmt::format("SELECT COALESCE(SUM(t.Debit),0) - COALESCE(SUM(t.Credit),0) AS d FROM "
                                         "acc_transaction t WHERE {} AND {}",
                                         kEnMesT, kPublicada),
                             {desde, hasta});
    const double d = (sumas && *sumas) ? (**sumas)["d"].real() : resumen.difference;
    return failf("el libro del período no cuadra: diferencia de {}", dineroVe(d, "VES"));
  }
  if (resumen.pendientes > 0)
    return failf("no se puede cerrar con {} asiento(s) pendiente(s) de aprobar: {}", resumen.pendientes,
                 problemaDePendientes(s, tx, desde, hasta, resumen.pendientes));
  if (resumen.vouchers == 0) return fail("no se puede cerrar un período sin asientos");
  TRY_VOID(escribirCierreAtomico(tx, periodo, now(s), usuario));
  TRY_VOID(tx.commit());
  appendAudit(s, &r, usuario, "", "close_period", "accounting", "acc_period_close", periodo, {},
              nlohmann::json{{"vouchers", resumen.vouchers}, {"status", "closed"}});
  return {};
}

Status ReopenPeriod(Server& s, const http::Request& r, std::string_view periodo, std::string_view usuario,
                    std::string_view motivoDado) {
  const std::string motivo = trim(motivoDado);
  if (motivo.empty()) return fail("reabrir un período cerrado exige un motivo", ErrorKind::Validation, 400);
  TRY_VOID(comoValidacion(normalizePeriod(periodo)));
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  ASSIGN_OR_RETURN(db::Tx tx, db->begin());
  auto u = tx.exec(
      "UPDATE acc_period_close SET status = 'reopened', reopened_at = ?, reopened_by = ?, reopen_reason = ? "
      "WHERE period = ? AND status = 'closed'",
      {now(s), usuario, motivo, periodo});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected == 0) {
    auto n = tx.scalar("SELECT COUNT(*) FROM acc_period_close WHERE period = ?", {periodo});
    if (n && *n && (**n).integer() > 0) return fail("el período no está cerrado");
    return fail("el período no está registrado como cerrado");
  }
  TRY_VOID(tx.commit());
  appendAudit(s, &r, usuario, "", "reopen_period", "accounting", "acc_period_close", periodo,
              nlohmann::json{{"status", "closed"}}, nlohmann::json{{"status", "reopened"}, {"motivo", motivo}});
  return {};
}

// The month's totals count both legs of every voucher row: a row with a
// contra account (the way most automatic postings are written: debit on
// one account, nothing on the credit side) is a whole double entry, its
// contra account taking the same amount on the other side. Counting only
// the row's own columns would show a balanced month as unbalanced.
Result<std::vector<PeriodStatus>> PeriodsList(Server& s, const http::Request& r, int limite) {
  if (limite < 1 || limite > 120) limite = 24;
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  std::vector<PeriodStatus> out;
  auto st = db->forEach(
      "SELECT p.period, p.status, p.closed_at, p.closed_by, p.reopened_at, p.reopened_by, "
      "(SELECT COALESCE(SUM(v.Debit + CASE WHEN v.RevCodde <> 0 THEN v.Credit ELSE 0 END),0) FROM acc_vaucher v "
      "WHERE SUBSTR(v.VDate,1,4) || SUBSTR(v.VDate,6,2) = p.period) AS d, "
      "(SELECT COALESCE(SUM(v.Credit + CASE WHEN v.RevCodde <> 0 THEN v.Debit ELSE 0 END),0) FROM acc_vaucher v "
      "WHERE SUBSTR(v.VDate,1,4) || SUBSTR(v.VDate,6,2) = p.period) AS c "
      "FROM acc_period_close p ORDER BY p.period DESC LIMIT ?",
      {limite}, [&](const db::Row& f) {
        PeriodStatus p;
        p.Period = f["period"].text();
        p.Status = f["status"].isNull() ? "open" : f["status"].text();
        p.ClosedAt = f["closed_at"].text();
        p.ClosedBy = f["closed_by"].text();
        p.ReopenedAt = f["reopened_at"].text();
        p.ReopenedBy = f["reopened_by"].text();
        p.TotalDebit = round2(f["d"].real());
        p.TotalCredit = round2(f["c"].real());
        out.push_back(std::move(p));
        return true;
      });
  if (!st) return std::unexpected(st.error());
  const auto nombres = nombresDeUsuarios(s, r);
  for (auto& p : out) {
    const auto [desde, hasta] = periodBounds(p.Period, ahora(s));
    p.Vouchers = asientosDelMes(*db, desde, hasta);
    p.ClosedByName = p.ClosedBy.empty() ? "" : nombreDe(nombres, p.ClosedBy);
    p.ReopenedByName = p.ReopenedBy.empty() ? "" : nombreDe(nombres, p.ReopenedBy);
  }
  return out;
}

// ---------------------------------------------------------------- screen

namespace {

nlohmann::ordered_json filaHistorial(const PeriodStatus& p) {
  std::string estado = "Abierto", badge = "label-warning";
  if (p.Status == "closed") estado = "Cerrado", badge = "label-success";
  else if (p.Status == "reopened") estado = "Reabierto", badge = "label-danger";
  return {{"period", p.Period},         {"status", p.Status},          {"estado", estado},
          {"badge", badge},             {"closed_at", p.ClosedAt},     {"closed_by", p.ClosedBy},
          {"reopened_at", p.ReopenedAt}, {"reopened_by", p.ReopenedBy}, {"vouchers", p.Vouchers},
          {"closed_by_name", p.ClosedByName}, {"reopened_by_name", p.ReopenedByName},
          {"total_debit", fmt::format("{:.2f}", p.TotalDebit)},
          {"total_credit", fmt::format("{:.2f}", p.TotalCredit)}};
}

}  // namespace

void periodList(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json filas = nlohmann::json::array();
  if (auto l = PeriodsList(s, r, 24))
    for (const auto& p : *l) filas.push_back(nlohmann::json::parse(filaHistorial(p).dump()));
  render(s, w, r, "accounting_periods.html",
         nlohmann::json{{"Title", "Cierre de períodos"}, {"Periods", filas}, {"CurrentPeriod", currentPeriod(s)}});
}

void periodListData(Server& s, http::Request& r, http::Response& w) {
  auto l = PeriodsList(s, r, 36);
  if (!l) return jsonErrorDe(w, l.error());
  nlohmann::ordered_json filas = nlohmann::ordered_json::array();
  for (const auto& p : *l) filas.push_back(filaHistorial(p));
  writeJSON(w, nlohmann::ordered_json{{"data", std::move(filas)}});
}

void periodCheck(Server& s, http::Request& r, http::Response& w) {
  std::string periodo = trim(r.queryValue("period"));
  if (periodo.empty()) periodo = currentPeriod(s);
  auto c = CheckPeriod(s, r, periodo);
  if (!c) return jsonErrorDe(w, c.error(), 400);
  nlohmann::ordered_json validaciones = nlohmann::ordered_json::array();
  for (const auto& v : c->Validations)
    validaciones.push_back({{"code", v.Code}, {"label", v.Label}, {"problem", v.Problem}, {"blocking", v.Blocking}});
  const auto& m = c->Summary;
  writeJSON(w, nlohmann::ordered_json{{"period", c->Period},
                                      {"status", c->Status},
                                      {"can_close", c->CanClose},
                                      {"blocking", c->Blocking},
                                      {"warnings", c->Warnings},
                                      {"validations", std::move(validaciones)},
                                      {"summary",
                                       {{"vouchers", m.vouchers},
                                        {"pendientes", m.pendientes},
                                        {"total_debit", m.total_debit},
                                        {"total_credit", m.total_credit},
                                        {"difference", m.difference},
                                        {"sales", m.sales},
                                        {"purchases", m.purchases}}}});
}

void periodClose(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string periodo = trim(r.formValue("period"));
  if (periodo.empty()) return jsonError(w, "Debe indicar el período a cerrar", 400);
  auto c = CheckPeriod(s, r, periodo);
  if (!c) return jsonErrorDe(w, c.error(), 400);
  if (!c->CanClose) {
    // The problems as they are: a check's title says what a closable month
    // looks like ("El período tiene movimientos"), not what this one lacks.
    std::string msg = "El período no se puede cerrar: ";
    bool primero = true;
    for (const auto& v : c->Validations)
      if (v.Blocking && !v.Problem.empty()) {
        msg += (primero ? "" : " | ") + v.Problem;
        primero = false;
      }
    return jsonError(w, msg, 409);
  }
  if (auto st = ClosePeriod(s, r, periodo, usuarioDeSesion(s, r)); !st) return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Período " + periodo + " cerrado"}});
}

void periodReopen(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string periodo = trim(r.formValue("period"));
  if (auto st = ReopenPeriod(s, r, periodo, usuarioDeSesion(s, r), r.formValue("reason")); !st)
    return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Período " + periodo + " reabierto"}});
}

}  // namespace kovra::web

// The month's AI cost as one journal voucher: the metered US-dollar cost of
// the month's model calls, valued at the month's USD rate in the company's
// currency, posted pending approval on the month's last day.
//
// Invariants:
//   1. The voucher balances: one debit line and one credit line of the same
//      amount, rounded to cents once, under one number.
//   2. A month has at most one such voucher (reference "AICOST-<month>").
//      The check for an earlier one and the two lines share one immediate
//      transaction, so two posts of the same month arriving together end
//      with one voucher; a refused or failed post writes nothing and gives
//      its number back.
//   3. The ledger's closed-period guard runs on the voucher's date.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::string_view kReferencia = "AICOST-";
constexpr std::string_view kNarracion = "Consumo de inteligencia artificial (agentes IA)";
// The accounts when the posting roles name none: salaries and cash.
constexpr std::int64_t kCuentaGastoPorDefecto = 511;
constexpr std::int64_t kCuentaCajaPorDefecto = 101;

// Year and month of a "YYYY-MM" text, when it is one.
std::optional<std::pair<int, int>> mesDe(std::string_view p) {
  if (p.size() != 7 || p[4] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
  const int anio = static_cast<int>(enteroExacto(p.substr(0, 4)).value_or(0));
  const int mes = static_cast<int>(enteroExacto(p.substr(5, 2)).value_or(0));
  if (mes < 1 || mes > 12) return std::nullopt;
  return std::pair{anio, mes};
}

std::string referenciaDe(std::string_view periodo) { return std::string(kReferencia) + std::string(periodo); }

// The voucher of the month, when one exists.
std::optional<std::string> voucherDelMes(db::Executor& q, std::string_view periodo) {
  auto v = q.scalar("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? ORDER BY id LIMIT 1", {referenciaDe(periodo)});
  if (v && *v) return (**v).text();
  return std::nullopt;
}

// The posting roles are the first row of acc_predefine_account, the one the
// ledger and every other posting path read (a company's row need not be
// number 1).
std::int64_t cuentaORol(db::Executor& q, const char* columna, std::int64_t porDefecto) {
  auto v = q.scalar(std::string("SELECT ") + columna + " FROM acc_predefine_account ORDER BY id LIMIT 1");
  if (v && *v && !(**v).isNull() && (**v).integer() > 0) return (**v).integer();
  return porDefecto;
}

}  // namespace

std::string aiCostPeriod::ultimoDiaDelPeriodo() const {
  auto m = mesDe(Periodo);
  if (!m) return Periodo + "-31";
  return fmt::format("{}-{:02}", Periodo, diasDelMes(m->first, m->second));
}

std::string aiCostPeriodoActual(Server& s) { return today(s).substr(0, 7); }

std::string formatAICostPeriod(std::string_view periodo) {
  static const char* const kMeses[] = {"enero",      "febrero", "marzo",     "abril",    "mayo",     "junio",
                                       "julio",      "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  auto m = mesDe(periodo);
  if (!m) return std::string(periodo);
  return fmt::format("{} de {:04}", kMeses[m->second - 1], m->first);
}

std::string aiCostCurrencySymbol(std::string_view currency) {
  std::string c = trim(currency);
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char x) { return static_cast<char>(std::toupper(x)); });
  if (c == "USD" || c == "COP" || c == "MXN") return "$";
  if (c == "EUR") return "€";
  if (c == "VES" || c == "BOB") return "Bs";
  return c;
}

std::string aiCostCurrency(Server& s, const SessionData* sess) {
  return aiCostCurrencySymbol(settingsForSession(s, sess)->Currency);
}

double aiCostRateFor(Server& s, const SessionData* sess, std::string_view periodo) {
  db::DB d = dbForSession(s, sess);
  if (!d) return 0;
  aiCostPeriod p;
  p.Periodo = std::string(periodo);
  const std::string dia = p.ultimoDiaDelPeriodo();
  // 1. The latest dated rate on or before the month's last day.
  auto f = d->queryRow(
      "SELECT rate_bcv FROM exchange_rate WHERE currency = 'USD' AND DATE(date) <= ? ORDER BY DATE(date) DESC LIMIT 1",
      {dia});
  if (f && *f && !(**f)[0].isNull()) {
    const double t = (**f)[0].real();
    return t > 0 ? t : 0;
  }
  // 2. Else the daily official rate.
  auto g = d->scalar(
      "SELECT official_rate FROM exchange_rate_daily WHERE currency = 'USD' AND official_rate > 0 "
      "AND DATE(rate_date) <= ? ORDER BY DATE(rate_date) DESC LIMIT 1",
      {dia});
  // 3. The rate, zero when none.
  if (g && *g && !(**g).isNull() && (**g).real() > 0) return (**g).real();
  return 0;
}

Result<aiCostPeriod> summarizeAICost(Server& s, const SessionData* sess, std::string_view periodo, double tasa) {
  // 1. The period, this month by default, and its bounds.
  aiCostPeriod p;
  p.Periodo = periodo.empty() ? aiCostPeriodoActual(s) : std::string(periodo);
  const std::string primero = p.Periodo + "-01", ultimo = p.ultimoDiaDelPeriodo();
  // 2-3.
  auto d = dbForSession(s, sess);
  if (!d) return std::unexpected(d.error().wrapped("leyendo el consumo de IA: "));
  auto f = d->queryRow(
      "SELECT COUNT(DISTINCT agent_id) AS agentes, COALESCE(SUM(requests), 0) AS llamadas, "
      "COALESCE(SUM(total_tokens), 0) AS tokens, COALESCE(SUM(estimated_cost_usd), 0) AS usd "
      "FROM ai_usage WHERE created_day >= ? AND created_day <= ?",
      {primero, ultimo});
  if (!f) return std::unexpected(f.error().wrapped("leyendo el consumo de IA: "));
  if (*f) {
    p.Agentes = static_cast<int>((**f)["agentes"].integer());
    p.Llamadas = (**f)["llamadas"].integer();
    p.Tokens = (**f)["tokens"].integer();
    p.USD = (**f)["usd"].real();
  }
  // 4. The figure in the company's currency.
  p.Tasa = tasa;
  p.Local = tasa > 0 ? p.USD * tasa : 0;
  p.Moneda = settingsForSession(s, sess)->Currency;
  return p;
}

std::pair<std::string, aiCostPeriod> aiCostStatus(Server& s, const SessionData* sess, std::string_view periodo) {
  const std::string mes = periodo.empty() ? aiCostPeriodoActual(s) : std::string(periodo);
  // 1. The month's rate and summary.
  const double tasa = aiCostRateFor(s, sess, mes);
  auto p = summarizeAICost(s, sess, mes, tasa);
  if (!p) {
    aiCostPeriod vacio;
    vacio.Periodo = mes;
    return {"no se pudo leer el consumo: " + p.error().message(), vacio};
  }
  // 2. Whether the month's voucher is posted.
  if (p->Llamadas > 0) {
    db::DB d = dbForSession(s, sess);
    if (auto vno = d ? voucherDelMes(*d, mes) : std::nullopt) {
      p->Escriturado = true;
      p->VoucherNo = *vno;
      return {"ya contabilizado", *p};
    }
    if (p->Tasa <= 0) return {"falta la tasa de cambio de " + mes + ": el consumo está en dólares", *p};
    return {"listo para contabilizar", *p};
  }
  // 3. Answer.
  return {"no hubo consumo de IA en " + mes, *p};
}

Result<double> montoDeCosteIA(const aiCostPeriod& p) {
  // 1. A rate is required.
  if (p.Tasa <= 0)
    return fail(fmt::format("no hay tasa de cambio para {}: el consumo de IA está en dólares y el asiento va en {}. "
                            "Registra la tasa del período antes de cerrar el mes",
                            // "Bs." ends the sentence with its own point.
                            p.Periodo, p.Moneda.ends_with('.') ? p.Moneda.substr(0, p.Moneda.size() - 1) : p.Moneda),
                ErrorKind::Validation, 400);
  // 2. The amount is rounded once, here, and both lines carry it; an
  // amount that rounds to nothing has nothing to post either.
  const double monto = round2(p.Local);
  if (p.Local <= 0 || monto <= 0)
    return fail(fmt::format("no hay consumo de IA que contabilizar en {}", p.Periodo), ErrorKind::Validation, 400);
  return monto;
}

Result<std::string> postAICostTx(db::Tx& tx, std::string_view userID, const aiCostPeriod& p) {
  // 1-2.
  ASSIGN_OR_RETURN(const double monto, montoDeCosteIA(p));
  // 3. Read in the writing transaction, so two posts cannot both miss it.
  if (voucherDelMes(tx, p.Periodo))
    return fail(fmt::format("el período {} ya tiene su asiento ({}): no se vuelve a contabilizar", p.Periodo,
                            referenciaDe(p.Periodo)),
                ErrorKind::Validation, 400);
  // 4. The expense and cash accounts, and a voucher number.
  const std::int64_t gasto = cuentaORol(tx, "salary_code", kCuentaGastoPorDefecto);
  const std::int64_t caja = cuentaORol(tx, "cashCode", kCuentaCajaPorDefecto);
  ASSIGN_OR_RETURN(const std::string vno, nextVoucherNoTx(tx, "JV"));
  // 5. The voucher's two lines.
  VoucherRow v;
  v.VNo = vno;
  v.Vtype = "JV";
  v.ReferenceNo = referenciaDe(p.Periodo);
  v.VDate = p.ultimoDiaDelPeriodo();
  v.Narration = std::string(kNarracion);
  v.LedgerComment = fmt::format("Consumo de IA {}: {} agentes, {} llamadas, {} tokens, {} a tasa {}", p.Periodo,
                                p.Agentes, p.Llamadas, p.Tokens, dineroVe(p.USD, "USD"), tasaVe(p.Tasa));
  VoucherRow debe = v;
  debe.COAID = gasto;
  debe.RevCodde = caja;
  debe.Debit = monto;
  if (auto st = insertarFilaVoucherTx(tx, userID, debe); !st)
    return std::unexpected(st.error().wrapped("escribiendo el debe del asiento de IA: "));
  VoucherRow haber = v;
  haber.COAID = caja;
  haber.RevCodde = gasto;
  haber.Credit = monto;
  if (auto st = insertarFilaVoucherTx(tx, userID, haber); !st)
    return std::unexpected(st.error().wrapped("escribiendo el haber del asiento de IA: "));
  // 6. The voucher number.
  return vno;
}

namespace {

// The month's figures as the command carries them, and their one reader
// (the handler's check at once and the executor's on the journal's copy):
// what has no rate or nothing to post is refused by montoDeCosteIA.
json costeIAJSON(const aiCostPeriod& p) {
  return json{{"periodo", p.Periodo}, {"agentes", p.Agentes}, {"llamadas", p.Llamadas}, {"tokens", p.Tokens},
              {"usd", p.USD},         {"tasa", p.Tasa},       {"moneda", p.Moneda},     {"local", p.Local}};
}

Result<aiCostPeriod> leerCosteIA(const json& j) {
  if (!j.is_object() || !j.contains("periodo") || !j["periodo"].is_string())
    return fail("el consumo de IA del mes no se pudo leer", ErrorKind::Validation, 400);
  aiCostPeriod p;
  p.Periodo = j["periodo"].get<std::string>();
  p.Agentes = j.value("agentes", 0);
  p.Llamadas = j.value("llamadas", std::int64_t{0});
  p.Tokens = j.value("tokens", std::int64_t{0});
  p.USD = j.value("usd", 0.0);
  p.Tasa = j.value("tasa", 0.0);
  p.Moneda = j.value("moneda", std::string());
  p.Local = j.value("local", 0.0);
  TRY_VOID(montoDeCosteIA(p));
  return p;
}

}  // namespace

namespace {

json periodoJSON(const aiCostPeriod& p) {
  return json{{"Periodo", p.Periodo}, {"Agentes", p.Agentes},         {"Llamadas", p.Llamadas},
              {"Tokens", p.Tokens},   {"USD", p.USD},                 {"Tasa", p.Tasa},
              {"Moneda", p.Moneda},   {"Local", p.Local},             {"Escriturado", p.Escriturado},
              {"VoucherNo", p.VoucherNo}};
}

void aiCostView(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  // 1. The period, this month by default.
  std::string mes = trim(r.queryValue("periodo"));
  if (mes.empty()) mes = aiCostPeriodoActual(s);
  // 2. Its status, for the page.
  auto [estado, p] = aiCostStatus(s, sess.get(), mes);
  PageData d;
  d["Title"] = "Coste de la IA";
  d["Periodo"] = periodoJSON(p);
  d["Estado"] = estado;
  d["PeriodoTexto"] = formatAICostPeriod(mes);
  d["Moneda"] = aiCostCurrency(s, sess.get());
  render(s, w, r, "ai_cost.html", std::move(d));
}

// The month's voucher goes through the single writer: the figures are
// summed here, on the request, and packed with the command, so a replay
// posts what the person was answered about.
void aiCostPostHandler(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  // 1. The period, this month by default.
  std::string mes = trim(r.formValue("periodo"));
  if (mes.empty()) mes = aiCostPeriodoActual(s);
  // 2. Its status.
  auto sess = sessionFromRequest(s, r);
  auto [estado, p] = aiCostStatus(s, sess.get(), mes);
  // 3. Refuse when the rate is missing, or what has nothing to post.
  if (!p.Escriturado && p.Llamadas > 0 && estado.find("tasa") != std::string::npos) return jsonError(w, estado, 400);
  json params = costeIAJSON(p);
  if (auto leido = leerCosteIA(params); !leido) return jsonErrorDe(w, leido.error(), 400);
  // 4. The command, and its answer.
  const std::string usuario = sess && !sess->UserID.empty() ? sess->UserID : "1";
  params["user_id"] = usuario;
  orchestrator::Entrada e;
  auto sc = scopeOf(r);
  e.Empresa = (sc && !sc->tenant.empty()) ? sc->tenant : std::string("default");
  e.Tabla = "acc_vaucher";
  e.Modulo = "ia";
  e.Accion = "create";
  e.Clave = claveDeGuardado(r, r.form(), "ai.costs", usuario);
  e.Usuario = usuario;
  e.IP = clientIP(&r);
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, "ia.coste_mes", params.dump(),
                             std::move(e));
  if (!res) return responderRechazo(w, res.error(), 400);
  responderGuardado(w, *res);
}

}  // namespace

void registerAICostCommands(Server& s) {
  comandoConSalida(s, "ia.coste_mes",
                   [](const orchestrator::Contexto&, db::Tx& tx,
                      const orchestrator::Entrada& e) -> Result<orchestrator::SalidaEjecutor> {
                     const json params = kovra::json::parseOrDiscarded(e.Parametros);
                     ASSIGN_OR_RETURN(const aiCostPeriod p, leerCosteIA(params));
                     const std::string usuario = params.value("user_id", std::string("1"));
                     auto vno = postAICostTx(tx, usuario, p);
                     // A refusal of the ledger (a closed month) keeps its whole text and status.
                     if (!vno && (find(vno.error(), ErrorKind::PeriodoCerrado) || find(vno.error(), ErrorKind::Validation)))
                       return std::unexpected(validationError(vno.error().message(), statusDeError(vno.error())));
                     if (!vno) return std::unexpected(vno.error());
                     return orchestrator::SalidaEjecutor{
                         0, mustJSON(json{{"status", 1}, {"msg", "Asiento " + *vno + " posted"}})};
                   });
}

void registerAICostRoutes(Server& s) {
  ruta(s, "GET /ai/costs", aiCostView);
  ruta(s, "POST /ai/costs/post", aiCostPostHandler);
}

}  // namespace kovra::web

#include "interfaces/web/ledger/statements.h"

#include <cmath>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/ledger/account.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/texto.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::string_view kAprobada = "IsAppove IN ('1','yes','Yes','Approved','approved')";

struct Cuenta {
  std::string nombre, tipo;
  bool deCliente = false;  // a customer's receivable account
};

// The statement accounts: active accounts that no account names as parent.
Result<std::map<std::int64_t, Cuenta>> cuentasDeEstado(db::Executor& q) {
  auto filas = q.query(
      "SELECT a.HeadCode, a.HeadName, a.HeadType, TRIM(COALESCE(a.customer_id,'')) AS cli FROM acc_coa a "
      "WHERE a.IsActive = 1 AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS CHAR))");
  if (!filas) return std::unexpected(filas.error());
  std::map<std::int64_t, Cuenta> out;
  for (const auto& f : *filas)
    out[f["HeadCode"].integer()] = {f["HeadName"].text(), f["HeadType"].text(), !f["cli"].text().empty()};
  return out;
}

// The upper bound that keeps every row of the day `hasta`, with or
// without a time after the date ("2024-03-31 10:00" sorts below
// "2024-03-31~"), so the comparison can use the account-and-date index.
std::string hastaIncluido(std::string_view hasta) { return std::string(hasta) + "~"; }

struct Sumas {
  double debe = 0, haber = 0;
};

// The reader of a per-account query (COAID, d, c) into `out`.
std::function<bool(const db::Row&)> sumarEn(std::map<std::int64_t, Sumas>& out) {
  return [&out](const db::Row& f) {
    if (auto code = ledger::enteroEstricto(trim(f["COAID"].text()))) {
      Sumas& s = out[*code];
      s.debe += f["d"].real();
      s.haber += f["c"].real();
    }
    return true;
  };
}

// Sums of the approved transactions per account code, dates included.
Result<std::map<std::int64_t, Sumas>> sumasPorCuenta(db::Executor& q, std::string_view desde, std::string_view hasta) {
  std::map<std::int64_t, Sumas> out;
  auto st = q.forEach(fmt::format("SELECT COAID, COALESCE(SUM(Debit),0) AS d, COALESCE(SUM(Credit),0) AS c "
                                  "FROM acc_transaction WHERE {} AND VDate >= ? AND VDate < ? GROUP BY COAID",
                                  kAprobada),
                      {std::string(desde), hastaIncluido(hasta)}, sumarEn(out));
  if (!st) return std::unexpected(st.error());
  return out;
}

// The approved movement of an account over some days: debits less credits,
// and whether it has any approved row there (an account whose rows cancel
// still shows, with zero).
struct Movimiento {
  double neto = 0;
  bool presente = false;
};
using Movimientos = std::map<std::int64_t, Movimiento>;

// From every ledger row of the days.
Result<Movimientos> movimientoDelLibro(db::Executor& q, std::string_view desde, std::string_view hasta) {
  ASSIGN_OR_RETURN(auto sumas, sumasPorCuenta(q, desde, hasta));
  Movimientos out;
  for (const auto& [code, s] : sumas) out[code] = {s.debe - s.haber, true};
  return out;
}

std::string textoMes(int anio, int mes) { return fmt::format("{:04}-{:02}", anio, mes); }

// Adds the ledger rows of days inside one month, [desde, hasta], reaching
// them account by account through the account-and-date index from the
// accounts that moved that month, so no other month's rows are read.
Result<void> sumarDiasDelMes(db::Executor& q, Movimientos& out, int anio, int mes, std::string_view desde,
                             std::string_view hasta) {
  auto st = q.forEach(
      fmt::format("SELECT t.COAID, COALESCE(SUM(t.Debit),0) AS d, COALESCE(SUM(t.Credit),0) AS c "
                  "FROM acc_transaction_month m CROSS JOIN acc_transaction t ON t.COAID = m.COAID "
                  "WHERE m.anio = ? AND m.mes = ? AND t.VDate >= ? AND t.VDate < ? AND t.{} GROUP BY t.COAID",
                  kAprobada),
      {fmt::format("{:04}", anio), mes, std::string(desde), hastaIncluido(hasta)}, [&](const db::Row& f) {
        if (auto code = ledger::enteroEstricto(trim(f["COAID"].text()))) {
          Movimiento& m = out[*code];
          m.neto += f["d"].real() - f["c"].real();
          m.presente = true;
        }
        return true;
      });
  if (!st) return std::unexpected(st.error());
  return {};
}

// From the monthly sums for the whole months inside [desde, hasta] and from
// the ledger for the days of a month the dates cut. A blank `desde` is the
// beginning of the books. Same figures as movimientoDelLibro: the sums hold
// exactly the approved rows of each month by the year and month of VDate.
Result<Movimientos> movimientoPorMeses(db::Executor& q, std::string_view desde, std::string_view hasta) {
  Movimientos out;
  if (!desde.empty() && desde > hasta) return out;
  const int a2 = ledger::enteroEstricto(hasta.substr(0, 4)).value_or(0);
  const int m2 = ledger::enteroEstricto(hasta.substr(5, 2)).value_or(0);
  const int d2 = ledger::enteroEstricto(hasta.substr(8, 2)).value_or(0);
  if (hasta.size() != 10 || m2 < 1 || m2 > 12)
    return movimientoDelLibro(q, desde.empty() ? "0000-00-00" : desde, hasta);
  int a1 = 0, m1 = 1;
  std::string primerMes = "0000-01";  // first whole month
  if (!desde.empty()) {
    a1 = ledger::enteroEstricto(desde.substr(0, 4)).value_or(0);
    m1 = ledger::enteroEstricto(desde.substr(5, 2)).value_or(0);
    const int d1 = ledger::enteroEstricto(desde.substr(8, 2)).value_or(0);
    if (desde.size() != 10 || m1 < 1 || m1 > 12) return movimientoDelLibro(q, desde, hasta);
    if (a1 == a2 && m1 == m2 && (d1 != 1 || d2 != diasDelMes(a2, m2))) {
      // Both dates inside one month, not the whole of it.
      TRY_VOID(sumarDiasDelMes(q, out, a2, m2, desde, hasta));
      return out;
    }
    if (d1 != 1) {
      TRY_VOID(sumarDiasDelMes(q, out, a1, m1, desde, fmt::format("{}-{:02}", textoMes(a1, m1), diasDelMes(a1, m1))));
      if (++m1 > 12) m1 = 1, ++a1;
    }
    primerMes = textoMes(a1, m1);
  }
  int ua = a2, um = m2;  // last whole month
  if (d2 != diasDelMes(a2, m2)) {
    TRY_VOID(sumarDiasDelMes(q, out, a2, m2, textoMes(a2, m2) + "-01", hasta));
    if (--um < 1) um = 12, --ua;
  }
  const std::string ultimoMes = textoMes(ua, um);
  if (primerMes > ultimoMes) return out;
  // Accounts whose whole months net to nothing may or may not have rows in
  // them: the ledger tells, one index probe each.
  std::vector<std::pair<std::int64_t, std::string>> porVer;
  auto st = q.forEach(
      "SELECT COAID, SUM(neto + compensacion) AS n FROM acc_transaction_month "
      "WHERE anio >= ? AND anio <= ? AND anio || '-' || printf('%02d', mes) BETWEEN ? AND ? GROUP BY COAID",
      {primerMes.substr(0, 4), ultimoMes.substr(0, 4), primerMes, ultimoMes}, [&](const db::Row& f) {
        if (auto code = ledger::enteroEstricto(trim(f["COAID"].text()))) {
          const double n = f["n"].real();
          Movimiento& m = out[*code];
          m.neto += n;
          if (std::abs(n) >= 0.005) m.presente = true;
          else porVer.emplace_back(*code, f["COAID"].text());
        }
        return true;
      });
  if (!st) return std::unexpected(st.error());
  for (const auto& [code, coaid] : porVer) {
    if (out[code].presente) continue;
    auto hay = q.scalar(fmt::format("SELECT 1 FROM acc_transaction WHERE COAID = ? AND VDate >= ? AND VDate < ? AND {} "
                                    "LIMIT 1",
                                    kAprobada),
                        {coaid, primerMes + "-01",
                         hastaIncluido(fmt::format("{}-{:02}", ultimoMes, diasDelMes(ua, um)))});
    if (!hay) return std::unexpected(hay.error());
    if (*hay) out[code].presente = true;
  }
  std::erase_if(out, [](const auto& e) { return !e.second.presente; });
  return out;
}

Result<Movimientos> movimiento(db::Executor& q, std::string_view desde, std::string_view hasta, Origen origen) {
  if (origen == Origen::Libro) return movimientoDelLibro(q, desde.empty() ? "0000-00-00" : desde, hasta);
  return movimientoPorMeses(q, desde, hasta);
}

// The same sums reached account by account through the account-and-date
// index, from the accounts that moved in the months of the dates (the
// monthly sums name them), so only the rows of the dates are read.
Result<std::map<std::int64_t, Sumas>> sumasPorCuentaIndexadas(db::Executor& q, std::string_view desde,
                                                               std::string_view hasta) {
  std::map<std::int64_t, Sumas> out;
  if (desde > hasta) return out;
  auto st = q.forEach(
      fmt::format("SELECT t.COAID, COALESCE(SUM(t.Debit),0) AS d, COALESCE(SUM(t.Credit),0) AS c "
                  "FROM (SELECT DISTINCT COAID FROM acc_transaction_month WHERE anio >= ? AND anio <= ? "
                  "AND anio || '-' || printf('%02d', mes) BETWEEN ? AND ?) m "
                  "CROSS JOIN acc_transaction t ON t.COAID = m.COAID "
                  "WHERE t.VDate >= ? AND t.VDate < ? AND t.{} GROUP BY t.COAID",
                  kAprobada),
      {std::string(desde.substr(0, 4)), std::string(hasta.substr(0, 4)), std::string(desde.substr(0, 7)),
       std::string(hasta.substr(0, 7)), std::string(desde), hastaIncluido(hasta)},
      sumarEn(out));
  if (!st) return std::unexpected(st.error());
  return out;
}

bool deudora(const std::string& tipo) { return tipo == "A" || tipo == "E"; }

// Whether an account lies in the tree of `raiz`, by its code's digits.
bool bajo(std::int64_t code, std::string_view raiz) { return std::to_string(code).starts_with(raiz); }

// A date of the query: the value when it is a real date, `porDefecto` when
// blank; any other text is refused before anything is read.
Result<std::string> fechaDeConsulta(http::Request& r, const char* campo, const std::string& porDefecto) {
  const std::string v = trim(r.queryValue(campo));
  if (v.empty()) return porDefecto;
  auto f = fechaContable(v);
  if (!f || v.size() != 10) return fail(fmt::format("fecha inválida en «{}»: {} (use AAAA-MM-DD)", campo, quote(v)),
                                        ErrorKind::Validation, 400);
  return *f;
}

nlohmann::json lineasJSON(const std::vector<LineaEstado>& ls) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& l : ls) out.push_back({{"HeadCode", l.HeadCode}, {"HeadName", l.HeadName}, {"Amount", l.Amount}});
  return out;
}

double suma(const std::vector<LineaEstado>& ls) {
  double t = 0;
  for (const auto& l : ls) t += l.Amount;
  return round2(t);
}

}  // namespace

// Debits and credits apart: the monthly sums keep only their difference, so
// the rows of the dates are read, through the index.
Result<Comprobacion> balanceDeComprobacion(db::Executor& q, std::string_view desde, std::string_view hasta,
                                           Origen origen) {
  ASSIGN_OR_RETURN(auto cuentas, cuentasDeEstado(q));
  ASSIGN_OR_RETURN(auto sumas, origen == Origen::Libro ? sumasPorCuenta(q, desde, hasta)
                                                       : sumasPorCuentaIndexadas(q, desde, hasta));
  Comprobacion c;
  for (const auto& [code, s] : sumas) {
    auto it = cuentas.find(code);
    if (it == cuentas.end() || (s.debe <= 0 && s.haber <= 0)) continue;
    c.filas.push_back({code, it->second.nombre, round2(s.debe), round2(s.haber)});
    c.totalDebito += s.debe;
    c.totalCredito += s.haber;
  }
  c.totalDebito = round2(c.totalDebito);
  c.totalCredito = round2(c.totalCredito);
  c.cuadrado = c.totalDebito == c.totalCredito;
  return c;
}

Result<Resultados> estadoDeResultados(db::Executor& q, std::string_view desde, std::string_view hasta,
                                      Origen origen) {
  ASSIGN_OR_RETURN(auto cuentas, cuentasDeEstado(q));
  ASSIGN_OR_RETURN(auto movs, movimiento(q, desde, hasta, origen));
  Resultados r;
  for (const auto& [code, m] : movs) {
    auto it = cuentas.find(code);
    if (it == cuentas.end()) continue;
    if (it->second.tipo == "I") r.ingresos.push_back({code, it->second.nombre, round2(-m.neto)});
    else if (it->second.tipo == "E") {
      r.gastos.push_back({code, it->second.nombre, round2(m.neto)});
      (bajo(code, "401") ? r.costoDeVentas : r.gastosOperativos).push_back(r.gastos.back());
    }
  }
  r.totalIngresos = suma(r.ingresos);
  r.totalGastos = suma(r.gastos);
  r.totalCostoDeVentas = suma(r.costoDeVentas);
  r.totalGastosOperativos = suma(r.gastosOperativos);
  r.utilidadBruta = round2(r.totalIngresos - r.totalCostoDeVentas);
  r.utilidad = round2(r.totalIngresos - r.totalGastos);
  return r;
}

// The balance sheet on a date: assets, liabilities and equity from the
// beginning of the books, then two equity lines. Income and expense of the
// years before the date's year belong to equity until a closing voucher
// moves them to an equity account; until then they are one line of their
// own ("Resultados de ejercicios anteriores", shown when not zero), so that
// assets = liabilities + equity on every date. Closing vouchers bring that
// line to zero. The result of the date's calendar year comes last.
Result<BalanceGeneral> calcularBalanceGeneral(db::Executor& q, std::string_view fecha, Origen origen) {
  ASSIGN_OR_RETURN(auto cuentas, cuentasDeEstado(q));
  ASSIGN_OR_RETURN(auto movs, movimiento(q, "", fecha, origen));
  BalanceGeneral b;
  for (const auto& [code, m] : movs) {
    auto it = cuentas.find(code);
    if (it == cuentas.end()) continue;
    const std::string& t = it->second.tipo;
    const double saldo = round2(m.neto);
    if (t == "A" && it->second.deCliente && saldo < 0) {
      b.pasivos.push_back({code, it->second.nombre + " (saldo a favor del cliente)", -saldo});
      b.pasivoCorriente.push_back(b.pasivos.back());
    } else if (t == "A") {
      b.activos.push_back({code, it->second.nombre, saldo});
      (bajo(code, "101") ? b.activoNoCorriente : b.activoCorriente).push_back(b.activos.back());
    } else if (t == "L" && bajo(code, "201")) {
      b.patrimonio.push_back({code, it->second.nombre, round2(-m.neto)});
    } else if (t == "L") {
      b.pasivos.push_back({code, it->second.nombre, round2(-m.neto)});
      (bajo(code, "501") ? b.pasivoNoCorriente : b.pasivoCorriente).push_back(b.pasivos.back());
    }
  }
  const std::string anio(fecha.substr(0, 4));
  // Income less expense over the given sums, rounded once.
  auto resultadoDe = [&](const Movimientos& de) {
    double r = 0;
    for (const auto& [code, m] : de) {
      auto it = cuentas.find(code);
      if (it == cuentas.end()) continue;
      if (it->second.tipo == "I" || it->second.tipo == "E") r -= m.neto;
    }
    return round2(r);
  };
  // Everything dated before the first of January of the date's year ("~"
  // in hastaIncluido keeps the whole of the day before).
  const std::string finAnterior = fmt::format("{:04}-12-31", ledger::enteroEstricto(anio).value_or(0) - 1);
  ASSIGN_OR_RETURN(auto anteriores, movimiento(q, "", finAnterior, origen));
  if (const double previo = resultadoDe(anteriores); previo != 0)
    b.patrimonio.push_back({0, "Resultados de ejercicios anteriores", previo});
  ASSIGN_OR_RETURN(auto delAnio, movimiento(q, anio + "-01-01", fecha, origen));
  if (const double resultado = resultadoDe(delAnio); resultado != 0)
    b.patrimonio.push_back({0, "Resultado del ejercicio", resultado});
  b.totalActivos = suma(b.activos);
  b.totalActivoCorriente = suma(b.activoCorriente);
  b.totalActivoNoCorriente = suma(b.activoNoCorriente);
  b.totalPasivos = suma(b.pasivos);
  b.totalPasivoCorriente = suma(b.pasivoCorriente);
  b.totalPasivoNoCorriente = suma(b.pasivoNoCorriente);
  b.totalPatrimonio = suma(b.patrimonio);
  b.totalPasivoPatrimonio = round2(b.totalPasivos + b.totalPatrimonio);
  return b;
}

// ---------------------------------------------------------------- screens

void generalLedger(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "general_ledger.html",
         nlohmann::json{{"Title", "Libro Mayor"},
                        {"Heads", cuentasHojaJSON(s, r)},
                        {"HeadCode", trim(r.queryValue("headcode"))}});
}

// The ledger of one account:
//   1. the account and the dates;
//   2. the opening: the signed balance before "from";
//   3. the lines in range, by date and id, each with its running balance;
//   4. totals and closing.
void generalLedgerData(Server& s, http::Request& r, http::Response& w) {
  // 1.
  const std::string cuenta = trim(r.queryValue("headcode"));
  if (cuenta.empty()) return jsonError(w, "Seleccione una cuenta", 400);
  if (!ledger::enteroEstricto(cuenta)) return jsonError(w, "Cuenta no encontrada", 400);
  auto desde = fechaDeConsulta(r, "from", "2000-01-01");
  if (!desde) return jsonErrorDe(w, desde.error());
  auto hasta = fechaDeConsulta(r, "to", today(s));
  if (!hasta) return jsonErrorDe(w, hasta.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->beginRead();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto tipo = tx->scalar("SELECT HeadType FROM acc_coa WHERE HeadCode = ?", {*ledger::enteroEstricto(cuenta)});
  const bool deudor = tipo && *tipo && deudora((**tipo).text());
  auto firmado = [&](double d, double c) { return deudor ? d - c : c - d; };
  // 2.
  double apertura = 0;
  if (auto a = tx->queryRow(fmt::format("SELECT COALESCE(SUM(Debit),0) AS d, COALESCE(SUM(Credit),0) AS c FROM "
                                        "acc_transaction WHERE COAID = ? AND {} AND VDate < ?",
                                        kAprobada),
                            {cuenta, *desde});
      a && *a)
    apertura = round2(firmado((**a)["d"].real(), (**a)["c"].real()));
  // 3.
  nlohmann::ordered_json lineas = nlohmann::ordered_json::array();
  double saldo = apertura, td = 0, tc = 0;
  auto st = tx->forEach(
      fmt::format("SELECT SUBSTR(VDate,1,10) AS fecha, VNo, Vtype, Narration, COALESCE(Debit,0) AS d, "
                  "COALESCE(Credit,0) AS c FROM acc_transaction WHERE COAID = ? AND {} AND VDate >= ? AND VDate < ? "
                  "ORDER BY VDate, ID",
                  kAprobada),
      {cuenta, *desde, hastaIncluido(*hasta)}, [&](const db::Row& f) {
        const double d = f["d"].real(), c = f["c"].real();
        saldo = round2(saldo + firmado(d, c));
        td += d;
        tc += c;
        lineas.push_back({{"date", f["fecha"].text()},
                          {"vno", f["VNo"].text()},
                          {"vtype", f["Vtype"].text()},
                          {"narration", f["Narration"].text()},
                          {"debit", d},
                          {"credit", c},
                          {"balance", saldo}});
        return true;
      });
  if (!st) return jsonErrorDe(w, st.error());
  // 4.
  writeJSON(w, nlohmann::ordered_json{{"headcode", cuenta},
                                      {"opening", dosDecimales(round2(apertura))},
                                      {"data", std::move(lineas)},
                                      {"total_debit", dosDecimales(round2(td))},
                                      {"total_credit", dosDecimales(round2(tc))},
                                      {"closing", dosDecimales(round2(saldo))}});
}

void trialBalance(Server& s, http::Request& r, http::Response& w) {
  auto desde = fechaDeConsulta(r, "from", "2000-01-01");
  if (!desde) return jsonErrorDe(w, desde.error());
  auto hasta = fechaDeConsulta(r, "to", today(s));
  if (!hasta) return jsonErrorDe(w, hasta.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->beginRead();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto c = balanceDeComprobacion(*tx, *desde, *hasta);
  if (!c) return jsonErrorDe(w, c.error());
  nlohmann::json filas = nlohmann::json::array();
  for (const auto& f : c->filas)
    filas.push_back({{"HeadCode", f.HeadCode},
                     {"HeadName", f.HeadName},
                     {"Debit", f.Debit},
                     {"Credit", f.Credit},
                     // Shown to people: 1.392,00 (montoVe rounds to cents itself).
                     {"DebitText", f.Debit > 0 ? montoVe(f.Debit) : "-"},
                     {"CreditText", f.Credit > 0 ? montoVe(f.Credit) : "-"}});
  render(s, w, r, "trial_balance.html",
         nlohmann::json{{"Title", "Balance de Comprobación"},
                        {"From", *desde},
                        {"To", *hasta},
                        {"Rows", filas},
                        {"TotalDebit", c->totalDebito},
                        {"TotalCredit", c->totalCredito},
                        {"Balanced", c->cuadrado}});
}

void profitLoss(Server& s, http::Request& r, http::Response& w) {
  const std::string hoy = today(s);
  auto desde = fechaDeConsulta(r, "from", hoy.substr(0, 4) + "-01-01");
  if (!desde) return jsonErrorDe(w, desde.error());
  auto hasta = fechaDeConsulta(r, "to", hoy);
  if (!hasta) return jsonErrorDe(w, hasta.error());
  Resultados res;
  if (db::DB db = dbFor(s, r))
    if (auto tx = db->beginRead())
      if (auto x = estadoDeResultados(*tx, *desde, *hasta)) res = std::move(*x);
  render(s, w, r, "profit_loss.html",
         nlohmann::json{{"Title", "Estado de Resultados"},
                        {"From", *desde},
                        {"To", *hasta},
                        {"Income", lineasJSON(res.ingresos)},
                        {"Expense", lineasJSON(res.gastos)},
                        {"CostOfSales", lineasJSON(res.costoDeVentas)},
                        {"OperatingExpense", lineasJSON(res.gastosOperativos)},
                        {"TotalIncome", res.totalIngresos},
                        {"TotalExpense", res.totalGastos},
                        {"TotalCostOfSales", res.totalCostoDeVentas},
                        {"TotalOperatingExpense", res.totalGastosOperativos},
                        {"GrossProfit", res.utilidadBruta},
                        {"IsGrossProfit", res.utilidadBruta >= 0},
                        {"GrossLoss", -res.utilidadBruta},
                        {"Profit", res.utilidad},
                        {"IsProfit", res.utilidad >= 0},
                        {"Loss", -res.utilidad}});
}

void balanceSheet(Server& s, http::Request& r, http::Response& w) {
  auto fecha = fechaDeConsulta(r, "as_of", today(s));
  if (!fecha) return jsonErrorDe(w, fecha.error());
  BalanceGeneral b;
  if (db::DB db = dbFor(s, r))
    if (auto tx = db->beginRead())
      if (auto x = calcularBalanceGeneral(*tx, *fecha)) b = std::move(*x);
  render(s, w, r, "balance_sheet.html",
         nlohmann::json{{"Title", "Balance General"},
                        {"AsOf", *fecha},
                        {"Assets", lineasJSON(b.activos)},
                        {"Liabilities", lineasJSON(b.pasivos)},
                        {"Equity", lineasJSON(b.patrimonio)},
                        {"CurrentAssets", lineasJSON(b.activoCorriente)},
                        {"NonCurrentAssets", lineasJSON(b.activoNoCorriente)},
                        {"CurrentLiabilities", lineasJSON(b.pasivoCorriente)},
                        {"NonCurrentLiabilities", lineasJSON(b.pasivoNoCorriente)},
                        {"TotalAssets", b.totalActivos},
                        {"TotalCurrentAssets", b.totalActivoCorriente},
                        {"TotalNonCurrentAssets", b.totalActivoNoCorriente},
                        {"TotalLiabilities", b.totalPasivos},
                        {"TotalCurrentLiabilities", b.totalPasivoCorriente},
                        {"TotalNonCurrentLiabilities", b.totalPasivoNoCorriente},
                        {"TotalEquity", b.totalPatrimonio},
                        {"TotalLiabEq", b.totalPasivoPatrimonio}});
}

}  // namespace kovra::web

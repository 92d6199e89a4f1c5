// Daily exchange rates. Each day, currency and source holds one row; an
// official entry is also mirrored into the legacy table in the same
// transaction, so the two never disagree after a save. The lookups take no
// lock and, given the caller's transaction, see its uncommitted rows. Dates
// compare as year-month-day texts.
#include <cmath>
#include <ctime>
#include <string>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

std::string monedaO(std::string_view m) {
  std::string t = trim(m);
  return t.empty() ? "USD" : t;
}

// The first positive rate of a one-row query, with its source.
Result<std::optional<TasaEncontrada>> primeraPositiva(db::Executor& q, std::string_view sql, const db::Args& args) {
  ASSIGN_OR_RETURN(auto row, q.queryRow(sql, args));
  if (!row) return std::optional<TasaEncontrada>{};
  double t = (*row)["tasa"].real();
  if (!(t > 0)) return std::optional<TasaEncontrada>{};
  return std::optional<TasaEncontrada>{TasaEncontrada{(*row)["fuente"].text(), t}};
}

}  // namespace

Status validarFechaTasa(std::string_view fecha) {
  const std::string f = trim(fecha);
  if (f.empty()) return fail("indique la fecha de la tasa", ErrorKind::Validation, 400);
  auto mala = [&] {
    return fail(fmt::format("la fecha {} no es válida; se espera AAAA-MM-DD", quote(f)), ErrorKind::Validation, 400);
  };
  if (!esFechaCalendario(f)) return mala();
  return {};
}

Status RegistrarTasaBCV(Server& s, const db::DB& db, std::string_view fecha, std::string_view moneda,
                        std::string_view usuario, double tasa) {
  TRY_VOID(validarFechaTasa(fecha));
  if (!(tasa > 0) || !std::isfinite(tasa))
    return fail("la tasa oficial debe ser mayor que cero", ErrorKind::Validation, 400);
  EntradaTasa e{trim(fecha), std::string(moneda), "BCV", tasa, 0, tasa, false, std::string(usuario)};
  return registrarTasa(s, db, e);
}

Status RegistrarTasaParalelo(Server& s, const db::DB& db, std::string_view fecha, std::string_view moneda,
                             std::string_view usuario, double tasa) {
  TRY_VOID(validarFechaTasa(fecha));
  if (!(tasa > 0) || !std::isfinite(tasa))
    return fail("la tasa paralela debe ser mayor que cero", ErrorKind::Validation, 400);
  EntradaTasa e{trim(fecha), std::string(moneda), "paralelo", tasa, 0, 0, true, std::string(usuario)};
  return registrarTasa(s, db, e);
}

// The common writer:
//   1. source, kind and currency;
//   2. one transaction, rolled back on every way out but the commit;
//   3. the official rate of the row (a parallel row takes the day's official
//      rate as it stands now, and keeps it);
//   4. the daily row (created_at kept on a second entry);
//   5. official entries: the legacy mirror;
//   6. commit.
Status registrarTasa(Server& s, const db::DB& db, const EntradaTasa& e) {
  // 1.
  std::string fuente = trim(e.fuente);
  if (fuente.empty()) fuente = "BCV";
  const bool paralelo = e.paralelo || lowerAscii(fuente) == "paralelo";
  const std::string moneda = monedaO(e.moneda);
  // 2.
  if (!db) return std::unexpected(errorSinBase());
  auto tx = db->begin();
  if (!tx) return wrap(tx.error(), "no se pudo iniciar la escritura de la tasa: ");
  // 3.
  double oficial = e.oficial;
  if (!paralelo) {
    oficial = e.compra;
  } else if (!(oficial > 0)) {
    oficial = 0;
    auto mx = tx->scalar("SELECT MAX(official_rate) FROM exchange_rate_daily WHERE rate_date = ? AND currency = ?",
                         {e.fecha, moneda});
    if (mx && *mx) oficial = (*mx)->real();
    if (!(oficial > 0)) {
      auto bx = tx->scalar(
          "SELECT MAX(buy_rate) FROM exchange_rate_daily WHERE rate_date = ? AND currency = ? AND is_parallel = 0",
          {e.fecha, moneda});
      oficial = (bx && *bx) ? (*bx)->real() : 0;
      if (!(oficial > 0)) oficial = 0;
    }
  }
  // 4.
  const double venta = e.venta > 0 ? e.venta : e.compra;
  auto up = tx->exec(
      "INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, sell_rate, official_rate, is_parallel, "
      "entered_by, created_at) VALUES (?,?,?,?,?,?,?,?,?) "
      "ON DUPLICATE KEY UPDATE buy_rate = VALUES(buy_rate), sell_rate = VALUES(sell_rate), "
      "official_rate = VALUES(official_rate), is_parallel = VALUES(is_parallel), entered_by = VALUES(entered_by)",
      {e.fecha, moneda, fuente, e.compra, venta, oficial, paralelo ? 1 : 0, e.usuario, now(s)});
  if (!up) return wrap(up.error(), "no se pudo guardar la tasa: ");
  // 5.
  if (!paralelo) {
    if (auto st = upsertExchangeRate(*tx, e.fecha, moneda, fuente, e.compra, now(s)); !st)
      return wrap(st.error(), "no se pudo actualizar la tasa BCV del ERP: ");
  }
  // 6.
  if (auto st = tx->commit(); !st) return wrap(st.error(), "no se pudo confirmar la tasa: ");
  return {};
}

Result<double> TasaDelDia(db::Executor& db, std::string_view fecha, std::string_view moneda, bool paralelo) {
  const std::string m = monedaO(moneda);
  const char* tipo = paralelo ? "paralelo" : "BCV";
  auto row = db.queryRow(
      "SELECT buy_rate FROM exchange_rate_daily WHERE rate_date = ? AND currency = ? AND is_parallel = ? LIMIT 1",
      {fecha, m, paralelo ? 1 : 0});
  if (!row) return wrap(row.error(), fmt::format("no hay tasa para {} {} ({}): ", fecha, m, tipo));
  if (!*row) return std::unexpected(errSinFilas().wrapped(fmt::format("no hay tasa para {} {} ({}): ", fecha, m, tipo)));
  const double t = (**row)["buy_rate"].real();
  if (!(t > 0)) return failf("la tasa de {} {} ({}) está en cero", fecha, m, tipo);
  return t;
}

std::string FuenteTasaFacturacion(db::Executor& db) {
  auto v = db.scalar("SELECT value FROM fiscal_setting WHERE `key` = 'exchange_rate_source'");
  return (v && *v && (*v)->text() == "paralelo") ? "paralelo" : "BCV";
}

Status FijarFuenteTasaFacturacion(db::Executor& db, std::string_view fuente) {
  if (fuente != "BCV" && fuente != "paralelo")
    return fail("fuente de tasa no válida: use BCV o paralelo", ErrorKind::Validation, 400);
  return upsertFiscalSetting(db, "exchange_rate_source", fuente);
}

// The rate in force:
//   1. the billing source decides the kind;
//   2. the latest positive rate of that kind on or before the day;
//   3. else the latest of the other kind, with the other source;
//   4. else an error.
Result<TasaVigenteRes> TasaVigente(db::Executor& db, std::string_view fecha, std::string_view moneda) {
  // 1.
  const std::string m = monedaO(moneda);
  const std::string fuente = FuenteTasaFacturacion(db);
  const bool paralelo = fuente == "paralelo";
  auto buscar = [&](bool par) -> Result<std::optional<TasaVigenteRes>> {
    ASSIGN_OR_RETURN(auto row, db.queryRow("SELECT CAST(rate_date AS CHAR) AS fecha, buy_rate FROM exchange_rate_daily "
                                            "WHERE is_parallel = ? AND currency = ? AND rate_date <= ? AND buy_rate > 0 "
                                            "ORDER BY rate_date DESC LIMIT 1",
                                            {par ? 1 : 0, m, fecha}));
    if (!row) return std::optional<TasaVigenteRes>{};
    return std::optional<TasaVigenteRes>{
        TasaVigenteRes{(*row)["fecha"].text(), par ? "paralelo" : "BCV", (*row)["buy_rate"].real()}};
  };
  // 2.
  ASSIGN_OR_RETURN(auto propia, buscar(paralelo));
  if (propia) return *propia;
  // 3.
  ASSIGN_OR_RETURN(auto otra, buscar(!paralelo));
  if (otra) return *otra;
  // 4.
  return failf("no hay ninguna tasa registrada para {} antes del {}", m, fecha);
}

// The official rate of a day, in the order the steps are tried:
//   1. the legacy row of exactly that day;
//   2. the daily official row of that day;
//   3. the latest earlier legacy rate;
//   4. the latest earlier daily official rate;
//   5. none.
// A row whose rate is 0 or less falls through to the next step.
Result<TasaEncontrada> ObtenerTasaHoy(Server& s, db::Executor& q, std::string_view fecha, std::string_view moneda) {
  const std::string f = trim(fecha).empty() ? today(s) : trim(fecha);
  const std::string m = monedaO(moneda);
  struct Paso {
    const char* sql;
  } pasos[] = {
      {"SELECT rate_bcv AS tasa, source AS fuente FROM exchange_rate WHERE date = ? AND currency = ? "
       "AND rate_bcv > 0 LIMIT 1"},
      {"SELECT official_rate AS tasa, source AS fuente FROM exchange_rate_daily WHERE rate_date = ? AND currency = ? "
       "AND is_parallel = 0 AND official_rate > 0 LIMIT 1"},
      {"SELECT rate_bcv AS tasa, source AS fuente FROM exchange_rate WHERE date <= ? AND currency = ? "
       "AND rate_bcv > 0 ORDER BY date DESC LIMIT 1"},
      {"SELECT official_rate AS tasa, source AS fuente FROM exchange_rate_daily WHERE rate_date <= ? "
       "AND currency = ? AND is_parallel = 0 AND official_rate > 0 ORDER BY rate_date DESC LIMIT 1"},
  };
  for (const auto& p : pasos) {
    auto t = primeraPositiva(q, p.sql, {f, m});
    if (t && *t) return **t;  // a failing step (a missing table) falls through too
  }
  return failf("no hay tasa de cambio para {} en {}", m, f);
}

Result<Conversion> ConvertirVESaUSD(Server& s, db::Executor& q, std::string_view fecha, double monto) {
  auto t = ObtenerTasaHoy(s, q, fecha, "USD");
  if (!t || !(t->tasa > 0)) return fail("no se puede convertir: tasa no disponible");
  return Conversion{monto / t->tasa, t->tasa};
}

Result<Conversion> ConvertirUSDaVES(Server& s, db::Executor& q, std::string_view fecha, double monto) {
  auto t = ObtenerTasaHoy(s, q, fecha, "USD");
  if (!t || !(t->tasa > 0)) return fail("no se puede convertir: tasa no disponible");
  return Conversion{monto * t->tasa, t->tasa};
}

void RegistrarAuditoriaTasa(Server&, db::Executor& e, std::string_view fecha, std::string_view moneda,
                            std::string_view fuente, double tasa, std::string_view usuario, std::int64_t invoiceID) {
  auto r = e.exec(
      "INSERT INTO exchange_rate_audit (rate_date, currency, rate, source, applied_by, applied_at, invoice_id) "
      "VALUES (?,?,?,?,?,NOW(),?)",
      {fecha, moneda, tasa, fuente, usuario, invoiceID});
  if (!r) KLOG("multi-moneda: no se pudo registrar la auditoría de tasa para factura {}: {}", invoiceID, r.error());
}

// The day-by-day comparison:
//   1. both bounds are required;
//   2. every official row of the range joined to the day's parallel rows;
//   3. days without a positive parallel rate are left out;
//   4. plain means over the listed days.
Result<ComparacionTasas> DiferenciaParalelo(db::Executor& db, std::string_view desde, std::string_view hasta,
                                            std::string_view moneda) {
  // 1.
  if (trim(desde).empty() || trim(hasta).empty()) return fail("indique el rango de fechas", ErrorKind::Validation, 400);
  const std::string m = monedaO(moneda);
  // 2.
  ComparacionTasas out;
  double sumaO = 0, sumaP = 0;
  auto st = db.forEach(
      "SELECT CAST(o.rate_date AS CHAR) AS fecha, o.currency AS moneda, o.buy_rate AS oficial, "
      "IFNULL(p.buy_rate, 0) AS paralelo FROM exchange_rate_daily o "
      "LEFT JOIN exchange_rate_daily p ON p.rate_date = o.rate_date AND p.currency = o.currency AND p.is_parallel = 1 "
      "WHERE o.is_parallel = 0 AND o.currency = ? AND o.rate_date BETWEEN ? AND ? ORDER BY o.rate_date ASC",
      {m, trim(desde), trim(hasta)}, [&](const db::Row& row) {
        // 3.
        DiferenciaTasa d;
        d.Fecha = row["fecha"].text().substr(0, 10);
        d.Moneda = row["moneda"].text();
        d.Oficial = row["oficial"].real();
        d.Paralelo = row["paralelo"].real();
        if (!(d.Paralelo > 0)) return true;
        d.Diferencia = d.Paralelo - d.Oficial;
        d.Porcentaje = d.Oficial != 0 ? d.Diferencia / d.Oficial * 100 : 0;
        sumaO += d.Oficial;
        sumaP += d.Paralelo;
        out.dias.push_back(std::move(d));
        return true;
      });
  if (!st) return wrap(st.error(), "no se pudo comparar las tasas: ");
  // 4.
  if (!out.dias.empty()) {
    out.promOficial = sumaO / static_cast<double>(out.dias.size());
    out.promParalelo = sumaP / static_cast<double>(out.dias.size());
  }
  return out;
}

// An amount priced at the rate in force and at the parallel rate:
//   1. the rate in force;
//   2. the amount at it;
//   3. billing at the parallel rate: no difference;
//   4. else the latest parallel rate on or before the day (none: 0, 0).
Result<CostoConversion> CostoDeConversion(db::Executor& db, std::string_view moneda, std::string_view fecha,
                                          double monto) {
  // 1.
  ASSIGN_OR_RETURN(TasaVigenteRes v, TasaVigente(db, fecha, moneda));
  // 2.
  const double vigente = v.tasa * monto;
  // 3.
  if (v.fuente == "paralelo") return CostoConversion{vigente, vigente, 0};
  // 4.
  auto row = db.scalar(
      "SELECT buy_rate FROM exchange_rate_daily WHERE is_parallel = 1 AND currency = ? AND rate_date <= ? "
      "AND buy_rate > 0 ORDER BY rate_date DESC LIMIT 1",
      {monedaO(moneda), fecha});
  if (!row || !*row) return CostoConversion{vigente, 0, 0};
  const double par = (*row)->real() * monto;
  return CostoConversion{vigente, par, par - vigente};
}

}  // namespace kovra::web

// Named counters and fiscal series. Invariant: a number is handed out by an
// UPDATE of its counter row, the first statement that touches the row inside
// the caller's immediate transaction, so a second writer waits for the first
// to commit or roll back and then gets the next value. Never the maximum of a
// document column plus one: a maximum reserves nothing. A rolled-back caller
// takes its increments with it, so failed documents leave no gap.
#include "interfaces/web/fiscal/fiscal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <functional>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "services/audit/chain.h"
#include "lib/core/fecha.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// A lost creation race shows as a unique-key refusal of the insert.
bool esDuplicado(const Error& e) {
  if (is(e, ErrorKind::UniqueViolation)) return true;
  const std::string m = lowerAscii(e.message());
  for (const char* t : {"duplicate", "unique", "constraint"})
    if (m.find(t) != std::string::npos) return true;
  return false;
}

struct SerieSemilla {
  const char* code;
  const char* name;
};
constexpr SerieSemilla kSeries[] = {
    {"FACT", "Facturas de venta"},   {"NC", "Notas de crédito"},          {"ND", "Notas de débito"},
    {"RET-IVA", "Retenciones de IVA"}, {"RET-ISLR", "Retenciones de ISLR"},
};

}  // namespace

std::pair<std::string, std::string> periodBounds(std::string_view period, std::chrono::system_clock::time_point ahora) {
  int year = 0, month = 0;
  if (period.size() == 6) {
    auto num = [](std::string_view t) {
      int v = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
      }
      return v;
    };
    year = num(period.substr(0, 4));
    month = num(period.substr(4, 2));
  } else {
    const std::tm tm = localTm(ahora);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
  }
  // Calendar arithmetic: month 13 is January of the next year, 0 December
  // of the year before.
  auto normal = [](int y, int m) {
    int idx = y * 12 + (m - 1);
    int yy = idx >= 0 ? idx / 12 : (idx - 11) / 12;
    int mm = idx - yy * 12 + 1;
    return std::pair{yy, mm};
  };
  auto [y, m] = normal(year, month);
  const int ultimo = diasDelMes(y, m);
  return {fmt::format("{:04d}-{:02d}-01", y, m), fmt::format("{:04d}-{:02d}-{:02d}", y, m, ultimo)};
}

Result<std::int64_t> reservarUnaVez(db::Tx& tx, std::string_view name) {
  // 1, 2, 5: the increment, then the value it left, read in the same
  // transaction (an UPDATE … RETURNING costs SQLite more than the two).
  auto up = tx.exec("UPDATE pos_counters SET value = value + 1, updated_at = ? WHERE name = ?", {now(tx), name});
  if (!up) return wrap(up.error(), fmt::format("reservando el contador {}: ", name));
  // 3, 4.
  if (up->rowsAffected == 0) return fail(std::string(kContadorAusente), ErrorKind::NotFound);
  auto v = tx.scalar("SELECT value FROM pos_counters WHERE name = ?", {name});
  if (!v) return wrap(v.error(), fmt::format("reservando el contador {}: ", name));
  if (!*v) return fail(std::string(kContadorAusente), ErrorKind::NotFound);
  return (*v)->integer();
}

// Reservation with a floor (numbered as the phases of the rule):
//   1. reserve once; a missing counter is created at the floor (a lost
//      creation race is not an error) and reserved again;
//   2. any other error goes back unchanged;
//   3. a counter that lagged behind the floor is raised to it and reserved
//      once more;
//   4. else the reserved number stands.
Result<std::int64_t> reservarConsecutivoTx(db::Tx& tx, std::string_view name, std::int64_t floor) {
  // 1.
  auto n = reservarUnaVez(tx, name);
  if (!n && n.error().kind() == ErrorKind::NotFound && n.error().message() == kContadorAusente) {
    auto ins = tx.exec("INSERT INTO pos_counters (name, value, updated_at) VALUES (?, ?, ?)", {name, floor, now(tx)});
    if (!ins && !esDuplicado(ins.error())) return wrap(ins.error(), fmt::format("creando el contador {}: ", name));
    n = reservarUnaVez(tx, name);
  }
  // 2.
  if (!n) return n;
  // 3.
  if (floor >= *n) {
    auto up = tx.exec("UPDATE pos_counters SET value = ? WHERE name = ? AND value < ?", {floor, name, floor});
    if (!up) return wrap(up.error(), fmt::format("poniendo al dia el contador {}: ", name));
    return reservarUnaVez(tx, name);
  }
  // 4.
  return n;
}

Result<std::int64_t> reservarNumeroFacturaTx(Server&, db::Tx& tx) {
  auto mx = tx.scalar("SELECT MAX(invoice) FROM invoice");
  if (!mx) return wrap(mx.error(), "leyendo el último número de factura: ");
  std::int64_t floor = (*mx && !(*mx)->isNull()) ? (*mx)->integer() : 999;
  return reservarConsecutivoTx(tx, "invoice", floor);
}

// A fiscal document:
//   1. consume: the series' document counter advances, and its control
//      prefix's counter (tomarControlesTx);
//   2. a series that is missing is created and consumed once more; an
//      inactive one is refused and never switched back on;
//   3. read the series back;
//   4. the numbers handed out are the values before the increment.
namespace {

// Runs `mover`, an update of the active series `code` that answers the rows
// it changed. When it changed none and the series does not exist, the
// series is created (numbers from 1, control prefix "00"; a concurrent
// creation is fine) and `mover` runs once more; an inactive series is
// refused. A failed creation is reported with `contexto` before it.
Status moverSerie(db::Tx& tx, std::string_view code, const std::function<Result<std::int64_t>()>& mover,
                  std::string_view contexto) {
  ASSIGN_OR_RETURN(std::int64_t cambiadas, mover());
  if (cambiadas > 0) return {};
  auto cuenta = tx.scalar("SELECT COUNT(*) FROM fiscal_series WHERE code = ?", {code});
  if (!cuenta || !*cuenta || (*cuenta)->integer() == 0) {
    auto ins = tx.exec(
        "INSERT INTO fiscal_series (code, name, prefix, next_no, control_prefix, control_next, created_at) "
        "VALUES (?,?,?,?,?,?,?)",
        {code, code, "", 1, "00", 1, now(tx)});
    if (!ins && !esDuplicado(ins.error()))
      return contexto.empty() ? std::unexpected(ins.error()) : wrap(ins.error(), contexto);
  }
  ASSIGN_OR_RETURN(cambiadas, mover());
  if (cambiadas == 0) return failf("la serie fiscal {} no existe o está inactiva", code);
  return {};
}

}  // namespace

namespace {

// Control numbers belong to the control prefix, not to the series: every
// series printed under one prefix (invoices, notes, the tills' runs) draws
// them from one counter, so a printed control number never names two
// documents. That counter is the highest `control_next` among the prefix's
// series, which were each raised for every number they handed out; after a
// reservation every series of the prefix holds the same next value.
//
// Hands out `n` control numbers of the series `code`'s prefix, the first
// above `floor`: gives the prefix and the first number.
struct ControlesTomados {
  std::string prefijo;
  std::int64_t desde = 0;
};
// The series' control prefix and that prefix's next control number; no row
// when the series does not exist.
Result<std::optional<ControlesTomados>> contadorDeControlTx(db::Tx& tx, std::string_view code) {
  auto f = tx.queryRow(
      "SELECT IFNULL(s.control_prefix,'') AS control_prefix, (SELECT MAX(o.control_next) FROM fiscal_series o "
      "WHERE IFNULL(o.control_prefix,'') = IFNULL(s.control_prefix,'')) AS siguiente FROM fiscal_series s "
      "WHERE s.code = ?",
      {code});
  if (!f) return wrap(f.error(), fmt::format("leyendo la serie fiscal {}: ", code));
  if (!*f) return std::optional<ControlesTomados>{};
  return std::optional<ControlesTomados>(ControlesTomados{(**f)["control_prefix"].text(), (**f)["siguiente"].integer()});
}
Result<ControlesTomados> tomarControlesTx(db::Tx& tx, std::string_view code, std::int64_t n, std::int64_t floor) {
  ASSIGN_OR_RETURN(auto c, contadorDeControlTx(tx, code));
  if (!c) return std::unexpected(errSinFilas().wrapped(fmt::format("leyendo la serie fiscal {}: ", code)));
  ControlesTomados t{c->prefijo, std::max<std::int64_t>(c->desde, 1)};
  if (t.desde <= floor) t.desde = floor + 1;
  auto up = tx.exec("UPDATE fiscal_series SET control_next = ? WHERE IFNULL(control_prefix,'') = ?",
                    {t.desde + n, t.prefijo});
  if (!up) return wrap(up.error(), fmt::format("contador de control {}: ", t.prefijo));
  return t;
}

// Whether the series is there and active, as a "mover" of moverSerie.
std::function<Result<std::int64_t>()> activa(db::Tx& tx, std::string_view code) {
  return [&tx, code]() -> Result<std::int64_t> {
    auto c = tx.scalar("SELECT COUNT(*) FROM fiscal_series WHERE code = ? AND is_active = 1", {code});
    if (!c) return wrap(c.error(), fmt::format("leyendo la serie fiscal {}: ", code));
    return (*c) ? (*c)->integer() : 0;
  };
}

// The documents a series numbers, for its date order: the table, the
// column that orders them by number and the rows that are the series' own.
// A till's offline sales (series CONT) and drafts are not the series'
// documents; the series RET-IVA and RET-ISLR number no document table here.
struct DocumentosDeSerie {
  std::string_view code, tabla, numero, propios;
};
// An invoice dated more than a day after the day it was issued (its
// vouchers' creation) was typed with a date that had not come, before such
// a date was refused: it would hold every invoice of the days before it
// back, so the order looks past it. An invoice issued on its own day still
// counts when the clock is later set back.
constexpr DocumentosDeSerie kDocumentosDeSerie[] = {
    {"FACT", "invoice", "invoice",
     "IFNULL(i.series, 'FACT') = 'FACT' AND IFNULL(i.is_draft, 'no') <> 'yes' AND COALESCE(SUBSTR(CAST(i.date AS "
     "TEXT), 1, 10) > DATE((SELECT MIN(SUBSTR(CAST(v.CreateDate AS TEXT), 1, 10)) FROM invoice_voucher l JOIN "
     "acc_vaucher v ON v.VNo = l.VNo WHERE l.invoice_row_id = i.id), '+1 day'), 0) = 0"},
    {"NC", "credit_note", "note_no", "i.series = 'NC'"},
    {"ND", "debit_note", "note_no", "i.series = 'ND'"},
};
const DocumentosDeSerie* documentosDeSerie(std::string_view code) {
  for (const auto& d : kDocumentosDeSerie)
    if (d.code == code) return &d;
  return nullptr;
}
// A document the administrator released: numbered up to the release and
// dated after the day it was made. It stays as it is, and no longer holds
// the series back.
std::string noLiberado(const DocumentosDeSerie& d) {
  return fmt::format("NOT EXISTS (SELECT 1 FROM fiscal_series_release r WHERE r.series = '{}' AND i.{} <= r.hasta_no "
                     "AND SUBSTR(CAST(i.date AS TEXT), 1, 10) > r.dia)",
                     d.code, d.numero);
}

std::string diaMas(std::string_view dia, int dias) {
  const auto f = leerFechaCalendario(dia);
  if (!f) return std::string(dia);
  const std::chrono::year_month_day m{std::chrono::sys_days{*f} + std::chrono::days{dias}};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(m.year()), static_cast<unsigned>(m.month()),
                     static_cast<unsigned>(m.day()));
}

// The newest date the company's fiscal documents carry (any series, drafts
// and a till's offline sales too: each says what day the company lived), or
// the newest day an administrator confirmed the clock; empty when there is
// none. Read through the date indexes.
Result<std::string> fechaMasRecienteTx(db::Executor& q) {
  auto f = q.scalar(
      "SELECT MAX(d) FROM (SELECT SUBSTR(CAST(MAX(date) AS TEXT), 1, 10) AS d FROM invoice UNION ALL "
      "SELECT SUBSTR(CAST(MAX(date) AS TEXT), 1, 10) FROM credit_note UNION ALL "
      "SELECT SUBSTR(CAST(MAX(date) AS TEXT), 1, 10) FROM debit_note UNION ALL "
      "SELECT MAX(dia) FROM fiscal_series_release) x");
  if (!f) return wrap(f.error(), "leyendo la fecha del último documento fiscal: ");
  if (!*f || (*f)->isNull()) return std::string();
  return std::string((*f)->text());
}

}  // namespace

Result<EstadoDeSerie> estadoDeSerie(db::Executor& q, std::string_view code) {
  EstadoDeSerie e;
  e.hoy = today(q);
  const DocumentosDeSerie* d = documentosDeSerie(code);
  if (d == nullptr) return e;
  e.ordenada = true;
  const std::string propios = fmt::format("{} AND {}", d->propios, noLiberado(*d));
  auto ultima = q.queryRow(fmt::format("SELECT SUBSTR(CAST(i.date AS TEXT), 1, 10) AS fecha FROM {} i WHERE {} "
                                       "ORDER BY i.{} DESC LIMIT 1",
                                       d->tabla, propios, d->numero));
  if (!ultima) return wrap(ultima.error(), fmt::format("leyendo la fecha del último documento de la serie {}: ", code));
  if (*ultima) e.ultima = (**ultima)["fecha"].text();
  if (e.ultima > e.hoy) {
    // Only then: the count reads every future row of the series.
    auto futuros = q.queryRow(fmt::format("SELECT COUNT(*) AS n, MAX(SUBSTR(CAST(i.date AS TEXT), 1, 10)) AS hasta "
                                          "FROM {} i WHERE {} AND SUBSTR(CAST(i.date AS TEXT), 1, 10) > ?",
                                          d->tabla, propios),
                              {e.hoy});
    if (!futuros) return wrap(futuros.error(), fmt::format("contando los documentos futuros de la serie {}: ", code));
    if (*futuros) {
      e.futuros = (**futuros)["n"].integer();
      e.futuroHasta = (**futuros)["hasta"].text();
    }
  }
  ASSIGN_OR_RETURN(e.masReciente, fechaMasRecienteTx(q));
  e.relojAdelantado = !e.masReciente.empty() && e.hoy > diaMas(e.masReciente, kDiasDeRelojAdelantado);
  return e;
}

std::optional<Error> fechaPosteriorAHoy(db::Executor& q, std::string_view fecha, std::string_view documento) {
  const std::string hoy = today(q);
  if (fecha.substr(0, std::min<std::size_t>(fecha.size(), 10)) <= std::string_view(hoy)) return std::nullopt;
  return validationError(fmt::format("La fecha {} ({}) es posterior a hoy ({}): un documento fiscal no se emite con "
                                     "una fecha que no ha llegado. Revise la fecha del documento.",
                                     documento, fecha.substr(0, 10), hoy),
                         400);
}

Error relojMuyAdelantado(std::string_view hoy, std::string_view masReciente) {
  return validationError(
      fmt::format("La fecha del servidor ({}) está más de {} días después del último documento fiscal ({}): "
                  "revise la fecha del servidor. Si es la correcta, el administrador puede confirmarla en Ajustes "
                  "fiscales (Series fiscales, «Liberar serie»).",
                  hoy, kDiasDeRelojAdelantado, masReciente),
      409);
}

Result<LiberacionRevisada> revisarLiberacionDeSerie(db::Executor& q, const LiberacionDeSerie& l) {
  LiberacionRevisada v;
  v.motivo = trim(l.motivo);
  if (v.motivo.empty()) return std::unexpected(validationError("Indique el motivo de la liberación de la serie", 400));
  if (contarCaracteres(v.motivo) > 500)
    return std::unexpected(validationError("El motivo admite como máximo 500 caracteres", 400));
  const DocumentosDeSerie* d = documentosDeSerie(l.code);
  if (d == nullptr) return fail(fmt::format("La serie {} no tiene documentos que liberar", l.code), ErrorKind::NotFound, 404);
  ASSIGN_OR_RETURN(v.estado, estadoDeSerie(q, l.code));
  if (v.estado.futuros == 0 && !v.estado.relojAdelantado)
    return std::unexpected(validationError(
        fmt::format("La serie {} no está detenida: no tiene documentos con fecha posterior a hoy ({}) y la fecha del "
                    "servidor no está lejos del último documento",
                    l.code, v.estado.hoy),
        409));
  auto tope = q.scalar(fmt::format("SELECT IFNULL(MAX(i.{}), 0) FROM {} i WHERE {}", d->numero, d->tabla, d->propios));
  if (!tope) return wrap(tope.error(), fmt::format("leyendo el último número de la serie {}: ", l.code));
  v.hasta = (*tope) ? (*tope)->integer() : 0;
  return v;
}

Result<std::int64_t> liberarSerieTx(db::Tx& tx, const LiberacionDeSerie& l, std::string_view claveAuditoria) {
  ASSIGN_OR_RETURN(const LiberacionRevisada v, revisarLiberacionDeSerie(tx, l));
  const EstadoDeSerie& e = v.estado;
  const std::string& motivo = v.motivo;
  const std::int64_t hasta = v.hasta;
  const std::string creada = localDateTime(tx.ahora());
  auto ins = tx.exec("INSERT INTO fiscal_series_release (series, dia, hasta_no, documentos, fecha_hasta, motivo, "
                     "user_id, created_at) VALUES (?,?,?,?,?,?,?,?)",
                     {l.code, e.hoy, hasta, e.futuros, e.futuroHasta, motivo, l.usuario, creada});
  if (!ins) return wrap(ins.error(), fmt::format("liberando la serie {}: ", l.code));
  const std::string registro = std::to_string(ins->lastInsertId);
  const std::string nuevo = nlohmann::ordered_json{{"series", l.code},     {"dia", e.hoy},
                                                   {"hasta_no", hasta},    {"documentos", e.futuros},
                                                   {"fecha_hasta", e.futuroHasta}, {"reloj_adelantado", e.relojAdelantado},
                                                   {"motivo", motivo}}
                                .dump();
  audit::FilaAuditoria fila{l.usuario, l.ip, "liberar_serie", "fiscal", "fiscal_series_release", registro, "", nuevo};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria, fila, creada); !a)
    return wrap(a.error(), fmt::format("auditando la liberación de la serie {}: ", l.code));
  return ins->lastInsertId;
}

namespace {

// The date (YYYY-MM-DD) of the last document series `code` issued and did
// not release: the one with the highest number; empty when it issued none or
// the series numbers no document table.
Result<std::string> ultimaFechaDeSerieTx(db::Tx& tx, std::string_view code) {
  const DocumentosDeSerie* d = documentosDeSerie(code);
  if (d == nullptr) return std::string();
  // Each series' statement is written once: every fiscal document reads it.
  static const auto textos = [] {
    std::array<std::string, std::size(kDocumentosDeSerie)> t;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& s = kDocumentosDeSerie[i];
      t[i] = fmt::format("SELECT SUBSTR(CAST(i.date AS TEXT), 1, 10) FROM {} i WHERE {} AND {} ORDER BY i.{} DESC "
                         "LIMIT 1",
                         s.tabla, s.propios, noLiberado(s), s.numero);
    }
    return t;
  }();
  auto f = tx.scalar(textos[static_cast<std::size_t>(d - kDocumentosDeSerie)]);
  if (!f) return wrap(f.error(), fmt::format("leyendo la fecha del último documento de la serie {}: ", code));
  if (!*f || (*f)->isNull()) return std::string();
  return std::string((*f)->text());
}

}  // namespace

Error fechaAnteriorALaSerie(std::string_view code, std::string_view fecha, std::string_view ultima) {
  return validationError(
      fmt::format("La fecha del documento ({}) es anterior a la del último documento emitido de la serie {} ({}): "
                  "los documentos fiscales de una serie van en orden de fecha. Revise la fecha y la hora del "
                  "servidor (o la fecha del documento) y vuelva a intentarlo; si la fecha del servidor es la correcta, el "
                  "administrador puede liberar la serie en Ajustes fiscales.",
                  fecha, code, ultima),
      409);
}

namespace {

// An active series: its row and its prefix's next control number read, then
// its document counter and every series of the prefix moved on in one write
// (each takes the prefix's next value, as tomarControlesTx leaves them); both
// in the caller's transaction, which holds the write lock. No row when the
// series is missing or inactive: nothing moved, and the caller takes the
// longer road that creates or refuses it. (One UPDATE … RETURNING doing both
// costs SQLite twice these two.)
struct SerieMovida {
  std::string prefijo, prefijoControl;
  std::int64_t siguiente = 0, controlSiguiente = 0;  // as stored after the move
};
Result<std::optional<SerieMovida>> moverSerieActivaTx(db::Tx& tx, std::string_view code) {
  auto f = tx.queryRow(
      "SELECT IFNULL(s.prefix,''), s.next_no, IFNULL(s.control_prefix,''), (SELECT MAX(o.control_next) FROM "
      "fiscal_series o WHERE IFNULL(o.control_prefix,'') = IFNULL(s.control_prefix,'')) FROM fiscal_series s "
      "WHERE s.code = ? AND s.is_active = 1",
      {code});
  if (!f) return wrap(f.error(), fmt::format("leyendo la serie fiscal {}: ", code));
  if (!*f) return std::optional<SerieMovida>{};
  const db::Row& r = **f;
  SerieMovida m{r[0].text(), r[2].text(), r[1].integer() + 1, std::max<std::int64_t>(r[3].integer(), 1) + 1};
  auto up = tx.exec(
      "UPDATE fiscal_series SET next_no = CASE WHEN code = ? THEN next_no + 1 ELSE next_no END, control_next = ? "
      "WHERE IFNULL(control_prefix,'') = ?",
      {code, m.controlSiguiente, m.prefijoControl});
  if (!up) return wrap(up.error(), fmt::format("consumiendo la serie fiscal {}: ", code));
  return std::optional<SerieMovida>(std::move(m));
}

}  // namespace

Result<FiscalDoc> nextFiscalDoc(Server&, db::Tx& tx, std::string_view code, std::string_view fecha) {
  ASSIGN_OR_RETURN(auto movida, moverSerieActivaTx(tx, code));
  if (!movida) {
    auto consumir = [&]() -> Result<std::int64_t> {
      auto up = tx.exec("UPDATE fiscal_series SET next_no = next_no + 1 WHERE code = ? AND is_active = 1", {code});
      if (!up) return wrap(up.error(), fmt::format("consumiendo la serie fiscal {}: ", code));
      return up->rowsAffected;
    };
    TRY_VOID(moverSerie(tx, code, consumir, ""));
    ASSIGN_OR_RETURN(const auto control, tomarControlesTx(tx, code, 1, 0));
    auto row = tx.queryRow("SELECT IFNULL(prefix,'') AS prefix, next_no FROM fiscal_series WHERE code = ?", {code});
    if (!row) return wrap(row.error(), fmt::format("leyendo la serie fiscal {}: ", code));
    if (!*row) return std::unexpected(errSinFilas().wrapped(fmt::format("leyendo la serie fiscal {}: ", code)));
    movida = SerieMovida{(**row)["prefix"].text(), control.prefijo, (**row)["next_no"].integer(), control.desde + 1};
  }
  // The date order of the series (a clock set back would otherwise number
  // later documents with earlier dates, and the sales book would list them
  // out of order). The caller's rollback takes the consumed numbers back.
  // A day that has not come is refused too (it would hold every document of
  // the days before it back), and so is a document dated far past the
  // company's newest one, as a clock jumped forward dates today's: it would
  // number documents that the days before it could then no longer follow.
  // A document entered with an earlier date of its own is not the clock's
  // and passes.
  if (!fecha.empty()) {
    if (auto futura = fechaPosteriorAHoy(tx, fecha, "del documento")) return std::unexpected(*futura);
    ASSIGN_OR_RETURN(const std::string ultima, ultimaFechaDeSerieTx(tx, code));
    if (fecha < std::string_view(ultima)) return std::unexpected(fechaAnteriorALaSerie(code, fecha, ultima));
    if (documentosDeSerie(code) != nullptr) {
      ASSIGN_OR_RETURN(const std::string reciente, fechaMasRecienteTx(tx));
      const std::string dia(fecha.substr(0, std::min<std::size_t>(fecha.size(), 10)));
      if (!reciente.empty() && dia > diaMas(reciente, kDiasDeRelojAdelantado))
        return std::unexpected(relojMuyAdelantado(today(tx), reciente));
    }
  }
  // The number taken.
  FiscalDoc d;
  d.Series = std::string(code);
  d.Number = movida->siguiente - 1;
  d.DocNo = fmt::format("{}{:08d}", movida->prefijo, d.Number);
  d.ControlNo = fmt::format("{}-{:08d}", movida->prefijoControl, movida->controlSiguiente - 1);
  return d;
}

// A run of control numbers: the series must exist (it is created) and be
// active; the run is the next `size` numbers of its prefix's counter, all
// above the floor.
Result<RangoControl> reservarRangoControlTx(db::Tx& tx, std::string_view code, std::int64_t size,
                                            std::int64_t floor) {
  if (size < 1) return failf("tamaño de bloque inválido: {}", size);
  TRY_VOID(moverSerie(tx, code, activa(tx, code), fmt::format("crear serie {}: ", code)));
  ASSIGN_OR_RETURN(const auto t, tomarControlesTx(tx, code, size, floor));
  return RangoControl{t.desde, t.desde + size - 1};
}

Status devolverFiscalDocTx(db::Tx& tx, std::string_view code, std::string_view controlNo) {
  ASSIGN_OR_RETURN(const auto c, contadorDeControlTx(tx, code));
  if (!c) return failf("la serie fiscal {} no existe", code);
  const std::string prefijo = c->prefijo;
  const std::int64_t siguiente = c->desde;
  if (fmt::format("{}-{:08d}", prefijo, siguiente - 1) != controlNo)
    return failf("el número de control {} ya no es el último de la serie {}", controlNo, code);
  auto up = tx.exec("UPDATE fiscal_series SET control_next = control_next - 1 "
                    "WHERE IFNULL(control_prefix,'') = ? AND control_next = ?",
                    {prefijo, siguiente});
  if (!up) return wrap(up.error(), fmt::format("devolviendo el número de control {}: ", controlNo));
  if (up->rowsAffected < 1) return failf("el número de control {} ya no es el último de la serie {}", controlNo, code);
  auto num = tx.exec("UPDATE fiscal_series SET next_no = next_no - 1 WHERE code = ?", {code});
  if (!num) return wrap(num.error(), fmt::format("devolviendo el número de control {}: ", controlNo));
  return {};
}

void seedFiscalSeries(db::Executor& db) {
  for (const auto& s : kSeries) {
    auto r = db.exec(
        "INSERT IGNORE INTO fiscal_series (code, name, prefix, next_no, control_prefix, control_next, is_active, "
        "created_at) VALUES (?,?,'',1,'00',1,1,?)",
        {s.code, s.name, now(db)});
    if (!r) KLOG("fiscal: no se pudo crear la serie fiscal {} ({}): {}", s.code, s.name, r.error());
  }
}

}  // namespace kovra::web

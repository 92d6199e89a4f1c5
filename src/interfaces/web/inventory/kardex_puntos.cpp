// The valuation points of the kardex (table kardex_punto): one product's
// book read from the point stored nearest before its period, and the points
// each reading leaves for the next. A point holds the running figures of
// the moving-average valuation, so a book read from one is, bit for bit, the
// book read from the product's first movement; it only spares reading the
// history before the period.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interfaces/web/inventory/kardex.h"
#include "interfaces/web/inventory/kardex_interno.h"
#include "lib/core/fecha.h"

namespace kovra::web {

std::int64_t marcaDePuntoNueva() {
  std::random_device rd;
  const std::uint64_t x = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  return static_cast<std::int64_t>(x >> 1);
}

namespace {

// Month starts as the points use them: "YYYY-MM-01".
bool dosDigitos(std::string_view t) {
  return t.size() == 2 && std::isdigit(static_cast<unsigned char>(t[0])) &&
         std::isdigit(static_cast<unsigned char>(t[1]));
}
// The first day of the month after the one a "YYYY-MM..." text names; ""
// when the text does not start so.
std::string mesSiguiente(std::string_view fecha) {
  if (fecha.size() < 7 || fecha[4] != '-' || !dosDigitos(fecha.substr(0, 2)) || !dosDigitos(fecha.substr(2, 2)) ||
      !dosDigitos(fecha.substr(5, 2)))
    return "";
  int anio = std::stoi(std::string(fecha.substr(0, 4))), mes = std::stoi(std::string(fecha.substr(5, 2)));
  if (mes < 1 || mes > 12) return "";
  if (++mes > 12) {
    mes = 1;
    if (++anio > 9999) return "";
  }
  return fmt::format("{:04d}-{:02d}-01", anio, mes);
}
// Of a valid calendar date.
std::string inicioDeMes(std::string_view fecha) { return std::string(fecha.substr(0, 8)) + "01"; }


// One reading of a product's book (valorarKardexProducto). The point it
// starts from and the movements it values come from one snapshot of the
// database, so they always agree.
//
// The points it stores: the first day of each month it passes, up to the
// month of `hoy` (a point of a later month would be invalidated by every
// movement posted today) and not past `to` (later movements are not read).
// A point stands for the movements dated before its day; the triggers on
// stock_movement delete it whenever one of those is inserted, changed or
// deleted, by this server or by anyone else. Nothing is stored after a
// reading that met a date not stored as text: SQLite orders numbers before
// texts, so the query's order and the book's order of dates could part.
//
// Storing never waits and never fails the reading:
//   1. in the reading's own snapshot, when nothing was written since it
//      began: SQLite turns such a reading into a write or refuses at once
//      (a newer commit, or another writer holding the lock), and the points
//      are then the latest truth;
//   2. otherwise in a short transaction of its own that gives up at once
//      when the write lock is taken. Its figures come from an older
//      snapshot, so it only fills the points the snapshot already held as
//      wanted, and only those still wanted under the same mark: whatever
//      changed the history since then deleted the mark. The points the
//      snapshot lacked are marked as wanted, for a later reading to fill.
class LecturaProducto {
 public:
  LecturaProducto(db::Pool& db, std::int64_t id, std::string from, std::string to, std::string hoy, bool conPuntos)
      : db_(db), id_(id), from_(std::move(from)), to_(std::move(to)), hoy_(std::move(hoy)) {
    elegible_ = conPuntos && (from_.empty() || esFechaCalendario(from_)) && (to_.empty() || esFechaCalendario(to_)) &&
                esFechaCalendario(hoy_);
  }

  Status leer(const std::function<void(const kardexMovement&)>& emitir) {
    ASSIGN_OR_RETURN(db::Tx tx, db_.beginRead());
    tx_.emplace(std::move(tx));
    KardexContinuo libro(from_, emitir);
    std::string desde;
    if (elegible_) {
      tope_ = inicioDeMes(hoy_);
      if (!to_.empty()) tope_ = std::min(tope_, inicioDeMes(to_));
      if (!from_.empty()) {
        std::string hasta = inicioDeMes(from_);
        if (!to_.empty()) hasta = std::min(hasta, inicioDeMes(to_));
        if (auto p = puntoGuardado(hasta)) {
          libro.empezarEn(*p);
          desde = p->limite;
          siguiente_ = mesSiguiente(p->limite);
          empezado_ = true;
        }
      }
      auto st = tx_->forEach(
          "SELECT CAST(limite AS CHAR), marca, filas IS NOT NULL AS lleno FROM kardex_punto WHERE product_id = ? AND "
          "limite > ? AND limite <= ?",
          {id_, desde, tope_}, [&](const db::Row& r) {
            existentes_[r[0].text()] = {r[1].integer(), r[2].integer() != 0};
            return true;
          });
      // Without the table the book is read as it always was.
      if (st)
        libro.alValorarFecha([&](const std::string& fecha) { pasarFecha(fecha, libro); });
      else
        elegible_ = false;
    }
    auto [sql, args] = consultaKardexProducto(id_, desde, to_);
    auto st = tx_->forEach(sql, args, [&](const db::Row& row) {
      if (row[7].integer() == 0) todoTexto_ = false;
      libro.anadir(kardexRawDe(row));
      return true;
    });
    if (!st) return std::unexpected(st.error());
    libro.terminar();
    // The month starts after the last movement read: all it had came before.
    if (elegible_ && empezado_)
      for (; !siguiente_.empty() && siguiente_ <= tope_; siguiente_ = mesSiguiente(siguiente_))
        pasados_.push_back(libro.estado(siguiente_));
    return {};
  }

  void guardarPuntos() {
    if (!tx_) return;
    std::vector<KardexPunto> nuevos;
    if (elegible_ && todoTexto_)
      for (auto& p : pasados_) {
        auto e = existentes_.find(p.limite);
        if ((e == existentes_.end() || !e->second.lleno) && std::isfinite(p.qty) && std::isfinite(p.valor))
          nuevos.push_back(std::move(p));
      }
    if (nuevos.empty()) return tx_->rollback();
    // 1. Within the reading.
    bool ok = true;
    for (const auto& p : nuevos)
      if (!tx_->exec("INSERT OR REPLACE INTO kardex_punto (product_id, limite, marca, cantidad, valor, filas) VALUES "
                     "(?, ?, ?, ?, ?, ?)",
                     {id_, p.limite, marcaDePuntoNueva(), p.qty, p.valor, p.filas})) {
        ok = false;
        break;
      }
    if (ok && tx_->commit()) return;
    tx_->rollback();
    ok = false;
    // 2. A transaction of its own, which does not wait for the lock.
    auto w = db_.beginRead();
    if (!w) return;
    auto espera = w->scalar("PRAGMA busy_timeout");
    if (!espera || !*espera || !w->exec("PRAGMA busy_timeout = 0")) return;
    const std::string restaurar = fmt::format("PRAGMA busy_timeout = {}", (*espera)->integer());
    bool restaurada = false;
    for (const auto& p : nuevos) {
      auto e = existentes_.find(p.limite);
      auto r = e != existentes_.end()
                   ? w->exec("UPDATE kardex_punto SET cantidad = ?, valor = ?, filas = ? WHERE product_id = ? AND "
                             "limite = ? AND marca = ? AND filas IS NULL",
                             {p.qty, p.valor, p.filas, id_, p.limite, e->second.marca})
                   : w->exec("INSERT OR IGNORE INTO kardex_punto (product_id, limite, marca) VALUES (?, ?, ?)",
                             {id_, p.limite, marcaDePuntoNueva()});
      // The lock is held (or was refused) after the first write: the
      // connection waits as it always did again.
      if (!restaurada) restaurada = w->exec(restaurar).has_value();
      if (!r || !restaurada) break;
      ok = &p == &nuevos.back();
    }
    if (!restaurada) {
      // Never give the connection back to the pool without its wait.
      (void)w->exec(restaurar);
      w->rollback();
      return;
    }
    if (ok) (void)w->commit();
    w->rollback();
  }

 private:
  struct Existente {
    std::int64_t marca = 0;
    bool lleno = false;
  };

  // The stored month start nearest before `hasta` with its figures. The
  // saves also leave a point at the start of a day, which the months this
  // reading passes are counted from no better.
  std::optional<KardexPunto> puntoGuardado(const std::string& hasta) {
    auto row = tx_->queryRow(
        "SELECT CAST(limite AS CHAR), cantidad, valor, filas, typeof(cantidad) IN ('real', 'integer') AND "
        "typeof(valor) IN ('real', 'integer') AS cifras FROM kardex_punto WHERE product_id = ? AND limite <= ? AND "
        "limite LIKE '%-01' AND filas IS NOT NULL ORDER BY limite DESC LIMIT 1",
        {id_, hasta});
    if (!row || !*row) return std::nullopt;
    const db::Row& r = **row;
    KardexPunto p{r[0].text(), r[1].real(), r[2].real(), r[3].integer()};
    if (r[4].integer() == 0 || p.filas < 0 || !std::isfinite(p.qty) || !std::isfinite(p.valor) ||
        p.limite.size() != 10 || !p.limite.ends_with("-01") || mesSiguiente(p.limite).empty())
      return std::nullopt;
    return p;
  }

  // A date is about to be valued: the month starts up to it are passed.
  void pasarFecha(const std::string& fecha, const KardexContinuo& libro) {
    if (!empezado_) {
      // Before the first movement there is nothing to keep.
      empezado_ = true;
      siguiente_ = mesSiguiente(fecha);
      return;
    }
    for (; !siguiente_.empty() && siguiente_ <= tope_ && fecha >= siguiente_; siguiente_ = mesSiguiente(siguiente_))
      pasados_.push_back(libro.estado(siguiente_));
  }

  db::Pool& db_;
  std::int64_t id_;
  std::string from_, to_, hoy_;
  bool elegible_ = false;
  std::optional<db::Tx> tx_;
  std::string tope_;       // the last month start it may store
  std::string siguiente_;  // the next month start to pass; "" none
  bool empezado_ = false;
  bool todoTexto_ = true;
  std::map<std::string, Existente> existentes_;
  std::vector<KardexPunto> pasados_;
};

}  // namespace

Status valorarKardexProducto(db::Pool& db, std::int64_t productId, const std::string& from, const std::string& to,
                             const std::string& hoy, bool conPuntos,
                             const std::function<void(const kardexMovement&)>& emitir) {
  LecturaProducto l(db, productId, from, to, hoy, conPuntos);
  TRY_VOID(l.leer(emitir));
  l.guardarPuntos();
  return {};
}

}  // namespace kovra::web

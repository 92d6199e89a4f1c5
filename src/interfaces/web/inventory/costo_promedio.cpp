// The cost of stock in bolívares. The invariant: the value of a product's
// stock is the kardex's balance — entries at their own cost in bolívares (a
// foreign purchase at its rate), every exit and every other entry at the
// weighted average in force, each value rounded to cents — and every
// document that moves stock posts exactly the value its movement makes in
// that book, so the kardex, the inventory control book and the ledger's
// inventory account agree to the cent after every document.
#include "interfaces/web/inventory/inventory.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "interfaces/web/inventory/kardex.h"
#include "interfaces/web/inventory/kardex_interno.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"

namespace kovra::web {

double ValorInventario::promedio() const { return cantidad > 0 ? valor / cantidad : 0; }

namespace {

// Where a product's valuation stood at the start of the day `hasta`, and
// whether that may be stored; and where its book ended.
struct PuntoDelDia {
  KardexPunto estado;
  std::string desde;    // the stored point the reading started from; "" none
  bool tabla = false;   // the points table could be read
  bool todoTexto = true;
  bool capturado = false;
  std::string ultimaFecha;  // the book's, after the reading
  bool salidaEnUltima = false;
};

// A product's row of kardex_cola: its figures after every posted movement.
using Cola = FinDeLibro;

// The product's row, when there is one (a database without the table has
// none).
std::optional<Cola> leerCola(db::Executor& q, std::int64_t productId) {
  auto r = q.queryRow(
      "SELECT CAST(fecha AS CHAR), con_salida, cantidad, valor FROM kardex_cola WHERE product_id = ? AND "
      "typeof(cantidad) IN ('real', 'integer') AND typeof(valor) IN ('real', 'integer')",
      {productId});
  if (!r || !*r) return std::nullopt;
  const db::Row& f = **r;
  Cola c{f[0].text(), f[1].integer() != 0, f[2].real(), f[3].real()};
  if (!std::isfinite(c.cantidad) || !std::isfinite(c.valor)) return std::nullopt;
  return c;
}

// Never fails the save: a row not written is a row not kept (one
// statement, so nothing of it stays when it fails).
Status guardarCola(db::Tx& tx, std::int64_t productId, const Cola& c) {
  if (!std::isfinite(c.cantidad) || !std::isfinite(c.valor)) return {};
  (void)tx.exec(
      "INSERT OR REPLACE INTO kardex_cola (product_id, fecha, con_salida, cantidad, valor) VALUES (?, ?, ?, ?, ?)",
      {productId, c.fecha, c.conSalida ? 1 : 0, c.cantidad, c.valor});
  return {};
}

// One product's valuation up to `hasta`; `punto`, when given, receives the
// running figures after every movement dated before the day `hasta` (only
// meant when `hasta` is a calendar date).
Result<ValorInventario> valorarHasta(db::Executor& q, std::int64_t productId, const std::string& hasta,
                                     PuntoDelDia* punto, FinesDeLibro* fines = nullptr) {
  ValorInventario out;
  if (productId == 0) return out;
  // Every posted movement of the product is dated at or before its last
  // one: when that is not after `hasta`, its figures are the answer.
  if (auto c = leerCola(q, productId); c && (hasta.empty() || c->fecha <= hasta)) {
    if (punto) punto->todoTexto = false;  // nothing read: nothing to store
    out.cantidad = c->cantidad;
    out.valor = c->valor;
    if (fines) fines->emplace_back(productId, std::move(*c));
    return out;
  }
  // The nearest stored valuation point at or before the day: it stands for
  // every movement dated before its own day (the triggers on stock_movement
  // drop it when one of those changes), so the rest is read from it.
  std::string desde;
  KardexContinuo libro("", [](const kardexMovement&) {});
  {
    auto p = q.queryRow(
        "SELECT CAST(limite AS CHAR), cantidad, valor, filas, typeof(cantidad) IN ('real', 'integer') AND "
        "typeof(valor) IN ('real', 'integer') AS cifras FROM kardex_punto WHERE product_id = ? AND "
        "filas IS NOT NULL" +
            std::string(hasta.empty() ? "" : " AND limite <= ?") + " ORDER BY limite DESC LIMIT 1",
        hasta.empty() ? db::Args{productId} : db::Args{productId, hasta});
    if (punto) punto->tabla = p.has_value();
    // Without the table (or a readable point) the book is read whole.
    if (p && *p && (**p)[4].integer() != 0 && std::isfinite((**p)[1].real()) && std::isfinite((**p)[2].real())) {
      const db::Row& r = **p;
      libro.empezarEn(KardexPunto{r[0].text(), r[1].real(), r[2].real(), r[3].integer()});
      desde = r[0].text();
    }
  }
  // The book values a date's movements together, so the start of the day
  // `hasta` is where what came before it is whole.
  if (punto) {
    punto->desde = desde;
    libro.alValorarFecha([&](const std::string& fecha) {
      if (!punto->capturado && fecha >= hasta) {
        punto->estado = libro.estado(hasta);
        punto->capturado = true;
      }
    });
  }
  auto [sql, args] = consultaKardexProducto(productId, desde, hasta);
  auto st = q.forEach(sql, args, [&](const db::Row& row) {
    if (punto && row[7].integer() == 0) punto->todoTexto = false;
    libro.anadir(kardexRawDe(row));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  libro.terminar();
  const KardexPunto e = libro.estado("");
  if (punto && !punto->capturado) {
    punto->estado = libro.estado(hasta);
    punto->capturado = true;
  }
  if (punto) {
    punto->ultimaFecha = libro.ultimaFecha();
    punto->salidaEnUltima = libro.salidaEnUltimaFecha();
  }
  out.cantidad = e.qty;
  out.valor = e.valor;
  return out;
}

}  // namespace

Result<ValorInventario> valorInventarioTx(db::Executor& q, std::int64_t productId, const std::string& hasta) {
  return valorarHasta(q, productId, hasta, nullptr);
}

Result<ValorInventario> valorInventarioGuardandoTx(db::Tx& tx, std::int64_t productId, const std::string& hasta) {
  FinesDeLibro ninguno;
  return valorInventarioGuardandoTx(tx, productId, hasta, ninguno);
}

Result<ValorInventario> valorInventarioGuardandoTx(db::Tx& tx, std::int64_t productId, const std::string& hasta,
                                                   FinesDeLibro& fines) {
  const bool calendario = esFechaCalendario(hasta);
  // A valuation answered by the kept end returns before anything is
  // written (no point, no end), so the end it read is still the stored one.
  if (productId == 0 || (!calendario && !hasta.empty())) return valorarHasta(tx, productId, hasta, nullptr, &fines);
  PuntoDelDia punto;
  ASSIGN_OR_RETURN(const ValorInventario v, valorarHasta(tx, productId, hasta, &punto, &fines));
  // When no posted movement is dated after `hasta` (none is, without one),
  // what was read is the whole book: its end is kept, and a movement the
  // save then writes at that end moves it on (insertarMovimientoValoradoTx).
  if (punto.tabla && punto.todoTexto) {
    bool todo = hasta.empty();
    if (!todo) {
      ASSIGN_OR_RETURN(auto despues,
                       tx.scalar("SELECT EXISTS (SELECT 1 FROM stock_movement WHERE product_id = ? AND date > ? AND "
                                 "(is_posted = 1 OR is_posted IS NULL))",
                                 {productId, hasta}));
      todo = despues && despues->integer() == 0;
    }
    if (todo) TRY_VOID(guardarCola(tx, productId, Cola{punto.ultimaFecha, punto.salidaEnUltima, v.cantidad, v.valor}));
  }
  if (!calendario) return v;
  // The product's next save of the day then reads that day's movements
  // only, where otherwise it would read its whole history since the last
  // month start the kardex page left (or its first movement). The triggers
  // on stock_movement drop the point when a movement dated before the day
  // is inserted, changed or deleted; the save's own movement, dated `hasta`,
  // keeps it. Not stored after a date not stored as text (the query's order
  // and the book's could part), nor when it is already the one read from.
  if (!punto.tabla || !punto.todoTexto || punto.desde == hasta || !std::isfinite(punto.estado.qty) ||
      !std::isfinite(punto.estado.valor))
    return v;
  auto ins = tx.exec(
      "INSERT OR REPLACE INTO kardex_punto (product_id, limite, marca, cantidad, valor, filas) VALUES "
      "(?, ?, ?, ?, ?, ?)",
      {productId, hasta, marcaDePuntoNueva(), punto.estado.qty, punto.estado.valor, punto.estado.filas});
  if (!ins) return std::unexpected(ins.error());
  // One day point beside the month starts: an earlier day's is no longer
  // the nearest for a save of this day or after.
  auto del = tx.exec("DELETE FROM kardex_punto WHERE product_id = ? AND limite < ? AND limite NOT LIKE '%-01'",
                     {productId, hasta});
  if (!del) return std::unexpected(del.error());
  return v;
}

void soloProductos(std::string& sql, db::Args& args, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  sql += " AND product_id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ", ?" : "?";
    args.emplace_back(ids[i]);
  }
  sql += ')';
}

std::map<std::int64_t, ValorInventario> valoresDeInventario(db::Executor& q, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, ValorInventario> out;
  // Every posted movement in the book's order, product by product: one
  // reading, each product valued as its kardex is.
  std::int64_t actual = 0;
  std::optional<KardexContinuo> libro;
  const auto cerrar = [&] {
    if (!libro) return;
    libro->terminar();
    const KardexPunto e = libro->estado("");
    out[actual] = ValorInventario{e.qty, e.valor};
    libro.reset();
  };
  std::string sql =
      "SELECT product_id, CAST(date AS CHAR) AS d, movement_type, quantity, COALESCE(costo_bs, unit_cost, 0) AS cost, "
      "costo_bs IS NOT NULL AS valorado FROM stock_movement WHERE (is_posted = 1 OR is_posted IS NULL)";
  db::Args args;
  soloProductos(sql, args, ids);
  sql += " ORDER BY product_id, date, id";
  (void)q.forEach(sql, args, [&](const db::Row& row) {
        const std::int64_t id = row[0].integer();
        if (!libro || id != actual) {
          cerrar();
          actual = id;
          libro.emplace("", [](const kardexMovement&) {});
        }
        libro->anadir(kardexRaw{row[1].text(), row[2].text(), "", row[3].real(), row[4].real(), "", row[5].integer() != 0});
        return true;
      });
  cerrar();
  return out;
}

Result<std::map<std::string, SalidasDelPeriodo>> salidasDelPeriodo(db::Executor& q, std::string_view periodo) {
  std::map<std::string, SalidasDelPeriodo> out;
  // Every product's book from its first movement (the value an exit leaves
  // at depends on all before it), the exits of the period summed.
  std::string codigo;
  std::int64_t actual = 0;
  std::optional<KardexContinuo> libro;
  const auto alEmitir = [&](const kardexMovement& m) {
    if (!(m.QtyOut > 0) || std::string_view(m.Date).substr(0, periodo.size()) != periodo) return;
    auto& x = out[codigo];
    x.cantidad += m.QtyOut;
    x.valor = round2(x.valor + m.TotalOut);
    ++x.movimientos;
  };
  std::string siguiente;
  auto st = q.forEach(
      "SELECT m.product_id, IFNULL(p.product_id, CAST(m.product_id AS CHAR)) AS code, CAST(m.date AS CHAR) AS d, "
      "m.movement_type, m.quantity, COALESCE(m.costo_bs, m.unit_cost, 0) AS cost, m.costo_bs IS NOT NULL AS valorado "
      "FROM stock_movement m LEFT JOIN product_information p ON p.id = m.product_id "
      "WHERE (m.is_posted = 1 OR m.is_posted IS NULL) AND m.date <= ? ORDER BY m.product_id, m.date, m.id",
      {std::string(periodo) + "-99"}, [&](const db::Row& row) {
        const std::int64_t id = row[0].integer();
        if (!libro || id != actual) {
          if (libro) libro->terminar();
          actual = id;
          codigo = row[1].text();
          libro.emplace("", alEmitir);
        }
        libro->anadir(kardexRaw{row[2].text(), row[3].text(), "", row[4].real(), row[5].real(), "",
                                row[6].integer() != 0});
        return true;
      });
  if (!st) return std::unexpected(st.error());
  if (libro) libro->terminar();
  return out;
}

double salidaAlPromedio(ValorInventario& v, double cantidad) {
  kardexMovement m;
  m.QtyOut = cantidad;
  valorar(m, v.cantidad, v.valor);
  return m.TotalOut;
}

double entradaAlCosto(ValorInventario& v, double cantidad, double costoUnitarioBs) {
  kardexMovement m;
  m.QtyIn = cantidad;
  m.CostIn = costoUnitarioBs;
  m.TotalIn = round2(cantidad * costoUnitarioBs);
  valorar(m, v.cantidad, v.valor);
  return m.TotalIn;
}

double entradaAlPromedio(ValorInventario& v, double cantidad) {
  kardexMovement m;
  m.QtyIn = cantidad;
  m.valorarAlCPP = true;
  valorar(m, v.cantidad, v.valor);
  return m.TotalIn;
}

double salidaAlCosto(ValorInventario& v, double cantidad, double costoUnitarioBs) {
  kardexMovement m;
  m.QtyOut = cantidad;
  m.CostOut = costoUnitarioBs;
  m.TotalOut = round2(cantidad * costoUnitarioBs);
  m.valorado = true;
  valorar(m, v.cantidad, v.valor);
  return m.TotalOut;
}

double costoSinExistencias(consultadorStock& q, std::int64_t productID) {
  if (auto c = q.scalar("SELECT cost FROM product_information WHERE id = ?", {productID});
      c && *c && !(*c)->isNull() && (*c)->real() > 0)
    return (*c)->real();
  return costoMovimiento(q, productID);
}

namespace {

// The kept book end after a movement of this product is written (nullopt:
// none is kept; the insert's trigger dropped it). The new row has the
// largest id, so within its date it reads last: it is the book's last row
// unless its date is earlier than the last one's, or it is an entry on a
// date that holds another row (entries go first). Then the book after it is
// the kept end with it valued, exactly as the book values it (the figures as
// they read back: finite doubles do).
std::optional<Cola> colaTras(std::optional<Cola> cola, std::string_view movementType, double quantity,
                             double unitCost, std::optional<double> costoBs, std::string_view date) {
  if (!cola) return std::nullopt;
  const double cost = costoBs ? *costoBs : unitCost;
  if (!std::isfinite(quantity) || !std::isfinite(cost)) return std::nullopt;
  std::string fecha(date);
  auto m = movimientoDe(kardexRaw{fecha, std::string(movementType), "", quantity, cost, "", costoBs.has_value()});
  if (!m) return cola;  // a type the book leaves out moves nothing
  const bool entrada = m->QtyIn > 0;
  if (fecha < cola->fecha || (fecha == cola->fecha && entrada && cola->conSalida)) return std::nullopt;
  valorar(*m, cola->cantidad, cola->valor);
  cola->conSalida = (fecha == cola->fecha && cola->conSalida) || !entrada;
  cola->fecha = std::move(fecha);
  return cola;
}

constexpr std::string_view kInsertarMovimiento =
    "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, costo_bs, "
    "reference_type, reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ";
constexpr std::string_view kFilaMovimiento = "(?,?,?,?,?,?,?,?,?,?,1,NOW(),NOW())";

// "fila, fila, …" `n` times.
std::string filasRepetidas(std::size_t n, std::string_view fila) {
  std::string out;
  out.reserve(n * (fila.size() + 2));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += fila;
  }
  return out;
}

}  // namespace

Status insertarMovimientoValoradoTx(db::Tx& tx, std::string_view movementType, std::int64_t productID,
                                    std::string_view warehouse, std::string_view referenceType,
                                    std::int64_t referenceID, double quantity, double unitCost,
                                    std::optional<double> costoBs, std::string_view referenceNo,
                                    std::string_view date) {
  // The product's kept book end, read before the insert drops it.
  std::optional<Cola> cola = leerCola(tx, productID);
  auto r = tx.exec(std::string(kInsertarMovimiento) + std::string(kFilaMovimiento),
                   {movementType, productID, warehouse, quantity, unitCost,
                    costoBs ? db::Value(*costoBs) : db::Value(), referenceType, referenceID, referenceNo, date});
  if (!r) return std::unexpected(r.error());
  cola = colaTras(std::move(cola), movementType, quantity, unitCost, costoBs, date);
  if (!cola) return {};
  return guardarCola(tx, productID, *cola);
}

Status insertarMovimientosValoradosTx(db::Tx& tx, const std::vector<MovimientoValorado>& filas,
                                      std::string_view warehouse, std::string_view referenceType,
                                      std::int64_t referenceID, std::string_view referenceNo,
                                      std::string_view date, const FinesDeLibro& leidos) {
  if (filas.empty()) return {};
  // Each product once, with its kept book end as it was before the
  // document: every row's insert drops it, so it is read first (those the
  // caller read are taken as read).
  std::vector<std::pair<std::int64_t, std::optional<Cola>>> colas;
  const auto colaDe = [&](std::int64_t id) -> std::optional<Cola>& {
    for (auto& [p, c] : colas)
      if (p == id) return c;
    return colas.emplace_back(id, std::nullopt).second;
  };
  std::vector<std::int64_t> porLeer;
  for (const auto& f : filas) {
    auto& c = colaDe(f.productID);
    if (c) continue;
    if (auto l = std::ranges::find(leidos, f.productID, &FinesDeLibro::value_type::first); l != leidos.end())
      c = l->second;
    else if (std::ranges::find(porLeer, f.productID) == porLeer.end())
      porLeer.push_back(f.productID);
  }
  constexpr std::size_t kPorLectura = 500;
  for (std::size_t i = 0; i < porLeer.size(); i += kPorLectura) {
    const std::size_t n = std::min(kPorLectura, porLeer.size() - i);
    db::Args ids;
    ids.reserve(n);
    for (std::size_t k = i; k < i + n; ++k) ids.emplace_back(porLeer[k]);
    // A failed reading keeps no book end, as leerCola does.
    (void)tx.forEach(
        "SELECT product_id, CAST(fecha AS CHAR), con_salida, cantidad, valor FROM kardex_cola WHERE product_id IN (" +
            filasRepetidas(n, "?") + ") AND typeof(cantidad) IN ('real', 'integer') AND typeof(valor) IN ('real', "
                                     "'integer')",
        ids, [&](const db::Row& f) {
          Cola c{f[1].text(), f[2].integer() != 0, f[3].real(), f[4].real()};
          if (std::isfinite(c.cantidad) && std::isfinite(c.valor)) colaDe(f[0].integer()) = std::move(c);
          return true;
        });
  }
  constexpr std::size_t kPorInsercion = 50;
  for (std::size_t i = 0; i < filas.size(); i += kPorInsercion) {
    const std::size_t n = std::min(kPorInsercion, filas.size() - i);
    db::Args args;
    args.reserve(n * 10);
    for (std::size_t k = i; k < i + n; ++k) {
      const auto& f = filas[k];
      for (db::Value v : {db::Value(f.movementType), db::Value(f.productID), db::Value(warehouse),
                          db::Value(f.quantity), db::Value(f.unitCost),
                          f.costoBs ? db::Value(*f.costoBs) : db::Value(), db::Value(referenceType),
                          db::Value(referenceID), db::Value(referenceNo), db::Value(date)})
        args.push_back(std::move(v));
    }
    auto r = tx.exec(std::string(kInsertarMovimiento) + filasRepetidas(n, kFilaMovimiento), args);
    if (!r) return std::unexpected(r.error());
  }
  // Each row moves its product's end on in the rows' order; the last one
  // is what one call per row would have left.
  for (const auto& f : filas) {
    auto& c = colaDe(f.productID);
    c = colaTras(std::move(c), f.movementType, f.quantity, f.unitCost, f.costoBs, date);
  }
  db::Args args;
  std::size_t n = 0;
  for (const auto& [id, c] : colas) {
    if (!c || !std::isfinite(c->cantidad) || !std::isfinite(c->valor)) continue;
    for (db::Value v : {db::Value(id), db::Value(c->fecha), db::Value(c->conSalida ? 1 : 0), db::Value(c->cantidad),
                        db::Value(c->valor)})
      args.push_back(std::move(v));
    ++n;
  }
  // Never fails the save: a row not written is a row not kept (one
  // statement, so nothing of it stays when it fails). A document of more
  // products than one statement binds keeps those it can in several.
  constexpr std::size_t kPorEscritura = 200;
  for (std::size_t i = 0; i < n; i += kPorEscritura) {
    const std::size_t m = std::min(kPorEscritura, n - i);
    db::Args parte(args.begin() + static_cast<std::ptrdiff_t>(i * 5),
                   args.begin() + static_cast<std::ptrdiff_t>((i + m) * 5));
    (void)tx.exec("INSERT OR REPLACE INTO kardex_cola (product_id, fecha, con_salida, cantidad, valor) VALUES " +
                      filasRepetidas(m, "(?, ?, ?, ?, ?)"),
                  parte);
  }
  return {};
}

Status costoDeCatalogoTx(db::Tx& tx, std::int64_t productID, const std::string& hasta) {
  ASSIGN_OR_RETURN(const ValorInventario v, valorInventarioGuardandoTx(tx, productID, hasta));
  // Nothing on hand leaves the last cost the catalogue had: an average of
  // nothing is no cost.
  if (!(v.cantidad > 0) || !(v.valor > 0)) return {};
  auto u = tx.exec("UPDATE product_information SET cost = ? WHERE id = ?",
                   {std::round(v.promedio() * 10000) / 10000, productID});
  if (!u) return std::unexpected(u.error());
  return {};
}

}  // namespace kovra::web

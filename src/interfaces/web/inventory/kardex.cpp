// The kardex, "Libro de Inventario — Entradas y Salidas (Art. 177 ISLR)".
// The invariant: for every row, the balance quantity is the running sum of
// the entries minus the exits read so far, and the balance value the
// running sum of their values, where exits (and entries other than
// purchases and customer returns) leave or enter at the average value per
// unit on hand at that moment (0 when nothing is on hand). The only thing
// written is the cache of valuation points (kardex_punto), which changes no
// figure: a book read from a point is the book read from the first movement.
#include "interfaces/web/inventory/kardex.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/paginas.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/inventory/kardex_interno.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

struct Tipo {
  const char* movimiento;
  const char* concepto;
  const char* docType;
  bool entrada;
  bool costoPropio;  // valued at its own stored unit cost
};
constexpr Tipo kTipos[] = {
    {"purchase", "Compra", "FACTURA_COMPRA", true, true},
    {"return_customer", "Devolución venta", "DEVOLUCION_VENTA", true, true},
    {"adjustment_add", "Ajuste (+)", "AJUSTE_SOBRANTE", true, false},
    {"transfer_in", "Transferencia entrada", "TRANSFERENCIA", true, false},
    {"sale", "Venta", "FACTURA_VENTA", false, false},
    {"delivery", "Despacho", "DESPACHO", false, false},
    {"consumo", "Consumo interno", "CONSUMO_INTERNO", false, false},
    {"transfer_out", "Transferencia salida", "TRANSFERENCIA", false, false},
    {"return_supplier", "Devolución compra", "DEVOLUCION_COMPRA", false, false},
    {"adjustment_remove", "Ajuste (-)", "AJUSTE_FALTANTE", false, false},
};

}  // namespace

std::string tiposDelLibroSQL() {
  std::string tipos;
  for (const Tipo& t : kTipos) {
    if (!tipos.empty()) tipos += ',';
    tipos += fmt::format("'{}'", t.movimiento);  // fixed names of this file
  }
  return tipos;
}

std::optional<kardexMovement> movimientoDe(const kardexRaw& raw) {
  const Tipo* t = nullptr;
  for (const Tipo& x : kTipos)
    if (raw.Tipo == x.movimiento) t = &x;
  if (!t) return std::nullopt;
  kardexMovement m;
  m.Date = raw.Date;
  m.DocNumber = raw.Doc;
  m.Almacen = raw.Almacen;
  m.Concept = t->concepto;
  m.DocType = t->docType;
  if (raw.Valorado) {
    // What its document posted: a cost of sale stays what the ledger took
    // out, even when a purchase of the same day is entered after it.
    if (t->entrada) {
      m.QtyIn = raw.Qty;
      m.CostIn = raw.Cost;
      m.TotalIn = round2(raw.Qty * raw.Cost);
    } else {
      m.QtyOut = raw.Qty;
      m.CostOut = raw.Cost;
      m.TotalOut = round2(raw.Qty * raw.Cost);
      m.valorado = true;
    }
    return m;
  }
  if (t->entrada) {
    m.QtyIn = raw.Qty;
    // A customer return stored without a cost (what the return save
    // writes) comes back at the running average, as an adjustment does:
    // entering it at 0 would lower the average of the units on hand.
    if (t->costoPropio && !(raw.Tipo == std::string_view("return_customer") && !(raw.Cost > 0))) {
      m.CostIn = raw.Cost;
      m.TotalIn = round2(raw.Qty * raw.Cost);
    } else {
      m.valorarAlCPP = true;
    }
  } else {
    m.QtyOut = raw.Qty;
  }
  return m;
}

namespace {

// Entries before exits on one date; otherwise the reading order.
void ordenarFecha(std::vector<kardexMovement>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const kardexMovement& a, const kardexMovement& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    return a.QtyIn > 0 && !(b.QtyIn > 0);
  });
}

}  // namespace

// The part of a value that `parte` of `total` units carry, to the cent,
// half away from zero: worked in whole cents and hundredths of a unit, so a
// half cent (1,498.30 over 20 units: 74.915 a unit) rounds up as the books
// round it, where V / Q × X in binary lands a hair below and rounds down.
double valorDeLaParte(double valor, double parte, double total) {
  const __int128 V = std::llround(valor * 100), X = std::llround(parte * 100), Q = std::llround(total * 100);
  if (Q <= 0) return 0;
  __int128 n = V * X;
  const bool negativo = n < 0;
  if (negativo) n = -n;
  const auto centimos = static_cast<std::int64_t>((2 * n + Q) / (2 * Q));
  return static_cast<double>(negativo ? -centimos : centimos) / 100;
}

// Every value a row moves is rounded to cents, as the voucher that posts it
// is: the book's balance is then the ledger's inventory to the cent, not a
// figure a fraction of a cent off per movement. An exit of everything on
// hand takes the whole value.
void valorar(kardexMovement& m, double& q, double& v) {
  if (m.QtyIn > 0) {
    if (m.valorarAlCPP) {
      m.CostIn = q > 0 ? v / q : 0;
      m.TotalIn = q > 0 ? valorDeLaParte(v, m.QtyIn, q) : 0;
    }
    q += m.QtyIn;
    v = round2(v + m.TotalIn);
  } else if (m.QtyOut > 0) {
    if (!m.valorado) {
      m.CostOut = q > 0 ? v / q : 0;
      m.TotalOut = q > 0 ? valorDeLaParte(v, m.QtyOut, q) : 0;
    }
    q -= m.QtyOut;
    v = round2(v - m.TotalOut);
  }
  m.QtyBalance = q;
  m.TotalBalance = v;
  m.AvgCost = q > 0 ? v / q : 0;
}

namespace {

kardexMovement aperturaDe(const kardexMovement& previa, std::string_view from) {
  kardexMovement apertura;
  apertura.Date = std::string(from);
  apertura.Concept = "Saldo anterior";
  apertura.DocType = "SALDO_ANTERIOR";
  apertura.QtyBalance = previa.QtyBalance;
  apertura.AvgCost = previa.AvgCost;
  apertura.TotalBalance = previa.TotalBalance;
  return apertura;
}

}  // namespace

std::vector<kardexMovement> construirKardex(const std::vector<kardexRaw>& raws) {
  std::vector<kardexMovement> rows;
  rows.reserve(raws.size());
  for (const kardexRaw& raw : raws)
    if (auto m = movimientoDe(raw)) rows.push_back(std::move(*m));
  ordenarFecha(rows);
  double q = 0, v = 0;
  for (kardexMovement& m : rows) valorar(m, q, v);
  return rows;
}

KardexContinuo::KardexContinuo(std::string from, std::function<void(const kardexMovement&)> emitir)
    : from_(std::move(from)), emitir_(std::move(emitir)) {}

void KardexContinuo::empezarEn(const KardexPunto& p) {
  q_ = p.qty;
  v_ = p.valor;
  filas_ = p.filas;
  // Every movement read before came before the point's day; of that day
  // nothing is known, so an entry dated it could come before an exit.
  ultimaFecha_ = p.limite;
  salidaEnUltima_ = true;
  // Every row before the point lies before the period: the opening row
  // needs only the balance they leave, which is the point's.
  if (p.filas > 0) {
    kardexMovement m;
    m.QtyBalance = q_;
    m.TotalBalance = v_;
    m.AvgCost = q_ > 0 ? v_ / q_ : 0;
    previa_ = std::move(m);
  }
}

void KardexContinuo::alValorarFecha(std::function<void(const std::string&)> f) { alValorar_ = std::move(f); }

void KardexContinuo::anadir(const kardexRaw& raw) {
  auto m = movimientoDe(raw);
  if (!m) return;
  if (!fecha_.empty() && fecha_.front().Date != m->Date) cerrarFecha();
  fecha_.push_back(std::move(*m));
}

void KardexContinuo::terminar() {
  cerrarFecha();
  // A period with no movement of its own still opens with what it carries.
  if (!abierto_ && previa_) emitir_(aperturaDe(*previa_, from_));
  abierto_ = true;
}

void KardexContinuo::cerrarFecha() {
  if (fecha_.empty()) return;
  if (alValorar_) alValorar_(fecha_.front().Date);
  ordenarFecha(fecha_);
  ultimaFecha_ = fecha_.front().Date;
  salidaEnUltima_ = !(fecha_.back().QtyIn > 0);
  const bool antes = !from_.empty() && std::string_view(fecha_.front().Date).substr(0, 10) < from_;
  for (kardexMovement& m : fecha_) {
    valorar(m, q_, v_);
    ++filas_;
    if (antes) continue;
    if (!abierto_) {
      abierto_ = true;
      if (previa_) emitir_(aperturaDe(*previa_, from_));
    }
    emitir_(m);
  }
  if (antes) previa_ = fecha_.back();
  fecha_.clear();
}

std::vector<kardexMovement> kardexDesde(std::vector<kardexMovement> rows, std::string_view from) {
  if (from.empty()) return rows;
  std::vector<kardexMovement> out;
  const kardexMovement* previa = nullptr;
  for (const auto& m : rows)
    if (std::string_view(m.Date).substr(0, 10) < from) previa = &m;
  if (previa) out.push_back(aperturaDe(*previa, from));
  for (auto& m : rows)
    if (std::string_view(m.Date).substr(0, 10) >= from) out.push_back(std::move(m));
  return out;
}

nlohmann::json filaJSON(const kardexMovement& m) {
  nlohmann::json o = nlohmann::json::object();
  o["date"] = m.Date;
  o["concept"] = m.Concept;
  o["doc_type"] = m.DocType;
  o["doc_number"] = m.DocNumber;
  o["qty_in"] = m.QtyIn;
  o["cost_in"] = m.CostIn;
  o["total_in"] = m.TotalIn;
  o["qty_out"] = m.QtyOut;
  o["cost_out"] = m.CostOut;
  o["total_out"] = m.TotalOut;
  o["warehouse"] = m.Almacen;
  o["qty_balance"] = m.QtyBalance;
  o["avg_cost"] = m.AvgCost;
  o["total_balance"] = m.TotalBalance;
  return o;
}

// One key (its opening text included) and its value, as the encoder writes
// them.
void anadirNumero(std::string& out, const char* clave, double d) {
  out += clave;
  out += *json::formatNumber(d);
}
void anadirTexto(std::string& out, const char* clave, std::string_view t) {
  out += clave;
  out += json::encodeString(t);
}

void anadirFilaJSON(std::string& out, const kardexMovement& m) {
  const double numeros[] = {m.AvgCost,    m.CostIn,  m.CostOut,  m.QtyBalance, m.QtyIn,
                            m.QtyOut,     m.TotalBalance, m.TotalIn, m.TotalOut};
  for (double d : numeros)
    if (!std::isfinite(d)) {
      // What the encoder makes of a figure it cannot write.
      out += json::encode(filaJSON(m));
      return;
    }
  // The keys in the order the encoder writes an object's (by name).
  const auto numero = [&](const char* clave, double d) { anadirNumero(out, clave, d); };
  const auto texto = [&](const char* clave, std::string_view t) { anadirTexto(out, clave, t); };
  numero("{\"avg_cost\":", m.AvgCost);
  texto(",\"concept\":", m.Concept);
  numero(",\"cost_in\":", m.CostIn);
  numero(",\"cost_out\":", m.CostOut);
  texto(",\"date\":", m.Date);
  texto(",\"doc_number\":", m.DocNumber);
  texto(",\"doc_type\":", m.DocType);
  numero(",\"qty_balance\":", m.QtyBalance);
  numero(",\"qty_in\":", m.QtyIn);
  numero(",\"qty_out\":", m.QtyOut);
  numero(",\"total_balance\":", m.TotalBalance);
  numero(",\"total_in\":", m.TotalIn);
  numero(",\"total_out\":", m.TotalOut);
  texto(",\"warehouse\":", m.Almacen);
  out += '}';
}

std::string kardexFilaComoObjeto(const kardexMovement& m) { return json::encode(filaJSON(m)); }

namespace {

Sumas sumar(const std::vector<kardexMovement>& rows) {
  Sumas s;
  for (const auto& m : rows) {
    s.qtyIn += m.QtyIn;
    s.totalIn += m.TotalIn;
    s.qtyOut += m.QtyOut;
    s.totalOut += m.TotalOut;
  }
  if (!rows.empty()) {
    s.finalQty = rows.back().QtyBalance;
    s.finalTotal = rows.back().TotalBalance;
    s.avgCost = rows.back().AvgCost;
  }
  return s;
}

constexpr const char* kColumnas =
    "CAST(m.date AS CHAR) AS d, m.movement_type, IFNULL(m.reference_no,'') AS doc, m.quantity, "
    "COALESCE(m.costo_bs, m.unit_cost, 0) AS cost, IFNULL(m.warehouse_id,'') AS wh, m.costo_bs IS NOT NULL AS valorado";

}  // namespace

// By place, the book's seven columns starting at column `k`: a long book reads
// every column of every movement, and a look-up by name compares names on
// each.
kardexRaw kardexRawDe(const db::Row& row, std::size_t k) {
  return {row[k].text(),       row[k + 1].text(), row[k + 2].text(),
          row[k + 3].real(),       row[k + 4].real(), row[k + 5].text(),
          row[k + 6].integer() != 0};
}

// One product's posted movements up to `to`, in date order, from the day
// `desde` (a stored point's) or from the first. Movements before "from" are
// read too: they make the balance the period opens with. The column after
// the book's six says whether the date is stored as text.
std::pair<std::string, db::Args> consultaKardexProducto(std::int64_t id, const std::string& desde,
                                                         const std::string& to) {
  std::string sql = fmt::format("SELECT {}, typeof(m.date) = 'text' AS texto FROM stock_movement m WHERE "
                                "m.product_id = ? AND (m.is_posted = 1 OR m.is_posted IS NULL)",
                                kColumnas);
  db::Args args{id};
  if (!desde.empty()) {
    sql += " AND m.date >= ?";
    args.emplace_back(desde);
  }
  if (!to.empty()) {
    sql += " AND m.date <= ?";
    args.emplace_back(to);
  }
  sql += " ORDER BY m.date, m.id";
  return {std::move(sql), std::move(args)};
}

// The query of the book of all products: every posted movement up to `to`
// with its product's names, in the order of name, date and movement.
std::pair<std::string, db::Args> consultaGlobal(const std::string& to) {
  std::string sql = fmt::format(
      "SELECT m.product_id AS pid, IFNULL(p.product_id,'') AS code, IFNULL(p.product_name,'') AS name, "
      "IFNULL(p.product_model,'') AS model, IFNULL(p.unit,'') AS unit, IFNULL(p.item_type,'venta') AS item_type, {} "
      "FROM stock_movement m LEFT JOIN product_information p ON p.id = m.product_id "
      "WHERE (m.is_posted = 1 OR m.is_posted IS NULL)",
      kColumnas);
  db::Args args;
  if (!to.empty()) {
    sql += " AND m.date <= ?";
    args = {to};
  }
  sql += " ORDER BY p.product_name, m.date, m.id";
  return {std::move(sql), std::move(args)};
}

namespace {

// The book of all products, each block given to `cadaBloque` as soon as it
// is valued.
Status kardexGlobalPorBloques(Server& s, http::Request& r, const std::string& from, const std::string& to,
                              const std::function<void(kardexBloque&&)>& cadaBloque) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  // 1. Each end of the range applies alone; movements before "from" are
  // read for the balance each block opens with.
  auto [sql, args] = consultaGlobal(to);
  // 2. The rows come by name: every product's rows lie within the run of
  // its name, so the products of one name are gathered (in the order they
  // first appear, as their movements interleave by date) and valued once
  // the name changes; only one name's movements are held at a time.
  std::vector<kardexBloque> bloques;
  std::map<std::int64_t, std::size_t> indice;
  std::string nombre;
  // 3. Only products that moved in the period get a block.
  auto cerrar = [&] {
    for (auto& b : bloques) {
      b.Rows = kardexDesde(construirKardex(b.Raws), from);
      b.Raws.clear();
      const bool movio = std::any_of(b.Rows.begin(), b.Rows.end(),
                                     [](const kardexMovement& m) { return m.DocType != "SALDO_ANTERIOR"; });
      if (!movio) continue;
      b.sumas = sumar(b.Rows);
      cadaBloque(std::move(b));
    }
    bloques.clear();
    indice.clear();
  };
  auto st = db->forEach(sql, args, [&](const db::Row& row) {
    if (!bloques.empty() && row["name"].text() != nombre) cerrar();
    nombre = row["name"].text();
    const std::int64_t pid = row["pid"].integer();
    auto [it, nuevo] = indice.emplace(pid, bloques.size());
    if (nuevo)
      bloques.push_back({row["code"].text(), row["name"].text(), row["model"].text(), row["unit"].text(),
                         row["item_type"].text(), {}, {}, {}});
    bloques[it->second].Raws.push_back(kardexRawDe(row, 6));  // after the product's six columns
    return true;
  });
  if (!st) return std::unexpected(st.error());
  cerrar();
  return {};
}

}  // namespace

Result<std::vector<kardexBloque>> kardexGlobalData(Server& s, http::Request& r, const std::string& from,
                                                   const std::string& to) {
  std::vector<kardexBloque> out;
  TRY_VOID(kardexGlobalPorBloques(s, r, from, to, [&](kardexBloque&& b) { out.push_back(std::move(b)); }));
  return out;
}

}  // namespace kovra::web

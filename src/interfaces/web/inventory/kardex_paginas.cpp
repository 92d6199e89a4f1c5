// The kardex's pages and answers: the book of one product or of all, on
// screen page by page and printed, its JSON written block by block as the
// rows are valued (kardex.cpp), the product picker and the old route.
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

constexpr const char* kTitulo = "Libro de Inventario — Entradas y Salidas (Art. 177 ISLR)";

std::pair<std::string, std::string> kardexRango(http::Request& r) {
  return {trim(r.formValue("from")), trim(r.formValue("to"))};
}



nlohmann::json bloqueJSON(const kardexBloque& b) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& m : b.Rows) rows.push_back(filaJSON(m));
  nlohmann::json o = nlohmann::json::object();
  o["ProductID"] = b.ProductID;
  o["ProductName"] = b.ProductName;
  o["ProductModel"] = b.ProductModel;
  o["ProductUnit"] = b.ProductUnit;
  o["ItemTipo"] = b.ItemTipo;
  o["Raws"] = nullptr;
  o["Rows"] = std::move(rows);
  o["QtyEntradas"] = b.sumas.qtyIn;
  o["TotalEntradas"] = b.sumas.totalIn;
  o["QtySalidas"] = b.sumas.qtyOut;
  o["TotalSalidas"] = b.sumas.totalOut;
  o["FinalQty"] = b.sumas.finalQty;
  o["FinalTotal"] = b.sumas.finalTotal;
  o["AvgCost"] = b.sumas.avgCost;
  return o;
}

bool filaFinita(const kardexMovement& m) {
  for (double d : {m.QtyIn, m.CostIn, m.TotalIn, m.QtyOut, m.CostOut, m.TotalOut, m.QtyBalance, m.AvgCost,
                   m.TotalBalance})
    if (!std::isfinite(d)) return false;
  return true;
}
bool sumasFinitas(const Sumas& s) {
  for (double d : {s.qtyIn, s.totalIn, s.qtyOut, s.totalOut, s.finalQty, s.finalTotal, s.avgCost})
    if (!std::isfinite(d)) return false;
  return true;
}

// A block's text around its rows, keys in the encoder's order (by name):
// the sums it opens with are known only once its rows are valued.
void abrirBloqueJSON(std::string& out, const kardexBloque& b, const Sumas& s) {
  const auto numero = [&](const char* clave, double d) { anadirNumero(out, clave, d); };
  const auto texto = [&](const char* clave, std::string_view t) { anadirTexto(out, clave, t); };
  numero("{\"AvgCost\":", s.avgCost);
  numero(",\"FinalQty\":", s.finalQty);
  numero(",\"FinalTotal\":", s.finalTotal);
  texto(",\"ItemTipo\":", b.ItemTipo);
  texto(",\"ProductID\":", b.ProductID);
  texto(",\"ProductModel\":", b.ProductModel);
  texto(",\"ProductName\":", b.ProductName);
  texto(",\"ProductUnit\":", b.ProductUnit);
  numero(",\"QtyEntradas\":", s.qtyIn);
  numero(",\"QtySalidas\":", s.qtyOut);
  out += ",\"Raws\":null,\"Rows\":[";
}
void cerrarBloqueJSON(std::string& out, const Sumas& s) {
  out += "],\"TotalEntradas\":";
  out += *json::formatNumber(s.totalIn);
  out += ",\"TotalSalidas\":";
  out += *json::formatNumber(s.totalOut);
  out += '}';
}

// The blocks of the book of all products as JSON, written as they are read,
// whatever one product's history: a block's sums come before its rows, so
// each product is valued as its movements arrive (one date held at a time)
// while its rows' text is kept; when the text kept for the products of one
// name passes kRetenido, that product's is dropped and its rows are read
// again (in the same snapshot) once its sums are known. The text is the one
// the blocks of kardexGlobalData encode to.
class BloquesJSON {
 public:
  static constexpr std::size_t kRetenido = 2 << 20;

  // `vaciar` takes `buf` once it passes 64 KiB; `g` gets each block's sums.
  BloquesJSON(std::string from, std::string to, std::string& buf, std::function<void()> vaciar, Sumas& g)
      : from_(std::move(from)), to_(std::move(to)), buf_(buf), vaciar_(std::move(vaciar)), g_(g) {}

  Status escribir(db::Pool& db) {
    ASSIGN_OR_RETURN(db::Tx tx, db.beginRead());
    auto [sql, args] = consultaGlobal(to_);
    Status fallo;
    auto st = tx.forEach(sql, args, [&](const db::Row& row) {
      if (!bloques_.empty() && row["name"].text() != nombre_) {
        fallo = cerrar(tx);
        if (!fallo) return false;
      }
      nombre_ = row["name"].text();
      const std::int64_t pid = row["pid"].integer();
      auto [it, nuevo] = indice_.emplace(pid, bloques_.size());
      if (nuevo) {
        auto b = std::make_unique<Bloque>();
        b->pid = pid;
        b->cabecera = {row["code"].text(), row["name"].text(), row["model"].text(), row["unit"].text(),
                       row["item_type"].text(), {}, {}, {}};
        Bloque* p = b.get();
        b->libro = std::make_unique<KardexContinuo>(from_, [this, p](const kardexMovement& m) { anotar(*p, m); });
        bloques_.push_back(std::move(b));
      }
      bloques_[it->second]->libro->anadir(kardexRawDe(row, 6));  // after the product's six columns
      return true;
    });
    if (!fallo) return fallo;
    if (!st) return std::unexpected(st.error());
    return cerrar(tx);
  }

 private:
  struct Bloque {
    std::int64_t pid = 0;
    kardexBloque cabecera;  // the names; no rows
    std::unique_ptr<KardexContinuo> libro;
    Sumas sumas;
    bool movio = false, finito = true, releer = false;
    std::string filas;  // the rows' text, while kept
  };

  // A row of a block as it is valued: what sumar would add, and its text.
  void anotar(Bloque& b, const kardexMovement& m) {
    b.sumas.qtyIn += m.QtyIn;
    b.sumas.totalIn += m.TotalIn;
    b.sumas.qtyOut += m.QtyOut;
    b.sumas.totalOut += m.TotalOut;
    b.sumas.finalQty = m.QtyBalance;
    b.sumas.finalTotal = m.TotalBalance;
    b.sumas.avgCost = m.AvgCost;
    if (m.DocType != "SALDO_ANTERIOR") b.movio = true;
    if (!filaFinita(m)) b.finito = false;
    if (b.releer) return;
    const std::size_t antes = b.filas.size();
    if (antes > 0) b.filas += ',';
    anadirFilaJSON(b.filas, m);
    retenido_ += b.filas.size() - antes;
    if (retenido_ > kRetenido) {
      retenido_ -= b.filas.size();
      std::string().swap(b.filas);
      b.releer = true;
    }
  }

  void talVezVaciar() {
    if (buf_.size() >= 64 * 1024) vaciar_();
  }

  // The name changed (or the rows ended): its blocks are written in the
  // order their products first appeared; only products that moved in the
  // period get one.
  Status cerrar(db::Tx& tx) {
    for (auto& b : bloques_) b->libro->terminar();
    for (auto& bp : bloques_) {
      Bloque& b = *bp;
      if (!b.movio) continue;
      g_.qtyIn += b.sumas.qtyIn;
      g_.totalIn += b.sumas.totalIn;
      g_.qtyOut += b.sumas.qtyOut;
      g_.totalOut += b.sumas.totalOut;
      if (!primero_) buf_ += ',';
      primero_ = false;
      if (!b.finito || !sumasFinitas(b.sumas)) {
        buf_ += "null";  // what the encoder makes of a block with a figure it cannot write
        continue;
      }
      abrirBloqueJSON(buf_, b.cabecera, b.sumas);
      if (!b.releer) {
        buf_ += b.filas;
        std::string().swap(b.filas);
      } else {
        bool primera = true;
        KardexContinuo libro(from_, [&](const kardexMovement& m) {
          if (!primera) buf_ += ',';
          primera = false;
          anadirFilaJSON(buf_, m);
          talVezVaciar();
        });
        auto [sql, args] = consultaKardexProducto(b.pid, "", to_);
        TRY_VOID(tx.forEach(sql, args, [&](const db::Row& row) {
          libro.anadir(kardexRawDe(row));
          return true;
        }));
        libro.terminar();
      }
      cerrarBloqueJSON(buf_, b.sumas);
      talVezVaciar();
    }
    bloques_.clear();
    indice_.clear();
    retenido_ = 0;
    return {};
  }

  std::string from_, to_;
  std::string& buf_;
  std::function<void()> vaciar_;
  Sumas& g_;
  std::vector<std::unique_ptr<Bloque>> bloques_;
  std::map<std::int64_t, std::size_t> indice_;
  std::string nombre_;
  std::size_t retenido_ = 0;
  bool primero_ = true;
};

struct Producto {
  std::string name, model, unit, itemType = "venta";
};
Producto productoDe(Server& s, http::Request& r, const std::string& code) {
  Producto p;
  if (db::DB db = dbFor(s, r))
    if (auto row = db->queryRow("SELECT product_name, IFNULL(product_model,'') AS model, IFNULL(unit,'') AS unit, "
                                "IFNULL(item_type,'venta') AS item_type FROM product_information WHERE product_id = ? "
                                "ORDER BY id LIMIT 1",
                                {code});
        row && *row) {
      p.name = (**row)["product_name"].text();
      p.model = (**row)["model"].text();
      p.unit = (**row)["unit"].text();
      p.itemType = (**row)["item_type"].text();
    }
  return p;
}

std::string productoPedido(http::Request& r) {
  std::string code = trim(r.formValue("product_id"));
  return code == "0" ? "" : code;
}

std::string monedaDe(Server& s, http::Request& r) {
  auto a = settingsFor(s, r);
  return a ? a->Currency : "Bs.";
}

void sumarFila(Sumas& t, const kardexMovement& m) {
  t.qtyIn += m.QtyIn;
  t.totalIn += m.TotalIn;
  t.qtyOut += m.QtyOut;
  t.totalOut += m.TotalOut;
  t.finalQty = m.QtyBalance;
  t.finalTotal = m.TotalBalance;
  t.avgCost = m.AvgCost;
}

// The products of the book of all products, in its order: by name, then in
// the order their first movement comes (date, then movement); only those
// with a movement of the book's types in the period.
std::pair<std::string, db::Args> consultaProductosDelLibro(const std::string& from, const std::string& to) {
  const std::string tipos = tiposDelLibroSQL();
  std::string sql =
      "SELECT m.product_id AS pid, IFNULL(p.product_id,'') AS code, IFNULL(p.product_name,'') AS name, "
      "IFNULL(p.product_model,'') AS model, IFNULL(p.unit,'') AS unit, IFNULL(p.item_type,'venta') AS item_type "
      "FROM stock_movement m LEFT JOIN product_information p ON p.id = m.product_id "
      "WHERE (m.is_posted = 1 OR m.is_posted IS NULL)";
  db::Args args;
  if (!to.empty()) {
    sql += " AND m.date <= ?";
    args.emplace_back(to);
  }
  sql += fmt::format(" GROUP BY m.product_id HAVING SUM(CASE WHEN m.movement_type IN ({})", tipos);
  if (!from.empty()) {
    sql += " AND SUBSTR(CAST(m.date AS CHAR), 1, 10) >= ?";
    args.emplace_back(from);
  }
  sql += " THEN 1 ELSE 0 END) > 0 ORDER BY name, MIN(printf('%s|%020d', CAST(m.date AS CHAR), m.id))";
  return {std::move(sql), std::move(args)};
}

// The book of all products walked in its order, each product valued alone
// as its movements are read: for each product that moved in the period,
// `abrir` with its names, `fila` for each of its rows (the opening balance
// first) and `cerrar` with its sums. A callback answering false stops the
// walk (the walk then answers ok: the caller knows why it stopped).
struct VisitaLibro {
  std::function<bool(const db::Row& producto)> abrir;
  std::function<bool(const kardexMovement& m)> fila;
  std::function<bool(const db::Row& producto, const Sumas& t)> cerrar;
};

Status recorrerLibroGlobal(db::Tx& tx, const std::string& from, const std::string& to, const VisitaLibro& visita) {
  auto [sql, args] = consultaProductosDelLibro(from, to);
  Status fallo;
  bool parar = false;
  auto st = tx.forEach(sql, args, [&](const db::Row& row) {
    const std::int64_t pid = row["pid"].integer();
    Sumas t;
    bool movio = false;
    std::optional<kardexMovement> apertura;
    auto contar = [&](const kardexMovement& m) {
      sumarFila(t, m);
      if (!parar && !visita.fila(m)) parar = true;
    };
    KardexContinuo libro(from, [&](const kardexMovement& m) {
      // A block is only for a product that moved in the period: its
      // opening row waits for the first row of its own.
      if (!movio) {
        if (m.DocType == "SALDO_ANTERIOR") {
          apertura = m;
          return;
        }
        movio = true;
        if (!parar && !visita.abrir(row)) parar = true;
        if (apertura) contar(*apertura);
      }
      contar(m);
    });
    auto [sqlP, argsP] = consultaKardexProducto(pid, "", to);
    fallo = tx.forEach(sqlP, argsP, [&](const db::Row& f) {
      libro.anadir(kardexRawDe(f));
      return !parar;
    });
    if (!fallo) return false;
    if (parar) return false;
    libro.terminar();
    if (!movio) return true;
    if (!parar && !visita.cerrar(row, t)) parar = true;
    return !parar;
  });
  if (!fallo) return fallo;
  if (!st) return std::unexpected(st.error());
  return {};
}

// The book of all products, one page of it: every product is valued (the
// period's totals need them all) one at a time, as its movements are read;
// only the page's rows are kept, under their product's heading. A block
// cut by the page's end says so, and shows its totals where it ends.
Status paginaGlobal(db::Pool& pool, const std::string& from, const std::string& to, VentanaFilas& v,
                    nlohmann::json& bloques, Sumas& g) {
  ASSIGN_OR_RETURN(db::Tx tx, pool.beginRead());
  nlohmann::json filas = nlohmann::json::array();
  std::int64_t primera = 0;
  return recorrerLibroGlobal(
      tx, from, to,
      {[&](const db::Row&) {
         filas = nlohmann::json::array();
         primera = v.n;
         return true;
       },
       [&](const kardexMovement& m) {
         if (v.enVentana()) filas.push_back(filaJSON(m));
         ++v.n;
         return true;
       },
       [&](const db::Row& row, const Sumas& t) {
         g.qtyIn += t.qtyIn;
         g.totalIn += t.totalIn;
         g.qtyOut += t.qtyOut;
         g.totalOut += t.totalOut;
         if (filas.empty()) return true;
         nlohmann::json o = nlohmann::json::object();
         o["ProductID"] = row["code"].text();
         o["ProductName"] = row["name"].text();
         o["ProductModel"] = row["model"].text();
         o["ProductUnit"] = row["unit"].text();
         o["ItemTipo"] = row["item_type"].text();
         o["Raws"] = nullptr;
         o["Rows"] = std::move(filas);
         o["QtyEntradas"] = t.qtyIn;
         o["TotalEntradas"] = t.totalIn;
         o["QtySalidas"] = t.qtyOut;
         o["TotalSalidas"] = t.totalOut;
         o["FinalQty"] = t.finalQty;
         o["FinalTotal"] = t.finalTotal;
         o["AvgCost"] = t.avgCost;
         o["Viene"] = primera < v.desde;
         o["Sigue"] = v.n > v.hasta;
         bloques.push_back(std::move(o));
         filas = nlohmann::json::array();
         return true;
       }});
}

// The printout of the book of all products, written as it is read: each
// product's heading, rows and end as they are valued, the period's totals
// last (the sums of every block, as the page adds them).
void imprimirGlobal(Server& s, http::Request& r, http::Response& w, const std::string& from, const std::string& to) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  ImpresoPorPartes impreso(s, r, w, "kardex_global_print.html");
  if (!impreso.empezar(nlohmann::json{{"Title", kTitulo}, {"From", from}, {"To", to}})) return;
  auto tx = db->beginRead();
  if (!tx) return impreso.fallo(tx.error());
  Sumas g;
  bool sigue = true;
  auto st = recorrerLibroGlobal(
      *tx, from, to,
      {[&](const db::Row& row) {
         return sigue = impreso.parte("bloque", nlohmann::json{{"ProductID", row["code"].text()},
                                                               {"ProductName", row["name"].text()},
                                                               {"ProductModel", row["model"].text()},
                                                               {"ProductUnit", row["unit"].text()}});
       },
       [&](const kardexMovement& m) { return sigue = impreso.parte("fila", filaJSON(m)); },
       [&](const db::Row&, const Sumas& t) {
         g.qtyIn += t.qtyIn;
         g.totalIn += t.totalIn;
         g.qtyOut += t.qtyOut;
         g.totalOut += t.totalOut;
         return sigue = impreso.parte("fin_bloque", nlohmann::json::object());
       }});
  if (!sigue) return;
  if (!st) return impreso.fallo(st.error());
  if (impreso.parte("pie", nlohmann::json{{"QtyEntradas", g.qtyIn},
                                         {"TotalEntradas", g.totalIn},
                                         {"QtySalidas", g.qtyOut},
                                         {"TotalSalidas", g.totalOut}}))
    impreso.terminar();
}

// One product's printout, written as its book is read and valued: the
// rows as they come, the totals after them.
void imprimirProducto(Server& s, http::Request& r, http::Response& w, const std::string& code,
                      const std::string& from, const std::string& to) {
  const Producto p = productoDe(s, r, code);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  ImpresoPorPartes impreso(s, r, w, "kardex_print.html");
  if (!impreso.empezar(nlohmann::json{{"Title", kTitulo},
                                      {"ProductID", code},
                                      {"From", from},
                                      {"To", to},
                                      {"Product", p.name},
                                      {"Model", p.model},
                                      {"Unit", p.unit}}))
    return;
  Sumas t;
  bool sigue = true;
  auto st = valorarKardexProducto(*db, idInternoProducto(*db, code), from, to, today(s), true,
                                  [&](const kardexMovement& m) {
                                    sumarFila(t, m);
                                    if (sigue) sigue = impreso.parte("fila", filaJSON(m));
                                  });
  if (!sigue) return;
  if (!st) return impreso.fallo(st.error());
  if (impreso.parte("pie", nlohmann::json{{"QtyEntradas", t.qtyIn},
                                         {"TotalEntradas", t.totalIn},
                                         {"QtySalidas", t.qtyOut},
                                         {"TotalSalidas", t.totalOut},
                                         {"FinalQty", t.finalQty},
                                         {"FinalTotal", t.finalTotal}}))
    impreso.terminar();
}

void kardexPagina(Server& s, http::Request& r, http::Response& w, bool imprimir) {
  const std::string code = productoPedido(r);
  auto [from, to] = kardexRango(r);
  if (imprimir) return code.empty() ? imprimirGlobal(s, r, w, from, to) : imprimirProducto(s, r, w, code, from, to);
  const std::int64_t pagina = paginaPedida(r);
  if (code.empty()) {
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    VentanaFilas v(pagina);
    nlohmann::json bs = nlohmann::json::array();
    Sumas g;
    if (auto st = paginaGlobal(*db, from, to, v, bs, g); !st) return jsonErrorDe(w, st.error());
    nlohmann::json data{{"Title", kTitulo},        {"From", from},          {"To", to},
                        {"Blocks", std::move(bs)}, {"QtyEntradas", g.qtyIn}, {"TotalEntradas", g.totalIn},
                        {"QtySalidas", g.qtyOut},  {"TotalSalidas", g.totalOut}};
    // "No hay movimientos" is for a period without any, not for a page past the end.
    data["HayMovimientos"] = v.n > 0;
    paginar(data, rutaConFiltros("/reports/kardex", {{"from", from}, {"to", to}}), pagina, v.paginas());
    data["Currency"] = monedaDe(s, r);
    return render(s, w, r, "kardex_global.html", std::move(data));
  }
  const Producto p = productoDe(s, r, code);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The screen shows one page of the book.
  VentanaFilas v(pagina);
  Sumas t;
  nlohmann::json filas = nlohmann::json::array();
  auto st = valorarKardexProducto(*db, idInternoProducto(*db, code), from, to, today(s), true,
                                  [&](const kardexMovement& m) {
                                    sumarFila(t, m);
                                    if (v.enVentana()) filas.push_back(filaJSON(m));
                                    ++v.n;
                                  });
  if (!st) return jsonErrorDe(w, st.error());
  nlohmann::json data{{"Title", kTitulo},          {"ProductID", code},       {"From", from},
                      {"To", to},                  {"Rows", std::move(filas)}, {"QtyEntradas", t.qtyIn},
                      {"TotalEntradas", t.totalIn}, {"QtySalidas", t.qtyOut}, {"TotalSalidas", t.totalOut},
                      {"FinalQty", t.finalQty},    {"FinalTotal", t.finalTotal}};
  paginar(data, rutaConFiltros("/reports/kardex", {{"product_id", code}, {"from", from}, {"to", to}}), pagina,
          v.paginas());
  data["ProductName"] = p.name;
  data["ProductModel"] = p.model;
  data["ProductUnit"] = p.unit;
  data["Aviso"] = normalizarTipoItem(p.itemType) == "servicio"
                      ? "Este artículo es un servicio o gasto: no tiene existencias ni movimientos de kárdex. Su costo "
                        "se registra en la cuenta de gasto que se elige al comprarlo."
                      : "";
  data["AvgCost"] = t.avgCost;
  data["CostoVentas"] = t.totalOut;
  data["Currency"] = monedaDe(s, r);
  render(s, w, r, "kardex.html", std::move(data));
}

void kardex(Server& s, http::Request& r, http::Response& w) { kardexPagina(s, r, w, false); }
void kardexPrint(Server& s, http::Request& r, http::Response& w) { kardexPagina(s, r, w, true); }

void kardexData(Server& s, http::Request& r, http::Response& w) {
  const std::string code = productoPedido(r);
  auto [from, to] = kardexRango(r);
  if (code.empty()) {
    // Written as the movements are read and valued, with memory bounded
    // whatever the history (keys in order: blocks, data, qty_in, qty_out,
    // total_in, total_out).
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    JSONPorPartes salida(w, "{\"blocks\":[");
    std::string& buf = salida.texto();
    Sumas g;
    auto st = escribirBloquesKardexJSON(*db, from, to, buf, [&] { salida.vaciar(); }, g);
    if (!st) return salida.fallo(st.error(), "kárdex");
    buf += "],\"data\":[],\"qty_in\":" + json::encode(nlohmann::json(g.qtyIn)) +
           ",\"qty_out\":" + json::encode(nlohmann::json(g.qtyOut)) +
           ",\"total_in\":" + json::encode(nlohmann::json(g.totalIn)) +
           ",\"total_out\":" + json::encode(nlohmann::json(g.totalOut)) + "}";
    salida.terminar();
    return;
  }
  // One product's book is written as it is read and valued: only one
  // date's movements and a short buffer are held, whatever its length. The
  // text is the one the whole object would encode to (its keys in order:
  // data, final_qty, final_total, product).
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  JSONPorPartes salida(w, "{\"data\":[");
  std::string& buf = salida.texto();
  bool primera = true;
  double finalQty = 0, finalTotal = 0;
  auto st = valorarKardexProducto(*db, idInternoProducto(*db, code), from, to, today(s), true,
                                  [&](const kardexMovement& m) {
    if (!primera) buf += ',';
    primera = false;
    anadirFilaJSON(buf, m);
    finalQty = m.QtyBalance;
    finalTotal = m.TotalBalance;
    salida.quizaEnviar();
  });
  if (!st) return salida.fallo(st.error(), "kárdex");
  buf += "],\"final_qty\":" + json::encode(nlohmann::json(finalQty)) +
         ",\"final_total\":" + json::encode(nlohmann::json(finalTotal)) +
         ",\"product\":" + json::encode(nlohmann::json(productoDe(s, r, code).name)) + "}";
  salida.terminar();
}

void productosKardex(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string pat = "%" + trim(r.formValue("term")) + "%";
  auto rows = db->query(
      "SELECT product_id, product_name, IFNULL(product_model,'') AS model FROM product_information WHERE status = 1 "
      "AND (product_name LIKE ? OR product_id LIKE ?) ORDER BY product_name LIMIT 50",
      {pat, pat});
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows)
    out.push_back({{"id", row["product_id"].text()},
                   {"name", row["product_name"].text()},
                   {"label", row["product_name"].text() + " (" + row["model"].text() + ")"}});
  writeJSON(w, out);
}

void kardexViejo(Server&, http::Request& r, http::Response& w) { http::redirect(r, w, "/reports/kardex", 301); }

}  // namespace

void anadirBloqueJSON(std::string& out, const kardexBloque& b) {
  bool finito = sumasFinitas(b.sumas);
  for (const auto& m : b.Rows) finito = finito && filaFinita(m);
  if (!finito) {
    out += "null";
    return;
  }
  abrirBloqueJSON(out, b, b.sumas);
  for (std::size_t i = 0; i < b.Rows.size(); ++i) {
    if (i > 0) out += ',';
    anadirFilaJSON(out, b.Rows[i]);
  }
  cerrarBloqueJSON(out, b.sumas);
}

std::string kardexBloqueComoObjeto(const kardexBloque& b) { return json::encode(bloqueJSON(b)); }

Status escribirBloquesKardexJSON(db::Pool& db, const std::string& from, const std::string& to, std::string& out,
                                 const std::function<void()>& vaciar, Sumas& totales) {
  return BloquesJSON(from, to, out, vaciar, totales).escribir(db);
}

void registerKardexRoutes(Server& s) {
  ruta(s, "GET /reports/kardex", kardex);
  ruta(s, "GET /reports/kardex/data", kardexData);
  ruta(s, "GET /reports/kardex/print", kardexPrint);
  ruta(s, "GET /reports/kardex/products", productosKardex);
  ruta(s, "GET /kardex", kardexViejo);
}

}  // namespace kovra::web

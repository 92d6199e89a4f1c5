// The kardex: the inventory book of entries and exits, valued row by row at
// weighted moving average cost from the stock movements. Never stored; what
// is kept is where the valuation stands at each month start
// (kardex_puntos.cpp), so a period's book need not read the history before
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::db {
class Pool;
}

namespace kovra::web {

class Server;

// One movement as read.
struct kardexRaw {
  std::string Date, Tipo, Doc;
  double Qty = 0, Cost = 0;
  std::string Almacen;
  // The document that wrote it valued it in bolívares (`Cost` is that unit
  // cost): the row moves exactly that value, entry or exit, which is what
  // its voucher posted.
  bool Valorado = false;
};

// One row of the book.
struct kardexMovement {
  std::string Date, Concept, DocType, DocNumber;
  double QtyIn = 0, CostIn = 0, TotalIn = 0;
  double QtyOut = 0, CostOut = 0, TotalOut = 0;
  std::string Almacen;
  double QtyBalance = 0, AvgCost = 0, TotalBalance = 0;
  bool valorarAlCPP = false;  // an entry valued at the running average
  bool valorado = false;      // an exit at the value its document posted
};

// The four column sums of a book and its final balance (0 without rows).
struct Sumas {
  double qtyIn = 0, totalIn = 0, qtyOut = 0, totalOut = 0, finalQty = 0, finalTotal = 0, avgCost = 0;
};

// One product's block of the book of all products.
struct kardexBloque {
  std::string ProductID, ProductName, ProductModel, ProductUnit, ItemTipo;
  std::vector<kardexRaw> Raws;  // emptied once the block is valued
  std::vector<kardexMovement> Rows;
  Sumas sumas;
};

// The valuation: the ten movement types of the book, entries before exits
// on one date, running quantity and value. A row valued by its document
// moves that value (what its voucher posted, at the average in force when
// it was written); of the others, purchases and customer returns stored
// with a cost enter at it, and every other row at the running average. Each
// row's value is rounded to cents, as its voucher posts it. Pure.
std::vector<kardexMovement> construirKardex(const std::vector<kardexRaw>& raws);

// The book of a period that starts at `from`: the rows dated before it are
// replaced by one opening row ("Saldo anterior", dated `from`, no entry or
// exit) carrying the balance they leave; the rows from `from` on stay as
// valued. No "from": the rows as they are.
std::vector<kardexMovement> kardexDesde(std::vector<kardexMovement> rows, std::string_view from);

// Where one product's valuation stands on the first day of a month: the
// running quantity and value after every posted movement dated before that
// day, and how many book rows those movements made. Stored in kardex_punto
// (the figures as REAL doubles, which read back bit for bit), so that a
// period's book starts from the nearest one instead of the first movement.
struct KardexPunto {
  std::string limite;  // "YYYY-MM-01"
  double qty = 0, valor = 0;
  std::int64_t filas = 0;
};

// The same book of one product, valued as its movements are read, so that
// its length costs no memory: `anadir` takes them in date order (as the
// query gives them) and `emitir` receives each row of the period once its
// date is whole (entries go before exits within a date), so only one date's
// movements are held at a time; `terminar` closes the last date. The rows
// are those of kardexDesde(construirKardex(movements), from).
class KardexContinuo {
 public:
  KardexContinuo(std::string from, std::function<void(const kardexMovement&)> emitir);
  // Starts from a stored point instead of the first movement; the
  // movements dated before its day are then not given. Its day must not be
  // after `from`. Before the first `anadir`.
  void empezarEn(const KardexPunto& p);
  // Called with a date's text as it is about to be valued, when what has
  // been valued so far is every movement dated before it (see estado).
  void alValorarFecha(std::function<void(const std::string& fecha)> f);
  void anadir(const kardexRaw& raw);
  void terminar();
  // The running figures after the dates valued so far.
  KardexPunto estado(std::string limite) const { return {std::move(limite), q_, v_, filas_}; }
  // The last date valued (a start point's day when none followed it) and
  // whether it held a row other than an entry, or may have (a start point):
  // where a movement written next lands in the book (see kardex_cola).
  const std::string& ultimaFecha() const { return ultimaFecha_; }
  bool salidaEnUltimaFecha() const { return salidaEnUltima_; }

 private:
  void cerrarFecha();
  std::string from_;
  std::function<void(const kardexMovement&)> emitir_;
  std::function<void(const std::string&)> alValorar_;
  std::vector<kardexMovement> fecha_;  // the movements of the date being read
  double q_ = 0, v_ = 0;
  std::int64_t filas_ = 0;
  std::optional<kardexMovement> previa_;  // the last row before the period
  std::string ultimaFecha_;
  bool salidaEnUltima_ = false;
  bool abierto_ = false;                  // the period's first row was given
};

// One product's book as the JSON reply and the pages give it (the rows of
// kardexDesde(construirKardex(movements up to `to`), from)), each row handed
// to `emitir` as it is valued. With `conPuntos` the valuation starts from
// the stored point nearest before the period instead of the first movement,
// and afterwards stores the points of the month starts it passed (up to the
// month of `hoy`), without ever waiting for the database's write lock: a
// point that cannot be stored now is left for a later reading. Rows and
// figures are the same bit for bit either way. A failed reading of the
// movements is the error; nothing about the stored points ever is.
[[nodiscard]] Status valorarKardexProducto(db::Pool& db, std::int64_t productId, const std::string& from,
                                           const std::string& to, const std::string& hoy, bool conPuntos,
                                           const std::function<void(const kardexMovement&)>& emitir);

// Appends a row's JSON text: the very bytes the row's object, as the pages
// build it, encodes to, written without building the object (a long book
// writes one per movement). kardexFilaComoObjeto encodes that object.
void anadirFilaJSON(std::string& out, const kardexMovement& m);
std::string kardexFilaComoObjeto(const kardexMovement& m);
// The same for a block of the book of all products (written by parts in the
// reply: its sums, known once its rows are valued, come before them).
void anadirBloqueJSON(std::string& out, const kardexBloque& b);
std::string kardexBloqueComoObjeto(const kardexBloque& b);

// The blocks of the book of all products as the JSON reply writes them: the
// text of kardexBloqueComoObjeto for each block kardexGlobalData gives,
// comma-separated, appended to `out`, which is handed to `vaciar` whenever
// it passes 64 KiB; `totales` gets the four sums of every block. Written as
// the movements are read, in one snapshot, with memory bounded whatever one
// product's history (see BloquesJSON in kardex.cpp).
[[nodiscard]] Status escribirBloquesKardexJSON(db::Pool& db, const std::string& from, const std::string& to,
                                               std::string& out, const std::function<void()>& vaciar,
                                               Sumas& totales);

// The book of every product with a posted movement in the period (each end
// of the range applies alone; movements before "from" open each block with
// the balance they carry), one block per product in the order of name.
[[nodiscard]] Result<std::vector<kardexBloque>> kardexGlobalData(Server& s, http::Request& r, const std::string& from,
                                                                 const std::string& to);

}  // namespace kovra::web

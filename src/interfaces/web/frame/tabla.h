// The server-side list protocol that the list screens' tables speak: the
// paging and search keys they send, one page read from the database, and
// the reply they read. Every list of every module reads and answers through
// these, so paging, counting and the reply's keys are the same everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// What a company's lists keep between their pages (one per server, on
// `Server::listas`, which the frame hands to every request): the count of a
// filter, and where pages already served begin and end in a list ordered by
// its key. Both are kept for a table whose number of rows the database keeps
// (dashboard_conteo, with a mark that every insert and delete moves) and are
// valid under that mark only: a row added or removed makes them counted and
// found afresh. Where the table keeps a second mark, moved only by what can
// move rows counted from the oldest key (a delete, an insert below the
// largest key, a key changed), the places of a list sorted by that key are
// kept under it instead: a new row with the next key leaves them valid. A filter's count also lasts at most a minute, so a row an
// edit brings into a search or takes out of it shows in the count within
// that time even while nothing is added. Bounded: the least recently used
// give way.
class MemoListas {
 public:
  static constexpr std::size_t kMaximo = 512;
  static constexpr std::chrono::seconds kVidaConteo{60};
  std::optional<std::int64_t> conteo(const std::string& clave, std::int64_t marca);
  void guardarConteo(const std::string& clave, std::int64_t marca, std::int64_t n);
  // The nearest place at or before `inicio` whose key is known: (place, key).
  std::optional<std::pair<std::int64_t, std::int64_t>> ancla(const std::string& lista, std::int64_t marca,
                                                             std::int64_t inicio);
  // The nearest place on either side of `inicio` whose key is known (the
  // one before on a tie).
  std::optional<std::pair<std::int64_t, std::int64_t>> anclaCercana(const std::string& lista, std::int64_t marca,
                                                                    std::int64_t inicio);
  void guardarAncla(const std::string& lista, std::int64_t marca, std::int64_t lugar, std::int64_t valor);

 private:
  struct Entrada {
    std::int64_t marca = 0;
    std::chrono::steady_clock::time_point cuando;
    std::int64_t n = 0;                       // a count
    std::map<std::int64_t, std::int64_t> lugares;  // place → key, at most kLugares
    std::list<std::string>::iterator uso;
  };
  static constexpr std::size_t kLugares = 64;
  Entrada* buscar(const std::string& clave, std::int64_t marca);
  Entrada& poner(const std::string& clave, std::int64_t marca);
  std::mutex mu_;
  std::unordered_map<std::string, Entrada> entradas_;
  std::list<std::string> usos_;  // most recent first
};

// The paging and search keys a server-side list table sends: `draw` and
// `start` (0 when unreadable), `length` (used when between 1 and 1000, else
// 10) and `search[value]` trimmed; and the company's list memo when the
// request carries one (`empresa` names the company it belongs to).
struct ParametrosTabla {
  std::int64_t draw = 0;
  std::int64_t start = 0;
  std::int64_t length = 10;
  std::string search;
  std::shared_ptr<MemoListas> memo = nullptr;
  std::string empresa = {};
};
ParametrosTabla leerParametrosTabla(http::Request& r);
// The most rows a list page gives, and a page's `length` as every list reads
// it: the number when it is between 1 and that, else 10.
inline constexpr std::int64_t kLargoMaximoTabla = 1000;
std::int64_t largoDeTabla(std::string_view texto);
// Where the frame leaves the company's list memo on a request.
inline constexpr std::string_view kContextoListas = "kovra.listas";

// One page of a server-side list: `total` counts every row of `tabla` (a
// table, with the alias `desde` gives it), `filtrados` the rows `desde` +
// `where` keep (with `filtro` bound), and `filas` are `columnas` + `desde` +
// `where` + `orden` at the table's start and length. With no `where` and a
// `desde` of `tabla` alone the two counts are one query.
//
// An empty `tabla`: the list counts only what its filter keeps, and
// reports that as its total too. `cadaFilaUnaVez`: `desde` yields every row
// of `tabla` exactly once (it only adds LEFT JOINs on unique keys), so with
// no `where` the table's count is both figures. Either way a page runs one
// counting statement, or none: when the database keeps the number of rows
// of `tabla` (dashboard_conteo) the total is read from there, and a filter's
// count is taken once and reused by its next pages (MemoListas).
//
// `clave`: the integer key `orden` sorts by alone ("i.id" for "i.id DESC"),
// unique and never changed, with the alias `desde` gives the table. With it,
// a kept count and no `where`, a deep page is found on the key instead of
// by stepping over `start` joined rows: from the nearest page already
// served, from the end of the list, or by stepping over keys alone. Its rows
// then carry the key as `kovra_clave` too.
//
// Only read figures reach the text; values are bound.
struct ConsultaTabla {
  std::string tabla, columnas, desde, where, orden;
  db::Args filtro;
  bool cadaFilaUnaVez = false;
  std::string clave = {};
};
struct PaginaTabla {
  std::int64_t total = 0, filtrados = 0;
  db::Rows filas;
};
// Columns that cost a look-up per row (balances) left to the page's rows
// alone: when `columnas` is set the rows are
// "SELECT p.*, " + columnas + " FROM (<the page>) p ORDER BY " + `orden`.
struct ColumnasDePagina {
  std::string columnas, orden;
};
[[nodiscard]] Result<PaginaTabla> leerPaginaTabla(db::Executor& q, const ParametrosTabla& p, const ConsultaTabla& c,
                                                  const ColumnasDePagina& sobrePagina = {});
// A list's search over fixed column expressions: where = " WHERE (a LIKE ?
// OR b LIKE ? ...)" with "%search%" bound once per column; both empty when
// the search is.
struct FiltroBusqueda {
  std::string where;
  db::Args filtro;
};
FiltroBusqueda buscarEnColumnas(std::string_view search, std::initializer_list<std::string_view> columnas);

// The reply a list table reads: draw, recordsTotal, recordsFiltered, data.
void responderTabla(http::Response& w, const ParametrosTabla& p, const PaginaTabla& pg, nlohmann::json data);

}  // namespace kovra::web

// The server-side list protocol that the list screens' tables speak: the
// paging and search keys they send, one page read from the database, and
// the reply they read. Every list of every module reads and answers through
// these, so paging, counting and the reply's keys are the same everywhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// The paging and search keys a server-side list table sends: `draw` and
// `start` (0 when unreadable), `length` (used when between 1 and 1000, else
// 10) and `search[value]` trimmed.
struct ParametrosTabla {
  std::int64_t draw = 0;
  std::int64_t start = 0;
  std::int64_t length = 10;
  std::string search;
};
ParametrosTabla leerParametrosTabla(http::Request& r);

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
// counting statement.
//
// Only read figures reach the text; values are bound.
struct ConsultaTabla {
  std::string tabla, columnas, desde, where, orden;
  db::Args filtro;
  bool cadaFilaUnaVez = false;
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

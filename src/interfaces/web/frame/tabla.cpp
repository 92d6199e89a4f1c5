#include "interfaces/web/frame/tabla.h"

#include <algorithm>

#include <fmt/format.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "lib/core/text.h"

namespace kovra::web {

ParametrosTabla leerParametrosTabla(http::Request& r) {
  ParametrosTabla p;
  p.draw = enteroDeTexto(r.formValue("draw"));
  p.start = std::max<std::int64_t>(0, enteroDeTexto(r.formValue("start")));
  const std::int64_t len = enteroDeTexto(r.formValue("length"));
  p.length = len >= 1 && len <= 1000 ? len : 10;
  p.search = trim(r.formValue("search[value]"));
  return p;
}

Result<PaginaTabla> leerPaginaTabla(db::Executor& q, const ParametrosTabla& p, const ConsultaTabla& c,
                                    const ColumnasDePagina& sobrePagina) {
  PaginaTabla pg;
  if (c.tabla.empty()) {
    ASSIGN_OR_RETURN(auto n, q.scalar("SELECT COUNT(*)" + c.desde + c.where, c.filtro));
    if (n) pg.filtrados = n->integer();
    pg.total = pg.filtrados;
  } else if (c.where.empty() && (c.cadaFilaUnaVez || c.desde == " FROM " + c.tabla)) {
    ASSIGN_OR_RETURN(auto total, q.scalar("SELECT COUNT(*) FROM " + c.tabla));
    if (total) pg.total = total->integer();
    pg.filtrados = pg.total;
  } else {
    // Both figures in one statement.
    ASSIGN_OR_RETURN(auto n, q.queryRow("SELECT (SELECT COUNT(*) FROM " + c.tabla + "), (SELECT COUNT(*)" + c.desde +
                                            c.where + ")",
                                        c.filtro));
    if (n) {
      pg.total = (*n)[0].integer();
      pg.filtrados = (*n)[1].integer();
    }
  }
  // Paging figures are integers read by the server, written into the text.
  std::string sql = "SELECT " + c.columnas + c.desde + c.where + " ORDER BY " + c.orden +
                    fmt::format(" LIMIT {} OFFSET {}", p.length, p.start);
  if (!sobrePagina.columnas.empty())
    sql = "SELECT p.*, " + sobrePagina.columnas + " FROM (" + sql + ") p ORDER BY " + sobrePagina.orden;
  ASSIGN_OR_RETURN(pg.filas, q.query(sql, c.filtro));
  return pg;
}

FiltroBusqueda buscarEnColumnas(std::string_view search, std::initializer_list<std::string_view> columnas) {
  FiltroBusqueda f;
  if (search.empty()) return f;
  const std::string like = "%" + std::string(search) + "%";
  for (auto c : columnas) {
    f.where += f.where.empty() ? " WHERE (" : " OR ";
    f.where += std::string(c) + " LIKE ?";
    f.filtro.emplace_back(like);
  }
  if (!f.where.empty()) f.where += ")";
  return f;
}

void responderTabla(http::Response& w, const ParametrosTabla& p, const PaginaTabla& pg, nlohmann::json data) {
  writeJSON(w, nlohmann::json{{"draw", p.draw},
                              {"recordsTotal", pg.total},
                              {"recordsFiltered", pg.filtrados},
                              {"data", std::move(data)}});
}

}  // namespace kovra::web

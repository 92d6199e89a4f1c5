#include "interfaces/web/frame/tabla.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>


#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

MemoListas::Entrada* MemoListas::buscar(const std::string& clave, std::int64_t marca) {
  auto it = entradas_.find(clave);
  if (it == entradas_.end()) return nullptr;
  if (it->second.marca != marca) {
    usos_.erase(it->second.uso);
    entradas_.erase(it);
    return nullptr;
  }
  usos_.splice(usos_.begin(), usos_, it->second.uso);
  return &it->second;
}

MemoListas::Entrada& MemoListas::poner(const std::string& clave, std::int64_t marca) {
  if (Entrada* e = buscar(clave, marca)) return *e;
  while (entradas_.size() >= kMaximo) {
    entradas_.erase(usos_.back());
    usos_.pop_back();
  }
  usos_.push_front(clave);
  Entrada& e = entradas_[clave];
  e.marca = marca;
  e.uso = usos_.begin();
  return e;
}

std::optional<std::int64_t> MemoListas::conteo(const std::string& clave, std::int64_t marca) {
  std::lock_guard lk(mu_);
  const Entrada* e = buscar(clave, marca);
  if (!e || std::chrono::steady_clock::now() - e->cuando > kVidaConteo) return std::nullopt;
  return e->n;
}

void MemoListas::guardarConteo(const std::string& clave, std::int64_t marca, std::int64_t n) {
  std::lock_guard lk(mu_);
  Entrada& e = poner(clave, marca);
  e.n = n;
  e.cuando = std::chrono::steady_clock::now();
}

std::optional<std::pair<std::int64_t, std::int64_t>> MemoListas::ancla(const std::string& lista, std::int64_t marca,
                                                                       std::int64_t inicio) {
  std::lock_guard lk(mu_);
  const Entrada* e = buscar(lista, marca);
  if (!e) return std::nullopt;
  auto it = e->lugares.upper_bound(inicio);
  if (it == e->lugares.begin()) return std::nullopt;
  --it;
  return *it;
}

std::optional<std::pair<std::int64_t, std::int64_t>> MemoListas::anclaCercana(const std::string& lista,
                                                                              std::int64_t marca, std::int64_t inicio) {
  std::lock_guard lk(mu_);
  const Entrada* e = buscar(lista, marca);
  if (!e) return std::nullopt;
  auto despues = e->lugares.lower_bound(inicio);
  std::optional<std::pair<std::int64_t, std::int64_t>> antes;
  if (despues != e->lugares.end() && despues->first == inicio) return *despues;
  if (despues != e->lugares.begin()) antes = *std::prev(despues);
  if (despues == e->lugares.end()) return antes;
  if (antes && inicio - antes->first <= despues->first - inicio) return antes;
  return *despues;
}

void MemoListas::guardarAncla(const std::string& lista, std::int64_t marca, std::int64_t lugar, std::int64_t valor) {
  std::lock_guard lk(mu_);
  Entrada& e = poner(lista, marca);
  // Full: the place farthest from this one gives way.
  if (e.lugares.size() >= kLugares && !e.lugares.contains(lugar)) {
    auto lejos = std::abs(e.lugares.begin()->first - lugar) > std::abs(e.lugares.rbegin()->first - lugar)
                     ? e.lugares.begin()
                     : std::prev(e.lugares.end());
    e.lugares.erase(lejos);
  }
  e.lugares[lugar] = valor;
}

std::int64_t largoDeTabla(std::string_view texto) {
  const std::int64_t len = enteroDeTexto(texto);
  return len >= 1 && len <= kLargoMaximoTabla ? len : 10;
}

ParametrosTabla leerParametrosTabla(http::Request& r) {
  ParametrosTabla p;
  p.draw = enteroDeTexto(r.formValue("draw"));
  p.start = std::max<std::int64_t>(0, enteroDeTexto(r.formValue("start")));
  p.length = largoDeTabla(r.formValue("length"));
  p.search = trim(r.formValue("search[value]"));
  p.memo = r.context<MemoListas>(kContextoListas);
  if (p.memo)
    if (auto sc = scopeOf(r)) p.empresa = sc->tenant;
  return p;
}

namespace {

// The number of rows the database keeps for a table, with the mark every
// insert and delete moves; and, where the table keeps one, the mark only
// what can move its rows counted from the oldest key moves (a delete, an
// insert below the largest key, a key changed), which a new row at the end
// leaves alone. None for a table it does not keep.
struct Guardado {
  std::int64_t n = 0, marca = 0;
  std::optional<std::int64_t> movidas = std::nullopt;
};
std::optional<Guardado> conteoGuardado(db::Executor& q, std::string_view tabla) {
  if (tabla.empty()) return std::nullopt;
  const std::string nombre(tabla.substr(0, tabla.find(' ')));
  auto f = q.queryRow("SELECT n, cambios, movidas FROM dashboard_conteo WHERE tabla = ?", {nombre});
  if (f && *f)
    return Guardado{(**f)[0].integer(), (**f)[1].integer(),
                    (**f)[2].isNull() ? std::nullopt : std::optional<std::int64_t>((**f)[2].integer())};
  if (f) return std::nullopt;
  // A database from before the second mark: the first alone.
  f = q.queryRow("SELECT n, cambios FROM dashboard_conteo WHERE tabla = ?", {nombre});
  if (!f || !*f) return std::nullopt;
  return Guardado{(**f)[0].integer(), (**f)[1].integer()};
}

// Where a list's places are kept from. A list sorted by its key newest
// first whose table keeps the second mark counts its kept places from its
// end (place − rows), so a new row at the top, which shifts every place by
// one, leaves each kept place naming the same row; any other list counts
// from its start under the first mark.
struct Anclaje {
  std::int64_t marca = 0, desplazamiento = 0;
};
Anclaje anclajeDe(const ConsultaTabla& c, const Guardado& g) {
  if (g.movidas && c.orden == c.clave + " DESC") return {*g.movidas, g.n};
  if (g.movidas && (c.orden == c.clave || c.orden == c.clave + " ASC")) return {*g.movidas, 0};
  return {g.marca, 0};
}

// A statement with its bound values as one text (each value with its kind).
std::string claveDeConsulta(const ParametrosTabla& p, std::string_view sql, const db::Args& args) {
  std::string k = p.empresa;
  k += '\x1f';
  k += sql;
  for (const auto& a : args) {
    k += '\x1f';
    k += static_cast<char>('0' + a.raw().index());
    k += a.text();
  }
  return k;
}

// A page found on the key: the rows of [start, start + length) in the
// list's order, read from the nearest place whose key is known.
struct PorClave {
  std::string sql;
  db::Args args;
};
std::optional<PorClave> paginaPorClave(const ParametrosTabla& p, const ConsultaTabla& c, const Guardado& g,
                                       const std::string& lista) {
  bool desc;
  if (c.orden == c.clave + " DESC")
    desc = true;
  else if (c.orden == c.clave || c.orden == c.clave + " ASC")
    desc = false;
  else
    return std::nullopt;
  const std::size_t punto = c.clave.find('.');
  const std::string nombre = c.tabla.substr(0, c.tabla.find(' '));
  const std::string base = punto == std::string::npos ? nombre : nombre + " " + c.clave.substr(0, punto);
  const std::string dir = desc ? " DESC" : " ASC", inversa = desc ? " ASC" : " DESC";
  // Rows from the bound on, in the list's order and in the other one.
  const std::string hasta = desc ? " <= " : " >= ", desdeFin = desc ? " >= " : " <= ";
  const std::string cols = "SELECT " + c.clave + " AS kovra_clave, " + c.columnas + c.desde;
  const std::int64_t t = p.start, L = p.length, T = g.n;
  // The key of the row the bound count of places after the anchor's key (or
  // after the list's first row), in the list's order: only keys are stepped.
  auto pasoEnClave = [&](bool conAncla) {
    return "(SELECT " + c.clave + " FROM " + base + (conAncla ? " WHERE " + c.clave + hasta + "?" : std::string()) +
           " ORDER BY " + c.clave + dir + " LIMIT 1 OFFSET ?)";
  };
  // An anchor after the page (its row moved down by rows added at the top)
  // is stepped back from, in the other order.
  auto pasoAtras = "(SELECT " + c.clave + " FROM " + base + " WHERE " + c.clave + desdeFin + "? ORDER BY " + c.clave +
                   inversa + " LIMIT 1 OFFSET ?)";
  std::int64_t pasos = t;
  std::optional<std::pair<std::int64_t, std::int64_t>> a;
  const Anclaje an = anclajeDe(c, g);
  if (p.memo) a = p.memo->anclaCercana(lista, an.marca, t - an.desplazamiento);
  if (a) a->first += an.desplazamiento;
  const bool atras = a && a->first > t;
  if (a && std::abs(t - a->first) < pasos) pasos = std::abs(t - a->first);
  if (t >= T) return PorClave{cols + " WHERE 0 ORDER BY " + c.orden, {}};  // past the end
  const std::int64_t finales = std::max<std::int64_t>(0, T - t - L);
  if (finales < pasos) {
    // From the end: the page's rows are the first of the list read
    // backwards from the row `T - t - L` places before its end.
    std::string dentro = T - t - L >= 0 ? cols + " WHERE " + c.clave + desdeFin + "(SELECT " + c.clave + " FROM " +
                                              base + " ORDER BY " + c.clave + inversa + " LIMIT 1 OFFSET ?)" +
                                              " ORDER BY " + c.clave + inversa + " LIMIT ?"
                                        : cols + " ORDER BY " + c.clave + inversa + " LIMIT ?";
    db::Args args;
    if (T - t - L >= 0) args.emplace_back(T - t - L);
    args.emplace_back(std::min(L, T - t));
    return PorClave{"SELECT * FROM (" + dentro + ") ORDER BY kovra_clave" + dir, std::move(args)};
  }
  if (atras && pasos == a->first - t)
    return PorClave{cols + " WHERE " + c.clave + hasta + pasoAtras + " ORDER BY " + c.orden + " LIMIT ?",
                    {a->second, pasos, L}};
  if (a && !atras && pasos == t - a->first)
    return PorClave{cols + " WHERE " + c.clave + hasta + pasoEnClave(true) + " ORDER BY " + c.orden + " LIMIT ?",
                    {a->second, pasos, L}};
  return PorClave{cols + " WHERE " + c.clave + hasta + pasoEnClave(false) + " ORDER BY " + c.orden + " LIMIT ?",
                  {pasos, L}};
}

}  // namespace

Result<PaginaTabla> leerPaginaTabla(db::Executor& q, const ParametrosTabla& p, const ConsultaTabla& c,
                                    const ColumnasDePagina& sobrePagina) {
  PaginaTabla pg;
  const std::optional<Guardado> guardado = conteoGuardado(q, c.tabla);
  auto totalDeTabla = [&]() -> Result<std::int64_t> {
    if (guardado) return guardado->n;
    ASSIGN_OR_RETURN(auto total, q.scalar("SELECT COUNT(*) FROM " + c.tabla));
    return total ? total->integer() : 0;
  };
  const bool todaLaTabla = c.where.empty() && (c.cadaFilaUnaVez || c.desde == " FROM " + c.tabla);
  if (c.tabla.empty()) {
    ASSIGN_OR_RETURN(auto n, q.scalar("SELECT COUNT(*)" + c.desde + c.where, c.filtro));
    if (n) pg.filtrados = n->integer();
    pg.total = pg.filtrados;
  } else if (todaLaTabla) {
    ASSIGN_OR_RETURN(pg.total, totalDeTabla());
    pg.filtrados = pg.total;
  } else if (guardado) {
    // The filter's count once, reused by its next pages while no row is
    // added or removed.
    ASSIGN_OR_RETURN(pg.total, totalDeTabla());
    const std::string sql = "SELECT COUNT(*)" + c.desde + c.where;
    const std::string clave = p.memo ? claveDeConsulta(p, sql, c.filtro) : std::string();
    if (auto n = p.memo ? p.memo->conteo(clave, guardado->marca) : std::nullopt) {
      pg.filtrados = *n;
    } else {
      ASSIGN_OR_RETURN(auto f, q.scalar(sql, c.filtro));
      if (f) pg.filtrados = f->integer();
      if (p.memo) p.memo->guardarConteo(clave, guardado->marca, pg.filtrados);
    }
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
  // Paging figures are bound like any value: one statement text per list,
  // whatever page is asked (the translation and statement caches keep it).
  std::string sql;
  db::Args args = c.filtro;
  const bool porClave = !c.clave.empty() && todaLaTabla && guardado;
  const std::string lista =
      porClave ? claveDeConsulta(p, c.tabla + " " + c.orden + (guardado->movidas ? " movidas" : ""), {})
               : std::string();
  std::optional<PorClave> pc;
  if (porClave && p.start > 0) pc = paginaPorClave(p, c, *guardado, lista);
  if (pc) {
    sql = std::move(pc->sql);
    args = std::move(pc->args);
  } else {
    sql = "SELECT " + (porClave ? c.clave + " AS kovra_clave, " : std::string()) + c.columnas + c.desde + c.where +
          " ORDER BY " + c.orden + " LIMIT ? OFFSET ?";
    args.emplace_back(p.length);
    args.emplace_back(p.start);
  }
  if (!sobrePagina.columnas.empty())
    sql = "SELECT p.*, " + sobrePagina.columnas + " FROM (" + sql + ") p ORDER BY " + sobrePagina.orden;
  ASSIGN_OR_RETURN(pg.filas, q.query(sql, args));
  // Where this page begins and ends, for the pages read after it.
  if (porClave && p.memo && !pg.filas.rows.empty()) {
    const Anclaje an = anclajeDe(c, *guardado);
    p.memo->guardarAncla(lista, an.marca, p.start - an.desplazamiento, pg.filas.rows.front()["kovra_clave"].integer());
    p.memo->guardarAncla(lista, an.marca,
                         p.start + static_cast<std::int64_t>(pg.filas.rows.size()) - 1 - an.desplazamiento,
                         pg.filas.rows.back()["kovra_clave"].integer());
  }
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

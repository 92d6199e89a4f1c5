// Long report pages (a book of every movement, a year of taxes, the whole
// catalogue's stock) show their rows a page at a time, while their totals
// stay those of everything the filter selects: a page then costs the
// memory of its own rows, never that of the whole history or catalogue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "lib/http/request.h"

namespace kovra::web {

constexpr std::int64_t kFilasPorPagina = 500;

// The page the request asks for ("pagina"): 1 when absent or not a whole
// number of at least 1.
std::int64_t paginaPedida(http::Request& r);

// The rows of a long answer numbered as they are read: those of the page
// asked for are kept, the others only counted.
struct VentanaFilas {
  explicit VentanaFilas(std::int64_t pagina)
      : desde((pagina - 1) * kFilasPorPagina), hasta(pagina * kFilasPorPagina) {}
  std::int64_t desde, hasta;  // the page's rows: [desde, hasta)
  std::int64_t n = 0;         // rows numbered so far
  bool enVentana() const { return n >= desde && n < hasta; }
  // The pages of `n` rows (1 when there are none).
  std::int64_t paginas() const { return std::max<std::int64_t>(1, (n + kFilasPorPagina - 1) / kFilasPorPagina); }
};

// `ruta` with the filters that have a value, escaped: "/reports/tax?from=2026-01-01&".
std::string rutaConFiltros(std::string_view ruta,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> filtros);

// The pager's figures on a page's data: "Pagina", "Paginas", and the links
// "Anterior" and "Siguiente" (`base` from rutaConFiltros, pagina=N added).
void paginar(nlohmann::json& data, const std::string& base, std::int64_t pagina, std::int64_t paginas);

}  // namespace kovra::web

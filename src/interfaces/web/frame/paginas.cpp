#include "interfaces/web/frame/paginas.h"

#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "lib/http/url.h"

namespace kovra::web {

std::int64_t paginaPedida(http::Request& r) {
  auto n = enteroExacto(trim(r.formValue("pagina")));
  return n && *n >= 1 && *n < (std::int64_t{1} << 40) ? *n : 1;
}

std::string rutaConFiltros(std::string_view ruta,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> filtros) {
  std::string out(ruta);
  out += '?';
  for (const auto& [clave, valor] : filtros) {
    if (valor.empty()) continue;
    out += clave;
    out += '=';
    out += http::queryEscape(valor);
    out += '&';
  }
  return out;
}

void paginar(nlohmann::json& data, const std::string& base, std::int64_t pagina, std::int64_t paginas) {
  data["Pagina"] = pagina;
  data["Paginas"] = paginas;
  if (pagina > 1) data["Anterior"] = base + "pagina=" + std::to_string(std::min(pagina - 1, paginas));
  if (pagina < paginas) data["Siguiente"] = base + "pagina=" + std::to_string(pagina + 1);
}

}  // namespace kovra::web

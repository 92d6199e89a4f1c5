#include "interfaces/web/inventory/comun.h"

#include <charconv>
#include <cmath>

#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web::inv {

std::optional<std::int64_t> entero(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::int64_t v = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  bool digito = false, punto = false;
  for (std::size_t k = i; k < text.size(); ++k) {
    char c = text[k];
    if (c >= '0' && c <= '9') {
      digito = true;
    } else if (c == '.' && !punto) {
      punto = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digito) return std::nullopt;
  double v = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Paginacion paginacion(http::Request& r) {
  Paginacion p;
  p.draw = entero(trim(r.formValue("draw"))).value_or(0);
  p.start = entero(trim(r.formValue("start"))).value_or(0);
  std::int64_t len = entero(trim(r.formValue("length"))).value_or(0);
  p.length = (len >= 1 && len <= 1000) ? len : 10;
  return p;
}

bool utf8Valido(std::string_view s) { return esUtf8Valido(s); }

bool formularioUtf8(http::Request& r) {
  for (const auto& [k, vs] : r.form().map())
    for (const auto& v : vs)
      if (!utf8Valido(v)) return false;
  return true;
}

std::string enPosicion(const std::vector<std::string>& valores, std::size_t i) {
  return i < valores.size() ? valores[i] : std::string();
}

bool cantidadLegible(std::string_view qty) {
  if (qty.empty()) return true;
  std::string sinComas;
  for (char c : qty)
    if (c != ',') sinComas += c;
  return decimal(sinComas).has_value();
}

}  // namespace kovra::web::inv

#include "interfaces/web/ledger/texto.h"

#include <fmt/format.h>

#include "lib/core/utf8.h"

namespace kovra::web::ledger {

std::optional<std::string> problemaDeTexto(std::string_view campo, std::string_view valor, std::size_t max) {
  const std::optional<std::size_t> n = caracteresUtf8(valor);
  if (!n) return fmt::format("{}: el texto no es UTF-8 válido", campo);
  if (*n > max) return fmt::format("{}: admite a lo sumo {} caracteres", campo, max);
  return std::nullopt;
}

std::optional<long long> enteroEstricto(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size() || s.size() - i > 18) return std::nullopt;
  long long n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return neg ? -n : n;
}

}  // namespace kovra::web::ledger

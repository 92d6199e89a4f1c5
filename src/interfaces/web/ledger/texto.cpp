#include "interfaces/web/ledger/texto.h"

#include <fmt/format.h>

#include "lib/core/utf8.h"

namespace kovra::web::ledger {

bool utf8Valido(std::string_view s) { return esUtf8Valido(s); }

std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::string> problemaDeTexto(std::string_view campo, std::string_view valor, std::size_t max) {
  if (!utf8Valido(valor)) return fmt::format("{}: el texto no es UTF-8 válido", campo);
  if (caracteres(valor) > max) return fmt::format("{}: admite a lo sumo {} caracteres", campo, max);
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

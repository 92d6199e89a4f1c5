#include "lib/core/text.h"

#include <charconv>
#include <cstdint>

namespace kovra {

std::string_view trimView(std::string_view s, std::string_view blancos) {
  auto b = s.find_first_not_of(blancos);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blancos);
  return s.substr(b, e - b + 1);
}

std::optional<std::int64_t> enteroExacto(std::string_view t) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

EnteroInicial enteroInicial(std::string_view t, int base) {
  EnteroInicial r;
  std::size_t i = 0;
  while (i < t.size() && kBlancos.find(t[i]) != std::string_view::npos) ++i;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  auto hex = [&](std::size_t k) {
    if (k >= t.size()) return false;
    const char c = t[k];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // "0x" counts only with a hexadecimal digit after it; else the 0 alone
  // is the number and reading stops at the x.
  const bool prefijo = i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') && hex(i + 2);
  if ((base == 0 || base == 16) && prefijo) i += 2, base = 16;
  else if (base == 0) base = i < t.size() && t[i] == '0' ? 8 : 10;
  std::uint64_t magnitud = 0;
  const char* inicio = t.data() + i;
  auto [p, ec] = std::from_chars(inicio, t.data() + t.size(), magnitud, base);
  if (p == inicio) return r;
  r.fin = static_cast<std::size_t>(p - t.data());
  constexpr std::uint64_t kTope = std::uint64_t{1} << 63;  // |INT64_MIN|
  if (ec == std::errc::result_out_of_range || magnitud > (negativo ? kTope : kTope - 1)) {
    r.desborde = true;
    r.valor = negativo ? INT64_MIN : INT64_MAX;
  } else {
    r.valor = negativo ? static_cast<std::int64_t>(0 - magnitud) : static_cast<std::int64_t>(magnitud);
  }
  return r;
}

std::int64_t naturalOCero(std::string_view t) {
  t = trimView(t);
  if (t.empty() || t.size() > 18) return 0;
  std::int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string lowerAscii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

std::string upperAscii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return o;
}

std::string primeraMayuscula(std::string_view s) {
  std::string o(s);
  if (o.empty()) return o;
  const auto c = static_cast<unsigned char>(o[0]);
  if (c >= 'a' && c <= 'z') {
    o[0] = static_cast<char>(c - 'a' + 'A');
  } else if (c == 0xC3 && o.size() > 1) {
    // U+00E0..U+00FE (à..þ, but not ÷ U+00F7) are C3 A0..BE; their capitals are 0x20 lower.
    const auto d = static_cast<unsigned char>(o[1]);
    if (d >= 0xA0 && d <= 0xBE && d != 0xB7) o[1] = static_cast<char>(d - 0x20);
  }
  return o;
}

std::string hexLower(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace kovra

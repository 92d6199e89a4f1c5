#include "lib/core/text.h"

#include <charconv>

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

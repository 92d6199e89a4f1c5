#include "lib/core/utf8.h"

#include <utf8proc.h>

namespace kovra {

std::optional<CaracterUtf8> caracterUtf8(std::string_view s) {
  if (s.empty()) return std::nullopt;
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
  if (n <= 0 || cp < 0) return std::nullopt;
  return CaracterUtf8{static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::optional<std::size_t> caracteresUtf8(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    // Plain ASCII, most of any text, needs no decoder call.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto c = caracterUtf8(s.substr(i));
    if (!c) return std::nullopt;
    i += c->largo;
  }
  return n;
}

bool esUtf8Valido(std::string_view s) { return caracteresUtf8(s).has_value(); }

std::size_t contarCaracteres(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void agregarUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF) return;
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace kovra

// Small text helpers every layer needs: trimming blanks, ASCII lower case and
// lower-case hexadecimal. Byte-oriented on purpose: they never look inside
// UTF-8 sequences, so accented text passes through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// The blanks C's isspace accepts: space, tab, CR, LF, vertical tab, form feed.
inline constexpr std::string_view kBlancos = " \t\r\n\v\f";
// The blanks a single form field or header line is trimmed of.
inline constexpr std::string_view kBlancosLinea = " \t\r\n";

// `s` without the leading and trailing bytes listed in `blancos`; "" when
// nothing else is left.
std::string_view trimView(std::string_view s, std::string_view blancos = kBlancos);
// The same as an owned text.
// The whole text as a decimal integer (an optional leading '-'), nothing
// before or after it; nullopt for anything else, overflow included. Callers
// trim or allow a '+' themselves where their input may carry one.
std::optional<std::int64_t> enteroExacto(std::string_view t);
// The integer at the start of `t` as C's strtoll reads it: leading blanks
// (kBlancos), an optional '+' or '-', then every digit of `base` that
// follows (base 0: "0x" or "0X" and hexadecimal digits, else a leading 0 for
// octal, else decimal), stopping at the first byte that is not one. For a
// caller that replaces a strtol-family call and must keep what it accepted.
struct EnteroInicial {
  std::int64_t valor = 0;  // 0 when no digit was read
  std::size_t fin = 0;     // offset just past the last digit; 0 when none was read
  bool desborde = false;   // beyond 64 bits: valor is the limit of the sign
  // The digits end the text and fit (strtoll's `*end == '\0'` with errno 0;
  // an empty text passes as 0, as it does there).
  bool todo(std::string_view t) const { return fin == t.size() && !desborde; }
};
EnteroInicial enteroInicial(std::string_view t, int base = 10);
// The trimmed text as a whole number of up to 18 decimal digits (no sign);
// 0 for anything else: a reference field that is not a plain id reads as
// none.
std::int64_t naturalOCero(std::string_view t);

inline std::string trim(std::string_view s, std::string_view blancos = kBlancos) {
  return std::string(trimView(s, blancos));
}

// `s` with A-Z turned into a-z (or a-z into A-Z); every other byte is kept.
std::string lowerAscii(std::string_view s);
std::string upperAscii(std::string_view s);

// A message shown alone, with its first letter in capital: messages are
// sentences written to follow a prefix ("el precio «x» no es un número");
// a-z and the Spanish letters with accents (á é í ó ú ü ñ, two bytes of
// UTF-8) are raised; anything else is kept as it is.
std::string primeraMayuscula(std::string_view s);

// Whether `a` and `b` are the same text but for the case of A-Z.
inline bool igualSinCasoAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Each byte as two lower-case hexadecimal digits ("\x01\xab" → "01ab").
std::string hexLower(const unsigned char* bytes, std::size_t n);
inline std::string hexLower(std::string_view bytes) {
  return hexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace kovra

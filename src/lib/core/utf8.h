// UTF-8 as every layer reads and writes it, through utf8proc: a well-formed
// sequence is the shortest form of a code point up to U+10FFFF that is not
// a surrogate. Callers decide what a malformed byte becomes (refused,
// escaped, U+FFFD); these functions only say where it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

struct CaracterUtf8 {
  char32_t cp = 0;
  std::size_t largo = 0;  // bytes of the sequence, 1 to 4
};

// The character that begins `s`; nullopt when `s` is empty or does not begin
// with a well-formed sequence (a stray or cut byte, an overlong form, a
// surrogate, a value past U+10FFFF).
std::optional<CaracterUtf8> caracterUtf8(std::string_view s);

// Whether all of `s` is well-formed UTF-8.
bool esUtf8Valido(std::string_view s);

// The number of characters of `s`, or nullopt when it is not well formed.
std::optional<std::size_t> caracteresUtf8(std::string_view s);

// The characters of `s` as a length limit counts them: every byte that does
// not continue a sequence, so a malformed text is still counted, byte by
// stray byte, never refused.
std::size_t contarCaracteres(std::string_view s);

// Appends the bytes of `cp`: one to four for 0..U+10FFFF (a surrogate gets
// its three-byte form, as a code point read from a numeric escape would),
// nothing for a value past U+10FFFF.
void agregarUtf8(std::string& out, char32_t cp);

}  // namespace kovra

// The pure parts of the offline till API: the contingency reference and the
// offline number of a till's fiscal number, the date of a sale as the till
// wrote it, the times of its shifts, and the slugs and keys derived from a
// till's or a branch's name.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::pos {

// The letters A to Z and digits 0 to 9 of the trimmed, upper-cased text.
std::string soloAlfanumerico(std::string_view t);
// The digits 0 to 9 of the text, in their order.
std::string soloDigitos(std::string_view t);
// The first text whose trimmed form is not empty, trimmed; empty when none.
std::string firstNonEmpty(std::initializer_list<std::string_view> xs);
// The digits of the trimmed text as a number when there are 1 to 12 of
// them, else 0.
std::int64_t digitosDeNumero(std::string_view t);

// "CONT-" + the last 6 characters of the terminal's letters and digits
// ("POS" when none) + "-" + the last 8 of the fiscal number's (else the
// local id's; "0" when none), at most 20 bytes; and the digits of the fiscal
// number as a number (0 when none, the largest 64-bit value when they
// exceed it).
struct RefContingencia {
  std::string referencia;
  std::int64_t numero = 0;
};
RefContingencia ContingenciaRef(std::string_view terminal, std::string_view fiscal, std::string_view local);

// The date-time of a sale at the till: RFC 3339 (fractional seconds
// accepted) or "YYYY-MM-DD HH:MM:SS", given back as "YYYY-MM-DD HH:MM:SS"
// in the offset the till wrote (not converted); nullopt when unreadable (a
// bare date too).
std::optional<std::string> fechaDeTerminal(std::string_view t);

// A shift's time: RFC 3339 with or without fractional seconds, "YYYY-MM-DD
// HH:MM:SS", the same with "T", or a bare date; forms without a zone are
// UTC. Nullopt when no form reads.
std::optional<std::time_t> posParseTime(std::string_view texto);

// The slug of a branch or till name: lower case, Spanish accented vowels
// and ñ plain, blanks, hyphens and underscores one hyphen each, other signs
// dropped, hyphens trimmed at both ends (inner runs kept); "sucursal" when
// nothing is left.
std::string slugSucursal(std::string_view texto);

// The warehouse key of a terminal's cash sessions: the trimmed id when it
// has 1 to 30 bytes, "POS" when blank, else its first 23 bytes, "-" and 6
// hexadecimal digits of its SHA-256 (30 bytes).
std::string posCashWarehouse(std::string_view terminal);

}  // namespace kovra::pos

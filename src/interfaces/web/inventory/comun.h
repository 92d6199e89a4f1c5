// Small helpers shared by the files of the inventory module (not part of
// its contract): strict number parsing of form values, the list protocol's
// paging values and the checks every line form makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/request.h"

namespace kovra::web::inv {

// A whole base-10 number (optional sign) and nothing else; nullopt otherwise.
std::optional<std::int64_t> entero(std::string_view text);
// A decimal number in plain notation (optional sign, digits, one point) and
// nothing else; nullopt otherwise (also for NaN, infinities and exponents).
std::optional<double> decimal(std::string_view text);

// "draw", "start" and "length" of the list protocol: unreadable values are 0;
// a length outside 1..1000 pages by 10.
struct Paginacion {
  std::int64_t draw = 0, start = 0, length = 10;
};
Paginacion paginacion(http::Request& r);

// Whether `s` is valid UTF-8 (form texts that are not are refused).
bool utf8Valido(std::string_view s);
// Whether every value of the parsed form is valid UTF-8.
bool formularioUtf8(http::Request& r);

// The value at position `i` of a repeated form field, "" past its end.
std::string enPosicion(const std::vector<std::string>& valores, std::size_t i);
// Whether a quantity typed on a line reads as a plain decimal once its
// thousands commas are dropped; a blank one does (it counts 0).
bool cantidadLegible(std::string_view qty);

}  // namespace kovra::web::inv

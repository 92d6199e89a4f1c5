// Small helpers shared by the files of the inventory module (not part of
// its contract): strict number parsing of form values and the list
// protocol's paging values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kovra::web::inv

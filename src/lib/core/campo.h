// The one rule of a text or a number typed into any door (a page's form, the
// JSON API, the import, a till): what a field may hold, and the reason given
// when it does not. Every check names the field and says what was wrong.
//
//   - text is well-formed UTF-8;
//   - no control character: C0 (but tab, line feed and carriage return in a
//     field of several lines), DEL, C1, and the marks that reorder text on
//     screen (U+202A..U+202E, U+2066..U+2069), which can make a name read as
//     something else;
//   - a field of one line (a name, a code) holds no invisible format
//     character either (Unicode category Cf: U+FEFF, U+200B, U+00AD…);
//   - no more characters than the field's limit: an over-long text is
//     refused with its limit, never cut;
//   - a number within the field's range, finite.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/core/error.h"

namespace kovra {

// The first character that no field of the given kind may hold, or nullopt
// (also for malformed UTF-8, which esUtf8Valido tells apart).
std::optional<char32_t> caracterDeControl(std::string_view valor, bool multilinea);

// Whether a field holds one line by its name, as a form or a JSON body names
// it: a name or a code ("name", "category_name", "HeadName", "code",
// "HeadCode", "barcode"), a label, a title, a SKU or a RIF. The request
// chain applies the one-line rule to every such field at every door; a door
// checks its other one-line fields itself.
bool campoDeUnaLinea(std::string_view campo);

// The text rule above, for the field named `campo` (as the form or the JSON
// names it). Validation errors, status 400.
[[nodiscard]] Status revisarTexto(std::string_view campo, std::string_view valor, std::size_t maximo,
                                  bool multilinea = false);

// The number of the field within [minimo, maximo]. Validation error, 400.
[[nodiscard]] Status revisarNumero(std::string_view campo, double valor, double minimo, double maximo);

}  // namespace kovra

// Checks of typed text shared by the ledger's forms: valid UTF-8 and a
// length in characters, so a field is refused with a clear message before it
// reaches a column it would not fit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::web::ledger {

// nullopt when the field is valid UTF-8 of at most `max` characters, else the
// Spanish message naming the field.
std::optional<std::string> problemaDeTexto(std::string_view campo, std::string_view valor, std::size_t max);
// A whole decimal integer (optional sign), without blanks around it.
std::optional<long long> enteroEstricto(std::string_view s);

}  // namespace kovra::web::ledger

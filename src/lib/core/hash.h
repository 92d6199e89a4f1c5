// SHA-256 as lower-case hex, the one digest the system stores (audit
// chain, migration checksums, command keys, tokens).
#pragma once

#include <string>
#include <string_view>

namespace kovra {

std::string sha256Hex(std::string_view data);

}  // namespace kovra

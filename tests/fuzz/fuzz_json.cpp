// JSON text from outside: the depth-bounded parse, then the wire encoder on
// whatever parsed (any depth it lets through must encode), and the scan
// that decides the depth agrees with the parse.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = kovra::json::parse(text);
  if (j) {
    (void)kovra::json::tryEncode(*j);
    (void)kovra::json::encode(*j, {.escapeHTML = false, .trailingNewline = true});
  }
  auto o = kovra::json::parseOrdered(text, 8);
  if (o) (void)kovra::json::encode(*o);
  (void)kovra::json::encodeString(text);
  return 0;
}

// The request reader as the transport runs it, on raw bytes from the
// socket: line, headers and framing rules, then the body.
#include <cstdint>
#include <string_view>

#include "lib/http/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Several requests may follow one another on a connection.
  for (int i = 0; i < 4 && !in.empty(); ++i) {
    kovra::http::WireRequest w;
    std::size_t used = 0;
    if (!kovra::http::readWireRequest(in, w, used, 64u << 10, 1u << 20) || used == 0) break;
    in.remove_prefix(used);
  }
  return 0;
}

// Compressed bytes from outside: inflating them must fail cleanly, and
// what deflates must inflate back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/http/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kovra::http::gunzipBytes(in);
  auto back = kovra::http::gunzipBytes(kovra::http::gzipBytes(in));
  if (!back || *back != in) std::abort();
  return 0;
}

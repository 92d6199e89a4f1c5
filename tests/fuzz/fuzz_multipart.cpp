// The multipart reader and the media-type parser on their own: the input
// is a Content-Type line, a NUL, then the body.
#include <cstdint>
#include <string_view>

#include "lib/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nul = in.find('\0');
  std::string_view ct = nul == std::string_view::npos ? in : in.substr(0, nul);
  std::string_view body = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto mt = kovra::http::parseMediaType(ct);
  std::string boundary = "b";
  if (mt) {
    if (auto it = mt->params.find("boundary"); it != mt->params.end()) boundary = it->second;
  }
  (void)kovra::http::parseMultipart(body, boundary, 1u << 20);
  return 0;
}

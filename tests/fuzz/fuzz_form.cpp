// A request's form as a handler reads it: the first byte picks the content
// type, the rest is split into the target and the body at the first NUL.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/http/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kTypes[] = {"application/x-www-form-urlencoded", "multipart/form-data; boundary=b",
                                 "multipart/form-data; boundary=\"x y\"", "text/plain"};
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto nul = in.find('\0');
  std::string target = "/f?";
  std::string_view body = in;
  if (nul != std::string_view::npos) {
    target += std::string(in.substr(0, nul));
    body = in.substr(nul + 1);
  }
  kovra::http::Request r("POST", target, std::string(body));
  r.headers().set("Content-Type", kTypes[data[0] % 4]);
  r.headers().add("Cookie", std::string(in.substr(0, std::min<std::size_t>(in.size(), 256))));
  (void)r.parseMultipartForm(1u << 20);
  (void)r.formValue("a");
  (void)r.files();
  (void)r.query();
  (void)r.cookies();
  (void)r.badTextField();
  return 0;
}

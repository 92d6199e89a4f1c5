// The template engine: the input is template text, a NUL, then JSON data
// (parsed with the depth bound every entry point uses). Parse errors and
// execution errors are fine; crashes, hangs and leaks are not.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json/json.h"
#include "lib/template/template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nul = in.find('\0');
  std::string_view text = nul == std::string_view::npos ? in : in.substr(0, nul);
  nlohmann::json d = nlohmann::json::object();
  if (nul != std::string_view::npos) {
    if (auto j = kovra::json::parse(in.substr(nul + 1))) d = std::move(*j);
  }
  kovra::tmpl::SetBuilder b;
  if (!b.parse("page.html", text)) return 0;
  auto set = std::move(b).build();
  if (!set) return 0;
  std::string out;
  (void)set->execute(out, "page.html", d);
  return 0;
}

// Case-insensitive header lists.
#include "lib/http/headers.h"

#include <algorithm>

#include "lib/core/text.h"

namespace kovra::http {
namespace {

// A value never carries a line break or NUL to the wire: a handler that
// copies input into a header cannot start a new header line with it.
std::string sanitize(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) { return trimView(s, " \t"); }

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (igualSinCasoAscii(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return igualSinCasoAscii(e.first, name); });
}

std::vector<std::string> Headers::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_)
    if (igualSinCasoAscii(k, name)) out.push_back(v);
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Replace in place so the header keeps its position; drop later copies.
  bool done = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (igualSinCasoAscii(it->first, name)) {
      if (!done) {
        it->second = sanitize(value);
        done = true;
        ++it;
      } else {
        it = entries_.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!done) entries_.emplace_back(sanitize(name), sanitize(value));
}

void Headers::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(sanitize(name), sanitize(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return igualSinCasoAscii(e.first, name); });
}

}  // namespace kovra::http

// URL pieces the transport and the handlers share: query and path escaping,
// and `Values`, the multi-valued parameter map of query strings and forms.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::http {

// Ordered by name (byte order), each name with its values in arrival order.
// Lookups of absent names give "" / an empty list, never an error.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of `name`, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of `name` in arrival order (an empty list when absent).
  const std::vector<std::string>& all(std::string_view name) const;
  void add(std::string name, std::string value);
  void set(std::string name, std::string value);
  void del(std::string_view name);
  bool empty() const { return map_.empty(); }
  const Map& map() const { return map_; }
  // "a=1&b=x+y": names sorted, values query-escaped.
  std::string encode() const;

 private:
  Map map_;
};

// Parses "a=1&b=2"; '+' is a blank. Bad escapes or a ';' in a pair skip that
// pair and the first such problem is returned after the whole text is read,
// together with the pairs that were fine (`out` is filled either way).
[[nodiscard]] Status parseQuery(std::string_view raw, Values& out);
// Same, ignoring bad pairs (what a request's query lookups use).
Values parseQueryLenient(std::string_view raw);

std::string queryEscape(std::string_view s);
[[nodiscard]] Result<std::string> queryUnescape(std::string_view s);
// Escapes a text for use as one path segment ("/" is escaped too).
std::string pathEscape(std::string_view s);
// Unescapes %XX; '+' stays '+'.
[[nodiscard]] Result<std::string> pathUnescape(std::string_view s);

// The canonical form of a URL path: one leading "/", no "." or ".."
// segments, no doubled "/", the trailing "/" kept when there was one.
std::string cleanPath(std::string_view p);

}  // namespace kovra::http

// HTTP header lists: names compared without regard to case, several values
// per name kept in order. Used for request headers, response headers and the
// recorder alike.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::http {

// `s` without the spaces and tabs around it (a header value's optional
// white space).
std::string_view trimBlanks(std::string_view s);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
  // Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  // Entries in the order they were added. Values never hold CR, LF or NUL:
  // set/add replace them by blanks so no value can split a header line.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace kovra::http

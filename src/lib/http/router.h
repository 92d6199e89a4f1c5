// The route multiplexer. A pattern is a path, optionally preceded by an
// HTTP method and one blank ("GET /invoice/{id}"):
//   - "{name}" matches one path segment; "{name...}" (last only) the rest;
//   - a trailing "/" matches the whole subtree; "{$}" after it matches only
//     the path ending there ("/a/{$}" is "/a/" exactly);
//   - a pattern with a method answers that method only (GET also HEAD); one
//     without answers every method.
// A request goes to the most specific matching pattern, whatever the order
// of registration. Two patterns equally specific that overlap are refused
// when registered (the start fails). No match: 404 "404 page not found";
// the path matches only under other methods: 405 with Allow. A path that
// is not clean, or a subtree root without its trailing "/", is redirected
// (301) to the canonical form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/handler.h"

namespace kovra::http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers `pattern`. Errors: a malformed pattern, a pattern already
  // registered, or one that conflicts with an earlier one (both named).
  [[nodiscard]] Status handle(std::string_view pattern, Handler h);

  // What the router would do with a request.
  struct Match {
    enum class Kind { Found, NotFound, MethodNotAllowed, Redirect };
    Kind kind = Kind::NotFound;
    const Handler* handler = nullptr;  // Found only
    std::string pattern;               // Found: the pattern as registered
    std::vector<std::pair<std::string, std::string>> values;  // Found: {name} values
    std::string allow;                 // MethodNotAllowed: "GET, HEAD, POST"
    std::string location;              // Redirect: where to
  };
  Match find(const Request& r) const;

  // Dispatches: sets the pattern and the path values on the request and
  // calls the handler, or answers 404 / 405 / 301 itself.
  void serve(Request& r, Response& w) const;
  // A handler that dispatches through this router (which must outlive it).
  Handler handler() const;

  // Registered patterns in registration order.
  std::vector<std::string> patterns() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovra::http

// The page template engine: double-brace templates over JSON data, with every
// value escaped for the place in the HTML where it lands.
//
// Namespace kovra::tmpl. Use it in two steps:
//   1. SetBuilder b(setFuncs); b.parse("layout.html", text); b.parse("page.html", text);
//      auto set = std::move(b).build();   // immutable from here on
//   2. set->execute(buffer, "layout", data, &requestFuncs);
// A built Set is never changed, so any number of threads may execute it at
// once; request-bound functions travel with each execute call and are never
// stored in the set.
//
// Files parsed later replace the `define`s of earlier ones (a layout's empty
// "pagejs" gives way to the page's), except that a definition holding only
// blanks never replaces an existing one. The text of a file outside its
// `define`s forms a template named after the file.
//
// Function names are resolved when a template runs, not when it is parsed:
// the parser accepts any identifier in command position and execution looks it
// up in the call's function map, then in the set's, then among the built-ins;
// an unknown name is an execution error of the action that calls it. The
// built-in names (and, or, not, eq, ne, lt, le, gt, ge, len, index, slice,
// printf, print, println, html, js, urlquery, call) cannot be replaced.
// Page data holds no function values, so `call` takes a function's name:
// {{call "money" .Total}}.
//
// Values print as text: strings as they are, numbers in shortest form (100,
// 12.5), null (and so a missing field) as nothing, lists as [a b], objects as
// map[k:v]. Errors read "template: <file>:<line>: <problem>" for syntax and
// "template: <file>:<line>: executing "<name>" at <{{action}}>: <problem>"
// when running; a function's error keeps its kind as the cause.
//
// Escaping is decided once, when the set is built: each action learns whether
// it prints into HTML text, an attribute (quoted or not), a URL, a script, a
// style sheet and so on, and carries the escapers for that place. A value
// made with one of the safe* functions passes unescaped where its kind fits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"

namespace kovra::tmpl {

// Page data and the values functions take and return.
using Value = nlohmann::json;

// The arguments of one function call, borrowed from the running template
// (no copies are made to call a function).
class Args {
 public:
  Args(const Value* const* items, std::size_t n) : items_(items), n_(n) {}
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Value& operator[](std::size_t i) const { return *items_[i]; }

 private:
  const Value* const* items_;
  std::size_t n_;
};

// A template function. It may fail: the error stops the execution and is
// reported with the template, line and action that called it.
using Func = std::function<Result<Value>(const Args&)>;
using FuncMap = std::unordered_map<std::string, Func>;

// Kinds of trusted text that pass unescaped in their own context.
enum class Safe : unsigned char {
  HTML = 1,  // markup for HTML text
  URL,       // a URL whose scheme the author vouches for
  JS,        // a script expression
  Attr,      // attribute name/value pairs placed inside a tag
  CSS,       // a style declaration or value
};

// A trusted value of the given kind. It is a JSON binary value tagged with
// the kind, a form that parsed JSON text can never produce, so data cannot
// forge one. Elsewhere it behaves as its text.
Value makeSafe(Safe kind, std::string_view text);
Value safeHTML(std::string_view s);
Value safeURL(std::string_view s);
Value safeJS(std::string_view s);
Value safeHTMLAttr(std::string_view s);
Value safeCSS(std::string_view s);
// The kind of a safe value; 0 (no kind) for any other value.
int safeKind(const Value& v);

// Truth as templates see it: false, 0, "", [], {}, null and empty safe text
// are false; everything else is true.
bool truthy(const Value& v);

class Set;

// Collects the files of one set. Not thread-safe; build() hands back the
// immutable set.
class SetBuilder {
 public:
  // `funcs` are the set-level functions, shared by every execution.
  explicit SetBuilder(FuncMap funcs = {});
  ~SetBuilder();
  SetBuilder(SetBuilder&&) noexcept;
  SetBuilder& operator=(SetBuilder&&) noexcept;

  // Parses one file into the set. A syntax error names the file and line
  // ("template: page.html:12: unexpected {{end}}") and leaves the set as it
  // was before this call.
  [[nodiscard]] Status parse(std::string_view fileName, std::string_view text);

  // Decides the escaping of every template and freezes the set. Problems
  // found there (a value in an ambiguous URL, a `template` call of an unknown
  // name) belong to the templates that contain them and are reported when one
  // of those runs.
  std::shared_ptr<const Set> build() &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Set {
 public:
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Runs the template `name` with `data` as dot (and $), appending the
  // output to `out`. `funcs` (may be null) are this call's own functions;
  // they win over the set's of the same name. On error `out` is restored to
  // its length on entry, so no half page is left behind.
  [[nodiscard]] Status execute(std::string& out, std::string_view name, const Value& data,
                               const FuncMap* funcs = nullptr) const;

  bool has(std::string_view name) const;

  struct Impl;

 private:
  friend class SetBuilder;
  explicit Set(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovra::tmpl

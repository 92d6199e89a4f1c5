// Internals shared by the builder, the escaping pass and the executor: the
// compiled form of a template (the parsed tree plus the escaping decided for
// each action) and the text helpers that print JSON values.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/template/ast.h"
#include "lib/template/template.h"

namespace kovra::tmpl::detail {

// Escapers an action's output passes through, in order. The first one sees
// the value itself (a safe value may pass); the rest see plain text.
enum class Esc : unsigned char {
  Html,        // HTML text
  Rcdata,      // text of <textarea> and <title>: even safe HTML is escaped
  Attr,        // quoted attribute value
  Nospace,     // unquoted attribute value
  NameFilter,  // attribute name (or a name=value pair from a safe value)
  UrlFilter,   // start of a URL: only http, https and mailto schemes
  UrlNorm,     // inside a URL before its query: normalise without re-encoding
  UrlEsc,      // inside a URL query or fragment: percent-encode
  JsVal,       // script expression: a JSON literal
  JsStr,       // inside a script string
  JsTmpl,      // inside a script template literal
  JsRegexp,    // inside a script regular expression
  CssValue,    // style value: only harmless words
  CssEsc,      // inside a style string or url()
  Elide,       // inside a comment: nothing is printed
};

struct CTree;

// One node of a compiled template.
struct CNode {
  NodeKind kind = NodeKind::Text;
  const Node* src = nullptr;
  std::vector<Esc> escs;        // Action
  bool dropLast = false;        // Action: its final `html`/`urlquery` is covered by escs
  const CTree* target = nullptr;  // Template
  std::vector<CNode> body, elseBody;
};

// A template compiled for one starting context.
struct CTree {
  const Tree* tree = nullptr;
  std::vector<CNode> root;
  std::string error;  // an escaping problem: running this template fails with it
};

}  // namespace kovra::tmpl::detail

namespace kovra::tmpl {

struct Set::Impl {
  std::vector<std::shared_ptr<detail::Tree>> trees;            // keeps the trees alive
  std::map<std::string, const detail::Tree*, std::less<>> byName;
  FuncMap funcs;                                               // set-level functions
  std::vector<std::string> slotNames;                          // non-built-in function names
  std::vector<const Func*> slotFuncs;                          // set-level function of each slot
  std::unordered_map<std::string, int> slotByName;
  std::deque<detail::CTree> ctrees;                            // stable addresses
  std::map<std::string, const detail::CTree*, std::less<>> entries;
};

}  // namespace kovra::tmpl

namespace kovra::tmpl::detail {

// Escaping pass: compiles every template of `set` as an entry point in HTML
// text, and each `template` call in the context where it is made.
void compileSet(Set::Impl& set);

// Applies `escs` to `v` and appends the result.
void escapeInto(const std::vector<Esc>& escs, const json& v, std::string& out);

// ---- Printing values (value.cpp) ----

// The text of a value as templates print it: strings as they are, numbers in
// shortest form (100, 12.5), null as nothing, lists as [a b], objects as
// map[k:v].
void appendText(const json& v, std::string& out);
std::string toText(const json& v);
// Whether `v` holds lists and objects more than `limit` levels deep (walked
// with its own stack, so any depth is safe to ask about).
bool nestsDeeper(const json& v, int limit);
// The text of a string or safe value; false for any other value.
bool stringOf(const json& v, std::string_view& out);

void appendHtmlEscaped(std::string_view s, std::string& out);
void appendJsEscaped(std::string_view s, std::string& out);
void appendQueryEscaped(std::string_view s, std::string& out);

// Go-style formatting of `args` by `format` (%v %s %d %q %f %x %t %c %e %g ...).
std::string formatValues(std::string_view format, const std::vector<const json*>& args);
// print and println: operands joined as the fmt package joins them.
std::string printValues(const std::vector<const json*>& args, bool ln);

}  // namespace kovra::tmpl::detail

// The parsed form of templates: what the parser produces, the compiler
// reads and the executor walks. Internal to the engine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"

namespace kovra::tmpl::detail {

using json = nlohmann::json;

// Built-in functions, resolved when the set is built.
enum class Builtin : signed char {
  None = -1, And, Or, Not, Eq, Ne, Lt, Le, Gt, Ge, Len, Index, Slice,
  Printf, Print, Println, Html, Js, Urlquery, Call,
};
Builtin builtinByName(std::string_view name);

struct Pipe;

enum class ArgKind : unsigned char { Dot, Variable, Func, Pipe, Literal, Nil };

// One operand of a command. Dot, Variable and Pipe operands may be followed
// by a chain of field names: `.A.B`, `$x.A`, `(index . 0).Name`.
struct Arg {
  ArgKind kind = ArgKind::Dot;
  std::string name;                // variable ("$x") or function name
  std::vector<std::string> chain;  // field names applied in order
  json literal;                    // ArgKind::Literal
  std::unique_ptr<Pipe> pipe;      // ArgKind::Pipe
  Builtin builtin = Builtin::None;  // ArgKind::Func, filled when the set is built
  int slot = -1;                   // ArgKind::Func: index into the set's function names
};

struct Command {
  std::vector<Arg> args;
};

struct Pipe {
  std::vector<std::string> decls;  // variables declared ("$x") or assigned
  bool assign = false;             // `=` rather than `:=`
  std::vector<Command> cmds;
};

enum class NodeKind : unsigned char { Text, Action, If, Range, With, Template, Break, Continue };

struct Node;
using List = std::vector<std::unique_ptr<Node>>;

struct Node {
  NodeKind kind = NodeKind::Text;
  int line = 0;
  std::string text;             // Text: the text; Action: its source (for errors); Template: the callee
  std::unique_ptr<Pipe> pipe;   // Action, If, Range, With, Template (may be null for Template)
  List body, elseBody;          // If, Range, With
};

// One named template: a `define`, a `block` or the text of a file.
struct Tree {
  std::string name;
  std::string file;
  List root;
};

// Parses `text` of `file`. The first tree is the file's own text (named
// after the file); the others are its definitions in order of appearance.
[[nodiscard]] Result<std::vector<std::shared_ptr<Tree>>> parseFile(std::string_view file,
                                                                    std::string_view text);

// Whether a tree holds nothing but blanks (such a definition never replaces
// an existing one).
bool isEmptyTree(const Tree& t);

// Appends the UTF-8 bytes of code point `cp`; one outside 0..0x10FFFF
// becomes U+FFFD.
void appendUtf8(std::string& out, long long cp);

}  // namespace kovra::tmpl::detail

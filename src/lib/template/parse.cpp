// Parser of the double-brace syntax. A file is first cut into text and
// action items (trim markers and comments are settled there), then each
// action's words are read into the tree. Every error names the file and the
// line of the action at fault; bad input never throws out of here.
#include "lib/template/ast.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace kovra::tmpl::detail {

Builtin builtinByName(std::string_view n) {
  static const std::map<std::string_view, Builtin> kNames = {
      {"and", Builtin::And},       {"or", Builtin::Or},         {"not", Builtin::Not},
      {"eq", Builtin::Eq},         {"ne", Builtin::Ne},         {"lt", Builtin::Lt},
      {"le", Builtin::Le},         {"gt", Builtin::Gt},         {"ge", Builtin::Ge},
      {"len", Builtin::Len},       {"index", Builtin::Index},   {"slice", Builtin::Slice},
      {"printf", Builtin::Printf}, {"print", Builtin::Print},   {"println", Builtin::Println},
      {"html", Builtin::Html},     {"js", Builtin::Js},         {"urlquery", Builtin::Urlquery},
      {"call", Builtin::Call},
  };
  auto it = kNames.find(n);
  return it == kNames.end() ? Builtin::None : it->second;
}

bool isEmptyTree(const Tree& t) {
  for (const auto& n : t.root) {
    if (n->kind != NodeKind::Text) return false;
    for (char c : n->text)
      if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---- 1. Items: text and actions -------------------------------------------

struct Item {
  bool action = false;
  std::string_view text;  // the text, or the action's inside without delimiters and trim marks
  int line = 0;
};

int countLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Cuts the source into items. Trim marks need a blank beside them
// ("{{- " and " -}}"), so "{{-3}}" stays the number -3.
Result<std::vector<Item>> cutItems(std::string_view file, std::string_view src) {
  std::vector<Item> items;
  size_t pos = 0;
  int line = 1;
  bool trimNext = false;
  auto err = [&](int ln, std::string_view msg) {
    return failf("template: {}:{}: {}", file, ln, msg);
  };
  while (pos <= src.size()) {
    size_t open = src.find("{{", pos);
    std::string_view text = src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    int textLine = line;
    line += countLines(text);
    if (trimNext) {
      size_t k = 0;
      while (k < text.size() && isSpace(text[k])) ++k;
      textLine += countLines(text.substr(0, k));
      text.remove_prefix(k);
    }
    trimNext = false;
    if (open == std::string_view::npos) {
      if (!text.empty()) items.push_back({false, text, textLine});
      break;
    }
    size_t p = open + 2;
    bool trimLeft = p + 1 < src.size() && src[p] == '-' && isSpace(src[p + 1]);
    if (trimLeft) {
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
      p += 2;
    }
    if (!text.empty()) items.push_back({false, text, textLine});
    int actionLine = line;
    size_t lead = p;
    while (lead < src.size() && isSpace(src[lead])) ++lead;
    if (src.compare(lead, 2, "/*") == 0) {
      size_t endc = src.find("*/", lead + 2);
      if (endc == std::string_view::npos) return err(actionLine, "unclosed comment");
      size_t k = endc + 2;
      bool trimRight = false;
      if (src.compare(k, 2, "}}") != 0) {
        size_t b = k;
        while (b < src.size() && isSpace(src[b])) ++b;
        if (b == k || src.compare(b, 3, "-}}") != 0) return err(actionLine, "comment ends before closing delimiter");
        trimRight = true;
        k = b + 1;
      }
      line += countLines(src.substr(p, k - p));
      trimNext = trimRight;
      pos = k + 2;
      continue;
    }
    // Find the closing braces, stepping over quoted text so that "}}" in a
    // string does not end the action.
    size_t close = std::string_view::npos;
    size_t q = p;
    char quote = 0;
    while (q < src.size()) {
      char c = src[q];
      if (quote) {
        if (c == '\\' && quote != '`' && q + 1 < src.size()) {
          q += 2;
          continue;
        }
        if (c == '\n' && quote != '`') return err(actionLine, "unterminated quoted string");
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '`' || c == '\'') {
        quote = c;
      } else if (c == '}' && q + 1 < src.size() && src[q + 1] == '}') {
        close = q;
        break;
      }
      ++q;
    }
    if (close == std::string_view::npos) return err(actionLine, "unclosed action");
    std::string_view inside = src.substr(p, close - p);
    bool trimRight = inside.size() >= 2 && inside.back() == '-' && isSpace(inside[inside.size() - 2]);
    if (trimRight) inside.remove_suffix(1);
    line += countLines(src.substr(p, close - p));
    items.push_back({true, inside, actionLine});
    trimNext = trimRight;
    pos = close + 2;
  }
  return items;
}

// ---- 2. Words of an action --------------------------------------------------

enum class Tok { Ident, Field, Dot, Var, String, Number, Char, LParen, RParen, Pipe, Declare, Assign, Comma, End };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;
  bool adjacent = false;  // no blank before it (a field joined to what precedes)
};

Result<std::string> unquote(std::string_view s) {
  if (s.front() == '`') return std::string(s.substr(1, s.size() - 2));
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size() - 1) return fail("bad escape");
    char e = s[i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'x':
      case 'u':
      case 'U': {
        size_t len = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + len >= s.size()) return fail("bad escape");
        unsigned cp = 0;
        auto [ptr, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 1 + len, cp, 16);
        if (ec != std::errc() || ptr != s.data() + i + 1 + len) return fail("bad escape");
        i += len;
        if (e == 'x') {
          out += static_cast<char>(cp);
        } else if (cp < 0x110000) {
          appendUtf8(out, cp);
        } else {
          return fail("bad escape");
        }
        break;
      }
      default:
        return fail("bad escape");
    }
  }
  return out;
}

Result<std::vector<Token>> lexAction(std::string_view s) {
  std::vector<Token> toks;
  size_t i = 0;
  bool sawBlank = true;
  while (i < s.size()) {
    char c = s[i];
    if (isSpace(c)) {
      ++i;
      sawBlank = true;
      continue;
    }
    Token t;
    t.adjacent = !sawBlank;
    sawBlank = false;
    size_t start = i;
    if (c == '.' && i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '_')) {
      ++i;
      while (i < s.size() && isAlnum(s[i])) ++i;
      t.kind = Tok::Field;
    } else if (c == '.' && !(i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      ++i;
      t.kind = Tok::Dot;
    } else if (c == '$') {
      ++i;
      while (i < s.size() && isAlnum(s[i])) ++i;
      t.kind = Tok::Var;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (i < s.size() && isAlnum(s[i])) ++i;
      t.kind = Tok::Ident;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+' || c == '.') && i + 1 < s.size() && (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.'))) {
      ++i;
      while (i < s.size() && (isAlnum(s[i]) || s[i] == '.' ||
                              ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E' || s[i - 1] == 'p' || s[i - 1] == 'P'))))
        ++i;
      t.kind = Tok::Number;
    } else if (c == '"' || c == '`' || c == '\'') {
      ++i;
      while (i < s.size() && s[i] != c) i += (s[i] == '\\' && c != '`') ? 2 : 1;
      if (i >= s.size()) return fail("unterminated quoted string");
      ++i;
      t.kind = c == '\'' ? Tok::Char : Tok::String;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') {
      i += 2;
      t.kind = Tok::Declare;
    } else {
      ++i;
      switch (c) {
        case '(': t.kind = Tok::LParen; break;
        case ')': t.kind = Tok::RParen; break;
        case '|': t.kind = Tok::Pipe; break;
        case '=': t.kind = Tok::Assign; break;
        case ',': t.kind = Tok::Comma; break;
        default: return failf("unexpected {} in command", quote(std::string_view(&c, 1)));
      }
    }
    t.text = s.substr(start, i - start);
    toks.push_back(t);
  }
  toks.push_back(Token{Tok::End, {}, false});
  return toks;
}

constexpr int kMaxNesting = 300;

Result<json> parseNumber(std::string_view s) {
  std::string t(s);
  std::string digits;
  for (char c : t)
    if (c != '_') digits += c;
  bool neg = !digits.empty() && digits[0] == '-';
  std::string_view body = digits;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  int base = 10;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) base = 16;
  else if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) base = 2;
  else if (body.size() > 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O')) base = 8;
  if (base != 10) body.remove_prefix(2);
  bool isFloat = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
  if (!isFloat) {
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
    if (ec == std::errc() && p == body.data() + body.size() && !body.empty()) {
      if (neg) {
        if (v > 9223372036854775808ull) return failf("number out of range: {}", s);
        return json(static_cast<std::int64_t>(0 - v));
      }
      if (v <= 9223372036854775807ull) return json(static_cast<std::int64_t>(v));
      return json(static_cast<std::uint64_t>(v));
    }
    return failf("bad number syntax: {}", quote(s));
  }
  char* end = nullptr;
  double d = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return failf("bad number syntax: {}", quote(s));
  return json(d);
}

// ---- 3. The tree -------------------------------------------------------------

enum class Term { End, Else, Eof };

class Parser {
 public:
  Parser(std::string_view file, std::vector<Item> items) : file_(file), items_(std::move(items)) {}

  Result<std::vector<std::shared_ptr<Tree>>> run() {
    auto top = std::make_shared<Tree>();
    top->name = file_;
    top->file = file_;
    out_.push_back(top);
    vars_ = {"$"};
    while (pos_ < items_.size()) {
      const Item& it = items_[pos_];
      if (it.action) {
        ASSIGN_OR_RETURN(auto toks, lex(it));
        if (toks[0].kind == Tok::Ident && toks[0].text == "define") {
          ++pos_;
          TRY_VOID(parseDefine(toks, it.line));
          continue;
        }
      }
      ASSIGN_OR_RETURN(Term t, parseOne(top->root));
      if (t != Term::Eof) return err(lastLine_, fmt::format("unexpected {{{{{}}}}}", t == Term::End ? "end" : "else"));
    }
    return std::move(out_);
  }

 private:
  std::string file_;
  std::vector<Item> items_;
  size_t pos_ = 0;
  std::vector<std::shared_ptr<Tree>> out_;
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int nest_ = 0;  // open blocks and parentheses
  int lastLine_ = 0;
  // Words following `else` on the item that ended the last list.
  std::vector<Token> elseRest_;
  int line_ = 0;

  std::unexpected<Error> err(int line, std::string_view msg) const {
    return failf("template: {}:{}: {}", file_, line, msg);
  }

  Result<std::vector<Token>> lex(const Item& it) {
    auto t = lexAction(it.text);
    if (!t) return err(it.line, t.error().message());
    return t;
  }

  Status parseDefine(const std::vector<Token>& toks, int line) {
    if (toks.size() != 3 || toks[1].kind != Tok::String) return err(line, "define needs one quoted name");
    auto name = unquote(toks[1].text);
    if (!name) return err(line, "bad name in define");
    auto tree = std::make_shared<Tree>();
    tree->name = *name;
    tree->file = file_;
    auto saved = vars_;
    vars_ = {"$"};
    ASSIGN_OR_RETURN(Term t, parseList(tree->root));
    vars_ = saved;
    if (t == Term::Eof) return err(line, fmt::format("unexpected EOF in define {}", quote(*name)));
    if (t == Term::Else) return err(lastLine_, "unexpected {{else}} in define");
    out_.push_back(tree);
    return {};
  }

  // Parses items into `list` until {{end}}, {{else ...}} or the end of the file.
  Result<Term> parseList(List& list) {
    while (pos_ < items_.size()) {
      ASSIGN_OR_RETURN(Term t, parseOne(list));
      if (t != Term::Eof) return t;
    }
    return Term::Eof;
  }

  // Parses one item; returns End/Else when it closes the current list,
  // Eof otherwise (meaning "go on").
  Result<Term> parseOne(List& list) {
    const Item& it = items_[pos_++];
    lastLine_ = it.line;
    if (!it.action) {
      auto n = std::make_unique<Node>();
      n->kind = NodeKind::Text;
      n->line = it.line;
      n->text = std::string(it.text);
      list.push_back(std::move(n));
      return Term::Eof;
    }
    ASSIGN_OR_RETURN(auto toks, lex(it));
    line_ = it.line;
    if (toks[0].kind == Tok::Ident) {
      std::string_view kw = toks[0].text;
      if (kw == "end") {
        if (toks.size() != 2) return err(it.line, "unexpected words after end");
        return Term::End;
      }
      if (kw == "else") {
        elseRest_.assign(toks.begin() + 1, toks.end());
        return Term::Else;
      }
      if (kw == "if" || kw == "with" || kw == "range") {
        ASSIGN_OR_RETURN(auto node, parseControl(kw, toks, 1, it.line));
        node->text = fmt::format("{{{{{}}}}}", trimBlanks(it.text));
        list.push_back(std::move(node));
        return Term::Eof;
      }
      if (kw == "template" || kw == "block") {
        TRY_VOID(parseTemplate(kw == "block", toks, it.line, list));
        return Term::Eof;
      }
      if (kw == "break" || kw == "continue") {
        if (toks.size() != 2) return err(it.line, fmt::format("unexpected words after {}", kw));
        if (rangeDepth_ == 0) return err(it.line, fmt::format("{{{{{}}}}} outside {{{{range}}}}", kw));
        auto n = std::make_unique<Node>();
        n->kind = kw == "break" ? NodeKind::Break : NodeKind::Continue;
        n->line = it.line;
        list.push_back(std::move(n));
        return Term::Eof;
      }
      if (kw == "define") return err(it.line, "define must be at the top level of a file");
    }
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Action;
    n->line = it.line;
    n->text = fmt::format("{{{{{}}}}}", trimBlanks(it.text));
    size_t i = 0;
    ASSIGN_OR_RETURN(n->pipe, parsePipe(toks, i, true, false));
    if (toks[i].kind != Tok::End) return err(it.line, fmt::format("unexpected {} in command", quote(toks[i].text)));
    if (n->pipe->cmds.empty()) return err(it.line, "missing value for command");
    list.push_back(std::move(n));
    return Term::Eof;
  }

  static std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  }

  // if / with / range, starting at toks[from] (the pipeline). Handles the
  // `else if` / `else with` chains, which share the final {{end}}.
  Result<std::unique_ptr<Node>> parseControl(std::string_view kw, const std::vector<Token>& toks, size_t from, int line) {
    auto n = std::make_unique<Node>();
    n->kind = kw == "if" ? NodeKind::If : kw == "with" ? NodeKind::With : NodeKind::Range;
    n->line = line;
    size_t mark = vars_.size();
    size_t i = from;
    ASSIGN_OR_RETURN(n->pipe, parsePipe(toks, i, true, n->kind == NodeKind::Range));
    if (toks[i].kind != Tok::End) return err(line, fmt::format("unexpected {} in {}", quote(toks[i].text), kw));
    if (n->pipe->cmds.empty()) return err(line, fmt::format("missing value for {}", kw));
    // Parsing, running and freeing the tree each recurse once per level.
    if (nest_ >= kMaxNesting) return err(line, fmt::format("nesting deeper than {} levels", kMaxNesting));
    if (n->kind == NodeKind::Range) ++rangeDepth_;
    ++nest_;
    auto t = parseList(n->body);
    --nest_;
    if (n->kind == NodeKind::Range) --rangeDepth_;
    if (!t) return std::unexpected(t.error());
    if (*t == Term::Eof) return err(line, fmt::format("unexpected EOF in {}", kw));
    if (*t == Term::Else) {
      std::vector<Token> rest = std::move(elseRest_);
      int elseLine = lastLine_;
      if (rest[0].kind == Tok::Ident && (rest[0].text == "if" || rest[0].text == "with") && n->kind != NodeKind::Range) {
        // else if / else with: a nested control that ends with ours.
        ASSIGN_OR_RETURN(auto inner, parseControl(rest[0].text, rest, 1, elseLine));
        inner->text = fmt::format("{{{{{}}}}}", rest[0].text);
        n->elseBody.push_back(std::move(inner));
      } else {
        if (rest[0].kind != Tok::End) return err(elseLine, "unexpected words after else");
        ASSIGN_OR_RETURN(Term t2, parseList(n->elseBody));
        if (t2 == Term::Eof) return err(line, fmt::format("unexpected EOF in {}", kw));
        if (t2 == Term::Else) return err(lastLine_, fmt::format("more than one {{{{else}}}} in {}", kw));
      }
    }
    vars_.resize(mark);
    return n;
  }

  Status parseTemplate(bool block, const std::vector<Token>& toks, int line, List& list) {
    const char* kw = block ? "block" : "template";
    if (toks.size() < 2 || toks[1].kind != Tok::String) return err(line, fmt::format("{} needs a quoted name", kw));
    auto name = unquote(toks[1].text);
    if (!name) return err(line, fmt::format("bad name in {}", kw));
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Template;
    n->line = line;
    n->text = *name;  // the callee; errors show it as {{template "name"}}
    size_t i = 2;
    if (toks[i].kind != Tok::End) {
      ASSIGN_OR_RETURN(n->pipe, parsePipe(toks, i, false, false));
      if (toks[i].kind != Tok::End) return err(line, fmt::format("unexpected {} in {}", quote(toks[i].text), kw));
    }
    list.push_back(std::move(n));
    if (block) {
      auto tree = std::make_shared<Tree>();
      tree->name = *name;
      tree->file = file_;
      auto saved = vars_;
      int savedRange = rangeDepth_;
      vars_ = {"$"};
      rangeDepth_ = 0;
      auto t = parseList(tree->root);
      vars_ = saved;
      rangeDepth_ = savedRange;
      if (!t) return std::unexpected(t.error());
      if (*t == Term::Eof) return err(line, fmt::format("unexpected EOF in block {}", quote(*name)));
      if (*t == Term::Else) return err(lastLine_, "unexpected {{else}} in block");
      out_.push_back(tree);
    }
    return {};
  }

  // pipeline := [decls (":=" | "=")] command ("|" command)*
  Result<std::unique_ptr<Pipe>> parsePipe(const std::vector<Token>& t, size_t& i, bool allowDecl, bool isRange) {
    auto p = std::make_unique<Pipe>();
    if (allowDecl && t[i].kind == Tok::Var) {
      // Look ahead for `$x :=`, `$x =` or (range) `$i, $v :=`.
      size_t j = i;
      std::vector<std::string> names;
      names.emplace_back(t[j].text);
      ++j;
      if (isRange && t[j].kind == Tok::Comma && t[j + 1].kind == Tok::Var) {
        names.emplace_back(t[j + 1].text);
        j += 2;
      }
      if (t[j].kind == Tok::Declare || t[j].kind == Tok::Assign) {
        p->assign = t[j].kind == Tok::Assign;
        if (p->assign && names.size() > 1) return err(line_, "only := may declare two variables");
        for (const auto& nm : names) {
          if (p->assign) {
            if (!known(nm)) return err(line_, fmt::format("undefined variable {}", quote(nm)));
          }
        }
        p->decls = std::move(names);
        i = j + 1;
      } else if (isRange && t[j - 1].kind == Tok::Var && names.size() == 2) {
        return err(line_, "range can only initialize variables with :=");
      }
    }
    while (true) {
      Command cmd;
      TRY_VOID(parseCommand(t, i, cmd));
      if (cmd.args.empty()) {
        if (!p->cmds.empty() || t[i].kind == Tok::Pipe) return err(line_, "missing command in pipeline");
        break;
      }
      p->cmds.push_back(std::move(cmd));
      if (t[i].kind != Tok::Pipe) break;
      ++i;
    }
    if (!p->assign)
      for (const auto& nm : p->decls) vars_.push_back(nm);
    // A non-function operand takes no arguments, so it may only start a
    // pipeline (a piped value would be an argument).
    for (size_t k = 0; k < p->cmds.size(); ++k) {
      const Command& c = p->cmds[k];
      const Arg& a = c.args[0];
      if (a.kind != ArgKind::Func && (c.args.size() > 1 || k > 0)) {
        if (a.kind == ArgKind::Literal || a.kind == ArgKind::Nil)
          return err(line_, c.args.size() > 1 ? "constant takes no arguments" : "constant cannot receive a piped value");
        return err(line_, "can't give argument to non-function");
      }
      if (a.kind == ArgKind::Nil) return err(line_, "nil is not a command");
    }
    return p;
  }

  bool known(const std::string& v) const {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (*it == v) return true;
    return false;
  }

  // command := operand+ ; stops at "|", ")" or the end.
  Status parseCommand(const std::vector<Token>& t, size_t& i, Command& cmd) {
    while (true) {
      Tok k = t[i].kind;
      if (k == Tok::End || k == Tok::Pipe || k == Tok::RParen) return {};
      Arg a;
      TRY_VOID(parseOperand(t, i, a));
      cmd.args.push_back(std::move(a));
    }
  }

  Status parseOperand(const std::vector<Token>& t, size_t& i, Arg& a) {
    const Token& tok = t[i];
    switch (tok.kind) {
      case Tok::Field:
        a.kind = ArgKind::Dot;
        break;  // the field itself is taken by the chain loop below
      case Tok::Dot:
        a.kind = ArgKind::Dot;
        ++i;
        break;
      case Tok::Var:
        if (!known(std::string(tok.text))) return err(line_, fmt::format("undefined variable {}", quote(tok.text)));
        a.kind = ArgKind::Variable;
        a.name = std::string(tok.text);
        ++i;
        break;
      case Tok::Ident:
        if (tok.text == "true" || tok.text == "false") {
          a.kind = ArgKind::Literal;
          a.literal = tok.text == "true";
        } else if (tok.text == "nil") {
          a.kind = ArgKind::Nil;
        } else if (tok.text == "if" || tok.text == "else" || tok.text == "end" || tok.text == "range" || tok.text == "with" ||
                   tok.text == "define" || tok.text == "template" || tok.text == "block" || tok.text == "break" || tok.text == "continue") {
          return err(line_, fmt::format("unexpected {} in command", quote(tok.text)));
        } else {
          a.kind = ArgKind::Func;
          a.name = std::string(tok.text);
        }
        ++i;
        break;
      case Tok::String: {
        auto s = unquote(tok.text);
        if (!s) return err(line_, fmt::format("bad quoted string {}", tok.text));
        a.kind = ArgKind::Literal;
        a.literal = std::move(*s);
        ++i;
        break;
      }
      case Tok::Char: {
        auto s = unquote(tok.text);
        if (!s || s->empty()) return err(line_, fmt::format("bad character constant {}", tok.text));
        // The code point of the (UTF-8) character.
        const unsigned char* u = reinterpret_cast<const unsigned char*>(s->data());
        std::int64_t cp = u[0];
        if (u[0] >= 0xF0 && s->size() >= 4) cp = ((u[0] & 7) << 18) | ((u[1] & 63) << 12) | ((u[2] & 63) << 6) | (u[3] & 63);
        else if (u[0] >= 0xE0 && s->size() >= 3) cp = ((u[0] & 15) << 12) | ((u[1] & 63) << 6) | (u[2] & 63);
        else if (u[0] >= 0xC0 && s->size() >= 2) cp = ((u[0] & 31) << 6) | (u[1] & 63);
        a.kind = ArgKind::Literal;
        a.literal = cp;
        ++i;
        break;
      }
      case Tok::Number: {
        auto v = parseNumber(tok.text);
        if (!v) return err(line_, v.error().message());
        a.kind = ArgKind::Literal;
        a.literal = std::move(*v);
        ++i;
        break;
      }
      case Tok::LParen: {
        ++i;
        a.kind = ArgKind::Pipe;
        if (nest_ >= kMaxNesting) return err(line_, fmt::format("nesting deeper than {} levels", kMaxNesting));
        ++nest_;
        auto inner = parsePipe(t, i, false, false);
        --nest_;
        if (!inner) return std::unexpected(inner.error());
        a.pipe = std::move(*inner);
        if (t[i].kind != Tok::RParen) return err(line_, "unclosed left paren");
        if (a.pipe->cmds.empty()) return err(line_, "missing value in parentheses");
        ++i;
        break;
      }
      default:
        return err(line_, fmt::format("unexpected {} in operand", quote(tok.text)));
    }
    // Field chain: fields joined without a blank to the operand.
    bool first = tok.kind == Tok::Field;
    while (t[i].kind == Tok::Field && (first || t[i].adjacent)) {
      if (!first && (a.kind == ArgKind::Literal || a.kind == ArgKind::Nil || a.kind == ArgKind::Func))
        return err(line_, fmt::format("unexpected {} after {}", quote(t[i].text), a.kind == ArgKind::Func ? a.name : "constant"));
      a.chain.emplace_back(t[i].text.substr(1));
      first = false;
      ++i;
    }
    return {};
  }
};

}  // namespace

Result<std::vector<std::shared_ptr<Tree>>> parseFile(std::string_view file, std::string_view text) {
  ASSIGN_OR_RETURN(auto items, cutItems(file, text));
  Parser p(file, std::move(items));
  return p.run();
}

}  // namespace kovra::tmpl::detail

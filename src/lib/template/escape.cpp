// Contextual escaping. When a set is built, the template text between actions
// is read the way a browser reads it (a small state machine over tags,
// attributes, URLs, scripts and style sheets), so each action knows where its
// output lands and gets the escapers for that place. A template called from
// a place other than HTML text is compiled again for that place. At run time
// nothing is left to decide: escapeInto() only applies the chosen escapers.
#include "lib/template/engine.h"
#include "lib/template/html_names.h"

#include <cctype>
#include <utility>

namespace kovra::tmpl::detail {

bool isJSIdentPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

AttrT attrTypeOf(std::string name) {
  if (name.starts_with("data-")) {
    name = name.substr(5);
  } else if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrT::URL;
    name = name.substr(colon + 1);
  }
  static const char* kUrl[] = {"action", "archive", "background", "cite", "classid", "codebase", "data",
                               "formaction", "href", "icon", "longdesc", "manifest", "poster", "profile",
                               "src", "srcset", "usemap", "xmlns"};
  for (const char* u : kUrl)
    if (name == u) return AttrT::URL;
  if (name == "style") return AttrT::Style;
  if (name.starts_with("on")) return AttrT::Script;
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos)
    return AttrT::URL;
  return AttrT::None;
}

namespace {

// ---- Contexts ------------------------------------------------------------------

enum class St : unsigned char {
  Text, Tag, AttrName, AfterName, BeforeValue, HTMLCmt, RCDATA, Attr, URL,
  JS, JSDqStr, JSSqStr, JSTmplLit, JSRegexp, JSBlockCmt, JSLineCmt,
  CSS, CSSDqStr, CSSSqStr, CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt, CSSLineCmt,
  Error,
};
enum class Delim : unsigned char { None, DQ, SQ, Space };
enum class UrlPart : unsigned char { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : unsigned char { Regexp, DivOp, Unknown };
enum class Elem : unsigned char { None, Script, Style, Textarea, Title };

struct Ctx {
  St st = St::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  AttrT attr = AttrT::None;
  Elem elem = Elem::None;
  bool operator==(const Ctx&) const = default;
  auto operator<=>(const Ctx&) const = default;
};

Ctx errorCtx() {
  Ctx c;
  c.st = St::Error;
  return c;
}

bool isTagState(St s) { return s == St::Tag || s == St::AttrName || s == St::AfterName || s == St::BeforeValue; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
std::string_view elemName(Elem e) {
  switch (e) {
    case Elem::Script: return "script";
    case Elem::Style: return "style";
    case Elem::Textarea: return "textarea";
    case Elem::Title: return "title";
    default: return "";
  }
}

// Where the text of an attribute value is read, once the value has begun.
Ctx valueCtx(Ctx c, Delim d) {
  c.delim = d;
  c.url = UrlPart::None;
  c.js = JsCtx::Regexp;
  switch (c.attr) {
    case AttrT::URL: c.st = St::URL; break;
    case AttrT::Script: c.st = St::JS; break;
    case AttrT::Style: c.st = St::CSS; break;
    default: c.st = St::Attr; break;
  }
  return c;
}

// Where the content of an element is read, after its start tag.
Ctx contentCtx(Elem e) {
  Ctx c;
  c.elem = e;
  switch (e) {
    case Elem::Script: c.st = St::JS; break;
    case Elem::Style: c.st = St::CSS; break;
    case Elem::Textarea:
    case Elem::Title: c.st = St::RCDATA; break;
    default: c.elem = Elem::None; break;
  }
  return c;
}

// Whether a slash after `s` starts a regular expression or a division.
JsCtx nextJsCtx(std::string_view s, JsCtx prev) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  if (s.empty()) return prev;
  char c = s.back();
  size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return ((n - start) & 1) ? JsCtx::Regexp : JsCtx::DivOp;  // "++x/2" vs "a+/re/"
    }
    case '.':
      return n != 1 && std::isdigit(static_cast<unsigned char>(s[n - 2])) ? JsCtx::DivOp : JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default: {
      size_t j = n;
      while (j > 0 && isJSIdentPart(s[j - 1])) --j;
      std::string_view word = s.substr(j);
      static const char* kw[] = {"break", "case", "continue", "delete", "do", "else", "finally", "in",
                                 "instanceof", "return", "throw", "try", "typeof", "void"};
      for (const char* k : kw)
        if (word == k) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
  }
}

UrlPart nextUrlPart(std::string_view s, UrlPart p) {
  if (s.find_first_of("#?") != std::string_view::npos) return UrlPart::QueryOrFrag;
  if (p == UrlPart::None) {
    for (char c : s)
      if (!isBlank(c)) return UrlPart::PreQuery;
  }
  return p;
}

// ---- Transitions: each reads a prefix of `s` and returns the new context and
// how much it read. Each either reads something or changes state.

struct Step {
  Ctx c;
  size_t n;
};

Step tText(Ctx c, std::string_view s) {
  size_t i = s.find('<');
  if (i == std::string_view::npos) return {c, s.size()};
  if (s.substr(i).starts_with("<!--")) {
    Ctx k;
    k.st = St::HTMLCmt;
    return {k, i + 4};
  }
  size_t j = i + 1;
  bool endTag = j < s.size() && s[j] == '/';
  if (endTag) ++j;
  if (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) {
    size_t k = j;
    while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '-' || s[k] == ':')) ++k;
    Ctx t;
    t.st = St::Tag;
    if (!endTag) {
      std::string name = lower(s.substr(j, k - j));
      if (name == "script") t.elem = Elem::Script;
      else if (name == "style") t.elem = Elem::Style;
      else if (name == "textarea") t.elem = Elem::Textarea;
      else if (name == "title") t.elem = Elem::Title;
    }
    return {t, k};
  }
  return {c, i + 1};
}

Step tTag(Ctx c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i == s.size()) return {c, i};
  if (s[i] == '>') return {contentCtx(c.elem), i + 1};
  if (s[i] == '/') return {c, i + 1};
  size_t j = i;
  while (j < s.size() && !isBlank(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/') ++j;
  if (j == i) return {c, i + 1};  // a stray '=' or the like: skip it
  c.attr = attrTypeOf(lower(s.substr(i, j - i)));
  c.st = j == s.size() ? St::AttrName : St::AfterName;
  return {c, j};
}

Step tAttrName(Ctx c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !isBlank(s[i]) && s[i] != '=' && s[i] != '>') ++i;
  if (i < s.size()) c.st = St::AfterName;
  return {c, i};
}

Step tAfterName(Ctx c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i == s.size()) return {c, i};
  if (s[i] == '=') {
    c.st = St::BeforeValue;
    return {c, i + 1};
  }
  c.st = St::Tag;  // another attribute (or the tag's end) follows
  c.attr = AttrT::None;
  return {c, i};
}

Step tBeforeValue(Ctx c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i == s.size()) return {c, i};
  if (s[i] == '"') return {valueCtx(c, Delim::DQ), i + 1};
  if (s[i] == '\'') return {valueCtx(c, Delim::SQ), i + 1};
  return {valueCtx(c, Delim::Space), i};
}

Step tHTMLCmt(Ctx c, std::string_view s) {
  size_t i = s.find("-->");
  if (i == std::string_view::npos) return {c, s.size()};
  return {Ctx{}, i + 3};
}

Step tURL(Ctx c, std::string_view s) {
  c.url = nextUrlPart(s, c.url);
  return {c, s.size()};
}

Step tJS(Ctx c, std::string_view s) {
  size_t i = s.find_first_of("\"'`/");
  if (i == std::string_view::npos) {
    c.js = nextJsCtx(s, c.js);
    return {c, s.size()};
  }
  c.js = nextJsCtx(s.substr(0, i), c.js);
  switch (s[i]) {
    case '"': c.st = St::JSDqStr; break;
    case '\'': c.st = St::JSSqStr; break;
    case '`': c.st = St::JSTmplLit; break;
    default:
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.st = St::JSLineCmt;
        return {c, i + 2};
      }
      if (i + 1 < s.size() && s[i + 1] == '*') {
        c.st = St::JSBlockCmt;
        return {c, i + 2};
      }
      if (c.js == JsCtx::Regexp) {
        c.st = St::JSRegexp;
      } else if (c.js == JsCtx::DivOp) {
        c.js = JsCtx::Regexp;
      } else {
        return {errorCtx(), 0};
      }
  }
  return {c, i + 1};
}

Step tJSDelimited(Ctx c, std::string_view s) {
  char q = c.st == St::JSDqStr ? '"' : c.st == St::JSSqStr ? '\'' : c.st == St::JSTmplLit ? '`' : '/';
  bool inClass = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '\\') {
      ++i;
    } else if (q == '/' && ch == '[') {
      inClass = true;
    } else if (q == '/' && ch == ']') {
      inClass = false;
    } else if (ch == q && !inClass) {
      c.st = St::JS;
      c.js = JsCtx::DivOp;
      return {c, i + 1};
    }
  }
  return {c, s.size()};
}

Step tBlockCmt(Ctx c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  c.st = c.st == St::JSBlockCmt ? St::JS : St::CSS;
  return {c, i + 2};
}

Step tLineCmt(Ctx c, std::string_view s) {
  size_t i = s.find('\n');
  if (i == std::string_view::npos) return {c, s.size()};
  c.st = c.st == St::JSLineCmt ? St::JS : St::CSS;
  return {c, i + 1};
}

Step tCSS(Ctx c, std::string_view s) {
  size_t i = s.find_first_of("(\"'/");
  if (i == std::string_view::npos) return {c, s.size()};
  switch (s[i]) {
    case '(': {
      std::string_view before = s.substr(0, i);
      while (!before.empty() && isBlank(before.back())) before.remove_suffix(1);
      if (before.size() >= 3 && lower(before.substr(before.size() - 3)) == "url") {
        size_t j = i + 1;
        while (j < s.size() && isBlank(s[j])) ++j;
        c.url = UrlPart::None;
        if (j < s.size() && s[j] == '"') {
          c.st = St::CSSDqURL;
          return {c, j + 1};
        }
        if (j < s.size() && s[j] == '\'') {
          c.st = St::CSSSqURL;
          return {c, j + 1};
        }
        c.st = St::CSSURL;
        return {c, j};
      }
      return {c, i + 1};
    }
    case '"':
      c.st = St::CSSDqStr;
      c.url = UrlPart::None;
      return {c, i + 1};
    case '\'':
      c.st = St::CSSSqStr;
      c.url = UrlPart::None;
      return {c, i + 1};
    default:
      if (i + 1 < s.size() && s[i + 1] == '*') {
        c.st = St::CSSBlockCmt;
        return {c, i + 2};
      }
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.st = St::CSSLineCmt;
        return {c, i + 2};
      }
      return {c, i + 1};
  }
}

Step tCSSDelimited(Ctx c, std::string_view s) {
  std::string_view ends = c.st == St::CSSDqStr || c.st == St::CSSDqURL ? "\""
                          : c.st == St::CSSSqStr || c.st == St::CSSSqURL ? "'"
                                                                           : ")";
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (ends.find(s[i]) != std::string_view::npos) {
      c.url = nextUrlPart(s.substr(0, i), c.url);
      c.st = St::CSS;
      return {c, i + 1};
    }
  }
  c.url = nextUrlPart(s, c.url);
  return {c, s.size()};
}

Step transition(Ctx c, std::string_view s) {
  switch (c.st) {
    case St::Text: return tText(c, s);
    case St::Tag: return tTag(c, s);
    case St::AttrName: return tAttrName(c, s);
    case St::AfterName: return tAfterName(c, s);
    case St::BeforeValue: return tBeforeValue(c, s);
    case St::HTMLCmt: return tHTMLCmt(c, s);
    case St::RCDATA:
    case St::Attr: return {c, s.size()};
    case St::URL: return tURL(c, s);
    case St::JS: return tJS(c, s);
    case St::JSDqStr:
    case St::JSSqStr:
    case St::JSTmplLit:
    case St::JSRegexp: return tJSDelimited(c, s);
    case St::JSBlockCmt:
    case St::CSSBlockCmt: return tBlockCmt(c, s);
    case St::JSLineCmt:
    case St::CSSLineCmt: return tLineCmt(c, s);
    case St::CSS: return tCSS(c, s);
    case St::CSSDqStr:
    case St::CSSSqStr:
    case St::CSSDqURL:
    case St::CSSSqURL:
    case St::CSSURL: return tCSSDelimited(c, s);
    default: return {c, s.size()};
  }
}

// Runs transitions over all of `s` (no element end or attribute end inside).
Ctx run(Ctx c, std::string_view s) {
  while (!s.empty() && c.st != St::Error) {
    Step st = transition(c, s);
    if (st.n == 0 && st.c == c) st.n = 1;  // defensive: never loop in place
    c = st.c;
    s.remove_prefix(st.n);
  }
  return c;
}

// The position of "</name" ending an element's content, or npos.
size_t findEndTag(std::string_view s, std::string_view name) {
  for (size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 1)) {
    std::string_view rest = s.substr(i + 2);
    if (rest.size() >= name.size() && lower(rest.substr(0, name.size())) == name &&
        (rest.size() == name.size() || !std::isalnum(static_cast<unsigned char>(rest[name.size()]))))
      return i;
  }
  return std::string_view::npos;
}

// The context after the template text `s`, starting in `c`.
Ctx scan(Ctx c, std::string_view s) {
  while (!s.empty() && c.st != St::Error) {
    if (c.delim == Delim::None) {
      if (c.elem != Elem::None && !isTagState(c.st)) {
        size_t e = findEndTag(s, elemName(c.elem));
        if (e == std::string_view::npos) return run(c, s);
        c = run(c, s.substr(0, e));
        if (c.st == St::Error) return c;
        c = Ctx{};
        s.remove_prefix(e);
        continue;
      }
      Step st = transition(c, s);
      if (st.n == 0 && st.c == c) st.n = 1;
      c = st.c;
      s.remove_prefix(st.n);
      continue;
    }
    // Inside an attribute value: find where it ends, read what lies before.
    size_t end = c.delim == Delim::Space ? s.find_first_of(" \t\n\f\r>")
                                         : s.find(c.delim == Delim::DQ ? '"' : '\'');
    if (end == std::string_view::npos) return run(c, s);
    Delim d = c.delim;
    c = run(c, s.substr(0, end));
    if (c.st == St::Error) return c;
    Ctx t;
    t.st = St::Tag;
    t.elem = c.elem;
    c = t;
    s.remove_prefix(end + (d == Delim::Space ? 0 : 1));
  }
  return c;
}

// A context where an action can print, reached from one where it cannot.
Ctx nudge(Ctx c) {
  switch (c.st) {
    case St::Tag: c.st = St::AttrName; break;
    case St::BeforeValue: c = valueCtx(c, Delim::Space); break;
    case St::AfterName: c.st = St::AttrName; break;
    default: break;
  }
  return c;
}

bool join(Ctx a, Ctx b, Ctx& out) {
  if (a == b) {
    out = a;
    return true;
  }
  Ctx x = a;
  x.url = b.url;
  if (x == b) {
    out = x;
    out.url = UrlPart::Unknown;
    return true;
  }
  x = a;
  x.js = b.js;
  if (x == b) {
    out = x;
    out.js = JsCtx::Unknown;
    return true;
  }
  Ctx na = nudge(a), nb = nudge(b);
  if (!(na == a && nb == b)) return join(na, nb, out);
  return false;
}

// ---- The compiling pass ---------------------------------------------------------

class Compiler {
 public:
  explicit Compiler(Set::Impl& set) : set_(set) {}

  void all() {
    for (const auto& [name, tree] : set_.byName) {
      Ctx end;
      const CTree* ct = compileTree(tree, Ctx{}, end);
      set_.entries.emplace(name, ct);
    }
  }

 private:
  struct Done {
    CTree* tree;
    Ctx end;
  };
  Set::Impl& set_;
  std::map<std::pair<const Tree*, Ctx>, Done> done_;

  CTree* compileTree(const Tree* t, Ctx c, Ctx& end) {
    auto key = std::make_pair(t, c);
    if (auto it = done_.find(key); it != done_.end()) {
      end = it->second.end;
      return it->second.tree;
    }
    CTree& ct = set_.ctrees.emplace_back();
    ct.tree = t;
    // While this template is being compiled, a recursive call of it is
    // assumed to end where it starts.
    done_[key] = Done{&ct, c};
    Ctx e = list(t->root, c, ct.root, ct);
    if (!ct.error.empty()) e = errorCtx();
    done_[key].end = e;
    end = e;
    return &ct;
  }

  void setError(CTree& ct, int line, std::string_view msg) {
    if (ct.error.empty()) ct.error = fmt::format("template: {}:{}: {}", ct.tree->file, line, msg);
  }

  Ctx list(const List& nodes, Ctx c, std::vector<CNode>& out, CTree& ct) {
    for (const auto& np : nodes) {
      if (!ct.error.empty()) return errorCtx();
      const Node& n = *np;
      CNode cn;
      cn.kind = n.kind;
      cn.src = &n;
      switch (n.kind) {
        case NodeKind::Text:
          c = scan(c, n.text);
          if (c.st == St::Error) setError(ct, n.line, "'/' could start a division or regular expression");
          break;
        case NodeKind::Action:
          if (n.pipe->decls.empty()) c = action(c, cn, n, ct);
          break;
        case NodeKind::If:
        case NodeKind::With: {
          Ctx a = list(n.body, c, cn.body, ct);
          Ctx b = list(n.elseBody, c, cn.elseBody, ct);
          if (!ct.error.empty()) return errorCtx();
          if (!join(a, b, c)) {
            setError(ct, n.line, fmt::format("{{{{{}}}}} branches end in different contexts",
                                             n.kind == NodeKind::If ? "if" : "with"));
            return errorCtx();
          }
          break;
        }
        case NodeKind::Range: {
          Ctx a = list(n.body, c, cn.body, ct);
          if (!ct.error.empty()) return errorCtx();
          Ctx start = c;
          if (a != c) {
            // The body runs again after itself: compile it for the joined context.
            Ctx j;
            if (!join(c, a, j)) {
              setError(ct, n.line, "on range loop re-entry: {{range}} branches end in different contexts");
              return errorCtx();
            }
            cn.body.clear();
            Ctx a2 = list(n.body, j, cn.body, ct);
            if (!ct.error.empty()) return errorCtx();
            if (a2 != j) {
              setError(ct, n.line, "on range loop re-entry: {{range}} branches end in different contexts");
              return errorCtx();
            }
            start = j;
            a = a2;
          }
          Ctx e = list(n.elseBody, c, cn.elseBody, ct);
          if (!ct.error.empty()) return errorCtx();
          if (!join(start, e, c)) {
            setError(ct, n.line, "{{range}} branches end in different contexts");
            return errorCtx();
          }
          break;
        }
        case NodeKind::Template: {
          auto it = set_.byName.find(n.text);
          if (it == set_.byName.end()) {
            setError(ct, n.line, fmt::format("no such template {}", quote(n.text)));
            return errorCtx();
          }
          Ctx end;
          cn.target = compileTree(it->second, c, end);
          if (end.st == St::Error) {
            // The callee's own error is reported when it runs; here it only
            // means the context after the call is unknown.
            if (!cn.target->error.empty()) ct.error = cn.target->error;
            else setError(ct, n.line, fmt::format("cannot compute output context for template {}", quote(n.text)));
            return errorCtx();
          }
          c = end;
          break;
        }
        case NodeKind::Break:
        case NodeKind::Continue:
          break;
      }
      out.push_back(std::move(cn));
    }
    return c;
  }

  Ctx action(Ctx c, CNode& cn, const Node& n, CTree& ct) {
    c = nudge(c);
    auto& s = cn.escs;
    switch (c.st) {
      case St::URL:
      case St::CSSDqStr:
      case St::CSSSqStr:
      case St::CSSDqURL:
      case St::CSSSqURL:
      case St::CSSURL:
        switch (c.url) {
          case UrlPart::None:
            s.push_back(Esc::UrlFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            s.push_back(c.st == St::CSSDqStr || c.st == St::CSSSqStr ? Esc::CssEsc : Esc::UrlNorm);
            break;
          case UrlPart::QueryOrFrag:
            s.push_back(Esc::UrlEsc);
            break;
          case UrlPart::Unknown:
            setError(ct, n.line, fmt::format("{} appears in an ambiguous context within a URL", n.text));
            return errorCtx();
        }
        break;
      case St::JS:
        s.push_back(Esc::JsVal);
        c.js = JsCtx::DivOp;  // a slash after a value divides
        break;
      case St::JSDqStr:
      case St::JSSqStr: s.push_back(Esc::JsStr); break;
      case St::JSTmplLit: s.push_back(Esc::JsTmpl); break;
      case St::JSRegexp: s.push_back(Esc::JsRegexp); break;
      case St::CSS: s.push_back(Esc::CssValue); break;
      case St::Text: s.push_back(Esc::Html); break;
      case St::RCDATA: s.push_back(Esc::Rcdata); break;
      case St::Attr: break;
      case St::AttrName:
      case St::Tag:
        c.st = St::AttrName;
        s.push_back(Esc::NameFilter);
        break;
      case St::HTMLCmt:
      case St::JSBlockCmt:
      case St::JSLineCmt:
      case St::CSSBlockCmt:
      case St::CSSLineCmt:
        s.assign(1, Esc::Elide);
        return c;
      default:
        setError(ct, n.line, fmt::format("{} appears in an unexpected context", n.text));
        return errorCtx();
    }
    if (c.delim == Delim::Space) s.push_back(Esc::Nospace);
    else if (c.delim != Delim::None) s.push_back(Esc::Attr);
    // A trailing `html` or `urlquery` does what the first escaper does;
    // keeping both would escape twice.
    const Command& last = n.pipe->cmds.back();
    if (last.args[0].kind == ArgKind::Func && last.args[0].chain.empty() && !s.empty()) {
      const std::string& f = last.args[0].name;
      Esc first = s[0];
      if ((f == "html" && (first == Esc::Html || first == Esc::Attr || first == Esc::Nospace || first == Esc::Rcdata)) ||
          (f == "urlquery" && first == Esc::UrlEsc))
        cn.dropLast = true;
    }
    return c;
  }
};

}  // namespace

void compileSet(Set::Impl& set) { Compiler(set).all(); }

}  // namespace kovra::tmpl::detail

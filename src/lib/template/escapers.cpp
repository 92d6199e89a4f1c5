// The escapers a compiled action applies at run time, in the order the
// contextual pass chose (escape.cpp): HTML text and attributes, URLs, script
// values and strings, style sheets. A value that cannot be made safe where it
// lands becomes the failsafe text instead.
#include "lib/template/engine.h"
#include "lib/template/html_names.h"

#include <cctype>
#include <utility>

namespace kovra::tmpl::detail {

namespace {

constexpr std::string_view kFailsafe = "ZgotmplZ";

void htmlTable(std::string_view s, std::string& out, bool nospace) {
  size_t run = 0;  // start of the pending stretch that needs no escaping
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    switch (ch) {
      case '&': case '<': case '>': case '"': case '\'': case '+': case '\0':
        break;
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '=': case '`':
        if (nospace) break;
        continue;
      default:
        continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '=': case '`':
        if (nospace) {
          out += fmt::format("&#{};", static_cast<int>(ch));
          break;
        }
        [[fallthrough]];
      default: out += ch;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// The text of safe HTML without its tags, for places where markup cannot go.
std::string stripTags(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() &&
        (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/' || s[i + 1] == '!')) {
      size_t e = s.find('>', i);
      if (e == std::string_view::npos) break;
      i = e;
      continue;
    }
    r += s[i];
  }
  return r;
}

void urlProcess(std::string_view s, std::string& out, bool norm) {
  static const char* hex = "0123456789abcdef";
  size_t run = 0;  // start of the pending stretch kept as it is
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool keep;
    switch (c) {
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':': case ';':
      case '=': case '?': case '@': case '[': case ']':
        keep = norm;
        break;
      case '-': case '.': case '_': case '~':
        keep = true;
        break;
      case '%':
        keep = norm && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]));
        break;
      default:
        keep = std::isalnum(c);
    }
    if (keep) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  out.append(s.data() + run, s.size() - run);
}

bool urlSchemeSafe(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  if (s.substr(0, colon).find('/') != std::string_view::npos) return true;
  std::string scheme = lower(s.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void jsStrTable(std::string_view s, std::string& out, bool tmpl, bool regexp) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\f': out += "\\f"; continue;
      case '"': out += "\\u0022"; continue;
      case '&': out += "\\u0026"; continue;
      case '\'': out += "\\u0027"; continue;
      case '+': out += "\\u002b"; continue;
      case '/': out += "\\/"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '\\': out += "\\\\"; continue;
      case '`': out += "\\u0060"; continue;
      default: break;
    }
    if (tmpl && (c == '$' || c == '{' || c == '}')) {
      out += fmt::format("\\u{:04x}", c);
      continue;
    }
    if (regexp && std::string_view("$()*-.?[]^{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
      continue;
    }
    // U+2028 and U+2029 end a line in older script parsers.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

// A JSON literal that cannot end the script or break out of it.
void jsValue(const json& v, int kind, std::string_view text, std::string& out) {
  std::string buf;
  if (kind == static_cast<int>(Safe::JS)) {
    out += text;
    return;
  }
  if (kind != 0 || v.is_binary()) buf = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  else buf = v.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string esc;
  esc.reserve(buf.size());
  for (size_t i = 0; i < buf.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == '<') esc += "\\u003c";
    else if (c == '>') esc += "\\u003e";
    else if (c == '&') esc += "\\u0026";
    else if (c == 0xE2 && i + 2 < buf.size() && static_cast<unsigned char>(buf[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(buf[i + 2]) == 0xA8 || static_cast<unsigned char>(buf[i + 2]) == 0xA9)) {
      esc += static_cast<unsigned char>(buf[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      esc += static_cast<char>(c);
    }
  }
  // Blanks keep a number or keyword from fusing with the script around it
  // ("return{{.}}" must not become "return1").
  bool pad = !esc.empty() && (isJSIdentPart(esc.front()) || isJSIdentPart(esc.back()) || esc.front() == '-');
  if (pad) out += ' ';
  out += esc;
  if (pad) out += ' ';
}

bool cssValueOk(std::string_view s) {
  std::string id;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[': case '\\':
      case ']': case '`': case '{': case '}': case '<': case '>':
        return false;
      case '-':
        if (i != 0 && s[i - 1] == '-') return false;  // no "<!--" nor "-->"
        id += '-';
        break;
      default:
        if (c < 0x80 && (std::isalnum(c) || c == '_')) id += static_cast<char>(std::tolower(c));
    }
  }
  return id.find("expression") == std::string::npos && id.find("mozbinding") == std::string::npos;
}

void cssEscape(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    switch (c) {
      case 0: rep = "\\0"; break;
      case '\t': rep = "\\9"; break;
      case '\n': rep = "\\a"; break;
      case '\f': rep = "\\c"; break;
      case '\r': rep = "\\d"; break;
      case '"': rep = "\\22"; break;
      case '&': rep = "\\26"; break;
      case '\'': rep = "\\27"; break;
      case '(': rep = "\\28"; break;
      case ')': rep = "\\29"; break;
      case '+': rep = "\\2b"; break;
      case '/': rep = "\\2f"; break;
      case ':': rep = "\\3a"; break;
      case ';': rep = "\\3b"; break;
      case '<': rep = "\\3c"; break;
      case '>': rep = "\\3e"; break;
      case '\\': rep = "\\\\"; break;
      case '{': rep = "\\7b"; break;
      case '}': rep = "\\7d"; break;
      default: break;
    }
    if (!rep) {
      out += static_cast<char>(c);
      continue;
    }
    out += rep;
    if (c != '\\' && i + 1 < s.size() && (std::isxdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == ' '))
      out += ' ';
  }
}

// One escaper. `v` is the value itself for the first escaper of a chain,
// null for the later ones (which see plain text).
void apply(Esc e, const json* v, int kind, std::string_view s, std::string& out) {
  switch (e) {
    case Esc::Html:
      if (kind == static_cast<int>(Safe::HTML)) out += s;
      else htmlTable(s, out, false);
      return;
    case Esc::Rcdata:
      htmlTable(s, out, false);
      return;
    case Esc::Attr:
      if (kind == static_cast<int>(Safe::HTML)) htmlTable(stripTags(s), out, false);
      else htmlTable(s, out, false);
      return;
    case Esc::Nospace: {
      std::string stripped;
      if (kind == static_cast<int>(Safe::HTML)) {
        stripped = stripTags(s);
        s = stripped;
      }
      if (s.empty()) out += kFailsafe;
      else htmlTable(s, out, true);
      return;
    }
    case Esc::NameFilter: {
      if (kind == static_cast<int>(Safe::Attr)) {
        out += s;
        return;
      }
      std::string n = lower(s);
      bool ok = !n.empty() && attrTypeOf(n) == AttrT::None;
      for (char c : n) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
      out += ok ? std::string_view(n) : kFailsafe;
      return;
    }
    case Esc::UrlFilter:
      if (kind == static_cast<int>(Safe::URL) || urlSchemeSafe(s)) out += s;
      else out += "#ZgotmplZ";
      return;
    case Esc::UrlNorm: urlProcess(s, out, true); return;
    case Esc::UrlEsc: urlProcess(s, out, false); return;
    case Esc::JsVal: jsValue(v ? *v : json(std::string(s)), v ? kind : 0, s, out); return;
    case Esc::JsStr: jsStrTable(s, out, false, false); return;
    case Esc::JsTmpl: jsStrTable(s, out, true, false); return;
    case Esc::JsRegexp:
      if (s.empty()) out += "(?:)";
      else jsStrTable(s, out, false, true);
      return;
    case Esc::CssValue:
      if (kind == static_cast<int>(Safe::CSS) || cssValueOk(s)) out += s;
      else out += kFailsafe;
      return;
    case Esc::CssEsc: cssEscape(s, out); return;
    case Esc::Elide: return;
  }
}

}  // namespace

void escapeInto(const std::vector<Esc>& escs, const json& v, std::string& out) {
  if (escs.empty()) {
    appendText(v, out);
    return;
  }
  int kind = safeKind(v);
  std::string_view text;
  std::string owned;
  if (!stringOf(v, text)) {
    if (escs[0] == Esc::Html && (v.is_number() || v.is_boolean() || v.is_null())) {
      appendText(v, out);  // nothing in a number needs escaping
      return;
    }
    appendText(v, owned);
    text = owned;
  }
  if (escs.size() == 1) {
    apply(escs[0], &v, kind, text, out);
    return;
  }
  std::string cur, next;
  apply(escs[0], &v, kind, text, cur);
  for (size_t i = 1; i < escs.size(); ++i) {
    next.clear();
    apply(escs[i], nullptr, 0, cur, next);
    std::swap(cur, next);
  }
  out += cur;
}

}  // namespace kovra::tmpl::detail

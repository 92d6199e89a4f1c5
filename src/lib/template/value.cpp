// How JSON values look as text in a page: plain printing, the printf verbs,
// and the three escaping built-ins (html, js, urlquery). Also the safe-value
// wrapper, which rides on JSON's binary type so no parsed text can forge it.
#include "lib/template/engine.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "lib/core/utf8.h"

namespace kovra::tmpl {

Value makeSafe(Safe kind, std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), static_cast<std::uint8_t>(kind));
}

Value safeHTML(std::string_view s) { return makeSafe(Safe::HTML, s); }
Value safeURL(std::string_view s) { return makeSafe(Safe::URL, s); }
Value safeJS(std::string_view s) { return makeSafe(Safe::JS, s); }
Value safeHTMLAttr(std::string_view s) { return makeSafe(Safe::Attr, s); }
Value safeCSS(std::string_view s) { return makeSafe(Safe::CSS, s); }

int safeKind(const Value& v) {
  if (!v.is_binary() || !v.get_binary().has_subtype()) return 0;
  int k = v.get_binary().subtype();
  return k >= static_cast<int>(Safe::HTML) && k <= static_cast<int>(Safe::CSS) ? k : 0;
}

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    case Value::value_t::binary: return !v.get_binary().empty();
    default: return false;
  }
}

}  // namespace kovra::tmpl

namespace kovra::tmpl::detail {

namespace {

void appendNumber(const json& v, std::string& out) {
  auto it = std::back_inserter(out);
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    fmt::format_to(it, "{}", v.get<std::int64_t>());
  } else if (v.is_number_unsigned()) {
    fmt::format_to(it, "{}", v.get<std::uint64_t>());
  } else {
    double d = v.get<double>();
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d > 0 ? "+Inf" : "-Inf";
    else if (d == std::trunc(d) && std::fabs(d) < 1e21) fmt::format_to(it, "{:.0f}", d);
    else fmt::format_to(it, "{}", d);
  }
}

std::string_view binaryText(const json& v) {
  const auto& b = v.get_binary();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

bool stringOf(const json& v, std::string_view& out) {
  if (v.is_string()) {
    out = v.get_ref<const std::string&>();
    return true;
  }
  if (v.is_binary()) {
    out = binaryText(v);
    return true;
  }
  return false;
}

void appendText(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::string: out += v.get_ref<const std::string&>(); break;
    case json::value_t::binary: out += binaryText(v); break;
    case json::value_t::null: break;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        appendText(e, out);
      }
      out += ']';
      break;
    }
    case json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        appendText(it.value(), out);
      }
      out += ']';
      break;
    }
    default: appendNumber(v, out); break;
  }
}

bool nestsDeeper(const json& v, int limit) {
  // Page data nests a few levels: the walk's stack stays off the heap.
  boost::container::small_vector<std::pair<const json*, int>, 32> stack{{&v, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& e : *node)
      if (e.is_array() || e.is_object()) stack.emplace_back(&e, depth + 1);
  }
  return false;
}

std::string toText(const json& v) {
  std::string s;
  appendText(v, s);
  return s;
}

void appendHtmlEscaped(std::string_view s, std::string& out) {
  size_t last = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      case '\0': rep = "\xEF\xBF\xBD"; break;
      default: continue;
    }
    out.append(s.data() + last, i - last);
    out += rep;
    last = i + 1;
  }
  out.append(s.data() + last, s.size() - last);
}

void appendJsEscaped(std::string_view s, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void appendQueryEscaped(std::string_view s, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// ---- printf ------------------------------------------------------------------

namespace {

std::string typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::binary: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer: return "int";
    case json::value_t::number_unsigned: return "uint";
    case json::value_t::number_float: return "float64";
    case json::value_t::array: return "[]interface {}";
    case json::value_t::object: return "map[string]interface {}";
    default: return "<nil>";
  }
}

struct FormatoVerbo {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1, prec = -1;
  char verb = 'v';
};

void pad(std::string& out, std::string_view s, const FormatoVerbo& sp, bool numeric) {
  const int n = static_cast<int>(contarCaracteres(s));  // width counts characters, not bytes
  int fill = sp.width > n ? sp.width - n : 0;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    size_t signLen = !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ') ? 1 : 0;
    out += s.substr(0, signLen);
    out.append(fill, '0');
    out += s.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

void badVerb(std::string& out, char verb, const json& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.is_null()) {
    out += "<nil>";
  } else {
    out += typeName(v);
    out += '=';
    appendText(v, out);
  }
  out += ')';
}

bool integerOf(const json& v, long long& n) {
  if (v.is_number_integer()) {
    n = v.is_number_unsigned() ? static_cast<long long>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      n = static_cast<long long>(d);
      return true;
    }
  }
  return false;
}

std::string cFormat(const FormatoVerbo& sp, const char* lengthMod, char verb, auto value) {
  std::string f = "%";
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.sharp) f += '#';
  if (sp.prec >= 0) f += fmt::format(".{}", sp.prec);
  f += lengthMod;
  f += verb;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
  if (n < 0) return {};
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

void appendUtf8(std::string& out, long long cp) {
  if (cp < 0 || cp > 0x10FFFF) cp = 0xFFFD;
  agregarUtf8(out, static_cast<char32_t>(cp));
}

namespace {

void formatOne(std::string& out, const FormatoVerbo& sp, const json& v) {
  long long n = 0;
  std::string_view str;
  switch (sp.verb) {
    case 'v':
    case 's': {
      if (sp.sharp && sp.verb == 'v') {
        pad(out, v.is_binary() ? toText(v) : v.dump(), sp, false);
        return;
      }
      std::string t = toText(v);
      if (sp.prec >= 0) {  // precision keeps that many characters
        size_t i = 0;
        int chars = 0;
        while (i < t.size() && chars < sp.prec) {
          ++i;
          while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
          ++chars;
        }
        t.resize(i);
      }
      pad(out, t, sp, false);
      return;
    }
    case 'd':
      if (!integerOf(v, n)) return badVerb(out, sp.verb, v);
      pad(out, cFormat(sp, "ll", 'd', n), sp, true);
      return;
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    case 'b':
      if (stringOf(v, str) && (sp.verb == 'x' || sp.verb == 'X')) {
        std::string h;
        const char* digits = sp.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        for (unsigned char c : str) {
          h += digits[c >> 4];
          h += digits[c & 15];
        }
        pad(out, h, sp, false);
        return;
      }
      if (!integerOf(v, n)) return badVerb(out, sp.verb, v);
      {
        bool neg = n < 0;
        unsigned long long m = neg ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        std::string body;
        if (sp.verb == 'b') {
          do {
            body.insert(body.begin(), static_cast<char>('0' + (m & 1)));
            m >>= 1;
          } while (m);
        } else {
          FormatoVerbo s2 = sp;
          s2.plus = s2.space = false;
          body = cFormat(s2, "ll", sp.verb == 'O' ? 'o' : sp.verb, m);
          if (sp.verb == 'O') body = "0o" + body;
        }
        std::string sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
        pad(out, sign + body, sp, true);
      }
      return;
    case 'c':
      if (!integerOf(v, n)) return badVerb(out, sp.verb, v);
      {
        std::string c;
        appendUtf8(c, n);
        pad(out, c, sp, false);
      }
      return;
    case 'U':
      if (!integerOf(v, n)) return badVerb(out, sp.verb, v);
      pad(out, fmt::format("U+{:04X}", n), sp, false);
      return;
    case 'q':
      if (stringOf(v, str)) {
        pad(out, quote(str), sp, false);
        return;
      }
      if (v.is_number_integer()) {
        std::string c = "'";
        appendUtf8(c, v.get<long long>());
        c += '\'';
        pad(out, c, sp, false);
        return;
      }
      return badVerb(out, sp.verb, v);
    case 't':
      if (!v.is_boolean()) return badVerb(out, sp.verb, v);
      pad(out, v.get<bool>() ? "true" : "false", sp, false);
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (!v.is_number()) return badVerb(out, sp.verb, v);
      double d = v.get<double>();
      if (std::isnan(d) || std::isinf(d)) {
        std::string t = std::isnan(d) ? "NaN" : d > 0 ? (sp.plus ? "+Inf" : "Inf") : "-Inf";
        FormatoVerbo s2 = sp;
        s2.zero = false;
        pad(out, t, s2, false);
        return;
      }
      if ((sp.verb == 'g' || sp.verb == 'G') && sp.prec < 0) {
        // Shortest form that reads back as the same number.
        std::string t = sp.verb == 'g' ? fmt::format("{}", d) : fmt::format("{:G}", d);
        if (sp.plus && d >= 0) t = "+" + t;
        pad(out, t, sp, true);
        return;
      }
      pad(out, cFormat(sp, "", sp.verb, d), sp, true);
      return;
    }
    default:
      return badVerb(out, sp.verb, v);
  }
}

}  // namespace

std::string formatValues(std::string_view f, const std::vector<const json*>& args) {
  std::string out;
  size_t argi = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    FormatoVerbo sp;
    ++i;
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-') sp.minus = true;
      else if (fl == '+') sp.plus = true;
      else if (fl == '#') sp.sharp = true;
      else if (fl == ' ') sp.space = true;
      else if (fl == '0') sp.zero = !sp.minus;
      else break;
    }
    auto readNum = [&](int& dst) {
      if (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
        dst = 0;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && dst < 10000) dst = dst * 10 + (f[i++] - '0');
      }
    };
    readNum(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      sp.prec = 0;
      readNum(sp.prec);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = f[i];
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    formatOne(out, sp, *args[argi++]);
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += typeName(*args[k]);
      out += '=';
      appendText(*args[k], out);
    }
    out += ')';
  }
  return out;
}

std::string printValues(const std::vector<const json*>& args, bool ln) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && (ln || (!args[i - 1]->is_string() && !args[i]->is_string()))) out += ' ';
    appendText(*args[i], out);
  }
  if (ln) out += '\n';
  return out;
}

}  // namespace kovra::tmpl::detail

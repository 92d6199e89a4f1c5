// Query and path escaping and the parameter map.
#include "lib/http/url.h"

#include <vector>

namespace kovra::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  // Runs of plain bytes go in whole: a form's values are mostly plain.
  std::size_t desde = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '%' && (c != '+' || !plusIsBlank)) continue;
    out.append(s.data() + desde, i - desde);
    if (c == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return fail("escape inválido en la URL: " + quote(bad), ErrorKind::Validation, 400);
      }
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += ' ';
    }
    desde = i + 1;
  }
  out.append(s.data() + desde, s.size() - desde);
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

std::string Values::get(std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Values::has(std::string_view name) const { return map_.find(name) != map_.end(); }

const std::vector<std::string>& Values::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  auto it = map_.find(name);
  return it == map_.end() ? kNone : it->second;
}

void Values::add(std::string name, std::string value) { map_[std::move(name)].push_back(std::move(value)); }

void Values::set(std::string name, std::string value) {
  auto& v = map_[std::move(name)];
  v.clear();
  v.push_back(std::move(value));
}

void Values::del(std::string_view name) {
  auto it = map_.find(name);
  if (it != map_.end()) map_.erase(it);
}

namespace {

void appendQueryEscaped(std::string& out, std::string_view s) {
  std::size_t desde = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (unreserved(c)) continue;
    out.append(s.data() + desde, i - desde);
    desde = i + 1;
    if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  out.append(s.data() + desde, s.size() - desde);
}

}  // namespace

std::string Values::encode() const {
  std::size_t largo = 0;
  for (const auto& [k, vs] : map_)
    for (const auto& v : vs) largo += k.size() + v.size() + 2;
  std::string out;
  out.reserve(largo + largo / 4);
  for (const auto& [k, vs] : map_) {
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      appendQueryEscaped(out, k);
      out += '=';
      appendQueryEscaped(out, v);
    }
  }
  return out;
}

Status parseQuery(std::string_view raw, Values& out) {
  Status first;
  while (!raw.empty()) {
    std::string_view pair = raw;
    auto amp = raw.find('&');
    if (amp == std::string_view::npos) {
      raw = {};
    } else {
      pair = raw.substr(0, amp);
      raw.remove_prefix(amp + 1);
    }
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      if (first) first = fail("separador ';' inválido en la consulta", ErrorKind::Validation, 400);
      continue;
    }
    std::string_view k = pair, v;
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      k = pair.substr(0, eq);
      v = pair.substr(eq + 1);
    }
    auto ku = unescape(k, true);
    if (!ku) {
      if (first) first = std::unexpected(ku.error());
      continue;
    }
    auto vu = unescape(v, true);
    if (!vu) {
      if (first) first = std::unexpected(vu.error());
      continue;
    }
    out.add(std::move(*ku), std::move(*vu));
  }
  return first;
}

Values parseQueryLenient(std::string_view raw) {
  Values v;
  (void)parseQuery(raw, v);
  return v;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendQueryEscaped(out, s);
  return out;
}

Result<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }

std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Sub-delimiters that are safe inside one segment stay as they are.
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
        c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> pathUnescape(std::string_view s) { return unescape(s, false); }

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  bool trailing = p.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  // A final "." or ".." names a folder, so it keeps its slash too.
  std::string_view last = p.substr(p.rfind('/') + 1);
  if (trailing || last == "." || last == "..") out += '/';
  return out;
}

}  // namespace kovra::http

// The wire encoder. Browsers and the system's scripts read these bytes, and
// stored fingerprints hash them, so the output is fixed to the byte: key
// order, escapes and number forms below never depend on the value model's
// own printer.
#include "lib/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/utf8.h"

namespace kovra::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The ASCII bytes that travel as they are (with and without the HTML
// escapes): a run of them is copied in one step.
struct TablaPlana {
  bool plano[2][256] = {};
  constexpr TablaPlana() {
    for (int c = 0x20; c < 0x80; ++c) {
      const bool raro = c == '"' || c == '\\';
      plano[0][c] = !raro;
      plano[1][c] = !raro && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr TablaPlana kPlana;

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const bool* plano = kPlana.plano[escapeHTML ? 1 : 0];
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && plano[static_cast<unsigned char>(s[j])]) ++j;
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto car = caracterUtf8(s.substr(i));
    if (!car) {
      // One replacement per undecodable byte, as a byte-wise decoder would.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Line and paragraph separators end a statement in older script
    // engines, so they never travel raw.
    if (car->cp == 0x2028 || car->cp == 0x2029) {
      out += car->cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, car->largo));
    }
    i += car->largo;
  }
  out += '"';
}

// A value that holds no other value.
template <class J>
Status appendScalar(std::string& out, const J& v, const EncodeOptions& o) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return {};
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return {};
    case value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return {};
    case value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return {};
    case value_t::number_float: {
      auto r = formatNumber(v.template get<double>());
      if (!r) return std::unexpected(r.error());
      out += *r;
      return {};
    }
    case value_t::string:
      appendString(out, v.template get_ref<const std::string&>(), o.escapeHTML);
      return {};
    case value_t::array:
    case value_t::object:
      break;  // containers are written by appendValue
    case value_t::binary: {
      // Bytes travel as standard base64 text.
      static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const auto& b = v.get_binary();
      out += '"';
      std::size_t i = 0;
      for (; i + 2 < b.size(); i += 3) {
        std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += b64[n >> 18];
        out += b64[(n >> 12) & 63];
        out += b64[(n >> 6) & 63];
        out += b64[n & 63];
      }
      if (i + 1 == b.size()) {
        std::uint32_t n = b[i] << 16;
        out += b64[n >> 18];
        out += b64[(n >> 12) & 63];
        out += "==";
      } else if (i + 2 == b.size()) {
        std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8);
        out += b64[n >> 18];
        out += b64[(n >> 12) & 63];
        out += b64[(n >> 6) & 63];
        out += '=';
      }
      out += '"';
      return {};
    }
  }
  out += "null";
  return {};
}

// Any value, with an explicit stack of the open arrays and objects: the
// depth of a value never reaches the thread's stack.
template <class J>
Status appendValue(std::string& out, const J& root, const EncodeOptions& o) {
  struct Frame {
    const J* node;
    typename J::const_iterator it;
  };
  std::vector<Frame> stack;
  const J* next = &root;
  while (true) {
    if (next) {
      const J& v = *next;
      next = nullptr;
      if (v.is_array() || v.is_object()) {
        if (v.empty()) {
          out += v.is_object() ? "{}" : "[]";
        } else {
          out += v.is_object() ? '{' : '[';
          stack.push_back(Frame{&v, v.cbegin()});
        }
      } else {
        TRY_VOID(appendScalar(out, v, o));
      }
    }
    if (stack.empty()) return {};
    Frame& f = stack.back();
    if (f.it == f.node->cend()) {
      out += f.node->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.it != f.node->cbegin()) out += ',';
    if (f.node->is_object()) {
      appendString(out, f.it.key(), o.escapeHTML);
      out += ':';
    }
    next = &*f.it;
    ++f.it;
  }
}

template <class J>
Result<std::string> encodeImpl(const J& v, const EncodeOptions& o) {
  std::string out;
  TRY_VOID(appendValue(out, v, o));
  if (o.trailingNewline) out += '\n';
  return out;
}

}  // namespace

Result<std::string> formatNumber(double d) {
  if (std::isnan(d) || std::isinf(d)) {
    return failf("json: valor no representable: {}", d);
  }
  char buf[64];
  double a = std::fabs(d);
  // Plain decimal notation for ordinary magnitudes, exponent form for very
  // small or very large ones; both with the fewest digits that read back
  // as the same double.
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (sci) {
    // "1e-07" is written "1e-7"; positive exponents keep two digits.
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  return s;
}

bool tooDeep(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default: break;
    }
  }
  return false;
}

namespace {

Error demasiadoHondo(int maxDepth) {
  return validationError(fmt::format("El JSON anida más de {} niveles de listas u objetos.", maxDepth));
}
Error noEsJSON() { return validationError("El texto enviado no es JSON válido."); }

template <class J>
Result<J> parseImpl(std::string_view text, int maxDepth) {
  if (tooDeep(text, maxDepth)) return std::unexpected(demasiadoHondo(maxDepth));
  J j = J::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(noEsJSON());
  return j;
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text, int maxDepth) { return parseImpl<nlohmann::json>(text, maxDepth); }
Result<nlohmann::ordered_json> parseOrdered(std::string_view text, int maxDepth) {
  return parseImpl<nlohmann::ordered_json>(text, maxDepth);
}
Status check(std::string_view text, int maxDepth) {
  if (tooDeep(text, maxDepth)) return std::unexpected(demasiadoHondo(maxDepth));
  if (!nlohmann::json::accept(text)) return std::unexpected(noEsJSON());
  return {};
}
nlohmann::json parseOrDiscarded(std::string_view text, int maxDepth) {
  if (tooDeep(text, maxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::string encodeString(std::string_view s, bool escapeHTML) {
  std::string out;
  appendString(out, s, escapeHTML);
  return out;
}

Result<std::string> tryEncode(const nlohmann::json& v, EncodeOptions opts) { return encodeImpl(v, opts); }
Result<std::string> tryEncode(const nlohmann::ordered_json& v, EncodeOptions opts) {
  return encodeImpl(v, opts);
}

std::string encode(const nlohmann::json& v, EncodeOptions opts) {
  auto r = encodeImpl(v, opts);
  if (!r) return opts.trailingNewline ? "null\n" : "null";
  return std::move(*r);
}
std::string encode(const nlohmann::ordered_json& v, EncodeOptions opts) {
  auto r = encodeImpl(v, opts);
  if (!r) return opts.trailingNewline ? "null\n" : "null";
  return std::move(*r);
}

void Escritor::antes() {
  if (trasClave_) {
    trasClave_ = false;
    return;
  }
  if (!abiertos_.empty()) {
    if (!abiertos_.back().vacio) out_ += ',';
    abiertos_.back().vacio = false;
  }
}

Escritor& Escritor::objeto() {
  antes();
  out_ += '{';
  abiertos_.push_back({'}', true});
  return *this;
}

Escritor& Escritor::lista() {
  antes();
  out_ += '[';
  abiertos_.push_back({']', true});
  return *this;
}

Escritor& Escritor::fin() {
  if (abiertos_.empty()) return *this;
  // A key given without its value makes no JSON: the writer fails.
  if (trasClave_) ok_ = false;
  trasClave_ = false;
  out_ += abiertos_.back().cierre;
  abiertos_.pop_back();
  return *this;
}

Escritor& Escritor::clave(std::string_view k) {
  antes();
  // Keys are nearly always short and plain: quotes, key and colon go out
  // in one append (a list writes a dozen keys a row).
  const bool* plano = kPlana.plano[escapeHTML_ ? 1 : 0];
  char buf[64];
  bool simple = k.size() + 3 <= sizeof buf;
  for (std::size_t i = 0; simple && i < k.size(); ++i) simple = plano[static_cast<unsigned char>(k[i])];
  if (simple) {
    buf[0] = '"';
    std::memcpy(buf + 1, k.data(), k.size());
    buf[k.size() + 1] = '"';
    buf[k.size() + 2] = ':';
    out_.append(buf, k.size() + 3);
  } else {
    appendString(out_, k, escapeHTML_);
    out_ += ':';
  }
  trasClave_ = true;
  return *this;
}

Escritor& Escritor::texto(std::string_view s) {
  antes();
  appendString(out_, s, escapeHTML_);
  return *this;
}

Escritor& Escritor::entero(std::int64_t n) {
  antes();
  out_ += std::to_string(n);
  return *this;
}

Escritor& Escritor::numero(double d) {
  antes();
  auto r = formatNumber(d);
  if (r)
    out_ += *r;
  else {
    out_ += "null";
    ok_ = false;
  }
  return *this;
}

Escritor& Escritor::booleano(bool b) {
  antes();
  out_ += b ? "true" : "false";
  return *this;
}

Escritor& Escritor::nulo() {
  antes();
  out_ += "null";
  return *this;
}

Escritor& Escritor::crudo(std::string_view json) {
  antes();
  out_ += json;
  return *this;
}

}  // namespace kovra::json

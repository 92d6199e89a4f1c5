#include "services/pos/sincronizacion.h"

#include <algorithm>
#include <limits>

#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/pos/pos.h"

namespace kovra::pos {

std::string soloAlfanumerico(std::string_view t) {
  std::string out;
  for (char c : upperAscii(trim(t)))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}
std::string soloDigitos(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c >= '0' && c <= '9') out += c;
  return out;
}
std::string firstNonEmpty(std::initializer_list<std::string_view> xs) {
  for (auto x : xs)
    if (auto t = trim(x); !t.empty()) return t;
  return {};
}
// The digits of a fiscal number as a number when there are 1 to 12, else 0.
std::int64_t digitosDeNumero(std::string_view t) {
  const auto d = soloDigitos(trim(t));
  if (d.empty() || d.size() > 12) return 0;
  return enteroExacto(d).value_or(0);
}
RefContingencia ContingenciaRef(std::string_view terminal, std::string_view fiscal, std::string_view local) {
  std::string a = soloAlfanumerico(terminal);
  std::string x = trim(fiscal);
  if (x.empty()) x = trim(local);
  std::string b = soloAlfanumerico(x);
  if (a.size() > 6) a = a.substr(a.size() - 6);
  if (a.empty()) a = "POS";
  if (b.size() > 8) b = b.substr(b.size() - 8);
  if (b.empty()) b = "0";
  std::string ref = "CONT-" + a + "-" + b;
  if (ref.size() > 20) ref.resize(20);
  const auto d = soloDigitos(fiscal);
  std::int64_t n = 0;
  const std::int64_t maximo = std::numeric_limits<std::int64_t>::max();
  for (char c : d) {
    const int dig = c - '0';
    if (n > (maximo - dig) / 10) {
      n = maximo;
      break;
    }
    n = n * 10 + dig;
  }
  return {ref, n};
}
// A sale date from the till: RFC 3339 or "YYYY-MM-DD HH:MM:SS", written as
// "YYYY-MM-DD HH:MM:SS" in the offset the till gave; nullopt when unreadable.
std::optional<std::string> fechaDeTerminal(std::string_view t) {
  const std::string s(trim(t));
  if (s.size() < 19) return std::nullopt;
  std::tm tm{};
  std::string cabeza = s.substr(0, 19);
  if (cabeza[10] == 'T' || cabeza[10] == 't') cabeza[10] = ' ';
  const char* fin = ::strptime(cabeza.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (fin == nullptr || *fin != '\0') return std::nullopt;
  // The day passes the one calendar check of every input date.
  if (!esFechaCalendario(std::string_view(cabeza).substr(0, 10))) return std::nullopt;
  if (s[10] == ' ' && s.size() != 19) return std::nullopt;
  if (s[10] == 'T' || s[10] == 't') {
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    const std::string zona = s.substr(i);
    const bool z = zona == "Z" || zona == "z";
    const bool off = zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && zona[3] == ':';
    if (!z && !off) return std::nullopt;
  }
  return cabeza;
}

std::optional<std::time_t> posParseTime(std::string_view texto) {
  const std::string t(trim(texto));
  if (t.size() < 10) return std::nullopt;
  auto digitos = [&](std::size_t i, std::size_t n) -> std::optional<int> {
    if (i + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  auto y = digitos(0, 4), mo = digitos(5, 2), d = digitos(8, 2);
  if (!y || !mo || !d || t[4] != '-' || t[7] != '-' || !esFechaCalendario(std::string_view(t).substr(0, 10)))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  long desfase = 0;  // seconds east of UTC
  if (t.size() > 10) {
    if (t.size() < 19 || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':') return std::nullopt;
    auto h = digitos(11, 2), mi = digitos(14, 2), s = digitos(17, 2);
    if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    tm.tm_hour = *h;
    tm.tm_min = *mi;
    tm.tm_sec = *s;
    std::size_t i = 19;
    if (t[10] == 'T') {
      if (i < t.size() && t[i] == '.') {
        ++i;
        const std::size_t desde = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == desde) return std::nullopt;
      }
      const std::string zona = t.substr(i);
      if (zona == "Z" || zona == "z") {
      } else if (zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && zona[3] == ':') {
        auto zh = digitos(i + 1, 2), zm = digitos(i + 4, 2);
        if (!zh || !zm) return std::nullopt;
        desfase = (*zh * 3600L + *zm * 60L) * (zona[0] == '-' ? -1 : 1);
      } else if (!zona.empty()) {
        return std::nullopt;
      }
    } else if (t.size() != 19) {
      return std::nullopt;
    }
  }
  // Forms without a zone are read as UTC.
  const std::time_t utc = timegm(&tm);
  if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
  return utc - desfase;
}

std::string posCashWarehouse(std::string_view terminal) {
  const std::string t = trim(terminal);
  if (t.empty()) return "POS";
  if (t.size() <= 30) return t;
  return t.substr(0, 23) + "-" + huellaSecreto(t).substr(0, 6);
}

std::string slugSucursal(std::string_view texto) {
  const std::string t = lowerAscii(trim(texto));
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (c == ' ' || c == '-' || c == '_') out += '-';
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Two-byte letters of Spanish text, either case: á é í ó ú ü ñ.
    if (c == 0xC3 && i + 1 < t.size()) {
      const unsigned char d = static_cast<unsigned char>(t[i + 1]);
      switch (d) {
        case 0xA1: case 0x81: out += 'a'; break;
        case 0xA9: case 0x89: out += 'e'; break;
        case 0xAD: case 0x8D: out += 'i'; break;
        case 0xB3: case 0x93: out += 'o'; break;
        case 0xBA: case 0x9A: case 0xBC: case 0x9C: out += 'u'; break;
        case 0xB1: case 0x91: out += 'n'; break;
        default: break;
      }
      i += 2;
      continue;
    }
    // Any other character is dropped whole.
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  }
  const auto a = out.find_first_not_of('-');
  if (a == std::string::npos) return "sucursal";
  const auto b = out.find_last_not_of('-');
  return out.substr(a, b - a + 1);
}

}  // namespace kovra::pos

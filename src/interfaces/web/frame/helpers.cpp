#include "interfaces/web/frame/helpers.h"

#include "interfaces/web/frame/server_state.h"
#include "lib/core/dinero.h"
#include "lib/core/localtime.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "lib/core/text.h"

namespace kovra::web {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double parseMoney(std::string_view text) {
  if (auto v = leerNumero(text)) return *v;
  // A figure too large for any amount reads as infinite, as it always did,
  // so every caller's range check refuses it instead of reading nothing.
  const std::string t(trimView(text));
  char* fin = nullptr;
  const double d = std::strtod(t.c_str(), &fin);
  return (!t.empty() && fin == t.c_str() + t.size() && std::isinf(d)) ? d : 0;
}

Result<double> leerMonto(std::string_view campo, std::string_view texto) {
  if (trimView(texto).empty()) return 0.0;
  const auto v = leerNumero(texto);
  if (!v || std::fabs(*v) >= 1e16)
    return std::unexpected(validationError(fmt::format("El campo «{}» no es un monto válido: «{}»", campo,
                                                       std::string(trimView(texto)).substr(0, 40))));
  return *v;
}

std::int64_t enteroDeTexto(std::string_view text) {
  std::string_view t = trimView(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

namespace {

// The text of the last second a thread wrote in one of the forms below: a
// save writes the same second a dozen times (as localTm converts it once).
struct UltimoTexto {
  bool hay = false;
  std::time_t segundo = 0;
  std::string texto;
};
template <class Escribir>
const std::string& textoDelSegundo(UltimoTexto& u, std::chrono::system_clock::time_point t, Escribir escribir) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  if (!u.hay || tt != u.segundo) {
    u.texto = escribir(localTm(t));
    u.segundo = tt;
    u.hay = true;
  }
  return u.texto;
}

}  // namespace

std::string fechaLocal(std::chrono::system_clock::time_point t) {
  thread_local UltimoTexto u;
  return textoDelSegundo(u, t, [](const std::tm& tm) {
    return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  });
}

std::string fechaHoraLocal(std::chrono::system_clock::time_point t) {
  thread_local UltimoTexto u;
  return textoDelSegundo(u, t, [](const std::tm& tm) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  });
}

std::string horaLocal(std::chrono::system_clock::time_point t) {
  thread_local UltimoTexto u;
  return textoDelSegundo(u, t, [](const std::tm& tm) {
    return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  });
}

int anioLocal(std::chrono::system_clock::time_point t) { return localTm(t).tm_year + 1900; }

std::chrono::system_clock::time_point ahora(const Server& s) {
  return s.reloj ? s.reloj() : std::chrono::system_clock::now();
}
int puertoDelServidor(const Server& s) {
  const auto p = enteroExacto(s.config.ServerPort);
  return p && *p > 0 && *p <= 65535 ? static_cast<int>(*p) : 0;
}

std::string today(const Server& s) { return fechaLocal(ahora(s)); }
std::string now(const Server& s) { return fechaHoraLocal(ahora(s)); }
std::string emissionTimeNow(const Server& s) { return horaLocal(ahora(s)); }

std::string today(const db::Executor& q) { return fechaLocal(q.ahora()); }
std::string now(const db::Executor& q) { return fechaHoraLocal(q.ahora()); }
std::string emissionTimeNow(const db::Executor& q) { return horaLocal(q.ahora()); }

void unirRelojDeLaBase(Server& s) {
  if (!s.db) return;
  s.db->fijarReloj([srv = &s] { return ahora(*srv); });
  s.relojEnLaBase = true;
}

std::string formatDateDDMMAAAA(std::string_view date) {
  auto t = trimView(date);
  auto parts = split(t, '-');
  if (parts.size() != 3) return std::string(t);
  return fmt::format("{}{}{}", parts[2], parts[1], parts[0]);
}

std::string formatTimeHHMMSSAmPm(std::string_view time) {
  auto t = trimView(time);
  auto words = split(t, ' ');
  std::string_view part = words.size() == 2 ? words[1] : words[0];
  auto hms = split(part, ':');
  if (hms.size() != 3) return std::string(t);
  // An unreadable hour counts as 0 (midnight).
  int hour = 0;
  {
    const std::string_view h = hms[0];
    const EnteroInicial v = enteroInicial(h);
    if (!h.empty() && v.fin == h.size()) hour = static_cast<int>(v.valor);
  }
  int h12 = hour > 12 ? hour - 12 : hour;
  if (h12 == 0) h12 = 12;
  return fmt::format("{:02d}.{}.{} {}", h12, hms[1], hms[2], hour < 12 ? "a.m." : "p.m.");
}

namespace {
// Bytes for identifiers, drawn from the generator a batch at a time: one
// call costs microseconds, and a posting asks for an identifier per line.
unsigned char byteAleatorio() {
  thread_local unsigned char lote[512];
  thread_local std::size_t usados = sizeof lote;
  if (usados == sizeof lote) {
    if (RAND_bytes(lote, sizeof lote) != 1) std::abort();
    usados = 0;
  }
  return lote[usados++];
}
}  // namespace

std::string generator(int length) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  std::string out;
  if (length <= 0) return out;
  out.reserve(static_cast<std::size_t>(length));
  // Rejection sampling: bytes at or above the largest multiple of n are
  // drawn again so that every character is equally likely.
  constexpr int n = static_cast<int>(kChars.size());
  constexpr int limit = 256 - (256 % n);
  while (static_cast<int>(out.size()) < length)
    if (const unsigned char b = byteAleatorio(); b < limit) out.push_back(kChars[static_cast<std::size_t>(b % n)]);
  return out;
}

std::string randomHex(int count) {
  if (count <= 0) return {};
  std::vector<unsigned char> buf(static_cast<std::size_t>(count));
  if (RAND_bytes(buf.data(), count) != 1) std::abort();
  return hexLower(buf.data(), buf.size());
}

std::string slugifyTenant(std::string_view name) {
  std::string out;
  for (char c : trimView(name)) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (l == ' ' || l == '-' || l == '_') {
      out.push_back('_');
    } else if ((l >= 'a' && l <= 'z') || isDigit(l)) {
      out.push_back(l);
    }
  }
  if (out.size() < 3) return "empresa";
  return out;
}

std::int64_t financialYear(db::Executor& db) {
  auto hoy = today(db);
  auto r = db.scalar(
      "SELECT id FROM financial_year WHERE status = 1 AND startDate <= ? AND endDate >= ? "
      "ORDER BY id LIMIT 1",
      {hoy, hoy});
  if (!r || !*r || (*r)->isNull()) return 1;
  return (*r)->integer();
}

std::int64_t getMaxFieldNumber(db::Executor& db, std::string_view table, std::string_view keyColumn,
                               std::string_view keyValue, std::string_view numberColumn) {
  // The names go into the statement text, so only these are ever accepted.
  static constexpr std::string_view kTables[] = {"acc_vaucher", "invoice", "product_purchase"};
  static constexpr std::string_view kColumns[] = {"VNo", "invoice_id", "purchase_id", "Vtype", "type"};
  auto in = [](std::string_view v, const auto& list) {
    for (auto x : list)
      if (x == v) return true;
    return false;
  };
  if (!in(table, kTables) || !in(keyColumn, kColumns) || !in(numberColumn, kColumns)) return 0;
  auto sql = fmt::format("SELECT {} FROM {} WHERE {} = ? ORDER BY id DESC LIMIT 1", numberColumn, table,
                         keyColumn);
  auto r = db.scalar(sql, {keyValue});
  if (!r || !*r || (*r)->isNull()) return 0;
  std::string text = (*r)->text();
  if (text.empty()) return 0;
  std::string_view rest = text;
  if (auto p = rest.find('-'); p != std::string_view::npos) rest = rest.substr(p + 1);
  std::size_t i = 0;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
  std::size_t start = i;
  while (i < rest.size() && isDigit(rest[i])) ++i;
  if (i == start) return 0;
  return enteroInicial(rest.substr(0, i)).valor;
}

Error errSinFilas() { return Error("sin filas en el resultado", ErrorKind::NotFound); }

}  // namespace kovra::web

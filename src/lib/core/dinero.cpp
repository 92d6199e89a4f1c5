#include "lib/core/dinero.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lib/core/text.h"

namespace kovra {

double round2(double x) {
  if (x < 0) return -round2(-x);
  // Two rounded steps on purpose (the build has -ffp-contract=off): the
  // stored figures of the system were computed this way.
  double scaled = x * 100;
  scaled = scaled + 0.5;
  if (!(scaled < 9.2e18)) return x;  // beyond any amount: leave it as it is
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / 100;
}

double igtfDe(double montoDivisas, double tasaPct) {
  if (!(montoDivisas > 0) || !(tasaPct > 0)) return 0;
  return round2(montoDivisas * tasaPct / 100);
}

bool esMonedaLocal(std::string_view moneda) {
  while (!moneda.empty() && std::isspace(static_cast<unsigned char>(moneda.front()))) moneda.remove_prefix(1);
  while (!moneda.empty() && std::isspace(static_cast<unsigned char>(moneda.back()))) moneda.remove_suffix(1);
  if (moneda.empty()) return true;
  if (moneda.size() != 3) return false;
  const char* ves = "VES";
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(moneda[i])) != ves[i]) return false;
  return true;
}

double bolivaresDe(double monto, std::string_view moneda, double tasa) {
  if (esMonedaLocal(moneda) || !(tasa > 0)) return monto;
  // Worked in decimal (the amount to millionths, the rate to hundred-
  // millionths, as they are typed and stored): 21.75 at 56.54 is 1,229.745
  // and takes the half cent up, where the binary product lands a hair below.
  const double m = monto < 0 ? -monto : monto;
  if (!(m < 9e12) || !(tasa < 9e10)) return round2(monto * tasa);
  const __int128 a = std::llround(m * 1e6), t = std::llround(tasa * 1e8);
  constexpr __int128 kEscala = 1'000'000'000'000;  // 1e14 of the product over 1e2 of cents
  const auto centimos = static_cast<std::int64_t>((2 * a * t + kEscala) / (2 * kEscala));
  const double bs = static_cast<double>(centimos) / 100;
  return monto < 0 ? -bs : bs;
}

IvaEnBolivares ivaDeTasaEnBolivares(double pct, double base, double iva, std::string_view moneda, double tasa) {
  if (esMonedaLocal(moneda) || !(tasa > 0)) return {round2(base), round2(iva)};
  const double baseBs = bolivaresDe(base, moneda, tasa);
  // In whole cents and hundredths of a percent, so the one rounding is the
  // decimal one: 5,001.50 × 16 % is 800.24 exactly.
  const double b = baseBs < 0 ? -baseBs : baseBs;
  if (!(b < 9e12) || !(pct >= 0) || !(pct < 1e4)) return {baseBs, round2(baseBs * pct / 100)};
  const __int128 c = std::llround(b * 100), p = std::llround(pct * 100);
  const auto centimos = static_cast<std::int64_t>((2 * c * p + 10000) / 20000);
  const double ivaBs = static_cast<double>(centimos) / 100;
  return {baseBs, baseBs < 0 ? -ivaBs : ivaBs};
}

double IvaBsDocumento::deTasa(double pct, int tasasAdicionales, double calculado) const {
  const double p = round2(pct);
  if (p == 0) return 0;
  if (p == 8) return reducida;
  if (p == 16) return round2(total - reducida - adicional);
  return tasasAdicionales == 1 ? adicional : calculado;
}

void IvaBsDocumento::sumar(double pct, double ivaBs) {
  const double p = round2(pct);
  total = round2(total + ivaBs);
  if (p == 8)
    reducida = round2(reducida + ivaBs);
  else if (p != 0 && p != 16)
    adicional = round2(adicional + ivaBs);
}

double igtfDeCobro(double divisas, double otrosPagos, double porCubrir, double tasaPct) {
  if (!(divisas > 0) || !(tasaPct > 0) || !(porCubrir > 0)) return 0;
  const double otros = otrosPagos > 0 ? otrosPagos : 0;
  const double resto = porCubrir - otros;
  const double minimo = resto > 0 ? (divisas < resto ? divisas : resto) : 0;
  const double maximo = divisas < porCubrir ? divisas : porCubrir;
  double cubre = (divisas + otros - porCubrir) / (tasaPct / 100);
  if (cubre < minimo) cubre = minimo;
  if (cubre > maximo) cubre = maximo;
  return igtfDe(cubre, tasaPct);
}

std::string dosDecimales(double x) {
  // The same digits as printf's "%.2f" (both round the exact binary value),
  // without its format parsing: the writer spells several per invoice line.
  char buf[64];
  if (std::isfinite(x) && std::fabs(x) < 1e300) {
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

std::string montoVe(double x) {
  if (!std::isfinite(x)) return dosDecimales(x);
  const double r = round2(x);
  const bool negativo = r < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(r));
  const std::string s = buf;
  const std::size_t punto = s.find('.');
  std::string entero = s.substr(0, punto), out;
  for (std::size_t i = 0; i < entero.size(); ++i) {
    if (i > 0 && (entero.size() - i) % 3 == 0) out += '.';
    out += entero[i];
  }
  out += ',';
  out += s.substr(punto + 1);
  return negativo ? "-" + out : out;
}

std::string signoMoneda(std::string_view moneda) {
  if (esMonedaLocal(moneda)) return "Bs.";
  std::string m;
  for (char c : trimView(moneda)) m += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return m == "BS" || m == "BS." || m == "VEF" ? std::string("Bs.") : m;
}

std::string dineroVe(double x, std::string_view moneda) { return signoMoneda(moneda) + " " + montoVe(x); }

std::string porcentajeVe(double pct) {
  std::string t = montoVe(pct);
  // "16,00" → "16", "0,50" → "0,5": a rate shows the decimals it has.
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == ',') t.pop_back();
  return t + " %";
}

std::string tasaVe(double tasa) {
  if (!std::isfinite(tasa)) return dosDecimales(tasa);
  // In ten-thousandths, halves away from zero; the zeros beyond the second
  // decimal go.
  const long long diezMil = std::llround(std::fabs(tasa) * 10000);
  const std::string entero = montoVe(static_cast<double>(diezMil / 10000));  // "1.234,00"
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04lld", diezMil % 10000);
  std::string decimales = buf;
  while (decimales.size() > 2 && decimales.back() == '0') decimales.pop_back();
  return (tasa < 0 && diezMil > 0 ? "-" : "") + entero.substr(0, entero.rfind(',') + 1) + decimales;
}

std::optional<double> leerNumero(std::string_view texto) {
  // 1. Blanks around go; nothing left is zero.
  std::string_view t = trimView(texto);
  if (t.empty()) return 0.0;
  // 2. Spaces, "$" and "%" go.
  std::string s;
  for (char c : t)
    if (c != ' ' && c != '$' && c != '%') s += c;
  // 3. The decimal mark is the later of a comma and a point; a text with
  // commas only reads them as the decimal comma. Thousands marks go.
  const auto coma = s.rfind(','), punto = s.rfind('.');
  auto quitar = [&](char c) { std::erase(s, c); };
  if (coma != std::string::npos) {
    if (punto != std::string::npos && punto < coma) {
      quitar('.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else if (punto != std::string::npos) {
      quitar(',');
    } else {
      std::replace(s.begin(), s.end(), ',', '.');
    }
  }
  // 4. An optional sign, digits with an optional point, an optional
  // exponent: nothing else (no "inf", "nan" or hexadecimal).
  std::string_view v = s;
  bool negativo = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negativo = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '.')) return std::nullopt;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
      return std::nullopt;
  if (v.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  double out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
  if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  // "-0" is zero, never a negative zero that prints as "-0.00".
  return negativo && out != 0 ? -out : out;
}

}  // namespace kovra

#include "lib/core/campo.h"

#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

#include "lib/core/utf8.h"

namespace kovra {

namespace {

bool prohibido(char32_t cp, bool multilinea) {
  if (cp < 0x20) return !(multilinea && (cp == '\t' || cp == '\n' || cp == '\r'));
  if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  // A name or a code is one line of visible text: an invisible format mark
  // (a byte-order mark, a zero-width space or joiner, a soft hyphen) would
  // make two names that read the same differ.
  return !multilinea && utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF;
}

// A number as people read it: no exponent, no trailing zeros.
std::string numeroLegible(double v) {
  if (!std::isfinite(v)) return "un número no finito";
  if (std::fabs(v) >= 1e15) return fmt::format("{:.6g}", v);
  std::string s = fmt::format("{:.2f}", v);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

}  // namespace

std::optional<char32_t> caracterDeControl(std::string_view valor, bool multilinea) {
  while (!valor.empty()) {
    // Printable ASCII, most of any text, is never refused: no decoder call.
    if (const auto b = static_cast<unsigned char>(valor.front()); b >= 0x20 && b < 0x7F) {
      valor.remove_prefix(1);
      continue;
    }
    const auto c = caracterUtf8(valor);
    if (!c) return std::nullopt;
    if (prohibido(c->cp, multilinea)) return c->cp;
    valor.remove_prefix(c->largo);
  }
  return std::nullopt;
}

bool campoDeUnaLinea(std::string_view campo) {
  std::string c;
  for (char ch : campo) c += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  if (c.ends_with("name") || c.ends_with("code")) return true;
  for (std::string_view e : {"label", "title", "sku", "rif"})
    if (c == e) return true;
  return false;
}

Status revisarTexto(std::string_view campo, std::string_view valor, std::size_t maximo, bool multilinea) {
  const auto n = caracteresUtf8(valor);
  if (!n) return std::unexpected(validationError(fmt::format("El campo «{}» no es texto UTF-8 válido", campo)));
  if (const auto cp = caracterDeControl(valor, multilinea))
    return std::unexpected(validationError(fmt::format(
        "El campo «{}» tiene un carácter de control (U+{:04X}) que no se admite", campo, static_cast<unsigned>(*cp))));
  if (*n > maximo)
    return std::unexpected(validationError(
        fmt::format("El campo «{}» admite como máximo {} caracteres", campo, maximo)));
  return {};
}

Status revisarNumero(std::string_view campo, double valor, double minimo, double maximo) {
  if (!std::isfinite(valor) || valor < minimo || valor > maximo)
    return std::unexpected(validationError(fmt::format("El campo «{}» debe estar entre {} y {} (llegó {})", campo,
                                                       numeroLegible(minimo), numeroLegible(maximo),
                                                       numeroLegible(valor))));
  return {};
}

}  // namespace kovra

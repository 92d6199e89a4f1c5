#include "lib/core/celda_csv.h"

namespace kovra {
namespace {

bool disparaFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// A sign, then digits with the decimal and thousands marks either way.
bool esNumeroPlano(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  for (; i < s.size(); ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == ',')) return false;
  return true;
}

// Whether the cell, past its own leading apostrophes, begins with a
// character that starts a formula.
bool arrancaFormula(std::string_view s) {
  const std::size_t i = s.find_first_not_of('\'');
  return i != std::string_view::npos && disparaFormula(s[i]);
}

}  // namespace

std::string neutralizarCeldaCSV(std::string_view celda) {
  if (!arrancaFormula(celda) || esNumeroPlano(celda)) return std::string(celda);
  return "'" + std::string(celda);
}

std::string leerCeldaNeutralizada(std::string_view celda) {
  if (celda.size() > 1 && celda[0] == '\'' && arrancaFormula(celda.substr(1))) return std::string(celda.substr(1));
  return std::string(celda);
}

}  // namespace kovra

// PROVISIONAL (not to be delivered).
#include "interfaces/web/sales/fiscal_provisional.h"
#include <fmt/format.h>
#include "lib/core/text.h"
namespace kovra::web {
std::string NormalizeRIF(std::string_view s) {
  std::string out;
  for (char c : trim(s)) if (c != '.' && c != '-' && c != ' ') out += c;
  return upperAscii(out);
}
std::pair<bool, std::string> ValidateRIF(std::string_view s) {
  std::string r = NormalizeRIF(s);
  if (r.empty()) return {false, "el RIF es obligatorio"};
  if (r.size() != 10) return {false, "el RIF debe tener 10 caracteres (ej: J123456789)"};
  int lv = 0;
  switch (r[0]) { case 'V': lv = 4; break; case 'E': lv = 8; break; case 'J': lv = 12; break; case 'P': lv = 16; break; case 'G': lv = 20; break; default: return {false, "el RIF debe iniciar con J, V, G, E o P"}; }
  for (int i = 1; i < 9; ++i) if (r[i] < '0' || r[i] > '9') return {false, "el RIF debe tener 8 dígitos después de la letra"};
  if (r[9] < '0' || r[9] > '9') return {false, "el dígito verificador del RIF debe ser un número"};
  static const int w[] = {3, 2, 7, 6, 5, 4, 3, 2};
  int sum = lv;
  for (int i = 0; i < 8; ++i) sum += (r[i + 1] - '0') * w[i];
  int m = sum % 11;
  int exp = m < 2 ? 0 : 11 - m;
  if (r[9] - '0' != exp) return {false, "el dígito verificador del RIF no es válido"};
  return {true, ""};
}
std::pair<bool, std::string> ValidateDocumento(std::string_view number, std::string_view type) {
  std::string n = NormalizeRIF(number);
  if (n.empty()) return {true, ""};
  std::string t(type);
  if (t.empty()) t = "rif";
  if (t == "ninguno") t = "cedula";
  if (t != "cedula" && t != "pasaporte") t = "rif";
  if (n[0] == 'J' || n[0] == 'G') t = "rif";
  if (t == "rif") return ValidateRIF(n);
  if (t == "pasaporte") {
    if (n.size() < 5 || n.size() > 20) return {false, "el pasaporte debe tener de 5 a 20 caracteres"};
    for (char c : n) if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {false, "el pasaporte solo lleva letras y números"};
    return {true, ""};
  }
  if (n[0] != 'V' && n[0] != 'E' && n[0] != 'P') return {false, "una cédula debe iniciar con V, E o P (si es firma personal, corríjalo a RIF)"};
  if (n.size() < 4 || n.size() > 9) return {false, "la cédula debe tener de 3 a 8 dígitos sin rellenar ceros"};
  for (std::size_t i = 1; i < n.size(); ++i) if (n[i] < '0' || n[i] > '9') return {false, "la cédula solo lleva dígitos después de la letra"};
  return {true, ""};
}
RifRegistrado rifRegistrado(db::Executor& q, std::string_view table, std::string_view idCol, std::string_view nameCol,
                            std::int64_t exclude, std::string_view rif) {
  auto row = q.queryRow(fmt::format("SELECT {0}, {1} FROM {2} WHERE TRIM(COALESCE(rif, '')) = ? AND {0} <> ? AND status = 1 ORDER BY {0} LIMIT 1", idCol, nameCol, table), {rif, exclude});
  if (!row || !*row) return {};
  return {(**row)[0].integer(), (**row)[1].text(), true};
}
}

// Fiscal identity numbers: RIF, cédula and passport. Every caller stores the
// normalised form, which is what the duplicate search compares against. A
// RIF is one letter, eight digits and a modulo-11 check digit:
//   J 1 2 3 4 5 6 7 8 → 12 + 1·3 + 2·2 + 3·7 + 4·6 + 5·5 + 6·4 + 7·3 + 8·2
//   = 150; 150 mod 11 = 7; check digit 11 − 7 = 4 → J123456784.
#include "interfaces/web/fiscal/fiscal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

namespace {

// Letter values of the check digit.
int valorLetra(char c) {
  switch (c) {
    case 'V': return 4;
    case 'E': return 8;
    case 'J': return 12;
    case 'P': return 16;
    case 'G': return 20;
    default: return -1;
  }
}
constexpr int kPesos[8] = {3, 2, 7, 6, 5, 4, 3, 2};

bool esDigito(char c) { return c >= '0' && c <= '9'; }

Validacion mal(std::string m) { return {false, std::move(m)}; }
Validacion bien() { return {true, {}}; }

}  // namespace

std::string NormalizeRIF(std::string_view s) {
  std::string out;
  for (char c : trimView(s)) {
    if (c == '.' || c == '-' || c == ' ' || c == '\t') continue;
    out += c;
  }
  return upperAscii(out);
}

std::string rifConGuiones(std::string_view s) {
  const std::string r = NormalizeRIF(s);
  const bool forma = r.size() == 10 && std::isalpha(static_cast<unsigned char>(r[0])) &&
                     std::all_of(r.begin() + 1, r.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!forma) return std::string(trimView(s));
  return r.substr(0, 1) + "-" + r.substr(1, 8) + "-" + r.substr(9);
}

Validacion ValidateRIF(std::string_view s) {
  const std::string r = NormalizeRIF(s);
  if (r.empty()) return mal("el RIF es obligatorio");
  // Ten characters.
  if (contarCaracteres(r) != 10 || r.size() != 10) return mal("el RIF debe tener 10 caracteres (ej: J123456789)");
  // The first letter and its value.
  const int letra = valorLetra(r[0]);
  if (letra < 0) return mal("el RIF debe iniciar con J, V, G, E o P");
  // Eight digits after the letter.
  for (int i = 1; i <= 8; ++i)
    if (!esDigito(r[i])) return mal("el RIF debe tener 8 dígitos después de la letra");
  // The check digit is a number.
  if (!esDigito(r[9])) return mal("el dígito verificador del RIF debe ser un número");
  // The expected check digit.
  int suma = letra;
  for (int i = 0; i < 8; ++i) suma += (r[i + 1] - '0') * kPesos[i];
  const int resto = suma % 11;
  const int esperado = resto <= 1 ? 0 : 11 - resto;
  // It must match.
  if (r[9] - '0' != esperado) return mal("el dígito verificador del RIF no es válido");
  return bien();
}

Validacion ValidateDocumento(std::string_view numero, std::string_view tipo) {
  // An empty number is fine.
  const std::string n = NormalizeRIF(numero);
  if (n.empty()) return bien();
  // The document type, RIF by default.
  std::string t(tipo);
  if (t.empty()) t = "rif";
  if (t == "ninguno") t = "cedula";
  if (t != "cedula" && t != "pasaporte") t = "rif";
  if (n[0] == 'J' || n[0] == 'G') t = "rif";
  if (t == "rif") return ValidateRIF(n);
  // A passport: 5 to 20 letters or digits.
  if (t == "pasaporte") {
    const std::size_t l = contarCaracteres(n);
    if (l < 5 || l > 20) return mal("el pasaporte debe tener de 5 a 20 caracteres");
    for (char c : n)
      if (!((c >= 'A' && c <= 'Z') || esDigito(c))) return mal("el pasaporte solo lleva letras y números");
    return bien();
  }
  // An identity card: V, E or P and its digits.
  if (n[0] != 'V' && n[0] != 'E' && n[0] != 'P')
    return mal("una cédula debe iniciar con V, E o P (si es firma personal, corríjalo a RIF)");
  const std::size_t l = contarCaracteres(n);
  if (l < 4 || l > 9) return mal("la cédula debe tener de 3 a 8 dígitos sin rellenar ceros");
  for (std::size_t i = 1; i < n.size(); ++i)
    if (!esDigito(n[i])) return mal("la cédula solo lleva dígitos después de la letra");
  return bien();
}

std::string tipoDocumentoInferido(std::string_view numero) {
  if (NormalizeRIF(numero).empty()) return "ninguno";
  return ValidateRIF(numero).ok ? "rif" : "cedula";
}

Validacion validarDocumentoDeFactura(std::string_view tipo, std::string_view numero) {
  if (tipo == "rif" && !ValidateRIF(numero).ok)
    return mal(
        "Este cliente tiene crédito fiscal declarado y su documento no es un RIF completo: la factura debe llevar "
        "el RIF. Si es un consumidor final, cambie el tipo del cliente a Cédula, Pasaporte o Sin documento.");
  return bien();
}

RifEncontrado rifRegistrado(db::Executor& q, std::string_view table, std::string_view idColumn,
                            std::string_view nameColumn, std::int64_t excluir, std::string_view rif) {
  // Only the two fixed tables: names never come from a request.
  const char* sql = nullptr;
  if (table == "customer_information" && idColumn == "customer_id" && nameColumn == "customer_name")
    sql = "SELECT customer_id, customer_name FROM customer_information WHERE TRIM(IFNULL(rif,'')) = ? "
          "AND customer_id <> ? AND status = 1 ORDER BY customer_id ASC LIMIT 1";
  else if (table == "supplier_information" && idColumn == "supplier_id" && nameColumn == "supplier_name")
    sql = "SELECT supplier_id, supplier_name FROM supplier_information WHERE TRIM(IFNULL(rif,'')) = ? "
          "AND supplier_id <> ? AND status = 1 ORDER BY supplier_id ASC LIMIT 1";
  if (sql == nullptr) return {};
  auto row = q.queryRow(sql, {rif, excluir});
  if (!row || !*row) return {};
  return {(**row)[0].integer(), (**row)[1].text(), true};
}

// GET /fiscal/rif-check?rif=&tipo=&id=: whether another active customer or
// supplier already holds the number. Always 200: a failed search reads as
// "not found".
void rifCheck(Server& s, http::Request& r, http::Response& w) {
  const std::string rif = NormalizeRIF(r.queryValue("rif"));
  if (rif.empty()) return writeJSON(w, nlohmann::json{{"rif", ""}, {"existe", false}});
  std::int64_t id = 0;
  {
    const std::string t = trim(r.queryValue("id"));
    const EnteroInicial v = enteroInicial(t);
    if (!t.empty() && v.todo(t)) id = v.valor;
  }
  const bool cliente = r.queryValue("tipo") == "cliente";
  RifEncontrado f;
  if (db::DB db = dbFor(s, r)) {
    f = cliente ? rifRegistrado(*db, "customer_information", "customer_id", "customer_name", id, rif)
                : rifRegistrado(*db, "supplier_information", "supplier_id", "supplier_name", id, rif);
  }
  writeJSON(w, nlohmann::json{{"rif", rif}, {"existe", f.encontrado}, {"id", f.id}, {"nombre", f.nombre}});
}

}  // namespace kovra::web

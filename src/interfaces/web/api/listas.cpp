// The shape every API list answers with, written as its rows are read, and
// the cursors that continue a list where its last page ended.
#include <algorithm>
#include <charconv>
#include <string>

#include "interfaces/web/api/interno.h"
#include "interfaces/web/frame/replies.h"

namespace kovra::web {

void apiResponderLista(http::Response& w, db::Executor& q, const ListaAPI& l) {
  std::string out;
  // A product or invoice row writes some 200 bytes: one allocation, not a
  // dozen copies as the page grows.
  out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(l.limite, 0, 1000)) * 256 + 64);
  json::Escritor e(out);
  e.objeto().clave("data").lista();
  std::int64_t escritas = 0;
  std::string siguiente;
  bool hayMas = false;
  // One row past the page says whether the list goes on.
  db::Args args = l.args;
  args.emplace_back(l.limite + 1);
  auto st = q.forEach(l.sql + " LIMIT ?", args, [&](const db::Row& f) {
    if (escritas == l.limite) {
      hayMas = true;
      return false;
    }
    l.fila(e, f);
    if (++escritas == l.limite) siguiente = l.cursor(f);
    return true;
  });
  if (!st) return jsonErrorDe(w, st.error().withText(l.prefijoError + st.error().message()));
  e.fin().clave("next");
  if (hayMas)
    e.texto(siguiente);
  else
    e.nulo();
  e.clave("total").entero(escritas).fin();
  w.setHeader("Content-Type", "application/json");
  // Amounts read from the database are finite; a figure JSON cannot hold
  // is answered as the encoder answers it.
  w.write(e.ok() ? out : "null");
}

namespace {

bool enteroPositivo(std::string_view t, std::int64_t& n) {
  if (t.empty() || t.front() == '0') return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && p == t.data() + t.size() && n > 0;
}

}  // namespace

void apiCursorInvalido(http::Response& w) { jsonError(w, "API: cursor inválido", 400); }

bool apiCursorEntero(http::Response& w, const http::Request& r, std::optional<std::int64_t>& out) {
  if (!r.query().has("cursor")) return true;
  std::int64_t n = 0;
  if (!enteroPositivo(r.queryValue("cursor"), n)) {
    apiCursorInvalido(w);
    return false;
  }
  out = n;
  return true;
}

std::string apiCursorDeTexto(const db::Value& valor, std::int64_t clave) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string c;
  if (valor.isNull()) c = "-";
  for (unsigned char ch : valor.isNull() ? std::string() : valor.text()) {
    c += hex[ch >> 4];
    c += hex[ch & 15];
  }
  c += '.';
  c += std::to_string(clave);
  return c;
}

bool apiCursorTexto(http::Response& w, const http::Request& r, std::optional<CursorTexto>& out) {
  if (!r.query().has("cursor")) return true;
  const std::string c = r.queryValue("cursor");
  const auto punto = c.rfind('.');
  CursorTexto ct;
  ct.nulo = c.starts_with("-.");
  auto digito = [](char ch) { return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1; };
  bool ok = punto != std::string::npos && (ct.nulo || punto % 2 == 0) &&
            enteroPositivo(std::string_view(c).substr(punto + 1), ct.clave);
  for (std::size_t i = 0; ok && !ct.nulo && i < punto; i += 2) {
    const int a = digito(c[i]), b = digito(c[i + 1]);
    if (a < 0 || b < 0) ok = false;
    else ct.texto += static_cast<char>(a * 16 + b);
  }
  if (!ok) {
    apiCursorInvalido(w);
    return false;
  }
  out = std::move(ct);
  return true;
}

std::string CursorTexto::condicion(std::string_view columna, std::string_view id) const {
  // Names are the caller's fixed columns, never input.
  std::string c(columna), k(id);
  if (nulo) return " AND ((" + c + " IS NULL AND " + k + " > ?) OR " + c + " IS NOT NULL)";
  return " AND (" + c + ", " + k + ") > (?, ?)";
}

db::Args CursorTexto::valores() const {
  if (nulo) return {clave};
  return {texto, clave};
}

}  // namespace kovra::web

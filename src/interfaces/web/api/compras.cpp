// The API's purchase: POST /api/v1/compras reads its body into the
// purchase's typed document and records it by the purchase's one contract
// (registrarCompra), the command the page's save submits. The body's members
// are the purchase form's own fields ("supplier_id", "chalan_no",
// "product_id"…, or "lineas" of {producto, cantidad, precio}), so the
// document is read by the purchase's one reader of those fields; nothing runs
// the page's route. The key's user may do here what the role may do on the
// purchase screen.
#include "interfaces/web/api/interno.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/hash.h"
#include "lib/http/url.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

const apiRecurso& recursoCompras() {
  for (const auto& x : apiRecursos())
    if (x.Nombre == "compras") return x;
  // The table always has it (api_test reads it).
  std::abort();
}

// A form field's value is text: a member (or a line's member) that is an
// object, or a list holding one, names no field value and is refused rather
// than sent on as its JSON text; a line list must be a list of objects.
std::string campoNoTexto(const nlohmann::json& cuerpo, const apiRecurso& x) {
  if (!cuerpo.is_object()) return {};
  const auto escalar = [](const nlohmann::json& v) {
    if (v.is_object()) return false;
    if (v.is_array())
      for (const auto& e : v)
        if (e.is_object() || e.is_array()) return false;
    return true;
  };
  for (const auto& [k, v] : cuerpo.items()) {
    const bool esLista = std::any_of(x.Expansores.begin(), x.Expansores.end(),
                                     [&](const apiExpansion& e) { return e.Clave == k; });
    if (!esLista) {
      if (!escalar(v)) return fmt::format("el campo «{}» debe ser texto", k);
      continue;
    }
    if (v.is_null()) continue;
    if (!v.is_array()) return fmt::format("el campo «{}» debe ser una lista", k);
    for (const auto& linea : v) {
      if (!linea.is_object()) return fmt::format("el campo «{}» debe ser una lista de renglones", k);
      for (const auto& [c, valor] : linea.items())
        if (!escalar(valor)) return fmt::format("el campo «{}» de un renglón debe ser texto", c);
    }
  }
  return {};
}

}  // namespace

void apiComprasCrear(Server& s, http::Request& r, http::Response& w) {
  const apiRecurso& x = recursoCompras();
  // 1. The key holds the purchase screen's right to create.
  if (!apiExigir(s, w, r,
                 {"", "", x.Modulo, "create", apiDirectoriosDeRuta(x.GuardarRuta, x.Directorios), x.Seccion,
                  x.Descripcion}))
    return;
  // 2. The body, as the form's fields.
  std::string cuerpo;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo)) return;
  auto v = apiValoresDesdeJSON(cuerpo, x.Expansores);
  if (!v) return jsonErrorDe(w, v.error().withText("API: JSON inválido: " + v.error().message()), 400);
  if (auto m = campoNoTexto(kovra::json::parseOrDiscarded(cuerpo), x); !m.empty())
    return jsonError(w, "API: JSON inválido: " + m, 400);
  http::Values campos;
  for (const auto& [k, vals] : *v)
    for (const auto& val : vals) campos.add(k, val);
  // 3. The typed document, refused as the page refuses it.
  auto doc = leerDocumentoCompra(campos);
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  // 4. The purchase's contract. The write records the API's fixed
  // placeholder address; the caller's own is in the API's audit row.
  auto id = apiIdentidadDe(r);
  EmisorCompra e;
  e.usuario = id ? id->UserID : std::string();
  e.nivel = id ? id->Level : std::string();
  e.ip = std::string(kDireccionInterna);
  e.parada = r.stopToken();
  const std::string comprador = e.usuario.empty() ? "1" : e.usuario;
  // The caller's Idempotency-Key, else the same body sent again by the same
  // user within the retry window is a repeat.
  e.clave = claveDeDocumento(r, "compras.compra.idem:", comprador,
                             "compras:" + sha256Hex(comprador + "|" + huellaDeCuerpo(r)));
  auto res = registrarCompra(s, e, *doc);
  if (!res) {
    if (const Error* m = find(res.error(), ErrorKind::Validation)) return jsonError(w, m->message(), m->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  // 5. The purchase screen's reply.
  apiResponder(w, 200, mustJSON(res->respuesta));
}

}  // namespace kovra::web

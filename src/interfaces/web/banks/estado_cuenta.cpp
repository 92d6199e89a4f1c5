// The statement page. Its figures are those of GET
// /cartera/statement/{customer_id}, which the page reads: the page adds no
// query of its own for what a customer owes, so the two never disagree.
#include "interfaces/web/banks/estado_cuenta.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

void carteraEstadoPagina(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"customer_ledger"})) return;
  const std::int64_t cliente = enteroDeTexto(trim(r.pathValue("customer_id")));
  if (cliente <= 0) return paginaNoEncontrada(s, r, w, "Cliente no encontrado", "/cartera/list");
  auto db = dbFor(s, r);
  if (!db) return textoErrorDe(w, db.error());
  auto c = db->queryRow("SELECT customer_name FROM customer_information WHERE customer_id = ?", {cliente});
  if (!c) return textoError(w, c.error().message(), 500);
  if (!*c) return paginaNoEncontrada(s, r, w, "Cliente no encontrado", "/cartera/list");
  PageData datos;
  datos["Title"] = "Estado de cuenta";
  datos["Module"] = "cartera";
  datos["ClienteID"] = cliente;
  datos["Cliente"] = (**c)["customer_name"].text();
  render(s, w, r, "cartera_estado.html", std::move(datos));
}

}  // namespace

void registerEstadoCuentaRoutes(Server& s) { ruta(s, "GET /cartera/estado/{customer_id}", carteraEstadoPagina); }

}  // namespace kovra::web

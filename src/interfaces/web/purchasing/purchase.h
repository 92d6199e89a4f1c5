// The purchase save: the posting transaction, the command that replays a
// purchase form into it, and the two routes.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

class Server;

// The parameters of "compras.compra": who submitted which form for which
// company (the frame's replayed-form shape).
using paramsCompra = FormularioComando;
inline std::string paramsCompraJSON(const paramsCompra& p) { return formularioComandoJSON(p); }
[[nodiscard]] inline Result<paramsCompra> leerParamsCompra(std::string_view json) {
  return leerFormularioComando(json, "de la compra");
}
// "compras:" + SHA-256 of user, "|" and the URL-encoded form.
std::string claveComandoCompra(std::string_view userID, const http::Values& form);

// Records one purchase through the caller's transaction and writes one JSON
// reply (a refusal with status 400 or more; the caller rolls back).
void comprarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx);
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoCompra(Server& s, db::Tx& tx,
                                                                        const orchestrator::Entrada& e);

void purchaseSave(Server& s, http::Request& r, http::Response& w);
void purchaseDupCheck(Server& s, http::Request& r, http::Response& w);

// The pages: GET /purchase/list, /purchase/list/data, GET /purchase/add,
// GET /purchase/edit/{id}, GET /purchase/details/{id}, POST
// /purchase/delete/{id}.
void purchaseList(Server& s, http::Request& r, http::Response& w);
void purchaseListData(Server& s, http::Request& r, http::Response& w);
void purchaseForm(Server& s, http::Request& r, http::Response& w);
void purchaseEdit(Server& s, http::Request& r, http::Response& w);
void purchaseDetails(Server& s, http::Request& r, http::Response& w);
void purchaseDelete(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

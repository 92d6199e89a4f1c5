// The invoice save command "facturacion.factura": its parameters, its
// idempotency key, its executor and the save handler that submits it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/sales/sales.h"

namespace kovra::db {
class Executor;
class Tx;
}  // namespace kovra::db

namespace kovra::web {

class Server;

// The command's parameters: who submitted, from where, and every posted key
// with all its values in posted order (the frame's replayed-form shape).
using paramsFactura = FormularioComando;
inline std::string paramsFacturaJSON(const paramsFactura& p) { return formularioComandoJSON(p); }
[[nodiscard]] inline Result<paramsFactura> leerParamsFactura(std::string_view json) {
  return leerFormularioComando(json, "de la factura");
}

// "factura:" + hex SHA-256 of user id, "|" and the form encoded with its keys
// in byte order: the same user posting the same form gets the same key.
std::string claveComandoFactura(std::string_view userID, const http::Values& form);

// Reads the journal's copy of the form with the form's own reader and issues
// it with the command's transaction; a refusal keeps its status and text.
[[nodiscard]] Result<std::int64_t> ejecutarComandoFactura(Server& s, const orchestrator::Contexto& ctx, db::Tx& tx,
                                                          const orchestrator::Entrada& e);

// The answer of an invoice save: {"status": 1, "msg": "Factura registrada",
// "invoice_id", "control_no", "igtf"}, or for a draft {"status": 1, "msg":
// "Borrador guardado", "draft_id"}; with "duplicado": true when the save
// was a repeat answered from the first one.
nlohmann::ordered_json respuestaDeFactura(const FacturaEmitida& f, bool duplicado);

// Removes the draft at `direccion` (resolverBorradorTx) with its lines and,
// for a draft stored while drafts still posted, its stock movements,
// payment rows and vouchers (an approved one taken out of the ledger; a
// closed month refuses, 409), inside the caller's transaction. Refuses (404)
// a missing invoice, (409) an issued one. Returns the draft's control
// number (empty for a draft that never took one).
[[nodiscard]] Result<std::string> borrarBorradorTx(db::Tx& tx, std::int64_t direccion);

// POST /invoice/save.
void invoiceSave(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

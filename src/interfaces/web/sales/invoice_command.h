// The invoice save command "facturacion.factura": its parameters, its
// idempotency key, its executor and the save handler that submits it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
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

// A save's own reading of what it submits, handed to the writer with the
// command (Entrada::Leido): what the executor would read again from the
// journal's copy, read once by the submitting thread.
struct FacturaEnviada {
  DocumentoFactura doc;
  std::string empresa;
  std::string usuario;
  std::string fecha;  // the invoice date, trimmed; blank: the day it is issued
  // The contract's result, for the submitter (empty for a repeat, which the
  // writer answers without running the executor).
  Devuelto<FacturaEmitida> emitida;
};

// The command's parameters as the journal keeps them, read back: the page's
// posted form (paramsFactura) read by the form's own reader, or a document a
// door read itself (guardarFactura: the same header with "Fecha" and
// "Documento", the typed document).
[[nodiscard]] Result<FacturaEnviada> leerComandoFactura(std::string_view json);
// The parameters of a door's document, as guardarFactura journals them.
std::string paramsFacturaDeDocumento(const DocumentoFactura& doc, const EnvioFactura& e);

// The command submitted with its parameters and the submitter's own reading,
// waiting for its outcome: the issued invoice as stored, with `duplicado`
// when the key was applied before. A refusal is the validation error itself
// (its status and text, without the writer's prefix).
// A repeat's numbers are read on `q`, from the invoice the first save wrote.
[[nodiscard]] Result<FacturaGuardada> enviarComandoFactura(Server& s, db::Executor& q, const EnvioFactura& e,
                                                           std::string parametros, FacturaEnviada leida);

// Reads the journal's copy of the form with the form's own reader and issues
// it with the command's transaction; a refusal keeps its status and text.
[[nodiscard]] Result<std::int64_t> ejecutarComandoFactura(Server& s, const orchestrator::Contexto& ctx, db::Tx& tx,
                                                          const orchestrator::Entrada& e);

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

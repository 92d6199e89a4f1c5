// A saved form that travels through the write orchestrator. The handler
// packs who submitted which form for which company into the command's JSON
// parameters; the executor unpacks them and replays the form, inside the
// command's own transaction, as the request it came in as. Every module whose
// save is "the form, replayed by the single writer" uses these, so the wire
// form of the parameters and the rebuilt request are the same everywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;

struct FormularioComando {
  std::string Tenant;
  std::string UserID;
  std::string UserLevel;
  std::string CreateBy;
  std::string IP;
  http::Values Form;  // every posted key with all its values, in posted order
};

// {"Tenant":…,"UserID":…,"UserLevel":…,"CreateBy":…,"IP":…,"Form":{key:[values]}}.
std::string formularioComandoJSON(const FormularioComando& p);
// The inverse; `que` names the document in the error ("de la factura").
[[nodiscard]] Result<FormularioComando> leerFormularioComando(std::string_view json, std::string_view que);

// The text of a handler's refusal: the "error" member of a JSON reply, else
// the trimmed body.
std::string mensajeJSONError(std::string_view body);

// Rebuilds the POST to `ruta` with the form, scoped to the form's company
// (empty means "default") and carrying a session of the submitter, calls
// `manejar` with it and answers the reply's body; a reply with status 400 or
// more becomes a validation error with that status and the reply's message.
using ManejadorConTx = std::function<void(http::Response&, http::Request&)>;
[[nodiscard]] Result<std::string> repetirFormulario(Server& s, const FormularioComando& p, std::string_view ruta,
                                                    const ManejadorConTx& manejar);

}  // namespace kovra::web

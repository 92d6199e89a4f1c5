// A saved form that travels through the write orchestrator. The handler
// packs who submitted which form for which company into the command's JSON
// parameters; the executor unpacks them and reads the form with its act's
// own form reader, inside the command's transaction. Every module whose save
// is "the form, read again by the single writer" uses these, so the wire
// form of the parameters is the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/url.h"

namespace kovra::http {
class Request;
}

namespace kovra::web {

class Server;
struct SessionData;

struct FormularioComando {
  std::string Tenant;
  std::string UserID;
  std::string UserLevel;
  std::string CreateBy;
  std::string IP;
  http::Values Form;  // every posted key with all its values, in posted order
};

// The request's form as it travels, by one rule for every door: the
// request's company (its scope's, else the active one), the acting user (the
// session's, else "1", the name the write record and the key already gave
// a save without one), the session's level and user name (blank without
// one), the client's address. The request's form must already be parsed.
FormularioComando formularioDeSolicitud(Server& s, http::Request& r);
// The same for a door that has its session at hand (`sess`, null for none)
// and hands its own form (the request's, with what its path names).
FormularioComando formularioDeSolicitud(Server& s, const http::Request& r, const SessionData* sess,
                                        http::Values form);

// {"Tenant":…,"UserID":…,"UserLevel":…,"CreateBy":…,"IP":…,"Form":{key:[values]}}.
std::string formularioComandoJSON(const FormularioComando& p);
// The inverse; `que` names the document in the error ("de la factura").
[[nodiscard]] Result<FormularioComando> leerFormularioComando(std::string_view json, std::string_view que);

// The text of a handler's refusal: the "error" member of a JSON reply, else
// the trimmed body.
std::string mensajeJSONError(std::string_view body);

}  // namespace kovra::web

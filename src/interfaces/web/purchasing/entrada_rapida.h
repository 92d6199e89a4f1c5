// Internal form requests: running a form handler of the server on an
// in-memory url-encoded POST bound to a session's company, and reading back
// its status and answer. Quick entry of products and suppliers from the
// purchase form (and the picture catalogue) is built on it: it never writes
// a product or supplier itself, it replays their save handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"
#include "lib/http/handler.h"
#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {

class Server;
struct SessionData;

// An in-memory POST of `form` (url-encoded), scoped to the session's
// company (the active one without a session) with that session.
http::Request peticionInterna(Server& s, std::shared_ptr<const SessionData> sess, const http::Values& form);

struct RespuestaInterna {
  int status = 200;
  std::optional<nlohmann::json> answer;  // the body when it is one JSON object
  std::string text;                      // the body, trimmed
};
// Runs `handler` directly (no router, no middleware) on the internal
// request and records what it answered.
RespuestaInterna respuestaDeHandler(Server& s, std::shared_ptr<const SessionData> sess, const http::Values& form,
                                    const http::Handler& handler);
// The handler the server's router gives a request of this method and path
// (nullptr when none): how one module's save is replayed without reaching
// into that module.
const http::Handler* handlerDeRuta(Server& s, std::string_view method, std::string_view path);

// The error text to show: "error", else "msg" (when not blank), else the
// text, else "la operación no se pudo completar".
std::string mensajeDeError(const std::optional<nlohmann::json>& answer, std::string_view text);

std::string productoDuplicado(Server& s, const http::Request& r, std::string_view barcode, std::string_view name,
                              std::string_view model);
std::int64_t proveedorDuplicado(Server& s, const http::Request& r, std::string_view rif, std::string_view name);
std::string proximoProductoID(Server& s, const http::Request& r);
[[nodiscard]] Result<nlohmann::json> datosProducto(Server& s, const http::Request& r, std::string_view code);

// POST /product/quick, GET /product/picker.
void registerEntradaRapidaRoutes(Server& s);
// POST /supplier/quick (with the supplier routes).
void supplierQuickCreate(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

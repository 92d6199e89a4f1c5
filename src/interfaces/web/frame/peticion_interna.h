// Running a form handler of the server on an in-memory url-encoded POST
// bound to a session's company, and reading back its status and answer: how
// quick entry and the agents' tools replay the screens' own catalogue saves
// (product, supplier) so that their rules apply unchanged. These make a
// request for a handler; none of them takes one from outside.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The error text to show: "error", else "msg" (when not blank), else the
// text, else "la operación no se pudo completar".
std::string mensajeDeError(const std::optional<nlohmann::json>& answer, std::string_view text);

}  // namespace kovra::web

// How every handler answers: JSON bodies in the system's wire form, errors
// as {"error": message} (a database integrity refusal becomes its readable
// text with status 409), decoding of JSON bodies, and the address a save
// returns to.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// The value's wire text; "null" when it cannot be encoded.
std::string mustJSON(const nlohmann::json& v);
std::string mustJSON(const nlohmann::ordered_json& v);

// Content-Type "application/json" and the value, no line end; the status is
// whatever the handler set (200 by default).
void writeJSON(http::Response& w, const nlohmann::json& v);
void writeJSON(http::Response& w, const nlohmann::ordered_json& v);

// {"error": message} with `status`, unless the message is a database
// integrity refusal: then its readable text with 409.
void jsonError(http::Response& w, std::string_view message, int status);
// The status an error asks for (a validation error's own, else `fallback`)
// and its message, through jsonError.
void jsonErrorDe(http::Response& w, const Error& e, int fallback = 500);

// Decodes the body as one JSON value (what follows it is not read).
[[nodiscard]] Result<nlohmann::json> jsonDecode(const http::Request& r);

// After a save: the Referer when the form's "action" is exactly "save" and
// a Referer was sent, else `defaultTarget`.
std::string saveRedirect(http::Request& r, std::string_view defaultTarget);

}  // namespace kovra::web

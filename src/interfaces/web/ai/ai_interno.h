// What the AI module's own screens share and no other module calls: the
// shape of their error answers.
#pragma once

#include <string_view>

#include "lib/core/error.h"
#include "lib/http/response.h"

namespace kovra::web {

// The error answer of the AI pages, {"status": "error", "message": …},
// through the frame's one error exit: an error value's kind gives the status
// (a busy database 503, a full disk 507), `fallback` when its kind names none.
void aiJSONError(http::Response& w, std::string_view message, int status);
void aiJSONErrorDe(http::Response& w, const Error& e, int fallback = 500);

}  // namespace kovra::web

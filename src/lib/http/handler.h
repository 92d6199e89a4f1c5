// The shapes of request handling: a handler answers one request; a
// middleware takes the next handler and returns one that runs around it.
#pragma once

#include <functional>

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::http {

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace kovra::http

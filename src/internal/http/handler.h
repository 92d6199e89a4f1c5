// The shapes of request handling: a handler answers one request; a
// middleware takes the next handler and returns one that runs around it.
#pragma once

#include <functional>

#include "internal/http/request.h"
#include "internal/http/response.h"

namespace kovra::http {

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace kovra::http

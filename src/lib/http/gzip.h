// Response compression. A client whose Accept-Encoding names gzip anywhere
// (a plain substring test: "x-gzip" and "gzip;q=0" count) gets text bodies
// longer than 256 bytes with status 200-399 compressed at the fastest level.
// The body is buffered whole; event streams (text/event-stream) bypass the
// buffer so each event leaves at once. Requests with an Upgrade header are
// left alone. Responses that went through the layer carry
// "Vary: Accept-Encoding" so shared caches keep both forms apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/handler.h"

namespace kovra::http {

// Bodies of this many bytes or fewer are never compressed.
inline constexpr std::size_t kGzipMinBytes = 256;

Middleware gzipMiddleware();

// Whether the Content-Type (parameters included) names a text type worth
// compressing.
bool isCompressibleType(std::string_view contentType);
// Whether an Accept-Encoding header value accepts gzip.
bool acceptsGzip(std::string_view acceptEncoding);

// gzip of `data` at `level` (1 fastest .. 9 smallest); empty on failure.
std::string gzipBytes(std::string_view data, int level = 1);
// The inflated bytes of a gzip stream; an error for a damaged stream.
[[nodiscard]] Result<std::string> gunzipBytes(std::string_view data);

}  // namespace kovra::http

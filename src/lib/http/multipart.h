// Our multipart/form-data reader and the media-type parser it needs. The
// body is already in memory (the transport bounds it); parsing bounds what
// the parsed form may hold and how many parts it may have.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/headers.h"

namespace kovra::http {

// A part holds at most this many parts; more is refused (a body of empty
// parts would otherwise cost far more memory than its size).
inline constexpr std::size_t kMaxMultipartParts = 1000;

struct MediaType {
  std::string type;                                          // lower-cased "multipart/form-data"
  std::map<std::string, std::string, std::less<>> params;    // names lower-cased
};
// "text/html; charset=UTF-8" → {"text/html", {charset: "UTF-8"}}. Quoted
// values and RFC 2231 "name*=utf-8''%C3%B1" values are decoded.
[[nodiscard]] Result<MediaType> parseMediaType(std::string_view v);

struct MultipartPart {
  Headers headers;
  std::string name;      // form field name from Content-Disposition
  std::string fileName;  // last path element of the filename parameter; "" for a value
  bool isFile = false;   // the part carried a filename parameter
  std::string data;
};

// Splits a multipart body at `boundary`. Errors (Spanish, status 400): no
// opening delimiter, a part without its end, bad part headers, more than
// `kMaxMultipartParts` parts, or parts holding more than `maxMemory` bytes.
[[nodiscard]] Result<std::vector<MultipartPart>> parseMultipart(std::string_view body,
                                                                std::string_view boundary,
                                                                std::size_t maxMemory);

}  // namespace kovra::http

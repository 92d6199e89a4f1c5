// JSON text as the system sends it on the wire: map keys sorted (the value
// model `nlohmann::json` keeps objects sorted; `nlohmann::ordered_json`
// keeps a record's fields in their declared order), "<", ">", "&", U+2028
// and U+2029 escaped as \u003c and so on, invalid UTF-8 written as \ufffd,
// numbers in the shortest form that reads back the same (100, not 100.0;
// 1e-7 and 1e+21 outside [1e-6, 1e21)), null for absent lists and maps.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"

namespace kovra::json {

struct EncodeOptions {
  // Escape <, > and & inside strings (on for everything sent to browsers).
  bool escapeHTML = true;
  // End with "\n", as a streaming encoder writes each value.
  bool trailingNewline = false;
};

// The wire text of a value, at any depth (the encoder keeps its own stack,
// so a value built or stored before any limit existed cannot overflow the
// thread's). A value that cannot be encoded (NaN, infinity)
// gives an error naming it.
[[nodiscard]] Result<std::string> tryEncode(const nlohmann::json& v, EncodeOptions opts = {});
[[nodiscard]] Result<std::string> tryEncode(const nlohmann::ordered_json& v, EncodeOptions opts = {});
// Same, but "null" for a value that cannot be encoded (the reply helpers'
// rule: an answer is always valid JSON).
std::string encode(const nlohmann::json& v, EncodeOptions opts = {});
std::string encode(const nlohmann::ordered_json& v, EncodeOptions opts = {});

// JSON text from outside (a request, a stored row, a file) nests at most
// this many arrays and objects. The value model's copy and comparison
// recurse once per level, so a deeper value could exhaust a thread's stack
// wherever it is later handled; no document of the system comes near it.
inline constexpr int kMaxDepth = 64;

// Whether `text` nests arrays and objects more than `maxDepth` deep. A
// linear scan that does not validate the text (strings are skipped).
bool tooDeep(std::string_view text, int maxDepth = kMaxDepth);

// Parses JSON text from outside: malformed text or more than `maxDepth`
// levels give a Spanish validation error (status 400) that says which.
[[nodiscard]] Result<nlohmann::json> parse(std::string_view text, int maxDepth = kMaxDepth);
[[nodiscard]] Result<nlohmann::ordered_json> parseOrdered(std::string_view text, int maxDepth = kMaxDepth);
// The same limits for readers that only ask whether a usable value came out
// (an answer from a peer, a stored row): a discarded value for malformed
// text and for text nested too deep.
nlohmann::json parseOrDiscarded(std::string_view text, int maxDepth = kMaxDepth);

// One JSON string literal, quotes included.
std::string encodeString(std::string_view s, bool escapeHTML = true);
// A number as the wire writes it; an error for NaN and infinities.
[[nodiscard]] Result<std::string> formatNumber(double d);

}  // namespace kovra::json

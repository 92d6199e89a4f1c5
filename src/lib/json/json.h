// JSON text as the system sends it on the wire: map keys sorted (the value
// model `nlohmann::json` keeps objects sorted; `nlohmann::ordered_json`
// keeps a record's fields in their declared order), "<", ">", "&", U+2028
// and U+2029 escaped as \u003c and so on, invalid UTF-8 written as \ufffd,
// numbers in the shortest form that reads back the same (100, not 100.0;
// 1e-7 and 1e+21 outside [1e-6, 1e21)), null for absent lists and maps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// Whether `parse` would take `text`, with the same errors, without building
// the value: for text that is only passed on.
[[nodiscard]] Status check(std::string_view text, int maxDepth = kMaxDepth);
// The same limits for readers that only ask whether a usable value came out
// (an answer from a peer, a stored row): a discarded value for malformed
// text and for text nested too deep.
nlohmann::json parseOrDiscarded(std::string_view text, int maxDepth = kMaxDepth);

// One JSON string literal, quotes included.
std::string encodeString(std::string_view s, bool escapeHTML = true);
// A number as the wire writes it; an error for NaN and infinities.
[[nodiscard]] Result<std::string> formatNumber(double d);

// JSON text written piece by piece into `out`, with the bytes `encode` gives
// for the same value: for answers of many rows, where a tree of values per
// row would cost more than the rows. Commas are the writer's; the order of
// an object's keys is the caller's (sorted for a map, the fields' order for
// a record), as the value model would hold them. A number that JSON cannot
// write (NaN, infinity) leaves the writer failed, and the caller answers as
// `encode` does for such a value.
class Escritor {
 public:
  explicit Escritor(std::string& out, bool escapeHTML = true) : out_(out), escapeHTML_(escapeHTML) {}
  Escritor& objeto();
  Escritor& lista();
  Escritor& fin();  // closes the innermost object or list
  Escritor& clave(std::string_view k);
  Escritor& texto(std::string_view s);
  Escritor& entero(std::int64_t n);
  Escritor& numero(double d);
  Escritor& booleano(bool b);
  Escritor& nulo();
  // A value already written as wire text (by this writer or the encoder).
  Escritor& crudo(std::string_view json);
  bool ok() const { return ok_; }

 private:
  void antes();  // the comma before a value or key, when one is due
  std::string& out_;
  bool escapeHTML_;
  bool ok_ = true;
  bool trasClave_ = false;
  struct Abierto {
    char cierre;  // '}' or ']'
    bool vacio;   // nothing written in it yet
  };
  std::vector<Abierto> abiertos_;
};

}  // namespace kovra::json

#include "interfaces/web/frame/replies.h"

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/protection.h"
#include "lib/json/json.h"

namespace kovra::web {

std::string mustJSON(const nlohmann::json& v) { return json::encode(v); }
std::string mustJSON(const nlohmann::ordered_json& v) { return json::encode(v); }

void writeJSON(http::Response& w, const nlohmann::json& v) {
  w.setHeader("Content-Type", "application/json");
  w.write(mustJSON(v));
}

void writeJSON(http::Response& w, const nlohmann::ordered_json& v) {
  w.setHeader("Content-Type", "application/json");
  w.write(mustJSON(v));
}

void jsonError(http::Response& w, std::string_view message, int status) {
  std::string msg(message);
  if (auto [readable, known] = db::mensajeDeIntegridadParaPantalla(msg); known) {
    msg = std::move(readable);
    status = 409;
  }
  w.setHeader("Content-Type", "application/json");
  w.writeHeader(status);
  // Accented letters go out as they are; quotes, backslashes and control
  // characters are escaped by the encoder.
  w.write("{\"error\":" + json::encodeString(msg) + "}");
}

void jsonErrorDe(http::Response& w, const Error& e, int fallback) {
  int status = fallback;
  if (const Error* v = find(e, ErrorKind::Validation); v != nullptr && v->status() != 0) status = v->status();
  jsonError(w, e.message(), status);
}

Result<nlohmann::json> jsonDecode(const http::Request& r) {
  // Non-strict parse: the first value is decoded and whatever follows it is
  // not read.
  nlohmann::json out;
  try {
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(out, true);
    nlohmann::json::sax_parse(r.body(), &sax, nlohmann::json::input_format_t::json, false);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("JSON inválido: ") + e.what(), ErrorKind::Validation, 400);
  }
  return out;
}

std::string saveRedirect(http::Request& r, std::string_view defaultTarget) {
  std::string ref = r.header("Referer");
  if (r.formValue("action") == "save" && !ref.empty()) return ref;
  return std::string(defaultTarget);
}

}  // namespace kovra::web

// How every handler answers: JSON bodies in the system's wire form, errors
// through one path (below), decoding of JSON bodies, and the address a save
// returns to.
//
// Errors: every handler error leaves through `responderError` (jsonErrorDe,
// jsonError and textoError are its shapes). It maps the error's kind to the
// status, keeps the message, and notes the cause of every 5xx for the
// frame's outer layer, which logs it with the request's method, path and
// route pattern once the handler returns. Handlers never write an error
// status by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// The status of an error by its kind: a validation error's own (400 when it
// names none); NotFound 404; Forbidden 403; UniqueViolation, Integrity and
// PeriodoCerrado 409; Busy and Stopped 503; any other kind `fallback`.
int statusDeError(const Error& e, int fallback = 500);

// JSON: {"error": message}; Texto: plain text; EstadoMensaje: {"status":
// "error", "message": message}, the shape the AI pages read.
enum class FormaDeError { JSON, Texto, EstadoMensaje };
// The one error reply: the status as statusDeError gives it, the message as
// it is (a database integrity refusal becomes its readable text with 409),
// as {"error": message} or as plain text; a 5xx notes its cause for the log.
void responderError(http::Response& w, const Error& e, int fallback = 500, FormaDeError forma = FormaDeError::JSON);
// The same for an error value.
inline void jsonErrorDe(http::Response& w, const Error& e, int fallback = 500) { responderError(w, e, fallback); }
// The same as plain text (page and download routes).
inline void textoErrorDe(http::Response& w, const Error& e, int fallback = 500) {
  responderError(w, e, fallback, FormaDeError::Texto);
}
// A refusal in its own words: when the chain holds a validation error (a
// refusal of the input, wrapped by the layers it crossed: "orchestrator: la
// escritura 12 no se pudo aplicar tras 1 intentos: …"), its message and
// status; else the first not-found, forbidden or closed-month error of the
// chain, in its own words with its kind's status; anything else as
// responderError gives it.
void responderRechazo(http::Response& w, const Error& e, int fallback = 500);
// How a figure look-up (the figures a document being typed would be saved
// with) answers its contract's refusal: a refusal of the input (a validation
// error anywhere in the chain) is the answer, not the route's failure, since
// a form being filled in passes through states the save would refuse; it
// goes out with 200 as {"status": 0, "error": its message, "estado": its
// status} for the page to show beside the totals. Anything else leaves as
// responderError gives it.
void responderCifrasRechazadas(http::Response& w, const Error& e);
// The text the one error exit gives the user for an error: the disk's own
// message for a disk fault (no internal prefix), a database integrity
// refusal's readable text, else the message as it is. Doors that answer
// outside HTTP statuses (MCP tool results) show it.
// The chain's text without what a layer added for the log alone
// (Error::enContexto: the writer's name, a record's number); a busy
// database, a stopped service and a duplicate key in the fixed texts below.
std::string mensajeParaUsuario(const Error& e);
inline constexpr std::string_view kTextoOcupada =
    "La base de datos está ocupada; no se guardó nada. Intente de nuevo en unos segundos.";
inline constexpr std::string_view kTextoDetenido =
    "El servidor se está deteniendo; no se guardó nada. Intente de nuevo en unos segundos.";
inline constexpr std::string_view kTextoYaExiste = "Ya existe un registro con esos datos.";
// A message with the status the handler decided.
void jsonError(http::Response& w, std::string_view message, int status);
// The same as plain text (page and download routes).
void textoError(http::Response& w, std::string_view message, int status);
// A message with the status the handler decided, in any of the shapes.
void responderMensaje(http::Response& w, std::string_view message, int status, FormaDeError forma);

// Keeps the causes noted while the current request is answered on this
// thread; the outer layer of the chain (middleware.cpp) holds one around the
// whole request and logs them with every 5xx.
class CausasDeError {
 public:
  CausasDeError();
  ~CausasDeError();
  CausasDeError(const CausasDeError&) = delete;
  CausasDeError& operator=(const CausasDeError&) = delete;
  const std::string& texto() const { return texto_; }
  // The disk's own message when the answer was a disk fault, else empty.
  const std::string& disco() const { return disco_; }
  // Whether the answer was a database that stayed busy.
  bool ocupada() const { return ocupada_; }
  // Whether the request handed a command to the single writer, and whether
  // the writer acknowledged one: a disk fault met there (the journal) is
  // only over when the writer takes a command again.
  bool alEscritor() const { return alEscritor_; }
  bool escritorAcepto() const { return escritorAcepto_; }
  static void anotarEscritor(bool acepto);
  // Adds a cause to the request being answered on this thread, if any.
  static void anotar(std::string_view causa);
  static void anotarDisco(std::string_view mensaje);
  static void anotarOcupada();
  // What responderError notes for `e` (a disk fault, a busy database, the
  // cause), for a door whose answer carries the failure in a shape of its
  // own with a 2xx status (an MCP tool result).
  static void anotarError(const Error& e);

 private:
  CausasDeError* anterior_;
  std::string texto_;
  std::string disco_;
  bool ocupada_ = false;
  bool alEscritor_ = false, escritorAcepto_ = false;
};

// Decodes the body as one JSON value (what follows it is not read).
[[nodiscard]] Result<nlohmann::json> jsonDecode(const http::Request& r);

// The Content-Disposition value for a file of that name: "attachment" (or
// "inline"), a plain-ASCII filename="…" (anything outside printable ASCII,
// quotes and backslashes become "_") and filename*=UTF-8''… with the whole
// name percent-encoded, so no name can break out of the header's parameter.
std::string disposicion(std::string_view nombre, bool enLinea = false);
// Sets that header on the answer.
void ponerDisposicion(http::Response& w, std::string_view nombre, bool enLinea = false);

// After a save: the Referer when the form's "action" is exactly "save" and
// a Referer was sent, else `defaultTarget`.
std::string saveRedirect(http::Request& r, std::string_view defaultTarget);

// An answer written as it is made, so that its length costs no memory: the
// caller appends the text to `texto()` and calls `quizaEnviar()` after each
// part; each 64 KiB goes out (`vaciar()` sends what there is), the headers
// with the first. Once anything went out the answer can only be cut short
// (`cortar`: the connection closes without its end), never completed as if
// it were whole; before that, a failure is answered as any reply is.
class EnvioPorPartes {
 public:
  // `cacheControl` empty: the request chain's default stands.
  EnvioPorPartes(http::Response& w, std::string contentType, std::string inicio = {}, std::string cacheControl = {})
      : w_(w), tipo_(std::move(contentType)), cache_(std::move(cacheControl)), buf_(std::move(inicio)) {}
  std::string& texto() { return buf_; }
  bool enviado() const { return enviado_; }
  void quizaEnviar() {
    if (buf_.size() >= kPieza) vaciar();
  }
  void vaciar();
  // What is held and not sent yet is dropped (an error reply goes instead).
  void descartar() { buf_.clear(); }
  // Ends an answer already begun: `que` names it in the cut's log line.
  [[noreturn]] void cortar(std::string_view que, const Error& e);

 protected:
  http::Response& respuesta() { return w_; }

 private:
  static constexpr std::size_t kPieza = 64 * 1024;
  http::Response& w_;
  std::string tipo_, cache_;
  std::string buf_;
  bool enviado_ = false;
};

// A JSON answer sent in parts. `fallo`: before anything went out, the
// error's JSON reply; after, the answer is cut. `terminar` sends the rest.
class JSONPorPartes : public EnvioPorPartes {
 public:
  explicit JSONPorPartes(http::Response& w, std::string inicio = {})
      : EnvioPorPartes(w, "application/json", std::move(inicio)) {}
  // `que` names the answer in the cut's log line.
  void fallo(const Error& e, std::string_view que);
  void terminar() { vaciar(); }
};

}  // namespace kovra::web

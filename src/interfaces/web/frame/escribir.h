// Business writes from handlers: the two calls through which every module
// submits a command to its company's write orchestrator, and the server's
// set of company orchestrators (Server::orquestadores: built on first use,
// stopped by Close).
// A refusal of an executor (ErrorValidacion) stays recognisable inside the
// returned error, so jsonErrorDe answers its own status and message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"

namespace kovra::orchestrator {
class Orquestador;
}
namespace kovra::http {
class Request;
}

namespace kovra::web {

class Server;

// The folder of the journals: the database file's folder and "escrituras".
std::string journalDir(Server& s);
// The company's orchestrator, built and started on its first use.
[[nodiscard]] Result<std::shared_ptr<orchestrator::Orquestador>> startOrchestrator(Server& s,
                                                                                     const std::string& empresa);
// Builds the orchestrator of the company "default" at server construction
// (after the executors are registered); a failure is logged and every later
// write of the company tries again.
void iniciarOrquestadorPorDefecto(Server& s);
// Submits a prepared record; an empty company means the active one.
[[nodiscard]] Result<orchestrator::Resultado> Escribir(Server& s, const orchestrator::Contexto& ctx,
                                                       orchestrator::Entrada e);
// Submits the named command with its parameters (JSON text).
[[nodiscard]] Result<orchestrator::Resultado> escribirComando(Server& s, const orchestrator::Contexto& ctx,
                                                              std::string_view nombre,
                                                              std::string_view parametrosJSON,
                                                              orchestrator::Entrada e);
// The key of a write whose caller names it with the standard
// "Idempotency-Key" header (the JSON API's clients, and its in-process calls
// of the pages' saves, which carry the header on): the SHA-256 of the
// header's text and the calling user, with the act's prefix, so a key sent
// by one caller never answers another's. nullopt without the header (or
// with a blank one): the save keeps its own key.
// The key carries the body's fingerprint (huellaDeCuerpo): the same key
// with the same body is answered with the first write's answer and
// "duplicado", the same key with another body is refused (422) and writes
// nothing. Keys are never purged, so they outlive the day a client may
// retry in.
std::optional<std::string> claveDeIdempotencia(const http::Request& r, std::string_view prefijo,
                                               std::string_view usuario);
// The fingerprint of a request's method, path and body.
std::string huellaDeCuerpo(const http::Request& r);
// The key of a create of a fiscal document (invoice, note, collection,
// purchase, purchase payment, voucher, withholding): the caller's own
// Idempotency-Key when it sends one; else `claveDelCuerpo` (the act's key
// made of the user and the posted form), for good when the form carries a
// page's one-time value, or only for the retry window
// (orchestrator::kVentanaReintento) when nothing names the submission, so a
// second identical document sent later is a new document.
std::string claveDeDocumento(http::Request& r, std::string_view prefijoIdem, std::string_view usuario,
                             std::string claveDelCuerpo);
// The key of a write nothing names (an update, a delete, a create of a
// record with a code of its own): applied every time it is sent.
std::string claveDeEscrituraUnica(std::string_view prefijo);
inline constexpr std::string_view kCabeceraIdempotencia = "Idempotency-Key";

// Stops and forgets the server's orchestrators; Close calls it.
void stopOrchestrators(Server& s);

}  // namespace kovra::web

// One submission, one document. Every page carries a one-time value (the
// layout renders it; static/js/csrf.js posts it as the field "form_unavez"
// with every state-changing request and takes a fresh one after each
// successful answer). Saves whose idempotency key is the user and the
// submitted form are covered by it without more: the value is one more field.
// Saves with no key of their own use the three calls below inside their own
// write transaction, so the kept reply and the document commit together:
//
//   auto clave = claveUnaVez("retencion-iva", userID, r.form());
//   auto tx = db->begin();
//   auto previa = respuestaUnaVezTx(*tx, clave);          // before any write
//   if (previa && *previa) return responderUnaVez(w, **previa);
//   ... the writes ...
//   recordarUnaVezTx(*tx, clave, cuerpo);                  // before commit
//
// A form without the value (the till, scripts, the JSON API without an
// Idempotency-Key) gives an empty key: nothing is kept and every submission
// is saved, as before. The API's in-process call of a page's save sends a
// value made of its client's Idempotency-Key (kPrefijoUnaVezDeClave). A
// submission answered before is answered as a repeat (responderRepetida).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Tx;
}  // namespace kovra::db
namespace kovra::http {
class Values;
class Response;
}  // namespace kovra::http

namespace kovra::web {

inline constexpr std::string_view kCampoUnaVez = "form_unavez";
// The mark of a one-time value made of an API client's Idempotency-Key
// (apiInvocarInterno): such a save is keyed by that value and the user
// alone, not by the rest of the form.
inline constexpr std::string_view kPrefijoUnaVezDeClave = "idem:";

// prefix ":" hex SHA-256 of the user and the form (of the user and the
// one-time value alone when it carries kPrefijoUnaVezDeClave); "" when the
// form carries no one-time value.
// A value made of an API client's key gives a key with the form's
// fingerprint (orchestrator::claveConCuerpo): the same key with another form
// is refused (422).
std::string claveUnaVez(std::string_view prefijo, std::string_view userID, const http::Values& form);
// The key of a fiscal document's save: claveUnaVez when the form names its
// submission; else the user and the form, answered as a repeat only within
// the retry window (orchestrator::kVentanaReintento) of the newest reply
// kept for them, so an identical document sent later is a new one.
std::string claveUnaVezDeDocumento(std::string_view prefijo, std::string_view userID, const http::Values& form);
// The reply kept for the key, if this submission was answered before.
[[nodiscard]] Result<std::optional<std::string>> respuestaUnaVezTx(db::Executor& tx, std::string_view clave);
// Keeps the reply for the key (nothing for an empty key).
[[nodiscard]] Status recordarUnaVezTx(db::Executor& tx, std::string_view clave, std::string_view respuesta,
                                      std::string_view ahora);
// Answers a kept reply (a JSON body) as it was first answered.
void responderUnaVez(http::Response& w, std::string_view respuesta);
// Answers a kept reply to a submission sent again: the first answer's
// members unchanged, with "duplicado": true beside them, so a caller knows
// nothing new was written.
void responderRepetida(http::Response& w, std::string_view respuesta);
// The same mark on a reply's JSON text; a text that is no JSON object is
// given back as it is.
std::string conMarcaDuplicado(std::string_view respuesta);

// The two ends of a save in one call each. Before any write: true when the
// submission was answered before (its kept reply, or the read's failure, is
// already written to `w`). After the writes: keeps the reply, commits and
// answers it, so the document and its kept reply commit together.
[[nodiscard]] bool respondidaAntesTx(db::Executor& tx, std::string_view clave, http::Response& w);
void confirmarUnaVezTx(db::Tx& tx, std::string_view clave, std::string_view cuerpo, std::string_view ahora,
                       http::Response& w);

}  // namespace kovra::web

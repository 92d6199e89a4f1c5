// A page's save of one business act through the single writer, the road of
// every act that issues a fiscal number or moves money: the handler checks
// the form, packs it with its submitter (FormularioComando), keys it and
// submits the named command; the executor reads the journal's copy with the
// act's own form reader and calls the act's contract in the command's
// transaction. The answer comes after the journal's sync, a crash before the
// commit is replayed at the next start, and a resent submission is answered
// as the first one with "duplicado": true.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/formulario_comando.h"
#include "lib/core/error.h"
#include "services/audit/chain.h"
#include "services/orchestrator/entrada.h"

namespace kovra::db {
class Tx;
}
namespace kovra::http {
class Request;
class Response;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// The key of a save: the caller's own Idempotency-Key (claveDeIdempotencia),
// else the user and the whole form when the form carries the page's one-time
// value (each rendering of the page, one submission), else a key of its own,
// so a submission without either is applied every time, as scripts and the
// till always had it.
std::string claveDeGuardado(const http::Request& r, const http::Values& form, std::string_view prefijo,
                            std::string_view usuario);

// Whether the save names its own key (an Idempotency-Key, or the page's
// one-time value): only such a save can be a repeat of one applied before.
bool guardadoConClave(const http::Request& r, const http::Values& form);

// What names the command of a save and its write record.
struct ComandoDeGuardado {
  std::string_view comando;  // "bancos.pago_compra"
  std::string_view tabla;    // the write record's label
  std::string_view modulo;
  std::string_view accion;
  std::string_view prefijoClave;
};

// Packs `form` (the request's parsed form, with what its path names added
// by the door) with its submitter (formularioDeSolicitud), keys it
// (claveDeGuardado with the acting user) and submits the command, waiting
// for its outcome. On a refusal or a failure the answer is written to `w` (a
// refusal in its own words and status) and nullopt returned.
[[nodiscard]] std::optional<orchestrator::Resultado> guardarPorComando(Server& s, http::Request& r,
                                                                       http::Response& w,
                                                                       const ComandoDeGuardado& c,
                                                                       const http::Values& form);

// The same, with `leido` in the command (Entrada::Leido: what the
// submitter hands its executor, such as a Devuelto below).
[[nodiscard]] std::optional<orchestrator::Resultado> guardarPorComandoConEnvio(Server& s, http::Request& r,
                                                                               http::Response& w,
                                                                               const ComandoDeGuardado& c,
                                                                               const http::Values& form,
                                                                               std::any leido);

// The answer of a save whose command was applied: the executor's output (a
// JSON object) with "duplicado": true when it repeats an earlier one.
std::string salidaDeGuardado(const orchestrator::Resultado& res);
// Answers it; with `redirect`, that member beside the others (the page's
// way back, which the request names and the journal does not keep). The
// stored reply is read back only to add it: the road of a repeat.
void responderGuardado(http::Response& w, const orchestrator::Resultado& res, std::string_view redirect = {});
// The answer of a first save from its result: `salida`, the reply its
// executor built and stored, with `redirect` as above; byte for byte what
// responderGuardado answers from the stored text (the same value model, so
// the same members in the same order).
void responderGuardado(http::Response& w, nlohmann::json salida, std::string_view redirect);

// A contract's result handed back by its executor to the submitter of the
// command, in memory, so the submitter answers from the figures the
// contract gave instead of reading its stored reply back or the rows again.
// It travels in the command (Entrada::Leido): alone (a Devuelto<T>) or as a
// member of the submitter's own reading of what it submits. The executor
// puts the result in the writer's thread; the submitter reads it once the
// writer has answered (the answer orders the two). It stays empty for a
// repeat, which the writer answers from the stored reply without running
// the executor; that one is answered from the reply as it was stored (by
// this build or an earlier one).
template <class T>
class Devuelto {
 public:
  void poner(T v) const { v_ = std::move(v); }
  // The result of the application the writer answered with `res`; null for
  // a repeat.
  const T* tras(const orchestrator::Resultado& res) const { return !res.Duplicado && v_ ? &*v_ : nullptr; }

 private:
  mutable std::optional<T> v_;
};

// For the submitter: `envio` handed with command `e`; keep the pointer to
// read its result after the answer.
template <class E>
std::shared_ptr<const E> adjuntarEnvio(orchestrator::Entrada& e, E envio) {
  auto p = std::make_shared<const E>(std::move(envio));
  e.Leido = p;
  return p;
}

// For executors: what the submitter handed with the command; null for a
// command read back from the journal after a restart (nobody waits on it).
template <class E>
const E* envioDe(const orchestrator::Entrada& e) {
  const auto* p = std::any_cast<std::shared_ptr<const E>>(&e.Leido);
  return p ? p->get() : nullptr;
}
// The same, else `leer()` (a Result<E>) of the journal's copy: the
// executor then works from one reading whichever way the command came.
template <class E, class Leer>
Result<std::shared_ptr<const E>> envioDe(const orchestrator::Entrada& e, Leer&& leer) {
  if (const auto* p = std::any_cast<std::shared_ptr<const E>>(&e.Leido)) return *p;
  auto l = leer();
  if (!l) return std::unexpected(l.error());
  return std::make_shared<const E>(std::move(*l));
}
// For executors whose submitter hands only the slot: puts the result in it.
template <class T>
void devolver(const orchestrator::Entrada& e, T hecho) {
  if (const auto* d = envioDe<Devuelto<T>>(e)) d->poner(std::move(hecho));
}

// A page's save (guardarPorComando) whose executor hands back its result T
// (devolver), answered from it on a first save and from the stored reply
// on a repeat (or when no result came back): `respuesta(const T&)` is the
// one builder of the reply the executor stores, so both roads answer the
// same members. On a refusal the answer is written and nothing more.
template <class T, class Respuesta>
void guardarYResponder(Server& s, http::Request& r, http::Response& w, const ComandoDeGuardado& c,
                       const http::Values& form, std::string_view redirect, Respuesta&& respuesta) {
  auto envio = std::make_shared<const Devuelto<T>>();
  auto res = guardarPorComandoConEnvio(s, r, w, c, form, envio);
  if (!res) return;
  if (const T* hecho = envio->tras(*res)) return responderGuardado(w, respuesta(*hecho), redirect);
  responderGuardado(w, *res, redirect);
}

// For executors: the contract's refusal of a missing record, a closed month,
// a duplicate or an integrity rule as the page answered it before the act
// went through the writer (its own status and words, not the orchestrator's
// prefix); a validation error and every other failure stay as they are.
Error rechazoDeContrato(const Error& e);

// For executors: the act's audit row, written through the command's own
// transaction (the audit service's own write would wait on this one's lock),
// at the server's now; a failure is logged and the act stands, as an audit
// row written after the act's commit always did.
void auditarEnTx(Server& s, db::Tx& tx, std::string_view usuario, std::string_view ip, std::string_view accion,
                 std::string_view modulo, std::string_view tabla, std::string_view registro,
                 const audit::ValorAuditoria& antes, const audit::ValorAuditoria& despues);

// For executors: whether the company of the packed form approves its
// vouchers at once.
bool apruebaAlGuardar(Server& s, const FormularioComando& p);

}  // namespace kovra::web

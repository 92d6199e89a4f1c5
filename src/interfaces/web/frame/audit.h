// The web side of the audit chain: appends and verifications on a request's
// company database, with the user and the client address taken from the
// request. The chain itself (hashes, append, verification, monthly sealing)
// lives in services/audit; its names are visible here too, so a handler
// includes only this header.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "services/audit/chain.h"
#include "services/orchestrator/entrada.h"

namespace kovra::http {
class Request;
}

namespace kovra::web {

class Server;

using audit::auditChainRangeEn;
using audit::auditChainResult;
using audit::auditPeriodBounds;
using audit::computeAuditHash;
using audit::computeBlockHash;
using audit::esPeriodoValido;
using audit::fechaComoSeGuardo;
using audit::instalarEscritorAuditoria;
using audit::lastAuditHashBefore;
using audit::MuAuditoria;
using audit::periodoDe;
using audit::prevAuditBlockHash;
using audit::sealAuditPeriodEn;
using audit::ValorAuditoria;

// The audit row of the request whose handler runs on this thread, until it
// is written. A command the handler submits carries it into the command's
// own transaction (escribir.cpp), so the request takes no write transaction
// of its own before its command; otherwise it is written before any other
// row the handler appends through this frame, or once the handler returns.
// Either way it keeps its place ahead of the handler's rows and its time.
struct AuditoriaPendiente {
  Server* s = nullptr;
  const http::Request* r = nullptr;  // its company's commands carry the row
  orchestrator::AuditoriaPeticion fila;
  std::chrono::system_clock::time_point at;
  bool escrita = false;  // written, or durable in a command's journal record
};
// This thread's pending row, or null.
AuditoriaPendiente* auditoriaPendiente();
// Writes `p` on the request's database unless it is already written.
void escribirAuditoriaPendiente(AuditoriaPendiente& p);
// Makes `p` this thread's pending row for its lifetime (the one before it
// comes back after), and writes it at the end unless it was written.
class AuditoriaEnCurso {
 public:
  explicit AuditoriaEnCurso(AuditoriaPendiente& p);
  ~AuditoriaEnCurso();
  AuditoriaEnCurso(const AuditoriaEnCurso&) = delete;
  AuditoriaEnCurso& operator=(const AuditoriaEnCurso&) = delete;

 private:
  AuditoriaPendiente& p_;
  AuditoriaPendiente* previa_;
};

// Appends one row (keyed hash form when a master key is configured) on the
// request's database, then runs the monthly sealing pass. `r` may be null;
// without a database nothing is written. Failures are logged only.
void appendAudit(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                 std::string_view action, std::string_view module, std::string_view table,
                 std::string_view record, const ValorAuditoria& oldValue = {},
                 const ValorAuditoria& newValue = {});
void appendAuditAt(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                   std::string_view action, std::string_view module, std::string_view table,
                   std::string_view record, const ValorAuditoria& oldValue, const ValorAuditoria& newValue,
                   std::chrono::system_clock::time_point at);
// appendAudit with the session's user name ("system" without one) and the
// client address ("127.0.0.1" without a request). The request is not const
// because the session lookup may remember what it found on it.
void audit(Server& s, http::Request* r, std::string_view action, std::string_view module,
           std::string_view table, std::string_view record, const ValorAuditoria& oldValue = {},
           const ValorAuditoria& newValue = {});

// The client address recorded for a request: the peer without its port
// ("[::1]" keeps its brackets), or the first X-Forwarded-For entry when the
// peer is a trusted proxy. Empty without a request.
std::string clientIP(const http::Request* r);
// The same from the peer text ("10.0.0.5:51234") and the forwarding header,
// for callers and tests without a request object.
std::string clientIPDe(std::string_view remoteAddr, std::string_view forwardedFor);

// auditChainRangeEn on the request's database with the server's key.
[[nodiscard]] Result<auditChainResult> auditChainRange(Server& s, const http::Request* r, std::string_view from,
                                                       std::string_view to);

// Seals every closed month that has rows and no block yet, oldest first,
// once per month and process (guarded by `auditLastPeriod`).
void sealClosedAuditBlocks(Server& s, const http::Request* r, std::chrono::system_clock::time_point now);
// Seals one month unless it already has a block, has no rows or is broken.
[[nodiscard]] Status sealAuditPeriod(Server& s, const http::Request* r, std::string_view period);

// The master key as the hashes use it (trimmed; empty means plain form).
std::string claveAuditoria(const Server& s);

// At start, on the active company's database: marks where the chain starts
// being keyed, and warns on the console and in the log when the chain was
// signed with another master key (saying so when the key was just created,
// as after restoring a backup without its key). Returns the warning, empty
// when there is none.
std::string comprobarClaveAuditoria(Server& s);

}  // namespace kovra::web

// The frame's side of the audit chain: which database, which key, which
// user and which address; the chain in services/audit does the rest.
#include "interfaces/web/frame/audit.h"

#include <arpa/inet.h>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

BaseEmpresa baseDe(Server& s, const http::Request* r) { return r ? dbFor(s, *r) : BaseEmpresa(activeDB(s)); }

thread_local AuditoriaPendiente* tPendiente = nullptr;

bool esIP(std::string_view t) {
  std::string h(t);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

std::string claveAuditoria(const Server& s) { return std::string(trimView(s.config.MasterKey)); }

std::string comprobarClaveAuditoria(Server& s) {
  db::DB pool = activeDB(s);
  if (!pool) return {};
  auto e = audit::prepararClaveAuditoria(*pool, claveAuditoria(s), ahora(s));
  if (!e) {
    KLOG("auditoría: no se pudo comprobar la clave maestra de la cadena: {}", e.error());
    return {};
  }
  if (!e->keyMismatch) return {};
  std::string aviso = fmt::format(
      "⚠  AUDITORÍA: la pista de auditoría de esta base de datos fue firmada con otra clave maestra{}. "
      "La verificación la dará por alterada. Detenga el servidor, coloque en data/master.key la clave que "
      "acompañaba a esta base de datos y vuelva a iniciarlo. Guarde siempre data/master.key junto con los "
      "respaldos.",
      s.config.MasterKeyCreada ? " (la clave de data/master.key se acaba de crear en este inicio)" : "");
  fmt::print("{}\n", aviso);
  std::fflush(stdout);
  KLOG("{}", aviso);
  return aviso;
}

// ---- client address -----------------------------------------------------------------------

std::string clientIPDe(std::string_view remoteAddr, std::string_view forwardedFor) {
  std::string_view host = remoteAddr;
  // Cut the port: "10.0.0.5:51234" → "10.0.0.5", "[::1]:8080" → "[::1]".
  if (auto i = host.rfind(':'); i != std::string_view::npos && i > 0 &&
                                 host.substr(i).find(']') == std::string_view::npos)
    host = host.substr(0, i);
  host = trimView(host);
  if (esIP(host) && esProxyConfiado(host) && !forwardedFor.empty()) {
    std::string_view primero = forwardedFor.substr(0, forwardedFor.find(','));
    primero = trimView(primero);
    if (!primero.empty()) return std::string(primero);
  }
  return std::string(host);
}

std::string clientIP(const http::Request* r) {
  if (r == nullptr) return {};
  // A request built in memory has no peer at all (not ":0").
  if (r->peerAddress().empty()) return {};
  return clientIPDe(r->remoteAddr(), r->header("X-Forwarded-For"));
}

// ---- append -------------------------------------------------------------------------------

AuditoriaPendiente* auditoriaPendiente() { return tPendiente; }

void escribirAuditoriaPendiente(AuditoriaPendiente& p) {
  if (p.escrita) return;
  p.escrita = true;
  const auto& f = p.fila;
  appendAuditAt(*p.s, p.r, f.Usuario, f.IP, f.Accion, f.Modulo, f.Tabla, "", {}, {}, p.at);
}

AuditoriaEnCurso::AuditoriaEnCurso(AuditoriaPendiente& p) : p_(p), previa_(tPendiente) { tPendiente = &p; }

AuditoriaEnCurso::~AuditoriaEnCurso() {
  tPendiente = previa_;
  try {
    if (!p_.escrita) {
      escribirAuditoriaPendiente(p_);
    } else if (p_.s != nullptr) {
      // Carried by a command: the monthly sealing pass still runs once the
      // request is done, as after any audited request.
      sealClosedAuditBlocks(*p_.s, p_.r, p_.at);
    }
  } catch (const std::exception& e) {
    KLOG("auditoría: no se pudo registrar la petición {}: {}", p_.fila.Tabla, e.what());
  }
}

void appendAudit(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                 std::string_view action, std::string_view module, std::string_view table, std::string_view record,
                 const ValorAuditoria& oldValue, const ValorAuditoria& newValue) {
  // The time is taken before any lock is waited for.
  appendAuditAt(s, r, user, ip, action, module, table, record, oldValue, newValue, ahora(s));
}

// A failure is logged by the chain and never stops the action being
// audited; the closed months are sealed after the row's transaction ends.
void appendAuditAt(Server& s, const http::Request* r, std::string_view user, std::string_view ip,
                   std::string_view action, std::string_view module, std::string_view table,
                   std::string_view record, const ValorAuditoria& oldValue, const ValorAuditoria& newValue,
                   std::chrono::system_clock::time_point at) {
  // The request's own row goes first.
  if (tPendiente != nullptr && !tPendiente->escrita) escribirAuditoriaPendiente(*tPendiente);
  db::DB pool = baseDe(s, r);
  if (!pool) return;
  const audit::FilaAuditoria fila{user, ip, action, module, table, record, oldValue.texto(), newValue.texto()};
  if (!audit::appendAuditEn(*pool, claveAuditoria(s), fila, at)) return;
  sealClosedAuditBlocks(s, r, at);
}

void audit(Server& s, http::Request* r, std::string_view action, std::string_view module, std::string_view table,
           std::string_view record, const ValorAuditoria& oldValue, const ValorAuditoria& newValue) {
  std::string user = "system";
  std::string ip = "127.0.0.1";
  if (r != nullptr) {
    std::shared_ptr<const SessionData> sess;
    if (auto sc = scopeOf(r); sc && sc->sess) sess = sc->sess;
    if (!sess && s.capas.sesion) sess = s.capas.sesion(s, *r);
    if (sess) user = sess->Username;
    ip = clientIP(r);
  }
  appendAudit(s, r, user, ip, action, module, table, record, oldValue, newValue);
}

// ---- verification and sealing -------------------------------------------------------------

Result<auditChainResult> auditChainRange(Server& s, const http::Request* r, std::string_view from,
                                         std::string_view to) {
  auto pool = baseDe(s, r);
  if (!pool) return std::unexpected(pool.error());
  return auditChainRangeEn(*pool, claveAuditoria(s), from, to);
}

Status sealAuditPeriod(Server& s, const http::Request* r, std::string_view period) {
  auto pool = baseDe(s, r);
  if (!pool) return std::unexpected(pool.error());
  return sealAuditPeriodEn(*pool, claveAuditoria(s), period, ahora(s));
}

void sealClosedAuditBlocks(Server& s, const http::Request* r, std::chrono::system_clock::time_point now) {
  db::DB pool = baseDe(s, r);
  if (!pool) return;
  audit::sealClosedAuditBlocksEn(*pool, claveAuditoria(s), now, s.auditLastPeriod);
}

}  // namespace kovra::web

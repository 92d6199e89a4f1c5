#include "interfaces/web/frame/guardar_por_comando.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/hash.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/json/json.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"

namespace kovra::web {

std::string claveDeGuardado(const http::Request& r, const http::Values& form, std::string_view prefijo,
                            std::string_view usuario) {
  if (auto dada = claveDeIdempotencia(r, std::string(prefijo) + ".idem:", usuario)) return *dada;
  std::string clave(prefijo);
  std::string datos(usuario);
  datos += '|';
  datos += form.encode();
  if (guardadoConClave(r, form)) return clave + ":" + sha256Hex(datos);
  // A fiscal document (a withholding, a payment of a purchase or a payable)
  // sent again with nothing naming it is its first answer within the retry
  // window, and a new document after it.
  for (std::string_view fiscal : {"retencion-iva", "retencion-islr", "pagar.compra", "pagar.pay"})
    if (prefijo == fiscal) return orchestrator::claveDeReintento(clave + ":" + sha256Hex(datos));
  // 24 characters of 36: about 124 random bits, never met twice.
  return clave + ":unica:" + generator(24);
}

bool guardadoConClave(const http::Request& r, const http::Values& form) {
  return !trim(r.header(kCabeceraIdempotencia)).empty() || !trim(form.get(kCampoUnaVez)).empty();
}

std::optional<orchestrator::Resultado> guardarPorComando(Server& s, http::Request& r, http::Response& w,
                                                         const ComandoDeGuardado& c, const http::Values& form) {
  return guardarPorComandoConEnvio(s, r, w, c, form, std::any{});
}

std::optional<orchestrator::Resultado> guardarPorComandoConEnvio(Server& s, http::Request& r, http::Response& w,
                                                                 const ComandoDeGuardado& c,
                                                                 const http::Values& form, std::any leido) {
  const FormularioComando p = formularioDeSolicitud(s, r, sessionFromRequest(s, r).get(), form);
  orchestrator::Entrada e;
  e.Empresa = p.Tenant;
  e.Tabla = std::string(c.tabla);
  e.Modulo = std::string(c.modulo);
  e.Accion = std::string(c.accion);
  e.Clave = claveDeGuardado(r, form, c.prefijoClave, p.UserID);
  e.Usuario = p.UserID;
  e.IP = p.IP;
  e.Leido = std::move(leido);
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  auto res = escribirComando(s, ctx, c.comando, formularioComandoJSON(p), std::move(e));
  if (!res) {
    responderRechazo(w, res.error());
    return std::nullopt;
  }
  return std::move(*res);
}

std::string salidaDeGuardado(const orchestrator::Resultado& res) {
  return res.Duplicado ? conMarcaDuplicado(res.Salida) : res.Salida;
}

void responderGuardado(http::Response& w, const orchestrator::Resultado& res, std::string_view redirect) {
  if (redirect.empty()) return responderUnaVez(w, salidaDeGuardado(res));
  auto out = json::parseOrDiscarded(salidaDeGuardado(res));
  if (!out.is_object()) return jsonError(w, "El documento quedó registrado pero su respuesta no se pudo leer.", 500);
  out["redirect"] = std::string(redirect);
  writeJSON(w, out);
}

void responderGuardado(http::Response& w, nlohmann::json salida, std::string_view redirect) {
  if (!redirect.empty()) salida["redirect"] = std::string(redirect);
  writeJSON(w, salida);
}

Error rechazoDeContrato(const Error& e) {
  if (find(e, ErrorKind::Validation)) return e;
  for (ErrorKind k : {ErrorKind::NotFound, ErrorKind::PeriodoCerrado, ErrorKind::UniqueViolation,
                      ErrorKind::Integrity, ErrorKind::Forbidden})
    if (const Error* c = find(e, k)) return validationError(mensajeParaUsuario(*c), statusDeError(*c));
  return e;
}

void auditarEnTx(Server& s, db::Tx& tx, std::string_view usuario, std::string_view ip, std::string_view accion,
                 std::string_view modulo, std::string_view tabla, std::string_view registro,
                 const audit::ValorAuditoria& antes, const audit::ValorAuditoria& despues) {
  const audit::FilaAuditoria fila{usuario, ip, accion, modulo, tabla, registro, antes.texto(), despues.texto()};
  if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, now(s)); !a)
    KLOG("{}: no se pudo registrar en la auditoría: {}", modulo, a.error().message());
}

bool apruebaAlGuardar(Server& s, const FormularioComando& p) {
  auto ajustes = settingsOfTenant(s, trim(p.Tenant).empty() ? std::string("default") : trim(p.Tenant));
  return ajustes && ajustes->Web.IsAutoapprove == 1;
}

}  // namespace kovra::web

#include "interfaces/web/inventory/escritura.h"

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/hash.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/text.h"

namespace kovra::web {

EmpresaDeComando empresaDeComando(Server& s) {
  EmpresaDeComando e;
  // The settings as the company holds them now, read from its database.
  e.autoaprobar = getSettings(s).Web.IsAutoapprove == 1;
  return e;
}

Status asientoDeDocumentoTx(db::Tx& tx, std::string_view createBy, std::string_view referencia,
                            std::string_view fecha, std::int64_t cuenta, std::int64_t contra,
                            std::string_view narracion, std::string_view comentario, double monto) {
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  VoucherRow row;
  row.VNo = vno;
  row.Vtype = "JV";
  row.ReferenceNo = std::string(referencia);
  row.VDate = fecha.empty() ? today(tx) : std::string(fecha);
  row.COAID = cuenta;
  row.RevCodde = contra;
  row.Narration = std::string(narracion);
  row.LedgerComment = std::string(comentario);
  row.Debit = monto;
  row.Credit = 0;
  return insertarFilaVoucherTx(tx, createBy, row);
}

Status aprobarDocumentoTx(const EmpresaDeComando& e, db::Tx& tx, std::string_view referencia,
                          std::string_view createBy) {
  if (!e.autoaprobar) return {};
  return aprobarVouchersReferenciaTx(tx, referencia, createBy);
}

std::string creadorDe(const SessionData& sess) { return sess.UserID.empty() ? "1" : sess.UserID; }

std::optional<orchestrator::Resultado> enviarComando(Server& s, http::Request& r, http::Response& w,
                                                     const SessionData& sess, EnvioDeComando envio) {
  const std::string empresa = empresaDe(r);
  const std::string createBy = creadorDe(sess);
  envio.params["tenant"] = empresa;
  envio.params["user_id"] = sess.UserID;
  envio.params["user_level"] = sess.UserLevel;
  envio.params["create_by"] = createBy;
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = std::move(envio.tabla);
  e.Modulo = "inventario";
  e.Accion = std::move(envio.accion);
  // An API client's own Idempotency-Key, carried on by the in-process call,
  // names the write with its user; else the save's key.
  // The save's own key is made of the document's fields; a page's one-time
  // value joins it, so that submission is answered for good and a new one
  // with the same fields is a new document.
  if (const std::string unaVez = r.formValue(kCampoUnaVez); !unaVez.empty()) envio.clave += ":" + sha256Hex(unaVez);
  e.Clave = claveDeDocumento(r, std::string(envio.comando) + ":", createBy, std::move(envio.clave));
  e.Usuario = createBy;
  e.IP = clientIP(&r);
  e.Leido = std::move(envio.leido);
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, envio.comando,
                             envio.params.dump(), std::move(e));
  if (!res) {
    responderErrorAjuste(w, res.error());
    return std::nullopt;
  }
  return std::move(*res);
}

void responderDocumento(http::Response& w, const orchestrator::Resultado& res, std::string_view redirect,
                        const std::function<nlohmann::json(std::int64_t id)>& anterior) {
  if (!res.Salida.empty()) return responderGuardado(w, res, redirect);
  nlohmann::json out = anterior(res.RegistroID);
  if (!redirect.empty()) out["redirect"] = std::string(redirect);
  if (res.Duplicado) out["duplicado"] = true;
  writeJSON(w, out);
}

void responderErrorAjuste(http::Response& w, const Error& e) { responderRechazo(w, e); }

std::string textoDe(const nlohmann::json& p, const char* k) {
  return p.contains(k) && p[k].is_string() ? p[k].get<std::string>() : "";
}

}  // namespace kovra::web

// The invoice save: POST /invoice/save never writes; it submits the command
// "facturacion.factura" with the posted form and waits. The orchestrator's
// single writer replays the form into facturarConTx inside the command's
// transaction, so invoice numbers, control numbers and voucher numbers are
// taken one invoice at a time and a refusal leaves nothing behind.
#include "interfaces/web/sales/invoice_command.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"

namespace kovra::web {

std::string claveComandoFactura(std::string_view userID, const http::Values& form) {
  std::string datos(userID);
  datos += '|';
  datos += form.encode();
  return "factura:" + sha256Hex(datos);
}

std::string mensajeJSONError(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("error");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return trim(body);
}

std::string paramsFacturaJSON(const paramsFactura& p) {
  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  for (const auto& [k, vs] : p.Form.map()) form[k] = vs;
  nlohmann::ordered_json j;
  j["Tenant"] = p.Tenant;
  j["UserID"] = p.UserID;
  j["UserLevel"] = p.UserLevel;
  j["CreateBy"] = p.CreateBy;
  j["IP"] = p.IP;
  j["Form"] = std::move(form);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<paramsFactura> leerParamsFactura(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return std::unexpected(Error("parámetros de la factura: no es un objeto JSON"));
  paramsFactura p;
  const auto texto = [&](const char* k) {
    auto it = j.find(k);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  p.Tenant = texto("Tenant");
  p.UserID = texto("UserID");
  p.UserLevel = texto("UserLevel");
  p.CreateBy = texto("CreateBy");
  p.IP = texto("IP");
  auto f = j.find("Form");
  if (f != j.end() && f->is_object())
    for (const auto& [k, vs] : f->items()) {
      if (!vs.is_array()) return std::unexpected(Error("parámetros de la factura: el valor de " + k + " no es una lista"));
      for (const auto& v : vs)
        if (v.is_string()) p.Form.add(k, v.get<std::string>());
    }
  return p;
}

Result<std::int64_t> ejecutarComandoFactura(Server& s, const orchestrator::Contexto&, db::Tx& tx,
                                            const orchestrator::Entrada& e) {
  // 1
  auto pr = leerParamsFactura(e.Parametros);
  if (!pr) return std::unexpected(pr.error());
  auto& p = *pr;
  // 2
  std::string empresa = trim(p.Tenant);
  if (empresa.empty()) empresa = "default";
  db::DB base = dbForTenant(s, empresa);
  if (!base) base = s.db;
  // 3
  http::Request req("POST", "/invoice/save", p.Form.encode());
  req.headers().set("Content-Type", "application/x-www-form-urlencoded");
  if (!trim(p.IP).empty()) req.setPeer(trim(p.IP));
  // 4
  auto sess = std::make_shared<SessionData>();
  sess->UserID = p.UserID;
  sess->Username = p.CreateBy;
  sess->UserLevel = p.UserLevel;
  sess->TenantCode = empresa;
  setScope(req, scope{empresa, base, settingsOfTenant(s, empresa), sess});
  // 5
  http::ResponseRecorder rec;
  auto emitida = facturarConTx(s, rec, req, tx);
  // 6, 7
  if (rec.status() < 400) return emitida.rowID;
  return std::unexpected(validationError(mensajeJSONError(rec.body()), rec.status()));
}

void invoiceSave(Server& s, http::Request& r, http::Response& w) {
  // 1
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  const std::string issuer = sess->UserID.empty() ? "1" : sess->UserID;
  // 2
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sc = scopeOf(r);
  const std::string empresa = (sc && !sc->tenant.empty()) ? sc->tenant : "default";
  // 3, 4
  paramsFactura p;
  p.Form = r.form();
  p.Tenant = empresa;
  p.UserID = sess->UserID;
  p.UserLevel = sess->UserLevel;
  p.CreateBy = issuer;
  p.IP = clientIP(&r);
  if (auto v = revisarFormularioFactura(*dbFor(s, r), p.Form); !v) return jsonErrorDe(w, v.error(), 400);
  // 5
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "invoice";
  e.Clave = claveComandoFactura(sess->UserID, p.Form);
  e.Modulo = "facturacion";
  e.Usuario = issuer;
  e.IP = p.IP;
  e.Accion = "create";
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  auto res = escribirComando(s, ctx, "facturacion.factura", paramsFacturaJSON(p), std::move(e));
  // 6 A refusal answers with its own status and text, without the
  // orchestrator's prefix.
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  // 7
  auto fila = dbFor(s, r)->queryRow(
      "SELECT invoice, control_no, igtf_amount, is_draft FROM invoice WHERE id = ?", {res->RegistroID});
  if (!fila || !*fila)
    return jsonError(w,
                     "La factura quedó registrada pero no se pudo releer: " +
                         (fila ? std::string("no se encontró la fila") : fila.error().message()),
                     500);
  const auto& f = **fila;
  // 8 Issued invoices go on to the digital-invoice queue and the add-on
  // event "factura.emitida"; neither service runs in this build, so there is
  // nothing to start yet.
  // 9
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = "Factura registrada";
  out["invoice_id"] = f["invoice"].integer();
  out["control_no"] = f["control_no"].text();
  out["igtf"] = f["igtf_amount"].real();
  writeJSON(w, out);
}

void registerInvoiceCommands(Server& s) {
  comando(s, "facturacion.factura",
          [&s](const orchestrator::Contexto& ctx, db::Tx& tx, const orchestrator::Entrada& e) {
            return ejecutarComandoFactura(s, ctx, tx, e);
          });
}

}  // namespace kovra::web

// The invoice save: POST /invoice/save never writes; it submits the command
// "facturacion.factura" with the posted form and waits. The orchestrator's
// single writer replays the form into emitirFacturaTx inside the command's
// transaction, so invoice numbers, control numbers and voucher numbers are
// taken one invoice at a time and a refusal leaves nothing behind.
#include "interfaces/web/sales/invoice_command.h"

#include <any>
#include <memory>

#include <nlohmann/json.hpp>

#include "interfaces/web/addons/addons.h"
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

namespace {

// The save's own reading of its form, handed to the writer with the command
// (Entrada::Leido): what the executor would read again from the journal's
// copy, read once by the submitting thread.
struct FacturaLeida {
  DocumentoFactura doc;
  std::string empresa;
  std::string usuario;
  std::string fecha;  // the form's invoice_date, trimmed; blank: the day it is issued
};

// Who issues, for which company and on which day, from the command's
// parameters as the journal keeps them.
FacturaLeida emisionDe(const paramsFactura& p) {
  FacturaLeida l;
  l.empresa = trim(p.Tenant).empty() ? std::string("default") : std::string(trim(p.Tenant));
  l.usuario = p.UserID.empty() ? std::string("1") : p.UserID;
  l.fecha = trim(p.Form.get("invoice_date"));
  return l;
}

}  // namespace

Result<std::int64_t> ejecutarComandoFactura(Server& s, const orchestrator::Contexto&, db::Tx& tx,
                                            const orchestrator::Entrada& e) {
  // 1-5 The journal keeps the form as it was posted (a record written by an
  // earlier version reads the same): read once, by the form's own reader,
  // and issued as the submitter's own in the command's transaction. The
  // submitting thread's reading comes with the command when it was queued
  // by this process; a command read back after a restart reads its copy.
  // A refusal keeps its status and text.
  std::shared_ptr<const FacturaLeida> leida;
  if (const auto* l = std::any_cast<std::shared_ptr<const FacturaLeida>>(&e.Leido)) leida = *l;
  if (!leida) {
    auto pr = leerParamsFactura(e.Parametros);
    if (!pr) return std::unexpected(pr.error());
    auto l = emisionDe(*pr);
    ASSIGN_OR_RETURN(l.doc, leerDocumentoFactura(pr->Form));
    leida = std::make_shared<const FacturaLeida>(std::move(l));
  }
  EmisionFactura em;
  em.empresa = leida->empresa;
  em.usuario = leida->usuario;
  em.fecha = leida->fecha.empty() ? today(tx) : leida->fecha;
  ASSIGN_OR_RETURN(const auto emitida, emitirFacturaTx(s, tx, leida->doc, em));
  // 8 The add-on event of an issued invoice is queued in the invoice's own
  // transaction: a crash before the commit loses both, a commit keeps both,
  // and a replayed command finds its key and queues nothing twice.
  if (lowerAscii(trim(emitida.draft)) != "yes")
    encolarEventoAddonTx(s, tx, "factura.emitida", em.empresa,
                         nlohmann::json{{"invoice_id", emitida.numero}, {"control_no", emitida.controlNo}});
  return emitida.rowID;
}

nlohmann::ordered_json respuestaDeFactura(const FacturaEmitida& f, bool duplicado) {
  nlohmann::ordered_json out;
  out["status"] = 1;
  // A draft is answered by its address, its row id; it has no invoice
  // number to give.
  if (lowerAscii(trim(f.draft)) == "yes") {
    out["msg"] = "Borrador guardado";
    out["draft_id"] = f.rowID;
  } else {
    out["msg"] = "Factura registrada";
    out["invoice_id"] = f.numero;
    out["control_no"] = f.controlNo;
    out["igtf"] = f.igtf;
  }
  if (duplicado) out["duplicado"] = true;
  return out;
}

void invoiceSave(Server& s, http::Request& r, http::Response& w) {
  // 1. A session and the issuer.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  const std::string issuer = sess->UserID.empty() ? "1" : sess->UserID;
  // 2. Read the form; the company.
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
  // The document is read and checked before it is queued: a bad form is
  // refused at once, without a journal record.
  auto doc = leerDocumentoFactura(p.Form);
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  std::string fecha = trim(p.Form.get("invoice_date"));
  if (fecha.empty()) fecha = today(s);
  if (auto v = revisarDocumentoFactura(s, *dbFor(s, r), *doc, fecha); !v) return jsonErrorDe(w, v.error(), 400);
  auto leida = emisionDe(p);
  leida.doc = std::move(*doc);
  // 5 The key: the caller's own Idempotency-Key when it sends one (an API
  // client), else the user and the whole form, whose one-time value makes
  // each rendering of the page one submission.
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "invoice";
  e.Clave = claveDeIdempotencia(r, "factura:", issuer).value_or(claveComandoFactura(sess->UserID, p.Form));
  e.Modulo = "facturacion";
  e.Usuario = issuer;
  e.IP = p.IP;
  e.Accion = "create";
  e.Leido = std::shared_ptr<const FacturaLeida>(std::make_shared<const FacturaLeida>(std::move(leida)));
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  auto res = escribirComando(s, ctx, "facturacion.factura", paramsFacturaJSON(p), std::move(e));
  // 6 A refusal answers with its own status and text, without the
  // orchestrator's prefix.
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  // 7. The issued invoice's numbers.
  auto fila = dbFor(s, r)->queryRow(
      "SELECT invoice, control_no, igtf_amount, is_draft FROM invoice WHERE id = ?", {res->RegistroID});
  if (!fila || !*fila)
    return jsonErrorDe(w, fila.error().withText("La factura quedó registrada pero no se pudo releer: " +
                         (fila ? std::string("no se encontró la fila") : fila.error().message())));
  const auto& f = **fila;
  // 8 Issued invoices went on to the digital-invoice queue and the add-on
  // event queue inside the command's transaction.
  // 9 A repeat is answered as the first save was, and says it was one.
  FacturaEmitida emitida;
  emitida.rowID = res->RegistroID;
  emitida.numero = f["invoice"].integer();
  emitida.controlNo = f["control_no"].text();
  emitida.igtf = f["igtf_amount"].real();
  emitida.draft = f["is_draft"].text();
  writeJSON(w, respuestaDeFactura(emitida, res->Duplicado));
}

void registerInvoiceCommands(Server& s) {
  comando(s, "facturacion.factura",
          [&s](const orchestrator::Contexto& ctx, db::Tx& tx, const orchestrator::Entrada& e) {
            return ejecutarComandoFactura(s, ctx, tx, e);
          });
}

}  // namespace kovra::web

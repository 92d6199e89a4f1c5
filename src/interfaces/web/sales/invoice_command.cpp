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
#include "interfaces/web/frame/base_requerida.h"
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

Result<std::int64_t> ejecutarComandoFactura(Server& s, const orchestrator::Contexto&, db::Tx& tx,
                                            const orchestrator::Entrada& e) {
  // 1-5 The journal keeps what was submitted (the page's form, or a
  // document a door read itself), read once and issued as the submitter's
  // own in the command's transaction. The submitting thread's reading comes
  // with the command when it was queued by this process; a command read
  // back after a restart reads its copy. A refusal keeps its status and text.
  std::shared_ptr<const FacturaEnviada> leida;
  if (const auto* l = std::any_cast<std::shared_ptr<const FacturaEnviada>>(&e.Leido)) leida = *l;
  if (!leida) {
    ASSIGN_OR_RETURN(auto l, leerComandoFactura(e.Parametros));
    leida = std::make_shared<const FacturaEnviada>(std::move(l));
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
  leida->emitida.poner(emitida);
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
  // 2. Read the form; 3, 4 the company and the issuer with it.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const paramsFactura p = formularioDeSolicitud(s, r, sess.get(), r.form());
  const std::string& empresa = p.Tenant;
  const std::string& issuer = p.UserID;
  // The document is read and checked before it is queued: a bad form is
  // refused at once, without a journal record.
  auto doc = leerDocumentoFactura(p.Form);
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  std::string fecha = trim(p.Form.get("invoice_date"));
  if (fecha.empty()) fecha = today(s);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto v = revisarDocumentoFactura(s, *db, *doc, fecha); !v) return jsonErrorDe(w, v.error(), 400);
  FacturaEnviada leida;
  leida.doc = std::move(*doc);
  leida.empresa = empresa;
  leida.usuario = issuer;
  leida.fecha = trim(p.Form.get("invoice_date"));
  // 5 The key: the caller's own Idempotency-Key when it sends one, else the
  // user and the whole form, whose one-time value makes each rendering of
  // the page one submission.
  EnvioFactura envio;
  envio.empresa = empresa;
  envio.usuario = issuer;
  envio.nivel = p.UserLevel;
  envio.ip = p.IP;
  envio.clave = claveDeDocumento(r, "factura:", issuer, claveComandoFactura(issuer, p.Form));
  envio.cancelacion = r.stopToken();
  // 6 A refusal answers with its own status and text. 7-9 The issued
  // invoice's numbers; a repeat is answered as the first save was, and says
  // it was one. Issued invoices went on to the digital-invoice queue and the
  // add-on event queue inside the command's transaction.
  auto g = enviarComandoFactura(s, *db, envio, paramsFacturaJSON(p), std::move(leida));
  if (!g) return jsonErrorDe(w, g.error());
  writeJSON(w, respuestaDeFactura(g->emitida, g->duplicado));
}

void registerInvoiceCommands(Server& s) {
  comando(s, "facturacion.factura",
          [&s](const orchestrator::Contexto& ctx, db::Tx& tx, const orchestrator::Entrada& e) {
            return ejecutarComandoFactura(s, ctx, tx, e);
          });
}

}  // namespace kovra::web

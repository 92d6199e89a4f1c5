// Delivery of the fiscal document to the customer by e-mail after each
// successful emission, when the company has switched it on: the message
// carries the printer's PDF and XML links and, when the archive holds a copy,
// the PDF itself. It goes through the notices' sender, so it is logged in
// the message log, never sent twice on one day and never retried here.
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/notify/notify.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "services/upload/upload.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxAdjunto = 20u << 20;  // the archive's own cap

std::int64_t enteroDe(std::string_view t) {
  const std::string s = trim(t);
  if (s.empty() || s.size() > 18) return 0;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The archived copy of the invoice, read from the path the archive recorded
// (never from a request), for attaching; nullopt when there is none.
std::optional<notify::Adjunto> copiaArchivada(Server& s, db::Executor& base, const diDocFila& doc,
                                              std::string_view numero) {
  if (trim(doc.PDFPath).empty() || !s.uploadMgr) return std::nullopt;
  auto a = s.uploadMgr->ServeFile(doc.PDFPath, claveNumerica(companyIDArchivo(base)), base);
  if (!a) {
    KLOG("facturación digital: la copia archivada de la factura {} no se pudo adjuntar: {}", numero, a.error());
    return std::nullopt;
  }
  std::ifstream f(a->fullPath, std::ios::binary);
  std::string bytes;
  if (f) {
    f.seekg(0, std::ios::end);
    const auto n = f.tellg();
    f.seekg(0);
    if (n > 0 && static_cast<std::size_t>(n) <= kMaxAdjunto) {
      bytes.resize(static_cast<std::size_t>(n));
      f.read(bytes.data(), n);
      if (!f) bytes.clear();
    }
  }
  if (bytes.size() < 4 || bytes.compare(0, 4, "%PDF") != 0) {
    KLOG("facturación digital: la copia archivada de la factura {} no se pudo leer para adjuntarla", numero);
    return std::nullopt;
  }
  return notify::Adjunto{fmt::format("factura-{}.pdf", trim(numero)), "application/pdf", std::move(bytes)};
}

void diDeliverySave(Server& s, http::Request& r, http::Response& w) {
  // 1. Only the administrator; read the form.
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  auto st = r.isMultipart() ? r.parseMultipartForm(32u << 20) : r.parseForm();
  if (!st) return jsonErrorDe(w, st.error(), 400);
  // 2. On or off, and the channel.
  const bool on = r.formValue("enabled") == "1";
  const std::int64_t canalID = enteroDe(r.formValue("channel_id"));
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // 3. Switching on needs a mail channel.
  std::string nombreCanal;
  if (on) {
    if (canalID < 1) return jsonError(w, "Elija el canal de correo por el que se entregarán las facturas.", 400);
    auto c = diCanalEntrega(s, *base, canalID);
    if (!c) return jsonErrorDe(w, c.error(), 400);
    nombreCanal = c->Name;
  }
  // 4. Both keys or neither.
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error().withText("No se pudo guardar la entrega: " + tx.error().message()));
  if (auto u = upsertFiscalSetting(*tx, "invoice_delivery", on ? "1" : "0"); !u)
    return jsonErrorDe(w, u.error().withText("No se pudo guardar la entrega: " + u.error().message()));
  if (on)
    if (auto u = upsertFiscalSetting(*tx, "invoice_delivery_channel", std::to_string(canalID)); !u)
      return jsonErrorDe(w, u.error().withText("No se pudo guardar el canal: " + u.error().message()));
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error().withText("No se pudo guardar la entrega: " + c.error().message()));
  // 5. Audit the change.
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = sess && !sess->UserID.empty() ? sess->UserID : "1";
  appendAudit(s, &r, usuario, clientIP(&r), "update", "Configuración", "fiscal_setting", "invoice_delivery", {},
              json{{"invoice_delivery", on ? "1" : "0"}, {"channel_id", canalID}});
  // 6. Answer.
  writeJSON(w, json{{"status", 1},
                    {"msg", on ? "Las facturas emitidas se entregarán a su cliente por «" + nombreCanal + "»."
                               : "La entrega automática de facturas quedó desactivada."}});
}

}  // namespace

std::pair<bool, std::int64_t> diEntregaConfig(db::Executor* base) {
  if (!base) return {false, 0};
  auto rows = base->query(
      "SELECT `key`, `value` FROM fiscal_setting WHERE `key` IN ('invoice_delivery', 'invoice_delivery_channel')");
  if (!rows) return {false, 0};
  bool on = false;
  std::int64_t canal = 0;
  for (const auto& f : *rows) {
    if (f["key"].text() == "invoice_delivery") on = f["value"].text() == "1";
    else canal = enteroDe(f["value"].text());
  }
  return {on, canal};
}

Result<notify::notifyChannel> diCanalEntrega(Server& s, db::Executor& base, std::int64_t canalID) {
  const std::string clave = trim(s.config.MasterKey);
  if (canalID < 1) {
    for (auto& c : notify::notifyCanales(base, true, clave))
      if (c.Kind == "email") return std::move(c);
    return fail("no hay ningún canal de correo activo: Configuración > Canales de aviso");
  }
  ASSIGN_OR_RETURN(auto c, notify::notifyCanalPorID(base, canalID, clave));
  if (c.Kind != "email") return failf("el canal «{}» no es de correo: la entrega de facturas sale por correo", c.Name);
  if (c.IsActive != 1) return failf("el canal «{}» está apagado", c.Name);
  return c;
}

std::pair<std::string, std::string> diCuerpoEntrega(db::Executor& base, std::string_view numeroV,
                                                    std::string_view controlV, std::string_view fechaV, double total,
                                                    double iva, std::string_view clienteV, std::string_view moneda,
                                                    std::string_view pdf, std::string_view xml) {
  const std::string empresaReal = notify::finEmpresa(base);
  const std::string empresa = empresaReal.empty() ? "su proveedor" : empresaReal;
  const std::string numero = trim(numeroV), fecha = trim(fechaV), control = trim(controlV);
  const std::string cliente = trim(clienteV).empty() ? "cliente" : std::string(clienteV);
  std::string b = fmt::format("Estimado {}:\n\n", cliente);
  b += fmt::format("Su factura N° {} ya fue emitida por {}.\n", numero, empresa);
  if (!fecha.empty()) b += fmt::format("Fecha: {}\n", fechaVe(fecha));
  if (!control.empty()) b += fmt::format("Número de control: {}\n", control);
  b += fmt::format("Total: {}\n", dineroVe(total, moneda));
  if (iva > 0) b += fmt::format("IVA: {}\n", dineroVe(iva, moneda));
  b += "\n";
  if (!pdf.empty()) b += fmt::format("Documento fiscal (PDF): {}\n", pdf);
  if (!xml.empty()) b += fmt::format("XML firmado: {}\n", xml);
  b += "\nEste mensaje lo envía el sistema automáticamente al emitir la factura.\n";
  if (!empresaReal.empty()) b += fmt::format("\nAtentamente,\n{}\n", empresaReal);
  return {fmt::format("Factura N° {} — {}", numero, empresa), b};
}

Result<json> diEntregar(Server& s, db::Executor* base, db::Executor* ctl, std::string_view empresa,
                        std::int64_t invoiceID, bool forzar, bool auditar) {
  // 1. The company's database.
  if (!base) return fail("la base de la empresa no está disponible");
  // 2. The invoice.
  auto fila = base->queryRow(
      "SELECT invoice, customer_id, control_no, CAST(`date` AS CHAR) AS fecha, currency_code, total_amount, "
      "total_vat_amnt FROM invoice WHERE invoice_id = ? LIMIT 1",
      {static_cast<long long>(invoiceID)});
  if (!fila) return wrap(fila.error(), fmt::format("la factura {} no se pudo leer: ", invoiceID));
  if (!*fila) return failf("la factura {} no se pudo leer: {}", invoiceID, errSinFilas().message());
  const auto& f = **fila;
  const std::string numero = f["invoice"].text(), control = f["control_no"].text(), fecha = f["fecha"].text();
  const std::string moneda = f["currency_code"].isNull() ? "VES" : f["currency_code"].text();
  const std::int64_t cliente = f["customer_id"].integer();
  const double total = f["total_amount"].real(), iva = f["total_vat_amnt"].real();
  // 3. The control database.
  if (!ctl) return fail("la base de control no está disponible");
  // 4. Its digital document.
  const std::int64_t n = numeroComoEntero(numero);
  auto docs = diDocsDeFacturas(ctl, empresa, {n});
  auto it = docs.find(n);
  if (it == docs.end())
    return failf("la factura {} no salió por facturación digital: no tiene documento fiscal que entregar", invoiceID);
  // 5. A PDF or XML link is required.
  const std::string pdf = diURLSegura(it->second.PDF), xml = diURLSegura(it->second.XML);
  if (pdf.empty() && xml.empty())
    return failf("la imprenta digital aún no devuelve un enlace válido para la factura {} (estado {})", invoiceID,
                 it->second.Estado.empty() ? "sin estado" : it->second.Estado);
  // 6. The delivery channel.
  ASSIGN_OR_RETURN(auto canal, diCanalEntrega(s, *base, diEntregaConfig(base).second));
  // 7. The customer's e-mail.
  const notify::finContacto contacto = notify::finContactoCliente(*base, cliente);
  if (trim(contacto.email).empty())
    return failf("el cliente de la factura {} no tiene correo en su ficha: cárguelo en Clientes y vuelva a intentarlo",
                 invoiceID);
  // 8. The message.
  auto [asunto, cuerpo] = diCuerpoEntrega(*base, numero, control, fecha, total, iva, contacto.nombre, moneda, pdf, xml);
  // 9. Send it.
  const json aviso{{"scope", "cxc"},
                   {"kind", "factura_emitida"},
                   {"party_type", "customer"},
                   {"party_id", cliente},
                   {"party", contacto.nombre},
                   {"motivo", "Factura " + numero + " emitida"},
                   {"metricas", json{{"total", total}, {"iva", iva}, {"control", control}, {"fecha", fecha}, {"pdf", pdf}}}};
  const auto adjunto = copiaArchivada(s, *base, it->second, numero);
  ASSIGN_OR_RETURN(auto res, notify::financeEnviarAviso(*base, entornoNotify(s), notify::Remitente{}, aviso, asunto,
                                                        cuerpo, forzar, canal, "invoice", std::to_string(invoiceID),
                                                        adjunto ? &*adjunto : nullptr));
  // 10. Audit a delivery that went out.
  if (auditar && res.value("enviado", false)) {
    const http::Request deEmpresa = requestForTenant(s, empresa);
    appendAudit(s, &deEmpresa, "system", "", "send", "Facturación digital", "invoice", std::to_string(invoiceID),
                {},
                json{{"destino", res.value("destino", "")},
                     {"canal", canal.Name},
                     {"asunto", asunto},
                     {"pdf", pdf},
                     {"xml", xml}});
  }
  return res;
}

void diEntregarAutomatica(Server& s, const std::string& empresa, const std::string& numero) {
  // The company's database.
  db::DB base = dbForTenant(s, empresa);
  if (!base) {
    KLOG("facturación digital: sin base de {} para entregar la factura {}", empresa, numero);
    return;
  }
  // Only when delivery is switched on.
  if (!diEntregaConfig(base.get()).first) return;
  auto id = base->scalar("SELECT invoice_id FROM invoice WHERE invoice = ? LIMIT 1", {numero});
  if (!id || !*id) {
    KLOG("facturación digital: no se encontró la factura {} de {} para entregar: {}", numero, empresa,
         id ? errSinFilas().message() : id.error().message());
    return;
  }
  // The control database.
  auto ctl = controlStore(s);
  if (!ctl || !*ctl) {
    KLOG("facturación digital: sin base de control para entregar {}/{}: {}", empresa, numero,
         ctl ? std::string("sin base de datos") : ctl.error().message());
    return;
  }
  // The runner's task has no session and no client address; a
  // result that was not sent is in the message log with its reason.
  auto res = diEntregar(s, base.get(), ctl->get(), empresa, (*id)->integer(), false, true);
  if (!res) KLOG("facturación digital: entrega de la factura {} de {}: {}", numero, empresa, res.error());
}

void registerDigitalDeliveryRoutes(Server& s) { ruta(s, "POST /settings/digital-invoice/delivery/save", diDeliverySave); }

}  // namespace kovra::web

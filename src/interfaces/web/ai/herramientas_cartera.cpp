// The receivables, payables and notice tools of the agents:
// finance.receivables, finance.payables, finance.scan_alerts,
// customer.request_payment, supplier.send_retention and notify.event.
//
// Invariants:
//  1. The sending tools never take an address from the model: they send only
//     through a channel an administrator enabled for agents, and the sender
//     takes the recipient from the customer's or supplier's record.
//  2. Every notice is written to the sent-messages table before it goes out;
//     its unique key (the day's key of the sender, or the event's own key)
//     lets one notice out once however often the tool is called.
//  3. A notice that was not sent is an answer ("enviado" false with the
//     sender's reason), never a failure of the tool.
#include <cmath>

#include <fmt/format.h>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/ai/herramientas_cartera.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/notify/notify.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {

using nlohmann::json;

// ---------------------------------------------------------------- pure pieces

int aiLimiteAlertas(double pedido) {
  if (!std::isfinite(pedido) || pedido <= 0) return 25;
  if (pedido > 200) return 200;
  return static_cast<int>(pedido);
}

bool aiIncluirCerradas(std::string_view texto) { return texto == "1" || lowerAscii(texto) == "true"; }

Result<std::vector<std::string>> aiAlcancesEscaneo(std::string_view scope) {
  const std::string s = lowerAscii(trim(scope));
  if (s == "cxc" || s == "cxp" || s == "ope") return std::vector<std::string>{s};
  if (s.empty() || s == "both" || s == "ambos" || s == "todos") return std::vector<std::string>{"cxc", "cxp"};
  return fail("scope inválido: use 'cxc' (cuentas por cobrar), 'cxp' (cuentas por pagar), 'ope' (flujo operativo) o "
              "déjelo vacío para los dos primeros.");
}

Result<json> aiAlertaParaCliente(std::int64_t clienteID, const notify::finContacto& contacto,
                                 const std::vector<finFacturaAbierta>& abiertas) {
  // 1. The customer must exist.
  if (trim(contacto.nombre).empty()) return fail(fmt::format("el cliente {} no existe", clienteID));
  // 2. The open invoices, their total and overdue part.
  std::int64_t cuantas = 0;
  double total = 0, vencido = 0;
  const finFacturaAbierta* masVieja = nullptr;
  for (const auto& f : abiertas) {
    if (f.CustomerID != clienteID) continue;
    ++cuantas;
    total += f.Due;
    if (f.Dias > 29) vencido += f.Due;
    if (f.Dias >= 0 && (!masVieja || f.Dias > masVieja->Dias)) masVieja = &f;
  }
  std::string etiqueta;
  if (masVieja)
    etiqueta = fmt::format("factura {} del {}",
                           masVieja->InvoiceNo > 0 ? fmt::format("#{}", masVieja->InvoiceNo)
                                                   : fmt::format("interna {}", masVieja->InvoiceID),
                           masVieja->Fecha);
  // 3. Nothing owed, nothing to claim.
  if (total <= 0.005) return fail(fmt::format("{} no tiene facturas con saldo: no hay nada que reclamar", contacto.nombre));
  // 4. The age of the oldest invoice.
  const int dias = masVieja ? std::max(masVieja->Dias, 0) : 0;
  // 5. The reason, with the overdue part.
  std::string motivo;
  if (vencido > 0.005)
    motivo = fmt::format("{} debe {}, con {} días desde su factura más antigua. Del total, {} ya pasó los {} días.",
                         contacto.nombre, dosDecimales(total), dias, dosDecimales(vencido), 30);
  else
    motivo = fmt::format("{} tiene {} pendiente ({}). La factura más antigua es del documento más viejo de su cuenta: {}.",
                         contacto.nombre, dosDecimales(total),
                         cuantas == 1 ? std::string("1 factura abierta") : fmt::format("{} facturas abiertas", cuantas),
                         masVieja ? etiqueta : std::string("la más antigua de su cuenta"));
  // 6. The alert.
  return json{{"id", 0},
              {"scope", "cxc"},
              {"kind", "aviso_cobro"},
              {"kind_label", "Reclamo de pago"},
              {"severity", "aviso"},
              {"party_type", "customer"},
              {"party_id", clienteID},
              {"party", contacto.nombre},
              {"ref_type", "cartera"},
              {"ref_id", etiqueta},
              {"amount", dosDecimales(total)},
              {"amount_num", round2(total)},
              {"days", dias},
              {"status", "abierta"},
              {"motivo", motivo},
              {"metricas", json{{"total", round2(total)},
                                {"vencido", round2(vencido)},
                                {"dias", dias},
                                {"facturas", cuantas},
                                {"motivo", motivo}}},
              {"contact_email", contacto.email},
              {"contact_mobile", contacto.movil}};
}

std::string aiDetalleComprobantes(const json& comprobantes) {
  if (!comprobantes.is_array() || comprobantes.empty()) return {};
  auto t = [](const json& v, const char* k) {
    return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string();
  };
  std::string out = "\n\nComprobantes incluidos:\n";
  for (const auto& c : comprobantes)
    out += "- N° " + t(c, "retention_no") + " · " + t(c, "date") + " · factura " + t(c, "invoice_no") + " · control " +
           t(c, "control_no") + " · base " + t(c, "base") + " · IVA " + t(c, "iva") + " · retenido " +
           t(c, "retenido") + "\n";
  return out;
}

std::string aiReferenciaCobro(std::string_view externalRef, std::int64_t alertaID, std::int64_t clienteID,
                              std::string_view hoy) {
  const std::string ref = trim(externalRef);
  if (!ref.empty()) return "ref:" + ref;
  if (alertaID > 0) return std::to_string(alertaID);
  return fmt::format("customer:{}:{}", clienteID, hoy);
}

namespace {

constexpr std::string_view kSinBaseHerramienta = "sin base de datos para esta empresa";

std::int64_t idDe(const json& args, std::string_view clave) {
  const double d = aiNumParam(args, clave);
  if (!std::isfinite(d) || std::fabs(d) > 9e15) return 0;
  return static_cast<std::int64_t>(d);
}

void auditarMensaje(Server& s, const SessionData& sess, const ai::aiAgent& agent, const json& respuesta, json nuevo) {
  // A notice the sender did not write (no address, cooldown, already sent
  // today) has no message row: its entry names record 0.
  std::string registro = "0";
  if (auto it = respuesta.find("id"); it != respuesta.end() && it->is_number_integer())
    registro = std::to_string(it->get<std::int64_t>());
  aiAudit(s, &sess, aiAgentUsername(s, &sess, agent), "create", "ai_operator", "finance_message", registro,
          audit::ValorAuditoria{}, audit::ValorAuditoria(std::move(nuevo)));
}

// The vouchers of one supplier and period, oldest first, at most 200.
json detalleRetencion(db::Executor& q, std::int64_t proveedor, std::string_view periodo) {
  json out = json::array();
  auto filas = q.query(
      "SELECT retention_no, CAST(date AS CHAR) AS fecha, invoice_no, control_no, base_amount, vat_amount, "
      "retention_amount FROM vat_retention WHERE supplier_id = ? AND COALESCE(period, '') = ? ORDER BY date ASC, "
      "id ASC LIMIT 200",
      {proveedor, std::string(periodo)});
  if (!filas) return out;
  for (const auto& f : *filas) {
    auto texto = [&](const char* c) { return f[c].isNull() ? std::string() : f[c].text(); };
    out.push_back(json{{"retention_no", texto("retention_no")},
                       {"date", finFechaCorta(texto("fecha"))},
                       {"invoice_no", texto("invoice_no")},
                       {"control_no", texto("control_no")},
                       {"base", dosDecimales(f["base_amount"].real())},
                       {"iva", dosDecimales(f["vat_amount"].real())},
                       {"retenido", dosDecimales(f["retention_amount"].real())}});
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- finance.receivables / payables

Result<RespuestaHerramienta> aiToolFinanceReceivables(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                             ai::aiAgent agent) {
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError(kSinBaseHerramienta);
  // 1. Scan the receivables again.
  auto escaneo = financeEscanear(s, "cxc", aiAgentUsername(s, &sess, agent), false);
  if (!escaneo) return aiToolError("no se pudo recalcular la cartera: " + escaneo.error().message());
  // 2-3.
  const bool todas = aiIncluirCerradas(aiStrParam(args, "include_closed"));
  json alertas = finAlertas(*base, "cxc", todas, aiLimiteAlertas(aiNumParam(args, "limit")));
  // 4. Count the alerts by severity.
  std::int64_t criticas = 0, avisos = 0;
  for (const auto& a : alertas) {
    const std::string sev = a.value("severity", std::string());
    if (sev == "critico") ++criticas;
    else if (sev == "aviso") ++avisos;
  }
  const auto n = alertas.size();
  // 5. Answer with the indicators and alerts.
  return mustJSON(json{
      {"status", "ok"},
      {"scope", "cxc"},
      {"indicadores", finSnapshotCxC(*base, today(s))},
      {"alertas", std::move(alertas)},
      {"resumen", json{{"alertas", n}, {"criticas", criticas}, {"avisos", avisos}}},
      {"escaneo", std::move(*escaneo)},
      {"note", "Esta es LA MISMA lista que ve el operador en Cuentas por Cobrar: no es una versión para agentes. Cada "
               "alerta trae su motivo, el saldo, los días de atraso y a quién avisarle. Para reclamar el pago use "
               "customer.request_payment con el alert_id: el aviso sale al correo o teléfono registrado en la ficha del "
               "cliente, nunca a una dirección que usted escriba."}});
}

Result<RespuestaHerramienta> aiToolFinancePayables(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                          ai::aiAgent agent) {
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError(kSinBaseHerramienta);
  auto escaneo = financeEscanear(s, "cxp", aiAgentUsername(s, &sess, agent), false);
  if (!escaneo) return aiToolError("no se pudo recalcular las cuentas por pagar: " + escaneo.error().message());
  return mustJSON(json{
      {"status", "ok"},
      {"scope", "cxp"},
      {"indicadores", finSnapshotCxP(*base, today(s))},
      {"alertas", finAlertas(*base, "cxp", false, aiLimiteAlertas(aiNumParam(args, "limit")))},
      {"escaneo", std::move(*escaneo)},
      {"note", "Lo que se debe por dos vías: documentos de compra con saldo y servicios o gastos registrados. El "
               "indicador `retenciones` son comprobantes de retención de IVA ya registrados que todavía NO se le han "
               "enviado al proveedor: es dinero suyo en manos de la empresa. Use supplier.send_retention para "
               "enviárselos."}});
}

// ---------------------------------------------------------------- finance.scan_alerts

Result<RespuestaHerramienta> aiToolFinanceScan(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                      ai::aiAgent agent) {
  if (!dbForSession(s, &sess)) return aiToolError(kSinBaseHerramienta);
  // 1. The scopes to scan.
  auto alcances = aiAlcancesEscaneo(aiStrParam(args, "scope"));
  if (!alcances) return aiToolError(alcances.error().message());
  if (alcances->front() == "ope")
    if (!periodoValidado(s, trim(aiStrParam(args, "period"))))
      return aiToolError("el período del flujo operativo debe tener el formato AAAA-MM (por ejemplo 2026-10)");
  // 2. Scan each one.
  const std::string usuario = aiAgentUsername(s, &sess, agent);
  json escaneos = json::array();
  for (const auto& a : *alcances) {
    auto r = financeEscanear(s, a, usuario, true);
    escaneos.push_back(r ? std::move(*r) : json{{"scope", a}, {"error", r.error().message()}});
  }
  // 3. Answer.
  return mustJSON(json{{"status", "ok"},
                       {"escaneo", std::move(escaneos)},
                       {"note", "Las alertas nuevas quedan abiertas en la pantalla del módulo y las que ya no se "
                                "cumplen se cierran solas. Volver a escanear no duplica nada: cada alerta tiene una "
                                "huella única. Con scope 'ope' el período es obligatorio y las alertas cuelgan del mes, "
                                "no de una contraparte."}});
}

// ---------------------------------------------------------------- customer.request_payment

Result<RespuestaHerramienta> aiToolCustomerRequestPayment(Server& s, const SessionData& sess, const json& args,
                                                 ai::aiRunJournal*, ai::aiAgent agent) {
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError(kSinBaseHerramienta);
  // 1. The alert or the customer.
  const std::int64_t alertaID = idDe(args, "alert_id");
  const std::int64_t clienteID = idDe(args, "customer_id");
  // 2-3.
  json alerta;
  if (alertaID > 0) {
    auto a = finAlertaPorID(*base, alertaID);
    if (!a) return aiToolError(a.error().message());
    if ((*a).value("scope", std::string()) != "cxc")
      return aiToolError("esa alerta es de cuentas por pagar, no de cobranza: use supplier.send_retention para el proveedor.");
    const std::string estado = (*a).value("status", std::string());
    if (estado != "abierta")
      return mustJSON(json{{"status", "sin_accion"},
                           {"alerta", alertaID},
                           {"estado", estado},
                           {"note", "Esa alerta ya está " + estado +
                                        ": no se le manda un reclamo a un asunto cerrado. Mírela en Cuentas por Cobrar "
                                        "si necesita el detalle."}});
    alerta = std::move(*a);
  } else {
    if (clienteID < 1)
      return aiToolError("indique alert_id (lo que devuelve finance.receivables) o customer_id. Sin uno de los dos no se "
                         "sabe de quién es la deuda.");
    auto a = aiAlertaParaCliente(clienteID, notify::finContactoCliente(*base, clienteID),
                                 finFacturasAbiertas(*base, today(s)));
    if (!a) return aiToolError(a.error().message());
    alerta = std::move(*a);
  }
  // 4. The channel to send by.
  const notify::Entorno e = entornoNotify(s);
  auto canal = notify::notifyCanalParaAgente(*base, aiStrParam(args, "channel_kind"), aiStrParam(args, "channel"),
                                             e.claveMaestra);
  if (!canal) return aiToolError(canal.error().message());
  // 5. Subject and message, from the template when missing.
  std::string asunto = aiStrParam(args, "subject"), cuerpo = aiStrParam(args, "message");
  if (asunto.empty() || cuerpo.empty()) {
    auto [a, c] = notify::finPlantillaAviso(*base, alerta, canal->Kind);
    if (asunto.empty()) asunto = a;
    if (cuerpo.empty()) cuerpo = c;
  }
  // 6. Send it with its reference.
  const std::string ref = aiReferenciaCobro(aiStrParam(args, "external_ref"), alertaID, clienteID, today(s));
  auto r = notify::financeEnviarAviso(*base, e, notify::Remitente{sess.UserID}, alerta, asunto, cuerpo, false, *canal,
                                      "aviso_cobro", ref);
  if (!r) return aiToolError("no se pudo registrar el aviso: " + r.error().message());
  json out = std::move(*r);
  // 7. Mark the alert notified.
  if (out.value("enviado", false) && alertaID > 0) {
    const std::string ahora = now(s);
    (void)base->exec(
        "UPDATE finance_alert SET notified_at = ?, updated_at = ?, notify_count = notify_count + 1 WHERE id = ?",
        {ahora, ahora, alertaID});
  }
  // 8. Answer and audit the message.
  out["status"] = "ok";
  out["cliente"] = alerta.value("party", json(""));
  out["alerta"] = alertaID > 0 ? alertaID : 0;
  auditarMensaje(s, sess, agent, out,
                 json{{"canal", canal->Name},
                      {"destino", out.value("destino", json(""))},
                      {"cliente", out["cliente"]},
                      {"enviado", out.value("enviado", false)},
                      {"alerta", out["alerta"]}});
  return mustJSON(out);
}

// ---------------------------------------------------------------- supplier.send_retention

Result<RespuestaHerramienta> aiToolSupplierSendRetention(Server& s, const SessionData& sess, const json& args,
                                                ai::aiRunJournal*, ai::aiAgent agent) {
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError(kSinBaseHerramienta);
  // 1. The supplier, from the purchase when not given.
  std::int64_t proveedor = idDe(args, "supplier_id");
  if (proveedor < 1)
    if (const std::int64_t compra = idDe(args, "purchase_id"); compra > 0)
      if (auto v = base->scalar("SELECT supplier_id FROM product_purchase WHERE purchase_id = ? LIMIT 1", {compra});
          v && *v && !(*v)->isNull())
        proveedor = (*v)->integer();
  if (proveedor < 1)
    return aiToolError("indique supplier_id, o purchase_id de una compra de ese proveedor. El comprobante de retención es "
                       "del proveedor: sin contraparte no hay a quién mandárselo.");
  // 2. Its withholdings, of the period asked for.
  const std::string pedido = aiStrParam(args, "period");
  std::vector<finRetencion> filas;
  for (auto& f : finRetenciones(*base))
    if (f.SupplierID == proveedor) filas.push_back(std::move(f));
  std::string periodo = pedido;
  if (periodo.empty())
    for (const auto& f : filas)
      if (f.Periodo > periodo) periodo = f.Periodo;
  const finRetencion* fila = nullptr;
  for (const auto& f : filas)
    if (f.Periodo == periodo && !fila) fila = &f;
  // 3. None is an answer.
  if (!fila) {
    if (!pedido.empty())
      return aiToolError(fmt::format("el proveedor {} no tiene retenciones registradas en el período {}", proveedor, pedido));
    return aiToolError(fmt::format(
        "el proveedor {} no tiene retenciones de IVA registradas, así que no hay comprobante que enviar", proveedor));
  }
  // 4. The period's withholding vouchers.
  const json comprobantes = detalleRetencion(*base, proveedor, periodo);
  // 5. The alert and its reason.
  const std::string kind = "pagar_retencion_pendiente";
  const std::string motivo = fmt::format("Hay {} comprobante(s) de retención de IVA de {} (período {}) por {}.", fila->N,
                                         fila->Supplier, notify::periodoLegible(periodo), dosDecimales(fila->Retenido));
  const json alerta{{"id", 0},
                    {"scope", "cxp"},
                    {"kind", kind},
                    {"kind_label", finEtiquetaKind(kind)},
                    {"severity", "aviso"},
                    {"party_type", "supplier"},
                    {"party_id", proveedor},
                    {"party", fila->Supplier},
                    {"ref_type", "retention"},
                    {"ref_id", periodo},
                    {"amount", dosDecimales(fila->Retenido)},
                    {"amount_num", round2(fila->Retenido)},
                    {"days", 0},
                    {"status", "abierta"},
                    {"motivo", motivo},
                    {"metricas", json{{"periodo", periodo},
                                      {"comprobantes", fila->N},
                                      {"base", round2(fila->Base)},
                                      {"iva", round2(fila->IVA)},
                                      {"retenido", round2(fila->Retenido)}}},
                    {"contact_email", fila->Email},
                    {"contact_mobile", fila->Movil}};
  // 6. The channel to send by.
  const notify::Entorno e = entornoNotify(s);
  auto canal = notify::notifyCanalParaAgente(*base, aiStrParam(args, "channel_kind"), aiStrParam(args, "channel"),
                                             e.claveMaestra);
  if (!canal) return aiToolError(canal.error().message());
  // 7. A message the model wrote goes as written, without the list.
  std::string asunto = aiStrParam(args, "subject"), cuerpo = aiStrParam(args, "message");
  if (asunto.empty() || cuerpo.empty()) {
    auto [a, c] = notify::finPlantillaAviso(*base, alerta, canal->Kind);
    if (asunto.empty()) asunto = a;
    if (cuerpo.empty()) cuerpo = c + aiDetalleComprobantes(comprobantes);
  }
  // 8. Send it.
  auto r = notify::financeEnviarAviso(*base, e, notify::Remitente{sess.UserID}, alerta, asunto, cuerpo, false, *canal,
                                      "retencion_iva", fmt::format("supplier:{}:{}", proveedor, periodo));
  if (!r) return aiToolError("no se pudo registrar el envío: " + r.error().message());
  // 9. Answer with the supplier and period.
  json out = std::move(*r);
  out["status"] = "ok";
  out["proveedor"] = fila->Supplier;
  out["periodo"] = periodo;
  out["retenido"] = dosDecimales(fila->Retenido);
  out["comprobantes"] = comprobantes;
  auditarMensaje(s, sess, agent, out,
                 json{{"canal", canal->Name},
                      {"destino", out.value("destino", json(""))},
                      {"proveedor", fila->Supplier},
                      {"periodo", periodo},
                      {"retenido", fila->Retenido},
                      {"enviado", out.value("enviado", false)}});
  return mustJSON(out);
}

// ---------------------------------------------------------------- notify.event

Result<RespuestaHerramienta> aiToolNotifyEvent(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                      ai::aiAgent agent) {
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError(kSinBaseHerramienta);
  // 1. The event, required.
  const std::string evento = aiStrParam(args, "event");
  if (evento.empty())
    return aiToolError("indique `event`: el nombre del evento que verá la herramienta que lo reciba (por ejemplo "
                       "'cobranza.mora_anormal').");
  // 2. Its data, JSON.
  const std::string datos = aiStrParam(args, "data");
  json carga = json::object();
  if (!datos.empty()) {
    try {
      carga = json::parse(datos);
    } catch (const json::exception&) {
      return aiToolError("`data` tiene que ser JSON válido (un objeto). Lo que no es JSON no se le manda a nadie.");
    }
  }
  // 3. The webhook channel.
  const notify::Entorno e = entornoNotify(s);
  auto canal = notify::notifyCanalParaAgente(*base, "webhook", aiStrParam(args, "channel"), e.claveMaestra);
  if (!canal) return aiToolError(canal.error().message());
  // 4-5.
  std::string referencia = aiStrParam(args, "external_ref");
  if (referencia.empty()) referencia = today(s);
  const std::string clave = ai::aiHashKey(fmt::format("evento|{}|{}|{}", evento, referencia, canal->ID));
  // 6. The message's row.
  const std::string usuario = aiAgentUsername(s, &sess, agent);
  auto ins = base->exec(
      "INSERT INTO finance_message (channel_id, channel, channel_kind, recipient, subject, body, ref_type, ref_id, "
      "status, idem_key, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, 'evento', ?, 'enviando', ?, ?, ?)",
      {canal->ID, canal->Name, canal->Kind, "webhook://" + canal->Name, evento, datos, referencia, clave, usuario,
       now(s)});
  if (!ins) {
    if (ai::aiEsClaveDuplicada(&ins.error()))
      return mustJSON(json{{"status", "duplicado"},
                           {"event", evento},
                           {"reference", referencia},
                           {"note", "Ese mismo evento con esa misma referencia ya se entregó. No se repite: está en "
                                    "Mensajes enviados con su resultado."}});
    return aiToolError("no se pudo registrar el evento: " + ins.error().message());
  }
  const std::int64_t id = ins->lastInsertId;
  // 7. Send the event.
  std::string origen = notify::finEmpresa(*base);
  if (origen.empty()) origen = "Kovra";
  const json payload{{"event", evento}, {"data", std::move(carga)}, {"sent_at", now(s)}, {"origin", origen}};
  auto r = notify::envioHTTP(e, evento, payload, *canal);
  // 8. A failed send is marked and answered.
  if (!r) {
    notify::marcarError(*base, id, r.error().message());
    return mustJSON(json{{"status", "error"},
                         {"event", evento},
                         {"channel", canal->Name},
                         {"msg", r.error().message()},
                         {"note", "El evento NO se entregó. El registro quedó en Mensajes enviados con el motivo. No lo "
                                  "dé por entregado en su informe."}});
  }
  // 9. Mark it sent, audit and answer.
  notify::marcarEnviado(*base, id, *r, ahora(s));
  aiAudit(s, &sess, usuario, "create", "ai_operator", "finance_message", std::to_string(id), audit::ValorAuditoria{},
          audit::ValorAuditoria(json{{"event", evento}, {"canal", canal->Name}, {"referencia", referencia}}));
  return mustJSON(json{{"status", "ok"},
                       {"event", evento},
                       {"channel", canal->Name},
                       {"reference", referencia},
                       {"response", *r},
                       {"message_id", id},
                       {"note", "El evento queda registrado en Mensajes enviados. Si la herramienta externa responde "
                                "con error, el sistema lo deja escrito y no reintenta solo."}});
}

}  // namespace kovra::web

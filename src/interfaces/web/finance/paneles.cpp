// The monitoring block of the receivables and payables screens: the panel
// (snapshot, open alerts, latest notices and a scan unless one ran in the
// last 300 seconds), the forced scan, a notice about an alert to the
// customer or supplier on file, and the resolver of an alert.
#include <charconv>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/notify/notify.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/notify/notify.h"

namespace kovra::web {

using nlohmann::json;

Result<json> financeEscanear(Server& s, std::string_view scope, std::string_view usuario, bool forzado,
                             const std::vector<std::string>& periodos) {
  db::DB base = activeDB(s);
  if (!base) return std::unexpected(errorSinBase());
  return financeEscanearEn(*base, scope, usuario, forzado, ahora(s), periodos);
}

namespace {

constexpr std::size_t kMemoriaMultipart = 32u << 20;

constexpr std::string_view kNotaCxC =
    "Las alertas se recalculan cada vez que se abre este tablero y también desde la herramienta de los agentes: los "
    "dos ven la misma lista. Una alerta se cierra sola cuando la deuda se cobra; una que usted marque como resuelta o "
    "descartada no se vuelve a abrir. La antigüedad se mide desde la fecha de la factura, porque el sistema todavía no "
    "guarda fecha de vencimiento por factura.";
constexpr std::string_view kNotaCxP =
    "Se le debe a un proveedor por dos vías: documentos de compra con saldo y servicios o gastos registrados. Las "
    "retenciones de IVA aparecen como alerta mientras no tengan comprobante enviado, porque es dinero del proveedor "
    "que está en manos de la empresa.";

std::string_view moduloDe(std::string_view scope) {
  if (scope == "cxp") return "supplier_payment";
  if (scope == "ope") return "cost_flow";
  return "customer_ledger";
}

std::string usuarioDe(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess && !sess->UserID.empty() ? sess->UserID : "1";
}

std::int64_t enteroPositivo(std::string_view texto) {
  const std::string t = trim(texto);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v < 1) return 0;
  return v;
}

json snapshotDe(Server& s, db::Executor& db, std::string_view scope) {
  const std::string hoy = today(s);
  return scope == "cxp" ? finSnapshotCxP(db, hoy) : finSnapshotCxC(db, hoy);
}

void panel(Server& s, http::Request& r, http::Response& w, std::string_view scope) {
  if (!exigirPermiso(s, w, r, "read", {moduloDe(scope)})) return;
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // Scan for alerts.
  json escaneo;
  if (auto e = financeEscanearEn(*base, scope, usuarioDe(s, r), false, ahora(s)))
    escaneo = std::move(*e);
  else
    escaneo = json{{"error", e.error().message()}};
  // Answer the indicators, alerts and scan.
  writeJSON(w, json{{"status", 1},
                    {"indicadores", snapshotDe(s, *base, scope)},
                    {"alertas", finAlertas(*base, scope, false, 100)},
                    {"escaneo", escaneo},
                    {"mensajes", notify::finMensajesUltimos(*base, scope, 8)},
                    {"nota", scope == "cxp" ? kNotaCxP : kNotaCxC}});
}

void escanear(Server& s, http::Request& r, http::Response& w, std::string_view scope) {
  if (!exigirPermiso(s, w, r, "read", {moduloDe(scope)})) return;
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto e = financeEscanearEn(*base, scope, usuarioDe(s, r), true, ahora(s));
  if (!e) return jsonErrorDe(w, e.error());
  json out = std::move(*e);
  out["status"] = 1;
  out["indicadores"] = snapshotDe(s, *base, scope);
  out["alertas"] = finAlertas(*base, scope, false, 100);
  writeJSON(w, out);
}

void avisar(Server& s, http::Request& r, http::Response& w, std::string_view scope) {
  // 1. The right to create; read the form.
  if (!exigirPermiso(s, w, r, "create", {moduloDe(scope)})) return;
  if (auto st = r.isMultipart() ? r.parseMultipartForm(kMemoriaMultipart) : r.parseForm();
      !st || !r.badTextField().empty())
    return jsonError(w, "El formulario no se pudo leer.", 400);
  // 2, 3.
  const std::int64_t alertaID = enteroPositivo(r.formValue("alert_id"));
  if (alertaID < 1) return jsonError(w, "Indique la alerta que se va a avisar.", 400);
  const std::int64_t canalID = enteroPositivo(r.formValue("channel_id"));
  if (canalID < 1)
    return jsonError(w,
                     "Elija por qué canal sale el aviso. Si no aparece ninguno, configúrelo en Configuración > "
                     "Canales de aviso.",
                     400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // 4-6.
  auto alerta = finAlertaPorID(*base, alertaID);
  if (!alerta) return jsonErrorDe(w, alerta.error(), 404);
  if ((*alerta)["scope"] != scope) return jsonError(w, "Esa alerta no pertenece a este módulo.", 400);
  const std::string estado = (*alerta)["status"].get<std::string>();
  if (estado != "abierta")
    return jsonError(w, "Esa alerta ya está " + estado + ". No se le manda un aviso a un asunto cerrado.", 400);
  // 7, 8.
  const notify::Entorno e = entornoNotify(s);
  auto canal = notify::notifyCanalPorID(*base, canalID, e.claveMaestra);
  if (!canal) return jsonErrorDe(w, canal.error(), 400);
  if (canal->IsActive != 1) return jsonError(w, "El canal «" + canal->Name + "» está desactivado.", 400);
  // 9. Only the empty one of subject and body takes the template's text.
  std::string asunto = trim(r.formValue("subject")), cuerpo = trim(r.formValue("body"));
  if (asunto.empty() || cuerpo.empty()) {
    auto [a, c] = notify::finPlantillaAviso(*base, *alerta, canal->Kind);
    if (asunto.empty()) asunto = a;
    if (cuerpo.empty()) cuerpo = c;
  }
  // A subject is one header line: a line break in it could add headers of
  // its own to the mail.
  if (asunto.find_first_of("\r\n") != std::string::npos)
    return jsonError(w, "El asunto del aviso no puede tener saltos de línea.", 400);
  // 10. A preview only shows the message.
  if (r.formValue("preview") == "1")
    return writeJSON(w, json{{"status", 1}, {"preview", true}, {"subject", asunto}, {"body", cuerpo},
                             {"canal", canal->Name}, {"kind", canal->Kind}});
  // 11. Send it.
  const bool forzar = r.formValue("forzar") == "1";
  auto respuesta = notify::financeEnviarAviso(*base, e, notify::Remitente{usuarioDe(s, r)}, *alerta, asunto, cuerpo,
                                              forzar, *canal, "alerta", std::to_string(alertaID));
  if (!respuesta) return jsonErrorDe(w, respuesta.error());
  json out = std::move(*respuesta);
  // 12. Mark the alert notified.
  if (out.value("enviado", false)) {
    const std::string ahoraTexto = now(s);
    (void)base->exec(
        "UPDATE finance_alert SET notified_at = ?, updated_at = ?, notify_count = notify_count + 1 WHERE id = ?",
        {ahoraTexto, ahoraTexto, alertaID});
    const std::string id = out.contains("id") ? (out["id"].is_string() ? out["id"].get<std::string>() : out["id"].dump())
                                              : std::string();
    appendAudit(s, &r, usuarioDe(s, r), clientIP(&r), "create", "Cuentas por cobrar/pagar", "finance_message", id,
                {}, json{{"alerta", alertaID}, {"canal", canal->Name}, {"destino", out.value("destino", "")},
                         {"scope", scope}, {"motivo", (*alerta)["kind"]}});
  }
  // 13. Answer.
  out["status"] = 1;
  out["alerta"] = alertaID;
  writeJSON(w, out);
}

void financeResolverAlertaHandler(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "No autorizado. Inicie sesión.", 401);
  // The alert id.
  const std::int64_t id = enteroPositivo(r.pathValue("id"));
  if (id < 1) return jsonError(w, "Alerta inválida.", 400);
  // The new state, one of three.
  const std::string estado = trim(r.formValue("estado"));
  if (estado != "resuelta" && estado != "descartada" && estado != "abierta")
    return jsonError(w, "Estado inválido: use resuelta, descartada o abierta.", 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // The alert must exist.
  auto alerta = finAlertaPorID(*base, id);
  if (!alerta) return jsonErrorDe(w, alerta.error(), 404);
  // Resolving or discarding changes the alert: the module's write right,
  // not the one that only shows it.
  if (!exigirPermiso(s, w, r, "update", {moduloDe((*alerta)["scope"].get<std::string>())})) return;
  const std::string nota = trim(r.formValue("nota"));
  json metricas = (*alerta)["metricas"].is_object() ? (*alerta)["metricas"] : json::object();
  if (!nota.empty()) metricas["nota_humana"] = nota;
  const std::string ahoraTexto = now(s);
  metricas["resuelto_por"] = sess->Username;
  metricas["resuelto_at"] = ahoraTexto;
  // Store the state.
  auto u = base->exec("UPDATE finance_alert SET status = ?, metric_json = ?, updated_at = ? WHERE id = ?",
                      {estado, mustJSON(metricas), ahoraTexto, id});
  if (!u) return jsonErrorDe(w, u.error());
  // Audit the change.
  appendAudit(s, &r, usuarioDe(s, r), clientIP(&r), "update", "Alertas financieras", "finance_alert",
              std::to_string(id), json{{"status", (*alerta)["status"]}}, json{{"status", estado}, {"nota", nota}});
  writeJSON(w, json{{"status", 1},
                    {"id", id},
                    {"estado", estado},
                    {"msg", "Alerta marcada como " + estado +
                                ". El escaneo no la va a reabrir: si el problema vuelve con otra referencia, nace una "
                                "alerta nueva."}});
}

}  // namespace

namespace {
void financePanelCxC(Server& s, http::Request& r, http::Response& w) { panel(s, r, w, "cxc"); }
void financePanelCxP(Server& s, http::Request& r, http::Response& w) { panel(s, r, w, "cxp"); }
void financeEscanearCxC(Server& s, http::Request& r, http::Response& w) { escanear(s, r, w, "cxc"); }
void financeEscanearCxP(Server& s, http::Request& r, http::Response& w) { escanear(s, r, w, "cxp"); }
void financeAvisarCxC(Server& s, http::Request& r, http::Response& w) { avisar(s, r, w, "cxc"); }
void financeAvisarCxP(Server& s, http::Request& r, http::Response& w) { avisar(s, r, w, "cxp"); }
}  // namespace

void registerFinanceAlertRoutes(Server& s) {
  ruta(s, "GET /cartera/panel", financePanelCxC);
  ruta(s, "POST /cartera/escanear", financeEscanearCxC);
  ruta(s, "POST /cartera/avisar", financeAvisarCxC);
  ruta(s, "GET /pagar/panel", financePanelCxP);
  ruta(s, "POST /pagar/escanear", financeEscanearCxP);
  ruta(s, "POST /pagar/avisar", financeAvisarCxP);
  ruta(s, "POST /finance/alerta/resolver/{id}", financeResolverAlertaHandler);
}

}  // namespace kovra::web

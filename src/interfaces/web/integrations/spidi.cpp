// The payment-link agent (SPIDI): for an open sales invoice the agent opens
// a payment session and gives the link the customer pays through; every
// opened session is kept in the payment log `spidi_pago`, whose state the
// status route refreshes from the agent. The tenant key travels only in the
// "X-Tenant-Key" header to the configured agent, never to a log or a reply.
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/integrations/integrations.h"
#include "interfaces/web/integrations/interno.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::size_t kTopeRespuesta = 1u << 20;  // the agent's answers: 1 MiB
constexpr std::size_t kTopeCuerpo = 1u << 20;     // our request bodies: 1 MiB
constexpr const char* kNoConfigurado = "SPIDI no está configurado: faltan SPIDI_ENABLED, SPIDI_AGENT_URL y SPIDI_TENANT_KEY";

bool enBlanco(std::string_view t) { return trimView(t).empty(); }

bool configurado(const Server& s) {
  const auto& c = s.config;
  return c.SpidiEnabled && !enBlanco(c.SpidiAgentURL) && !enBlanco(c.SpidiTenantKey);
}

[[nodiscard]] Status EnsureSpidiSchema(const db::DB& db) {
  if (!db) return std::unexpected(errorSinBase().wrapped("esquema spidi: "));
  auto st = db::AplicarEsquema(
      db, {"CREATE TABLE IF NOT EXISTS spidi_pago ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " session_id VARCHAR(64) NOT NULL,"
           " invoice_id BIGINT NOT NULL,"
           " monto DECIMAL(18,2) NOT NULL DEFAULT 0,"
           " moneda VARCHAR(5) NOT NULL DEFAULT '',"
           " orden VARCHAR(100) NOT NULL DEFAULT '',"
           " estado VARCHAR(24) NOT NULL DEFAULT 'pending',"
           " payment_url TEXT NOT NULL DEFAULT '',"
           " creado_at VARCHAR(32) NOT NULL DEFAULT '',"
           " actualizado_at VARCHAR(32) NOT NULL DEFAULT '')",
           "CREATE UNIQUE INDEX idx_spidi_pago_sesion ON spidi_pago (session_id)"});
  if (!st) return wrap(st.error(), "esquema spidi: ");
  return {};
}

struct spidiSesion {
  std::string SessionID, PaymentURL, Status;
};

struct spidiFila {
  std::string SessionID;
  std::int64_t InvoiceID = 0;
  double Monto = 0;
  std::string Moneda, Estado, PaymentURL, CreadoAt;
};

// The text of a key that must be a string when present; false when it is
// there with another type.
bool textoDe(const json& o, const char* k, std::string& out) {
  auto it = o.find(k);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

struct spidiAgento {
  std::string base, tenantID, tenantKey;
  httpclient::Opciones opciones;

  static spidiAgento de(const Server& s) {
    return {sinBarraFinal(trim(s.config.SpidiAgentURL)), s.config.SpidiTenantID, s.config.SpidiTenantKey,
            opcionesSalida(s, kTopeRespuesta)};
  }

  Result<spidiSesion> pedir(std::string_view metodo, std::string_view path, std::string_view cuerpo) const {
    // The request.
    httpclient::Peticion p;
    p.metodo = std::string(metodo);
    p.url = base + std::string(path);
    p.cuerpo = std::string(cuerpo);
    p.cabeceras = {{"X-Tenant-Key", tenantKey}, {"Content-Type", "application/json"}};
    auto r = httpclient::enviar(p, opciones);
    if (!r) {
      const std::string causa = sinRutas(r.error().message(), p.url, base);
      return std::unexpected(r.error().withText(
          fmt::format("el agente de pagos no respondió ({}): {}", origenDe(base), causa)));
    }
    // (the client reads at most 1 MiB and leaves the rest).
    // An error status is a refusal.
    if (r->status >= 400)
      return failf("el agente respondió {}: {}", r->status, recorteRespuesta(r->cuerpo));
    // The reply must follow the contract.
    const auto contrato = [&] {
      return failf("la respuesta del agente no es JSON del contrato: {}", recorteRespuesta(r->cuerpo));
    };
    auto leido = kovra::json::parse(r->cuerpo);
    if (!leido || !leido->is_object()) return contrato();
    const json& doc = *leido;
    bool exito = false;
    if (auto it = doc.find("success"); it != doc.end() && !it->is_null()) {
      if (!it->is_boolean()) return contrato();
      exito = it->get<bool>();
    }
    std::string mensaje, error;
    if (!textoDe(doc, "message", mensaje) || !textoDe(doc, "error", error)) return contrato();
    spidiSesion ses;
    if (auto it = doc.find("data"); it != doc.end() && !it->is_null()) {
      if (!it->is_object()) return contrato();
      if (!textoDe(*it, "session_id", ses.SessionID) || !textoDe(*it, "payment_url", ses.PaymentURL) ||
          !textoDe(*it, "status", ses.Status))
        return contrato();
    }
    if (exito) return ses;
    // Else the agent's refusal.
    if (!error.empty()) return failf("el agente rechazó la operación: {}", error);
    if (!mensaje.empty()) return failf("el agente rechazó la operación: {}", mensaje);
    return fail("el agente rechazó la operación sin explicar el por qué");
  }

  Result<spidiSesion> CrearPago(std::string_view moneda, std::string_view orden, double monto) const {
    json cuerpo{{"moneda", moneda}, {"monto", monto}, {"orden", orden}, {"tenant_id", tenantID}};
    auto texto = kovra::json::tryEncode(cuerpo);
    if (!texto) return wrap(texto.error(), "no se pudo armar el pedido de pago: ");
    return pedir("POST", "/pagos", *texto);
  }
};

std::optional<std::int64_t> enteroDecimal(std::string_view t) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

[[nodiscard]] Result<std::vector<spidiFila>> filasDeSesion(const db::DB& db, std::string_view factura,
                                                          std::string_view sesion) {
  // 1. The filter by invoice or session.
  const std::string f = trim(factura), se = trim(sesion);
  std::string donde;
  db::Args args;
  if (!f.empty()) {
    auto v = f.starts_with('+') ? enteroDecimal(std::string_view(f).substr(1)) : enteroDecimal(f);
    if (!v || (f.starts_with('+') && f.size() > 1 && (f[1] == '-' || f[1] == '+'))) return fail("invoice_id no es numérico");
    donde = " WHERE invoice_id = ?";
    args.emplace_back(*v);
  }
  if (!se.empty()) {
    donde += donde.empty() ? " WHERE session_id = ?" : " AND session_id = ?";
    args.emplace_back(se);
  }
  // 2. The latest 20 payments.
  const std::string sql =
      "SELECT session_id, invoice_id, monto, moneda, estado, payment_url, creado_at FROM spidi_pago" + donde +
      " ORDER BY id DESC LIMIT 20";
  auto filas = db->query(sql, args);
  // 3. Create the table when missing.
  if (!filas && esErrorNoExisteTabla(&filas.error())) {
    TRY_VOID(EnsureSpidiSchema(db));
    filas = db->query(sql, args);
  }
  if (!filas) return std::unexpected(filas.error());
  // 4. The rows.
  std::vector<spidiFila> out;
  for (const auto& r : *filas)
    out.push_back({r["session_id"].text(), r["invoice_id"].integer(), r["monto"].real(), r["moneda"].text(),
                   r["estado"].text(), r["payment_url"].text(), r["creado_at"].text()});
  return out;
}

// POST /spidi/pagos/cobro-factura
void spidiCobroFactura(Server& s, http::Request& r, http::Response& w) {
  // 1. Only when configured.
  if (!configurado(s)) return jsonError(w, kNoConfigurado, 400);
  // 2. The body, bounded.
  constexpr const char* kCuerpo = "Cuerpo inválido: se espera {\"invoice_id\": <número>}";
  if (r.body().size() > kTopeCuerpo) return jsonError(w, kCuerpo, 400);
  auto doc = kovra::json::parse(r.body());
  if (!doc || !doc->is_object()) return jsonError(w, kCuerpo, 400);
  std::int64_t invoiceID = 0;
  if (auto it = doc->find("invoice_id"); it != doc->end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return jsonError(w, kCuerpo, 400);
      invoiceID = static_cast<std::int64_t>(it->get<std::uint64_t>());
    } else if (it->is_number_integer()) {
      invoiceID = it->get<std::int64_t>();
    } else {
      return jsonError(w, kCuerpo, 400);
    }
  }
  std::optional<double> montoDado;
  if (auto it = doc->find("monto"); it != doc->end() && !it->is_null()) {
    if (!it->is_number()) return jsonError(w, kCuerpo, 400);
    montoDado = it->get<double>();
  }
  // 3. The invoice, required.
  if (invoiceID < 1) return jsonError(w, "Falta invoice_id de la factura a cobrar", 400);
  // 4. The invoice must exist.
  db::DB db = dbFor(s, r);
  auto fila = db->queryRow("SELECT due_amount, currency_code, is_anulled FROM invoice WHERE invoice_id = ?", {invoiceID});
  if (fila && !*fila) return jsonError(w, "Esa factura no existe en esta empresa", 404);
  if (!fila || (**fila)["due_amount"].isNull() || (**fila)["currency_code"].isNull()) {
    KLOG("spidi cobro-factura: consulta de factura falló: {}",
         fila ? std::string("saldo o moneda en NULL") : fila.error().message());
    return jsonError(w, "No se pudo leer la factura", 500);
  }
  // 5. Not a voided one.
  if ((**fila)["is_anulled"].integer() == 1)
    return jsonError(w, "La factura está anulada: no se abre cobro contra una factura anulada", 400);
  // 6. The amount, its balance by default.
  const double monto = montoDado ? *montoDado : (**fila)["due_amount"].real();
  if (!(monto > 0))
    return jsonError(w, "No hay saldo por cobrar en esa factura (envía \"monto\" para un cobro parcial explícito)", 400);
  // 7. Its currency, USD by default.
  std::string moneda = (**fila)["currency_code"].text();
  if (moneda.empty()) moneda = "USD";
  // 8. Open the payment with the agent.
  const std::string orden = fmt::format("FACT-{}", invoiceID);
  auto ses = spidiAgento::de(s).CrearPago(moneda, orden, monto);
  if (!ses) return jsonErrorDe(w, ses.error(), 502);
  // 9. The agent must give a session id.
  if (enBlanco(ses->SessionID))
    return jsonError(w, "El agente no devolvió session_id: no se puede registrar la sesión", 502);
  // 10. Record the session.
  const std::string estado = enBlanco(ses->Status) ? std::string("pending") : ses->Status;
  const std::string cuando = now(s);
  const std::string sql =
      "INSERT INTO spidi_pago (session_id, invoice_id, monto, moneda, orden, estado, payment_url, creado_at, "
      "actualizado_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const db::Args args{ses->SessionID, invoiceID, monto, moneda, orden, estado, ses->PaymentURL, cuando, cuando};
  auto ins = db->exec(sql, args);
  // 11. Create the table when missing.
  if (!ins && esErrorNoExisteTabla(&ins.error())) {
    if (auto e = EnsureSpidiSchema(db); !e) {
      KLOG("spidi cobro-factura: {}", e.error());
      return jsonError(w, "No se pudo preparar la bitácora de pagos SPIDI", 500);
    }
    ins = db->exec(sql, args);
  }
  // 12. A failed insert is an error.
  if (!ins && !db::esYaEstabaSQLite(&ins.error())) {
    KLOG("spidi cobro-factura: insert falló: {}", ins.error());
    return jsonError(w, "No se pudo registrar la sesión de pago", 500);
  }
  writeJSON(w, json{{"estado", estado}, {"moneda", moneda}, {"monto", monto}, {"payment_url", ses->PaymentURL},
                    {"session_id", ses->SessionID}});
}

// GET /spidi/pagos/status
void spidiPagosStatus(Server& s, http::Request& r, http::Response& w) {
  // 1. Only when configured.
  if (!configurado(s)) return jsonError(w, kNoConfigurado, 400);
  // 2. The rows asked for.
  db::DB db = dbFor(s, r);
  auto filas = filasDeSesion(db, r.queryValue("invoice_id"), r.queryValue("session_id"));
  if (!filas) return jsonErrorDe(w, filas.error().withText("No se pudo leer la bitácora de pagos: " + filas.error().message()));
  // 3. Ask the agent for each one's state.
  const spidiAgento agente = spidiAgento::de(s);
  const std::string cuando = now(s);
  json pagos = json::array();
  for (auto& f : *filas) {
    // The identifier is one path segment, whatever characters it carries.
    auto ses = agente.pedir("GET", "/pagos/" + http::pathEscape(f.SessionID), "");
    if (ses && !ses->Status.empty() && ses->Status != f.Estado) {
      auto up = db->exec("UPDATE spidi_pago SET estado = ?, actualizado_at = ? WHERE session_id = ?",
                         {ses->Status, cuando, f.SessionID});
      if (up) f.Estado = ses->Status;
    }
    // 4. Answer the payments.
    pagos.push_back(json{{"session_id", f.SessionID}, {"invoice_id", f.InvoiceID}, {"monto", f.Monto},
                         {"moneda", f.Moneda}, {"estado", f.Estado}, {"payment_url", f.PaymentURL}});
  }
  writeJSON(w, json{{"pagos", pagos}});
}

// GET /spidi/status
void spidiStatus(Server& s, http::Request& r, http::Response& w) {
  const auto& c = s.config;
  json out{{"enabled", c.SpidiEnabled},
           {"agent_url_set", !enBlanco(c.SpidiAgentURL)},
           {"tenant_key_set", !enBlanco(c.SpidiTenantKey)},
           {"tenant_id_set", !enBlanco(c.SpidiTenantID)},
           {"pagos", json::array()}};
  if (c.SpidiEnabled) {
    if (auto filas = filasDeSesion(dbFor(s, r), "", ""); filas) {
      for (const auto& f : *filas)
        out["pagos"].push_back(json{{"session_id", f.SessionID}, {"invoice_id", f.InvoiceID}, {"monto", f.Monto},
                                    {"moneda", f.Moneda}, {"estado", f.Estado}, {"creado_at", f.CreadoAt}});
    }
  }
  writeJSON(w, out);
}

}  // namespace

void registerSpidiRoutes(Server& s) {
  ruta(s, "POST /spidi/pagos/cobro-factura", spidiCobroFactura);
  ruta(s, "GET /spidi/pagos/status", spidiPagosStatus);
  ruta(s, "GET /spidi/status", spidiStatus);
}

}  // namespace kovra::web

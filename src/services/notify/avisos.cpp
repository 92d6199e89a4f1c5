// Notices to customers and suppliers and the message log `finance_message`:
// the recipient always comes from the party's record, a channel's cooldown
// keeps the same notice from going out again too soon, the same notice
// cannot be registered twice on one day (the unique key is the claim), and
// every attempt is logged with its outcome.
#include <openssl/evp.h>

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "services/notify/notify.h"

namespace kovra::notify {

using nlohmann::json;

namespace {

std::string texto(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  if (v.is_number_float()) return fmt::format("{:.2f}", v.get<double>());
  return v.dump();
}

// The party id: an integer, or a floating-point value by its integer part.
std::int64_t idDeParte(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}

std::string dosDecimales(const json& v) {
  if (v.is_number()) return fmt::format("{:.2f}", v.get<double>());
  return texto(v);
}

bool esTablaInexistente(const Error& e) {
  const std::string t = lowerAscii(e.message());
  return t.find("no such table") != std::string::npos || t.find("doesn't exist") != std::string::npos;
}

json filaMensaje(const db::Row& r, bool completa) {
  json o{{"id", r["id"].integer()},
         {"channel", r["channel"].text()},
         {"channel_kind", r["channel_kind"].text()},
         {"recipient", r["recipient"].text()},
         {"subject", r["subject"].text()},
         {"status", r["status"].text()},
         {"error", r["error"].text()},
         {"created_at", r["created_at"].text()},
         {"sent_at", r["sent_at"].text()},
         {"created_by", r["created_by"].text()},
         {"ref_id", r["ref_id"].text()}};
  if (completa) {
    o["ref_type"] = r["ref_type"].text();
    o["provider_ref"] = r["provider_ref"].text();
  }
  return o;
}

constexpr std::string_view kColumnasMensaje =
    "id, channel, channel_kind, recipient, subject, ref_type, ref_id, status, error, provider_ref, created_by, "
    "CAST(created_at AS CHAR) AS created_at, CAST(sent_at AS CHAR) AS sent_at";

}  // namespace

// ------------------------------------------------------------------ look-ups

std::string hashClave(std::string_view t) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(t.data(), t.size(), md, &n, EVP_sha256(), nullptr);
  return hexLower(md, n);
}

finContacto finContactoCliente(db::Executor& q, std::int64_t id) {
  finContacto c;
  auto f = q.queryRow(
      "SELECT customer_name, customer_email, email_address, customer_mobile FROM customer_information WHERE "
      "customer_id = ? LIMIT 1",
      {static_cast<long long>(id)});
  if (!f || !*f) return c;
  const auto& r = **f;
  c.nombre = r["customer_name"].text();
  c.email = trim(r["customer_email"].text());
  if (c.email.empty()) c.email = trim(r["email_address"].text());
  c.movil = trim(r["customer_mobile"].text());
  return c;
}

finContacto finContactoProveedor(db::Executor& q, std::int64_t id) {
  finContacto c;
  auto f = q.queryRow(
      "SELECT supplier_name, email_address, emailnumber, mobile FROM supplier_information WHERE supplier_id = ? LIMIT 1",
      {static_cast<long long>(id)});
  if (!f || !*f) return c;
  const auto& r = **f;
  c.nombre = r["supplier_name"].text();
  c.email = trim(r["email_address"].text());
  if (c.email.empty()) c.email = trim(r["emailnumber"].text());
  c.movil = trim(r["mobile"].text());
  return c;
}

std::string finEmpresa(db::Executor& q) {
  auto v = q.scalar("SELECT company_name FROM company_information WHERE status = 1 ORDER BY company_id LIMIT 1");
  if (!v || !*v) return {};
  return trim((*v)->text());
}

std::string periodoLegible(std::string_view p) {
  static constexpr const char* kMeses[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                           "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  if (p.size() != 6 || p[4] < '0' || p[4] > '9' || p[5] < '0' || p[5] > '9') return std::string(p);
  const int mes = (p[4] - '0') * 10 + (p[5] - '0');
  if (mes < 1 || mes > 12) return std::string(p);
  return std::string(kMeses[mes - 1]) + " " + std::string(p.substr(0, 4));
}

bool finDentroDe(std::string_view fechaHora, std::chrono::seconds ventana, std::chrono::system_clock::time_point ahora) {
  const std::string t = trim(fechaHora);
  if (t.size() < 19) return false;
  std::tm tm{};
  if (!strptime(t.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return false;
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) return false;
  return ahora - std::chrono::system_clock::from_time_t(tt) < ventana;
}

// ------------------------------------------------------------------ notices

std::pair<std::string, std::string> finDestinatario(db::Executor& q, const json& alerta, const notifyChannel& c) {
  const std::int64_t parte = alerta.contains("party_id") ? idDeParte(alerta["party_id"]) : 0;
  if (parte <= 0) return {"", "La alerta no identifica la contraparte, así que no hay a quién avisarle."};
  const bool proveedor = alerta.contains("party_type") && texto(alerta["party_type"]) == "supplier";
  const finContacto ct = proveedor ? finContactoProveedor(q, parte) : finContactoCliente(q, parte);
  const std::string libro = proveedor ? "Proveedores" : "Clientes";
  if (c.Kind == "sms" || canalUsaMovil(c.Kind)) {
    if (ct.movil.empty())
      return {"", "La ficha no tiene teléfono. Cárguelo en " + libro +
                      " y vuelva a intentarlo: el destinatario del aviso sale siempre del registro, nunca de la "
                      "pantalla."};
    return {ct.movil, ""};
  }
  if (c.Kind == "webhook") return {"webhook://" + c.Name, ""};
  if (ct.email.empty())
    return {"", "La ficha no tiene correo. Cárguelo en " + libro +
                    " y vuelva a intentarlo: el destinatario del aviso sale siempre del registro, nunca de la pantalla."};
  return {ct.email, ""};
}

std::optional<std::string> finUltimoAviso(db::Executor& q, std::string_view refType, std::string_view refID,
                                          std::int64_t canalID) {
  auto v = q.scalar(
      "SELECT CAST(sent_at AS CHAR) FROM finance_message WHERE ref_type = ? AND ref_id = ? AND channel_id = ? AND "
      "status = 'enviado' ORDER BY id DESC LIMIT 1",
      {std::string(refType), std::string(refID), static_cast<long long>(canalID)});
  if (!v || !*v || (*v)->isNull() || trim((*v)->text()).empty()) return std::nullopt;
  return (*v)->text();
}

std::pair<std::string, std::string> finPlantillaAviso(db::Executor& q, const json& alerta, std::string_view) {
  std::string empresa = finEmpresa(q);
  if (empresa.empty()) empresa = "La empresa";
  auto campo = [&](const char* k) { return alerta.contains(k) ? texto(alerta[k]) : std::string(); };
  const std::string kind = campo("kind"), parte = campo("party"), motivo = campo("motivo"),
                    monto = alerta.contains("amount") ? dosDecimales(alerta["amount"]) : std::string();
  if (kind == "pagar_retencion_pendiente") {
    json m = alerta.contains("metricas") && alerta["metricas"].is_object() ? alerta["metricas"] : json::object();
    const std::string periodo = periodoLegible(m.contains("periodo") ? texto(m["periodo"]) : "");
    auto num = [&](const char* k) { return m.contains(k) ? dosDecimales(m[k]) : std::string("0.00"); };
    std::int64_t comprobantes = 0;
    if (m.contains("comprobantes") && m["comprobantes"].is_number()) comprobantes = idDeParte(m["comprobantes"]);
    std::string b = fmt::format("Estimados {}:\n\n", parte);
    b += fmt::format("Les informamos que {} practicó retención de IVA por {} correspondiente al período {}.\n", empresa,
                     monto, periodo);
    b += fmt::format("Base imponible: {}\nIVA: {}\nRetenido: {}\nComprobantes: {}\n\n", num("base"), num("iva"), monto,
                     comprobantes);
    b += "El comprobante de retención queda a su disposición para que puedan descontar su crédito fiscal. Si necesitan "
         "el archivo en el formato del SENIAT, indíquenlo en respuesta a este mensaje.\n\nSaludos,\n" + empresa;
    return {"Comprobante de retención de IVA — " + periodo, b};
  }
  const bool pagar = kind == "pagar_vencida";
  std::string b = fmt::format("Estimados {}:\n\n{}\n\n", parte, motivo);
  b += "Les agradecemos indicarnos la fecha de pago o, si ya lo hicieron, el número de referencia para aplicarlo a su "
       "cuenta.";
  if (!pagar) b += " Si hay alguna factura en discusión, respóndanos y la revisamos antes de reactivar el cobro.";
  b += "\n\nSaludos,\n" + empresa;
  return {pagar ? "Estado de cuenta — pendiente con su empresa" : "Estado de cuenta — saldo pendiente", b};
}

void marcarEnviado(db::Executor& q, std::int64_t id, std::string_view referencia,
                   std::chrono::system_clock::time_point ahora) {
  (void)q.exec("UPDATE finance_message SET status = 'enviado', sent_at = ?, provider_ref = ?, error = NULL WHERE id = ?",
               {localDateTime(ahora), std::string(referencia), static_cast<long long>(id)});
}

void marcarError(db::Executor& q, std::int64_t id, std::string_view error) {
  (void)q.exec("UPDATE finance_message SET status = 'error', error = ? WHERE id = ?",
               {std::string(error), static_cast<long long>(id)});
}

Result<json> financeEnviarAviso(db::Executor& q, const Entorno& e, const Remitente& quien, const json& alerta,
                                std::string_view asunto, std::string_view cuerpo, bool forzar, const notifyChannel& c,
                                std::string_view refType, std::string_view refID, const Adjunto* adjunto) {
  const auto ahora = e.ahora();
  // 1. The recipient.
  auto [destino, motivo] = finDestinatario(q, alerta, c);
  if (!motivo.empty()) return json{{"enviado", false}, {"msg", motivo}, {"destino", ""}};
  // 2. The cool-down.
  if (c.CooldownDays > 0 && !forzar) {
    if (auto ultimo = finUltimoAviso(q, refType, refID, c.ID);
        ultimo && finDentroDe(*ultimo, std::chrono::hours(24) * c.CooldownDays, ahora))
      return json{{"enviado", false},
                  {"cooldown", true},
                  {"destino", destino},
                  {"msg", fmt::format("Ya se le avisó por «{}» el {}. El canal tiene un enfriamiento de {} día(s) para no "
                                      "repetir el mismo aviso. Si de todas formas hay que insistir ahora, vuelva a "
                                      "enviarlo dando «forzar».",
                                      c.Name, *ultimo, c.CooldownDays)}};
  }
  // 3-4.
  const std::string cuando = localDateTime(ahora);
  const std::string clave = hashClave(fmt::format("aviso|{}|{}|{}|{}|{}", refType, refID, c.ID,
                                                  lowerAscii(trim(destino)), cuando.substr(0, 10)));
  // 5. The unique key is the claim on this notice for today.
  auto ins = q.exec(
      "INSERT INTO finance_message (channel_id, channel, channel_kind, recipient, subject, body, ref_type, ref_id, "
      "status, idem_key, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'enviando', ?, ?, ?)",
      {static_cast<long long>(c.ID), c.Name, c.Kind, destino, std::string(asunto), std::string(cuerpo),
       std::string(refType), std::string(refID), clave, quien.texto(), cuando});
  if (!ins) {
    if (db::esViolacionUnica(ins.error()) || is(ins.error(), ErrorKind::UniqueViolation))
      return json{{"enviado", false},
                  {"duplicado", true},
                  {"destino", destino},
                  {"msg", "Este mismo aviso ya se registró hoy por «" + c.Name + "» a " + destino +
                              ". No se manda otra vez: está en Mensajes enviados con su resultado."}};
    return std::unexpected(ins.error());
  }
  const std::int64_t id = ins->lastInsertId;
  // 6. Send it by the channel's kind.
  Result<std::string> r = fail("");
  if (c.Kind == "sms") {
    if (trim(c.URL).empty()) r = failf("el canal de SMS «{}» no tiene dirección de la pasarela configurada", c.Name);
    else
      r = envioHTTP(e, "sms",
                    json{{"to", destino}, {"message", std::string(asunto) + "\n" + std::string(cuerpo)},
                         {"subject", asunto}},
                    c);
  } else if (c.Kind == "wapp") {
    if (trim(c.URL).empty()) r = failf("el canal de WhatsApp «{}» no tiene dirección de la pasarela configurada", c.Name);
    else
      r = envioHTTP(e, "wapp.message",
                    json{{"to", destino},
                         {"message", "*" + std::string(asunto) + "*\n\n" + std::string(cuerpo)},
                         {"subject", asunto}},
                    c);
  } else if (c.Kind == "email") {
    if (trim(c.Host).empty() || trim(c.FromAddress).empty())
      r = failf("el canal de correo «{}» no tiene servidor o remitente configurado", c.Name);
    else r = envioEmail(e, destino, asunto, cuerpo, c, adjunto);
  } else if (c.Kind == "webhook") {
    if (trim(c.URL).empty()) r = failf("el canal webhook «{}» no tiene URL configurada", c.Name);
    else {
      json metricas = nullptr;
      if (alerta.contains("metricas") && alerta["metricas"].is_object()) metricas = alerta["metricas"];
      r = envioHTTP(e, "finance.aviso",
                    json{{"ref_type", refType},
                         {"ref_id", refID},
                         {"subject", asunto},
                         {"body", cuerpo},
                         {"recipient", destino},
                         {"alert", metricas},
                         {"kind", alerta.contains("kind") ? alerta["kind"] : json(nullptr)},
                         {"party", alerta.contains("party") ? alerta["party"] : json(nullptr)}},
                    c);
    }
  } else {
    r = failf("tipo de canal desconocido: {}", quote(c.Kind));
  }
  // 7. A failed send is marked and answered.
  if (!r) {
    marcarError(q, id, r.error().message());
    return json{{"enviado", false},
                {"id", id},
                {"destino", destino},
                {"canal", c.Name},
                {"msg", "No se pudo enviar por «" + c.Name + "»: " + r.error().message()}};
  }
  // 8. Mark it sent and answer.
  marcarEnviado(q, id, *r, e.ahora());
  return json{{"enviado", true},
              {"id", id},
              {"destino", destino},
              {"canal", c.Name},
              {"kind", c.Kind},
              {"msg", "Aviso enviado a " + destino + " por " + c.Name + "."}};
}

// ------------------------------------------------------------------ the log

json finMensajesUltimos(db::Executor& q, std::string_view scope, int limite) {
  if (limite < 1 || limite > 100) limite = 10;
  json out = json::array();
  std::string sql = fmt::format("SELECT {} FROM finance_message WHERE ref_type = 'alerta'", kColumnasMensaje);
  db::Args args;
  if (!scope.empty()) {
    sql += " AND ref_id IN (SELECT CAST(id AS CHAR) FROM finance_alert WHERE scope = ?)";
    args.emplace_back(std::string(scope));
  }
  sql += " ORDER BY id DESC LIMIT ?";
  args.emplace_back(limite);
  auto rows = q.query(sql, args);
  if (!rows) return out;
  for (const auto& r : *rows) out.push_back(filaMensaje(r, false));
  return out;
}

std::set<std::string> finRefsEnviadas(db::Executor& q, std::string_view refType) {
  std::set<std::string> out;
  auto rows = q.query("SELECT ref_id FROM finance_message WHERE ref_type = ? AND status = 'enviado'",
                      {std::string(refType)});
  if (!rows) return out;
  for (const auto& r : *rows) out.insert(r["ref_id"].text());
  return out;
}

Result<json> finMensajesLog(db::Executor& q, std::string_view scopeV) {
  const std::string scope = trim(scopeV);
  std::string sql = fmt::format("SELECT {} FROM finance_message", kColumnasMensaje);
  db::Args args;
  const bool filtrar = scope == "cxc" || scope == "cxp" || scope == "ope";
  if (filtrar) {
    sql += " WHERE ref_type = 'alerta' AND ref_id IN (SELECT CAST(id AS CHAR) FROM finance_alert WHERE scope = ?)";
    args.emplace_back(scope);
  }
  sql += " ORDER BY id DESC LIMIT 200";
  json out = json::array();
  auto rows = q.query(sql, args);
  if (!rows) {
    // Without the alert store there is no message about an alert.
    if (filtrar && esTablaInexistente(rows.error())) return out;
    return std::unexpected(rows.error());
  }
  for (const auto& r : *rows) out.push_back(filaMensaje(r, true));
  return out;
}

}  // namespace kovra::notify

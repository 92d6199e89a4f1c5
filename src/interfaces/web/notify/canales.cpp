// The notification channel settings: the list with the last alert
// messages, the save (credentials sealed, a blank credential keeps the
// stored one), the delete and the test, which is the only send whose
// destination a person types.
#include <charconv>
#include <expected>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/notify/notify.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/httpclient/httpclient.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::size_t kMemoriaMultipart = 32u << 20;

// The integer value of a trimmed text; 0 for anything else.
std::int64_t entero(std::string_view t) {
  const std::string s = trim(t);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

int enteroChico(std::string_view t) {
  const std::int64_t v = entero(t);
  return v > 1000000 || v < -1000000 ? 0 : static_cast<int>(v);
}

std::string usuarioDe(Server& s, http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return notify::Remitente{sess ? std::optional<std::string>(sess->UserID) : std::optional<std::string>("")}.texto();
}

// Reads the form (URL-encoded or multipart); false after answering 400.
bool leerFormulario(http::Response& w, http::Request& r) {
  auto st = r.isMultipart() ? r.parseMultipartForm(kMemoriaMultipart) : r.parseForm();
  if (!st) {
    jsonErrorDe(w, st.error(), 400);
    return false;
  }
  if (!r.badTextField().empty()) {
    jsonError(w, "El texto contiene caracteres no válidos", 400);
    return false;
  }
  return true;
}

struct Limite {
  const char* campo;
  const char* etiqueta;
  std::size_t max;
};
// The widths of the columns the form writes.
constexpr Limite kLimites[] = {
    {"name", "Nombre", 80},           {"host", "Servidor SMTP", 120},  {"username", "Usuario", 160},
    {"password", "Clave", 255},       {"from_address", "Remitente", 200}, {"from_name", "Nombre del remitente", 120},
    {"url", "URL de entrega", 400},   {"http_method", "Método", 8},    {"auth_header", "Cabecera de auth", 60},
    {"auth_token", "Token de auth", 255}, {"sign_secret", "Secreto de firma", 255}, {"notes", "Notas", 255},
};

void notifyChannelsForm(Server& s, http::Request& r, http::Response& w) {
  db::DB base = dbFor(s, r);
  json canales = json::array();
  json mensajes = json::array();
  if (base) {
    for (const auto& c : notify::notifyCanales(*base, false, {})) {
      // Never a credential: the page gets whether one is stored, no more.
      canales.push_back(json{{"ID", c.ID},
                             {"Kind", c.Kind},
                             {"Name", c.Name},
                             {"IsActive", c.IsActive},
                             {"AIAllowed", c.AIAllowed},
                             {"CooldownDays", c.CooldownDays},
                             {"Host", c.Host},
                             {"Port", c.Port},
                             {"Username", c.Username},
                             {"FromAddress", c.FromAddress},
                             {"FromName", c.FromName},
                             {"Security", c.Security},
                             {"URL", c.URL},
                             // Saved before the server refused itself as a
                             // destination: it still sends, and is fixed when
                             // edited.
                             {"AlPropioServidor", c.Kind != "email" && httpclient::apuntaAEsteServidor(
                                                                          c.URL, puertoDelServidor(s))},
                             {"Method", c.Method},
                             {"AuthHeader", c.AuthHeader},
                             {"Notes", c.Notes}});
    }
    mensajes = notify::finMensajesUltimos(*base, "", 10);
  }
  PageData d;
  d["Title"] = "Canales de aviso";
  d["Canales"] = canales;
  d["Mensajes"] = mensajes;
  d["Nota"] =
      "Un canal sin configurar no envía nada: los avisos quedan en Mensajes enviados con el motivo del fallo. «Permitir "
      "agentes» decide si además de una persona, un agente del sistema puede usar ese canal; mientras esté apagado, "
      "ninguna herramienta de IA podrá mandar nada por él. El enfriamiento (días) impide repetir el mismo aviso al mismo "
      "destinatario por la misma alerta.";
  render(s, w, r, "notify_channels.html", std::move(d));
}

// The channel as the form gives it, checked and with its defaults.
struct FormCanal {
  std::int64_t id = 0;
  std::string kind, name;
  int activo = 0, agentes = 0, enfriamiento = 0, puerto = 587;
  std::string seguridad, metodo, host, desde, nombreDesde, url, authHeader, notas;
};

// A refusal of the save: the message shown and its HTTP status.
struct RechazoCanal {
  std::string mensaje;
  int status = 400;
};

// 1-5. The form read and checked; a refusal is a 400 with its message.
std::expected<FormCanal, std::string> leerCanal(Server& s, http::Request& r) {
  auto v = [&r](const char* k) { return r.formValue(k); };
  FormCanal f;
  // 1. The channel's id.
  f.id = entero(v("id"));
  // 2. The channel's kind.
  f.kind = lowerAscii(trim(v("kind")));
  if (f.kind != "email" && f.kind != "sms" && f.kind != "wapp" && f.kind != "webhook")
    return std::unexpected("Elija el tipo de canal: correo, SMS, WhatsApp por pasarela o webhook.");
  // 3. Its name, required.
  f.name = trim(v("name"));
  if (f.name.empty())
    return std::unexpected(
        "Póngale un nombre al canal («Correo de cobranza», «SMS de la pasarela»): es como lo verá el usuario al "
        "elegir por dónde avisar.");
  // The columns' widths.
  for (const auto& l : kLimites) {
    const std::string t = v(l.campo);
    const bool secreto = std::string_view(l.campo) == "password" || std::string_view(l.campo) == "auth_token" ||
                         std::string_view(l.campo) == "sign_secret";
    if (contarCaracteres(secreto ? t : trim(t)) > l.max)
      return std::unexpected(fmt::format("«{}» admite como máximo {} caracteres.", l.etiqueta, l.max));
  }
  // 4. Flags and cool-down.
  f.activo = v("is_active") == "1" ? 1 : 0;
  f.agentes = v("ai_allowed") == "1" ? 1 : 0;
  f.enfriamiento = std::max(0, enteroChico(v("cooldown_days")));
  f.puerto = enteroChico(v("port"));
  if (f.puerto < 1) f.puerto = 587;
  f.seguridad = lowerAscii(trim(v("security")));
  if (f.seguridad != "tls" && f.seguridad != "starttls" && f.seguridad != "none") f.seguridad = "starttls";
  f.metodo = upperAscii(trim(v("http_method")));
  if (f.metodo.empty()) f.metodo = "POST";
  f.host = trim(v("host"));
  f.desde = trim(v("from_address"));
  f.nombreDesde = trim(v("from_name"));
  f.url = trim(v("url"));
  f.authHeader = trim(v("auth_header"));
  f.notas = trim(v("notes"));
  // 5. A mail channel needs its host and sender.
  if (f.kind == "email" && (f.host.empty() || f.desde.empty()))
    return std::unexpected("Un canal de correo necesita servidor (host) y dirección del remitente.");
  if (f.kind != "email" && f.url.empty())
    return std::unexpected("Un canal de " + f.kind + " necesita la URL a la que se entrega el mensaje.");
  // Where a message may go: the same rule the sender applies.
  if (f.kind == "email") {
    if (auto ok = httpclient::hostPermitido(f.host); !ok)
      return std::unexpected("El servidor SMTP no es válido: " + ok.error().message() + ".");
  } else if (auto ok = httpclient::destinoPermitidoAlGuardar(f.url, true, puertoDelServidor(s)); !ok) {
    return std::unexpected("La URL de entrega no es válida: " + ok.error().message() + ".");
  }
  return f;
}

// 6. A new channel, its credentials sealed for `destino`; gives its id.
std::expected<std::int64_t, RechazoCanal> insertarCanal(db::Executor& base, http::Request& r, const FormCanal& f,
                                                        const std::string& clave, const notify::notifyChannel& destino,
                                                        const std::string& ahora) {
  auto v = [&r](const char* k) { return r.formValue(k); };
  auto pw = notify::sellarSecreto(clave, notify::destinoClave(destino), v("password"));
  auto tok = notify::sellarSecreto(clave, notify::destinoToken(destino), v("auth_token"));
  auto fir = notify::sellarSecreto(clave, notify::destinoToken(destino), v("sign_secret"));
  if (!pw || !tok || !fir)
    return std::unexpected(RechazoCanal{"No se pudo guardar el canal: no se pudo cifrar la credencial", 500});
  auto ins = base.exec(
      "INSERT INTO notify_channel (kind, name, is_active, ai_allowed, cooldown_days, host, port, username, password, "
      "from_address, from_name, security, url, http_method, auth_header, auth_token, sign_secret, notes, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {f.kind, f.name, f.activo, f.agentes, f.enfriamiento, f.host, f.puerto, trim(v("username")), *pw, f.desde,
       f.nombreDesde, f.seguridad, f.url, f.metodo, f.authHeader, *tok, *fir, f.notas, ahora, ahora});
  if (!ins) {
    if (db::esViolacionUnica(ins.error()))
      return std::unexpected(RechazoCanal{"Ya existe un canal con el nombre «" + f.name + "». Use otro nombre.", 400});
    return std::unexpected(RechazoCanal{"No se pudo guardar el canal: " + ins.error().message(), 500});
  }
  return ins->lastInsertId;
}

// 7. Channel `f.id` rewritten. A credential left blank keeps the stored one,
// but only for the very destination it was typed for.
std::expected<void, RechazoCanal> actualizarCanal(db::Executor& base, http::Request& r, const FormCanal& f,
                                                  const std::string& clave, const notify::notifyChannel& destino,
                                                  const std::string& ahora) {
  auto v = [&r](const char* k) { return r.formValue(k); };
  std::string sql =
      "UPDATE notify_channel SET kind = ?, name = ?, is_active = ?, ai_allowed = ?, cooldown_days = ?, host = ?, "
      "port = ?, from_address = ?, from_name = ?, security = ?, url = ?, http_method = ?, auth_header = ?, notes = ?, "
      "updated_at = ?";
  db::Args args{f.kind, f.name, f.activo, f.agentes, f.enfriamiento, f.host, f.puerto, f.desde, f.nombreDesde,
                f.seguridad, f.url, f.metodo, f.authHeader, f.notas, ahora};
  auto dado = [&r](const char* k) { return r.form().has(k) && !trim(r.formValue(k)).empty(); };
  if (dado("username")) sql += ", username = ?", args.emplace_back(v("username"));
  // What is stored now, and where it is bound.
  auto previo = base.queryRow("SELECT host, port, url, password, auth_token, sign_secret FROM notify_channel WHERE id = ?",
                              {f.id});
  if (!previo) return std::unexpected(RechazoCanal{"No se pudo guardar el canal: " + previo.error().message(), 500});
  notify::notifyChannel antes;
  if (*previo) {
    antes.Host = (**previo)["host"].text();
    antes.Port = static_cast<int>((**previo)["port"].integer());
    antes.URL = (**previo)["url"].text();
  }
  struct Cred {
    const char* campo;
    const char* etiqueta;
    std::string adonde, antes, anterior;
  };
  for (const Cred& c :
       {Cred{"password", "La clave", notify::destinoClave(destino), notify::destinoClave(antes),
             notify::destinoClaveAnterior(antes)},
        Cred{"auth_token", "El token de auth", notify::destinoToken(destino), notify::destinoToken(antes),
             notify::destinoTokenAnterior(antes)},
        Cred{"sign_secret", "El secreto de firma", notify::destinoToken(destino), notify::destinoToken(antes),
             notify::destinoTokenAnterior(antes)}}) {
    std::string valor;
    if (dado(c.campo)) {
      valor = v(c.campo);
    } else {
      const std::string guardado = *previo ? (**previo)[c.campo].text() : std::string();
      if (guardado.empty()) continue;
      if (c.adonde != c.antes)
        return std::unexpected(RechazoCanal{
            fmt::format("{} guardada pertenece al destino anterior (servidor, puerto o dirección): vuelva a "
                        "escribirla para el destino nuevo.",
                        c.etiqueta),
            400});
      // A value bound to the host alone (sealed before the whole
      // destination was bound) is sealed again for the whole destination;
      // one already bound, or one that no longer opens, stays as it is.
      if (!guardado.starts_with(notify::kPrefijoSecreto) || notify::abrirSecreto(clave, c.antes, guardado)) continue;
      auto abierto = notify::abrirSecreto(clave, c.antes, guardado, c.anterior);
      if (!abierto) continue;
      valor = *abierto;
    }
    auto sellado = notify::sellarSecreto(clave, c.adonde, valor);
    if (!sellado)
      return std::unexpected(RechazoCanal{"No se pudo guardar el canal: no se pudo cifrar la credencial", 500});
    sql += fmt::format(", {} = ?", c.campo);
    args.emplace_back(*sellado);
  }
  sql += " WHERE id = ?";
  args.emplace_back(f.id);
  auto up = base.exec(sql, args);
  if (!up) {
    if (db::esViolacionUnica(up.error()))
      return std::unexpected(RechazoCanal{"Ya existe otro canal con el nombre «" + f.name + "».", 400});
    return std::unexpected(RechazoCanal{"No se pudo guardar el canal: " + up.error().message(), 500});
  }
  return {};
}

void notifyChannelSave(Server& s, http::Request& r, http::Response& w) {
  if (!leerFormulario(w, r)) return;
  // 1-5.
  auto f = leerCanal(s, r);
  if (!f) return jsonError(w, f.error(), 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string clave = trim(s.config.MasterKey);
  // Where the credentials are bound: this channel's server, port and URL.
  notify::notifyChannel destino;
  destino.Host = f->host;
  destino.Port = f->puerto;
  destino.URL = f->url;
  const std::string ahora = now(s);
  std::int64_t canalID = f->id;
  if (f->id < 1) {
    // 6. Insert a new channel.
    auto id = insertarCanal(*base, r, *f, clave, destino, ahora);
    if (!id) return jsonError(w, id.error().mensaje, id.error().status);
    canalID = *id;
  } else if (auto up = actualizarCanal(*base, r, *f, clave, destino, ahora); !up) {
    // 7. Or update the stored one.
    return jsonError(w, up.error().mensaje, up.error().status);
  }
  // 8. No credential goes into the entry.
  appendAudit(s, &r, usuarioDe(s, r), clientIP(&r), "update", "Configuración", "notify_channel",
              std::to_string(canalID), {},
              json{{"name", f->name}, {"kind", f->kind}, {"is_active", f->activo}, {"ai_allowed", f->agentes},
                   {"cooldown_days", f->enfriamiento}});
  // 9. Answer.
  writeJSON(w, json{{"status", 1}, {"id", canalID}, {"msg", "Canal guardado."}});
}

void notifyChannelDelete(Server& s, http::Request& r, http::Response& w) {
  // The channel id.
  const std::string t = trim(r.pathValue("id"));
  const std::int64_t id = entero(t);
  if (id < 1) return jsonError(w, "Canal inválido.", 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto del = base->exec("DELETE FROM notify_channel WHERE id = ?", {id});
  if (!del) return jsonErrorDe(w, del.error());
  if (del->rowsAffected == 0) return jsonError(w, "Canal no encontrado.", 404);
  appendAudit(s, &r, usuarioDe(s, r), clientIP(&r), "delete", "Configuración", "notify_channel", std::to_string(id));
  writeJSON(w, json{{"status", 1}, {"msg", "Canal eliminado. Los mensajes ya enviados se conservan en el historial."}});
}

void notifyChannelTest(Server& s, http::Request& r, http::Response& w) {
  if (!leerFormulario(w, r)) return;
  // 1. The channel and the recipient, required.
  const std::int64_t canalID = entero(r.formValue("channel_id"));
  const std::string to = trim(r.formValue("to"));
  if (canalID < 1 || to.empty()) return jsonError(w, "Indique el canal y a dónde mandar la prueba.", 400);
  if (contarCaracteres(to) > 255) return jsonError(w, "El destino de la prueba es demasiado largo.", 400);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const notify::Entorno e = entornoNotify(s);
  // 2. Switched off or closed to agents: tested all the same.
  auto c = notify::notifyCanalPorID(*base, canalID, e.claveMaestra);
  if (!c) return jsonErrorDe(w, c.error(), 400);
  // 3. The test message.
  std::string empresa = notify::finEmpresa(*base);
  if (empresa.empty()) empresa = "su empresa";
  const std::string asunto = "Prueba de canal de avisos — " + c->Name;
  const std::string cuerpo = "Este es un mensaje de prueba enviado desde Kovra a nombre de " + empresa + ".\n\n" +
                             "Si lo está leyendo, el canal «" + c->Name + "» quedó bien configurado y ya se pueden " +
                             "enviar avisos de cobranza y comprobantes de retención por esta vía.";
  // 4. Its row, under a key of its own.
  const std::string cuando = now(s);
  // Every test is a send of its own, even two within the same second.
  const std::string clave =
      notify::hashClave(fmt::format("prueba|{}|{}|{}|{}", canalID, lowerAscii(to), cuando, newCSRFToken()));
  auto ins = base->exec(
      "INSERT INTO finance_message (channel_id, channel, channel_kind, recipient, subject, body, ref_type, ref_id, "
      "status, idem_key, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, 'prueba', '', 'enviando', ?, ?, ?)",
      {canalID, c->Name, c->Kind, to, asunto, cuerpo, clave, usuarioDe(s, r), cuando});
  if (!ins) return jsonErrorDe(w, ins.error().withText("No se pudo registrar la prueba: " + ins.error().message()));
  // 5. Send it by the channel's kind.
  Result<std::string> enviado = fail("el canal no tiene URL de entrega configurada");
  const bool conURL = !trim(c->URL).empty();
  if (c->Kind == "email") {
    enviado = notify::envioEmail(e, to, asunto, cuerpo, *c);
  } else if (c->Kind == "sms" && conURL) {
    enviado = notify::envioHTTP(e, "sms", json{{"to", to}, {"message", asunto + "\n" + cuerpo}, {"subject", asunto}}, *c);
  } else if (c->Kind == "wapp" && conURL) {
    enviado = notify::envioHTTP(
        e, "wapp.message", json{{"to", to}, {"message", "*" + asunto + "*\n\n" + cuerpo}, {"subject", asunto}}, *c);
  } else if (c->Kind == "webhook" && conURL) {
    enviado = notify::envioHTTP(e, "finance.prueba",
                                json{{"test", true},
                                     {"channel", c->Name},
                                     {"subject", asunto},
                                     {"body", cuerpo},
                                     {"recipient", to}},
                                *c);
  }
  // 6. A failed send is marked and answered.
  if (!enviado) {
    notify::marcarError(*base, ins->lastInsertId, enviado.error().message());
    return jsonErrorDe(w, enviado.error().withText("La prueba falló: " + enviado.error().message()), 502);
  }
  // 7. Mark it sent and answer.
  notify::marcarEnviado(*base, ins->lastInsertId, *enviado, ahora(s));
  writeJSON(w, json{{"status", 1},
                    {"msg", "Prueba enviada a " + to + " por «" + c->Name + "». Queda en Mensajes enviados."}});
}

void financeMensajesHandler(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"customer_ledger", "supplier_payment"})) return;
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto filas = notify::finMensajesLog(*base, r.queryValue("scope"));
  if (!filas) return jsonErrorDe(w, filas.error());
  // JSON or the page.
  if (lowerAscii(r.header("Content-Type")).starts_with("application/json"))
    return writeJSON(w, json{{"status", 1}, {"mensajes", *filas}});
  PageData d;
  d["Title"] = "Mensajes enviados";
  d["Mensajes"] = *filas;
  render(s, w, r, "finance_messages.html", std::move(d));
}

}  // namespace

notify::Entorno entornoNotify(const Server& s) {
  notify::Entorno e;
  e.claveMaestra = trim(s.config.MasterKey);
  e.caFile = s.config.OutboundCAFile;
  e.reloj = [&s] { return ahora(s); };
  return e;
}

void registerNotifyChannelRoutes(Server& s) {
  ruta(s, "GET /settings/notify", notifyChannelsForm);
  ruta(s, "POST /settings/notify/save", notifyChannelSave);
  ruta(s, "POST /settings/notify/delete/{id}", notifyChannelDelete);
  ruta(s, "POST /settings/notify/test", notifyChannelTest);
}

void registerFinanceMessageRoutes(Server& s) { ruta(s, "GET /finance/mensajes", financeMensajesHandler); }

}  // namespace kovra::web

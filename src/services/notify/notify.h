// Notification channels and the outbound sender: the configured ways out of
// the system towards customers, suppliers and outside systems (e-mail
// through an SMTP server, SMS and WhatsApp through HTTP gateways, signed
// webhooks), the senders that deliver one message through a channel, the
// notices with their message log `finance_message`, and the few party
// look-ups the notices need. No web frame here: callers pass the database
// and the environment (master key, CA file, clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "services/orchestrator/journal.h"
#include "lib/core/error.h"

namespace kovra::notify {

// What the channel code needs of the process.
struct Entorno {
  // Seals and opens the stored credentials (the process's master key).
  std::string claveMaestra;
  // A PEM file of trusted authorities added to the system's store (tests,
  // private servers); verification is never switched off.
  std::string caFile;
  // The process clock; empty means the system clock.
  std::function<std::chrono::system_clock::time_point()> reloj;

  std::chrono::system_clock::time_point ahora() const {
    return reloj ? reloj() : std::chrono::system_clock::now();
  }
};

// ---------------------------------------------------------------- channels

struct notifyChannel {
  std::int64_t ID = 0;
  std::string Kind = "email";
  std::string Name;
  int IsActive = 1;
  int AIAllowed = 0;
  int CooldownDays = 3;
  std::string Host;
  int Port = 587;
  std::string Username;
  std::string Password;  // secret
  std::string FromAddress, FromName;
  std::string Security = "starttls";
  std::string URL;
  std::string Method = "POST";
  std::string AuthHeader;
  std::string AuthToken;   // secret
  std::string SignSecret;  // secret
  std::string Notes;
  // Why a stored credential could not be opened (sealed with another key or
  // for another server): the password, and the token or signing key. The
  // sender that needs it refuses to send. Empty when usable.
  std::string ErrorClave, ErrorToken;
};

// The stored form of a credential: "enc:v1:" + Base64 of the sealed bytes.
// A credential is sealed together with the whole destination it may be sent
// to (the SMTP server and port for the password; scheme, host, port and path
// of the URL for the token and the signing key), so a channel pointed
// anywhere else never hands it an old credential.
inline constexpr std::string_view kPrefijoSecreto = orchestrator::kPrefijoSellado;
[[nodiscard]] Result<std::string> sellarSecreto(std::string_view claveMaestra, std::string_view destino,
                                                std::string_view secreto);
// The credential; a value without the prefix is taken as stored (rows
// written in clear keep working). `destinoAnterior`, when given, is
// also accepted: the host-only binding of values sealed before the whole
// destination was bound.
[[nodiscard]] Result<std::string> abrirSecreto(std::string_view claveMaestra, std::string_view destino,
                                               std::string_view guardado, std::string_view destinoAnterior = {});
// Where each credential of a channel is bound: "smtp://host:port" for the
// password; the URL with its scheme and host in lower case and no fragment
// for the auth token and the signing key.
std::string destinoClave(const notifyChannel& c);
std::string destinoToken(const notifyChannel& c);
// The host-only bindings of older values ("smtp:host", "http:host").
std::string destinoClaveAnterior(const notifyChannel& c);
std::string destinoTokenAnterior(const notifyChannel& c);

// The column list every channel read uses.
inline constexpr std::string_view kColumnasCanal =
    "id, kind, name, is_active, ai_allowed, cooldown_days, host, port, username, password, from_address, from_name, "
    "security, url, http_method, auth_header, auth_token, sign_secret, notes";

// One row of the channel query, with its credentials opened (`ErrorSecreto`
// says why one could not be).
notifyChannel notifyCanalEscanear(const db::Row& r, std::string_view claveMaestra);
// "el canal %d no existe" when missing or unreadable; active or not.
[[nodiscard]] Result<notifyChannel> notifyCanalPorID(db::Executor& q, std::int64_t id, std::string_view claveMaestra);
// Every channel, or only the active ones, by kind and then name; empty on a
// failed query.
std::vector<notifyChannel> notifyCanales(db::Executor& q, bool soloActivos, std::string_view claveMaestra);
// The active channels as {"id", "name", "kind", "ai_allowed"}.
nlohmann::json notifyOpciones(db::Executor& q);
// The active, agent-allowed channel of that kind and name (either may be
// empty: any).
[[nodiscard]] Result<notifyChannel> notifyCanalParaAgente(db::Executor& q, std::string_view kind, std::string_view name,
                                                          std::string_view claveMaestra);
// Whether a kind other than SMS sends to a mobile number ("wapp").
bool canalUsaMovil(std::string_view kind);

// ---------------------------------------------------------------- senders

// A file sent with an e-mail (the fiscal PDF of a delivered invoice).
struct Adjunto {
  std::string nombre;       // file name shown to the recipient
  std::string tipo;         // MIME type, "application/pdf"
  std::string contenido;    // the bytes
};

// Header text: line breaks become spaces, trimmed; non-ASCII text becomes one
// "=?UTF-8?B?…?=" word.
std::string codificarCabecera(std::string_view texto);
// "Fri, 18 Dec 2026 03:28:50 -0400" in the local zone.
std::string fechaCorreo(std::chrono::system_clock::time_point t);
// The message text with CR LF line ends. Without an attachment: one plain
// text part; with one, a multipart/mixed message whose first part is the
// same text and whose second is the file in Base64.
std::string construirMensaje(std::string_view nombre, std::string_view remitente, std::string_view destinatario,
                             std::string_view asunto, std::string_view cuerpo, std::chrono::system_clock::time_point fecha,
                             const Adjunto* adjunto = nullptr, std::string_view frontera = {});
// Everything after "://" up to the first "/", "?" or "#".
std::string hostDe(std::string_view url);
// "x-api-key" → "X-Api-Key".
std::string cabeceraCanonica(std::string_view nombre);
// The body of an HTTP notice: compact JSON in the system's wire form.
std::string cuerpoJSON(const nlohmann::json& payload);
// "sha256=" + hex HMAC-SHA256 of the body.
std::string firmaCuerpo(std::string_view secreto, std::string_view cuerpo);

// One e-mail through the channel's SMTP server; the reference on success is
// empty. Errors are written for people.
[[nodiscard]] Result<std::string> envioEmail(const Entorno& e, std::string_view destinatario, std::string_view asunto,
                                             std::string_view cuerpo, const notifyChannel& c,
                                             const Adjunto* adjunto = nullptr);
// One JSON post to the channel's URL; the first 400 bytes of the answer,
// trimmed, on a 2xx.
[[nodiscard]] Result<std::string> envioHTTP(const Entorno& e, std::string_view evento, const nlohmann::json& payload,
                                            const notifyChannel& c);

// ---------------------------------------------------------------- look-ups

struct finContacto {
  std::string nombre, email, movil;
};
finContacto finContactoCliente(db::Executor& q, std::int64_t id);
finContacto finContactoProveedor(db::Executor& q, std::int64_t id);
// The active company's name, trimmed; "" when none.
std::string finEmpresa(db::Executor& q);
// "202603" → "marzo 2026"; any other text unchanged.
std::string periodoLegible(std::string_view periodo);
// Whether the local date-time (first 19 characters) lies less than
// `ventana` before `ahora` (a moment in the future counts as within).
bool finDentroDe(std::string_view fechaHora, std::chrono::seconds ventana, std::chrono::system_clock::time_point ahora);
// Lower-case hex SHA-256 (idempotency keys).
std::string hashClave(std::string_view texto);

// ---------------------------------------------------------------- notices

// Who registers a message: the session's user id ("1" when it is empty), or
// none for background sends (stored as empty text).
struct Remitente {
  std::optional<std::string> userID;
  std::string texto() const { return !userID ? std::string() : (userID->empty() ? "1" : *userID); }
};

// (recipient, reason): exactly one is not empty.
std::pair<std::string, std::string> finDestinatario(db::Executor& q, const nlohmann::json& alerta,
                                                    const notifyChannel& c);
// The `sent_at` of the newest delivered message about that matter over that
// channel.
std::optional<std::string> finUltimoAviso(db::Executor& q, std::string_view refType, std::string_view refID,
                                          std::int64_t canalID);
// The default subject and body of a notice about an alert.
std::pair<std::string, std::string> finPlantillaAviso(db::Executor& q, const nlohmann::json& alerta,
                                                      std::string_view kind);
// Sends one notice: recipient from the party's record, the channel's
// cooldown (unless forced), the same-day key, the log row, the sender. The
// error is returned only when the log row cannot be written for a reason
// other than a duplicate key; every other outcome is a result object
// ("enviado", "msg", "destino", and "cooldown", "duplicado", "id", "canal",
// "kind" where they apply). `adjunto` travels with an e-mail only.
[[nodiscard]] Result<nlohmann::json> financeEnviarAviso(db::Executor& q, const Entorno& e, const Remitente& quien,
                                                        const nlohmann::json& alerta, std::string_view asunto,
                                                        std::string_view cuerpo, bool forzar, const notifyChannel& c,
                                                        std::string_view refType, std::string_view refID,
                                                        const Adjunto* adjunto = nullptr);
// The messages about alerts (of one scope, or of every alert), newest first.
nlohmann::json finMensajesUltimos(db::Executor& q, std::string_view scope, int limite);
// The ref ids of the delivered messages of one ref type.
std::set<std::string> finRefsEnviadas(db::Executor& q, std::string_view refType);
// The message log for its screen: every row, or those about the alerts of a
// scope ("cxc", "cxp", "ope"), newest first, at most 200, without bodies.
[[nodiscard]] Result<nlohmann::json> finMensajesLog(db::Executor& q, std::string_view scope);

// The end of an attempt: "enviado" with its reference, or "error" with the
// text. Failures are not reported (the row stays "enviando").
void marcarEnviado(db::Executor& q, std::int64_t id, std::string_view referencia,
                   std::chrono::system_clock::time_point ahora);
void marcarError(db::Executor& q, std::int64_t id, std::string_view error);

}  // namespace kovra::notify

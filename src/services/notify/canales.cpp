// Reading the notification channels and keeping their credentials sealed.

#include <fmt/format.h>

#include "lib/core/text.h"
#include "services/notify/interno.h"
#include "services/notify/notify.h"
#include "services/orchestrator/journal.h"

namespace kovra::notify {

namespace {

constexpr std::string_view kProposito = "kovra2-canal-aviso-v1";

}  // namespace

Result<std::string> sellarSecreto(std::string_view claveMaestra, std::string_view destino, std::string_view secreto) {
  return orchestrator::sellarSobre(claveMaestra, kProposito, destino, secreto);
}

Result<std::string> abrirSecreto(std::string_view claveMaestra, std::string_view destino, std::string_view guardado,
                                 std::string_view destinoAnterior) {
  if (!guardado.starts_with(kPrefijoSecreto)) return std::string(guardado);
  ASSIGN_OR_RETURN(auto sobre, orchestrator::abrirSobre(claveMaestra, kProposito, guardado));
  if (sobre.destino != destino && (destinoAnterior.empty() || sobre.destino != destinoAnterior))
    return fail("la credencial guardada es de otro servidor: el canal cambió de servidor o dirección, vuelva a escribirla");
  return std::move(sobre.secreto);
}

std::string destinoClave(const notifyChannel& c) {
  return fmt::format("smtp://{}:{}", lowerAscii(trim(c.Host)), c.Port > 0 ? c.Port : 587);
}

std::string destinoToken(const notifyChannel& c) {
  const std::string url = trim(c.URL);
  const auto sep = url.find("://");
  if (sep == std::string::npos) return "url:" + url;
  const auto finAut = url.find_first_of("/?#", sep + 3);
  std::string out = lowerAscii(url.substr(0, finAut == std::string::npos ? url.size() : finAut));
  if (finAut != std::string::npos) out += url.substr(finAut, url.find('#', finAut) - finAut);
  return out;
}

std::string destinoClaveAnterior(const notifyChannel& c) { return "smtp:" + lowerAscii(trim(c.Host)); }
std::string destinoTokenAnterior(const notifyChannel& c) { return "http:" + lowerAscii(hostDe(trim(c.URL))); }

notifyChannel notifyCanalEscanear(const db::Row& r, std::string_view claveMaestra) {
  notifyChannel c;
  c.ID = r["id"].integer();
  c.Kind = r["kind"].text();
  c.Name = r["name"].text();
  c.IsActive = static_cast<int>(r["is_active"].integer());
  c.AIAllowed = static_cast<int>(r["ai_allowed"].integer());
  c.CooldownDays = static_cast<int>(r["cooldown_days"].integer());
  c.Host = r["host"].text();
  c.Port = static_cast<int>(r["port"].integer());
  c.Username = r["username"].text();
  c.FromAddress = r["from_address"].text();
  c.FromName = r["from_name"].text();
  c.Security = r["security"].isNull() ? "starttls" : r["security"].text();
  c.URL = r["url"].text();
  c.Method = r["http_method"].isNull() ? "POST" : r["http_method"].text();
  c.AuthHeader = r["auth_header"].text();
  c.Notes = r["notes"].text();
  auto abrir = [&](std::string_view destino, const db::Value& v, std::string& out, std::string& error) {
    // Values sealed before the binding named the whole destination were
    // bound to the host alone; they still open, and the settings screen
    // seals them again for the whole destination at the next save.
    const std::string anterior = destino.starts_with("smtp") ? destinoClaveAnterior(c) : destinoTokenAnterior(c);
    auto s = abrirSecreto(claveMaestra, destino, v.text(), anterior);
    if (s) out = std::move(*s);
    else if (error.empty()) error = s.error().message();
  };
  abrir(destinoClave(c), r["password"], c.Password, c.ErrorClave);
  abrir(destinoToken(c), r["auth_token"], c.AuthToken, c.ErrorToken);
  abrir(destinoToken(c), r["sign_secret"], c.SignSecret, c.ErrorToken);
  return c;
}

Result<notifyChannel> notifyCanalPorID(db::Executor& q, std::int64_t id, std::string_view claveMaestra) {
  auto f = q.queryRow(fmt::format("SELECT {} FROM notify_channel WHERE id = ?", kColumnasCanal),
                      {static_cast<long long>(id)});
  if (!f || !*f) return failf("el canal {} no existe", id);
  return notifyCanalEscanear(**f, claveMaestra);
}

std::vector<notifyChannel> notifyCanales(db::Executor& q, bool soloActivos, std::string_view claveMaestra) {
  std::vector<notifyChannel> out;
  auto rows = q.query(fmt::format("SELECT {} FROM notify_channel{} ORDER BY kind, name", kColumnasCanal,
                                  soloActivos ? " WHERE is_active = 1" : ""));
  if (!rows) return out;
  for (const auto& r : *rows) out.push_back(notifyCanalEscanear(r, claveMaestra));
  return out;
}

nlohmann::json notifyOpciones(db::Executor& q) {
  nlohmann::json out = nlohmann::json::array();
  // The pick list never needs the credentials: nothing is opened.
  for (const auto& c : notifyCanales(q, true, {}))
    out.push_back(nlohmann::json{{"id", c.ID}, {"name", c.Name}, {"kind", c.Kind}, {"ai_allowed", c.AIAllowed}});
  return out;
}

Result<notifyChannel> notifyCanalParaAgente(db::Executor& q, std::string_view kindV, std::string_view nameV,
                                            std::string_view claveMaestra) {
  const std::string kind = lowerAscii(trim(kindV)), name = trim(nameV);
  const auto canales = notifyCanales(q, true, claveMaestra);
  for (const auto& c : canales) {
    if (c.AIAllowed != 1) continue;
    if (!kind.empty() && c.Kind != kind) continue;
    if (!name.empty() && lowerAscii(c.Name) != lowerAscii(name)) continue;
    return c;
  }
  std::string lista;
  for (const auto& c : canales) {
    if (c.AIAllowed != 1) continue;
    if (!lista.empty()) lista += ", ";
    lista += c.Name + " (" + c.Kind + ")";
  }
  if (!lista.empty())
    return failf("no hay canal de tipo {} habilitado para agentes. Disponibles: {}", quote(kind.empty() ? "cualquiera" : kind),
                 lista);
  return fail(
      "no hay ningún canal de aviso habilitado para agentes. Configuración > Canales de aviso: el administrador debe "
      "crear el canal y marcar «permitir agentes»; sin eso el sistema no deja que un agente mande nada hacia afuera");
}

bool canalUsaMovil(std::string_view kind) { return lowerAscii(trim(kind)) == "wapp"; }

}  // namespace kovra::notify

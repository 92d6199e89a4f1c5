// The AI settings page (the plan's API key of the built-in gateway
// provider), its save, and the usage report behind its consumption panel.
// The key is never shown, logged or audited: the page learns only whether
// one is stored, and the key is sealed for the gateway's address before it
// reaches the database.
#include <charconv>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/ai/ai_interno.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// The sealed key has to fit the 500-character column.
constexpr std::size_t kMaxClave = 300;

std::string claveMaestra(Server& s) { return trim(s.config.MasterKey); }

}  // namespace

// ---------------------------------------------------------------- provider

std::optional<ai::aiProvider> loadPraluneRow(Server& s, const SessionData* sess) {
  db::DB d = dbForSession(s, sess);
  if (!d) return std::nullopt;
  return ai::loadPraluneRow(*d, claveMaestra(s), s.config.AIEndpoint);
}

std::pair<ai::aiProvider, bool> loadActiveProvider(Server& s, const SessionData* sess) {
  auto p = loadPraluneRow(s, sess);
  if (!p) return {ai::aiProvider{}, false};
  const bool usable = ai::aiProviderUsable(*p);
  return {std::move(*p), usable};
}

std::string aiNoProviderReason(Server& s, const SessionData* sess) {
  auto p = loadPraluneRow(s, sess);
  if (p && trim(p->APIKey).empty())
    return "El proveedor Pralune no tiene API key configurada. Configúrela en Configuración IA.";
  return "No hay API key de Pralune configurada. Vaya a Configuración IA y guarde la clave de su plan.";
}

ai::aiRed aiRedDe(Server& s) {
  ai::aiRed red;
  red.caFile = s.config.OutboundCAFile;
  red.guardia = &ai::aiDNSGuardSingleton(
      {{"cloudflare", s.config.AIDoHCloudflare}, {"google", s.config.AIDoHGoogle}}, s.config.OutboundCAFile);
  return red;
}

std::int64_t activeCompanyID(Server& s) { return ai::aiCompanyIDDeCodigo(activeTenantCode(s)); }

void recordAIUsage(Server& s, db::Executor* db, const ai::aiUsoLlamada& u) {
  ai::recordAIUsage(db, activeCompanyID(s), u, now(s));
}

void aiJSONError(http::Response& w, std::string_view message, int status) {
  responderMensaje(w, message, status, FormaDeError::EstadoMensaje);
}

void aiJSONErrorDe(http::Response& w, const Error& e, int fallback) {
  responderError(w, e, fallback, FormaDeError::EstadoMensaje);
}

namespace {

// ---------------------------------------------------------------- settings page

// The provider for the page and whether it has a key.
std::pair<ai::aiProvider, bool> aiSettingsStatus(Server& s, const SessionData* sess) {
  auto p = loadPraluneRow(s, sess);
  ai::aiProvider prov = p ? *p : ai::aiProveedorFijo(s.config.AIEndpoint);
  const bool tiene = !trim(prov.APIKey).empty();
  return {std::move(prov), tiene};
}

void aiSettingsForm(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  auto [p, tiene] = aiSettingsStatus(s, sess.get());
  PageData d;
  d["Title"] = "Configuración IA";
  // Neither the key nor the base address ever reaches the page.
  d["Provider"] = json{{"ID", p.ID}, {"Name", p.Name}, {"VendorLabel", p.VendorLabel}, {"Model", p.Model},
                       {"IsActive", p.IsActive}};
  d["HasKey"] = tiene;
  render(s, w, r, "ai_setting.html", std::move(d));
}

void aiSettingsSave(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the form.
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return aiJSONError(w, "Formulario inválido", 400);
  // 2. The key, required and bounded.
  const std::string clave = trim(r.formValue("api_key"));
  if (clave.empty()) return aiJSONError(w, "La API key es obligatoria", 400);
  // The key travels in a request header and is kept in a 500-character
  // column once sealed: refuse what could never work.
  for (unsigned char c : clave)
    if (c < 0x20 || c == 0x7F) return aiJSONError(w, "La API key contiene caracteres no válidos", 400);
  if (clave.size() > kMaxClave)
    return aiJSONError(w, "La API key es demasiado larga (máximo " + std::to_string(kMaxClave) + " caracteres)", 400);
  // 3. Seal and store it.
  auto d = dbFor(s, r);
  if (!d) return aiJSONErrorDe(w, d.error());
  if (auto st = ai::savePraluneKey(*d, claveMaestra(s), s.config.AIEndpoint, clave); !st)
    return aiJSONErrorDe(w, st.error().withText("No se pudo guardar la clave: " + st.error().message()));
  // 4. Answer and go back to the settings.
  writeJSON(w, json{{"status", "success"}, {"msg", "Clave guardada"}, {"redirect", saveRedirect(r, "/ai/settings")}});
}

// ---------------------------------------------------------------- usage

void aiUsageReport(Server& s, http::Request& r, http::Response& w) {
  // 1. The number of days asked for, bounded.
  const std::string t = trim(r.queryValue("days"));
  long long dias = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), dias);
  if (ec == std::errc::result_out_of_range && !t.empty() && t[0] != '-') dias = 365;
  else if (ec != std::errc() || ptr != t.data() + t.size() || dias <= 0) dias = 30;
  if (dias >= 366) dias = 365;
  // 2. The usage totals of those days.
  db::DB d = dbFor(s, r);
  const ai::aiUsageTotals tot = ai::aiUsageTotalsFor(d ? d.get() : nullptr, static_cast<int>(dias), today(s));
  // 3. Empty lists go out as null.
  json porDia = nullptr, porProveedor = nullptr;
  for (const auto& x : tot.ByDay) {
    if (porDia.is_null()) porDia = json::array();
    porDia.push_back({{"day", x.Day}, {"requests", x.Requests}, {"total_tokens", x.TotalTokens}, {"cost_usd", x.CostUSD}});
  }
  for (const auto& x : tot.ByProvider) {
    if (porProveedor.is_null()) porProveedor = json::array();
    porProveedor.push_back({{"vendor", x.Vendor},
                            {"label", x.Label},
                            {"requests", x.Requests},
                            {"total_tokens", x.TotalTokens},
                            {"cost_usd", x.CostUSD}});
  }
  writeJSON(w, json{{"status", "success"},
                    {"days", dias},
                    {"requests", tot.Requests},
                    {"prompt", tot.PromptTokens},
                    {"completion", tot.CompletionToks},
                    {"total", tot.TotalTokens},
                    {"cost_usd", tot.CostUSD},
                    {"by_day", porDia},
                    {"by_provider", porProveedor}});
}

}  // namespace

void registerAIRoutes(Server& s) {
  ruta(s, "GET /ai/settings", aiSettingsForm);
  ruta(s, "POST /ai/settings/save", aiSettingsSave);
  registerAIAnalystRoutes(s);
  ruta(s, "GET /ai/usage", aiUsageReport);
  registerAITaskRoutes(s);
}

}  // namespace kovra::web

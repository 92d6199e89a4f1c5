// The gateway provider and the chat-completions client. Invariant: every
// failure becomes a Spanish text naming the provider, and the token counts
// and model of the call travel with it, so that a failed call is metered
// like a good one. Nothing is retried except the growth of the answer
// budget of the call with tools.
#include "services/ai/pasarela.h"

#include <cmath>

#include <fmt/format.h>

#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"
#include "lib/logger/logger.h"
#include "services/orchestrator/journal.h"

namespace kovra::ai {

using nlohmann::json;

namespace {

// The key's own cipher key, apart from every other secret at rest.
constexpr std::string_view kPropositoClave = "kovra2-pasarela-ia-v1";
constexpr auto kLimiteLlamada = std::chrono::seconds(600);
constexpr std::size_t kMaxRespuesta = 8u << 20;  // 8 MiB; what lies beyond is not read
constexpr int kPresupuestoMinimo = 8000;
constexpr int kPresupuestoMaximo = 131072;

std::string nombreQ() { return quote(kProveedorNombre); }

}  // namespace

// ---------------------------------------------------------------- provider

const std::map<std::string, std::string, std::less<>>& aiVendorLabels() {
  static const std::map<std::string, std::string, std::less<>> m{{"pralune", "Pralune"}};
  return m;
}

std::string aiModelPorDefecto(std::string_view) {
  static const std::map<std::string, std::string, std::less<>> modelos{{"pralune", "PRALUNE"}};
  const std::string& m = modelos.at(std::string(kProveedorVendor));
  const std::string t = trim(m);
  return t.empty() ? m : t;
}

double aiNormalizarTemperatura(double t) {
  if (!(t >= 0 && t <= 2)) return 0.7;
  return round2(t);
}

bool aiProviderUsable(const aiProvider& p) { return !trim(p.APIKey).empty() && !trim(p.BaseURL).empty(); }

aiProvider aiProveedorFijo(std::string_view baseURL) {
  aiProvider p;
  p.Name = std::string(kProveedorNombre);
  p.Vendor = std::string(kProveedorVendor);
  p.VendorLabel = std::string(kProveedorNombre);
  p.BaseURL = std::string(baseURL);
  p.Model = std::string(kProveedorModelo);
  p.OpCache = true;
  return p;
}

Result<std::string> aiSellarClave(std::string_view claveMaestra, std::string_view baseURL, std::string_view key) {
  return orchestrator::sellarSobre(claveMaestra, kPropositoClave, trim(baseURL), key);
}

std::optional<aiProvider> loadPraluneRow(db::Executor& db, std::string_view claveMaestra, std::string_view baseURL) {
  // 1-2. By vendor first; by name when that fails (a database without the
  // op_cache column, or no such row).
  std::optional<db::Row> fila;
  for (int intento = 0; intento < 2 && !fila; ++intento) {
    const std::string sql =
        intento == 0
            ? "SELECT id, api_key, temperature, max_tokens, prompt_template, is_active, op_cache FROM ai_providers "
              "WHERE vendor = 'pralune' ORDER BY is_active DESC, id LIMIT 1"
            : "SELECT id, api_key, temperature, max_tokens, prompt_template, is_active FROM ai_providers "
              "WHERE name = 'Pralune' ORDER BY is_active DESC, id LIMIT 1";
    auto r = db.queryRow(sql);
    if (r && *r) fila = **r;
  }
  if (!fila) return std::nullopt;
  const db::Row& r = *fila;
  // 3. The built-in provider's row.
  aiProvider p = aiProveedorFijo(baseURL);
  p.VendorOrigen = std::string(kProveedorVendor);
  p.ID = r["id"].integer();
  const std::string guardada = r["api_key"].isNull() ? std::string() : r["api_key"].text();
  if (guardada.starts_with(orchestrator::kPrefijoSellado)) {
    // A key sealed for another address (or with another master key) does
    // not open: it reads as no key and has to be typed again.
    auto sobre = orchestrator::abrirSobre(claveMaestra, kPropositoClave, guardada);
    if (sobre && sobre->destino == trim(baseURL)) p.APIKey = sobre->secreto;
  } else {
    p.APIKey = guardada;  // an older key kept in clear is taken as it stands
  }
  // 4. Temperature and tokens.
  p.Temperature = aiNormalizarTemperatura(r["temperature"].isNull() ? 0.7 : r["temperature"].real());
  p.MaxTokens = r["max_tokens"].isNull() ? 400 : static_cast<int>(r["max_tokens"].integer());
  p.PromptTemplate = r["prompt_template"].isNull() ? std::string() : r["prompt_template"].text();
  // 5. Active, with operations cached.
  p.IsActive = !r["is_active"].isNull() && r["is_active"].integer() == 1;
  p.OpCache = true;  // the built-in provider caches operations whatever op_cache holds
  return p;
}

Status savePraluneKey(db::Executor& db, std::string_view claveMaestra, std::string_view baseURL, std::string_view key) {
  ASSIGN_OR_RETURN(const std::string sellada, aiSellarClave(claveMaestra, baseURL, key));
  // 1. The stored row, if any.
  auto existente = db.scalar("SELECT MIN(id) FROM ai_providers WHERE vendor = 'pralune'");
  if (!existente) return std::unexpected(existente.error());
  std::int64_t id = 0;
  const db::Args valores{std::string(kProveedorNombre), std::string(kProveedorVendor), std::string(trim(baseURL)),
                         sellada, std::string(kProveedorModelo), 0.7, 400, std::string(kPromptPorDefecto)};
  if (!*existente || (**existente).isNull()) {
    // 2. Insert it.
    ASSIGN_OR_RETURN(auto ins,
                     db.exec("INSERT INTO ai_providers (name, vendor, base_url, api_key, model, temperature, max_tokens, "
                             "prompt_template, is_active, op_cache) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 1)",
                             valores));
    id = ins.lastInsertId;
  } else {
    // 3. Or update it.
    id = (**existente).integer();
    db::Args a = valores;
    a.push_back(id);
    TRY_VOID(db.exec("UPDATE ai_providers SET name = ?, vendor = ?, base_url = ?, api_key = ?, model = ?, "
                     "temperature = ?, max_tokens = ?, prompt_template = ?, is_active = 1, op_cache = 1, "
                     "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                     a));
  }
  // 5. Only the built-in row stays active; a failure here changes nothing
  // of what the save did.
  (void)db.exec("UPDATE ai_providers SET is_active = 0 WHERE id <> ?", {id});
  return {};
}

// ---------------------------------------------------------------- client

std::string aiCompletionsEndpoint(std::string_view baseURL) {
  std::string u = trim(baseURL);
  while (!u.empty() && u.back() == '/') u.pop_back();
  if (u.empty()) return {};
  if (lowerAscii(u).ends_with("/chat/completions")) return u;
  return u + "/chat/completions";
}

std::string aiTrimError(std::string_view t) {
  std::string s = trim(t);
  if (s.empty()) return "(sin detalle)";
  if (s.size() > 400) return s.substr(0, 400) + "…";
  return s;
}

std::string aiErrorText(std::string_view cuerpo, const json& reply, bool conDetail) {
  const auto deValor = [](const json& v) -> std::string {
    if (v.is_string() && !trim(v.get<std::string>()).empty()) return v.get<std::string>();
    if (v.is_object() && v.contains("message") && v["message"].is_string() &&
        !trim(v["message"].get<std::string>()).empty())
      return v["message"].get<std::string>();
    return {};
  };
  if (reply.is_object()) {
    if (reply.contains("error") && !reply["error"].is_null())
      if (auto t = deValor(reply["error"]); !t.empty()) return aiTrimError(t);
    if (reply.contains("message") && reply["message"].is_string() && !trim(reply["message"].get<std::string>()).empty())
      return aiTrimError(reply["message"].get<std::string>());
    if (conDetail && reply.contains("detail") && !reply["detail"].is_null())
      if (auto t = deValor(reply["detail"]); !t.empty()) return aiTrimError(t);
  }
  // Else the body.
  return aiTrimError(cuerpo);
}

namespace {

struct Envio {
  int status = 0;
  std::string cuerpo;
  json reply;  // null when the body is not JSON
  std::int64_t prompt = 0, completion = 0;
};

enum class FaseFallo { Preparar, Guardia, Red };

// Sending a request, steps 1-8: the POST to the provider's endpoint through
// the guarded client, the reply read (8 MiB at most) and decoded.
std::expected<Envio, std::pair<FaseFallo, Error>> enviarChat(const std::string& cuerpo, const aiProvider& p,
                                                             const aiRed& red) {
  // The endpoint and key.
  const std::string url = aiCompletionsEndpoint(trim(p.BaseURL));
  const std::string key = trim(p.APIKey);
  // The request.
  httpclient::Peticion pet;
  pet.metodo = "POST";
  pet.url = url;
  pet.cuerpo = cuerpo;
  pet.cabeceras.emplace_back("Content-Type", "application/json");
  if (!key.empty()) pet.cabeceras.emplace_back("Authorization", "Bearer " + key);
  auto o = aiGuardedClient(url, kLimiteLlamada, red.caFile, red.guardia);
  if (!o) return std::unexpected(std::make_pair(FaseFallo::Guardia, o.error()));
  o->maxRespuesta = kMaxRespuesta;
  o->cortarRespuesta = true;
  auto r = httpclient::enviar(pet, *o);
  if (!r) return std::unexpected(std::make_pair(FaseFallo::Red, r.error()));
  // A body that is not JSON leaves every field empty.
  Envio e;
  e.status = r->status;
  e.cuerpo = std::move(r->cuerpo);
  e.reply = json::parse(e.cuerpo, nullptr, false);
  if (e.reply.is_discarded()) e.reply = json();
  // The tokens used.
  if (e.reply.is_object() && e.reply.contains("usage") && e.reply["usage"].is_object()) {
    const json& u = e.reply["usage"];
    if (u.contains("prompt_tokens") && u["prompt_tokens"].is_number_integer()) e.prompt = u["prompt_tokens"].get<std::int64_t>();
    if (u.contains("completion_tokens") && u["completion_tokens"].is_number_integer())
      e.completion = u["completion_tokens"].get<std::int64_t>();
  }
  return e;
}

// choices[0].message, or null.
const json* primerMensaje(const json& reply, const json** choice = nullptr) {
  if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty())
    return nullptr;
  const json& c = reply["choices"][0];
  if (choice) *choice = &c;
  if (!c.is_object() || !c.contains("message") || !c["message"].is_object()) {
    static const json vacio = json::object();
    return &vacio;
  }
  return &c["message"];
}

std::string texto(const json& obj, const char* clave) {
  if (obj.is_object() && obj.contains(clave) && obj[clave].is_string()) return obj[clave].get<std::string>();
  return {};
}

}  // namespace

aiRespuestaChat callChatCompletion(std::string_view prompt, const aiProvider& p, const aiRed& red) {
  aiRespuestaChat out;
  if (trim(p.BaseURL).empty()) {
    out.Fallo = Error(fmt::format("El proveedor {} no tiene una URL base. Edítelo en Configuración IA.", nombreQ()));
    return out;
  }
  // A model, required.
  const std::string modelo = trim(p.Model);
  if (modelo.empty()) {
    out.Fallo =
        Error(fmt::format("El proveedor {} no tiene un modelo configurado. Edítelo en Configuración IA.", nombreQ()));
    return out;
  }
  const int presupuesto = p.MaxTokens < 1 ? 400 : p.MaxTokens;
  std::string sistema = trim(p.PromptTemplate);
  if (sistema.empty()) sistema = std::string(kPromptPorDefecto);
  nlohmann::ordered_json pet;
  pet["model"] = modelo;
  pet["messages"] = nlohmann::ordered_json::array(
      {{{"role", "system"}, {"content", sistema}}, {{"role", "user"}, {"content", std::string(prompt)}}});
  pet["temperature"] = aiNormalizarTemperatura(p.Temperature);
  pet["max_tokens"] = presupuesto;
  // The request's body.
  std::string cuerpo;
  try {
    cuerpo = pet.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    out.Fallo = Error(fmt::format("No se pudo preparar la petición a {}: {}", nombreQ(), e.what()));
    return out;
  }
  auto env = enviarChat(cuerpo, p, red);
  if (!env) {
    auto& [fase, err] = env.error();
    out.Fallo = fase == FaseFallo::Guardia ? err
                                           : err.withText(fmt::format("Error de red al consultar {}: {}", nombreQ(),
                                                                      err.message()));
    return out;
  }
  out.PromptTokens = env->prompt;
  out.CompletionTokens = env->completion;
  out.Modelo = modelo;
  // An error status is a failure.
  if (env->status < 200 || env->status > 299) {
    out.Fallo = Error(fmt::format("El proveedor {} devolvió un error (HTTP {}): {}", nombreQ(), env->status,
                                  aiErrorText(env->cuerpo, env->reply, true)));
    return out;
  }
  // The reply's message, not empty.
  const json* m = primerMensaje(env->reply);
  const std::string contenido = m ? texto(*m, "content") : std::string();
  if (trim(contenido).empty()) {
    out.Fallo = Error(fmt::format("El proveedor {} devolvió una respuesta vacía", nombreQ()));
    return out;
  }
  out.Texto = contenido;
  return out;
}

aiRespuestaChat aiPostChatWithTools(std::string_view model,
                                    const std::vector<std::map<std::string, std::string>>& messages,
                                    std::string_view tools, int budget, const aiProvider& p, const aiRed& red,
                                    aiIntento* intento) {
  aiRespuestaChat out;
  // 1. The request.
  nlohmann::ordered_json pet;
  pet["model"] = std::string(model);
  pet["messages"] = nlohmann::ordered_json::array();
  for (const auto& msg : messages) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [k, v] : msg) o[k] = v;
    pet["messages"].push_back(std::move(o));
  }
  pet["temperature"] = aiNormalizarTemperatura(p.Temperature);
  if (budget != 0) pet["max_tokens"] = budget;
  const std::string listaTools = trim(tools);
  std::string cuerpo;
  try {
    if (!listaTools.empty() && listaTools != "[]") pet["tools"] = nlohmann::ordered_json::parse(listaTools);
    cuerpo = pet.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    // 2. Send it.
    out.Fallo = Error(fmt::format("no se pudo preparar la petición: {}", e.what()));
    return out;
  }
  auto env = enviarChat(cuerpo, p, red);
  if (!env) {
    auto& [fase, err] = env.error();
    out.Fallo = fase == FaseFallo::Guardia ? err
                                           : err.withText(fmt::format("error de red al consultar {}: {}", nombreQ(),
                                                                      err.message()));
    return out;
  }
  out.PromptTokens = env->prompt;
  out.CompletionTokens = env->completion;
  out.Modelo = std::string(model);
  if (env->status < 200 || env->status > 299) {
    out.Fallo = Error(fmt::format("el proveedor {} devolvió un error (HTTP {}): {}", nombreQ(), env->status,
                                  aiErrorText(env->cuerpo, env->reply, false)));
    return out;
  }
  const json* choice = nullptr;
  const json* m = primerMensaje(env->reply, &choice);
  if (m == nullptr) {
    out.Fallo = Error(fmt::format("el proveedor {} devolvió una respuesta vacía", nombreQ()));
    return out;
  }
  // 3. The text and tool calls.
  out.Texto = texto(*m, "content");
  if (m->contains("tool_calls") && (*m)["tool_calls"].is_array()) {
    for (const auto& tc : (*m)["tool_calls"]) {
      if (!tc.is_object()) continue;
      aiChatToolCall c;
      c.ID = texto(tc, "id");
      if (tc.contains("function") && tc["function"].is_object()) {
        const json& f = tc["function"];
        c.Name = texto(f, "name");
        if (f.contains("arguments")) c.Arguments = f["arguments"].is_string() ? f["arguments"].get<std::string>()
                                                                               : f["arguments"].dump();
      }
      out.Llamadas.push_back(std::move(c));
    }
  }
  if (intento) {
    const std::string fin = choice ? texto(*choice, "finish_reason") : std::string();
    intento->Cortado = lowerAscii(fin) == "length" && trim(out.Texto).empty() && out.Llamadas.empty();
    intento->Razonamiento = texto(*m, "reasoning_content");
    intento->Rechazo = texto(*m, "refusal");
    intento->Cuerpo = env->cuerpo;
  }
  return out;
}

aiRespuestaChat aiCallChatWithTools(std::string_view modelDado,
                                    const std::vector<std::map<std::string, std::string>>& messages,
                                    std::string_view tools, const aiProvider& p, const aiRed& red) {
  // 1. The model, or the default.
  std::string modelo = trim(modelDado);
  if (modelo.empty()) modelo = trim(p.Model);
  if (modelo.empty()) modelo = aiModelPorDefecto(p.Vendor);
  // 2. The token budget.
  int presupuesto = std::max(p.MaxTokens, kPresupuestoMinimo);
  std::int64_t prompt = 0, completion = 0;
  for (;;) {
    // 3. Call the model.
    aiIntento intento;
    aiRespuestaChat r = aiPostChatWithTools(modelo, messages, tools, presupuesto, p, red, &intento);
    prompt += r.PromptTokens;
    completion += r.CompletionTokens;
    r.PromptTokens = prompt;
    r.CompletionTokens = completion;
    r.Modelo = modelo;
    // 4. A failure is answered.
    if (!r.ok()) return r;
    // 5. A text or tool calls are answered.
    if (!r.Llamadas.empty() || !trim(r.Texto).empty()) return r;
    // 6. A reasoning model spent the whole budget thinking: try again with
    // eight times as much, up to 131072 (8000 → 64000 → 131072).
    if (intento.Cortado && presupuesto < kPresupuestoMaximo) {
      presupuesto = std::min(presupuesto * 8, kPresupuestoMaximo);
      KLOG("aiCallChatWithTools: el modelo {} de {} se cortó pensando; repitiendo con {} tokens de respuesta", modelo,
           nombreQ(), presupuesto);
      continue;
    }
    // 7. A refusal names the model.
    if (!trim(intento.Rechazo).empty()) {
      r.Fallo = Error(fmt::format("el proveedor {} rechazó la petición (modelo {}): {}", nombreQ(), modelo,
                                  aiTrimError(intento.Rechazo)));
      return r;
    }
    std::string cuerpo = trim(intento.Cuerpo);
    if (cuerpo.size() > 600) cuerpo = cuerpo.substr(0, 600) + "…";
    KLOG("aiCallChatWithTools: proveedor {} devolvió cuerpo {}", nombreQ(), cuerpo);
    if (intento.Cortado) {
      r.Fallo = Error(fmt::format(
          "el proveedor {} (modelo {}) se cortó por presupuesto (finish_reason length) incluso con {} tokens de "
          "respuesta. si el modelo piensa antes de responder, suba Max Tokens de este proveedor en Configuración IA",
          nombreQ(), modelo, presupuesto));
    } else {
      r.Fallo = Error(fmt::format("el proveedor {} (modelo {}) respondió OK pero {}", nombreQ(), modelo,
                                  std::string("sin texto y sin llamadas a herramientas") +
                                      (trim(intento.Razonamiento).empty()
                                           ? ""
                                           : " (el modelo escribió razonamiento pero no texto final)")));
    }
    return r;
  }
}

}  // namespace kovra::ai

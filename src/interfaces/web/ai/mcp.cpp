// The MCP endpoint: outside AI clients send JSON-RPC 2.0 requests by POST
// to /mcp with a bearer token, and reach the governed tool catalogue as the
// token's agent. Invariants: a token is stored only as its SHA-256 and is
// looked up again on every call, so a revocation takes effect on the next
// one; no call keeps state between requests; every tool call goes through
// the same dispatch as an agent's own run and leaves an audit entry.
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::web {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxCuerpoMCP = 4u << 20;
constexpr int kModuloIA = 18;

std::string mcpTokenDe(const http::Request& r) {
  const std::string v = trim(r.header("Authorization"));
  if (v.size() > 7 && lowerAscii(v.substr(0, 7)) == "bearer ") return trim(v.substr(7));
  return {};
}

// Longer than any tool's name, short enough for an audit row and an answer.
constexpr std::size_t kMaxNombreHerramienta = 64;

// A tool name as far as it can be one: a longer text is cut at a character
// boundary and marked with "…".
std::string nombreAcotado(std::string nombre) {
  if (nombre.size() <= kMaxNombreHerramienta) return nombre;
  std::size_t corte = kMaxNombreHerramienta;
  while (corte > 0 && (static_cast<unsigned char>(nombre[corte]) & 0xC0) == 0x80) --corte;
  nombre.resize(corte);
  return nombre + "…";
}

void textoPlano(http::Response& w, int status, std::string_view texto) {
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(std::string(texto) + "\n");
}

void errorPlanoJSON(http::Response& w, int status, std::string_view mensaje) {
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(mustJSON(json{{"error", std::string(mensaje)}}) + "\n");
}

// The id member of a request body as the client wrote it, byte for byte:
// a number keeps all its digits (12345678901234567890.50 is not cut to the
// nearest double) and a text its escapes; "null" when the body has no id.
// nullopt when the body is no JSON object or its id is neither a number, a
// text nor null. The body is parsed first, so the scan below walks valid
// JSON only.
std::optional<std::string> idCrudo(std::string_view t) {
  const json v = kovra::json::parseOrDiscarded(t);
  if (!v.is_object()) return std::nullopt;
  if (auto it = v.find("id"); it != v.end() && !it->is_null() && !it->is_string() && !it->is_number())
    return std::nullopt;
  std::size_t i = 0;
  auto blancos = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  // From an opening quote to just past its closing one.
  auto finTexto = [&](std::size_t k) {
    for (++k; k < t.size(); ++k) {
      if (t[k] == '\\') ++k;
      else if (t[k] == '"') return k + 1;
    }
    return t.size();
  };
  auto finValor = [&](std::size_t k) {
    if (t[k] == '"') return finTexto(k);
    if (t[k] == '{' || t[k] == '[') {
      int nivel = 0;
      while (k < t.size()) {
        const char c = t[k];
        if (c == '"') {
          k = finTexto(k);
          continue;
        }
        if (c == '{' || c == '[') ++nivel;
        else if ((c == '}' || c == ']') && --nivel == 0) return k + 1;
        ++k;
      }
      return t.size();
    }
    while (k < t.size() && t[k] != ',' && t[k] != '}' && t[k] != ' ' && t[k] != '\t' && t[k] != '\n' && t[k] != '\r') ++k;
    return k;
  };
  std::string id = "null";
  if (t.starts_with("\xEF\xBB\xBF")) i = 3;  // the parse above skips a byte-order mark too
  blancos();
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    blancos();
    if (i >= t.size()) return std::nullopt;
    if (t[i] == '}') break;
    if (t[i] == ',') {
      ++i;
      continue;
    }
    if (t[i] != '"') return std::nullopt;
    const std::size_t k0 = i;
    i = finTexto(i);
    const json clave = kovra::json::parseOrDiscarded(t.substr(k0, i - k0));
    blancos();
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    blancos();
    if (i >= t.size()) return std::nullopt;
    const std::size_t v0 = i;
    i = finValor(i);
    // A repeated member keeps its last value, as the parse above does.
    if (clave.is_string() && clave.get<std::string>() == "id") id = std::string(t.substr(v0, i - v0));
  }
  return id;
}

// One JSON-RPC reply: the request's id as it came (`id`, JSON text; "null"
// without one), then a result or an error.
void responder(http::Response& w, int status, std::string_view id, const json* result, const json* error) {
  std::string v = "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id);
  if (result) v += ",\"result\":" + mustJSON(*result);
  if (error) v += ",\"error\":" + mustJSON(*error);
  v += "}";
  w.headers().set("Content-Type", "application/json");
  w.writeHeader(status);
  (void)w.write(v + "\n");
}

json errorRPC(int code, std::string mensaje) { return json{{"code", code}, {"message", std::move(mensaje)}}; }

// The token is valid but its company or agent is not available. A client
// matches a reply to its request by the id, and one without it is dropped
// unread: the error carries the request's id. A notification (no id) or a
// body that is no request gets the same error as an HTTP 403, whose text a
// client shows as it is.
void escribirMCPError(http::Response& w, const http::Request& r, std::string_view mensaje) {
  const json e = errorRPC(-32000, std::string(mensaje));
  const std::optional<std::string> id = idCrudo(r.body());
  if (id && *id != "null") return responder(w, 200, *id, nullptr, &e);
  responder(w, 403, "null", nullptr, &e);
}

// The arguments as the audit keeps them: every text cut to 200 characters.
json resumirArgs(const json& v) {
  if (v.is_string()) {
    const std::string t = v.get<std::string>();
    std::size_t n = 0, i = 0;
    while (i < t.size() && n < 200) {
      ++n;
      ++i;
      while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    }
    return t.substr(0, i);
  }
  if (v.is_object()) {
    json o = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = resumirArgs(it.value());
    return o;
  }
  if (v.is_array()) {
    json a = json::array();
    for (const auto& x : v) a.push_back(resumirArgs(x));
    return a;
  }
  return v;
}

void handleMCP(Server& s, http::Request& r, http::Response& w) {
  // Only POST.
  if (r.method() != "POST") {
    w.headers().set("Allow", "POST");
    return textoPlano(w, 405,
                      "Kovra MCP: enviar peticiones JSON-RPC 2.0 por POST a /mcp con Authorization: Bearer <token> "
                      "(los tokens se crean en IA → Agentes).");
  }
  // The token, required.
  const std::string token = mcpTokenDe(r);
  if (token.empty()) return errorPlanoJSON(w, 401, "token MCP requerido (Authorization: Bearer <token>)");
  // The control database.
  auto control = controlStore(s);
  if (!control || !*control) return errorPlanoJSON(w, 503, "base de control no disponible");
  // The token must be known and not revoked.
  auto fila = (*control)->queryRow(
      "SELECT id, company_code, agent_id FROM mcp_tokens WHERE token_hash = ? AND revoked = 0 LIMIT 1",
      {ai::aiHashKey(token)});
  if (!fila || !*fila) return errorPlanoJSON(w, 401, "token MCP inválido o revocado");
  const std::int64_t tokenID = (**fila)["id"].integer();
  const std::string empresa = (**fila)["company_code"].text();
  const std::int64_t agenteID = (**fila)["agent_id"].integer();
  // Note its last use.
  (void)(*control)->exec("UPDATE mcp_tokens SET last_used_at = ? WHERE id = ?", {now(s), tokenID});
  // The token's company database.
  db::DB d = dbForTenant(s, empresa);
  if (!d) return escribirMCPError(w, r, "la empresa del token no está disponible (base cerrada o inexistente)");
  // The token's agent, active.
  SessionData consulta;
  consulta.TenantCode = empresa;
  consulta.UserLevel = "agent";
  std::optional<ai::aiAgent> agente;
  for (auto& a : loadAIAgents(s, &consulta))
    if (a.ID == agenteID && a.Enabled == 1) agente = a;
  if (!agente) return escribirMCPError(w, r, "el agente del token ya no existe o está inactivo en la empresa");
  // The agent's session.
  auto sess = std::make_shared<SessionData>();
  sess->UserID = agente->UserID;
  sess->Fullname = agente->Name;
  sess->UserLevel = "agent";
  sess->IsAgent = true;
  sess->TenantCode = empresa;
  sess->Username = aiAgentUsername(s, sess.get(), *agente);
  const aiRoleGate gate = aiBuildRoleGate(s, sess.get(), *agente);
  setScope(r, scope{empresa, d, settingsOfTenant(s, empresa), sess});
  // The request must be one JSON-RPC object.
  const std::string sinID = "null";
  auto malFormado = [&] {
    const json e = errorRPC(-32600, "se esperaba un objeto JSON-RPC 2.0 (los lotes no se admiten)");
    responder(w, 400, sinID, nullptr, &e);
  };
  if (r.body().size() > kMaxCuerpoMCP) return malFormado();
  json pet = kovra::json::parseOrDiscarded(r.body());
  if (!pet.is_object()) return malFormado();
  for (auto it = pet.begin(); it != pet.end(); ++it)
    if (it.key() != "jsonrpc" && it.key() != "id" && it.key() != "method" && it.key() != "params") return malFormado();
  for (const char* k : {"jsonrpc", "method"})
    if (pet.contains(k) && !pet[k].is_string() && !pet[k].is_null()) return malFormado();
  const json idLeido = pet.contains("id") ? pet["id"] : json(nullptr);
  if (!idLeido.is_null() && !idLeido.is_string() && !idLeido.is_number()) return malFormado();
  const std::optional<std::string> crudo = idCrudo(r.body());
  if (!crudo) return malFormado();
  const std::string& id = *crudo;
  const std::string version = pet.value("jsonrpc", json()).is_string() ? pet["jsonrpc"].get<std::string>() : "";
  const std::string metodo = pet.value("method", json()).is_string() ? pet["method"].get<std::string>() : "";
  // Version 2.0 and a method.
  if (version != "2.0" || metodo.empty()) {
    const json e = errorRPC(-32600, "invalid request");
    return responder(w, 400, sinID, nullptr, &e);
  }
  // A request without an id is a notification: no one waits for its answer,
  // so it gets none (202, no body), and a tool call among them is not run
  // (a write whose result no one hears could only be repeated blind).
  if (!pet.contains("id")) {
    w.writeHeader(202);
    return;
  }
  if (metodo == "initialize") {
    const json res{{"protocolVersion", "2025-03-26"},
                   {"capabilities", json{{"tools", json::object()}}},
                   {"serverInfo", json{{"name", "kovra"}, {"version", "1.0"}}}};
    return responder(w, 200, id, &res, nullptr);
  }
  if (metodo == "ping") {
    const json res = json::object();
    return responder(w, 200, id, &res, nullptr);
  }
  if (metodo == "notifications/initialized" || metodo == "notifications/cancelled") {
    const json res = json::object();
    return responder(w, 200, id, &res, nullptr);
  }
  const bool operador = agente->OperatorEnabled == 1;
  if (metodo == "tools/list") {
    json tools = json::array();
    for (const auto& t : aiCatalogForPhase(operador, gate.level, gate))
      tools.push_back(json{{"name", aiNombreDeHerramientaParaAPI(t.Name)},
                           {"description", t.Description},
                           {"inputSchema", t.Parameters}});
    const json res{{"tools", tools}};
    return responder(w, 200, id, &res, nullptr);
  }
  if (metodo == "tools/call") {
    // The call's name and arguments.
    const json params = pet.contains("params") ? pet["params"] : json();
    const bool paramsOK = params.is_object() && params.value("name", json()).is_string() &&
                          (!params.contains("arguments") || params["arguments"].is_object() ||
                           params["arguments"].is_null());
    // No tool's name is longer than kMaxNombreHerramienta: a longer one is
    // no tool, and is echoed and audited cut to that length.
    const std::string nombre = paramsOK ? nombreAcotado(params["name"].get<std::string>()) : std::string();
    if (!paramsOK || trim(nombre).empty()) {
      const json e = errorRPC(-32602, "params de tools/call inválidos (se requiere name)");
      return responder(w, 200, id, nullptr, &e);
    }
    const json args = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"]
                                                                                        : json::object();
    ai::aiRunJournal j;
    j.scope = "mcp:" + std::to_string(tokenID);
    auto res = aiDispatchTool(s, *sess, nombre, args, &j, gate.level, gate, *agente);
    // Blocked or refused, by the answer's kind: a tool's refusal is a
    // failed call for the client's model too (isError), not a success that
    // happens to carry {"error": …}.
    const bool bloqueada = res && res->clase == RespuestaHerramienta::Clase::Bloqueada;
    const bool rechazada = res && res->clase == RespuestaHerramienta::Clase::Rechazada;
    appendAudit(s, &r, "MCP:" + agente->Name, clientIP(&r), "mcp_tools_call:" + nombre, "ia", "mcp_tokens",
                std::to_string(tokenID),
                audit::ValorAuditoria(json{{"empresa", empresa},
                                           {"agente", std::to_string(agente->ID)},
                                           {"resumen_args", resumirArgs(args).dump()}}),
                audit::ValorAuditoria(
                    json{{"resultado", bloqueada ? "bloqueado" : (!res || rechazada ? "error" : "ok")}}));
    // Answer with the tool's text.
    // The user's text of the error, as every door gives it: the disk's own
    // message, never the internal prefixes of the layers it crossed.
    const std::string texto = res ? res->texto : "Error: " + mensajeParaUsuario(res.error());
    // Answered 200 as every tool result, the failure still counts where the
    // server counts it (a full disk's one log line, the 5xx causes).
    if (!res) CausasDeError::anotarError(res.error());
    const json out{{"content", json::array({json{{"type", "text"}, {"text", texto}}})},
                   {"isError", !res || res->rechazo()}};
    return responder(w, 200, id, &out, nullptr);
  }
  const json e = errorRPC(-32601, "método no soportado: " + metodo);
  responder(w, 200, id, nullptr, &e);
}

// ---------------------------------------------------------------- token routes

// The session and its update right on the AI module, else the refusal is
// answered and null returned.
std::shared_ptr<const SessionData> gestorDeIA(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) {
    jsonError(w, "sesión requerida", 401);
    return nullptr;
  }
  if (!hasModulePermission(s, r, sess.get(), kModuloIA, "update")) {
    jsonError(w, "sin permiso para gestionar IA", 403);
    return nullptr;
  }
  return sess;
}

void mcpTokenCreate(Server& s, http::Request& r, http::Response& w) {
  // An AI manager's session.
  auto sess = gestorDeIA(s, r, w);
  if (!sess) return;
  // The agent id, required.
  auto cuerpo = jsonDecode(r);
  if (!cuerpo || !cuerpo->is_object()) return jsonError(w, "se requiere agent_id", 400);
  const json& b = *cuerpo;
  if (!b.value("agent_id", json()).is_number_integer() || b["agent_id"].get<std::int64_t>() < 1 ||
      (b.contains("name") && !b["name"].is_string() && !b["name"].is_null()))
    return jsonError(w, "se requiere agent_id", 400);
  const std::int64_t agenteID = b["agent_id"].get<std::int64_t>();
  const std::string nombre = b.value("name", json()).is_string() ? trim(b["name"].get<std::string>()) : "";
  if (nombre.size() > 200) return jsonError(w, "El nombre del token admite hasta 200 caracteres", 400);
  // The company must be available.
  const std::string empresa = empresaDe(r);
  if (!dbForTenant(s, empresa)) return jsonError(w, "empresa no disponible", 503);
  // The agent, active.
  std::optional<ai::aiAgent> agente;
  for (auto& a : loadAIAgents(s, sess.get()))
    if (a.ID == agenteID && a.Enabled == 1) agente = a;
  if (!agente) return jsonError(w, "el agente no existe o está inactivo", 404);
  // A random token.
  auto aleatorio = ai::aiRandomSecret(32);
  if (!aleatorio) return jsonErrorDe(w, aleatorio.error().withText("no se pudo generar el token: " + aleatorio.error().message()));
  const std::string token = "kovra_mcp_" + *aleatorio;
  // The control database.
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "base de control no disponible", 503);
  // Only the hash is stored: the plain token exists in this reply alone.
  auto ins = (*control)->exec(
      "INSERT INTO mcp_tokens (company_code, agent_id, name, token_hash, created_at, revoked) VALUES (?, ?, ?, ?, ?, 0)",
      {empresa, agenteID, nombre, ai::aiHashKey(token), now(s)});
  if (!ins) return jsonErrorDe(w, ins.error().withText("guardando el token: " + ins.error().message()));
  appendAudit(s, &r, sess->Username, clientIP(&r), "mcp_token_create", "ia", "mcp_tokens", std::to_string(agenteID),
              audit::ValorAuditoria{}, audit::ValorAuditoria(json{{"agente", agente->Name}, {"empresa", empresa}}));
  // Answer with the token, shown once.
  const std::string url = "http://" + r.host() + "/mcp";
  writeJSON(w, json{{"status", 1},
                    {"token", token},
                    {"aviso", "Este valor NO se vuelve a mostrar: guárdalo ahora. Se revoca en la lista de tokens."},
                    {"snippet", json{{"mcpServers",
                                      json{{"kovra", json{{"type", "streamable_http"},
                                                          {"url", url},
                                                          {"headers", json{{"Authorization", "Bearer " + token}}}}}}}}}});
}

void mcpTokenList(Server& s, http::Request& r, http::Response& w) {
  auto sess = gestorDeIA(s, r, w);
  if (!sess) return;
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "base de control no disponible", 503);
  json filas = json::array();
  auto st = (*control)->forEach(
      "SELECT t.id, t.agent_id, a.name AS agente, t.name, t.created_at, t.last_used_at, t.revoked "
      "FROM mcp_tokens t LEFT JOIN ai_agent a ON a.id = t.agent_id WHERE t.company_code = ? ORDER BY t.id DESC",
      {empresaDe(r)}, [&](const db::Row& f) {
        filas.push_back(json{{"id", f["id"].integer()},
                             {"agent_id", f["agent_id"].integer()},
                             {"agente", f["agente"].isNull() ? std::string("(agente borrado)") : f["agente"].text()},
                             {"nombre", f["name"].text()},
                             {"creado", f["created_at"].text()},
                             {"ultimo_uso", f["last_used_at"].text()},
                             {"vigente", f["revoked"].integer() == 0}});
        return true;
      });
  if (!st) {
    if (filas.empty()) return jsonErrorDe(w, st.error());
    KLOG("mcp: listando tokens: {}", st.error().message());
  }
  writeJSON(w, json{{"status", 1}, {"tokens", filas}});
}

void mcpTokenRevoke(Server& s, http::Request& r, http::Response& w) {
  auto sess = gestorDeIA(s, r, w);
  if (!sess) return;
  auto cuerpo = jsonDecode(r);
  if (!cuerpo || !cuerpo->is_object() || !cuerpo->value("id", json()).is_number_integer() ||
      (*cuerpo)["id"].get<std::int64_t>() <= 0)
    return jsonError(w, "se requiere id", 400);
  const std::int64_t id = (*cuerpo)["id"].get<std::int64_t>();
  auto control = controlStore(s);
  if (!control || !*control) return jsonError(w, "base de control no disponible", 503);
  auto up = (*control)->exec("UPDATE mcp_tokens SET revoked = 1 WHERE id = ? AND company_code = ?", {id, empresaDe(r)});
  if (!up) return jsonErrorDe(w, up.error());
  if (up->rowsAffected == 0) return jsonError(w, "token no encontrado en esta empresa", 404);
  appendAudit(s, &r, sess->Username, clientIP(&r), "mcp_token_revoke", "ia", "mcp_tokens", std::to_string(id),
              audit::ValorAuditoria(json{{"token_id", id}}), audit::ValorAuditoria{});
  writeJSON(w, json{{"status", 1}, {"msg", "Token revocado"}});
}

}  // namespace

void registerMCPRoutes(Server& s) {
  ruta(s, "POST /ai/agents/mcp/token", mcpTokenCreate);
  ruta(s, "GET /ai/agents/mcp/tokens", mcpTokenList);
  ruta(s, "POST /ai/agents/mcp/revoke", mcpTokenRevoke);
  ruta(s, "/mcp", handleMCP);
}

}  // namespace kovra::web

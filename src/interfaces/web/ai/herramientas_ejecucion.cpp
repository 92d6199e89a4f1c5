// The road of one tool call after the guard: the idempotency ledger that
// lets a write tool run once per key, the orchestrated command
// "ia.herramienta" that replays a write tool inside the company's single
// writer, the dispatch, the proposals that hold a critical call for a
// person, and the query and report tools.
//
// Invariants:
//  1. A refused call writes nothing (the journal's needs-a-person flag
//     aside); refusals are answers for the model, never errors.
//  2. A critical tool with a handler never runs from the dispatch: it is
//     stored as a proposal, and a proposal is applied only by the one caller
//     whose conditional update moved it from pending to applying.
//  3. A write tool replayed by the orchestrator writes its claim, its rows
//     and the finish of its claim through the orchestrator's transaction, so
//     they stay or go together with the command.
#include <algorithm>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "services/ai/catalogo.h"
#include "services/ai/consulta_segura.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// Compact JSON, object keys in ascending order (nlohmann keeps them sorted).
std::string compacto(const json& v) { return v.dump(); }

json objetoONulo(std::string_view texto) {
  json v = kovra::json::parseOrDiscarded(texto);
  return v.is_object() ? v : json();
}

db::Executor* almacenDe(Server& s, const SessionData& sess, db::DB& retener) {
  if (sess.txAmbiental) return sess.txAmbiental;
  retener = dbForSession(s, &sess);
  return retener.get();
}

}  // namespace

// ---------------------------------------------------------------- idempotency ledger

std::string aiIdemKey(std::string_view tool, std::string_view scope, std::string_view externalRef, const json& args) {
  // 1. A reference names the call.
  const std::string ref = trim(externalRef);
  if (!ref.empty()) return ai::aiHashKey("ref|" + std::string(tool) + "|" + lowerAscii(ref));
  // 2. Else the run and the arguments.
  return ai::aiHashKey("run|" + std::string(scope) + "|" + std::string(tool) + "|" +
                       compacto(args.is_null() ? json::object() : args));
}

std::string aiDuplicateResult(std::string_view stored) {
  const std::string nota = "Esta acción ya se ejecutó con los mismos datos; no se repite y no se creó nada nuevo.";
  json v = kovra::json::parseOrDiscarded(stored);
  if (!v.is_object()) v = json{{"previous_result", std::string(stored)}};
  v["duplicate"] = true;
  v["note"] = nota;
  return compacto(v);
}

aiToolClaim aiClaimTool(Server& s, db::Executor* store, const ai::aiRunJournal* j, std::string_view tool,
                        std::string_view externalRef, const json& args) {
  aiToolClaim c;
  // 1-2.
  if (!j) return c;
  c.key = aiIdemKey(tool, j->idemScope(), externalRef, args);
  if (!store) return c;
  // 3-4. The arguments' fingerprint rides with the claim: a reference names
  // one call with its arguments, not any call that reuses it.
  const std::string ahora = now(s);
  // The reference itself is matched by the key (in any letter case, blanks
  // around it), so it stays out of the fingerprint.
  json sinReferencia = args.is_object() ? args : json::object();
  sinReferencia.erase("external_ref");
  const std::string huella = sha256Hex(compacto(sinReferencia));
  auto ins = store->exec(
      "INSERT INTO ai_tool_execution (idem_key, tool, agent_id, run_id, task_id, external_ref, status, created_at, "
      "updated_at, args_hash) VALUES (?, ?, ?, ?, ?, ?, 'claimed', ?, ?, ?)",
      {c.key, std::string(tool), j->agentID, j->runID, j->taskID, trim(externalRef), ahora, ahora, huella});
  if (ins || !ai::aiEsClaveDuplicada(&ins.error())) return c;
  // 5. An execution already recorded under this key.
  auto fila = store->queryRow("SELECT status, result_json, args_hash FROM ai_tool_execution WHERE idem_key = ?",
                              {c.key});
  if (!fila || !*fila) return c;
  const std::string estado = (**fila)["status"].text();
  const std::string previo = (**fila)["result_json"].text();
  // A reference used before with other arguments: refused, nothing runs.
  if (const std::string antes = (**fila)["args_hash"].text();
      !trim(externalRef).empty() && !antes.empty() && antes != huella && estado != "undone") {
    c.duplicate = true;
    c.conflicto = true;
    c.previous = std::string(kReferenciaConOtrosDatos);
    return c;
  }
  // 6. An undone execution may run again.
  if (estado == "undone") {
    (void)store->exec(
        "UPDATE ai_tool_execution SET status = 'claimed', result_json = NULL, run_id = ?, task_id = ?, agent_id = ?, "
        "updated_at = ?, args_hash = ? WHERE idem_key = ?",
        {j->runID, j->taskID, j->agentID, ahora, huella, c.key});
    return c;
  }
  c.duplicate = true;
  if (estado == "done" && !previo.empty()) {
    c.previous = aiDuplicateResult(previo);
  } else if (estado == "error") {
    c.previous = compacto(json{{"duplicate", true},
                               {"status", "error previo"},
                               {"note", "La ejecución anterior de esta acción falló y NO se repite sola: revísala en "
                                        "la corrida antes de reintentar. Se prefiere no duplicar un documento a "
                                        "repetirlo."}});
  } else {
    c.previous = compacto(json{{"duplicate", true},
                               {"status", "en curso"},
                               {"note", "Esta acción ya está registrada con los mismos datos y no se repite. Si la "
                                        "corrida anterior quedó a medias, revísala en Tareas > última ejecución."}});
  }
  return c;
}

void aiFinishTool(Server& s, db::Executor* store, const aiToolClaim& c, std::string_view answer, const Error* err) {
  if (!store || c.key.empty() || c.duplicate) return;
  const std::string estado = err ? "error" : "done";
  const std::string resultado = err ? compacto(json{{"error", err->message()}}) : std::string(answer);
  (void)store->exec("UPDATE ai_tool_execution SET status = ?, result_json = ?, updated_at = ? WHERE idem_key = ?",
                    {estado, resultado, now(s), c.key});
}

// ---------------------------------------------------------------- orchestrated command

namespace {

// How a refusal of a tool replayed inside the orchestrator crosses it: the
// command's output is text, so its kind rides in a member of its own, taken
// off again before the answer reaches the model.
constexpr std::string_view kClaveRechazo = "_kovra_rechazo";

std::string marcarRechazo(std::string_view answer, RespuestaHerramienta::Clase clase) {
  json v = objetoONulo(answer);
  if (v.is_null()) v = json{{"error", std::string(answer)}};
  v[std::string(kClaveRechazo)] = clase == RespuestaHerramienta::Clase::Bloqueada ? "bloqueada" : "rechazada";
  return compacto(v);
}

RespuestaHerramienta leerRechazo(std::string_view salida) {
  json v = objetoONulo(salida);
  if (v.is_null() || !v.contains(std::string(kClaveRechazo))) return std::string(salida);
  const bool bloqueada = v[std::string(kClaveRechazo)] == "bloqueada";
  v.erase(std::string(kClaveRechazo));
  return {bloqueada ? RespuestaHerramienta::Clase::Bloqueada : RespuestaHerramienta::Clase::Rechazada, compacto(v)};
}

}  // namespace

std::string adjuntarJournalSalida(std::string_view answer, const ai::aiRunJournal* j) {
  json v = objetoONulo(answer);
  if (v.is_null() || !j || j->Actions.empty()) return std::string(answer);
  json acciones = json::array();
  for (const auto& a : j->Actions) acciones.push_back(json{{"kind", a.Kind}, {"params", a.Params}, {"at", a.At}});
  v[std::string(kJournalKey)] = std::move(acciones);
  return compacto(v);
}

std::string extraerJournalSalida(std::string_view answer, ai::aiRunJournal* j) {
  json v = objetoONulo(answer);
  if (v.is_null() || !v.contains(std::string(kJournalKey))) return std::string(answer);
  json acciones = std::move(v[std::string(kJournalKey)]);
  v.erase(std::string(kJournalKey));
  if (j && acciones.is_array())
    for (const auto& a : acciones) {
      if (!a.is_object()) continue;
      ai::aiJournalAction x;
      x.Kind = a.value("kind", std::string());
      x.Params = a.contains("params") ? a["params"] : json();
      x.At = a.value("at", std::string());
      j->Actions.push_back(std::move(x));
    }
  return compacto(v);
}

Result<RespuestaHerramienta> ejecutarHerramientaIAEnCola(Server& s, const SessionData& sess, std::string_view tool,
                                                const json& args, ai::aiRunJournal* j, const ai::aiAgent& agent) {
  // 1. The arguments as text.
  std::string argsJSON;
  try {
    argsJSON = compacto(args.is_null() ? json::object() : args);
  } catch (const json::exception& e) {
    return fail(fmt::format("no se pudieron serializar los argumentos de {}: {}", tool, e.what()));
  }
  // 2-3. The run id stays out of the key: two runs under one scope share it.
  const std::string scope = j ? j->scope : std::string();
  std::string texto = fmt::format("{}|{}|{}|{}", agent.ID, scope, tool, argsJSON);
  // The orchestrator answers a key it has applied with that first output.
  // Once the call has a row in the ledger (a repeat, or a call again after
  // an undo took its document away) the key also carries the row's state,
  // so the call reaches the executor, whose claim decides: write again
  // after an undo, else answer the stored result. Never the output of a
  // document that no longer exists.
  if (j)
    if (db::DB d = dbForSession(s, &sess))
      if (auto f = d->queryRow(
              "SELECT status, CAST(updated_at AS TEXT) AS t, run_id FROM ai_tool_execution WHERE idem_key = ?",
              {aiIdemKey(tool, j->idemScope(), aiStrParam(args, "external_ref"), args)});
          f && *f)
        texto += fmt::format("|{}|{}|{}", (**f)["status"].text(), (**f)["t"].text(), (**f)["run_id"].integer());
  const std::string clave = "ia:" + ai::aiHashKey(texto);
  // 4. The session the child process runs as.
  std::string tenant = trim(sess.TenantCode);
  if (tenant.empty()) tenant = "default";
  json p{{"tenant", tenant},
         {"user_id", sess.UserID},
         {"user_level", sess.UserLevel},
         {"create_by", sess.Username},
         {"agente_id", agent.ID},
         {"nombre", std::string(tool)},
         {"args", json::parse(argsJSON)},
         {"run_id", j ? j->runID : 0},
         {"task_id", j ? j->taskID : 0},
         {"scope", scope}};
  orchestrator::Entrada e;
  e.Empresa = tenant;
  e.Tabla = "ai_tool_execution";
  e.Modulo = "ia";
  e.Usuario = sess.Username;
  e.Accion = std::string(tool);
  e.Clave = clave;
  // 5-6.
  auto res = escribirComando(s, orchestrator::Contexto{}, "ia.herramienta", compacto(p), std::move(e));
  if (!res) return std::unexpected(res.error());
  // 7. The child's answer, or its refusal.
  if (res->Salida.empty()) return aiToolError("La herramienta no devolvió salida.");
  return leerRechazo(res->Salida);
}

namespace {

Result<orchestrator::SalidaEjecutor> ejecutarComandoHerramientaIA(Server& s, db::Tx& tx,
                                                                  const orchestrator::Entrada& e) {
  json p = kovra::json::parseOrDiscarded(e.Parametros);
  if (!p.is_object() || !p.value("nombre", json()).is_string())
    return fail("parámetros de la herramienta IA: el contenido no es un objeto válido");
  const std::string nombre = p["nombre"].get<std::string>();
  // The tool must be registered.
  const aiCatalogEntry* fila = aiHerramientaRegistrada(nombre);
  if (!fila || !fila->Handler)
    return fail(fmt::format("herramienta IA no disponible: {}", kovra::json::encodeString(nombre, false)));
  // Its arguments.
  json args = p.contains("args") && !p["args"].is_null() ? p["args"] : json::object();
  if (!args.is_object()) return fail("argumentos de la herramienta IA: no son un objeto JSON");
  // The session from the request.
  SessionData sess;
  sess.UserID = p.value("user_id", std::string());
  sess.Username = p.value("create_by", std::string());
  sess.UserLevel = p.value("user_level", std::string());
  sess.TenantCode = trim(p.value("tenant", std::string()));
  if (sess.TenantCode.empty()) sess.TenantCode = "default";
  sess.IsAgent = sess.UserLevel == "agent";
  sess.txAmbiental = &tx;
  // The agent it names.
  const std::int64_t agenteID = p.value("agente_id", std::int64_t{0});
  std::optional<ai::aiAgent> agente;
  for (auto& a : loadAIAgents(s, &sess))
    if (a.ID == agenteID) agente = a;
  if (!agente) return fail(fmt::format("el agente IA {} no está disponible", agenteID));
  ai::aiRunJournal j;
  j.runID = p.value("run_id", std::int64_t{0});
  j.taskID = p.value("task_id", std::int64_t{0});
  j.agentID = agenteID;
  j.scope = p.value("scope", std::string());
  // Run the tool's handler.
  auto r = fila->Handler(s, sess, args, &j, *agente);
  if (!r) return std::unexpected(r.error());
  // A refusal rides back marked as one: the submitter answers it as
  // the refusal it is, not as the tool's success.
  std::string salida = trim(r->texto).empty() ? std::string(R"({"status":"sin salida"})") : r->texto;
  if (r->rechazo()) salida = marcarRechazo(salida, r->clase);
  return orchestrator::SalidaEjecutor{0, adjuntarJournalSalida(salida, &j)};
}

}  // namespace

Status TxSesion::commit() {
  if (!propia_) return {};
  return propia_->commit();
}

Result<TxSesion> beginTxSesion(Server& s, const SessionData& sess) {
  TxSesion t;
  if (sess.txAmbiental) {
    t.ambiental_ = sess.txAmbiental;
    return t;
  }
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  auto tx = d->begin();
  if (!tx) return std::unexpected(tx.error());
  t.propia_.emplace(std::move(*tx));
  return t;
}

void registerAIToolCommands(Server& s) {
  comandoConSalida(s, "ia.herramienta", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarComandoHerramientaIA(s, tx, e);
  });
}

// ---------------------------------------------------------------- dispatch

RespuestaHerramienta aiToolBlocked(std::string_view error, std::string_view rule, std::string_view tool) {
  nlohmann::ordered_json v{{"error", std::string(error)}, {"blocked", true}, {"rule", std::string(rule)},
                           {"tool", std::string(tool)}};
  return {RespuestaHerramienta::Clase::Bloqueada, v.dump()};
}

RespuestaHerramienta aiToolError(std::string_view error) {
  return {RespuestaHerramienta::Clase::Rechazada, compacto(json{{"error", std::string(error)}})};
}

std::string aiPermisoDenegado(Server& s, const SessionData& sess, std::string_view tool, const ai::aiAgent& agent) {
  // 1. The tool's module.
  const aiCatalogEntry* e = aiHerramientaRegistrada(tool);
  if (!e || e->PermModule.empty()) return {};
  // 2. The user's right to create there.
  http::Request r = requestForSession(s, std::make_shared<const SessionData>(sess));
  if (hasPermission(s, r, e->PermModule, "create")) return {};
  // 3. Else say which right is missing.
  std::string rol = trim(agent.RoleName);
  if (rol.empty()) rol = "sin rol asignado";
  // The page's and the API's own sentence, then what the agent's operator
  // can do about it.
  return textoSinPermiso({e->PermModule}, "create") + " El rol del agente es «" + rol +
         "», así que el sistema no acepta esta operación del agente. Pida al administrador que lo conceda a ese "
         "rol, o use un agente cuyo rol sí lo tenga.";
}

namespace {

bool esEnCola(std::string_view n) {
  return n == "report.save_template" || n == "invoice.create_draft" || n == "invoice.post" ||
         n == "payment.record" || n == "voucher.create";
}

RespuestaHerramienta despacharComoPropuesta(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                            const ai::aiAgent& agent, const aiCatalogEntry& e) {
  // 1. The company's database.
  db::DB d = dbForSession(s, &sess);
  // 2. The arguments as text.
  std::string argsJSON;
  try {
    argsJSON = compacto(args.is_null() ? json::object() : args);
  } catch (const json::exception& x) {
    return aiToolBlocked(std::string("los argumentos de la acción crítica no se pudieron serializar; la acción NO se "
                                     "ejecutó: ") + x.what(),
                         "aprobacion-previa", e.Name);
  }
  // 3-5.
  const std::string clave = aiIdemKey(e.Name, ai::idemScope(j), aiStrParam(args, "external_ref"), args);
  // A run's proposals are reviewed on the run's page; those of a call
  // outside a run (an MCP client) on the proposals page.
  const bool deCorrida = j && j->runID > 0;
  const std::string nota = "la acción '" + e.Name +
                           "' es de riesgo crítico y NO la ejecuta un agente: quedó registrada como "
                           "propuesta pendiente de aprobación humana" +
                           (deCorrida ? " en la corrida. Un humano con el permiso real de la herramienta debe "
                                        "aplicarla desde Tareas → última ejecución → Revisar."
                                      : ". Un humano con el permiso real de la herramienta debe aplicarla desde IA → "
                                        "Propuestas MCP (/ai/proposals).") +
                           " No la repitas: la propuesta ya está hecha.";
  // 6-7.
  auto id = aiRegistrarPropuesta(s, d, j, e.Name, argsJSON, clave, nota, aiAgentUsername(s, &sess, agent));
  if (!id)
    return aiToolBlocked("la acción es crítica y quedó SIN ejecutar porque no se pudo registrar la propuesta para "
                         "su aprobación: " + id.error().message() + ". No se ha movido ningún dato.",
                         "aprobacion-previa", e.Name);
  // 8. Answer that the proposal waits for a person.
  return compacto(json{{"status", "pendiente_aprobacion_humana"},
                       {"tool", e.Name},
                       {"applied", false},
                       {"proposal_id", *id},
                       {"note", nota}});
}

}  // namespace

namespace {

// The first argument of `args` that the tool's schema does not declare, told
// with the ones it does; every call may carry its external_ref.
std::optional<std::string> argumentoDesconocido(const std::string& tool, const json& esquema, const json& args) {
  if (args.is_null()) return std::nullopt;
  if (!args.is_object()) return fmt::format("los argumentos de '{}' deben ser un objeto JSON", tool);
  const auto props = esquema.find("properties");
  if (props == esquema.end() || !props->is_object()) return std::nullopt;
  for (const auto& [k, v] : args.items()) {
    (void)v;
    if (k == "external_ref" || props->contains(k)) continue;
    std::string admitidos;
    for (const auto& [p, d] : props->items()) {
      (void)d;
      admitidos += (admitidos.empty() ? "" : ", ") + p;
    }
    return fmt::format("argumento desconocido «{}» para la herramienta '{}'; no se ejecutó nada. Admite: {}",
                       k.substr(0, 64), tool, admitidos.empty() ? std::string("ninguno") : admitidos);
  }
  return std::nullopt;
}

}  // namespace

Result<RespuestaHerramienta> aiDispatchTool(Server& s, const SessionData& sess, std::string_view nombre, const json& args,
                                   ai::aiRunJournal* j, std::string_view nivel, const aiRoleGate& gate,
                                   const ai::aiAgent& agent, const std::vector<std::string>& excluidas) {
  // 1. The tool's name.
  const std::string tool = aiNombreDeHerramientaDesdeAPI(nombre);
  const bool operador = agent.OperatorEnabled == 1;
  // 2-3.
  const ai::GovernanceDecision d = aiGuardAction(tool, args, operador, gate);
  if (!d.Allowed) return aiToolBlocked(d.Reason, d.Rule, tool);
  // A tool the caller was not offered is not run: its task may leave it out,
  // and the role level may narrow what the gate alone would let through.
  const aiCatalogEntry* fila = aiHerramientaRegistrada(tool);
  if (fila->Handler) {
    const auto oferta = aiCatalogForPhase(operador, nivel, gate);
    const bool ofrecida = std::any_of(oferta.begin(), oferta.end(), [&](const aiToolSchema& t) { return t.Name == tool; });
    if (!ofrecida || std::find(excluidas.begin(), excluidas.end(), tool) != excluidas.end())
      return aiToolBlocked("la herramienta '" + tool + "' no se le ofreció a este agente; no se ejecuta", "oferta", tool);
  }
  // 4. A critical tool marks the run for review.
  if (d.NeedsHuman && j) j->NeedsHuman = true;
  // 5. The user's own rights for the tool.
  if (const std::string no = aiPermisoDenegado(s, sess, tool, agent); !no.empty())
    return aiToolBlocked(no, "nivel-2", tool);
  // 6. A declared tool without a handler is not available.
  if (!fila->Handler) return aiToolError("La herramienta '" + tool + "' está declarada pero aún no está disponible.");
  // An argument the tool does not declare is refused by its name: a
  // misspelt one would otherwise be dropped and the call run without it.
  if (auto no = argumentoDesconocido(tool, fila->Parameters, args)) return aiToolError(*no);
  // 7. A proposal is filed only when it could apply: its arguments and the
  // documents they name are checked as the tool itself will check them.
  if (d.RequiereAprobacionPrevia) {
    if (auto no = aiRevisarArgumentos(s, sess, tool, args)) return *no;
    return despacharComoPropuesta(s, sess, args, j, agent, *fila);
  }
  // 8-9.
  Result<RespuestaHerramienta> r;
  if (fila->Risk == ai::kRiesgoLectura || !esEnCola(tool)) {
    r = fila->Handler(s, sess, args.is_null() ? json::object() : args, j, agent);
  } else {
    r = ejecutarHerramientaIAEnCola(s, sess, tool, args, j, agent);
    if (r) r->texto = extraerJournalSalida(r->texto, j);
  }
  // 10. Keep the call as an operating template.
  if (r && activeCompanyID(s) > 0) aiOpTemplateCapture(s, &sess, tool, args, agent);
  // 11. Answer.
  return r;
}

// ---------------------------------------------------------------- proposals

Result<std::int64_t> aiRegistrarPropuesta(Server& s, const db::DB& db, const ai::aiRunJournal* j,
                                          std::string_view tool, std::string_view argsJSON, std::string_view idemKey,
                                          std::string_view reason, std::string_view requester) {
  // 1. A database and a key, required.
  if (!db) return fail("no hay base de datos donde registrar la propuesta");
  if (idemKey.empty()) return fail("la propuesta necesita su clave de idempotencia");
  // 2-3.
  const std::string ahora = now(s);
  auto ins = db->exec(
      "INSERT INTO ai_tool_proposal (idem_key, tool, args_json, run_id, task_id, agent_id, status, reason, "
      "requested_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)",
      {std::string(idemKey), std::string(tool), std::string(argsJSON), j ? j->runID : 0, j ? j->taskID : 0,
       j ? j->agentID : 0, std::string(reason), std::string(requester), ahora, ahora});
  if (ins) return ins->lastInsertId;
  // 4. A duplicate key answers the proposal already filed.
  if (!ai::aiEsClaveDuplicada(&ins.error())) return std::unexpected(ins.error());
  auto v = db->scalar("SELECT id FROM ai_tool_proposal WHERE idem_key = ?", {std::string(idemKey)});
  if (!v || !*v) return std::int64_t{0};
  return (**v).integer();
}

Result<std::pair<bool, aiPropuestaPendiente>> aiReclamarPropuesta(Server& s, const db::DB& db, std::int64_t id) {
  aiPropuestaPendiente p;
  if (!db) return std::unexpected(errorSinBase());
  // 1. The proposal.
  auto f = db->queryRow(
      "SELECT id, tool, args_json, idem_key, run_id, task_id, agent_id, status, reason, requested_by, applied_by "
      "FROM ai_tool_proposal WHERE id = ?",
      {id});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::pair{false, p};
  const db::Row& r = **f;
  p.ID = r["id"].integer();
  p.Tool = r["tool"].text();
  p.ArgsJSON = r["args_json"].text();
  p.IdemKey = r["idem_key"].text();
  p.RunID = r["run_id"].integer();
  p.TaskID = r["task_id"].integer();
  p.AgentID = r["agent_id"].integer();
  p.Status = r["status"].text();
  p.Reason = r["reason"].text();
  p.Requested = r["requested_by"].text();
  p.AppliedBy = r["applied_by"].text();
  // 2-3. The status in the condition is the only claim: of two people who
  // approve at once exactly one changes the row.
  if (p.Status != "pending") return std::pair{false, p};
  auto up = db->exec("UPDATE ai_tool_proposal SET status = 'applying', updated_at = ? WHERE id = ? AND status = 'pending'",
                     {now(s), id});
  if (!up) return std::unexpected(up.error());
  if (up->rowsAffected != 1) return std::pair{false, p};
  p.Status = "applying";
  return std::pair{true, p};
}

void aiCerrarPropuesta(Server& s, const db::DB& db, std::int64_t id, std::string_view status, std::string_view result,
                       std::string_view userID) {
  if (!db) return;
  const std::string ahora = now(s);
  (void)db->exec(
      "UPDATE ai_tool_proposal SET status = ?, result_json = ?, applied_by = ?, applied_at = ?, updated_at = ? "
      "WHERE id = ?",
      {std::string(status), std::string(result), std::string(userID), ahora, ahora, id});
}

bool aiRechazarPropuesta(Server& s, const db::DB& db, std::int64_t id, std::string_view userID) {
  if (!db) return false;
  const std::string ahora = now(s);
  auto up = db->exec(
      "UPDATE ai_tool_proposal SET status = 'rejected', reason = ?, applied_by = ?, applied_at = ?, updated_at = ? "
      "WHERE id = ? AND status = 'pending'",
      {"retirada sin ejecutar por " + std::string(userID), std::string(userID), ahora, ahora, id});
  return up && up->rowsAffected == 1;
}

Result<RespuestaHerramienta> aiAplicarPropuesta(Server& s, const SessionData& sess, ai::aiRunJournal* j,
                                                const ai::aiAgent& agent, const aiPropuestaPendiente& p) {
  // 1. The tool must still be there.
  const aiCatalogEntry* e = aiHerramientaRegistrada(p.Tool);
  if (!e || !e->Handler)
    return fail("la herramienta '" + p.Tool + "' ya no está disponible: la propuesta no se puede aplicar");
  // 2. The agent's rights must allow it.
  const aiRoleGate gate = aiBuildRoleGate(s, &sess, agent);
  if (!gate.allowsTool(*e)) return fail(gate.explainPermission(*e));
  // 3. The stored arguments.
  json args = json::object();
  if (!p.ArgsJSON.empty()) {
    json v = kovra::json::parseOrDiscarded(p.ArgsJSON);
    if (!v.is_object())
      return fail("los argumentos guardados de la propuesta no se pueden leer: no son un objeto JSON");
    args = std::move(v);
  }
  // 4. Run the tool's handler.
  return e->Handler(s, sess, args, j, agent);
}

// ---------------------------------------------------------------- query and report tools

Result<RespuestaHerramienta> aiToolDBQuery(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                  ai::aiAgent agent) {
  // 1. The SQL and the row limit.
  const std::string sql = aiStrParam(args, "sql");
  double l = aiNumParam(args, "limit");
  int limite = l >= 1 ? (l > 1e6 ? 1000000 : static_cast<int>(l)) : 100;
  // 2. Check the SQL for the department.
  const std::string dept = ai::aiDeptDelAgente(agent);
  auto sentencia = ai::validarSQLInformes(sql, dept, limite);
  if (!sentencia) return aiToolError(sentencia.error().message());
  // 3. The agent reads what its role's screens show, as a person would.
  db::DB d = dbForSession(s, &sess);
  if (!d) return aiToolError("Error de SQL: sin base de datos");
  ai::LimitesConsulta lim;
  lim.filas = std::min(limite, ai::kMaxFilasSQL);
  auto res = ai::ejecutarConsultaSegura(d, *sentencia, {}, aiAlcanceDeSesion(s, &sess, dept, agent.UserID), lim);
  if (!res) return aiToolError("Error de SQL: " + res.error().message());
  // 4-5.
  json filas = json::array();
  for (const auto& f : res->filas.rows) {
    if (static_cast<int>(filas.size()) >= limite) break;
    json fila = json::array();
    for (const auto& v : f.values()) {
      const auto& raw = v.raw();
      if (std::holds_alternative<std::monostate>(raw)) fila.push_back(nullptr);
      else if (auto* i = std::get_if<std::int64_t>(&raw)) fila.push_back(*i);
      else if (auto* r = std::get_if<double>(&raw)) fila.push_back(*r);
      else if (auto* t = std::get_if<std::string>(&raw)) fila.push_back(*t);
      else if (auto* b = std::get_if<db::Blob>(&raw)) fila.push_back(std::string(b->begin(), b->end()));
    }
    filas.push_back(std::move(fila));
  }
  const std::size_t n = filas.size();
  return mustJSON(json{{"columns", res->filas.columns}, {"rows", std::move(filas)}, {"row_count", n}});
}

Result<RespuestaHerramienta> aiToolListTemplates(Server& s, const SessionData& sess, const json&, ai::aiRunJournal*,
                                        ai::aiAgent) {
  // Only the templates the agent may run: the reports module's access rule.
  if (!s.capas.plantillasParaIA) return mustJSON(json::array());
  auto lista = s.capas.plantillasParaIA(s, sess);
  if (!lista) return aiToolError("No se pudieron listar plantillas: " + lista.error().message());
  return *lista;
}

Result<RespuestaHerramienta> aiToolSaveTemplate(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                       ai::aiAgent agent) {
  // 1. Where the claim is kept.
  db::DB retener;
  db::Executor* store = almacenDe(s, sess, retener);
  // 2. Claim the call, once.
  const aiToolClaim claim = aiClaimTool(s, store, j, "report.save_template", aiStrParam(args, "external_ref"), args);
  if (claim.conflicto) return aiToolError(claim.previous);
  if (claim.duplicate) return claim.previous;
  // 3. Every way out below finishes the claim with its answer.
  auto terminar = [&](RespuestaHerramienta answer) -> Result<RespuestaHerramienta> {
    aiFinishTool(s, store, claim, answer.texto, nullptr);
    return answer;
  };
  // 4. Name and definition, required.
  const std::string nombre = aiStrParam(args, "name");
  const std::string definicion = aiStrParam(args, "definition");
  const std::string descripcion = aiStrParam(args, "description");
  if (nombre.empty() || definicion.empty()) return terminar(aiToolError("Nombre y definition son obligatorios."));
  // 5. The report engine must check the definition.
  if (!s.capas.validarInformeIA || !s.capas.probarInformeIA)
    return terminar(aiToolError("El motor de informes no está disponible en este servidor."));
  const std::string dept = ai::aiDeptDelAgente(agent);
  if (auto st = s.capas.validarInformeIA(s, sess, definicion, dept); !st)
    return terminar(aiToolError(st.error().message()));
  // 6. One trial run with no dates. A definition that runs but cannot give
  // the totals it declares is refused; one that does not run (it needs its
  // dates) is saved all the same.
  if (auto prueba = s.capas.probarInformeIA(s, sess, definicion, "", "")) {
    const json run = kovra::json::parseOrDiscarded(*prueba);
    if (run.is_object() && run.contains("warnings") && run["warnings"].is_array() && !run["warnings"].empty()) {
      std::string avisos;
      for (const auto& a : run["warnings"])
        if (a.is_string()) avisos += (avisos.empty() ? "" : "; ") + a.get<std::string>();
      return terminar(aiToolError("la definición no da los totales que pide: " + avisos +
                                  ". Los totales deben nombrarse con la clave que declara en columns."));
    }
  }
  // 7. Store the template.
  if (!store) return terminar(aiToolError("No se pudo guardar: sin base de datos"));
  const std::string ahora = now(s);
  auto ins = store->exec(
      "INSERT INTO report_template (name, description, definition, created_by, status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, 1, ?, ?)",
      {nombre, descripcion, definicion, aiAgentCreator(&sess, agent), ahora, ahora});
  if (!ins) return terminar(aiToolError("No se pudo guardar: " + ins.error().message()));
  // 8. Inside the orchestrated command the orchestrator writes the command's
  // own audit row in its transaction; a second write through the pool would
  // wait on that very transaction.
  if (!sess.txAmbiental)
    aiAudit(s, &sess, aiAgentUsername(s, &sess, agent), "create", "custom_reports", "report_template",
            std::to_string(ins->lastInsertId), audit::ValorAuditoria{},
            audit::ValorAuditoria(json{{"name", nombre}}));
  // 9. Answer with the template.
  return terminar(compacto(json{{"status", "ok"}, {"template_id", ins->lastInsertId}, {"name", nombre}}));
}

}  // namespace kovra::web

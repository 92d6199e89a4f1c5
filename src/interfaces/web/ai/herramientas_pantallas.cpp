// The screens of the agents' writes: the undo of a finished run, and the
// proposals that critical calls made outside any run (MCP clients) leave
// for a person. Every path is under /ai, so only the super administrator
// reaches them; the tool's own permission is checked again before a
// proposal is applied. A proposal is applied only by the one request whose
// conditional update moved it from pending to applying.
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/audit/chain.h"

namespace kovra::web {

using nlohmann::json;

namespace {

std::int64_t idPositivo(std::string_view t) { return naturalOCero(t); }

bool esAdministrador(const SessionData& sess) { return sess.UserLevel == "admin" || sess.UserLevel == "master"; }

std::string usuarioDe(const SessionData& sess) { return sess.UserID.empty() ? std::string("1") : sess.UserID; }

// ---------------------------------------------------------------- undo of a run

void aiTaskUndo(Server& s, http::Request& r, http::Response& w) {
  // Only an administrator reverts a run.
  auto sess = sessionFromRequest(s, r);
  if (!sess || !esAdministrador(*sess)) return jsonError(w, "Solo un administrador puede revertir una tarea", 403);
  // The run id from the path.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  // The run and its agent.
  auto d = dbFor(s, r);
  if (!d) return jsonErrorDe(w, d.error());
  auto agente = d->scalar("SELECT agent_id FROM ai_task_run WHERE id = ?", {id});
  if (!agente || !*agente) return jsonError(w, "Corrida no encontrada", 404);
  std::optional<ai::aiAgent> a;
  for (auto& x : loadAIAgents(s, sess.get()))
    if (x.ID == (*agente)->integer()) a = x;
  if (!a) return jsonError(w, "Agente no encontrado", 404);
  if (auto st = aiUndoLastRun(s, *sess, id, *a); !st) return jsonErrorDe(w, st.error(), 400);
  // Answer and go back to the tasks.
  writeJSON(w, json{{"status", 1}, {"msg", "Tarea revertida"}, {"redirect", saveRedirect(r, "/ai/tasks")}});
}

// ---------------------------------------------------------------- proposals outside a run

const char* etiquetaEstado(std::string_view e) {
  if (e == "pending") return "pendiente";
  if (e == "applied") return "aplicada";
  if (e == "rejected") return "retirada";
  if (e == "failed") return "fallida";
  if (e == "applying") return "aplicándose";
  return "";
}

void aiProposalList(Server& s, http::Request& r, http::Response& w) {
  json filas = json::array();
  int pendientes = 0;
  if (db::DB d = dbFor(s, r)) {
    (void)d->forEach(
        "SELECT id, tool, COALESCE(args_json, '') AS args, status, requested_by, applied_by, "
        "COALESCE(result_json, '') AS result, created_at FROM ai_tool_proposal WHERE run_id = 0 "
        "ORDER BY status <> 'pending', id DESC LIMIT 200",
        {}, [&](const db::Row& f) {
          const std::string estado = f["status"].text();
          const char* etiqueta = etiquetaEstado(estado);
          if (estado == "pending") ++pendientes;
          filas.push_back(json{{"ID", f["id"].integer()},
                               {"Tool", f["tool"].text()},
                               {"Args", f["args"].text()},
                               {"Status", estado},
                               {"Estado", *etiqueta ? std::string(etiqueta) : estado},
                               {"Pendiente", estado == "pending"},
                               {"Requested", f["requested_by"].text()},
                               {"AppliedBy", f["applied_by"].text()},
                               {"Result", f["result"].text()},
                               {"Created", f["created_at"].text()}});
          return true;
        });
  }
  PageData d;
  d["Title"] = "Propuestas de clientes MCP";
  d["Propuestas"] = std::move(filas);
  d["Pendientes"] = pendientes;
  render(s, w, r, "ai_proposals.html", std::move(d));
}

// The proposal `id` made outside any run, or null with the refusal answered.
std::optional<aiPropuestaPendiente> propuestaSinCorrida(const db::DB& d, std::int64_t id, http::Response& w) {
  auto f = d->queryRow("SELECT id, tool, status, agent_id FROM ai_tool_proposal WHERE id = ? AND run_id = 0", {id});
  if (!f) {
    jsonErrorDe(w, f.error(), 500);
    return std::nullopt;
  }
  if (!*f) {
    jsonError(w, "La propuesta no existe o pertenece a una corrida: revísela en su ejecución.", 404);
    return std::nullopt;
  }
  aiPropuestaPendiente p;
  p.ID = (**f)["id"].integer();
  p.Tool = (**f)["tool"].text();
  p.Status = (**f)["status"].text();
  p.AgentID = (**f)["agent_id"].integer();
  if (p.Status != "pending") {
    jsonError(w, "La propuesta ya fue aplicada o retirada por otra persona.", 409);
    return std::nullopt;
  }
  return p;
}

void aiProposalApprove(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión no iniciada", 401);
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  auto d = dbFor(s, r);
  if (!d) return jsonErrorDe(w, d.error());
  auto p = propuestaSinCorrida(d, id, w);
  if (!p) return;
  // The approver's own right to the tool decides, as if they called it.
  const aiCatalogEntry* e = aiHerramientaRegistrada(p->Tool);
  if (!e || !e->Handler)
    return jsonError(w, "la herramienta '" + p->Tool + "' ya no está disponible: la propuesta no se puede aplicar", 409);
  if (e->PermModule.empty() && !esAdministrador(*sess))
    return jsonError(w, "la propuesta de '" + p->Tool + "' no declara permiso: solo un administrador puede aplicarla",
                     403);
  const std::string accion = e->PermAction.empty() ? "read" : e->PermAction;
  if (!e->PermModule.empty() && !hasPermission(s, r, e->PermModule, accion))
    return jsonError(w, "la propuesta de '" + p->Tool + "' exige el permiso «" + accion + "» sobre «" + e->PermModule +
                            "», que su rol no tiene",
                     403);
  // Of two people who approve at once, only the one whose update moved the
  // proposal on applies it.
  auto claim = aiReclamarPropuesta(s, d, id);
  if (!claim) return jsonErrorDe(w, claim.error(), 500);
  if (!claim->first) return jsonError(w, "La propuesta ya fue aplicada o retirada por otra persona.", 409);
  const aiPropuestaPendiente& reclamada = claim->second;
  ai::aiAgent aprobador;
  aprobador.ID = reclamada.AgentID;
  aprobador.UserID = usuarioDe(*sess);
  aprobador.Name = sess->Username;
  aprobador.RoleName = sess->UserLevel;
  ai::aiRunJournal j;
  j.agentID = reclamada.AgentID;
  j.scope = "proposal:" + std::to_string(id);
  auto res = aiAplicarPropuesta(s, *sess, &j, aprobador, reclamada);
  if (!res) {
    aiCerrarPropuesta(s, d, id, "failed", json{{"error", res.error().message()}}.dump(), usuarioDe(*sess));
    // Answered as the fault it is (a closed month 409, a busy database
    // 503), never as a success that says it failed.
    return jsonErrorDe(w, res.error().withText("La propuesta no se pudo aplicar: " + mensajeParaUsuario(res.error())),
                       500);
  }
  // A tool that refused did nothing: the proposal is closed as failed,
  // never as applied.
  const json respuesta = kovra::json::parseOrDiscarded(res->texto);
  if (res->rechazo()) {
    aiCerrarPropuesta(s, d, id, "failed", res->texto, usuarioDe(*sess));
    const std::string motivo =
        respuesta.is_object() && respuesta.value("error", json()).is_string() ? respuesta["error"].get<std::string>()
                                                                            : res->texto;
    return jsonError(w, "La herramienta rechazó la propuesta: " + motivo, 409);
  }
  aiCerrarPropuesta(s, d, id, "applied", res->texto, usuarioDe(*sess));
  aiAudit(s, sess.get(), usuarioDe(*sess), "tool.approved", "ai_tasks", "ai_tool_proposal", std::to_string(id), {},
          json{{"tool", p->Tool}, {"run_id", 0}});
  writeJSON(w, json{{"status", 1}, {"msg", "Propuesta aplicada"}, {"resultado", respuesta}});
}

void aiProposalReject(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión no iniciada", 401);
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  auto d = dbFor(s, r);
  if (!d) return jsonErrorDe(w, d.error());
  auto p = propuestaSinCorrida(d, id, w);
  if (!p) return;
  if (!aiRechazarPropuesta(s, d, id, usuarioDe(*sess)))
    return jsonError(w, "La propuesta ya fue aplicada o retirada por otra persona.", 409);
  aiAudit(s, sess.get(), usuarioDe(*sess), "tool.rejected", "ai_tasks", "ai_tool_proposal", std::to_string(id), {},
          json{{"tool", p->Tool}, {"run_id", 0}});
  writeJSON(w, json{{"status", 1}, {"msg", "Propuesta retirada sin ejecutar"}, {"rechazada", id}});
}

}  // namespace

void registerAIWriteRoutes(Server& s) {
  ruta(s, "POST /ai/tasks/runs/{id}/undo", aiTaskUndo);
  ruta(s, "GET /ai/proposals", aiProposalList);
  ruta(s, "POST /ai/proposals/{id}/approve", aiProposalApprove);
  ruta(s, "POST /ai/proposals/{id}/reject", aiProposalReject);
}

}  // namespace kovra::web

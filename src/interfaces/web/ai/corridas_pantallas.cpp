// The screens of one task run: run a task now, the page of a run (its step
// log, report, proposals and review state), the review that approves or
// withdraws the critical calls the run left as proposals, and marks the run
// as reviewed. The undo of a run is aiUndoLastRun's (herramientas_pantallas).
//
// Invariants:
//  1. A proposal is applied only by the request whose conditional update
//     moved it from pending to applying, and only after the reviewer's
//     permission on every taking-part tool was checked.
//  2. The undo actions of an applied proposal join the run's stored
//     journal, so "Revertir tarea" reverses them with the rest of the run.
//     A run still running would overwrite its journal when it ends, and a
//     reverted run can no longer be undone: neither takes approvals.
#include <charconv>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/audit/chain.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// A whole number of at least 1 written with digits only, else 0.
std::int64_t idPositivo(std::string_view t) {
  t = trimView(t);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || t[0] == '-' || t[0] == '+' || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

bool esAdministrador(const SessionData& sess) { return sess.UserLevel == "admin" || sess.UserLevel == "master"; }
std::string usuarioDe(const SessionData& sess) { return sess.UserID.empty() ? std::string("1") : sess.UserID; }

std::string textoDe(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

aiPropuestaPendiente propuestaDeFila(const db::Row& r) {
  aiPropuestaPendiente p;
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
  return p;
}

constexpr const char* kColumnasPropuesta =
    "SELECT id, tool, COALESCE(args_json, '') AS args_json, COALESCE(idem_key, '') AS idem_key, run_id, task_id, "
    "agent_id, status, COALESCE(reason, '') AS reason, COALESCE(requested_by, '') AS requested_by, "
    "COALESCE(applied_by, '') AS applied_by FROM ai_tool_proposal ";

}  // namespace

// ---------------------------------------------------------------- the run record

std::vector<aiStep> aiStepList(std::string_view texto, bool presente) {
  std::vector<aiStep> out;
  if (!presente || trim(texto).empty()) return out;
  const json v = kovra::json::parseOrDiscarded(texto);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (!e.is_object()) continue;
    aiStep p;
    if (auto it = e.find("n"); it != e.end() && it->is_number_integer()) {
      const auto v = it->get<std::int64_t>();
      if (v >= 0 && v <= 1000000) p.N = static_cast<int>(v);
    }
    p.Type = textoDe(e, "type");
    p.Name = textoDe(e, "name");
    p.Input = textoDe(e, "input");
    p.Output = textoDe(e, "output");
    p.At = textoDe(e, "at");
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<aiTaskRun> aiLoadRun(Server& s, const SessionData* sess, std::int64_t id) {
  db::DB d = dbForSession(s, sess);
  if (!d) return std::nullopt;
  auto f = d->queryRow(
      "SELECT task_id, agent_id, COALESCE(status, '') AS status, COALESCE(CAST(started_at AS TEXT), '') AS started_at, "
      "COALESCE(CAST(finished_at AS TEXT), '') AS finished_at, steps, COALESCE(final_report, '') AS final_report, "
      "COALESCE(needs_human, 0) AS needs_human, COALESCE(reviewed_by, '') AS reviewed_by, "
      "COALESCE(CAST(reviewed_at AS TEXT), '') AS reviewed_at FROM ai_task_run WHERE id = ?",
      {id});
  if (!f || !*f) return std::nullopt;
  const db::Row& r = **f;
  aiTaskRun run;
  run.ID = id;
  run.TaskID = r["task_id"].integer();
  run.AgentID = r["agent_id"].integer();
  run.Status = r["status"].text();
  run.StartedAt = r["started_at"].text();
  run.FinishedAt = r["finished_at"].text();
  run.Steps = aiStepList(r["steps"].text(), !r["steps"].isNull());
  run.FinalReport = r["final_report"].text();
  run.CanUndo = run.Status == "done" || run.Status == "failed";
  run.NeedsHuman = r["needs_human"].integer() == 1;
  run.ReviewedBy = r["reviewed_by"].text();
  run.ReviewedAt = r["reviewed_at"].text();
  for (const auto& t : loadAITasks(s, sess))
    if (t.ID == run.TaskID) run.TaskName = t.Name;
  for (const auto& a : loadAIAgents(s, sess))
    if (a.ID == run.AgentID) run.AgentName = a.Name;
  return run;
}

Result<std::vector<aiPropuestaPendiente>> aiPropuestasDeCorrida(Server&, const db::DB& d, std::int64_t runID) {
  std::vector<aiPropuestaPendiente> out;
  if (!d) return std::unexpected(errorSinBase());
  auto filas = d->query(std::string(kColumnasPropuesta) + "WHERE run_id = ? ORDER BY id", {runID});
  if (!filas) return std::unexpected(filas.error());
  for (const auto& f : *filas) out.push_back(propuestaDeFila(f));
  return out;
}

std::optional<aiPropuestaPendiente> aiPropuestaPendienteDeCorrida(Server&, const db::DB& d, std::int64_t runID,
                                                                  std::int64_t id) {
  if (!d) return std::nullopt;
  auto f = d->queryRow(std::string(kColumnasPropuesta) + "WHERE id = ? AND run_id = ? AND status = 'pending'",
                       {id, runID});
  if (!f || !*f) return std::nullopt;
  return propuestaDeFila(**f);
}

Status aiUnirAlJournalDeCorrida(Server& s, const SessionData& sess, std::int64_t runID,
                                const std::vector<ai::aiJournalAction>& acciones) {
  if (acciones.empty()) return {};
  auto d = dbForSession(s, &sess);
  if (!d) return std::unexpected(d.error());
  ASSIGN_OR_RETURN(db::Tx tx, d->begin());
  auto f = tx.queryRow("SELECT COALESCE(undo_journal, '') AS j FROM ai_task_run WHERE id = ?", {runID});
  if (!f) return std::unexpected(f.error());
  if (!*f) return fail("corrida no encontrada", ErrorKind::NotFound);
  json j = kovra::json::parseOrDiscarded((**f)["j"].text());
  if (!j.is_object()) j = ai::aiRunJournal{}.toJSON();
  if (!j.contains("actions") || !j["actions"].is_array()) j["actions"] = json::array();
  ai::aiRunJournal nuevo;
  for (const auto& a : acciones) nuevo.add(a.Kind, a.Params, a.At);
  const json anadidas = nuevo.toJSON();
  for (const auto& a : anadidas["actions"]) j["actions"].push_back(a);
  TRY_VOID(tx.exec("UPDATE ai_task_run SET undo_journal = ? WHERE id = ?", {j.dump(), runID}));
  return tx.commit();
}

namespace {

const char* etiquetaEstadoCorrida(std::string_view e) {
  if (e == "done") return "completada";
  if (e == "failed") return "fallida";
  if (e == "reverted") return "revertida";
  if (e == "running") return "en ejecución";
  return "";
}

std::string etiquetaEstadoPropuesta(const std::string& e) {
  if (e == "pending") return "pendiente";
  if (e == "applied") return "aplicada";
  if (e == "rejected") return "retirada";
  if (e == "failed") return "fallida";
  return e;
}

std::string etiquetaTipoPaso(const std::string& t) {
  if (t == "tool") return "tool";
  if (t == "error") return "error";
  return "modelo";
}

// ---------------------------------------------------------------- run now

void aiTaskRunNow(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  // 1. The task id.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  // 2. The task must exist.
  std::optional<aiTask> tarea;
  for (auto& t : loadAITasks(s, sess.get()))
    if (t.ID == id) tarea = t;
  if (!tarea) return jsonError(w, "Tarea no encontrada", 404);
  // 3. A disabled task does not run.
  if (tarea->Enabled != 1) return jsonError(w, "La tarea está deshabilitada", 400);
  // 4. Run it as the user.
  SessionData quien = sess ? *sess : SessionData{};
  aiResultadoTarea res = aiExecuteTask(s, quien, "", *tarea);
  // 5. A refusal keeps its kind.
  if (res.Fallo) {
    const std::string m = res.Fallo->message();
    if (m == kErrTareaEnCurso) return jsonError(w, m, 429);
    if (m == kErrPeriodoYaEjecutado) return jsonError(w, m, 409);
    // Through the one error exit: a full disk, a busy database or an I/O
    // fault while the run is recorded answer as at every other door.
    return jsonErrorDe(w, *res.Fallo, 500);
  }
  // 6. Answer with the run.
  writeJSON(w, json{{"status", 1}, {"msg", "Tarea ejecutada"}, {"run_id", res.RunID}});
}

// ---------------------------------------------------------------- run page

void aiTaskRunView(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  // 1. The run id.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return textoError(w, "Identificador inválido", 400);
  // 2. The run must exist.
  auto run = aiLoadRun(s, sess.get(), id);
  if (!run) return textoError(w, "Corrida no encontrada", 404);
  // 3. The run's proposals and how many wait.
  auto props = aiPropuestasDeCorrida(s, dbFor(s, r), id);
  if (!props) return textoError(w, "No se pudieron leer las propuestas de la corrida", 500);
  int pendientes = 0;
  json propuestas = json::array();
  for (const auto& p : *props) {
    if (p.Status == "pending") ++pendientes;
    propuestas.push_back(json{{"ID", p.ID},
                              {"Tool", p.Tool},
                              {"ArgsJSON", p.ArgsJSON},
                              {"Status", p.Status},
                              {"Estado", etiquetaEstadoPropuesta(p.Status)},
                              {"Pendiente", p.Status == "pending"}});
  }
  json pasos = json::array();
  for (const auto& p : run->Steps)
    pasos.push_back(json{{"N", p.N}, {"Tipo", etiquetaTipoPaso(p.Type)}, {"Name", p.Name}, {"Input", p.Input},
                         {"Output", p.Output}});
  const char* estado = etiquetaEstadoCorrida(run->Status);
  json corrida{{"ID", run->ID},
               {"TaskID", run->TaskID},
               {"TaskName", run->TaskName},
               {"AgentID", run->AgentID},
               {"AgentName", run->AgentName},
               {"Status", run->Status},
               {"Estado", *estado ? std::string(estado) : run->Status},
               {"StartedAt", run->StartedAt},
               {"FinishedAt", run->FinishedAt.empty() ? std::string("—") : run->FinishedAt},
               {"Steps", std::move(pasos)},
               {"NSteps", run->Steps.size()},
               {"FinalReport", run->FinalReport},
               {"CanUndo", run->CanUndo},
               {"Revertible", run->CanUndo && run->Status != "reverted"},
               {"NeedsHuman", run->NeedsHuman},
               {"ReviewedBy", run->ReviewedBy},
               {"ReviewedAt", run->ReviewedAt},
               {"Propuestas", std::move(propuestas)}};
  // 4. Render the page.
  PageData d;
  d["Title"] = "Ejecución #" + std::to_string(id);
  d["Run"] = std::move(corrida);
  d["Pendientes"] = pendientes;
  render(s, w, r, "ai_task_run.html", std::move(d));
}

// ---------------------------------------------------------------- review

void retirarPropuesta(Server& s, http::Request& r, http::Response& w, const SessionData& sess, std::int64_t runID,
                      std::int64_t propID) {
  db::DB d = dbFor(s, r);
  auto p = aiPropuestaPendienteDeCorrida(s, d, runID, propID);
  if (!p) return jsonError(w, "La propuesta no es de esta corrida, ya no está pendiente o no existe.", 404);
  // The user's right for its tool.
  const aiCatalogEntry* e = aiHerramientaRegistrada(p->Tool);
  if (e && !e->PermModule.empty()) {
    const std::string accion = e->PermAction.empty() ? "read" : e->PermAction;
    if (!exigirPermiso(s, w, r, accion, {std::string_view(e->PermModule)})) return;
  } else if (!esAdministrador(sess)) {
    return jsonError(w, "La herramienta de esta propuesta no declara permiso: solo un administrador puede retirarla.",
                     403);
  }
  // Close the proposal as rejected, once.
  if (!aiRechazarPropuesta(s, d, propID, usuarioDe(sess)))
    return jsonError(w, "La propuesta ya fue aplicada o retirada por otra persona.", 409);
  aiAudit(s, &sess, usuarioDe(sess), "tool.rejected", "ai_tasks", "ai_tool_proposal", std::to_string(propID), {},
          json{{"tool", p->Tool}, {"run_id", runID}});
  writeJSON(w, json{{"status", 1}, {"msg", "Propuesta retirada sin ejecutar"}, {"rechazada", propID}});
}

void aprobarCorrida(Server& s, http::Request& r, http::Response& w, const SessionData& sess, std::int64_t runID) {
  auto d = dbFor(s, r);
  if (!d) return jsonErrorDe(w, d.error());
  const bool admin = esAdministrador(sess);
  auto todas = aiPropuestasDeCorrida(s, d, runID);
  if (!todas) return jsonErrorDe(w, todas.error(), 500);
  struct Candidata {
    aiPropuestaPendiente p;
    const aiCatalogEntry* e;
  };
  std::vector<Candidata> pendientes;
  for (auto& p : *todas)
    if (p.Status == "pending") pendientes.push_back({p, aiHerramientaRegistrada(p.Tool)});
  auto participa = [](const Candidata& c) { return c.e && c.e->Handler; };
  // The user's right for each one chosen.
  for (const auto& c : pendientes) {
    if (!participa(c)) continue;
    const std::string accion = c.e->PermAction.empty() ? "read" : c.e->PermAction;
    if (c.e->PermModule.empty())
      return jsonError(w,
                       "la propuesta de '" + c.p.Tool +
                           "' no declara permiso en el catálogo: no se puede comprobar la autoridad de quien la "
                           "aprueba, así que ninguna propuesta de esta corrida se aplica",
                       403);
    if (!admin && !hasPermission(s, r, c.e->PermModule, accion))
      return jsonError(w,
                       "la propuesta de '" + c.p.Tool + "' exige el permiso «" + accion + "» sobre «" +
                           c.e->PermModule + "», que su rol no tiene: no se aplica ninguna propuesta de esta corrida",
                       403);
  }
  // The undo actions of what is applied join the run's stored journal: a
  // run still running would overwrite it when it ends, and a reverted one
  // can no longer be undone.
  if (std::any_of(pendientes.begin(), pendientes.end(), participa)) {
    auto run = aiLoadRun(s, &sess, runID);
    if (!run) return jsonError(w, "Corrida no encontrada", 404);
    if (run->Status == "running")
      return jsonError(w, "La corrida sigue en ejecución: apruebe sus propuestas cuando termine.", 409);
    if (run->Status == "reverted")
      return jsonError(w, "La corrida fue revertida: sus propuestas ya no se aplican; retírelas.", 409);
  }
  // Apply each pending proposal.
  int aplicadas = 0, sinAplicar = 0;
  std::vector<std::string> fallidas;
  for (const auto& c : pendientes) {
    // Skip those not chosen.
    if (!participa(c)) {
      ++sinAplicar;
      continue;
    }
    // The user's right for the tool.
    const std::string accion = c.e->PermAction.empty() ? "read" : c.e->PermAction;
    if (!exigirPermiso(s, w, r, accion, {std::string_view(c.e->PermModule)})) return;
    auto claim = aiReclamarPropuesta(s, d, c.p.ID);
    if (!claim) {
      fallidas.push_back(c.p.Tool + ": " + claim.error().message());
      ++sinAplicar;
      continue;
    }
    if (!claim->first) continue;
    // The reviewer's rights decide, not the agent's.
    const aiPropuestaPendiente& reclamada = claim->second;
    ai::aiAgent aprobador;
    aprobador.ID = reclamada.AgentID;
    aprobador.UserID = usuarioDe(sess);
    aprobador.Name = sess.Username;
    aprobador.RoleName = sess.UserLevel;
    ai::aiRunJournal j;
    j.runID = runID;
    j.agentID = reclamada.AgentID;
    j.scope = "proposal:" + std::to_string(reclamada.ID);
    auto res = aiAplicarPropuesta(s, sess, &j, aprobador, reclamada);
    // A tool that refused (its answer carries "error") wrote nothing: the
    // proposal failed, it was not applied.
    std::string motivo;
    if (!res) {
      motivo = res.error().message();
      aiCerrarPropuesta(s, d, reclamada.ID, "failed", json{{"error", motivo}}.dump(), usuarioDe(sess));
    } else if (res->rechazo()) {
      const json a = kovra::json::parseOrDiscarded(res->texto);
      motivo = a.is_object() && a.value("error", json()).is_string() ? a["error"].get<std::string>() : res->texto;
      aiCerrarPropuesta(s, d, reclamada.ID, "failed", res->texto, usuarioDe(sess));
    }
    if (!motivo.empty()) {
      fallidas.push_back(c.p.Tool + ": " + motivo);
      continue;
    }
    // Close it as applied and join its undo to the run.
    aiCerrarPropuesta(s, d, reclamada.ID, "applied", res->texto, usuarioDe(sess));
    if (auto st = aiUnirAlJournalDeCorrida(s, sess, runID, j.Actions); !st)
      fallidas.push_back(c.p.Tool + ": aplicada, pero su reversión no quedó en la corrida: " + st.error().message());
    aiAudit(s, &sess, usuarioDe(sess), "tool.approved", "ai_tasks", "ai_tool_proposal", std::to_string(reclamada.ID),
            {}, json{{"tool", c.p.Tool}, {"run_id", runID}});
    ++aplicadas;
  }
  // An administrator's approval marks the run reviewed.
  if (admin) {
    auto up = d->exec(
        "UPDATE ai_task_run SET reviewed_by = ?, reviewed_at = ? WHERE id = ? AND COALESCE(needs_human, 0) = 1 AND "
        "COALESCE(reviewed_by, '') = ''",
        {usuarioDe(sess), now(s), runID});
    if (!up) return jsonErrorDe(w, up.error());
    const bool revisada = up->rowsAffected > 0;
    if (revisada)
      aiAudit(s, &sess, usuarioDe(sess), "task.reviewed", "ai_tasks", "ai_task_run", std::to_string(runID), {}, {});
    if (!revisada && aplicadas == 0 && sinAplicar == 0 && fallidas.empty())
      return jsonError(w, "La corrida no requiere revisión o ya fue revisada", 400);
    json out{{"status", 1},
             {"msg", aplicadas > 0 ? fmt::format("{} propuesta(s) aplicada(s); corrida revisada", aplicadas)
                                   : std::string("Corrida marcada como revisada")},
             {"aplicadas", aplicadas},
             {"revisada", revisada}};
    if (!fallidas.empty()) out["fallidas"] = fallidas;
    if (sinAplicar > 0) out["pendientes"] = sinAplicar;
    return writeJSON(w, out);
  }
  // Answer with what failed, if anything.
  if (!fallidas.empty()) {
    std::string unidas;
    for (const auto& f : fallidas) unidas += (unidas.empty() ? "" : "; ") + f;
    return writeJSON(w, json{{"status", 0},
                             {"aplicadas", aplicadas},
                             {"fallidas", fallidas},
                             {"msg", "Algunas propuestas no se pudieron aplicar: " + unidas}});
  }
  writeJSON(w, json{{"status", 1}, {"aplicadas", aplicadas}, {"msg", fmt::format("{} propuesta(s) aplicada(s)", aplicadas)}});
}

void aiTaskRunReview(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión no iniciada", 401);
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  if (const std::int64_t prop = idPositivo(r.formValue("rechazar")); prop > 0)
    return retirarPropuesta(s, r, w, *sess, id, prop);
  aprobarCorrida(s, r, w, *sess, id);
}

}  // namespace

void registerAIRunRoutes(Server& s) {
  ruta(s, "POST /ai/tasks/run/{id}", aiTaskRunNow);
  ruta(s, "GET /ai/tasks/runs/{id}", aiTaskRunView);
  ruta(s, "POST /ai/tasks/runs/{id}/review", aiTaskRunReview);
}

}  // namespace kovra::web

// The standing orders of the AI agents: the task record, its schedule and
// the run slots, the task screens under /ai/tasks, and the runner the task
// queue calls for a scheduled period.
//
// Invariant: a scheduled period runs once. Its claim is one row of
// ai_run_slot under a unique key, inserted in its own statement before the
// run starts; a second claim of the key meets the duplicate and stops, also
// after a restart, and only a failed run gives its row back.
#include <charconv>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"
#include "services/queue/ai_tasks.h"

namespace kovra::web {

using nlohmann::json;

namespace {

queue::aiTask comoTareaDeCola(const aiTask& t) {
  queue::aiTask q;
  q.ID = t.ID;
  q.AgentID = t.AgentID;
  q.Name = t.Name;
  q.ScheduleType = t.ScheduleType;
  q.ScheduleValue = t.ScheduleValue;
  q.Enabled = t.Enabled;
  return q;
}

// A path's {id} as a whole number; 0 when it is not one.
std::int64_t idDeRuta(http::Request& r) {
  const std::string t = r.pathValue("id");
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

std::optional<aiTask> tareaPorID(Server& s, const SessionData* sess, std::int64_t id) {
  for (auto& t : loadAITasks(s, sess))
    if (t.ID == id) return t;
  return std::nullopt;
}

std::string creadorDe(const SessionData* sess) { return sess && !sess->UserID.empty() ? sess->UserID : "1"; }

}  // namespace

// ---------------------------------------------------------------- the record

std::vector<aiTask> loadAITasks(Server& s, const SessionData* sess) {
  std::vector<aiTask> out;
  db::DB d = dbForSession(s, sess);
  if (!d) return out;
  std::map<std::int64_t, std::string> agentes;
  for (const auto& a : loadAIAgents(s, sess)) agentes[a.ID] = a.Name;
  (void)d->forEach(
      "SELECT id, agent_id, name, instructions, schedule_type, schedule_value, enabled, created_by, "
      "CAST(created_at AS TEXT) AS created_at FROM ai_task ORDER BY id DESC",
      {}, [&](const db::Row& r) {
        aiTask t;
        t.ID = r["id"].integer();
        t.AgentID = r["agent_id"].integer();
        t.Name = r["name"].text();
        t.Instructions = r["instructions"].text();
        t.ScheduleType = r["schedule_type"].text();
        t.ScheduleValue = r["schedule_value"].text();
        t.Enabled = static_cast<int>(r["enabled"].integer());
        t.CreatedBy = r["created_by"].text();
        t.CreatedAt = r["created_at"].text();
        if (auto it = agentes.find(t.AgentID); it != agentes.end()) t.AgentName = it->second;
        out.push_back(std::move(t));
        return true;
      });
  return out;
}

bool aiScheduleDue(std::chrono::system_clock::time_point t, const aiTask& task) {
  return queue::aiScheduleDue(t, comoTareaDeCola(task));
}

std::string aiRunSlot(std::chrono::system_clock::time_point t, const aiTask& task) {
  return queue::aiRunSlot(t, comoTareaDeCola(task));
}

std::string aiRunScope(Server& s, std::string_view slot, const aiTask& task) {
  if (!slot.empty()) return std::string(slot);
  return fmt::format("task:{}:day:{}", task.ID, today(s));
}

Result<bool> aiClaimRunSlot(Server& s, db::Executor* db, std::string_view slot, std::int64_t taskID) {
  if (slot.empty() || !db) return true;
  auto ins = db->exec("INSERT INTO ai_run_slot (slot_key, task_id, created_at) VALUES (?, ?, ?)",
                      {std::string(slot), taskID, now(s)});
  if (ins) return true;
  if (ai::aiEsClaveDuplicada(&ins.error())) return false;
  return std::unexpected(ins.error());
}

void aiReleaseRunSlot(db::Executor* db, std::string_view slot) {
  if (!db || slot.empty()) return;
  (void)db->exec("DELETE FROM ai_run_slot WHERE slot_key = ?", {std::string(slot)});
}

// ---------------------------------------------------------------- screens

namespace {

void aiTaskList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "ai_task_list.html", PageData{{"Title", "Tareas de Agentes"}});
}

void aiTaskListData(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  db::DB d = dbForSession(s, sess.get());
  json filas = json::array();
  for (const auto& t : loadAITasks(s, sess.get())) {
    json f{{"id", t.ID},
           {"name", t.Name},
           {"agent", t.AgentName},
           {"schedule", t.ScheduleType},
           {"schedule_value", t.ScheduleValue},
           {"enabled", t.Enabled == 1}};
    if (d) {
      auto u = d->queryRow(
          "SELECT id, status, needs_human, reviewed_by FROM ai_task_run WHERE task_id = ? ORDER BY id DESC LIMIT 1",
          {t.ID});
      if (u && *u) {
        const db::Row& x = **u;
        f["last_run_id"] = std::to_string(x["id"].integer());
        f["last_status"] = x["status"].text();
        f["pending_review"] = x["needs_human"].integer() == 1 && x["reviewed_by"].text().empty();
      }
    }
    filas.push_back(std::move(f));
  }
  writeJSON(w, json{{"data", std::move(filas)}});
}

void aiTaskForm(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  PageData d;
  d["Title"] = "Nueva Tarea de Agente";
  json agentes = json::array();
  for (const auto& a : loadAIAgents(s, sess.get()))
    agentes.push_back(json{{"ID", a.ID}, {"Name", a.Name}, {"RoleName", a.RoleName}, {"Operator", a.OperatorEnabled == 1}});
  d["Agents"] = std::move(agentes);
  if (const std::int64_t id = idDeRuta(r); id > 0)
    if (auto t = tareaPorID(s, sess.get(), id)) {
      d["Title"] = "Editar Tarea";
      d["Task"] = json{{"ID", t->ID},
                       {"AgentID", t->AgentID},
                       {"Name", t->Name},
                       {"Instructions", t->Instructions},
                       {"ScheduleType", t->ScheduleType},
                       {"ScheduleValue", t->ScheduleValue},
                       {"Enabled", t->Enabled}};
    }
  render(s, w, r, "ai_task_form.html", std::move(d));
}

// The schedule as stored: cron5 and manual carry no value, a daily task
// keeps its value as sent, a weekly one defaults to Monday, and any other
// type is manual.
std::pair<std::string, std::string> programacionGuardada(std::string tipo, std::string valor) {
  if (tipo == "cron5" || tipo == "manual") return {tipo, ""};
  if (tipo == "daily") return {tipo, valor};
  if (tipo == "weekly") return {tipo, valor.empty() ? "1" : valor};
  return {"manual", ""};
}

void aiTaskSave(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the form (an edit starts from the stored task).
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  auto sess = sessionFromRequest(s, r);
  const auto& form = r.form();
  auto v = [&r](const char* k) { return r.formValue(k); };
  auto d = dbForSession(s, sess.get());
  if (!d) return jsonErrorDe(w, d.error());

  // An edit starts from the stored task: a field the form leaves out keeps
  // its value, so a partial post never blanks or resets the rest.
  const std::string idTexto = trim(v("id"));
  std::optional<aiTask> previa;
  std::int64_t id = 0;
  if (!idTexto.empty()) {
    id = enteroDeTexto(idTexto);
    if (id < 1 || std::to_string(id) != idTexto) return jsonError(w, "Identificador de tarea inválido", 400);
    previa = tareaPorID(s, sess.get(), id);
    if (!previa) return jsonError(w, "Tarea no encontrada", 404);
  }
  auto campo = [&](const char* k, const std::string& guardado) {
    return previa && !form.has(k) ? guardado : std::string(v(k));
  };

  // 2. Name and instructions, required.
  const std::string nombre = trim(campo("name", previa ? previa->Name : ""));
  const std::string instrucciones = trim(campo("instructions", previa ? previa->Instructions : ""));
  if (nombre.empty() || instrucciones.empty()) return jsonError(w, "Nombre e instrucciones son obligatorios", 400);
  const std::size_t caracteres = contarCaracteres(nombre);
  if (caracteres > 150) return jsonError(w, "El nombre de la tarea admite hasta 150 caracteres", 400);
  // 3. The agent must exist.
  const std::string agenteTexto = trim(campo("agent_id", previa ? std::to_string(previa->AgentID) : ""));
  const std::int64_t agenteID = enteroDeTexto(agenteTexto);
  bool agenteExiste = false;
  if (agenteID > 0 && std::to_string(agenteID) == agenteTexto)
    for (const auto& a : loadAIAgents(s, sess.get()))
      if (a.ID == agenteID) agenteExiste = true;
  if (!agenteExiste) return jsonError(w, "Agente no encontrado", 404);
  // 4. The schedule, bounded.
  auto [tipo, valor] = programacionGuardada(trim(campo("schedule_type", previa ? previa->ScheduleType : "")),
                                            trim(campo("schedule_value", previa ? previa->ScheduleValue : "")));
  if (valor.size() > 20) return jsonError(w, "El valor de la programación admite hasta 20 caracteres", 400);
  // 5. Enabled, and who creates it.
  const std::string enabledTexto = campo("enabled", previa ? std::to_string(previa->Enabled) : "1");
  const int activa = enabledTexto == "0" ? 0 : 1;
  const std::string creador = creadorDe(sess.get());

  // 6. Update a stored task.
  if (previa) {
    auto up = d->exec(
        "UPDATE ai_task SET agent_id = ?, name = ?, instructions = ?, schedule_type = ?, schedule_value = ?, "
        "enabled = ? WHERE id = ?",
        {agenteID, nombre, instrucciones, tipo, valor, activa, id});
    if (!up) return jsonErrorDe(w, up.error());
    if (up->rowsAffected == 0) return jsonError(w, "Tarea no encontrada", 404);
    aiAudit(s, sess.get(), creador, "update", "ai_tasks", "ai_task", std::to_string(id), audit::ValorAuditoria{},
            audit::ValorAuditoria(json{{"name", nombre}}));
    return writeJSON(w, json{{"status", 1}, {"msg", "Tarea actualizada"}, {"id", id},
                             {"redirect", saveRedirect(r, "/ai/tasks")}});
  }
  // 7. Or insert a new one.
  auto ins = d->exec(
      "INSERT INTO ai_task (agent_id, name, instructions, schedule_type, schedule_value, enabled, created_by, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {agenteID, nombre, instrucciones, tipo, valor, activa, creador, now(s)});
  if (!ins) return jsonErrorDe(w, ins.error());
  aiAudit(s, sess.get(), creador, "create", "ai_tasks", "ai_task", std::to_string(ins->lastInsertId),
          audit::ValorAuditoria{}, audit::ValorAuditoria(json{{"name", nombre}, {"agent_id", agenteID}}));
  writeJSON(w, json{{"status", 1}, {"msg", "Tarea creada"}, {"id", ins->lastInsertId},
                    {"redirect", saveRedirect(r, "/ai/tasks")}});
}

void aiTaskDelete(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  const std::int64_t id = idDeRuta(r);
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  auto d = dbForSession(s, sess.get());
  if (!d) return jsonErrorDe(w, d.error());
  auto del = d->exec("DELETE FROM ai_task WHERE id = ?", {id});
  if (!del) return jsonErrorDe(w, del.error());
  if (del->rowsAffected == 0) return jsonError(w, "Tarea no encontrada", 404);
  aiAudit(s, sess.get(), creadorDe(sess.get()), "delete", "ai_tasks", "ai_task", std::to_string(id),
          audit::ValorAuditoria{}, audit::ValorAuditoria{});
  writeJSON(w, json{{"status", 1}, {"msg", "Tarea eliminada"}, {"redirect", saveRedirect(r, "/ai/tasks")}});
}

// What the queue's worker runs for one scheduled period.
Status ejecutarTareaEnCola(Server& s, const std::string& empresa, const queue::aiTaskPayload& p) {
  SessionData sess;
  sess.TenantCode = empresa;
  std::optional<aiTask> tarea = tareaPorID(s, &sess, p.TaskID);
  if (!tarea) return fail(fmt::format("tarea {} no encontrada en la empresa {}", p.TaskID, empresa));
  aiResultadoTarea r = aiExecuteTask(s, sess, p.Slot, *tarea);
  if (r.Fallo) return std::unexpected(*r.Fallo);
  return {};
}

}  // namespace

void registerAITaskRoutes(Server& s) {
  ruta(s, "GET /ai/tasks", aiTaskList);
  ruta(s, "GET /ai/tasks/data", aiTaskListData);
  ruta(s, "GET /ai/tasks/add", aiTaskForm);
  ruta(s, "GET /ai/tasks/edit/{id}", aiTaskForm);
  ruta(s, "POST /ai/tasks/save", aiTaskSave);
  ruta(s, "POST /ai/tasks/delete/{id}", aiTaskDelete);
  registerAIRunRoutes(s);
  queue::registrarEjecutorTareasIA(
      [&s](const queue::Context&, const std::string& empresa, const queue::aiTaskPayload& p) {
        return ejecutarTareaEnCola(s, empresa, p);
      });
}

}  // namespace kovra::web

// The behaviour of each AI department (its page and save), the system
// prompt of an agent's run, and the operation templates bound to the
// session's company and provider.
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "services/ai/catalogo.h"
#include "services/ai/plantillas.h"

namespace kovra::web {

using nlohmann::json;

std::vector<ai::aiDepartmentPrompt> listDepartmentPrompts(Server& s, const SessionData* sess) {
  db::DB d = dbForSession(s, sess);
  return d ? ai::listDepartmentPromptsEn(*d) : std::vector<ai::aiDepartmentPrompt>{};
}

Status saveDepartmentPrompt(Server& s, const SessionData* sess, std::string_view dept, std::string_view prompt,
                            std::string_view userID) {
  auto d = dbForSession(s, sess);
  if (!d) return std::unexpected(d.error());
  return ai::saveDepartmentPromptEn(*d, dept, prompt, userID, now(s));
}

std::map<std::string, std::string> loadDepartmentPrompts(Server& s, const SessionData* sess) {
  db::DB d = dbForSession(s, sess);
  return d ? ai::loadDepartmentPromptsEn(*d) : std::map<std::string, std::string>{};
}

std::string departmentPromptFor(Server& s, const SessionData* sess, std::string_view dept) {
  db::DB d = dbForSession(s, sess);
  return d ? ai::departmentPromptForEn(*d, dept) : std::string();
}

std::string aiOpTemplateInject(Server& s, const SessionData* sess, std::string prompt, const ai::aiAgent& agent) {
  if (!sess) return prompt;
  auto [prov, usable] = loadActiveProvider(s, sess);
  if (!usable || !prov.OpCache) return prompt;
  db::DB d = dbForSession(s, sess);
  if (!d) return prompt;
  const auto plantillas = ai::aiOpTemplateListForAgent(d.get(), agent.ID);
  if (plantillas.empty()) return prompt;
  return prompt + ai::aiOpTemplatePromptFragment(plantillas);
}

void aiOpTemplateCapture(Server& s, const SessionData* sess, std::string_view tool, const json& args,
                         const ai::aiAgent& agent) {
  // 1. Only tools with an operating category.
  if (!ai::aiOpCategoryFields().count(tool)) return;
  // 2. Only with an active provider that caches them.
  auto [prov, usable] = loadActiveProvider(s, sess);
  if (!usable || !prov.OpCache) return;
  // 3-7.
  db::DB d = dbForSession(s, sess);
  if (!d) return;
  ai::aiOpTemplateCaptureEn(d.get(), activeCompanyID(s), agent.ID, tool, args);
}

std::string buildAgentPrompt(Server& s, const SessionData* sess, std::string_view rolDado, std::string_view base,
                             const ai::aiAgent& agent, const std::vector<std::string>& modulos) {
  // 1. The agent's department and role.
  const std::string dept = ai::aiDeptDelAgente(agent);
  const std::string rol = rolDado.empty() ? std::string("operador") : std::string(rolDado);
  // 2. The agent's extra prompt.
  const std::string extra =
      ai::aiBloqueExtra(ai::aiDeptLabel(dept), departmentPromptFor(s, sess, dept), agent.ConfigPrompt);
  // 3. A report run: the text map of its modules, no templates.
  if (!modulos.empty()) {
    const std::string p = ai::aiSystemPrompt(rol, aiSchemaMapForModules(s, sess, modulos), base);
    return extra.empty() ? p : ai::insertAgentPrompt(p, extra);
  }
  // 4. The system prompt with the schema and templates.
  std::string p = ai::aiSystemPrompt(rol, aiEsquemaParaAgente(s, sess, dept), base);
  if (!extra.empty()) p = ai::insertAgentPrompt(p, extra);
  return aiOpTemplateInject(s, sess, std::move(p), agent);
}

namespace {

void departmentPromptList(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  json lista = json::array();
  for (const auto& p : listDepartmentPrompts(s, sess.get()))
    lista.push_back(json{{"Department", p.Department},
                         {"Label", p.Label},
                         {"Prompt", p.Prompt},
                         {"UpdatedBy", p.UpdatedBy},
                         {"UpdatedAt", p.UpdatedAt}});
  PageData d;
  d["Title"] = "Comportamiento por departamento";
  d["Prompts"] = lista;
  render(s, w, r, "ai_department_prompt.html", std::move(d));
}

void departmentPromptSaveHandler(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = sess && !sess->UserID.empty() ? sess->UserID : "1";
  if (auto st = saveDepartmentPrompt(s, sess.get(), r.formValue("department"), r.formValue("prompt"), usuario); !st)
    return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, json{{"status", 1}, {"msg", "Comportamiento guardado"}, {"redirect", saveRedirect(r, "/ai/departments")}});
}

}  // namespace

void registerAIDepartmentRoutes(Server& s) {
  ruta(s, "GET /ai/departments", departmentPromptList);
  ruta(s, "POST /ai/departments/save", departmentPromptSaveHandler);
  registerAICostRoutes(s);
}

}  // namespace kovra::web

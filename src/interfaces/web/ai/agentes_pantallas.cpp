// The AI agents as users: the agent list, form, save and delete screens
// and the database map page. Invariant: an agent is a real system user
// whose login nobody knows (a random password, a login row that cannot sign
// in) and whose rights are exactly those of the role it is given; creating
// or deleting an agent creates or deletes its user in one transaction, so
// no half-made agent user is ever left.
#include <charconv>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/passwords.h"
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
#include "services/ai/catalogo.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// A plain decimal number (digits only, blanks around allowed) within
// [min, max], else `porDefecto`.
int enteroEnRango(std::string_view texto, int min, int max, int porDefecto) {
  const std::string t = trim(texto);
  if (t.empty() || t.size() > 9) return porDefecto;
  for (char c : t)
    if (c < '0' || c > '9') return porDefecto;
  int v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v >= min && v <= max ? v : porDefecto;
}

std::optional<ai::aiAgent> agentePorID(Server& s, const SessionData* sess, std::int64_t id) {
  for (auto& a : loadAIAgents(s, sess))
    if (a.ID == id) return a;
  return std::nullopt;
}

std::int64_t idDeRuta(http::Request& r) {
  const std::string t = r.pathValue("id");
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

BaseEmpresa baseDeAutenticacion(Server& s, http::Request& r) {
  if (auto c = controlStore(s); c && *c) return *c;
  return dbFor(s, r);
}

}  // namespace

// ---------------------------------------------------------------- helpers others call

std::string aiAgentUsername(Server& s, const SessionData* sess, const ai::aiAgent& a) {
  if (sess && sess->UserID == a.UserID && !sess->Username.empty()) return sess->Username;
  if (auto c = controlStore(s); c && *c) {
    auto v = (*c)->scalar("SELECT username FROM user_login WHERE user_id = ? LIMIT 1", {a.UserID});
    if (v && *v && !trim((**v).text()).empty()) return (**v).text();
  }
  return "agente." + a.Name;
}

std::string aiAgentCreator(const SessionData* sess, const ai::aiAgent& a) {
  if (sess && sess->UserID == a.UserID) return "user:" + sess->UserID;
  return "agent:" + std::to_string(a.ID);
}

aiProveedorEtiquetado aiProveedorActivoParaAgentes(Server& s, const SessionData* sess) {
  auto p = loadPraluneRow(s, sess);
  if (!p) return {};
  std::string etiqueta = p->VendorLabel;
  const std::string nombre = trim(p->Name);
  if (!nombre.empty() && lowerAscii(nombre) != lowerAscii(p->VendorLabel)) etiqueta = nombre + " · " + p->VendorLabel;
  if (!trim(p->Model).empty()) etiqueta += " · " + trim(p->Model);
  return {etiqueta, *p, true};
}

std::vector<rolOpcion> rolesDeControl(db::Executor& auth) {
  std::vector<rolOpcion> out;
  auto st = auth.forEach("SELECT id, type FROM sec_role ORDER BY type", {}, [&](const db::Row& f) {
    out.push_back({f["id"].integer(), f["type"].text()});
    return true;
  });
  if (!st) return {};
  return out;
}

namespace {

// ---------------------------------------------------------------- screens

void agentList(Server& s, http::Request& r, http::Response& w) {
  PageData d;
  d["Title"] = "Agentes IA";
  render(s, w, r, "agent_list.html", std::move(d));
}

void agentListData(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  // 1. No session, no agents.
  if (!sess) return writeJSON(w, json::array());
  try {
    // 2. The active AI provider's label and model.
    auto p = loadPraluneRow(s, sess.get());
    const std::string vendor = p && !p->VendorLabel.empty() ? p->VendorLabel : "—";
    const std::string modelo = p ? trim(p->Model) : std::string();
    // 3. One row per agent, with its login user.
    json filas = json::array();
    db::DB auth = baseDeAutenticacion(s, r);
    for (const auto& a : loadAIAgents(s, sess.get())) {
      std::string usuario;
      if (auth)
        if (auto v = auth->scalar("SELECT username FROM user_login WHERE user_id = ? LIMIT 1", {a.UserID}); v && *v)
          usuario = (**v).text();
      filas.push_back(json{{"id", a.ID},
                           {"name", a.Name},
                           {"username", usuario},
                           {"role", a.RoleName},
                           {"vendor", vendor},
                           {"model", modelo},
                           {"operator", a.OperatorEnabled == 1},
                           {"enabled", a.Enabled == 1},
                           {"max_steps", a.MaxSteps},
                           {"max_rows", a.MaxRows}});
    }
    // 4. Answer the rows.
    writeJSON(w, json{{"data", filas}});
  } catch (const std::exception& e) {
    KLOG("agentListData panic: {}", e.what());
    writeJSON(w, json::array());
  }
}

void agentForm(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  PageData d;
  d["Title"] = "Añadir Agente IA";
  json roles = json::array();
  if (db::DB auth = baseDeAutenticacion(s, r))
    for (const auto& o : rolesDeControl(*auth)) roles.push_back(json{{"ID", o.ID}, {"Name", o.Name}});
  d["Roles"] = roles;
  auto prov = aiProveedorActivoParaAgentes(s, sess.get());
  d["ProveedorOK"] = prov.encontrado;
  d["ProveedorID"] = prov.proveedor.ID;
  d["ProveedorEtiqueta"] = prov.etiqueta;
  d["RolElegido"] = 0;
  if (const std::int64_t id = idDeRuta(r); id > 0)
    if (auto a = agentePorID(s, sess.get(), id)) {
      d["Title"] = "Editar Agente IA";
      d["RolElegido"] = a->RoleID;
      d["Agent"] = json{{"ID", a->ID},           {"Name", a->Name},         {"RoleID", a->RoleID},
                        {"OperatorEnabled", a->OperatorEnabled}, {"MaxSteps", a->MaxSteps},
                        {"MaxRows", a->MaxRows}, {"Enabled", a->Enabled}};
    }
  render(s, w, r, "agent_form.html", std::move(d));
}

void agentSave(Server& s, http::Request& r, http::Response& w) {
  // Read the form (an edit starts from the stored agent).
  if (auto st = r.parseForm(); !st || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  auto sess = sessionFromRequest(s, r);
  // An edit starts from the stored agent: a field the form leaves out keeps
  // its value, so a partial post never resets the rest.
  std::optional<ai::aiAgent> previo;
  if (const std::string idTexto = trim(r.formValue("id")); !idTexto.empty()) {
    const std::int64_t id = enteroDeTexto(idTexto);
    if (id > 0) previo = agentePorID(s, sess.get(), id);
    if (!previo) return jsonError(w, "Agente no encontrado", 404);
  }
  auto v = [&r, &previo](const char* k) -> std::string {
    if (!previo || r.form().has(k)) return r.formValue(k);
    const ai::aiAgent& a = *previo;
    const std::string_view c = k;
    if (c == "name") return a.Name;
    if (c == "role_id") return std::to_string(a.RoleID);
    if (c == "operator_enabled") return std::to_string(a.OperatorEnabled);
    if (c == "enabled") return std::to_string(a.Enabled);
    if (c == "max_steps") return std::to_string(a.MaxSteps);
    if (c == "max_rows") return std::to_string(a.MaxRows);
    return {};
  };
  // The name, required and at most 80 characters.
  const std::string nombre = trim(v("name"));
  if (nombre.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  const std::size_t caracteres = contarCaracteres(nombre);
  if (caracteres > 80) return jsonError(w, "El nombre del agente admite hasta 80 caracteres", 400);
  // The role, required.
  const std::int64_t rolID = enteroDeTexto(v("role_id"));
  if (rolID < 1) return jsonError(w, "El rol es obligatorio", 400);
  // An active AI provider is required.
  auto prov = loadPraluneRow(s, sess.get());
  if (!prov)
    return jsonError(w, "No hay proveedor de IA activo: actívelo en Configuración IA antes de crear agentes.", 400);
  auto auth = baseDeAutenticacion(s, r);
  if (!auth) return jsonErrorDe(w, auth.error());
  // The role must exist.
  auto rol = auth->scalar("SELECT COUNT(*) FROM sec_role WHERE id = ?", {rolID});
  if (!rol) return jsonErrorDe(w, rol.error());
  if (!*rol || (**rol).integer() == 0) return jsonError(w, "Rol no encontrado", 404);
  // Flags and limits, each within its range.
  const int operador = v("operator_enabled") == "1" ? 1 : 0;
  const int activo = v("enabled") == "0" ? 0 : 1;
  const int pasos = enteroEnRango(v("max_steps"), 1, 40, 8);
  const int filas = enteroEnRango(v("max_rows"), 1, 500, 200);
  const bool traeDept = r.form().has("department"), traePrompt = r.form().has("config_prompt");
  const std::string dept = lowerAscii(trim(v("department")));
  if (!dept.empty() && !ai::aiDeptEsValido(dept))
    return jsonError(w, "Departamento desconocido: " + dept, 400);
  const db::Value prompt = ai::nullableTexto(v("config_prompt"));
  const std::string creador = sess && !sess->UserID.empty() ? sess->UserID : "1";
  const std::string ahora = now(s);

  // An edit.
  if (const std::string idTexto = trim(v("id")); !idTexto.empty()) {
    const std::int64_t id = enteroDeTexto(idTexto);
    const auto& a = previo;
    // The agent form sends neither the department nor the personal prompt
    // (the user screens set them): a post without them keeps what is stored,
    // so a save from here never widens or narrows the agent's data scope.
    auto up = auth->exec(
        "UPDATE ai_agent SET name = ?, provider_id = ?, model_override = '', role_id = ?, operator_enabled = ?, "
        "max_steps = ?, max_rows = ?, enabled = ?, department = ?, config_prompt = ?, config_prompt_at = ? WHERE id = ?",
        {nombre, prov->ID, rolID, operador, pasos, filas, activo, traeDept ? dept : a->Department,
         traePrompt ? prompt : (a->ConfigPrompt.empty() ? db::Value(nullptr) : db::Value(a->ConfigPrompt)), ahora, id});
    if (!up) return jsonErrorDe(w, up.error());
    (void)auth->exec("UPDATE sec_userrole SET roleid = ? WHERE user_id = ?", {rolID, a->UserID});
    aiAudit(s, sess.get(), creador, "update", "ai_agents", "ai_agent", std::to_string(id), audit::ValorAuditoria{},
            audit::ValorAuditoria(json{{"name", nombre},
                                       {"role_id", rolID},
                                       {"department", traeDept ? dept : a->Department},
                                       {"operator", operador == 1}}));
    return writeJSON(w, json{{"status", 1}, {"msg", "Agente actualizado"}, {"id", id}});
  }

  // A new agent and its user.
  // A free login name for the agent.
  const std::string base = "agente." + ai::aiSlug(nombre);
  std::string login;
  for (int n = 1; n <= 99 && login.empty(); ++n) {
    const std::string candidato = n == 1 ? base : base + "." + std::to_string(n);
    auto ya = auth->scalar("SELECT COUNT(*) FROM user_login WHERE username = ?", {candidato});
    if (!ya) return jsonErrorDe(w, ya.error());
    if (!*ya || (**ya).integer() == 0) login = candidato;
  }
  if (login.empty())
    return jsonError(w, "Ya hay 99 agentes con ese nombre: elija otro nombre para el agente.", 409);
  // A password nobody knows; the login row cannot sign in anyway.
  auto secreto = ai::aiRandomSecret(24);
  if (!secreto) return jsonErrorDe(w, secreto.error());
  auto hash = hashPassword(*secreto);
  if (!hash) return jsonErrorDe(w, hash.error());
  // One transaction: a failure leaves no part of the agent behind.
  auto tx = abrirTxReal(auth);
  if (!tx) return jsonErrorDe(w, tx.error());
  // Its person, login and role rows.
  std::int64_t idRol = 1;
  if (auto m = tx->scalar("SELECT MAX(id) FROM sec_userrole"); m && *m) idRol = (**m).integer() + 1;
  auto ins = tx->exec("INSERT INTO users (user_id, first_name, last_name, status) VALUES (?, ?, '', 1)",
                      {generator(6), nombre});
  if (!ins) return jsonErrorDe(w, ins.error());
  const std::string userID = std::to_string(ins->lastInsertId);
  (void)tx->exec("UPDATE users SET user_id = ? WHERE id = ?", {userID, ins->lastInsertId});
  if (auto st = tx->exec("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES (?, ?, ?, 2, 0)",
                         {userID, login, *hash});
      !st)
    return jsonErrorDe(w, st.error());
  if (auto st = tx->exec("INSERT INTO sec_userrole (id, user_id, roleid, createby, createdate) VALUES (?, ?, ?, ?, ?)",
                         {idRol, userID, rolID, creador, ahora});
      !st)
    return jsonErrorDe(w, st.error());
  if (auto st = tx->exec(
          "INSERT INTO ai_agent (name, user_id, provider_id, model_override, role_id, operator_enabled, max_steps, "
          "max_rows, enabled, created_by, department, config_prompt, config_prompt_at) "
          "VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {nombre, userID, prov->ID, rolID, operador, pasos, filas, activo, creador, dept, prompt, ahora});
      !st)
    return jsonErrorDe(w, st.error());
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  aiAudit(s, sess.get(), creador, "create", "ai_agents", "ai_agent", login, audit::ValorAuditoria{},
          audit::ValorAuditoria(json{{"name", nombre}, {"role_id", rolID}, {"provider_id", prov->ID}}));
  // Answer with the login name.
  writeJSON(w, json{{"status", 1}, {"msg", "Agente creado"}, {"username", login}});
}

void agentDelete(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  // The agent id from the path.
  const std::int64_t id = idDeRuta(r);
  if (id <= 0) return jsonError(w, "Identificador inválido", 400);
  // The agent must exist.
  auto a = agentePorID(s, sess.get(), id);
  if (!a) return jsonError(w, "Agente no encontrado", 404);
  auto auth = baseDeAutenticacion(s, r);
  if (!auth) return jsonErrorDe(w, auth.error());
  // Remove its role, login and agent rows in one transaction.
  auto tx = abrirTxReal(auth);
  if (!tx) return jsonErrorDe(w, tx.error());
  (void)tx->exec("DELETE FROM sec_userrole WHERE user_id = ?", {a->UserID});
  (void)tx->exec("DELETE FROM user_login WHERE user_id = ?", {a->UserID});
  if (auto st = tx->exec("DELETE FROM users WHERE user_id = ?", {a->UserID}); !st)
    return jsonErrorDe(w, st.error());
  if (auto st = tx->exec("DELETE FROM ai_agent WHERE id = ?", {id}); !st) return jsonErrorDe(w, st.error());
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error());
  aiAudit(s, sess.get(), sess && !sess->UserID.empty() ? sess->UserID : "1", "delete", "ai_agents", "ai_agent",
          std::to_string(id), audit::ValorAuditoria(json{{"name", a->Name}}), audit::ValorAuditoria{});
  // Answer and go back to the list.
  writeJSON(w, json{{"status", 1}, {"msg", "Agente eliminado"}, {"redirect", saveRedirect(r, "/ai/agents")}});
}

void aiCatalogView(Server& s, http::Request& r, http::Response& w) {
  PageData d;
  d["Title"] = "Mapa de Base de Datos";
  render(s, w, r, "ai_catalog.html", std::move(d));
}

void aiCatalogData(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  writeJSON(w, json{{"map", aiSchemaMapDepartamento(s, sess.get(), "it")}});
}

}  // namespace

void registerAIAgentRoutes(Server& s) {
  ruta(s, "GET /ai/agents", agentList);
  ruta(s, "GET /ai/agents/data", agentListData);
  ruta(s, "GET /ai/agents/add", agentForm);
  ruta(s, "GET /ai/agents/edit/{id}", agentForm);
  ruta(s, "POST /ai/agents/save", agentSave);
  ruta(s, "POST /ai/agents/delete/{id}", agentDelete);
  ruta(s, "GET /ai/catalog", aiCatalogView);
  ruta(s, "GET /ai/catalog/data", aiCatalogData);
}

}  // namespace kovra::web

// The AI side bound to sessions. Invariant: a refusal of the role gate or a
// failure to read roles can only narrow what an agent may do; nothing here
// widens a right on an error.
#include "interfaces/web/ai/ai.h"

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "services/ai/catalogo.h"

namespace kovra::web {

// ---------------------------------------------------------------- role gate

bool aiRoleGate::allows(std::string_view directory, std::string_view action) const {
  auto it = rights.find(std::string(directory));
  return it != rights.end() && it->second.count(std::string(action)) > 0;
}

namespace {

// The first table of the tool that the role's screens do not show ("*" when
// it reads none at all); empty when it may read them all.
std::string tablaFuera(const aiRoleGate& g, const aiCatalogEntry& e) {
  if (g.todasLasTablas) return {};
  for (const auto& t : e.TablasLeidas) {
    if (t == "*") {
      if (g.tablas.empty()) return t;
    } else if (!g.tablas.contains(t)) {
      return t;
    }
  }
  return {};
}

}  // namespace

bool aiRoleGate::allowsTool(const aiCatalogEntry& e) const {
  // 1-5.
  if (level == "admin" || level == "master") return true;
  if (!tablaFuera(*this, e).empty()) return false;
  if (e.PermModule.empty()) return true;
  const std::string accion = e.PermAction.empty() ? "read" : e.PermAction;
  if (level == "employee" && accion != "read") return false;
  return allows(e.PermModule, accion);
}

std::string aiRoleGate::explainPermission(const aiCatalogEntry& e) const {
  const std::string quien = level.empty() ? std::string("sin rol asignado") : "nivel " + level;
  if (const std::string t = tablaFuera(*this, e); !t.empty())
    return "permiso denegado: el rol del agente (" + quien + ") no " +
           (t == "*" ? std::string("lee ninguna tabla") : "lee '" + t + "'") +
           " en las pantallas que tiene. Se concede en Roles y vale igual para la interfaz y para la herramienta.";
  const std::string accion = e.PermAction.empty() ? "read" : e.PermAction;
  return "permiso denegado: el rol del agente (" + quien + ") no tiene '" + accion + "' en '" + e.PermModule +
         "'. Se concede en Roles y vale igual para la interfaz y para la herramienta.";
}

std::vector<db::DB> roleDBsForSession(Server& s, const SessionData* sess) {
  std::vector<db::DB> out;
  if (db::DB d = dbForSession(s, sess)) out.push_back(d);
  if (auto c = controlStore(s); c && *c && (out.empty() || out.front() != *c)) out.push_back(*c);
  return out;
}

aiRoleGate aiBuildRoleGate(Server& s, const SessionData* sess, const ai::aiAgent& agent) {
  aiRoleGate g;
  if (agent.UserID.empty()) return g;
  for (const auto& d : roleDBsForSession(s, sess)) {
    if (g.level.empty())
      if (auto l = loadUserRole(*d, agent.UserID)) g.level = *l;
    // Rights of every role of the user add up; a flag counts only as 1.
    (void)d->forEach(
        "SELECT sm.directory, rp.`create`, rp.`read`, rp.`update`, rp.`delete` FROM sec_userrole ur "
        "JOIN role_permission rp ON rp.role_id = ur.roleid JOIN sub_module sm ON sm.id = rp.fk_module_id "
        "WHERE ur.user_id = ? AND sm.status = 1",
        {agent.UserID}, [&](const db::Row& r) {
          const std::string dir = r[0].text();
          const char* acciones[] = {"create", "read", "update", "delete"};
          for (int i = 0; i < 4; ++i)
            if (!r[static_cast<std::size_t>(i + 1)].isNull() && r[static_cast<std::size_t>(i + 1)].integer() == 1)
              g.rights[dir].insert(acciones[i]);
          return true;
        });
  }
  // The tables its screens show, asked of the agent's user as a page would.
  SessionData quien = sess ? *sess : SessionData{};
  if (!sess) quien.TenantCode = activeTenantCode(s);
  const ai::AlcanceConsulta a = aiAlcanceDeSesion(s, &quien, {}, agent.UserID);
  g.todasLasTablas = a.todasLasTablas;
  g.tablas = a.tablasDelRol;
  return g;
}

// ---------------------------------------------------------------- agents and departments

std::vector<ai::aiAgent> loadAIAgents(Server& s, const SessionData* sess) {
  (void)sess;  // one authentication store in this build
  auto c = controlStore(s);
  if (!c || !*c) return {};
  return ai::loadAIAgentsEn(**c);
}

std::string aiTipoRolDeSesion(Server& s, const SessionData* sess) {
  if (!sess) return {};
  const auto dbs = roleDBsForSession(s, sess);
  // The session user's role: the first sec_userrole row of the user.
  std::int64_t rol = 0;
  for (const auto& d : dbs) {
    auto v = d->scalar("SELECT roleid FROM sec_userrole WHERE user_id = ? ORDER BY id LIMIT 1", {sess->UserID});
    if (v && *v) {
      rol = (*v)->integer();
      break;
    }
  }
  if (rol <= 0) return {};
  for (const auto& d : dbs) {
    auto v = d->scalar("SELECT type FROM sec_role WHERE id = ? LIMIT 1", {rol});
    if (v && *v) return trim((*v)->text());
  }
  return {};
}

std::string aiDeptDelEjecutor(Server& s, const SessionData* sess) {
  // No session: the IT department.
  if (!sess) return "it";
  if (sess->UserLevel == "agent" || sess->IsAgent)
    for (const auto& a : loadAIAgents(s, sess))
      if (a.UserID == sess->UserID) return ai::aiDeptDelAgente(a);
  // The user's role level in any of its databases.
  std::string nivel;
  for (const auto& d : roleDBsForSession(s, sess)) {
    if (auto l = loadUserRole(*d, sess->UserID); l && !l->empty()) {
      nivel = *l;
      break;
    }
  }
  if (nivel.empty()) nivel = sess->UserLevel;
  if (nivel == "master" || nivel == "admin") return "it";
  // The department of the role's type, else of its level.
  const std::string tipo = aiTipoRolDeSesion(s, sess);
  return ai::aiDeptDeRolNombre(tipo.empty() ? nivel : tipo);
}

ai::AlcanceConsulta aiAlcanceDeSesion(Server& s, const SessionData* sess, std::string_view dept,
                                      std::string_view userID) {
  ai::AlcanceConsulta a;
  a.departamento = dept.empty() ? aiDeptDelEjecutor(s, sess) : std::string(dept);
  if (!sess) return a;
  // The role asked about is the user's own, as the pages see it: the same
  // permission layer decides each screen.
  auto quien = std::make_shared<SessionData>(*sess);
  if (!userID.empty() && userID != sess->UserID) {
    quien->UserID = std::string(userID);
    quien->UserLevel.clear();
  }
  const std::shared_ptr<const SessionData> q = quien;
  {
    // The levels that open every screen need no screen asked.
    const http::Request r = requestForSession(s, q);
    if (db::DB d = dbFor(s, r)) {
      const std::string nivel = nivelDeSesion(s, r, d, *q);
      if (nivel == "master" || nivel == "admin") {
        a.todasLasTablas = true;
        return a;
      }
    }
  }
  std::map<std::string, bool> abre;
  std::size_t todas = 0;
  for (const auto& [tabla, pantallas] : ai::aiPantallasDeTabla()) {
    bool lee = false;
    for (const auto& p : pantallas) {
      auto it = abre.find(p);
      if (it == abre.end()) it = abre.emplace(p, puedeAbrirRuta(s, q, p)).first;
      if (it->second) {
        lee = true;
        break;
      }
    }
    if (lee) {
      a.tablasDelRol.insert(tabla);
      ++todas;
    }
  }
  a.todasLasTablas = todas == ai::aiPantallasDeTabla().size();
  return a;
}

void aiAudit(Server& s, const SessionData* sess, std::string_view userID, std::string_view action,
             std::string_view module, std::string_view table, std::string_view record,
             const audit::ValorAuditoria& oldValue, const audit::ValorAuditoria& newValue) {
  http::Request r = sess ? requestForSession(s, std::make_shared<const SessionData>(*sess))
                         : requestForTenant(s, activeTenantCode(s));
  appendAudit(s, &r, userID, "ia", action, module, table, record, oldValue, newValue);
}

// ---------------------------------------------------------------- schema maps

ai::EsquemaEmpresa obtenerEsquemaPara(Server& s, const SessionData* sess) {
  const std::string codigo = (sess && !sess->TenantCode.empty()) ? sess->TenantCode : activeTenantCode(s);
  return ai::obtenerEsquemaEmpresa(dbForSession(s, sess), codigo);
}

std::string aiEsquemaParaAgente(Server& s, const SessionData* sess, std::string_view dept) {
  return ai::aiEsquemaJSONCompact(ai::scopar(obtenerEsquemaPara(s, sess), ai::aiDeptNormalizar(dept)));
}

std::string aiEsquemaGlobalCompact(Server& s, const SessionData* sess) { return aiEsquemaParaAgente(s, sess, "it"); }

std::string aiSchemaMapDepartamento(Server& s, const SessionData* sess, std::string_view dept) {
  return ai::aiSchemaMapDepartamento(obtenerEsquemaPara(s, sess), dept);
}

std::string aiSchemaMapForModules(Server& s, const SessionData* sess, const std::vector<std::string>& claves) {
  return ai::aiSchemaMapForModules(obtenerEsquemaPara(s, sess), claves);
}

}  // namespace kovra::web

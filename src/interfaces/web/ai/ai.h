// The AI side of the web server: what other modules call to run report and
// AI statements under the right department, to ask whether an agent's role
// grants a tool, and to tell models about the company's tables. The SQL
// frontier itself and its runner are services (services/ai); this header
// binds them to sessions and companies.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/ai/agentes.h"
#include "services/ai/contrato.h"
#include "services/ai/esquema.h"

namespace kovra::audit {
class ValorAuditoria;
}

namespace kovra::web {

class Server;
struct SessionData;

// ---------------------------------------------------------------- tool contract

// What a tool does for an agent; bad input and business refusals go in the
// answer text (a JSON object with "error"), the error value is for the
// machinery. The journal may be absent.
using aiToolHandler = std::function<Result<std::string>(Server&, const SessionData&, const nlohmann::json& args,
                                                        ai::aiRunJournal* journal, ai::aiAgent agent)>;

struct aiCatalogEntry {
  std::string Name;
  std::string Description;
  nlohmann::json Parameters;  // JSON-schema object, built once
  ai::RiskLevel Risk;
  bool OperatorOnly = false;
  std::string PermModule;  // sub_module.directory; empty: no right needed
  std::string PermAction;  // create/read/update/delete; empty means read
  aiToolHandler Handler;   // empty for the rows without one
};

// ---------------------------------------------------------------- role gate

// The rights of one agent's user, built once per run or call and only read.
struct aiRoleGate {
  std::string level;  // master, admin, manager, employee, or empty
  std::map<std::string, std::set<std::string>> rights;  // directory -> actions

  bool allows(std::string_view directory, std::string_view action) const;
  bool allowsTool(const aiCatalogEntry& e) const;
  std::string explainPermission(const aiCatalogEntry& e) const;
};

// Where roles are looked up: the session's company database, then the
// control store when it is another one.
std::vector<db::DB> roleDBsForSession(Server& s, const SessionData* sess);
// Never fails: database errors leave fewer rights.
aiRoleGate aiBuildRoleGate(Server& s, const SessionData* sess, const ai::aiAgent& agent);

// ---------------------------------------------------------------- agents and departments

std::vector<ai::aiAgent> loadAIAgents(Server& s, const SessionData* sess);
// The AI department under which a session's reports run ("it" without one).
std::string aiDeptDelEjecutor(Server& s, const SessionData* sess);
// The type of the session user's role (sec_role.type), or "".
std::string aiTipoRolDeSesion(Server& s, const SessionData* sess);

// An audit-chain entry written for the AI side (client address "ia") in
// the session's company (the active one without a session).
void aiAudit(Server& s, const SessionData* sess, std::string_view userID, std::string_view action,
             std::string_view module, std::string_view table, std::string_view record,
             const audit::ValorAuditoria& oldValue, const audit::ValorAuditoria& newValue);

// ---------------------------------------------------------------- schema maps

ai::EsquemaEmpresa obtenerEsquemaPara(Server& s, const SessionData* sess);
std::string aiEsquemaParaAgente(Server& s, const SessionData* sess, std::string_view dept);
std::string aiEsquemaGlobalCompact(Server& s, const SessionData* sess);
std::string aiSchemaMapDepartamento(Server& s, const SessionData* sess, std::string_view dept);
std::string aiSchemaMapForModules(Server& s, const SessionData* sess, const std::vector<std::string>& claves);

}  // namespace kovra::web

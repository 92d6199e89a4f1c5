// The AI agents as the rest of the system reads them (an agent is a real
// user with a role; its record adds the AI department and limits), and two
// small helpers the whole system uses for idempotency keys and duplicate
// inserts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::ai {

struct aiAgent {
  std::int64_t ID = 0;
  std::string Name;
  std::string UserID;  // users.user_id of the agent's system user
  std::int64_t ProviderID = 0;
  std::string ModelOverride;  // always empty
  std::int64_t RoleID = 0;
  std::string RoleName;  // sec_role.type; empty when the role is gone
  int OperatorEnabled = 0;
  int MaxSteps = 0;
  int MaxRows = 0;
  int Enabled = 0;
  std::string CreatedBy;
  std::string CreatedAt;
  std::string Department;
  std::string ConfigPrompt;
  std::string ConfigPromptAt;
};

// Every agent, newest first; an empty list when they cannot be read.
std::vector<aiAgent> loadAIAgentsEn(db::Executor& db);
// The agent's own department when it is a valid code, else its role's.
std::string aiDeptDelAgente(const aiAgent& a);

// `n` bytes of the secure random source as 2n lower-case hex characters.
[[nodiscard]] Result<std::string> aiRandomSecret(int n);
// The login-name part of an agent's name: a-z and 0-9 kept, every run of
// anything else one "-", no "-" at either end, "ia" when nothing is left,
// at most 30 characters ("Agente de Cobranza Nº 2" → "agente-de-cobranza-n-2").
std::string aiSlug(std::string_view nombre);

// Lower-case hex SHA-256 of the text (64 characters).
std::string aiHashKey(std::string_view texto);
// Whether an error is a unique-key violation.
bool aiEsClaveDuplicada(const Error* e);

}  // namespace kovra::ai

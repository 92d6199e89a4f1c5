// The operation-template cache: when an agent has once worked out how to do
// a structured operation of a category (which voucher type, which accounts,
// how the lines look), the arguments of that call are kept as a template of
// the agent, and its system prompt lists them so the next request of the
// same category copies the pattern instead of reasoning it out again.
// Categories are deterministic (tool name plus a few normalised arguments);
// each agent keeps its 50 most recently used templates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"

namespace kovra::ai {

struct aiOpTemplate {
  std::int64_t ID = 0;
  std::int64_t CompanyID = 0;
  std::int64_t AgentID = 0;
  std::string Operation;
  std::string TemplateKey;
  nlohmann::json Pattern = nlohmann::json::object();
  std::vector<std::string> VarSchema;
  std::int64_t Usos = 0;
  bool NeedsHuman = false;
  std::string CreadoEn;
  std::string LastUsado;  // empty when never used
};

// Tool name -> the argument names that decide its category.
const std::map<std::string, std::vector<std::string>, std::less<>>& aiOpCategoryFields();
// The argument names treated as variable slots.
bool aiOpEsVariable(std::string_view nombre);

// An argument's plain text form: a number in its shortest general form
// (1, 2.5, 1e+06), a text as it is.
std::string aiOpTextoPlano(const nlohmann::json& v);
// The tool name, or "<tool>::<16 hex digits of SHA-1>" over the sorted
// "field=value" parts of the category fields present.
std::string aiOpCacheKey(std::string_view tool, const nlohmann::json& args);
// The pattern (the arguments as they are) and the sorted variable slots
// found anywhere in them.
std::pair<nlohmann::json, std::vector<std::string>> aiOpPatternFromArgs(std::string_view tool,
                                                                        const nlohmann::json& args);

// Database failures are ignored throughout: a failed read counts as not
// found, a failed write leaves the table as it was.
bool aiOpTemplateGet(db::Executor* db, std::int64_t agentID, std::string_view operation, std::string_view key,
                     aiOpTemplate* out);
void aiOpTemplateTouch(db::Executor* db, std::int64_t id);
void aiOpTemplatePut(db::Executor* db, const aiOpTemplate& t);
void aiOpTemplateLRUEvict(db::Executor* db, std::int64_t agentID);
std::vector<aiOpTemplate> aiOpTemplateListForAgent(db::Executor* db, std::int64_t agentID);
std::string aiOpTemplatePromptFragment(const std::vector<aiOpTemplate>& ts);

// After a successful tool call with the cache on: creates or refreshes the
// agent's template of the call's category and counts one use.
void aiOpTemplateCaptureEn(db::Executor* db, std::int64_t companyID, std::int64_t agentID, std::string_view tool,
                           const nlohmann::json& args);

}  // namespace kovra::ai

// What models are told about their work: the editable behaviour text of
// each AI department, the role paragraph and the database map block of an
// agent's system prompt, and where an agent's own texts go in it. Prompts
// are Spanish, built from fixed blocks in a fixed order, each opened by an
// upper-case heading; a block with nothing in it is left out with its
// heading.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::ai {

struct aiDepartmentPrompt {
  std::string Department, Label, Prompt, UpdatedBy, UpdatedAt;
};

// Every row plus the missing departments, sorted by code; the stored label
// of a known code is replaced by its own. Empty when the table cannot be
// read.
std::vector<aiDepartmentPrompt> listDepartmentPromptsEn(db::Executor& db);
// Updates the department's row (never creates one). Error for an unknown
// code: "departamento desconocido: <as sent>".
[[nodiscard]] Status saveDepartmentPromptEn(db::Executor& db, std::string_view dept, std::string_view prompt,
                                            std::string_view userID, std::string_view ahora);
// Known code -> trimmed prompt; empty when the table cannot be read.
std::map<std::string, std::string> loadDepartmentPromptsEn(db::Executor& db);
std::string departmentPromptForEn(db::Executor& db, std::string_view dept);

// The base rules, the role paragraph and, when the map is not empty, the
// map block with its dialect notes.
std::string aiSystemPrompt(std::string_view rol, std::string_view mapa, std::string_view base);
// The department behaviour and the agent's personal configuration blocks
// (either left out when empty).
std::string aiBloqueExtra(std::string_view etiquetaDept, std::string_view promptDept, std::string_view configPrompt);
// `extra` right before the map block, or at the end without one.
std::string insertAgentPrompt(std::string_view prompt, std::string_view extra);

// The trimmed text, or NULL when it is blank.
db::Value nullableTexto(std::string_view texto);

}  // namespace kovra::ai

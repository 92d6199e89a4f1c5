// The records every governed AI tool call passes around that need no web
// server: the risk levels, the verdict of a governance rule and the run
// journal in which write tools record what they did so a person can undo
// it. The catalogue entry and the handler type live with the web module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::ai {

// "read" < "draft" < "execute" < "critical". A critical tool is never run
// by an agent directly: it waits as a proposal for a person.
using RiskLevel = std::string;
inline const RiskLevel kRiesgoLectura = "read";
inline const RiskLevel kRiesgoBorrador = "draft";
inline const RiskLevel kRiesgoEjecucion = "execute";
inline const RiskLevel kRiesgoCritico = "critical";

// The verdict of a governance rule; a refusal is a value, not an error.
struct GovernanceDecision {
  bool Allowed = false;
  RiskLevel Risk;
  std::string Reason;  // Spanish, written for the model or the person
  std::string Rule;    // short rule name
  bool NeedsHuman = false;
  bool RequiereAprobacionPrevia = false;
};

// One undoable thing a write tool did.
struct aiJournalAction {
  std::string Kind;          // "kind": the undo action, such as draft_invoice
  nlohmann::json Params;     // "params": what the undo needs
  std::string At;            // "at": local "YYYY-MM-DD HH:MM:SS"
  // "reversed", once the run's undo took it back: when, and the
  // counter-vouchers it wrote; null while it stands.
  nlohmann::json Reversed;
};

// The journal of a task run or of one MCP call.
struct aiRunJournal {
  std::vector<aiJournalAction> Actions;  // "actions"
  bool NeedsHuman = false;               // "needs_human"
  std::int64_t runID = 0;                // not serialised
  std::int64_t taskID = 0;
  std::int64_t agentID = 0;
  std::string scope;  // idempotency scope set by whoever makes the journal

  // The scope, else "run:" and the run id.
  std::string idemScope() const;
  // Appends an action stamped with `at` (the caller's clock).
  void add(std::string kind, nlohmann::json params, std::string at);
  nlohmann::json toJSON() const;
};

// idemScope of a journal that may be absent ("" without one).
std::string idemScope(const aiRunJournal* j);

}  // namespace kovra::ai

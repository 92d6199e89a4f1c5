// AI usage metering: one row per model call in ai_usage, failed calls
// included, holding counters only (never a prompt or an answer), and the
// summaries of a window of days that the settings page and the monthly
// cost voucher read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"

namespace kovra::ai {

// The facts of one call.
struct aiUsoLlamada {
  std::int64_t ProviderID = 0;
  std::string Vendor;
  std::string Model;
  std::int64_t AgentID = 0;
  std::string AgentName;
  std::string Source;  // "informe" (analyst page) or "agente" (task runs)
  std::int64_t PromptTokens = 0;
  std::int64_t CompletionTokens = 0;
  bool OK = false;
};

// US dollars by the price table of vendor "openai"; 0 for anything else.
double aiEstimatedCost(std::string_view vendor, std::string_view model, std::int64_t prompt, std::int64_t completion);

// The active company's code as a positive base-10 integer, else 0
// ("default" gives 0).
std::int64_t aiCompanyIDDeCodigo(std::string_view codigo);

// Appends the row. Never fails its caller: without a database or a source
// nothing is written, and a failed insert is ignored. `fechaHora` is the
// local "YYYY-MM-DD HH:MM:SS" of the call.
void recordAIUsage(db::Executor* db, std::int64_t companyID, const aiUsoLlamada& u, std::string_view fechaHora);

struct aiUsageDay {
  std::string Day;
  std::int64_t Requests = 0;
  std::int64_t TotalTokens = 0;
  double CostUSD = 0;
};
struct aiUsageProvider {
  std::string Vendor;
  std::string Label;
  std::int64_t Requests = 0;
  std::int64_t TotalTokens = 0;
  double CostUSD = 0;
};
struct aiUsageTotals {
  std::int64_t Requests = 0, PromptTokens = 0, CompletionToks = 0, TotalTokens = 0;
  double CostUSD = 0;
  std::vector<aiUsageDay> ByDay;
  std::vector<aiUsageProvider> ByProvider;
};

// The window runs from the date `dias` days before `hoy` ("YYYY-MM-DD") to
// today, both included; `dias` below 1 counts as 30. Read errors give zeros
// and empty lists.
aiUsageTotals aiUsageTotalsFor(db::Executor* db, int dias, std::string_view hoy);

}  // namespace kovra::ai

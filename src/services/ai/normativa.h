// The company's legal knowledge base for models: the tax, withholding and
// labour rules that apply to it, each with its period of validity and
// whether the administrator has checked it. Models must not quote rates or
// percentages from memory: they are told what is loaded, what is not
// verified, and that they must say so when nothing is loaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::ai {

// Topic code -> section title.
const std::map<std::string, std::string, std::less<>>& legalTopics();

struct LegalRule {
  std::int64_t ID = 0;
  std::string Topic, Title, Citation, Summary, EffectiveFrom, EffectiveTo;
  bool Verified = false;
};

// Creates the table and its index when missing (start-up).
[[nodiscard]] Status EnsureLegalSchema(const db::DB& db);
// The active rules in force on `fecha` ("YYYY-MM-DD"), of one topic when
// given; of several versions of a rule (topic and title) the latest start.
[[nodiscard]] Result<std::vector<LegalRule>> LoadLegalRules(db::Executor& db, std::string_view topic,
                                                            std::string_view fecha);
// The prompt text of those rules.
[[nodiscard]] Result<std::string> LegalSummaryFor(db::Executor& db, std::string_view topic, std::string_view fecha);
// Active, unverified rules in force on the date (every version counts); 0
// when the count cannot be read.
std::int64_t LegalUnverifiedCount(db::Executor& db, std::string_view fecha);
// Validates and inserts (ID 0) or updates one rule; gives its id.
[[nodiscard]] Result<std::int64_t> SaveLegalRule(db::Executor& db, LegalRule& rule, std::string_view ahora);

}  // namespace kovra::ai

// Company bootstrap at every start (identity row and the current financial
// year), the settings and counters written in the insert-or-update form, and
// the password rule and factory-password checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/configs/config.h"
#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

// Creates the company row '1' with `name` and `rif` when it is missing; an
// existing row keeps what users entered on the company screen.
[[nodiscard]] Status setCompanyIdentity(db::Executor& db, std::string_view name, std::string_view rif);

// Makes sure the current local calendar year has a financial_year row. A
// failed insert is only logged.
void ensureCurrentFinancialYear(db::Executor& db);

// fiscal_setting[key] = value (insert or update).
[[nodiscard]] Status upsertFiscalSetting(db::Executor& db, std::string_view key, std::string_view value);
// One official rate per date and currency; a second write replaces rate and
// source and keeps the creation time.
[[nodiscard]] Status upsertExchangeRate(db::Executor& db, std::string_view date, std::string_view currency,
                                        std::string_view source, double rate, std::string_view createdAt);
// Creates the fiscal series `code` inside the caller's transaction when it
// is missing; a concurrent creation of the same series is not an error.
[[nodiscard]] Status ensureFiscalSeries(db::Tx& tx, std::string_view code);

// Whether the database engine answers SELECT VERSION() (never on SQLite).
bool esMySQL(db::Executor* db);

// The password rule: at least 8 characters, at least one ASCII letter and
// one ASCII digit. Returns the Spanish refusal.
[[nodiscard]] Status validatePasswordStrength(std::string_view password);

// Changes a user's own password after checking the current one in any of
// the stored forms (bcrypt, salted MD5, plain MD5). The new password is not
// checked against the rule here.
[[nodiscard]] Status changeUserPassword(db::Executor& db, std::string_view username,
                                        std::string_view current, std::string_view nuevo);

// Whether the user still logs in with a factory password (the built-in one
// or the configured initial administrator password).
bool usaClaveDeFabrica(const configs::Config& cfg, db::Executor& db, std::string_view username);
// The same test on a stored hash, remembered per hash for the process.
bool fabricaDesdeHash(const configs::Config& cfg, std::string_view storedHash);
// The uncached test.
bool calculaFabrica(const configs::Config& cfg, std::string_view storedHash);

}  // namespace kovra::web

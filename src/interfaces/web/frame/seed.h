// The first-start seed: on a database without users, the administrator with
// its login and master role, the company, its web settings and financial
// year, the small settings tables, the module catalogue of the permission
// screens, the four system roles and the walk-in customer — all in one
// transaction, so a failure leaves the database as it was.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

// Does nothing when users already has a row. A blank user name means
// "admin"; a blank password means a random one, shown once on the console.
// `dialect` is accepted for the callers' sake and not used.
[[nodiscard]] Status InitializeAdminUser(db::Pool& db, std::string_view dialect, std::string_view username,
                                         std::string_view password);

// 16 characters from an alphabet without look-alikes (no l, o, I, O, 0, 1).
[[nodiscard]] Result<std::string> randomPassword();

}  // namespace kovra::web

// PROVISIONAL (not to be delivered): stands in for the fiscal module's
// identity checks until it reaches main.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include "infrastructure/persistence/db.h"
namespace kovra::web {
std::string NormalizeRIF(std::string_view s);
std::pair<bool, std::string> ValidateRIF(std::string_view s);
std::pair<bool, std::string> ValidateDocumento(std::string_view number, std::string_view type);
struct RifRegistrado { std::int64_t id = 0; std::string name; bool found = false; };
RifRegistrado rifRegistrado(db::Executor& q, std::string_view table, std::string_view idCol, std::string_view nameCol,
                            std::int64_t exclude, std::string_view rif);
}

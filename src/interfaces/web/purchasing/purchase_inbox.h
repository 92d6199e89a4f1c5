// The purchase inbox: supplier documents received (XML, PDF or photo),
// stored under the company's upload folder once per content, read as far as
// they can be, and offered as the prefill of a new purchase. Nothing here
// writes purchases, vouchers or stock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// The company key of the inbox rows and of the upload folder: the
// company_id of the first active company_information row, "1" when none.
std::string diCompanyID(db::Executor& db);

// Adds the prefill of the document named by the query's "inbox_id" to the
// new-purchase form's data (nothing when there is none, it is unknown or
// discarded).
void inboxParaFormulario(Server& s, http::Request& r, nlohmann::json& data);
// Marks the document loaded into the purchase; silent on every failure.
void inboxVincular(Server& s, http::Request& r, std::int64_t inboxID, std::int64_t purchaseID);

// "duplicate entry", "unique constraint" or "uniqueness violated" in the
// error's text, in any case.
bool inboxEsDuplicado(std::string_view errorText);

void registerPurchaseInboxRoutes(Server& s);

}  // namespace kovra::web

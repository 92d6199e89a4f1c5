// The chart of accounts screens: the tree page and its data, the save of a
// new sub-account or of an account's name and state, the delete of an
// unused detail account, and the two account lists of the voucher, ledger
// and bank forms.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET /account/coa, GET /account/coa/data, POST /account/coa/save,
// POST /account/coa/delete/{id}, GET /account/heads,
// GET /account/heads-transactions.
void coaTree(Server& s, http::Request& r, http::Response& w);
void coaData(Server& s, http::Request& r, http::Response& w);
void coaSave(Server& s, http::Request& r, http::Response& w);
void coaDelete(Server& s, http::Request& r, http::Response& w);
void headsDropdown(Server& s, http::Request& r, http::Response& w);
void headsTransactions(Server& s, http::Request& r, http::Response& w);

// The accounts a voucher line may name (transactionalHeads on the request's
// company), as the forms and the dropdown take them: [{id, name, type}];
// empty without a company database.
nlohmann::json cuentasHojaJSON(Server& s, const http::Request& r);

}  // namespace kovra::web

// The customer screens: the master records with their receivable accounts,
// the list and its balances, the ledger of the customer's own account, the
// opening balance and the look-up of the invoice form and the till.
#pragma once

#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET /customer/list, any /customer/list/data, GET /customer/add,
// GET /customer/edit/{id}, POST /customer/save, POST /customer/delete/{id},
// POST /customer/quick, GET /customer/credit, GET /customer/paid.
void customerList(Server& s, http::Request& r, http::Response& w);
void customerListData(Server& s, http::Request& r, http::Response& w);
void customerForm(Server& s, http::Request& r, http::Response& w);
void customerSave(Server& s, http::Request& r, http::Response& w);
void customerDelete(Server& s, http::Request& r, http::Response& w);
void customerQuickCreate(Server& s, http::Request& r, http::Response& w);
void customerCreditList(Server& s, http::Request& r, http::Response& w);
void customerPaidList(Server& s, http::Request& r, http::Response& w);

// GET /customer/ledger, GET /customer/ledger/{id}, GET
// /customer/ledger/{id}/data, POST /customer/previous-balance/{id},
// GET /customer/search.
void customerLedgerList(Server& s, http::Request& r, http::Response& w);
void customerLedger(Server& s, http::Request& r, http::Response& w);
void customerLedgerData(Server& s, http::Request& r, http::Response& w);
void customerPreviousBalance(Server& s, http::Request& r, http::Response& w);
void customerSearch(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

// The supplier screens: the master records with their payable accounts,
// the list with purchase and ledger figures, the two look-ups of the
// purchasing screens, the ledger of the supplier's own account beside its
// purchase totals, and the opening balance.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// GET /supplier/list, any /supplier/list/data, GET /supplier/add,
// GET /supplier/edit/{id}, POST /supplier/save, POST /supplier/delete/{id},
// GET /supplier/search, GET /supplier/dropdown.
void supplierList(Server& s, http::Request& r, http::Response& w);
void supplierListData(Server& s, http::Request& r, http::Response& w);
void supplierForm(Server& s, http::Request& r, http::Response& w);
void supplierSave(Server& s, http::Request& r, http::Response& w);
void supplierDelete(Server& s, http::Request& r, http::Response& w);
void supplierSearch(Server& s, http::Request& r, http::Response& w);
void supplierDropdown(Server& s, http::Request& r, http::Response& w);

// GET /supplier/ledger, GET /supplier/ledger/{id}, GET
// /supplier/ledger/{id}/data, POST /supplier/previous-balance/{id}.
void supplierLedgerList(Server& s, http::Request& r, http::Response& w);
void supplierLedger(Server& s, http::Request& r, http::Response& w);
void supplierLedgerData(Server& s, http::Request& r, http::Response& w);
void supplierPreviousBalance(Server& s, http::Request& r, http::Response& w);

// The sums of the supplier's purchases as "%.2f" texts under "Compras",
// "Pagado" and "PorPagar"; zeros when there are none or they cannot be read.
std::map<std::string, std::string> supplierDocumentTotals(db::Executor& db, std::int64_t supplierID);

// One approved movement of a supplier's account; the running balance is
// credits minus debits (what is owed).
struct supplierLedgerRow {
  std::string Date;  // year-month-day
  std::string VNo, VType, Narration;
  double Debit = 0, Credit = 0, Balance = 0;
};
struct MovimientosProveedor {
  std::vector<supplierLedgerRow> rows;
  double totalDebit = 0, totalCredit = 0;
};
[[nodiscard]] Result<MovimientosProveedor> supplierLedgerMovements(db::Executor& db, std::int64_t account,
                                                                  std::string_view from, std::string_view to);

// POST /supplier/quick: a supplier created from the purchase form (with
// the supplier routes).
void supplierQuickCreate(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

// Month close and reopen: the review of a month (balances, pending
// vouchers, invoices without postings, unnamed accounts, withholdings), the
// close when nothing blocks, the reopen with its reason, the history, and
// the screen "Cierre de períodos" over them. Closing writes only the
// month's row of acc_period_close and an audit entry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Tx;
}

namespace kovra::web {

class Server;

struct PeriodValidation {
  std::string Code, Label, Problem;
  bool Blocking = false;
};

struct PeriodSummaryData {
  long long vouchers = 0, pendientes = 0;
  double total_debit = 0, total_credit = 0, difference = 0, sales = 0, purchases = 0;
};

struct PeriodCheckResult {
  std::string Period, Status;
  std::vector<PeriodValidation> Validations;
  int Blocking = 0, Warnings = 0;
  bool CanClose = false;
  PeriodSummaryData Summary;
};

struct PeriodStatus {
  std::string Period, Status, ClosedAt, ClosedBy, ReopenedAt, ReopenedBy;
  // The people behind ClosedBy and ReopenedBy as the screen names them.
  std::string ClosedByName, ReopenedByName;
  long long Vouchers = 0;
  double TotalDebit = 0, TotalCredit = 0;
};

[[nodiscard]] Result<PeriodSummaryData> PeriodSummary(Server& s, const http::Request& r, std::string_view periodo);
[[nodiscard]] Result<PeriodCheckResult> CheckPeriod(Server& s, const http::Request& r, std::string_view periodo);
[[nodiscard]] Status ClosePeriod(Server& s, const http::Request& r, std::string_view periodo, std::string_view usuario);
[[nodiscard]] Status escribirCierreAtomico(db::Tx& tx, std::string_view periodo, std::string_view cuando,
                                           std::string_view usuario);
[[nodiscard]] Status ReopenPeriod(Server& s, const http::Request& r, std::string_view periodo, std::string_view usuario,
                                  std::string_view motivo);
[[nodiscard]] Result<std::vector<PeriodStatus>> PeriodsList(Server& s, const http::Request& r, int limite);

// The current local month by the server's clock, as a key ("202406").
std::string currentPeriod(const Server& s);

// GET /accounting/periods, /accounting/periods/data, /accounting/periods/check,
// POST /accounting/periods/close, /accounting/periods/reopen.
void periodList(Server& s, http::Request& r, http::Response& w);
void periodListData(Server& s, http::Request& r, http::Response& w);
void periodCheck(Server& s, http::Request& r, http::Response& w);
void periodClose(Server& s, http::Request& r, http::Response& w);
void periodReopen(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

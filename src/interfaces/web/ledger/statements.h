// Ledgers and financial statements: the general ledger of one account, the
// trial balance, the profit and loss statement and the balance sheet. All of
// them are summed from the approved ledger transactions at request time,
// inside one read transaction, so a report never mixes two states of the
// books; the income statement and the balance sheet take whole months from
// the monthly sums the ledger keeps, so they cost the months asked for, not
// every row ever posted. The trial balance and the statements count leaf accounts only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::db {
class Executor;
}

namespace kovra::web {

class Server;

struct FilaComprobacion {
  std::int64_t HeadCode = 0;
  std::string HeadName;
  double Debit = 0, Credit = 0;
};
struct Comprobacion {
  std::vector<FilaComprobacion> filas;
  double totalDebito = 0, totalCredito = 0;
  bool cuadrado = true;
};
struct LineaEstado {
  std::int64_t HeadCode = 0;
  std::string HeadName;
  double Amount = 0;
};
struct Resultados {
  std::vector<LineaEstado> ingresos, gastos;
  double totalIngresos = 0, totalGastos = 0, utilidad = 0;
};
struct BalanceGeneral {
  std::vector<LineaEstado> activos, pasivos, patrimonio;
  double totalActivos = 0, totalPasivoPatrimonio = 0;
};

// Where the statements take the approved movement of each account from: the
// monthly sums the ledger keeps (acc_transaction_month), with the ledger rows
// of a month the dates cut in two, or every ledger row of the dates. Both
// give the same figures; the second is the slow one the first is checked
// against.
enum class Origen { SumasMensuales, Libro };

// Dates are "YYYY-MM-DD", both ends included.
[[nodiscard]] Result<Comprobacion> balanceDeComprobacion(db::Executor& q, std::string_view desde,
                                                         std::string_view hasta,
                                                         Origen origen = Origen::SumasMensuales);
[[nodiscard]] Result<Resultados> estadoDeResultados(db::Executor& q, std::string_view desde, std::string_view hasta,
                                                    Origen origen = Origen::SumasMensuales);
[[nodiscard]] Result<BalanceGeneral> calcularBalanceGeneral(db::Executor& q, std::string_view fecha,
                                                            Origen origen = Origen::SumasMensuales);

// GET /account/ledger, /account/ledger/data, /account/trial-balance,
// /account/profit-loss (and /account/income-statement), /account/balance-sheet.
void generalLedger(Server& s, http::Request& r, http::Response& w);
void generalLedgerData(Server& s, http::Request& r, http::Response& w);
void trialBalance(Server& s, http::Request& r, http::Response& w);
void profitLoss(Server& s, http::Request& r, http::Response& w);
void balanceSheet(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

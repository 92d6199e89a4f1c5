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
// `gastos` holds every expense account; the cost of sales (accounts under
// 401) and the other expenses split it, for the gross margin an accountant
// reads before the expenses.
struct Resultados {
  std::vector<LineaEstado> ingresos, gastos;
  std::vector<LineaEstado> costoDeVentas, gastosOperativos;
  double totalIngresos = 0, totalGastos = 0, utilidad = 0;
  double totalCostoDeVentas = 0, totalGastosOperativos = 0, utilidadBruta = 0;
};
// `activos`, `pasivos` and `patrimonio` hold every line of each side; the
// current and non-current groups split the first two (non-current: accounts
// under 101 and 501, the default chart's long-term trees; every other
// account is current). A customer's account with a credit balance is owed to
// the customer: it is listed, positive, among the current liabilities and
// not as a negative asset, so both totals grow by it and still agree.
struct BalanceGeneral {
  std::vector<LineaEstado> activos, pasivos, patrimonio;
  std::vector<LineaEstado> activoCorriente, activoNoCorriente, pasivoCorriente, pasivoNoCorriente;
  double totalActivos = 0, totalPasivoPatrimonio = 0;
  double totalActivoCorriente = 0, totalActivoNoCorriente = 0, totalPasivoCorriente = 0, totalPasivoNoCorriente = 0;
  double totalPasivos = 0, totalPatrimonio = 0;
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

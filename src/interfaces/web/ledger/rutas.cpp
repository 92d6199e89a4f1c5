// The ledger's place in the system: its routes and its command executors,
// registered from the wiring's two ordered lists.
#include "interfaces/web/ledger/ledger.h"

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/ledger/account.h"
#include "interfaces/web/ledger/cache_contable.h"
#include "interfaces/web/ledger/coa_catalog.h"
#include "interfaces/web/ledger/conasev.h"
#include "interfaces/web/ledger/period_handlers.h"
#include "interfaces/web/ledger/statements.h"
#include "interfaces/web/ledger/voucher_extra.h"

namespace kovra::web {

void registerLedgerRoutes(Server& s) {
  if (!s.cacheContable) s.cacheContable = std::make_shared<CacheContable>();
  // The chart.
  ruta(s, "GET /account/coa", coaTree);
  ruta(s, "GET /account/coa/data", coaData);
  ruta(s, "POST /account/coa/save", coaSave);
  ruta(s, "POST /account/coa/delete/{id}", coaDelete);
  ruta(s, "GET /account/heads", headsDropdown);
  ruta(s, "GET /account/heads-transactions", headsTransactions);
  // The chart catalogue.
  ruta(s, "GET /account/coa/catalog", coaCatalogPage);
  ruta(s, "GET /account/coa/catalog/inspect", coaCatalogInspect);
  ruta(s, "POST /account/coa/catalog/apply-conasev", coaCatalogApply);
  ruta(s, "POST /account/coa/catalog/use-own", coaCatalogSetOwn);
  ruta(s, "GET /conasev/list", conasevList);
  ruta(s, "GET /conasev/data", conasevData);
  ruta(s, "POST /conasev/seed", conasevSeed);
  ruta(s, "GET /conasev/status", conasevStatus);
  // Ledgers and statements.
  ruta(s, "GET /account/ledger", generalLedger);
  ruta(s, "GET /account/ledger/data", generalLedgerData);
  ruta(s, "GET /account/trial-balance", trialBalance);
  ruta(s, "GET /account/profit-loss", profitLoss);
  ruta(s, "GET /account/income-statement", profitLoss);
  ruta(s, "GET /account/balance-sheet", balanceSheet);
  // Month close.
  ruta(s, "GET /accounting/periods", periodList);
  ruta(s, "GET /accounting/periods/data", periodListData);
  ruta(s, "GET /accounting/periods/check", periodCheck);
  ruta(s, "POST /accounting/periods/close", periodClose);
  ruta(s, "POST /accounting/periods/reopen", periodReopen);
  ruta(s, "GET /account/vouchers", voucherList);
  ruta(s, "/account/vouchers/data", voucherListData);
  ruta(s, "GET /account/voucher/new", voucherForm);
  ruta(s, "GET /account/voucher/new-multi", voucherMultiForm);
  rutaDeComando(s, "POST /account/voucher/save", voucherSave);
  ruta(s, "POST /account/voucher/approve/{vno}", voucherApprove);
  ruta(s, "POST /account/voucher/reverse/{vno}", voucherReverse);
  ruta(s, "POST /account/voucher/delete/{vno}", voucherDelete);
}

void registerLedgerCommands(Server& s) {
  comandoConSalida(s, "contabilidad.comprobante",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoComprobante(s, tx, e);
                   });
  comando(s, "contabilidad.aprobar", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarComandoAprobarVoucher(s, tx, e);
  });
  comando(s, "contabilidad.reversar", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarComandoReversarVoucher(s, tx, e);
  });
}

}  // namespace kovra::web

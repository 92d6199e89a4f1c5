// The order of the route groups is fixed: each module's registration slots
// in at its place in `kGrupos`, so the table reads as the list of modules.
#include "interfaces/web/wiring/modules.h"

#include "interfaces/web/addons/addons.h"
#include "interfaces/web/admin/guia.h"
#include "interfaces/web/ai/ai.h"
#include "interfaces/web/admin/menu_manager.h"
#include "interfaces/web/admin/permission_admin.h"
#include "interfaces/web/admin/settings_screens.h"
#include "interfaces/web/admin/users.h"
#include "interfaces/web/api/api.h"
#include "interfaces/web/audit/audit_screens.h"
#include "interfaces/web/backup/backup_screens.h"
#include "interfaces/web/backup/database_settings.h"
#include "interfaces/web/dashboard/dashboard.h"
#include "interfaces/web/banks/banks.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/crm/crm.h"
#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/tareas.h"
#include "interfaces/web/frame/viewpref.h"
#include "interfaces/web/integrations/integrations.h"
#include "interfaces/web/import/import.h"
#include "interfaces/web/hr/hr.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/notify/notify.h"
#include "interfaces/web/pos/pos.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/reports/reports.h"
#include "interfaces/web/sales/sales.h"

namespace kovra::web {

namespace {

constexpr Grupo kGrupos[] = {
    registerUserRoutes,
    registerViewPrefRoutes,
    registerLedgerRoutes,
    registerSettingRoutes,
    // The SQL-text backups live under /settings and follow its routes.
    registerBackupRoutes,
    registerDatabaseSettingsRoutes,
    registerAuditRoutes,
    aiTaskRunner,
    registerMenuManagerRoutes,
    registerGuiaRoutes,
    registerPermissionRoutes,
    registerFiscalSettingsRoutes,
    registerTasaRoutes,
    registerExchangeRoutes,
    registerLegalBooksRoutes,
    registerProductRoutes,
    registerPriceListRoutes,
    registerAlmacenRoutes,
    registerAdjustmentRoutes,
    registerKardexRoutes,
    registerInventoryControlRoutes,
    registerConsumoInternoRoutes,
    registerInventoryExpiryRoutes,
    registerCycleCountRoutes,
    registerReorderRoutes,
    registerInvoiceRoutes,
    registerCreditNoteRoutes,
    registerDebitNoteRoutes,
    registerServiceRoutes,
    registerQuotationRoutes,
    registerOrderRoutes,
    registerDeliveryOrderRoutes,
    registerReturnRoutes,
    registerCustomerRoutes,
    registerCustomerClassRoutes,
    registerSupplierRoutes,
    registerPurchaseRoutes,
    registerPurchaseInboxRoutes,
    registerEntradaRapidaRoutes,
    registerOCRRoutes,
    registerBankRoutes,
    startDigitalInvoiceRunner,
    registerDigitalInvoiceRoutes,
    registerDigitalDocRoutes,
    registerCarteraRoutes,
    registerPagarRoutes,
    registerFinanceMessageRoutes,
    registerNotifyChannelRoutes,
    registerPOSAPIRoutes,
    registerPOSSyncRoutes,
    registerPOSConnectRoutes,
    registerPOSAdminRoutes,
    registerCostRoutes,
    registerAssetsRoutes,
    registerUomRoutes,
    registerProductionRoutes,
    registerCostReportRoutes,
    registerFinanceAlertRoutes,
    registerSpidiRoutes,
    registerYummyRoutes,
    StartCasheaStatusPoller,
    registerCRMRoutes,
    registerRemarketingRoutes,
    registerImportRoutes,
    registerAPIRoutes,
    registerAPIPanelRoutes,
    registerAPIGenerica,
    registerAIRoutes,
    registerAIDepartmentRoutes,
    registerAIAgentRoutes,
    registerMCPRoutes,
    registerHRRoutes,
    registerPayrollRoutes,
    registerReportRoutes,
    registerReportEngineRoutes,
    registerAIReportRoutes,
    registerModuleRoutes,
    registerHomeRoutes,
    registerAIWriteRoutes,
    registerCostFlowRoutes,
    // The add-on host last: its routes must not take a core path, so every
    // core route is registered before it looks.
    addonsIniciar,
};

// The business commands, by module (the frame's own subsystems own none).
// Every executor registered here replays a save inside the write
// orchestrator's transaction.
constexpr Grupo kComandos[] = {
    registerLedgerCommands,
    registerInventoryCommands,
    registerCycleCountCommands,
    registerConsumoCommands,
    registerPurchasingCommands,
    registerSupplierCommands,
    registerInvoiceCommands,
    registerCustomerCommands,
    registerNoteCommands,
    registerServiceCommands,
    registerDeliveryOrderCommands,
    registerFiscalSeriesCommands,
    registerPOSCommands,
    registerBanksCommands,
    registerAIToolCommands,
    registerAICostCommands,
    registerCostingCommands,
    registerHRCommands,
};

}  // namespace

void registerRouteGroups(Server& s, const ModulosAdicionales& extra) {
  for (Grupo g : kGrupos) g(s);
  for (Grupo g : extra.rutas) g(s);
}

void registerCommandGroups(Server& s, const ModulosAdicionales& extra) {
  for (Grupo g : kComandos)
    if (g) g(s);
  for (Grupo g : extra.comandos) g(s);
}

}  // namespace kovra::web


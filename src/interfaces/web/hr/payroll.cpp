// Payroll runs: the pages under /hr/payroll and the run service under
// /payroll.
#include "interfaces/web/hr/hr.h"
#include "interfaces/web/hr/hr_interno.h"

namespace kovra::web {

void registerHRPayrollPageRoutes(Server&) {}
void registerPayrollRoutes(Server&) {}

}  // namespace kovra::web

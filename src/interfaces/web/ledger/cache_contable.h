// What the ledger keeps on the server between documents (Server::cacheContable,
// made when its routes are registered).
#pragma once

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/ledger/ledger.h"

namespace kovra::web {

struct CacheContable {
  ValorSellado<PredefineAccount> cuentas;
};

}  // namespace kovra::web

// The registration of each act's command, one per file that owns the act;
// registerBanksCommands (cobros.cpp) calls them all.
#pragma once

namespace kovra::web {

class Server;

// "pagar.deuda_servicio", "pagar.pago_cuenta", "pagar.pago_compra" (pagar.cpp).
void registerPagarCommands(Server& s);
// "cartera.anular_cobro" (cartera.cpp).
void registerCarteraCommands(Server& s);
// "bancos.movimiento" (bank.cpp).
void registerBankCommands(Server& s);

}  // namespace kovra::web

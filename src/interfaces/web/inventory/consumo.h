// Internal consumption inside the module: the form as the save reads it,
// its idempotency key and the transactional write the command runs. Other
// modules use the routes and the command, never these functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/inventory/escritura.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

class Server;

struct consumoRenglon {
  std::string ProductID;  // product code
  double Qty = 0;
};
struct consumoFormulario {
  std::string Date, Warehouse, Concept;
  std::int64_t CoaID = 0;  // 0: the company's supplies expense role
  std::vector<consumoRenglon> Lines;
};

// The save's form, checked (a blank date is `hoy`); a refusal carries its
// status and Spanish message.
[[nodiscard]] Result<consumoFormulario> leerConsumo(http::Request& r, std::string_view hoy);
// "consumo:" and the SHA-256 of an unambiguous encoding of the user and the
// form.
std::string claveIdempotenciaConsumo(std::string_view userID, const consumoFormulario& f);
// Writes a whole consumption in the caller's transaction under the company
// settings `empresa`: the header's id and its number ("CONS-12").
struct ConsumoRegistrado {
  std::int64_t id = 0;
  std::string numero;
};
[[nodiscard]] Result<ConsumoRegistrado> consumirTx(Server& s, const EmpresaDeComando& empresa, db::Tx& tx,
                                                   std::string_view userID, const consumoFormulario& f);
// The executor of "inventario.consumo": the header's id and the save's
// reply, {"status": 1, "msg", "consumption_no"}.
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoConsumo(Server& s, db::Tx& tx,
                                                                          const orchestrator::Entrada& e);

}  // namespace kovra::web

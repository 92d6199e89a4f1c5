// Inventory adjustments inside the module: the command parameters, the key
// of a save, the numbering and the transactional write that both commands
// run. Other modules use the commands, never these functions; the JSON API
// posts the save's form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/inventory/escritura.h"
#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

class Server;

// One line of an adjustment, as the form sends it and the command carries
// it (JSON keys are the field names). The reason travels only with the
// command; the tables have no column for it.
struct ajusteRenglon {
  std::string PID;   // product code
  std::string Type;  // "add" or "remove"
  double Qty = 0;
  std::string Batch, Expiry, Reason;
};

// A quantity in plain decimal notation with the fewest digits that read back
// as the same number, never an exponent (2, 2.5, 0.0001).
std::string cantidadTexto(double q);
// "ajuste:" and the SHA-256 of an unambiguous encoding of the user, date,
// warehouse, reference, note and every line's code, type, quantity, batch
// and expiry (not the reason).
std::string claveIdempotenciaAjuste(std::string_view userID, std::string_view date, std::string_view warehouse,
                                    std::string_view reference, std::string_view note,
                                    const std::vector<ajusteRenglon>& lines);
// The next adjustment number (counter "store_adjustment", never at or below
// the highest adjustment id) and its text "ADJ-<n>".
[[nodiscard]] Result<std::pair<std::int64_t, std::string>> reservarAjusteNoTx(db::Tx& tx);
// Writes a whole adjustment in the caller's transaction under the company
// settings `empresa`; the header's id. `date` is the date of the header, its
// movements and its vouchers.
[[nodiscard]] Result<std::int64_t> ajustar(Server& s, const EmpresaDeComando& empresa, db::Tx& tx,
                                           std::string_view createBy, std::int64_t numero, std::string_view adjNo,
                                           std::string_view date, std::string_view warehouse,
                                           std::string_view reference, std::string_view note,
                                           const std::vector<ajusteRenglon>& lines);
// The executors of "inventario.ajuste" and "inventario.ajuste.revertir":
// the header's id and the save's reply, {"status": 1, "msg", "adjustment_no"}.
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoAjuste(Server& s, db::Tx& tx,
                                                                         const orchestrator::Entrada& e);
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoAjusteRevertido(Server& s, db::Tx& tx,
                                                                                  const orchestrator::Entrada& e);

}  // namespace kovra::web

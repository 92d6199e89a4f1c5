// The pure pieces of the receivables, payables and notice tools: the limit
// and include-closed readings, the scopes one scan request covers, the
// reminder built for a customer without a stored alert, the voucher list of
// a withholding summary and the reference key of a payment reminder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/finance/finance.h"
#include "lib/core/error.h"
#include "services/notify/notify.h"

namespace kovra::web {

// 0 or less (or not a number): 25; above 200: 200; else truncated.
int aiLimiteAlertas(double pedido);
// "1", or "true" in any letter case.
bool aiIncluirCerradas(std::string_view texto);
// "cxc", "cxp" or "ope" alone; empty, "both", "ambos" or "todos": cxc then
// cxp (any letter case, blanks around); anything else is refused.
[[nodiscard]] Result<std::vector<std::string>> aiAlcancesEscaneo(std::string_view scope);
// The alert object of a reminder about a customer's open invoices (id 0).
[[nodiscard]] Result<nlohmann::json> aiAlertaParaCliente(std::int64_t clienteID, const notify::finContacto& contacto,
                                                         const std::vector<finFacturaAbierta>& abiertas);
// "\n\nComprobantes incluidos:\n" and one line per voucher; "" for none.
std::string aiDetalleComprobantes(const nlohmann::json& comprobantes);
// "ref:" + external ref; else the alert id; else "customer:<id>:<today>".
std::string aiReferenciaCobro(std::string_view externalRef, std::int64_t alertaID, std::int64_t clienteID,
                              std::string_view hoy);

}  // namespace kovra::web

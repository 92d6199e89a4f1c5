// The collection command "cartera.cobro": its parameters, its idempotency
// key, its executor, and the routes of the receivables panel, the open
// invoices of a customer and the collection itself.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"
#include "services/orchestrator/entrada.h"

namespace kovra::db {
class Tx;
}

namespace kovra::web {

class Server;

// "cartera.cobro:" + hex SHA-256 of the user id ("1" when empty), "|" and
// the form encoded with its keys in order.
std::string claveComandoCobro(std::string_view userID, const http::Values& form);

// Reads the form (packed by the frame's formularioComandoJSON) with the
// collection's one reader and records it with the command's transaction; a
// refusal is an ErrorValidacion with its status, so the orchestrator rolls
// everything back. Its output is POST /cartera/cobrar's answer.
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoCarteraCobro(Server& s, db::Tx& tx,
                                                                               const orchestrator::Entrada& e);

// POST /cartera/save and /cartera/collect: the same command, answered with
// its first collection row and its voucher.
void carteraGuardarCobro(Server& s, http::Request& r, http::Response& w);

// GET /cartera/por-cobrar, GET /cartera/facturas/{customer_id}, POST /cartera/cobrar.
void registerCobroRoutes(Server& s);

}  // namespace kovra::web

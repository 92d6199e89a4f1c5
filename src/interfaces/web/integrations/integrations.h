// Outside integrations: the buy-now-pay-later status poller (Cashea
// sessions and their instalments), the payment-link agent client (SPIDI,
// its payment log and routes) and the delivery-platform gateway (Yummy:
// stock push, order relay and the public signed webhook with its event log).
// Keys and secrets of these services never reach a log, a reply or a page;
// an outside service is named in messages only by scheme://host:port.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"

namespace kovra::web {

class Server;

// --- buy-now-pay-later status poller ------------------------------------

// Starts the poller as a background loop of the server: one run at once,
// then one at every tick (30 s); the server's Close stops it, and waits for
// the runs in flight, before the database pool closes.
void StartCasheaStatusPoller(Server& s);
// One poll run (the loop calls it; tests call it directly). Checks start
// only while `parar` is not requested.
void pollAllCasheaSessions(Server& s, std::stop_token parar = {});
// The status a session's age gives: "active" under 14 whole days since it
// was opened, "completed" from then on.
std::string casheaEstadoPorEdad(std::chrono::system_clock::time_point creada,
                                std::chrono::system_clock::time_point ahora);
// The session status a status result maps to ("paid"/"completed" →
// "completed", "active"/"in_progress" → "active", "failed"/"failed_payment"
// → "failed", anything else "pending").
std::string casheaNuevoEstado(const nlohmann::json& resultado);
// Runs `fn(i)` for i in 0..n-1 in that order of start, at most `cupos` at
// once; returns when every started one has ended. No new one starts once
// `parar` is requested.
void correrConCupos(std::size_t n, std::size_t cupos, const std::function<void(std::size_t)>& fn,
                    std::stop_token parar = {});

// --- payment-link agent (SPIDI) -----------------------------------------

// POST /spidi/pagos/cobro-factura, GET /spidi/pagos/status, GET /spidi/status.
void registerSpidiRoutes(Server& s);

// --- delivery-platform gateway (Yummy) ----------------------------------

// POST /webhooks/yummy (public, signed), GET /yummy/status,
// POST /yummy/stock/sync, GET /yummy/orders.
void registerYummyRoutes(Server& s);
// Checks an inbound event's signature header ("t=<unix s>,v1=<hex>") over
// the body with the shared secret at `ahora`: the time within 300 s either
// way, the HMAC-SHA256 of "<t>.<body>" equal in constant time. The error is
// the Spanish reason.
[[nodiscard]] Status yummyVerificarFirma(std::string_view secreto, std::string_view cuerpo,
                                         std::string_view cabecera, std::chrono::system_clock::time_point ahora);
// An answer body as one JSON value: itself when it is valid JSON, else its
// text as a JSON string.
nlohmann::json cuerpoComoJSON(std::string_view cuerpo);

// --- shared -------------------------------------------------------------

// True when the error's text says a table is missing.
bool esErrorNoExisteTabla(const Error* e);
// "scheme://host:port" of an address (the default port written out), with
// no user, path, query or fragment: the only way a service is named in a
// message. "" when the address has no scheme or host.
std::string origenDe(std::string_view url);

}  // namespace kovra::web

// The offline till's synchronisation API: the API-key guard and what the
// sync handlers share (the key's company database, branch and bound
// terminal), the control-number text of a fiscal number, and the handlers
// of the fiscal-number blocks and of the offline sale.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// What the guard leaves on a request: the key's row and company.
struct ClaveSync {
  db::DB db;
  std::string tenant;
  std::int64_t keyID = 0;
  std::int64_t branch = 0;
  std::optional<std::string> terminal;  // the terminal the key is bound to
};
std::shared_ptr<const ClaveSync> claveSync(const http::Request& r);
// The company of the key, as the till's commands name it: the key's
// company, else the code of its database, else "default".
std::string empresaDeLaClave(Server& s, const ClaveSync& k);

// The API key a request carries: "X-API-Key", else "Authorization: Bearer
// …", else the query value "api_key"; trimmed; empty when none.
std::string extractPOSAPIKey(const http::Request& r);

// A key serves one till: checks the terminal a sync request names against
// the terminal its key is bound to, binding an unbound key to it. Answers
// the refusal itself and returns false (403 for another terminal, 409 for a
// terminal already bound to another key).
bool terminalDeLaClave(Server& s, const ClaveSync& k, std::string_view terminal, http::Response& w);

// Registers `pattern` behind the key guard (posSyncKeyMiddleware).
void rutaSync(Server& s, std::string_view pattern, void (*h)(Server&, http::Request&, http::Response&));

// controlNoDesde: the control prefix of series "FACT" ("00" when blank or
// unreadable), "-" and the number in at least 8 digits.
std::string controlNoDesde(db::Executor& q, std::int64_t n);

void reserveFiscalBlockHandler(Server& s, http::Request& r, http::Response& w);
void consumeFiscalNumberHandler(Server& s, http::Request& r, http::Response& w);
void getFiscalBlockStatusHandler(Server& s, http::Request& r, http::Response& w);
// The single writer's commands of the blocks: "pos.bloque.reservar" and
// "pos.bloque.consumir".
void registerFiscalBlockCommands(Server& s);
void handlePOSSyncSale(Server& s, http::Request& r, http::Response& w);

// GET /api/pos/ping and /api/pos/sync/shift/{open,close,status}.
void registerPOSShiftSyncRoutes(Server& s);

}  // namespace kovra::web

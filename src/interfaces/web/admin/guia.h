// The guided tour of demo (practice) companies: the demo flag of a company,
// the tour tables that the first request of a demo company prepares in its
// database from the built-in tour, each user's progress through the steps
// and the read-only checks some steps carry. The instructor, Dovu, is drawn
// by the browser script /static/js/dovu.js over the page it points at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// One step of a built-in tour; `dependeDe` names the step that must be done
// or skipped first by its position (0: none).
struct PasoGuia {
  int orden = 0;
  std::string url, selector, titulo, mensaje;
  int dependeDe = 0;
  std::string checkSQL, checkMsg;  // empty: none
};
struct TourGuia {
  std::string code, label, rol;
  std::vector<PasoGuia> pasos;
};
// The tours built into the program, in table order.
const std::vector<TourGuia>& toursIncorporados();

// Adds `is_demo` to `tenants` of the control store (errors ignored: after
// the first time the column exists).
void ensureDemoColumn(db::Executor& control);
// The demo flag of a company code, cached for 60 seconds.
bool tenantEsDemo(Server& s, std::string_view code);
// The demo flag of the company "default" (what the page renderer shows).
bool guiDemoFlag(Server& s);
// Forgets the cached flag of a code at once (after it is re-marked).
void olvidarDemo(std::string_view code);

// Creates the three tour tables and brings the built-in tours into them;
// repeatable: labels, roles and step texts go back to the built-in values,
// the users' progress is kept while its step exists.
[[nodiscard]] Status ensureGuiaTables(const db::DB& db);
// The steps of a tour in order, each with the user's progress, as the JSON
// objects the browser receives (the check query never leaves the server).
[[nodiscard]] Result<nlohmann::json> guiaPasosDelTour(db::Executor& db, std::int64_t tourID,
                                                      std::string_view userID);
// The id of the first step neither done, skipped nor hidden; 0 when none.
std::int64_t pasoActual(const nlohmann::json& pasos);
// The answer of GET /guia/active for a prepared database: the first active
// tour for `level` (or '*'), its steps and current step; {"active": false}
// when there is none. `tenant` goes into the answer.
[[nodiscard]] Result<nlohmann::json> guiaTourActivo(db::Executor& db, std::string_view level,
                                                    std::string_view userID, std::string_view tenant);
// Records "done", "hide" or "skip" for the user's step (any other action
// records nothing).
[[nodiscard]] Status guardarProgreso(db::Executor& db, std::string_view userID, std::int64_t pasoID,
                                     std::string_view action);
// Runs a step's check: (passed, message). Only a SELECT runs.
std::pair<bool, std::string> guiaEjecutarCheck(db::Executor& db, std::string_view query);

// Handlers (prefix /guia, any logged-in user).
void guiaActive(Server& s, http::Request& r, http::Response& w);
void guiaProgress(Server& s, http::Request& r, http::Response& w);
void guiaDemoEstado(Server& s, http::Request& r, http::Response& w);
void guiaDemoMarcar(Server& s, http::Request& r, http::Response& w);
void registerGuiaRoutes(Server& s);

}  // namespace kovra::web

// Helpers shared by the cost module's own files; not part of its contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "lib/core/error.h"

namespace kovra::http {
class Request;
class Response;
}  // namespace kovra::http

namespace kovra::web {
class Server;
}

namespace kovra::web {

// The POST guard of every cost route (the frame's guardiasDeFormulario):
// the form read and the session's anti-forgery token checked, or the
// refusal answered and false.
bool costGuardias(Server& s, http::Request& r, http::Response& w);

// The form integers of the cost routes. The strict one: blank answers 400
// "falta <campo>", a value that is not a decimal integer answers 400 naming
// it; nullopt after answering.
std::optional<std::int64_t> costEntero(http::Response& w, http::Request& r, std::string_view campo);
// The lenient one: missing, blank or unreadable gives 0 (an unticked box).
std::int64_t costEnteroForm(http::Request& r, std::string_view campo);

struct CostBreakdown;
struct CostEstadoPeriodo;
struct CostReceta;
struct CostRendimiento;
}

namespace kovra::web::costing {

// A breakdown and a month's state as the cost routes answer them.
nlohmann::ordered_json jsonDesglose(const CostBreakdown& b);
nlohmann::ordered_json jsonEstado(const CostEstadoPeriodo& e);
nlohmann::ordered_json jsonReceta(const CostReceta& c);
nlohmann::ordered_json jsonRendimiento(const CostRendimiento& c);
// The logged-in user's name; "" without a session.
std::string usuarioDe(Server& s, http::Request& r);

// {"msg": …, "redirect": … (when given), "status": 1}.
void responderGuardado(http::Response& w, std::string_view msg, std::optional<std::string> redirect);
// {"rows": [...], "status": 1}; never null rows.
void responderFilas(http::Response& w, nlohmann::ordered_json filas);
// The request's company database.
BaseEmpresa baseDe(Server& s, http::Request& r);
// `e` reworded as `texto`, its kind kept (a duplicate still answers 409).
Error errorDe(const Error& e, std::string texto);
// The product code names a product of the catalogue; else the refusal
// "el producto \"X\" no existe en el catálogo" (400).
[[nodiscard]] Status exigirProducto(db::Executor& db, std::string_view codigo);
// The labour grade exists; else the refusal (400) naming it.
[[nodiscard]] Status exigirGrado(db::Executor& db, std::string_view codigo);
// The cost month is not closed: the refusal (409) says to reopen it `para`
// what was asked ("recalcular", "cerrar la orden").
[[nodiscard]] Status exigirMesAbierto(db::Executor& db, std::string_view periodo, std::string_view para);

void registerConfigRoutes(Server& s);
void registerRecipeRoutes(Server& s);
void registerPeriodRoutes(Server& s);
void registerTimesheetRoutes(Server& s);
void registerFixedAssetRoutes(Server& s);
void registerHomeRoutes(Server& s);
// Projects, tasks and their billable hours.
void registroRutasHoras(Server& s);

// Handlers of the /cost route table, registered in its order.
void costGradesView(Server& s, http::Request& r, http::Response& w);
void costGradesGet(Server& s, http::Request& r, http::Response& w);
void costCentersView(Server& s, http::Request& r, http::Response& w);
void costCentersGet(Server& s, http::Request& r, http::Response& w);
void costListsGet(Server& s, http::Request& r, http::Response& w);
void costGradeSave(Server& s, http::Request& r, http::Response& w);
void costCenterSave(Server& s, http::Request& r, http::Response& w);
void costPriceSave(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web::costing

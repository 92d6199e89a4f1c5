// What the HR module's own files share: the permission guard every HR
// handler starts with, the user recorded in its audit entries, and small
// readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "interfaces/web/hr/hr.h"
#include "lib/core/dinero.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// True when the session holds the request's action (by its method) on one
// of `dirs`; otherwise answers 403 and returns false.
bool permisoHR(Server& s, http::Request& r, http::Response& w, std::initializer_list<std::string_view> dirs);
// The session's user id, "1" without one.
std::string usuarioHR(Server& s, http::Request& r);
// A whole decimal number, nothing else around it but blanks.
std::optional<std::int64_t> enteroEstricto(std::string_view t);
// An amount as text with two decimals, rounded to the cent first.
inline std::string dos(double v) { return dosDecimales(round2(v)); }
nlohmann::json tasaJSON(const TaxRate& t);
// A rate's base as people read it ("Salario mínimo", "Salario del período
// (tope 5 salarios mínimos)").
std::string baseDeTasaEnPalabras(std::string_view baseKind, double topeSM);

// The payroll pages under /hr/payroll.
void registerHRPayrollPageRoutes(Server& s);
// Departments and positions under /hr/department and /hr/position.
void registerHRListasRoutes(Server& s);

}  // namespace kovra::web

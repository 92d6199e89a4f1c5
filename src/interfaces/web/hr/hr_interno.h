// What the HR module's own files share: the permission guard every HR
// handler starts with, the user recorded in its audit entries, and small
// readers.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "interfaces/web/hr/hr.h"
#include "lib/core/dinero.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/entrada.h"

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

// The key of a payroll command (see nomina_comandos.cpp): the caller's
// Idempotency-Key, else the page's one-time value, else the run's state
// before the act when `estado` is given, else a fresh one; `prefijo` names
// the act and the run it is on, so one one-time value never answers for
// another run.
std::string claveDeNomina(Server& s, http::Request& r, std::string_view prefijo, std::string_view estado = {});
// Submits payroll command `comando` with `params` (and `envio`, what the
// submitter hands its executor in memory) to the company's single writer and
// waits for its answer.
[[nodiscard]] Result<orchestrator::Resultado> escribirNomina(Server& s, http::Request& r, std::string_view comando,
                                                             const nlohmann::json& params, std::string clave,
                                                             std::string_view accion, std::string registro = {},
                                                             std::any envio = {});
// The computation of `p` on the single writer: the run as the contract gave
// it back, or for a repeat as the first computation's kept reply says.
[[nodiscard]] Result<CorridaCalculada> calcularPorComando(Server& s, http::Request& r, const PedidoCorrida& p);
// The rates a run was computed with that nobody validated, as the doors and
// the kept reply list them.
nlohmann::json tasasSinVerificarJSON(const std::vector<TaxRate>& tasas);

// Who a withholding or an employer charge is owed to, and the detail
// account that carries it until it is paid.
struct Institucion {
  std::string_view nombre;
  std::int64_t cuenta;
  std::string_view para;
};
// The institution a payroll concept's code is owed to ("Otros" when no other).
const Institucion& institucionDe(std::string_view code);
// Every institution, in the order the run page lists what it is owed.
const std::array<const Institucion*, 5>& institucionesEnOrden();

// The payroll pages under /hr/payroll.
void registerHRPayrollPageRoutes(Server& s);
// Departments and positions under /hr/department and /hr/position.
void registerHRListasRoutes(Server& s);

}  // namespace kovra::web

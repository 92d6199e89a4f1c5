// Posting roles: the seventeen accounts every module posts to (cash, bank,
// receivables, sales, inventory, cost of sales, ...), each assigned to one
// account of the company's own chart in the single row of
// acc_predefine_account. This file checks an assignment against the chart,
// reports the state of every role, and, after the chart changes, links the
// automatic roles to the default chart's accounts where those exist with the
// right nature and name. It never creates an account and never overwrites a
// valid assignment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::db {
class Executor;
}

namespace kovra::web {

class Server;

struct RolCuenta {
  std::string Clave;   // column of acc_predefine_account
  std::string Titulo;  // name shown to users
  std::string Ayuda;
  std::string Grupo;
  std::vector<std::string> Naturaleza;  // accepted HeadType letters, in message order
  std::int64_t Estandar = 0;            // code in the default chart, 0 = none
  bool Auto = false;                    // may be linked automatically
  std::vector<std::string> Claves;      // one must appear in the account's name
};

struct estadoRolCuenta {
  RolCuenta Rol;
  std::int64_t Codigo = 0;
  std::string Estado;  // "ok", "invalida", "sin_asignar"
  std::string Motivo;
  std::string Nombre, Tipo;  // of the account, when ok
  std::string Esperado;      // the role's natures in words
};

// The seventeen roles, in their fixed order.
std::vector<RolCuenta> rolesCuenta();
// Role column → assigned code.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> leerCuentasRol(db::Executor& q);
// Whether `code` may serve `rol`; the error says why not.
[[nodiscard]] Status revisarRolCuenta(db::Executor& q, std::int64_t code, const RolCuenta& rol);
// "activo", "pasivo", "ingreso", "gasto" joined with " o ".
std::string nombresNaturaleza(const std::vector<std::string>& letras);
[[nodiscard]] Result<std::vector<estadoRolCuenta>> estadoCuentasRol(db::Executor& q);

struct Vinculacion {
  std::vector<std::string> vinculadas, pendientes;
  std::optional<Error> error;  // the failure that ended it, with the lists so far
};
// After a chart change: links the automatic roles to their default codes
// where compatible, clears broken automatic assignments, reports the rest.
Vinculacion vincularCuentasEstandar(db::Executor& db);
// Titles of the automatic roles that are not ok; empty on any failure.
std::vector<std::string> papelesPendientesDeCuenta(Server& s, const http::Request& r);

// Lower case without the Spanish accents (á é í ó ú ü ñ and capitals).
std::string sinAcentos(std::string_view s);
// True when `claves` is empty or the name contains one of them, both
// compared without accents or case.
bool nombreCompatible(std::string_view nombre, const std::vector<std::string>& claves);

}  // namespace kovra::web

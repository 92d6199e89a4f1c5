// What models may know of the database: the fixed catalogue of business
// tables with their descriptions, the seven AI departments and which tables
// each may read, the role names that stand for a department, the join
// hints and the report modules. Built once, never changed, read without
// locks.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::ai {

// The seven department codes in the order the user form offers them.
const std::vector<std::string>& aiDeptCodes();
// Code -> label ("Cuentas por Cobrar").
const std::map<std::string, std::string, std::less<>>& aiDeptLabels();
std::string aiDeptLabel(std::string_view code);
// Table -> one-line Spanish description for models (84 tables).
const std::map<std::string, std::string, std::less<>>& aiCatalogTables();
// The catalogue names in the catalogue's own order.
const std::vector<std::string>& aiCatalogOrden();
// Table -> the departments other than "it" that may read it.
const std::map<std::string, std::vector<std::string>, std::less<>>& aiTableDepts();
// Table -> the paths of the screens that show its rows. A role reads a
// table through SQL exactly where the permission layer would open one of
// those screens to it: salaries need the HR screens, whatever door the SQL
// comes through. Every catalogue table has at least one.
const std::map<std::string, std::vector<std::string>, std::less<>>& aiPantallasDeTabla();
// Table -> canonical join hint (8 tables).
const std::map<std::string, std::string, std::less<>>& aiJoinHints();
// Role name (lower case) -> departments; only the first is used.
const std::map<std::string, std::vector<std::string>, std::less<>>& aiRoleDepts();

struct aiSchemaModule {
  std::string Key;
  std::string Label;
  std::string Description;
  std::vector<std::string> Tables;
};
// The nine report modules, in order.
const std::vector<aiSchemaModule>& aiSchemaModules();

bool aiDeptEsValido(std::string_view dept);
// The trimmed, lower-cased code when valid; "it" otherwise.
std::string aiDeptNormalizar(std::string_view dept);
// The department of a role name or type (whole-name match), else "it".
std::string aiDeptDeRolNombre(std::string_view rol);
bool aiCatalogIsVisible(std::string_view tabla);
bool aiDeptEsVisible(std::string_view dept, std::string_view tabla);
// The table set of a report limited to modules, sorted.
std::vector<std::string> aiSchemaTablesForModules(const std::vector<std::string>& claves);

}  // namespace kovra::ai

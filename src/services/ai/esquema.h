// What models are told of the company database: its own catalogue (tables,
// views, columns, keys) cut to the business-table catalogue, cached per
// company under a schema fingerprint, cut again to one AI department, and
// written as a compact JSON text or a plain-text map for prompts.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::ai {

struct ColumnaEsquema {
  std::string Nombre;
  std::string Tipo;  // full declared type, lower case ("decimal(10,2)")
  bool Nullable = false;
  std::string Defecto;
  std::string Clave;  // "PRI" for primary-key columns
  bool Autoinc = false;
  std::string Comentario;
};

struct ClaveForanea {
  std::string Columna;
  std::string Referencia;  // "table.column", lower case
};

struct TablaEsquema {
  std::string Nombre;
  std::string Descripcion;
  bool EsVista = false;
  std::vector<ColumnaEsquema> Columnas;
  std::vector<std::string> PK;
  std::vector<ClaveForanea> Foranea;
};

struct EsquemaEmpresa {
  std::string Base;
  std::string Departamento;
  std::string Generado;  // RFC 3339, local time
  std::vector<TablaEsquema> Tablas;
  std::map<std::string, std::string> Joins;
  std::string Huella;
};

// The fingerprint "count-xor" over every column (table, name, type,
// position): it changes when a column is added, removed, renamed, retyped
// or moved. The column count comes with it.
[[nodiscard]] Result<std::pair<std::string, int>> huellaDeEsquema(db::Executor& db);
[[nodiscard]] Result<std::map<std::string, TablaEsquema>> leerTablasBase(db::Executor& db);
[[nodiscard]] Result<std::map<std::string, std::vector<ColumnaEsquema>>> leerColumnasBase(db::Executor& db);
[[nodiscard]] Result<std::map<std::string, std::vector<ClaveForanea>>> leerForaneasBase(db::Executor& db);
// Catalogue tables present in the database, sorted by lower-cased name.
[[nodiscard]] Result<EsquemaEmpresa> introspectarBase(db::Executor& db);

// The company's schema from the process-wide cache: read again when the
// fingerprint changed or the copy is 30 seconds old. Never fails: without a
// database or a readable catalogue it is an empty schema.
EsquemaEmpresa obtenerEsquemaEmpresa(const db::DB& db, std::string_view codigoEmpresa);

EsquemaEmpresa scopar(const EsquemaEmpresa& e, std::string_view dept);
std::string aiEsquemaJSONCompact(const EsquemaEmpresa& e);
std::string quoteJSON(std::string_view s);
std::string aiTipoCorto(std::string_view tipo);

// The text maps over a company schema.
const TablaEsquema* buscarEsquemaTabla(const EsquemaEmpresa& e, std::string_view tabla);
[[nodiscard]] Result<std::string> aiColumnList(const EsquemaEmpresa& e, std::string_view tabla);
std::string aiTableSummary(const EsquemaEmpresa& e, std::string_view tabla);
std::string aiSchemaMapDepartamento(const EsquemaEmpresa& e, std::string_view dept);
std::string aiSchemaMapForModules(const EsquemaEmpresa& e, const std::vector<std::string>& claves);

}  // namespace kovra::ai

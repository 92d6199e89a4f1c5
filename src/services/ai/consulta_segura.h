// Running a statement that a report author or a model wrote. The one way
// such text reaches the database: it passes the frontier
// (validarSQLInformes), the MySQL-to-SQLite translator, and then runs where
// SQLite itself enforces the rules on what it actually parsed:
//  1. on a connection of its own, opened read-only and `query_only`, never
//     one that a writer of the pool uses;
//  2. under an authorizer that lets through only reads of the tables the
//     department and the caller's role may both read (blacklist excluded,
//     and the columns that hold secrets), whatever way the text names
//     them, views, common table expressions and sub-queries included, and
//     refuses every other action (writes, PRAGMA, ATTACH, table-valued
//     functions, the schema tables);
//  3. only when SQLite reports the prepared statement read-only;
//  4. under a deadline (progress handler) and a row cap, with bounded value
//     sizes, so no statement holds a connection for long.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::ai {

// Whose scope the statement runs under: the AI department code (any text;
// unknown or empty counts as "it") and what the caller's role reads through
// its own screens. A statement reads only tables of both, never one of the
// blacklist. The role side defaults to nothing, so a door that does not say
// whose role it runs for reads nothing.
struct AlcanceConsulta {
  std::string departamento;
  // The levels that open every screen (master, admin).
  bool todasLasTablas = false;
  // Otherwise: the catalogue tables one of whose screens the role opens.
  std::set<std::string> tablasDelRol;

  // The department's whole set, for a caller that reads every screen.
  static AlcanceConsulta deTodas(std::string dept) { return {std::move(dept), true, {}}; }
};

struct LimitesConsulta {
  int filas = 500;  // 1-500; anything else means 500
  std::chrono::milliseconds plazo{10'000};
};

// Values for the statement's named parameters (":desde", ":hasta").
using ParametrosConsulta = std::vector<std::pair<std::string, db::Value>>;

struct ResultadoConsulta {
  db::Rows filas;          // typed values: integer, real, text, blob or null
  // The row cap stopped the reading: the statement gave more rows than the
  // cap although its text carried a limit (one hidden in a comment, say).
  bool truncado = false;
  std::string sentencia;   // the statement that ran (limit forced, translated)
};

// Validates and runs `sql`; every refusal is an error whose text is the
// frontier's message (a table refusal has kind RechazoTablas).
[[nodiscard]] Result<ResultadoConsulta> ejecutarConsultaSegura(const db::DB& pool, std::string_view sql,
                                                              const ParametrosConsulta& params,
                                                              const AlcanceConsulta& alcance,
                                                              const LimitesConsulta& limites = {});

// The same, handing each row to `fila` as it is read (return false to stop);
// the columns are set before the first row. Returns whether the cap cut it.
[[nodiscard]] Result<bool> recorrerConsultaSegura(const db::DB& pool, std::string_view sql,
                                                  const ParametrosConsulta& params, const AlcanceConsulta& alcance,
                                                  const LimitesConsulta& limites,
                                                  const std::function<bool(const db::Row&)>& fila,
                                                  std::string* sentencia = nullptr,
                                                  std::vector<std::string>* columnas = nullptr);

// The one check of a statement before it is kept (a report definition, a
// template): the frontier's text checks, then SQLite prepares it on a guard
// connection under the same authorizer a run meets, so a missing column, a
// function or a table the run would refuse is refused now. Returns the
// statement as the frontier gives it (limit forced, :desde and :hasta in
// place); nothing is run.
[[nodiscard]] Result<std::string> comprobarConsultaSegura(const db::DB& pool, std::string_view sql,
                                                         const AlcanceConsulta& alcance, int filas = 500);

// SQLite's complaint about a statement, in Spanish: the column, table or
// function it names, or the position where the text stops making sense
// (`posicion` counts bytes from the start; -1 when unknown).
std::string mensajeSQLiteEnEspanol(std::string_view mensaje, int posicion = -1, std::string_view sentencia = {});

namespace detail {
// The engine half of the runner alone: `traducida` (already through the
// frontier and the translator) runs under the authorizer, the read-only
// test, the deadline and the row cap. recorrerConsultaSegura calls it after
// the text checks; tests call it with hostile text to show that SQLite
// alone refuses it. Nothing else may call it.
[[nodiscard]] Result<bool> ejecutarEnMotor(const db::DB& pool, const std::string& traducida,
                                           const AlcanceConsulta& alcance, const ParametrosConsulta& params,
                                           const LimitesConsulta& limites,
                                           const std::function<bool(const db::Row&)>& fila,
                                           std::vector<std::string>* columnas = nullptr);
}  // namespace detail

// The message of a statement stopped by the deadline.
std::string mensajePlazoAgotado(std::chrono::milliseconds plazo);

}  // namespace kovra::ai

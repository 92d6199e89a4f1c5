// The read-only SQL frontier: every statement that a report author or a
// model hands the system passes `validarSQLInformes` before anything runs,
// and runs only through `ejecutarConsultaSegura` (consulta_segura.h).
//
// The text checks here give the messages a person or a model reads and keep
// stored report templates behaving as they always did; they read the text
// the way a person writes it and can be fooled by text that SQLite reads
// differently. The safety comes from the runner, where SQLite itself
// refuses what is not a plain read of an allowed table.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "services/ai/contrato.h"

namespace kovra::ai {

// The row cap of every report or AI statement.
inline constexpr int kMaxFilasSQL = 500;

// --- statement check --------------------------------------------------------

// The statement with comments blanked and text literals shown as "?";
// quoted names stay as written. Only ever inspected, never run.
std::string aiStripSQLCommentsAndLiterals(std::string_view sql);
// Whole-word test on lower-case text: the neighbours of an occurrence are
// neither a lower-case ASCII letter nor an underscore.
bool aiContainsKeyword(std::string_view texto, std::string_view palabra);
// Named parameters other than :desde and :hasta, each once, in order.
std::vector<std::string> aiParamsNoSoportados(std::string_view sql);
// The statement with a row limit no higher than `limite`.
std::string aiForceLimit(std::string_view sql, int limite);
// A whole number of plain digits up to 10,000,000 and true; 0 and false
// otherwise.
std::pair<long long, bool> aiAtoiSafe(std::string_view texto);
// One reading statement, no refused word, only :desde/:hasta; returns the
// statement with its limit forced. Reached only through validarSQLInformes.
[[nodiscard]] Result<std::string> aiValidateSQLSelect(std::string_view sql, int maxRows);

// --- blacklist, scope and the frontier ----------------------------------------

// The 49 tables no report or AI statement may read, sorted.
const std::vector<std::string>& aiListaNegraOrdenada();
bool aiTablaProhibida(std::string_view tabla);
// The first blacklisted name (alphabetical) that `textoMinusculas` holds as a
// whole word, or "".
std::string aiMencionaTablaProhibida(std::string_view textoMinusculas);
// The tables a statement reads, lower case, in order of first appearance.
std::vector<std::string> aiTablasEnSQL(std::string_view sql);
// The names a statement defines for itself with NAME AS ( ... ) at depth 0.
std::set<std::string> aiNombresLocalesSQL(std::string_view sql);
std::set<std::string> aiTablasPermitidasParaDept(std::string_view dept);
[[nodiscard]] Status aiValidarScopeSQL(std::string_view sql, std::string_view dept);
GovernanceDecision validateReportSQL(std::string_view sql, std::string_view dept);
// Trims, checks quotes and comments, drops comments the way MySQL reads
// them, refuses executable comments.
[[nodiscard]] Result<std::string> aiNormalizarSQLInforme(std::string_view sql);

// A table refusal (`aiRechazoTablas`): kind RechazoTablas, text `motivo`.
Error aiRechazoTablas(std::string motivo);
bool esRechazoTablas(const Error& e);

// The frontier: normalise, statement check, no STRAIGHT_JOIN, blacklist and
// department scope. Returns the statement to run (limit forced, :desde and
// :hasta still in place); callers run that, never the text they gave.
[[nodiscard]] Result<std::string> validarSQLInformes(std::string_view sql, std::string_view dept, int maxRows);

// The error a saved report shows when its run failed.
Error aiErrorInformeNoEjecutable(std::string_view nombre, const Error& err);

// The scope refusal text for `dept` and the tables outside it.
std::string aiMensajeFueraDeAlcance(std::string_view dept, const std::vector<std::string>& fuera);
// The refusal of tables the caller's role does not read through its own
// screens.
std::string aiMensajeFueraDelRol(const std::vector<std::string>& fuera);
// The blacklist refusal text naming `tabla`.
std::string aiMensajeListaNegra(std::string_view tabla);

}  // namespace kovra::ai

// What the AI tools ask of the report engine: the check of a definition a
// model wants to save, and one run of a definition with two dates. The AI
// side reaches them through the server's hooks, since this module already
// calls the AI side for departments.
#include "interfaces/web/reports/reports.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"

namespace kovra::web {

namespace {

bool declara(const ReportDefinition& d, std::string_view nombre) {
  for (const auto& p : d.Params)
    if (p.Name == nombre) return true;
  return false;
}

Result<std::string> probarInforme(Server& s, const SessionData& sess, std::string_view definicion,
                                  std::string_view desde, std::string_view hasta) {
  ASSIGN_OR_RETURN(ReportDefinition def, leerDefinicionInforme(definicion));
  // The older placeholders :desde and :hasta take the dates as literals
  // unless the definition declares them as its own typed parameters; with
  // no dates a statement that uses them does not run.
  if (!declara(def, "desde") && !declara(def, "hasta")) {
    ASSIGN_OR_RETURN(def.SQL, substituteReportParams(def.SQL, desde, hasta));
  }
  const db::DB base = dbForSession(s, &sess);
  ASSIGN_OR_RETURN(ReportRun run, RunReportDefinition(s, base, &sess, def,
                                                      {{"desde", std::string(desde)}, {"hasta", std::string(hasta)}}));
  // Inside a write command the log would wait on the command's own
  // transaction: a run from there is a trial and leaves no log row.
  if (!sess.txAmbiental)
    registrarCorridaInforme(s, base, 0, definicion, def.SQL, run.Params,
                            static_cast<std::int64_t>(run.Rows.size()), &sess, false);
  return reportRunJSON(run).dump();
}

}  // namespace

void registerReportAIHooks(Server& s) {
  s.capas.validarInformeIA = [](Server& srv, const SessionData& sess, std::string_view definicion,
                                std::string_view dept) { return validarDefinicionInforme(srv, &sess, definicion, dept); };
  s.capas.probarInformeIA = probarInforme;
}

}  // namespace kovra::web

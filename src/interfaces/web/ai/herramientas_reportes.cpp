// The report tools that read: a definition run once for today without
// saving it, and the business summary of a date range. Both only read; the
// report engine is reached through the server's hooks.
#include <map>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

using nlohmann::json;

Result<RespuestaHerramienta> aiToolRunPreview(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                     ai::aiAgent agent) {
  // 1. The definition, required, and the report engine.
  const std::string definicion = aiStrParam(args, "definition");
  if (definicion.empty()) return aiToolError("definition es obligatorio.");
  if (!s.capas.validarInformeIA || !s.capas.probarInformeIA)
    return aiToolError("El motor de informes no está disponible en este servidor.");
  // 2. Check it for the agent's department.
  const std::string dept = ai::aiDeptDelAgente(agent);
  if (auto v = s.capas.validarInformeIA(s, sess, definicion, dept); !v) return aiToolError(v.error().message());
  // 3. Run it for today.
  const std::string hoy = today(s);
  auto run = s.capas.probarInformeIA(s, sess, definicion, hoy, hoy);
  if (!run) return aiToolError(run.error().message());
  return *run;
}

Result<json> aiAggregatesForRange(Server& s, const SessionData& sess, std::string_view from, std::string_view to) {
  // 2. The company's currency.
  std::string moneda;
  if (auto st = settingsForSession(s, &sess)) moneda = trim(st->Currency);
  if (moneda.empty()) moneda = "Bs.";
  // 3. The sales, purchases and stock summaries.
  ASSIGN_OR_RETURN(aiResumen ventas, aiSalesSummary(s, &sess, from, to, moneda));
  ASSIGN_OR_RETURN(aiResumen compras, aiPurchaseSummary(s, &sess, from, to, moneda));
  ASSIGN_OR_RETURN(aiResumen stock, aiStockSummary(s, &sess, to, moneda));
  // 4. Their daily series added up.
  std::map<std::string, double> diario;
  for (const aiResumen* r : {&ventas, &compras, &stock})
    for (const auto& [k, v] : r->serie) diario[k] += v;
  // 5. Answer.
  return json{{"range", json{{"from", std::string(from)}, {"to", std::string(to)}}},
              {"currency", moneda},
              {"summaries", json::array({ventas.texto, compras.texto, stock.texto})},
              {"daily", diario}};
}

Result<RespuestaHerramienta> aiToolDataSummary(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                      ai::aiAgent) {
  // 1. Both dates, AAAA-MM-DD.
  const std::string desde = aiStrParam(args, "date_from");
  const std::string hasta = aiStrParam(args, "date_to");
  if (desde.size() != 10 || hasta.size() != 10 || !esFechaCalendario(desde) || !esFechaCalendario(hasta))
    return aiToolError("Fechas inválidas (use AAAA-MM-DD).");
  ASSIGN_OR_RETURN(json out, aiAggregatesForRange(s, sess, desde, hasta));
  return mustJSON(out);
}

}  // namespace kovra::web

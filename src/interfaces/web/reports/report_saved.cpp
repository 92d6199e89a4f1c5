// Running saved templates. A template holds either an engine definition
// (typed parameters) or the older shape (only :desde and :hasta); the
// saved-template routes send it to the engine when the engine accepts it and
// to the older runner otherwise. Both run only through the read-only
// frontier and both leave a run record; a failed record never fails a run.
#include "interfaces/web/reports/reports.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/ai/consulta_segura.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {
namespace {

constexpr int kFilasAntiguas = 500;

bool esFechaDeInforme(std::string_view f) { return f.size() == 10 && leerFechaCalendario(f).has_value(); }

db::Value comoTexto(const db::Value& v) {
  if (const auto* b = std::get_if<db::Blob>(&v.raw())) return db::Value(std::string(b->begin(), b->end()));
  return v;
}

}  // namespace

Status validateReportDefinition(Server&, std::string_view definicion) {
  // 1. The definition, valid JSON.
  auto d = leerDefinicionAntigua(definicion);
  if (!d) return fail(fmt::format("definition no es JSON válido: {}", d.error().message()), ErrorKind::Validation);
  // 2. Its SQL, required.
  if (trimView(d->SQL).empty()) return fail("definition.sql es obligatorio", ErrorKind::Validation);
  // 3. At least one column.
  if (d->Columns.empty()) return fail("definition.columns debe tener al menos una columna", ErrorKind::Validation);
  // 4. The SQL must pass the reports' guard.
  if (auto g = ai::validarSQLInformes(d->SQL, "it", kFilasAntiguas); !g) return std::unexpected(g.error());
  // 5. Totals only over declared columns.
  const auto claves = d->ClavesDeclaradas();
  std::vector<std::string> sueltas;
  for (const auto& t : d->Totals)
    if (std::find(claves.begin(), claves.end(), t) == claves.end()) sueltas.push_back(t);
  if (!sueltas.empty()) {
    std::sort(sueltas.begin(), sueltas.end());
    std::string lista;
    for (const auto& t : sueltas) lista += (lista.empty() ? "" : ", ") + t;
    return fail(fmt::format("totals apunta a columnas que no están en columns: {}. Declara la columna o quita el total",
                            lista),
                ErrorKind::Validation);
  }
  // 6. No chart, nothing more to check.
  if (!d->Chart) return {};
  const auto& c = *d->Chart;
  // 7. A known chart type.
  if (c.Type != "line" && c.Type != "bar" && c.Type != "pie" && c.Type != "doughnut")
    return fail(fmt::format("chart.type debe ser line, bar, pie o doughnut (recibido: {})", quote(c.Type)),
                ErrorKind::Validation);
  // 8. Both chart keys.
  if (trimView(c.XKey).empty() || trimView(c.YKey).empty())
    return fail("chart.x_key y chart.y_key son obligatorios cuando se define chart", ErrorKind::Validation);
  // 9. Each a declared column.
  for (const auto& [nombre, clave] : {std::pair{"x_key", c.XKey}, std::pair{"y_key", c.YKey}})
    if (std::find(claves.begin(), claves.end(), clave) == claves.end())
      return fail(fmt::format("chart.{} apunta a {}, que no está en columns: el gráfico no puede leer una columna que "
                              "el SELECT no devuelve",
                              nombre, quote(clave)),
                  ErrorKind::Validation);
  return {};
}

Status validarDefinicionInforme(Server& s, const SessionData* sess, std::string_view definicion,
                                std::string_view dept) {
  // 1. Check the definition.
  TRY_VOID(validateReportDefinition(s, definicion));
  // 2. The saving user's own scope as well as the "it" one.
  auto d = leerDefinicionAntigua(definicion);
  if (!d) return std::unexpected(d.error());
  // The run's own check, on the saving user's scope: SQLite prepares the
  // statement under the authorizer a run meets, so what is kept can run.
  const db::DB base = dbForSession(s, sess);
  if (!base) return fail("error de SQL: base no disponible");
  if (auto g = ai::comprobarConsultaSegura(base, d->SQL, aiAlcanceDeSesion(s, sess, dept), kFilasAntiguas); !g)
    return std::unexpected(g.error());
  return {};
}

Result<std::string> substituteReportParams(std::string_view sql, std::string_view desde, std::string_view hasta) {
  // 1. No dates, nothing to bind.
  if (sql.find(":desde") == std::string_view::npos && sql.find(":hasta") == std::string_view::npos)
    return std::string(sql);
  // 2-3. Both dates are checked whichever placeholder is used.
  if (!esFechaDeInforme(desde))
    return fail(fmt::format("el informe usa :desde pero la fecha {} no es válida (use AAAA-MM-DD)", quote(desde)),
                ErrorKind::Validation);
  if (!esFechaDeInforme(hasta))
    return fail(fmt::format("el informe usa :hasta pero la fecha {} no es válida (use AAAA-MM-DD)", quote(hasta)),
                ErrorKind::Validation);
  // 4. Bind both dates.
  std::string out = replaceParam(sql, "desde", fmt::format("'{}'", desde));
  return replaceParam(out, "hasta", fmt::format("'{}'", hasta));
}

Result<reportResult> ejecutarDefinicion(Server& s, const SessionData* sess, std::string_view dept,
                                        std::string_view definicion, std::string_view desde, std::string_view hasta,
                                        std::int64_t plantilla) {
  // Read the definition.
  auto leida = leerDefinicionAntigua(definicion);
  if (!leida) return fail(fmt::format("definition inválida: {}", leida.error().message()), ErrorKind::Validation);
  const reportDefShape& d = *leida;
  // The department it runs for.
  const std::string departamento = dept.empty() ? aiDeptDelEjecutor(s, sess) : std::string(dept);
  // Check the SQL and bind the dates.
  ASSIGN_OR_RETURN(const std::string guardada, ai::validarSQLInformes(d.SQL, departamento, kFilasAntiguas));
  ASSIGN_OR_RETURN(const std::string ligada, substituteReportParams(guardada, desde, hasta));
  ASSIGN_OR_RETURN(const std::string final_, ai::validarSQLInformes(ligada, departamento, kFilasAntiguas));
  // The database and the result.
  const db::DB base = dbForSession(s, sess);
  if (!base) return fail("error de SQL: base no disponible");
  reportResult res;
  res.Title = d.Title;
  std::vector<std::string> columnas;
  std::map<std::string, std::size_t> posiciones;
  std::map<std::string, double> sumas;
  bool preparado = false;
  ai::LimitesConsulta limites;
  limites.filas = kFilasAntiguas;
  auto leido = ai::recorrerConsultaSegura(
      base, final_, {}, aiAlcanceDeSesion(s, sess, departamento), limites,
      [&](const db::Row& fila) {
        if (!preparado) {
          // A declared key reaches the column at its position even when
          // the SELECT names it otherwise.
          columnas = fila.columns();
          for (std::size_t j = 0; j < columnas.size(); ++j) {
            if (j < d.Columns.size() && !d.Columns[j].Key.empty() && d.Columns[j].Key != columnas[j])
              posiciones[d.Columns[j].Key] = j;
            posiciones.emplace(columnas[j], j);
          }
          preparado = true;
        }
        // Each row's values.
        std::vector<db::Value> valores;
        for (std::size_t j = 0; j < fila.size(); ++j) valores.push_back(comoTexto(fila[j]));
        for (const auto& c : d.Columns) {
          if (c.Key.empty()) continue;
          auto it = posiciones.find(c.Key);
          if (it == posiciones.end() || it->second >= valores.size()) continue;
          if (auto n = valorNumerico(valores[it->second])) sumas[c.Key] += *n;
        }
        res.Rows.push_back(std::move(valores));
        return static_cast<int>(res.Rows.size()) < kFilasAntiguas;
      },
      nullptr, &columnas);
  if (!leido) {
    if (ai::esRechazoTablas(leido.error())) return std::unexpected(leido.error());
    return std::unexpected(leido.error().wrapped("error de SQL: "));
  }
  if (!preparado) {
    for (std::size_t j = 0; j < columnas.size(); ++j) {
      if (j < d.Columns.size() && !d.Columns[j].Key.empty() && d.Columns[j].Key != columnas[j])
        posiciones[d.Columns[j].Key] = j;
      posiciones.emplace(columnas[j], j);
    }
  }
  if (d.Columns.empty()) res.Headers = columnas;
  else
    for (const auto& c : d.Columns) res.Headers.push_back(c.Label.empty() ? c.Key : c.Label);
  for (const auto& c : d.Columns)
    if (!c.Label.empty()) res.Rotulos[c.Key] = c.Label;
  // Each total is rounded once, here, to cents.
  for (const auto& t : d.Totals) {
    if (auto it = sumas.find(t); it != sumas.end()) {
      res.Totals[t] = db::Value(round2(it->second));
    } else if (posiciones.count(t)) {
      if (!res.Rows.empty())
        res.Warnings.push_back(fmt::format("no se pudo calcular el total de la columna {}: existe en el resultado pero "
                                           "ninguno de sus valores es numérico",
                                           quote(t)));
      else
        res.Totals[t] = db::Value(0);
    } else {
      std::vector<std::string> disponibles;
      const auto agregar = [&](std::string e) {
        if (std::find(disponibles.begin(), disponibles.end(), e) == disponibles.end()) disponibles.push_back(std::move(e));
      };
      for (std::size_t j = 0; j < columnas.size(); ++j) {
        if (columnas[j].empty()) continue;
        if (j < d.Columns.size() && !d.Columns[j].Key.empty() && d.Columns[j].Key != columnas[j] &&
            std::find(disponibles.begin(), disponibles.end(), d.Columns[j].Key) == disponibles.end())
          disponibles.push_back(d.Columns[j].Key + " (SELECT: " + columnas[j] + ")");
        agregar(columnas[j]);
      }
      std::string lista;
      for (const auto& e : disponibles) lista += (lista.empty() ? "" : ", ") + e;
      res.Warnings.push_back(fmt::format("no se pudo calcular el total de la columna {}: no aparece en el resultado de "
                                         "la consulta. Columnas disponibles: {}",
                                         quote(t), lista));
    }
  }
  if (d.Chart) {
    auto ch = buildReportChart(*d.Chart, d.Columns, columnas, res.Rows);
    if (!ch) res.Warnings.push_back(fmt::format("no se pudo generar el gráfico: {}", ch.error().message()));
    else res.Chart = std::move(*ch);
  }
  // Record the run.
  res.RunID = registrarCorridaInforme(s, base, plantilla, definicion, final_,
                                      {{"desde", std::string(desde)}, {"hasta", std::string(hasta)}},
                                      static_cast<std::int64_t>(res.Rows.size()), sess, false);
  return res;
}

Result<reportResult> executeReportDefinition(Server& s, const SessionData* sess, std::string_view definicion,
                                             std::string_view desde, std::string_view hasta, std::int64_t plantilla) {
  return ejecutarDefinicion(s, sess, "", definicion, desde, hasta, plantilla);
}

Result<ReportRun> runSavedReportDefinition(Server& s, const db::DB& base, const SessionData* sess,
                                           std::string_view definicion,
                                           const std::map<std::string, std::string>& enviados, std::int64_t plantilla,
                                           bool exportado) {
  auto def = leerDefinicionInforme(definicion);
  if (!def)
    return fail(fmt::format("la definición del informe está dañada: {}", def.error().message()),
                ErrorKind::Validation);
  declararFechasDelInforme(*def, today(s));
  // The parameters' values.
  std::map<std::string, std::string> valores;
  for (const auto& p : def->Params) {
    const auto it = enviados.find(p.Name);
    valores[p.Name] = it == enviados.end() ? std::string() : it->second;
  }
  // An older definition runs as before.
  if (!def->Validate()) {
    const auto valor = [&](const char* n) { return valores.count(n) ? valores[n] : std::string(); };
    ASSIGN_OR_RETURN(reportResult res,
                     executeReportDefinition(s, sess, definicion, valor("desde"), valor("hasta"), plantilla));
    if (exportado) marcarCorridaExportada(s, base, res.RunID);
    ReportRun run;
    run.Title = res.Title;
    run.Headers = res.Headers;
    run.Rows = std::move(res.Rows);
    run.Totals = std::move(res.Totals);
    run.Warnings = std::move(res.Warnings);
    run.Chart = std::move(res.Chart);
    run.Keys = def->ClavesDeclaradas();
    if (run.Keys.size() != run.Headers.size()) run.Keys = run.Headers;
    run.Truncated = false;
    run.Backend = "mysql";
    run.MaxRows = kFilasAntiguas;
    run.Params = valores;
    return run;
  }
  // Check the SQL for the department, with its row limit.
  const std::string dept = aiDeptDelEjecutor(s, sess);
  const int tope = def->EffectiveMaxRows();
  ASSIGN_OR_RETURN(def->SQL, ai::validarSQLInformes(def->SQL, dept, tope));
  ASSIGN_OR_RETURN(ReportRun run, RunReportDefinition(s, base, sess, *def, valores));
  registrarCorridaInforme(s, base, plantilla, definicion, def->SQL, valores,
                          static_cast<std::int64_t>(run.Rows.size()), sess, exportado);
  return run;
}

}  // namespace kovra::web

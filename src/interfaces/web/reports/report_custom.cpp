// The saved-template screens ("Informes Personalizados"): the list, the form
// that writes a template, the run page, and the routes the engine screen
// uses for templates the engine itself does not accept. Every handler finds
// a template only in the session's visible list: a template of another role
// is missing, never shown, run, changed or deleted.
#include "interfaces/web/reports/reports.h"
#include "interfaces/web/reports/interno.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/frame/usuarios.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {
namespace {

constexpr std::string_view kNoExiste = "La plantilla no existe";
constexpr std::string_view kYaNoExiste = "El informe ya no existe o fue eliminado";

std::string usuarioDe(const SessionData* sess) {
  return (!sess || sess->UserID.empty()) ? std::string("1") : sess->UserID;
}

// A path or form id: a decimal integer above 0, else 0.
std::int64_t idPositivo(std::string_view t) {
  const std::int64_t v = idDeRuta(t);
  return v > 0 ? v : 0;
}

nlohmann::json tituloAntiguo(const std::string& definicion) {
  auto d = leerDefinicionAntigua(definicion);
  return d ? d->Title : std::string();
}

void auditar(Server& s, const SessionData* sess, std::string_view accion, std::int64_t id,
             const ValorAuditoria& nuevo) {
  aiAudit(s, sess, usuarioDe(sess), accion, "custom_reports", "report_template", std::to_string(id), {}, nuevo);
}

// A cell of the run page: amounts with their two decimals, null empty.
std::string formatoCelda(const db::Value& v) {
  if (v.isNull()) return "";
  if (std::holds_alternative<double>(v.raw())) return valorParaPersonas(v);
  return v.text();
}

void reportTemplateList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "report_template_list.html", PageData{{"Title", "Informes Personalizados"}});
}

void reportTemplateListData(Server& s, http::Request& r, http::Response& w) {
  const auto sess = sessionFromRequest(s, r);
  // 1-2.
  nlohmann::json out = nlohmann::json::array();
  const auto nombres = nombresDeUsuarios(s, r);
  for (const auto& t : loadReportTemplates(s, sess.get()))
    out.push_back({{"id", t.ID}, {"name", t.Name}, {"description", t.Description}, {"created_by", t.CreatedBy},
                   {"created_by_name", nombreDe(nombres, t.CreatedBy)}, {"title", tituloAntiguo(t.Definition)},
                   {"status", t.Status}});
  // 3. An unreachable database is not an empty list.
  const db::DB base = dbFor(s, r);
  if (!base || !base->scalar("SELECT 1")) return jsonError(w, "No se pudo consultar la lista de informes", 503);
  // 4. Answer.
  writeJSON(w, out);
}

void reportTemplateEngineParams(Server& s, http::Request& r, http::Response& w) {
  // The template id.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return jsonError(w, "Identificador inválido", 400);
  // The template must exist.
  auto t = reportTemplateByID(s, sessionFromRequest(s, r).get(), id);
  if (!t) return jsonError(w, kNoExiste, 404);
  auto d = leerDefinicionInforme(t->Definition);
  if (!d) return jsonError(w, "La definición del informe está dañada", 422);
  declararFechasDelInforme(*d, today(s));
  // Answer its parameters.
  const auto j = definicionInformeJSON(*d);
  writeJSON(w, nlohmann::json{{"id", id},
                              {"title", d->Title},
                              {"params", j.contains("params") ? j["params"] : nlohmann::json(nullptr)},
                              {"columns", d->Columns.empty() ? nlohmann::json(nullptr) : j["columns"]}});
}

void reportTemplateEngineRun(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return jsonError(w, "Identificador inválido", 400);
  const auto sess = sessionFromRequest(s, r);
  auto t = reportTemplateByID(s, sess.get(), id);
  if (!t) return jsonError(w, kNoExiste, 404);
  auto run =
      runSavedReportDefinition(s, dbFor(s, r), sess.get(), t->Definition, valoresParametrosDeFormulario(r), id, false);
  if (!run) return jsonErrorDe(w, rechazoDeInforme(run.error()), 400);
  writeJSON(w, reportRunJSON(*run));
}

void reportTemplateEngineExport(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return jsonError(w, "Identificador inválido", 400);
  const auto sess = sessionFromRequest(s, r);
  auto t = reportTemplateByID(s, sess.get(), id);
  if (!t) return jsonError(w, kNoExiste, 404);
  // The run record carries its export time.
  auto run =
      runSavedReportDefinition(s, dbFor(s, r), sess.get(), t->Definition, valoresParametrosDeFormulario(r), id, true);
  if (!run) return jsonErrorDe(w, rechazoDeInforme(run.error()), 400);
  auto csv = ReportCSV(*run);
  if (!csv) return jsonErrorDe(w, csv.error());
  // Send it.
  w.setHeader("Content-Type", "text/csv; charset=utf-8");
  w.setHeader("Content-Disposition", fmt::format("attachment; filename=\"{}.csv\"", reportSafeFilename(t->Name)));
  w.setHeader("Content-Length", std::to_string(csv->size()));
  w.writeHeader(200);
  (void)w.write(*csv);
  appendAudit(s, &r, usuarioDe(sess.get()), "", "export_report", "custom_reports", "report_template",
              std::to_string(id), {}, nlohmann::json{{"rows", run->Rows.size()}});
}

void reportTemplateForm(Server& s, http::Request& r, http::Response& w) {
  const auto sess = sessionFromRequest(s, r);
  // The empty form.
  PageData data{{"Title", "Nuevo Informe Personalizado"}, {"CMap", aiSchemaMapDepartamento(s, sess.get(), "it")}};
  // When editing, the stored template.
  if (const std::string idTexto = r.pathValue("id"); !idTexto.empty()) {
    if (auto t = reportTemplateByID(s, sess.get(), idDeRuta(idTexto))) {
      data["Title"] = "Editar Informe Personalizado";
      data["Template"] = {{"ID", t->ID}, {"Name", t->Name}, {"Description", t->Description},
                          {"Definition", t->Definition}, {"CreatedBy", t->CreatedBy}, {"Status", t->Status}};
    }
  }
  render(s, w, r, "report_template_form.html", std::move(data));
}

void reportTemplateSave(Server& s, http::Request& r, http::Response& w) {
  // Read the form.
  if (!r.parseForm() || !r.badTextField().empty()) return jsonError(w, "Formulario inválido", 400);
  const auto sess = sessionFromRequest(s, r);
  const std::string nombre = trim(r.formValue("name")), definicion = trim(r.formValue("definition")),
                    descripcion = trim(r.formValue("description"));
  if (nombre.empty() || definicion.empty()) return jsonError(w, "Nombre y definition son obligatorios", 400);
  // The columns' own limits: a longer text would be cut or refused later.
  if (nombre.size() > 120) return jsonError(w, "El nombre del informe no puede superar 120 caracteres", 400);
  if (descripcion.size() > 250) return jsonError(w, "La descripción no puede superar 250 caracteres", 400);
  // Check the definition.
  if (auto v = validarDefinicionInforme(s, sess.get(), definicion, ""); !v) return jsonErrorDe(w, rechazoDeInforme(v.error()), 400);
  const std::string destinoBase = "/reports/custom";
  const bool quedarse = r.formValue("action") == "save";
  // Update a stored template.
  if (const std::string idTexto = trim(r.formValue("id")); !idTexto.empty()) {
    const std::int64_t id = idPositivo(idTexto);
    if (!id) return jsonError(w, "Identificador inválido", 400);
    if (!reportTemplateByID(s, sess.get(), id)) return jsonError(w, kYaNoExiste, 404);
    const auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto upd = base->exec("UPDATE report_template SET name = ?, description = ?, definition = ?, updated_at = ? "
                          "WHERE id = ? AND status = 1",
                          {nombre, descripcion, definicion, now(s), id});
    if (!upd) return jsonErrorDe(w, upd.error());
    if (upd->rowsAffected == 0) return jsonError(w, kYaNoExiste, 404);
    auditar(s, sess.get(), "update", id, nlohmann::json{{"name", nombre}});
    return writeJSON(w, nlohmann::json{{"status", 1},
                                       {"msg", "Informe actualizado"},
                                       {"redirect", quedarse ? fmt::format("{}/edit/{}", destinoBase, id) : destinoBase}});
  }
  // One submission, one template: a repeated post of the same form is
  // answered with the reply kept beside the template it created.
  const auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  const std::string clave = claveUnaVez("informe-personalizado", usuarioDe(sess.get()), r.form());
  if (respondidaAntesTx(*tx, clave, w)) return;
  const std::string ahora = now(s);
  auto id = crearInformeTx(*tx, ahora, nombre, descripcion, definicion, "user:" + usuarioDe(sess.get()), {});
  if (!id) return jsonErrorDe(w, id.error());
  const std::string cuerpo =
      mustJSON(nlohmann::json{{"status", 1},
                              {"msg", "Informe creado"},
                              {"id", *id},
                              {"redirect", quedarse ? fmt::format("{}/edit/{}", destinoBase, *id) : destinoBase}});
  if (auto k = recordarUnaVezTx(*tx, clave, cuerpo, ahora); !k) return jsonErrorDe(w, k.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  auditarCreacionInforme(s, sess.get(), *id, nombre);
  responderUnaVez(w, cuerpo);
}

void reportTemplateDelete(Server& s, http::Request& r, http::Response& w) {
  // 1. The template id.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return jsonError(w, "Identificador inválido", 400);
  // 2. The template must exist.
  const auto sess = sessionFromRequest(s, r);
  if (!reportTemplateByID(s, sess.get(), id)) return jsonError(w, kNoExiste, 404);
  // 3. Access rows and run rows stay.
  const auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto upd = base->exec("UPDATE report_template SET status = 0, updated_at = ? WHERE id = ?", {now(s), id});
  if (!upd) return jsonErrorDe(w, upd.error());
  // 4. Audit and answer.
  auditar(s, sess.get(), "delete", id, {});
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Informe eliminado"}, {"redirect", saveRedirect(r, "/reports/custom")}});
}

void reportTemplateRun(Server& s, http::Request& r, http::Response& w) {
  // 1. The template id.
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return textoError(w, "Identificador inválido", 400);
  // 2. The template must exist.
  const auto sess = sessionFromRequest(s, r);
  auto t = reportTemplateByID(s, sess.get(), id);
  if (!t) return textoError(w, "Informe no encontrado", 404);
  // 3. The first day of this month to today unless dates are given.
  const std::string hoy = today(s);
  std::string desde = r.queryValue("from"), hasta = r.queryValue("to");
  if (trimView(desde).empty()) desde = hoy.substr(0, 8) + "01";
  if (trimView(hasta).empty()) hasta = hoy;
  // 4. Run it.
  auto res = executeReportDefinition(s, sess.get(), t->Definition, desde, hasta, id);
  // 5. The page, with its error if any.
  PageData data{{"Title", t->Name}, {"From", desde}, {"To", hasta}, {"ID", id}};
  if (!res) {
    data["Err"] = ai::aiErrorInformeNoEjecutable(t->Name, res.error()).message();
  } else {
    nlohmann::json filas = nlohmann::json::array();
    for (const auto& f : res->Rows) {
      nlohmann::json fila = nlohmann::json::array();
      for (const auto& v : f) fila.push_back(formatoCelda(v));
      filas.push_back(std::move(fila));
    }
    nlohmann::json totales = nlohmann::json::array();
    for (const auto& [k, v] : res->Totals) {
      auto rotulo = res->Rotulos.find(k);
      totales.push_back({{"Key", k},
                         {"Label", rotulo != res->Rotulos.end() ? rotulo->second : k},
                         {"Value", valorParaPersonas(v)}});
    }
    nlohmann::json grafico = nullptr;
    if (res->Chart) {
      ReportRun soloGrafico;
      soloGrafico.Chart = res->Chart;
      grafico = reportRunJSON(soloGrafico)["chart_data"];
    }
    data["Res"] = {{"Title", res->Title}, {"Headers", res->Headers}, {"Rows", std::move(filas)},
                   {"Totals", std::move(totales)}, {"Warnings", res->Warnings}, {"Chart", std::move(grafico)},
                   {"Count", res->Rows.size()}};
  }
  // 6. Render the page.
  render(s, w, r, "report_template_run.html", std::move(data));
}

// The PDF of a saved template, run as its CSV export is (the run log
// stamped as exported), for the screens' "Exportar PDF".
void reportTemplateEnginePDF(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t id = idPositivo(r.pathValue("id"));
  if (!id) return jsonError(w, "Identificador inválido", 400);
  const auto sess = sessionFromRequest(s, r);
  auto t = reportTemplateByID(s, sess.get(), id);
  if (!t) return jsonError(w, kNoExiste, 404);
  const auto valores = valoresParametrosDeFormulario(r);
  auto run = runSavedReportDefinition(s, dbFor(s, r), sess.get(), t->Definition, valores, id, true);
  if (!run) return jsonError(w, run.error().message(), 400);
  if (!responderInformePDF(s, r, w, *run, valores, t->Name)) return;
  appendAudit(s, &r, usuarioDe(sess.get()), "", "export_report_pdf", "custom_reports",
              "report_template", std::to_string(id), {}, nlohmann::json{{"titulo", run->Title}});
}

void reportTemplateRoles(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json out = nlohmann::json::array();
  db::DB base;
  if (auto c = controlStore(s); c && *c) base = *c;
  else base = dbFor(s, r);
  if (base) {
    if (auto filas = base->query("SELECT id, type, level FROM sec_role ORDER BY id"))
      for (const auto& f : *filas)
        out.push_back({{"id", f["id"].integer()}, {"type", f["type"].text()}, {"level", f["level"].text()}});
  }
  writeJSON(w, out);
}

}  // namespace

Error rechazoDeInforme(const Error& e) {
  if (ai::esRechazoTablas(e)) return Error(e.message(), ErrorKind::Validation);
  return e;
}

void registerAIReportRoutes(Server& s) {
  registerReportAIHooks(s);
  ruta(s, "GET /reports/custom", reportTemplateList);
  ruta(s, "GET /reports/custom/data", reportTemplateListData);
  ruta(s, "GET /reports/custom/definition/{id}", reportTemplateEngineParams);
  ruta(s, "POST /reports/custom/engine-run/{id}", reportTemplateEngineRun);
  ruta(s, "POST /reports/custom/engine-export/{id}", reportTemplateEngineExport);
  ruta(s, "POST /reports/custom/engine-pdf/{id}", reportTemplateEnginePDF);
  ruta(s, "GET /reports/custom/add", reportTemplateForm);
  ruta(s, "GET /reports/custom/edit/{id}", reportTemplateForm);
  ruta(s, "POST /reports/custom/save", reportTemplateSave);
  ruta(s, "POST /reports/custom/delete/{id}", reportTemplateDelete);
  ruta(s, "GET /reports/custom/run/{id}", reportTemplateRun);
  ruta(s, "GET /reports/custom/roles", reportTemplateRoles);
  instalarInformesParaIA(s);
  registerAIReportDraftRoutes(s);
}

}  // namespace kovra::web

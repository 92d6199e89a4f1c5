// The report engine's screen and routes: the list of the templates the
// engine accepts, their parameters, a run as JSON and the CSV and PDF
// downloads. A template is reached only through the session's visible list,
// so a template of another role answers exactly as an unknown id; every
// download leaves an audit entry once the file is sent.
#include "interfaces/web/reports/reports.h"
#include "interfaces/web/reports/interno.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

nlohmann::json parametrosJSON(const ReportDefinition& d) {
  const auto j = definicionInformeJSON(d);
  return j.contains("params") ? j["params"] : nlohmann::json(nullptr);
}

std::string usuarioAuditoria(const SessionData* sess) {
  return (!sess || sess->UserID.empty()) ? std::string("1") : sess->UserID;
}

void descarga(http::Response& w, std::string_view tipo, std::string_view nombre, const std::string& cuerpo) {
  w.setHeader("Content-Type", tipo);
  w.setHeader("Content-Disposition", fmt::format("attachment; filename=\"{}\"", nombre));
  w.setHeader("Content-Length", std::to_string(cuerpo.size()));
  w.writeHeader(200);
  (void)w.write(cuerpo);
}

// The template, its definition, the values the user sent and the session
// that may see it.
struct Pedido {
  std::int64_t id = 0;
  ReportDefinition def;
  std::map<std::string, std::string> valores;
  std::shared_ptr<const SessionData> sess;
};

Result<Pedido> pedidoDe(Server& s, http::Request& r) {
  Pedido p;
  p.id = idDeRuta(r.pathValue("id"));
  p.sess = sessionFromRequest(s, r);
  ASSIGN_OR_RETURN(p.def, loadReportDefinition(s, p.sess.get(), p.id));
  p.valores = reportValuesFromRequest(r, p.def);
  return p;
}

// The template run for its session on the request's company database.
Result<ReportRun> correr(Server& s, const http::Request& r, const Pedido& p) {
  return RunReportDefinition(s, dbFor(s, r), p.sess.get(), p.def, p.valores);
}

void reportEngineList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "report_engine.html", PageData{{"Title", "Mis Informes"}});
}

void reportEngineTemplates(Server& s, http::Request& r, http::Response& w) {
  const auto sess = sessionFromRequest(s, r);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : loadReportTemplates(s, sess.get())) {
    if (t.Status != 1) continue;
    auto d = leerDefinicionInforme(t.Definition);
    if (!d) continue;
    declararFechasDelInforme(*d, today(s));
    if (!d->Validate()) continue;
    out.push_back({{"id", t.ID}, {"name", t.Name}, {"title", d->Title}, {"params", parametrosJSON(*d)}});
  }
  writeJSON(w, out);
}

void reportTemplateParams(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t id = idDeRuta(r.pathValue("id"));
  auto d = loadReportDefinition(s, sessionFromRequest(s, r).get(), id);
  if (!d) return jsonErrorDe(w, d.error(), 404);
  const auto j = definicionInformeJSON(*d);
  writeJSON(w, nlohmann::json{{"id", id}, {"title", d->Title}, {"params", parametrosJSON(*d)},
                              {"columns", j["columns"]}});
}

void reportEngineRun(Server& s, http::Request& r, http::Response& w) {
  auto p = pedidoDe(s, r);
  if (!p) return jsonErrorDe(w, p.error(), 404);
  auto run = correr(s, r, *p);
  if (!run) return jsonErrorDe(w, rechazoDeInforme(run.error()), 400);
  writeJSON(w, reportRunJSON(*run));
}

void reportEngineExport(Server& s, http::Request& r, http::Response& w) {
  // 1. Run the report.
  auto p = pedidoDe(s, r);
  if (!p) return jsonErrorDe(w, p.error(), 404);
  auto run = correr(s, r, *p);
  if (!run) return jsonErrorDe(w, rechazoDeInforme(run.error()), 400);
  auto csv = ReportCSV(*run);
  if (!csv) return jsonErrorDe(w, csv.error());
  // 2. Send the CSV.
  descarga(w, "text/csv; charset=utf-8", reportSafeFilename(p->def.Title) + ".csv", *csv);
  // 3. Every declared parameter as sent, empty ones included.
  appendAudit(s, &r, usuarioAuditoria(p->sess.get()), "", "export_report", "reporting", "report_template",
              std::to_string(p->id), nlohmann::json{{"params", p->valores}},
              nlohmann::json{{"rows", run->Rows.size()}, {"truncated", run->Truncated}});
}

void reportEnginePDF(Server& s, http::Request& r, http::Response& w) {
  // Run the report.
  auto p = pedidoDe(s, r);
  if (!p) return jsonErrorDe(w, p.error(), 404);
  auto run = correr(s, r, *p);
  if (!run) return jsonErrorDe(w, rechazoDeInforme(run.error()), 400);
  if (!responderInformePDF(s, r, w, *run, p->valores, p->def.Title)) return;
  appendAudit(s, &r, usuarioAuditoria(p->sess.get()), "", "export_report_pdf", "custom_reports", "report_template",
              std::to_string(p->id), {}, nlohmann::json{{"titulo", p->def.Title}});
}

}  // namespace

bool responderInformePDF(Server& s, http::Request& r, http::Response& w, const ReportRun& run,
                         const std::map<std::string, std::string>& valores, std::string_view nombre) {
  // The subtitle and the company's name.
  const std::string sub = subtituloDeInforme(valores);
  const auto ajustes = settingsFor(s, r);
  const std::string empresa = ajustes ? trim(ajustes->Company.CompanyName) : std::string();
  std::string subtitulo = empresa.empty() ? sub : sub.empty() ? empresa : empresa + " \xE2\x80\x94 " + sub;
  auto pdf = ReportPDF(run, subtitulo);
  if (!pdf) {
    jsonErrorDe(w, pdf.error());
    return false;
  }
  // Send it.
  descarga(w, "application/pdf", reportSafeFilename(nombre) + ".pdf", *pdf);
  return true;
}

std::int64_t idDeRuta(std::string_view texto) {
  std::int64_t v = 0;
  const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (ec != std::errc() || fin != texto.data() + texto.size()) return 0;
  return v;
}

Result<ReportDefinition> loadReportDefinition(Server& s, const SessionData* sess, std::int64_t id) {
  // 1-3. Only a template of the session's visible list exists for it.
  auto t = reportTemplateByID(s, sess, id);
  if (!t) return fail("la plantilla no existe", ErrorKind::NotFound);
  // 4. The template's definition.
  auto d = leerDefinicionInforme(t->Definition);
  if (!d) return fail(fmt::format("la plantilla está dañada: {}", d.error().message()), ErrorKind::NotFound);
  declararFechasDelInforme(*d, today(s));
  return d;
}

std::map<std::string, std::string> reportValuesFromRequest(http::Request& r, const ReportDefinition& d) {
  std::map<std::string, std::string> out;
  for (const auto& p : d.Params) out[p.Name] = r.formValue("p_" + p.Name);
  return out;
}

std::map<std::string, std::string> valoresParametrosDeFormulario(http::Request& r) {
  std::map<std::string, std::string> out;
  for (const auto& [nombre, valores] : r.form().map())
    if (nombre.starts_with("p_") && !valores.empty()) out[nombre.substr(2)] = valores.front();
  return out;
}

void registerReportEngineRoutes(Server& s) {
  ruta(s, "GET /reports/engine", reportEngineList);
  ruta(s, "GET /reports/engine/templates", reportEngineTemplates);
  ruta(s, "GET /reports/engine/params/{id}", reportTemplateParams);
  ruta(s, "POST /reports/engine/run/{id}", reportEngineRun);
  ruta(s, "POST /reports/engine/export/{id}", reportEngineExport);
  ruta(s, "POST /reports/engine/pdf/{id}", reportEnginePDF);
}

}  // namespace kovra::web

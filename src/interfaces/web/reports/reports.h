// Reports: report definitions and the engine that runs them under the
// read-only SQL frontier, their JSON, CSV and PDF forms, and the saved
// report templates with their role access and run log.
//
// A definition is one read-only query with typed parameters, declared
// columns, totals and an optional chart. A run of it is held in memory only
// (the frontier caps it at 500 rows) and leaves as JSON, CSV or PDF.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

class Server;
struct SessionData;

// ---------------------------------------------------------------- definitions

struct ReportColumn {
  std::string Key;
  std::string Label;
  std::string Type;  // free description; never read
};

struct ReportChart {
  std::string Type;  // line, bar, pie or doughnut
  std::string XKey;
  std::string YKey;
  std::string YLabel;
  std::string Title;
  bool Stacked = false;
  bool ShowLegend = false;  // kept, never handed on
};

struct ReportParam {
  std::string Name;
  std::string Label;
  std::string Type;  // date, number, text or enum
  std::string Default;
  std::vector<std::string> Options;
  bool Required = false;
};

// Row cap of a run when the definition sets none, and the most it may set.
inline constexpr int kReportMaxRowsDefault = 20000;
inline constexpr int kReportMaxRowsLimit = 200000;

struct ReportDefinition {
  std::string Title;
  std::string SQL;
  std::vector<ReportColumn> Columns;
  std::vector<std::string> Totals;
  std::optional<ReportChart> Chart;
  std::vector<ReportParam> Params;
  std::int64_t MaxRows = 0;
  std::string FormatHint;  // never read

  // The first rule the definition breaks, with the text shown to the user.
  [[nodiscard]] Status Validate() const;
  int EffectiveMaxRows() const;
  std::vector<std::string> ClavesDeclaradas() const;
};

// A definition from its JSON text. Keys match without regard to case,
// unknown keys are ignored, null reads as empty; a value of the wrong kind
// is an error naming the key.
[[nodiscard]] Result<ReportDefinition> leerDefinicionInforme(std::string_view texto);
// A definition whose SQL uses the dates :desde or :hasta without declaring
// them gets them as its own required date parameters, "Desde" (by default
// the first day of `hoy`'s month) and "Hasta" (by default `hoy`): the dates
// the saved-template page has always run it with. Every screen then asks
// for the same two filters and every runner (the engine, its CSV and PDF,
// the saved-template routes) binds the same dates, so one template gives
// one answer. Applied after reading, never stored.
void declararFechasDelInforme(ReportDefinition& d, std::string_view hoy);
// The JSON object of a definition, empty optional keys left out.
nlohmann::json definicionInformeJSON(const ReportDefinition& d);

// ---------------------------------------------------------------- runs

struct ReportRunChartDataset {
  std::string Label;
  std::vector<double> Data;
};

struct ReportRunChart {
  std::string Type;
  std::string Title;
  std::vector<std::string> Labels;
  std::vector<ReportRunChartDataset> Datasets;
  bool Stacked = false;
};

struct ReportRun {
  std::string Title;
  std::vector<std::string> Headers;
  std::vector<std::string> Keys;
  std::vector<std::vector<db::Value>> Rows;  // integer, real, text or null
  // Column key to total: a real rounded to cents, or the integer 0 of a
  // total over no rows.
  std::map<std::string, db::Value> Totals;
  std::optional<ReportRunChart> Chart;
  bool Truncated = false;
  std::string Backend = "sqlite";
  int MaxRows = 0;
  std::map<std::string, std::string> Params;  // name -> SQL literal put in
  std::vector<std::string> Warnings;
};

// Runs `def` on the company database `base` for the session (null: none):
// binds the values (parameter name -> what the user typed), passes the
// frontier under the session's department and reads at most the capped
// rows. The error's text is meant for the user as it is.
[[nodiscard]] Result<ReportRun> RunReportDefinition(Server& s, const db::DB& base, const SessionData* sess,
                                                    const ReportDefinition& def,
                                                    const std::map<std::string, std::string>& valores);

// One parameter value as an SQL literal.
[[nodiscard]] Result<std::string> reportLiteral(std::string_view valor, const ReportParam& p);
// Puts the literals (name -> literal) into the SQL in one left-to-right
// pass, longest name first; put-in text is never searched again.
std::string sustituirParametros(std::string_view sql, const std::map<std::string, std::string>& literales);
// The same for one name: a placeholder followed by ")", a space or the end.
std::string replaceParam(std::string_view sql, std::string_view nombre, std::string_view literal);
// The chart of a run: `declaradas` are the definition's columns, whose
// positions stand in for keys the query did not return and whose label
// names the series when the chart gives no y_label (a person reads
// "Total vendido", never the key "total").
[[nodiscard]] Result<ReportRunChart> buildReportChart(const ReportChart& c, const std::vector<ReportColumn>& declaradas,
                                                      const std::vector<std::string>& devueltas,
                                                      const std::vector<std::vector<db::Value>>& filas);

// The number a result cell stands for, if any: integers and reals, and text
// that reads as a number once blanks, commas and no-break spaces are gone
// (the comma is a thousands separator).
std::optional<double> valorNumerico(const db::Value& v);
std::optional<double> cadenaANumero(std::string_view texto);

// ---------------------------------------------------------------- outward forms

nlohmann::json reportRunJSON(const ReportRun& run);
[[nodiscard]] Result<std::string> ReportCSV(const ReportRun& run);
// The text of one value in CSV: reals with two decimals ("59580.00").
std::string formatReportValue(const db::Value& v);
// The text of one value as people read it on a page or in the PDF: reals
// in the 1.392,00 form; whole numbers (counts, codes, years) and texts as
// the CSV gives them.
std::string valorParaPersonas(const db::Value& v);
// The totals line of CSV and PDF: one cell per header, "TOTALES" first and
// each total under the last returned column of its name; `personas` writes
// the totals as people read them (the PDF), else as the CSV does.
std::vector<std::string> lineaTotalesInforme(const ReportRun& run, bool personas = false);
// A file name (no extension) made from a title.
std::string reportSafeFilename(std::string_view titulo);
// "nombre: valor · nombre: valor" of the values the user typed.
std::string subtituloDeInforme(const std::map<std::string, std::string>& valores);
// The run as an A4 PDF table.
[[nodiscard]] Result<std::string> ReportPDF(const ReportRun& run, std::string_view subtitulo);
std::string winAnsi(std::string_view texto);
std::string pdfEscape(std::string_view texto);
bool pdfEsNumero(std::string_view texto);

// ---------------------------------------------------------------- saved templates

struct reportTemplate {
  std::int64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string Definition;
  std::string CreatedBy;
  int Status = 0;
};

// The active templates the session may see, by name. A failure reading the
// access rows shows nothing rather than everything.
std::vector<reportTemplate> loadReportTemplates(Server& s, const SessionData* sess);
std::int64_t sessionRoleID(Server& s, const SessionData* sess);
// The template with that id when the session may see it.
std::optional<reportTemplate> reportTemplateByID(Server& s, const SessionData* sess, std::int64_t id);

// Creates a template on the company database `base` and, in the same
// transaction, its role list (empty: the template stays public); appends
// the session's audit entry once committed.
[[nodiscard]] Result<std::int64_t> insertarInforme(Server& s, const db::DB& base, const SessionData* sess,
                                                   std::string_view nombre, std::string_view descripcion,
                                                   std::string_view definicion, std::string_view creador,
                                                   const std::vector<std::int64_t>& roles = {});
// The same inside the caller's transaction (no audit), and the audit entry
// to append once it committed.
[[nodiscard]] Result<std::int64_t> crearInformeTx(db::Tx& tx, std::string_view ahora, std::string_view nombre,
                                                  std::string_view descripcion, std::string_view definicion,
                                                  std::string_view creador, const std::vector<std::int64_t>& roles);
void auditarCreacionInforme(Server& s, const SessionData* sess, std::int64_t id, std::string_view nombre);
// Replaces the role list of a template in one transaction on the company
// database `base`; an empty list changes nothing.
[[nodiscard]] Status insertarReporteACL(const db::DB& base, std::int64_t id, const std::vector<std::int64_t>& roles);
// The same inside the caller's transaction.
[[nodiscard]] Status reemplazarRolesInformeTx(db::Tx& tx, std::int64_t id, const std::vector<std::int64_t>& roles);

// Writes one run record; 0 when nothing could be written (the run itself is
// never failed by its log).
std::int64_t registrarCorridaInforme(Server& s, const db::DB& base, std::int64_t plantilla,
                                     std::string_view definicion, std::string_view sql,
                                     const std::map<std::string, std::string>& params, std::int64_t filas,
                                     const SessionData* sess, bool exportado);
void marcarCorridaExportada(Server& s, const db::DB& base, std::int64_t corrida);
bool esTablaAusenteErr(const Error* e);

// ---------------------------------------------------------------- saved templates' runners

// The older template shape: only the two date placeholders :desde and
// :hasta, no typed parameters. An engine definition also reads as it.
struct reportDefShape {
  std::string Title;
  std::string SQL;
  std::vector<ReportColumn> Columns;  // key and label only
  std::vector<std::string> Totals;
  std::optional<ReportChart> Chart;
  std::vector<std::string> ClavesDeclaradas() const;
};
[[nodiscard]] Result<reportDefShape> leerDefinicionAntigua(std::string_view texto);

// What the older runner gives.
struct reportResult {
  std::string Title;
  std::vector<std::string> Headers;
  std::vector<std::vector<db::Value>> Rows;
  std::map<std::string, db::Value> Totals;
  // The label a person reads for a column key (a total's caption): the
  // declared column's label, else the key.
  std::map<std::string, std::string> Rotulos;
  std::vector<std::string> Warnings;
  std::optional<ReportRunChart> Chart;
  std::int64_t RunID = 0;
};

// The first rule a definition breaks before it may be saved.
[[nodiscard]] Status validateReportDefinition(Server& s, std::string_view definicion);
// The same, and the SQL within the department of whoever saves it (the
// session's own when `dept` is empty).
[[nodiscard]] Status validarDefinicionInforme(Server& s, const SessionData* sess, std::string_view definicion,
                                              std::string_view dept);
// :desde and :hasta as quoted dates, once both dates are checked.
[[nodiscard]] Result<std::string> substituteReportParams(std::string_view sql, std::string_view desde,
                                                         std::string_view hasta);
// Runs any definition the older way: dates only, at most 500 rows, logged.
[[nodiscard]] Result<reportResult> ejecutarDefinicion(Server& s, const SessionData* sess, std::string_view dept,
                                                      std::string_view definicion, std::string_view desde,
                                                      std::string_view hasta, std::int64_t plantilla);
[[nodiscard]] Result<reportResult> executeReportDefinition(Server& s, const SessionData* sess,
                                                           std::string_view definicion, std::string_view desde,
                                                           std::string_view hasta, std::int64_t plantilla = 0);
// A saved template from its routes, on the company database `base` for the
// session: through the engine when the engine accepts the definition, else
// the older runner; the run is logged either way (stamped exported when
// `exportado`). `valores` holds what the user typed by parameter name; a
// declared parameter without a value is empty.
[[nodiscard]] Result<ReportRun> runSavedReportDefinition(Server& s, const db::DB& base, const SessionData* sess,
                                                         std::string_view definicion,
                                                         const std::map<std::string, std::string>& valores,
                                                         std::int64_t plantilla, bool exportado);

// ---------------------------------------------------------------- routes

// A path's {id} as a decimal number; 0 (no template) when it is not one.
std::int64_t idDeRuta(std::string_view texto);
// The definition of a template the session may see ("la plantilla no
// existe" otherwise, as for an unknown id).
[[nodiscard]] Result<ReportDefinition> loadReportDefinition(Server& s, const SessionData* sess, std::int64_t id);
// /reports/engine: the screen, its template list, parameters, run and the
// CSV and PDF downloads.
void registerReportEngineRoutes(Server& s);
// The fixed reports' routes: sales, purchases, stock, the daily closing,
// the tax report, the currency position and exposure.
void registerReportRoutes(Server& s);
// Its parts: the reports home, sales, purchase and stock reports; the daily
// cash-box closing and the tax report.
void registerFixedReportRoutes(Server& s);
void registerClosingRoutes(Server& s);
// The home page's chart data (/dashboard/chart-data), kept a minute.
void registerDashboardRoutes(Server& s);

// The stock filter of the stock report: "" (everything), "venta" or
// "consumo".
std::string normalizarTipoFiltroStock(std::string_view tipo);
// Internal product id -> signed sum of its posted movements, in one
// warehouse (blank: all); empty when the read fails.
std::map<std::int64_t, double> stockPorAlmacen(db::Executor& q, std::string_view almacen);
// The stock report's rows (JSON objects) for a type filter and warehouse.
[[nodiscard]] Result<nlohmann::json> stockReportItems(db::Executor& q, std::string_view tipo,
                                                      std::string_view almacen);
// The same rows, `cuantos` of them from the one numbered `desde` (a page of
// the report), into `items`; answers how many rows the filter selects in
// all. Only the page's products are read and summed.
// The rows of stockReportItems written to `out` as the encoder writes that
// list, read and summed one product at a time; `vaciar` takes `out` each
// time it passes 64 KiB.
[[nodiscard]] Status escribirStockReport(db::Executor& q, std::string_view tipo, std::string_view almacen,
                                         std::string& out, const std::function<void()>& vaciar);
[[nodiscard]] Result<std::int64_t> stockReportPagina(db::Executor& q, std::string_view tipo, std::string_view almacen,
                                                     std::int64_t desde, std::int64_t cuantos, nlohmann::json& items);
// /reports/custom: the saved-template list, form, run page and the routes
// the engine screen uses for templates the engine does not accept.
void registerAIReportRoutes(Server& s);
// The run of a saved template for the AI agents' query_report tool (part of
// registerAIReportRoutes).
void instalarInformesParaIA(Server& s);
// The drafting of a template by the AI model: preview and refinement (plain
// and as server-sent events), the save with role access, and the help of
// the IT agent's tool loop (part of registerAIReportRoutes).
void registerAIReportDraftRoutes(Server& s);
// The model's answer without a code fence around it.
std::string aiLimpiarJSON(std::string_view texto);
// The first balanced object of the text that carries a non-blank "sql".
std::optional<std::string> aiExtraerDefinicion(std::string_view texto);
// The model's answer as an older-shape definition, or why it is not one.
[[nodiscard]] Result<reportDefShape> iaRespuestaADefinicion(std::string_view respuesta);
// The definition as compact JSON in its member order.
std::string definicionAntiguaJSON(const reportDefShape& d);
// The "sql" of a previous definition sent as an object or as its text.
std::string iaSQLPrevioExtrae(std::string_view crudo);
// The system and user texts of the drafting prompt.
std::pair<std::string, std::string> iaPromptInforme(std::string_view pedido, std::string_view esquema,
                                                    std::string_view sqlPrevio);
// The server's hooks through which the AI tools check and run definitions
// (part of registerAIReportRoutes).
void registerReportAIHooks(Server& s);

}  // namespace kovra::web

// The AI side of the web server: what other modules call to run report and
// AI statements under the right department, to ask whether an agent's role
// grants a tool, and to tell models about the company's tables. The SQL
// frontier itself and its runner are services (services/ai); this header
// binds them to sessions and companies.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/ai/agentes.h"
#include "services/ai/consulta_segura.h"
#include "services/ai/contrato.h"
#include "services/ai/consumo.h"
#include "services/ai/esquema.h"
#include "services/ai/pasarela.h"
#include "services/ai/prompts.h"

namespace kovra::audit {
class ValorAuditoria;
}

namespace kovra::web {

class Server;
struct SessionData;

// ---------------------------------------------------------------- tool contract

// A tool's answer: the text the model reads and what kind of answer it is.
// A refusal (bad input, a record the tool cannot use) and a call the guard
// or the role blocked are values of their own, not successes that happen to
// carry {"error": …}: the run loop, MCP (isError) and the ledger tell them
// apart by their kind, never by reading the text. A plain text is a success.
struct RespuestaHerramienta {
  enum class Clase { Hecha, Rechazada, Bloqueada };
  Clase clase = Clase::Hecha;
  std::string texto;
  RespuestaHerramienta() = default;
  RespuestaHerramienta(std::string t) : texto(std::move(t)) {}  // NOLINT: a success is its text
  RespuestaHerramienta(const char* t) : texto(t) {}             // NOLINT
  RespuestaHerramienta(Clase c, std::string t) : clase(c), texto(std::move(t)) {}
  bool rechazo() const { return clase != Clase::Hecha; }
};

// What a tool does for an agent; bad input and business refusals are its
// answer (a refusal, which the model reads as a JSON object with "error"),
// the error value is for the machinery. The journal may be absent.
using aiToolHandler = std::function<Result<RespuestaHerramienta>(Server&, const SessionData&, const nlohmann::json& args,
                                                                 ai::aiRunJournal* journal, ai::aiAgent agent)>;

struct aiCatalogEntry {
  std::string Name;
  std::string Description;
  nlohmann::json Parameters;  // JSON-schema object, built once
  ai::RiskLevel Risk;
  bool OperatorOnly = false;
  std::string PermModule;  // sub_module.directory; empty: no right needed
  std::string PermAction;  // create/read/update/delete; empty means read
  aiToolHandler Handler;   // empty for the rows without one
  // The business tables a reading tool shows: the role must read each of
  // them through its own screens, as the SQL doors ask of a statement. "*"
  // asks for at least one table (the schema map).
  std::vector<std::string> TablasLeidas;
};

// ---------------------------------------------------------------- role gate

// The rights of one agent's user, built once per run or call and only read.
struct aiRoleGate {
  std::string level;  // master, admin, manager, employee, or empty
  std::map<std::string, std::set<std::string>> rights;  // directory -> actions
  // The catalogue tables the role's screens show (the SQL doors' scope).
  bool todasLasTablas = false;
  std::set<std::string> tablas{};

  bool allows(std::string_view directory, std::string_view action) const;
  bool allowsTool(const aiCatalogEntry& e) const;
  std::string explainPermission(const aiCatalogEntry& e) const;
};

// Where roles are looked up: the session's company database, then the
// control store when it is another one.
std::vector<db::DB> roleDBsForSession(Server& s, const SessionData* sess);
// Never fails: database errors leave fewer rights.
aiRoleGate aiBuildRoleGate(Server& s, const SessionData* sess, const ai::aiAgent& agent);

// ---------------------------------------------------------------- agents and departments

std::vector<ai::aiAgent> loadAIAgents(Server& s, const SessionData* sess);
// The AI department under which a session's reports run ("it" without one).
std::string aiDeptDelEjecutor(Server& s, const SessionData* sess);
// The scope a report or AI statement of this session runs under: the
// department (`dept`, or that of whoever runs it when empty) and the
// catalogue tables whose screens the role of `userID` (the session's user
// when empty) opens. Master and admin read every table; without a session
// nothing is readable.
ai::AlcanceConsulta aiAlcanceDeSesion(Server& s, const SessionData* sess, std::string_view dept = {},
                                      std::string_view userID = {});
// The type of the session user's role (sec_role.type), or "".
std::string aiTipoRolDeSesion(Server& s, const SessionData* sess);

// An audit-chain entry written for the AI side (client address "ia") in
// the session's company (the active one without a session).
void aiAudit(Server& s, const SessionData* sess, std::string_view userID, std::string_view action,
             std::string_view module, std::string_view table, std::string_view record,
             const audit::ValorAuditoria& oldValue, const audit::ValorAuditoria& newValue);

// ---------------------------------------------------------------- schema maps

ai::EsquemaEmpresa obtenerEsquemaPara(Server& s, const SessionData* sess);
std::string aiEsquemaParaAgente(Server& s, const SessionData* sess, std::string_view dept);
std::string aiEsquemaGlobalCompact(Server& s, const SessionData* sess);
std::string aiSchemaMapDepartamento(Server& s, const SessionData* sess, std::string_view dept);
std::string aiSchemaMapForModules(Server& s, const SessionData* sess, const std::vector<std::string>& claves);

// ---------------------------------------------------------------- model gateway

// The built-in provider as the session's company keeps it (the gateway's
// base address comes from the configuration; the key is opened for it).
std::optional<ai::aiProvider> loadPraluneRow(Server& s, const SessionData* sess);
// The provider when it is usable (a key and a base address), else false
// with the record filled as far as it was read.
std::pair<ai::aiProvider, bool> loadActiveProvider(Server& s, const SessionData* sess);
// Why no provider is usable, for the pages that need one.
std::string aiNoProviderReason(Server& s, const SessionData* sess);
// Where model calls go out: the CA file and the process's DNS guard.
ai::aiRed aiRedDe(Server& s);
// The active company's code as a positive number, else 0.
std::int64_t activeCompanyID(Server& s);
// One usage row for a model call, stamped by the server's clock; never fails.
void recordAIUsage(Server& s, db::Executor* db, const ai::aiUsoLlamada& u);

// The settings, the analyst page and its report types, and usage.
void registerAIRoutes(Server& s);
// The analyst page and its report types (part of registerAIRoutes).
void registerAIAnalystRoutes(Server& s);

// ---------------------------------------------------------------- agents as users

// A role offered by the agent form.
struct rolOpcion {
  std::int64_t ID = 0;
  std::string Name;
};
struct aiProveedorEtiquetado {
  std::string etiqueta;
  ai::aiProvider proveedor;
  bool encontrado = false;
};
// The agent's login name ("agente.<name>" when none can be read).
std::string aiAgentUsername(Server& s, const SessionData* sess, const ai::aiAgent& a);
// "user:<id>" when the session is the agent's own user, else "agent:<id>".
std::string aiAgentCreator(const SessionData* sess, const ai::aiAgent& a);
// The built-in provider row with its label ("Pralune · PRALUNE").
aiProveedorEtiquetado aiProveedorActivoParaAgentes(Server& s, const SessionData* sess);
// The roles of the store of users, by name; empty when they cannot be read.
std::vector<rolOpcion> rolesDeControl(db::Executor& auth);
// The agent screens (/ai/agents…) and the database map page (/ai/catalog…).
void registerAIAgentRoutes(Server& s);

// ---------------------------------------------------------------- department prompts

std::vector<ai::aiDepartmentPrompt> listDepartmentPrompts(Server& s, const SessionData* sess);
[[nodiscard]] Status saveDepartmentPrompt(Server& s, const SessionData* sess, std::string_view dept,
                                          std::string_view prompt, std::string_view userID);
std::map<std::string, std::string> loadDepartmentPrompts(Server& s, const SessionData* sess);
std::string departmentPromptFor(Server& s, const SessionData* sess, std::string_view dept);
// The system prompt of an agent's run: the base rules, the role paragraph,
// its department's behaviour, its personal configuration, the database map
// (of the report modules when given, else of its department) and, on the
// department path, its operation templates.
std::string buildAgentPrompt(Server& s, const SessionData* sess, std::string_view rol, std::string_view base,
                             const ai::aiAgent& agent, const std::vector<std::string>& modulos = {});
// The agent's operation templates appended when the provider caches them.
std::string aiOpTemplateInject(Server& s, const SessionData* sess, std::string prompt, const ai::aiAgent& agent);
// After a successful tool call: the template of its category, when the
// provider caches operations.
void aiOpTemplateCapture(Server& s, const SessionData* sess, std::string_view tool, const nlohmann::json& args,
                         const ai::aiAgent& agent);
// GET /ai/departments, POST /ai/departments/save, GET /ai/costs,
// POST /ai/costs/post.
void registerAIDepartmentRoutes(Server& s);
// GET /ai/costs, POST /ai/costs/post (part of registerAIDepartmentRoutes).
void registerAICostRoutes(Server& s);

// ---------------------------------------------------------------- business summaries

// A summary for a model's prompt: its text (heading, one line per row or
// the no-data line, then an empty line) and its amounts per date label.
struct aiResumen {
  std::string texto;
  std::map<std::string, double> serie;
};
// Read-only, on the session's company database; dates are "YYYY-MM-DD"
// texts the caller has checked.
[[nodiscard]] Result<aiResumen> aiSalesSummary(Server& s, const SessionData* sess, std::string_view from,
                                               std::string_view to, std::string_view currency);
[[nodiscard]] Result<aiResumen> aiPurchaseSummary(Server& s, const SessionData* sess, std::string_view from,
                                                  std::string_view to, std::string_view currency);
// kind 1: customer returns; any other value: supplier returns.
[[nodiscard]] Result<aiResumen> aiReturnSummary(Server& s, const SessionData* sess, std::string_view from,
                                                std::string_view to, std::string_view currency, int kind,
                                                std::string_view label, std::string_view partyLabel);
// The current stock of the active products; its one series entry is the
// as-of date with the units on hand.
[[nodiscard]] Result<aiResumen> aiStockSummary(Server& s, const SessionData* sess, std::string_view asOf,
                                               std::string_view currency);
// Posted sales and purchases and both kinds of returns of the range, as
// rows of date, kind, amount and reference, the 300 earliest.
[[nodiscard]] Result<std::vector<std::vector<std::string>>> aiTableSummaryRows(Server& s, const SessionData* sess,
                                                                               std::string_view from,
                                                                               std::string_view to);
// The first day of the current month by the server's clock.
std::string aiFirstOfMonth(Server& s);

// ---------------------------------------------------------------- analyst

// The object a model is asked to return; the chart and table stay raw JSON
// text until the caller decodes them.
struct aiEnvelope {
  std::string response;
  std::string chart_data;
  std::string table_data;
};
// The reply read from its first "{" to its last "}"; nothing when there is
// no such pair or it does not decode.
std::optional<aiEnvelope> parseAIEnvelope(std::string_view reply);
// The fixed instruction in front of the analyst's prompt.
std::string aiInstruction(bool chart, bool table, const std::vector<std::string>& labels);
// Trimmed, lower-cased, blanks and repeats dropped, first place kept.
std::vector<std::string> aiUniqueLower(const std::vector<std::string>& values);

// ---------------------------------------------------------------- monthly AI cost

// One month of AI use as the cost page and its voucher see it.
struct aiCostPeriod {
  std::string Periodo;  // "YYYY-MM"
  int Agentes = 0;
  std::int64_t Llamadas = 0;
  std::int64_t Tokens = 0;
  double USD = 0;
  double Tasa = 0;
  std::string Moneda;
  double Local = 0;
  bool Escriturado = false;
  std::string VoucherNo;

  // "YYYY-MM-DD" of the month's last day; a text that is not a month gives
  // itself followed by "-31".
  std::string ultimoDiaDelPeriodo() const;
};
std::string aiCostPeriodoActual(Server& s);
// "marzo de 2026"; a text that is not a month comes back unchanged.
std::string formatAICostPeriod(std::string_view periodo);
// "$", "€", "Bs" or the currency upper-cased.
std::string aiCostCurrencySymbol(std::string_view currency);
std::string aiCostCurrency(Server& s, const SessionData* sess);
double aiCostRateFor(Server& s, const SessionData* sess, std::string_view periodo);
[[nodiscard]] Result<aiCostPeriod> summarizeAICost(Server& s, const SessionData* sess, std::string_view periodo,
                                                   double tasa);
std::pair<std::string, aiCostPeriod> aiCostStatus(Server& s, const SessionData* sess, std::string_view periodo);
// What the month's voucher posts: the local amount rounded once; refuses a
// month without rate or without an amount (Validation, 400).
[[nodiscard]] Result<double> montoDeCosteIA(const aiCostPeriod& p);
// Posts the month's voucher (two pending lines, one number) in the caller's
// transaction and returns its number; refuses what montoDeCosteIA refuses,
// or a month already posted.
[[nodiscard]] Result<std::string> postAICostTx(db::Tx& tx, std::string_view userID, const aiCostPeriod& p);
// The command of POST /ai/costs/post, "ia.coste_mes": the figures the
// request summed, posted by postAICostTx in the command's transaction.
void registerAICostCommands(Server& s);

// ---------------------------------------------------------------- tools and MCP

// The MCP token routes under /ai/agents/mcp and the endpoint /mcp.
void registerMCPRoutes(Server& s);
// The executor of "ia.herramienta": a write tool replayed by the single writer.
void registerAIToolCommands(Server& s);
// The undo of a finished run (POST /ai/tasks/runs/{id}/undo) and the
// proposals critical calls left outside any run (GET /ai/proposals, POST
// /ai/proposals/{id}/approve and /reject).
void registerAIWriteRoutes(Server& s);

// ---------------------------------------------------------------- tasks and runs

// A standing order for one agent. The last three fields are never stored:
// only callers that build a task in memory set them.
struct aiTask {
  std::int64_t ID = 0;
  std::int64_t AgentID = 0;
  std::string AgentName;  // filled on load; empty when the agent is gone
  std::string Name;
  std::string Instructions;
  std::string ScheduleType;   // "manual", "cron5", "daily" or "weekly"
  std::string ScheduleValue;  // hour of a daily task, weekday of a weekly one
  int Enabled = 0;
  std::string CreatedBy;
  std::string CreatedAt;
  bool RespuestaJSON = false;  // the final answer must be one JSON object
  std::vector<std::string> ModuleKeys;
  std::vector<std::string> HerramientasExcluidas;
};

// Every task of the session's company, newest first; empty on a read error.
std::vector<aiTask> loadAITasks(Server& s, const SessionData* sess);
// Whether the task is due at `t` (local time) and the key of the period
// holding `t` (empty for manual and unknown schedules).
bool aiScheduleDue(std::chrono::system_clock::time_point t, const aiTask& task);
std::string aiRunSlot(std::chrono::system_clock::time_point t, const aiTask& task);
// The idempotency scope of a run's tool writes: the slot, else the task's day
// by the server's clock (two manual runs of one day share it).
std::string aiRunScope(Server& s, std::string_view slot, const aiTask& task);
// Claims a period: one row inserted under its unique key. False without
// error when another claim took it first. An empty key or no database
// claims without touching anything.
[[nodiscard]] Result<bool> aiClaimRunSlot(Server& s, db::Executor* db, std::string_view slot, std::int64_t taskID);
// Gives a failed run's period back; errors are ignored.
void aiReleaseRunSlot(db::Executor* db, std::string_view slot);

// One entry of a run's step log.
struct aiStep {
  int N = 0;
  std::string Type;  // "model", "tool" or "error"
  std::string Name;
  std::string Input;
  std::string Output;
  std::string At;
};
nlohmann::ordered_json aiStepsJSON(const std::vector<aiStep>& steps);
// A text for the step log: trimmed and, past 1200 bytes, cut (never inside
// a character) and followed by "…".
std::string aiCortarPaso(std::string_view texto);

// The fixed errors of a task run; callers recognise them by their text.
inline constexpr std::string_view kErrAgenteNoEncontrado = "agente no encontrado";
inline constexpr std::string_view kErrAgenteDeshabilitado = "agente deshabilitado";
inline constexpr std::string_view kErrTareaEnCurso = "ya hay una tarea en ejecución; espere a que termine";
inline constexpr std::string_view kErrPeriodoYaEjecutado = "la tarea ya se ejecutó en este período; no se repite";
inline constexpr std::string_view kErrSinProveedor =
    "no hay proveedor de IA activo con API key: actívelo en Configuración IA";

struct aiResultadoTarea {
  std::int64_t RunID = 0;  // also set when the loop failed
  std::optional<Error> Fallo;
};
// Runs a stored task as a recorded run: one at a time in the process, once
// per slot when a slot is given.
aiResultadoTarea aiExecuteTask(Server& s, const SessionData& sess, std::string_view slot, const aiTask& task);
// The loop: the agent talks to the model, every tool call goes through the
// governed dispatch, until a final report or the agent's step limit.
[[nodiscard]] Result<std::string> aiRunLoop(Server& s, const SessionData* sess, const ai::aiAgent& agent,
                                            const aiTask& task, std::vector<aiStep>& log, ai::aiRunJournal& j);
// The active provider when it has a key and a base address.
std::optional<ai::aiProvider> aiProviderForAgent(Server& s, const SessionData* sess, const ai::aiAgent& agent);
// The arguments object of a tool call ("args" unwrapped, the tool's own
// "name" dropped); an empty object when the text is not an object.
nlohmann::json aiArgumentosDeHerramienta(std::string_view texto, std::string_view tool);
// One argument as trimmed text (numbers in plain decimals, objects and lists
// as their JSON text, anything missing or null as ""): how every tool, the
// report module's among them, reads a text argument.
std::string aiStrParam(const nlohmann::json& args, std::string_view clave);
std::string normalizarNombreDeHerramienta(std::string_view nombre);
bool aiNombreDeHerramientaCoincide(std::string_view a, std::string_view b);
// The agent that report drafting works for: the newest active agent of the
// IT department, else the newest active agent.
std::optional<ai::aiAgent> aiDefaultITAgent(Server& s, const SessionData* sess);
// The task screens under /ai/tasks and the runner of scheduled tasks (part
// of registerAIRoutes).
void registerAITaskRoutes(Server& s);

// A run as its page shows it.
struct aiTaskRun {
  std::int64_t ID = 0;
  std::int64_t TaskID = 0;
  std::string TaskName;  // empty when the task was deleted
  std::int64_t AgentID = 0;
  std::string AgentName;  // empty when the agent was deleted
  std::string Status;     // "running", "done", "failed" or "reverted"
  std::string StartedAt;
  std::string FinishedAt;  // empty while running
  std::vector<aiStep> Steps;
  std::string FinalReport;
  bool CanUndo = false;  // done or failed
  bool NeedsHuman = false;
  std::string ReviewedBy;
  std::string ReviewedAt;
};
// The JSON array of a run's steps column; anything else gives no steps.
std::vector<aiStep> aiStepList(std::string_view texto, bool presente);
// The run `id` of the session's company; nothing when it cannot be read.
std::optional<aiTaskRun> aiLoadRun(Server& s, const SessionData* sess, std::int64_t id);
// Run now, the run page and its review (part of registerAITaskRoutes).
void registerAIRunRoutes(Server& s);

}  // namespace kovra::web

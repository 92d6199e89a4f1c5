// The governed tool catalogue of the AI agents and the road of one tool
// call: the catalogue and what it offers to one agent, the action guard,
// the idempotency ledger of write tools, the orchestrated command
// "ia.herramienta" that replays a write tool inside the write orchestrator's
// transaction, the dispatch that ties them together, the proposals that
// hold a critical call for a person, and the MCP endpoint through which
// outside AI clients reach the same catalogue.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"

namespace kovra::web {

struct CifrasDocumentoFactura;  // sales/sales.h

// ---------------------------------------------------------------- catalogue

// A tool as offered to a model or an MCP client.
struct aiToolSchema {
  std::string Name;
  std::string Description;
  nlohmann::json Parameters;
};

// The 31 rows in the order they are offered; fixed for the process.
const std::vector<aiCatalogEntry>& aiCatalog();
// The row named exactly `nombre`, or null.
const aiCatalogEntry* aiHerramientaRegistrada(std::string_view nombre);
// The rows one agent is offered: with a handler, operator rows only in
// operator mode, and what the role level and gate grant.
std::vector<aiToolSchema> aiCatalogForPhase(bool operador, std::string_view nivel, const aiRoleGate& gate);
std::string aiToolsJSON(bool operador, std::string_view nivel, const aiRoleGate& gate);
std::string aiToolsJSONExcluyendo(bool operador, std::string_view nivel, const aiRoleGate& gate,
                                  const std::vector<std::string>& excluidas);
// "db.query" -> "db_query"; "db_query" -> "db.query".
std::string aiNombreDeHerramientaParaAPI(std::string_view nombre);
std::string aiNombreDeHerramientaDesdeAPI(std::string_view nombre);
// One numeric argument as a person or a model types it: a JSON number, or a
// text read by the one reader of typed numbers (leerNumero: "12,50" and
// "1.234,56" as the pages and the import read them); missing, null or
// blank is 0. nullopt when the argument is there and is no number ("abc",
// true, a list): a tool that writes refuses it, with aiNumeroIlegible.
std::optional<double> aiNumArg(const nlohmann::json& args, std::string_view clave);
// aiNumArg, with what it cannot read taken as 0: for limits and read-only
// look-ups only.
double aiNumParam(const nlohmann::json& args, std::string_view clave);
// The refusal text of an argument aiNumArg cannot read.
std::string aiNumeroIlegible(const nlohmann::json& args, std::string_view clave);
// An id (a customer, an invoice, an account…) read by aiNumArg: it must be a
// whole number (missing is 0). A fraction names no record, and cutting it
// would name another ("4,101" reads 4.101, never account 4101): nullopt,
// refused with aiEnteroIlegible.
std::optional<std::int64_t> aiEnteroArg(const nlohmann::json& args, std::string_view clave);
std::string aiEnteroIlegible(const nlohmann::json& args, std::string_view clave);

// ---------------------------------------------------------------- action guard

ai::GovernanceDecision aiGuardAction(std::string_view tool, const nlohmann::json& args, bool operador,
                                     const aiRoleGate& gate);
std::string forbiddenTarget(const nlohmann::json& args);
bool isWriteIntent(std::string_view tool);
std::pair<bool, std::string> aiDetectFraudIntent(std::string_view texto);

// ---------------------------------------------------------------- idempotency ledger

struct aiToolClaim {
  std::string key;
  bool duplicate = false;
  std::string previous;  // the answer of a repeated call
};

std::string aiIdemKey(std::string_view tool, std::string_view scope, std::string_view externalRef,
                      const nlohmann::json& args);
// The store is the session's ambient transaction or its database; either
// may be absent, and then the tool runs without the ledger.
aiToolClaim aiClaimTool(Server& s, db::Executor* store, const ai::aiRunJournal* j, std::string_view tool,
                        std::string_view externalRef, const nlohmann::json& args);
void aiFinishTool(Server& s, db::Executor* store, const aiToolClaim& c, std::string_view answer, const Error* err);
std::string aiDuplicateResult(std::string_view stored);

// ---------------------------------------------------------------- orchestrated command

// The key under which a replayed tool's journal actions ride back.
inline constexpr std::string_view kJournalKey = "_kovra_journal";

std::string adjuntarJournalSalida(std::string_view answer, const ai::aiRunJournal* j);
std::string extraerJournalSalida(std::string_view answer, ai::aiRunJournal* j);
// Submits the write tool as "ia.herramienta" and waits for its answer.
[[nodiscard]] Result<RespuestaHerramienta> ejecutarHerramientaIAEnCola(Server& s, const SessionData& sess,
                                                              std::string_view tool, const nlohmann::json& args,
                                                              ai::aiRunJournal* j, const ai::aiAgent& agent);
// The transaction a write tool works in: the orchestrator's when the tool is
// replayed inside it (not owned: never committed here), else its own, rolled
// back unless committed.
class TxSesion {
 public:
  db::Tx& tx() { return propia_ ? *propia_ : *ambiental_; }
  bool owned() const { return propia_.has_value(); }
  // Commits an owned transaction; an ambient one is the orchestrator's.
  [[nodiscard]] Status commit();

 private:
  friend Result<TxSesion> beginTxSesion(Server& s, const SessionData& sess);
  db::Tx* ambiental_ = nullptr;
  std::optional<db::Tx> propia_;
};
[[nodiscard]] Result<TxSesion> beginTxSesion(Server& s, const SessionData& sess);

// ---------------------------------------------------------------- dispatch

// A call the guard or the role refused: {"error", "blocked": true, "rule",
// "tool"}, of kind Bloqueada.
RespuestaHerramienta aiToolBlocked(std::string_view error, std::string_view rule, std::string_view tool);
// A tool's refusal: {"error": …}, of kind Rechazada.
RespuestaHerramienta aiToolError(std::string_view error);
std::string aiPermisoDenegado(Server& s, const SessionData& sess, std::string_view tool, const ai::aiAgent& agent);
// One tool call of a model or an MCP client. Refusals, proposals and
// tool-level failures are answers; the error is the machinery's. A tool the
// caller was not offered (`excluidas` names tools its task leaves out) is
// refused like one the guard refuses.
[[nodiscard]] Result<RespuestaHerramienta> aiDispatchTool(Server& s, const SessionData& sess, std::string_view nombre,
                                                 const nlohmann::json& args, ai::aiRunJournal* j,
                                                 std::string_view nivel, const aiRoleGate& gate,
                                                 const ai::aiAgent& agent,
                                                 const std::vector<std::string>& excluidas = {});

// ---------------------------------------------------------------- analysis tools

// "2025-03" or "202503" -> "202503"; refuses other lengths, non-digits and
// months outside 01..12.
[[nodiscard]] Result<std::string> aiNormalizePeriod(std::string_view texto);

// ---------------------------------------------------------------- proposals

struct aiPropuestaPendiente {
  std::int64_t ID = 0, RunID = 0, TaskID = 0, AgentID = 0;
  std::string Tool, ArgsJSON, IdemKey, Status, Reason, Requested, AppliedBy;
};
[[nodiscard]] Result<std::int64_t> aiRegistrarPropuesta(Server& s, const db::DB& db, const ai::aiRunJournal* j,
                                                        std::string_view tool, std::string_view argsJSON,
                                                        std::string_view idemKey, std::string_view reason,
                                                        std::string_view requester);
// Whether this caller moved the proposal from pending to applying.
[[nodiscard]] Result<std::pair<bool, aiPropuestaPendiente>> aiReclamarPropuesta(Server& s, const db::DB& db,
                                                                                std::int64_t id);
void aiCerrarPropuesta(Server& s, const db::DB& db, std::int64_t id, std::string_view status,
                       std::string_view result, std::string_view userID);
bool aiRechazarPropuesta(Server& s, const db::DB& db, std::int64_t id, std::string_view userID);
[[nodiscard]] Result<RespuestaHerramienta> aiAplicarPropuesta(Server& s, const SessionData& sess, ai::aiRunJournal* j,
                                                     const ai::aiAgent& agent, const aiPropuestaPendiente& p);
// The proposals of one run, oldest first.
[[nodiscard]] Result<std::vector<aiPropuestaPendiente>> aiPropuestasDeCorrida(Server& s, const db::DB& db,
                                                                            std::int64_t runID);
// The proposal `id` when it belongs to the run and is still pending.
std::optional<aiPropuestaPendiente> aiPropuestaPendienteDeCorrida(Server& s, const db::DB& db, std::int64_t runID,
                                                                  std::int64_t id);
// Appends the undo actions of an approved proposal to the run's stored
// journal, so the run's undo reverses them too.
[[nodiscard]] Status aiUnirAlJournalDeCorrida(Server& s, const SessionData& sess, std::int64_t runID,
                                              const std::vector<ai::aiJournalAction>& acciones);

// ---------------------------------------------------------------- document tools and their undo

// The handlers of "invoice.create_draft", "invoice.post", "payment.record"
// and "voucher.create" (herramientas_documentos.cpp) and of the report rows
// "report.run_preview" and "data.summary" (herramientas_reportes.cpp).
Result<RespuestaHerramienta> aiToolInvoiceDraft(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                       ai::aiAgent);
Result<RespuestaHerramienta> aiToolInvoicePost(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                      ai::aiAgent);
Result<RespuestaHerramienta> aiToolPaymentRecord(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                        ai::aiAgent);
Result<RespuestaHerramienta> aiToolVoucherCreate(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                        ai::aiAgent);
Result<RespuestaHerramienta> aiToolRunPreview(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                     ai::aiAgent);
Result<RespuestaHerramienta> aiToolDataSummary(Server&, const SessionData&, const nlohmann::json&, ai::aiRunJournal*,
                                      ai::aiAgent);
// The figures of the invoice that invoice.create_draft and then
// invoice.post would make of these arguments (customer, items, date and
// currency read as the draft reads them; the posting issues the draft as
// a sale on credit), worked out by the sales contract itself; or the
// refusal the draft or its posting would answer, as its text.
[[nodiscard]] std::expected<CifrasDocumentoFactura, std::string> aiCifrasDeFacturaPropuesta(
    Server& s, const SessionData& sess, const nlohmann::json& args);
// "range", "currency", "summaries" (sales, purchases, stock) and "daily".
[[nodiscard]] Result<nlohmann::json> aiAggregatesForRange(Server& s, const SessionData& sess, std::string_view from,
                                                          std::string_view to);

// The checks a document tool makes before it writes anything (its
// arguments, and the customer, products, invoice or accounts they name), run
// on their own: the refusal the tool would answer (aiToolError), or
// nothing. The dispatch runs them before a critical call becomes a proposal,
// so a proposal that could never apply is never filed.
std::optional<RespuestaHerramienta> aiRevisarArgumentos(Server& s, const SessionData& sess, std::string_view tool,
                                                        const nlohmann::json& args);
// purchase.create's share of it (herramientas_compras.cpp): every line's
// figures readable, a quantity above zero and no negative cost (the
// purchase screen's rule), the discount and the payments readable.
std::optional<RespuestaHerramienta> aiRevisarCompra(const nlohmann::json& args);

// Each undo action works in a transaction of its own and changes nothing
// when it fails. Undoing a posting is refused while the invoice carries a
// collection or a credit note that the run did not make.
[[nodiscard]] Status undoDeleteDraftInvoice(Server& s, const SessionData& sess, std::int64_t internalID,
                                            std::int64_t invoiceNo, std::string_view user);
[[nodiscard]] Status undoUnpostInvoice(Server& s, const SessionData& sess, std::int64_t invoiceNo,
                                       std::string_view vno, std::string_view user);
[[nodiscard]] Status undoReversePayment(Server& s, const SessionData& sess, std::int64_t invoiceNo,
                                        std::string_view vno, std::string_view user, double amount);
[[nodiscard]] Status undoContraVoucher(Server& s, const SessionData& sess, std::string_view vno,
                                       std::string_view user);
// Reverses the stored journal of a finished run of `agent`, last action
// first, in one transaction, and marks the run "reverted": every action is
// reversed, or none is and the error names the first that cannot be and
// why. The journal stays, each action marked "reversed" with what its
// reversal wrote.
[[nodiscard]] Status aiUndoLastRun(Server& s, const SessionData& sess, std::int64_t runID, const ai::aiAgent& agent);

}  // namespace kovra::web

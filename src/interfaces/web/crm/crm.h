// CRM: the contacts the company talks to (prospects, and the customers they
// become once linked), the sales funnel of stages and the opportunities that
// move through it, and the activities recorded with each contact. What other
// modules (remarketing, the JSON API) may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// The id of a path segment or form field: the trimmed text as a base-10
// integer; 0 for any text that is not one ("12abc", "", "1e3").
std::int64_t parseID(std::string_view text);

// A contact as the save and the contact page exchange it.
struct CRMContact {
  std::int64_t ID = 0;
  std::string FullName, Email, Phone, CompanyName, PositionTitle;
  std::optional<std::int64_t> CustomerID, SupplierID;
  std::string Source;
  std::int64_t OwnerID = 0;
  int Status = 1;
  std::string Notes;
};

struct CRMStage {
  std::int64_t ID = 0;
  std::string Name;
  int Position = 0, Probability = 0;
  bool IsWon = false, IsLost = false;
};

// A stage with its share of the funnel: the active opportunities in it,
// their expected value and that value weighted by the stage's probability.
struct CRMPipelineStage {
  CRMStage Stage;
  std::int64_t Count = 0;
  double Amount = 0, Weighted = 0;
};

struct CRMOpportunity {
  std::int64_t ID = 0;
  std::string Title;
  std::int64_t ContactID = 0;
  std::string ContactName;
  std::int64_t StageID = 0;
  std::string StageName;
  double Amount = 0;
  std::string ExpectedClose;
  std::int64_t OwnerID = 0;
  std::string Description, LostReason, ClosedAt;
};

// One open activity whose follow-up date has passed.
struct CRMOverdue {
  std::int64_t ID = 0;
  std::string Subject, Type, DueDate, Contact, Opportunity;
};

// ------------------------------------------------------------- contacts
// Inserts (ID ≤ 0) or rewrites the contact; the record comes back trimmed
// and with its defaults. Rewriting an id that has no row is NotFound.
[[nodiscard]] Result<std::int64_t> SaveContact(db::Executor& db, CRMContact& c, std::string_view ahora);
// NotFound "el contacto no existe".
[[nodiscard]] Result<CRMContact> LoadContact(db::Executor& db, std::int64_t id);
// Sets the contact's customer once the customer is known to exist.
[[nodiscard]] Status LinkContactToCustomer(db::Executor& db, std::int64_t contactID, std::int64_t customerID,
                                           std::string_view ahora);

// ------------------------------------------------------- funnel and stages
// The six default stages, laid only into an empty stage table.
[[nodiscard]] Status SeedCRM(db::Executor& db);
[[nodiscard]] Result<std::vector<CRMStage>> crmStages(db::Executor& db);
// An active stage; NotFound "la etapa no existe".
[[nodiscard]] Result<CRMStage> crmStageByID(db::Executor& db, std::int64_t id);
[[nodiscard]] Result<std::int64_t> SaveOpportunity(db::Executor& db, CRMOpportunity& o, std::string_view ahora);
[[nodiscard]] Status MoveOpportunity(db::Executor& db, std::int64_t id, std::int64_t stageID,
                                     std::string_view lostReason, std::string_view ahora);
[[nodiscard]] Result<std::vector<CRMPipelineStage>> crmPipeline(db::Executor& db);

// ----------------------------------------------------------- activities
[[nodiscard]] Result<std::int64_t> LogActivity(db::Executor& db, std::int64_t contactID, std::int64_t opportunityID,
                                               std::string_view kind, std::string_view subject,
                                               std::int64_t userID, std::string_view body,
                                               std::string_view dueDate, std::string_view ahora);
[[nodiscard]] Status CompleteActivity(db::Executor& db, std::int64_t id, bool done, std::string_view ahora);
// Open activities due before `hoy`, oldest first; a limit outside 1–200 is 50.
[[nodiscard]] Result<std::vector<CRMOverdue>> crmOverdue(db::Executor& db, std::string_view hoy, int limit);
// The contact's activities whose reference date (the due date, else the
// day recorded) is on or after `hoy` minus `dias` (≤ 0: 30): "total",
// "llamadas", "reuniones", "correos" and "dias".
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> crmContactoStats(db::Executor& db,
                                                                                        std::int64_t contactID,
                                                                                        std::string_view hoy,
                                                                                        int dias);

// GET /crm and every route of contacts, the funnel and activities.
void registerCRMRoutes(Server& s);

// ========================================================= remarketing
// Rule-based segments of contacts, message templates with placeholders, and
// campaigns that send one template to one segment through one notification
// channel, recording every contact reached.

struct CRMSegment {
  std::int64_t ID = 0;
  std::string Name, Description, RuleType = "no_purchase_60d";
  int RuleDays = 0, Status = 1;
  std::string CreatedAt, UpdatedAt;
};

// One contact a rule selects.
struct CRMContactRow {
  std::int64_t ID = 0;
  std::string Name, Email, Phone, Company;
  std::int64_t CustomerID = 0;
};

struct CRMTemplate {
  std::int64_t ID = 0;
  std::string Name, Subject, Body;
  int Status = 1;
  std::string CreatedAt, UpdatedAt;
};

// The three default segments, laid only into an empty segment table.
[[nodiscard]] Status SeedRemarketingSegments(db::Executor& db, std::string_view ahora);
// The contacts a segment selects today (`hoy`): active ones, by full name,
// at most 500. An unknown rule type is an error naming it.
[[nodiscard]] Result<std::vector<CRMContactRow>> crmSegmentContacts(db::Executor& db, const CRMSegment& seg,
                                                                    std::string_view hoy);
// The four placeholders (%nombre%, %empresa%, %telefono%, %email%) filled in
// one left-to-right pass; inserted values are not scanned again.
std::string crmApplyTemplate(std::string_view texto, const CRMContactRow& c);
// Where a contact is reached through a channel of that kind; empty when the
// contact has no destination for it.
std::string crmDestinoContacto(const CRMContactRow& c, std::string_view kind);

// The mark this process puts on the campaigns it is sending (random, one per
// process): a campaign "enviando" under another mark was left by a process
// that is gone, and its launch may be resumed.
struct EstadoRemarketing {
  std::string instancia;
};

// /crm/remarketing: segments, templates, campaigns and their pages.
void registerRemarketingRoutes(Server& s);

}  // namespace kovra::web

// The CRM's rows: contacts, stages, opportunities and activities. Each save
// is one statement on the executor it is given (the handlers wrap inserts in
// a transaction only to keep the one-time reply with the row). Invariants:
//   1. a rewrite never lands on an id that has no row: it is NotFound, not a
//      silent success that saved nothing;
//   2. an opportunity is closed (closed_at set) exactly while its stage is
//      won or lost, and a lost one always carries a reason;
//   3. the funnel's weighted value is computed from the unrounded sum of a
//      stage and rounded once, so the page and a recomputation agree.
#include "interfaces/web/crm/crm.h"

#include <chrono>

#include <fmt/format.h>

#include "interfaces/web/frame/helpers.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/campo.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// Empty or exactly a calendar date written year-month-day with its zeros.
bool fechaVaciaOValida(std::string_view t) { return t.empty() || (t.size() == 10 && esFechaCalendario(t)); }

// Whether a row with that id exists in one of the CRM's own tables (the
// name comes from this file, never from a request).
Result<bool> existe(db::Executor& db, std::string_view tabla, std::int64_t id) {
  ASSIGN_OR_RETURN(auto n, db.scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE id = ?", tabla), {id}));
  return n && n->integer() > 0;
}

Status exigirContacto(db::Executor& db, std::int64_t id) {
  ASSIGN_OR_RETURN(bool hay, existe(db, "crm_contact", id));
  if (!hay) return fail("el contacto no existe", ErrorKind::NotFound);
  return {};
}

Status exigirOportunidad(db::Executor& db, std::int64_t id) {
  ASSIGN_OR_RETURN(bool hay, existe(db, "crm_opportunity", id));
  if (!hay) return fail("la oportunidad no existe", ErrorKind::NotFound);
  return {};
}

CRMStage etapaDe(const db::Row& f) {
  CRMStage e;
  e.ID = f["id"].integer();
  e.Name = f["name"].text();
  e.Position = static_cast<int>(f["position"].integer());
  e.Probability = static_cast<int>(f["probability"].integer());
  e.IsWon = f["is_won"].integer() == 1;
  e.IsLost = f["is_lost"].integer() == 1;
  return e;
}

constexpr const char* kColumnasEtapa = "id, name, position, probability, is_won, is_lost";

struct Semilla {
  const char* nombre;
  int probabilidad, ganada, perdida;
};
constexpr Semilla kEtapasBase[] = {
    {"Nuevo", 10, 0, 0},       {"Contactado", 25, 0, 0}, {"Cotización enviada", 50, 0, 0},
    {"Negociación", 75, 0, 0}, {"Ganado", 100, 1, 0},    {"Perdido", 0, 0, 1},
};

// The day `dias` days before `hoy`; `hoy` itself when it is no date.
std::string diasAntes(std::string_view hoy, int dias) {
  auto f = leerFechaCalendario(hoy);
  if (!f) return std::string(hoy);
  const std::chrono::year_month_day d{std::chrono::sys_days(*f) - std::chrono::days(dias)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

std::int64_t parseID(std::string_view text) { return enteroDeTexto(text); }

// ------------------------------------------------------------- contacts

Result<std::int64_t> SaveContact(db::Executor& db, CRMContact& c, std::string_view ahora) {
  c.FullName = trim(c.FullName);
  if (c.FullName.empty()) return std::unexpected(validationError("el nombre del contacto es obligatorio"));
  // The one text rule, with the columns' own limits: one line each, but the
  // notes.
  struct Campo {
    std::string_view nombre;
    const std::string& valor;
    std::size_t maximo;
    bool multilinea;
  };
  for (const Campo& f : {Campo{"full_name", c.FullName, 120, false}, Campo{"email", c.Email, 120, false},
                         Campo{"phone", c.Phone, 30, false}, Campo{"company_name", c.CompanyName, 120, false},
                         Campo{"position_title", c.PositionTitle, 80, false}, Campo{"source", c.Source, 30, false},
                         Campo{"notes", c.Notes, 5000, true}})
    TRY_VOID(revisarTexto(f.nombre, f.valor, f.maximo, f.multilinea));
  if (!c.Email.empty() && c.Email.find('@') == std::string::npos)
    return std::unexpected(validationError("el correo no tiene un formato válido"));
  if (c.CustomerID && *c.CustomerID <= 0) c.CustomerID.reset();
  if (c.SupplierID && *c.SupplierID <= 0) c.SupplierID.reset();
  if (c.Status == 0) c.Status = 1;
  if (c.Source.empty()) c.Source = "otro";
  if (c.ID > 0) {
    ASSIGN_OR_RETURN(auto r, db.exec("UPDATE crm_contact SET full_name = ?, email = ?, phone = ?, company_name = ?, "
                                     "position_title = ?, customer_id = ?, supplier_id = ?, source = ?, owner_id = ?, "
                                     "status = ?, notes = ?, updated_at = ? WHERE id = ?",
                                     {c.FullName, c.Email, c.Phone, c.CompanyName, c.PositionTitle, c.CustomerID,
                                      c.SupplierID, c.Source, c.OwnerID, c.Status, c.Notes, ahora, c.ID}));
    if (r.rowsAffected == 0) return fail("el contacto no existe", ErrorKind::NotFound);
    return c.ID;
  }
  ASSIGN_OR_RETURN(auto r, db.exec("INSERT INTO crm_contact (full_name, email, phone, company_name, position_title, "
                                   "customer_id, supplier_id, source, owner_id, status, notes, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                   {c.FullName, c.Email, c.Phone, c.CompanyName, c.PositionTitle, c.CustomerID,
                                    c.SupplierID, c.Source, c.OwnerID, c.Status, c.Notes, ahora, ahora}));
  return r.lastInsertId;
}

Result<CRMContact> LoadContact(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(
      "SELECT id, full_name, email, phone, company_name, position_title, customer_id, supplier_id, source, owner_id, "
      "status, notes FROM crm_contact WHERE id = ?",
      {id});
  if (!f || !*f) return fail("el contacto no existe", ErrorKind::NotFound);
  const db::Row& r = **f;
  CRMContact c;
  c.ID = r["id"].integer();
  c.FullName = r["full_name"].text();
  c.Email = r["email"].text();
  c.Phone = r["phone"].text();
  c.CompanyName = r["company_name"].text();
  c.PositionTitle = r["position_title"].text();
  if (!r["customer_id"].isNull()) c.CustomerID = r["customer_id"].integer();
  if (!r["supplier_id"].isNull()) c.SupplierID = r["supplier_id"].integer();
  c.Source = r["source"].text();
  c.OwnerID = r["owner_id"].integer();
  c.Status = static_cast<int>(r["status"].integer());
  c.Notes = r["notes"].text();
  return c;
}

Status LinkContactToCustomer(db::Executor& db, std::int64_t contactID, std::int64_t customerID,
                             std::string_view ahora) {
  if (customerID <= 0) return std::unexpected(validationError("debe indicar el cliente"));
  ASSIGN_OR_RETURN(auto n, db.scalar("SELECT COUNT(*) FROM customer_information WHERE customer_id = ?", {customerID}));
  if (!n || n->integer() == 0) return std::unexpected(validationError("el cliente indicado no existe"));
  ASSIGN_OR_RETURN(auto r, db.exec("UPDATE crm_contact SET customer_id = ?, updated_at = ? WHERE id = ?",
                                   {customerID, ahora, contactID}));
  if (r.rowsAffected == 0) return std::unexpected(validationError("el contacto indicado no existe", 404));
  return {};
}

// ------------------------------------------------------- funnel and stages

Status SeedCRM(db::Executor& db) {
  ASSIGN_OR_RETURN(auto n, db.scalar("SELECT COUNT(*) FROM crm_stage"));
  if (n && n->integer() > 0) return {};
  int posicion = 0;
  for (const auto& e : kEtapasBase) {
    auto r = db.exec(
        "INSERT INTO crm_stage (name, position, probability, is_won, is_lost, status) VALUES (?, ?, ?, ?, ?, 1)",
        {e.nombre, posicion++, e.probabilidad, e.ganada, e.perdida});
    if (!r) return std::unexpected(r.error().withText(fmt::format("etapa CRM {}: {}", e.nombre, r.error().message())));
  }
  return {};
}

Result<std::vector<CRMStage>> crmStages(db::Executor& db) {
  std::vector<CRMStage> out;
  ASSIGN_OR_RETURN(auto filas, db.query(fmt::format("SELECT {} FROM crm_stage WHERE status = 1 ORDER BY position, id",
                                                    kColumnasEtapa)));
  for (const auto& f : filas) out.push_back(etapaDe(f));
  return out;
}

Result<CRMStage> crmStageByID(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(fmt::format("SELECT {} FROM crm_stage WHERE id = ? AND status = 1", kColumnasEtapa), {id});
  if (!f || !*f) return std::unexpected(validationError("la etapa no existe"));
  return etapaDe(**f);
}

Result<std::int64_t> SaveOpportunity(db::Executor& db, CRMOpportunity& o, std::string_view ahora) {
  // 1-4: the form's own checks, in the order the user reads them.
  o.Title = trim(o.Title);
  if (o.Title.empty()) return std::unexpected(validationError("el título de la oportunidad es obligatorio"));
  if (o.ContactID <= 0) return std::unexpected(validationError("la oportunidad debe tener un contacto"));
  if (!fechaVaciaOValida(o.ExpectedClose))
    return std::unexpected(validationError("la fecha de cierre esperado debe tener el formato AAAA-MM-DD"));
  if (o.Amount < 0) return std::unexpected(validationError("el monto no puede ser negativo"));
  // The column holds 14 integer digits; a larger figure (or one that is no
  // number at all) would come back as something else than was typed.
  if (!(o.Amount <= 99999999999999.99)) return std::unexpected(validationError("el monto es demasiado grande"));
  // 5-6: the stage, and whether it closes the opportunity.
  std::string cierre = o.ClosedAt;
  if (o.StageID > 0) {
    ASSIGN_OR_RETURN(auto etapa, crmStageByID(db, o.StageID));
    if (etapa.IsWon || etapa.IsLost) {
      if (etapa.IsLost && trim(o.LostReason).empty())
        return std::unexpected(validationError("una oportunidad perdida necesita un motivo"));
      if (cierre.empty()) cierre = std::string(ahora);
    } else {
      cierre.clear();
    }
  }
  // The records it names must exist: an opportunity of an unknown contact
  // would show on no contact's page.
  if (auto st = exigirContacto(db, o.ContactID); !st) return std::unexpected(st.error());
  o.ClosedAt = cierre;
  // 7. Update a stored opportunity.
  if (o.ID > 0) {
    ASSIGN_OR_RETURN(auto r, db.exec("UPDATE crm_opportunity SET title = ?, contact_id = ?, stage_id = ?, amount = ?, "
                                     "expected_close = ?, owner_id = ?, description = ?, lost_reason = ?, "
                                     "closed_at = ?, updated_at = ? WHERE id = ?",
                                     {o.Title, o.ContactID, o.StageID, o.Amount, o.ExpectedClose, o.OwnerID,
                                      o.Description, o.LostReason, cierre, ahora, o.ID}));
    if (r.rowsAffected == 0) return fail("la oportunidad no existe", ErrorKind::NotFound);
    return o.ID;
  }
  ASSIGN_OR_RETURN(auto r, db.exec("INSERT INTO crm_opportunity (title, contact_id, stage_id, amount, expected_close, "
                                   "owner_id, description, lost_reason, closed_at, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                   {o.Title, o.ContactID, o.StageID, o.Amount, o.ExpectedClose, o.OwnerID,
                                    o.Description, o.LostReason, cierre, ahora, ahora}));
  return r.lastInsertId;
}

Status MoveOpportunity(db::Executor& db, std::int64_t id, std::int64_t stageID, std::string_view lostReason,
                       std::string_view ahora) {
  ASSIGN_OR_RETURN(auto etapa, crmStageByID(db, stageID));
  if (etapa.IsLost && trim(lostReason).empty())
    return std::unexpected(validationError("una oportunidad perdida necesita un motivo"));
  const std::string cierre = etapa.IsWon || etapa.IsLost ? std::string(ahora) : std::string();
  ASSIGN_OR_RETURN(auto r, db.exec("UPDATE crm_opportunity SET stage_id = ?, lost_reason = ?, closed_at = ?, "
                                   "updated_at = ? WHERE id = ?",
                                   {stageID, lostReason, cierre, ahora, id}));
  if (r.rowsAffected == 0) return fail("la oportunidad no existe", ErrorKind::NotFound);
  return {};
}

Result<std::vector<CRMPipelineStage>> crmPipeline(db::Executor& db) {
  ASSIGN_OR_RETURN(auto etapas, crmStages(db));
  // Opportunities whose stage is 0 or retired fall in no group below.
  ASSIGN_OR_RETURN(auto grupos, db.query("SELECT stage_id, COUNT(*) AS n, IFNULL(SUM(amount), 0) AS suma "
                                         "FROM crm_opportunity WHERE status = 1 GROUP BY stage_id"));
  // One entry per stage.
  std::vector<CRMPipelineStage> out;
  out.reserve(etapas.size());
  for (const auto& e : etapas) {
    CRMPipelineStage p;
    p.Stage = e;
    double suma = 0;
    for (const auto& g : grupos)
      if (g["stage_id"].integer() == e.ID) {
        p.Count = g["n"].integer();
        suma = g["suma"].real();
      }
    p.Amount = round2(suma);
    p.Weighted = round2(suma * e.Probability / 100.0);
    out.push_back(std::move(p));
  }
  return out;
}

// ----------------------------------------------------------- activities

Result<std::int64_t> LogActivity(db::Executor& db, std::int64_t contactID, std::int64_t opportunityID,
                                 std::string_view kind, std::string_view subject, std::int64_t userID,
                                 std::string_view body, std::string_view dueDate, std::string_view ahora) {
  if (contactID <= 0 && opportunityID <= 0)
    return std::unexpected(validationError("la actividad debe vincularse a un contacto o una oportunidad"));
  // The contact, from the opportunity when not given.
  if (contactID <= 0) {
    auto c = db.scalar("SELECT contact_id FROM crm_opportunity WHERE id = ?", {opportunityID});
    if (!c || !*c) return fail("la oportunidad no existe", ErrorKind::NotFound);
    contactID = (*c)->integer();
  }
  // A valid date.
  if (!fechaVaciaOValida(dueDate))
    return std::unexpected(validationError("la fecha debe tener el formato AAAA-MM-DD"));
  // The records it is tied to must exist, so the activity shows somewhere.
  if (auto st = exigirContacto(db, contactID); !st) return std::unexpected(st.error());
  if (opportunityID > 0)
    if (auto st = exigirOportunidad(db, opportunityID); !st) return std::unexpected(st.error());
  // Insert the activity, a note by default.
  const std::string tipo = kind.empty() ? std::string("nota") : std::string(kind);
  db::Value vence = dueDate.empty() ? db::Value() : db::Value(dueDate);
  ASSIGN_OR_RETURN(auto r, db.exec("INSERT INTO crm_activity (contact_id, opportunity_id, activity_type, subject, "
                                   "body, due_date, done, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
                                   {contactID, std::max<std::int64_t>(opportunityID, 0), tipo, subject, body, vence,
                                    userID, ahora}));
  return r.lastInsertId;
}

Status CompleteActivity(db::Executor& db, std::int64_t id, bool done, std::string_view ahora) {
  ASSIGN_OR_RETURN(auto r, db.exec("UPDATE crm_activity SET done = ?, completed_at = ? WHERE id = ?",
                                   {done ? 1 : 0, done ? std::string(ahora) : std::string(), id}));
  if (r.rowsAffected == 0) return fail("Actividad no encontrada", ErrorKind::NotFound);
  return {};
}

Result<std::vector<CRMOverdue>> crmOverdue(db::Executor& db, std::string_view hoy, int limit) {
  // 1. The limit, 50 by default.
  if (limit < 1 || limit > 200) limit = 50;
  // 2-3. A due date of today is not overdue yet; the stored text is
  // compared, so the cast keeps it as it was written.
  std::vector<CRMOverdue> out;
  ASSIGN_OR_RETURN(
      auto filas,
      db.query("SELECT a.id, IFNULL(a.subject, '') AS subject, a.activity_type, IFNULL(a.due_date, '') AS due, "
               "IFNULL(c.full_name, '') AS contacto, IFNULL(o.title, '') AS oportunidad "
               "FROM crm_activity a LEFT JOIN crm_contact c ON c.id = a.contact_id "
               "LEFT JOIN crm_opportunity o ON o.id = a.opportunity_id AND a.opportunity_id > 0 "
               "WHERE a.done = 0 AND a.due_date IS NOT NULL AND a.due_date <> '' AND a.due_date <> '0000-00-00' "
               "AND a.due_date < ? ORDER BY a.due_date, a.id LIMIT ?",
               {hoy, limit}));
  for (const auto& f : filas)
    out.push_back(CRMOverdue{f["id"].integer(), f["subject"].text(), f["activity_type"].text(), f["due"].text(),
                             f["contacto"].text(), f["oportunidad"].text()});
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> crmContactoStats(db::Executor& db, std::int64_t contactID,
                                                                          std::string_view hoy, int dias) {
  // 1-2.
  if (dias <= 0) dias = 30;
  const std::string corte = diasAntes(hoy, dias);
  // 3-4.
  ASSIGN_OR_RETURN(
      auto f,
      db.queryRow("SELECT COUNT(*) AS total, "
                  "IFNULL(SUM(CASE WHEN activity_type = 'llamada' THEN 1 ELSE 0 END), 0) AS llamadas, "
                  "IFNULL(SUM(CASE WHEN activity_type = 'reunion' THEN 1 ELSE 0 END), 0) AS reuniones, "
                  "IFNULL(SUM(CASE WHEN activity_type = 'email' THEN 1 ELSE 0 END), 0) AS correos "
                  "FROM crm_activity WHERE contact_id = ? AND "
                  "(CASE WHEN due_date IS NOT NULL AND due_date <> '' AND due_date <> '0000-00-00' "
                  "THEN IFNULL(due_date, '') ELSE SUBSTR(created_at, 1, 10) END) >= ?",
                  {contactID, corte}));
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto n = [&f](const char* k) -> std::int64_t { return f ? (*f)[k].integer() : 0; };
  out.emplace_back("total", n("total"));
  out.emplace_back("llamadas", n("llamadas"));
  out.emplace_back("reuniones", n("reuniones"));
  out.emplace_back("correos", n("correos"));
  out.emplace_back("dias", dias);
  return out;
}

}  // namespace kovra::web

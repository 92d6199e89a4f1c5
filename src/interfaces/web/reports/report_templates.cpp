// Saved report templates, who may see them, and the log of report runs.
//
// Invariants:
//  1. a session sees an active template only when the access rule lets it
//     (no rows: public; its role, its user, or a row naming neither); no
//     user level is exempt, and when the access rows cannot be read nobody
//     sees anything rather than everybody seeing everything;
//  2. a template and its role list are written in one transaction, so a
//     template meant for one role is never public, not even for a moment;
//  3. a run is never failed by its log: a failed log write is only reported
//     in the process log (a missing table once per process).
#include "interfaces/web/reports/reports.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "services/ai/agentes.h"

namespace kovra::web {
namespace {

constexpr std::string_view kColumnasPlantilla =
    "SELECT id, name, COALESCE(description, '') AS description, definition, COALESCE(created_by, '') AS "
    "created_by, status FROM report_template";

std::string usuarioDe(const SessionData* sess) {
  if (!sess || sess->UserID.empty()) return "1";
  return sess->UserID;
}

std::optional<std::int64_t> rolPositivo(db::Executor& base, std::string_view usuario) {
  auto v = base.scalar("SELECT roleid FROM sec_userrole WHERE user_id = ? LIMIT 1", {usuario});
  if (!v || !*v) return std::nullopt;
  const std::int64_t id = (*v)->integer();
  if (id > 0) return id;
  return std::nullopt;
}

}  // namespace

std::int64_t sessionRoleID(Server& s, const SessionData* sess) {
  // 1. No session, no role.
  if (!sess) return 0;
  // 2. The role in the company's database.
  if (const db::DB base = dbForSession(s, sess)) {
    if (auto id = rolPositivo(*base, sess->UserID)) return *id;
  }
  // 3. Else in the control database.
  auto control = controlStore(s);
  if (!control || !*control) return 0;
  return rolPositivo(**control, sess->UserID).value_or(0);
}

std::vector<reportTemplate> loadReportTemplates(Server& s, const SessionData* sess) {
  std::vector<reportTemplate> out;
  // The company's database.
  const db::DB base = dbForSession(s, sess);
  if (!base) return out;
  const std::int64_t rol = sessionRoleID(s, sess);
  const std::string usuario = sess ? usuarioDe(sess) : std::string();
  // The templates the access rule lets it see.
  const std::string sql = std::string(kColumnasPlantilla) +
                          " WHERE status = 1 AND ("
                          "NOT EXISTS (SELECT 1 FROM report_template_acl a WHERE a.report_template_id = "
                          "report_template.id)"
                          " OR EXISTS (SELECT 1 FROM report_template_acl a WHERE a.report_template_id = "
                          "report_template.id AND ((a.role_id = ? AND ? > 0) OR a.user_id = ? OR "
                          "(a.role_id IS NULL AND a.user_id IS NULL)))"
                          ") ORDER BY name ASC";
  auto filas = base->query(sql, {rol, rol, usuario});
  // Without the access rows nobody may be told which templates are
  // theirs, so nothing is shown (never every template to everyone).
  if (!filas) {
    KLOG("informes: no se pudieron leer los permisos de las plantillas: {}", filas.error().message());
    return out;
  }
  // One entry per template.
  for (const auto& f : *filas) {
    reportTemplate t;
    t.ID = f["id"].integer();
    t.Name = f["name"].text();
    t.Description = f["description"].text();
    t.Definition = f["definition"].text();
    t.CreatedBy = f["created_by"].text();
    t.Status = static_cast<int>(f["status"].integer());
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<reportTemplate> reportTemplateByID(Server& s, const SessionData* sess, std::int64_t id) {
  for (auto& t : loadReportTemplates(s, sess))
    if (t.ID == id && t.Status == 1) return std::move(t);
  return std::nullopt;
}

Status reemplazarRolesInformeTx(db::Tx& tx, std::int64_t id, const std::vector<std::int64_t>& roles) {
  if (roles.empty()) return {};
  TRY_VOID(tx.exec("DELETE FROM report_template_acl WHERE report_template_id = ?", {id}));
  for (const auto rol : roles)
    TRY_VOID(tx.exec("INSERT INTO report_template_acl (report_template_id, role_id, user_id) VALUES (?, ?, NULL)",
                     {id, rol}));
  return {};
}

Result<std::int64_t> crearInformeTx(db::Tx& tx, std::string_view ahora, std::string_view nombre,
                                    std::string_view descripcion, std::string_view definicion,
                                    std::string_view creador, const std::vector<std::int64_t>& roles) {
  ASSIGN_OR_RETURN(const auto r, tx.exec("INSERT INTO report_template (name, description, definition, created_by, "
                                         "status, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?)",
                                         {nombre, descripcion, definicion, creador, ahora, ahora}));
  TRY_VOID(reemplazarRolesInformeTx(tx, r.lastInsertId, roles));
  return r.lastInsertId;
}

void auditarCreacionInforme(Server& s, const SessionData* sess, std::int64_t id, std::string_view nombre) {
  aiAudit(s, sess, usuarioDe(sess), "create", "custom_reports", "report_template", std::to_string(id), {},
          nlohmann::json{{"name", std::string(nombre)}});
}

Result<std::int64_t> insertarInforme(Server& s, const db::DB& base, const SessionData* sess,
                                     std::string_view nombre, std::string_view descripcion,
                                     std::string_view definicion, std::string_view creador,
                                     const std::vector<std::int64_t>& roles) {
  if (!base) return fail("base no disponible");
  // The template and its roles commit together or not at all.
  ASSIGN_OR_RETURN(db::Tx tx, base->begin());
  const std::string ahora = now(s);
  ASSIGN_OR_RETURN(const std::int64_t id, crearInformeTx(tx, ahora, nombre, descripcion, definicion, creador, roles));
  TRY_VOID(tx.commit());
  auditarCreacionInforme(s, sess, id, nombre);
  return id;
}

Status insertarReporteACL(const db::DB& base, std::int64_t id, const std::vector<std::int64_t>& roles) {
  // 1. The database, required.
  if (!base) return fail("base no disponible");
  // 2. No roles, no rows.
  if (roles.empty()) return {};
  // 3-4. The guard rolls back unless committed: the old rows stay intact.
  ASSIGN_OR_RETURN(db::Tx tx, base->begin());
  TRY_VOID(reemplazarRolesInformeTx(tx, id, roles));
  return tx.commit();
}

bool esTablaAusenteErr(const Error* e) {
  if (!e) return false;
  const std::string t = lowerAscii(e->message());
  return t.find("no such table") != std::string::npos || t.find("doesn't exist") != std::string::npos;
}

std::int64_t registrarCorridaInforme(Server& s, const db::DB& base, std::int64_t plantilla,
                                     std::string_view definicion, std::string_view sql,
                                     const std::map<std::string, std::string>& params, std::int64_t filas,
                                     const SessionData* sess, bool exportado) {
  // 1. The database, required.
  if (!base) return 0;
  // 2. The user and the company.
  const std::string usuario = sess ? usuarioDe(sess) : std::string();
  const std::string empresa = sess ? sess->TenantCode : std::string();
  // 3. The agent, when the user is one.
  db::Value agente;
  if (!usuario.empty())
    for (const auto& a : loadAIAgents(s, sess))
      if (a.UserID == usuario) {
        agente = db::Value(static_cast<long long>(a.ID));
        break;
      }
  // 4. A std::map encodes its names in ascending order.
  const std::string paramsJSON = json::encode(nlohmann::json(params), {.escapeHTML = false});
  // 5-6.
  const std::string ahora = now(s);
  const db::Value exportadoEn = exportado ? db::Value(ahora) : db::Value();
  // 7. Record the run.
  auto r = base->exec(
      "INSERT INTO report_run (report_id, definition_hash, `sql`, params, rows_count, run_by, agent_id, "
      "tenant_code, created_at, exported_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {plantilla, ai::aiHashKey(definicion), sql, paramsJSON, filas, usuario, agente, empresa, ahora, exportadoEn});
  if (r) return r->lastInsertId;
  // 8. A missing run table is said once.
  if (esTablaAusenteErr(&r.error())) {
    std::call_once(s.informesSinTablaCorridas, [] {
      KLOG("[AI report] NO AUDITABLE: no existe la tabla report_run; ninguna corrida de informe queda registrada. "
           "Aplique la migración schema_z_ai_report_run.sql (este aviso se emite una sola vez)");
    });
  } else {
    KLOG("[AI report] NO AUDITABLE: no se pudo registrar la corrida de informe (id={}): {}", plantilla,
         r.error().message());
  }
  return 0;
}

void marcarCorridaExportada(Server& s, const db::DB& base, std::int64_t corrida) {
  // 1. The run, required.
  if (!base || corrida <= 0) return;
  // 2-3.
  auto r = base->exec("UPDATE report_run SET exported_at = ? WHERE id = ?", {now(s), corrida});
  if (!r) KLOG("[AI report] no se pudo sellar exported_at de la corrida {}: {}", corrida, r.error().message());
}

}  // namespace kovra::web

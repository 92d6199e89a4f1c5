// Remarketing: segments, templates and campaigns, and the launch that sends
// a campaign's template to every contact of its segment through its channel.
//
// The launch in numbered phases (the code carries the numbers):
//   1. load the campaign, its segment, template and channel; a deactivated
//      channel is refused before anything is written;
//   2. claim the campaign in one transaction. A campaign already being sent
//      by this process is refused (two launches at once send once). One left
//      "enviando" by a process that is gone (killed mid-dispatch) is resumed:
//      the same run, its counters kept, only its unfinished contacts. Any
//      other state starts a new run: the segment is evaluated, one row per
//      contact is written ("pendiente", or "error" without destination) and
//      the counters start from 0 — all in the claim's transaction, so a run
//      never exists half-listed;
//   3. for each unfinished row of the run, in row order: fill the template,
//      mark it "enviando" with its idempotency key, send, and record the
//      outcome together with its counter in one transaction;
//   4. the campaign is "enviada".
// Invariants: a run has at most one row per contact (a unique index); at most
// one loop works a run at a time; after a run ends, sent + errors + contacts
// without destination = total. The one message that may go out twice is the
// one in flight when the process died: its row says "enviando", and the
// resumed run sends it again rather than lose it.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/crm/crm.h"
#include "interfaces/web/crm/crm_interno.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/notify/notify.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/ai/agentes.h"
#include "services/notify/notify.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// ----------------------------------------------------------------- helpers

constexpr int kMaxContactos = 500;

std::string diasAntesDe(std::string_view hoy, std::int64_t dias) {
  auto f = leerFechaCalendario(hoy);
  if (!f) return std::string(hoy);
  // Far beyond any invoice either way; keeps the calendar arithmetic sane.
  dias = std::clamp<std::int64_t>(dias, -3000000, 3000000);
  const std::chrono::year_month_day d{std::chrono::sys_days(*f) - std::chrono::days(dias)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// `rule_days` as sent: a decimal integer (an optional sign), else 0.
int diasDeTexto(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

bool tieneSaltoDeLinea(std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; }

// The first `n` characters (not bytes) of a UTF-8 text.
std::string primerosCaracteres(std::string_view t, std::size_t n) {
  std::size_t i = 0, vistos = 0;
  while (i < t.size()) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (vistos == n) break;
      ++vistos;
    }
    ++i;
  }
  return std::string(t.substr(0, i));
}

void auditar(Server& s, http::Request& r, std::string_view accion, std::int64_t id, const json* nuevo = nullptr) {
  auto sess = sessionFromRequest(s, r);
  const std::string user = !sess ? std::string() : (sess->UserID.empty() ? std::string("1") : sess->UserID);
  appendAudit(s, &r, user, "", accion, "crm_remarketing", "crm_remarketing_campaign", std::to_string(id), {},
              nuevo ? ValorAuditoria(*nuevo) : ValorAuditoria());
}

std::string etiquetaEstado(int st) {
  switch (st) {
    case 0: return "borrador";
    case 1: return "enviando";
    case 2: return "enviada";
    case 3: return "cancelada";
    default: return "";
  }
}

// ----------------------------------------------------------------- segments

struct SemillaSegmento {
  const char* nombre;
  const char* regla;
  int dias;
};
constexpr SemillaSegmento kSegmentosBase[] = {
    {"No compran hace 60 días", "no_purchase_60d", 60},
    {"Oportunidades perdidas", "opportunity_lost", 0},
    {"Cotizaciones enviadas sin cerrar", "quote_sent_open", 0},
};

// The rule types a segment may hold: the ones the evaluation knows. A rule
// looks back at most ten years.
constexpr std::string_view kReglasSegmento[] = {"contact_all",     "customer_all",    "no_purchase_30d",
                                                "no_purchase_60d", "no_purchase_90d", "no_activity_Nd",
                                                "quote_sent_open", "opportunity_lost"};
constexpr int kMaxDiasRegla = 3650;

CRMSegment segmentoDe(const db::Row& f) {
  CRMSegment g;
  g.ID = f["id"].integer();
  g.Name = f["name"].text();
  g.Description = f["description"].text();
  g.RuleType = f["rule_type"].isNull() ? "no_purchase_60d" : f["rule_type"].text();
  g.RuleDays = static_cast<int>(f["rule_days"].integer());
  g.Status = static_cast<int>(f["status"].integer());
  g.CreatedAt = f["created_at"].text();
  g.UpdatedAt = f["updated_at"].text();
  return g;
}

Result<CRMSegment> LoadSegment(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(
      "SELECT id, name, description, rule_type, rule_days, status, created_at, updated_at "
      "FROM crm_remarketing_segment WHERE id = ?",
      {id});
  if (!f) return std::unexpected(f.error());
  if (!*f) return fail("el segmento no existe", ErrorKind::NotFound);
  return segmentoDe(**f);
}

json dbSegmentList(db::Executor& db) {
  json out = json::array();
  auto filas = db.query(
      "SELECT id, name, description, rule_type, rule_days, status FROM crm_remarketing_segment "
      "WHERE status > -1 ORDER BY name, id");
  if (!filas) return out;
  for (const auto& f : *filas) {
    const CRMSegment g = segmentoDe(f);
    out.push_back(json{{"ID", g.ID},
                       {"Name", g.Name},
                       {"Description", g.Description},
                       {"RuleType", g.RuleType},
                       {"RuleDays", g.RuleDays},
                       {"Status", g.Status}});
  }
  return out;
}

json filaContactoJSON(const CRMContactRow& c) {
  return json{{"id", c.ID},       {"name", c.Name},       {"email", c.Email},
              {"phone", c.Phone}, {"company", c.Company}, {"customer_id", c.CustomerID}};
}

// ---------------------------------------------------------------- templates

CRMTemplate plantillaDe(const db::Row& f) {
  CRMTemplate t;
  t.ID = f["id"].integer();
  t.Name = f["name"].text();
  t.Subject = f["subject"].text();
  t.Body = f["body"].text();
  t.Status = static_cast<int>(f["status"].integer());
  t.CreatedAt = f["created_at"].text();
  t.UpdatedAt = f["updated_at"].text();
  return t;
}

Result<CRMTemplate> LoadTemplate(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(
      "SELECT id, name, subject, body, status, created_at, updated_at FROM crm_remarketing_template WHERE id = ?",
      {id});
  if (!f) return std::unexpected(f.error());
  if (!*f) return fail("la plantilla no existe", ErrorKind::NotFound);
  return plantillaDe(**f);
}

json dbTemplateList(db::Executor& db) {
  json out = json::array();
  auto filas = db.query(
      "SELECT id, name, subject, body, status, created_at, updated_at FROM crm_remarketing_template "
      "WHERE status > -1 ORDER BY name, id");
  if (!filas) return out;
  for (const auto& f : *filas) {
    const CRMTemplate t = plantillaDe(f);
    out.push_back(json{{"ID", t.ID},
                       {"Name", t.Name},
                       {"Subject", t.Subject},
                       {"Body", primerosCaracteres(t.Body, 80)},
                       {"Status", t.Status}});
  }
  return out;
}

// ---------------------------------------------------------------- campaigns

struct CRMCampaign {
  std::int64_t ID = 0, SegmentID = 0, TemplateID = 0, ChannelID = 0, CreatedBy = 0;
  std::string Name, ScheduledAt, CreatedAt, UpdatedAt;
  int Status = 0, TotalRecipients = 0, SentCount = 0, ErrorCount = 0;
};

json campanaJSON(const CRMCampaign& c) {
  return json{{"ID", c.ID},
              {"Name", c.Name},
              {"SegmentID", c.SegmentID},
              {"TemplateID", c.TemplateID},
              {"ChannelID", c.ChannelID},
              {"CreatedBy", c.CreatedBy},
              {"ScheduledAt", c.ScheduledAt},
              {"CreatedAt", c.CreatedAt},
              {"UpdatedAt", c.UpdatedAt},
              {"Status", c.Status},
              {"TotalRecipients", c.TotalRecipients},
              {"SentCount", c.SentCount},
              {"ErrorCount", c.ErrorCount}};
}

Result<CRMCampaign> loadCampaign(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(
      "SELECT id, name, segment_id, template_id, channel_id, status, total_recipients, sent_count, error_count, "
      "scheduled_at, created_by, created_at, updated_at FROM crm_remarketing_campaign WHERE id = ?",
      {id});
  if (!f || !*f) return fail("la campaña no existe", ErrorKind::NotFound);
  const db::Row& r = **f;
  CRMCampaign c;
  c.ID = r["id"].integer();
  c.Name = r["name"].text();
  c.SegmentID = r["segment_id"].integer();
  c.TemplateID = r["template_id"].integer();
  c.ChannelID = r["channel_id"].integer();
  c.Status = static_cast<int>(r["status"].integer());
  c.TotalRecipients = static_cast<int>(r["total_recipients"].integer());
  c.SentCount = static_cast<int>(r["sent_count"].integer());
  c.ErrorCount = static_cast<int>(r["error_count"].integer());
  c.ScheduledAt = r["scheduled_at"].text();
  c.CreatedBy = r["created_by"].integer();
  c.CreatedAt = r["created_at"].text();
  c.UpdatedAt = r["updated_at"].text();
  return c;
}

json dbCampaignList(db::Executor& db, const std::string& instancia) {
  json out = json::array();
  auto filas = db.query(
      "SELECT c.id, c.name, IFNULL(g.name, '') AS segmento, IFNULL(t.name, '') AS plantilla, "
      "IFNULL(n.name, '') AS canal, IFNULL(n.kind, '') AS tipo, c.status, IFNULL(c.total_recipients, 0) AS total, "
      "IFNULL(c.sent_count, 0) AS enviados, IFNULL(c.error_count, 0) AS errores, c.created_at, c.launch_owner "
      "FROM crm_remarketing_campaign c "
      "LEFT JOIN crm_remarketing_segment g ON g.id = c.segment_id "
      "LEFT JOIN crm_remarketing_template t ON t.id = c.template_id "
      "LEFT JOIN notify_channel n ON n.id = c.channel_id ORDER BY c.id DESC LIMIT 100");
  if (!filas) return out;
  for (const auto& f : *filas) {
    const int st = static_cast<int>(f["status"].integer());
    out.push_back(json{{"ID", f["id"].integer()},
                       {"Name", f["name"].text()},
                       {"Segment", f["segmento"].text()},
                       {"Template", f["plantilla"].text()},
                       {"Channel", f["canal"].text()},
                       {"ChannelKind", f["tipo"].text()},
                       {"Status", st},
                       {"StatusLabel", etiquetaEstado(st)},
                       {"Total", f["total"].integer()},
                       {"Sent", f["enviados"].integer()},
                       {"Errors", f["errores"].integer()},
                       {"CreatedAt", f["created_at"].text()},
                       {"Interrupted", st == 1 && f["launch_owner"].text() != instancia}});
  }
  return out;
}

json canalesActivos(Server& s, db::Executor& db) {
  json out = json::array();
  for (const auto& c : notify::notifyCanales(db, true, trim(s.config.MasterKey)))
    out.push_back(json{{"ID", c.ID}, {"Name", c.Name}, {"Kind", c.Kind}});
  return out;
}

// Sends one message through the channel; the reference (empty for e-mail).
Result<std::string> crmDespachar(const notify::Entorno& e, std::string_view destino, std::string_view asunto,
                                 std::string_view cuerpo, const notify::notifyChannel& c) {
  if (c.Kind == "email") return notify::envioEmail(e, destino, asunto, cuerpo, c);
  if (c.Kind == "wapp")
    return notify::envioHTTP(e, "wapp.message",
                             json{{"to", destino},
                                  {"message", "*" + std::string(asunto) + "*\n\n" + std::string(cuerpo)},
                                  {"subject", asunto}},
                             c);
  if (c.Kind == "sms")
    return notify::envioHTTP(
        e, "sms", json{{"to", destino}, {"message", std::string(asunto) + "\n" + std::string(cuerpo)}, {"subject", asunto}},
        c);
  return failf("tipo de canal no soportado para remarketing: {}", c.Kind);
}

std::string palabraDestino(std::string_view kind) {
  if (kind == "sms" || kind == "wapp") return "teléfono";
  if (kind == "email") return "correo";
  return "destino";
}

// 2. The claim: which run this launch works, written in one transaction.
struct Corrida {
  std::int64_t run = 0;
  bool reanudada = false;
};

Result<Corrida> reclamarCampana(Server& s, db::Pool& db, const CRMCampaign& camp, const CRMSegment& seg,
                                const notify::notifyChannel& canal) {
  const std::string instancia = s.remarketing ? s.remarketing->instancia : std::string();
  ASSIGN_OR_RETURN(auto tx, db.begin());
  ASSIGN_OR_RETURN(auto f, tx.queryRow("SELECT status, launch_run, launch_owner FROM crm_remarketing_campaign "
                                       "WHERE id = ?",
                                       {camp.ID}));
  if (!f) return fail("la campaña no existe");
  const int estado = static_cast<int>((*f)["status"].integer());
  const std::int64_t runActual = (*f)["launch_run"].integer();
  const std::string dueno = (*f)["launch_owner"].text();
  const std::string ahora = now(s);
  Corrida c;
  if (estado == 1 && dueno == instancia)
    return std::unexpected(validationError("la campaña ya se está enviando", 409));
  if (estado == 1 && runActual > 0) {
    // Left half-way by a process that is gone: the same run goes on.
    ASSIGN_OR_RETURN(auto u, tx.exec("UPDATE crm_remarketing_campaign SET launch_owner = ?, updated_at = ? WHERE id = ?",
                                     {instancia, ahora, camp.ID}));
    (void)u;
    c.run = runActual;
    c.reanudada = true;
  } else {
    c.run = runActual + 1;
    ASSIGN_OR_RETURN(auto contactos, crmSegmentContacts(tx, seg, today(s)));
    for (const auto& k : contactos) {
      std::string destino = crmDestinoContacto(k, canal.Kind);
      std::string estadoFila = "pendiente", error;
      if (destino.empty()) {
        estadoFila = "error";
        error = "contacto sin " + palabraDestino(canal.Kind);
      } else if (canal.Kind == "email" && tieneSaltoDeLinea(destino)) {
        // The address goes into the message's headers.
        estadoFila = "error";
        error = "el correo del contacto tiene saltos de línea";
        destino.clear();
      }
      ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO crm_remarketing_recipient (campaign_id, launch_run, contact_id, "
                                         "customer_id, recipient, status, error_msg, created_at) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                         {camp.ID, c.run, k.ID, k.CustomerID, destino, estadoFila, error, ahora}));
      (void)ins;
    }
    ASSIGN_OR_RETURN(auto u, tx.exec("UPDATE crm_remarketing_campaign SET status = 1, total_recipients = ?, "
                                     "sent_count = 0, error_count = 0, launch_run = ?, launch_owner = ?, "
                                     "updated_at = ? WHERE id = ?",
                                     {static_cast<std::int64_t>(contactos.size()), c.run, instancia, ahora, camp.ID}));
    (void)u;
  }
  if (auto st = tx.commit(); !st) return std::unexpected(st.error());
  return c;
}

// 3. One row's outcome and its counter, together.
void registrarResultado(db::Pool& db, std::int64_t campana, std::int64_t fila, const Result<std::string>& envio,
                        const std::string& ahora) {
  auto tx = db.begin();
  if (!tx) return;
  if (envio) {
    if (!tx->exec("UPDATE crm_remarketing_recipient SET status = 'enviado', sent_at = ?, provider_ref = ? WHERE id = ?",
                  {ahora, *envio, fila}))
      return;
    if (!tx->exec("UPDATE crm_remarketing_campaign SET sent_count = sent_count + 1, updated_at = ? WHERE id = ?",
                  {ahora, campana}))
      return;
  } else {
    if (!tx->exec("UPDATE crm_remarketing_recipient SET status = 'error', error_msg = ?, sent_at = ? WHERE id = ?",
                  {primerosCaracteres(envio.error().message(), 255), ahora, fila}))
      return;
    if (!tx->exec("UPDATE crm_remarketing_campaign SET error_count = error_count + 1, updated_at = ? WHERE id = ?",
                  {ahora, campana}))
      return;
  }
  (void)tx->commit();
}

Status lanzaCampana(Server& s, http::Request& r, std::int64_t id) {
  db::DB base = dbFor(s, r);
  if (!base) return fail("Empresa no disponible");
  // 1.
  ASSIGN_OR_RETURN(auto camp, loadCampaign(*base, id));
  ASSIGN_OR_RETURN(auto seg, LoadSegment(*base, camp.SegmentID));
  ASSIGN_OR_RETURN(auto tpl, LoadTemplate(*base, camp.TemplateID));
  auto canal = notify::notifyCanalPorID(*base, camp.ChannelID, trim(s.config.MasterKey));
  if (!canal) return std::unexpected(canal.error().wrapped("canal de aviso: "));
  if (canal->IsActive != 1)
    return std::unexpected(validationError(fmt::format("el canal {} está desactivado", camp.ChannelID)));
  // 2.
  ASSIGN_OR_RETURN(auto corrida, reclamarCampana(s, *base, camp, seg, *canal));
  // 3.
  const notify::Entorno entorno = entornoNotify(s);
  auto filas = base->query(
      "SELECT r.id, r.contact_id, r.recipient, IFNULL(c.full_name, '') AS nombre, IFNULL(c.email, '') AS email, "
      "IFNULL(c.phone, '') AS telefono, IFNULL(c.company_name, '') AS empresa "
      "FROM crm_remarketing_recipient r LEFT JOIN crm_contact c ON c.id = r.contact_id "
      "WHERE r.campaign_id = ? AND r.launch_run = ? AND r.status IN ('pendiente', 'enviando') ORDER BY r.id",
      {camp.ID, corrida.run});
  if (filas) {
    for (const auto& f : *filas) {
      const std::int64_t fila = f["id"].integer(), contacto = f["contact_id"].integer();
      CRMContactRow k{contacto, f["nombre"].text(), f["email"].text(), f["telefono"].text(), f["empresa"].text(), 0};
      const std::string cuerpo = crmApplyTemplate(tpl.Body, k), asunto = crmApplyTemplate(tpl.Subject, k);
      if (canal->Kind == "email" && tieneSaltoDeLinea(asunto)) {
        // The subject is a header line: a line break would let a contact's
        // data write headers of its own.
        registrarResultado(*base, camp.ID, fila, fail("el asunto tiene saltos de línea"), now(s));
        continue;
      }
      const std::string clave = ai::aiHashKey(fmt::format("remkt|{}|{}", camp.ID, contacto));
      auto marca = base->exec(
          "UPDATE crm_remarketing_recipient SET status = 'enviando', idem_key = ? WHERE id = ? AND "
          "status IN ('pendiente', 'enviando')",
          {clave, fila});
      if (!marca || marca->rowsAffected == 0) continue;
      auto envio = crmDespachar(entorno, f["recipient"].text(), asunto, cuerpo, *canal);
      registrarResultado(*base, camp.ID, fila, envio, now(s));
    }
  }
  // 4.
  (void)base->exec("UPDATE crm_remarketing_campaign SET status = 2, updated_at = ? WHERE id = ? AND launch_run = ?",
                   {now(s), camp.ID, corrida.run});
  return {};
}

// ------------------------------------------------------------------ routes

void remarketingHome(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  PageData d;
  d["Title"] = "Remarketing";
  d["Segmentos"] = dbSegmentList(*base);
  d["Campañas"] = dbCampaignList(*base, s.remarketing ? s.remarketing->instancia : "");
  d["Plantillas"] = dbTemplateList(*base);
  d["Canales"] = canalesActivos(s, *base);
  d["Nota"] = "El remarketing usa sus contactos, clientes y embudo comercial existentes. No duplica datos; los reutiliza.";
  render(s, w, r, "crm_remarketing_home.html", std::move(d));
}

void segmentList(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  render(s, w, r, "crm_remarketing_segments.html", PageData{{"Title", "Segmentos"}, {"Segmentos", dbSegmentList(*base)}});
}

void segmentSave(Server& s, http::Request& r, http::Response& w) {
  // 1-4.
  CRMSegment g;
  g.ID = parseID(r.formValue("id"));
  g.Name = trim(r.formValue("name"));
  g.Description = r.formValue("description");
  g.RuleType = r.formValue("rule_type");
  g.RuleDays = diasDeTexto(r.formValue("rule_days"));
  g.Status = 1;
  if (g.Name.empty()) return jsonError(w, "el nombre del segmento es obligatorio", 400);
  if (g.RuleType.empty()) g.RuleType = "no_purchase_60d";
  // A rule the evaluation would refuse is refused now, while the form is
  // still open, not at the first preview or launch.
  if (std::find(std::begin(kReglasSegmento), std::end(kReglasSegmento), g.RuleType) == std::end(kReglasSegmento))
    return jsonError(w, fmt::format("tipo de regla no reconocido: {}", g.RuleType), 400);
  if (g.RuleDays < 0 || g.RuleDays > kMaxDiasRegla)
    return jsonError(w, fmt::format("los días de la regla deben estar entre 0 y {}", kMaxDiasRegla), 400);
  const std::string ahora = now(s);
  auto cuerpo = [](std::int64_t id) { return json{{"status", 1}, {"msg", "Segmento guardado"}, {"id", id}}; };
  auto despues = [&](std::int64_t id) {
    const json nuevo{{"name", g.Name}};
    auditar(s, r, "save_segment", id, &nuevo);
  };
  // 5. Update a stored segment.
  if (g.ID > 0) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto u = base->exec(
        "UPDATE crm_remarketing_segment SET name = ?, description = ?, rule_type = ?, rule_days = ?, status = ?, "
        "updated_at = ? WHERE id = ?",
        {g.Name, g.Description, g.RuleType, g.RuleDays, g.Status, ahora, g.ID});
    if (!u) return jsonErrorDe(w, u.error(), 400);
    if (u->rowsAffected == 0) return jsonError(w, fmt::format("el segmento {} no existe", g.ID), 404);
    writeJSON(w, cuerpo(g.ID));
    return despues(g.ID);
  }
  // 6. Or insert it once.
  crm::insertarUnaVez(
      s, r, w, "crm.segmento",
      [&](db::Executor& ex) -> Result<std::int64_t> {
        ASSIGN_OR_RETURN(auto ins, ex.exec("INSERT INTO crm_remarketing_segment (name, description, rule_type, "
                                           "rule_days, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                           {g.Name, g.Description, g.RuleType, g.RuleDays, g.Status, ahora, ahora}));
        return ins.lastInsertId;
      },
      cuerpo, despues);
}

void segmentPreview(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto g = LoadSegment(*base, parseID(r.pathValue("id")));
  if (!g) return jsonErrorDe(w, g.error(), 404);
  auto contactos = crmSegmentContacts(*base, *g, today(s));
  if (!contactos) return jsonErrorDe(w, contactos.error());
  json lista = json::array();
  for (const auto& c : *contactos) lista.push_back(filaContactoJSON(c));
  writeJSON(w, json{{"status", 1}, {"total", contactos->size()}, {"contacts", std::move(lista)}});
}

void segmentDelete(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t id = parseID(r.pathValue("id"));
  auto u = base->exec("UPDATE crm_remarketing_segment SET status = 0, updated_at = ? WHERE id = ?", {now(s), id});
  if (!u) return jsonErrorDe(w, u.error(), 500);
  if (u->rowsAffected == 0) return jsonError(w, "Segmento no encontrado", 404);
  auditar(s, r, "delete_segment", id);
  writeJSON(w, json{{"status", 1}, {"msg", "Segmento desactivado"}});
}

void templateList(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  render(s, w, r, "crm_remarketing_templates.html",
         PageData{{"Title", "Plantillas"}, {"Plantillas", dbTemplateList(*base)}});
}

void templateForm(Server& s, http::Request& r, http::Response& w) {
  PageData d{{"Title", "Nueva Plantilla"}};
  if (const std::string id = r.pathValue("id"); !id.empty()) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto t = LoadTemplate(*base, parseID(id));
    if (!t) return textoError(w, "Plantilla no encontrada", 404);
    d["Title"] = "Editar Plantilla";
    d["Tpl"] = json{{"ID", t->ID}, {"Name", t->Name}, {"Subject", t->Subject}, {"Body", t->Body}, {"Status", t->Status}};
  }
  render(s, w, r, "crm_remarketing_template_form.html", std::move(d));
}

void templateSave(Server& s, http::Request& r, http::Response& w) {
  // 1-3.
  CRMTemplate t;
  t.ID = parseID(r.formValue("id"));
  t.Name = trim(r.formValue("name"));
  t.Subject = r.formValue("subject");
  t.Body = trim(r.formValue("body"));
  t.Status = 1;
  if (t.Name.empty()) return jsonError(w, "el nombre de la plantilla es obligatorio", 400);
  if (t.Body.empty()) return jsonError(w, "el cuerpo del mensaje es obligatorio", 400);
  // The subject becomes an e-mail header line.
  if (tieneSaltoDeLinea(t.Subject)) return jsonError(w, "el asunto no puede tener saltos de línea", 400);
  const std::string ahora = now(s);
  auto cuerpo = [](std::int64_t id) { return json{{"status", 1}, {"msg", "Plantilla guardada"}, {"id", id}}; };
  auto despues = [&](std::int64_t id) {
    const json nuevo{{"name", t.Name}};
    auditar(s, r, "save_template", id, &nuevo);
  };
  // 4.
  if (t.ID > 0) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto u = base->exec(
        "UPDATE crm_remarketing_template SET name = ?, subject = ?, body = ?, status = ?, updated_at = ? WHERE id = ?",
        {t.Name, t.Subject, t.Body, t.Status, ahora, t.ID});
    if (!u) return jsonErrorDe(w, u.error(), 400);
    writeJSON(w, cuerpo(t.ID));
    return despues(t.ID);
  }
  // 5. Insert the template once.
  crm::insertarUnaVez(
      s, r, w, "crm.plantilla",
      [&](db::Executor& ex) -> Result<std::int64_t> {
        ASSIGN_OR_RETURN(auto ins, ex.exec("INSERT INTO crm_remarketing_template (name, subject, body, status, "
                                           "created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?)",
                                           {t.Name, t.Subject, t.Body, ahora, ahora}));
        return ins.lastInsertId;
      },
      cuerpo, despues);
}

void templateDelete(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t id = parseID(r.pathValue("id"));
  auto u = base->exec("UPDATE crm_remarketing_template SET status = 0, updated_at = ? WHERE id = ?", {now(s), id});
  if (!u) return jsonErrorDe(w, u.error(), 500);
  if (u->rowsAffected == 0) return jsonError(w, "Plantilla no encontrada", 404);
  auditar(s, r, "delete_template", id);
  writeJSON(w, json{{"status", 1}, {"msg", "Plantilla desactivada"}});
}

void campaignList(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  PageData d;
  d["Title"] = "Campañas";
  d["Campañas"] = dbCampaignList(*base, s.remarketing ? s.remarketing->instancia : "");
  d["Canales"] = canalesActivos(s, *base);
  render(s, w, r, "crm_remarketing_campaigns.html", std::move(d));
}

void campaignForm(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  PageData d;
  d["Title"] = "Nueva Campaña";
  d["Segmentos"] = dbSegmentList(*base);
  d["Plantillas"] = dbTemplateList(*base);
  d["Canales"] = canalesActivos(s, *base);
  if (const std::string id = r.pathValue("id"); !id.empty()) {
    auto c = loadCampaign(*base, parseID(id));
    if (!c) return textoError(w, "Campaña no encontrada", 404);
    d["Title"] = "Editar Campaña";
    d["Camp"] = campanaJSON(*c);
  }
  render(s, w, r, "crm_remarketing_campaign_form.html", std::move(d));
}

void campaignView(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto c = loadCampaign(*base, parseID(r.pathValue("id")));
  if (!c) return textoError(w, "Campaña no encontrada", 404);
  auto filas = base->query(
      "SELECT IFNULL(recipient, '') AS destino, IFNULL(status, '') AS estado, IFNULL(error_msg, '') AS err, "
      "IFNULL(sent_at, '') AS enviado FROM crm_remarketing_recipient WHERE campaign_id = ? ORDER BY id LIMIT 500",
      {c->ID});
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  json lista = json::array();
  for (const auto& f : *filas)
    lista.push_back(json{{"To", f["destino"].text()},
                         {"State", f["estado"].text()},
                         {"Err", f["err"].text()},
                         {"Sent", f["enviado"].text()}});
  // Waiting: the rows of the last run that have not been sent nor failed.
  std::int64_t pendientes = 0;
  if (auto n = base->scalar(
          "SELECT COUNT(*) FROM crm_remarketing_recipient r JOIN crm_remarketing_campaign c ON c.id = r.campaign_id "
          "WHERE r.campaign_id = ? AND r.launch_run = c.launch_run AND r.status IN ('pendiente', 'enviando')",
          {c->ID});
      n && *n)
    pendientes = (*n)->integer();
  auto dueno = base->scalar("SELECT launch_owner FROM crm_remarketing_campaign WHERE id = ?", {c->ID});
  const std::string instancia = s.remarketing ? s.remarketing->instancia : "";
  PageData d;
  d["Title"] = c->Name;
  d["Camp"] = campanaJSON(*c);
  d["StatusLabel"] = etiquetaEstado(c->Status);
  d["Recipients"] = std::move(lista);
  d["Pendientes"] = pendientes;
  d["Interrupted"] = c->Status == 1 && dueno && *dueno && (*dueno)->text() != instancia;
  render(s, w, r, "crm_remarketing_campaign_view.html", std::move(d));
}

void campaignSave(Server& s, http::Request& r, http::Response& w) {
  // 1-4.
  CRMCampaign c;
  c.ID = parseID(r.formValue("id"));
  c.Name = trim(r.formValue("name"));
  c.SegmentID = parseID(r.formValue("segment_id"));
  c.TemplateID = parseID(r.formValue("template_id"));
  c.ChannelID = parseID(r.formValue("channel_id"));
  if (c.Name.empty()) return jsonError(w, "el nombre de la campaña es obligatorio", 400);
  if (c.SegmentID <= 0) return jsonError(w, "debe elegir un segmento", 400);
  if (c.TemplateID <= 0) return jsonError(w, "debe elegir una plantilla", 400);
  if (c.ChannelID <= 0) return jsonError(w, "debe elegir un canal", 400);
  const std::string ahora = now(s);
  auto cuerpo = [](std::int64_t id) {
    return json{{"status", 1}, {"msg", "Campaña guardada"}, {"id", id}, {"redirect", "/crm/remarketing/campaigns"}};
  };
  auto despues = [&](std::int64_t id) {
    const json nuevo{{"name", c.Name}};
    auditar(s, r, "save_campaign", id, &nuevo);
  };
  // 6. Update a stored campaign.
  if (c.ID > 0) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto u = base->exec(
        "UPDATE crm_remarketing_campaign SET name = ?, segment_id = ?, template_id = ?, channel_id = ?, updated_at = ? "
        "WHERE id = ?",
        {c.Name, c.SegmentID, c.TemplateID, c.ChannelID, ahora, c.ID});
    if (!u) return jsonErrorDe(w, u.error(), 400);
    writeJSON(w, cuerpo(c.ID));
    return despues(c.ID);
  }
  // 7. Or insert it once.
  const std::string creador = crm::usuarioAuditoria(s, r);
  crm::insertarUnaVez(
      s, r, w, "crm.campana",
      [&](db::Executor& ex) -> Result<std::int64_t> {
        ASSIGN_OR_RETURN(auto ins, ex.exec("INSERT INTO crm_remarketing_campaign (name, segment_id, template_id, "
                                           "channel_id, status, created_by, created_at, updated_at) "
                                           "VALUES (?, ?, ?, ?, 0, ?, ?, ?)",
                                           {c.Name, c.SegmentID, c.TemplateID, c.ChannelID, parseID(creador), ahora,
                                            ahora}));
        return ins.lastInsertId;
      },
      cuerpo, despues);
}

void campaignLaunch(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t id = parseID(r.pathValue("id"));
  if (auto st = lanzaCampana(s, r, id); !st) {
    const Error& e = st.error();
    // Refusals of this system's own making keep their status; the rest, as
    // any failed launch, 500.
    return jsonErrorDe(w, e.withText("No se pudo lanzar la campaña: " + e.message()));
  }
  auditar(s, r, "launch_campaign", id);
  writeJSON(w, json{{"status", 1},
                    {"msg", "Campaña lanzada. Vuelve en unos segundos para ver los resultados."},
                    {"redirect", "/crm/remarketing/campaign/view/" + std::to_string(id)}});
}

void campaignCancel(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t id = parseID(r.pathValue("id"));
  auto u = base->exec("UPDATE crm_remarketing_campaign SET status = 3, updated_at = ? WHERE id = ?", {now(s), id});
  if (!u) return jsonErrorDe(w, u.error(), 500);
  if (u->rowsAffected == 0) return jsonError(w, "Campaña no encontrada", 404);
  auditar(s, r, "cancel_campaign", id);
  writeJSON(w, json{{"status", 1}, {"msg", "Campaña cancelada"}});
}

}  // namespace

// ------------------------------------------------------------- the contract

Status SeedRemarketingSegments(db::Executor& db, std::string_view ahora) {
  ASSIGN_OR_RETURN(auto n, db.scalar("SELECT COUNT(*) FROM crm_remarketing_segment"));
  if (n && n->integer() > 0) return {};
  for (const auto& g : kSegmentosBase) {
    auto r = db.exec(
        "INSERT INTO crm_remarketing_segment (name, description, rule_type, rule_days, status, created_at, updated_at) "
        "VALUES (?, '', ?, ?, 1, ?, ?)",
        {g.nombre, g.regla, g.dias, ahora, ahora});
    if (!r)
      return std::unexpected(r.error().withText(fmt::format("segmento remarketing {}: {}", g.nombre, r.error().message())));
  }
  return {};
}

Result<std::vector<CRMContactRow>> crmSegmentContacts(db::Executor& db, const CRMSegment& seg, std::string_view hoy) {
  // 1.
  const std::string corte = diasAntesDe(hoy, seg.RuleDays);
  // 2. Each rule is one fixed statement; the only values (the cut-off day and
  // the limit) are bound.
  constexpr const char* kColumnas =
      "SELECT c.id, c.full_name, IFNULL(c.email, '') AS email, IFNULL(c.phone, '') AS phone, "
      "IFNULL(c.company_name, '') AS company, IFNULL(c.customer_id, 0) AS customer FROM crm_contact c ";
  constexpr const char* kOrden = " ORDER BY c.full_name, c.id LIMIT ?";
  std::string sql;
  db::Args args;
  const std::string& t = seg.RuleType;
  if (t == "contact_all") {
    sql = std::string(kColumnas) + "WHERE c.status = 1";
  } else if (t == "customer_all") {
    sql = std::string(kColumnas) + "WHERE c.status = 1 AND c.customer_id IS NOT NULL";
  } else if (t == "no_purchase_30d" || t == "no_purchase_60d" || t == "no_purchase_90d" || t == "no_activity_Nd") {
    sql = std::string(kColumnas) +
          "WHERE c.status = 1 AND IFNULL((SELECT MAX(i.date) FROM invoice i WHERE i.customer_id = c.customer_id), '') "
          "< ?";
    args.emplace_back(corte);
  } else if (t == "quote_sent_open") {
    sql = std::string(kColumnas) +
          "WHERE c.status = 1 AND EXISTS (SELECT 1 FROM crm_opportunity o JOIN crm_stage st ON st.id = o.stage_id "
          "WHERE o.contact_id = c.id AND o.status = 1 AND st.probability BETWEEN 40 AND 60)";
  } else if (t == "opportunity_lost") {
    sql = std::string(kColumnas) +
          "WHERE c.status = 1 AND EXISTS (SELECT 1 FROM crm_opportunity o JOIN crm_stage st ON st.id = o.stage_id "
          "WHERE o.contact_id = c.id AND st.is_lost = 1)";
  } else {
    return failf("tipo de regla no reconocido: {}", t);
  }
  sql += kOrden;
  args.emplace_back(kMaxContactos);
  // 3.
  ASSIGN_OR_RETURN(auto filas, db.query(sql, args));
  std::vector<CRMContactRow> out;
  out.reserve(filas.size());
  for (const auto& f : filas)
    out.push_back(CRMContactRow{f["id"].integer(), f["full_name"].text(), f["email"].text(), f["phone"].text(),
                                f["company"].text(), f["customer"].integer()});
  return out;
}

std::string crmApplyTemplate(std::string_view texto, const CRMContactRow& c) {
  const std::pair<std::string_view, const std::string*> marcas[] = {
      {"%nombre%", &c.Name}, {"%empresa%", &c.Company}, {"%telefono%", &c.Phone}, {"%email%", &c.Email}};
  std::string out;
  out.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    bool puesto = false;
    if (texto[i] == '%') {
      for (const auto& [marca, valor] : marcas) {
        if (texto.substr(i, marca.size()) == marca) {
          out += *valor;
          i += marca.size();
          puesto = true;
          break;
        }
      }
    }
    if (!puesto) out += texto[i++];
  }
  return out;
}

std::string crmDestinoContacto(const CRMContactRow& c, std::string_view kind) {
  if (kind == "email") {
    std::string e = trim(c.Email);
    return e.find('@') != std::string::npos ? e : std::string();
  }
  if (kind == "sms" || kind == "wapp") return trim(c.Phone);
  return {};
}

void registerRemarketingRoutes(Server& s) {
  if (!s.remarketing) s.remarketing = std::make_shared<EstadoRemarketing>(EstadoRemarketing{randomHex(16)});
  ruta(s, "GET /crm/remarketing", remarketingHome);
  ruta(s, "GET /crm/remarketing/segments", segmentList);
  ruta(s, "POST /crm/remarketing/segment/save", segmentSave);
  ruta(s, "GET /crm/remarketing/segment/preview/{id}", segmentPreview);
  ruta(s, "POST /crm/remarketing/segment/delete/{id}", segmentDelete);
  ruta(s, "GET /crm/remarketing/templates", templateList);
  ruta(s, "GET /crm/remarketing/template/add", templateForm);
  ruta(s, "GET /crm/remarketing/template/edit/{id}", templateForm);
  ruta(s, "POST /crm/remarketing/template/save", templateSave);
  ruta(s, "POST /crm/remarketing/template/delete/{id}", templateDelete);
  ruta(s, "GET /crm/remarketing/campaigns", campaignList);
  ruta(s, "GET /crm/remarketing/campaign/add", campaignForm);
  ruta(s, "GET /crm/remarketing/campaign/edit/{id}", campaignForm);
  ruta(s, "GET /crm/remarketing/campaign/view/{id}", campaignView);
  ruta(s, "POST /crm/remarketing/campaign/save", campaignSave);
  ruta(s, "POST /crm/remarketing/campaign/launch/{id}", campaignLaunch);
  ruta(s, "POST /crm/remarketing/campaign/cancel/{id}", campaignCancel);
}

}  // namespace kovra::web

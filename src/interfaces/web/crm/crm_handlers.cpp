// The CRM's pages and routes: the home panel, contacts with their list and
// page, the funnel, opportunities and activities. Every save writes one row
// on the request's company database and then its audit entry; an insert
// keeps its reply with the page's one-time value, so a resent form makes no
// second contact, opportunity or activity.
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
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

using nlohmann::json;

namespace {

void auditar(Server& s, http::Request& r, std::string_view accion, std::string_view tabla, std::string_view id,
             const json& nuevo) {
  appendAudit(s, &r, crm::usuarioAuditoria(s, r), "", accion, "crm", tabla, id, {}, nuevo);
}

json etapaJSON(const CRMStage& e) {
  return json{{"ID", e.ID},         {"Name", e.Name},   {"Position", e.Position},
              {"Probability", e.Probability}, {"IsWon", e.IsWon}, {"IsLost", e.IsLost}};
}

json embudoJSON(const std::vector<CRMPipelineStage>& etapas) {
  json out = json::array();
  for (const auto& p : etapas) {
    json e = etapaJSON(p.Stage);
    e["Count"] = p.Count;
    e["Amount"] = p.Amount;
    e["Weighted"] = p.Weighted;
    out.push_back(std::move(e));
  }
  return out;
}

// A column value as the database gave it: NULL as null, numbers as numbers,
// text (and bytes) as text.
json valorJSON(const db::Value& v) {
  const auto& raw = v.raw();
  if (std::holds_alternative<std::int64_t>(raw)) return std::get<std::int64_t>(raw);
  if (std::holds_alternative<double>(raw)) return std::get<double>(raw);
  if (v.isNull()) return nullptr;
  return v.text();
}

// ------------------------------------------------------------------ home

void crmHome(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto embudo = crmPipeline(*base);
  if (!embudo) return jsonErrorDe(w, embudo.error(), 500);
  auto contar = [&base](const char* sql) -> std::int64_t {
    auto n = base->scalar(sql);
    return n && *n ? (*n)->integer() : 0;
  };
  json vencidas = json::array();
  if (auto v = crmOverdue(*base, today(s), 20))
    for (const auto& a : *v)
      vencidas.push_back(json{{"ID", a.ID},
                              {"Subject", a.Subject},
                              {"Type", a.Type},
                              {"DueDate", a.DueDate},
                              {"Contact", a.Contact},
                              {"Opportunity", a.Opportunity}});
  PageData d;
  d["Title"] = "CRM";
  d["Pipeline"] = embudoJSON(*embudo);
  d["Contactos"] = contar("SELECT COUNT(*) FROM crm_contact WHERE status = 1");
  d["Oportunidades"] = contar("SELECT COUNT(*) FROM crm_opportunity WHERE status = 1");
  d["Vencidas"] = std::move(vencidas);
  render(s, w, r, "crm_home.html", std::move(d));
}

// -------------------------------------------------------------- contacts

void crmContactList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "crm_contact_list.html", PageData{{"Title", "Contactos"}});
}

void crmContactListData(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const ParametrosTabla p = leerParametrosTabla(r);
  auto filtro = buscarEnColumnas(p.search, {"c.full_name", "c.email", "c.phone", "c.company_name"});
  ConsultaTabla c;
  c.tabla = "crm_contact";
  c.desde = " FROM crm_contact c";
  c.where = filtro.where;
  c.filtro = filtro.filtro;
  c.columnas =
      "c.id, c.full_name, c.email, c.phone, c.company_name, c.source, c.customer_id, "
      "(SELECT COUNT(*) FROM crm_opportunity o WHERE o.contact_id = c.id AND o.status = 1) AS opps, "
      "(SELECT COUNT(*) FROM crm_activity a WHERE a.contact_id = c.id) AS acts";
  c.orden = "c.full_name, c.id";
  auto pg = leerPaginaTabla(*base, p, c);
  if (!pg) return jsonErrorDe(w, pg.error(), 500);
  json data = json::array();
  for (const auto& f : pg->filas)
    data.push_back(json{{"id", f["id"].integer()},
                        {"name", f["full_name"].text()},
                        {"email", f["email"].text()},
                        {"phone", f["phone"].text()},
                        {"company", f["company_name"].text()},
                        {"source", f["source"].text()},
                        {"opportunities", f["opps"].integer()},
                        {"activities", f["acts"].integer()},
                        {"is_customer", !f["customer_id"].isNull()}});
  responderTabla(w, p, *pg, std::move(data));
}

void crmContactForm(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "crm_contact_form.html", PageData{{"Title", "Nuevo Contacto"}});
}

void crmContactSave(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the contact's fields.
  CRMContact c;
  c.ID = parseID(r.formValue("id"));
  c.FullName = r.formValue("full_name");
  c.Email = r.formValue("email");
  c.Phone = r.formValue("phone");
  c.CompanyName = r.formValue("company_name");
  c.PositionTitle = r.formValue("position_title");
  c.Source = r.formValue("source");
  c.Notes = r.formValue("notes");
  c.OwnerID = parseID(r.formValue("owner_id"));
  c.Status = 1;
  if (const std::string cliente = trim(r.formValue("customer_id")); !cliente.empty()) c.CustomerID = parseID(cliente);
  // 2-6.
  auto guardar = [&](db::Executor& ex) { return SaveContact(ex, c, now(s)); };
  auto cuerpo = [](std::int64_t id) { return json{{"status", 1}, {"msg", "Guardado correctamente"}, {"id", id}}; };
  auto despues = [&](std::int64_t id) {
    auditar(s, r, "save", "crm_contact", std::to_string(id), json{{"name", c.FullName}});
  };
  if (c.ID > 0) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto id = guardar(*base);
    if (!id) return jsonErrorDe(w, id.error(), 400);
    // On disk before the answer.
    if (auto a = base->asentar(); !a) return jsonErrorDe(w, a.error());
    writeJSON(w, cuerpo(*id));
    return despues(*id);
  }
  crm::insertarUnaVez(s, r, w, "crm.contacto", guardar, cuerpo, despues);
}

void crmLinkCustomer(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string contacto = r.formValue("contact_id"), cliente = r.formValue("customer_id");
  if (auto st = LinkContactToCustomer(*base, parseID(contacto), parseID(cliente), now(s)); !st)
    return jsonErrorDe(w, st.error(), 400);
  auditar(s, r, "link_customer", "crm_contact", contacto, json{{"customer_id", cliente}});
  writeJSON(w, json{{"status", 1}, {"msg", "Contacto enlazado con el cliente"}, {"redirect", saveRedirect(r, "/crm")}});
}

// The contact's page: data, 30-day activity, opportunities with the stage
// selector, history, and the linked customer's newest invoices.
void crmContactView(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // 1. The contact must exist.
  auto c = LoadContact(*base, parseID(r.pathValue("id")));
  if (!c) return textoError(w, "Contacto no encontrado", 404);
  // 2. Its opportunities.
  auto opps = base->query(
      "SELECT o.id, o.title, IFNULL(st.name, '') AS etapa, IFNULL(o.amount, 0) AS monto, "
      "IFNULL(o.expected_close, '') AS cierre, IFNULL(o.closed_at, '') AS cerrada "
      "FROM crm_opportunity o LEFT JOIN crm_stage st ON st.id = o.stage_id "
      "WHERE o.contact_id = ? AND o.status = 1 ORDER BY o.updated_at DESC, o.id DESC",
      {c->ID});
  if (!opps) return jsonErrorDe(w, opps.error(), 500);
  json listaOpps = json::array();
  for (const auto& f : *opps)
    listaOpps.push_back(json{{"ID", f["id"].integer()},
                             {"Title", f["title"].text()},
                             {"Stage", f["etapa"].text()},
                             {"Amount", f["monto"].real()},
                             {"Expected", f["cierre"].text()},
                             {"Closed", f["cerrada"].text()}});
  // 3. Its activities.
  auto acts = base->query(
      "SELECT id, activity_type, IFNULL(subject, '') AS asunto, IFNULL(body, '') AS cuerpo, "
      "IFNULL(due_date, '') AS vence, created_at, done FROM crm_activity WHERE contact_id = ? "
      "ORDER BY created_at DESC, id DESC LIMIT 100",
      {c->ID});
  if (!acts) return jsonErrorDe(w, acts.error(), 500);
  json listaActs = json::array();
  for (const auto& f : *acts)
    listaActs.push_back(json{{"ID", f["id"].integer()},
                             {"Type", f["activity_type"].text()},
                             {"Subject", f["asunto"].text()},
                             {"Body", f["cuerpo"].text()},
                             {"Due", f["vence"].text()},
                             {"Date", f["created_at"].text()},
                             {"Done", f["done"].integer() == 1}});
  // 4. Its figures of the last 30 days.
  json stats = json::object();
  if (auto st = crmContactoStats(*base, c->ID, today(s), 30))
    for (const auto& [k, v] : *st) stats[k] = v;
  // 5. The pipeline's stages.
  json etapas = json::array();
  if (auto e = crmStages(*base))
    for (const auto& x : *e) etapas.push_back(etapaJSON(x));
  // 6. The balance is the sum of the invoices shown, rounded once, in
  // bolívares: a foreign invoice's due counts at its own rate. Each invoice
  // shows its figures in its own currency, as people read money.
  json facturas = json::array();
  double saldo = 0;
  if (c->CustomerID) {
    auto fs = base->query(
        "SELECT invoice, CAST(date AS CHAR) AS fecha, IFNULL(total_amount, 0) AS total, "
        "IFNULL(due_amount, 0) AS pendiente, COALESCE(currency_code, 'VES') AS moneda, "
        "IFNULL(exchange_rate, 0) AS tasa FROM invoice WHERE customer_id = ? ORDER BY id DESC LIMIT 25",
        {*c->CustomerID});
    if (fs) {
      for (const auto& f : *fs) {
        const std::string moneda = f["moneda"].text();
        saldo += bolivaresDe(round2(f["pendiente"].real()), moneda, f["tasa"].real());
        facturas.push_back(json{{"invoice", f["invoice"].integer()},
                                {"date", f["fecha"].text()},
                                {"total", dineroVe(round2(f["total"].real()), moneda)},
                                {"due", dineroVe(round2(f["pendiente"].real()), moneda)}});
      }
    }
  }
  // 7. The contact for the page.
  json contacto{{"ID", c->ID},
                {"FullName", c->FullName},
                {"Email", c->Email},
                {"Phone", c->Phone},
                {"CompanyName", c->CompanyName},
                {"PositionTitle", c->PositionTitle},
                {"CustomerID", c->CustomerID ? json(*c->CustomerID) : json(nullptr)},
                {"Source", c->Source},
                {"Notes", c->Notes}};
  PageData d;
  d["Title"] = c->FullName;
  d["C"] = std::move(contacto);
  d["Opps"] = std::move(listaOpps);
  d["Acts"] = std::move(listaActs);
  d["Stats"] = std::move(stats);
  d["Stages"] = std::move(etapas);
  d["Facturas"] = std::move(facturas);
  d["Saldo"] = dineroVe(round2(saldo), "VES");
  render(s, w, r, "crm_contact_view.html", std::move(d));
}

void crmContactData(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t id = parseID(r.pathValue("id"));
  const std::string tabla = r.queryValue("table");
  Result<db::Rows> filas = db::Rows{};
  if (tabla == "invoices") {
    // An unlinked or unknown contact names no customer, so no invoice.
    filas = base->query(
        "SELECT i.invoice, CAST(i.date AS CHAR) AS date, i.total_amount, i.due_amount FROM invoice i "
        "JOIN crm_contact c ON c.customer_id = i.customer_id WHERE c.id = ? ORDER BY i.id DESC LIMIT 200",
        {id});
  } else if (tabla == "activities") {
    filas = base->query(
        "SELECT id, activity_type, IFNULL(subject, '') AS subject, IFNULL(due_date, '') AS due_date, done "
        "FROM crm_activity WHERE contact_id = ? ORDER BY created_at DESC, id DESC LIMIT 200",
        {id});
  } else if (tabla == "opportunities") {
    filas = base->query(
        "SELECT id, title, stage_id, IFNULL(amount, 0) AS amount, IFNULL(expected_close, '') AS expected_close "
        "FROM crm_opportunity WHERE contact_id = ? ORDER BY updated_at DESC, id DESC LIMIT 200",
        {id});
  } else {
    return jsonError(w, "tabla no permitida", 400);
  }
  if (!filas) return jsonErrorDe(w, filas.error(), 500);
  json data = json::array();
  for (const auto& f : *filas) {
    json fila = json::object();
    for (std::size_t i = 0; i < f.size(); ++i) fila[f.columns()[i]] = valorJSON(f[i]);
    data.push_back(std::move(fila));
  }
  writeJSON(w, json{{"draw", r.queryValue("draw")}, {"data", std::move(data)}});
}

// --------------------------------------------------------------- funnel

void crmPipelineView(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto embudo = crmPipeline(*base);
  if (!embudo) return jsonErrorDe(w, embudo.error(), 500);
  json columnas = json::array();
  for (const auto& p : *embudo) {
    auto cards = base->query(
        "SELECT o.id, o.title, IFNULL(o.amount, 0) AS monto, o.contact_id, IFNULL(c.full_name, '') AS contacto, "
        "IFNULL(c.company_name, '') AS empresa, IFNULL(o.expected_close, '') AS cierre "
        "FROM crm_opportunity o LEFT JOIN crm_contact c ON c.id = o.contact_id "
        "WHERE o.stage_id = ? AND o.status = 1 ORDER BY o.updated_at DESC, o.id DESC",
        {p.Stage.ID});
    if (!cards) return jsonErrorDe(w, cards.error(), 500);
    json lista = json::array();
    for (const auto& f : *cards)
      lista.push_back(json{{"id", f["id"].integer()},
                           {"title", f["title"].text()},
                           {"amount", fmt::format("{:.2f}", f["monto"].real())},
                           {"contact_id", f["contact_id"].integer()},
                           {"contact", f["contacto"].text()},
                           {"company", f["empresa"].text()},
                           {"expected_close", f["cierre"].text()}});
    columnas.push_back(json{{"Stage", etapaJSON(p.Stage)}, {"Cards", std::move(lista)}});
  }
  // The stages beside each column, where the board's buttons move a card.
  for (std::size_t i = 0; i < columnas.size(); ++i) {
    columnas[i]["Prev"] = i > 0 ? columnas[i - 1]["Stage"] : json();
    columnas[i]["Next"] = i + 1 < columnas.size() ? columnas[i + 1]["Stage"] : json();
  }
  PageData d;
  d["Title"] = "Embudo comercial";
  d["Pipeline"] = embudoJSON(*embudo);
  d["Columns"] = std::move(columnas);
  render(s, w, r, "crm_pipeline.html", std::move(d));
}

void crmOpportunitySave(Server& s, http::Request& r, http::Response& w) {
  CRMOpportunity o;
  o.ID = parseID(r.formValue("id"));
  o.Title = r.formValue("title");
  o.ContactID = parseID(r.formValue("contact_id"));
  o.StageID = parseID(r.formValue("stage_id"));
  o.Amount = parseMoney(trim(r.formValue("amount")));
  o.ExpectedClose = trim(r.formValue("expected_close"));
  o.Description = r.formValue("description");
  o.LostReason = r.formValue("lost_reason");
  o.OwnerID = parseID(r.formValue("owner_id"));
  auto guardar = [&](db::Executor& ex) { return SaveOpportunity(ex, o, now(s)); };
  auto cuerpo = [](std::int64_t id) { return json{{"status", 1}, {"msg", "Oportunidad guardada"}, {"id", id}}; };
  auto despues = [&](std::int64_t id) {
    auditar(s, r, "save", "crm_opportunity", std::to_string(id), json{{"title", o.Title}, {"amount", o.Amount}});
  };
  if (o.ID > 0) {
    auto base = dbFor(s, r);
    if (!base) return jsonErrorDe(w, base.error());
    auto id = guardar(*base);
    if (!id) return jsonErrorDe(w, id.error(), 400);
    writeJSON(w, cuerpo(*id));
    return despues(*id);
  }
  crm::insertarUnaVez(s, r, w, "crm.oportunidad", guardar, cuerpo, despues);
}

void crmOpportunityMove(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::int64_t id = parseID(r.formValue("id")), etapa = parseID(r.formValue("stage_id"));
  if (auto st = MoveOpportunity(*base, id, etapa, r.formValue("lost_reason"), now(s)); !st)
    return jsonErrorDe(w, st.error(), 400);
  auditar(s, r, "move_stage", "crm_opportunity", std::to_string(id), json{{"stage_id", etapa}});
  writeJSON(w, json{{"status", 1}, {"msg", "Oportunidad movida"}, {"redirect", saveRedirect(r, "/crm")}});
}

// ----------------------------------------------------------- activities

void crmActivityOverdue(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto v = crmOverdue(*base, today(s), 50);
  if (!v) return jsonErrorDe(w, v.error(), 500);
  json data = json::array();
  for (const auto& a : *v)
    data.push_back(json{{"id", a.ID},
                        {"subject", a.Subject},
                        {"type", a.Type},
                        {"due_date", a.DueDate},
                        {"contact", a.Contact},
                        {"opportunity", a.Opportunity}});
  writeJSON(w, json{{"data", std::move(data)}});
}

void crmActivitySave(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t contacto = parseID(r.formValue("contact_id")), oportunidad = parseID(r.formValue("opportunity_id"));
  const std::string tipo = trim(r.formValue("activity_type")), asunto = trim(r.formValue("subject")),
                    cuerpoTxt = r.formValue("body"), vence = trim(r.formValue("due_date"));
  auto sess = sessionFromRequest(s, r);
  const std::int64_t usuario = sess && !sess->UserID.empty() ? parseID(sess->UserID) : 1;
  auto guardar = [&](db::Executor& ex) {
    return LogActivity(ex, contacto, oportunidad, tipo, asunto, usuario, cuerpoTxt, vence, now(s));
  };
  auto cuerpo = [](std::int64_t id) { return json{{"status", 1}, {"msg", "Actividad registrada"}, {"id", id}}; };
  crm::insertarUnaVez(s, r, w, "crm.actividad", guardar, cuerpo, [](std::int64_t) {});
}

void crmActivityDone(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const bool hecha = r.formValue("done") != "0";
  if (auto st = CompleteActivity(*base, parseID(r.pathValue("id")), hecha, now(s)); !st)
    return jsonErrorDe(w, st.error());
  writeJSON(w, json{{"status", 1}});
}

}  // namespace

void registerCRMRoutes(Server& s) {
  ruta(s, "GET /crm", crmHome);
  ruta(s, "GET /crm/contact/list", crmContactList);
  ruta(s, "GET /crm/contact/list/data", crmContactListData);
  ruta(s, "GET /crm/contact/add", crmContactForm);
  ruta(s, "GET /crm/contact/view/{id}", crmContactView);
  ruta(s, "POST /crm/contact/save", crmContactSave);
  ruta(s, "GET /crm/contact/data/{id}", crmContactData);
  ruta(s, "GET /crm/pipeline", crmPipelineView);
  ruta(s, "POST /crm/opportunity/save", crmOpportunitySave);
  ruta(s, "POST /crm/opportunity/move", crmOpportunityMove);
  ruta(s, "GET /crm/activity/overdue", crmActivityOverdue);
  ruta(s, "POST /crm/activity/save", crmActivitySave);
  ruta(s, "POST /crm/activity/done/{id}", crmActivityDone);
  ruta(s, "POST /crm/contact/link-customer", crmLinkCustomer);
}

}  // namespace kovra::web

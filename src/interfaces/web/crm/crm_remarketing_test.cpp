// Remarketing through its routes on a company with every migration, the
// clock fixed at 2026-05-20 10:00 local: the placeholder filler, the segment
// rules at their edges, the saves' checks, and the launch's claim (a second
// launch while one runs is refused, a launch left by a process that is gone
// resumes its run and sends only what was left). Sending to real servers is
// in tests/e2e/remarketing.test.mjs.
#include <ctime>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/crm/crm.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/ai/agentes.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

TEST(Plantilla, LasCuatroVariablesSeLlenanEnUnaPasada) {
  const CRMContactRow ana{1, "Ana", "ana@sol.test", "0414-5550101", "Sol", 0};
  const CRMContactRow rara{2, "Eva %email%", "eva@x.test", "", "", 0};
  struct Caso {
    const char* name;
    const char* texto;
    const CRMContactRow* c;
    const char* esperado;
  } casos[] = {
      {"nombre y empresa", "Hola %nombre% de %empresa%", &ana, "Hola Ana de Sol"},
      {"todas, repetidas", "%nombre%|%telefono%|%email%|%nombre%", &ana, "Ana|0414-5550101|ana@sol.test|Ana"},
      {"mayúsculas o sin cierre quedan", "%NOMBRE% %nombre", &ana, "%NOMBRE% %nombre"},
      {"empresa vacía", "[%empresa%]", &rara, "[]"},
      {"un valor no se vuelve a leer", "%nombre%", &rara, "Eva %email%"},
      {"un % sirve a una sola variable", "%nombre%empresa%", &ana, "Anaempresa%"},
      {"otras palabras y saltos", "100% %otra%\n%email%", &ana, "100% %otra%\nana@sol.test"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(crmApplyTemplate(k.texto, *k.c), k.esperado);
  }
}

TEST(Destino, PorTipoDeCanal) {
  const CRMContactRow c{1, "A", " a@b.test ", "  ", "", 0};
  EXPECT_EQ(crmDestinoContacto(c, "email"), "a@b.test");
  EXPECT_EQ(crmDestinoContacto(c, "sms"), "") << "a phone of blanks is none";
  EXPECT_EQ(crmDestinoContacto(CRMContactRow{1, "A", "sin-arroba", "0412", "", 0}, "email"), "");
  EXPECT_EQ(crmDestinoContacto(CRMContactRow{1, "A", "", " 0412 ", "", 0}, "wapp"), "0412");
  EXPECT_EQ(crmDestinoContacto(c, "webhook"), "");
}

std::chrono::system_clock::time_point local(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 10;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class Remarketing : public ::testing::Test, public test::BaseTemporal {
 protected:
  Remarketing() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    EXPECT_TRUE(SeedCRM(*db()).has_value());
    srv = test::servidorDePrueba(db());
    srv->reloj = [] { return local(2026, 5, 20); };
    srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
    registerCRMRoutes(*srv);
    registerRemarketingRoutes(*srv);
  }
  Respuesta llamar(const std::string& method, const std::string& target, const Campos& campos = {}) {
    http::Request r(method, target, formulario(campos));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "3";
    sess->Username = "admin";
    sess->UserLevel = "admin";
    sess->TenantCode = "default";
    setScope(r, scope{"default", db(), srv->settings, sess});
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  std::int64_t contacto(const std::string& nombre, const db::Value& cliente = {}, int status = 1) {
    ejecutar("INSERT INTO crm_contact (full_name, email, phone, customer_id, status) VALUES (?, ?, '0414', ?, ?)",
             {nombre, nombre + "@x.test", cliente, status});
    return entero("SELECT MAX(id) FROM crm_contact");
  }
  std::int64_t segmento(const std::string& regla, const std::string& dias = "0") {
    auto r = llamar("POST", "/crm/remarketing/segment/save", {{"name", "S " + regla}, {"rule_type", regla}, {"rule_days", dias}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("id", std::int64_t{0});
  }
  std::string previa(std::int64_t id) {
    auto r = llamar("GET", "/crm/remarketing/segment/preview/" + std::to_string(id));
    if (r.status != 200) return std::to_string(r.status) + " " + r.json().value("error", "");
    std::string out;
    const auto j = r.json();
    for (const auto& c : j["contacts"]) out += c["name"].get<std::string>() + ",";
    return out;
  }
  std::unique_ptr<Server> srv;
};

TEST_F(Remarketing, LasReglasDeSegmentoEnSusBordes) {
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_remarketing_segment"), 0) << "the seed runs at start, not here";
  ASSERT_TRUE(SeedRemarketingSegments(*db(), "2026-05-20 10:00:00").has_value());
  ASSERT_TRUE(SeedRemarketingSegments(*db(), "2026-05-20 10:00:00").has_value());
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(name || ':' || rule_type || ':' || rule_days, ',') FROM crm_remarketing_segment"),
            "No compran hace 60 días:no_purchase_60d:60,Oportunidades perdidas:opportunity_lost:0,"
            "Cotizaciones enviadas sin cerrar:quote_sent_open:0");

  // Customers 1-4; 60 days before 2026-05-20 is 2026-03-21.
  for (int c = 1; c <= 4; ++c)
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (?, 'C', '', 1)", {c});
  int numero = 0;
  auto factura = [&](int cliente, const char* fecha) {
    ++numero;
    ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
             "sales_by, invoice_details, status, payment_type) VALUES (?, ?, ?, ?, 10, 0, 10, '1', '', 1, 1)",
             {"F" + std::to_string(numero), numero, cliente, fecha});
  };
  factura(1, "2026-03-21");  // exactly 60 days: out
  factura(2, "2026-03-20");  // 61 days: in
  factura(2, "2026-01-01");
  factura(3, "2026-05-20");  // today
  factura(4, "2026-05-19");  // yesterday
  contacto("A exacto60", 1);
  contacto("B hace61", 2);
  contacto("C hoy", 3);
  contacto("D ayer", 4);
  contacto("E prospecto");
  contacto("F descartado", db::Value(), 0);
  EXPECT_EQ(previa(segmento("no_purchase_30d", "60")), "B hace61,E prospecto,") << "the days saved rule, not the name";
  EXPECT_EQ(previa(segmento("no_activity_Nd", "60")), "B hace61,E prospecto,");
  EXPECT_EQ(previa(segmento("no_purchase_60d", "0")), "A exacto60,B hace61,D ayer,E prospecto,");
  EXPECT_EQ(previa(segmento("customer_all")), "A exacto60,B hace61,C hoy,D ayer,");
  EXPECT_EQ(previa(segmento("contact_all")), "A exacto60,B hace61,C hoy,D ayer,E prospecto,");
  // A rule the evaluation would refuse is refused at save, and so are days
  // no calendar reaches and a segment that does not exist.
  struct Malo {
    Campos form;
    int status;
    std::string error;
  } malos[] = {
      {{{"name", "X"}, {"rule_type", "Contact_all"}}, 400, "tipo de regla no reconocido: Contact_all"},
      {{{"name", "X"}, {"rule_type", "x' OR 1=1 --"}}, 400, "tipo de regla no reconocido: x' OR 1=1 --"},
      {{{"name", "X"}, {"rule_type", "no_purchase_60d"}, {"rule_days", "-999999999"}}, 400,
       "los días de la regla deben estar entre 0 y 3650"},
      {{{"name", "X"}, {"rule_type", "no_purchase_60d"}, {"rule_days", "3651"}}, 400,
       "los días de la regla deben estar entre 0 y 3650"},
      {{{"id", "99999"}, {"name", "X"}, {"rule_type", "contact_all"}}, 404, "el segmento 99999 no existe"},
  };
  const auto antes = contar("SELECT COUNT(*) FROM crm_remarketing_segment");
  for (const auto& m : malos) {
    auto r = llamar("POST", "/crm/remarketing/segment/save", m.form);
    EXPECT_EQ(r.status, m.status) << m.error;
    EXPECT_EQ(r.json().value("error", ""), m.error);
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_remarketing_segment"), antes);
  EXPECT_EQ(previa(99999), "404 " + llamar("GET", "/crm/remarketing/segment/preview/99999").json().value("error", ""));
  // A type stored before the check still fails only at the evaluation.
  ejecutar("INSERT INTO crm_remarketing_segment (name, rule_type, rule_days, status) VALUES ('Vieja', 'Contact_all', 0, 1)");
  EXPECT_EQ(previa(entero("SELECT MAX(id) FROM crm_remarketing_segment")), "500 tipo de regla no reconocido: Contact_all");
  EXPECT_EQ(previa(9999), "404 el segmento no existe");

  // Two qualifying opportunities list their contact once.
  const auto ana = contacto("G oportunidades");
  const auto cot = entero("SELECT id FROM crm_stage WHERE name = 'Cotización enviada'");
  const auto perdido = entero("SELECT id FROM crm_stage WHERE name = 'Perdido'");
  for (auto st : {cot, cot, perdido, perdido})
    ejecutar("INSERT INTO crm_opportunity (title, contact_id, stage_id, status) VALUES ('x', ?, ?, 1)", {ana, st});
  EXPECT_EQ(previa(segmento("quote_sent_open")), "G oportunidades,");
  EXPECT_EQ(previa(segmento("opportunity_lost")), "G oportunidades,");

  // At most 500, the first by name.
  ejecutar("DELETE FROM crm_contact");
  for (int i = 0; i < 501; ++i) contacto(fmt::format("N{:04d}", i));
  auto r = llamar("GET", "/crm/remarketing/segment/preview/" + std::to_string(segmento("contact_all")));
  EXPECT_EQ(r.json()["total"], 500);
  EXPECT_EQ(r.json()["contacts"][499]["name"], "N0499");
}

TEST_F(Remarketing, LasValidacionesDeLosGuardados) {
  struct Caso {
    const char* name;
    const char* ruta;
    Campos form;
    const char* error;
  } casos[] = {
      {"segmento sin nombre", "/crm/remarketing/segment/save", {{"name", "  "}}, "el nombre del segmento es obligatorio"},
      {"plantilla sin nombre", "/crm/remarketing/template/save", {{"name", " "}, {"body", " "}},
       "el nombre de la plantilla es obligatorio"},
      {"plantilla sin cuerpo", "/crm/remarketing/template/save", {{"name", "P"}, {"body", " \n "}},
       "el cuerpo del mensaje es obligatorio"},
      {"asunto con salto de línea", "/crm/remarketing/template/save",
       {{"name", "P"}, {"body", "b"}, {"subject", "Hola\r\nBcc: todos@x.test"}}, "el asunto no puede tener saltos de línea"},
      {"campaña sin nombre", "/crm/remarketing/campaign/save",
       {{"name", ""}, {"segment_id", "1"}, {"template_id", "1"}, {"channel_id", "1"}},
       "el nombre de la campaña es obligatorio"},
      {"campaña sin segmento", "/crm/remarketing/campaign/save", {{"name", "C"}}, "debe elegir un segmento"},
      {"campaña sin plantilla", "/crm/remarketing/campaign/save", {{"name", "C"}, {"segment_id", "1"}},
       "debe elegir una plantilla"},
      {"plantilla que no es número", "/crm/remarketing/campaign/save",
       {{"name", "C"}, {"segment_id", "1"}, {"template_id", "x"}}, "debe elegir una plantilla"},
      {"campaña sin canal", "/crm/remarketing/campaign/save", {{"name", "C"}, {"segment_id", "1"}, {"template_id", "2"}},
       "debe elegir un canal"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.name);
    auto r = llamar("POST", k.ruta, k.form);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json().value("error", ""), k.error);
  }
  EXPECT_EQ(contar("SELECT (SELECT COUNT(*) FROM crm_remarketing_segment) + (SELECT COUNT(*) FROM crm_remarketing_template)"
                   " + (SELECT COUNT(*) FROM crm_remarketing_campaign)"),
            0);
  // Bodies are cut at 80 characters, not bytes; saving a deactivated
  // template makes it active again.
  std::string cuerpo;
  for (int i = 0; i < 100; ++i) cuerpo += "ñ";
  auto r = llamar("POST", "/crm/remarketing/template/save", {{"name", " Hola "}, {"subject", " S "}, {"body", cuerpo}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = std::to_string(r.json()["id"].get<std::int64_t>());
  ASSERT_EQ(llamar("POST", "/crm/remarketing/template/delete/" + id).status, 200);
  EXPECT_EQ(texto("SELECT name || '|' || subject || '|' || status FROM crm_remarketing_template"), "Hola| S |0");
  ASSERT_EQ(llamar("POST", "/crm/remarketing/template/save", {{"id", id}, {"name", "Hola"}, {"body", cuerpo}}).status, 200);
  EXPECT_EQ(entero("SELECT status FROM crm_remarketing_template"), 1);
  auto pagina = llamar("GET", "/crm/remarketing/templates");
  std::string ochenta;
  for (int i = 0; i < 80; ++i) ochenta += "ñ";
  EXPECT_NE(pagina.body.find("<td>" + ochenta + "</td>"), std::string::npos);
}

class Lanzamiento : public Remarketing {
 protected:
  Lanzamiento() {
    contacto("Ana");
    contacto("Beto");
    ejecutar("INSERT INTO crm_remarketing_template (name, subject, body) VALUES ('T', 'Hola %nombre%', 'Cuerpo')");
    seg = segmento("contact_all");
  }
  // A channel of the kind; an SMS gateway on a closed loopback port fails
  // every send at once.
  std::int64_t canal(const std::string& kind, int activo = 1) {
    ejecutar("INSERT INTO notify_channel (kind, name, is_active, url, created_at, updated_at) "
             "VALUES (?, ?, ?, 'http://127.0.0.1:1/sms', '2026-01-01', '2026-01-01')",
             {kind, "Canal " + kind + std::to_string(activo), activo});
    return entero("SELECT MAX(id) FROM notify_channel");
  }
  std::int64_t campana(std::int64_t canalID) {
    auto r = llamar("POST", "/crm/remarketing/campaign/save",
                    {{"name", "Camp"}, {"segment_id", std::to_string(seg)}, {"template_id", "1"},
                     {"channel_id", std::to_string(canalID)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("id", std::int64_t{0});
  }
  Respuesta lanzar(std::int64_t id) { return llamar("POST", "/crm/remarketing/campaign/launch/" + std::to_string(id)); }
  std::string estado(std::int64_t id) {
    return texto("SELECT status || '|' || total_recipients || '|' || sent_count || '|' || error_count "
                 "FROM crm_remarketing_campaign WHERE id = ?",
                 {id});
  }
  std::int64_t seg = 0;
};

TEST_F(Lanzamiento, UnWebhookNoTieneDestinoYUnCanalDesactivadoOBorradoNoLanza) {
  const auto c = campana(canal("webhook"));
  auto r = lanzar(c);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["redirect"], "/crm/remarketing/campaign/view/" + std::to_string(c));
  EXPECT_EQ(estado(c), "2|2|0|0");
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(status || ':' || error_msg || ':' || recipient, ',') FROM crm_remarketing_recipient"),
            "error:contacto sin destino:,error:contacto sin destino:");

  const auto apagado = campana(canal("sms", 0));
  r = lanzar(apagado);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], fmt::format("No se pudo lanzar la campaña: el canal {} está desactivado",
                                           entero("SELECT channel_id FROM crm_remarketing_campaign WHERE id = ?", {apagado})));
  EXPECT_EQ(estado(apagado), "0|0|0|0");

  const auto borrado = campana(77);
  r = lanzar(borrado);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"], "No se pudo lanzar la campaña: canal de aviso: el canal 77 no existe");
  EXPECT_EQ(estado(borrado), "0|0|0|0");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_remarketing_recipient WHERE campaign_id <> " + std::to_string(c)), 0);
}

TEST_F(Lanzamiento, UnLanzamientoEnCursoSeRechazaYUnoAbandonadoSeReanuda) {
  const auto c = campana(canal("sms"));
  // This process is sending it: a second launch is refused and writes nothing.
  ejecutar("UPDATE crm_remarketing_campaign SET status = 1, launch_run = 1, launch_owner = ? WHERE id = ?",
           {srv->remarketing->instancia, c});
  auto r = lanzar(c);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"], "No se pudo lanzar la campaña: la campaña ya se está enviando");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_remarketing_recipient"), 0);

  // A process that is gone left run 1 half-way: Ana sent, Beto pending. The
  // launch resumes that run: Beto only (the gateway is closed: an error),
  // the counters go on from where they were.
  const auto ana = entero("SELECT id FROM crm_contact WHERE full_name = 'Ana'");
  const auto beto = entero("SELECT id FROM crm_contact WHERE full_name = 'Beto'");
  ejecutar("UPDATE crm_remarketing_campaign SET launch_owner = 'otro', total_recipients = 2, sent_count = 1 WHERE id = ?",
           {c});
  ejecutar("INSERT INTO crm_remarketing_recipient (campaign_id, launch_run, contact_id, recipient, status) VALUES "
           "(?, 1, ?, '0414', 'enviado'), (?, 1, ?, '0414', 'enviando')",
           {c, ana, c, beto});
  r = lanzar(c);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(estado(c), "2|2|1|1");
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(contact_id || ':' || status, ',') FROM crm_remarketing_recipient"),
            fmt::format("{}:enviado,{}:error", ana, beto));
  EXPECT_EQ(texto("SELECT idem_key FROM crm_remarketing_recipient WHERE contact_id = ?", {beto}),
            ai::aiHashKey(fmt::format("remkt|{}|{}", c, beto)));

  // A new launch after the end is a new run: every contact again.
  r = lanzar(c);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(estado(c), "2|2|0|2");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_remarketing_recipient WHERE launch_run = 2"), 2);
}

}  // namespace
}  // namespace kovra::web

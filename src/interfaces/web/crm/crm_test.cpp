// The CRM through its routes (dispatched by the server's router, as a request
// would be) on a company with every migration and the clock fixed at
// 2026-05-20 10:00 local: contacts and their customer link, the stage seed,
// opportunity saves and moves, the funnel's figures against a recomputation,
// activities and overdue follow-ups, and the contact page.
#include "interfaces/web/crm/crm.h"

#include <cmath>
#include <ctime>
#include <map>
#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

std::chrono::system_clock::time_point local(int y, int m, int d, int h = 10) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class CRM : public ::testing::Test, public test::BaseTemporal {
 protected:
  CRM() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1)");
    EXPECT_TRUE(SeedCRM(*db()).has_value());
    srv = test::servidorDePrueba(db());
    srv->reloj = [this] { return reloj; };
    srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
    registerCRMRoutes(*srv);
  }

  std::shared_ptr<const SessionData> admin() {
    auto s = std::make_shared<SessionData>();
    s->UserID = "4";
    s->Username = "admin";
    s->UserLevel = "admin";
    s->TenantCode = "default";
    return s;
  }
  Respuesta llamar(const std::string& method, const std::string& target, const Campos& campos = {}) {
    http::Request r(method, target, formulario(campos));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", db(), srv->settings, admin()});
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  Respuesta postar(const std::string& target, const Campos& campos) { return llamar("POST", target, campos); }
  std::int64_t idDe(const Respuesta& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("id", std::int64_t{-1});
  }
  std::int64_t contacto(const std::string& nombre, const Campos& mas = {}) {
    Campos c{{"full_name", nombre}};
    c.insert(c.end(), mas.begin(), mas.end());
    return idDe(postar("/crm/contact/save", c));
  }
  std::int64_t etapa(const std::string& nombre) { return entero("SELECT id FROM crm_stage WHERE name = ?", {nombre}); }
  std::int64_t oportunidad(std::int64_t contact, const std::string& etapaNombre, const std::string& monto,
                           const Campos& mas = {}) {
    Campos c{{"title", "Venta"}, {"contact_id", std::to_string(contact)},
             {"stage_id", std::to_string(etapa(etapaNombre))}, {"amount", monto}};
    c.insert(c.end(), mas.begin(), mas.end());
    return idDe(postar("/crm/opportunity/save", c));
  }
  void esperaError(const Respuesta& r, int status, const std::string& msg) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.json().value("error", ""), msg) << r.body;
  }

  std::chrono::system_clock::time_point reloj = local(2026, 5, 20);
  std::unique_ptr<Server> srv;
};

TEST_F(CRM, ElContactoSeGuardaConSusReglasYUnIdQueNoExisteEsNoEncontrado) {
  struct Caso {
    const char* name;
    Campos form;
    int status;
    const char* error;
  } casos[] = {
      {"nombre en blanco", {{"full_name", "   "}}, 400, "el nombre del contacto es obligatorio"},
      {"correo sin arroba", {{"full_name", "Ana"}, {"email", "ana.correo"}}, 400, "el correo no tiene un formato válido"},
      {"id de un contacto inexistente", {{"id", "999"}, {"full_name", "Ana"}}, 404, "el contacto no existe"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    esperaError(postar("/crm/contact/save", c.form), c.status, c.error);
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_contact"), 0);

  // Trimmed name, empty e-mail accepted, empty source "otro", every
  // customer id that is no positive number stored as NULL.
  for (const char* cliente : {"0", "-3", "abc", ""}) {
    SCOPED_TRACE(cliente);
    const auto id = contacto("  Ana Pérez  ", {{"customer_id", cliente}, {"source", ""}});
    EXPECT_EQ(texto("SELECT full_name || '|' || email || '|' || source || '|' || IFNULL(customer_id, 'NULL') || '|' || "
                    "status || '|' || created_at FROM crm_contact WHERE id = ?",
                    {id}),
              "Ana Pérez||otro|NULL|1|2026-05-20 10:00:00");
  }
  // A rewrite keeps created_at and, without customer_id, unlinks.
  const auto id = contacto("Luis", {{"customer_id", "7"}});
  EXPECT_EQ(entero("SELECT customer_id FROM crm_contact WHERE id = ?", {id}), 7);
  reloj = local(2026, 5, 21);
  EXPECT_EQ(idDe(postar("/crm/contact/save", {{"id", std::to_string(id)}, {"full_name", "Luis B"}})), id);
  EXPECT_EQ(texto("SELECT full_name || '|' || IFNULL(customer_id, 'NULL') || '|' || created_at || '|' || updated_at "
                  "FROM crm_contact WHERE id = ?",
                  {id}),
            "Luis B|NULL|2026-05-20 10:00:00|2026-05-21 10:00:00");
}

TEST_F(CRM, ElEnlaceExigeUnClienteExistente) {
  const auto id = contacto("Ana");
  esperaError(postar("/crm/contact/link-customer", {{"contact_id", std::to_string(id)}, {"customer_id", "0"}}), 400,
              "debe indicar el cliente");
  esperaError(postar("/crm/contact/link-customer", {{"contact_id", std::to_string(id)}, {"customer_id", "8"}}), 400,
              "el cliente indicado no existe");
  EXPECT_EQ(texto("SELECT IFNULL(customer_id, 'NULL') FROM crm_contact"), "NULL");
  auto r = postar("/crm/contact/link-customer", {{"contact_id", std::to_string(id)}, {"customer_id", "7"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Contacto enlazado con el cliente");
  EXPECT_EQ(r.json()["redirect"], "/crm");
  EXPECT_EQ(entero("SELECT customer_id FROM crm_contact WHERE id = ?", {id}), 7);
  // An unknown contact changes nothing and says it is not found.
  esperaError(postar("/crm/contact/link-customer", {{"contact_id", "555"}, {"customer_id", "7"}}), 404,
              "el contacto indicado no existe");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_contact"), 1);
}

TEST_F(CRM, LaListaPaginaBuscaYCuenta) {
  for (int i = 0; i < 12; ++i) contacto(fmt::format("Contacto {:02d}", i));
  const auto ana = contacto("Ana", {{"company_name", "Acme"}, {"customer_id", "7"}});
  ejecutar("UPDATE crm_contact SET status = 0 WHERE full_name = 'Contacto 00'");
  oportunidad(ana, "Nuevo", "10");
  oportunidad(ana, "Ganado", "10");
  ASSERT_EQ(postar("/crm/activity/save", {{"contact_id", std::to_string(ana)}, {"subject", "Hola"}}).status, 200);

  struct Caso {
    const char* name;
    std::string query;
    std::int64_t filtrados;
    std::size_t filas;
  } casos[] = {
      {"length ausente", "", 13, 10}, {"length 0", "?length=0", 13, 10},   {"length 1001", "?length=1001", 13, 10},
      {"length 1000", "?length=1000", 13, 13}, {"búsqueda por empresa", "?search%5Bvalue%5D=acm", 1, 1},
      {"segunda página", "?start=10&length=10", 13, 3},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto r = llamar("GET", "/crm/contact/list/data" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["recordsTotal"], 13) << "discarded contacts are listed too";
    EXPECT_EQ(j["recordsFiltered"], c.filtrados);
    EXPECT_EQ(j["data"].size(), c.filas);
  }
  auto j = llamar("GET", "/crm/contact/list/data?length=1").json();
  EXPECT_EQ(j["data"][0]["name"], "Ana") << "name order";
  EXPECT_EQ(j["data"][0]["opportunities"], 2);
  EXPECT_EQ(j["data"][0]["activities"], 1);
  EXPECT_EQ(j["data"][0]["is_customer"], true);
}

TEST_F(CRM, LaSemillaSoloLlenaUnaTablaVacia) {
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(name || ':' || position || ':' || probability || ':' || is_won || ':' || is_lost, "
                  "',') FROM (SELECT * FROM crm_stage ORDER BY id)"),
            "Nuevo:0:10:0:0,Contactado:1:25:0:0,Cotización enviada:2:50:0:0,Negociación:3:75:0:0,Ganado:4:100:1:0,"
            "Perdido:5:0:0:1");
  ejecutar("DELETE FROM crm_stage");
  ejecutar("INSERT INTO crm_stage (name, status) VALUES ('Retirada', 0)");
  ASSERT_TRUE(SeedCRM(*db()).has_value());
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_stage"), 1);
}

TEST_F(CRM, LaOportunidadSeValidaSeCierraYSeMueve) {
  const auto ana = contacto("Ana");
  const std::string c = std::to_string(ana);
  struct Caso {
    const char* name;
    Campos form;
    int status;
    const char* error;
  } casos[] = {
      {"título en blanco", {{"title", "  "}, {"contact_id", c}}, 400, "el título de la oportunidad es obligatorio"},
      {"sin contacto", {{"title", "X"}, {"contact_id", "0"}}, 400, "la oportunidad debe tener un contacto"},
      {"30 de febrero", {{"title", "X"}, {"contact_id", c}, {"expected_close", "2026-02-30"}}, 400,
       "la fecha de cierre esperado debe tener el formato AAAA-MM-DD"},
      {"sin ceros", {{"title", "X"}, {"contact_id", c}, {"expected_close", "2026-2-3"}}, 400,
       "la fecha de cierre esperado debe tener el formato AAAA-MM-DD"},
      {"monto negativo", {{"title", "X"}, {"contact_id", c}, {"amount", "-1"}}, 400, "el monto no puede ser negativo"},
      {"monto fuera de la columna", {{"title", "X"}, {"contact_id", c}, {"amount", "1e400"}}, 400,
       "el monto es demasiado grande"},
      {"etapa desconocida", {{"title", "X"}, {"contact_id", c}, {"stage_id", "99"}}, 400, "la etapa no existe"},
      {"perdida sin motivo", {{"title", "X"}, {"contact_id", c}, {"stage_id", "6"}, {"lost_reason", " "}}, 400,
       "una oportunidad perdida necesita un motivo"},
      {"contacto inexistente", {{"title", "X"}, {"contact_id", "777"}}, 404, "el contacto no existe"},
      {"id inexistente", {{"id", "888"}, {"title", "X"}, {"contact_id", c}}, 404, "la oportunidad no existe"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.name);
    esperaError(postar("/crm/opportunity/save", k.form), k.status, k.error);
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_opportunity"), 0);

  // Letters as amount count 0; no expected close is the empty text.
  const auto op = idDe(postar("/crm/opportunity/save", {{"title", " Suministro "}, {"contact_id", c}, {"amount", "abc"}}));
  EXPECT_EQ(texto("SELECT title || '|' || amount || '|' || IFNULL(expected_close, 'NULL') || '|' || stage_id "
                  "FROM crm_opportunity WHERE id = ?",
                  {op}),
            "Suministro|0||0");
  // Saving into "Ganado" closes it; a move to "Perdido" needs a reason; a
  // move back to an open stage clears the close and the reason.
  const auto ganada = oportunidad(ana, "Ganado", "100");
  EXPECT_EQ(texto("SELECT closed_at FROM crm_opportunity WHERE id = ?", {ganada}), "2026-05-20 10:00:00");
  const std::string g = std::to_string(ganada);
  esperaError(postar("/crm/opportunity/move", {{"id", g}, {"stage_id", "0"}}), 400, "la etapa no existe");
  esperaError(postar("/crm/opportunity/move", {{"id", g}, {"stage_id", std::to_string(etapa("Perdido"))}}), 400,
              "una oportunidad perdida necesita un motivo");
  esperaError(postar("/crm/opportunity/move", {{"id", "999"}, {"stage_id", std::to_string(etapa("Nuevo"))}}), 404,
              "la oportunidad no existe");
  reloj = local(2026, 5, 22);
  ASSERT_EQ(postar("/crm/opportunity/move",
                   {{"id", g}, {"stage_id", std::to_string(etapa("Perdido"))}, {"lost_reason", "precio"}})
                .status,
            200);
  EXPECT_EQ(texto("SELECT closed_at || '|' || lost_reason FROM crm_opportunity WHERE id = ?", {ganada}),
            "2026-05-22 10:00:00|precio");
  auto r = postar("/crm/opportunity/move", {{"id", g}, {"stage_id", std::to_string(etapa("Negociación"))}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Oportunidad movida");
  EXPECT_EQ(texto("SELECT '[' || closed_at || '|' || lost_reason || ']' FROM crm_opportunity WHERE id = ?", {ganada}),
            "[|]");
}

TEST_F(CRM, ElEmbudoCuadraConUnRecalculo) {
  const auto ana = contacto("Ana");
  // 999.99 × 25 % = 249.9975 → 250.00.
  oportunidad(ana, "Contactado", "999.99");
  // (1000.00 + 333.33) × 75 % = 999.9975 → 1000.00; the value 1333.33.
  oportunidad(ana, "Negociación", "1000.00");
  oportunidad(ana, "Negociación", "333.33");
  // No stage: counted nowhere.
  idDe(postar("/crm/opportunity/save", {{"title", "Sin etapa"}, {"contact_id", std::to_string(ana)}, {"amount", "5"}}));
  auto p = crmPipeline(*db());
  ASSERT_TRUE(p.has_value());
  auto de = [&](const std::string& n) {
    for (const auto& e : *p)
      if (e.Stage.Name == n) return e;
    return CRMPipelineStage{};
  };
  EXPECT_EQ(de("Contactado").Count, 1);
  EXPECT_DOUBLE_EQ(de("Contactado").Amount, 999.99);
  EXPECT_DOUBLE_EQ(de("Contactado").Weighted, 250.00);
  EXPECT_EQ(de("Negociación").Count, 2);
  EXPECT_DOUBLE_EQ(de("Negociación").Amount, 1333.33);
  EXPECT_DOUBLE_EQ(de("Negociación").Weighted, 1000.00);
  EXPECT_EQ(de("Nuevo").Count, 0);
  EXPECT_DOUBLE_EQ(de("Nuevo").Weighted, 0);

  // Random opportunities in random stages: every figure equals the sum of
  // the cents typed, weighted once and rounded once.
  std::mt19937 gen(62);
  std::uniform_int_distribution<int> centavos(0, 5000000), cual(0, 5);
  const char* nombres[] = {"Nuevo", "Contactado", "Cotización enviada", "Negociación", "Ganado", "Perdido"};
  const int prob[] = {10, 25, 50, 75, 100, 0};
  std::int64_t esperadoCent[6] = {0, 99999, 0, 133333, 0, 0};
  int esperadoN[6] = {0, 1, 0, 2, 0, 0};
  for (int i = 0; i < 120; ++i) {
    const int k = cual(gen), cent = centavos(gen);
    oportunidad(ana, nombres[k], fmt::format("{}.{:02d}", cent / 100, cent % 100), {{"lost_reason", "x"}});
    esperadoCent[k] += cent;
    ++esperadoN[k];
  }
  p = crmPipeline(*db());
  ASSERT_TRUE(p.has_value());
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(nombres[k]);
    const auto e = de(nombres[k]);
    EXPECT_EQ(e.Count, esperadoN[k]);
    EXPECT_EQ(std::llround(e.Amount * 100), esperadoCent[k]);
    // cents × probability / 100 is the weighted value in cents, exactly.
    const double ponderadoCent = static_cast<double>(esperadoCent[k]) * prob[k] / 100.0;
    EXPECT_EQ(std::llround(e.Weighted * 100), static_cast<std::int64_t>(std::floor(ponderadoCent + 0.5)));
  }
}

TEST_F(CRM, ActividadesYSeguimientosVencidos) {
  const auto ana = contacto("Ana"), luis = contacto("Luis");
  const std::string a = std::to_string(ana);
  const auto op = oportunidad(luis, "Nuevo", "1");
  struct Caso {
    const char* name;
    Campos form;
    int status;
    const char* error;
  } casos[] = {
      {"sin vínculo", {{"subject", "X"}}, 400, "la actividad debe vincularse a un contacto o una oportunidad"},
      {"oportunidad desconocida", {{"opportunity_id", "999"}}, 404, "la oportunidad no existe"},
      {"fecha día/mes/año", {{"contact_id", a}, {"due_date", "20/05/2026"}}, 400,
       "la fecha debe tener el formato AAAA-MM-DD"},
      {"contacto desconocido", {{"contact_id", "999"}}, 404, "el contacto no existe"},
      {"contacto con oportunidad desconocida", {{"contact_id", a}, {"opportunity_id", "999"}}, 404,
       "la oportunidad no existe"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.name);
    esperaError(postar("/crm/activity/save", k.form), k.status, k.error);
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_activity"), 0);

  // Only the opportunity: the contact comes from it. An empty kind is a note.
  const auto soloOp = idDe(postar("/crm/activity/save", {{"opportunity_id", std::to_string(op)}, {"subject", " s "}}));
  EXPECT_EQ(texto("SELECT contact_id || '|' || activity_type || '|' || subject || '|' || IFNULL(due_date, 'NULL') || "
                  "'|' || created_by FROM crm_activity WHERE id = ?",
                  {soloOp}),
            std::to_string(luis) + "|nota|s|NULL|4");
  auto act = [&](const char* vence, const char* asunto) {
    return idDe(postar("/crm/activity/save",
                       {{"contact_id", a}, {"activity_type", "llamada"}, {"subject", asunto}, {"due_date", vence}}));
  };
  act("2026-05-20", "hoy");
  act("2026-05-19", "ayer");
  const auto antigua = act("2026-04-01", "abril");
  const auto hecha = act("2026-05-01", "hecha");
  ASSERT_EQ(postar("/crm/activity/done/" + std::to_string(hecha), {{"done", "true"}}).status, 200);
  auto vencidas = [&] {
    std::string out;
    const auto j = llamar("GET", "/crm/activity/overdue").json();
    for (const auto& v : j["data"]) out += v["subject"].get<std::string>() + ",";
    return out;
  };
  EXPECT_EQ(vencidas(), "abril,ayer,");
  // Done and reopened; an unknown id is not found.
  ASSERT_EQ(postar("/crm/activity/done/" + std::to_string(antigua), {}).status, 200);
  EXPECT_EQ(texto("SELECT done || '|' || completed_at FROM crm_activity WHERE id = ?", {antigua}),
            "1|2026-05-20 10:00:00");
  EXPECT_EQ(vencidas(), "ayer,");
  ASSERT_EQ(postar("/crm/activity/done/" + std::to_string(antigua), {{"done", "0"}}).status, 200);
  EXPECT_EQ(texto("SELECT done || '|[' || completed_at || ']' FROM crm_activity WHERE id = ?", {antigua}), "0|[]");
  EXPECT_EQ(postar("/crm/activity/done/9999", {{"done", "1"}}).status, 404);
  // A day later, today's becomes overdue.
  reloj = local(2026, 5, 21);
  EXPECT_EQ(vencidas(), "abril,ayer,hoy,");
}

TEST_F(CRM, LasEstadisticasCuentanTreintaDiasPorFechaDeReferencia) {
  const auto ana = contacto("Ana");
  const std::string a = std::to_string(ana);
  auto act = [&](const char* tipo, const char* vence) {
    idDe(postar("/crm/activity/save", {{"contact_id", a}, {"activity_type", tipo}, {"due_date", vence}}));
  };
  act("llamada", "");            // recorded today: counts
  act("reunion", "2026-04-10");  // due 40 days ago: does not, though recorded today
  act("email", "2026-06-30");    // due next month: counts
  act("visita", "2026-04-20");   // exactly 30 days ago: counts
  auto st = crmContactoStats(*db(), ana, "2026-05-20", 0);
  ASSERT_TRUE(st.has_value());
  std::map<std::string, std::int64_t> m(st->begin(), st->end());
  EXPECT_EQ(m, (std::map<std::string, std::int64_t>{
                   {"total", 3}, {"llamadas", 1}, {"reuniones", 0}, {"correos", 1}, {"dias", 30}}));
}

TEST_F(CRM, LaFichaMuestraLasVeinticincoFacturasMasNuevasYSuSaldo) {
  const auto ana = contacto("Ana", {{"customer_id", "7"}});
  // 40 invoices, number i pending i.50: the 25 newest (16…40) are shown and
  // their pending amounts sum 25 × 28 + 25 × 0.50 = 712.50.
  for (int i = 1; i <= 40; ++i)
    ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
             "sales_by, invoice_details, status, payment_type) VALUES (?, ?, 7, '2026-03-01', 100, 0, ?, '1', '', 1, 1)",
             {std::to_string(i), i, i + 0.5});
  auto r = llamar("GET", "/crm/contact/view/" + std::to_string(ana));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("saldo pendiente: <span id=\"saldoCliente\">Bs. 712,50</span>"), std::string::npos);
  EXPECT_NE(r.body.find("<td>40</td><td>01/03/2026</td>"), std::string::npos);
  EXPECT_EQ(r.body.find("<td>15</td>"), std::string::npos);
  auto nf = llamar("GET", "/crm/contact/view/999");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(trim(nf.body), "Contacto no encontrado");
  esperaError(llamar("GET", "/crm/contact/data/" + std::to_string(ana) + "?table=facturas"), 400, "tabla no permitida");
  auto tab = llamar("GET", "/crm/contact/data/" + std::to_string(ana) + "?table=invoices&draw=3").json();
  EXPECT_EQ(tab["draw"], "3");
  EXPECT_EQ(tab["data"].size(), 40u);
  EXPECT_EQ(tab["data"][0]["invoice"], 40);
  EXPECT_EQ(tab["data"][0]["date"], "2026-03-01");
  // A dollar invoice shows its own currency and counts in the balance in
  // bolívares at its rate: 2,00 USD at 60 are Bs. 120,00 (invoice 16 and its
  // 16,50 leave the 25 shown): 712,50 − 16,50 + 120,00.
  ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
           "sales_by, invoice_details, status, payment_type, currency_code, exchange_rate) VALUES ('41', 41, 7, "
           "'2026-03-01', 2, 0, 2, '1', '', 1, 1, 'USD', 60)");
  r = llamar("GET", "/crm/contact/view/" + std::to_string(ana));
  EXPECT_NE(r.body.find("saldo pendiente: <span id=\"saldoCliente\">Bs. 816,00</span>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<td class=\"text-right\">USD 2,00</td>"), std::string::npos);
}

TEST_F(CRM, UnFormularioReenviadoNoDuplicaElRegistro) {
  const Campos c{{"full_name", "Ana"}, {"form_unavez", "abc123"}};
  const auto a = idDe(postar("/crm/contact/save", c));
  EXPECT_EQ(idDe(postar("/crm/contact/save", c)), a);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_contact"), 1);
  const Campos act{{"contact_id", std::to_string(a)}, {"subject", "x"}, {"form_unavez", "k1"}};
  EXPECT_EQ(idDe(postar("/crm/activity/save", act)), idDe(postar("/crm/activity/save", act)));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_activity"), 1);
  // A new one-time value is a new contact.
  idDe(postar("/crm/contact/save", {{"full_name", "Ana"}, {"form_unavez", "otro"}}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM crm_contact"), 2);
}

}  // namespace
}  // namespace kovra::web

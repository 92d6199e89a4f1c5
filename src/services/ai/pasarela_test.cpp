#include "services/ai/pasarela.h"

#include <gtest/gtest.h>

#include "services/ai/consumo.h"
#include "services/ai/guardia_dns.h"
#include "services/ai/prueba_base.h"

namespace kovra::ai {
namespace {

TEST(Pasarela, EndpointDeChatCompletions) {
  struct Caso {
    const char* base;
    const char* url;
  } casos[] = {
      {"https://gw.example/v1", "https://gw.example/v1/chat/completions"},
      {"  https://gw.example/v1///  ", "https://gw.example/v1/chat/completions"},
      {"https://gw.example/v1/Chat/Completions/", "https://gw.example/v1/Chat/Completions"},
      {"   ", ""},
      {"///", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(aiCompletionsEndpoint(c.base), c.url);
  }
}

TEST(Pasarela, TextoDeErrorDelProveedor) {
  const std::string mil(1000, 'x');
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    bool detail;
    std::string esperado;
  } casos[] = {
      {"error texto", R"({"error":" cuota agotada ","message":"otro"})", false, "cuota agotada"},
      {"error objeto", R"({"error":{"message":"clave inválida"}})", false, "clave inválida"},
      {"error vacío cae a message", R"({"error":{"message":"  "},"message":"m"})", false, "m"},
      {"detail solo en la llamada simple", R"({"detail":"d"})", true, "d"},
      {"detail ignorado con herramientas", R"({"detail":"d"})", false, R"({"detail":"d"})"},
      {"cuerpo vacío", "", false, "(sin detalle)"},
      {"cuerpo que no es JSON", " Bad Gateway ", false, "Bad Gateway"},
      {"cuerpo largo", "\"" + mil + "\"", false, "\"" + mil.substr(0, 399) + "…"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto j = nlohmann::json::parse(c.cuerpo, nullptr, false);
    if (j.is_discarded()) j = nlohmann::json();
    EXPECT_EQ(aiErrorText(c.cuerpo, j, c.detail), c.esperado);
  }
  EXPECT_EQ(aiTrimError(mil), mil.substr(0, 400) + "…");
}

TEST(Pasarela, TemperaturaYModeloPorDefecto) {
  struct Caso {
    double entrada, salida;
  } casos[] = {{3, 0.7}, {-0.1, 0.7}, {0.555, 0.56}, {0, 0}, {2, 2}, {2.001, 0.7}, {1.234, 1.23}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_DOUBLE_EQ(aiNormalizarTemperatura(c.entrada), c.salida);
  }
  for (const char* v : {"pralune", "openai", ""}) EXPECT_EQ(aiModelPorDefecto(v), "PRALUNE");
}

class Proveedor : public ::testing::Test {
 protected:
  static constexpr const char* kClave = "clave-maestra-de-prueba";
  static constexpr const char* kURL = "https://gw.example/v1";
  test::BaseMigrada base_;
};

TEST_F(Proveedor, SinFilaNoHayProveedor) { EXPECT_FALSE(loadPraluneRow(*base_.db(), kClave, kURL).has_value()); }

TEST_F(Proveedor, LaFilaDelProveedorPropioSeLeeConSuIdentidadFija) {
  // A row of another vendor named "Pralune", then two rows of the built-in
  // vendor: the active one wins over the lower id.
  base_.ejecutar("INSERT INTO ai_providers (id, name, vendor, base_url, model, api_key, temperature, max_tokens, "
                 "is_active, op_cache) VALUES (1, 'Pralune', 'openai', 'http://otro', 'gpt', 'k1', 1, 10, 1, 0), "
                 "(2, 'X', 'pralune', 'http://otro', 'gpt', 'k2', 0.555, 20, 0, 0), "
                 "(3, 'Y', 'pralune', 'http://otro', 'gpt', 'k3', 3, 30, 1, 0)");
  auto p = loadPraluneRow(*base_.db(), kClave, kURL);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ID, 3);
  EXPECT_EQ(p->Name, "Pralune");
  EXPECT_EQ(p->Model, "PRALUNE");
  EXPECT_EQ(p->BaseURL, kURL);
  EXPECT_EQ(p->APIKey, "k3");  // kept in clear from before: taken as it stands
  EXPECT_DOUBLE_EQ(p->Temperature, 0.7);
  EXPECT_EQ(p->MaxTokens, 30);
  EXPECT_TRUE(p->OpCache);
  EXPECT_TRUE(p->IsActive);
  EXPECT_TRUE(aiProviderUsable(*p));
}

TEST_F(Proveedor, LaClaveSeGuardaSelladaYAtadaASuURL) {
  base_.ejecutar("INSERT INTO ai_providers (id, name, vendor, is_active) VALUES (7, 'Otro', 'openai', 1)");
  ASSERT_TRUE(savePraluneKey(*base_.db(), kClave, kURL, "sk-secreta"));
  // Never in clear in the database.
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM ai_providers WHERE api_key LIKE '%sk-secreta%'"), 0);
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM ai_providers WHERE is_active = 1"), 1);
  EXPECT_EQ(base_.entero("SELECT is_active FROM ai_providers WHERE id = 7"), 0);
  auto p = loadPraluneRow(*base_.db(), kClave, kURL);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->APIKey, "sk-secreta");
  EXPECT_EQ(p->MaxTokens, 400);
  EXPECT_EQ(p->PromptTemplate, "You are a business analyst.");
  EXPECT_EQ(base_.entero("SELECT op_cache FROM ai_providers WHERE vendor = 'pralune'"), 1);
  // Another gateway address: the key does not open and must be typed again.
  auto otra = loadPraluneRow(*base_.db(), kClave, "https://otra.example/v1");
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->APIKey, "");
  EXPECT_FALSE(aiProviderUsable(*otra));
  // Another master key: no key either.
  EXPECT_EQ(loadPraluneRow(*base_.db(), "otra-clave", kURL)->APIKey, "");
  // A second save updates the same row.
  base_.ejecutar("UPDATE ai_providers SET temperature = 1.5, max_tokens = 9 WHERE vendor = 'pralune'");
  ASSERT_TRUE(savePraluneKey(*base_.db(), kClave, kURL, "sk-nueva"));
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM ai_providers WHERE vendor = 'pralune'"), 1);
  EXPECT_EQ(loadPraluneRow(*base_.db(), kClave, kURL)->APIKey, "sk-nueva");
  EXPECT_EQ(loadPraluneRow(*base_.db(), kClave, kURL)->MaxTokens, 400);
}

TEST(Consumo, CosteEstimado) {
  struct Caso {
    const char* vendor;
    const char* modelo;
    double coste;
  } casos[] = {{"pralune", "PRALUNE", 0}, {" OPENAI ", " GPT-4O ", 12.5}, {"openai", "gpt-5", 0}, {"openai", "gpt-4o-mini", 0.75}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modelo);
    // 1000 tokens each way: gpt-4o 2.5 + 10.0; gpt-4o-mini 0.15 + 0.6.
    EXPECT_DOUBLE_EQ(aiEstimatedCost(c.vendor, c.modelo, 1000, 1000), c.coste);
  }
  EXPECT_EQ(aiCompanyIDDeCodigo("default"), 0);
  EXPECT_EQ(aiCompanyIDDeCodigo("12"), 12);
  EXPECT_EQ(aiCompanyIDDeCodigo("-3"), 0);
}

TEST(Consumo, CadaLlamadaDejaUnaFilaYLosTotalesLaCuentan) {
  test::BaseMigrada base;
  aiUsoLlamada buena{1, "pralune", "PRALUNE", 0, "", "informe", 100, 50, true};
  aiUsoLlamada fallida{1, "pralune", "PRALUNE", 4, "Cobros", "agente", 0, 0, false};
  aiUsoLlamada sinFuente = buena;
  sinFuente.Source = "";
  recordAIUsage(base.db().get(), 0, buena, "2026-03-10 09:00:00");
  recordAIUsage(base.db().get(), 0, fallida, "2026-03-09 23:59:59");
  recordAIUsage(base.db().get(), 0, sinFuente, "2026-03-10 09:00:00");
  recordAIUsage(base.db().get(), 0, buena, "2026-03-08 12:00:00");  // outside a 1-day window
  base.ejecutar("INSERT INTO ai_usage (vendor, requests, total_tokens, created_day) VALUES ('raro', 1, 5, '2026-03-10')");
  recordAIUsage(nullptr, 0, buena, "2026-03-10 09:00:00");  // no database: nothing, no crash
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_usage WHERE ok = 0 AND requests = 1 AND agent_name = 'Cobros'"), 1);
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM ai_usage WHERE source = ''"), 1);  // only the hand-made row

  const aiUsageTotals t = aiUsageTotalsFor(base.db().get(), 1, "2026-03-10");  // yesterday and today
  EXPECT_EQ(t.Requests, 3);
  EXPECT_EQ(t.PromptTokens, 100);
  EXPECT_EQ(t.TotalTokens, 155);
  ASSERT_EQ(t.ByDay.size(), 2u);
  EXPECT_EQ(t.ByDay[0].Day, "2026-03-09");
  ASSERT_EQ(t.ByProvider.size(), 2u);
  EXPECT_EQ(t.ByProvider[0].Label, "Pralune");
  EXPECT_EQ(t.ByProvider[0].Requests, 2);
  EXPECT_EQ(t.ByProvider[1].Label, "raro");  // no label: the key itself
  EXPECT_EQ(aiUsageTotalsFor(base.db().get(), 0, "2026-03-10").Requests, 4);  // 0 counts as 30 days
  EXPECT_EQ(aiUsageTotalsFor(nullptr, 7, "2026-03-10").Requests, 0);
}

TEST(GuardiaDNS, ConjuntosDeDirecciones) {
  EXPECT_EQ(aiIPSetFromStrings({" 10.0.0.2", "::ffff:10.0.0.1", "10.0.0.2", "no-ip", "", "2001:DB8::1"}),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "2001:db8::1"}));
  EXPECT_EQ(aiMissing({"1.1.1.1", "2.2.2.2", "::1"}, {"2.2.2.2"}), (std::vector<std::string>{"1.1.1.1", "::1"}));
  struct Caso {
    const char* valor;
    bool encendida;
  } casos[] = {{nullptr, true}, {"", true}, {"1", true}, {"yes", true}, {" OFF ", false},
               {"0", false},    {"No", false}, {"false", false}, {"apagado", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "(sin variable)");
    EXPECT_EQ(aiDNSGuardEnabledPor(c.valor), c.encendida);
  }
}

// The guard with a local resolver and resolvers that never answer (a closed
// port): what it decides without reaching any public resolver.
TEST(GuardiaDNS, DecisionesSinResolverPublico) {
  int consultasLocales = 0;
  auto local = [&](const std::string&) -> Result<std::vector<std::string>> {
    ++consultasLocales;
    return std::vector<std::string>{"127.0.0.1"};
  };
  const auto plazo = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  aiDNSGuard uno({{"cloudflare", "https://127.0.0.1:1/dns-query?name=%s&type=%s"}}, local, "");
  auto r = uno.verifyIPs("gw.example", plazo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "validación de DNS no disponible: se requieren al menos 2 resolvers públicos");
  EXPECT_EQ(uno.verifyIPs("  ", plazo).error().message(), "host vacío: no se puede validar");
  // An address literal is its own verified set, with no query at all.
  EXPECT_EQ(*uno.verifyIPs("::FFFF:10.1.2.3", plazo), (std::vector<std::string>{"10.1.2.3"}));

  aiDNSGuard dos({{"cloudflare", "https://127.0.0.1:1/dns-query?name=%s&type=%s"},
                  {"google", "https://127.0.0.1:1/resolve?name=%s&type=%s"}},
                 local, "");
  auto r2 = dos.verifyIPs("GW.example", plazo);
  ASSERT_FALSE(r2);
  const std::string m = r2.error().message();
  EXPECT_EQ(m.rfind("validación de DNS no disponible para \"gw.example\": no se pudo resolver \"gw.example\" por "
                    "DNS-over-HTTPS: google: ",
                    0),
            0u)
      << m;
  EXPECT_EQ(consultasLocales, 0);  // the public answer comes first

  // The guarded client: a malformed endpoint and one without a host.
  ::setenv("KOVRA_AI_DNS_GUARD", "on", 1);
  EXPECT_EQ(aiGuardedClient("sin-esquema", std::chrono::seconds(1), "", &dos).error().message(),
            "el endpoint \"sin-esquema\" no tiene host");
  auto o = aiGuardedClient("https://10.0.0.9:8443/v1", std::chrono::seconds(600), "", &dos);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->direccionesFijas, (std::vector<std::string>{"10.0.0.9"}));
  ::setenv("KOVRA_AI_DNS_GUARD", "off", 1);
  EXPECT_TRUE(aiGuardedClient("https://gw.example/v1", std::chrono::seconds(1), "", &dos)->direccionesFijas.empty());
  ::unsetenv("KOVRA_AI_DNS_GUARD");
}

}  // namespace
}  // namespace kovra::ai

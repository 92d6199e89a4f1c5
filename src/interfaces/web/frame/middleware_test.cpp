#include "interfaces/web/frame/middleware.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/gzip.h"

namespace kovra::web {
namespace {

TEST(RedLocal, LoopbackPrivateAndUniqueLocalOnly) {
  struct Caso {
    const char* ip;
    bool lan;
  };
  const Caso casos[] = {
      {"10.1.2.3", true},     {"172.31.0.9", true},   {"192.168.0.5", true}, {"::ffff:192.168.0.5", true},
      {"fd00::1", true},      {"127.0.0.1", true},    {"127.8.9.10", true},  {"::1", true},
      {"172.32.0.1", false},  {"172.15.255.255", false}, {"169.254.1.1", false}, {"fe80::1", false},
      {"8.8.8.8", false},     {"::ffff:8.8.8.8", false}, {"2001:db8::1", false}, {"fe80::1%eth0", false},
      {"", false},            {"localhost", false},   {"192.168.0.5:80", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(isLAN(c.ip), c.lan);
  }
}

TEST(RutasPublicas, PrefixesStopAtASegmentBoundary) {
  struct Caso {
    const char* path;
    bool publica;
  };
  const Caso casos[] = {
      {"/login", true},          {"/loginx", false},         {"/uploads", true},
      {"/uploads/EMP1/a.png", true}, {"/uploadsX", false},   {"/uploads.zip", false},
      {"/static/js/a.js", true}, {"/static", false},         {"/health", true},
      {"/healthz", false},       {"/favicon.ico", true},     {"/faviconx", false},
      {"/api/pos/ping", true},   {"/api/posx", false},       {"/api/v1/items", true},
      {"/__addon/x/y", true},    {"/mcp", true},             {"/mcpx", false},
      {"/invoice/list", false},  {"/", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(esRutaPublica(c.path), c.publica);
  }
}

TEST(RetornoSeguro, OnlyLocalPathsOutsideTheLoginArea) {
  struct Caso {
    const char* in;
    bool ok;
  };
  const Caso casos[] = {
      {"/invoice/list?page=2", true}, {"", false},            {"invoice", false},
      {"//evil.example", false},      {"/\\evil.example", false}, {"/a\\b", false},
      {"/a\nb", false},               {"/a\tb", false},        {"/login?x=1", false},
      {"/logout", false},             {"/setup/company", false}, {"/static/x.js", false},
      {"/uploadsX", false},           {"/favicon.ico", false}, {"/reports/ventas", true},
      {"https://evil.example", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeReturnTo(c.in), c.ok ? std::string(c.in) : std::string());
  }
}

// A server over a fresh database whose multiplexer holds a probe route and
// the pattern of last resort; `conSesion` decides whether requests carry a
// session.
struct Cadena : ::testing::Test {
  test::BaseTemporal base;
  std::unique_ptr<Server> s = test::servidorDePrueba(base.db());
  bool conSesion = false;
  int llegadas = 0;
  http::Handler chain;

  void SetUp() override {
    s->capas.sesion = [this](Server&, http::Request&) -> std::shared_ptr<const SessionData> {
      if (!conSesion) return nullptr;
      auto sd = std::make_shared<SessionData>();
      sd->UserID = "1";
      sd->UserLevel = "admin";
      return sd;
    };
    ruta(*s, "/sonda", http::Handler([this](http::Request& r, http::Response& w) {
           ++llegadas;
           auto sc = scopeOf(r);
           w.setHeader("X-Empresa", sc ? sc->tenant : "-");
           w.setHeader("Content-Type", "application/json");
           w.write(std::string(300, ' ') + "{}");
         }));
    ruta(*s, "/", handleDashboardProbe);
    ASSERT_TRUE(s->rutasError);
    chain = buildChain(*s, s->mux.handler());
  }

  static void handleDashboardProbe(Server&, http::Request& r, http::Response& w) {
    if (r.path() != "/") {
      http::plainError(w, "404 página no encontrada", 404);
      return;
    }
    w.write("inicio");
  }

  http::ResponseRecorder pedir(const std::string& method, const std::string& target,
                               std::vector<std::pair<std::string, std::string>> headers = {},
                               const std::string& peer = "127.0.0.1") {
    http::Request r(method, target);
    r.setPeer(peer, 40000);
    for (auto& [k, v] : headers) r.headers().add(k, v);
    http::ResponseRecorder w;
    chain(r, w);
    return w;
  }
};

TEST_F(Cadena, AnonymousPageIsSentToLoginWithItsReturnAddress) {
  auto w = pedir("GET", "/invoice/list?page=2");
  EXPECT_EQ(w.status(), 302);
  EXPECT_EQ(w.headers().get("Location"), "/login?next=%2Finvoice%2Flist%3Fpage%3D2");

  for (const char* p : {"/", "/home", "/homework"}) {
    SCOPED_TRACE(p);
    auto h = pedir("GET", p);
    EXPECT_EQ(h.status(), 302);
  }
  EXPECT_EQ(pedir("GET", "/").headers().get("Location"), "/login");
  EXPECT_EQ(pedir("GET", "/home").headers().get("Location"), "/login");
  // A POST never carries a return address.
  EXPECT_EQ(pedir("POST", "/invoice/save").headers().get("Location"), "/login");
  // "/uploadsX" is not the public "/uploads": it needs a session (and, as
  // anything beginning with "/uploads", is no return address).
  auto ux = pedir("GET", "/uploadsX");
  EXPECT_EQ(ux.status(), 302);
  EXPECT_EQ(ux.headers().get("Location"), "/login");
  EXPECT_EQ(llegadas, 0);
}

TEST_F(Cadena, AnonymousScriptGetsTheSessionExpiredJSON) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> variantes = {
      {{"X-Requested-With", "XMLHttpRequest"}},
      {{"Accept", "application/json, text/plain"}},
  };
  for (const auto& h : variantes) {
    auto w = pedir("GET", "/invoice/list", h);
    EXPECT_EQ(w.status(), 401);
    EXPECT_EQ(w.headers().get("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(w.body());
    EXPECT_EQ(body, nlohmann::json({{"error", "Su sesión venció. Vuelva a iniciar sesión; su trabajo sigue en pantalla."}}));
  }
  EXPECT_EQ(pedir("GET", "/api/reports/x").status(), 401);
}

TEST_F(Cadena, WithASessionRequestsReachTheRoutesInTheCompanyScope) {
  conSesion = true;
  auto w = pedir("GET", "/sonda");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.headers().get("X-Empresa"), "default");
  // Past the chain, a path no pattern matches ends at the pattern of last
  // resort and answers 404.
  auto nf = pedir("GET", "/no/existe");
  EXPECT_EQ(nf.status(), 404);
  EXPECT_EQ(nf.body(), "404 página no encontrada\n");
  EXPECT_EQ(nf.headers().get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Cadena, EveryAnswerCarriesTheSecurityAndCachingHeaders) {
  auto w = pedir("GET", "/health");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.headers().get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(w.headers().get("X-XSS-Protection"), "1; mode=block");
  EXPECT_EQ(w.headers().get("Referrer-Policy"), "same-origin");
  EXPECT_EQ(w.headers().get("Cache-Control"), "no-store");
  EXPECT_FALSE(w.headers().has("Access-Control-Allow-Origin"));

  auto pre = pedir("OPTIONS", "/api/v1/items");
  EXPECT_EQ(pre.status(), 200);
  EXPECT_EQ(pre.body(), "");
  EXPECT_EQ(pre.headers().get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.headers().get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(pre.headers().get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
}

TEST_F(Cadena, PeersOutsideTheLocalNetworkAreRefused) {
  conSesion = true;
  for (const char* peer : {"8.8.8.8", "172.32.0.1", "169.254.1.1", "fe80::1", "2001:db8::5"}) {
    SCOPED_TRACE(peer);
    auto w = pedir("GET", "/sonda", {}, peer);
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.body(), "Kovra2: Acceso solo permitido desde red local (LAN)\n");
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(llegadas, 0);
  EXPECT_EQ(pedir("GET", "/sonda", {}, "192.168.1.20").status(), 200);
  EXPECT_EQ(pedir("GET", "/sonda", {}, "::ffff:10.0.0.7").status(), 200);
}

TEST_F(Cadena, GzipOnlyWhenEnabledAndAccepted) {
  conSesion = true;
  s->config.GZipEnabled = false;
  chain = buildChain(*s, s->mux.handler());
  EXPECT_FALSE(pedir("GET", "/sonda", {{"Accept-Encoding", "gzip"}}).headers().has("Content-Encoding"));

  s->config.GZipEnabled = true;
  chain = buildChain(*s, s->mux.handler());
  auto z = pedir("GET", "/sonda", {{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(z.headers().get("Content-Encoding"), "gzip");
  auto plain = http::gunzipBytes(z.body());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 302u);
  EXPECT_FALSE(pedir("GET", "/sonda").headers().has("Content-Encoding"));
}

TEST_F(Cadena, SettingsAreCachedPerCompanyAndReloadedOnDemand) {
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("INSERT INTO web_setting (setting_id, currency, timezone, is_qr, is_autoapprove_v) "
                      "VALUES (1, NULL, 'America/Caracas', 0, 1)"));
  auto a = settingsOfTenant(*s, "default");
  EXPECT_EQ(a->Web.Currency, "Bs.");
  EXPECT_EQ(a->Currency, "Bs.");
  EXPECT_EQ(a->Web.IsAutoapprove, 1);
  ASSERT_TRUE(db.exec("UPDATE web_setting SET currency = 'Bs'"));
  // The cache answers until it is reloaded; the uncached read sees the change.
  EXPECT_EQ(settingsOfTenant(*s, "default"), a);
  EXPECT_EQ(getSettings(*s).Currency, "Bs");
  reloadSettings(*s);
  EXPECT_EQ(settingsOfTenant(*s, "default")->Currency, "Bs");

  http::Request sinScope;
  EXPECT_EQ(empresaDe(sinScope), "default");
  EXPECT_EQ(tenantOf(*s, sinScope), "default");
  auto bg = requestForSession(*s, nullptr);
  auto sc = scopeOf(bg);
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->tenant, "default");
  EXPECT_EQ(sc->sess, nullptr);
  EXPECT_EQ(dbFor(*s, bg).get(), base.db().get());

  auto sd = std::make_shared<SessionData>();
  sd->UserID = "7";
  auto conSes = requestForSession(*s, sd);
  EXPECT_EQ(scopeOf(conSes)->sess, sd);
}

// Only requests whose chain cannot reach the database may run on the I/O
// thread: a write method would be audited, and an uncached settings record
// would be read. A "/static/" read never looks its session cookie up.
TEST_F(Cadena, OnlyStaticReadsRunInline) {
  auto enLinea = [&](const std::string& method, const std::string& target, const std::string& cookie = "") {
    http::Request r(method, target);
    r.setPeer("127.0.0.1", 40000);
    if (!cookie.empty()) r.headers().add("Cookie", cookie);
    return puedeCorrerEnLinea(*s, r);
  };
  // Settings not loaded yet: the first request would read them.
  EXPECT_FALSE(enLinea("GET", "/static/a.js"));
  settingsOfTenant(*s, "default");

  struct Caso {
    const char* method;
    const char* target;
    const char* cookie;
    bool enLinea;
  };
  const Caso casos[] = {
      {"GET", "/static/js/app.js?v=3", "", true},
      {"HEAD", "/static/js/app.js", "", true},
      // The probe goes through the worker pool like every other route.
      {"GET", "/health", "", false},
      {"HEAD", "/health", "", false},
      {"GET", "/static/a.js", "tema=oscuro", true},
      {"GET", "/static/a.js", "vedero_session=", true},
      // A logged-in browser sends its session with every file: the file
      // read never looks it up, so it stays on the I/O thread too.
      {"GET", "/static/a.js", "vedero_session=abc", true},
      {"GET", "/static/a.js", "tema=oscuro; vedero_session=abc", true},
      {"POST", "/static/a.js", "", false},
      {"PUT", "/static/a.js", "", false},
      {"DELETE", "/static/a.js", "", false},
      {"OPTIONS", "/static/a.js", "", false},
      {"GET", "/staticx/a.js", "", false},
      {"GET", "/static", "", false},
      {"GET", "/sonda", "", false},
      {"GET", "/", "", false},
      {"GET", "/uploads/a.png", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " [" + c.cookie + "]");
    EXPECT_EQ(enLinea(c.method, c.target, c.cookie), c.enLinea);
  }

  // An add-on layer is code the predicate cannot see into.
  s->capas.addons = [](Server&, http::Handler next) { return next; };
  EXPECT_FALSE(enLinea("GET", "/static/a.js"));
}

// The file reads of a logged-in browser never cost a session lookup; its
// pages still do.
TEST_F(Cadena, StaticReadsNeverLookTheSessionUp) {
  int consultas = 0;
  s->capas.sesion = [&](Server&, http::Request&) -> std::shared_ptr<const SessionData> {
    ++consultas;
    return nullptr;
  };
  chain = buildChain(*s, s->mux.handler());
  for (const char* m : {"GET", "HEAD"}) {
    http::Request r(m, "/static/js/a.js");
    r.setPeer("127.0.0.1", 40000);
    r.headers().add("Cookie", "vedero_session=abc");
    http::ResponseRecorder w;
    chain(r, w);
  }
  EXPECT_EQ(consultas, 0);
  http::Request r("GET", "/sonda");
  r.setPeer("127.0.0.1", 40000);
  r.headers().add("Cookie", "vedero_session=abc");
  http::ResponseRecorder w;
  chain(r, w);
  EXPECT_EQ(consultas, 1);
}

TEST_F(Cadena, AMalformedFormIsRefusedInSpanish) {
  conSesion = true;
  ruta(*s, "POST /formulario", http::Handler([](http::Request& r, http::Response& w) {
         if (auto st = r.parseForm(); !st) {
           jsonErrorDe(w, st.error(), 400);
           return;
         }
         writeJSON(w, nlohmann::json{{"status", 1}});
       }));
  chain = buildChain(*s, s->mux.handler());
  http::Request r("POST", "/formulario", "--limite\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nsin cierre");
  r.setPeer("127.0.0.1", 1);
  r.headers().set("Content-Type", "multipart/form-data; boundary=limite");
  http::ResponseRecorder w;
  chain(r, w);
  EXPECT_EQ(w.status(), 400);
  auto msg = nlohmann::json::parse(w.body())["error"].get<std::string>();
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(msg.find("multipart:"), std::string::npos) << msg;
}

TEST(Respuestas, ErrorsAreOneKeyObjectsWithTheirStatus) {
  http::ResponseRecorder w;
  jsonError(w, "dijo \"no\"\ny <b>", 400);
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.headers().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), R"({"error":"dijo \"no\"\ny \u003cb\u003e"})");
  EXPECT_EQ(nlohmann::json::parse(w.body())["error"], "dijo \"no\"\ny <b>");

  http::ResponseRecorder ok;
  writeJSON(ok, nlohmann::json{{"z", 1}, {"a", nullptr}, {"m", 100.0}});
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.body(), R"({"a":null,"m":100,"z":1})");

  // A foreign-key refusal from the database becomes its readable text, 409,
  // whatever status was asked for.
  const std::string fk = "constraint failed: FOREIGN KEY constraint failed (787)";
  http::ResponseRecorder i;
  jsonError(i, fk, 500);
  EXPECT_EQ(i.status(), 409);
  auto texto = nlohmann::json::parse(i.body())["error"].get<std::string>();
  EXPECT_NE(texto, fk);
  EXPECT_FALSE(texto.empty());

  http::ResponseRecorder v;
  jsonErrorDe(v, validationError("Cantidad inválida", 422).wrapped("orchestrator: "));
  EXPECT_EQ(v.status(), 422);
}

TEST(Respuestas, DecodeReadsTheFirstValueAndSaveRedirectFollowsTheButton) {
  http::Request r("POST", "/x", R"({"a":1} trailing)");
  auto v = jsonDecode(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 1);
  http::Request bad("POST", "/x", "{nope");
  EXPECT_FALSE(jsonDecode(bad).has_value());

  struct Caso {
    const char* body;
    const char* referer;
    const char* want;
  };
  const Caso casos[] = {
      {"action=save", "/customer/edit/4", "/customer/edit/4"},
      {"action=save_exit", "/customer/edit/4", "/customer/list"},
      {"action=save", "", "/customer/list"},
      {"", "/customer/edit/4", "/customer/list"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.body);
    http::Request p("POST", "/customer/save", c.body);
    p.headers().set("Content-Type", "application/x-www-form-urlencoded");
    if (*c.referer) p.headers().set("Referer", c.referer);
    EXPECT_EQ(saveRedirect(p, "/customer/list"), c.want);
  }
}

}  // namespace
}  // namespace kovra::web

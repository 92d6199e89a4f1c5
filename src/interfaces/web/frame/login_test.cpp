#include "interfaces/web/frame/login.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using namespace std::chrono_literals;

TEST(DuracionLegible, TruncatedUnits) {
  struct Caso {
    std::chrono::seconds d;
    const char* want;
  };
  const Caso casos[] = {
      {30s, "menos de un minuto"}, {-5min, "menos de un minuto"}, {59s, "menos de un minuto"},
      {60s, "1 min"},              {59min + 59s, "59 min"},       {90min, "1 h 30 min"},
      {2h, "2 h"},                 {23h + 59min, "23 h 59 min"},  {25h, "1 días 1 h"},
      {48h + 30min, "2 días"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(duracionLegible(c.d), c.want);
  }
}

TEST(TextoDeTurnos, OneSentencePerShiftThenTheWarning) {
  EXPECT_EQ(textoDeTurnosAbiertos({}), "");
  std::vector<turnoAbierto> t = {{"turno de caja", "08:15", "1 h 30 min", "Almacén 2"},
                                 {"turno del POS", "09:00", "45 min", ""}};
  EXPECT_EQ(textoDeTurnosAbiertos(t),
            "Su turno de caja sigue abierto desde las 08:15 (1 h 30 min) en Almacén 2. "
            "Su turno del POS sigue abierto desde las 09:00 (45 min). "
            "El turno no se cierra al cerrar la sesión: su tiempo seguirá corriendo y la caja no cuadrará hasta que "
            "alguien lo cierre con su arqueo desde la terminal de caja.");
}

struct Limitador : ::testing::Test {
  std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now();
  RateLimiter rl{[this] { return ahora; }};
  void fallar(const char* key, int n) {
    for (int i = 0; i < n; ++i) rl.recordFailedAttempt(key);
  }
};

TEST_F(Limitador, FourFailuresPassAndASuccessForgetsThem) {
  fallar("user:ana", 4);
  EXPECT_FALSE(rl.checkRateLimit("user:ana"));
  rl.resetAttempts("user:ana");
  fallar("user:ana", 4);
  EXPECT_FALSE(rl.checkRateLimit("user:ana"));
}

TEST_F(Limitador, TheFifthLocksFor15MinutesAndIsLogged) {
  fallar("user:ana", 4);
  ::testing::internal::CaptureStderr();
  fallar("user:ana", 1);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("⚠️ Rate limit: user:ana bloqueado por 5 intentos fallidos"), std::string::npos) << log;
  EXPECT_TRUE(rl.checkRateLimit("user:ana"));
  EXPECT_FALSE(rl.checkRateLimit("user:Ana"));  // names keep their case
  ahora += 15min;
  EXPECT_TRUE(rl.checkRateLimit("user:ana"));
  ahora += 1s;
  EXPECT_FALSE(rl.checkRateLimit("user:ana"));
  // Forgotten with its count: one more failure does not lock it again.
  fallar("user:ana", 1);
  EXPECT_FALSE(rl.checkRateLimit("user:ana"));
}

TEST_F(Limitador, FailuresKeepCountingWhileNoCheckComesAfterTheWindow) {
  for (int i = 0; i < 5; ++i) {
    fallar("10.0.0.9", 1);
    EXPECT_EQ(rl.checkRateLimit("10.0.0.9"), i == 4) << i;
    ahora += 14min;
  }
}

// Users: ana (bcrypt, role manager), beto (legacy MD5, no role, user_type
// 1), carla (inactive), dario (plain legacy, master role).
struct Credenciales : ::testing::Test {
  test::BaseTemporal base;
  std::unique_ptr<Server> s = test::servidorDePrueba(base.db());

  void SetUp() override {
    auto bc = hashPassword("clave-ana");
    ASSERT_TRUE(bc.has_value());
    auto& db = *base.db();
    for (auto [sql, args] : std::initializer_list<std::pair<const char*, db::Args>>{
             {"INSERT INTO users (user_id, first_name, last_name, logo, status) VALUES "
              "('1','Ana','Pérez','img/ana.png',1),('2','','',NULL,1),('3','Carla','R',NULL,1),('4',' Darío ','',NULL,1)",
              {}},
             {"INSERT INTO user_login (user_id, username, password, user_type, status) VALUES "
              "('1','ana',?,2,1),('2','beto',?,1,1),('3','carla',?,2,0),('4','dario','Dario.2024',2,1)",
              {*bc, md5hex("zjqclave-beto"), *bc}},
             {"INSERT INTO sec_role (id, type, level) VALUES (1,'sa','master'),(3,'ge','manager')", {}},
             {"INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES "
              "('1',3,'t','2026-01-01'),('4',1,'t','2026-01-01')",
              {}},
         }) {
      auto r = db.exec(sql, args);
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
  }
  Result<SessionData> auth(const char* u, const char* p) {
    http::Request r("POST", "/login");
    return authenticateUser(*s, r, u, p);
  }
};

TEST_F(Credenciales, RefusalsSayOnlyUnknownOrWrong) {
  struct Caso {
    const char* user;
    const char* pass;
    const char* error;
  };
  const Caso casos[] = {
      {"nadie", "clave-ana", "user not found"},
      {"carla", "clave-ana", "user not found"},  // inactive: as unknown
      {"ana", "clave-beto", "invalid password"},
      {"ana", "clave-ana ", "invalid password"},
      {"Ana", "clave-ana", "user not found"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pass);
    auto r = auth(c.user, c.pass);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST_F(Credenciales, TheSessionCarriesTheUserAndTheStoredLevel) {
  struct Caso {
    const char* user;
    const char* pass;
    const char* id;
    const char* fullname;
    const char* level;
    const char* image;
  };
  const Caso casos[] = {
      {"ana", "clave-ana", "1", "Ana Pérez", "manager", "img/ana.png"},
      {"beto", "clave-beto", "2", "beto", "admin", ""},
      {"dario", "Dario.2024", "4", "Darío", "master", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.user);
    auto antes = ahora(*s);
    auto r = auth(c.user, c.pass);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->UserID, c.id);
    EXPECT_EQ(r->Username, c.user);
    EXPECT_EQ(r->Fullname, c.fullname);
    EXPECT_EQ(r->UserLevel, c.level);
    EXPECT_EQ(r->Image, c.image);
    EXPECT_EQ(r->TenantCode, "");
    EXPECT_GE(r->ExpiresAt, antes + 24h);
    EXPECT_LE(r->ExpiresAt, ahora(*s) + 24h);
  }
}

TEST_F(Credenciales, ALegacyPasswordIsRewrittenAsBcryptOnce) {
  ASSERT_TRUE(auth("beto", "clave-beto").has_value());
  auto stored = base.db()->scalar("SELECT password FROM user_login WHERE username = 'beto'");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(clasificarPassword((*stored)->text()), TipoPassword::Bcrypt);
  ASSERT_TRUE(auth("beto", "clave-beto").has_value());
  EXPECT_FALSE(auth("beto", md5hex("zjqclave-beto").c_str()).has_value());
}

TEST_F(Credenciales, TheJSONLoginAnswers) {
  s->sessions = std::make_shared<SessionStore>();
  struct Caso {
    const char* name;
    const char* method;
    std::string body;
    const char* peer;
    int status;
    std::string error;  // empty: success
  };
  const Caso casos[] = {
      {"método", "GET", "", "10.9.0.1", 405, "Method not allowed"},
      {"cuerpo roto", "POST", "{", "10.9.0.2", 400, "Invalid request"},
      {"no es objeto", "POST", "[1]", "10.9.0.2", 400, "Invalid request"},
      {"usuario numérico", "POST", R"({"username":5,"password":"x"})", "10.9.0.2", 400, "Invalid request"},
      {"errada", "POST", R"({"username":"ana","password":"no"})", "10.9.0.3", 401, "Credenciales inválidas"},
      {"buena", "POST", R"({"username":" ana ","password":"clave-ana"})", "10.9.0.4", 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    http::Request r(c.method, "/api/login", c.body);
    r.setPeer(c.peer, 5000);
    http::ResponseRecorder w;
    handleAPILogin(*s, r, w);
    EXPECT_EQ(w.status(), c.status);
    auto j = nlohmann::json::parse(w.body(), nullptr, false);
    if (!c.error.empty()) {
      EXPECT_EQ(j, nlohmann::json({{"error", c.error}}));
      continue;
    }
    EXPECT_EQ(j["user_id"], "1");
    EXPECT_EQ(j["username"], "ana");
    EXPECT_EQ(j["level"], "manager");
    EXPECT_EQ(j["fullname"], "Ana Pérez");
    auto sess = s->sessions->Get(j["session"].get<std::string>());
    ASSERT_TRUE(sess);
    EXPECT_EQ(sess->TenantCode, "");  // the active company
    EXPECT_EQ(w.headers().get("Set-Cookie"), "");
  }
}

TEST_F(Credenciales, LogoutWithoutASessionStillClearsTheCookie) {
  s->sessions = std::make_shared<SessionStore>();
  http::Request r("GET", "/logout");
  r.headers().set("Cookie", "vedero_session=desconocida");
  http::ResponseRecorder w;
  handleLogout(*s, r, w);
  EXPECT_EQ(w.status(), 302);
  EXPECT_EQ(w.headers().get("Location"), "/login");
  EXPECT_EQ(w.headers().get("Set-Cookie"), "vedero_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

TEST_F(Credenciales, AnOpenShiftHoldsTheLogoutUntilForced) {
  s->sessions = std::make_shared<SessionStore>();
  auto& db = *base.db();
  auto hace = [this](std::chrono::minutes m) { return fechaHoraLocal(ahora(*s) - m); };
  for (auto [sql, args] : std::initializer_list<std::pair<const char*, db::Args>>{
           {"CREATE TABLE cash_session (warehouse_id TEXT, cashier TEXT, status INT, opened_at TEXT)", {}},
           {"CREATE TABLE pos_turns (terminal_id TEXT, user_id TEXT, status TEXT, opened_at TEXT)", {}},
           {"INSERT INTO cash_session VALUES ('Almacén 2', '1', 1, ?), ('X', '1', 0, ?), ('Y', '2', 1, ?)",
            {hace(90min), hace(5min), hace(5min)}},
           {"INSERT INTO pos_turns VALUES (NULL, '1', 'open', ?), ('T9', '1', 'closed', ?)",
            {hace(25h), hace(1min)}},
       }) {
    auto r = db.exec(sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  SessionData d;
  d.UserID = "1";
  d.Username = "ana";
  d.ExpiresAt = std::chrono::system_clock::now() + 1h;
  auto turnos = turnosAbiertosDe(*s, &d);
  ASSERT_EQ(turnos.size(), 2u);
  EXPECT_EQ(turnos[0].Que, "turno de caja");
  EXPECT_EQ(turnos[0].Duracion, "1 h 30 min");
  EXPECT_EQ(turnos[0].Terminal, "Almacén 2");
  EXPECT_EQ(turnos[0].Desde, hace(90min).substr(11, 5));
  EXPECT_EQ(turnos[1].Que, "turno del POS");
  EXPECT_EQ(turnos[1].Duracion, "1 días 1 h");
  EXPECT_EQ(turnos[1].Terminal, "");
  EXPECT_TRUE(turnosAbiertosDe(*s, nullptr).empty());

  auto id = s->sessions->Create(d);
  ASSERT_TRUE(id.has_value());
  auto salir = [&](const char* target) {
    http::Request r("GET", target);
    r.headers().set("Cookie", "vedero_session=" + *id);
    http::ResponseRecorder w;
    handleLogout(*s, r, w);
    return w;
  };
  auto aviso = salir("/logout");
  EXPECT_EQ(aviso.status(), 200);
  EXPECT_NE(aviso.body().find("Tiene un turno de caja abierto"), std::string::npos);
  EXPECT_NE(aviso.body().find("Su turno de caja sigue abierto desde las"), std::string::npos);
  EXPECT_NE(aviso.body().find("/logout?forzar=1"), std::string::npos);
  EXPECT_TRUE(s->sessions->Get(*id));

  auto forzada = salir("/logout?forzar=1");
  EXPECT_EQ(forzada.status(), 302);
  EXPECT_FALSE(s->sessions->Get(*id));
}

}  // namespace
}  // namespace kovra::web

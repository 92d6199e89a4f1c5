#include "interfaces/web/frame/sessions.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The base schema plus the sessions and membership tables.
struct BaseSesiones : test::BaseTemporal {
  BaseSesiones() {
    auto run = test::aplicarMigraciones(db(), {"schema_z_admin_master.sql"});
    EXPECT_TRUE(run.has_value());
    if (run) {
      EXPECT_EQ(run->warnings, 0);
    }
  }
};

// A store whose clock the test moves. Times are whole seconds, as the table
// keeps them.
struct Sesiones : ::testing::Test {
  BaseSesiones base;
  Clock::time_point t0 = std::chrono::floor<std::chrono::seconds>(Clock::now());
  Clock::time_point ahora = t0;
  std::shared_ptr<SessionStore> store = nueva();

  std::shared_ptr<SessionStore> nueva() {
    auto s = std::make_shared<SessionStore>([this] { return ahora; });
    s->SetDB(base.db());
    return s;
  }
  SessionData de(std::string user, Clock::time_point expira) {
    SessionData d;
    d.UserID = std::move(user);
    d.Username = "u" + d.UserID;
    d.Fullname = "Usuario " + d.UserID;
    d.UserLevel = "manager";
    d.TenantCode = "default";
    d.IsAgent = true;
    d.ExpiresAt = expira;
    return d;
  }
  std::string fila(const std::string& id, const char* col) {
    auto v = base.db()->scalar(fmt::format("SELECT {} FROM web_sessions WHERE id = ?", col),
                               {SessionStore::claveDeTabla(id)});
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }
};

TEST_F(Sesiones, TheTableKeepsOnlyTheHashOfTheIdAndARestartFindsTheSession) {
  auto id = store->Create(de("5", t0 + 24h));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(base.contar(fmt::format("SELECT COUNT(*) FROM web_sessions WHERE id = '{}'", *id)), 0);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_sessions"), 1);
  EXPECT_EQ(fila(*id, "expires_at"), textoExpira(t0 + 24h));

  // A new process: an empty map over the same table.
  auto otra = nueva();
  auto s = otra->Get(*id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->UserID, "5");
  EXPECT_EQ(s->Username, "u5");
  EXPECT_EQ(s->Fullname, "Usuario 5");
  EXPECT_EQ(s->UserLevel, "manager");
  EXPECT_EQ(s->TenantCode, "default");
  EXPECT_TRUE(s->IsAgent);
  EXPECT_EQ(s->ExpiresAt, t0 + 24h);
  // The table is not read again: the same record comes from memory.
  ASSERT_TRUE(base.db()->exec("DELETE FROM web_sessions"));
  EXPECT_EQ(otra->Get(*id), s);
}

TEST_F(Sesiones, RowsThatCannotComeBackFindNothing) {
  struct Caso {
    const char* name;
    std::string expira;
  };
  const Caso casos[] = {
      {"expirada", textoExpira(t0 - 1s)},
      {"vacía", ""},
      {"malformada", "2026-13-01 00:00:00"},
      {"día imposible", "2026-02-30 10:00:00"},
      {"formato ISO", "2099-01-01T00:00:00Z"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    std::string id = std::string(64, 'a');
    ASSERT_TRUE(base.db()->exec("DELETE FROM web_sessions"));
    ASSERT_TRUE(base.db()->exec("INSERT INTO web_sessions (id, user_id, expires_at) VALUES (?, '9', ?)",
                                {SessionStore::claveDeTabla(id), c.expira}));
    EXPECT_FALSE(nueva()->Get(id));
  }
  // The expired one is also deleted on that look; the others stay for the
  // janitor's rule, which skips empty expiries.
  EXPECT_FALSE(store->Get(""));
  EXPECT_FALSE(store->Get("no-existe"));
}

TEST_F(Sesiones, AnExpiredRowIsDeletedOnItsFirstLook) {
  auto id = store->Create(de("5", t0 + 1h));
  ASSERT_TRUE(id.has_value());
  ahora = t0 + 1h;  // the expiry instant itself is still valid
  EXPECT_TRUE(nueva()->Get(*id));
  ahora = t0 + 1h + 1s;
  EXPECT_FALSE(nueva()->Get(*id));
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_sessions"), 0);
}

TEST_F(Sesiones, RenewalSlidesOnlyWithHalfThePeriodOrLessLeft) {
  auto id = store->Create(de("5", t0 + 24h));
  ASSERT_TRUE(id.has_value());
  std::string creada = fila(*id, "created_at");
  auto antes = store->Get(*id);

  // 12 h 1 min left: nothing is written.
  ahora = t0 + 11h + 59min;
  store->TouchSliding(*id, kDuracionSesion);
  EXPECT_EQ(store->Get(*id)->ExpiresAt, t0 + 24h);
  EXPECT_EQ(fila(*id, "expires_at"), textoExpira(t0 + 24h));

  // 12 h left: renewed to 24 h from now, row rewritten, created_at kept.
  ahora = t0 + 12h;
  store->TouchSliding(*id, kDuracionSesion);
  EXPECT_EQ(store->Get(*id)->ExpiresAt, t0 + 36h);
  EXPECT_EQ(fila(*id, "expires_at"), textoExpira(t0 + 36h));
  EXPECT_EQ(fila(*id, "created_at"), creada);
  // The record another request holds keeps its expiry underneath it.
  EXPECT_EQ(antes->ExpiresAt, t0 + 24h);
}

TEST_F(Sesiones, AClockJumpNeitherEndsNorLengthensSessions) {
  // The wall clock jumps while real time (the monotonic clock) barely
  // moves: every session keeps the time it had left, in memory and in its
  // row; time that really passes still ends it.
  for (const auto salto : {std::chrono::system_clock::duration(48h), std::chrono::system_clock::duration(-48h)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::hours>(salto).count());
    std::chrono::steady_clock::time_point mono{};
    ahora = t0;
    auto s = std::make_shared<SessionStore>([this] { return ahora; }, [&mono] { return mono; });
    s->SetDB(base.db());
    auto id = s->Create(de("8", t0 + 10h));
    ASSERT_TRUE(id.has_value());
    ahora += 1h;
    mono += 1h;
    ASSERT_TRUE(s->Get(*id));
    ahora += salto;
    mono += 1s;
    auto sigue = s->Get(*id);
    ASSERT_TRUE(sigue) << "el salto cerró la sesión";
    // The jump is what the wall moved beyond the second that passed.
    EXPECT_EQ(sigue->ExpiresAt, t0 + 10h + salto - 1s);
    EXPECT_EQ(fila(*id, "expires_at"), textoExpira(t0 + 10h + salto - 1s));
    // Nine hours less a second were left; after them it ends, not before.
    ahora += 8h + 59min;
    mono += 8h + 59min;
    EXPECT_TRUE(s->Get(*id));
    ahora += 2min;
    mono += 2min;
    EXPECT_FALSE(s->Get(*id));
  }
}

TEST_F(Sesiones, ALoginIsNeverBornExpired) {
  // The login works out its expiry from the clock; the store's first look
  // at the clock after it was set back 400 days comes in Create. That look
  // moves the sessions already there, not the one being born; and an expiry
  // already past becomes a full lifetime from now.
  std::chrono::steady_clock::time_point mono{};
  ahora = t0;
  auto s = std::make_shared<SessionStore>([this] { return ahora; }, [&mono] { return mono; });
  s->SetDB(base.db());
  auto vieja = s->Create(de("7", t0 + 10h));
  ASSERT_TRUE(vieja.has_value());
  const struct {
    const char* nombre;
    Clock::duration expiraDesdeElSalto;  // the expiry the login gives, from the time after the jump
    Clock::duration vive;                // what the new session gets, from then
  } casos[] = {
      {"calculada con la hora nueva", 24h, 24h},
      {"ya vencida", -1h, kDuracionSesion},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ahora = t0 - 24h * 400;
    mono += 1s;
    const Clock::time_point despues = ahora;
    auto id = s->Create(de("8", despues + c.expiraDesdeElSalto));
    ASSERT_TRUE(id.has_value());
    auto sesion = s->Get(*id);
    ASSERT_TRUE(sesion) << "la sesión nació vencida";
    EXPECT_EQ(sesion->ExpiresAt, despues + c.vive);
    EXPECT_EQ(fila(*id, "expires_at"), textoExpira(despues + c.vive));
    // Move back to t0 so the next case jumps again.
    ahora = t0;
    mono += 1s;
    (void)s->Get(*id);
  }
  EXPECT_TRUE(s->Get(*vieja)) << "la sesión anterior conserva lo que le quedaba";
}

TEST_F(Sesiones, EndingAUsersSessionsAndFindingTheLatest) {
  auto a = store->Create(de("5", t0 + 2h));
  auto b = store->Create(de("5", t0 + 5h));
  auto c = store->Create(de("5", t0 + 1h));  // expired below, never returned
  auto d = store->Create(de("6", t0 + 9h));
  ASSERT_TRUE(a && b && c && d);
  // A session is never born expired, so c expires by time passing.
  ahora = t0 + 90min;
  EXPECT_EQ(store->DeUsuario("5")->ExpiresAt, t0 + 5h);
  EXPECT_FALSE(store->DeUsuario("7"));

  EXPECT_EQ(store->DeleteByUser("  "), 0);
  EXPECT_EQ(store->DeleteByUser("5"), 3);
  EXPECT_FALSE(store->Get(*a));
  EXPECT_FALSE(nueva()->Get(*b));
  EXPECT_TRUE(store->Get(*d));
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_sessions"), 1);
}

TEST_F(Sesiones, TheJanitorPurgesMemoryAndTableAndStopsWhenAsked) {
  auto viva = store->Create(de("5", t0 + 1h));
  auto vieja = store->Create(de("6", t0 + 1min));
  ASSERT_TRUE(viva && vieja);
  ASSERT_TRUE(base.db()->exec("INSERT INTO web_sessions (id, user_id, expires_at) VALUES ('x', '8', '')"));
  ahora = t0 + 2min;
  {
    std::jthread j([this](std::stop_token st) { store->runJanitor(st, 10ms); });
    for (int i = 0; i < 200 && base.contar("SELECT COUNT(*) FROM web_sessions WHERE user_id = '6'") != 0; ++i)
      std::this_thread::sleep_for(5ms);
  }  // joined here: the stop request wakes it at once
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_sessions WHERE user_id = '6'"), 0);
  // A row without expiry is left alone.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_sessions WHERE id = 'x'"), 1);
  EXPECT_TRUE(store->Get(*viva));
  ahora = t0;  // even back in time, the purged entry is gone from memory
  EXPECT_FALSE(store->DeUsuario("6"));
}

TEST_F(Sesiones, TheRequestsSessionComesFromItsScopeOrItsCookie) {
  auto s = test::servidorDePrueba(base.db());
  s->sessions = store;
  auto id = store->Create(de("5", t0 + 24h));
  ASSERT_TRUE(id.has_value());

  http::Request sinGalleta("GET", "/");
  EXPECT_FALSE(sessionFromRequest(*s, sinGalleta));
  EXPECT_FALSE(sessionFromRequest(*s, nullptr));

  http::Request vacia("GET", "/");
  vacia.headers().set("Cookie", "vedero_session=");
  EXPECT_FALSE(sessionFromRequest(*s, vacia));

  http::Request conGalleta("GET", "/");
  conGalleta.headers().set("Cookie", "otra=1; vedero_session=" + *id + "; vedero_session=zzz");
  auto found = sessionFromRequest(*s, conGalleta);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UserID, "5");

  // A scope's session is given as it is, expired or not.
  auto agente = std::make_shared<SessionData>(de("agente", t0 - 48h));
  auto r = requestForSession(*s, agente);
  EXPECT_EQ(sessionFromRequest(*s, r), agente);
}

TEST(GalletaSesion, SecureOnlyBehindTLSConfiguration) {
  struct Caso {
    const char* cert;
    const char* url;
    bool secure;
  };
  const Caso casos[] = {
      {"", "http://127.0.0.1:8080", false},
      {"  ", "http://x", false},
      {"/etc/cert.pem", "http://x", true},
      {"", "  HTTPS://erp.example", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.cert) + "|" + c.url);
    auto s = test::servidorDePrueba(nullptr);
    s->config.TLSCertFile = c.cert;
    s->config.AppURL = c.url;
    http::ResponseRecorder w;
    escribirGalletaSesion(*s, w, "abc", 86400);
    std::string line = w.headers().get("Set-Cookie");
    EXPECT_TRUE(line.starts_with("vedero_session=abc; Path=/; Max-Age=86400; HttpOnly")) << line;
    EXPECT_NE(line.find("SameSite=Lax"), std::string::npos) << line;
    EXPECT_EQ(line.find("Secure") != std::string::npos, c.secure) << line;
  }
}

}  // namespace
}  // namespace kovra::web

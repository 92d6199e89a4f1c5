#include "interfaces/web/wiring/server.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/wiring/modules.h"
#include "services/queue/queue.h"

namespace kovra::web {
namespace {

// The writer's journal and the backups go beside the test's own database, not into the
// working folder that tests run side by side share.
configs::Config cfgLocal(std::string port, const test::BaseTemporal& base) {
  configs::Config c;
  c.DBSQLitePath = (base.dir() / "empresa.sqlite3").string();
  c.BackupDir = (base.dir() / "backup").string();
  c.ServerHost = "127.0.0.1";
  c.ServerPort = std::move(port);
  c.AdminInitialPassword = "clave-inicial-9";
  return c;
}

// What the server keeps in its working folder (the add-ons folder) goes
// there too: the test works in the base's folder while it runs.
struct EnSuCarpeta {
  explicit EnSuCarpeta(const test::BaseTemporal& base) : antes(std::filesystem::current_path()) {
    std::filesystem::current_path(base.dir());
  }
  ~EnSuCarpeta() { std::filesystem::current_path(antes); }
  std::filesystem::path antes;
};

TEST(CicloDeVida, StartBindsAtOnceAndStopIsSafeToRepeat) {
  test::BaseTemporal base;
  EnSuCarpeta carpeta(base);
  testing::internal::CaptureStdout();
  auto s = NewServer(cfgLocal("0", base), base.db());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s);
  // Construction seeded the company.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM users"), 1);
  EXPECT_TRUE(s->queue != nullptr);

  // Nothing to shut down before Start.
  EXPECT_TRUE(Shutdown(*s, std::chrono::milliseconds(100)).has_value());
  auto st = Start(*s);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  auto port = s->httpSrv->port();
  ASSERT_NE(port, 0);

  // A second server on the same port learns it from Start, not later.
  auto otro = NewServer(cfgLocal(std::to_string(port), base), base.db());
  auto st2 = Start(*otro);
  EXPECT_FALSE(st2.has_value());

  EXPECT_TRUE(Shutdown(*s, std::chrono::seconds(2)).has_value());
  EXPECT_TRUE(Shutdown(*s, std::chrono::seconds(2)).has_value());
  EXPECT_TRUE(Close(*otro).has_value());
  EXPECT_TRUE(Close(*s).has_value());
  EXPECT_TRUE(Close(*s).has_value());
  // The pool is closed: nothing reads through it any more.
  EXPECT_FALSE(base.db()->scalar("SELECT 1").has_value());
}

// A command the journal gives back after a crash is applied as soon as its
// company's orchestrator exists, and a task left in the queue as soon as its
// workers run. Both must run with every module's hooks in place, so neither
// may have started while route groups are registered: the extra groups come
// last, and the one below looks when its turn comes.
TEST(CicloDeVida, NoCommandRunsBeforeEveryRouteGroupIsRegistered) {
  static bool habiaOrquestador, colaCorriendo;
  habiaOrquestador = colaCorriendo = true;
  ModulosAdicionales extra;
  extra.rutas.push_back(+[](Server& s) {
    std::lock_guard lk(s.orquestadoresMu);
    habiaOrquestador = s.orquestadores != nullptr;
    colaCorriendo = !s.queue || s.queue->Started();
  });
  test::BaseTemporal base;
  EnSuCarpeta carpeta(base);
  testing::internal::CaptureStdout();
  auto s = NewServer(cfgLocal("0", base), base.db(), extra);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s);
  EXPECT_FALSE(habiaOrquestador);
  EXPECT_FALSE(colaCorriendo) << "the queue exists, its workers not yet";
  EXPECT_TRUE(s->queue && s->queue->Started());
  {
    std::lock_guard lk(s->orquestadoresMu);
    EXPECT_TRUE(s->orquestadores != nullptr) << "the company's orchestrator starts with the server";
  }
  EXPECT_TRUE(Close(*s).has_value());
}

}  // namespace
}  // namespace kovra::web

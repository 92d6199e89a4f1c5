#include "infrastructure/configs/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kovra::configs {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder that is the working folder for the test's duration.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    dir = fs::temp_directory_path() / fmt::format("kovra-configs-{}-{}", ::getpid(), n++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  fs::path old, dir;
  static inline int n = 0;
};

TEST(LeerPuertoJSON, AcceptedAndAbsentPorts) {
  struct Row { const char* name; const char* json; bool found; int port; };
  for (const Row& r : {
           Row{"solo blancos", " \n\t\r\n", false, 0},
           Row{"vacío", "", false, 0},
           Row{"sin miembro", R"({"otro": 1})", false, 0},
           Row{"mayúscula no cuenta", R"({"Puerto": 9000})", false, 0},
           Row{"normal", R"({"puerto": 8081})", true, 8081},
           Row{"máximo", "{\"puerto\": 65535}\n", true, 65535},
           Row{"mínimo", R"({"puerto": 1, "x": [1,2]})", true, 1},
       }) {
    SCOPED_TRACE(r.name);
    auto got = LeerPuertoJSON(r.json);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->found, r.found);
    if (r.found) {
      EXPECT_EQ(got->port, r.port);
    }
  }
}

TEST(LeerPuertoJSON, RefusalsCarryTheirTexts) {
  struct Row { const char* json; const char* startsWith; };
  // Nested past the wire limit: refused with the reason, never walked.
  const std::string hondo = R"({"puerto": 8080, "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const Row& r : {
           Row{R"({"puerto": "8081"})", "\"puerto\" debe ser un número entero: "},
           Row{R"({"puerto": 8081.5})", "\"puerto\" debe ser un número entero: "},
           Row{R"({"puerto": true})", "\"puerto\" debe ser un número entero: "},
           Row{R"({"puerto": {}})", "\"puerto\" debe ser un número entero: "},
           Row{R"({"puerto": 99999999999999999999})", "\"puerto\" debe ser un número entero: "},
           Row{R"({"puerto": null})",
               "\"puerto\" no puede ser null; ponga un número, por ejemplo {\"puerto\": 8080}"},
           Row{R"({"puerto": 0})", "\"puerto\" debe estar entre 1 y 65535, trae 0"},
           Row{R"({"puerto": 65536})", "\"puerto\" debe estar entre 1 y 65535, trae 65536"},
           Row{R"({"puerto": -5})", "\"puerto\" debe estar entre 1 y 65535, trae -5"},
           Row{"[8080]", "debe ser un objeto como {\"puerto\": 8080}: "},
           Row{"{\"puerto\": 8080", "debe ser un objeto como {\"puerto\": 8080}: "},
           Row{"puerto=8080", "debe ser un objeto como {\"puerto\": 8080}: "},
           Row{hondo.c_str(),
               "debe ser un objeto como {\"puerto\": 8080}: el JSON anida más de 64 niveles de listas u objetos"},
       }) {
    SCOPED_TRACE(r.json);
    auto got = LeerPuertoJSON(r.json);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(r.startsWith)) << got.error().message();
  }
}

TEST_F(InTempDir, CrearConfigJSONEnWritesFirstWritableCandidate) {
  fs::create_directories("carpeta");
  auto got = crearConfigJSONEn({"", (dir / "nope" / "config.json").string(), (dir / "config.json").string()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (dir / "config.json").string());
  EXPECT_EQ(slurp(*got), "{\"puerto\": 8080}\n");
  EXPECT_EQ(fs::status(*got).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(buscarPrimero({(dir / "carpeta").string(), *got}), *got) << "a folder is not a config.json";

  auto none = crearConfigJSONEn({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no se pudo crear config.json en la carpeta del ejecutable ni en la de trabajo: no hubo rutas candidatas");
  auto bad = crearConfigJSONEn({(dir / "nope" / "config.json").string()});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with(
      "no se pudo crear config.json en la carpeta del ejecutable ni en la de trabajo: open "));
}

TEST_F(InTempDir, MasterKeyShortIsReplacedLongIsKept) {
  // No file: a new 64-hex key, written 0600 in data/.
  ::testing::internal::CaptureStdout();
  std::string k1 = loadOrGenerateMasterKey();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "⚠  MasterKey generada en data/master.key\n");
  ASSERT_EQ(k1.size(), 64u);
  EXPECT_EQ(k1.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(slurp("data/master.key"), k1);
  EXPECT_EQ(fs::status("data/master.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(loadOrGenerateMasterKey(), k1) << "the stored key is reused";

  // 31 characters after trimming: too short, replaced.
  { std::ofstream("data/master.key") << "  " << std::string(31, 'Z') << "\n"; }
  ::testing::internal::CaptureStdout();
  std::string k2 = loadOrGenerateMasterKey();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(k2.size(), 64u);
  EXPECT_NE(k2, k1);

  // 32 characters of any kind: used unchanged, trimmed.
  std::string mine = "0123456789-ABCDEFGHIJ-klmnopqrs!";
  ASSERT_EQ(mine.size(), 32u);
  { std::ofstream("data/master.key") << " " << mine << "\n"; }
  EXPECT_EQ(loadOrGenerateMasterKey(), mine);
}

TEST(ConfigRecord, Accessors) {
  Config c;
  EXPECT_EQ(c.DataPath(), "data");
  EXPECT_EQ(c.Server().Port, "8080");
  EXPECT_EQ(c.Server().Host, "0.0.0.0");
  EXPECT_EQ(c.GetCompanyName(), "Mi Empresa");
  EXPECT_EQ(c.GetRIF(), "J-00000000-0");
}

// The payment-link agent and the delivery gateway are off unless the
// environment turns them on; keys and secrets are taken exactly as set.
TEST_F(InTempDir, IntegracionesDesdeElEntorno) {
  const char* nombres[] = {"SPIDI_ENABLED",  "SPIDI_AGENT_URL",   "SPIDI_TENANT_ID",   "SPIDI_TENANT_KEY",
                           "YUMMY_ENABLED",  "YUMMY_GATEWAY_URL", "YUMMY_GATEWAY_KEY", "YUMMY_CALLBACK_SECRET"};
  for (const char* n : nombres) ::unsetenv(n);
  auto apagado = Load();
  ASSERT_TRUE(apagado.has_value());
  EXPECT_FALSE(apagado->SpidiEnabled);
  EXPECT_FALSE(apagado->YummyEnabled);
  EXPECT_EQ(apagado->SpidiTenantKey, "");
  EXPECT_EQ(apagado->YummyCallbackSecret, "");

  ::setenv("SPIDI_ENABLED", " TRUE ", 1);
  ::setenv("SPIDI_AGENT_URL", "https://agente.test/v1", 1);
  ::setenv("SPIDI_TENANT_ID", "t-1", 1);
  ::setenv("SPIDI_TENANT_KEY", "clave", 1);
  ::setenv("YUMMY_ENABLED", "si", 1);
  ::setenv("YUMMY_CALLBACK_SECRET", " secreto ", 1);
  auto c = Load();
  for (const char* n : nombres) ::unsetenv(n);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->SpidiEnabled);
  EXPECT_EQ(c->SpidiAgentURL, "https://agente.test/v1");
  EXPECT_EQ(c->SpidiTenantID, "t-1");
  EXPECT_EQ(c->SpidiTenantKey, "clave");
  EXPECT_FALSE(c->YummyEnabled);
  EXPECT_EQ(c->YummyCallbackSecret, " secreto ");
}

}  // namespace
}  // namespace kovra::configs

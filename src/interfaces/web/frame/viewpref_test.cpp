#include "interfaces/web/frame/viewpref.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(ViewPrefValidation, KeysNamesAndPayloads) {
  struct Caso {
    const char* name;
    std::function<Result<std::string>()> run;
    std::string want;  // the normalised value, or "!" + the refusal
  };
  const std::string k80(80, 'a'), n80(80, 'n');
  const std::vector<Caso> casos = {
      {"key trimmed and lower-cased", [] { return ValidViewKey("  Dashboard "); }, "dashboard"},
      {"key with dots, dashes, underscores", [] { return ValidViewKey("ventas.lista_2-b"); }, "ventas.lista_2-b"},
      {"key of 80 bytes", [&] { return ValidViewKey(k80); }, k80},
      {"key of 81 bytes", [&] { return ValidViewKey(k80 + "a"); }, "!clave de pantalla inválida"},
      {"key with a slash", [] { return ValidViewKey("a/b"); }, "!clave de pantalla inválida"},
      {"empty key", [] { return ValidViewKey("   "); }, "!clave de pantalla inválida"},
      {"key with an accent", [] { return ValidViewKey("menú"); }, "!clave de pantalla inválida"},
      {"name of 80 bytes", [&] { return ValidViewName(n80); }, n80},
      {"name of 81 bytes", [&] { return ValidViewName(n80 + "n"); }, "!nombre de vista inválido"},
      {"name with a tab", [] { return ValidViewName("a\tb"); }, "!nombre de vista inválido"},
      {"name with a C1 control", [] { return ValidViewName("a\xc2\x85" "b"); }, "!nombre de vista inválido"},
      {"name with accents", [] { return ValidViewName(" Mañana "); }, "Mañana"},
      {"empty name is the active view", [] { return ValidViewName(""); }, ""},
      {"payload {}", [] { return ValidViewPayload(" {} "); }, "{}"},
      {"payload null", [] { return ValidViewPayload("null"); }, "!la vista debe ser un objeto JSON"},
      {"payload []", [] { return ValidViewPayload("[]"); }, "!la vista debe ser un objeto JSON"},
      {"payload 5", [] { return ValidViewPayload("5"); }, "!la vista debe ser un objeto JSON"},
      {"payload not JSON", [] { return ValidViewPayload("{a"); }, "!la vista debe ser un objeto JSON"},
      {"payload nested 65 levels",
       [] { return ValidViewPayload("{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}"); },
       "!la vista anida más de 64 niveles de listas u objetos"},
      {"payload nested 32000 levels",
       [] { return ValidViewPayload("{\"a\":" + std::string(32000, '[') + std::string(32000, ']') + "}"); },
       "!la vista anida más de 64 niveles de listas u objetos"},
      {"payload nested 64 levels",
       [] { return ValidViewPayload("{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}"); },
       "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}"},
      {"payload blank", [] { return ValidViewPayload("  "); }, "!la vista no trae contenido"},
      {"payload of 65537 bytes",
       [] { return ValidViewPayload("{\"a\":\"" + std::string(65537 - 8, 'x') + "\"}"); },
       "!la vista es demasiado grande"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
  // The limit is on the trimmed text: exactly 65536 bytes passes.
  EXPECT_TRUE(ValidViewPayload("{\"a\":\"" + std::string(65536 - 8, 'x') + "\"}").has_value());
}

TEST(Appearance, CookieAndPayloadForms) {
  struct Caso {
    const char* cookie;
    Appearance want;
  } cookies[] = {
      {"dark.compact", {"dark", "compact"}},   {"dark|compact", {"dark", "compact"}},
      {"dark", {"dark", "comfortable"}},       {"blue.wide", {"light", "comfortable"}},
      {"AUTO..compact", {"auto", "compact"}},  {"dark%7Ccompact", {"dark", "compact"}},
      {"...", {"light", "comfortable"}},       {"%zz.compact", {"light", "compact"}},
  };
  for (const auto& c : cookies) {
    SCOPED_TRACE(c.cookie);
    http::Request r("GET", "/");
    r.headers().set("Cookie", std::string("kovra_appearance=") + c.cookie);
    EXPECT_EQ(appearanceFromCookie(r), c.want);
  }
  http::Request sin("GET", "/");
  EXPECT_EQ(appearanceFromCookie(sin), Appearance{});

  struct CasoP {
    const char* payload;
    Appearance want;
  } payloads[] = {
      {R"({"theme":"dark","density":"compact"})", {"dark", "compact"}},
      {R"({"theme":" Auto "})", {"auto", "comfortable"}},
      {R"(["dark","compact"])", {"dark", "compact"}},
      {R"(["dark","compact","x"])", {"dark", "compact"}},
      {R"(["dark"])", {"light", "comfortable"}},
      {R"([1,2])", {"light", "comfortable"}},
      {R"({"theme":5})", {"light", "comfortable"}},
      {"dark", {"light", "comfortable"}},
      {"", {"light", "comfortable"}},
  };
  for (const auto& c : payloads) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(parseAppearance(c.payload), c.want);
  }
}

class ViewPrefStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema.sql", "schema_z_user_view_pref.sql"}).has_value());
    db::FijarBaseParaPKs(base_.db());
  }
  db::Pool& db() { return *base_.db(); }
  test::BaseTemporal base_;
};

TEST_F(ViewPrefStore, SaveReplacesListsAndDeletes) {
  ASSERT_TRUE(SaveViewPref(db(), "7", "dashboard", "", R"({"hidden":["a"]})").has_value());
  ASSERT_TRUE(SaveViewPref(db(), "7", "dashboard", "", R"( {"hidden":["b"]} )").has_value());
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM user_view_pref"), 1) << "the second save replaces the row";
  auto v = LoadViewPref(db(), "7", "dashboard", "");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->found);
  EXPECT_EQ(v->pref.Payload, R"({"hidden":["b"]})") << "stored trimmed";
  EXPECT_EQ(v->pref.UpdatedAt.size(), 19u);

  auto otro = LoadViewPref(db(), "8", "dashboard", "");
  ASSERT_TRUE(otro.has_value());
  EXPECT_FALSE(otro->found) << "views belong to their user";

  // Templates: newest first, then by name; the active view is not one.
  ASSERT_TRUE(db().exec("INSERT INTO user_view_pref VALUES "
                        "('7','dashboard','b','{}','2026-01-02 00:00:00'),"
                        "('7','dashboard','a','{}','2026-01-02 00:00:00'),"
                        "('7','dashboard','z','{}','2026-01-03 00:00:00'),"
                        "('7','otra','x','{}','2026-01-04 00:00:00')")
                  .has_value());
  auto lista = ListSavedViewPrefs(db(), "7", "dashboard");
  ASSERT_TRUE(lista.has_value());
  std::vector<std::string> nombres;
  for (const auto& p : *lista) nombres.push_back(p.Name);
  EXPECT_EQ(nombres, (std::vector<std::string>{"z", "a", "b"}));

  ASSERT_TRUE(DeleteViewPref(db(), "7", "dashboard", "a").has_value());
  auto borrada = DeleteViewPref(db(), "7", "dashboard", "a");
  ASSERT_FALSE(borrada.has_value());
  EXPECT_EQ(borrada.error().message(), "no existe la vista \"a\"");

  auto sinUsuario = SaveViewPref(db(), "", "dashboard", "", "{}");
  ASSERT_FALSE(sinUsuario.has_value());
  EXPECT_EQ(sinUsuario.error().message(), "usuario vacio");
  auto malo = SaveViewPref(db(), "7", "dashboard", "", "[]");
  ASSERT_FALSE(malo.has_value());
  EXPECT_EQ(malo.error().message(), "la vista debe ser un objeto JSON");
}

}  // namespace
}  // namespace kovra::web

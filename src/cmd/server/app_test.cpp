#include "cmd/server/app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kovra::app {
namespace {

TEST(FieldKey, HexSettingDecodedOrWarnedAbout) {
  struct Row { const char* value; std::vector<std::uint8_t> key; bool warns; };
  for (const Row& r : {Row{nullptr, {}, false}, Row{"", {}, false}, Row{"  \n", {}, false},
                       Row{" 00ff10Ab ", {0x00, 0xff, 0x10, 0xab}, false}, Row{"abc", {}, true},
                       Row{"zz", {}, true}, Row{"00 11", {}, true}}) {
    SCOPED_TRACE(r.value ? r.value : "(sin variable)");
    if (r.value) ::setenv("KOVRA2_FIELD_KEY", r.value, 1);
    else ::unsetenv("KOVRA2_FIELD_KEY");
    ::testing::internal::CaptureStderr();
    auto key = fieldKey();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(key, r.key);
    if (r.warns) {
      EXPECT_TRUE(err.starts_with("[AVISO] FieldKey con formato inválido (")) << err;
      EXPECT_TRUE(err.ends_with("); se usa la de desarrollo.\n")) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  ::unsetenv("KOVRA2_FIELD_KEY");
}

TEST(Banner, AddressAndLines) {
  struct Row { const char* host; const char* shown; };
  for (const Row& r : {Row{"0.0.0.0", "http://127.0.0.1:8090"}, Row{"", "http://127.0.0.1:8090"},
                       Row{"::", "http://127.0.0.1:8090"}, Row{"192.168.1.5", "http://192.168.1.5:8090"}}) {
    SCOPED_TRACE(r.host);
    configs::Config c;
    c.ServerHost = r.host;
    c.ServerPort = "8090";
    c.AdminInitialPassword = "secreta-123";
    std::string b = bannerPrimeraEjecucion(c);
    const std::string regla(66, '=');
    EXPECT_TRUE(b.starts_with("\n" + regla + "\n  Kovra2 - primera ejecucion\n" + regla + "\n  Interfaz web : " +
                              r.shown + "\n  Usuario      : admin\n  Clave        : "));
    EXPECT_EQ(b.find("secreta-123"), std::string::npos) << "a chosen password is never shown";
    EXPECT_NE(b.find("  Clave        : la de KOVRA2_ADMIN_INITIAL_PASSWORD\n"), std::string::npos);
    // The built-in default is said, so a newcomer can sign in.
    configs::Config d;
    d.ServerHost = r.host;
    d.ServerPort = "8090";
    EXPECT_NE(bannerPrimeraEjecucion(d).find("  Clave        : tovik482\n"), std::string::npos);
    EXPECT_TRUE(b.ends_with("  La base de datos se creo en:\n    data/empresa.sqlite3\n\n"
                            "  ANTES DE USARLA EN EL DIA A DIA:\n"
                            "  1. Entre y cambie la clave de admin: menu del usuario (arriba a la\n"
                            "     derecha) > Cambiar Contraseña (" + std::string(r.shown) + "/user/profile).\n"
                            "  2. Guarde una copia de data/empresa.sqlite3 en otro equipo.\n"
                            "  El acceso es solo desde esta red local (LAN).\n" +
                            regla + "\n\n"));
  }
}

}  // namespace
}  // namespace kovra::app

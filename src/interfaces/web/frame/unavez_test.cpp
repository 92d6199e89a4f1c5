#include "interfaces/web/frame/unavez.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"
#include "lib/http/url.h"

namespace kovra::web {
namespace {

http::Values forma(const std::string& texto) {
  return http::parseQueryLenient(texto);
}

TEST(UnaVez, LaClaveDistingueLaSumisionNoElDocumento) {
  // Without the page's value nothing is kept: the API, the till and scripts
  // save every submission.
  EXPECT_EQ(claveUnaVez("pago", "7", forma("monto=10")), "");
  const auto a = claveUnaVez("pago", "7", forma("monto=10&form_unavez=aa"));
  EXPECT_EQ(a.rfind("pago:", 0), 0u);
  EXPECT_EQ(a, claveUnaVez("pago", "7", forma("monto=10&form_unavez=aa"))) << "the same submission, resent";
  EXPECT_NE(a, claveUnaVez("pago", "7", forma("monto=10&form_unavez=bb"))) << "a new identical document";
  EXPECT_NE(a, claveUnaVez("pago", "8", forma("monto=10&form_unavez=aa"))) << "another user";
  EXPECT_NE(a, claveUnaVez("cobro", "7", forma("monto=10&form_unavez=aa"))) << "another save";
  EXPECT_NE(a, claveUnaVez("pago", "7", forma("monto=11&form_unavez=aa"))) << "other data";
}

TEST(UnaVez, LaRespuestaGuardadaVaConLaTransaccion) {
  test::BaseTemporal base;
  ASSERT_TRUE(test::aplicarMigraciones(base.db(), {"schema_z_frame_form_once.sql"}).has_value());
  const std::string clave = claveUnaVez("pago", "7", forma("monto=10&form_unavez=aa"));
  {
    auto tx = base.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto previa = respuestaUnaVezTx(*tx, clave);
    ASSERT_TRUE(previa.has_value());
    EXPECT_FALSE(previa->has_value());
    ASSERT_TRUE(recordarUnaVezTx(*tx, clave, R"({"status":1})", "2026-12-18 10:00:00").has_value());
    // Rolled back with the document: a retry must save it.
  }
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM form_submission"), 0);
  auto tx = base.db()->begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(recordarUnaVezTx(*tx, clave, R"({"status":1})", "2026-12-18 10:00:00").has_value());
  ASSERT_TRUE(recordarUnaVezTx(*tx, "", "x", "").has_value()) << "an empty key keeps nothing";
  ASSERT_TRUE(tx->commit().has_value());
  auto tx2 = base.db()->begin();
  ASSERT_TRUE(tx2.has_value());
  auto previa = respuestaUnaVezTx(*tx2, clave);
  ASSERT_TRUE(previa.has_value() && previa->has_value());
  EXPECT_EQ(**previa, R"({"status":1})");
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM form_submission"), 1);
}

}  // namespace
}  // namespace kovra::web

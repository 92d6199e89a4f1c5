#include "interfaces/web/frame/formulario_comando.h"

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

TEST(FormularioComando, RoundTripKeepsRepeatedKeysAndOrder) {
  FormularioComando p{"acme", "7", "admin", "ana", "10.0.0.9", {}};
  p.Form.add("codigo[]", "B");
  p.Form.add("codigo[]", "A");
  p.Form.add("nota", "ñandú & \"comillas\"");
  auto q = leerFormularioComando(formularioComandoJSON(p), "de la prueba");
  ASSERT_TRUE(q.has_value()) << q.error().message();
  EXPECT_EQ(q->Tenant, "acme");
  EXPECT_EQ(q->UserID, "7");
  EXPECT_EQ(q->UserLevel, "admin");
  EXPECT_EQ(q->CreateBy, "ana");
  EXPECT_EQ(q->IP, "10.0.0.9");
  EXPECT_EQ(q->Form.encode(), p.Form.encode());
}

TEST(FormularioComando, BrokenParametersNameTheDocument) {
  for (const char* malo : {"{roto", "[]", R"({"Form":{"a":"no lista"}})"}) {
    auto q = leerFormularioComando(malo, "de la prueba");
    ASSERT_FALSE(q.has_value()) << malo;
    EXPECT_TRUE(q.error().message().starts_with("parámetros de la prueba: ")) << q.error().message();
  }
  // Nested past the wire limit (a tampered journal): refused with the reason.
  const std::string hondo = R"({"Form":{"a":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
  auto q = leerFormularioComando(hondo, "de la prueba");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message(), "parámetros de la prueba: El JSON anida más de 64 niveles de listas u objetos.");
}

}  // namespace
}  // namespace kovra::web

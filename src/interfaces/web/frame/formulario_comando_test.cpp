#include "interfaces/web/frame/formulario_comando.h"

#include <gtest/gtest.h>

#include <memory>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"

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

// Who a request's form names, by the one rule of every door: with a session,
// its user, level and name and the request's company; without one (work
// outside an HTTP request: the guarded routes refuse before any door packs a
// form), user "1" with no level or name, in the active company.
TEST(FormularioComando, LaSolicitudNombraASuUsuarioYSuEmpresa) {
  test::BaseTemporal base;
  auto s = test::servidorDePrueba(base.db());
  const auto conSesion = [&](std::string id) {
    auto sess = std::make_shared<SessionData>();
    sess->UserID = std::move(id);
    sess->Username = "ana";
    sess->UserLevel = "manager";
    return sess;
  };
  struct Caso {
    const char* nombre;
    std::shared_ptr<const SessionData> sess;
    const char* empresaDelAlcance;  // null: no scope
    const char *empresa, *usuario, *nivel, *nombreDeUsuario;
  };
  s->activeTenant = "activa";
  const Caso casos[] = {
      {"a session in its company", conSesion("7"), "acme", "acme", "7", "manager", "ana"},
      {"a session without a user id", conSesion(""), "acme", "acme", "1", "manager", "ana"},
      {"no session, a scope", nullptr, "acme", "acme", "1", "", ""},
      {"no session, no scope", nullptr, nullptr, "activa", "1", "", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    http::Request r("POST", "/x/save", "nota=hola&codigo%5B%5D=B&codigo%5B%5D=A");
    ASSERT_TRUE(r.parseForm().has_value());
    if (c.empresaDelAlcance) setScope(r, scope{c.empresaDelAlcance, base.db(), nullptr, c.sess});
    // The request's own lookup, and a door handing the session it holds
    // and a form of its own, give the same submitter.
    http::Values otra = r.form();
    otra.set("id", "42");
    for (const FormularioComando& p :
         {formularioDeSolicitud(*s, r), formularioDeSolicitud(*s, r, c.sess.get(), otra)}) {
      EXPECT_EQ(p.Tenant, c.empresa);
      EXPECT_EQ(p.UserID, c.usuario);
      EXPECT_EQ(p.UserLevel, c.nivel);
      EXPECT_EQ(p.CreateBy, c.nombreDeUsuario);
      EXPECT_EQ(p.IP, clientIP(&r));
    }
    EXPECT_EQ(formularioDeSolicitud(*s, r).Form.encode(), r.form().encode());
    EXPECT_EQ(formularioDeSolicitud(*s, r, c.sess.get(), otra).Form.encode(), otra.encode());
  }
}

}  // namespace
}  // namespace kovra::web

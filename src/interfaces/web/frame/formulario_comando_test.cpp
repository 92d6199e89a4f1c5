#include "interfaces/web/frame/formulario_comando.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The journal keeps the parameters' text: the direct writer gives the bytes
// the value model's dump gave, for every odd character a form can carry,
// and for bytes that are not UTF-8 (replaced as the dump replaces them).
TEST(FormularioComando, TextoIgualAlVolcadoDelModelo) {
  const auto volcado = [](const FormularioComando& p) {
    nlohmann::ordered_json form = nlohmann::ordered_json::object();
    for (const auto& [k, vs] : p.Form.map()) form[k] = vs;
    nlohmann::ordered_json j;
    j["Tenant"] = p.Tenant;
    j["UserID"] = p.UserID;
    j["UserLevel"] = p.UserLevel;
    j["CreateBy"] = p.CreateBy;
    j["IP"] = p.IP;
    j["Form"] = std::move(form);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const std::vector<std::string> raros = {"", "a\"b\\c", std::string("nul\0x", 5), "\x01\x1f\x7f", "\b\f\n\r\t",
                                          "ñandú €𝄞", "</script>&", "\xe2\x80\xa8", "\xed\xa0\x80", "\xc3",
                                          "\xc0\xaf", "\xf4\x90\x80\x80", "ok\xff"};
  for (const auto& t : raros) {
    FormularioComando p{t, "7", "admin", t, "10.0.0.9", {}};
    p.Form.add(t, t);
    p.Form.add(t, "segundo");
    p.Form.add("z[]", t);
    EXPECT_EQ(formularioComandoJSON(p), volcado(p)) << t;
  }
  FormularioComando vacio;
  EXPECT_EQ(formularioComandoJSON(vacio), volcado(vacio));
  // Random bytes, mostly printable, some control and high ones.
  std::mt19937 azar(117);
  for (int n = 0; n < 2000; ++n) {
    FormularioComando p{"default", "1", "", "admin", "127.0.0.1", {}};
    for (int c = 0; c < 4; ++c) {
      std::string k, v;
      for (int i = 0, l = static_cast<int>(azar() % 12); i < l; ++i) {
        const unsigned r = azar() % 10;
        k += static_cast<char>(r < 8 ? 'a' + azar() % 26 : azar() % 256);
        v += static_cast<char>(r < 6 ? ' ' + azar() % 95 : azar() % 256);
      }
      p.Form.add(k, v);
    }
    ASSERT_EQ(formularioComandoJSON(p), volcado(p)) << n;
  }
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

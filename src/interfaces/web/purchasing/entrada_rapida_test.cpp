#include "interfaces/web/purchasing/purchasing.h"

#include "interfaces/web/frame/peticion_interna.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

TEST(EntradaRapida, MensajeDeError) {
  struct Caso {
    const char* nombre;
    std::optional<nlohmann::json> answer;
    const char* text;
    const char* esperado;
  } casos[] = {
      {"error", nlohmann::json{{"error", " falta x "}, {"msg", "m"}}, "t", " falta x "},
      {"error en blanco: msg", nlohmann::json{{"error", "  "}, {"msg", "el mensaje"}}, "t", "el mensaje"},
      {"no es texto", nlohmann::json{{"error", 3}}, "cuerpo", "cuerpo"},
      {"no es JSON", std::nullopt, "Bad gateway", "Bad gateway"},
      {"vacío", std::nullopt, "", "la operación no se pudo completar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(mensajeDeError(c.answer, c.text), c.esperado);
  }
}

TEST(EntradaRapida, RespuestaDeHandler) {
  test::BasePartes b;
  Server& s = *b.srv;
  http::Values form;
  form.set("b", "2");
  form.set("a", "1 y 2");
  // Only a body: 200. The first status set wins. Nothing written: 200, empty, no map.
  auto soloCuerpo = respuestaDeHandler(s, nullptr, form, [](http::Request& r, http::Response& w) {
    w.write(std::string("{\"cuerpo\":\"") + r.body() + "\"}  ");
  });
  EXPECT_EQ(soloCuerpo.status, 200);
  ASSERT_TRUE(soloCuerpo.answer.has_value());
  EXPECT_EQ((*soloCuerpo.answer)["cuerpo"], "a=1+y+2&b=2");  // keys in order, url-encoded
  auto dosEstados = respuestaDeHandler(s, nullptr, form, [](http::Request&, http::Response& w) {
    w.writeHeader(201);
    w.writeHeader(500);
    w.write("listo");
  });
  EXPECT_EQ(dosEstados.status, 201);
  EXPECT_EQ(dosEstados.text, "listo");
  EXPECT_FALSE(dosEstados.answer.has_value());
  auto nada = respuestaDeHandler(s, nullptr, form, [](http::Request&, http::Response&) {});
  EXPECT_EQ(nada.status, 200);
  EXPECT_EQ(nada.text, "");
  EXPECT_FALSE(nada.answer.has_value());
  // The handler sees the session it was given, and a form it can parse.
  auto sess = std::make_shared<SessionData>();
  sess->UserID = "77";
  auto conSesion = respuestaDeHandler(s, sess, form, [&s](http::Request& r, http::Response& w) {
    auto vista = sessionFromRequest(s, r);
    w.write((vista ? vista->UserID : std::string("-")) + "|" + r.formValue("a"));
  });
  EXPECT_EQ(conSesion.text, "77|1 y 2");
}

TEST(EntradaRapida, ProximoProductoID) {
  test::BasePartes b;
  EXPECT_EQ(proximoProductoID(*b.db()), "1");
  b.ejecutar("INSERT INTO product_information (product_id, product_name, status) VALUES ('ABC', 'a', 1), "
             "('9x', 'b', 1), ('41', 'c', 1), ('-5', 'd', 1)");
  EXPECT_EQ(proximoProductoID(*b.db()), "42");
}

}  // namespace
}  // namespace kovra::web

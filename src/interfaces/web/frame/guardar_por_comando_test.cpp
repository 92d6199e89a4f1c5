#include "interfaces/web/frame/guardar_por_comando.h"

#include <gtest/gtest.h>

#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::web {
namespace {

http::Request peticion(const std::string& idem = {}) {
  http::Request r("POST", "/x/save", "");
  if (!idem.empty()) r.headers().set("Idempotency-Key", idem);
  return r;
}

// The key of a save: the same submission resent is the same key; another
// user, another act, other data or a new one-time value is another; a client's
// Idempotency-Key alone names the write; without either every post is new.
TEST(GuardarPorComando, LaClaveEsLaDelEnvioYSinClaveCadaEnvioEsOtro) {
  const auto forma = [](const std::string& t) { return http::parseQueryLenient(t); };
  const auto sinHeader = peticion();
  const std::string a = claveDeGuardado(sinHeader, forma("monto=10&form_unavez=aa"), "pago", "7");
  EXPECT_EQ(a.rfind("pago:", 0), 0u);
  EXPECT_EQ(a, claveDeGuardado(sinHeader, forma("monto=10&form_unavez=aa"), "pago", "7")) << "the same submission";
  for (const auto& [nombre, otra] : {
           std::pair{"a new one-time value", claveDeGuardado(sinHeader, forma("monto=10&form_unavez=bb"), "pago", "7")},
           std::pair{"another user", claveDeGuardado(sinHeader, forma("monto=10&form_unavez=aa"), "pago", "8")},
           std::pair{"another act", claveDeGuardado(sinHeader, forma("monto=10&form_unavez=aa"), "cobro", "7")},
           std::pair{"other data", claveDeGuardado(sinHeader, forma("monto=11&form_unavez=aa"), "pago", "7")},
       }) {
    SCOPED_TRACE(nombre);
    EXPECT_NE(otra, a);
  }
  const auto conHeader = peticion("k-1");
  const std::string k = claveDeGuardado(conHeader, forma("monto=10"), "pago", "7");
  EXPECT_EQ(k.rfind("pago.idem:", 0), 0u);
  EXPECT_EQ(k, claveDeGuardado(conHeader, forma("monto=99&form_unavez=zz"), "pago", "7")) << "the header names it";
  EXPECT_NE(k, claveDeGuardado(conHeader, forma("monto=10"), "pago", "8")) << "one caller's key never answers another";
  EXPECT_TRUE(guardadoConClave(conHeader, forma("monto=10")));
  EXPECT_TRUE(guardadoConClave(sinHeader, forma("form_unavez=aa")));
  EXPECT_FALSE(guardadoConClave(sinHeader, forma("monto=10&form_unavez=+")));
  EXPECT_NE(claveDeGuardado(sinHeader, forma("monto=10"), "pago", "7"),
            claveDeGuardado(sinHeader, forma("monto=10"), "pago", "7"))
      << "without a key every post is applied";
}

// A contract's refusal comes back as the page gave it before its act went
// through the writer: the kind's status and its own words, whatever wraps it;
// a validation error keeps its own; any other failure stays what it was.
TEST(GuardarPorComando, ElRechazoDelContratoConservaSuEstadoYSusPalabras) {
  struct Caso {
    const char* nombre;
    Error error;
    bool validacion;
    int estado;
    const char* mensaje;
  };
  const Error cerrado("el período 202603 está cerrado", ErrorKind::PeriodoCerrado, 409);
  const Caso casos[] = {
      {"not found", Error("Cobro no encontrado", ErrorKind::NotFound), true, 404, "Cobro no encontrado"},
      {"closed month, wrapped", cerrado.wrapped("contra-asiento: "), true, 409, "el período 202603 está cerrado"},
      {"validation, its own status", validationError("La retención no existe.", 404), true, 404,
       "La retención no existe."},
      {"a database failure", Error("disk I/O error", ErrorKind::Generic), false, 0, "disk I/O error"},
      {"busy", Error("database is locked", ErrorKind::Busy), false, 0, "database is locked"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Error r = rechazoDeContrato(c.error);
    const Error* v = find(r, ErrorKind::Validation);
    ASSERT_EQ(v != nullptr, c.validacion);
    if (v) {
      EXPECT_EQ(v->status(), c.estado);
      EXPECT_EQ(v->message(), c.mensaje);
    } else {
      EXPECT_EQ(r.message(), c.mensaje);
      EXPECT_EQ(r.kind(), c.error.kind());
    }
  }
}

}  // namespace
}  // namespace kovra::web

#include "interfaces/web/frame/replies.h"

#include <gtest/gtest.h>

#include "lib/logger/logger.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

TEST(RespuestaDeError, TheKindDecidesTheStatusAndTheMessageStays) {
  struct Caso {
    Error e;
    int fallback, status;
  } casos[] = {
      {validationError("El monto debe ser positivo", 422), 500, 422},
      {Error("Falta el nombre", ErrorKind::Validation), 500, 400},
      {Error("no existe", ErrorKind::NotFound), 500, 404},
      {Error("prohibido", ErrorKind::Forbidden), 500, 403},
      {Error("el período 202401 está cerrado", ErrorKind::PeriodoCerrado), 500, 409},
      {Error("duplicado", ErrorKind::UniqueViolation), 500, 409},
      {Error("ocupada", ErrorKind::Busy), 500, 503},
      {Error("detenido", ErrorKind::Stopped), 500, 503},
      {Error("disco lleno", ErrorKind::Io), 500, 500},
      {Error("algo", ErrorKind::Generic), 400, 400},
      // A wrap keeps the kind of its cause.
      {Error("no existe", ErrorKind::NotFound).wrapped("factura: "), 500, 404},
  };
  for (const auto& c : casos) {
    http::ResponseRecorder w;
    jsonErrorDe(w, c.e, c.fallback);
    EXPECT_EQ(w.status(), c.status) << c.e.message();
    const std::string texto = c.e.kind() == ErrorKind::Busy      ? std::string(kTextoOcupada)
                              : c.e.kind() == ErrorKind::Stopped ? std::string(kTextoDetenido)
                              : c.e.kind() == ErrorKind::UniqueViolation ? std::string(kTextoYaExiste)
                                                                          : c.e.message();
    EXPECT_EQ(w.body(), "{\"error\":\"" + texto + "\"}");
    EXPECT_EQ(w.headers().get("Content-Type"), "application/json");
  }
}

// A refusal that crossed the single writer is answered in its own words
// with its own status; a failure that is no refusal keeps the whole text.
TEST(RespuestaDeError, ARefusalLeavesTheWriterInItsOwnWords) {
  const std::string prefijo = "orchestrator: la escritura 7 no se pudo aplicar: ";
  struct Caso {
    Error e;
    int status;
    std::string texto;
  } casos[] = {
      {validationError("Excede cantidad vendida", 400).wrapped(prefijo), 400, "Excede cantidad vendida"},
      {Error("No existe la compra indicada.", ErrorKind::NotFound).wrapped(prefijo), 404, "No existe la compra indicada."},
      {Error("sin permiso", ErrorKind::Forbidden).wrapped(prefijo), 403, "sin permiso"},
      {Error("el período 202401 está cerrado", ErrorKind::PeriodoCerrado).wrapped(prefijo), 409,
       "el período 202401 está cerrado"},
      {Error("algo se rompió").wrapped(prefijo), 500, prefijo + "algo se rompió"},
  };
  for (const auto& c : casos) {
    http::ResponseRecorder w;
    responderRechazo(w, c.e);
    EXPECT_EQ(w.status(), c.status) << c.e.message();
    EXPECT_EQ(w.body(), "{\"error\":\"" + c.texto + "\"}");
  }
}

TEST(RespuestaDeError, AFigureLookUpAnswersARefusalOfTheInputAndFailsOnAnythingElse) {
  struct Caso {
    Error e;
    int status;
    std::string cuerpo;
  } casos[] = {
      {validationError("El renglón 2 no tiene cantidad", 400).wrapped("compra: "), 200,
       R"({"error":"El renglón 2 no tiene cantidad","estado":400,"status":0})"},
      {validationError("La factura ya fue emitida", 409), 200,
       R"({"error":"La factura ya fue emitida","estado":409,"status":0})"},
      {Error("No existe el cliente", ErrorKind::NotFound), 404, R"({"error":"No existe el cliente"})"},
      {Error("algo se rompió").wrapped("factura: "), 500, R"({"error":"factura: algo se rompió"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.e.message());
    http::ResponseRecorder w;
    responderCifrasRechazadas(w, c.e);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.cuerpo);
  }
}

TEST(RespuestaDeError, EachKindKeepsItsStatusAndItsOwnTextThroughEveryWrapper) {
  // The wrappers a contract and the writer put around a fault: context for
  // the log, a refusal of the step, a text of the door's own. Whatever
  // wraps it, the fault answers its own status and its own words (with the
  // context a layer gives a person), never the writer's name or the
  // record's number.
  struct Caso {
    const char* nombre;
    Error e;
    int status;
    std::string texto;
  } casos[] = {
      {"validación", validationError("Cantidad inválida en la línea 2"), 400, "Cantidad inválida en la línea 2"},
      {"cliente desconocido", validationError("Cliente inválido: el cliente 999999 no existe"), 400,
       "Cliente inválido: el cliente 999999 no existe"},
      {"no existe", Error("La factura 77 no existe", ErrorKind::NotFound), 404, "La factura 77 no existe"},
      {"derechos", Error("No tiene permiso para crear facturas", ErrorKind::Forbidden), 403,
       "No tiene permiso para crear facturas"},
      {"mes cerrado", Error("el período 202612 está cerrado", ErrorKind::PeriodoCerrado), 409,
       "el período 202612 está cerrado"},
      {"ocupada", Error("database is locked (5) (SQLITE_BUSY)", ErrorKind::Busy), 503, std::string(kTextoOcupada)},
      {"detenido", Error("queue: stopped", ErrorKind::Stopped), 503, std::string(kTextoDetenido)},
      // A request without its company database says so, whatever the screen.
      {"sin base", errorSinBase(), 503, std::string(kSinBase)},
      // The writer's answer when the disk left the outcome unknown is busy
      // with its own status: it says it is unknown, never "no se guardó nada".
      {"incierto", Error("No se sabe si la orden quedó guardada: el disco no confirmó su escritura (x)", ErrorKind::Busy, 503),
       503, "No se sabe si la orden quedó guardada: el disco no confirmó su escritura (x)"},
      {"disco lleno", errorDeDisco(ENOSPC, "la base de datos no guardó el cambio"), 507,
       "El disco está lleno: la base de datos no guardó el cambio"},
      {"E/S", errorDeDisco(EIO, "la base de datos no guardó el cambio"), 500,
       "Error de escritura en el disco: la base de datos no guardó el cambio"},
  };
  for (const auto& c : casos) {
    const bool fijo = c.e.kind() == ErrorKind::Busy || c.e.kind() == ErrorKind::DiscoLleno ||
                      c.e.kind() == ErrorKind::EscrituraDisco || c.e.kind() == ErrorKind::Stopped;
    const Error escritor = c.e.enContexto("orchestrator: la escritura 30 no se pudo aplicar: ");
    const struct {
      Error e;
      std::string contexto;
    } envueltos[] = {
        {c.e, ""},
        {c.e.wrapped("factura: "), "factura: "},
        {rechazoPor(c.e, "No se pudo guardar el renglón: ", 500), "No se pudo guardar el renglón: "},
        {escritor, ""},
        {rechazoPor(c.e, {}, 500).enContexto("orchestrator: la escritura 31 no se pudo aplicar tras 5 intentos: "), ""},
        {escritor.withText("API: no se creó: " + escritor.message()), "API: no se creó: "},
    };
    for (std::size_t i = 0; i < std::size(envueltos); ++i) {
      SCOPED_TRACE(fmt::format("{} envoltura {}", c.nombre, i));
      const std::string texto = fijo ? c.texto : envueltos[i].contexto + c.texto;
      http::ResponseRecorder w;
      jsonErrorDe(w, envueltos[i].e, 500);
      EXPECT_EQ(w.status(), c.status);
      EXPECT_EQ(nlohmann::json::parse(w.body())["error"].get<std::string>(), texto);
      EXPECT_EQ(mensajeParaUsuario(envueltos[i].e), texto);
    }
  }
  // An error nobody recognised keeps its text, without the writer's
  // log-only prefix; a refusal of a step made of it takes the step's status.
  const Error suelto("Base de datos no disponible");
  EXPECT_EQ(mensajeParaUsuario(suelto.enContexto("orchestrator: la escritura 9 no se pudo aplicar: ")),
            "Base de datos no disponible");
  http::ResponseRecorder w;
  jsonErrorDe(w, rechazoPor(suelto, "La venta no se guardó: ", 409), 500);
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(w.body(), R"({"error":"La venta no se guardó: Base de datos no disponible"})");
}

// Every lookup of the company database a handler makes carries, when there
// is none, the error the one exit answers with; a found one is the pool.
TEST(RespuestaDeError, ADatabaseLookupWithoutItsDatabaseCarriesTheOneAnswer) {
  auto sin = test::servidorDePrueba(nullptr);
  http::Request r("GET", "/x", "");
  const struct {
    const char* nombre;
    BaseEmpresa d;
  } busquedas[] = {{"dbFor", dbFor(*sin, r)},
                   {"dbForTenant", dbForTenant(*sin, "default")},
                   {"dbForSession", dbForSession(*sin, nullptr)},
                   {"authDB", authDB(*sin, r)}};
  for (const auto& b : busquedas) {
    SCOPED_TRACE(b.nombre);
    EXPECT_FALSE(b.d);
    http::ResponseRecorder json, texto;
    jsonErrorDe(json, b.d.error());
    textoErrorDe(texto, b.d.error());
    EXPECT_EQ(json.status(), 503);
    EXPECT_EQ(nlohmann::json::parse(json.body()).value("error", std::string()), std::string(kSinBase));
    EXPECT_EQ(texto.status(), 503);
    EXPECT_NE(texto.body().find(kSinBase), std::string::npos) << texto.body();
  }

  test::BaseTemporal base;
  auto con = test::servidorDePrueba(base.db());
  auto d = dbFor(*con, r);
  ASSERT_TRUE(d);
  const db::DB& handle = d;
  EXPECT_EQ(handle.get(), base.db().get());
  auto uno = d->scalar("SELECT 41 + 1");
  ASSERT_TRUE(uno.has_value() && *uno);
  EXPECT_EQ((*uno)->integer(), 42);
}

TEST(RespuestaDeError, ADiskFaultIsAFailureThatSaysWhatHappenedToTheDisk) {
  // Wrapped the way the orchestrator wraps them: the user reads the disk's
  // text, not the internal prefixes; a full disk is 507, an I/O error 500.
  struct Caso {
    Error e;
    int status;
    const char* texto;
  } casos[] = {
      {errorDeDisco(ENOSPC, "el journal no guardó la orden").wrapped("orchestrator: no se pudo escribir: "), 507,
       "El disco está lleno: el journal no guardó la orden"},
      {errorDeDisco(EIO, "la base de datos no guardó el cambio").wrapped("factura: "), 500,
       "Error de escritura en el disco: la base de datos no guardó el cambio"},
      // The library's words stay in the log, never in the answer.
      {errorDeDisco(ENOSPC, "el journal no guardó la orden", "No space left on device").wrapped("orchestrator: "), 507,
       "El disco está lleno: el journal no guardó la orden"},
      {errorDeDisco(ENOSPC, "la base de datos no guardó el cambio", "database or disk is full").wrapped("factura: "),
       507, "El disco está lleno: la base de datos no guardó el cambio"},
  };
  for (const auto& c : casos) {
    http::ResponseRecorder w;
    jsonErrorDe(w, c.e, 500);
    EXPECT_EQ(w.status(), c.status) << c.e.message();
    EXPECT_EQ(w.body(), std::string("{\"error\":\"") + c.texto + "\"}");
  }
  // The log line of the answer keeps them (the disk's condition starts
  // with it, so it is logged; it is ended again for the tests after this).
  (void)logger::condicionDeDisco().termina();
  auto h = cacheDefaultMiddleware([](http::Request& r, http::Response& w) {
    r.setPattern("POST /factura/guardar");
    jsonErrorDe(w, errorDeDisco(ENOSPC, "la base de datos no guardó el cambio", "database or disk is full"), 500);
  });
  http::Request r("POST", "/factura/guardar");
  http::ResponseRecorder w;
  testing::internal::CaptureStderr();
  h(r, w);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("El disco está lleno: la base de datos no guardó el cambio (database or disk is full)"),
            std::string::npos)
      << log;
  (void)logger::condicionDeDisco().termina();
}

TEST(RespuestaDeError, EveryFiveHundredIsLoggedWithItsRouteAndCause) {
  auto h = cacheDefaultMiddleware([](http::Request& r, http::Response& w) {
    r.setPattern("POST /factura/guardar");
    jsonError(w, "no such table: factura_linea", 500);
  });
  http::Request r("POST", "/factura/guardar");
  http::ResponseRecorder w;
  testing::internal::CaptureStderr();
  h(r, w);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.status(), 500);
  EXPECT_NE(log.find("ERROR 500: POST /factura/guardar (ruta POST /factura/guardar): no such table: factura_linea"),
            std::string::npos)
      << log;

  // A refusal of bad input is the client's business: nothing is logged.
  auto h4 = cacheDefaultMiddleware([](http::Request&, http::Response& w) { jsonError(w, "Falta el nombre", 400); });
  http::ResponseRecorder w4;
  testing::internal::CaptureStderr();
  h4(r, w4);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
}

TEST(FormularioDeEntrada, TextThatIsNotUTF8OrTooLongIsRefusedBeforeTheHandler) {
  int llamadas = 0;
  auto h = formularioMiddleware([&](http::Request&, http::Response&) { ++llamadas; });
  struct Caso {
    std::string cuerpo;
    int status;
  } casos[] = {
      {"nombre=Jos%C3%A9", 0},
      {"nombre=A%FF%FEB", 400},
      {"nombre=%C0%AF", 400},         // overlong "/"
      {"nombre=%ED%A0%80", 400},      // a surrogate
      {"n%FF=1", 400},                // in the name
      {"nota=" + std::string(kMaxCampoFormulario + 1, 'a'), 413},
  };
  for (const auto& c : casos) {
    http::Request r("POST", "/x", c.cuerpo);
    r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    http::ResponseRecorder w;
    int antes = llamadas;
    h(r, w);
    if (c.status == 0) {
      EXPECT_EQ(llamadas, antes + 1) << c.cuerpo.substr(0, 40);
    } else {
      EXPECT_EQ(llamadas, antes) << c.cuerpo.substr(0, 40);
      EXPECT_EQ(w.status(), c.status) << c.cuerpo.substr(0, 40);
    }
  }
}

// A name or a code is one line at every door: the chain refuses its tabs,
// line breaks and invisible format marks in a form and in a JSON body,
// nested or not, and lets a field of several lines keep its lines.
TEST(FormularioDeEntrada, NamesAndCodesHoldOneLine) {
  int llamadas = 0;
  auto h = formularioMiddleware([&](http::Request&, http::Response&) { ++llamadas; });
  struct Caso {
    std::string tipo, cuerpo, error;  // error "" when it passes
  } casos[] = {
      {"form", "category_name=Bebidas&description=Fr%C3%ADas%0Ay%09calientes", ""},
      {"form", "category_name=Bebi%0Adas", "El campo «category_name» tiene un carácter de control (U+000A) que no se admite"},
      {"form", "HeadName=Caja%09Chica", "El campo «HeadName» tiene un carácter de control (U+0009) que no se admite"},
      {"form", "code=%EF%BB%BFA-1", "El campo «code» tiene un carácter de control (U+FEFF) que no se admite"},
      {"form", "label=VIP%E2%80%8B", "El campo «label» tiene un carácter de control (U+200B) que no se admite"},
      {"form", "nota=Ca%C2%ADja", ""},
      {"json", R"({"nombre":"Caja","notas":"a\nb"})", ""},
      {"json", R"({"cliente":{"name":"Ana\r\nMaría"}})", "El campo «cliente.name» tiene un carácter de control (U+000D) que no se admite"},
      {"json", R"({"lineas":[{"product_code":"\ufeffP-1"}]})",
       "El campo «lineas[1].product_code» tiene un carácter de control (U+FEFF) que no se admite"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cuerpo);
    http::Request r("POST", "/x", c.cuerpo);
    r.headers().set("Content-Type", c.tipo == "form" ? "application/x-www-form-urlencoded" : "application/json");
    http::ResponseRecorder w;
    const int antes = llamadas;
    h(r, w);
    if (c.error.empty()) {
      EXPECT_EQ(llamadas, antes + 1) << w.body();
    } else {
      EXPECT_EQ(llamadas, antes);
      EXPECT_EQ(w.status(), 400);
      EXPECT_EQ(w.body(), "{\"error\":\"" + c.error + "\"}");
    }
  }
}

TEST(Reloj, OneClockOnTheServerMovesTheDateHelpers) {
  Server s;
  s.reloj = [] { return std::chrono::sys_days{std::chrono::year{2025} / 3 / 31} + std::chrono::hours(27); };
  // 2025-04-01 03:00 UTC is 2025-03-31 23:00 in Caracas.
  EXPECT_EQ(today(s), "2025-03-31");
  EXPECT_EQ(now(s), "2025-03-31 23:00:00");
  EXPECT_EQ(emissionTimeNow(s), "23:00:00");
}

TEST(Disposicion, NoFileNameBreaksOutOfTheHeaderParameter) {
  struct Caso {
    std::string nombre;
    bool enLinea;
    std::string esperado;
  } casos[] = {
      {"relacion.csv", false, "attachment; filename=\"relacion.csv\"; filename*=UTF-8''relacion.csv"},
      {"a\"; filename=x.html", false,
       "attachment; filename=\"a_; filename=x.html\"; filename*=UTF-8''a%22%3B%20filename%3Dx.html"},
      {"año\r\nSet-Cookie: x", true,
       "inline; filename=\"a__o__Set-Cookie: x\"; filename*=UTF-8''a%C3%B1o%0D%0ASet-Cookie%3A%20x"},
      {"c:\\x", false, "attachment; filename=\"c:_x\"; filename*=UTF-8''c%3A%5Cx"},
      {"", false, "attachment; filename=\"archivo\"; filename*=UTF-8''archivo"},
  };
  for (const auto& c : casos) EXPECT_EQ(disposicion(c.nombre, c.enLinea), c.esperado) << c.nombre;
}

// A long answer leaves in pieces whose sum is its text; a failure before the
// first piece is the error's reply, after it the answer is cut short (it is
// never completed as if whole).
TEST(JSONPorPartes, PiecesMakeTheTextAndAFailureAfterThemCutsTheAnswer) {
  {
    http::ResponseRecorder w;
    JSONPorPartes salida(w, "[");
    std::string esperado = "[";
    for (int i = 0; i < 20000; ++i) {
      const std::string parte = (i ? "," : "") + std::to_string(i * 7919);
      salida.texto() += parte;
      esperado += parte;
      salida.quizaEnviar();
      if (i == 100) {
        EXPECT_FALSE(salida.enviado()) << "a short text is held until it is long";
      }
    }
    EXPECT_TRUE(salida.enviado());
    salida.texto() += ']';
    esperado += ']';
    salida.terminar();
    EXPECT_EQ(w.body(), esperado);
    EXPECT_EQ(w.headers().get("Content-Type"), "application/json");
    EXPECT_EQ(w.status(), 200);
  }
  {
    http::ResponseRecorder w;
    JSONPorPartes salida(w, "[1,2");
    salida.fallo(Error("la base no responde", ErrorKind::Busy), "listado");
    EXPECT_EQ(w.status(), 503);
    // A busy database reads the same wherever it happened.
    EXPECT_EQ(w.body(), "{\"error\":\"" + std::string(kTextoOcupada) + "\"}");
  }
  {
    http::ResponseRecorder w;
    JSONPorPartes salida(w, std::string(70 * 1024, ' '));
    salida.quizaEnviar();
    ASSERT_TRUE(salida.enviado());
    EXPECT_THROW(salida.fallo(Error("disco", ErrorKind::Io), "listado"), std::runtime_error);
    EXPECT_EQ(w.body().size(), 70u * 1024) << "nothing written after the cut";
  }
}

}  // namespace
}  // namespace kovra::web

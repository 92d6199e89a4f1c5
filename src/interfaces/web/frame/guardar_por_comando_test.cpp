#include "interfaces/web/frame/guardar_por_comando.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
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

// A first save answered from its result says byte for byte what the same
// save answered from the text its executor stored (members, their order,
// numbers as written), with the page's way back and without.
TEST(GuardarPorComando, LaRespuestaDesdeElResultadoEsLaDelTextoGuardado) {
  const nlohmann::json salidas[] = {
      {{"status", 1}, {"retention_no", "20260500000001"}, {"voucher", "JV-7"}, {"msg", "Retención IVA registrada"}},
      {{"status", 1}, {"msg", "Cuenta guardada"}},
      {{"total", 1234.5}, {"vat", 0.1}, {"tasa", 36.0}, {"id", 9007199254740993LL}, {"lineas", {1, 2.25, "x"}},
       {"zeta", nullptr}, {"nota", "ñ <b> & \"c\""}},
  };
  for (const auto& v : salidas)
    for (std::string_view redirect : {std::string_view{}, std::string_view{"/reports/vat-retention?x=1&y=2"}}) {
      SCOPED_TRACE(v.dump() + " " + std::string(redirect));
      orchestrator::Resultado res;
      res.Salida = mustJSON(v);
      http::ResponseRecorder guardada, desdeResultado;
      responderGuardado(guardada, res, redirect);
      responderGuardado(desdeResultado, v, redirect);
      EXPECT_EQ(desdeResultado.body(), guardada.body());
      EXPECT_EQ(desdeResultado.status(), guardada.status());
      EXPECT_EQ(desdeResultado.headers().get("Content-Type"), guardada.headers().get("Content-Type"));
    }
}

// What the test executor hands back: the row it wrote and the value in it.
struct Marca {
  std::int64_t id = 0;
  std::string valor;
};

// Each submitter reads the result of its own command, also when the writer
// applies several submitted at once in one transaction; a resent key runs no
// executor, so its submitter gets no result and answers from the reply the
// first application kept; a command nobody hands a slot to (one read back
// from the journal) runs all the same.
TEST(GuardarPorComando, CadaEnvioLeeElResultadoDeSuComandoYUnaRepeticionLaRespuestaGuardada) {
  test::BaseTemporal base;
  ASSERT_TRUE(base.db()->exec("CREATE TABLE marca (id INTEGER PRIMARY KEY AUTOINCREMENT, valor TEXT)").has_value());
  auto s = test::servidorDePrueba(base.db());
  s->config.DBSQLitePath = (base.dir() / "empresa.sqlite3").string();
  comandoConSalida(*s, "prueba.devuelto",
                   [](const orchestrator::Contexto&, db::Tx& tx,
                      const orchestrator::Entrada& e) -> Result<orchestrator::SalidaEjecutor> {
                     const std::string valor = nlohmann::json::parse(e.Parametros).at("v").get<std::string>();
                     ASSIGN_OR_RETURN(auto r, tx.exec("INSERT INTO marca (valor) VALUES (?)", {valor}));
                     devolver(e, Marca{r.lastInsertId, valor});
                     return orchestrator::SalidaEjecutor{r.lastInsertId, nlohmann::json{{"valor", valor}}.dump()};
                   });
  const auto enviar = [&](const std::string& clave, const std::string& valor, bool conHueco) {
    orchestrator::Entrada e;
    e.Tabla = "marca";
    e.Clave = clave;
    e.Modulo = "prueba";
    e.Accion = "create";
    std::shared_ptr<const Devuelto<Marca>> d;
    if (conHueco) d = adjuntarEnvio(e, Devuelto<Marca>{});
    auto res = escribirComando(*s, orchestrator::Contexto::conPlazo(std::chrono::seconds(20)), "prueba.devuelto",
                               nlohmann::json{{"v", valor}}.dump(), std::move(e));
    return std::pair{std::move(res), std::move(d)};
  };
  constexpr int kEnvios = 24;
  std::vector<std::string> fallos(kEnvios);
  std::vector<std::string> salidas(kEnvios);
  {
    std::vector<std::jthread> hilos;
    for (int i = 0; i < kEnvios; ++i)
      hilos.emplace_back([&, i] {
        const std::string valor = "v" + std::to_string(i);
        auto [res, d] = enviar("k" + std::to_string(i), valor, true);
        if (!res) return void(fallos[i] = res.error().message());
        salidas[i] = res->Salida;
        const Marca* m = d->tras(*res);
        if (!m) return void(fallos[i] = "sin resultado");
        if (m->valor != valor || m->id != res->RegistroID)
          fallos[i] = "resultado ajeno: " + m->valor + " #" + std::to_string(m->id);
      });
  }
  for (int i = 0; i < kEnvios; ++i) EXPECT_EQ(fallos[i], "") << "envío " << i;
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM marca"), kEnvios);

  auto [otra, d] = enviar("k3", "otro", true);
  ASSERT_TRUE(otra.has_value()) << otra.error().message();
  EXPECT_TRUE(otra->Duplicado);
  EXPECT_EQ(d->tras(*otra), nullptr);
  EXPECT_EQ(otra->Salida, salidas[3]);

  auto [sinHueco, nada] = enviar("k-sin", "suelto", false);
  ASSERT_TRUE(sinHueco.has_value()) << sinHueco.error().message();
  EXPECT_EQ(base.texto("SELECT valor FROM marca WHERE id = ?", {sinHueco->RegistroID}), "suelto");
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM marca"), kEnvios + 1);
  stopOrchestrators(*s);
}

}  // namespace
}  // namespace kovra::web

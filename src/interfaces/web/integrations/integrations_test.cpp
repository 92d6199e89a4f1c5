#include "interfaces/web/integrations/integrations.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using namespace std::chrono_literals;
using Sis = std::chrono::system_clock;

std::string firma(std::string_view secreto, std::string_view datos) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secreto.data(), static_cast<int>(secreto.size()),
       reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), mac, &n);
  return hexLower(mac, n);
}

TEST(YummyFirma, VentanaFormatoYSecreto) {
  const std::string sec = "s3creto ";  // used as set, blank included
  const std::string cuerpo = R"({"evento":"pedido"})";
  const Sis::time_point ahora = Sis::from_time_t(1'800'000'000);
  const long long t = 1'800'000'000;
  const auto v1 = [&](long long tt) { return firma(sec, fmt::format("{}.{}", tt, cuerpo)); };
  const std::string fuera = "el evento está fuera de la ventana de frescura (5m0s)";
  struct Caso {
    const char* nombre;
    std::string cabecera;
    std::string error;  // "" passes
  };
  const Caso casos[] = {
      {"válida", fmt::format("t={},v1={}", t, v1(t)), ""},
      {"300 s antes", fmt::format("t={},v1={}", t - 300, v1(t - 300)), ""},
      {"300 s después", fmt::format("t={},v1={}", t + 300, v1(t + 300)), ""},
      {"301 s antes", fmt::format("t={},v1={}", t - 301, v1(t - 301)), fuera},
      {"301 s después", fmt::format("t={},v1={}", t + 301, v1(t + 301)), fuera},
      {"v1 primero y espacios", fmt::format(" v1 = {} , t = {} ,x=1", v1(t), t), ""},
      {"t con ceros y signo", fmt::format("t=+000{},v1={}", t, v1(t)), ""},
      {"nombre repetido: vale el último", fmt::format("t=5,v1=00,t={},v1={}", t, v1(t)), ""},
      {"hexadecimal en mayúsculas", fmt::format("t={},v1={}", t, upperAscii(v1(t))),
       "la firma no corresponde con el secreto del tenant"},
      {"otro secreto", fmt::format("t={},v1={}", t, firma("s3creto", fmt::format("{}.{}", t, cuerpo))),
       "la firma no corresponde con el secreto del tenant"},
      {"firmado con otro t", fmt::format("t={},v1={}", t, v1(t - 1)), "la firma no corresponde con el secreto del tenant"},
      {"sin cabecera", "  ", "falta la cabecera de firma (X-Gateway-Signature)"},
      {"sin v1", fmt::format("t={}", t), "la firma no trae el formato t=...,v1=..."},
      {"partes sin nombre", fmt::format("={},v1={}", t, v1(t)), "la firma no trae el formato t=...,v1=..."},
      {"t no numérico", fmt::format("t=1e9,v1={}", v1(t)), "el timestamp de la firma no es numérico"},
      {"t desbordado", "t=99999999999999999999,v1=00", "el timestamp de la firma no es numérico"},
      {"t en el extremo del rango", "t=-9223372036854775808,v1=00", fuera},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = yummyVerificarFirma(sec, cuerpo, c.cabecera, ahora);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(YummyCuerpo, ComoJSON) {
  EXPECT_EQ(cuerpoComoJSON(" {\"a\": [1, 2]} \n"), nlohmann::json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(cuerpoComoJSON("recibido"), nlohmann::json("recibido"));
  EXPECT_EQ(cuerpoComoJSON(""), nlohmann::json(""));
  EXPECT_EQ(cuerpoComoJSON("{\"a\":1} extra"), nlohmann::json("{\"a\":1} extra"));
  // Nested deeper than any real answer: relayed as text, never walked.
  const std::string hondo = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(cuerpoComoJSON(hondo), nlohmann::json(hondo));
}

TEST(Integraciones, OrigenDeUnaDireccion) {
  const std::pair<const char*, const char*> casos[] = {
      {"https://pagos.example.com/v2/tok-123?clave=x#f", "https://pagos.example.com:443"},
      {"HTTPS://Usuario:Clave@Pagos.Example.com:8443/a", "https://pagos.example.com:8443"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"https://[::1]:7000/x", "https://[::1]:7000"},
      {"https://[::1]/x", "https://[::1]:443"},
      {"pagos.example.com/x", ""},
      {"https:///x", ""},
      {"https://h:99999/", ""},
  };
  for (const auto& [url, origen] : casos) {
    SCOPED_TRACE(url);
    EXPECT_EQ(origenDe(url), origen);
  }
}

TEST(Integraciones, TablaInexistente) {
  EXPECT_FALSE(esErrorNoExisteTabla(nullptr));
  const Error sqlite("no such table: spidi_pago");
  const Error mysql("Table 'x.spidi_pago' doesn't exist");
  const Error otra("UNIQUE constraint failed: spidi_pago.session_id");
  EXPECT_TRUE(esErrorNoExisteTabla(&sqlite));
  EXPECT_TRUE(esErrorNoExisteTabla(&mysql));
  EXPECT_FALSE(esErrorNoExisteTabla(&otra));
}

TEST(CasheaEstados, EdadYResultado) {
  const Sis::time_point creada = Sis::from_time_t(1'700'000'000);
  EXPECT_EQ(casheaEstadoPorEdad(creada, creada + 24h * 13 + 23h + 59min), "active");
  EXPECT_EQ(casheaEstadoPorEdad(creada, creada + 24h * 14), "completed");
  EXPECT_EQ(casheaEstadoPorEdad(creada, creada + 24h * 40), "completed");
  // A clock behind the opening time: no whole day has passed.
  EXPECT_EQ(casheaEstadoPorEdad(creada, creada - 24h * 20), "active");

  const std::pair<nlohmann::json, const char*> casos[] = {
      {{{"status", "paid"}}, "completed"},        {{{"status", "completed"}}, "completed"},
      {{{"status", "active"}}, "active"},         {{{"status", "in_progress"}}, "active"},
      {{{"status", "failed"}}, "failed"},         {{{"status", "failed_payment"}}, "failed"},
      {{{"status", "pending"}}, "pending"},       {{{"status", "Completed"}}, "pending"},
      {{{"status", 1}}, "pending"},               {nlohmann::json::object(), "pending"},
  };
  for (const auto& [res, estado] : casos) {
    SCOPED_TRACE(res.dump());
    EXPECT_EQ(casheaNuevoEstado(res), estado);
  }
}

TEST(CasheaCupos, NuncaMasDeDiezALaVezYTodasTerminan) {
  std::mutex mu;
  int enCurso = 0, maximo = 0;
  std::vector<std::size_t> inicios;
  std::atomic<int> hechas = 0;
  correrConCupos(25, 10, [&](std::size_t i) {
    {
      std::lock_guard l(mu);
      inicios.push_back(i);
      maximo = std::max(maximo, ++enCurso);
    }
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard l(mu);
      --enCurso;
    }
    ++hechas;
  });
  EXPECT_EQ(hechas.load(), 25);
  // Never more than ten; more than one at a time (on a loaded machine a
  // check may end before the tenth has begun, so exactly ten is not asked).
  EXPECT_LE(maximo, 10);
  EXPECT_GT(maximo, 1);
  std::sort(inicios.begin(), inicios.end());
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(inicios[i], i);

  // Asked to stop: nothing new starts, what started ends. The first check
  // asks for the stop and holds the only slot until after it.
  std::stop_source parar;
  std::atomic<int> empezadas = 0;
  correrConCupos(25, 1, [&](std::size_t) {
    ++empezadas;
    parar.request_stop();
    std::this_thread::sleep_for(20ms);
  }, parar.get_token());
  EXPECT_EQ(empezadas.load(), 1);
  correrConCupos(25, 10, [&](std::size_t) { ++empezadas; }, parar.get_token());
  EXPECT_EQ(empezadas.load(), 1);
}

// The poller against a small database: the fiscal switch, two tables and
// the rows each case needs. The server's clock is fixed.
class Poller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema.sql", "schema_z_integrations_cashhea.sql"}));
    base_.ejecutar("CREATE TABLE IF NOT EXISTS fiscal_setting (`key` varchar(50) UNIQUE, value varchar(255) DEFAULT '')");
    s_ = test::servidorDePrueba(base_.db());
    s_->reloj = [this] { return ahora_; };
  }
  // A session opened `dias` days and `horas` hours before the fixed now.
  std::int64_t sesion(const std::string& id, const std::string& estado, int dias, int horas = 0, double monto = 100) {
    const std::string creada = fechaHoraLocal(ahora_ - std::chrono::hours(24 * dias + horas));
    base_.ejecutar(
        "INSERT INTO cashhea_session (session_id, pos_session_id, client_phone, sale_amount, status, created_at, "
        "updated_at) VALUES (?, 1, '04140000000', ?, ?, ?, ?)",
        {id, monto, estado, creada, creada});
    return base_.entero("SELECT MAX(id) FROM cashhea_session");
  }
  void cuota(std::int64_t ses, int n, const std::string& estado) {
    base_.ejecutar(
        "INSERT INTO cashhea_installment (cashhea_session_id, installment_number, amount, due_date, status, updated_at) "
        "VALUES (?, ?, 25, '2026-01-01', ?, '2000-01-01 00:00:00')",
        {ses, n, estado});
  }
  std::string estado(std::int64_t id) { return base_.texto("SELECT status FROM cashhea_session WHERE id = ?", {id}); }
  std::string cuotas(std::int64_t ses) {
    return base_.texto(
        "SELECT GROUP_CONCAT(status, ',') FROM (SELECT status FROM cashhea_installment WHERE cashhea_session_id = ? "
        "ORDER BY installment_number)",
        {ses});
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  Sis::time_point ahora_ = Sis::from_time_t(1'790'000'000);
};

TEST_F(Poller, SoloConElInterruptorExactamenteEnUno) {
  const auto id = sesion("s-1", "pending", 1);
  for (const char* valor : {"0", " 1", "1 ", "si"}) {
    SCOPED_TRACE(valor);
    base_.ejecutar("DELETE FROM fiscal_setting");
    base_.ejecutar("INSERT INTO fiscal_setting (`key`, value) VALUES ('cashhea_enabled', ?)", {valor});
    pollAllCasheaSessions(*s_);
    EXPECT_EQ(estado(id), "pending");
  }
  base_.ejecutar("DELETE FROM fiscal_setting");
  pollAllCasheaSessions(*s_);
  EXPECT_EQ(estado(id), "pending");
  base_.ejecutar("INSERT INTO fiscal_setting (`key`, value) VALUES ('cashhea_enabled', '1')");
  pollAllCasheaSessions(*s_);
  EXPECT_EQ(estado(id), "active");
}

TEST_F(Poller, EdadDecideYLasCuotasSeSaldanAlCompletar) {
  base_.ejecutar("INSERT INTO fiscal_setting (`key`, value) VALUES ('cashhea_enabled', '1')");
  const auto joven = sesion("s-joven", "pending", 13, 23);
  const auto vieja = sesion("s-vieja", "pending", 14);
  cuota(vieja, 1, "paid");
  cuota(vieja, 2, "pending");
  cuota(vieja, 3, "failed");
  const auto activa = sesion("s-activa", "active", 2);
  const auto aprobada = sesion("s-aprobada", "approved", 30);
  const auto sinID = sesion("", "pending", 30);
  const auto sinMonto = sesion("s-cero", "pending", 30, 0, 0);
  pollAllCasheaSessions(*s_);
  EXPECT_EQ(estado(joven), "active");
  EXPECT_EQ(estado(vieja), "completed");
  EXPECT_EQ(cuotas(vieja), "paid,paid,paid");
  // The instalment already paid is not written again.
  EXPECT_EQ(base_.texto("SELECT CAST(updated_at AS TEXT) FROM cashhea_installment WHERE cashhea_session_id = ? AND "
                        "installment_number = 1",
                        {vieja}),
            "2000-01-01 00:00:00");
  EXPECT_EQ(base_.texto("SELECT CAST(updated_at AS TEXT) FROM cashhea_session WHERE id = ?", {activa}), fechaHoraLocal(ahora_));
  EXPECT_EQ(estado(activa), "active");
  EXPECT_EQ(estado(aprobada), "approved");
  EXPECT_EQ(estado(sinID), "pending");
  EXPECT_EQ(estado(sinMonto), "pending");
}

// A session must not be closed while its instalments could not be settled:
// once "completed" it is never read again, and they would stay unpaid.
TEST_F(Poller, UnaCuotaQueNoSeGuardaDejaLaSesionParaElProximoCiclo) {
  base_.ejecutar("INSERT INTO fiscal_setting (`key`, value) VALUES ('cashhea_enabled', '1')");
  const auto vieja = sesion("s-vieja", "active", 20);
  cuota(vieja, 1, "pending");
  cuota(vieja, 2, "pending");
  base_.ejecutar(
      "CREATE TRIGGER cuota_bloqueada BEFORE UPDATE ON cashhea_installment WHEN NEW.installment_number = 2 "
      "BEGIN SELECT RAISE(ABORT, 'disco ocupado'); END");
  pollAllCasheaSessions(*s_);
  EXPECT_EQ(estado(vieja), "active");
  EXPECT_EQ(cuotas(vieja), "pending,pending");
  base_.ejecutar("DROP TRIGGER cuota_bloqueada");
  pollAllCasheaSessions(*s_);
  EXPECT_EQ(estado(vieja), "completed");
  EXPECT_EQ(cuotas(vieja), "paid,paid");
}

// The loop stops with the server: after its stop is requested and it is
// joined (what Close does before closing the pool), no run is left writing.
TEST_F(Poller, ElBucleSeDetieneAntesDeCerrarLaBase) {
  ::setenv("KOVRA2_CASHEA_CICLO_MS", "50", 1);
  base_.ejecutar("INSERT INTO fiscal_setting (`key`, value) VALUES ('cashhea_enabled', '1')");
  for (int i = 0; i < 30; ++i) sesion(fmt::format("s-{}", i), "pending", 1);
  StartCasheaStatusPoller(*s_);
  const auto limite = Sis::now() + 10s;
  while (base_.entero("SELECT COUNT(*) FROM cashhea_session WHERE status = 'active'") < 30 && Sis::now() < limite)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM cashhea_session WHERE status = 'active'"), 30);
  for (auto& b : s_->bucles) b->hilo.request_stop();
  for (auto& b : s_->bucles) b->hilo.join();
  s_->bucles.clear();
  ::unsetenv("KOVRA2_CASHEA_CICLO_MS");
  base_.ejecutar("UPDATE cashhea_session SET status = 'pending'");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(base_.entero("SELECT COUNT(*) FROM cashhea_session WHERE status = 'pending'"), 30);
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// Two deliveries of one new event racing: the loser's insert meets the
// unique index. It is answered as a duplicate, not as a failure, so the
// gateway stops retrying. The trigger stands in for the winner: it stores
// the same identifier just before the insert.
TEST(YummyWebhook, LaEntregaQuePierdeLaCarreraEsDuplicado) {
  test::BaseTemporal base;
  auto s = test::servidorDePrueba(base.db());
  s->config.YummyEnabled = true;
  s->config.YummyCallbackSecret = "secreto";
  const auto t = std::chrono::system_clock::from_time_t(1'800'000'000);
  s->reloj = [t] { return t; };
  registerYummyRoutes(*s);
  auto entregar = [&](const std::string& id, const std::string& cuerpo) {
    http::Request r("POST", "/webhooks/yummy", cuerpo);
    r.headers().set("X-Gateway-Event-Id", id);
    r.headers().set("X-Gateway-Signature",
                    fmt::format("t=1800000000,v1={}", firma("secreto", fmt::format("1800000000.{}", cuerpo))));
    http::ResponseRecorder w;
    s->mux.handler()(r, w);
    return test::Respuesta{w.status(), w.body()};
  };
  auto primera = entregar("ev-a", "{\"n\":1}");
  EXPECT_EQ(primera.status, 200);
  EXPECT_EQ(primera.json(), nlohmann::json({{"status", 1}}));
  base.ejecutar(
      "CREATE TRIGGER carrera BEFORE INSERT ON yummy_webhook_evento WHEN NEW.event_id = 'ev-b' AND NEW.huella IS NOT NULL "
      "BEGIN INSERT INTO yummy_webhook_evento (event_id, payload) VALUES ('ev-b', 'la otra entrega'); END");
  auto perdedora = entregar("ev-b", "{\"n\":2}");
  EXPECT_EQ(perdedora.status, 200) << perdedora.body;
  EXPECT_EQ(perdedora.json(), nlohmann::json({{"dedup", true}, {"status", 1}}));
}

}  // namespace
}  // namespace kovra::web

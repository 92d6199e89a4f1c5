#include "cmd/server/bandeja.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cmd/server/app.h"

namespace kovra::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tray whose items count what they did.
struct BandejaContada {
  int aperturas = 0;
  int paradas = 0;
  std::chrono::milliseconds ultimoLimite{0};
  bool pararFalla = false;
  bandeja b;
  BandejaContada() {
    b.abrir = [this] { ++aperturas; };
    b.detener = [this](std::chrono::milliseconds limite) -> Status {
      ++paradas;
      ultimoLimite = limite;
      if (pararFalla) return fail("el servidor no respondió");
      return {};
    };
  }
};

TEST(MenuBandeja, DetieneElServidorUnaSolaVezYTerminaConSalir) {
  using O = OpcionBandeja;
  struct Caso {
    const char* nombre;
    std::vector<O> opciones;
    int paradas, aperturas;
    int terminaEn;  // index of the option that ends the menu, -1 none
  };
  const Caso casos[] = {
      {"detener dos veces y salir", {O::Detener, O::Detener, O::Salir}, 1, 0, 2},
      {"salir sin detener deja la parada al apagado de consola", {O::Salir}, 0, 0, 0},
      {"abrir tras detener aún abre el navegador", {O::Detener, O::Abrir, O::Salir}, 1, 1, 2},
      {"abrir no termina", {O::Abrir, O::Abrir}, 0, 2, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ::unsetenv("KOVRA2_DETENIDO");
    BandejaContada t;
    int termino = -1;
    ::testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < c.opciones.size(); ++i) {
      if (atenderOpcion(t.b, c.opciones[i])) {
        termino = static_cast<int>(i);
        break;
      }
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(termino, c.terminaEn);
    EXPECT_EQ(t.paradas, c.paradas);
    EXPECT_EQ(t.aperturas, c.aperturas);
    EXPECT_EQ(t.b.detenido, c.paradas > 0);
    const char* env = std::getenv("KOVRA2_DETENIDO");
    if (c.paradas > 0) {
      EXPECT_EQ(t.ultimoLimite, 10s);
      EXPECT_STREQ(env, "1");
      EXPECT_EQ(out, "Servidor detenido. El icono sigue en la bandeja; elija Salir para quitarlo.\n");
    } else {
      EXPECT_EQ(env, nullptr);
    }
  }
}

TEST(MenuBandeja, UnaParadaFallidaSeRegistraYNoSeRepite) {
  BandejaContada t;
  t.pararFalla = true;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  detenerServidor(t.b);
  detenerServidor(t.b);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.paradas, 1);
  EXPECT_NE((out + err).find("detener: el servidor no respondió"), std::string::npos) << out << err;
}

struct Tuberia {
  int fd[2] = {-1, -1};
  Tuberia() { EXPECT_EQ(::pipe(fd), 0); }
  ~Tuberia() { cerrarEscritura(); if (fd[0] >= 0) ::close(fd[0]); }
  void escribir(std::string_view s) { ASSERT_EQ(::write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void cerrarEscritura() { if (fd[1] >= 0) ::close(fd[1]); fd[1] = -1; }
};

TEST(MenuBandeja, LeeLasOpcionesDeLaEntradaHastaSalir) {
  BandejaContada t;
  Tuberia entrada, aviso;
  // Blanks around a number count, other lines only show the menu again, a
  // line may arrive in fragments, and nothing after "3" is carried out.
  entrada.escribir(" 2 \nbasura\n\n1");
  entrada.escribir("\n2\n3\n1\n2\n");
  ::testing::internal::CaptureStdout();
  correrMenuBandeja(t.b, entrada.fd[0], aviso.fd[0]);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.paradas, 1);
  EXPECT_EQ(t.aperturas, 1);
  EXPECT_NE(out.find("2) Detener el servidor"), std::string::npos) << out;
}

TEST(MenuBandeja, AlCerrarseLaEntradaSigueSirviendoHastaUnaSenal) {
  BandejaContada t;
  Tuberia entrada, aviso;
  std::atomic<bool> termino{false};
  ::testing::internal::CaptureStdout();
  std::thread menu([&] {
    correrMenuBandeja(t.b, entrada.fd[0], aviso.fd[0]);
    termino = true;
  });
  entrada.escribir("2\n");
  entrada.cerrarEscritura();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(termino.load());
  aviso.escribir("x");
  menu.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(termino.load());
  EXPECT_EQ(t.paradas, 1);
  EXPECT_NE(out.find("La entrada se cerró"), std::string::npos) << out;
}

TEST(DireccionNavegador, UsaLoopbackCuandoElServidorEscuchaEnTodas) {
  struct Caso {
    const char* host;
    const char* esperado;
  };
  const Caso casos[] = {
      {"0.0.0.0", "http://127.0.0.1:8081"},
      {"::", "http://127.0.0.1:8081"},
      {"", "http://127.0.0.1:8081"},
      {"192.168.1.5", "http://192.168.1.5:8081"},
      {"127.0.0.1", "http://127.0.0.1:8081"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.host);
    configs::Config cfg;
    cfg.ServerHost = c.host;
    cfg.ServerPort = "8081";
    EXPECT_EQ(direccionNavegador(cfg), c.esperado);
  }
}

TEST(AbrirNavegador, LanzaXdgOpenConLaDireccionComoUnicoArgumento) {
  char plantilla[] = "/tmp/kovra2-bandeja-XXXXXX";
  ASSERT_NE(::mkdtemp(plantilla), nullptr);
  const fs::path raiz = plantilla;
  const fs::path registro = raiz / "xdg";
  {
    std::ofstream f(raiz / "xdg-open");
    f << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << registro.string() << ".tmp\"\n"
      << "mv \"" << registro.string() << ".tmp\" \"" << registro.string() << "\"\n";
  }
  ::chmod((raiz / "xdg-open").c_str(), 0755);
  std::string pathAntes = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (raiz.string() + ":" + pathAntes).c_str(), 1);

  erpApplication app;
  app.cfg.ServerHost = "0.0.0.0";
  app.cfg.ServerPort = "8080";
  abrirNavegador(app);
  ::setenv("PATH", pathAntes.c_str(), 1);
  for (int i = 0; i < 200 && !fs::exists(registro); ++i) std::this_thread::sleep_for(25ms);
  std::ifstream f(registro);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "1|http://127.0.0.1:8080");
  std::error_code ec;
  fs::remove_all(raiz, ec);
}

}  // namespace
}  // namespace kovra::app

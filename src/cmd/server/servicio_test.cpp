#include "cmd/server/servicio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kovra::app {
namespace {

namespace fs = std::filesystem;

std::string leerArchivo(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lineas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

TEST(TraducirAccionServicio, AceptaLasCincoAccionesSinImportarBlancosNiMayusculas) {
  struct Caso {
    const char* accion;
    std::optional<VerboServicio> verbo;
  };
  const Caso casos[] = {
      {"instalar", VerboServicio::Instalar},
      {"  INSTALAR \t", VerboServicio::Instalar},
      {"Desinstalar", VerboServicio::Desinstalar},
      {"iniciar", VerboServicio::Iniciar},
      {"detener\n", VerboServicio::Detener},
      {"reiniciar", VerboServicio::Reiniciar},
      {"borrar", std::nullopt},
      {"", std::nullopt},
      {"instalarr", std::nullopt},
      {"in stalar", std::nullopt},
      {"start", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(quote(c.accion));
    EXPECT_EQ(traducirAccionServicio(c.accion), c.verbo);
  }
}

TEST(PareceServicioSystemd, ExigeInvocacionYQueSystemdSeaElPadreONosNombre) {
  struct Caso {
    const char* nombre;
    const char* invocationId;
    const char* execPid;
    pid_t pid, ppid;
    bool esperado;
  };
  const Caso casos[] = {
      {"servicio del sistema", "abc123", nullptr, 500, 1, true},
      {"servicio con SYSTEMD_EXEC_PID propio", "abc123", "500", 500, 77, true},
      {"terminal dentro de una unidad", "abc123", "42", 500, 77, false},
      {"terminal sin SYSTEMD_EXEC_PID", "abc123", nullptr, 500, 77, false},
      {"sin INVOCATION_ID aunque el padre sea 1", nullptr, "500", 500, 1, false},
      {"INVOCATION_ID vacío", "", nullptr, 500, 1, false},
      {"SYSTEMD_EXEC_PID con basura", "abc123", "500x", 500, 77, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(pareceServicioSystemd(c.invocationId, c.execPid, c.pid, c.ppid), c.esperado);
  }
}

DefinicionServicio definicion(std::string exe, std::string carpeta) {
  DefinicionServicio d;
  d.nombre = "Kovra2";
  d.descripcion = "ERP fiscal para PYMEs venezolanas (SQLite embebido, edición de escritorio).";
  d.ejecutable = std::move(exe);
  d.carpeta = std::move(carpeta);
  d.carpetaUnidades = "/tmp";
  return d;
}

TEST(UnidadSystemd, ArrancaElEjecutableEnSuCarpetaYReiniciaTrasUnFallo) {
  auto texto = unidadSystemd(definicion("/opt/kovra2/kovra2", "/opt/kovra2"));
  ASSERT_TRUE(texto) << texto.error().message();
  auto l = lineas(*texto);
  for (const char* esperada :
       {"Description=ERP fiscal para PYMEs venezolanas (SQLite embebido, edición de escritorio).",
        "ExecStart=\"/opt/kovra2/kovra2\"", "WorkingDirectory=/opt/kovra2", "Restart=on-failure",
        "RestartSec=5", "StartLimitIntervalSec=60", "WantedBy=multi-user.target"}) {
    SCOPED_TRACE(esperada);
    EXPECT_NE(std::find(l.begin(), l.end(), esperada), l.end()) << *texto;
  }
}

TEST(UnidadSystemd, EscribeLasRutasRarasSinQueCambienDeSentido) {
  // '%' would be a specifier: written twice. Blanks and '$' stay as they are
  // inside the quoted program name.
  auto texto = unidadSystemd(definicion("/opt/a 100%$x/kovra2", "/opt/a 100%$x"));
  ASSERT_TRUE(texto) << texto.error().message();
  auto l = lineas(*texto);
  EXPECT_NE(std::find(l.begin(), l.end(), R"(ExecStart="/opt/a 100%%$x/kovra2")"), l.end()) << *texto;
  EXPECT_NE(std::find(l.begin(), l.end(), R"(WorkingDirectory=/opt/a 100%%$x)"), l.end()) << *texto;

  // A newline would add directives of its own to a unit run as root; quotes
  // and backslashes systemd refuses in a program name; a trailing blank
  // would be cut from the folder.
  for (const char* carpeta : {"/opt/x\nExecStartPre=/bin/sh", "/opt/a\"b", "/opt/a'b", "/opt/a\\b", "/opt/ab "}) {
    SCOPED_TRACE(quote(carpeta));
    auto malo = unidadSystemd(definicion(std::string(carpeta) + "/kovra2", carpeta));
    ASSERT_FALSE(malo);
    EXPECT_NE(malo.error().message().find("no se puede escribir en una unidad de systemd"), std::string::npos);
  }
}

// A temporary folder with a fake systemctl first on PATH that records each
// call (one line of arguments) and fails when its first argument equals
// $FALLA_SYSTEMCTL, and a unit folder of its own.
class ServicioConSystemctlFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/kovra2-servicio-XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    raiz_ = plantilla;
    fs::create_directories(raiz_ / "bin");
    fs::create_directories(raiz_ / "unidades");
    const fs::path script = raiz_ / "bin" / "systemctl";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"$*\" >> \"" << (raiz_ / "llamadas").string() << "\"\n"
                             "if [ -n \"$FALLA_SYSTEMCTL\" ] && [ \"$1\" = \"$FALLA_SYSTEMCTL\" ]; then\n"
                             "  echo \"Failed to $1 unit: Access denied\" >&2; exit 1\n"
                             "fi\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    pathAntes_ = path ? path : "";
    ::setenv("PATH", ((raiz_ / "bin").string() + ":" + pathAntes_).c_str(), 1);
    ::setenv("KOVRA2_SYSTEMD_UNIT_DIR", (raiz_ / "unidades").c_str(), 1);
    ::unsetenv("FALLA_SYSTEMCTL");
  }
  void TearDown() override {
    ::setenv("PATH", pathAntes_.c_str(), 1);
    ::unsetenv("KOVRA2_SYSTEMD_UNIT_DIR");
    ::unsetenv("FALLA_SYSTEMCTL");
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }
  fs::path unidad() const { return raiz_ / "unidades" / "Kovra2.service"; }
  void instalarUnidadPrevia() const { std::ofstream(unidad()) << "[Unit]\n"; }
  std::vector<std::string> llamadas() const { return lineas(leerArchivo(raiz_ / "llamadas")); }

  struct Salida {
    int estado;
    std::string out, err;
  };
  Salida ejecutar(std::string_view accion) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int estado = ejecutarComandoServicio(accion);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {estado, out, err};
  }

  fs::path raiz_;
  std::string pathAntes_;
};

TEST_F(ServicioConSystemctlFalso, CadaAccionLlamaASystemctlComoCorrespondeYTerminaConSuEstado) {
  using V = std::vector<std::string>;
  struct Caso {
    const char* accion;
    bool instalado;
    V llamadas;
    int estado;
    const char* salida;  // standard output when it succeeded
    bool unidadDespues;
  };
  const Caso casos[] = {
      {"instalar", false, V{"daemon-reload", "enable Kovra2.service"}, 0, "Servicio instalar: Kovra2\n", true},
      {"  INSTALAR ", false, V{"daemon-reload", "enable Kovra2.service"}, 0, "Servicio instalar: Kovra2\n", true},
      {"instalar", true, V{}, 1, "", true},  // already installed: refused
      {"desinstalar", true, V{"disable --now Kovra2.service", "daemon-reload"}, 0,
       "Servicio desinstalar: Kovra2\n", false},
      {"desinstalar", false, V{}, 0, "Servicio desinstalar: Kovra2\n", false},
      {"iniciar", true, V{"start Kovra2.service"}, 0, "Servicio iniciar: Kovra2\n", true},
      {"detener", true, V{"stop Kovra2.service"}, 0, "Servicio detener: Kovra2\n", true},
      {"detener", false, V{}, 0, "Servicio detener: Kovra2\n", false},
      {"Reiniciar", true, V{"restart Kovra2.service"}, 0, "Servicio reiniciar: Kovra2\n", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} instalado={}", quote(c.accion), c.instalado));
    fs::remove(unidad());
    fs::remove(raiz_ / "llamadas");
    if (c.instalado) instalarUnidadPrevia();
    Salida s = ejecutar(c.accion);
    EXPECT_EQ(s.estado, c.estado) << s.err;
    EXPECT_EQ(llamadas(), c.llamadas);
    EXPECT_EQ(s.out, c.salida);
    EXPECT_EQ(fs::exists(unidad()), c.unidadDespues);
    if (c.estado == 1) {
      EXPECT_NE(s.err.find("ya está instalado"), std::string::npos) << s.err;
    }
  }
}

TEST_F(ServicioConSystemctlFalso, InstalarEscribeLaUnidadDeEsteEjecutable) {
  ASSERT_EQ(ejecutar("instalar").estado, 0);
  auto exe = rutaEjecutable();
  ASSERT_TRUE(exe);
  auto texto = leerArchivo(unidad());
  EXPECT_NE(texto.find(fmt::format("ExecStart=\"{}\"\n", *exe)), std::string::npos) << texto;
  EXPECT_NE(texto.find(fmt::format("WorkingDirectory={}\n", fs::path(*exe).parent_path().string())),
            std::string::npos)
      << texto;
  struct stat st {};
  ASSERT_EQ(::stat(unidad().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServicioConSystemctlFalso, UnaNegativaDeSystemdTerminaConUnoYSuTexto) {
  struct Caso {
    const char* accion;
    const char* falla;
    std::vector<std::string> llamadas;
    bool unidadDespues;
  };
  const Caso casos[] = {
      // The unit written before the refusal is taken back: nothing half installed.
      {"instalar", "enable", {"daemon-reload", "enable Kovra2.service", "daemon-reload"}, false},
      {"iniciar", "start", {"start Kovra2.service"}, true},
      {"detener", "stop", {"stop Kovra2.service"}, true},
      // A service that could not be stopped keeps its unit.
      {"desinstalar", "disable", {"disable --now Kovra2.service"}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.accion);
    fs::remove(raiz_ / "llamadas");
    fs::remove(unidad());
    if (std::string_view(c.accion) != "instalar") instalarUnidadPrevia();
    ::setenv("FALLA_SYSTEMCTL", c.falla, 1);
    Salida s = ejecutar(c.accion);
    EXPECT_EQ(s.estado, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_NE(s.err.find(fmt::format("Failed to {} unit: Access denied", c.falla)), std::string::npos) << s.err;
    EXPECT_EQ(llamadas(), c.llamadas);
    EXPECT_EQ(fs::exists(unidad()), c.unidadDespues);
  }
}

TEST_F(ServicioConSystemctlFalso, SinSystemctlEnElPathTerminaConUno) {
  ::setenv("PATH", (raiz_ / "unidades").c_str(), 1);
  Salida s = ejecutar("iniciar");
  EXPECT_EQ(s.estado, 1);
  EXPECT_NE(s.err.find("no se pudo ejecutar systemctl"), std::string::npos) << s.err;
}

TEST_F(ServicioConSystemctlFalso, UnaAccionDesconocidaTerminaConDosYLaAyuda) {
  Salida s = ejecutar(" Borrar ");
  EXPECT_EQ(s.estado, 2);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err,
            "acción desconocida: \" Borrar \"\n"
            "Uso: Kovra2.exe --servicio instalar|desinstalar|iniciar|detener|reiniciar\n");
  EXPECT_TRUE(llamadas().empty());
}

TEST_F(ServicioConSystemctlFalso, SystemdAceptaLaUnidadInstalada) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze no está instalado (paquete Debian systemd); no se verifica la unidad";
  ASSERT_EQ(ejecutar("instalar").estado, 0);
  auto r = ejecutarYEsperar({"systemd-analyze", "verify", unidad().string()});
  ASSERT_TRUE(r) << r.error().message();
  if (r->errores.find("Failed to initialize") != std::string::npos ||
      r->errores.find("System has not been booted with systemd") != std::string::npos)
    GTEST_SKIP() << "systemd-analyze verify no puede correr en este contenedor: " << r->errores;
  EXPECT_EQ(r->estado, 0) << r->errores;
  EXPECT_EQ(r->errores.find(unidad().filename().string() + ":"), std::string::npos) << r->errores;
}

}  // namespace
}  // namespace kovra::app

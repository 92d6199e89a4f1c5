#include "cmd/server/servicio.h"

// The service host on systemd. The service is one system unit,
// <unit folder>/Kovra2.service, that starts this executable without
// arguments in its own folder, restarts it 5 s after a failure and is
// enabled for multi-user.target so it comes up at boot. Every call to
// systemctl goes through an argument vector, never a shell.
//
// "Installed" means our unit file exists: it is the only trace `instalar`
// leaves besides the enable links, and it is what stop and uninstall ask
// before they send anything.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmd/server/app.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

extern char** environ;

namespace kovra::app {
namespace {

constexpr const char* kNombreServicio = "Kovra2";
constexpr const char* kDescripcionServicio =
    "ERP fiscal para PYMEs venezolanas (SQLite embebido, edición de escritorio).";
constexpr const char* kCarpetaUnidades = "/etc/systemd/system";
// What a failing child may tell us; the rest of its standard error is read
// and dropped so it never blocks on a full pipe.
constexpr std::size_t kMaxErrores = 64 * 1024;

std::string recortar(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string unir(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// A path goes into the unit as one line: a newline would start a directive
// of its own in a file systemd runs as root, and trailing blanks would be cut.
// systemd itself refuses quotes and backslashes in the name of the program
// it starts, so such a folder is refused here, before anything is written.
bool rutaAptaParaUnidad(std::string_view ruta) {
  for (unsigned char c : ruta)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '\'') return false;
  return !ruta.empty() && ruta.back() != ' ';
}

// '%' starts a specifier; written twice it stands for itself. The program's
// name is quoted so that blanks stay inside it ('$' needs nothing there:
// variables are expanded in the arguments only).
std::string escaparEspecificadores(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

bool unidadInstalada(const DefinicionServicio& def) {
  struct stat st {};
  return ::lstat(def.rutaUnidad().c_str(), &st) == 0;
}

Status systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  auto r = ejecutarYEsperar(args);
  if (!r) return std::unexpected(r.error());
  if (r->estado == 0) return {};
  std::string texto = recortar(r->errores);
  if (texto.empty()) return failf("{} terminó con estado {}", unir(args), r->estado);
  return failf("{}: {}", unir(args), texto);
}

Status escribirUnidad(const DefinicionServicio& def, const std::string& texto) {
  const std::string destino = def.rutaUnidad();
  const std::string temporal = fmt::format("{}.tmp-{}", destino, ::getpid());
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    f << texto;
    f.close();
    if (f.fail()) {
      std::error_code ec;
      std::filesystem::remove(temporal, ec);
      return failf("no se pudo escribir {}: {}", temporal, std::strerror(errno));
    }
  }
  ::chmod(temporal.c_str(), 0644);
  if (::rename(temporal.c_str(), destino.c_str()) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(temporal, ec);
    return failf("no se pudo escribir {}: {}", destino, std::strerror(err));
  }
  return {};
}

Status quitarUnidad(const DefinicionServicio& def) {
  if (::unlink(def.rutaUnidad().c_str()) != 0 && errno != ENOENT)
    return failf("no se pudo borrar {}: {}", def.rutaUnidad(), std::strerror(errno));
  return {};
}

// Install leaves nothing behind when a step fails: the unit is removed again
// and systemd reloaded, so a retry starts from "not installed".
Status instalar(const DefinicionServicio& def) {
  if (unidadInstalada(def))
    return failf("el servicio {} ya está instalado ({})", def.nombre, def.rutaUnidad());
  ASSIGN_OR_RETURN(std::string texto, unidadSystemd(def));
  TRY_VOID(escribirUnidad(def, texto));
  Status r = systemctl({"daemon-reload"});
  if (r) r = systemctl({"enable", def.nombre + ".service"});
  if (!r) {
    (void)quitarUnidad(def);
    (void)systemctl({"daemon-reload"});
  }
  return r;
}

// Uninstall stops the service too: a unit whose file is gone would otherwise
// keep running with nothing left to stop it by name after the next reload.
Status desinstalar(const DefinicionServicio& def) {
  TRY_VOID(systemctl({"disable", "--now", def.nombre + ".service"}));
  TRY_VOID(quitarUnidad(def));
  return systemctl({"daemon-reload"});
}

void cambiarACarpetaEjecutable() {
  auto exe = rutaEjecutable();
  if (!exe) {
    KLOG("servicio: no se pudo ubicar el ejecutable ({}); se mantiene la carpeta de trabajo",
         exe.error());
    return;
  }
  std::string carpeta = std::filesystem::path(*exe).parent_path().string();
  if (::chdir(carpeta.c_str()) != 0)
    KLOG("servicio: no se pudo cambiar a {} ({})", carpeta, std::strerror(errno));
}

int estadoDeSalida(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

pid_t esperarHijo(pid_t pid, int* status) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Children start with the default signal dispositions and nothing blocked,
// whatever the server's threads have set for themselves.
void prepararAtributos(posix_spawnattr_t* attr, short extra) {
  posix_spawnattr_init(attr);
  sigset_t vacio, porDefecto;
  sigemptyset(&vacio);
  sigemptyset(&porDefecto);
  sigaddset(&porDefecto, SIGINT);
  sigaddset(&porDefecto, SIGTERM);
  sigaddset(&porDefecto, SIGPIPE);
  sigaddset(&porDefecto, SIGHUP);
  posix_spawnattr_setsigmask(attr, &vacio);
  posix_spawnattr_setsigdefault(attr, &porDefecto);
  posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra));
}

std::vector<char*> argumentos(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// ---- AvisoDeSenal: a self-pipe written from the signal handler ----

std::atomic<int> gFdEscrituraAviso{-1};

extern "C" void anotarSenal(int) {
  int saved = errno;
  int fd = gFdEscrituraAviso.load();
  if (fd >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

std::optional<VerboServicio> traducirAccionServicio(std::string_view accion) {
  std::string a = lowerAscii(trimView(accion));
  if (a == "instalar") return VerboServicio::Instalar;
  if (a == "desinstalar") return VerboServicio::Desinstalar;
  if (a == "iniciar") return VerboServicio::Iniciar;
  if (a == "detener") return VerboServicio::Detener;
  if (a == "reiniciar") return VerboServicio::Reiniciar;
  return std::nullopt;
}

Result<std::string> rutaEjecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);
  return p.string();
}

Result<DefinicionServicio> nuevaServicioERP() {
  ASSIGN_OR_RETURN(std::string exe, rutaEjecutable());
  DefinicionServicio def;
  def.nombre = kNombreServicio;
  def.descripcion = kDescripcionServicio;
  def.ejecutable = exe;
  def.carpeta = std::filesystem::path(exe).parent_path().string();
  const char* dir = std::getenv("KOVRA2_SYSTEMD_UNIT_DIR");
  def.carpetaUnidades = (dir && *dir) ? dir : kCarpetaUnidades;
  return def;
}

Result<std::string> unidadSystemd(const DefinicionServicio& def) {
  for (const std::string* ruta : {&def.ejecutable, &def.carpeta}) {
    if (!rutaAptaParaUnidad(*ruta))
      return failf("la ruta {} no se puede escribir en una unidad de systemd (comillas, barra invertida o caracteres de control)",
                   quote(*ruta));
  }
  // Restart 5 s after a failure; StartLimitIntervalSec forgets the failures
  // counted towards systemd's start limit after 60 s.
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network.target\n"
      "StartLimitIntervalSec=60\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=\"{}\"\n"
      "WorkingDirectory={}\n"
      "Restart=on-failure\n"
      "RestartSec=5\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      escaparEspecificadores(def.descripcion), escaparEspecificadores(def.ejecutable),
      escaparEspecificadores(def.carpeta));
}

Status controlServicio(const DefinicionServicio& def, VerboServicio verbo) {
  const std::string unidad = def.nombre + ".service";
  switch (verbo) {
    case VerboServicio::Instalar:
      return instalar(def);
    case VerboServicio::Desinstalar:
      if (!unidadInstalada(def)) return {};
      return desinstalar(def);
    case VerboServicio::Iniciar:
      return systemctl({"start", unidad});
    case VerboServicio::Detener:
      if (!unidadInstalada(def)) return {};
      return systemctl({"stop", unidad});
    case VerboServicio::Reiniciar:
      return systemctl({"restart", unidad});
  }
  return fail("verbo de servicio desconocido");
}

int ejecutarComandoServicio(std::string_view accion) {
  auto verbo = traducirAccionServicio(accion);
  if (!verbo) {
    std::fputs(fmt::format("acción desconocida: {}\n", quote(accion)).c_str(), stderr);
    std::fputs("Uso: Kovra2.exe --servicio instalar|desinstalar|iniciar|detener|reiniciar\n", stderr);
    std::fflush(stderr);
    return 2;
  }
  auto def = nuevaServicioERP();
  if (!def) {
    KLOG("servicio: {}", def.error());
    return 1;
  }
  if (auto r = controlServicio(*def, *verbo); !r) {
    KLOG("{}", r.error());
    return 1;
  }
  fmt::print("Servicio {}: {}\n", lowerAscii(trimView(accion)), def->nombre);
  std::fflush(stdout);
  return 0;
}

bool pareceServicioSystemd(const char* invocationId, const char* execPid, pid_t pid, pid_t ppid) {
  if (!invocationId || !*invocationId) return false;
  if (ppid == 1) return true;
  if (!execPid || !*execPid) return false;
  const EnteroInicial v = enteroInicial(execPid);
  return execPid[v.fin] == '\0' && v.valor == static_cast<std::int64_t>(pid);
}

bool iniciadoPorGestorDeServicios() {
  return pareceServicioSystemd(std::getenv("INVOCATION_ID"), std::getenv("SYSTEMD_EXEC_PID"),
                               ::getpid(), ::getppid());
}

void fijarCarpetaBaseServicio() {
  if (iniciadoPorGestorDeServicios()) cambiarACarpetaEjecutable();
}

int correrComoServicio() {
  // Installed before any thread exists, so a SIGTERM that arrives while the
  // database is still being prepared is kept and honoured right after start.
  AvisoDeSenal aviso;
  if (aviso.fd() < 0) {
    KLOG("servicio: no se pudo preparar la espera de señales: {}", std::strerror(errno));
    return 1;
  }
  auto prep = prepararAplicacion("", false);
  if (!prep) {
    logger::Close();
    KLOG("servicio: {}", prep.error());
    return 1;
  }
  erpApplication& app = **prep;
  if (auto st = app.Start(); !st) {
    // Nothing listens, but the database and the journals were opened: close
    // them before the process ends.
    (void)app.Stop(std::chrono::seconds(1));
    logger::Close();
    KLOG("servicio: no se pudo escuchar en {}:{}: {}", app.cfg.ServerHost, app.cfg.ServerPort,
         st.error());
    return 1;
  }
  permitirRestaurarDesdeLaPagina(app);
  anunciarArranque(app);
  aviso.esperar();
  Status st = app.Stop(std::chrono::seconds(20));
  restaurarSiSePidio(app);
  logger::Close();
  if (!st) {
    KLOG("servicio: {}", st.error());
    return 1;
  }
  return 0;
}

Result<SalidaProceso> ejecutarYEsperar(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no hay programa que ejecutar");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0)
    return failf("no se pudo ejecutar {}: {}", argv[0], std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  prepararAtributos(&attr, 0);
  auto args = argumentos(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    return failf("no se pudo ejecutar {}: {}", argv[0], std::strerror(rc));
  }
  SalidaProceso out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.errores.size() < kMaxErrores)
      out.errores.append(buf, std::min(static_cast<std::size_t>(n), kMaxErrores - out.errores.size()));
  }
  ::close(p[0]);
  int status = 0;
  if (esperarHijo(pid, &status) < 0)
    return failf("no se pudo esperar a {}: {}", argv[0], std::strerror(errno));
  out.estado = estadoDeSalida(status);
  return out;
}

Status lanzarSinEsperar(const std::vector<std::string>& argv, std::string contexto) {
  if (argv.empty()) return fail("no hay programa que ejecutar");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  // A session of its own: a Ctrl+C at our terminal must not reach the
  // browser it starts.
  prepararAtributos(&attr, POSIX_SPAWN_SETSID);
  auto args = argumentos(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failf("no se pudo ejecutar {}: {}", argv[0], std::strerror(rc));
  std::thread([pid, programa = argv[0], contexto = std::move(contexto)] {
    int status = 0;
    if (esperarHijo(pid, &status) < 0) return;
    int estado = estadoDeSalida(status);
    if (estado != 0) KLOG("{}: {} terminó con estado {}", contexto, programa, estado);
  }).detach();
  return {};
}

struct AvisoDeSenal::Estado {
  int lectura = -1;
  int escritura = -1;
  struct sigaction antesInt {};
  struct sigaction antesTerm {};
  sigset_t mascaraAntes{};
};

AvisoDeSenal::AvisoDeSenal() : e_(new Estado) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
  e_->lectura = p[0];
  e_->escritura = p[1];
  gFdEscrituraAviso.store(p[1]);
  struct sigaction sa {};
  sa.sa_handler = anotarSenal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &e_->antesInt);
  ::sigaction(SIGTERM, &sa, &e_->antesTerm);
  // If the process blocked them for a waiting thread, this thread takes them.
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &s, &e_->mascaraAntes);
}

AvisoDeSenal::~AvisoDeSenal() {
  if (e_->lectura >= 0) {
    ::pthread_sigmask(SIG_SETMASK, &e_->mascaraAntes, nullptr);
    ::sigaction(SIGINT, &e_->antesInt, nullptr);
    ::sigaction(SIGTERM, &e_->antesTerm, nullptr);
    gFdEscrituraAviso.store(-1);
    ::close(e_->lectura);
    ::close(e_->escritura);
  }
  delete e_;
}

int AvisoDeSenal::fd() const { return e_->lectura; }

void AvisoDeSenal::esperar() const {
  pollfd pfd{e_->lectura, POLLIN, 0};
  while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace kovra::app

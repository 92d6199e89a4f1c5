// Add-on children and their supervision. States of an add-on:
//   ""            loaded, never launched;
//   "activo"      the child answered /healthz: requests are forwarded to it;
//   "caído"       a launch failed or two probes in a row were missed; a
//                 retry time is planned (5 s doubling, at most 300 s);
//   "sin binario" no executable in its folder; never retried by the cycle;
//   "detenido"    its module is switched off; no child runs.
// A child runs in a process group of its own and dies with the server
// (parent-death signal), is killed as a group, and is always reaped.
#include "services/addons/host.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lib/core/text.h"
#include "services/addons/aislamiento.h"
#include "lib/httpclient/httpclient.h"
#include "lib/logger/logger.h"

extern char** environ;

namespace kovra::addons {

namespace fs = std::filesystem;

void Hijo::matar() {
  std::lock_guard g(mu);
  if (!terminado && pid > 0) ::kill(-pid, SIGKILL);
}

std::chrono::seconds pausaReintento(int fallas) {
  const int corrimiento = std::min(std::max(fallas - 2, 0), 9);
  return std::min(std::chrono::seconds(5LL << corrimiento), std::chrono::seconds(300));
}

std::string tokenEfimero() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  return hexLower(b, sizeof b);
}

Result<int> reservarPuerto() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failf("socket: {}", std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    const int e = errno;
    ::close(fd);
    return failf("bind: {}", std::strerror(e));
  }
  ::close(fd);
  return static_cast<int>(ntohs(a.sin_port));
}

namespace {

bool saludOK(int puerto, std::chrono::milliseconds limite) {
  httpclient::Opciones o;
  o.limite = limite;
  o.limiteConexion = limite;
  o.httpLoopback = true;
  o.maxRedirecciones = 0;
  o.maxRespuesta = 64 * 1024;
  o.cortarRespuesta = true;
  auto r = httpclient::get(fmt::format("http://127.0.0.1:{}/healthz", puerto), {}, o);
  return r && r->status == 200;
}

}  // namespace

bool esperarSalud(int puerto, std::chrono::milliseconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (saludOK(puerto, std::chrono::milliseconds(2000))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

std::vector<std::string> entornoBase() {
  // What a program needs to find its tools, its locale and its time zone;
  // the server's own settings and secrets never reach an add-on.
  static constexpr const char* kPermitidas[] = {"PATH", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR",
                                                "USER", "LOGNAME"};
  std::vector<std::string> out;
  for (const char* n : kPermitidas)
    if (const char* v = std::getenv(n)) out.push_back(std::string(n) + "=" + v);
  return out;
}

// ---------------------------------------------------------------- launch

void Host::lanzarOReanudar(const std::shared_ptr<Proc>& p) {
  // 1. Outside the lock: a database read.
  if (!activoEnBD(p->manifiesto.id)) {
    detener(p);
    return;
  }
  std::lock_guard g(mu_);
  lanzarBajoCandado(p);
}

void Host::programarReintento(Proc& p) {
  p.fallasSalud = std::max(p.fallasSalud + 1, 2);
  p.proximoIntento = ahoraDe() + pausaReintento(p.fallasSalud);
}

// The read grant: the add-on never gets the database file (it would read
// every table of the company); it gets the address of the core's read door,
// which answers only for the tables it declared and may read. A declared
// table that stays in the core is left out, with the reason on the panel.
std::vector<std::string> Host::resolverLectura(Proc& p) {
  const auto& m = p.manifiesto;
  if (!m.dbRead || m.dbRead->empty()) return {};
  if (entorno_.rutaBD.empty() || entorno_.puertoNucleo.empty()) {
    p.lecturaOK = false;
    p.lecturaAviso = "la lectura granular no se concedió: sin configuración en este arranque";
    KLOG("AVISO addons: {}: {}", m.id, p.lecturaAviso);
    return {};
  }
  std::vector<std::string> vedadas;
  for (const auto& t : *m.dbRead)
    if (std::string motivo = motivoTablaVedada(t); !motivo.empty()) vedadas.push_back(std::move(motivo));
  const std::size_t concedidas = tablasDeLectura(m).size();
  p.lecturaAviso.clear();
  for (const auto& v : vedadas) p.lecturaAviso += (p.lecturaAviso.empty() ? "" : "; ") + v;
  if (!vedadas.empty()) KLOG("AVISO addons: {}: lectura sin {} tabla(s): {}", m.id, vedadas.size(), p.lecturaAviso);
  p.lecturaOK = concedidas > 0;
  if (!p.lecturaOK) return {};
  KLOG("addons: {}: lectura granular concedida ({} tablas), por la puerta de lectura del núcleo", m.id, concedidas);
  return {fmt::format("ERP_DB_READ_URL=http://127.0.0.1:{}/__addon/{}/lectura", entorno_.puertoNucleo, m.id)};
}

void Host::lanzarBajoCandado(const std::shared_ptr<Proc>& pp) {
  Proc& p = *pp;
  const std::string& id = p.manifiesto.id;
  // Never two children of one add-on.
  matarHijo(p);
  p.proximoIntento = {};
  p.binario = p.buscarBinario();
  if (p.binario.empty()) {
    p.estado = "sin binario";
    p.ultimoError = fmt::format("no hay binario compilado en {} (se busca erp-addon-{} con o sin .exe)", quote(p.dir), id);
    KLOG("addons: {}: {}", id, p.ultimoError);
    return;
  }
  auto caer = [&](std::string error) {
    p.estado = "caído";
    p.ultimoError = std::move(error);
    programarReintento(p);
    KLOG("AVISO addons: {}: {}", id, p.ultimoError);
  };
  // A loopback port.
  auto puerto = reservarPuerto();
  if (!puerto) return caer("no se pudo reservar un puerto loopback: " + puerto.error().message());
  const std::string token = tokenEfimero();
  std::vector<std::string> env = entornoBase();
  env.push_back("ERP_ADDON_TOKEN=" + token);
  env.push_back("ERP_ADDON_PORT=" + std::to_string(*puerto));
  if (!entorno_.puertoNucleo.empty()) env.push_back("ERP_CORE_URL=http://127.0.0.1:" + entorno_.puertoNucleo);
  for (auto& e : resolverLectura(p)) env.push_back(std::move(e));
  // Launch it.
  auto st = lanzar ? lanzar(pp, p.binario, env) : lanzarReal(pp, p.binario, env);
  if (!st) return caer("no se pudo lanzar el proceso: " + st.error().message());
  // It must answer its health check.
  if (!esperarSalud(*puerto, graciaSalud)) {
    matarHijo(p);
    return caer("el addon no respondió /healthz en el plazo de gracia");
  }
  p.token = token;
  p.puerto = *puerto;
  p.estado = "activo";
  p.fallasSalud = 0;
  p.ultimoError.clear();
  p.proximoIntento = {};
  KLOG("addons: {} {} activo (ruta {}, 127.0.0.1:{})", id, p.manifiesto.version, p.manifiesto.rutas().front(), *puerto);
}

Status Host::lanzarReal(const std::shared_ptr<Proc>& pp, const std::string& binario,
                        const std::vector<std::string>& env) {
  Proc& p = *pp;
  // Absolute paths.
  std::error_code ec;
  const std::string exe = fs::absolute(binario, ec).string();
  if (ec) return failf("no se pudo resolver {}: {}", quote(binario), ec.message());
  const std::string dir = fs::absolute(p.dir, ec).string();
  if (ec) return failf("no se pudo resolver {}: {}", quote(p.dir), ec.message());
  // The output pipe and the null input.
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return failf("pipe: {}", std::strerror(errno));
  const int nulo = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nulo < 0) {
    const int e = errno;
    ::close(tubo[0]);
    ::close(tubo[1]);
    return failf("open /dev/null: {}", std::strerror(e));
  }
  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls run.
  const Aislamiento aisl =
      prepararAislamiento(entorno_.rutaBD.empty() ? std::string() : fs::path(entorno_.rutaBD).parent_path().string(),
                          dir, exe);
  p.aislamiento = aisl.descripcion;
  std::vector<std::string> envAisl = env;
  if (aisl.activo) {
    // Its home and temporary folder are its own /tmp; it is its user.
    std::erase_if(envAisl, [](const std::string& e) {
      return e.starts_with("HOME=") || e.starts_with("TMPDIR=") || e.starts_with("USER=") || e.starts_with("LOGNAME=");
    });
    envAisl.push_back("HOME=/tmp");
    envAisl.push_back("USER=" + aisl.usuario);
    envAisl.push_back("LOGNAME=" + aisl.usuario);
  }
  const std::string programa = aisl.activo ? aisl.programa : exe;
  std::vector<char*> envp;
  for (const auto& e : envAisl) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(programa.c_str()), nullptr};
  const pid_t padre = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // The signal follows the thread that forked: launches run on the
    // start-up thread, the request workers and the supervision loop, all of
    // which live until the server stops (and Close kills the children then).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != padre) ::_exit(127);
    ::dup2(nulo, 0);
    ::dup2(tubo[1], 1);
    ::dup2(tubo[1], 2);
    if (!aislarHijo(aisl)) {
      static constexpr char kFallo[] = "no se pudo aislar el proceso del addon de la carpeta de datos\n";
      (void)!::write(2, kFallo, sizeof kFallo - 1);
      ::_exit(126);
    }
    if (!aisl.activo && ::chdir(dir.c_str()) != 0) ::_exit(127);
    sigset_t vacio;
    sigemptyset(&vacio);
    ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
    ::execve(programa.c_str(), argv, envp.data());
    ::_exit(127);
  }
  const int errFork = errno;
  // The parent's side.
  ::close(tubo[1]);
  ::close(nulo);
  if (pid < 0) {
    ::close(tubo[0]);
    return failf("fork: {}", std::strerror(errFork));
  }
  ::setpgid(pid, pid);  // also from this side, so a kill never misses the group
  auto hijo = std::make_shared<Hijo>();
  hijo->pid = pid;
  // The child's lines go to the server's standard error; a flood is cut
  // to short lines and never fills memory. The last one is kept.
  std::thread([fd = tubo[0], id = p.manifiesto.id, hijo] {
    const auto guardar = [&hijo](const std::string& l) {
      if (l.empty()) return;
      std::lock_guard g(hijo->mu);
      hijo->ultimaSalida = l.substr(0, 500);
    };
    std::string linea;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n' || linea.size() >= 2048) {
          const std::string out = "[addon:" + id + "] " + linea + "\n";
          (void)!::write(2, out.data(), out.size());
          guardar(linea);
          linea.clear();
          if (buf[i] == '\n') continue;
        }
        linea.push_back(buf[i]);
      }
    }
    if (!linea.empty()) {
      const std::string out = "[addon:" + id + "] " + linea + "\n";
      (void)!::write(2, out.data(), out.size());
      guardar(linea);
    }
    ::close(fd);
  }).detach();
  // The reaper: waits for the exit without reaping, marks the child ended
  // under its lock (so no kill can reach a reused pid), then reaps it.
  std::thread([hijo] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(hijo->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard g(hijo->mu);
    hijo->terminado = true;
    int st = 0;
    while (::waitpid(hijo->pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Keep the child.
  p.cmd = hijo;
  return {};
}

void Host::detener(const std::shared_ptr<Proc>& pp) {
  std::lock_guard g(mu_);
  Proc& p = *pp;
  matarHijo(p);
  p.estado = "detenido";
  p.fallasSalud = 0;
  p.ultimoError.clear();
  p.proximoIntento = {};
}

void Host::relanzar(const std::shared_ptr<Proc>& pp) {
  {
    std::lock_guard g(mu_);
    matarHijo(*pp);
  }
  lanzarOReanudar(pp);
}

void Host::sincronizarProceso(std::string_view id) {
  if (id.empty()) return;
  auto p = buscar(id);
  if (!p) return;
  std::string estado;
  {
    std::lock_guard g(mu_);
    estado = p->estado;
  }
  if (!activoEnBD(id)) {
    detener(p);
    return;
  }
  if (estado != "activo") lanzarOReanudar(p);
}

void Host::detenerTodos() {
  std::vector<std::shared_ptr<Hijo>> hijos;
  {
    std::lock_guard g(mu_);
    for (auto& [id, p] : progs_) {
      if (p->cmd) hijos.push_back(p->cmd);
      matarHijo(*p);
    }
  }
  // The reapers run beside us: wait (briefly) until each child is reaped, so
  // no add-on outlives the server's stop, even for a moment.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (const auto& h : hijos) {
    while (std::chrono::steady_clock::now() < limite) {
      {
        std::lock_guard g(h->mu);
        if (h->terminado) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// ---------------------------------------------------------------- supervision

void Host::tickSalud(const std::shared_ptr<Proc>& pp) {
  int puerto = 0;
  bool sinToken = false;
  {
    std::lock_guard g(mu_);
    if (pp->estado != "activo") return;
    puerto = pp->puerto;
    sinToken = pp->token.empty();
  }
  const bool bien = !sinToken && saludOK(puerto, std::chrono::milliseconds(3000));
  std::lock_guard g(mu_);
  Proc& p = *pp;
  if (p.estado != "activo") return;
  if (bien) {
    p.fallasSalud = 0;
    return;
  }
  ++p.fallasSalud;
  if (p.fallasSalud < 2) return;
  p.estado = "caído";
  p.ultimoError = "no respondió /healthz en el vigil de 30 s";
  p.proximoIntento = ahoraDe() + pausaReintento(p.fallasSalud);
}

void Host::reintentarSiVence(const std::shared_ptr<Proc>& pp) {
  {
    std::lock_guard g(mu_);
    Proc& p = *pp;
    if (p.estado != "caído" || p.proximoIntento == std::chrono::system_clock::time_point{} ||
        ahoraDe() < p.proximoIntento)
      return;
    matarHijo(p);
    p.proximoIntento = {};
  }
  lanzarOReanudar(pp);
}

void Host::cicloSalud() {
  const auto lista = todos();
  for (const auto& p : lista) tickSalud(p);
  for (const auto& p : lista) reintentarSiVence(p);
}

namespace {

// Waits one period or until a stop is asked; false when stopping.
bool esperar(std::stop_token st, std::chrono::milliseconds periodo) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  cv.wait_for(l, st, periodo, [] { return false; });
  return !st.stop_requested();
}

}  // namespace

void Host::vigilarSalud(std::stop_token st) {
  while (esperar(st, ciclo)) cicloSalud();
}

void Host::vigilarHooks(std::stop_token st) {
  while (esperar(st, ciclo)) entregarPendientes();
}

}  // namespace kovra::addons

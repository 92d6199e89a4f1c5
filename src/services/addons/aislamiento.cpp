#include "services/addons/aislamiento.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace kovra::addons {

namespace fs = std::filesystem;

namespace {

// Whether this machine lets a process have a mount namespace of its own (a
// container may refuse it even to root): asked once, of a child that only
// tries it and exits.
bool espacioDeMontajePosible() {
  static const bool posible = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    if (pid < 0) return false;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return posible;
}

}  // namespace

Aislamiento prepararAislamiento(const std::string& carpetaDatos, const std::string& carpetaAddon,
                                const std::string& programa) {
  Aislamiento a;
  if (::geteuid() != 0) {
    a.descripcion =
        "sin aislamiento: el servidor no corre como root, así que el addon corre con su mismo usuario y podría abrir "
        "la carpeta de datos; lea solo por la puerta de lectura";
    return a;
  }
  if (!espacioDeMontajePosible()) {
    a.descripcion =
        "sin aislamiento: la máquina no permite al servidor un espacio de montaje propio para el addon, así que "
        "corre con el usuario del servidor y podría abrir la carpeta de datos; lea solo por la puerta de lectura";
    return a;
  }
  const char* nombre = std::getenv("KOVRA2_ADDONS_USUARIO");
  a.usuario = nombre && *nombre ? nombre : "nobody";
  // getpwnam_r into a buffer of our own: the scan and the supervision
  // launch from different threads.
  passwd pw{};
  passwd* res = nullptr;
  char buf[4096];
  if (::getpwnam_r(a.usuario.c_str(), &pw, buf, sizeof buf, &res) != 0 || res == nullptr || pw.pw_uid == 0) {
    a.descripcion = fmt::format("sin aislamiento: no existe el usuario {} sin privilegios para los addons", a.usuario);
    return a;
  }
  a.uid = pw.pw_uid;
  a.gid = pw.pw_gid;
  std::error_code ec;
  a.carpetaDatos = carpetaDatos.empty() ? std::string() : fs::absolute(carpetaDatos, ec).lexically_normal().string();
  const fs::path dir = fs::absolute(carpetaAddon, ec).lexically_normal();
  const fs::path prog = fs::absolute(programa, ec).lexically_normal();
  const fs::path rel = prog.lexically_relative(dir);
  if (ec || rel.empty() || rel.native().starts_with("..")) {
    a.descripcion = "sin aislamiento: el programa del addon no está dentro de su carpeta";
    return a;
  }
  // The data folder must not hold the add-on's own folder (it would be
  // hidden with it).
  if (!a.carpetaDatos.empty() && !dir.lexically_relative(a.carpetaDatos).native().starts_with(".."))
  {
    a.descripcion = "sin aislamiento: la carpeta del addon está dentro de la carpeta de datos";
    return a;
  }
  if (::chown(dir.c_str(), 0, a.gid) != 0 || ::chmod(dir.c_str(), 01770) != 0) {
    a.descripcion = fmt::format("sin aislamiento: no se pudo dar la carpeta del addon al grupo de {}", a.usuario);
    return a;
  }
  // Any descriptor above the standard three will do: the child needs no
  // other before its exec.
  rlimit lim{};
  const rlim_t tope = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 64;
  a.fdCarpeta = static_cast<int>(std::min<rlim_t>(tope > 4 ? tope - 1 : 3, 1000));
  a.fuenteCarpeta = "/proc/self/fd/" + std::to_string(a.fdCarpeta);
  a.carpetaAddon = dir.string();
  a.programa = (fs::path(kMontajeAddon) / rel).string();
  a.activo = true;
  a.descripcion = fmt::format(
      "aislado: corre como {} en un espacio de montaje propio, sin la carpeta de datos; lee solo por la puerta de "
      "lectura",
      a.usuario);
  return a;
}

bool aislarHijo(const Aislamiento& a) {
  if (!a.activo) return true;
  // 1.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The folder, opened in the new namespace while it is still in sight.
  const int fd = ::open(a.carpetaAddon.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd != a.fdCarpeta && ::dup3(fd, a.fdCarpeta, O_CLOEXEC) != a.fdCarpeta) return false;
  // 2. An empty, read-only folder in place of the data.
  if (!a.carpetaDatos.empty() &&
      ::mount("tmpfs", a.carpetaDatos.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "size=4k,mode=0") != 0)
    return false;
  // 3. A /tmp of its own, and the folder bound in it through the
  // descriptor opened before /tmp was covered.
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return false;
  if (::mkdir(kMontajeAddon, 0755) != 0) return false;
  if (::mount(a.fuenteCarpeta.c_str(), kMontajeAddon, nullptr, MS_BIND, nullptr) != 0) return false;
  // 4. The add-on user, for good.
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setresgid(a.gid, a.gid, a.gid) != 0) return false;
  if (::setresuid(a.uid, a.uid, a.uid) != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::chdir(kMontajeAddon) == 0;
}

}  // namespace kovra::addons

#include "services/backup/segundo_plano.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kovra::backup {

void bajarPrioridadDeEsteHilo() {
  constexpr int kNiceDeFondo = 10;
  // The kernel's names (linux/ioprio.h): the idle class is served only when
  // nothing else waits for the disk (the scheduler still ages its requests,
  // so it is never starved for good).
  constexpr int kQuienHilo = 1;  // IOPRIO_WHO_PROCESS, which a thread id names
  constexpr int kClaseOciosa = 3;  // IOPRIO_CLASS_IDLE
  constexpr int kDesplazamientoClase = 13;
  const auto hilo = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::syscall(SYS_ioprio_set, kQuienHilo, static_cast<int>(hilo), kClaseOciosa << kDesplazamientoClase);
  errno = 0;
  const int ahora = ::getpriority(PRIO_PROCESS, hilo);
  if (errno == 0 && ahora < kNiceDeFondo) (void)::setpriority(PRIO_PROCESS, hilo, kNiceDeFondo);
}

}  // namespace kovra::backup

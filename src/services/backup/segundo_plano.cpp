#include "services/backup/segundo_plano.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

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

Cubeta::Reloj::duration Cubeta::gastar(std::int64_t bytes, Reloj::time_point ahora) {
  const double segundos = std::chrono::duration<double>(ahora - antes_).count();
  antes_ = ahora;
  credito_ = std::min(rafaga_, credito_ + std::max(0.0, segundos) * porSegundo_) - static_cast<double>(bytes);
  if (credito_ >= 0) return Reloj::duration::zero();
  return std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(-credito_ / porSegundo_));
}

RitmoDeDisco::RitmoDeDisco()
    : fd_(::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC)),
      cubeta_(kBytesPorSegundo, kRafaga, Cubeta::Reloj::now()) {
  visto_ = trafico();
}

RitmoDeDisco::~RitmoDeDisco() {
  if (fd_ >= 0) ::close(fd_);
}

// "read_bytes: N" and "write_bytes: N" of the thread's counters, summed.
std::int64_t RitmoDeDisco::trafico() const {
  if (fd_ < 0) return 0;
  char buf[512];
  const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  const std::string_view texto(buf, static_cast<std::size_t>(n));
  std::int64_t total = 0;
  for (std::string_view clave : {std::string_view("\nread_bytes: "), std::string_view("\nwrite_bytes: ")}) {
    const auto p = texto.find(clave);
    if (p == std::string_view::npos) continue;
    std::int64_t v = 0;
    const char* desde = texto.data() + p + clave.size();
    std::from_chars(desde, texto.data() + texto.size(), v);
    total += v;
  }
  return total;
}

void RitmoDeDisco::pausar() {
  if (fd_ < 0) return;
  const std::int64_t ahora = trafico();
  const std::int64_t gasto = std::max<std::int64_t>(0, ahora - visto_);
  visto_ = std::max(visto_, ahora);
  const auto espera = cubeta_.gastar(gasto, Cubeta::Reloj::now());
  if (espera > Cubeta::Reloj::duration::zero()) std::this_thread::sleep_for(espera);
}

}  // namespace kovra::backup

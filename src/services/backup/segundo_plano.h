// Work of the backup module that runs minutes beside the saves.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace kovra::backup {

// Lowers the calling thread's CPU and disk priority below everything else
// the server does (nice 10 at least, the disk's idle class); kept until the
// thread ends.
void bajarPrioridadDeEsteHilo();
// Runs `f` on a thread of its own at that priority and gives its result:
// an archive's copy, check and zip run minutes beside the saves, and a save
// waiting for the disk or a core behind them is what a clerk sees.
template <class F>
std::invoke_result_t<F&> enSegundoPlano(F&& f) {
  std::optional<std::invoke_result_t<F&>> r;
  std::exception_ptr fallo;
  std::thread hilo([&] {
    bajarPrioridadDeEsteHilo();
    try {
      r.emplace(f());
    } catch (...) {
      fallo = std::current_exception();
    }
  });
  hilo.join();
  if (fallo) std::rethrow_exception(fallo);
  return std::move(*r);
}

// A bucket of bytes that fills at `porSegundo` up to `rafaga`: what may be
// spent right now. `gastar` takes what was spent since the last call, at
// `ahora`, and answers how long to wait before spending more (zero while
// the bucket holds credit). A long stretch without spending never earns
// more than one burst, so the pace holds after a pause too.
class Cubeta {
 public:
  using Reloj = std::chrono::steady_clock;
  Cubeta(std::int64_t porSegundo, std::int64_t rafaga, Reloj::time_point ahora)
      : porSegundo_(porSegundo), rafaga_(rafaga), credito_(static_cast<double>(rafaga)), antes_(ahora) {}
  Reloj::duration gastar(std::int64_t bytes, Reloj::time_point ahora);

 private:
  double porSegundo_;
  double rafaga_;
  double credito_;
  Reloj::time_point antes_;
};

// Keeps the disk traffic of the calling thread (what it makes the kernel
// read from the disk and what it dirties for the disk to write, as the
// kernel counts them for the thread: pages found in the page cache cost
// nothing) under a steady rate. On a virtual disk every save's sync waits
// for whatever reached the disk's queue and cache before it, whatever the
// class of the thread that sent it: a copy written as fast as the disk takes
// it (over 500 MB/s here) made each save's sync 7 ms instead of half a
// millisecond, 1-2 ms at 50-100 MB/s; at this rate the saves beside a 4 GB
// copy kept their idle median (it was twice that). Made and used on
// the thread it paces; `pausar` is cheap enough to call every few hundred
// kilobytes. Without the kernel's counters it does nothing.
class RitmoDeDisco {
 public:
  static constexpr std::int64_t kBytesPorSegundo = 64LL << 20;
  static constexpr std::int64_t kRafaga = 4LL << 20;

  RitmoDeDisco();
  RitmoDeDisco(const RitmoDeDisco&) = delete;
  RitmoDeDisco& operator=(const RitmoDeDisco&) = delete;
  ~RitmoDeDisco();

  // Sleeps as long as the traffic since the last call asks.
  void pausar();

 private:
  std::int64_t trafico() const;
  int fd_ = -1;
  std::int64_t visto_ = 0;
  Cubeta cubeta_;
};

}  // namespace kovra::backup

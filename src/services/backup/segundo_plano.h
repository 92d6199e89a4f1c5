// Work of the backup module that runs minutes beside the saves.
#pragma once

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

}  // namespace kovra::backup

// Writes that wait together go together. The first caller to find nobody
// writing takes a group from the queue (its own item among it) and writes it
// outside the lock; the others wait and return once a group holding theirs
// has been written, by whichever thread. Each group ends in one commit, so
// callers arriving while one is written share the next commit instead of
// queueing for one each. No thread of its own: the writer is a caller.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace kovra {

template <class T>
class EscrituraEnGrupo {
 public:
  // Queues `item` and returns once it has been written. `tomar(cola)` takes
  // the next group out of the queue under the lock (never empty while the
  // queue holds anything); `escribir(grupo)` writes it outside the lock. The
  // group's items are marked written (`item.*escrita`) even when `escribir`
  // throws, so no caller waits for a group that will never come.
  template <class Tomar, class Escribir>
  void esperar(T& item, bool T::*escrita, Tomar&& tomar, Escribir&& escribir) {
    std::unique_lock lk(mu_);
    cola_.push_back(&item);
    while (!(item.*escrita)) {
      if (escribiendo_) {
        cv_.wait(lk);
        continue;
      }
      escribiendo_ = true;
      const std::vector<T*> grupo = tomar(cola_);
      lk.unlock();
      struct Fin {
        EscrituraEnGrupo& g;
        std::unique_lock<std::mutex>& lk;
        const std::vector<T*>& grupo;
        bool T::*escrita;
        ~Fin() {
          lk.lock();
          for (T* x : grupo) x->*escrita = true;
          g.escribiendo_ = false;
          g.cv_.notify_all();
        }
      } fin{*this, lk, grupo, escrita};
      escribir(grupo);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T*> cola_;
  bool escribiendo_ = false;
};

}  // namespace kovra

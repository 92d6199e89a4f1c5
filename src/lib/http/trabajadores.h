// The threads that run handlers. A request goes to the worker that became
// idle last: with few requests at a time the same one or two threads serve
// them all, their stacks, allocator caches and CPU caches warm, where a pool
// that wakes its idle threads in turn hands every request to a thread that
// has not run for dozens of requests.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kovra::http {

class Trabajadores {
 public:
  explicit Trabajadores(std::size_t hilos);
  ~Trabajadores();  // join()
  Trabajadores(const Trabajadores&) = delete;
  Trabajadores& operator=(const Trabajadores&) = delete;

  // Queues a task; it runs on a worker, in the order given when several
  // wait. A task that throws is reported on stderr and the worker goes on.
  void post(std::function<void()> tarea);
  // Runs every queued task, those they post included, then ends the
  // threads. Later calls return at once; a post after it is dropped.
  void join();

 private:
  struct Hilo {
    std::condition_variable cv;
    bool llamado = false;
  };
  void trabajar(Hilo& h);

  std::mutex mu_;
  std::deque<std::function<void()>> tareas_;
  std::vector<Hilo*> libres_;  // the idle ones; the last to go idle at the back
  std::vector<std::unique_ptr<Hilo>> hilosEstado_;
  std::vector<std::thread> hilos_;
  bool cerrando_ = false;
  bool unidos_ = false;
};

}  // namespace kovra::http

#include "lib/http/trabajadores.h"

#include <fmt/format.h>

#include <exception>

namespace kovra::http {

Trabajadores::Trabajadores(std::size_t hilos) {
  if (hilos == 0) hilos = 1;
  hilosEstado_.reserve(hilos);
  libres_.reserve(hilos);
  for (std::size_t i = 0; i < hilos; ++i) hilosEstado_.push_back(std::make_unique<Hilo>());
  hilos_.reserve(hilos);
  for (auto& h : hilosEstado_) hilos_.emplace_back([this, p = h.get()] { trabajar(*p); });
}

Trabajadores::~Trabajadores() { join(); }

void Trabajadores::post(std::function<void()> tarea) {
  Hilo* despertar = nullptr;
  {
    std::lock_guard lk(mu_);
    if (unidos_) return;
    tareas_.push_back(std::move(tarea));
    if (!libres_.empty()) {
      despertar = libres_.back();
      libres_.pop_back();
      despertar->llamado = true;
    }
  }
  if (despertar) despertar->cv.notify_one();
}

void Trabajadores::trabajar(Hilo& h) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (tareas_.empty()) {
      if (cerrando_) return;
      h.llamado = false;
      libres_.push_back(&h);
      h.cv.wait(lk, [&] { return h.llamado; });
      continue;
    }
    auto tarea = std::move(tareas_.front());
    tareas_.pop_front();
    lk.unlock();
    try {
      tarea();
    } catch (const std::exception& e) {
      fmt::print(stderr, "http: una tarea terminó con un fallo: {}\n", e.what());
    } catch (...) {
      fmt::print(stderr, "http: una tarea terminó con un fallo desconocido\n");
    }
    tarea = nullptr;  // what it holds goes before the lock is taken again
    lk.lock();
  }
}

void Trabajadores::join() {
  {
    std::lock_guard lk(mu_);
    if (unidos_) return;
    cerrando_ = true;
    // Every idle worker looks once more: with nothing left it ends.
    for (Hilo* h : libres_) {
      h->llamado = true;
      h->cv.notify_one();
    }
    libres_.clear();
  }
  for (auto& t : hilos_)
    if (t.joinable()) t.join();
  std::lock_guard lk(mu_);
  unidos_ = true;
}

}  // namespace kovra::http

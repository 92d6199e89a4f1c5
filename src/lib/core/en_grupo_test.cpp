#include "lib/core/en_grupo.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kovra {
namespace {

struct Item {
  int veces = 0;  // how many groups wrote it
  bool escrito = false;
};

std::vector<Item*> todos(std::deque<Item*>& cola) {
  std::vector<Item*> g(cola.begin(), cola.end());
  cola.clear();
  return g;
}

// Callers that queue while a group is written go together in the next one,
// and every item is written exactly once.
TEST(EscrituraEnGrupo, LosQueEsperanVanJuntosEnElGrupoSiguiente) {
  EscrituraEnGrupo<Item> g;
  std::promise<void> dentro, soltar;
  auto soltado = soltar.get_future().share();
  std::vector<std::size_t> tamanos;
  bool primero = true;
  auto escribir = [&](const std::vector<Item*>& grupo) {
    tamanos.push_back(grupo.size());
    for (Item* x : grupo) ++x->veces;
    if (primero) {
      primero = false;
      dentro.set_value();
      soltado.wait();
    }
  };
  Item a;
  std::thread t0([&] { g.esperar(a, &Item::escrito, todos, escribir); });
  dentro.get_future().wait();
  constexpr int kOtros = 8;
  std::vector<Item> otros(kOtros);
  std::atomic<int> encolados = 0;
  std::vector<std::thread> hilos;
  for (auto& x : otros)
    hilos.emplace_back([&, p = &x] {
      ++encolados;
      g.esperar(*p, &Item::escrito, todos, escribir);
    });
  while (encolados < kOtros) std::this_thread::yield();
  // Give the last ones time to reach the queue behind the held writer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  soltar.set_value();
  t0.join();
  for (auto& h : hilos) h.join();
  EXPECT_EQ(a.veces, 1);
  for (const auto& x : otros) EXPECT_EQ(x.veces, 1);
  // The held writer wrote its own item alone; those queued behind it went
  // together (a thread slower than the pause above may come in a later one).
  ASSERT_GE(tamanos.size(), 2u);
  EXPECT_EQ(tamanos[0], 1u);
  EXPECT_GT(tamanos[1], 1u);
}

// A write that throws still ends its group: its caller sees the exception,
// and the next caller becomes the writer instead of waiting forever.
TEST(EscrituraEnGrupo, UnaEscrituraQueLanzaNoDejaAnadieEsperando) {
  EscrituraEnGrupo<Item> g;
  Item a, b;
  EXPECT_THROW(g.esperar(a, &Item::escrito, todos, [](const std::vector<Item*>&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(a.escrito);
  auto f = std::async(std::launch::async, [&] {
    g.esperar(b, &Item::escrito, todos, [](const std::vector<Item*>& grupo) {
      for (Item* x : grupo) ++x->veces;
    });
  });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(b.veces, 1);
}

}  // namespace
}  // namespace kovra

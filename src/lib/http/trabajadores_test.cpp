#include "lib/http/trabajadores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace kovra::http {
namespace {

// Run `f` on the pool and wait for it.
void enElPool(Trabajadores& t, std::function<void()> f) {
  std::promise<void> hecho;
  t.post([&] {
    f();
    hecho.set_value();
  });
  hecho.get_future().wait();
}

TEST(Trabajadores, OneRequestAtATimeIsServedByTheSameThread) {
  Trabajadores t(8);
  // Let every worker reach its wait first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::set<std::thread::id> hilos;
  for (int i = 0; i < 200; ++i) {
    enElPool(t, [&] { hilos.insert(std::this_thread::get_id()); });
    // The worker goes idle again before the next post (most of the time
    // at once; the pause covers all but a worker preempted on a loaded
    // machine between answering and going idle, whose next request then
    // goes to the one idle before it).
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A pool that woke its idle threads in turn would have used all eight.
  EXPECT_LE(hilos.size(), 2u);
}

TEST(Trabajadores, TasksRunSideBySideUpToTheNumberOfThreads) {
  Trabajadores t(4);
  std::atomic<int> dentro{0}, maximo{0};
  std::promise<void> soltar;
  std::shared_future<void> suelta = soltar.get_future().share();
  std::atomic<int> terminadas{0};
  for (int i = 0; i < 6; ++i)
    t.post([&] {
      const int n = ++dentro;
      for (int m = maximo.load(); n > m && !maximo.compare_exchange_weak(m, n);) {
      }
      suelta.wait();
      --dentro;
      ++terminadas;
    });
  for (int i = 0; i < 200 && maximo.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(maximo.load(), 4);
  soltar.set_value();
  t.join();
  EXPECT_EQ(terminadas.load(), 6);
}

TEST(Trabajadores, JoinRunsWhatIsQueuedAndWhatTasksPostThenEnds) {
  std::atomic<int> corridas{0};
  {
    Trabajadores t(2);
    for (int i = 0; i < 50; ++i)
      t.post([&] {
        ++corridas;
        t.post([&] { ++corridas; });
      });
    t.join();
    EXPECT_EQ(corridas.load(), 100);
    t.join();  // a second join returns at once
    t.post([&] { ++corridas; });  // dropped
  }
  EXPECT_EQ(corridas.load(), 100);
}

TEST(Trabajadores, ATaskThatThrowsDoesNotEndItsWorker) {
  Trabajadores t(1);
  testing::internal::CaptureStderr();
  t.post([] { throw std::runtime_error("roto"); });
  t.post([] { throw 7; });
  std::atomic<bool> siguio{false};
  enElPool(t, [&] { siguio = true; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(siguio.load());
  EXPECT_NE(err.find("roto"), std::string::npos) << err;
}

}  // namespace
}  // namespace kovra::http

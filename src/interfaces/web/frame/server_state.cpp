// The server object's own lifetime helpers: its background loops and its
// deleter. Construction and the order of start and stop are the wiring's.
#include "interfaces/web/frame/server_state.h"

#include <utility>

#include "interfaces/web/frame/tabla.h"

namespace kovra::web {

Server::Server() : listas(std::make_shared<MemoListas>()) {}

Server::~Server() {
  if (relojEnLaBase && db) db->fijarReloj({});
}

void startLoop(Server& s, std::function<void(std::stop_token)> fn) {
  auto b = std::make_unique<Bucle>();
  b->hilo = std::jthread(std::move(fn));
  s.bucles.push_back(std::move(b));
}

void destroyServer(Server* s) {
  if (s == nullptr) return;
  // The HTTP server goes first so no request reaches a half-destroyed
  // object; loops, scheduler and queue stop in their own destructors.
  s->httpSrv.reset();
  delete s;
}

}  // namespace kovra::web

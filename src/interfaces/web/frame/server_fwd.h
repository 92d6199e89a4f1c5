// The web server object, declared without its state: what a header needs to
// name `Server` or hold a `std::unique_ptr<Server>` (its deleter is defined
// with the state, so the object can be owned where it is incomplete).
#pragma once

#include <memory>

namespace kovra::web {

class Server;

// Deleter so unique_ptr<Server> works with Server incomplete.
void destroyServer(Server* s);

}  // namespace kovra::web

namespace std {
template <>
struct default_delete<kovra::web::Server> {
  void operator()(kovra::web::Server* s) const { kovra::web::destroyServer(s); }
};
}  // namespace std

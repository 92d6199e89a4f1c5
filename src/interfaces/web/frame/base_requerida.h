// The company database of a handler that uses it at once, without a check
// of its own: when the request has none (a company whose file could not be
// opened, a server that is closing) every statement, and a transaction, is
// refused with "Base de datos no disponible" (503) instead of running on a
// null pointer.
#pragma once

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::http {
class Request;
}

namespace kovra::web {

class Server;

inline constexpr std::string_view kSinBase = "Base de datos no disponible; no se guardó nada. Intente de nuevo.";
// The error of a request whose company database is not there (dbFor gave
// none): a service that no longer accepts work, answered by the one error
// exit with that kind's status (503) and this sentence.
Error errorSinBase();

class BaseRequerida {
 public:
  explicit BaseRequerida(db::DB db) : db_(std::move(db)) {}
  db::Executor* operator->();
  db::Executor& operator*() { return *operator->(); }
  [[nodiscard]] Result<db::Tx> begin();

 private:
  db::DB db_;
};

BaseRequerida baseRequerida(Server& s, const http::Request& r);

}  // namespace kovra::web

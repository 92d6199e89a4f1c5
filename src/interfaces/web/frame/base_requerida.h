// The company database of a handler that uses it at once, without a check
// of its own: when the request has none (a company whose file could not be
// opened, a server that is closing) every statement, and a transaction, is
// refused with "Base de datos no disponible" (503) instead of running on a
// null pointer.
#pragma once

#include <optional>
#include <utility>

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

// The company database a lookup found, or why there is none: what dbFor,
// dbForTenant and dbForSession give. A handler checks it and answers a
// missing one through the one error exit with the error it carries,
//   auto db = dbFor(s, r);
//   if (!db) return jsonErrorDe(w, db.error());
// then uses it as the handle it holds: `db->query(...)` and `*db` reach the
// pool (the executor), and it passes as it is where a `db::DB` is taken.
class BaseEmpresa {
 public:
  BaseEmpresa(db::DB db) : db_(std::move(db)) {}  // NOLINT: a handle is a found database
  BaseEmpresa(db::DB db, Error sin) : db_(std::move(db)), sin_(std::move(sin)) {}

  explicit operator bool() const { return db_ != nullptr; }
  db::Pool* operator->() const { return db_.get(); }
  db::Pool& operator*() const { return *db_; }
  operator const db::DB&() const { return db_; }  // NOLINT: passes where a handle is taken
  db::Pool* get() const { return db_.get(); }
  // Why there is no database: "Base de datos no disponible" (503) unless
  // the lookup gave a reason of its own.
  Error error() const { return sin_ ? *sin_ : errorSinBase(); }

 private:
  db::DB db_;
  std::optional<Error> sin_;
};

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

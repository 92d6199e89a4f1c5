#include "interfaces/web/frame/base_requerida.h"

#include "interfaces/web/frame/scope.h"

namespace kovra::web {

Error errorSinBase() { return Error(std::string(kSinBase), ErrorKind::Stopped, 503); }

namespace {

// Refuses every statement: the stand-in for a database the request lacks.
class SinBase final : public db::Executor {
 public:
  Result<db::ExecResult> exec(std::string_view, const db::Args&) override { return std::unexpected(errorSinBase()); }
  Result<db::Rows> query(std::string_view, const db::Args&) override { return std::unexpected(errorSinBase()); }
  Status forEach(std::string_view, const db::Args&, const std::function<bool(const db::Row&)>&) override {
    return std::unexpected(errorSinBase());
  }
};

}  // namespace

db::Executor* BaseRequerida::operator->() {
  static SinBase sin;
  if (db_) return db_.get();
  return &sin;
}

Result<db::Tx> BaseRequerida::begin() {
  if (!db_) return std::unexpected(errorSinBase());
  return db_->begin();
}

BaseRequerida baseRequerida(Server& s, const http::Request& r) { return BaseRequerida(dbFor(s, r)); }

}  // namespace kovra::web

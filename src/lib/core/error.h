// Errors of the whole system: one value type that carries the text shown to
// the user, a kind that callers can recognise after any amount of wrapping,
// and the HTTP status a validation error asks for.
//
// Use Result<T> (std::expected<T, Error>) for every fallible operation.
// Wrap with context as the error moves up: wrap(e, "orchestrator: ") keeps
// `e` as the cause, so is(err, ErrorKind::Validation) still finds it, the way
// a "%w" wrap keeps the cause recognisable.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kovra {

// The closed set of kinds that code elsewhere branches on. Pick the most
// specific one; Generic is for failures nobody recognises.
enum class ErrorKind {
  Generic,
  Validation,       // ErrorValidacion: bad input; carries an HTTP status
  PeriodoCerrado,   // PeriodoCerradoError: the document date is in a closed month
  UniqueViolation,  // the database refused a duplicate key
  Integrity,        // a delete-protection trigger or foreign key refused a change
  Busy,             // the database stayed locked past the busy timeout
  NotFound,         // the record asked for does not exist
  Forbidden,        // the session may not do this
  Stopped,          // a service (orchestrator, queue) no longer accepts work
  Io,               // files, sockets
  RechazoTablas,    // a report or AI statement reads a table it may not read
  DiscoLleno,       // ENOSPC / SQLITE_FULL: nothing was saved; answered 507
  EscrituraDisco,   // EIO / SQLITE_IOERR: the disk refused a write or a sync
  BaseDanada,       // SQLITE_CORRUPT / SQLITE_NOTADB: the database file is damaged
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic, int status = 0)
      : message_(std::move(message)), kind_(kind), status_(status) {}

  // The full text, causes included (a wrap prepends, it never hides).
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The HTTP status the error asks for (0 when it does not ask for one).
  int status() const { return status_; }
  const Error* cause() const { return cause_.get(); }

  // A new error whose text is `prefix` + this error's text and whose cause
  // is this error.
  Error wrapped(std::string_view prefix) const;
  // A new error with its own text and this error as recognisable cause:
  // the text is `text` exactly (used where a message format places the
  // cause's text somewhere other than at the end).
  Error withText(std::string text) const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  int status_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Generic,
                                   int status = 0) {
  return std::unexpected(Error(std::move(message), kind, status));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// ErrorValidacion: a refusal of bad input, answered with `status` and the message.
inline Error validationError(std::string message, int status = 400) {
  return Error(std::move(message), ErrorKind::Validation, status);
}

inline std::unexpected<Error> wrap(const Error& e, std::string_view prefix) {
  return std::unexpected(e.wrapped(prefix));
}

// The first error in the chain (the error itself, then its causes) of `kind`,
// or nullptr.
const Error* find(const Error& e, ErrorKind kind);
inline bool is(const Error& e, ErrorKind kind) { return find(e, kind) != nullptr; }

// The error of a failed file operation from its errno: a full disk and an
// I/O error get their own kinds and the text the user reads
// ("El disco está lleno: <detalle>", "Error de escritura en el disco:
// <detalle>"); any other errno is a plain Io error carrying `detalle`.
Error errorDeDisco(int errnum, std::string_view detalle);
// The same with the library's own words (`tecnico`, English: "No space
// left on device", "database or disk is full") for the log only: the error
// given carries them at the end of its text, and its cause is the disk's
// error with the Spanish sentence alone, which is what a person reads
// (the reply helpers answer a disk fault with the cause's text). Any
// other errno: a plain Io error "detalle: tecnico".
Error errorDeDisco(int errnum, std::string_view detalle, std::string_view tecnico);
// errorDeDisco(errnum, detalle, strerror(errnum)).
Error errorDeDiscoErrno(int errnum, std::string_view detalle);

// Go-style quoting of a text, as "%q" prints it: double quotes, with
// backslash, quote and control characters escaped.
std::string quote(std::string_view s);

}  // namespace kovra

template <>
struct fmt::formatter<kovra::Error> : fmt::formatter<std::string_view> {
  auto format(const kovra::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

// TRY(x): evaluate an expected-returning expression; on error return it from
// the enclosing function (which must return some std::expected<_, Error>).
#define KOVRA_CONCAT_(a, b) a##b
#define KOVRA_CONCAT(a, b) KOVRA_CONCAT_(a, b)
#define TRY_VOID(expr)                                                        \
  do {                                                                        \
    auto&& kovra_try_r_ = (expr);                                             \
    if (!kovra_try_r_) return std::unexpected(std::move(kovra_try_r_).error()); \
  } while (0)
// ASSIGN_OR_RETURN(auto x, expr): declare x from a successful result.
#define ASSIGN_OR_RETURN(decl, expr) ASSIGN_OR_RETURN_IMPL_(KOVRA_CONCAT(kovra_r_, __LINE__), decl, expr)
#define ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)                 \
  auto tmp = (expr);                                            \
  if (!tmp) return std::unexpected(std::move(tmp).error());     \
  decl = std::move(*tmp)

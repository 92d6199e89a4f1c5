// The writer a handler answers through. The transport implements it over the
// socket; `ResponseRecorder` keeps the answer in memory (tests, replayed
// forms, in-process API calls); `ResponseWrapper` lets a middleware sit in
// front of another writer (compression, status capture).
//
// Order of use: set headers, then writeHeader(status) (optional: the first
// write sends 200), then write() the body. Headers changed after the status
// is sent are ignored. flush() sends what is buffered; after the first flush
// the transport streams the rest in chunks.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/headers.h"

namespace kovra::http {

class Request;

// The reason phrase of a status ("Not Found"), "" for unknown codes.
std::string_view statusText(int code);

// Text made safe for the small HTML bodies the transport writes itself
// (redirect notes, folder listings): < > & " ' become entities.
std::string htmlEscape(std::string_view s);

class Response {
 public:
  virtual ~Response() = default;

  // The headers that will be sent with the status.
  virtual Headers& headers() = 0;
  // Sends the status (first call only; later calls are ignored).
  virtual void writeHeader(int status) = 0;
  // Appends body bytes; false when the client is gone.
  virtual bool write(std::string_view bytes) = 0;
  // Sends what is buffered now; false when the client is gone.
  virtual bool flush() = 0;
  // The status has been sent (or a body byte written).
  virtual bool written() const = 0;
  // The status sent, or 200 while nothing is sent (what an empty answer gets).
  virtual int statusCode() const = 0;
  // Body bytes written by the handler (before any compression).
  virtual std::size_t bytesWritten() const = 0;
  // Moves the time limit of the answer's later writes to `d` from now, so a
  // long stream keeps itself alive past the server's general write limit;
  // writers without a limit ignore it.
  virtual void extendWriteDeadline(std::chrono::steady_clock::duration d) { (void)d; }
  // A layer that changed the body on its way down (compression) tells the
  // writer beneath how many bytes the handler wrote, so what the transport
  // does after a large answer (handing freed memory back) goes by the size
  // the handler built, not by the compressed one.
  virtual void noteHandlerBytes(std::size_t n) { (void)n; }

  void setHeader(std::string_view name, std::string_view value) { headers().set(name, value); }
  void addHeader(std::string_view name, std::string_view value) { headers().add(name, value); }
  std::string getHeader(std::string_view name) { return headers().get(name); }
  void delHeader(std::string_view name) { headers().del(name); }
};

// Forwards everything to another writer; middlewares override what they
// change. The inner writer must outlive the wrapper.
class ResponseWrapper : public Response {
 public:
  explicit ResponseWrapper(Response& inner) : inner_(inner) {}
  Headers& headers() override { return inner_.headers(); }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  bool write(std::string_view bytes) override { return inner_.write(bytes); }
  bool flush() override { return inner_.flush(); }
  bool written() const override { return inner_.written(); }
  int statusCode() const override { return inner_.statusCode(); }
  std::size_t bytesWritten() const override { return inner_.bytesWritten(); }
  void extendWriteDeadline(std::chrono::steady_clock::duration d) override { inner_.extendWriteDeadline(d); }
  void noteHandlerBytes(std::size_t n) override { inner_.noteHandlerBytes(n); }
  Response& inner() { return inner_; }
  const Response& inner() const { return inner_; }

 private:
  Response& inner_;
};

// An answer kept in memory. A body written without a Content-Type gets one
// detected from its first bytes, as the transport does.
class ResponseRecorder : public Response {
 public:
  Headers& headers() override { return headers_; }
  void writeHeader(int status) override;
  bool write(std::string_view bytes) override;
  bool flush() override;
  bool written() const override { return wroteHeader_; }
  int statusCode() const override { return status_; }
  std::size_t bytesWritten() const override { return body_.size(); }

  // The status (200 when the handler set none).
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  // Whether the handler flushed at least once.
  bool flushed() const { return flushed_; }

 private:
  Headers headers_;
  std::string body_;
  int status_ = 200;
  bool wroteHeader_ = false;
  bool flushed_ = false;
};

enum class SameSite { Unset, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  // 0: no Max-Age; < 0: "Max-Age=0" (delete now); > 0: seconds.
  int maxAge = 0;
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::Unset;
};

// The Set-Cookie line of `c` ("" when the name is not a valid token).
// Characters a cookie value may not hold are dropped; a value with a blank
// or a comma is double-quoted.
std::string cookieString(const Cookie& c);
// Adds the Set-Cookie header.
void setCookie(Response& w, const Cookie& c);

// Redirects to `url` with `code` (301, 302, 303, 307, 308). A relative url
// without a leading "/" is taken relative to the request's path. GET and
// HEAD answers without a Content-Type get a small HTML body with the link.
void redirect(const Request& r, Response& w, std::string_view url, int code);

// A plain-text error: "text/plain; charset=utf-8", "nosniff", the status,
// and `msg` followed by a line end. Drops a Content-Length set before.
void plainError(Response& w, std::string_view msg, int code);

// The Content-Type a body gets when the handler set none: HTML, a few image
// and document signatures, UTF-8 text as "text/plain; charset=utf-8", else
// "application/octet-stream".
std::string detectContentType(std::string_view data);

}  // namespace kovra::http

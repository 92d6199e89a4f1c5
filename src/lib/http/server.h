// The HTTP/1.1 transport: accepts connections, reads requests within the
// configured limits, runs the root handler on a worker pool and writes the
// answers, with keep-alive, streaming (chunked after the first flush) and a
// graceful stop. Idle connections hold no worker thread; handlers may block
// (SQLite) on their worker.
//
// Limits at the boundary:
//   - headers must arrive within `readHeaderTimeout` and fit `maxHeaderBytes`
//     (else 431 and the connection closes);
//   - the whole request within `readTimeout`; a body over `maxBodyBytes`
//     is answered 400 with a Spanish message and the connection closes;
//   - the answer must be written within `writeTimeout` from the end of the
//     request; an idle keep-alive connection closes after `idleTimeout`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/core/error.h"
#include "lib/http/handler.h"

namespace kovra::http {

struct ServerOptions {
  std::string host;  // "" or "0.0.0.0": every IPv4 interface; "::" every interface
  std::uint16_t port = 8080;  // 0: a free port chosen by the system
  std::chrono::milliseconds readTimeout{30'000};
  std::chrono::milliseconds readHeaderTimeout{10'000};
  std::chrono::milliseconds writeTimeout{120'000};
  std::chrono::milliseconds idleTimeout{120'000};
  std::size_t maxHeaderBytes = 1u << 20;  // 1 MiB
  // Request bodies are held in memory; this bounds one request's share.
  std::size_t maxBodyBytes = 64u << 20;
  unsigned workerThreads = 0;  // 0: 64 (handlers block on the database)
  // Requests for which this answers true run on the I/O thread itself,
  // saving two thread hand-overs. Only for handlers that never block (a
  // health probe, files already in memory or the page cache); their
  // answers are sent whole, flush() only buffers.
  std::function<bool(const Request&)> runInline;
  unsigned ioThreads = 0;      // 0: one per core, at most 16 (idle ones cost nothing)
};

class HttpServer {
 public:
  HttpServer(ServerOptions opts, Handler root);
  // Shuts down (without waiting for requests in progress) when still serving.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens, synchronously: an address in use or a bad host is
  // returned here.
  [[nodiscard]] Status listen();
  // Starts accepting and serving on background threads; returns at once.
  // Call after a successful listen().
  void serve();
  // Stops accepting at once, closes idle connections, lets requests in
  // progress finish within `limit`; then closes what is left and stops the
  // threads. Returns an error when the limit passed first. Idempotent; does
  // nothing before serve().
  [[nodiscard]] Status shutdown(std::chrono::milliseconds limit);

  // "host:port" actually bound (the port chosen when 0 was asked).
  std::string address() const;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovra::http

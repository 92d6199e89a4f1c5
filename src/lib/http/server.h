// The HTTP/1.1 transport: accepts connections, reads requests within the
// configured limits, runs the root handler on a worker pool and writes the
// answers, with keep-alive, streaming (chunked after the first flush) and a
// graceful stop. Idle connections hold no worker thread; handlers may block
// (SQLite) on their worker.
//
// Limits at the boundary:
//   - a new connection must start its request line within
//     `requestLineTimeout`; headers must arrive within `readHeaderTimeout`
//     and fit `maxHeaderBytes` (else 431 and the connection closes; one
//     field may be as long as the whole limit);
//   - malformed framing is refused with 400 before any handler runs: an
//     HTTP/1.1 request without one Host, a transfer coding other than
//     "chunked", a header folded onto several lines (obs-fold);
//   - the whole request within `readTimeout`; a body over `maxBodyBytes`
//     is answered 400 with a Spanish message and the connection closes;
//   - bodies held at once across the server never pass
//     `maxBodyBytesInFlight` (beyond it 503 and the connection closes), and a
//     body is not read at all when `takesBody` says the request needs none
//     (the answer then closes the connection);
//   - connections are capped in total and per peer address (one over the
//     cap is answered 503 with a Spanish text and closed, without reading
//     its request; one log line per burst), and the process's open-file limit is raised to
//     its hard limit at listen; running out of descriptors makes the accept
//     loop pause instead of spinning;
//   - an exception in a parser or handler closes that connection only;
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
  // From accept to the first byte of the first request.
  std::chrono::milliseconds requestLineTimeout{10'000};
  std::chrono::milliseconds writeTimeout{120'000};
  std::chrono::milliseconds idleTimeout{120'000};
  std::size_t maxHeaderBytes = 1u << 20;  // 1 MiB
  // Request bodies are held in memory; this bounds one request's share.
  std::size_t maxBodyBytes = 64u << 20;
  // Bytes of request bodies held by all connections together.
  std::size_t maxBodyBytesInFlight = 256u << 20;
  // Asked (on the I/O thread, with the request's line and headers only)
  // before reading a body; false: the body is never read, the handler sees
  // it empty. Unset: every body is read.
  std::function<bool(const Request&)> takesBody;
  // 0: derived from the open-file limit (a margin left for the database,
  // the logs and the journal).
  std::size_t maxConnections = 0;
  // Sized for an office behind one address (NAT): forty browsers with a
  // few tabs each keep several hundred connections open.
  std::size_t maxConnectionsPerPeer = 1024;
  unsigned workerThreads = 0;  // 0: trabajadoresPorDefecto()
  // Requests for which this answers true run on the I/O thread itself,
  // saving two thread hand-overs. Only for handlers that never block (a
  // health probe, files already in memory or the page cache); their
  // answers are sent whole, flush() only buffers.
  std::function<bool(const Request&)> runInline;
  unsigned ioThreads = 0;      // 0: one per core, at most 16 (idle ones cost nothing)
};

// The handler threads a server runs when its options name none: half the
// machine's cores, never fewer than 8.
unsigned trabajadoresPorDefecto();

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

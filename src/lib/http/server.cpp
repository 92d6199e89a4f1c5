// The transport. Sessions and the listener own all socket I/O and run on a
// few Asio threads; a request, once read whole, goes to the worker pool,
// where the root handler turns it into an answer without touching the
// socket. The worker then writes the finished answer itself, without
// waiting (the client need not wait for the I/O thread to wake); whatever
// the kernel did not take, and what comes next on the connection, go back
// to the session's I/O thread.
//
// A connection moves through these states:
//   Idle     waiting for the first byte of a request (idle limit; closed at
//            once by shutdown);
//   Reading  headers (header limit), then the body (whole-request limit);
//   Handling the handler runs on a worker; writes go out under the write
//            limit counted from the end of the request;
// and back to Idle after the answer when the connection is kept alive.
#include "lib/http/server.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/http/rechazo.h"
#include "lib/http/response.h"
#include "lib/http/trabajadores.h"
#include "lib/http/url.h"
#include "lib/http/wire.h"

namespace kovra::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A buffered answer larger than this starts streaming (chunked) so one
// download does not hold its whole body twice in memory.
constexpr std::size_t kAutoFlushBytes = 4u << 20;
// Descriptors kept free for the database, the journal and the logs when the
// connection cap is derived from the open-file limit.
constexpr std::size_t kReservedFds = 128;
// Refusals further apart than this are separate bursts, each logged once.
constexpr auto kRefusalBurstGap = std::chrono::seconds(10);
// Connections being answered 503 at once, at most.
constexpr std::size_t kMaxRefusing = 512;
// How long the accept loop rests when the process is out of descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

std::string httpDateNow() {
  thread_local std::time_t cachedSec = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSec) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached = buf;
    cachedSec = now;
  }
  return cached;
}

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string bodyTooLargeMessage(std::size_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0)
    return fmt::format("La petición supera el tamaño máximo permitido ({} MiB).", limit >> 20);
  return fmt::format("La petición supera el tamaño máximo permitido ({} bytes).", limit);
}

bool isHttpParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

class Session;

// Everything the listener and the sessions share.

struct ServerState {
  ServerOptions opts;
  Handler root;

  // Declared before the io_context: sessions destroyed with it still use
  // them.
  std::mutex mu;
  std::condition_variable cv;
  std::map<Session*, std::weak_ptr<Session>> sessions;
  std::stop_source stop;
  std::atomic<bool> shuttingDown{false};
  // Open connections, in total and per peer address (under mu).
  std::size_t connections = 0;
  std::unordered_map<std::string, std::size_t> perPeer;
  std::size_t maxConnections = 0;
  // Refusals answered at once: each holds a descriptor while its 503 goes
  // out and lingers. At the server's own cap they come out of the
  // descriptors kept in reserve, never more; under it (a refusal for the
  // per-address cap) the connections the server could still take are free
  // for them too. Beyond that a refusal still gets its 503, written at once
  // and closed without lingering.
  std::size_t maxRefusing = kMaxRefusing;
  // Connections over a cap being answered 503 right now, and when the last
  // one came (under mu): the log gets one line per burst of refusals.
  std::atomic<std::size_t> refusing{0};
  std::optional<Clock::time_point> lastRefusal;
  // Bytes of request bodies held by every connection together.
  std::atomic<std::size_t> bodyBytes{0};

  // One io_context per I/O thread: a connection lives on one of them, so
  // its handlers never run concurrently and need no strand, and the threads
  // do not contend for one scheduler lock.
  std::vector<std::unique_ptr<net::io_context>> iocs;
  std::size_t nextIoc = 0;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> acceptPause;
  bool armFailing = false;  // arming the accept failed last time (said once)
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::unique_ptr<Trabajadores> workers;
  std::vector<std::thread> ioThreads;
  bool listening = false;
  bool serving = false;
  bool stopped = false;
  std::string address;
  std::uint16_t port = 0;

  void accept();
  void acceptLater();
  void refuse(tcp::socket socket, bool perPeerCap);
  void onAccepted(tcp::socket socket);
  void closeSessions(bool idleOnly);
  void forget(const std::string& peer);

  bool reserveBody(std::size_t n) {
    std::size_t cur = bodyBytes.load();
    do {
      if (n > opts.maxBodyBytesInFlight || cur > opts.maxBodyBytesInFlight - n) return false;
    } while (!bodyBytes.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void releaseBody(std::size_t n) { bodyBytes.fetch_sub(n); }
  void joinThreads();
};

struct HttpServer::Impl : ServerState {};


// One connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class State { Idle, Reading, Handling };

  // The connection was already counted for `peer` (see onAccepted).
  Session(ServerState& srv, tcp::socket&& socket, std::string peer, std::uint16_t port)
      : srv_(srv), stream_(std::move(socket)), peerIp_(std::move(peer)), peerPort_(port) {}

  ~Session() {
    releaseBody();
    parser_.reset();
    srv_.forget(peerIp_);
    std::lock_guard lock(srv_.mu);
    srv_.sessions.erase(this);
    srv_.cv.notify_all();
  }

  void start() {
    {
      std::lock_guard lock(srv_.mu);
      srv_.sessions[this] = weak_from_this();
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->waitRequest(); });
  }

  // On its I/O thread: close now when idle (shutdown), or always (force).
  void closeIf(bool idleOnly) {
    net::post(stream_.get_executor(), [self = shared_from_this(), idleOnly] {
      if (!idleOnly || self->state_ == State::Idle) self->closeNow();
    });
  }

  // --- called from the worker that runs the handler ------------------------

  // Writes `bytes` and waits; false when the client is gone or the write
  // limit passed.
  bool sendAndWait(std::string bytes) {
    std::promise<bool> done;
    auto fut = done.get_future();
    net::post(stream_.get_executor(), [this, &bytes, &done] {
      if (closed_) {
        done.set_value(false);
        return;
      }
      stream_.expires_at(writeDeadline_);
      net::async_write(stream_, net::buffer(bytes), [this, &done](const beast::error_code& ec, std::size_t) {
        // A write past its limit has had the socket closed under it: mark
        // it closed, so the end of the answer is not written to the number
        // the descriptor had.
        if (ec) closeNow();
        done.set_value(!ec);
      });
    });
    return fut.get();
  }

  // Moves the limit of the writes that follow; posted, so it lands before
  // them on the connection's own thread.
  void setWriteDeadline(Clock::time_point t) {
    net::post(stream_.get_executor(), [self = shared_from_this(), t] { self->writeDeadline_ = t; });
  }

  // Writes the last bytes of an answer and goes on with the connection.
  // Called on the worker (or the I/O thread for an inline answer) with no
  // other write of this connection pending: what the socket takes at once
  // is written here, the rest under the write limit on the I/O thread,
  // which then reads the next request or closes.
  void sendFinal(std::string bytes, bool close) {
    std::size_t sent = 0;
    beast::error_code ec;
    if (!bytes.empty()) {
      std::lock_guard lock(sockMu_);
      if (!closed_) sent = writeWithoutWaiting(bytes, ec);
    }
    auto rest = sent < bytes.size() && !ec ? std::make_shared<std::string>(std::move(bytes)) : nullptr;
    net::post(stream_.get_executor(), [self = shared_from_this(), rest, sent, close, ec] {
      if (self->closed_) {
        self->requestDone();
        return;
      }
      if (!rest || ec) {
        self->afterAnswer(close, ec);
        return;
      }
      self->stream_.expires_at(self->writeDeadline_);
      net::async_write(self->stream_, net::buffer(rest->data() + sent, rest->size() - sent),
                       [self, rest, close](const beast::error_code& e, std::size_t) { self->afterAnswer(close, e); });
    });
  }

  int version() const { return version_; }
  bool keepAlive() const { return keepAlive_; }

 private:
  // Under sockMu_, with the connection open: as much of `b` as the socket
  // takes without blocking.
  std::size_t writeWithoutWaiting(std::string_view b, beast::error_code& ec) {
    const int fd = stream_.socket().native_handle();
    std::size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, net::error::get_system_category());
        break;
      }
    }
    return done;
  }

  // Wait for the first byte of the next request.
  void waitRequest() {
    state_ = State::Idle;
    if (srv_.shuttingDown) return closeNow();
    if (buffer_.size() > 0) return readHeader();
    // A new connection must start its request soon; a kept-alive one may
    // wait for the next for the idle limit.
    stream_.expires_after(served_ ? srv_.opts.idleTimeout : srv_.opts.requestLineTimeout);
    stream_.async_read_some(buffer_.prepare(8192),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                              if (ec) return self->closeNow();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  // Headers, within the header limit and time.
  void readHeader() {
    state_ = State::Reading;
    firstByte_ = Clock::now();
    parser_.emplace([this](std::size_t n) {
      if (!srv_.reserveBody(n)) return false;
      lease_ += n;
      return true;
    });
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_.opts.maxHeaderBytes, UINT32_MAX)));
    parser_->body_limit(srv_.opts.maxBodyBytes);
    stream_.expires_at(firstByte_ + srv_.opts.readHeaderTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                               self->onHeader(ec);
                             });
  }

  void onHeader(const beast::error_code& ec) {
    if (ec) return readFailed(ec);
    try {
      afterHeader();
    } catch (const std::exception& e) {
      fmt::print(stderr, "http: petición descartada: {}\n", e.what());
      closeNow();
    }
  }

  void afterHeader() {
    auto& p = *parser_;
    std::string_view target = p.target;
    bool targetOk = !target.empty() && (target.front() == '/' || target == "*" || target.starts_with("http://") ||
                                         target.starts_with("https://"));
    auto req = std::make_shared<Request>(std::move(p.method), target);
    if (!targetOk || !pathUnescape(req->rawPath())) return replyErrorAndClose(400, "400 petición mal formada");
    req->headers() = std::move(p.headers);
    req->setPeer(peerIp_, peerPort_);
    req->setProtocol(p.version == 10 ? "HTTP/1.0" : "HTTP/1.1");
    req->setStopToken(srv_.stop.get_token());
    version_ = p.version;
    keepAlive_ = p.keep_alive();
    pending_ = std::move(req);
    if (p.is_done()) return dispatch();
    // A body the route does not take is never read: the answer goes out
    // and the connection closes (draining briefly, so the client reads it).
    if (srv_.opts.takesBody && !srv_.opts.takesBody(*pending_)) {
      keepAlive_ = false;
      return dispatch();
    }
    if (auto len = p.content_length(); len && *len > 0) {
      if (!srv_.reserveBody(static_cast<std::size_t>(*len)))
        return replyErrorAndClose(503, kBusyText);
      lease_ += static_cast<std::size_t>(*len);
    }
    // A client that waits for leave to send its body gets it now.
    auto expect = pending_->header("Expect");
    if (beast::iequals(expect, "100-continue")) {
      auto cont = std::make_shared<std::string>(fmt::format("HTTP/1.{} 100 Continue\r\n\r\n", version_ % 10));
      stream_.expires_at(firstByte_ + srv_.opts.readTimeout);
      net::async_write(stream_, net::buffer(*cont),
                       [self = shared_from_this(), cont](const beast::error_code& ec2, std::size_t) {
                         if (ec2) return self->closeNow();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  // The body, within the body limit and the whole-request time.
  void readBody() {
    stream_.expires_at(firstByte_ + srv_.opts.readTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onBody(ec); });
  }

  void readFailed(const beast::error_code& ec) {
    if (parser_ && parser_->refusal) {
      std::string text = std::move(parser_->refusalText);
      return replyErrorAndClose(parser_->refusal, text);
    }
    if (ec == bhttp::error::header_limit)
      return replyErrorAndClose(431, "431 las cabeceras de la petición son demasiado grandes");
    if (ec == bhttp::error::body_limit) return replyErrorAndClose(400, bodyTooLargeMessage(srv_.opts.maxBodyBytes));
    // A parse error is the client's fault and gets an answer; timeouts and
    // dropped connections just end.
    if (isHttpParseError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return replyErrorAndClose(400, "400 petición mal formada");
    closeNow();
  }

  void onBody(const beast::error_code& ec) {
    if (ec) return readFailed(ec);
    pending_->setBody(std::move(parser_->body));
    dispatch();
  }

  // The request is whole (or its body is left unread): to the handler.
  void dispatch() {
    parser_.reset();
    auto req = std::move(pending_);
    served_ = true;
    state_ = State::Handling;
    writeDeadline_ = Clock::now() + srv_.opts.writeTimeout;
    stream_.expires_never();
    if (srv_.opts.runInline && srv_.opts.runInline(*req)) return runHandler(*req, true);
    srv_.workers->post([self = shared_from_this(), req] { self->runHandler(*req, false); });
  }

  // On a worker (or inline on the I/O thread): the handler, then the
  //    rest of the answer.
  void runHandler(Request& req, bool onIoThread);

  void afterAnswer(bool close, const beast::error_code& ec) {
    requestDone();
    if (ec || close || srv_.shuttingDown) return lingerClose();
    waitRequest();
  }

  void requestDone() {
    state_ = State::Idle;
    releaseBody();
  }

  void releaseBody() {
    if (lease_ == 0) return;
    srv_.releaseBody(lease_);
    lease_ = 0;
  }

  void replyErrorAndClose(int status, std::string_view msg) {
    state_ = State::Handling;
    auto data = std::make_shared<std::string>(fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
        "Date: {}\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}\n",
        status, statusText(status), httpDateNow(), msg.size() + 1, msg));
    stream_.expires_after(std::chrono::seconds(5));
    net::async_write(stream_, net::buffer(*data), [self = shared_from_this(), data](const beast::error_code& ec, std::size_t) {
      if (ec) return self->closeNow();
      self->lingerClose();
    });
  }

  // Half-close, then read and drop what the client still sends for a short
  // while: closing with unread data would reset the connection and could
  // destroy the answer before the client reads it.
  void lingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeNow();
    lingerUntil_ = Clock::now() + kLingerTime;
    drain();
  }

  void drain() {
    stream_.expires_at(lingerUntil_);
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(65536), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->closeNow();
      self->drain();
    });
  }

  // The only place the descriptor is closed while a request is handled:
  // under sockMu_, so a worker writing the answer never writes to a closed
  // descriptor or to the connection that reused its number.
  void closeNow() {
    if (closed_) return;
    if (state_ != State::Handling) releaseBody();
    std::lock_guard lock(sockMu_);
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  ServerState& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<Request> pending_;  // line and headers read, body not yet
  std::size_t lease_ = 0;              // body bytes reserved by this connection
  bool served_ = false;                // a request was already answered
  State state_ = State::Idle;
  // Written on the I/O thread under sockMu_; read there freely, and by a
  // worker only under sockMu_.
  bool closed_ = false;
  std::mutex sockMu_;
  Clock::time_point firstByte_;
  Clock::time_point writeDeadline_;
  Clock::time_point lingerUntil_;
  std::string peerIp_;
  std::uint16_t peerPort_ = 0;
  int version_ = 11;
  bool keepAlive_ = true;
};

namespace {

// The writer a handler gets from the transport. Buffers the answer and
// sends it whole with its length, or, after the first flush (or a large
// body), streams it in chunks.
class TransportResponse : public Response {
 public:
  TransportResponse(Session& s, bool head, bool onIoThread) : s_(s), head_(head), inline_(onIoThread) {}

  Headers& headers() override { return headers_; }

  void writeHeader(int status) override {
    if (wroteHeader_) return;
    wroteHeader_ = true;
    status_ = (status < 100 || status > 999) ? 500 : status;
  }

  bool write(std::string_view bytes) override {
    if (failed_) return false;
    if (!wroteHeader_) {
      if (!headers_.has("Content-Type") && !bytes.empty() && !headers_.has("Transfer-Encoding"))
        headers_.set("Content-Type", detectContentType(bytes));
      writeHeader(200);
    }
    if (!bodyAllowed(status_)) return true;
    count_ += bytes.size();
    if (head_) return true;
    if (streaming_) return sendChunk(bytes);
    buf_.append(bytes);
    if (buf_.size() > kAutoFlushBytes && !inline_) return flush();
    return true;
  }

  bool flush() override {
    if (failed_) return false;
    if (!wroteHeader_) writeHeader(200);
    // On the I/O thread a wait for the write would wait for this very
    // thread: the answer goes out whole at the end.
    if (inline_) return true;
    if (!streaming_) {
      streaming_ = true;
      std::string out = head(true);
      if (!head_ && bodyAllowed(status_) && !buf_.empty()) out += chunk(buf_);
      buf_.clear();
      return send(std::move(out));
    }
    return true;
  }

  bool written() const override { return wroteHeader_; }
  int statusCode() const override { return wroteHeader_ ? status_ : 200; }
  std::size_t bytesWritten() const override { return count_; }
  void extendWriteDeadline(std::chrono::steady_clock::duration d) override { s_.setWriteDeadline(Clock::now() + d); }
  void noteHandlerBytes(std::size_t n) override { handlerBytes_ = std::max(handlerBytes_, n); }
  // The body the handler built: what it wrote here, or more when a layer
  // above compressed it.
  std::size_t handlerBytes() const { return std::max(count_, handlerBytes_); }

  // The end of the answer; `close` asks to end the connection after it.
  void finish(bool close) {
    if (!wroteHeader_) writeHeader(200);
    close = close || failed_ || !s_.keepAlive() || igualSinCasoAscii(headers_.get("Connection"), "close") ||
            (streaming_ && !chunked_);
    if (failed_) {
      s_.sendFinal({}, true);
      return;
    }
    if (streaming_) {
      s_.sendFinal(chunked_ ? std::string("0\r\n\r\n") : std::string(), close);
      return;
    }
    std::string out = head(false);
    if (!head_) out += buf_;
    s_.sendFinal(std::move(out), close);
  }

  // A handler that failed before answering gets a plain 500.
  void failInternal() {
    if (wroteHeader_) {
      failed_ = failed_ || streaming_;
      return;
    }
    headers_.clear();
    plainError(*this, "Internal Server Error", 500);
  }

 private:
  std::string chunk(std::string_view data) const {
    if (!chunked_) return std::string(data);
    return fmt::format("{:x}\r\n", data.size()) + std::string(data) + "\r\n";
  }

  bool sendChunk(std::string_view bytes) {
    if (bytes.empty()) return true;
    return send(chunk(bytes));
  }

  bool send(std::string bytes) {
    if (!s_.sendAndWait(std::move(bytes))) failed_ = true;
    return !failed_;
  }

  // Status line and headers. Streaming over HTTP/1.1 uses chunks; over
  // HTTP/1.0 the body runs to the close of the connection.
  std::string head(bool streaming) {
    bool http10 = s_.version() == 10;
    if (streaming) chunked_ = !http10 && bodyAllowed(status_) && !head_;
    std::string reason(statusText(status_));
    std::string out = fmt::format("HTTP/1.{} {} {}\r\n", http10 ? 0 : 1, status_, reason.empty() ? "status code" : reason);
    std::string declaredLength = headers_.get("Content-Length");
    for (const auto& [k, v] : headers_.entries()) {
      if (igualSinCasoAscii(k, "Content-Length") || igualSinCasoAscii(k, "Transfer-Encoding") ||
          igualSinCasoAscii(k, "Connection") || igualSinCasoAscii(k, "Date"))
        continue;
      out += k;
      out += ": ";
      out += v;
      out += "\r\n";
    }
    out += "Date: " + httpDateNow() + "\r\n";
    bool close = !s_.keepAlive() || igualSinCasoAscii(headers_.get("Connection"), "close") ||
                 (streaming && !chunked_ && bodyAllowed(status_) && !head_);
    if (close) {
      out += "Connection: close\r\n";
    } else if (http10) {
      out += "Connection: keep-alive\r\n";
    }
    if (bodyAllowed(status_)) {
      if (streaming) {
        if (chunked_) out += "Transfer-Encoding: chunked\r\n";
      } else if (head_) {
        // A HEAD answer announces the length the GET would have, when it is
        // known (a compressed answer's is not).
        if (!declaredLength.empty() || count_ > 0 || !headers_.has("Content-Encoding"))
          out += "Content-Length: " + (declaredLength.empty() ? std::to_string(count_) : declaredLength) + "\r\n";
      } else {
        out += "Content-Length: " + std::to_string(buf_.size()) + "\r\n";
      }
    }
    out += "\r\n";
    return out;
  }

  Session& s_;
  bool head_;
  bool inline_;
  Headers headers_;
  std::string buf_;
  int status_ = 200;
  bool wroteHeader_ = false;
  bool streaming_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  std::size_t count_ = 0;
  std::size_t handlerBytes_ = 0;
};

}  // namespace

// An answer of this many body bytes or more gives the freed memory back.
constexpr std::size_t kDevolverMemoriaTras = 1 << 20;

void Session::runHandler(Request& req, bool onIoThread) {
  TransportResponse w(*this, req.method() == "HEAD", onIoThread);
  bool close = false;
  try {
    srv_.root(req, w);
  } catch (const std::exception& e) {
    fmt::print(stderr, "http: fallo atendiendo {} {}: {}\n", req.method(), req.path(), e.what());
    w.failInternal();
    close = true;
  } catch (...) {
    fmt::print(stderr, "http: fallo atendiendo {} {}\n", req.method(), req.path());
    w.failInternal();
    close = true;
  }
  // The handler is done with the body: it leaves the budget of bodies in
  // flight before the answer goes out. Released after the write, a client
  // that sends its next request as soon as it reads this answer would find
  // the budget still taken and be refused.
  req.setBody(std::string());
  releaseBody();
  w.finish(close);
  // glibc keeps what a thread freed in that thread's arena, for its next
  // allocations: after a large answer (a long book, a big list) the worker
  // would hold that memory until the process ends. Handing it back here, in
  // one place for every route, costs a walk of the heap only after answers
  // that were costly anyway.
  if (w.handlerBytes() >= kDevolverMemoriaTras) ::malloc_trim(0);
}

// Rests a moment, then accepts again (connections closing meanwhile free
// descriptors).
void ServerState::acceptLater() {
  acceptPause->expires_after(kAcceptBackoff);
  acceptPause->async_wait([this](const beast::error_code& e2) {
    if (!e2 && !shuttingDown) accept();
  });
}

void ServerState::accept() {
  auto& ctx = *iocs[nextIoc++ % iocs.size()];
  try {
    acceptor->async_accept(ctx, [this](const beast::error_code& ec, tcp::socket socket) {
      if (ec) {
        // The acceptor was closed (shutdown).
        if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
        // Out of descriptors or memory: the pending connection stays queued,
        // so accepting again at once would fail at once, forever.
        if (ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory)
          return acceptLater();
        return accept();
      }
      if (shuttingDown) return;
      try {
        onAccepted(std::move(socket));
      } catch (const std::exception& e) {
        fmt::print(stderr, "http: conexión descartada: {}\n", e.what());
      }
      accept();
    });
  } catch (const std::exception& e) {
    // Arming the accept may itself need descriptors: the first connection of
    // an I/O thread sets up that thread's event loop. Out of them, the throw
    // would leave nobody accepting ever again; rest and try again instead.
    if (!armFailing) fmt::print(stderr, "http: no se pudo esperar la próxima conexión: {}\n", e.what());
    armFailing = true;
    acceptLater();
    return;
  }
  armFailing = false;
}

// Counts the connection against the caps, or closes it at once.
void ServerState::onAccepted(tcp::socket socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  std::string peer = addr.to_string();
  {
    std::lock_guard lock(mu);
    auto& mine = perPeer[peer];
    if (connections >= maxConnections || mine >= opts.maxConnectionsPerPeer) {
      const bool porDireccion = mine >= opts.maxConnectionsPerPeer;
      if (mine == 0) perPeer.erase(peer);
      const auto now = Clock::now();
      if (!lastRefusal || now - *lastRefusal > kRefusalBurstGap) {
        if (porDireccion)
          fmt::print(stderr, "http: conexiones rechazadas (503) desde {}: ya tiene {} abiertas, el máximo por dirección\n",
                     peer, mine);
        else
          fmt::print(stderr, "http: conexiones rechazadas (503): {} abiertas, el máximo del servidor\n", connections);
      }
      lastRefusal = now;
      refuse(std::move(socket), porDireccion);
      return;
    }
    ++mine;
    ++connections;
  }
  std::make_shared<Session>(*this, std::move(socket), std::move(peer), ep.port())->start();
}

void ServerState::refuse(tcp::socket socket, bool perPeerCap) {
  // Lingering costs a descriptor for a moment (mu is held: `connections`
  // is current).
  const std::size_t libres = connections < maxConnections ? maxConnections - connections : 0;
  rechazarConexion(std::move(socket), perPeerCap, refusing, maxRefusing + libres);
}

void ServerState::forget(const std::string& peer) {
  std::lock_guard lock(mu);
  --connections;
  if (auto it = perPeer.find(peer); it != perPeer.end() && --it->second == 0) perPeer.erase(it);
}

void ServerState::closeSessions(bool idleOnly) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    for (auto& [p, w] : sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->closeIf(idleOnly);
}

void ServerState::joinThreads() {
  if (stopped) return;
  stopped = true;
  // Handlers first: a handler may still wait for a write that the I/O
  // threads complete.
  if (workers) workers->join();
  work.clear();
  for (auto& c : iocs) c->stop();
  for (auto& t : ioThreads)
    if (t.joinable()) t.join();
}

HttpServer::HttpServer(ServerOptions opts, Handler root) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->root = std::move(root);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned nio = impl_->opts.ioThreads ? impl_->opts.ioThreads : std::clamp(cores, 1u, 16u);
  for (unsigned i = 0; i < nio; ++i) impl_->iocs.push_back(std::make_unique<net::io_context>(1));
}

HttpServer::~HttpServer() {
  if (impl_->serving && !impl_->stopped) {
    (void)shutdown(std::chrono::milliseconds(0));
  }
  if (impl_->serving) impl_->joinThreads();
}

namespace {

// Raises the soft open-file limit to the hard one (every connection is a
// descriptor; the usual soft limit of 1024 is reached by idle clients long
// before the machine runs short) and gives the limit now in force.
std::size_t raiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace

Status HttpServer::listen() {
  if (impl_->listening) return {};
  std::size_t files = raiseFileLimit();
  impl_->maxConnections = impl_->opts.maxConnections
                              ? impl_->opts.maxConnections
                              : std::max<std::size_t>(64, std::min<std::size_t>(files, 65536) - std::min(files / 2, kReservedFds));
  {
    const std::size_t libres = files > impl_->maxConnections ? files - impl_->maxConnections : 0;
    impl_->maxRefusing = std::min(kMaxRefusing, libres / 4);
  }
  beast::error_code ec;
  std::string host = impl_->opts.host.empty() ? "0.0.0.0" : impl_->opts.host;
  auto addr = net::ip::make_address(host, ec);
  if (ec) return failf("http: dirección de escucha inválida {}: {}", quote(host), ec.message());
  tcp::endpoint ep(addr, impl_->opts.port);
  tcp::acceptor acc(*impl_->iocs.front());
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail(fmt::format("http: no se pudo escuchar en {}:{}: {}", host, impl_->opts.port, ec.message()),
                ErrorKind::Io);
  }
  auto local = acc.local_endpoint(ec);
  impl_->port = local.port();
  impl_->address = addr.is_v6() ? fmt::format("[{}]:{}", host, impl_->port) : fmt::format("{}:{}", host, impl_->port);
  impl_->acceptor.emplace(std::move(acc));
  impl_->acceptPause.emplace(*impl_->iocs.front());
  impl_->listening = true;
  return {};
}

// The handler threads are sized to the machine, not to the connections:
// handlers spend their time on SQLite reads and on drawing pages, work the
// cores bound, and each one at work holds its page's memory (a report over a
// grown company, several megabytes). Measured with 200 users at once on a
// company of 100,000 invoices, 16 cores: 64 threads held 320-410 MB above
// idle and served fewer pages than 8, which held 74 MB; saves are as fast
// with 8 (the writer takes the waiting commands together either way).
unsigned trabajadoresPorDefecto() {
  unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  return std::max(8u, nucleos / 2);
}

void HttpServer::serve() {
  if (!impl_->listening || impl_->serving) return;
  impl_->serving = true;
  unsigned nwork = impl_->opts.workerThreads ? impl_->opts.workerThreads : trabajadoresPorDefecto();
  impl_->workers = std::make_unique<Trabajadores>(nwork);
  for (auto& c : impl_->iocs) impl_->work.push_back(net::make_work_guard(*c));
  impl_->accept();
  for (auto& c : impl_->iocs)
    impl_->ioThreads.emplace_back([ctx = c.get()] {
      // Whatever escapes a completion handler has already unwound the
      // operation that threw, and with it its connection; the thread goes
      // on serving the others.
      while (true) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          fmt::print(stderr, "http: conexión cerrada por un fallo: {}\n", e.what());
        } catch (...) {
          fmt::print(stderr, "http: conexión cerrada por un fallo\n");
        }
      }
    });
}

Status HttpServer::shutdown(std::chrono::milliseconds limit) {
  auto& s = *impl_;
  if (!s.serving || s.stopped) return {};
  if (!s.shuttingDown.exchange(true)) {
    net::post(*s.iocs.front(), [&s] {
      beast::error_code ec;
      if (s.acceptor) s.acceptor->close(ec);
      if (s.acceptPause) s.acceptPause->cancel();
    });
  }
  auto deadline = Clock::now() + limit;
  bool drained = false;
  // Idle connections close at once; busy ones close after their answer.
  // Those that turn idle meanwhile are caught by the next pass.
  while (true) {
    s.closeSessions(true);
    std::unique_lock lock(s.mu);
    if (s.sessions.empty()) {
      drained = true;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    s.cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  if (!drained) {
    // Past the limit: handlers are told to stop and every connection closes.
    s.stop.request_stop();
    s.closeSessions(false);
    return failf("http: el apagado superó el límite de {} ms con peticiones en curso", limit.count());
  }
  s.joinThreads();
  return {};
}

std::string HttpServer::address() const { return impl_->address; }
std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace kovra::http

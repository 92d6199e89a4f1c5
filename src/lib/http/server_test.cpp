#include "lib/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "lib/http/router.h"

namespace kovra::http {
namespace {

using namespace std::chrono_literals;

// A plain socket client: what a browser or a hostile peer sends, byte for byte.
class Conn {
 public:
  explicit Conn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Conn() { ::close(fd_); }
  bool connected() const { return connected_; }

  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into the buffer; false at end of stream or error.
  bool fill() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  std::string line() {
    while (in_.find("\r\n") == std::string::npos)
      if (!fill()) return {};
    auto p = in_.find("\r\n");
    std::string l = in_.substr(0, p);
    in_.erase(0, p + 2);
    return l;
  }

  struct Reply {
    int status = 0;
    Headers headers;
    std::string body;
    std::vector<std::string> chunks;
  };

  // Status line and headers.
  Reply head() {
    Reply r;
    std::string status = line();
    if (status.size() < 12) return r;
    r.status = std::stoi(status.substr(9, 3));
    for (std::string l = line(); !l.empty(); l = line()) {
      auto c = l.find(':');
      r.headers.add(l.substr(0, c), l.substr(c + 2));
    }
    return r;
  }

  // One chunk of a chunked body ("" for the last one, whose closing line
  // end is consumed with it: no trailers are sent).
  std::string chunk() {
    std::size_t n = std::stoul(line(), nullptr, 16);
    while (in_.size() < n + 2)
      if (!fill()) return {};
    std::string c = in_.substr(0, n);
    in_.erase(0, n + 2);
    return c;
  }

  Reply reply(bool headRequest = false) {
    Reply r = head();
    if (r.status == 0 || headRequest || r.status == 304 || r.status == 204) return r;
    if (r.headers.get("Transfer-Encoding") == "chunked") {
      for (std::string c = chunk(); !c.empty(); c = chunk()) {
        r.chunks.push_back(c);
        r.body += c;
      }
    } else if (r.headers.has("Content-Length")) {
      std::size_t n = std::stoul(r.headers.get("Content-Length"));
      while (in_.size() < n)
        if (!fill()) break;
      r.body = in_.substr(0, n);
      in_.erase(0, n);
    } else {
      while (fill()) {
      }
      r.body = std::move(in_);
      in_.clear();
    }
    return r;
  }

  // True when the server closed the connection (read gives end of stream).
  bool closedByServer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string in_;
};

class Transport : public ::testing::Test {
 protected:
  void start(ServerOptions opts = {}) {
    ASSERT_TRUE(mux_.handle("/health", [](Request&, Response& w) { w.write("OK"); }));
    ASSERT_TRUE(mux_.handle("GET /peer", [](Request& r, Response& w) { w.write(r.peerAddress()); }));
    ASSERT_TRUE(mux_.handle("POST /upload", [](Request& r, Response& w) {
      if (auto st = r.parseForm(); !st) return plainError(w, st.error().message(), st.error().status());
      w.write("campos=" + std::to_string(r.postForm().map().size()) + " archivos=" + std::to_string(r.files().size()));
    }));
    ASSERT_TRUE(mux_.handle("GET /stream", [this](Request&, Response& w) {
      w.setHeader("Content-Type", "text/csv; charset=utf-8");
      w.write("uno\n");
      w.flush();
      // The test releases the rest only after it has read the first piece,
      // so passing proves the piece left before the handler ended.
      if (release_.get_future().wait_for(5s) != std::future_status::ready) w.write("TIMEOUT");
      w.write("dos\n");
    }));
    ASSERT_TRUE(mux_.handle("GET /slow", [this](Request&, Response& w) {
      entered_.set_value();
      std::this_thread::sleep_for(slow_);
      w.write("lento");
    }));
    ASSERT_TRUE(mux_.handle("GET /boom", [](Request&, Response&) { throw std::runtime_error("boom"); }));
    opts.host = "127.0.0.1";
    opts.port = 0;
    srv_ = std::make_unique<HttpServer>(opts, mux_.handler());
    ASSERT_TRUE(srv_->listen());
    srv_->serve();
    port_ = srv_->port();
    ASSERT_NE(port_, 0);
  }

  Router mux_;
  std::unique_ptr<HttpServer> srv_;
  std::uint16_t port_ = 0;
  std::promise<void> release_;
  std::promise<void> entered_;
  std::chrono::milliseconds slow_{600};
};

TEST_F(Transport, KeepAliveServesSeveralRequestsOnOneConnection) {
  start();
  Conn c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK");
    EXPECT_EQ(r.headers.get("Content-Length"), "2");
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(c.send("GET /peer HTTP/1.1\r\nHost: x\r\n\r\nGET /nope/x HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.reply().body, "127.0.0.1");
  EXPECT_EQ(c.reply().status, 404);
  // HEAD announces the length without a body.
  ASSERT_TRUE(c.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto h = c.reply(true);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers.get("Content-Length"), "2");
  ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(c.reply().headers.get("Connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(Transport, BodyOverTheLimitIsRefusedAndTheServerStaysUp) {
  ServerOptions o;
  o.maxBodyBytes = 1u << 20;
  start(o);
  const std::string big((1u << 20) + 1, 'x');
  {
    SCOPED_TRACE("declared length");
    Conn c(port_);
    c.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n");
    c.send(big);
    auto r = c.reply();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "La petición supera el tamaño máximo permitido (1 MiB).\n");
    EXPECT_EQ(r.headers.get("Connection"), "close");
  }
  {
    SCOPED_TRACE("chunked body");
    Conn c(port_);
    c.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string half(600u << 10, 'y');
    char sz[32];
    std::snprintf(sz, sizeof sz, "%zx\r\n", half.size());
    c.send(sz + half + "\r\n" + sz + half + "\r\n0\r\n\r\n");
    EXPECT_EQ(c.reply().status, 400);
  }
  Conn ok(port_);
  ok.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2");
  auto r = ok.reply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "campos=2 archivos=0");
}

TEST_F(Transport, MalformedMultipartGets400) {
  start();
  Conn c(port_);
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno closing delimiter";
  c.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
  auto r = c.reply();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "formulario multipart mal formado: falta el separador de cierre\n");
  // The connection is still usable: the request was read whole.
  std::string good = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhola\r\n--b--\r\n";
  c.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
         std::to_string(good.size()) + "\r\n\r\n" + good);
  EXPECT_EQ(c.reply().body, "campos=0 archivos=1");
}

TEST_F(Transport, FlushedAnswerArrivesInChunks) {
  start();
  Conn c(port_);
  c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  auto h = c.head();
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers.get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(h.headers.has("Content-Length"));
  EXPECT_EQ(c.chunk(), "uno\n");
  release_.set_value();
  EXPECT_EQ(c.chunk(), "dos\n");
  EXPECT_EQ(c.chunk(), "");
  // Keep-alive survives a streamed answer.
  c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.reply().body, "OK");
}

TEST_F(Transport, ShutdownWaitsForTheRequestInFlightThenRefuses) {
  start();
  Conn idle(port_);  // an idle keep-alive connection must not hold the stop
  ASSERT_TRUE(idle.connected());
  auto client = std::async(std::launch::async, [this] {
    Conn c(port_);
    c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.reply();
  });
  entered_.get_future().wait();
  auto t0 = std::chrono::steady_clock::now();
  auto st = srv_->shutdown(10s);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  EXPECT_GE(took, 300ms);  // it waited for the handler
  auto r = client.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "lento");
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_FALSE(Conn(port_).connected());
  EXPECT_TRUE(srv_->shutdown(1s));  // idempotent
}

TEST_F(Transport, ShutdownPastItsLimitReportsIt) {
  slow_ = 1500ms;
  start();
  auto client = std::async(std::launch::async, [this] {
    Conn c(port_);
    c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.reply();
  });
  entered_.get_future().wait();
  auto st = srv_->shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("límite"), std::string::npos);
  client.get();
}

TEST_F(Transport, HeadersOverTheLimitRefused) {
  start();
  Conn c(port_);
  c.send("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1u << 20) + 10, 'a') + "\r\n\r\n");
  auto r = c.reply();
  EXPECT_EQ(r.status, 431);
  Conn ok(port_);
  ok.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ok.reply().status, 200);
}

TEST_F(Transport, SlowHeadersAndIdleConnectionsAreCut) {
  ServerOptions o;
  o.readHeaderTimeout = 300ms;
  o.idleTimeout = 300ms;
  start(o);
  {
    SCOPED_TRACE("slowloris");
    Conn c(port_);
    auto t0 = std::chrono::steady_clock::now();
    c.send("GET /health HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(100ms);
    c.send("X-A: 1\r\n");  // trickling bytes does not extend the limit
    EXPECT_TRUE(c.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  {
    SCOPED_TRACE("idle");
    Conn c(port_);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
}

TEST_F(Transport, BadRequestsAndFailingHandlers) {
  start();
  {
    Conn c(port_);
    c.send("NOT A REQUEST\r\n\r\n");
    EXPECT_EQ(c.reply().status, 400);
  }
  {
    Conn c(port_);
    c.send("GET /bad%zzescape HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply().status, 400);
  }
  {
    Conn c(port_);
    c.send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c.reply();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Internal Server Error\n");
  }
  Conn c(port_);
  c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.reply().status, 200);
}

TEST(TransportListen, AddressInUseIsReportedAtListen) {
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = 0;
  HttpServer a(o, [](Request&, Response&) {});
  ASSERT_TRUE(a.listen());
  o.port = a.port();
  HttpServer b(o, [](Request&, Response&) {});
  auto st = b.listen();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(std::to_string(o.port)), std::string::npos);
  ServerOptions bad;
  bad.host = "no-es-una-ip";
  EXPECT_FALSE(HttpServer(bad, [](Request&, Response&) {}).listen());
  // Shutdown before serve does nothing and succeeds.
  EXPECT_TRUE(a.shutdown(1s));
}

}  // namespace
}  // namespace kovra::http

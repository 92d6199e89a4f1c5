#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <semaphore>

#include <fmt/format.h>
#include <sys/resource.h>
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
  explicit Conn(std::uint16_t port) : Conn(port, 0, 0) {}
  Conn(std::uint16_t port, int rcvbuf, int) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // `rcvbuf` > 0 shrinks the receive window, so the server's send buffer
  // fills and the answer cannot leave in one write.
  explicit Conn(std::uint16_t port, int rcvbuf) : Conn(port, rcvbuf, 0) {}
  ~Conn() { ::close(fd_); }
  bool connected() const { return connected_; }
  std::uint16_t localPort() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }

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

// An answer as large as one buffered answer gets (more would stream), in a
// pattern that shows a lost or reordered piece.
const std::string& bigBody() {
  static const std::string b = [] {
    std::string s(4u << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i / 7 + i) % 26);
    return s;
  }();
  return b;
}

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
    ASSERT_TRUE(mux_.handle("/echo-header", [](Request& r, Response& w) {
      w.write(std::to_string(r.header("X-Big").size()) + " " + std::to_string(r.body().size()));
    }));
    ASSERT_TRUE(mux_.handle("POST /hold", [this](Request& r, Response& w) {
      held_.release();
      std::this_thread::sleep_for(hold_);
      w.write(std::to_string(r.body().size()));
    }));
    ASSERT_TRUE(mux_.handle("GET /big", [](Request&, Response& w) { w.write(bigBody()); }));
    ASSERT_TRUE(mux_.handle("GET /gate", [this](Request&, Response& w) {
      entered_.set_value();
      release_.get_future().wait();
      w.write("respuesta tardía");
    }));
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
  std::counting_semaphore<16> held_{0};
  std::chrono::milliseconds hold_{800};
};

std::string post(std::string_view path, std::size_t n, std::string_view extra = "") {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n", path, extra, n);
}

// CPU time the whole test process used so far.
std::chrono::microseconds cpuTime() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return std::chrono::seconds(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         std::chrono::microseconds(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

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

// The worker writes what the socket takes at once; the rest goes out from
// the I/O thread. A reader that takes its time still gets every byte, in
// order, then the next pipelined answer; HTTP/1.0 still closes after it;
// a reader that stops reading is cut at the write limit.
TEST_F(Transport, LargeAnswersReachSlowReadersWholeAndInOrder) {
  ServerOptions o;
  o.writeTimeout = 1500ms;
  start(o);
  {
    SCOPED_TRACE("pipelined, read late");
    Conn c(port_, 8192);
    ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(300ms);
    auto r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == bigBody()) << r.body.size() << " bytes";
    EXPECT_EQ(c.reply().body, "OK");
  }
  {
    SCOPED_TRACE("HTTP/1.0");
    Conn c(port_, 8192);
    ASSERT_TRUE(c.send("GET /big HTTP/1.0\r\n\r\n"));
    auto r = c.reply();
    EXPECT_EQ(r.headers.get("Connection"), "close");
    EXPECT_TRUE(r.body == bigBody()) << r.body.size() << " bytes";
    EXPECT_TRUE(c.closedByServer());
  }
  {
    SCOPED_TRACE("reader that stops");
    Conn c(port_, 8192);
    ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms);
    auto r = c.reply();
    EXPECT_LT(r.body.size(), bigBody().size());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  }
  Conn ok(port_);
  ok.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ok.reply().body, "OK");
}

// The server's descriptor for a connection, found by its two ports.
int serverSideFd(std::uint16_t serverPort, std::uint16_t clientPort) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in l{}, p{};
    socklen_t ln = sizeof l, pn = sizeof p;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&l), &ln) != 0 || l.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&p), &pn) != 0) continue;
    if (ntohs(l.sin_port) == serverPort && ntohs(p.sin_port) == clientPort) return fd;
  }
  return -1;
}

// A connection closed while its handler runs: the late answer must go
// nowhere, not even to whatever reuses the descriptor's number.
TEST_F(Transport, AnswerAfterACloseIsNotWrittenToTheReusedDescriptor) {
  start();
  Conn c(port_);
  ASSERT_TRUE(c.send("GET /gate HTTP/1.1\r\nHost: x\r\n\r\n"));
  entered_.get_future().wait();
  const int fd = serverSideFd(port_, c.localPort());
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(srv_->shutdown(0ms));  // past its limit: every connection is closed
  EXPECT_TRUE(c.closedByServer());
  for (int i = 0; i < 200 && ::fcntl(fd, F_GETFD) != -1; ++i) std::this_thread::sleep_for(10ms);
  std::vector<std::array<int, 2>> pairs;
  bool reused = false;
  for (int i = 0; i < 64 && !reused; ++i) {
    std::array<int, 2> sp{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sp.data()), 0);
    pairs.push_back(sp);
    reused = sp[0] == fd || sp[1] == fd;
  }
  ASSERT_TRUE(reused) << "descriptor " << fd << " was not reused";
  release_.set_value();
  srv_.reset();  // waits for the handler and its answer
  for (auto [a, b] : pairs) {
    char buf[64];
    EXPECT_EQ(::recv(a, buf, sizeof buf, MSG_DONTWAIT), -1);
    EXPECT_EQ(::recv(b, buf, sizeof buf, MSG_DONTWAIT), -1);
    ::close(a);
    ::close(b);
  }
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

// The bounds are ten times the 300 ms limits, still under the 5 s idle
// limit: a cut that waited for the idle limit fails them, a loaded machine
// does not.
TEST_F(Transport, SlowHeadersAndIdleConnectionsAreCut) {
  ServerOptions o;
  o.readHeaderTimeout = 300ms;
  o.requestLineTimeout = 300ms;
  o.idleTimeout = 5s;
  start(o);
  {
    SCOPED_TRACE("slowloris");
    Conn c(port_);
    auto t0 = std::chrono::steady_clock::now();
    c.send("GET /health HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(100ms);
    c.send("X-A: 1\r\n");  // trickling bytes does not extend the limit
    EXPECT_TRUE(c.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  {
    SCOPED_TRACE("idle");
    Conn c(port_);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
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

// One field may take the whole header budget: nothing a client sends ends
// the process (a value of 64 KiB or more used to abort it).
TEST_F(Transport, LongHeaderFieldsAreServedUpToTheLimit) {
  start();
  for (std::size_t n : {std::size_t(65535), std::size_t(65536), std::size_t(300'000), std::size_t(1'000'000)}) {
    SCOPED_TRACE(n);
    Conn c(port_);
    c.send("GET /echo-header HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(n, 'a') + "\r\n\r\n");
    auto r = c.reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(n) + " 0");
  }
  Conn name(port_);
  name.send("GET /echo-header HTTP/1.1\r\nHost: x\r\n" + std::string(70'000, 'n') + ": 1\r\n\r\n");
  EXPECT_EQ(name.reply().status, 200);
  Conn many(port_);
  std::string fields;
  for (int i = 0; i < 20'000; ++i) fields += "A: 1\r\n";
  many.send("GET /echo-header HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
  EXPECT_EQ(many.reply().status, 431);
}

TEST_F(Transport, AmbiguousFramingIsRefused) {
  start();
  struct Case {
    const char* name;
    std::string request;
    int want;
  };
  const Case cases[] = {
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200},
      {"unknown transfer coding",
       "POST /echo-header HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /health HTTP/1.1\r\n\r\n", 400},
      {"coding before chunked",
       "POST /echo-header HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked alone", "POST /echo-header HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200},
      {"folded header", "GET /health HTTP/1.1\r\nHost: x\r\nX-A: uno\r\n dos\r\n\r\n", 400},
      {"folded header after an empty value", "GET /health HTTP/1.1\r\nHost: x\r\nX-A:\r\n\tdos\r\n\r\n", 400},
      {"folded Host", "GET /health HTTP/1.1\r\nHost:\r\n x\r\n\r\n", 400},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Conn c(port_);
    c.send(k.request);
    auto r = c.reply();
    EXPECT_EQ(r.status, k.want) << r.body;
    if (k.want == 400) {
      EXPECT_TRUE(c.closedByServer());
    }
  }
}

TEST_F(Transport, ConnectionsAreCappedPerPeerAndInTotal) {
  ServerOptions o;
  o.maxConnectionsPerPeer = 3;
  start(o);
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Conn>(port_));
    idle.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.back()->reply().status, 200);
  }
  // One over the cap gets a Spanish 503 it can show, then the close.
  for (int i = 0; i < 2; ++i) {
    Conn over(port_);
    auto t0 = std::chrono::steady_clock::now();
    over.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = over.reply();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "Hay demasiadas conexiones abiertas desde su dirección. Espere unos segundos y vuelva a intentarlo.\n");
    EXPECT_TRUE(over.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  idle.pop_back();
  std::this_thread::sleep_for(100ms);
  Conn again(port_);
  again.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(again.reply().status, 200);
}

// Out of descriptors, the accept loop rests instead of spinning a core, and
// serves again once descriptors are free.
TEST_F(Transport, RunningOutOfDescriptorsDoesNotSpin) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own to report anything.
  GTEST_SKIP() << "sin sanitizadores solamente";
#endif
  start();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The clients' sockets exist before the limit drops; they connect after,
  // so the server's accept finds no descriptor left.
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  int probe = ::dup(0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::this_thread::sleep_for(100ms);
  auto cpu0 = cpuTime();
  std::this_thread::sleep_for(1s);
  auto used = cpuTime() - cpu0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(used, 300ms) << "the accept loop spun";
  for (int fd : clients) ::close(fd);
  Conn c(port_);
  c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.reply().status, 200);
}

TEST_F(Transport, BodiesInFlightAreCapped) {
  ServerOptions o;
  o.maxBodyBytesInFlight = 1u << 20;
  start(o);
  const std::string part(700u << 10, 'x');
  auto first = std::async(std::launch::async, [&] {
    Conn c(port_);
    c.send(post("/hold", part.size()) + part);
    return c.reply();
  });
  held_.acquire();  // the first body is held by its handler
  {
    Conn c(port_);
    c.send(post("/hold", part.size()));
    auto r = c.reply();
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("demasiados datos a la vez"), std::string::npos);
  }
  {
    SCOPED_TRACE("chunked");
    Conn c(port_);
    char sz[32];
    std::snprintf(sz, sizeof sz, "%zx\r\n", part.size());
    c.send("POST /hold HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(sz) + part +
           "\r\n0\r\n\r\n");
    EXPECT_EQ(c.reply().status, 503);
  }
  EXPECT_EQ(first.get().body, std::to_string(part.size()));
  hold_ = 0ms;
  Conn c(port_);
  c.send(post("/hold", part.size()) + part);
  EXPECT_EQ(c.reply().body, std::to_string(part.size()));
}

TEST_F(Transport, BodiesOfRoutesThatTakeNoneAreNotRead) {
  ServerOptions o;
  o.takesBody = [](const Request& r) { return r.path() != "/echo-header"; };
  start(o);
  Conn c(port_);
  // 50 MiB announced, none sent: the answer comes at once.
  c.send(post("/echo-header", 50u << 20));
  auto r = c.reply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0 0");
  EXPECT_EQ(r.headers.get("Connection"), "close");
  Conn d(port_);
  d.send(post("/hold", 3) + "abc");
  held_.acquire();
  EXPECT_EQ(d.reply().body, "3");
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

// Stand-in for the web server object while the real one is not part of the
// build: binds the configured address and answers GET /health with "ok", so
// the start-up path can be run and tested end to end.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "cmd/server/puerto.h"
#include "interfaces/web/server.h"
#include "internal/logger/logger.h"

namespace kovra::web {

class Server {
 public:
  configs::Config cfg;
  db::DB db;
  int listenFd = -1;
  std::jthread loop;
  std::mutex mu;
  bool closed = false;
};

namespace {

void answer(int fd) {
  // One request per connection; a slow client cannot hold the loop long.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req;
  char buf[2048];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 16384) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  bool health = req.starts_with("GET /health ") || req.starts_with("HEAD /health ");
  std::string body = health ? "ok" : "404 page not found\n";
  std::string resp = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      health ? "200 OK" : "404 Not Found", body.size(), req.starts_with("HEAD ") ? "" : body);
  ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

std::unique_ptr<Server> NewServer(configs::Config cfg, db::DB db) {
  auto s = std::unique_ptr<Server>(new Server);
  s->cfg = std::move(cfg);
  s->db = std::move(db);
  return s;
}

Status Start(Server& s) {
  std::string addr = app::direccionEscucha(s.cfg.ServerHost, s.cfg.ServerPort);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(s.cfg.ServerHost.c_str(), s.cfg.ServerPort.c_str(), &hints, &res); rc != 0)
    return failf("listen tcp {}: {}", addr, ::gai_strerror(rc));
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(res);
    return failf("listen tcp {}: bind: {}", addr, why);
  }
  ::freeaddrinfo(res);
  s.listenFd = fd;
  KLOG("Kovra2 escuchando por HTTP en {} (solo LAN)", addr);
  s.loop = std::jthread([&s, fd](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) answer(c);
    }
  });
  return {};
}

Status Shutdown(Server& s, std::chrono::milliseconds) {
  if (s.loop.joinable()) {
    s.loop.request_stop();
    s.loop.join();
  }
  if (s.listenFd >= 0) {
    ::close(s.listenFd);
    s.listenFd = -1;
  }
  return {};
}

Status Close(Server& s) {
  std::lock_guard lock(s.mu);
  if (s.closed) return {};
  s.closed = true;
  if (s.db) s.db->close();
  return {};
}

void destroyServer(Server* s) {
  if (!s) return;
  (void)Shutdown(*s, std::chrono::milliseconds(0));
  (void)Close(*s);
  delete s;
}

}  // namespace kovra::web

#include "lib/http/rechazo.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

namespace kovra::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

std::string respuesta503(std::string_view cuerpo) {
  return fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Retry-After: 5\r\nConnection: close\r\n\r\n{}",
      cuerpo.size(), cuerpo);
}

// One refused connection: the answer is written, the sending side shut, and
// what the client still sends is drained for a moment so the close does not
// reset the answer away.
struct Rechazo : std::enable_shared_from_this<Rechazo> {
  tcp::socket sock;
  net::steady_timer timer;
  std::array<char, 4096> buf{};
  const std::string& texto;
  std::atomic<std::size_t>& refusing;
  Rechazo(tcp::socket s, const std::string& t, std::atomic<std::size_t>& r)
      : sock(std::move(s)), timer(sock.get_executor()), texto(t), refusing(r) {}
  ~Rechazo() { --refusing; }
  void start() {
    timer.expires_after(kLingerTime);
    timer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      if (!ec) {
        beast::error_code e;
        self->sock.close(e);
      }
    });
    net::async_write(sock, net::buffer(texto), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      beast::error_code e;
      if (ec) {
        self->sock.close(e);
        self->timer.cancel();
        return;
      }
      self->sock.shutdown(tcp::socket::shutdown_send, e);
      self->drain();
    });
  }
  void drain() {
    sock.async_read_some(net::buffer(buf), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (!ec) return self->drain();
      beast::error_code e;
      self->sock.close(e);
      self->timer.cancel();
    });
  }
};

}  // namespace

void rechazarConexion(tcp::socket socket, bool porDireccion, std::atomic<std::size_t>& refusing, std::size_t cupo) {
  static const std::string deLaDireccion = respuesta503(
      "Hay demasiadas conexiones abiertas desde su dirección. Espere unos segundos y vuelva a intentarlo.\n");
  static const std::string delServidor =
      respuesta503("El servidor tiene demasiadas conexiones abiertas. Espere unos segundos y vuelva a intentarlo.\n");
  const std::string& texto = porDireccion ? deLaDireccion : delServidor;
  if (++refusing > cupo) {
    --refusing;
    // A flood beyond that still reads why: the answer fits the empty send
    // buffer of a new connection, so one write that never blocks sends it;
    // what the client already sent is read away so the close does not
    // reset the answer.
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (!ec) (void)socket.write_some(net::buffer(texto), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> buf;
    for (int i = 0; i < 16 && !ec; ++i) (void)socket.read_some(net::buffer(buf), ec);
    socket.close(ec);
    return;
  }
  std::make_shared<Rechazo>(std::move(socket), texto, refusing)->start();
}

}  // namespace kovra::http

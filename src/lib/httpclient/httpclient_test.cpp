#include "lib/httpclient/httpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kovra::httpclient {
namespace {

// Only https is spoken: other schemes are refused before any connection.
TEST(HttpClient, RefusesEveryAddressThatIsNotHttps) {
  for (std::string url : {"http://127.0.0.1:1/", "file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x", "",
                          "HTTPS:", "https://127.0.0.1/\r\nX: y"}) {
    SCOPED_TRACE(url);
    auto r = get(url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().message().rfind("solo se admiten direcciones https", 0), 0u) << r.error().message();
  }
  Peticion p;
  p.url = "https://127.0.0.1:1/";
  p.cabeceras = {{"X-Malo", "a\r\nInyectada: 1"}};
  auto r = enviar(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("cabecera de petición no válida", 0), 0u);
  p.cabeceras.clear();
  p.metodo = "CONNECT";
  EXPECT_FALSE(enviar(p));
}

// A port where nobody listens: a transport error, not a reply.
TEST(HttpClient, ARefusedConnectionIsAnError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);  // the port is now free and closed
  auto r = get("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("error de conexión HTTPS: ", 0), 0u) << r.error().message();
}

// Pinned addresses: the name is never resolved, each address is tried in
// order, and when all refuse the error names the destination, every address
// and every failure.
TEST(HttpClient, PinnedAddressesAreTriedInOrder) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  const std::string puerto = std::to_string(ntohs(a.sin_port));
  Opciones o;
  o.direccionesFijas = {"127.0.0.1", "::1"};
  // A name nobody can resolve: only the pinned addresses are dialled.
  auto r = get("https://nadie.invalid:" + puerto + "/v1", {}, o);
  ASSERT_FALSE(r);
  const std::string m = r.error().message();
  EXPECT_EQ(m.rfind("no se pudo conectar a nadie.invalid:" + puerto + " por ninguna IP verificada (127.0.0.1, ::1): ", 0), 0u)
      << m;
  EXPECT_NE(m.find("; "), std::string::npos) << m;
}

// A silent peer: the whole-exchange limit ends the wait.
TEST(HttpClient, ASilentPeerEndsAtTheTimeLimit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Opciones o;
  o.limite = std::chrono::milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  auto r = get("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {}, o);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("tiempo de espera agotado tras 300 ms", 0), 0u) << r.error().message();
  EXPECT_LT(ms, 10000);  // ended by the limit: the peer never answers
}

TEST(HttpClient, HeaderLookupIgnoresCase) {
  Respuesta r;
  r.cabeceras = {{"Content-Type", "text/html"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(r.cabecera("content-type"), "text/html");
  EXPECT_EQ(r.cabecera("X-A"), "1");
  EXPECT_EQ(r.cabecera("nada"), "");
}

// One rule for every outbound destination: scheme, user info, and the
// link-local and cloud-metadata addresses, however they are written.
TEST(DestinoPermitido, SchemeAndAddressAreCheckedOnce) {
  struct Caso {
    std::string url;
    bool loopback, ok;
  } casos[] = {
      {"https://api.imprenta.test/v1", false, true},
      {"https://1.2.3.4:8443/x", false, true},
      {"http://127.0.0.1:9000/hook", true, true},
      {"http://localhost/x", true, true},
      {"http://127.0.0.1:9000/hook", false, false},
      {"http://api.imprenta.test/", true, false},
      {"file:///etc/passwd", true, false},
      {"gopher://127.0.0.1:70/", true, false},
      {"ftp://x.test/", true, false},
      {"https://169.254.169.254/latest/meta-data/", false, false},
      {"https://169.254.10.1/", false, false},
      {"https://[fe80::1]/", false, false},
      {"https://[FE80::1%25eth0]/", false, false},
      {"https://[::ffff:169.254.169.254]/", false, false},
      {"https://[fd00:ec2::254]/", false, false},
      {"https://100.100.100.200/", false, false},
      {"https://metadata.google.internal/computeMetadata/v1/", false, false},
      {"https://Metadata.Google.Internal./", false, false},
      {"https://2852039166/", false, false},
      {"https://0xa9fea9fe/", false, false},
      {"https://0.0.0.0/", false, false},
      {"https://usuario:clave@api.test/", false, false},
      {"https://", false, false},
  };
  for (const auto& c : casos) {
    auto r = destinoPermitido(c.url, c.loopback);
    EXPECT_EQ(r.has_value(), c.ok) << c.url << (r ? "" : " → " + r.error().message());
  }
  EXPECT_TRUE(hostPermitido("smtp.empresa.test"));
  EXPECT_TRUE(hostPermitido("::1"));
  EXPECT_FALSE(hostPermitido("169.254.169.254"));
  EXPECT_FALSE(hostPermitido("fe80::1"));
  EXPECT_FALSE(hostPermitido("metadata.google.internal"));
}

// Where a destination is saved, this server itself is no destination: this
// machine at the port it listens on, however the address is written. Other
// ports of this machine stay open to loopback peers (test printers, proxies).
TEST(DestinoPermitido, NeverThisServerWhereADestinationIsSaved) {
  struct Caso {
    std::string url;
    bool ok;
  } casos[] = {
      {"http://127.0.0.1:8080/api/v1/usuarios", false},
      {"http://localhost:8080/", false},
      {"http://LOCALHOST.:8080/x", false},
      {"http://127.7.7.7:8080/", false},
      {"http://[::1]:8080/", false},
      {"http://[::ffff:127.0.0.1]:8080/", false},
      {"https://127.0.0.1:8080/", false},
      {"https://0.0.0.0:8080/", false},
      {"http://127.0.0.1:9000/hook", true},
      {"http://127.0.0.1/x", true},
      {"https://api.imprenta.test:8080/", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    auto r = destinoPermitidoAlGuardar(c.url, true, 8080);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (!c.ok && destinoPermitido(c.url, true)) {
      EXPECT_NE(r.error().message().find("este mismo servidor"), std::string::npos);
    }
    EXPECT_EQ(apuntaAEsteServidor(c.url, 8080), !c.ok);
  }
  // The default port of the scheme counts when the URL names none.
  EXPECT_TRUE(apuntaAEsteServidor("http://127.0.0.1/", 80));
  EXPECT_FALSE(apuntaAEsteServidor("http://127.0.0.1:8080/", 0));
}

// A name that resolves to a forbidden address is refused at the connection,
// after the text check let it through: "localhost" stands in, pointed at
// nothing forbidden, so only the address test itself is checked here.
TEST(DestinoPermitido, ResolvedAddressesAreJudgedToo) {
  unsigned char b[16];
  ASSERT_EQ(inet_pton(AF_INET, "169.254.169.254", b), 1);
  EXPECT_TRUE(direccionProhibida(AF_INET, b));
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", b), 1);
  EXPECT_FALSE(direccionProhibida(AF_INET, b));
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:169.254.1.1", b), 1);
  EXPECT_TRUE(direccionProhibida(AF_INET6, b));
  ASSERT_EQ(inet_pton(AF_INET6, "::1", b), 1);
  EXPECT_FALSE(direccionProhibida(AF_INET6, b));
}

}  // namespace
}  // namespace kovra::httpclient

#include "cmd/server/puerto.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kovra::app {
namespace {

namespace fs = std::filesystem;

TEST(ValidarPuerto, Table) {
  struct Row { const char* in; int port; const char* error; };
  for (const Row& r : {Row{"8081", 8081, nullptr}, Row{" 65535\t", 65535, nullptr}, Row{"1", 1, nullptr},
                       Row{"+80", 80, nullptr}, Row{"  ", 0, "el puerto no puede estar vacío"},
                       Row{"", 0, "el puerto no puede estar vacío"},
                       Row{"0", 0, "el puerto 0 está fuera del rango 1-65535"},
                       Row{"65536", 0, "el puerto 65536 está fuera del rango 1-65535"},
                       Row{"-1", 0, "el puerto -1 está fuera del rango 1-65535"},
                       Row{"80a", 0, "\"80a\" no es un número de puerto"},
                       Row{" 8 0 ", 0, "\"8 0\" no es un número de puerto"},
                       Row{"99999999999999999999", 0, "\"99999999999999999999\" no es un número de puerto"}}) {
    SCOPED_TRACE(r.in);
    auto got = validarPuerto(r.in);
    if (r.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), r.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, r.port);
    }
  }
}

// /proc/net/tcp: port 8080 is 1F90, 80 is 0050, 18080 is 46A0; 0A is LISTEN, 01 ESTABLISHED.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1 0\n"
    "   1: 00000000:46A0 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 222 1 0\n"
    "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 333 1 0\n"
    "   3: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 444 1 0\n";
constexpr const char* kTcp6Listen =
    "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 555 1 0\n";

TEST(InodosQueEscuchan, OnlyListeningSocketsOnTheExactPort) {
  EXPECT_TRUE(inodosQueEscuchan(kTcp, "8080").empty())
      << "8080 only as a foreign address or established, 80 and 18080 are other ports";
  EXPECT_EQ(inodosQueEscuchan(kTcp, "80"), std::vector<std::string>{"111"});
  EXPECT_EQ(inodosQueEscuchan(kTcp, "18080"), std::vector<std::string>{"222"});
  EXPECT_EQ(inodosQueEscuchan(kTcp6Listen, "8080"), std::vector<std::string>{"555"});
  EXPECT_TRUE(inodosQueEscuchan(kTcp, "no").empty());
  EXPECT_TRUE(inodosQueEscuchan("basura\n\n", "80").empty());
}

TEST(PidConSocket, FindsTheProcessHoldingTheInodeInAFakeProc) {
  fs::path proc = fs::temp_directory_path() / fmt::format("kovra-proc-{}", ::getpid());
  fs::remove_all(proc);
  fs::create_directories(proc / "net");
  fs::create_directories(proc / "42" / "fd");
  fs::create_directories(proc / "7" / "fd");
  fs::create_directories(proc / "self");
  fs::create_symlink("socket:[999]", proc / "7" / "fd" / "3");
  fs::create_symlink("socket:[555]", proc / "42" / "fd" / "5");
  std::ofstream(proc / "42" / "comm") << "nginx\n";
  std::ofstream(proc / "net" / "tcp") << kTcp;
  std::ofstream(proc / "net" / "tcp6") << kTcp6Listen;

  EXPECT_EQ(primerPidNetstat("8080", proc.string()), "42");
  EXPECT_EQ(nombreProceso("42", proc.string()), "nginx");
  EXPECT_EQ(nombreProceso("7", proc.string()), "");
  EXPECT_EQ(primerPidNetstat("80", proc.string()), "") << "inode 111 belongs to nobody we can see";
  fs::remove_all(proc);
}

TEST(QuienOcupaPuerto, NamesThisProcessForItsOwnListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));

  EXPECT_TRUE(puertoEnUso("127.0.0.1", port));
  EXPECT_TRUE(puertoEnUso("0.0.0.0", port)) << "all interfaces include the loopback listener";
  std::string comm = nombreProceso(std::to_string(::getpid()));
  EXPECT_EQ(quienOcupaPuerto(port), fmt::format("{} (PID {})", comm, ::getpid()));
  ::close(fd);
  EXPECT_FALSE(puertoEnUso("127.0.0.1", port));
  EXPECT_TRUE(puertoEnUso("host.invalid", port)) << "an address that cannot be listened on counts as taken";
}

TEST(MensajePuertoOcupado, ExactText) {
  const std::string regla(66, '=');
  std::string conDueno = mensajePuertoOcupado("0.0.0.0", "8080", "nginx (PID 42)");
  EXPECT_EQ(conDueno, "\n" + regla + "\n  Kovra2 NO ARRANCÓ: el puerto 8080 ya está en uso\n" + regla +
                          "\n  Escuchaba en : 0.0.0.0:8080\n  Lo ocupa    : nginx (PID 42)\n\n  Qué hacer:\n"
                          "    1. Cierre el programa que usa ese puerto y vuelva a abrir Kovra2, o\n"
                          "    2. Arránquelo en otro puerto:  Kovra2.exe --puerto=8081\n\n"
                          "  La base de datos NO se tocó: el puerto se revisa antes de abrirla.\n" +
                          regla + "\n");

  std::string sinDueno = mensajePuertoOcupado("::1", "65535", "");
  EXPECT_NE(sinDueno.find("  Escuchaba en : [::1]:65535\n"), std::string::npos);
  EXPECT_NE(sinDueno.find("\n  Averígüelo con: netstat -ano -p tcp | findstr \":65535\"\n"
                          "  (la última columna es el PID; tasklist /FI \"PID eq <n>\" dice el programa)\n\n"),
            std::string::npos);
  EXPECT_EQ(sinDueno.find("Lo ocupa"), std::string::npos);
  EXPECT_NE(sinDueno.find("--puerto=8080\n"), std::string::npos) << "65535 suggests 8080";

  EXPECT_NE(mensajePuertoOcupado("h", "x", "").find("    2. Arránquelo en otro puerto con --puerto=PUERTO\n"),
            std::string::npos);
  EXPECT_EQ(direccionEscucha("::1", "8080"), "[::1]:8080");
  EXPECT_EQ(direccionEscucha("127.0.0.1", "8080"), "127.0.0.1:8080");
}

}  // namespace
}  // namespace kovra::app

// The client of the save-path benchmarks: posts a list of prepared request
// bodies over keep-alive HTTP/1.1 connections, one blocking thread per
// connection, each request written in one piece and its answer read by its
// Content-Length. A JavaScript client spends 0.5-0.7 ms of its own CPU on
// every request (building the form, the event loop, parsing the answer);
// with one submitter that time passes while the server waits, so it would
// be counted as the save path's. This one spends a few microseconds.
//
//   bench_cliente_http <puerto> <ruta> <tipo> <cuerpos> <cabeceras>...
// `cuerpos`: a file with one request body per line (the bodies are
// url-encoded forms or one-line JSON: they hold no newline); `cabeceras`:
// one file per connection with its header lines ("Cookie: …\r\n…"),
// sent with every request besides Host, Content-Type and Content-Length.
// The connections take the bodies in turn from one shared counter. Prints
// the seconds from the first request to the last answer; stops with status
// 1 at the first answer that is not a 200 whose JSON says "status":1, or
// that says it was a repeat ("duplicado":true).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string leerArchivo(const char* ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "no se pudo leer %s\n", ruta);
    std::exit(1);
  }
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

[[noreturn]] void fallar(const std::string& que) {
  std::fprintf(stderr, "%s\n", que.c_str());
  std::exit(1);
}

int conectar(int puerto) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) fallar("socket");
  int uno = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fallar("no se pudo conectar");
  return s;
}

void escribirTodo(int s, const std::string& d) {
  size_t hecho = 0;
  while (hecho < d.size()) {
    ssize_t n = send(s, d.data() + hecho, d.size() - hecho, MSG_NOSIGNAL);
    if (n <= 0) fallar("la conexión se cerró al escribir");
    hecho += static_cast<size_t>(n);
  }
}

// Reads one answer from `s` (`resto` keeps what arrived past it) and
// answers its status and body.
std::pair<int, std::string> leerRespuesta(int s, std::string& resto) {
  char buf[65536];
  size_t fin;
  while ((fin = resto.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) fallar("la conexión se cerró antes de la respuesta");
    resto.append(buf, static_cast<size_t>(n));
  }
  std::string cab = resto.substr(0, fin);
  for (char& c : cab) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = cab.find("\r\ncontent-length:");
  if (p == std::string::npos) fallar("respuesta sin Content-Length: " + resto.substr(0, fin));
  size_t largo = std::strtoul(cab.c_str() + p + 17, nullptr, 10);
  size_t total = fin + 4 + largo;
  while (resto.size() < total) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) fallar("la conexión se cerró a media respuesta");
    resto.append(buf, static_cast<size_t>(n));
  }
  int status = std::atoi(resto.c_str() + resto.find(' ') + 1);
  std::string cuerpo = resto.substr(fin + 4, largo);
  resto.erase(0, total);
  return {status, cuerpo};
}

// The save's JSON answer says "status":1 (the server writes it compact),
// and is not a repeat answered from what an earlier body saved: a repeat
// writes nothing, so timing it would measure the wrong path.
bool guardado(const std::string& cuerpo) {
  if (cuerpo.find("\"duplicado\":true") != std::string::npos) return false;
  for (size_t p = cuerpo.find("\"status\":1"); p != std::string::npos; p = cuerpo.find("\"status\":1", p + 1)) {
    char despues = p + 10 < cuerpo.size() ? cuerpo[p + 10] : '\0';
    if (despues == ',' || despues == '}') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) fallar("uso: bench_cliente_http <puerto> <ruta> <tipo> <cuerpos> <cabeceras>...");
  const int puerto = std::atoi(argv[1]);
  const std::string ruta = argv[2], tipo = argv[3];
  std::vector<std::string> cuerpos;
  {
    std::istringstream in(leerArchivo(argv[4]));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) cuerpos.push_back(l);
  }
  // Every request whole, before the clock starts: the client's work in the
  // timed part is its send and receive.
  std::vector<std::vector<std::string>> peticiones;
  std::vector<int> sockets;
  for (int k = 5; k < argc; ++k) {
    std::string cabeceras = leerArchivo(argv[k]);
    std::vector<std::string> suyas;
    suyas.reserve(cuerpos.size());
    for (const auto& c : cuerpos)
      suyas.push_back("POST " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) + "\r\n" +
                      cabeceras + "Content-Type: " + tipo + "\r\nContent-Length: " + std::to_string(c.size()) +
                      "\r\n\r\n" + c);
    peticiones.push_back(std::move(suyas));
    sockets.push_back(conectar(puerto));
  }
  std::atomic<size_t> siguiente{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> hilos;
  for (size_t k = 0; k < sockets.size(); ++k)
    hilos.emplace_back([&, k] {
      std::string resto;
      for (size_t i; (i = siguiente.fetch_add(1)) < cuerpos.size();) {
        escribirTodo(sockets[k], peticiones[k][i]);
        auto [status, cuerpo] = leerRespuesta(sockets[k], resto);
        if (status != 200 || !guardado(cuerpo))
          fallar("petición " + std::to_string(i) + ": " + std::to_string(status) + " " + cuerpo.substr(0, 300));
      }
    });
  for (auto& h : hilos) h.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int s2 : sockets) close(s2);
  std::printf("%.6f\n", s);
  return 0;
}

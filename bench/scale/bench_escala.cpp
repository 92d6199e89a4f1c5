// One measuring process for the grown-company bench (run by run.mjs; not
// part of CI). It asks the running server a route over keep-alive HTTP/1.1,
// as a browser does (gzip accepted, the body read to its end and counted,
// not decoded), and runs the reference in-process: the same SQLite file
// through its own connection (WAL, the server's busy timeout and
// synchronous setting), the statements prepared once, every row stepped and
// every column read as text. No process start and no client of ours in
// either figure: a JavaScript client spends some 0.5 ms of its own per
// request, and the sqlite3 shell its start and parse, which for small
// answers are most of the time.
//
//   bench_escala <db> <port> <cookie header> <server pid> <cases file> [runs]
//
// The cases file: one block per case,
//   @caso <name>
//   @ruta <path and query>
//   @cabecera <header line>     optional, any number (an API key)
//   @sin-gzip                   optional: the answer is asked uncompressed
//   @antes <sql>                optional: run before every request, untimed
//   @contra <path>              optional: the reference is this route, not SQL
//   <sql statements…>           the reference (several allowed)
// Each run alternates reference and route `veces` times (chosen so that a
// run lasts some 300 ms; at least 3, at most 500) and keeps the mean of
// each side; the case prints the median of the runs, the ratio reference /
// ours (median, and min-max of the per-run ratios), the server's resident
// memory above its idle size at the start of the case (peak, sampled every
// millisecond while a request is out, and what is left after the case) and
// the bytes answered. One tab-separated line per case on standard output:
//   name ours_ms ref_ms ratio min max peak_mb left_mb bytes veces
// and a last one with the server's resident size before the first case and
// after the last: "#memoria start_mb end_mb".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

[[noreturn]] void morir(const std::string& que) {
  std::fprintf(stderr, "bench_escala: %s\n", que.c_str());
  std::exit(1);
}

struct Caso {
  std::string nombre, ruta, antes, contra, sql;
  std::vector<std::string> cabeceras;
  bool gzip = true;
};

std::vector<Caso> leerCasos(const char* archivo) {
  std::ifstream in(archivo);
  if (!in) morir(std::string("no se pudo abrir ") + archivo);
  std::vector<Caso> casos;
  std::string l;
  while (std::getline(in, l)) {
    auto resto = [&](std::size_t n) { return l.size() > n ? l.substr(n) : std::string(); };
    if (l.rfind("@caso ", 0) == 0) {
      casos.emplace_back();
      casos.back().nombre = resto(6);
    }
    else if (casos.empty() || l.empty())
      continue;
    else if (l.rfind("@ruta ", 0) == 0)
      casos.back().ruta = resto(6);
    else if (l.rfind("@cabecera ", 0) == 0)
      casos.back().cabeceras.push_back(resto(10));
    else if (l.rfind("@antes ", 0) == 0)
      casos.back().antes = resto(7);
    else if (l.rfind("@contra ", 0) == 0)
      casos.back().contra = resto(8);
    else if (l == "@sin-gzip")
      casos.back().gzip = false;
    else
      casos.back().sql += l + "\n";
  }
  return casos;
}

// The reference: one connection, the statements of a text prepared once.
class Referencia {
 public:
  explicit Referencia(const char* path) {
    if (sqlite3_open_v2(path, &h_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) morir("open");
    exec("PRAGMA busy_timeout=10000; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=1;");
  }
  void exec(const std::string& sql) {
    char* e = nullptr;
    if (sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &e) != SQLITE_OK) morir(std::string("exec: ") + (e ? e : ""));
  }
  // Every row of every statement of `sql`, every column read as text;
  // returns the bytes read (so nothing is optimised away).
  std::size_t correr(const std::string& sql) {
    auto& lista = preparadas_[sql];
    if (lista.empty()) {
      const char* resto = sql.c_str();
      while (*resto) {
        sqlite3_stmt* st = nullptr;
        const char* sig = nullptr;
        if (sqlite3_prepare_v3(h_, resto, -1, SQLITE_PREPARE_PERSISTENT, &st, &sig) != SQLITE_OK)
          morir(std::string("prepare: ") + sqlite3_errmsg(h_) + "\n" + resto);
        if (st) lista.push_back(st);
        resto = sig;
      }
    }
    std::size_t bytes = 0;
    for (sqlite3_stmt* st : lista) {
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
          sqlite3_column_text(st, i);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i)) + 1;
        }
      }
      if (rc != SQLITE_DONE) morir(std::string("step: ") + sqlite3_errmsg(h_));
      sqlite3_reset(st);
    }
    return bytes;
  }

 private:
  sqlite3* h_ = nullptr;
  std::map<std::string, std::vector<sqlite3_stmt*>> preparadas_;
};

// A keep-alive connection to the server on loopback.
class Conexion {
 public:
  explicit Conexion(int puerto) : puerto_(puerto) { conectar(); }
  // One GET; returns the body's length, stops on a status other than 200.
  std::size_t get(const std::string& ruta, const std::string& cookie, const std::vector<std::string>& extra,
                  bool gzip = true) {
    std::string req = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (gzip) req += "Accept-Encoding: gzip\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    for (const auto& c : extra) req += c + "\r\n";
    req += "\r\n";
    for (int intento = 0; intento < 2; ++intento) {
      if (escribir(req)) {
        std::size_t n = 0;
        int estado = 0;
        if (leerRespuesta(n, estado)) {
          if (estado != 200) morir(ruta + ": estado " + std::to_string(estado) + ": " + buf_.substr(0, 300));
          return n;
        }
      }
      conectar();  // the server closed an idle connection: once more
    }
    morir(ruta + ": sin respuesta");
  }

 private:
  void conectar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) morir("connect");
    int uno = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    buf_.clear();
  }
  bool escribir(const std::string& s) {
    std::size_t hecho = 0;
    while (hecho < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
      if (n <= 0) return false;
      hecho += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool mas() {
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  // Reads one answer (Content-Length or chunked); `n` its body's bytes.
  bool leerRespuesta(std::size_t& n, int& estado) {
    std::size_t fin;
    while ((fin = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!mas()) return false;
    const std::string cab = buf_.substr(0, fin);
    buf_.erase(0, fin + 4);
    estado = std::atoi(cab.c_str() + 9);
    std::string bajo = cab;
    std::transform(bajo.begin(), bajo.end(), bajo.begin(), [](unsigned char c) { return std::tolower(c); });
    n = 0;
    if (bajo.find("transfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos)
          if (!mas()) return false;
        const std::size_t trozo = std::strtoul(buf_.c_str(), nullptr, 16);
        while (buf_.size() < eol + 2 + trozo + 2)
          if (!mas()) return false;
        buf_.erase(0, eol + 2 + trozo + 2);
        n += trozo;
        if (trozo == 0) return true;
      }
    }
    const auto p = bajo.find("content-length:");
    const std::size_t largo = p == std::string::npos ? 0 : std::strtoul(bajo.c_str() + p + 15, nullptr, 10);
    while (buf_.size() < largo)
      if (!mas()) return false;
    if (estado != 200) return true;  // keep the start of the body for the message
    buf_.erase(0, largo);
    n = largo;
    return true;
  }
  int puerto_;
  int fd_ = -1;
  std::string buf_;
};

long rssKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) morir("uso: bench_escala <db> <puerto> <cookie> <pid> <casos> [corridas]");
  const int puerto = std::atoi(argv[2]);
  const std::string cookie = argv[3];
  const int pid = std::atoi(argv[4]);
  const int corridas = argc > 6 ? std::atoi(argv[6]) : 3;
  Referencia ref(argv[1]);
  Conexion con(puerto);

  // The sampler: while `afuera` is set, the server's peak resident size.
  std::atomic<bool> afuera{false}, fin{false};
  std::atomic<long> pico{0};
  std::thread muestreo([&] {
    while (!fin) {
      if (afuera) pico = std::max(pico.load(), rssKiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const long inicio = rssKiB(pid);
  for (const Caso& c : leerCasos(argv[5])) {
    auto nuestro = [&]() -> std::pair<double, std::size_t> {
      if (!c.antes.empty()) ref.exec(c.antes);
      const auto t = Reloj::now();
      afuera = true;
      const std::size_t n = con.get(c.ruta, cookie, c.cabeceras, c.gzip);
      afuera = false;
      return {std::chrono::duration<double, std::milli>(Reloj::now() - t).count(), n};
    };
    auto referencia = [&]() {
      if (!c.antes.empty()) ref.exec(c.antes);
      const auto t = Reloj::now();
      if (c.contra.empty())
        ref.correr(c.sql);
      else
        con.get(c.contra, cookie, {});
      return std::chrono::duration<double, std::milli>(Reloj::now() - t).count();
    };
    // Warm both sides once, then size the runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long reposo = rssKiB(pid);
    pico = reposo;
    const double r0 = referencia();
    const auto [o0, bytes] = nuestro();
    const int veces = std::clamp(static_cast<int>(300.0 / std::max(0.01, std::max(o0, r0))), 3, 500);
    std::vector<double> ours, refs, razones;
    for (int k = 0; k < corridas; ++k) {
      double so = 0, sr = 0;
      for (int i = 0; i < veces; ++i) {
        sr += referencia();
        so += nuestro().first;
      }
      ours.push_back(so / veces);
      refs.push_back(sr / veces);
      razones.push_back(refs.back() / ours.back());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long queda = rssKiB(pid);
    const double mo = mediana(ours), mr = mediana(refs);
    std::printf("%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.1f\t%.1f\t%zu\t%d\n", c.nombre.c_str(), mo, mr, mr / mo,
                *std::min_element(razones.begin(), razones.end()), *std::max_element(razones.begin(), razones.end()),
                (pico - reposo) / 1024.0, (queda - reposo) / 1024.0, bytes, veces);
    std::fflush(stdout);
  }
  // What the server holds after every case, against before the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("#memoria\t%.1f\t%.1f\n", inicio / 1024.0, rssKiB(pid) / 1024.0);
  fin = true;
  muestreo.join();
  return 0;
}

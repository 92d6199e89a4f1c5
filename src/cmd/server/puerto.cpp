#include "cmd/server/puerto.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "lib/core/text.h"

namespace kovra::app {
namespace {

namespace fs = std::filesystem;

std::optional<long long> parseInt(std::string_view s) {
  long long v = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last || first == last) return std::nullopt;
  return v;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

constexpr std::string_view kRegla =
    "==================================================================";  // 66

}  // namespace

Result<int> validarPuerto(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return fail("el puerto no puede estar vacío");
  auto n = parseInt(t);
  if (!n) return failf("{} no es un número de puerto", quote(t));
  if (*n < 1 || *n > 65535) return failf("el puerto {} está fuera del rango 1-65535", *n);
  return static_cast<int>(*n);
}

std::string direccionEscucha(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool puertoEnUso(std::string_view host, std::string_view port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string h(host), p(port);
  if (::getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res) != 0 || !res) return true;
  bool taken = true;
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd >= 0) {
    // As a real listener does: a port in TIME_WAIT is free to take.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    taken = ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 1) != 0;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return taken;
}

std::vector<std::string> inodosQueEscuchan(std::string_view text, std::string_view port) {
  std::vector<std::string> out;
  auto want = parseInt(trim(port));
  if (!want) return out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto f = fields(text.substr(start, end - start));
    start = end + 1;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (f.size() < 10 || f[3] != "0A") continue;  // 0A: LISTEN
    auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view hex = f[1].substr(colon + 1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (ec != std::errc() || p != hex.data() + hex.size() || v != *want) continue;
    if (f[9] == "0") continue;
    out.emplace_back(f[9]);
  }
  return out;
}

std::string pidConSocket(const std::vector<std::string>& inodes, std::string_view procRoot) {
  if (inodes.empty()) return {};
  std::vector<std::string> targets;
  for (const auto& i : inodes) targets.push_back("socket:[" + i + "]");
  std::vector<long> pids;
  std::error_code ec;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto n = parseInt(name);
    if (n && *n > 0 && *n <= LONG_MAX) pids.push_back(static_cast<long>(*n));
  }
  std::sort(pids.begin(), pids.end());
  for (long pid : pids) {
    std::error_code e2;
    fs::path fdDir = fs::path(procRoot) / std::to_string(pid) / "fd";
    for (fs::directory_iterator it(fdDir, e2), end; !e2 && it != end; it.increment(e2)) {
      std::error_code e3;
      std::string link = fs::read_symlink(it->path(), e3).string();
      if (e3) continue;
      if (std::find(targets.begin(), targets.end(), link) != targets.end()) return std::to_string(pid);
    }
  }
  return {};
}

std::string primerPidNetstat(std::string_view port, std::string_view procRoot) {
  std::vector<std::string> inodes;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    auto found = inodosQueEscuchan(slurp(fs::path(procRoot) / table), port);
    inodes.insert(inodes.end(), found.begin(), found.end());
  }
  return pidConSocket(inodes, procRoot);
}

std::string nombreProceso(std::string_view pid, std::string_view procRoot) {
  return trim(slurp(fs::path(procRoot) / std::string(pid) / "comm"));
}

std::string quienOcupaPuerto(std::string_view port) {
  std::string pid = primerPidNetstat(port);
  if (pid.empty()) return {};
  std::string name = nombreProceso(pid);
  if (name.empty()) return "PID " + pid;
  return fmt::format("{} (PID {})", name, pid);
}

std::string mensajePuertoOcupado(std::string_view host, std::string_view port, std::string_view owner) {
  std::vector<std::string> l;
  l.emplace_back("");
  l.emplace_back(kRegla);
  l.push_back(fmt::format("  Kovra2 NO ARRANCÓ: el puerto {} ya está en uso", port));
  l.emplace_back(kRegla);
  l.push_back("  Escuchaba en : " + direccionEscucha(host, port));
  if (!owner.empty()) {
    l.push_back(fmt::format("  Lo ocupa    : {}", owner));
  } else {
    l.push_back(fmt::format("  Averígüelo con: netstat -ano -p tcp | findstr \":{}\"", port));
    l.emplace_back("  (la última columna es el PID; tasklist /FI \"PID eq <n>\" dice el programa)");
  }
  l.emplace_back("");
  l.emplace_back("  Qué hacer:");
  l.emplace_back("    1. Cierre el programa que usa ese puerto y vuelva a abrir Kovra2, o");
  if (auto n = parseInt(trim(port))) {
    long long sugerido = *n >= 65535 ? 8080 : *n + 1;
    l.push_back(fmt::format("    2. Arránquelo en otro puerto:  Kovra2.exe --puerto={}", sugerido));
  } else {
    l.emplace_back("    2. Arránquelo en otro puerto con --puerto=PUERTO");
  }
  l.emplace_back("");
  l.emplace_back("  La base de datos NO se tocó: el puerto se revisa antes de abrirla.");
  l.emplace_back(kRegla);
  l.emplace_back("");
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += '\n';
    out += l[i];
  }
  return out;
}

}  // namespace kovra::app

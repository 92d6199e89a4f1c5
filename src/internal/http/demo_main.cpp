// A small server for the transport benchmark: "/health" and the files of
// one folder under "/static/". Usage: kovra_http_demo PORT FOLDER
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/http/router.h"
#include "internal/http/server.h"
#include "internal/http/static.h"

int main(int argc, char** argv) {
  using namespace kovra::http;
  if (argc < 3) {
    fmt::print(stderr, "uso: kovra_http_demo PUERTO CARPETA\n");
    return 2;
  }
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Router mux;
  auto tree = std::make_shared<DiskTree>(argv[2]);
  if (!mux.handle("/static/", staticHandler(tree)) || !mux.handle("/health", [](Request&, Response& w) {
        w.write("OK");
      })) {
    return 1;
  }
  ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  // Both routes only read memory or the page cache: they run on the I/O
  // threads, as a production setup could do for its static files.
  opts.runInline = [](const Request& r) { return r.path() == "/health" || r.path().starts_with("/static/"); };
  // Thread counts may be tried from the environment when tuning.
  if (const char* v = std::getenv("KOVRA_IO_THREADS")) opts.ioThreads = static_cast<unsigned>(std::atoi(v));
  if (const char* v = std::getenv("KOVRA_WORKERS")) opts.workerThreads = static_cast<unsigned>(std::atoi(v));
  HttpServer srv(opts, mux.handler());
  if (auto st = srv.listen(); !st) {
    fmt::print(stderr, "{}\n", st.error().message());
    return 1;
  }
  srv.serve();
  fmt::print("escuchando en {}\n", srv.address());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (void)srv.shutdown(std::chrono::seconds(5));
  return 0;
}

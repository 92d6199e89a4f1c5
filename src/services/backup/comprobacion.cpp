// The full check of the company file after start-up. Start-up opens the
// file and reads its schema, which stops a file too damaged to serve; the
// quick check reads every page, seconds on a big company, so it runs here
// once the server answers. Its finding goes to the log and the database
// settings page, and a damaged file refuses every write from then on.
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "lib/logger/logger.h"
#include "services/backup/backup.h"

namespace kovra::backup {

namespace {

struct Estados {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> porRuta;
};
Estados& estados() {
  static Estados e;
  return e;
}

void fijarEstado(const std::string& ruta, std::string texto) {
  std::lock_guard g(estados().mu);
  estados().porRuta[ruta] = std::move(texto);
}

}  // namespace

std::optional<std::string> estadoComprobacion(std::string_view ruta) {
  std::lock_guard g(estados().mu);
  auto it = estados().porRuta.find(ruta);
  if (it == estados().porRuta.end()) return std::nullopt;
  return it->second;
}

ComprobacionDeFondo::ComprobacionDeFondo(db::DB base, configs::Config cfg) {
  fijarEstado(base->path(), std::string(kComprobando));
  hilo_ = std::jthread([base = std::move(base), cfg = std::move(cfg)](std::stop_token parar) {
    const auto desde = std::chrono::steady_clock::now();
    auto q = db::comprobacionRapida(*base, parar);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count();
    if (q) {
      fijarEstado(base->path(), "ok");
      // The file is sound: what start-up left in the log may go into it.
      base->permitirCheckpoints();
      KLOGF(logger::Info, "comprobación de la base {}: ok ({:.1f} s)", cfg.DBSQLitePath, s);
      return;
    }
    if (is(q.error(), ErrorKind::Stopped)) {
      fijarEstado(base->path(), "no verificado (la comprobación se interrumpió al apagar)");
      return;
    }
    // A check that could not run (no connection to lend, the pool closing)
    // found nothing about the file: said, and writes go on.
    if (!is(q.error(), ErrorKind::Integrity)) {
      fijarEstado(base->path(), "no verificado (" + q.error().message() + ")");
      KLOGF(logger::Warn, "comprobación de la base {} no se pudo hacer: {}", cfg.DBSQLitePath, q.error().message());
      return;
    }
    // A finding about the file: a check that cannot read a page has found
    // the damage too.
    const std::string hallazgo = "PRAGMA quick_check: " + q.error().message();
    const std::string mensaje = mensajeBaseDanada(cfg, hallazgo);
    base->rehusarEscrituras(mensaje);
    fijarEstado(base->path(), hallazgo);
    KLOGF(logger::Error, "{}", mensaje);
  });
}

ComprobacionDeFondo::~ComprobacionDeFondo() {
  hilo_.request_stop();
  if (hilo_.joinable()) hilo_.join();
}

}  // namespace kovra::backup

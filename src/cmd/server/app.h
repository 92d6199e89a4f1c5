// The prepared application and the one start-up path of the process: the
// configuration, folders, log, port probe, database, migrations and the web
// server object, built in a fixed order; then start, announcement and the
// ordered shutdown. The console run, the service host and the tray share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/configs/config.h"
#include "interfaces/web/wiring/server.h"
#include "lib/core/error.h"

namespace kovra::backup {
class ComprobacionDeFondo;
struct Restaurado;
}

namespace kovra::app {

// Owned by the process entry (or the service host) until the process ends.
struct erpApplication {
  configs::Config cfg;
  std::unique_ptr<web::Server> server;
  // True when the database file did not exist when the process started.
  bool primeraEjecucion = false;
  // The company database, and the full check of it that Start begins once
  // the server listens (Stop ends it).
  db::DB base;
  std::shared_ptr<backup::ComprobacionDeFondo> comprobacion;

  // Binds the listening socket and serves in the background; an error means
  // nothing is listening (typically the address is already in use). Then
  // the full check of the database file starts in the background.
  [[nodiscard]] Status Start();
  // Graceful HTTP shutdown within `limit`, then the web server object is
  // closed in any case. Harmless when called a second time.
  [[nodiscard]] Status Stop(std::chrono::milliseconds limit);
};

// Configuration, folders, log, port probe (skipped when `migrate`), database,
// migrations, journal field key and web server object, in that order. With
// `migrate` the server object is built and closed again before returning.
// `extra`: the groups of a test executable (none for kovra2).
[[nodiscard]] Result<std::unique_ptr<erpApplication>> prepararAplicacion(
    std::string_view puerto, bool migrate, const web::ModulosAdicionales& extra = {});

// The whole run of the executable (command line, mode, preparation, start,
// wait, shutdown); its exit status. kovra2's main is this with no extra
// groups; the end-to-end test fixture passes its own.
int principal(int argc, char** argv, const web::ModulosAdicionales& extra = {});

// "Puerto en uso: ..." on the console and in the log, then the first-run
// banner when the database was created by this run.
void anunciarArranque(erpApplication& app);
// "Apagando ordenadamente...", Stop within 20 s, a restore asked from the
// database page (restaurarSiSePidio), then the log is closed.
void apagarConsola(erpApplication& app);
// After Stop: when the database page asked for a restore, puts the archive
// back (restaurarRespaldo), logs what was done and runs the program again
// in this process, with the same command line less any --restaurar. Returns
// when nothing was asked, or when the program could not be run again.
void restaurarSiSePidio(erpApplication& app);
// --restaurar: puts the archive back before the preparation and says on the
// console what was done and where the previous files were kept.
[[nodiscard]] Result<backup::Restaurado> restaurarDesdeLineaDeOrdenes(const std::string& archivo);
// The log line of a restore (once the log is open).
void anotarRestauracion(const backup::Restaurado& r);
// How the page asks the process to stop: a terminate signal to itself,
// which the console's and the service's wait receive.
void permitirRestaurarDesdeLaPagina(erpApplication& app);
void imprimirBannerPrimeraEjecucion(const configs::Config& cfg);
// The banner as text (what imprimirBannerPrimeraEjecucion prints).
std::string bannerPrimeraEjecucion(const configs::Config& cfg);

// The journal field key, from the hexadecimal setting KOVRA2_FIELD_KEY
// (empty when unset; a malformed value warns on stderr and gives empty).
std::vector<std::uint8_t> fieldKey();

}  // namespace kovra::app

// The run of the executable: reads the command line, chooses the mode
// (service command, service run, migrate, console, tray), prepares and starts
// the application, waits for the end of the run and shuts down in order.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/server/app.h"
#include "cmd/server/bandeja.h"
#include "cmd/server/opciones.h"
#include "cmd/server/servicio.h"
#include "services/backup/backup.h"
#include "lib/logger/logger.h"

namespace {

// Blocks SIGINT and SIGTERM in this thread and in every thread started after
// it, so that only the main thread's sigwait receives them.
sigset_t bloquearSenales() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void esperarSenal(const sigset_t& set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace

namespace kovra::app {

// The run, in the order the numbered comments below follow:
//   1. the command line (a bad one exits 2 with the usage);
//   2. a service command (install, remove, start, stop, status) runs and exits;
//   3-4. under the service manager, the service host runs the same start-up;
//   5. the preparation (prepararAplicacion);
//   6. with --migrate, exit once everything is built and closed again;
//   7. listen (a busy address exits 1);
//   8. the announcement;
//   9. wait: the tray's menu, or the first interrupt or terminate signal;
//   10. the ordered shutdown.
int principal(int argc, char** argv, const web::ModulosAdicionales& extra) {
  // 1. Command line.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto opts = parsearOpciones(args);
  if (!opts) {
    std::string msg = opts.error().message() + "\n" + textoOpciones("kovra2");
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 2;
  }

  // 2. Service command.
  if (!opts->servicio.empty()) return ejecutarComandoServicio(opts->servicio);

  // 3-4. Under the service manager the service host runs the same start-up.
  fijarCarpetaBaseServicio();
  if (iniciadoPorGestorDeServicios()) return correrComoServicio();

  // Before any thread exists, so the signal reaches the wait below.
  sigset_t senales = bloquearSenales();

  // An archive put back before anything opens the database.
  std::optional<backup::Restaurado> restaurado;
  if (!opts->restaurar.empty()) {
    auto r = restaurarDesdeLineaDeOrdenes(opts->restaurar);
    if (!r) {
      KLOG("no se pudo restaurar {}: {}", opts->restaurar, r.error());
      return 1;
    }
    restaurado = std::move(*r);
  }

  // 5
  auto prepared = prepararAplicacion(opts->puerto, opts->migrate, extra);
  if (!prepared) {
    KLOG("no se pudo preparar Kovra2: {}", prepared.error());
    return 1;
  }
  erpApplication& a = **prepared;
  if (restaurado) anotarRestauracion(*restaurado);

  // 6. Migrate and exit.
  if (opts->migrate) {
    std::fputs("Migraciones aplicadas. Saliendo.\n", stdout);
    std::fflush(stdout);
    logger::Close();
    return 0;
  }

  // The database page may ask for a restore: a terminate signal ends the
  // wait below, and the shutdown restores and starts again.
  if (!opts->tray) permitirRestaurarDesdeLaPagina(a);

  // 7. Listen.
  if (auto started = a.Start(); !started) {
    logger::Close();
    KLOG("no se pudo escuchar en {}:{}: {}", a.cfg.ServerHost, a.cfg.ServerPort, started.error());
    (void)a.Stop(std::chrono::seconds(1));
    return 1;
  }

  // 8. Announcement.
  anunciarArranque(a);

  // 9. Wait: the tray's menu, or the first interrupt or terminate signal.
  if (opts->tray) {
    if (auto t = iniciarBandeja(a); !t) {
      logger::Close();
      KLOG("bandeja: {}", t.error());
      (void)a.Stop(std::chrono::seconds(10));
      return 1;
    }
  } else {
    esperarSenal(senales);
  }

  // 10. Ordered shutdown.
  apagarConsola(a);
  return 0;
}

}  // namespace kovra::app

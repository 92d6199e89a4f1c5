// The service host: the `servicio` command-line actions carried out through
// systemd, and the run of the server as a systemd service (stopped by SIGTERM).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::app {

// Carries out one service action ("instalar", "desinstalar", "iniciar",
// "detener", "reiniciar"; blanks and case ignored) and gives the process
// exit status: 0 done, 1 the service manager refused, 2 unknown action.
int ejecutarComandoServicio(std::string_view accion);

// When the process was started by the service manager, moves the working
// folder to the executable's folder (data, logs, config.json live there).
void fijarCarpetaBaseServicio();

// True when systemd started this process as a service (not a person at a
// terminal).
bool iniciadoPorGestorDeServicios();

// Runs the server under the service manager until SIGTERM/SIGINT; gives the
// process exit status.
int correrComoServicio();

// ---- Building blocks of the service host, used by the tray and by tests ----

enum class VerboServicio { Instalar, Desinstalar, Iniciar, Detener, Reiniciar };

// The action after trimming blanks and lowering the case, and its verb;
// nullopt for an action outside the five.
std::optional<VerboServicio> traducirAccionServicio(std::string_view accion);

// What the service manager is told about the service.
struct DefinicionServicio {
  std::string nombre;        // "Kovra2", the unit is <nombre>.service
  std::string descripcion;
  std::string ejecutable;    // absolute path, started without arguments
  std::string carpeta;       // the executable's folder: the working folder
  std::string carpetaUnidades;  // where the unit file is written
  std::string rutaUnidad() const { return carpetaUnidades + "/" + nombre + ".service"; }
};

// The definition for this executable. The unit folder is
// /etc/systemd/system unless KOVRA2_SYSTEMD_UNIT_DIR names another.
[[nodiscard]] Result<DefinicionServicio> nuevaServicioERP();
// The unit file text for a definition; refuses paths that would not survive
// the unit syntax (control characters).
[[nodiscard]] Result<std::string> unidadSystemd(const DefinicionServicio& def);
// Sends one verb to systemd (stop and uninstall of a service that is not
// installed succeed without asking anything).
[[nodiscard]] Status controlServicio(const DefinicionServicio& def, VerboServicio verbo);

// Whether the process environment says systemd started this very process as
// a service: INVOCATION_ID is set (systemd gives it to every process of a
// unit) and either systemd is our parent (pid 1, a system service) or
// SYSTEMD_EXEC_PID names us. INVOCATION_ID alone is not enough: a shell in a
// terminal emulator that itself runs as a systemd unit inherits it.
bool pareceServicioSystemd(const char* invocationId, const char* execPid, pid_t pid, pid_t ppid);

// The absolute path of the running executable (/proc/self/exe).
[[nodiscard]] Result<std::string> rutaEjecutable();

// Child processes, always started from an argument vector (never through a
// shell) and found on PATH.
struct SalidaProceso {
  int estado = 0;       // exit status; 128+N when killed by signal N
  std::string errores;  // what it wrote on its standard error (capped)
};
// Runs the program and waits for it; its standard error is captured.
[[nodiscard]] Result<SalidaProceso> ejecutarYEsperar(const std::vector<std::string>& argv);
// Starts the program without waiting, its standard streams on /dev/null; it
// is reaped in the background and a non-zero exit is logged with
// `contexto` ("<contexto>: <program> terminó con estado N").
[[nodiscard]] Status lanzarSinEsperar(const std::vector<std::string>& argv, std::string contexto);

// SIGINT and SIGTERM turned into a readable file descriptor for as long as
// the object lives (a byte per signal), also when the process had them
// blocked for a signal-waiting thread; the previous handlers and mask come
// back on destruction. One at a time per process.
class AvisoDeSenal {
 public:
  AvisoDeSenal();
  ~AvisoDeSenal();
  AvisoDeSenal(const AvisoDeSenal&) = delete;
  AvisoDeSenal& operator=(const AvisoDeSenal&) = delete;
  int fd() const;
  // Blocks until a signal arrived (or one already had).
  void esperar() const;
 private:
  struct Estado;
  Estado* e_;
};

}  // namespace kovra::app

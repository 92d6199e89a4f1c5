// The tray host: on this platform a small terminal menu (open the browser,
// stop the server, exit) in place of a notification-area icon.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/configs/config.h"
#include "lib/core/error.h"

namespace kovra::app {

struct erpApplication;

// Runs the menu until the user chooses "Salir" or the process gets SIGINT or
// SIGTERM; the caller then runs the console shutdown. When standard input
// ends (no terminal, a closed pipe, Ctrl+D) the server keeps serving until
// one of those signals.
[[nodiscard]] Status iniciarBandeja(erpApplication& app);

// ---- The menu's state machine, exposed for tests ----

// The menu items, numbered as the user types them: 1, 2, 3.
enum class OpcionBandeja { Abrir = 1001, Detener = 1002, Salir = 1003 };

// The tray's state: what its items do and whether the server was already
// stopped from the menu.
struct bandeja {
  std::function<void()> abrir;                               // opens the browser
  std::function<Status(std::chrono::milliseconds)> detener;  // stops the server
  bool detenido = false;
};

// "1", "2" or "3" (blanks around allowed); nullopt for anything else.
std::optional<OpcionBandeja> leerOpcionBandeja(std::string_view linea);

// Stops the server the first time only (limit 10 s), prints the notice and
// sets KOVRA2_DETENIDO=1 for the programs started afterwards.
void detenerServidor(bandeja& b);

// Carries out one item; true when the menu ends (Salir).
bool atenderOpcion(bandeja& b, OpcionBandeja opcion);

// Reads menu lines from `fdEntrada` and carries them out until Salir or until
// `fdAviso` becomes readable. After the end of the input it waits on
// `fdAviso` alone.
void correrMenuBandeja(bandeja& b, int fdEntrada, int fdAviso);

// "http://<host>:<port>", the loopback address standing for a host that
// listens everywhere (empty, "0.0.0.0", "::").
std::string direccionNavegador(const configs::Config& cfg);

// Starts xdg-open on the web interface without waiting; a failure is logged.
void abrirNavegador(const erpApplication& app);

}  // namespace kovra::app

#include "cmd/server/bandeja.h"

// The tray host as a terminal menu. Invariant: the server is stopped from the
// menu at most once (`detenido`), however often "Detener el servidor" is
// chosen; "Salir" only ends the menu and the process entry's console
// shutdown stops whatever is still running, which after a stop from the menu
// is nothing.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/server/app.h"
#include "cmd/server/servicio.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::app {
namespace {

constexpr std::chrono::seconds kLimiteDetener{10};

void decir(std::string_view texto) {
  std::fwrite(texto.data(), 1, texto.size(), stdout);
  std::fflush(stdout);
}

void mostrarMenu() {
  decir(
      "  1) Abrir Kovra2\n"
      "  2) Detener el servidor\n"
      "  3) Salir\n"
      "Escriba el número de una opción y pulse Intro.\n");
}

}  // namespace

std::optional<OpcionBandeja> leerOpcionBandeja(std::string_view linea) {
  std::string_view s = trimView(linea);
  if (s == "1") return OpcionBandeja::Abrir;
  if (s == "2") return OpcionBandeja::Detener;
  if (s == "3") return OpcionBandeja::Salir;
  return std::nullopt;
}

void detenerServidor(bandeja& b) {
  if (b.detenido) return;
  b.detenido = true;
  if (b.detener) {
    if (Status st = b.detener(kLimiteDetener); !st) KLOG("detener: {}", st.error());
  }
  decir("Servidor detenido. El icono sigue en la bandeja; elija Salir para quitarlo.\n");
  ::setenv("KOVRA2_DETENIDO", "1", 1);
}

bool atenderOpcion(bandeja& b, OpcionBandeja opcion) {
  switch (opcion) {
    case OpcionBandeja::Abrir:
      if (b.abrir) b.abrir();
      return false;
    case OpcionBandeja::Detener:
      detenerServidor(b);
      return false;
    case OpcionBandeja::Salir:
      return true;
  }
  return false;
}

void correrMenuBandeja(bandeja& b, int fdEntrada, int fdAviso) {
  std::string pendiente;
  bool entradaAbierta = fdEntrada >= 0;
  for (;;) {
    pollfd pfd[2] = {{fdAviso, POLLIN, 0}, {entradaAbierta ? fdEntrada : -1, POLLIN, 0}};
    if (::poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      KLOG("bandeja: {}", std::strerror(errno));
      return;
    }
    if (pfd[0].revents) return;  // a signal: end as "Salir" would
    if (!pfd[1].revents) continue;
    char buf[512];
    ssize_t n = ::read(fdEntrada, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      n = 0;
    }
    if (n == 0) {
      entradaAbierta = false;
      decir("La entrada se cerró: el servidor sigue en marcha hasta recibir SIGINT o SIGTERM.\n");
      continue;
    }
    pendiente.append(buf, static_cast<std::size_t>(n));
    for (auto fin = pendiente.find('\n'); fin != std::string::npos; fin = pendiente.find('\n')) {
      std::string linea = pendiente.substr(0, fin);
      pendiente.erase(0, fin + 1);
      auto opcion = leerOpcionBandeja(linea);
      if (!opcion) {
        if (!trimView(linea).empty()) mostrarMenu();
        continue;
      }
      if (atenderOpcion(b, *opcion)) return;
    }
  }
}

std::string direccionNavegador(const configs::Config& cfg) {
  std::string host = cfg.ServerHost;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  return fmt::format("http://{}:{}", host, cfg.ServerPort);
}

void abrirNavegador(const erpApplication& app) {
  Status st = lanzarSinEsperar({"xdg-open", direccionNavegador(app.cfg)}, "no se pudo abrir el navegador");
  if (!st) KLOG("no se pudo abrir el navegador: {}", st.error());
}

Status iniciarBandeja(erpApplication& app) {
  AvisoDeSenal aviso;
  if (aviso.fd() < 0) return failf("no se pudo preparar el menú de la bandeja: {}", std::strerror(errno));
  bandeja b;
  b.abrir = [&app] { abrirNavegador(app); };
  b.detener = [&app](std::chrono::milliseconds limite) { return app.Stop(limite); };
  decir("Kovra2 queda en la bandeja del sistema. Clic derecho para el menú.\n");
  mostrarMenu();
  correrMenuBandeja(b, STDIN_FILENO, aviso.fd());
  return {};
}

}  // namespace kovra::app

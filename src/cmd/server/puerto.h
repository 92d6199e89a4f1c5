// The port check done before the database is opened, so that a second
// instance stops without touching the data; and, when the port is taken, the
// program that holds it (found through /proc) and the boxed console message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::app {

// The --puerto text: trimmed, decimal, 1-65535.
[[nodiscard]] Result<int> validarPuerto(std::string_view text);
// host:port, with an IPv6 host in square brackets.
std::string direccionEscucha(std::string_view host, std::string_view port);
// True when the port cannot be listened on at host:port (any failure).
bool puertoEnUso(std::string_view host, std::string_view port);

// "comm (PID n)", "PID n" when the name is unknown, or empty.
std::string quienOcupaPuerto(std::string_view port);
// The identifier of the process listening on the port, or empty. `procRoot`
// is "/proc" outside tests.
std::string primerPidNetstat(std::string_view port, std::string_view procRoot = "/proc");
// Socket inodes in LISTEN state whose local port is `port`, from the text of
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::string> inodosQueEscuchan(std::string_view procNetTcp, std::string_view port);
// The first process (by identifier) holding one of the socket inodes.
std::string pidConSocket(const std::vector<std::string>& inodes, std::string_view procRoot);
// The short program name of a process (its comm), or empty.
std::string nombreProceso(std::string_view pid, std::string_view procRoot = "/proc");

// The boxed message; it ends with a line feed.
std::string mensajePuertoOcupado(std::string_view host, std::string_view port, std::string_view owner);

}  // namespace kovra::app

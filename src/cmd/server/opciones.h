// The command line: `migrate`, `tray`, `puerto`, `servicio` and `restaurar`, written with
// one or two dashes; a text option takes its value after "=" or as the next
// argument; a switch is on when named (or "=true"/"=false").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/core/error.h"

namespace kovra::app {

struct Opciones {
  bool migrate = false;
  bool tray = false;
  std::string puerto;
  std::string servicio;
  // An archive to put back in place before the start (restaurarRespaldo).
  std::string restaurar;
};

// Parsing stops at "--" or at the first argument that is not an option.
[[nodiscard]] Result<Opciones> parsearOpciones(std::span<const std::string_view> args);
// The options with their help texts, printed after a command-line error.
std::string textoOpciones(std::string_view programa);

}  // namespace kovra::app

// The two ordered lists that assemble the system: every module's route
// group and every module's command executors. Adding a module is one line in
// each list (and its folder in the top CMake file).
#pragma once

#include <vector>

namespace kovra::web {

class Server;

// A module's registration function (its routes or its commands).
using Grupo = void (*)(Server&);

// Groups that an executable other than kovra2 adds after the system's own
// (the test fixture of the end-to-end checks registers a test-only command
// and its route this way); kovra2 passes none.
struct ModulosAdicionales {
  std::vector<Grupo> comandos;
  std::vector<Grupo> rutas;
};

// Registers every module's route group, in the fixed order of the system.
// `extra.rutas` follow.
void registerRouteGroups(Server& s, const ModulosAdicionales& extra = {});
// Registers every module's command executors, in the same order;
// `extra.comandos` follow.
void registerCommandGroups(Server& s, const ModulosAdicionales& extra = {});

}  // namespace kovra::web

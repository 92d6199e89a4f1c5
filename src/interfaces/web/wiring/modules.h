// The two ordered lists that assemble the system: every module's route
// group and every module's command executors. Adding a module is one line in
// each list (and its folder in the top CMake file).
#pragma once

namespace kovra::web {

class Server;

// Registers every module's route group, in the fixed order of the system.
void registerRouteGroups(Server& s);
// Registers every module's command executors, in the same order.
void registerCommandGroups(Server& s);

}  // namespace kovra::web

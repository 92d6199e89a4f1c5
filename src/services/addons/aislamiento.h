// Keeping an add-on's process away from the company's data folder. The
// add-on reads only through the core's read door (its declared tables) and
// writes only through the verb channel; nothing it runs may open the
// database file itself. Where the server runs as root, each child gets:
//   1. a mount namespace of its own, private from the server's;
//   2. an empty read-only filesystem over the data folder;
//   3. an empty /tmp of its own, where its folder is bound (so a folder
//      whose parents only root may cross is still reachable);
//   4. the add-on user (nobody unless KOVRA2_ADDONS_USUARIO names another)
//      and its group, no supplementary groups, and no way back to more
//      rights (no_new_privs), so it cannot undo 1–3 nor reach the files
//      through another process's view (/proc/<pid>/root, /proc/<pid>/fd).
// Its folder is left owned by root, in the add-on user's group with mode
// 1770: the add-on creates its own files there, and cannot remove or
// rewrite its manifest or program. Elsewhere (a server that is not root)
// the child runs as the server's user, which can open the file; so it does
// where the machine refuses a mount namespace even to root (some
// containers). The panel says which holds.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovra::addons {

// Where a separated child finds its folder.
inline constexpr const char* kMontajeAddon = "/tmp/addon";

struct Aislamiento {
  bool activo = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string usuario;
  std::string carpetaDatos;  // absolute; hidden from the child
  std::string carpetaAddon;  // absolute; bound at kMontajeAddon
  std::string programa;      // the program as the child sees it
  // The descriptor the child opens its folder on (a bind mount takes its
  // source from the child's own namespace) and the path naming it.
  int fdCarpeta = -1;
  std::string fuenteCarpeta;
  // What the panel shows: how the add-on is kept away from the data, or
  // why it is not.
  std::string descripcion;
};

// Worked out in the server before the fork: the add-on user, the folder's
// group and mode, the paths. `carpetaDatos` is the folder of the company
// database; `carpetaAddon` the add-on's folder, holding `programa`.
Aislamiento prepararAislamiento(const std::string& carpetaDatos, const std::string& carpetaAddon,
                                const std::string& programa);

// In the child, between fork and exec, after its standard descriptors are
// set: only system calls. False (errno set) when a step failed: the child
// must then exit rather than run unseparated.
bool aislarHijo(const Aislamiento& a);

}  // namespace kovra::addons

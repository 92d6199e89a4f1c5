// Built-in files and the disk overlay. The migrations, page templates and
// browser files are compiled into the executable; folders of the same names
// on disk (in the working folder, then beside the executable) override them
// file by file, and module folders under "web" add templates and browser
// files of their own. Names coming from outside never leave their folder:
// a name with "..", ".", an empty element, a leading or trailing slash, a
// backslash, a colon or a NUL is never looked up on disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::assets {

// One built-in file: "migrations/x.sql", "templates/layout.html",
// "static/js/app.js" ...
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};
// Every built-in file, sorted by name.
std::span<const EmbeddedFile> embedded();

enum class Tree { Migrations, Templates, Static };

// True when `name` may be looked up on disk (the whole name "." is valid).
bool validName(std::string_view name);

// The working folder "." and then the executable's folder (left out when
// its text equals "."). Computed once.
const std::vector<std::string>& diskRoots();
// Every folder <root>/web/<name> of the given roots, cleaned, without
// duplicates, sorted by byte order.
std::vector<std::string> scanModuleRoots(const std::vector<std::string>& roots);
// scanModuleRoots(diskRoots()), computed once per process.
std::vector<std::string> moduleRoots();

struct File {
  std::string name;        // the name asked for
  bool isDir = false;
  bool builtin = false;    // from the built-in tree, not from disk
  std::string diskPath;    // where it is on disk (when !builtin)
  std::string_view data;   // its bytes (built-in files only)
  std::uint64_t size = 0;
  // Last change, seconds since the epoch; 0 for built-in files.
  std::int64_t modTime = 0;
};

// A file found as `Open` finds it, with what was found on disk held open
// for reading: what is read through `fd` is the very file whose information
// was taken, even when the name is replaced meanwhile. Closes on destruction.
struct HeldFile {
  File file;
  int fd = -1;  // a disk file or folder; -1 for built-in ones
  // Last change of the open file in nanoseconds since the epoch (disk only).
  std::int64_t modTimeNs = 0;

  HeldFile() = default;
  HeldFile(HeldFile&& o) noexcept;
  HeldFile& operator=(HeldFile&& o) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();
};

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// A read-only view of one built-in tree with the disk laid over it.
//   Core:    each disk root, then the built-in tree.
//   Overlay: each disk root, then each module root, then the built-in tree.
//   Static:  as Core; when not found, "static/<module>/<rest>" is looked up
//            as <module root>/static/<rest> in the module roots whose last
//            element is <module>.
class FS {
 public:
  enum class Kind { Core, Overlay, Static };
  // `builtin` is the built-in tree (sorted by name); tests hand their own.
  FS(Kind kind, Tree tree, std::vector<std::string> roots, std::vector<std::string> modules,
     std::span<const EmbeddedFile> builtin = embedded());

  // A file or a folder; a not-found error (ErrorKind::NotFound) otherwise.
  [[nodiscard]] Result<File> Open(std::string_view name) const;
  [[nodiscard]] Result<File> Stat(std::string_view name) const { return Open(name); }
  // Open, with the winning disk file or folder kept open: the same lookup
  // and the same answer, one open and one fstat for a disk file.
  [[nodiscard]] Result<HeldFile> OpenHeld(std::string_view name) const;
  [[nodiscard]] Result<std::string> ReadFile(std::string_view name) const;
  // A folder found on disk lists that disk folder alone; only when no disk
  // root has it does the listing come from the built-in tree. Sorted by name.
  [[nodiscard]] Result<std::vector<DirEntry>> ReadDir(std::string_view name) const;
  // The same view seen from below `dir` ("static": "css/a.css" means
  // "static/css/a.css").
  FS Sub(std::string_view dir) const;

 private:
  [[nodiscard]] Result<HeldFile> openFull(std::string_view name, bool hold) const;
  Kind kind_;
  Tree tree_;
  std::vector<std::string> roots_;
  std::vector<std::string> modules_;
  std::span<const EmbeddedFile> builtin_;
  std::string prefix_;  // set by Sub, without trailing slash
};

// The views over the process's disk roots and module roots.
FS coreFS(Tree tree);
FS overlayFS(Tree tree);
FS staticOverlay();

}  // namespace kovra::assets

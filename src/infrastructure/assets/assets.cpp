#include "infrastructure/assets/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <utility>

namespace kovra::assets {

namespace detail {
// Generated at configure time (embedded_files.cpp): the built-in files.
const EmbeddedFile* embeddedTable(std::size_t* count);
}  // namespace detail

namespace {

namespace fs = std::filesystem;

std::string_view treeName(Tree t) {
  switch (t) {
    case Tree::Migrations: return "migrations";
    case Tree::Templates: return "templates";
    case Tree::Static: return "static";
  }
  return "";
}

Error notFound(std::string_view name) {
  return Error(fmt::format("abrir {}: el archivo no existe", name), ErrorKind::NotFound);
}

// Looks a disk path up; nullopt when there is nothing (or nothing readable).
// With `hold` the file or folder found is also opened and kept open.
std::optional<HeldFile> statDisk(const std::string& path, std::string_view name, bool hold) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  bool dir = S_ISDIR(st.st_mode);
  // Only plain files and folders: anything else is never opened, since
  // opening a device may act on it.
  if (!dir && !S_ISREG(st.st_mode)) return std::nullopt;
  HeldFile h;
  if (hold) {
    // "opens for reading": the open itself is the test. O_NONBLOCK keeps a
    // name swapped for a pipe meanwhile from blocking the open.
    h.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (dir ? O_DIRECTORY : O_NONBLOCK));
    if (h.fd < 0) return std::nullopt;
    // What was opened is what counts (the name may have changed since the stat).
    if (::fstat(h.fd, &st) != 0) return std::nullopt;
    dir = S_ISDIR(st.st_mode);
    if (!dir && !S_ISREG(st.st_mode)) return std::nullopt;
    h.modTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  } else if (::access(path.c_str(), R_OK) != 0) {
    // "opens for reading": a file we cannot read does not shadow the built-in.
    return std::nullopt;
  }
  h.file.name = std::string(name);
  h.file.isDir = dir;
  h.file.diskPath = path;
  h.file.size = dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  h.file.modTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return h;
}

// `name` is valid here (relative, no empty element), so plain text joins it.
std::string join(std::string_view root, std::string_view name) {
  if (name == ".") return std::string(root);
  std::string out;
  out.reserve(root.size() + 1 + name.size());
  out += root;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool inTree(Tree t, std::string_view name) {
  std::string_view top = treeName(t);
  return name == top || (name.size() > top.size() && name.starts_with(top) && name[top.size()] == '/');
}

std::optional<File> openBuiltin(std::span<const EmbeddedFile> all, Tree t, std::string_view name) {
  if (name == ".") {
    File f;
    f.name = ".";
    f.isDir = true;
    f.builtin = true;
    return f;
  }
  if (!validName(name) || !inTree(t, name)) return std::nullopt;
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const EmbeddedFile& e, std::string_view n) { return e.name < n; });
  if (it != all.end() && it->name == name) {
    File f;
    f.name = std::string(name);
    f.builtin = true;
    f.data = it->data;
    f.size = it->data.size();
    return f;
  }
  // A folder: some file lies below "name/". '/' + 1 is '0', so the files
  // under "name/" sort right after the lower bound of "name/".
  std::string dirPrefix = std::string(name) + "/";
  auto d = std::lower_bound(all.begin(), all.end(), std::string_view(dirPrefix),
                            [](const EmbeddedFile& e, std::string_view n) { return e.name < n; });
  if (d != all.end() && d->name.starts_with(dirPrefix)) {
    File f;
    f.name = std::string(name);
    f.isDir = true;
    f.builtin = true;
    return f;
  }
  return std::nullopt;
}

std::vector<DirEntry> listBuiltin(std::span<const EmbeddedFile> all, Tree t, std::string_view name) {
  std::string prefix = name == "." ? std::string() : std::string(name) + "/";
  std::vector<DirEntry> out;
  for (const auto& e : all) {
    if (!e.name.starts_with(prefix)) continue;
    if (!inTree(t, e.name)) continue;
    std::string_view rest = e.name.substr(prefix.size());
    auto slash = rest.find('/');
    DirEntry de{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    if (out.empty() || out.back().name != de.name) out.push_back(std::move(de));
  }
  // A folder's files are contiguous but "a-b" sorts before "a/x": sort by name.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::string cleanPath(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

std::span<const EmbeddedFile> embedded() {
  std::size_t n = 0;
  const EmbeddedFile* t = detail::embeddedTable(&n);
  return {t, n};
}

bool validName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view elem = name.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

const std::vector<std::string>& diskRoots() {
  static const std::vector<std::string> roots = [] {
    std::vector<std::string> r{"."};
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) {
      std::string dir = cleanPath(exe.parent_path());
      if (dir != r[0]) r.push_back(dir);
    }
    return r;
  }();
  return roots;
}

std::vector<std::string> scanModuleRoots(const std::vector<std::string>& roots) {
  std::set<std::string> found;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::path web = fs::path(root) / "web";
    if (!fs::is_directory(web, ec)) continue;
    for (fs::directory_iterator it(web, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) found.insert(cleanPath(it->path()));
    }
  }
  return {found.begin(), found.end()};  // std::set<std::string> orders by bytes
}

std::vector<std::string> moduleRoots() {
  static std::shared_mutex mu;
  static bool ready = false;
  static std::vector<std::string> roots;
  {
    std::shared_lock lock(mu);
    if (ready) return roots;
  }
  std::unique_lock lock(mu);
  if (!ready) {
    roots = scanModuleRoots(diskRoots());
    ready = true;
  }
  return roots;
}

FS::FS(Kind kind, Tree tree, std::vector<std::string> roots, std::vector<std::string> modules,
       std::span<const EmbeddedFile> builtin)
    : kind_(kind), tree_(tree), roots_(std::move(roots)), modules_(std::move(modules)), builtin_(builtin) {}

Result<HeldFile> FS::openFull(std::string_view name, bool hold) const {
  bool valid = validName(name);
  // The disk roots, in order.
  if (valid) {
    for (const auto& root : roots_)
      if (auto f = statDisk(join(root, name), name, hold)) return std::move(*f);
  }
  // Module roots (templates overlay): root/web/<m>/<whole name>.
  if (valid && kind_ == Kind::Overlay) {
    for (const auto& m : modules_)
      if (auto f = statDisk(join(m, name), name, hold)) return std::move(*f);
  }
  if (auto f = openBuiltin(builtin_, tree_, name)) {
    HeldFile h;
    h.file = std::move(*f);
    return h;
  }
  // Browser files of a module: "static/<module>/<rest>".
  if (kind_ == Kind::Static && valid) {
    std::string_view rest = name;
    if (rest.starts_with("static/")) rest.remove_prefix(7);
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      std::string_view module = rest.substr(0, slash);
      std::string_view inner = rest.substr(slash + 1);
      for (const auto& m : modules_) {
        if (fs::path(m).filename() != module) continue;
        if (auto f = statDisk(join(join(m, "static"), inner), name, hold)) return std::move(*f);
      }
    }
  }
  return std::unexpected(notFound(name));
}

HeldFile::HeldFile(HeldFile&& o) noexcept
    : file(std::move(o.file)),
      fd(std::exchange(o.fd, -1)),
      modTimeNs(o.modTimeNs) {}

HeldFile& HeldFile::operator=(HeldFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    file = std::move(o.file);
    fd = std::exchange(o.fd, -1);
    modTimeNs = o.modTimeNs;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd >= 0) ::close(fd);
}

Result<HeldFile> FS::OpenHeld(std::string_view name) const {
  if (prefix_.empty()) return openFull(name, true);
  if (!validName(name)) return std::unexpected(notFound(name));
  std::string full = name == "." ? prefix_ : prefix_ + "/" + std::string(name);
  auto f = openFull(full, true);
  if (f) f->file.name = std::string(name);
  return f;
}

Result<File> FS::Open(std::string_view name) const {
  std::string full;
  if (!prefix_.empty()) {
    if (!validName(name)) return std::unexpected(notFound(name));
    full = name == "." ? prefix_ : prefix_ + "/" + std::string(name);
  }
  auto f = openFull(prefix_.empty() ? name : std::string_view(full), false);
  if (!f) return std::unexpected(f.error());
  File out = std::move(f->file);
  if (!prefix_.empty()) out.name = std::string(name);
  return out;
}

Result<std::string> FS::ReadFile(std::string_view name) const {
  ASSIGN_OR_RETURN(File f, Open(name));
  if (f.isDir) return fail(fmt::format("leer {}: es una carpeta", name), ErrorKind::Io);
  if (f.builtin) return std::string(f.data);
  std::ifstream in(f.diskPath, std::ios::binary);
  if (!in) return fail(fmt::format("leer {}: {}", name, std::strerror(errno)), ErrorKind::Io);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(fmt::format("leer {}: error de lectura", name), ErrorKind::Io);
  return std::move(ss).str();
}

Result<std::vector<DirEntry>> FS::ReadDir(std::string_view name) const {
  ASSIGN_OR_RETURN(File f, Open(name));
  if (!f.isDir) return fail(fmt::format("listar {}: no es una carpeta", name), ErrorKind::Io);
  if (f.builtin) {
    std::string full = prefix_.empty() ? std::string(name)
                       : name == "."   ? prefix_
                                       : prefix_ + "/" + std::string(name);
    return listBuiltin(builtin_, tree_, full);
  }
  std::vector<DirEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(f.diskPath, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    out.push_back({it->path().filename().string(), it->is_directory(e2)});
  }
  if (ec) return fail(fmt::format("listar {}: {}", name, ec.message()), ErrorKind::Io);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

FS FS::Sub(std::string_view dir) const {
  FS s = *this;
  if (dir != "." && !dir.empty())
    s.prefix_ = prefix_.empty() ? std::string(dir) : prefix_ + "/" + std::string(dir);
  return s;
}

FS coreFS(Tree tree) { return FS(FS::Kind::Core, tree, diskRoots(), {}); }
FS overlayFS(Tree tree) { return FS(FS::Kind::Overlay, tree, diskRoots(), moduleRoots()); }
FS staticOverlay() { return FS(FS::Kind::Static, Tree::Static, diskRoots(), moduleRoots()); }

}  // namespace kovra::assets

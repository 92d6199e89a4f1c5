// Every file these routes serve stays inside its folder: names are checked
// before any lookup (no "..", absolute path, backslash or NUL), and a file
// found on disk is served only when its real path, links followed, lies
// under the folder it was looked up in.
#include "interfaces/web/frame/files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/assets/assets.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/core/text.h"
#include "lib/http/response.h"

namespace kovra::web {

namespace {

namespace fs = std::filesystem;

// Whether the real path `real` is `base` or lies below it.
bool bajo(std::string_view real, std::string_view base) {
  if (!real.starts_with(base)) return false;
  return real.size() == base.size() || base.ends_with('/') || real[base.size()] == '/';
}

// Whether `p`'s real path is `root`'s real path or lies below it.
bool bajoReal(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  if (ec) return false;
  auto base = fs::canonical(root, ec);
  if (ec) return false;
  return bajo(real.native(), base.native());
}

// The real paths of the overlay's folders. They are taken when first needed
// and taken again only when a file seems to lie outside all of them (a
// folder created after the start, a link now pointing elsewhere), so a
// served file costs no path resolution of the folders.
class RaicesReales {
 public:
  explicit RaicesReales(std::vector<fs::path> raices) : raices_(std::move(raices)) {}

  bool contiene(std::string_view real) const {
    {
      std::shared_lock g(mu_);
      if (listas_ && alguna(reales_, real)) return true;
    }
    std::vector<std::string> nuevas = resolver();
    bool dentro = alguna(nuevas, real);
    std::unique_lock g(mu_);
    reales_ = std::move(nuevas);
    listas_ = true;
    return dentro;
  }

 private:
  static bool alguna(const std::vector<std::string>& bases, std::string_view real) {
    for (const auto& b : bases)
      if (bajo(real, b)) return true;
    return false;
  }
  std::vector<std::string> resolver() const {
    std::vector<std::string> out;
    for (const auto& r : raices_) {
      std::error_code ec;
      auto base = fs::canonical(r, ec);
      if (!ec) out.push_back(base.string());
    }
    return out;
  }

  std::vector<fs::path> raices_;
  mutable std::shared_mutex mu_;
  mutable std::vector<std::string> reales_;
  mutable bool listas_ = false;
};

// The real path of what `h` holds open: the kernel's name for the open
// descriptor, so the check needs no walk over the path's links; without
// /proc, the path it was found under with its links resolved.
std::optional<std::string> rutaReal(const assets::HeldFile& h) {
  char enlace[40];
  std::snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", h.fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(enlace, buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/')
    return std::string(buf, static_cast<std::size_t>(n));
  std::error_code ec;
  auto real = fs::canonical(h.file.diskPath, ec);
  if (ec) return std::nullopt;
  return real.string();
}

// The "static" tree of the asset overlay seen as a file tree. A request
// costs one lookup: the overlay's candidates in order, the winner held open,
// its real path checked, its bytes read from the open descriptor; built-in
// files are served from the executable's image without a copy.
class ArbolAssets : public http::FileTree {
 public:
  explicit ArbolAssets(assets::FS fs) : fs_(std::move(fs)), carpetas_(raicesDelOverlay()), raices_(carpetas_) {}

  // Only the built-in files answer while none of the overlay's folders
  // exists; a folder made later is seen by the next call.
  bool fixedNow() const override {
    struct stat st{};
    for (const auto& c : carpetas_)
      if (::stat(c.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    return true;
  }

  std::optional<http::FileInfo> stat(std::string_view name) const override {
    auto f = abrir(name);
    if (!f) return std::nullopt;
    return infoDe(*f);
  }

  Result<std::string> readFile(std::string_view name) const override {
    ASSIGN_OR_RETURN(auto c, load(name));
    if (c.info.isDir) return fail(fmt::format("leer {}: es una carpeta", name), ErrorKind::Io);
    return std::string(c.data);
  }

  Result<http::FileContent> load(std::string_view name) const override {
    ASSIGN_OR_RETURN(auto f, abrir(name));
    http::FileContent c;
    c.info = infoDe(f);
    if (f.file.isDir) return c;
    if (f.file.builtin) {
      c.data = f.file.data;
      return c;
    }
    ASSIGN_OR_RETURN(auto bytes, leer(f, name));
    c.keep = std::make_shared<const std::string>(std::move(bytes));
    c.data = *c.keep;
    return c;
  }

  Result<std::vector<std::string>> readDir(std::string_view name) const override {
    ASSIGN_OR_RETURN(auto entries, fs_.ReadDir(nombre(name)));
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.isDir ? e.name + "/" : e.name);
    return out;
  }

 private:
  static std::vector<fs::path> raicesDelOverlay() {
    std::vector<fs::path> r;
    for (const auto& d : assets::diskRoots()) r.push_back(fs::path(d) / "static");
    for (const auto& m : assets::moduleRoots()) r.push_back(fs::path(m) / "static");
    return r;
  }

  static std::string nombre(std::string_view name) {
    return (name.empty() || name == "/") ? std::string(".") : std::string(name);
  }

  static http::FileInfo infoDe(const assets::HeldFile& f) {
    http::FileInfo info;
    info.isDir = f.file.isDir;
    info.size = f.file.size;
    if (!f.file.builtin)
      info.modTime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(f.modTimeNs)));
    return info;
  }

  // The overlay's answer for `name`; a disk file or folder only when its
  // real path lies under one of the overlay's folders.
  Result<assets::HeldFile> abrir(std::string_view name) const {
    ASSIGN_OR_RETURN(auto f, fs_.OpenHeld(nombre(name)));
    if (!f.file.builtin) {
      auto real = rutaReal(f);
      if (!real || !raices_.contiene(*real)) return fail("404 página no encontrada", ErrorKind::NotFound, 404);
    }
    return f;
  }

  // The file through the descriptor the lookup opened, as large as fstat
  // found it then (the size its entity tag names): one read for a small
  // file; a file cut short meanwhile gives what is left.
  static Result<std::string> leer(const assets::HeldFile& f, std::string_view name) {
    std::string out(static_cast<std::size_t>(f.file.size), '\0');
    std::size_t usado = 0;
    while (usado < out.size()) {
      ssize_t n = ::read(f.fd, out.data() + usado, out.size() - usado);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("leer {}: {}", name, std::strerror(errno)), ErrorKind::Io);
      if (n == 0) break;
      usado += static_cast<std::size_t>(n);
    }
    out.resize(usado);
    return out;
  }

  assets::FS fs_;
  std::vector<fs::path> carpetas_;
  RaicesReales raices_;
};

}  // namespace

Result<std::shared_ptr<const http::FileTree>> arbolEstatico() {
  // The subtree is taken by name; it may still be empty (no browser files
  // built in and no disk folder), which only makes every "/static/" file 404.
  return std::shared_ptr<const http::FileTree>(
      std::make_shared<ArbolAssets>(assets::staticOverlay().Sub("static")));
}

CarpetaConfinada::CarpetaConfinada(fs::path root) : disk_(std::move(root)) {}

bool CarpetaConfinada::dentro(std::string_view name) const {
  // resolveUnder refuses the name first ("..", absolute, backslash, NUL).
  auto p = http::resolveUnder(disk_.root(), name);
  if (!p) return false;
  return bajoReal(*p, disk_.root());
}

std::optional<http::FileInfo> CarpetaConfinada::stat(std::string_view name) const {
  if (!dentro(name)) return std::nullopt;
  return disk_.stat(name);
}

Result<std::string> CarpetaConfinada::readFile(std::string_view name) const {
  if (!dentro(name)) return fail("404 página no encontrada", ErrorKind::NotFound, 404);
  return disk_.readFile(name);
}

Result<std::vector<std::string>> CarpetaConfinada::readDir(std::string_view name) const {
  if (!dentro(name)) return fail("404 página no encontrada", ErrorKind::NotFound, 404);
  return disk_.readDir(name);
}

void handleHealth(Server&, http::Request&, http::Response& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.write("OK");
}

namespace {

// One segment named "documentos", in the name as asked or on the real path
// below the folder once links are followed.
bool pasaPorDocumentos(const fs::path& rel) {
  for (const auto& parte : rel)
    if (lowerAscii(parte.string()) == "documentos") return true;
  return false;
}

// What "/uploads/" hands out: single files of the company folders. A folder
// is never listed, and each company's "documentos" tree (received supplier
// documents, archived fiscal PDFs) is served only through the guarded routes
// of the modules that own it.
class SubidasServibles : public http::FileTree {
 public:
  explicit SubidasServibles(fs::path root) : root_(root), carpeta_(std::move(root)) {}

  std::optional<http::FileInfo> stat(std::string_view name) const override {
    if (!permitido(name)) return std::nullopt;
    auto info = carpeta_.stat(name);
    if (!info || info->isDir) return std::nullopt;
    return info;
  }
  Result<std::string> readFile(std::string_view name) const override {
    if (!stat(name)) return fail("404 página no encontrada", ErrorKind::NotFound, 404);
    return carpeta_.readFile(name);
  }
  Result<std::vector<std::string>> readDir(std::string_view) const override {
    return fail("404 página no encontrada", ErrorKind::NotFound, 404);
  }

 private:
  bool permitido(std::string_view name) const {
    if (pasaPorDocumentos(fs::path(std::string(name)))) return false;
    auto p = http::resolveUnder(root_, name);
    if (!p) return false;
    std::error_code ec;
    auto real = fs::canonical(*p, ec);
    if (ec) return false;
    auto base = fs::canonical(root_, ec);
    if (ec) return false;
    return !pasaPorDocumentos(real.lexically_relative(base));
  }

  fs::path root_;
  CarpetaConfinada carpeta_;
};

// Shown in the page itself: pictures and PDFs. Anything else is only ever
// downloaded.
bool seMuestraEnLinea(std::string_view path) {
  const auto punto = path.rfind('.');
  if (punto == std::string_view::npos || path.find('/', punto) != std::string_view::npos) return false;
  const std::string ext = lowerAscii(path.substr(punto));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp" || ext == ".pdf";
}

}  // namespace

void handleUploads(Server& s, http::Request& r, http::Response& w) {
  if (!s.capas.sesion || !s.capas.sesion(s, r)) {
    http::plainError(w, "No autorizado", 401);
    return;
  }
  std::string_view name = r.path();
  name.remove_prefix(std::min(name.size(), std::string_view("/uploads/").size()));
  // A stored file is served inert: its type is never sniffed, it runs no
  // script and loads nothing even when opened on its own, and what is not a
  // picture or a PDF comes down as a file to save.
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Content-Security-Policy", "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox");
  if (seMuestraEnLinea(r.path())) {
    http::forceContentType(w, r.path());
  } else {
    w.setHeader("Content-Type", "application/octet-stream");
    std::string_view base = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    ponerDisposicion(w, base);
  }
  w.setHeader("Cache-Control", "no-store, must-revalidate");
  w.setHeader("Pragma", "no-cache");
  w.setHeader("Expires", "0");
  // Every company folder lies under "uploads" in the working folder.
  static const SubidasServibles uploads("uploads");
  http::serveFile(r, w, uploads, name);
}

void handleDashboard(Server& s, http::Request& r, http::Response& w) {
  // The catch-all pattern: any other path is a page that does not exist.
  if (r.path() != "/" && r.path() != "/home") {
    return paginaNoEncontrada(s, r, w, "La página que busca no existe o cambió de dirección.", "/home");
  }
  if (s.capas.paginaInicio) return s.capas.paginaInicio(s, r, w);
  nlohmann::json datos{{"Title", "Inicio"}};
  {
    std::lock_guard lk(s.fallaDiscoMu);
    if (!s.fallaDiscoMensaje.empty())
      datos["FallaDisco"] = {{"Mensaje", s.fallaDiscoMensaje}, {"Cuando", s.fallaDiscoCuando}};
  }
  render(s, w, r, "dashboard.html", datos);
}

}  // namespace kovra::web

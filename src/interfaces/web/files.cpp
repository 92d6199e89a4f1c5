// Every file these routes serve stays inside its folder: names are checked
// before any lookup (no "..", absolute path, backslash or NUL), and a file
// found on disk is served only when its real path, links followed, lies
// under the folder it was looked up in.
#include "interfaces/web/files.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "interfaces/web/middleware.h"
#include "interfaces/web/render.h"
#include "interfaces/web/session_data.h"
#include "internal/http/response.h"

namespace kovra::web {

namespace {

namespace fs = std::filesystem;

std::optional<std::chrono::system_clock::time_point> modTimeOf(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return std::chrono::file_clock::to_sys(t);
}

// Whether `p`'s real path lies under one of `roots` (real paths too).
bool bajoAlguna(const fs::path& p, const std::vector<fs::path>& roots) {
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    auto base = fs::canonical(root, ec);
    if (ec) continue;
    auto rel = real.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

// The "static" tree of the asset overlay seen as a file tree.
class ArbolAssets : public http::FileTree {
 public:
  explicit ArbolAssets(assets::FS fs) : fs_(std::move(fs)) {
    for (const auto& r : assets::diskRoots()) raices_.push_back(fs::path(r) / "static");
    for (const auto& m : assets::moduleRoots()) raices_.push_back(fs::path(m) / "static");
  }

  std::optional<http::FileInfo> stat(std::string_view name) const override {
    auto f = open(name);
    if (!f) return std::nullopt;
    http::FileInfo info;
    info.isDir = f->isDir;
    info.size = f->size;
    if (!f->builtin) info.modTime = modTimeOf(f->diskPath);
    return info;
  }

  Result<std::string> readFile(std::string_view name) const override {
    auto f = open(name);
    if (!f) return std::unexpected(f.error());
    return fs_.ReadFile(nombre(name));
  }

  Result<std::vector<std::string>> readDir(std::string_view name) const override {
    ASSIGN_OR_RETURN(auto entries, fs_.ReadDir(nombre(name)));
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.isDir ? e.name + "/" : e.name);
    return out;
  }

 private:
  static std::string nombre(std::string_view name) {
    return (name.empty() || name == "/") ? std::string(".") : std::string(name);
  }

  Result<assets::File> open(std::string_view name) const {
    ASSIGN_OR_RETURN(auto f, fs_.Open(nombre(name)));
    if (!f.builtin && !bajoAlguna(f.diskPath, raices_)) {
      return fail("404 page not found", ErrorKind::NotFound, 404);
    }
    return f;
  }

  assets::FS fs_;
  std::vector<fs::path> raices_;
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
  if (!http::checkRelativeName(name)) return false;
  auto p = http::resolveUnder(disk_.root(), name);
  if (!p) return false;
  return bajoAlguna(*p, {disk_.root()});
}

std::optional<http::FileInfo> CarpetaConfinada::stat(std::string_view name) const {
  if (!dentro(name)) return std::nullopt;
  return disk_.stat(name);
}

Result<std::string> CarpetaConfinada::readFile(std::string_view name) const {
  if (!dentro(name)) return fail("404 page not found", ErrorKind::NotFound, 404);
  return disk_.readFile(name);
}

Result<std::vector<std::string>> CarpetaConfinada::readDir(std::string_view name) const {
  if (!dentro(name)) return fail("404 page not found", ErrorKind::NotFound, 404);
  return disk_.readDir(name);
}

void handleHealth(Server&, http::Request&, http::Response& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.write("OK");
}

void handleUploads(Server& s, http::Request& r, http::Response& w) {
  if (!s.capas.sesion || !s.capas.sesion(s, r)) {
    http::plainError(w, "No autorizado", 401);
    return;
  }
  http::forceContentType(w, r.path());
  w.setHeader("Cache-Control", "no-store, must-revalidate");
  w.setHeader("Pragma", "no-cache");
  w.setHeader("Expires", "0");
  // Every company folder lies under "uploads" in the working folder.
  static const CarpetaConfinada uploads("uploads");
  std::string_view name = r.path();
  name.remove_prefix(std::min(name.size(), std::string_view("/uploads/").size()));
  http::serveFile(r, w, uploads, name);
}

void handleDashboard(Server& s, http::Request& r, http::Response& w) {
  if (r.path() != "/" && r.path() != "/home") {
    http::plainError(w, "404 page not found", 404);
    return;
  }
  render(s, w, r, "dashboard.html", nlohmann::json{{"Title", "Dashboard"}});
}

}  // namespace kovra::web

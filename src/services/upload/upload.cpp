#include "services/upload/upload.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "infrastructure/assets/assets.h"
#include "lib/core/text.h"

namespace kovra::upload {
namespace {

namespace fs = std::filesystem;

std::string randomHex(size_t bytes, bool upper) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    // No secure randomness: better no file than a guessable name.
    return {};
  }
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The company's recorded folder name ("" when none or no row).
Result<std::string> carpetaRegistrada(std::int64_t companyId, db::Executor& db) {
  ASSIGN_OR_RETURN(auto row, db.queryRow("SELECT COALESCE(upload_path, '') FROM company_information WHERE company_id = ?",
                                         {companyId}));
  if (!row) return std::string();
  return (*row)[0].text();
}

}  // namespace

std::string generateRandomDir() {
  std::string hex = randomHex(8, true);
  return hex.empty() ? std::string() : "EMP" + hex;
}

std::string extensionDe(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return {};
  // A control character (NUL above all) in a stored name is never wanted.
  for (unsigned char c : ext)
    if (c < 0x20 || c == 0x7f) return {};
  return lowerAscii(ext);
}

std::string nombreAlmacenado(std::string_view originalName) {
  std::string hex = randomHex(16, false);
  return hex.empty() ? std::string() : hex + extensionDe(originalName);
}

std::string contentTypeFor(std::string_view path) {
  std::string ext = extensionDe(path);
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

Result<std::string> Manager::EmpresaDir(std::int64_t companyId, db::Executor& db) const {
  // 1. The recorded name.
  ASSIGN_OR_RETURN(std::string name, carpetaRegistrada(companyId, db));
  // 2. None yet: a new random one, recorded.
  if (name.empty()) {
    name = generateRandomDir();
    if (name.empty()) return fail("guardando upload_path: sin fuente aleatoria segura");
    auto upd = db.exec("UPDATE company_information SET upload_path = ? WHERE company_id = ?", {name, companyId});
    if (!upd) return wrap(upd.error(), "guardando upload_path: ");
  }
  if (!assets::validName(name) || name.find('/') != std::string::npos)
    return failf("la carpeta de la empresa {} no es válida", quote(name));
  // 3. The folder and its sub-folders; creation errors show up when writing.
  std::string dir = (fs::path(basePath_) / name).string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (auto [sub, mode] : {std::pair{"logo", 0755}, {"productos", 0755}, {"personal", 0700}, {"documentos", 0755}}) {
    std::string p = (fs::path(dir) / sub).string();
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) continue;
  }
  return dir;
}

Result<UploadResult> Manager::Save(std::int64_t companyId, std::string_view subdir, std::string_view content,
                                   std::string_view originalName, db::Executor& db) const {
  if (!assets::validName(subdir) || subdir == ".") return failf("subcarpeta no válida: {}", quote(subdir));
  // 1-2. Folder and stored name.
  ASSIGN_OR_RETURN(std::string dir, EmpresaDir(companyId, db));
  std::string name = nombreAlmacenado(originalName);
  if (name.empty()) return fail("creando archivo: sin fuente aleatoria segura");
  // 3-5. Create, copy, close.
  fs::path full = fs::path(dir) / std::string(subdir) / name;
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    return std::unexpected(errorDeDisco(e, fmt::format("creando archivo: open {}: {}", full.string(), std::strerror(e))));
  }
  // A file that could not be written whole is removed: nothing refers to
  // it, and a cut image would otherwise stay in the folder for good.
  auto fallida = [&](const char* paso, int e) {
    ::unlink(full.c_str());
    return std::unexpected(
        errorDeDisco(e, fmt::format("escribiendo archivo: {} {}: {}", paso, full.string(), std::strerror(e))));
  };
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fallida("write", e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fallida("close", errno);
  std::string path = slashes(dir) + "/" + std::string(subdir) + "/" + name;
  return UploadResult{path, full.string()};
}

Result<std::string> Manager::GetFullPath(std::string_view stored, std::int64_t companyId, db::Executor& db) const {
  // 1. The recorded folder name (nothing is created).
  ASSIGN_OR_RETURN(std::string carpeta, carpetaRegistrada(companyId, db));
  // 2. Normalised forms.
  std::string p = slashes(trim(stored));
  std::string b = slashes(basePath_);
  while (!b.empty() && b.front() == '/') b.erase(b.begin());
  while (!b.empty() && b.back() == '/') b.pop_back();
  bool conBase = !b.empty() && p.starts_with(b + "/");
  std::string rel = conBase ? p.substr(b.size() + 1) : p;
  // The path must stay inside the uploads folder, whatever the request says.
  if (!assets::validName(rel) || rel == ".") return failf("ruta de archivo no válida: {}", quote(stored));
  if (!carpeta.empty() && (!assets::validName(carpeta) || carpeta.find('/') != std::string::npos)) carpeta.clear();

  // 3-4. The first candidate. A path recorded with the base folder in front
  // is looked up under that folder only: the same path without its prefix
  // would name a file beside the program (its database, its keys).
  std::string first = (fs::path(basePath_) / rel).string();
  if (exists(first)) return first;
  // 5. Inside the company's folder.
  if (!carpeta.empty()) {
    std::string inCompany = (fs::path(basePath_) / carpeta / rel).string();
    if (exists(inCompany)) return inCompany;
    if (rel.starts_with(carpeta + "/")) {
      std::string sinCarpeta = (fs::path(basePath_) / rel.substr(carpeta.size() + 1)).string();
      if (exists(sinCarpeta)) return sinCarpeta;
    }
  }
  // 6. The first candidate, which does not exist.
  return first;
}

Result<ArchivoAServir> Manager::ServeFile(std::string_view stored, std::int64_t companyId, db::Executor& db) const {
  ASSIGN_OR_RETURN(std::string full, GetFullPath(stored, companyId, db));
  struct stat st{};
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("archivo no encontrado", ErrorKind::NotFound);
  return ArchivoAServir{full, contentTypeFor(full)};
}

}  // namespace kovra::upload

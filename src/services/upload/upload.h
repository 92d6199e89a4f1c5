// Company upload folders: files that users upload or that the system
// archives live under "uploads", one folder per company with a random name
// ("EMP" + 16 hex digits) recorded in company_information.upload_path, and
// every stored file gets a random name. Paths coming back from requests or
// records never leave the uploads folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::upload {

struct UploadResult {
  std::string Path;      // base/company/sub/name with forward slashes: what callers record
  std::string FullPath;  // the same with the system's separators
};

// What the static-file serving needs to answer for a stored file.
struct ArchivoAServir {
  std::string fullPath;
  std::string contentType;  // by extension; Cache-Control and nosniff go with it
  static constexpr const char* kCacheControl = "private, max-age=3600";
  static constexpr const char* kNoSniff = "nosniff";
};

class Manager {
 public:
  explicit Manager(std::string basePath = "uploads") : basePath_(std::move(basePath)) {}

  // The folder that holds every company's folder (what backups take along).
  const std::string& base() const { return basePath_; }

  // The company's folder (made and recorded on first use, with "logo",
  // "productos", "personal" (0700) and "documentos" inside).
  [[nodiscard]] Result<std::string> EmpresaDir(std::int64_t companyId, db::Executor& db) const;
  // Stores `content` under a random name with the original name's extension,
  // lower-cased. `subdir` is one of the company's sub-folders.
  [[nodiscard]] Result<UploadResult> Save(std::int64_t companyId, std::string_view subdir, std::string_view content,
                                          std::string_view originalName, db::Executor& db) const;
  // The file on disk for a recorded path (with or without the base folder in
  // front, slashes or backslashes). A path that would leave the uploads
  // folder is refused.
  [[nodiscard]] Result<std::string> GetFullPath(std::string_view stored, std::int64_t companyId,
                                                db::Executor& db) const;
  // GetFullPath, the existence check ("archivo no encontrado") and the
  // content type, for the HTTP file serving.
  [[nodiscard]] Result<ArchivoAServir> ServeFile(std::string_view stored, std::int64_t companyId,
                                                 db::Executor& db) const;

 private:
  std::string basePath_;
};

// "EMP" followed by 16 upper-case hex digits from the secure random source.
std::string generateRandomDir();
// 32 lower-case hex digits and the lower-cased extension of `originalName`.
std::string nombreAlmacenado(std::string_view originalName);
std::string extensionDe(std::string_view originalName);
std::string contentTypeFor(std::string_view path);

}  // namespace kovra::upload

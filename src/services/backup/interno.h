// Pieces shared by the files of the backup module; not for other modules.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/backup/backup.h"

namespace kovra::backup {

// Held by whoever writes an archive (and, for an automatic one, its sidecar).
std::mutex& muEscritura();
// writeBackupZip for a caller that already holds muEscritura().
[[nodiscard]] Status writeBackupZipLocked(db::Pool& pool, const std::string& base, const std::string& archivePath,
                                          const std::string& empresa, const std::string& stamp);

// A regular file of a folder.
struct Archivo {
  std::string nombre;
  std::int64_t bytes = 0;
  SystemClock::time_point modificado{};
};
// The regular files of `carpeta` in name order; an error when it cannot be
// listed.
[[nodiscard]] Result<std::vector<Archivo>> archivosDe(const std::string& carpeta);
// A table or column name from SQLite's own catalogue, quoted with backquotes
// (an embedded backquote doubled) so any name stays one identifier.
std::string identSQL(std::string_view s);
// A text as an SQL string literal (an embedded quote doubled).
std::string textoSQL(std::string_view s);
// "<empresa>_…zip".
bool esArchivoDeEmpresa(std::string_view nombre, std::string_view empresa);

}  // namespace kovra::backup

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
                                          const std::string& empresa, const std::string& stamp,
                                          const ContenidoRespaldo& contenido);
// A finished archive: written, synced, verified and described, then named
// `nombre` in `carpeta` (the sidecar's times are `creado`). Until its last
// step it is not listed; on failure nothing of it is left. The caller holds
// muEscritura().
struct ArchivoVerificado {
  std::int64_t bytes = 0;
  std::string sha256;
};
[[nodiscard]] Result<ArchivoVerificado> escribirArchivoVerificado(db::Pool& pool, const std::string& base,
                                                                  const std::string& carpeta,
                                                                  const std::string& nombre,
                                                                  const std::string& empresa,
                                                                  const std::string& stamp,
                                                                  SystemClock::time_point creado,
                                                                  const ContenidoRespaldo& contenido);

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

}  // namespace kovra::backup

// Pieces shared by the files of the backup module; not for other modules.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "services/backup/backup.h"

namespace kovra::backup {

// Held by whoever writes an archive (and, for an automatic one, its sidecar).
std::mutex& muEscritura();
// Whether `resto`, what follows an archive's name, is the zip library's
// temporary suffix: the archive is written as "<archive>.XXXXXX" (six
// letters or digits) and renamed to its name when done.
bool esSufijoTemporalDelZip(std::string_view resto);
// Removes a file that may be gigabytes long (a copy, an old archive) while
// saves go on: it is cut from its end in steps first. As fs::remove: true
// when it was removed, false with ec clear when there was none.
bool borrarPorTramos(const std::string& ruta, std::error_code& ec);

// A file written in one long pass (the copy, the archive, the SQL dump) is
// sent to the disk every 256 KiB of growth, so the dirty pages waiting for
// the disk stay few: left to the kernel, or synced once at its end, a
// gigabyte of it would go out in one burst that every save's sync waits
// behind. A save whose sync meets one of these writes waits for it, so they
// are small (with 1 MiB, saves beside a 1M company's zip had twice the idle
// p99). Its writeback goes by the file, from any descriptor of it. It makes
// nothing durable: the file's owner syncs it at its end.
class SyncAlCrecer {
 public:
  static constexpr std::int64_t kBytesEntreSyncs = 256 << 10;

  SyncAlCrecer() = default;
  SyncAlCrecer(const SyncAlCrecer&) = delete;
  SyncAlCrecer& operator=(const SyncAlCrecer&) = delete;
  ~SyncAlCrecer();

  bool abierto() const { return fd_ >= 0; }
  // `soltar`: each stretch, once on disk, leaves the page cache too (a file
  // nobody reads again soon, such as the archive: left cached, gigabytes of
  // it push out the company's own pages, and the saves read those back from
  // the disk).
  void abrir(const std::string& ruta, bool soltar = false);
  // Whether a file of `tam` bytes has grown enough since the last sync.
  bool toca(std::int64_t tam) const { return fd_ >= 0 && tam - sincronizado_ >= kBytesEntreSyncs; }
  // Sends what is written to the disk, waiting for what was sent the time
  // before; the file is then `tam` bytes long.
  void sincronizar(std::int64_t tam);
  // Syncs when the file, as its size on disk says, has grown enough.
  void avanzar();

 private:
  int fd_ = -1;
  bool soltar_ = false;
  std::int64_t sincronizado_ = 0;  // sent to the disk up to here
  std::int64_t esperado_ = 0;      // and known written up to here
};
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

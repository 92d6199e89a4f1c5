// SQL-text dumps of the company database in data/backup: made, listed and
// checked for download. A dump is text the sqlite3 tool replays into an
// empty database to re-create it (schema, rows, indexes, triggers, views),
// read inside one read transaction so it is one consistent snapshot.
#pragma once

#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/backup/backup.h"

namespace kovra::backup {

inline constexpr std::string_view kCarpetaVolcados = "data/backup";

// One row of the dump list.
struct bk {
  std::string Name;
  std::int64_t Size = 0;
  std::string Date;  // YYYY-MM-DD HH:MM
};
// The ".sql" files (exact case) of the folder, by name; empty when the
// folder is missing or unreadable.
std::vector<bk> listarVolcados(const std::string& carpeta = std::string(kCarpetaVolcados));

// "2026-01-31_08-05-09".
std::string selloVolcado(SystemClock::time_point t);

// Writes the dump text of `db` to `out`; the header names `empresa`. Every
// few thousand rows it pauses a moment and calls `trasUnTramo` (when given),
// where the caller may push what was written so far to the disk.
[[nodiscard]] Status escribirVolcado(db::Pool& db, std::ostream& out, std::string_view empresa,
                                     SystemClock::time_point now, const std::function<void()>& trasUnTramo = {});

struct VolcadoHecho {
  std::string file;  // backup_<slug>_<stamp>.sql
  std::string path;  // "/data/backup/" + file, the download path
};
// Writes "backup_<slug>_<stamp>.sql" into `carpeta` (0600 in a 0700 folder).
// `slug` is the company code as the request scope slugs it. A name already
// taken in the same second gets "_2", "_3" … before ".sql". On failure no
// file is left; the error carries status 500.
[[nodiscard]] Result<VolcadoHecho> volcarSQL(db::Pool& db, std::string_view empresa, std::string_view slug,
                                             const Clock& now,
                                             const std::string& carpeta = std::string(kCarpetaVolcados));

// The file behind a download name: 400 "archivo inválido" for a name with
// "/", "\" or ".."; 404 "backup no encontrado" when it is not a regular file
// of the folder.
[[nodiscard]] Result<std::string> rutaVolcado(std::string_view nombre,
                                              const std::string& carpeta = std::string(kCarpetaVolcados));

}  // namespace kovra::backup

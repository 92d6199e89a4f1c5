// The schema of the database: the migration runner with its checksum ledger
// `schema_migrations`, and AplicarEsquema for parts that apply their own
// schema statements at run time.
//
// The caller lists the migration files (the built-in set, or the folder on
// disk that overrides it); the runner filters, normalises and orders them,
// applies what is new or changed, records each applied file with the
// SHA-256 of its content, and installs the delete-protection triggers.
// Built-in files must apply cleanly: the errors tolerated on re-runs are
// tolerated only for files that came from disk.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"

namespace kovra::db {

struct migFile {
  migFile() = default;
  migFile(std::string n, std::string c, bool disk = false)
      : name(std::move(n)), content(std::move(c)), fromDisk(disk) {}
  std::string name;
  std::string content;
  bool fromDisk = false;   // overlaid from a folder on disk, not built in
  bool isDir = false;      // a folder entry of the listing (skipped)
  std::string readError;   // non-empty: the file could not be read
};

// Lists the raw entries of the migrations folder; an error means the folder
// itself could not be listed.
using MigrationSource = std::function<Result<std::vector<migFile>>()>;

// Totals of one run, for the start-up report and for tests.
struct MigrationRun {
  int filesApplied = 0;
  int filesAlready = 0;
  int statements = 0;
  int warnings = 0;
  int tolerated = 0;  // errors tolerated in files from disk
  std::vector<std::string> deferred;
};

// Where the runner's console lines go (each line without its line break).
using MigrationPrinter = std::function<void(std::string_view line)>;

// Applies the migrations and installs the triggers. Fails only when the
// listing fails: "failed to read embedded migrations: %w". Lines go to the
// standard output.
[[nodiscard]] Status RunMigrationsFor(const DB& db, const MigrationSource& source);
// The same, with the totals and the lines handed to `print`.
[[nodiscard]] Result<MigrationRun> runMigrations(const DB& db, const MigrationSource& source,
                                                 const MigrationPrinter& print);

// The files of a folder as a MigrationSource listing (every entry; the
// runner filters). `fromDisk` marks them as overlaid.
[[nodiscard]] Result<std::vector<migFile>> listMigrationFolder(const std::string& dir, bool fromDisk);

// Filtering, normalising and ordering of a raw listing (".sql" names only,
// BOM and CRLF removed, byte order with schema.sql first).
std::vector<migFile> readMigrations(const std::vector<migFile>& raw, const MigrationPrinter& print);

// Runs each statement (translated only); errors saying the object is already
// there are ignored; any other ends the list with "%w <- %.140s".
[[nodiscard]] Status AplicarEsquema(const DB& db, const std::vector<std::string>& statements);
bool esYaEstabaSQLite(const Error* e);

}  // namespace kovra::db

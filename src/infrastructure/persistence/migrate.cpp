// The migration runner. Each start applies every file whose normalised
// content is new or changed since it was last applied, and records it in
// `schema_migrations` with the SHA-256 of that content, but only when none
// of its statements failed: a file with a failure runs again, whole, at the
// next start. A statement that needs a table of a later file is retried once
// after all files ran. Errors that only mean "already there" are tolerated
// in files overlaid from disk; the built-in files must apply cleanly.
#include "infrastructure/persistence/migrate.h"

#include "lib/core/hash.h"
#include "lib/core/localtime.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "infrastructure/persistence/convert.h"
#include "infrastructure/persistence/protection.h"
#include "lib/core/text.h"

namespace kovra::db {
namespace {

std::string cut(std::string_view s, std::size_t n) {
  // %.Ns counts characters, not bytes: never split a UTF-8 sequence.
  std::size_t chars = 0, i = 0;
  while (i < s.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++chars;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

// Errors that re-running a file produces, and statements whose MySQL-only
// tails make SQLite refuse them: tolerated in overlaid files.
bool tolerable(const Error& e, const std::string& stmt) {
  const std::string& m = e.message();
  for (const char* t : {"Duplicate", "already exists", "duplicate column name", "Multiple primary key"})
    if (m.find(t) != std::string::npos) return true;
  const std::string u = upperAscii(stmt);
  for (const char* t : {"ENGINE=", "CHARACTER SET", "ON UPDATE CURRENT_TIMESTAMP", "COLLATE", "USING BTREE", "KEY `",
                        "FULLTEXT KEY", "SPATIAL KEY", "UNSIGNED", "AUTOINCREMENT", "ON DUPLICATE KEY"})
    if (u.find(t) != std::string::npos) return true;
  return false;
}

// ALTER TABLE `t` ADD COLUMN c ...: true when t already has c. Re-applying a
// changed file then skips the addition instead of failing on it.
bool columnAlreadyThere(const DB& db, const std::string& stmt) {
  static const RE2 re(R"((?is)^ALTER\s+TABLE\s+`?([A-Za-z0-9_]+)`?\s+ADD\s+COLUMN\s+`?([A-Za-z0-9_]+)`?)");
  std::string table, column;
  if (!RE2::PartialMatch(stmt, re, &table, &column)) return false;
  auto n = db->scalar("SELECT COUNT(*) FROM pragma_table_info(?) WHERE lower(name) = lower(?)", {table, column});
  return n && *n && (*n)->integer() > 0;
}

struct FileResult {
  int applied = 0;
  int warnings = 0;
  int tolerated = 0;
  std::vector<std::string> deferred;
};

void execOne(const DB& db, const std::string& stmt, bool fromDisk, FileResult& r, const MigrationPrinter& print) {
  if (columnAlreadyThere(db, stmt)) return;
  auto res = db->exec(stmt);
  if (res) {
    ++r.applied;
    return;
  }
  const Error& e = res.error();
  if (fromDisk && tolerable(e, stmt)) {
    ++r.tolerated;
    return;
  }
  print(fmt::format("  migration warn: {} <- {}", e.message(), cut(stmt, 80)));
  ++r.warnings;
  const std::string low = lowerAscii(e.message());
  if (low.find("no such column") != std::string::npos || low.find("no such table") != std::string::npos)
    r.deferred.push_back(stmt);
}

FileResult applyStatementsFor(const DB& db, const migFile& f, const DeclaredKeys& keys,
                              const MigrationPrinter& print) {
  FileResult r;
  for (const std::string& raw : splitSQL(f.content)) {
    const std::string s = stripSQLComments(raw);
    if (s.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    for (const std::string& one : convertForSQLite(s, keys)) execOne(db, one, f.fromDisk, r, print);
  }
  return r;
}

}  // namespace

std::vector<migFile> readMigrations(const std::vector<migFile>& raw, const MigrationPrinter& print) {
  std::vector<migFile> out;
  for (const migFile& f : raw) {
    if (f.isDir || !f.name.ends_with(".sql")) continue;
    if (!f.readError.empty()) {
      print(fmt::format("  WARN: could not read {}: {}", f.name, f.readError));
      continue;
    }
    migFile n = f;
    if (n.content.starts_with("\xEF\xBB\xBF")) n.content.erase(0, 3);
    std::string c;
    c.reserve(n.content.size());
    for (std::size_t i = 0; i < n.content.size(); ++i) {
      if (n.content[i] == '\r' && i + 1 < n.content.size() && n.content[i + 1] == '\n') continue;
      c += n.content[i];
    }
    n.content = std::move(c);
    out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(), [](const migFile& a, const migFile& b) { return a.name < b.name; });
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].name == "schema.sql") {
      std::swap(out[0], out[i]);
      break;
    }
  return out;
}

Result<std::vector<migFile>> listMigrationFolder(const std::string& dir, bool fromDisk) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("open {}: {}", dir, ec.message()), ErrorKind::Io);
  std::vector<migFile> out;
  for (const auto& entry : it) {
    migFile f;
    f.name = entry.path().filename().string();
    f.fromDisk = fromDisk;
    f.isDir = entry.is_directory(ec);
    if (!f.isDir) {
      std::ifstream in(entry.path(), std::ios::binary);
      if (!in) {
        f.readError = fmt::format("open {}: no se pudo leer", entry.path().string());
      } else {
        std::ostringstream ss;
        ss << in.rdbuf();
        f.content = ss.str();
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

Result<MigrationRun> runMigrations(const DB& db, const MigrationSource& source, const MigrationPrinter& print) {
  auto listed = source();
  if (!listed) return std::unexpected(listed.error().wrapped("failed to read embedded migrations: "));
  const std::vector<migFile> files = readMigrations(*listed, print);
  MigrationRun run;

  // 1. The ledger.
  auto created = db->exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
      "  filename VARCHAR(191) NOT NULL PRIMARY KEY,\n"
      "  checksum CHAR(64) NOT NULL DEFAULT '',\n"
      "  statements INTEGER NOT NULL DEFAULT 0,\n"
      "  applied_at VARCHAR(32) NOT NULL DEFAULT ''\n"
      ")");
  if (!created) {
    print(fmt::format("  WARN: no se pudo crear el registro de migraciones: {}", created.error().message()));
  } else {
    // 2. What the ledger says was applied, with each file's checksum.
    std::map<std::string, std::string> ledger;
    (void)db->forEach("SELECT filename, checksum FROM schema_migrations", {}, [&](const Row& r) {
      ledger[r[0].text()] = r[1].text();
      return true;
    });
    // 3. Primary keys that a later ALTER declares, so each CREATE TABLE gets its key.
    const DeclaredKeys keys = collectMySQLPrimaryKeys(files);
    // 4. Each file not yet applied, or changed since; a file with warnings is tried again next start.
    for (const migFile& f : files) {
      const std::string sum = sha256Hex(f.content);
      auto known = ledger.find(f.name);
      if (known != ledger.end() && known->second == sum) {
        ++run.filesAlready;
        continue;
      }
      print(known == ledger.end() ? fmt::format("Applying migrations/{}...", f.name)
                                  : fmt::format("Applying migrations/{} (MODIFIED since last run)...", f.name));
      FileResult r = applyStatementsFor(db, f, keys, print);
      run.statements += r.applied;
      run.warnings += r.warnings;
      run.tolerated += r.tolerated;
      run.deferred.insert(run.deferred.end(), r.deferred.begin(), r.deferred.end());
      if (r.warnings > 0) {
        print(fmt::format("  NOT RECORDED (will retry on next start): migrations/{}", f.name));
        continue;
      }
      (void)db->exec(
          "INSERT INTO schema_migrations (filename, checksum, statements, applied_at) VALUES (?, ?, ?, ?) "
          "ON DUPLICATE KEY UPDATE checksum = VALUES(checksum), statements = VALUES(statements), "
          "applied_at = VALUES(applied_at)",
          {f.name, sum, r.applied, localDateTime(db->ahora())});
      ++run.filesApplied;
    }
    // 5. Statements that waited for a later file.
    int late = 0;
    for (const std::string& s : run.deferred) {
      auto res = db->exec(s);
      if (res) {
        ++late;
      } else {
        print(fmt::format("  sigue sin aplicar: {} ({})", cut(s, 100), res.error().message()));
      }
    }
    run.warnings -= late;
    if (late > 0)
      print(fmt::format("Segunda pasada: {} sentencia(s) que esperaban a otra migración ya se aplicaron.", late));
  }

  print(fmt::format("Migrations (sqlite): {} files applied, {} already applied, {} statements, {} warnings",
                    run.filesApplied, run.filesAlready, run.statements, run.warnings));
  if (run.warnings > 0)
    print(fmt::format(
        "  WARNING: {} statements did not apply. The app starts anyway, but check this log before trusting the data.",
        run.warnings));
  if (auto st = AplicarProteccionUnaVez(db, "sqlite"); !st)
    print(fmt::format("  AVISO: no se pudo activar la proteccion de borrado en la base: {}", st.error().message()));
  return run;
}

Status RunMigrationsFor(const DB& db, const MigrationSource& source) {
  auto r = runMigrations(db, source, [](std::string_view line) { fmt::print("{}\n", line); });
  if (!r) return std::unexpected(r.error());
  std::fflush(stdout);
  return {};
}

bool esYaEstabaSQLite(const Error* e) {
  if (!e) return false;
  const std::string low = lowerAscii(e->message());
  for (const char* t : {"already exists", "duplicate column name", "duplicate key name", "multiple primary key",
                        "index already exists"})
    if (low.find(t) != std::string::npos) return true;
  return false;
}

Status AplicarEsquema(const DB& db, const std::vector<std::string>& statements) {
  if (!db) return fail("sin base de datos");
  for (const std::string& s : statements) {
    if (s.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    auto r = db->exec(s);
    if (!r && !esYaEstabaSQLite(&r.error()))
      return std::unexpected(r.error().withText(fmt::format("{} <- {}", r.error().message(), cut(s, 140))));
  }
  return {};
}

}  // namespace kovra::db

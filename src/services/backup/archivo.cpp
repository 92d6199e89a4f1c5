// The backup archive and its sidecar.
//
// An archive must restore to a database that was true at one instant. The
// server keeps writing while an archive is made, so the database file and
// its write-ahead log on disk are never copied as they are: the copy is
// taken with SQLite's online backup inside one read transaction of the live
// database (a consistent snapshot, writers not blocked under WAL), switched
// to a rollback journal so the single file stands alone, checked with
// PRAGMA integrity_check, and only then zipped.
#include "services/backup/backup.h"

#include "lib/core/localtime.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "lib/json/json.h"
#include "services/backup/interno.h"

namespace kovra::backup {

namespace fs = std::filesystem;

namespace {

// Archive creation is serialised: the scheduler, the run-all route and the
// manual backup may start together, and names have a one-second resolution.
std::mutex gEscritura;

constexpr std::string_view kEntradaBase = "empresa.sqlite3";

void borrarCopia(const std::string& p) {
  std::error_code ec;
  for (const char* suf : {"", "-journal", "-wal", "-shm"}) fs::remove(p + suf, ec);
}

std::string sqliteMsg(sqlite3* h, int rc) {
  return h ? fmt::format("{} ({})", sqlite3_errmsg(h), rc) : fmt::format("{} ({})", sqlite3_errstr(rc), rc);
}

// Phase 1: the snapshot. The destination file is made 0600 before SQLite
// opens it, so the copy is never readable by others, even for a moment.
Status instantanea(db::Pool& pool, const std::string& destino) {
  borrarCopia(destino);
  int fd = ::open(destino.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return failf("no se pudo crear la copia {}: {}", destino, std::strerror(errno));
  ::close(fd);

  auto copiar = pool.withRawConnection([&](void* h) -> Status {
    auto* src = static_cast<sqlite3*>(h);
    sqlite3* dst = nullptr;
    int rc = sqlite3_open_v2(destino.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      std::string m = sqliteMsg(dst, rc);
      sqlite3_close(dst);
      return failf("no se pudo abrir la copia: {}", m);
    }
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
      std::string m = sqliteMsg(dst, sqlite3_errcode(dst));
      sqlite3_close(dst);
      return failf("no se pudo iniciar la copia: {}", m);
    }
    // One step of -1 pages copies everything under a single read lock of the
    // source: the snapshot is of one instant even while writers commit.
    rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      std::string m = sqliteMsg(nullptr, rc);
      sqlite3_close(dst);
      return failf("la copia de la base falló: {}", m);
    }
    sqlite3_close(dst);
    return {};
  });
  if (!copiar) {
    borrarCopia(destino);
    return copiar;
  }

  // Phase 2: stand-alone file and integrity check, off the pooled connection.
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(destino.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
  auto cerrar = [&] { sqlite3_close(dst); };
  if (rc != SQLITE_OK) {
    std::string m = sqliteMsg(dst, rc);
    cerrar();
    borrarCopia(destino);
    return failf("no se pudo abrir la copia: {}", m);
  }
  char* err = nullptr;
  rc = sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string m = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    cerrar();
    borrarCopia(destino);
    return failf("no se pudo preparar la copia: {}", m);
  }
  std::vector<std::string> problemas;
  rc = sqlite3_exec(
      dst, "PRAGMA integrity_check",
      [](void* out, int n, char** vals, char**) {
        if (n > 0 && vals[0]) static_cast<std::vector<std::string>*>(out)->push_back(vals[0]);
        return 0;
      },
      &problemas, &err);
  std::string m = err ? err : (rc != SQLITE_OK ? sqlite3_errstr(rc) : "");
  sqlite3_free(err);
  cerrar();
  if (rc != SQLITE_OK) {
    borrarCopia(destino);
    return failf("no se pudo comprobar la copia: {}", m);
  }
  if (problemas.size() != 1 || problemas[0] != "ok") {
    borrarCopia(destino);
    return failf("la copia no pasó la comprobación de integridad: {}",
                 problemas.empty() ? std::string("sin resultado") : problemas[0]);
  }
  // Only the database file remains: the rollback journal is gone after the
  // switch, and no WAL exists for a database in rollback mode.
  std::error_code ec;
  for (const char* suf : {"-journal", "-wal", "-shm"}) fs::remove(destino + suf, ec);
  return {};
}

std::string manifiesto(const std::string& empresa, const std::string& stamp, const std::string& base) {
  return fmt::format(
      "Kovra2 backup\ntenant: {}\ncreated: {}\nbase: {}\n"
      "kind: physical copy (one stand-alone SQLite file, no WAL)\n"
      "restore: pare Kovra2, borre data/empresa.sqlite3-wal y data/empresa.sqlite3-shm si existen, reemplace "
      "data/empresa.sqlite3 y arranque\n"
      "master key: la pista de auditoría está firmada con la clave de data/master.key, que NO va en este "
      "respaldo; guarde ese archivo junto con los respaldos, en lugar seguro, y colóquelo en data/ al restaurar "
      "(sin él la verificación da la pista de auditoría por alterada)\n",
      empresa, stamp, base);
}

Status agregar(zip_t* z, zip_source_t* src, std::string_view nombre) {
  if (!src) return failf("no se pudo leer {}: {}", nombre, zip_strerror(z));
  zip_int64_t idx = zip_file_add(z, std::string(nombre).c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return failf("no se pudo agregar {}: {}", nombre, zip_strerror(z));
  }
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
    return failf("no se pudo comprimir {}: {}", nombre, zip_strerror(z));
  return {};
}

}  // namespace

Status writeBackupZipLocked(db::Pool& pool, const std::string& base, const std::string& archivePath,
                            const std::string& empresa, const std::string& stamp) {
  const std::string copia = archivePath + ".copia-tmp";
  std::error_code ec;
  fs::remove(archivePath, ec);
  TRY_VOID(instantanea(pool, copia));

  int zerr = 0;
  zip_t* z = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    borrarCopia(copia);
    return failf("no se pudo crear {}: {}", archivePath, m);
  }
  const std::string texto = manifiesto(empresa, stamp, base);
  Status s = agregar(z, zip_source_buffer(z, texto.data(), texto.size(), 0), "manifest.txt");
  // The database file is streamed into the archive when it is closed.
  if (s) s = agregar(z, zip_source_file(z, copia.c_str(), 0, 0), kEntradaBase);
  if (s && zip_close(z) != 0) {
    s = failf("no se pudo escribir {}: {}", archivePath, zip_strerror(z));
  } else if (s) {
    z = nullptr;
  }
  if (z) zip_discard(z);
  borrarCopia(copia);
  if (!s) {
    fs::remove(archivePath, ec);
    // Whatever the failed write left beside it (the zip library's own
    // temporary file included) goes too; the lock keeps other writers out.
    const fs::path pa(archivePath);
    (void)limpiarRestos(pa.has_parent_path() ? pa.parent_path().string() : std::string("."), empresa);
    return s;
  }
  if (::chmod(archivePath.c_str(), 0600) != 0) {
    Error e(fmt::format("no se pudo proteger {}: {}", archivePath, std::strerror(errno)), ErrorKind::Io);
    fs::remove(archivePath, ec);
    return std::unexpected(e);
  }
  return {};
}

std::mutex& muEscritura() { return gEscritura; }

std::string selloArchivo(SystemClock::time_point t) {
  const std::tm tm = localTm(t);
  return fmt::format("{:04d}-{:02d}-{:02d}_{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string fechaCorta(SystemClock::time_point t) {
  const std::tm tm = localTm(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min);
}

std::string rfc3339(SystemClock::time_point t) {
  const std::tm tm = localTm(t);
  long off = tm.tm_gmtoff;
  std::string zona;
  if (off == 0) {
    zona = "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    zona = fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, zona);
}

std::optional<SystemClock::time_point> parseRFC3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto Y = num(0, 4), M = num(5, 2), D = num(8, 2), h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  if (!Y || !M || !D || !h || !m || !sec || *M < 1 || *M > 12 || *D < 1 || *D > 31 || *h > 23 || *m > 59 ||
      *sec > 60)
    return std::nullopt;
  std::size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
  }
  long offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) {
    offset = 0;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-') && p + 6 == s.size() && s[p + 3] == ':') {
    auto oh = num(p + 1, 2), om = num(p + 4, 2);
    if (!oh || !om) return std::nullopt;
    offset = (*oh * 3600L + *om * 60L) * (s[p] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day fecha{year{*Y}, month{static_cast<unsigned>(*M)}, day{static_cast<unsigned>(*D)}};
  if (!fecha.ok()) return std::nullopt;
  const sys_days dia{fecha};
  return time_point_cast<SystemClock::duration>(dia + hours{*h} + minutes{*m} + seconds{*sec} - seconds{offset});
}

std::string carpetaRespaldos(const configs::Config& cfg) {
  std::string_view d = cfg.BackupDir;
  while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
  while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
  return d.empty() ? std::string("backup") : std::string(d);
}

Status crearCarpetaPrivada(const std::string& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return std::unexpected(Error(ec.message(), ErrorKind::Io));
  struct stat st{};
  if (::stat(carpeta.c_str(), &st) != 0)
    return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error("no es una carpeta", ErrorKind::Io));
  if ((st.st_mode & 0777) != 0700 && ::chmod(carpeta.c_str(), 0700) != 0)
    return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
  return {};
}

Status writeBackupZip(db::Pool& pool, const std::string& base, const std::string& archivePath,
                      const std::string& empresa, const std::string& stamp) {
  std::lock_guard lk(gEscritura);
  return writeBackupZipLocked(pool, base, archivePath, empresa, stamp);
}

Result<std::string> verificarZipRespaldo(const std::string& archivePath) {
  int zerr = 0;
  zip_t* z = zip_open(archivePath.c_str(), ZIP_RDONLY, &zerr);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail(m, ErrorKind::Io);
  }
  const zip_int64_t n = zip_get_num_entries(z, 0);
  bool manifest = false, volcado = false;
  int leidas = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string_view nombre = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      Error e(fmt::format("{}: {}", nombre, zip_strerror(z)), ErrorKind::Io);
      zip_discard(z);
      return std::unexpected(e);
    }
    char c;
    if (zip_fread(f, &c, 1) == 1) ++leidas;
    zip_fclose(f);
    if (nombre == "manifest.txt") manifest = true;
    if (nombre == kEntradaBase && (st.valid & ZIP_STAT_SIZE) && st.size > 0) volcado = true;
  }
  zip_discard(z);
  if (n < 1 || !manifest || !volcado || leidas == 0) return fail("zip sin manifest o sin volcado");

  // The whole file, streamed through the hash.
  std::ifstream in(archivePath, std::ios::binary);
  if (!in) return fail(fmt::format("no se pudo leer {}", archivePath), ErrorKind::Io);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::array<char, 65536> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  const bool leido = in.eof() && !in.bad();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!leido) return fail(fmt::format("no se pudo leer {}", archivePath), ErrorKind::Io);
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

Status escribirMetaRespaldo(const std::string& carpeta, const std::string& nombre, const backupMeta& m) {
  nlohmann::ordered_json j;
  j["tenant"] = m.Tenant;
  j["base"] = m.Base;
  j["file"] = m.File;
  j["created"] = rfc3339(m.Created);
  j["size_bytes"] = m.SizeBytes;
  j["sha256"] = m.SHA256;
  j["verified"] = m.Verified;
  j["verified_at"] = rfc3339(m.VerifiedAt);
  j["corrupted"] = m.Corrupted;
  std::string texto;
  try {
    texto = j.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Written beside and renamed over the old one, so a reader never sees half.
  const std::string destino = (fs::path(carpeta) / (nombre + ".meta.json")).string();
  const std::string tmp = destino + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << texto;
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return fail(fmt::format("no se pudo escribir {}", destino), ErrorKind::Io);
    }
  }
  ::chmod(tmp.c_str(), 0644);
  std::error_code ec;
  fs::rename(tmp, destino, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(fmt::format("no se pudo escribir {}: {}", destino, ec.message()), ErrorKind::Io);
  }
  return {};
}

Result<backupMeta> leerMetaRespaldo(const std::string& carpeta, const std::string& nombre) {
  const std::string ruta = (fs::path(carpeta) / (nombre + ".meta.json")).string();
  std::ifstream in(ruta, std::ios::binary);
  if (!in) return fail(fmt::format("no se pudo leer {}", ruta), ErrorKind::NotFound);
  const std::string contenido{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Read with the wire limit: the sidecar sits in a folder outside the
  // database, where anything may have written it.
  auto leido = json::parse(contenido);
  if (!leido) return fail(fmt::format("{}: {}", ruta, leido.error().message()));
  if (!leido->is_object()) return fail(fmt::format("{}: JSON no válido", ruta));
  const nlohmann::json& j = *leido;
  backupMeta m;
  try {
    auto texto = [&](const char* k) { return j.contains(k) ? j.at(k).get<std::string>() : std::string(); };
    auto logico = [&](const char* k) { return j.contains(k) ? j.at(k).get<bool>() : false; };
    auto tiempo = [&](const char* k) -> SystemClock::time_point {
      if (!j.contains(k)) return {};
      auto t = parseRFC3339(j.at(k).get<std::string>());
      if (!t) throw std::runtime_error(fmt::format("{}: fecha no válida", k));
      return *t;
    };
    m.Tenant = texto("tenant");
    m.Base = texto("base");
    m.File = texto("file");
    m.Created = tiempo("created");
    m.SizeBytes = j.contains("size_bytes") ? j.at("size_bytes").get<std::int64_t>() : 0;
    m.SHA256 = texto("sha256");
    m.Verified = logico("verified");
    m.VerifiedAt = tiempo("verified_at");
    m.Corrupted = logico("corrupted");
  } catch (const std::exception& e) {
    return fail(fmt::format("{}: {}", ruta, e.what()));
  }
  return m;
}

}  // namespace kovra::backup

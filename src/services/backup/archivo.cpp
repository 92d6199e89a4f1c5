// The backup archive and its sidecar.
//
// An archive must restore to a database that was true at one instant. The
// server keeps writing while an archive is made, so the database file and
// its write-ahead log on disk are never copied as they are: the copy is
// taken with SQLite's online backup inside one read transaction of the live
// database (a consistent snapshot, writers not blocked under WAL), switched
// to a rollback journal so the single file stands alone, checked with
// PRAGMA integrity_check, and only then zipped, with the company upload
// folders beside it.
//
// An archive is listed only once it is whole: it is written under a
// temporary name, synced, verified and described by its sidecar (synced
// too) before it is renamed to its own name and the folder is synced, so a
// kill or a power cut at any phase leaves either a finished, verified
// archive or leftovers that the next start removes (limpiarRestos).
//
// A stop asked while an archive is written cancels it between steps of the
// copy, the check, the zip and the hash; what was written goes.
#include "services/backup/backup.h"

#include "lib/core/localtime.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "lib/json/json.h"
#include "services/backup/interno.h"
#include "services/backup/segundo_plano.h"

namespace kovra::backup {

namespace fs = std::filesystem;

// Freeing the blocks of a file of gigabytes in one go holds the file
// system's journal for a few hundred milliseconds, and every save's sync
// waits behind it; cut from its end in steps, each one frees little. Each
// step's freeing is committed at once (on a disk mounted with discard that
// commit tells the disk the blocks are free) and the next one waits at
// least twice as long as that took: a disk slow to take them is given the
// time, where a fixed pause let a backlog of gigabytes build up under the
// saves. Even on a quick disk the steps go at most at kBorradoPorSegundo:
// the discards of a 4 GB copy freed at some 550 MB/s (a step every 20 ms)
// still doubled the saves' p99 and held one 70 ms, and other processes'
// discards of gigabytes a second held saves 50-80 ms each.
constexpr std::uintmax_t kTramoDeBorrado = 16 << 20;
constexpr std::uintmax_t kBorradoPorSegundo = 256 << 20;
constexpr auto kPausaDeBorrado = std::chrono::milliseconds(1000 * kTramoDeBorrado / kBorradoPorSegundo);
constexpr int kPausaPorCommit = 2;

bool esSufijoTemporalDelZip(std::string_view resto) {
  if (resto.size() != 7 || resto[0] != '.') return false;
  for (char c : resto.substr(1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool borrarPorTramos(const std::string& ruta, std::error_code& ec) {
  ec.clear();
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      auto tam = static_cast<std::uintmax_t>(st.st_size);
      while (tam > kTramoDeBorrado) {
        tam -= kTramoDeBorrado;
        if (::ftruncate(fd, static_cast<off_t>(tam)) != 0) break;
        const auto desde = std::chrono::steady_clock::now();
        (void)::fdatasync(fd);
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
            kPausaDeBorrado, kPausaPorCommit * (std::chrono::steady_clock::now() - desde)));
      }
    }
    ::close(fd);
  }
  return fs::remove(ruta, ec);
}

SyncAlCrecer::~SyncAlCrecer() {
  if (fd_ >= 0) ::close(fd_);
}

void SyncAlCrecer::abrir(const std::string& ruta, bool soltar) {
  fd_ = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  soltar_ = soltar;
}

void SyncAlCrecer::sincronizar(std::int64_t tam) {
  // The stretch written since the last call is sent to the disk, and the
  // one sent the time before is waited for: at most two stretches are ever
  // waiting, and no call forces a commit of the file system's journal, which
  // every save's sync would wait behind (an fdatasync of 4 MiB held the
  // saves of that moment 20-40 ms). What must outlast a crash is synced
  // whole at its end by its owner.
  if (esperado_ < sincronizado_) {
    (void)::sync_file_range(fd_, esperado_, sincronizado_ - esperado_,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (soltar_) (void)::posix_fadvise(fd_, esperado_, sincronizado_ - esperado_, POSIX_FADV_DONTNEED);
  }
  if (tam > sincronizado_) (void)::sync_file_range(fd_, sincronizado_, tam - sincronizado_, SYNC_FILE_RANGE_WRITE);
  esperado_ = std::min(sincronizado_, tam);
  sincronizado_ = tam;
}

void SyncAlCrecer::avanzar() {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && toca(st.st_size)) sincronizar(st.st_size);
}

namespace {

// Archive creation is serialised: the scheduler, the run-all route and the
// manual backup may start together, and names have a one-second resolution.
std::mutex gEscritura;

constexpr std::string_view kEntradaBase = "empresa.sqlite3";
// The copy goes in small steps, all under one read transaction of the
// source, so it is still of one instant: 256 pages (1 MiB of 4 KiB pages)
// between two looks at the stop and at the pace of the disk traffic
// (RitmoDeDisco), and the copied file sent to the disk as it grows
// (SyncAlCrecer). Left alone, the copy of a big company piles up gigabytes
// of dirty pages that the kernel writes out in one burst, and the journal
// flush of every save made meanwhile waits behind that burst.
constexpr int kPaginasPorPaso = 256;
// The integrity check's progress handler runs every so many SQLite
// instructions; the pace is looked at every so many of its calls.
constexpr int kInstruccionesPorLlamada = 10000;
constexpr int kLlamadasPorRitmo = 16;
// How often the zip library reports its progress (a share of the whole):
// often enough that the archive's file is sent to the disk in small
// stretches even for a small company.
constexpr double kPrecisionProgreso = 0.0001;

Error cancelado() { return Error("respaldo cancelado: el servidor se está deteniendo", ErrorKind::Stopped); }

// What the backup reads back of its own files (the copy for the zip, the
// archive for its hash) goes in reads of this size, each one request to the
// disk: the kernel's read-ahead (8 MiB on this virtual disk) turned a paced
// read into bursts of 8 MiB at the disk's full speed.
constexpr std::size_t kBytesPorLectura = 256 << 10;

// `ruta` opened for reading through `buffer` (kept by the caller while the
// stream lives), with the kernel told not to read ahead of it.
FILE* abrirSinLecturaAnticipada(const std::string& ruta, std::vector<char>& buffer) {
  FILE* f = std::fopen(ruta.c_str(), "rbe");
  if (!f) return nullptr;
  (void)std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  (void)::posix_fadvise(::fileno(f), 0, 0, POSIX_FADV_RANDOM);
  return f;
}

// The zip library writes an archive under a name of its own beside the
// final one and renames it when done: its growing file is found by that
// name.
//
// What the zip has already read of the copy leaves the page cache as it
// goes, and so does the archive once written back (the hash at the end
// reads it from the disk): otherwise the copy and the archive, gigabytes
// read once, push the company's own pages out and the saves read them back
// from the disk.
class ZipAlCrecer {
 public:
  ZipAlCrecer(const std::string& archivo, const std::string& copia)
      : carpeta_(fs::path(archivo).has_parent_path() ? fs::path(archivo).parent_path() : fs::path(".")),
        nombre_(fs::path(archivo).filename().string()),
        copia_(::open(copia.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    struct stat st {};
    if (copia_ >= 0 && ::fstat(copia_, &st) == 0) tamCopia_ = st.st_size;
  }
  ZipAlCrecer(const ZipAlCrecer&) = delete;
  ZipAlCrecer& operator=(const ZipAlCrecer&) = delete;
  ~ZipAlCrecer() {
    if (copia_ >= 0) ::close(copia_);
  }

  // `hecho`: the share of the whole the zip library says is done; the copy
  // is nearly all of it.
  void avanzar(double hecho) {
    std::error_code ec;
    for (fs::directory_iterator it(carpeta_, ec), fin; !sync_.abierto() && !ec && it != fin; it.increment(ec)) {
      const std::string nombre = it->path().filename().string();
      if (nombre.starts_with(nombre_) && esSufijoTemporalDelZip(std::string_view(nombre).substr(nombre_.size())) &&
          it->is_regular_file(ec))
        sync_.abrir(it->path().string(), true);
    }
    sync_.avanzar();
    ritmo_.pausar();
    // The zip reads the copy with no read-ahead: the next stretch is asked
    // of the disk here, a read at a time, so the compression does not wait
    // for each read (without it the zip took a quarter longer).
    const auto posicion = static_cast<std::int64_t>(hecho * static_cast<double>(tamCopia_));
    pedido_ = std::max(pedido_, posicion / kLectura * kLectura);
    for (; copia_ >= 0 && pedido_ < std::min(tamCopia_, posicion + kAdelanto); pedido_ += kLectura)
      (void)::posix_fadvise(copia_, pedido_, kLectura, POSIX_FADV_WILLNEED);
    // A share of the copy's size, less a margin for the reading ahead: a
    // page let go too early is only read again.
    const auto leido = posicion - kMargenLectura;
    if (copia_ >= 0 && leido - soltadoCopia_ >= kBytesEntreSyncs) {
      (void)::posix_fadvise(copia_, soltadoCopia_, leido - soltadoCopia_, POSIX_FADV_DONTNEED);
      soltadoCopia_ = leido;
    }
  }

 private:
  static constexpr std::int64_t kMargenLectura = 8 << 20;
  static constexpr std::int64_t kLectura = kBytesPorLectura;
  static constexpr std::int64_t kAdelanto = 2 << 20;
  static constexpr std::int64_t kBytesEntreSyncs = SyncAlCrecer::kBytesEntreSyncs;
  fs::path carpeta_;
  std::string nombre_;
  SyncAlCrecer sync_;
  RitmoDeDisco ritmo_;
  int copia_ = -1;
  std::int64_t tamCopia_ = 0;
  std::int64_t soltadoCopia_ = 0;
  std::int64_t pedido_ = 0;  // asked of the disk up to here
};

// fsync of a file or a folder by path.
Status sincronizarRuta(const std::string& ruta, bool carpeta) {
  const int fd = ::open(ruta.c_str(), (carpeta ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo abrir {}", ruta)));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errorDeDiscoErrno(e, fmt::format("no se pudo asentar {} en el disco", ruta)));
  return {};
}

std::string carpetaDe(const std::string& ruta) {
  const fs::path p(ruta);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

void borrarCopia(const std::string& p) {
  std::error_code ec;
  (void)borrarPorTramos(p, ec);
  for (const char* suf : {"-journal", "-wal", "-shm"}) fs::remove(p + suf, ec);
}

std::string sqliteMsg(sqlite3* h, int rc) {
  return h ? fmt::format("{} ({})", sqlite3_errmsg(h), rc) : fmt::format("{} ({})", sqlite3_errstr(rc), rc);
}

// A failure of the copy or the zip that the disk caused (full, or a failed
// write or sync) keeps its kind and says so in Spanish, as every save the
// disk refuses does; any other stays a failed archive with its detail.
std::optional<Error> errorDeDiscoDeCopia(int rc, int sysErrno, std::string_view que) {
  if ((rc & 0xff) == SQLITE_FULL || sysErrno == ENOSPC || sysErrno == EDQUOT)
    return errorDeDisco(ENOSPC, fmt::format("no se pudo escribir {}", que));
  if ((rc & 0xff) == SQLITE_IOERR || sysErrno == EIO) return errorDeDisco(EIO, fmt::format("no se pudo escribir {}", que));
  return std::nullopt;
}

// Phase 1: the snapshot. The destination file is made 0600 before SQLite
// opens it, so the copy is never readable by others, even for a moment.
Status instantanea(db::Pool& pool, const std::string& destino, const std::stop_token& parar) {
  borrarCopia(destino);
  int fd = ::open(destino.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (auto d = errorDeDiscoDeCopia(0, e, "la copia de la base para el respaldo")) return std::unexpected(*d);
    return failf("no se pudo crear la copia {}: {}", destino, std::strerror(e));
  }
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
    // The source keeps one read transaction for the whole copy: every step
    // reads the same instant even while writers commit (under WAL they are
    // not held up), and the stop is looked at between steps.
    char* err = nullptr;
    rc = sqlite3_exec(src, "BEGIN DEFERRED; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, &err);
    sqlite3_free(err);
    bool leyendo = rc == SQLITE_OK;
    SyncAlCrecer copiaSync;
    copiaSync.abrir(destino);
    RitmoDeDisco ritmo;
    while (rc == SQLITE_OK) {
      if (parar.stop_requested()) {
        rc = SQLITE_INTERRUPT;
        break;
      }
      rc = sqlite3_backup_step(b, kPaginasPorPaso);
      if (rc != SQLITE_OK) break;
      copiaSync.avanzar();
      ritmo.pausar();
    }
    const int errnoCopia = sqlite3_system_errno(dst);
    sqlite3_backup_finish(b);
    if (leyendo || !sqlite3_get_autocommit(src)) (void)sqlite3_exec(src, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(dst);
    if (rc == SQLITE_INTERRUPT && parar.stop_requested()) return std::unexpected(cancelado());
    if (rc != SQLITE_DONE) {
      if (auto d = errorDeDiscoDeCopia(rc, errnoCopia, "la copia de la base para el respaldo")) return std::unexpected(*d);
      return failf("la copia de la base falló: {}", sqliteMsg(nullptr, rc));
    }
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
  // Marked as a copy: a database that starts with this mark was put back
  // from an archive, so the journal beside it (work of a later time) is not
  // replayed into it.
  const std::string marca = fmt::format("PRAGMA journal_mode=DELETE; PRAGMA user_version={}", db::kMarcaCopiaDeRespaldo);
  rc = sqlite3_exec(dst, marca.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string m = err ? err : sqlite3_errstr(rc);
    const int e = sqlite3_system_errno(dst);
    sqlite3_free(err);
    cerrar();
    borrarCopia(destino);
    if (auto d = errorDeDiscoDeCopia(rc, e, "la copia de la base para el respaldo")) return std::unexpected(*d);
    return failf("no se pudo preparar la copia: {}", m);
  }
  std::vector<std::string> problemas;
  // The check of a large copy takes a while: a stop interrupts it. What it
  // reads of the copy comes from the page cache while the copy is still
  // there, else from the disk, at the backup's pace.
  struct AlComprobar {
    const std::stop_token& parar;
    RitmoDeDisco ritmo;
    int llamadas = 0;
  } alComprobar{parar, {}, 0};
  sqlite3_progress_handler(
      dst, kInstruccionesPorLlamada,
      [](void* p) {
        auto& a = *static_cast<AlComprobar*>(p);
        if (++a.llamadas % kLlamadasPorRitmo == 0) a.ritmo.pausar();
        return a.parar.stop_requested() ? 1 : 0;
      },
      &alComprobar);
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
    if (parar.stop_requested()) return std::unexpected(cancelado());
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

std::string manifiesto(const std::string& empresa, const std::string& stamp, const std::string& base,
                       std::size_t subidas) {
  return fmt::format(
      "Kovra2 backup\ntenant: {}\ncreated: {}\nbase: {}\n"
      "kind: physical copy (one stand-alone SQLite file, no WAL)\n"
      "uploads: {} archivos bajo uploads/ (las carpetas de archivos subidos de cada empresa: fotos, logos, "
      "imágenes de productos, documentos recibidos y fiscales)\n"
      "restore: con Kovra2 detenido, ejecute kovra2 --restaurar <este archivo> (o use Restaurar en Configuración > "
      "Base de Datos): guarda aparte la base, su diario de escrituras (data/escrituras/) y uploads/ actuales en "
      "data/antes-de-restaurar_<fecha>/, pone en su lugar la base y uploads/ de este respaldo y arranca. No ponga "
      "esta base a mano junto al diario de escrituras actual: ese diario trae trabajo de después de este respaldo\n"
      "master key: la pista de auditoría está firmada con la clave de data/master.key, que NO va en este "
      "respaldo; guarde ese archivo junto con los respaldos, en lugar seguro, y colóquelo en data/ al restaurar "
      "(sin él la verificación da la pista de auditoría por alterada)\n",
      empresa, stamp, base, subidas);
}

// One file of the upload folders: where it is, its entry in the archive.
struct Subida {
  std::string ruta;
  std::string entrada;  // "uploads/<company folder>/…", forward slashes
};

// The regular files under the upload folder, in name order. Symbolic links
// are not followed (a link could point anywhere), and a file whose name
// starts with a dot is a file still being written under a temporary name.
Result<std::vector<Subida>> subidasDe(const std::string& raiz) {
  std::vector<Subida> out;
  if (raiz.empty()) return out;
  std::error_code ec;
  if (!fs::exists(raiz, ec)) return out;
  fs::recursive_directory_iterator it(raiz, fs::directory_options::none, ec);
  if (ec) return fail(fmt::format("no se pudo leer {}: {}", raiz, ec.message()), ErrorKind::Io);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("no se pudo leer {}: {}", raiz, ec.message()), ErrorKind::Io);
    const auto estado = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(estado)) continue;
    const std::string nombre = it->path().filename().string();
    if (nombre.empty() || nombre.front() == '.') continue;
    const std::string rel = fs::relative(it->path(), raiz, ec).generic_string();
    if (ec || rel.empty() || rel.starts_with("..")) continue;
    out.push_back({it->path().string(), "uploads/" + rel});
  }
  std::sort(out.begin(), out.end(), [](const Subida& a, const Subida& b) { return a.entrada < b.entrada; });
  return out;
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
                            const std::string& empresa, const std::string& stamp,
                            const ContenidoRespaldo& contenido) {
  const std::string copia = archivePath + ".copia-tmp";
  std::error_code ec;
  fs::remove(archivePath, ec);
  ASSIGN_OR_RETURN(const auto subidas, subidasDe(contenido.subidas));
  TRY_VOID(instantanea(pool, copia, contenido.parar));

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
  const std::string texto = manifiesto(empresa, stamp, base, subidas.size());
  Status s = agregar(z, zip_source_buffer(z, texto.data(), texto.size(), 0), "manifest.txt");
  // The files are streamed into the archive when it is closed. The copy,
  // gigabytes, is read in steps of its own buffer with no read-ahead, so
  // what reaches the disk is each step as the pace lets it (the zip
  // library's own reads of the file by name came as 8 MiB read-ahead
  // bursts); the same bytes go into the archive. The buffer outlives the
  // stream, which the archive closes.
  std::vector<char> bufferCopia(kBytesPorLectura);
  if (s) {
    if (FILE* f = abrirSinLecturaAnticipada(copia, bufferCopia))
      s = agregar(z, zip_source_filep(z, f, 0, 0), kEntradaBase);
    else
      s = failf("no se pudo leer {}: {}", kEntradaBase, std::strerror(errno));
  }
  for (const auto& f : subidas) {
    if (!s) break;
    s = agregar(z, zip_source_file(z, f.ruta.c_str(), 0, 0), f.entrada);
  }
  // Writing a large archive takes minutes: a stop cancels it.
  if (s)
    (void)zip_register_cancel_callback_with_state(
        z, [](zip_t*, void* p) { return static_cast<const std::stop_token*>(p)->stop_requested() ? 1 : 0; },
        nullptr, const_cast<std::stop_token*>(&contenido.parar));
  // The archive goes to the disk as it grows, as the copy does.
  ZipAlCrecer alCrecer(archivePath, copia);
  if (s)
    (void)zip_register_progress_callback_with_state(
        z, kPrecisionProgreso, [](zip_t*, double hecho, void* p) { static_cast<ZipAlCrecer*>(p)->avanzar(hecho); },
        nullptr, &alCrecer);
  if (s && zip_close(z) != 0) {
    const int e = zip_error_code_system(zip_get_error(z));
    if (contenido.parar.stop_requested()) s = std::unexpected(cancelado());
    else if (auto d = errorDeDiscoDeCopia(0, zip_error_system_type(zip_get_error(z)) == ZIP_ET_SYS ? e : 0,
                                          "el archivo del respaldo"))
      s = std::unexpected(*d);
    else s = failf("no se pudo escribir {}: {}", archivePath, zip_strerror(z));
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
                      const std::string& empresa, const std::string& stamp, const ContenidoRespaldo& contenido) {
  std::lock_guard lk(gEscritura);
  return writeBackupZipLocked(pool, base, archivePath, empresa, stamp, contenido);
}

// The phases of a finished archive; a failure at any of them removes what
// it wrote, and a kill leaves only names that limpiarRestos removes.
//   1. the zip, under "<archive>.parcial";
//   2. synced to disk;
//   3. verified (its hash);
//   4. its sidecar, synced, beside it;
//   5. renamed to its own name, and the folder synced.
Result<ArchivoVerificado> escribirArchivoVerificado(db::Pool& pool, const std::string& base,
                                                    const std::string& carpeta, const std::string& nombre,
                                                    const std::string& empresa, const std::string& stamp,
                                                    SystemClock::time_point creado,
                                                    const ContenidoRespaldo& contenido) {
  const std::string ruta = (fs::path(carpeta) / nombre).string();
  const std::string parcial = ruta + ".parcial";
  std::error_code ec;
  auto quitar = [&] {
    fs::remove(parcial, ec);
    fs::remove(fs::path(carpeta) / (nombre + ".meta.json"), ec);
  };
  // 1–3 beside the saves, after them.
  auto escrito = enSegundoPlano([&]() -> Result<ArchivoVerificado> {
    // 1.
    TRY_VOID(writeBackupZipLocked(pool, base, parcial, empresa, stamp, contenido));
    // 2.
    if (auto s = sincronizarRuta(parcial, false); !s) {
      quitar();
      return std::unexpected(s.error());
    }
    // 3. An archive that does not verify is not kept.
    ArchivoVerificado v;
    v.bytes = static_cast<std::int64_t>(fs::file_size(parcial, ec));
    if (ec) {
      quitar();
      return std::unexpected(Error(ec.message(), ErrorKind::Io));
    }
    auto hash = verificarZipRespaldo(parcial, contenido.parar);
    if (!hash) {
      quitar();
      if (is(hash.error(), ErrorKind::Stopped)) return std::unexpected(hash.error());
      return wrap(hash.error(), "respaldo no válido: ");
    }
    v.sha256 = *hash;
    // Read back whole for its hash, the archive need not stay in the page
    // cache either.
    if (const int fd = ::open(parcial.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    return v;
  });
  if (!escrito) return escrito;
  const ArchivoVerificado& v = *escrito;
  // 4.
  backupMeta m;
  m.Tenant = empresa;
  m.Base = base;
  m.File = nombre;
  m.Created = creado;
  m.SizeBytes = v.bytes;
  m.SHA256 = v.sha256;
  m.Verified = true;
  m.VerifiedAt = creado;
  m.Corrupted = false;
  if (auto s = escribirMetaRespaldo(carpeta, nombre, m); !s) {
    quitar();
    return std::unexpected(s.error());
  }
  // 5.
  fs::rename(parcial, ruta, ec);
  if (ec) {
    const Error e(fmt::format("no se pudo nombrar {}: {}", ruta, ec.message()), ErrorKind::Io);
    quitar();
    return std::unexpected(e);
  }
  if (auto s = sincronizarRuta(carpeta, true); !s) {
    fs::remove(ruta, ec);
    quitar();
    return std::unexpected(s.error());
  }
  return v;
}

Result<std::string> verificarZipRespaldo(const std::string& archivePath, const std::stop_token& parar) {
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

  // The whole file, streamed through the hash: read back from the disk (the
  // zip let the archive's pages go) at the backup's pace, in reads of its
  // own size with no read-ahead, and let go again behind the reads.
  const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("no se pudo leer {}", archivePath), ErrorKind::Io);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(kBytesPorLectura);
  RitmoDeDisco ritmo;
  bool leido = false;
  for (off_t desde = 0;;) {
    if (parar.stop_requested()) {
      EVP_MD_CTX_free(ctx);
      ::close(fd);
      return std::unexpected(cancelado());
    }
    ritmo.pausar();
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      leido = n == 0;
      break;
    }
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    (void)::posix_fadvise(fd, desde, n, POSIX_FADV_DONTNEED);
    desde += n;
  }
  ::close(fd);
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
  // On disk before it takes its name, and the name on disk before the
  // answer: a power cut leaves the old sidecar or the whole new one.
  if (auto s = sincronizarRuta(tmp, false); !s) {
    fs::remove(tmp, ec);
    return s;
  }
  fs::rename(tmp, destino, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(fmt::format("no se pudo escribir {}: {}", destino, ec.message()), ErrorKind::Io);
  }
  TRY_VOID(sincronizarRuta(carpetaDe(destino), true));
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

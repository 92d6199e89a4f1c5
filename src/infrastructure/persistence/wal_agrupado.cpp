#include "infrastructure/persistence/wal_agrupado.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace kovra::db::detail {

namespace {

// The log's layout (SQLite's file format): a 32-byte header whose bytes 8-11
// hold the page size, then frames of a 24-byte header and one page; bytes
// 4-7 of a frame's header are the database's size after the commit, not zero
// only in the frame that ends a transaction.
constexpr sqlite3_int64 kCabeceraLog = 32;
constexpr sqlite3_int64 kCabeceraMarco = 24;
// A transaction larger than this writes what waits and starts again: it is
// not committed yet, so writing early is always allowed.
constexpr std::size_t kTopeEspera = 4 << 20;
constexpr std::size_t kGuardar = 1 << 20;
// The Unix layer writes at most 128 KiB - 1 in one call (it keeps only the
// low 17 bits of a larger count and reports the rest as a full disk), so
// what waits goes in pieces below that.
constexpr std::size_t kTrozo = 120 * 1024;

sqlite3_vfs* base = nullptr;  // SQLite's Unix layer
sqlite3_vfs propia;

std::uint32_t granEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A page size read from a log header, or 0 when the header is not one.
int tamanoDePagina(const unsigned char* cab) {
  const std::uint32_t magia = granEndian(cab);
  if (magia != 0x377f0682 && magia != 0x377f0683) return 0;
  const std::uint32_t t = granEndian(cab + 8);
  // 65536 is stored as 1 in the database header but as itself here.
  if (t < 512 || t > 65536 || (t & (t - 1)) != 0) return 0;
  return static_cast<int>(t);
}

// An open log: its own header first (SQLite allocates the whole object), the
// Unix file behind it.
struct Log {
  sqlite3_file cab;
  sqlite3_file* real;
  unsigned char* espera;  // the appends not written yet
  std::size_t largo;
  std::size_t capacidad;
  sqlite3_int64 desde;       // the file offset of espera[0]
  sqlite3_int64 finCommit;   // where the waiting commit frame ends, or -1
  int pagina;                // the page size, 0 while unknown
};

Log* comoLog(sqlite3_file* f) { return reinterpret_cast<Log*>(f); }

int escribirEspera(Log* l) {
  int rc = SQLITE_OK;
  for (std::size_t hecho = 0; hecho < l->largo && rc == SQLITE_OK; hecho += kTrozo)
    rc = l->real->pMethods->xWrite(l->real, l->espera + hecho, static_cast<int>(std::min(kTrozo, l->largo - hecho)),
                                   l->desde + static_cast<sqlite3_int64>(hecho));
  // Written or refused, it no longer waits: on a refusal SQLite abandons the
  // transaction and writes its frames again from its last commit.
  l->largo = 0;
  l->finCommit = -1;
  // A large transaction's room is given back; a save's stays for the next.
  if (l->capacidad > kGuardar) {
    sqlite3_free(l->espera);
    l->espera = nullptr;
    l->capacidad = 0;
  }
  return rc;
}

bool agregar(Log* l, const void* datos, std::size_t n) {
  if (l->largo + n > l->capacidad) {
    std::size_t nueva = l->capacidad ? l->capacidad : 256 * 1024;
    while (nueva < l->largo + n) nueva *= 2;
    auto* p = static_cast<unsigned char*>(sqlite3_realloc64(l->espera, nueva));
    if (!p) return false;
    l->espera = p;
    l->capacidad = nueva;
  }
  std::memcpy(l->espera + l->largo, datos, n);
  l->largo += n;
  return true;
}

int logClose(sqlite3_file* f) {
  Log* l = comoLog(f);
  int rc = escribirEspera(l);
  const int rc2 = l->real->pMethods->xClose(l->real);
  sqlite3_free(l->espera);
  l->espera = nullptr;
  return rc != SQLITE_OK ? rc : rc2;
}

int logRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  Log* l = comoLog(f);
  if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
  return l->real->pMethods->xRead(l->real, p, n, off);
}

int logWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  Log* l = comoLog(f);
  const auto* datos = static_cast<const unsigned char*>(p);
  if (off == 0 && n >= kCabeceraLog) {
    // A new log starts: its header names the page size.
    if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
    l->pagina = tamanoDePagina(datos);
    return l->real->pMethods->xWrite(l->real, p, n, off);
  }
  const sqlite3_int64 marco = kCabeceraMarco + l->pagina;
  const bool inicioDeMarco =
      l->pagina != 0 && off >= kCabeceraLog && (off - kCabeceraLog) % marco == 0 && n >= kCabeceraMarco;
  // What waits is always whole frames from a frame's start, appended in
  // order: a write that does not continue it (SQLite writing a page again
  // into a frame of the same transaction, then the frames' checksums) goes
  // through after it, and a new wait starts only at a frame's header, so
  // the header of a commit frame is always seen.
  const bool continua = l->largo > 0 && off == l->desde + static_cast<sqlite3_int64>(l->largo);
  if (!(continua || (l->largo == 0 && inicioDeMarco))) {
    if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
    return l->real->pMethods->xWrite(l->real, p, n, off);
  }
  if (inicioDeMarco && granEndian(datos + 4) != 0) l->finCommit = off + marco;
  if (l->largo == 0) l->desde = off;
  if (!agregar(l, p, static_cast<std::size_t>(n))) {
    // No memory to wait in: what waits goes first, then this write.
    if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
    return l->real->pMethods->xWrite(l->real, p, n, off);
  }
  const sqlite3_int64 fin = l->desde + static_cast<sqlite3_int64>(l->largo);
  if ((l->finCommit >= 0 && fin >= l->finCommit) || l->largo >= kTopeEspera) return escribirEspera(l);
  return SQLITE_OK;
}

int logTruncate(sqlite3_file* f, sqlite3_int64 size) {
  Log* l = comoLog(f);
  if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
  return l->real->pMethods->xTruncate(l->real, size);
}

int logSync(sqlite3_file* f, int flags) {
  Log* l = comoLog(f);
  if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
  return l->real->pMethods->xSync(l->real, flags);
}

int logFileSize(sqlite3_file* f, sqlite3_int64* size) {
  Log* l = comoLog(f);
  if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
  return l->real->pMethods->xFileSize(l->real, size);
}

int logLock(sqlite3_file* f, int x) { return comoLog(f)->real->pMethods->xLock(comoLog(f)->real, x); }
int logUnlock(sqlite3_file* f, int x) { return comoLog(f)->real->pMethods->xUnlock(comoLog(f)->real, x); }
int logCheckReservedLock(sqlite3_file* f, int* r) {
  return comoLog(f)->real->pMethods->xCheckReservedLock(comoLog(f)->real, r);
}

int logFileControl(sqlite3_file* f, int op, void* arg) {
  Log* l = comoLog(f);
  if (int rc = escribirEspera(l); rc != SQLITE_OK) return rc;
  return l->real->pMethods->xFileControl(l->real, op, arg);
}

int logSectorSize(sqlite3_file* f) { return comoLog(f)->real->pMethods->xSectorSize(comoLog(f)->real); }
int logDeviceCharacteristics(sqlite3_file* f) {
  return comoLog(f)->real->pMethods->xDeviceCharacteristics(comoLog(f)->real);
}

// Version 1: the log is never mapped in memory and has no shared memory of
// its own (both belong to the database file).
const sqlite3_io_methods kMetodosLog = {
    1,       logClose,      logRead,     logWrite,         logTruncate,    logSync,
    logFileSize, logLock,   logUnlock,   logCheckReservedLock, logFileControl, logSectorSize,
    logDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int propioOpen(sqlite3_vfs*, sqlite3_filename nombre, sqlite3_file* f, int flags, int* salida) {
  if ((flags & SQLITE_OPEN_WAL) == 0) return base->xOpen(base, nombre, f, flags, salida);
  Log* l = comoLog(f);
  l->cab.pMethods = nullptr;
  l->real = reinterpret_cast<sqlite3_file*>(l + 1);
  l->espera = nullptr;
  l->largo = l->capacidad = 0;
  l->desde = 0;
  l->finCommit = -1;
  l->pagina = 0;
  const int rc = base->xOpen(base, nombre, l->real, flags, salida);
  if (rc != SQLITE_OK) {
    if (l->real->pMethods) l->real->pMethods->xClose(l->real);
    return rc;
  }
  // An existing log names its page size in its header; an empty one will
  // when SQLite writes it.
  unsigned char cab[kCabeceraLog];
  sqlite3_int64 tam = 0;
  if (l->real->pMethods->xFileSize(l->real, &tam) == SQLITE_OK && tam >= kCabeceraLog &&
      l->real->pMethods->xRead(l->real, cab, sizeof cab, 0) == SQLITE_OK)
    l->pagina = tamanoDePagina(cab);
  l->cab.pMethods = &kMetodosLog;
  return SQLITE_OK;
}

int propioDelete(sqlite3_vfs*, const char* n, int s) { return base->xDelete(base, n, s); }
int propioAccess(sqlite3_vfs*, const char* n, int fl, int* r) { return base->xAccess(base, n, fl, r); }
int propioFullPathname(sqlite3_vfs*, const char* n, int k, char* o) { return base->xFullPathname(base, n, k, o); }
void* propioDlOpen(sqlite3_vfs*, const char* n) { return base->xDlOpen(base, n); }
void propioDlError(sqlite3_vfs*, int k, char* o) { base->xDlError(base, k, o); }
void (*propioDlSym(sqlite3_vfs*, void* h, const char* s))(void) { return base->xDlSym(base, h, s); }
void propioDlClose(sqlite3_vfs*, void* h) { base->xDlClose(base, h); }
int propioRandomness(sqlite3_vfs*, int k, char* o) { return base->xRandomness(base, k, o); }
int propioSleep(sqlite3_vfs*, int us) { return base->xSleep(base, us); }
int propioCurrentTime(sqlite3_vfs*, double* t) { return base->xCurrentTime(base, t); }
int propioGetLastError(sqlite3_vfs*, int k, char* o) { return base->xGetLastError(base, k, o); }
int propioCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return base->xCurrentTimeInt64(base, t); }

}  // namespace

const char* vfsWalAgrupado() {
  static std::once_flag una;
  static bool registrada = false;
  std::call_once(una, [] {
    base = sqlite3_vfs_find("unix");
    if (!base || base->iVersion < 2) return;
    propia = sqlite3_vfs{};
    propia.iVersion = 2;
    propia.szOsFile = static_cast<int>(sizeof(Log)) + base->szOsFile;
    propia.mxPathname = base->mxPathname;
    propia.zName = "kovra-wal-agrupado";
    propia.xOpen = propioOpen;
    propia.xDelete = propioDelete;
    propia.xAccess = propioAccess;
    propia.xFullPathname = propioFullPathname;
    propia.xDlOpen = propioDlOpen;
    propia.xDlError = propioDlError;
    propia.xDlSym = propioDlSym;
    propia.xDlClose = propioDlClose;
    propia.xRandomness = propioRandomness;
    propia.xSleep = propioSleep;
    propia.xCurrentTime = propioCurrentTime;
    propia.xGetLastError = propioGetLastError;
    propia.xCurrentTimeInt64 = propioCurrentTimeInt64;
    registrada = sqlite3_vfs_register(&propia, 0) == SQLITE_OK;
  });
  return registrada ? propia.zName : nullptr;
}

}  // namespace kovra::db::detail

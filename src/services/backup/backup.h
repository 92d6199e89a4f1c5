// Backup archives of the company database: the zip archive (manifest and a
// consistent copy of the database), its JSON sidecar, the automatic backup
// scheduler with its re-checks, and the facts the database settings page
// shows, and the restore of an archive (restaurarRespaldo), the one way an
// archive goes back in place.
//
// Archives are written with mode 0600 inside folders of mode 0700.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "infrastructure/configs/config.h"
#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::backup {

using SystemClock = std::chrono::system_clock;
using Clock = std::function<SystemClock::time_point()>;

// The one company of the single-company build.
inline constexpr std::string_view kEmpresa = "default";
// The folder of the manual archives (fixed, whatever the configuration says).
inline constexpr std::string_view kCarpetaManual = "backup";

// ---- times and names ------------------------------------------------------

// "2026-12-16_031500": the stamp in archive names (local time).
std::string selloArchivo(SystemClock::time_point t);
// "2026-12-16 03:15": the modification time shown in lists (local time).
std::string fechaCorta(SystemClock::time_point t);
// RFC 3339 with the local offset, as the sidecar stores times.
std::string rfc3339(SystemClock::time_point t);
std::optional<SystemClock::time_point> parseRFC3339(std::string_view s);

// The automatic archives' folder: BackupDir trimmed, or "backup".
std::string carpetaRespaldos(const configs::Config& cfg);
// Creates the folder with its parents and leaves it with mode 0700.
[[nodiscard]] Status crearCarpetaPrivada(const std::string& carpeta);

// ---- the archive ----------------------------------------------------------

// Sidecar of an automatic archive ("<archive>.meta.json").
struct backupMeta {
  std::string Tenant;
  std::string Base;
  std::string File;
  SystemClock::time_point Created{};
  std::int64_t SizeBytes = 0;
  std::string SHA256;
  bool Verified = false;
  SystemClock::time_point VerifiedAt{};
  bool Corrupted = false;
};

// What goes into an archive besides the database, and what may cut it short.
struct ContenidoRespaldo {
  // The folder of every company's uploaded files ("uploads" in the server's
  // working folder); each regular file under it goes in as
  // "uploads/<path below it>". Empty: none.
  std::string subidas;
  // A stop asked while the archive is written cancels it (the server is
  // stopping): the answer is an error of kind Stopped and nothing is left.
  std::stop_token parar;
};

// Writes the archive at `archivePath`: "manifest.txt" (names `empresa`,
// `stamp` and the configured database path `base`, and how to restore),
// then "empresa.sqlite3", a snapshot taken with SQLite's online backup while
// other connections keep writing, checked with PRAGMA integrity_check before
// it is zipped, then the upload folders' files. On any failure no archive is
// left behind.
[[nodiscard]] Status writeBackupZip(db::Pool& db, const std::string& base, const std::string& archivePath,
                                    const std::string& empresa, const std::string& stamp,
                                    const ContenidoRespaldo& contenido = {});
// Opens the archive and every entry; it passes with "manifest.txt" and a
// non-empty "empresa.sqlite3". Answers the SHA-256 (64 lower-case hex digits)
// of the whole file.
[[nodiscard]] Result<std::string> verificarZipRespaldo(const std::string& archivePath,
                                                       const std::stop_token& parar = {});
[[nodiscard]] Status escribirMetaRespaldo(const std::string& carpeta, const std::string& nombre,
                                          const backupMeta& m);
[[nodiscard]] Result<backupMeta> leerMetaRespaldo(const std::string& carpeta, const std::string& nombre);

// ---- leftovers of an interrupted archive ----------------------------------

// A file that writing one of the company's archives makes and removes again:
// the database copy ("<archive>.copia-tmp" and its -journal, -wal, -shm), the
// archive before it is verified ("<archive>.parcial"), the zip library's
// half-written output ("<archive>.XXXXXX", "<archive>.parcial.XXXXXX") and a
// sidecar being replaced ("<archive>.meta.json.tmp"). Never a finished
// archive or sidecar.
bool esRestoDeRespaldo(std::string_view nombre, std::string_view empresa);
// Removes those leftovers from `carpeta` (a process killed halfway leaves
// them), and the sidecar of an archive that never took its name; answers
// how many were removed. Call only while no archive of the company is being
// written there.
int limpiarRestos(const std::string& carpeta, std::string_view empresa);

// ---- automatic backups ----------------------------------------------------

// Free space that an automatic archive must leave on its disk, in MiB, when
// KOVRA2_RESPALDO_MARGEN_MB does not say otherwise.
inline constexpr std::int64_t kMargenLibreMBPorDefecto = 512;
// KOVRA2_RESPALDO_MARGEN_MB when it is a whole number >= 0, else the default.
std::int64_t margenLibreMB();

// How many automatic archives of a company to keep (the newest ones): the
// value of KOVRA2_RESPALDO_CONSERVAR when it is a whole number >= 0, else 0.
// 0 keeps them all. Manual archives are never deleted.
int automaticosAConservar();

// What the automatic backups work on.
struct Respaldos {
  db::DB db;
  std::string base;                          // configured database path (DBSQLitePath)
  std::string carpeta = "backup";            // carpetaRespaldos(cfg)
  std::string empresa = std::string(kEmpresa);
  Clock now;                                 // the system clock when empty
  // Free space to leave after the archive; < 0: margenLibreMB().
  std::int64_t margenLibreBytes = -1;
  // Automatic archives to keep; < 0: automaticosAConservar().
  int conservar = -1;
  // Free bytes of the folder's disk; statvfs when empty (tests fake a full disk).
  std::function<Result<std::int64_t>(const std::string&)> espacioLibre;
  // The upload folders that go in with the database, and the stop that
  // cancels an archive being written (ContenidoRespaldo).
  std::string subidas;
  std::stop_token parar;
};

// Makes, verifies and describes one automatic archive; answers its name.
[[nodiscard]] Result<std::string> respaldoAutomatico(const Respaldos& r);
// Age of the company's newest archive (automatic or manual) in `carpeta`;
// none when there is none or the folder cannot be listed.
std::optional<SystemClock::duration> edadUltimoRespaldo(const std::string& carpeta, std::string_view empresa,
                                                        SystemClock::time_point now);
// Checks every archive with no sidecar at all (one made before every
// archive got one, or put in the folder by hand), newest first, and gives
// it one, so none stays listed unverified for long; then re-checks up to
// `maximo` archives whose sidecar says corrupted or whose last check is more
// than 7 days old. One whose sidecar cannot be read is passed over.
void backupsRevalidar(const Respaldos& r, int maximo);
// One scheduler pass: an archive when the newest one is at least
// `intervaloHoras` old (or missing), then up to 2 re-checks.
void backupTick(const Respaldos& r, int intervaloHoras);

// State of the company's newest archive of one kind whose sidecar says it
// verified and is not corrupted (for the status route): one not checked yet
// or found bad is never presented as the latest good one.
struct EstadoUltimo {
  std::string file;
  std::string when;  // YYYY-MM-DD HH:MM
  // verified, corrupted and size_mb come from the sidecar and mean something
  // only when it could be read.
  bool conSidecar = false;
  bool verified = false;
  bool corrupted = false;
  double size_mb = 0;
};
enum class Tipo { Automatico, Manual };
// "<empresa>_…zip": an archive of the company.
bool esArchivoDeEmpresa(std::string_view nombre, std::string_view empresa);
// "<empresa>_AUTO_…zip" is automatic; any other "<empresa>_…zip" is manual.
bool esAutomatico(std::string_view nombre, std::string_view empresa);
std::optional<EstadoUltimo> ultimoRespaldoEstado(const std::string& carpeta, std::string_view empresa,
                                                 Tipo tipo = Tipo::Automatico);
// Why the company's last automatic archive in `carpeta` was not made (no
// room, a failed write or check); none once one succeeds.
std::optional<std::string> ultimoFalloAutomatico(const std::string& carpeta, std::string_view empresa);

// The scheduler: first pass after 2 minutes, then one every 30 minutes, until
// stopped. Off (one log line, no thread) when backups are switched off.
class BackupScheduler {
 public:
  struct Options {
    std::chrono::milliseconds PrimeraEspera{std::chrono::minutes(2)};
    std::chrono::milliseconds Periodo{std::chrono::minutes(30)};
    Clock Now;
    // The upload folders that go into each archive.
    std::string Subidas;
    // The server's stop: it cancels an archive being written, as stop()
    // does, so the stop never waits for a backup.
    std::stop_token Parar;
  };
  BackupScheduler(const configs::Config& cfg, db::DB db, Options o);
  ~BackupScheduler();
  BackupScheduler(const BackupScheduler&) = delete;
  BackupScheduler& operator=(const BackupScheduler&) = delete;
  void start();
  void stop();
  // Interval in hours the passes use (24 when the configuration has <= 0).
  int intervaloHoras() const { return intervalo_; }

 private:
  bool enabled_;
  int intervalo_;
  Respaldos r_;
  Options o_;
  std::jthread loop_;
};

// ---- the database settings page -------------------------------------------

// Facts of the company database for the page.
struct EstadoBase {
  std::string Base;
  std::string Server = "SQLite (local)";
  std::int64_t SampleRows = 0;
  std::int64_t Tables = 0;
  double SizeMB = 0;
  std::string Engine;
  std::string Integrity = "no verificado";
  std::string JournalMode;
};
EstadoBase estadoBase(db::Executor& db, const std::string& base);

// Ordinary tables of the database, in catalogue order.
[[nodiscard]] Result<std::vector<std::string>> tablasDeLaBase(db::Executor& db);

// Outcome of the table check: the message the page shows.
struct Comprobacion {
  bool ok = false;       // every table passed
  int tablas = 0;
  int correctas = 0;
  std::string msg;
};
// Errors carry their HTTP status: 500 "No se pudo leer el catálogo de
// tablas: …", 400 "Esta base no tiene tablas todavía".
[[nodiscard]] Result<Comprobacion> comprobarTablas(db::Executor& db);

// A manual archive in "backup" (or `carpeta`), made, verified and described
// as the automatic ones are.
struct RespaldoHecho {
  std::string file;
  std::string path;
  double mb = 0;
  std::string msg;  // confirmation for the user
};
// Errors carry status 500 and the page's texts.
[[nodiscard]] Result<RespaldoHecho> respaldoManual(db::Pool& db, const std::string& base, const Clock& now,
                                                   const std::string& carpeta = std::string(kCarpetaManual),
                                                   const ContenidoRespaldo& contenido = {});

// The company's archives for the page: "<empresa>_*.zip" of each folder in
// name order; a name already listed from an earlier folder is not repeated.
struct ArchivoListado {
  std::string file;
  double mb = 0;
  std::string when;
};
std::vector<ArchivoListado> listarRespaldosEmpresa(const std::vector<std::string>& carpetas = {"backup", "backups"},
                                                   std::string_view empresa = kEmpresa);

// The automatic backups' settings and newest archive.
struct EstadoRespaldos {
  bool enabled = false;
  int interval_hours = 0;  // as configured
  std::string dir;
  std::optional<EstadoUltimo> auto_last;    // newest automatic archive
  std::optional<EstadoUltimo> manual_last;  // newest manual archive ("backup")
  std::optional<std::string> auto_error;    // why the last automatic one failed
};
EstadoRespaldos estadoRespaldos(const configs::Config& cfg);

// An automatic archive for every company now, backups on or off. Folder
// failure: status 500 "No se pudo crear la carpeta de respaldos: …".
struct ResultadoTodas {
  int creados = 0;
  std::vector<std::string> fallidos;  // "<empresa>: <error>"
  std::string dir;
};
[[nodiscard]] Result<ResultadoTodas> respaldarTodas(const Respaldos& r);

// ---- restoring an archive ---------------------------------------------------

// Where an archive goes back.
struct DestinoRestauracion {
  std::string base;                 // the configured database path (DBSQLitePath)
  std::string subidas = "uploads";  // every company's upload folders
};
struct Restaurado {
  std::string archivo;   // the archive put in place
  std::string apartado;  // the folder that keeps what was in place before
  int subidas = 0;       // uploaded files the archive brought back
};
// The archive can be put back: a zip with its manifest and a database, and,
// when it has a sidecar, the hash the sidecar recorded and not marked
// corrupted. Changes nothing.
[[nodiscard]] Status comprobarParaRestaurar(const std::string& archivo);
// Puts the archive back in place, with the server stopped: the database
// file (and its -wal, -shm), the journal folder and the upload folders in
// place are moved, kept, into "antes-de-restaurar_<stamp>" beside the
// database; the archive's database (checked whole first) and uploads take
// their places, with no journal. Refused while a server holds a journal of
// these files. On failure everything is as it was.
[[nodiscard]] Result<Restaurado> restaurarRespaldo(const std::string& archivo, const DestinoRestauracion& d,
                                                   SystemClock::time_point ahora);
// A restore is a recorded procedure: once the archive is unpacked beside
// its places, its list of moves is written down (restauracion-en-curso,
// beside the database, synced) and each step is noted before it is taken.
// A process killed half-way leaves that record; the next start, before
// anything opens the database, finishes the moves (the archive was checked
// and unpacked whole before the first one) or, when they cannot all be
// made or a failure had begun undoing them, undoes those made. None when no
// restore was left half-way; an error when the files cannot be put in a
// whole state (the start must not go on).
struct RestauracionRecuperada {
  std::string archivo;    // the archive being put back
  std::string apartado;   // the folder keeping what was in place before
  bool terminada = false; // finished (else undone)
  int paso = 0, pasos = 0;  // the step it was cut at, of how many
};
[[nodiscard]] Result<std::optional<RestauracionRecuperada>> recuperarRestauracion(const DestinoRestauracion& d);
// The sentence the log and the database page say about it.
std::string textoRecuperacion(const RestauracionRecuperada& r);

// What start-up answers when the database file is missing or empty while
// a journal that took commands, or an archive of the company, lies beside
// it: that no new company is made over them, and the archive to restore
// with the command. None when there is neither (a first start) or the
// database is there.
std::optional<std::string> empresaSinBase(const configs::Config& cfg);

// ---- a damaged database --------------------------------------------------

// The newest archive of the company whose sidecar says it verified and is
// not corrupted, among the automatic folder and "backup": its path and when
// it was last verified. None when there is none.
struct RespaldoVerificado {
  std::string ruta;
  SystemClock::time_point verificado{};
};
std::optional<RespaldoVerificado> ultimoRespaldoVerificado(const configs::Config& cfg,
                                                           std::string_view empresa = kEmpresa);
// What the operator reads when the company database is found damaged
// (`hallazgo` is what SQLite or the check said): the file, the finding, and
// how to restore the newest verified archive, named, or that there is none.
// One text for every place that finds the damage.
std::string mensajeBaseDanada(const configs::Config& cfg, std::string_view hallazgo);

// The quick check of the whole file, run on a thread of its own once the
// server answers (start-up checks only what it must: the header and the
// schema). Its outcome is logged and kept for the settings page; a damaged
// file has every later write refused with mensajeBaseDanada. Destroying it
// interrupts a check still running.
class ComprobacionDeFondo {
 public:
  ComprobacionDeFondo(db::DB base, configs::Config cfg);
  ~ComprobacionDeFondo();
  ComprobacionDeFondo(const ComprobacionDeFondo&) = delete;
  ComprobacionDeFondo& operator=(const ComprobacionDeFondo&) = delete;

 private:
  std::jthread hilo_;
};
// What the page shows while the check runs.
inline constexpr std::string_view kComprobando = "comprobando (se verifica en segundo plano desde el arranque)";
// The background check's outcome for the database file at `ruta` ("ok",
// kComprobando, or the finding); none when no check ran for that file.
std::optional<std::string> estadoComprobacion(std::string_view ruta);

}  // namespace kovra::backup

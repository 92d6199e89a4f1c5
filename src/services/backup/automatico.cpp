// Automatic backups: the scheduler, its passes and the re-checks.
//
// A pass makes an archive when the company's newest archive (automatic or
// manual) is at least the configured interval old, then re-checks up to two
// older automatic archives. An automatic archive is kept only once it has
// been verified; its sidecar records the hash, so a later re-check that
// finds another hash marks it corrupted. Archives are never deleted
// otherwise, and nothing limits their number; an archive that would leave
// its disk with less than the free-space margin is not started.
#include "services/backup/backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "services/backup/interno.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::backup {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// An archive whose last check is older than this is checked again.
constexpr auto kRevalidarCada = 168h;
constexpr int kRevalidarPorPasada = 2;
constexpr double kMB = 1048576.0;

SystemClock::time_point ahora(const Clock& c) { return c ? c() : SystemClock::now(); }

// Waits `d` unless a stop is asked first; true when it was asked.
bool esperar(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  (void)cv.wait_for(lk, st, d, [] { return false; });
  return st.stop_requested();
}

std::string horaLocal(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::int64_t> libresStatvfs(const std::string& carpeta) {
  struct statvfs v{};
  if (::statvfs(carpeta.c_str(), &v) != 0)
    return fail(fmt::format("no se pudo medir el espacio libre de {}: {}", carpeta, std::strerror(errno)),
                ErrorKind::Io);
  return static_cast<std::int64_t>(v.f_bavail) * static_cast<std::int64_t>(v.f_frsize);
}

// Bytes of the live database (pages in use and free), read on one of the
// pool's connections.
Result<std::int64_t> tamanoBase(db::Pool& pool) {
  std::int64_t bytes = 0;
  TRY_VOID(pool.withRawConnection([&](void* h) -> Status {
    auto* c = static_cast<sqlite3*>(h);
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";
    if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) != SQLITE_OK)
      return failf("no se pudo medir la base: {}", sqlite3_errmsg(c));
    if (sqlite3_step(st) == SQLITE_ROW) bytes = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return {};
  }));
  return bytes;
}

// Bytes of the regular files under the upload folders (what goes into the
// archive beside the database); 0 when there are none.
std::int64_t tamanoSubidas(const std::string& raiz) {
  std::int64_t bytes = 0;
  std::error_code ec;
  if (raiz.empty() || !fs::exists(raiz, ec)) return 0;
  for (fs::recursive_directory_iterator it(raiz, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->is_regular_file(ec)) bytes += static_cast<std::int64_t>(it->file_size(ec));
  return bytes;
}

// While an archive is written, the database copy and the archive stand side
// by side; the archive is at most about the copy's size and the uploads'.
Status comprobarEspacio(const Respaldos& r) {
  const std::int64_t margen = r.margenLibreBytes >= 0 ? r.margenLibreBytes : margenLibreMB() * 1048576;
  auto libres = r.espacioLibre ? r.espacioLibre(r.carpeta) : libresStatvfs(r.carpeta);
  if (!libres) return std::unexpected(libres.error());
  auto base = tamanoBase(*r.db);
  if (!base) return std::unexpected(base.error());
  const std::int64_t necesita = 2 * *base + tamanoSubidas(r.subidas);
  if (*libres - necesita < margen)
    return failf("espacio insuficiente en {}: quedan {:.0f} MB libres, el respaldo necesita unos {:.0f} MB y "
                 "deben quedar al menos {:.0f} MB libres; libere espacio o mueva los respaldos antiguos a otro disco",
                 r.carpeta, static_cast<double>(*libres) / kMB, static_cast<double>(necesita) / kMB,
                 static_cast<double>(margen) / kMB);
  return {};
}

// Why the last automatic archive of a folder and company failed.
std::mutex gMuFallos;
std::map<std::string, std::string>& fallos() {
  static std::map<std::string, std::string> m;
  return m;
}
std::string claveFallo(const std::string& carpeta, std::string_view empresa) {
  return carpeta + '\n' + std::string(empresa);
}

Result<std::string> intentarAutomatico(const Respaldos& r);

}  // namespace

std::int64_t margenLibreMB() {
  const char* v = std::getenv("KOVRA2_RESPALDO_MARGEN_MB");
  if (!v || !*v) return kMargenLibreMBPorDefecto;
  const auto [n, fin, desborde] = enteroInicial(v);
  if (desborde || v[fin] != '\0' || n < 0 || n > (1LL << 40)) return kMargenLibreMBPorDefecto;
  return n;
}

int automaticosAConservar() {
  const char* v = std::getenv("KOVRA2_RESPALDO_CONSERVAR");
  if (!v || !*v) return 0;
  const auto [n, fin, desborde] = enteroInicial(v);
  if (desborde || v[fin] != '\0' || n < 0 || n > 100000) return 0;
  return static_cast<int>(n);
}

namespace {
// Deletes the company's oldest automatic archives (and their sidecars)
// beyond the newest `conservar`; the stamp in the name orders them.
void podarAutomaticos(const std::string& carpeta, std::string_view empresa, int conservar) {
  if (conservar <= 0) return;
  auto archivos = archivosDe(carpeta);
  if (!archivos) return;
  const std::string prefijo = std::string(empresa) + "_AUTO_";
  std::vector<std::string> autos;
  for (const auto& a : *archivos)
    if (a.nombre.starts_with(prefijo) && a.nombre.ends_with(".zip")) autos.push_back(a.nombre);
  std::sort(autos.begin(), autos.end());
  if (autos.size() <= static_cast<std::size_t>(conservar)) return;
  const std::size_t sobran = autos.size() - static_cast<std::size_t>(conservar);
  for (std::size_t i = 0; i < sobran; ++i) {
    std::error_code ec;
    (void)borrarPorTramos((fs::path(carpeta) / autos[i]).string(), ec);
    if (ec) {
      KLOG("respaldos: no se pudo borrar el respaldo antiguo {}: {}", autos[i], ec.message());
      continue;
    }
    fs::remove(fs::path(carpeta) / (autos[i] + ".meta.json"), ec);
    KLOG("respaldos: se borró el respaldo automático antiguo {} (se conservan los {} más recientes)", autos[i],
         conservar);
  }
}
}  // namespace

bool esRestoDeRespaldo(std::string_view nombre, std::string_view empresa) {
  const std::string prefijo = std::string(empresa) + "_";
  if (!nombre.starts_with(prefijo)) return false;
  const auto zip = nombre.rfind(".zip.");
  if (zip == std::string_view::npos || zip < prefijo.size()) return false;
  std::string_view resto = nombre.substr(zip + 4);  // from the dot after ".zip"
  for (std::string_view s : {".copia-tmp", ".copia-tmp-journal", ".copia-tmp-wal", ".copia-tmp-shm", ".meta.json.tmp",
                             ".parcial", ".parcial.copia-tmp", ".parcial.copia-tmp-journal", ".parcial.copia-tmp-wal",
                             ".parcial.copia-tmp-shm"})
    if (resto == s) return true;
  // The zip library's own file (here also "<archive>.parcial.XXXXXX").
  if (resto.starts_with(".parcial.")) resto.remove_prefix(8);
  return esSufijoTemporalDelZip(resto);
}

int limpiarRestos(const std::string& carpeta, std::string_view empresa) {
  auto archivos = archivosDe(carpeta);
  if (!archivos) return 0;
  int n = 0;
  for (const auto& a : *archivos) {
    // The sidecar is written before its archive takes its name: one whose
    // archive is missing belongs to an archive that never was.
    const bool huerfano = a.nombre.ends_with(".zip.meta.json") &&
                          esArchivoDeEmpresa(std::string_view(a.nombre).substr(0, a.nombre.size() - 10), empresa) &&
                          !fs::exists(fs::path(carpeta) / a.nombre.substr(0, a.nombre.size() - 10));
    if (!huerfano && !esRestoDeRespaldo(a.nombre, empresa)) continue;
    std::error_code ec;
    if (fs::remove(fs::path(carpeta) / a.nombre, ec)) ++n;
  }
  if (n > 0) KLOG("respaldos: se borraron {} archivos de un respaldo a medio escribir en {}", n, carpeta);
  return n;
}

std::optional<std::string> ultimoFalloAutomatico(const std::string& carpeta, std::string_view empresa) {
  std::lock_guard lk(gMuFallos);
  auto it = fallos().find(claveFallo(carpeta, empresa));
  if (it == fallos().end()) return std::nullopt;
  return it->second;
}

Result<std::vector<Archivo>> archivosDe(const std::string& carpeta) {
  std::vector<Archivo> out;
  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec) return std::unexpected(Error(ec.message(), ErrorKind::Io));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error(ec.message(), ErrorKind::Io));
    struct stat st{};
    const std::string ruta = it->path().string();
    if (::stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Archivo a;
    a.nombre = it->path().filename().string();
    a.bytes = static_cast<std::int64_t>(st.st_size);
    a.modificado = SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const Archivo& a, const Archivo& b) { return a.nombre < b.nombre; });
  return out;
}

bool esArchivoDeEmpresa(std::string_view nombre, std::string_view empresa) {
  const std::string prefijo = std::string(empresa) + "_";
  return nombre.size() >= prefijo.size() + 4 && nombre.starts_with(prefijo) && nombre.ends_with(".zip");
}

Result<std::string> respaldoAutomatico(const Respaldos& r) {
  auto hecho = intentarAutomatico(r);
  std::lock_guard lk(gMuFallos);
  if (hecho)
    fallos().erase(claveFallo(r.carpeta, r.empresa));
  else
    fallos()[claveFallo(r.carpeta, r.empresa)] = hecho.error().message();
  return hecho;
}

namespace {
Result<std::string> intentarAutomatico(const Respaldos& r) {
  if (!r.db) return fail("sin base de datos");
  // 1. Name from the stamp.
  const auto t = ahora(r.now);
  const std::string stamp = selloArchivo(t);
  const std::string nombre = fmt::format("{}_AUTO_{}.zip", r.empresa, stamp);
  // 2. Folder.
  TRY_VOID(crearCarpetaPrivada(r.carpeta));
  std::lock_guard lk(muEscritura());
  // Room on the disk, checked before anything is written.
  TRY_VOID(comprobarEspacio(r));
  // 3–6. Archive, size, verification and sidecar, in that order, under a
  //      name that lists it only once all of them are done; nothing is
  //      left on failure.
  ASSIGN_OR_RETURN(const auto hecho, escribirArchivoVerificado(*r.db, r.base, r.carpeta, nombre, r.empresa, stamp, t,
                                                               ContenidoRespaldo{r.subidas, r.parar}));
  // 7. Log it, with its size.
  KLOG("respaldo {} creado y verificado ({:.2f} MB) en {}", nombre, static_cast<double>(hecho.bytes) / kMB,
       r.carpeta);
  // 8. Only once the new one is verified and described do old ones go.
  podarAutomaticos(r.carpeta, r.empresa, r.conservar >= 0 ? r.conservar : automaticosAConservar());
  return nombre;
}
}  // namespace

std::optional<SystemClock::duration> edadUltimoRespaldo(const std::string& carpeta, std::string_view empresa,
                                                        SystemClock::time_point now) {
  auto archivos = archivosDe(carpeta);
  if (!archivos) return std::nullopt;
  std::optional<SystemClock::time_point> ultimo;
  for (const auto& a : *archivos)
    if (esArchivoDeEmpresa(a.nombre, empresa) && (!ultimo || a.modificado > *ultimo)) ultimo = a.modificado;
  if (!ultimo) return std::nullopt;
  return now - *ultimo;
}

void backupsRevalidar(const Respaldos& r, int maximo) {
  // 1. Listing in name order; a failing listing ends silently.
  auto archivos = archivosDe(r.carpeta);
  if (!archivos) return;
  const auto now = ahora(r.now);
  // 2. Candidates: every archive never checked (newest first: it is the
  //    one the status and a restore look for), then up to `maximo` whose
  //    check says corrupted or is over a week old. Two a pass for the
  //    never-checked ones would leave a folder of them unknown for hours.
  std::vector<std::pair<std::string, backupMeta>> candidatos, nuevos;
  std::vector<const Archivo*> porEdad;
  for (const auto& a : *archivos)
    if (esArchivoDeEmpresa(a.nombre, r.empresa)) porEdad.push_back(&a);
  std::stable_sort(porEdad.begin(), porEdad.end(), [](const Archivo* x, const Archivo* y) { return x->modificado > y->modificado; });
  for (const Archivo* a : porEdad) {
    auto m = leerMetaRespaldo(r.carpeta, a->nombre);
    if (m || !is(m.error(), ErrorKind::NotFound)) continue;
    // Never checked: described from the file, checked now.
    backupMeta nuevo;
    nuevo.Tenant = r.empresa;
    nuevo.Base = r.base;
    nuevo.File = a->nombre;
    nuevo.Created = a->modificado;
    nuevo.SizeBytes = a->bytes;
    nuevos.emplace_back(a->nombre, nuevo);
  }
  for (const auto& a : *archivos) {
    if (static_cast<int>(candidatos.size()) >= maximo) break;
    if (!esArchivoDeEmpresa(a.nombre, r.empresa)) continue;
    auto m = leerMetaRespaldo(r.carpeta, a.nombre);
    if (!m) continue;
    if (m->Corrupted || now - m->VerifiedAt > kRevalidarCada) candidatos.emplace_back(a.nombre, *m);
  }
  candidatos.insert(candidatos.begin(), nuevos.begin(), nuevos.end());
  // 3. Check each and record the outcome.
  for (auto& [nombre, m] : candidatos) {
    auto hash = verificarZipRespaldo((fs::path(r.carpeta) / nombre).string(), r.parar);
    if (!hash && is(hash.error(), ErrorKind::Stopped)) return;
    m.VerifiedAt = now;
    if (!hash) {
      m.Corrupted = true;
      m.Verified = false;
      (void)escribirMetaRespaldo(r.carpeta, nombre, m);
      KLOG("respaldo {} REVALIDADO con fallo: {}", nombre, hash.error());
    } else if (!m.SHA256.empty() && m.SHA256 != *hash) {
      m.Corrupted = true;
      m.Verified = false;
      (void)escribirMetaRespaldo(r.carpeta, nombre, m);
      KLOG("respaldo {} REVALIDADO con hash distinto: cambió el archivo", nombre);
    } else {
      m.SHA256 = *hash;
      m.Verified = true;
      m.Corrupted = false;
      (void)escribirMetaRespaldo(r.carpeta, nombre, m);
    }
  }
}

void backupTick(const Respaldos& r, int intervaloHoras) {
  // 1. Folder.
  if (auto s = crearCarpetaPrivada(r.carpeta); !s) {
    KLOG("respaldos: no se pudo crear {}: {}", r.carpeta, s.error());
    return;
  }
  // 2. The one company, when it has a database path.
  if (r.base.empty()) return;
  const auto intervalo = std::chrono::hours(intervaloHoras > 0 ? intervaloHoras : 24);
  auto edad = edadUltimoRespaldo(r.carpeta, r.empresa, ahora(r.now));
  if (!edad || *edad >= intervalo) {
    if (auto hecho = respaldoAutomatico(r); !hecho) KLOG("respaldo {}: {}", r.empresa, hecho.error());
  }
  backupsRevalidar(r, kRevalidarPorPasada);
}

bool esAutomatico(std::string_view nombre, std::string_view empresa) {
  return esArchivoDeEmpresa(nombre, empresa) && nombre.substr(empresa.size() + 1).starts_with("AUTO_");
}

std::optional<EstadoUltimo> ultimoRespaldoEstado(const std::string& carpeta, std::string_view empresa, Tipo tipo) {
  auto archivos = archivosDe(carpeta);
  if (!archivos) return std::nullopt;
  // The newest one known good: an archive not checked yet, or whose last
  // check failed, is never presented as the latest one to go back to.
  const Archivo* ultimo = nullptr;
  std::optional<backupMeta> suyo;
  for (const auto& a : *archivos) {
    if (!esArchivoDeEmpresa(a.nombre, empresa) || esAutomatico(a.nombre, empresa) != (tipo == Tipo::Automatico) ||
        (ultimo && a.modificado <= ultimo->modificado))
      continue;
    auto m = leerMetaRespaldo(carpeta, a.nombre);
    if (!m || !m->Verified || m->Corrupted) continue;
    ultimo = &a;
    suyo = std::move(*m);
  }
  if (!ultimo) return std::nullopt;
  EstadoUltimo e;
  e.file = ultimo->nombre;
  e.when = fechaCorta(ultimo->modificado);
  e.conSidecar = true;
  e.verified = suyo->Verified;
  e.corrupted = suyo->Corrupted;
  e.size_mb = static_cast<double>(suyo->SizeBytes) / kMB;
  return e;
}

BackupScheduler::BackupScheduler(const configs::Config& cfg, db::DB db, Options o)
    : enabled_(cfg.BackupEnabled),
      intervalo_(cfg.BackupIntervalHours > 0 ? cfg.BackupIntervalHours : 24),
      o_(std::move(o)) {
  r_.db = std::move(db);
  r_.base = cfg.DBSQLitePath;
  r_.carpeta = carpetaRespaldos(cfg);
  r_.empresa = std::string(kEmpresa);
  r_.now = o_.Now;
  r_.subidas = o_.Subidas;
}

BackupScheduler::~BackupScheduler() { stop(); }

void BackupScheduler::start() {
  if (loop_.joinable()) return;
  // A process killed while writing an archive left its pieces behind; no
  // archive is being written yet, so they can go (backups on or off).
  (void)limpiarRestos(r_.carpeta, r_.empresa);
  if (r_.carpeta != kCarpetaManual) (void)limpiarRestos(std::string(kCarpetaManual), r_.empresa);
  if (!enabled_) {
    KLOG("respaldos automáticos deshabilitados (BACKUP_ENABLED=0)");
    return;
  }
  KLOG("respaldos automáticos activos: cada {}h en {} (última sesión {})", intervalo_, r_.carpeta,
       horaLocal(ahora(o_.Now)));
  loop_ = std::jthread([this](std::stop_token st) {
    // Either stop (the loop's own or the server's) cancels an archive being
    // written, so that the server's stop never waits for one.
    std::stop_source cancelar;
    std::stop_callback porBucle(st, [&] { cancelar.request_stop(); });
    std::stop_callback porServidor(o_.Parar, [&] { cancelar.request_stop(); });
    Respaldos r = r_;
    r.parar = cancelar.get_token();
    if (esperar(r.parar, o_.PrimeraEspera)) return;
    while (true) {
      backupTick(r, intervalo_);
      if (esperar(r.parar, o_.Periodo)) return;
    }
  });
}

void BackupScheduler::stop() {
  if (loop_.joinable()) {
    loop_.request_stop();
    loop_.join();
  }
}

}  // namespace kovra::backup

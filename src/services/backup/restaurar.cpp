// Restoring a backup archive: the one way an archive goes back in place,
// from the command line (--restaurar) or from the database page (which stops
// the server, restores and starts it again).
//
// What was in place is never deleted: the database file (with its -wal and
// -shm), the journal folder and the upload folders are moved, whole, into a
// folder of their own beside the database ("antes-de-restaurar_<stamp>"),
// and the archive's database and uploads take their place with no journal.
// The journal held work done after the archive was made (or work of another
// database), which must not be replayed into it: replayed, it would give
// the later documents numbers already printed on others.
//
// Nothing is moved until the archive has been checked (its hash against its
// sidecar, its database with PRAGMA integrity_check) and its database and
// uploads have been unpacked beside their places and synced. The moves are
// renames, done in a fixed order and undone in reverse order when one fails.
//
// The record (restauracion-en-curso, beside the database) makes the moves
// one procedure across a kill:
//   1. before the first move it holds the archive, the kept folder and every
//      move "from → to", written whole and synced (a new file renamed into
//      place, then its folder synced);
//   2. before each move, "paso N" is appended and synced;
//   3. a failed move appends "deshacer" before the moves made are undone;
//   4. once every folder is synced, the record is removed.
// A rename is whole or not made, so after a kill each move is either done
// (its source gone, its target there) or not. The next start
// (recuperarRestauracion) finishes the moves when each one left has its
// source, else (or after "deshacer") undoes the ones made, and says which.
// The database, its -wal and -shm therefore always end up together, in
// place or in the kept folder.
#include "services/backup/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lib/core/localtime.h"
#include "lib/logger/logger.h"
#include "services/backup/interno.h"
#include "services/orchestrator/empresas.h"
#include "services/orchestrator/journal.h"

namespace kovra::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntradaBase = "empresa.sqlite3";
constexpr std::string_view kPrefijoSubidas = "uploads/";
constexpr std::string_view kSufijoPreparado = ".restaurando";

Error errorRestaurar(std::string msg) { return Error(std::move(msg), ErrorKind::Io, 500); }

Status sincronizarFd(int fd, const std::string& ruta) {
  if (::fsync(fd) != 0)
    return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo asentar {} en el disco", ruta)));
  return {};
}

Status sincronizarCarpeta(const std::string& carpeta) {
  const int fd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo abrir {}", carpeta)));
  Status s = sincronizarFd(fd, carpeta);
  ::close(fd);
  return s;
}

std::string carpetaDe(const fs::path& p) { return p.has_parent_path() ? p.parent_path().string() : std::string("."); }

// A zip open for reading, closed when it goes.
struct ZipLeido {
  zip_t* z = nullptr;
  ZipLeido() = default;
  ZipLeido(ZipLeido&& o) noexcept : z(std::exchange(o.z, nullptr)) {}
  ZipLeido(const ZipLeido&) = delete;
  ZipLeido& operator=(const ZipLeido&) = delete;
  ZipLeido& operator=(ZipLeido&&) = delete;
  ~ZipLeido() {
    if (z) zip_discard(z);
  }
};

Result<ZipLeido> abrirZip(const std::string& archivo) {
  int zerr = 0;
  ZipLeido out;
  out.z = zip_open(archivo.c_str(), ZIP_RDONLY, &zerr);
  if (!out.z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    KLOG("restaurar: no se pudo abrir el respaldo {}: {}", archivo, m);
    return std::unexpected(errorRestaurar(fmt::format("no se pudo abrir el respaldo {}", archivo)));
  }
  return out;
}

// Copies entry `i` into a new file `destino` (mode `modo`), synced.
Status extraer(zip_t* z, zip_uint64_t i, const std::string& destino, mode_t modo) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return std::unexpected(errorRestaurar(fmt::format("no se pudo leer {} del respaldo: {}", destino, zip_strerror(z))));
  const int fd = ::open(destino.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, modo);
  if (fd < 0) {
    const int e = errno;
    zip_fclose(f);
    return std::unexpected(errorDeDiscoErrno(e, fmt::format("no se pudo crear {}", destino)));
  }
  std::vector<char> buf(1 << 16);
  Status s;
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      s = std::unexpected(errorRestaurar(fmt::format("el respaldo está dañado ({}): {}", destino, zip_file_strerror(f))));
      break;
    }
    if (n == 0) break;
    for (zip_int64_t hecho = 0; hecho < n;) {
      const ssize_t w = ::write(fd, buf.data() + hecho, static_cast<std::size_t>(n - hecho));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        s = std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo escribir {}", destino)));
        break;
      }
      hecho += w;
    }
    if (!s) break;
  }
  zip_fclose(f);
  if (s) s = sincronizarFd(fd, destino);
  ::close(fd);
  return s;
}

// A path below the upload folder as an archive names it: relative, with
// no "." or ".." segment, no backslash and no NUL, so that no entry lands
// outside the folder.
bool rutaSegura(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos ||
      rel.find('\0') != std::string_view::npos)
    return false;
  std::size_t i = 0;
  while (i <= rel.size()) {
    const std::size_t j = std::min(rel.find('/', i), rel.size());
    const std::string_view parte = rel.substr(i, j - i);
    if (parte == "." || parte == "..") return false;
    i = j + 1;
  }
  return true;
}

// The folders of the uploads as the upload manager makes them: a person's
// files ("personal") are private.
Status crearCarpetas(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return std::unexpected(errorRestaurar(fmt::format("no se pudo crear {}: {}", carpeta.string(), ec.message())));
  for (fs::path p = carpeta; !p.empty() && p.has_filename(); p = p.parent_path())
    if (p.filename() == "personal") ::chmod(p.c_str(), 0700);
  return {};
}

// The database of the archive, unpacked as `destino` (a -wal entry of an
// older archive folded into it), then checked whole.
Status prepararBase(zip_t* z, const std::string& destino) {
  const zip_int64_t i = zip_name_locate(z, std::string(kEntradaBase).c_str(), 0);
  if (i < 0) return std::unexpected(errorRestaurar("el respaldo no trae empresa.sqlite3"));
  TRY_VOID(extraer(z, static_cast<zip_uint64_t>(i), destino, 0600));
  const zip_int64_t wal = zip_name_locate(z, (std::string(kEntradaBase) + "-wal").c_str(), 0);
  if (wal >= 0) TRY_VOID(extraer(z, static_cast<zip_uint64_t>(wal), destino + "-wal", 0600));
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(destino.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<std::string> problemas;
  char* err = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(h, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(
        h, "PRAGMA integrity_check",
        [](void* out, int n, char** vals, char**) {
          if (n > 0 && vals[0]) static_cast<std::vector<std::string>*>(out)->push_back(vals[0]);
          return 0;
        },
        &problemas, &err);
  // Already in the server's journal mode, so its first start need not
  // write the file's header before the file's check has run.
  const bool sano = rc == SQLITE_OK && problemas.size() == 1 && problemas[0] == "ok";
  if (sano) rc = sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err);
  const std::string m = err ? err : (rc != SQLITE_OK ? sqlite3_errstr(rc) : "");
  sqlite3_free(err);
  sqlite3_close(h);
  std::error_code ec;
  for (const char* suf : {"-journal", "-wal", "-shm"}) fs::remove(destino + suf, ec);
  if (rc != SQLITE_OK) return std::unexpected(errorRestaurar("la base del respaldo no se puede abrir: " + m));
  if (problemas.size() != 1 || problemas[0] != "ok")
    return std::unexpected(errorRestaurar("la base del respaldo no pasa la comprobación de integridad: " +
                                          (problemas.empty() ? std::string("sin resultado") : problemas[0])));
  if (int fd = ::open(destino.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    Status s = sincronizarFd(fd, destino);
    ::close(fd);
    TRY_VOID(s);
  }
  return {};
}

// Every "uploads/…" entry unpacked under `destino`; how many files.
Result<int> prepararSubidas(zip_t* z, const std::string& destino) {
  TRY_VOID(crearCarpetas(destino));
  int archivos = 0;
  std::set<std::string> carpetas;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nombre = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!nombre) continue;
    std::string_view entrada = nombre;
    if (!entrada.starts_with(kPrefijoSubidas)) continue;
    const std::string_view rel = entrada.substr(kPrefijoSubidas.size());
    if (rel.empty()) continue;
    if (!rutaSegura(rel))
      return std::unexpected(errorRestaurar(fmt::format("el respaldo trae una ruta no válida: {}", quote(entrada))));
    const fs::path ruta = fs::path(destino) / std::string(rel);
    if (rel.back() == '/') {
      TRY_VOID(crearCarpetas(ruta));
      carpetas.insert(ruta.string());
      continue;
    }
    TRY_VOID(crearCarpetas(ruta.parent_path()));
    carpetas.insert(ruta.parent_path().string());
    TRY_VOID(extraer(z, static_cast<zip_uint64_t>(i), ruta.string(), 0644));
    ++archivos;
  }
  for (const auto& c : carpetas) TRY_VOID(sincronizarCarpeta(c));
  return archivos;
}

// The archive's hash against its sidecar, when it has one: an archive
// changed since it was verified, or marked corrupted by a re-check, is not
// put back.
Status comprobarArchivo(const std::string& archivo) {
  auto hash = verificarZipRespaldo(archivo);
  if (!hash) {
    // What the zip library said ("Not a zip archive") goes to the log; the
    // person reads what it means.
    KLOG("restaurar: el respaldo {} no es válido: {}", archivo, hash.error());
    return std::unexpected(errorRestaurar(fmt::format(
        "el respaldo {} no es válido: no es un archivo de respaldo completo (está cortado, dañado o no es un .zip)",
        archivo)));
  }
  const fs::path p(archivo);
  if (auto m = leerMetaRespaldo(carpetaDe(p), p.filename().string())) {
    if (m->Corrupted)
      return std::unexpected(errorRestaurar(fmt::format(
          "el respaldo {} está marcado como dañado desde su última comprobación; no se restaura", archivo)));
    if (!m->SHA256.empty() && m->SHA256 != *hash)
      return std::unexpected(errorRestaurar(fmt::format(
          "el respaldo {} cambió desde que se verificó (su huella ya no es la de su ficha); no se restaura", archivo)));
  }
  return {};
}

// The journals of the folder, each locked while the restore runs: a server
// running on this data folder holds them, and then nothing is touched.
struct Candados {
  std::vector<int> fds;
  std::vector<std::unique_ptr<orchestrator::CandadoJournal>> tomados;
  ~Candados() {
    tomados.clear();
    for (int fd : fds) ::close(fd);
  }
};

Status tomarJournals(const std::string& carpeta, Candados& c) {
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) return {};
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    if (e.path().extension() != ".journal" || !e.is_regular_file(ec)) continue;
    const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    c.fds.push_back(fd);
    auto tomado = orchestrator::tomarCandado(fd);
    if (tomado) {
      c.tomados.push_back(std::move(*tomado));
      continue;
    }
    return std::unexpected(Error(
          fmt::format("Kovra2 está en marcha sobre estos datos (su diario {} está tomado): deténgalo antes de restaurar, o "
                      "restaure desde Configuración > Base de Datos",
                      e.path().string()),
          ErrorKind::Busy));
  }
  return {};
}

// ---- the record of a restore ------------------------------------------------

constexpr std::string_view kRegistro = "restauracion-en-curso";
constexpr std::string_view kCabeceraRegistro = "kovra2 restauracion 1";

std::string rutaRegistro(const DestinoRestauracion& d) {
  return (fs::path(carpetaDe(fs::path(d.base))) / std::string(kRegistro)).string();
}

struct Movimiento {
  std::string de, a;
};
struct Registro {
  std::string archivo, apartado;
  std::vector<Movimiento> movimientos;
  int paso = 0;  // the last step noted (1-based), 0 for none
  bool deshacer = false;
};

// A path the record can hold on one line.
bool cabeEnLinea(std::string_view p) { return p.find('\n') == std::string_view::npos && p.find('\t') == std::string_view::npos; }

Status escribirTodo(int fd, std::string_view texto, const std::string& ruta) {
  for (std::size_t hecho = 0; hecho < texto.size();) {
    const ssize_t w = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo escribir {}", ruta)));
    hecho += static_cast<std::size_t>(w);
  }
  return sincronizarFd(fd, ruta);
}

// 1. The record, whole, in place.
Status escribirRegistro(const std::string& ruta, const Registro& r) {
  std::string texto = fmt::format("{}\narchivo\t{}\napartado\t{}\n", kCabeceraRegistro, r.archivo, r.apartado);
  for (const auto& m : r.movimientos) texto += fmt::format("mover\t{}\t{}\n", m.de, m.a);
  const std::string tmp = ruta + ".nuevo";
  const int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo crear {}", tmp)));
  Status s = escribirTodo(fd, texto, tmp);
  ::close(fd);
  if (s && ::rename(tmp.c_str(), ruta.c_str()) != 0)
    s = std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo mover {} a {}", tmp, ruta)));
  if (s) s = sincronizarCarpeta(carpetaDe(fs::path(ruta)));
  if (!s) ::unlink(tmp.c_str());
  return s;
}

// 2, 3. One line more.
Status anotarEnRegistro(const std::string& ruta, std::string_view linea) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo abrir {}", ruta)));
  Status s = escribirTodo(fd, std::string(linea) + "\n", ruta);
  ::close(fd);
  return s;
}

// 4.
Status quitarRegistro(const std::string& ruta) {
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo borrar {}", ruta)));
  return sincronizarCarpeta(carpetaDe(fs::path(ruta)));
}

// The record as written; a last line cut by the kill is left out (its step
// was not taken: each is noted before it is taken).
Result<Registro> leerRegistro(const std::string& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  if (!in) return std::unexpected(errorRestaurar(fmt::format("no se pudo leer {}", ruta)));
  std::string todo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Registro r;
  std::size_t i = 0;
  bool cabecera = false;
  while (i < todo.size()) {
    const std::size_t fin = todo.find('\n', i);
    if (fin == std::string::npos) break;
    const std::string linea = todo.substr(i, fin - i);
    i = fin + 1;
    if (!cabecera) {
      if (linea != kCabeceraRegistro) return std::unexpected(errorRestaurar(fmt::format("{} no es un registro de restauración", ruta)));
      cabecera = true;
      continue;
    }
    std::vector<std::string> campos;
    for (std::size_t a = 0;;) {
      const std::size_t t = linea.find('\t', a);
      campos.push_back(linea.substr(a, t == std::string::npos ? std::string::npos : t - a));
      if (t == std::string::npos) break;
      a = t + 1;
    }
    if (campos[0] == "archivo" && campos.size() == 2) r.archivo = campos[1];
    else if (campos[0] == "apartado" && campos.size() == 2) r.apartado = campos[1];
    else if (campos[0] == "mover" && campos.size() == 3) r.movimientos.push_back({campos[1], campos[2]});
    else if (campos[0].starts_with("paso ")) r.paso = std::atoi(campos[0].c_str() + 5);
    else if (campos[0] == "deshacer") r.deshacer = true;
    else return std::unexpected(errorRestaurar(fmt::format("{}: línea no reconocida: {}", ruta, quote(linea))));
  }
  if (!cabecera || r.movimientos.empty())
    return std::unexpected(errorRestaurar(fmt::format("{} está incompleto", ruta)));
  return r;
}

bool existe(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

Status renombrar(const std::string& de, const std::string& a) {
  if (::rename(de.c_str(), a.c_str()) != 0)
    return std::unexpected(errorDeDiscoErrno(errno, fmt::format("no se pudo mover {} a {}", de, a)));
  return {};
}

// The folder that keeps what was in place, private, its entry synced.
Status crearApartado(const std::string& apartado) {
  std::error_code ec;
  fs::create_directories(apartado, ec);
  if (ec) return std::unexpected(errorRestaurar(fmt::format("no se pudo crear {}: {}", apartado, ec.message())));
  ::chmod(apartado.c_str(), 0700);
  return sincronizarCarpeta(carpetaDe(fs::path(apartado)));
}

// The folders every move touched, synced.
Status sincronizarCarpetasDe(const Registro& r) {
  std::set<std::string> carpetas{r.apartado};
  for (const auto& m : r.movimientos) {
    carpetas.insert(carpetaDe(fs::path(m.de)));
    carpetas.insert(carpetaDe(fs::path(m.a)));
  }
  for (const auto& c : carpetas)
    if (existe(c)) TRY_VOID(sincronizarCarpeta(c));
  return {};
}

// How many moves were made: every one before the last step noted, and that
// one when its source is gone and its target there (a later move, which
// could fill its source again, was never begun).
std::size_t movimientosHechos(const Registro& r) {
  if (r.paso <= 0) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(r.paso), r.movimientos.size());
  const Movimiento& m = r.movimientos[k - 1];
  return !existe(m.de) && existe(m.a) ? k : k - 1;
}

// Undoes the first `hechos` moves, last first.
Status deshacerMovimientos(const Registro& r, std::size_t hechos) {
  for (std::size_t i = hechos; i-- > 0;) {
    const Movimiento& m = r.movimientos[i];
    if (existe(m.a) && !existe(m.de)) TRY_VOID(renombrar(m.a, m.de));
  }
  return sincronizarCarpetasDe(r);
}

}  // namespace

Status comprobarParaRestaurar(const std::string& archivo) {
  std::error_code ec;
  if (!fs::is_regular_file(archivo, ec))
    return std::unexpected(Error(fmt::format("no existe el respaldo {}", archivo), ErrorKind::NotFound, 404));
  return comprobarArchivo(archivo);
}

Result<Restaurado> restaurarRespaldo(const std::string& archivo, const DestinoRestauracion& d,
                                     SystemClock::time_point ahora) {
  if (d.base.empty()) return std::unexpected(errorRestaurar("no hay ruta de la base de datos"));
  TRY_VOID(comprobarParaRestaurar(archivo));
  // No server on these files.
  const std::string journals = orchestrator::journalDir(d.base);
  Candados candados;
  TRY_VOID(tomarJournals(journals, candados));
  // A restore a kill left half-way is finished or undone at the next start
  // (recuperarRestauracion), never overwritten by another.
  if (existe(rutaRegistro(d)))
    return std::unexpected(errorRestaurar(
        "una restauración anterior quedó a medias: arranque Kovra2 una vez para que la termine o la deshaga"));
  // The archive's database and uploads unpacked beside their places.
  const fs::path base(d.base);
  const std::string baseNueva = d.base + std::string(kSufijoPreparado);
  const std::string subidasNuevas = d.subidas + std::string(kSufijoPreparado);
  std::error_code ec;
  auto quitarPreparados = [&] {
    for (const char* suf : {"", "-journal", "-wal", "-shm"}) fs::remove(baseNueva + suf, ec);
    fs::remove_all(subidasNuevas, ec);
  };
  quitarPreparados();
  TRY_VOID(crearCarpetas(carpetaDe(base)));
  ASSIGN_OR_RETURN(auto zip, abrirZip(archivo));
  if (auto s = prepararBase(zip.z, baseNueva); !s) {
    quitarPreparados();
    return std::unexpected(s.error());
  }
  auto subidas = prepararSubidas(zip.z, subidasNuevas);
  if (!subidas) {
    quitarPreparados();
    return std::unexpected(subidas.error());
  }
  // What is in place goes to a folder of its own, then the unpacked
  //    ones take their places; each move undone, in reverse, if a later one fails.
  std::string sello = selloArchivo(ahora);
  fs::path apartado = base.parent_path() / ("antes-de-restaurar_" + sello);
  for (int k = 2; fs::exists(apartado, ec) && k < 1000; ++k)
    apartado = base.parent_path() / fmt::format("antes-de-restaurar_{}_{}", sello, k);
  // The moves, in order: what is in place into the kept folder (the
  // database with its -wal, -shm and -journal), then the unpacked ones into
  // place.
  Registro reg;
  reg.archivo = archivo;
  reg.apartado = apartado.string();
  for (const char* suf : {"", "-wal", "-shm", "-journal"})
    if (existe(d.base + suf)) reg.movimientos.push_back({d.base + suf, (apartado / (base.filename().string() + suf)).string()});
  if (existe(journals)) reg.movimientos.push_back({journals, (apartado / fs::path(journals).filename()).string()});
  if (existe(d.subidas)) reg.movimientos.push_back({d.subidas, (apartado / fs::path(d.subidas).filename()).string()});
  reg.movimientos.push_back({baseNueva, d.base});
  reg.movimientos.push_back({subidasNuevas, d.subidas});
  bool enLinea = cabeEnLinea(reg.archivo) && cabeEnLinea(reg.apartado);
  for (const auto& m : reg.movimientos) enLinea = enLinea && cabeEnLinea(m.de) && cabeEnLinea(m.a);
  const std::string registro = rutaRegistro(d);
  auto abandonar = [&](const Error& e) -> Result<Restaurado> {
    quitarPreparados();
    fs::remove(apartado, ec);  // only when it was left empty
    return std::unexpected(e.wrapped("no se pudo restaurar: "));
  };
  if (!enLinea) return abandonar(errorRestaurar("una ruta de la restauración lleva un salto de línea o un tabulador"));
  if (auto w = escribirRegistro(registro, reg); !w) {
    ::unlink(registro.c_str());
    return abandonar(w.error());
  }
  // The kept folder, named in the record before it exists (a kill between
  // the two leaves nothing the next start cannot name).
  Status s = crearApartado(reg.apartado);
  std::size_t hechos = 0;
  for (std::size_t i = 0; s && i < reg.movimientos.size(); ++i) {
    s = anotarEnRegistro(registro, fmt::format("paso {}", i + 1));
    if (s) s = renombrar(reg.movimientos[i].de, reg.movimientos[i].a);
    if (s) hechos = i + 1;
  }
  if (s) s = sincronizarCarpetasDe(reg);
  if (!s) {
    // Undone; a kill meanwhile leaves "deshacer" for the next start.
    (void)anotarEnRegistro(registro, "deshacer");
    if (auto u = deshacerMovimientos(reg, hechos); !u)
      return std::unexpected(s.error().wrapped(fmt::format(
          "no se pudo restaurar ({}; tampoco se pudo deshacer: {}; el próximo arranque lo termina de deshacer): ",
          s.error().message(), u.error().message())));
    (void)quitarRegistro(registro);
    return abandonar(s.error());
  }
  if (auto q = quitarRegistro(registro); !q) return std::unexpected(q.error().wrapped("no se pudo restaurar: "));
  return Restaurado{archivo, apartado.string(), *subidas};
}

Result<std::optional<RestauracionRecuperada>> recuperarRestauracion(const DestinoRestauracion& d) {
  if (d.base.empty()) return std::optional<RestauracionRecuperada>{};
  const std::string registro = rutaRegistro(d);
  std::error_code ec;
  const std::string baseNueva = d.base + std::string(kSufijoPreparado);
  const std::string subidasNuevas = d.subidas + std::string(kSufijoPreparado);
  if (!existe(registro)) {
    // Cut before its record was written: only the unpacked copies are left,
    // and nothing in place was touched.
    ::unlink((registro + ".nuevo").c_str());
    for (const char* suf : {"", "-journal", "-wal", "-shm"}) fs::remove(baseNueva + suf, ec);
    fs::remove_all(subidasNuevas, ec);
    return std::optional<RestauracionRecuperada>{};
  }
  ASSIGN_OR_RETURN(Registro reg, leerRegistro(registro));
  RestauracionRecuperada out{reg.archivo, reg.apartado, false, reg.paso, static_cast<int>(reg.movimientos.size())};
  // The moves made are the first ones (each was noted, then made, in
  // order): its source gone and its target there. Forward when every move
  // left still has its source and lands on nothing but what an earlier one
  // left moves away (the database in place, before the archive's takes it).
  const std::size_t hechos = movimientosHechos(reg);
  bool adelante = !reg.deshacer;
  for (std::size_t j = hechos; adelante && j < reg.movimientos.size(); ++j) {
    const Movimiento& m = reg.movimientos[j];
    bool seVacia = false;
    for (std::size_t k = hechos; k < j; ++k) seVacia = seVacia || reg.movimientos[k].de == m.a;
    adelante = existe(m.de) && (!existe(m.a) || seVacia);
  }
  if (adelante) {
    TRY_VOID(crearApartado(reg.apartado));
    for (std::size_t j = hechos; j < reg.movimientos.size(); ++j)
      TRY_VOID(renombrar(reg.movimientos[j].de, reg.movimientos[j].a));
    TRY_VOID(sincronizarCarpetasDe(reg));
    out.terminada = true;
  } else {
    (void)anotarEnRegistro(registro, "deshacer");
    TRY_VOID(deshacerMovimientos(reg, hechos));
    for (const char* suf : {"", "-journal", "-wal", "-shm"}) fs::remove(baseNueva + suf, ec);
    fs::remove_all(subidasNuevas, ec);
    fs::remove(reg.apartado, ec);  // only when it was left empty
  }
  TRY_VOID(quitarRegistro(registro));
  return std::optional<RestauracionRecuperada>(out);
}

std::string textoRecuperacion(const RestauracionRecuperada& r) {
  if (r.terminada)
    return fmt::format("la restauración de {} se interrumpió (en el paso {} de {}) y este arranque la terminó: la base y "
                       "los archivos subidos son los del respaldo; lo de antes quedó en {}",
                       r.archivo, r.paso, r.pasos, r.apartado);
  return fmt::format("la restauración de {} se interrumpió (en el paso {} de {}) y este arranque la deshizo: la base, "
                     "el diario de escrituras y los archivos subidos son los de antes de restaurar",
                     r.archivo, r.paso, r.pasos);
}

std::optional<std::string> empresaSinBase(const configs::Config& cfg) {
  const std::string& base = cfg.DBSQLitePath;
  struct stat st {};
  if (base.empty() || (::stat(base.c_str(), &st) == 0 && st.st_size > 0)) return std::nullopt;
  const bool vacia = ::stat(base.c_str(), &st) == 0;
  // A journal that ever took a command.
  std::string journal;
  std::uint64_t hasta = 0;
  std::error_code ec;
  const std::string carpeta = orchestrator::journalDir(base);
  if (fs::is_directory(carpeta, ec))
    for (const auto& e : fs::directory_iterator(carpeta, ec)) {
      if (e.path().extension() != ".journal") continue;
      if (auto n = orchestrator::ultimoDelJournal(e.path().string()); n && *n > 0 && journal.empty()) {
        journal = e.path().string();
        hasta = *n;
      }
    }
  // The newest archive: a verified one first.
  std::string respaldo;
  if (auto v = ultimoRespaldoVerificado(cfg)) respaldo = v->ruta;
  else {
    std::optional<Archivo> ultimo;
    std::string enCarpeta;
    for (const std::string& c : {carpetaRespaldos(cfg), std::string(kCarpetaManual)}) {
      auto archivos = archivosDe(c);
      if (!archivos) continue;
      for (const auto& a : *archivos)
        if (esArchivoDeEmpresa(a.nombre, kEmpresa) && (!ultimo || a.modificado > ultimo->modificado)) {
          ultimo = a;
          enCarpeta = c;
        }
    }
    if (ultimo) respaldo = (fs::path(enCarpeta) / ultimo->nombre).string();
  }
  if (journal.empty() && respaldo.empty()) return std::nullopt;  // a first start
  std::string junto;
  if (!journal.empty()) junto = fmt::format("el diario de escrituras {} (con órdenes hasta la {})", journal, hasta);
  if (!respaldo.empty()) junto += fmt::format("{}el respaldo {}", junto.empty() ? "" : " y ", respaldo);
  const std::string remedio =
      respaldo.empty()
          ? "No hay ningún respaldo en " + carpetaRespaldos(cfg) +
                "/ y el diario solo no rehace la empresa: busque un respaldo suyo y restáurelo con: kovra2 --restaurar "
                "<archivo del respaldo>"
          : fmt::format("Para recuperar la empresa, restaure el respaldo con: kovra2 --restaurar {} (aparta el diario y "
                        "deja en su lugar la base y los archivos subidos del respaldo)",
                        respaldo);
  return fmt::format(
      "la base de datos {} {}, pero junto a ella están los datos de una empresa: {}. No se crea una empresa nueva "
      "encima de ellos. {}. Si de verdad quiere empezar una empresa nueva, mueva antes a otra carpeta {}/ y los "
      "respaldos",
      base, vacia ? "está vacía (0 bytes)" : "no existe", junto, remedio, carpeta);
}

}  // namespace kovra::backup

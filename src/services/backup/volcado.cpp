// SQL-text dumps.
//
// The dump must re-create the database when fed to the sqlite3 tool, so it
// is written in SQLite's own syntax: the catalogue's CREATE statements, one
// INSERT per row with every value as an exact SQLite literal (integers,
// reals that read back bit for bit, text, blobs, NULL), and the indexes,
// triggers and views only after the rows, so no trigger fires while the rows
// go back in. Everything is read inside one read transaction: the dump is
// the database at one instant, even while other requests write.
#include "services/backup/volcado.h"

#include "lib/logger/logger.h"

#include "lib/core/localtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "services/backup/interno.h"

namespace kovra::backup {

namespace fs = std::filesystem;

namespace {

std::mutex gVolcados;  // one dump names and publishes its file at a time

std::string hex(const void* data, std::size_t n) {
  static const char* d = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// A value as an SQLite literal that reads back with the same type and value.
std::string literalSQL(const db::Value& v) {
  const auto& raw = v.raw();
  if (std::holds_alternative<std::monostate>(raw)) return "NULL";
  if (auto* i = std::get_if<std::int64_t>(&raw)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&raw)) {
    if (std::isnan(*d)) return "NULL";
    if (std::isinf(*d)) return *d > 0 ? "1e999" : "-1e999";
    // Shortest text that reads back to the same double; a decimal point or
    // exponent keeps it a real rather than an integer.
    std::string s = fmt::format("{}", *d);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
  }
  if (auto* s = std::get_if<std::string>(&raw)) {
    // Line breaks and NUL bytes go as hex so every row stays on one line and
    // every byte survives.
    if (s->find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
      return "CAST(X'" + hex(s->data(), s->size()) + "' AS TEXT)";
    return textoSQL(*s);
  }
  const auto& b = std::get<db::Blob>(raw);
  return "X'" + hex(b.data(), b.size()) + "'";
}

Error errorVolcado(std::string msg) { return Error(std::move(msg), ErrorKind::Io, 500); }

// A write that failed: a full disk or an I/O error says so (read from errno
// right after the failed call); anything else stays a plain failed dump.
Error errorEscritura(std::string msg) {
  const int e = errno;
  if (e == ENOSPC || e == EDQUOT || e == EIO) return errorDeDisco(e, "no se pudo escribir el respaldo", msg);
  return errorVolcado(std::move(msg));
}

}  // namespace

std::string selloVolcado(SystemClock::time_point t) {
  std::string s = localDateTime(t);
  for (auto& c : s) {
    if (c == ':') c = '-';
    if (c == ' ') c = '_';
  }
  return s;
}

std::vector<bk> listarVolcados(const std::string& carpeta) {
  std::vector<bk> out;
  auto archivos = archivosDe(carpeta);
  if (!archivos) return out;
  for (const auto& a : *archivos)
    if (a.nombre.size() > 4 && a.nombre.ends_with(".sql")) out.push_back({a.nombre, a.bytes, fechaCorta(a.modificado)});
  return out;
}

Status escribirVolcado(db::Pool& db, std::ostream& out, std::string_view empresa, SystemClock::time_point now,
                       const std::function<void()>& trasUnTramo) {
  constexpr long kFilasEntrePausas = 4096;
  constexpr auto kPausaVolcado = std::chrono::milliseconds(1);
  long filasEscritas = 0;
  auto tx = db.beginRead();
  if (!tx) return std::unexpected(tx.error());

  // 1. Header. Foreign keys are off while rows go back in any order.
  out << "-- Kovra backup " << localDateTime(now) << " empresa " << empresa << "\n";
  out << "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n";

  // 2. The catalogue, in its own order.
  struct Objeto {
    std::string tipo, nombre, sql;
  };
  std::vector<Objeto> objetos;
  if (auto s = tx->forEach("SELECT type, name, sql FROM sqlite_master ORDER BY rowid", {},
                           [&](const db::Row& r) {
                             objetos.push_back({r[0].text(), r[1].text(), r[2].text()});
                             return true;
                           });
      !s)
    return wrap(s.error(), "listando tablas: ");

  bool secuencia = false;
  for (const auto& o : objetos) {
    if (o.tipo != "table") continue;
    if (o.nombre == "sqlite_sequence") {
      secuencia = true;
      continue;
    }
    if (o.nombre.starts_with("sqlite_") || o.sql.empty()) continue;
    out << "\n-- Table " << o.nombre << "\n" << o.sql << ";\n";

    // 3. Rows. Columns are selected as expressions (+col) so the values
    // come back as stored, never reformatted by the driver's date handling.
    std::vector<std::string> cols;
    if (auto s = tx->forEach("SELECT name FROM pragma_table_info(?) ORDER BY cid", {o.nombre},
                             [&](const db::Row& r) {
                               cols.push_back(r[0].text());
                               return true;
                             });
        !s)
      return std::unexpected(s.error().withText(fmt::format("la tabla {} no se pudo leer: {}", o.nombre, s.error())));
    if (cols.empty()) continue;
    std::string select = "SELECT ", lista;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      select += i ? ", +" : "+";
      select += identSQL(cols[i]);
      if (i) lista += ',';
      lista += identSQL(cols[i]);
    }
    select += " FROM " + identSQL(o.nombre);
    const std::string prefijo = "INSERT INTO " + identSQL(o.nombre) + " (" + lista + ") VALUES (";
    std::string linea;
    bool algunaFila = false;
    auto s = tx->forEach(select, {}, [&](const db::Row& r) {
      algunaFila = true;
      linea = prefijo;
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (i) linea += ',';
        linea += literalSQL(r[i]);
      }
      linea += ");\n";
      out << linea;
      // A short pause now and then: a dump of a big company runs for
      // minutes, and the saves made meanwhile should not queue behind it
      // for the processor or the disk.
      if (++filasEscritas % kFilasEntrePausas == 0) {
        if (trasUnTramo) trasUnTramo();
        std::this_thread::sleep_for(kPausaVolcado);
      }
      return static_cast<bool>(out);
    });
    // A failure before the first row means the table could not be read at
    // all; after it, the scan broke midway and the dump would be partial.
    if (!s && !algunaFila)
      return std::unexpected(s.error().withText(fmt::format("la tabla {} no se pudo leer: {}", o.nombre, s.error())));
    if (!s)
      return std::unexpected(s.error().withText(fmt::format("respaldo abortado en {}: {}", o.nombre, s.error())));
    if (!out) return std::unexpected(errorEscritura("escribiendo el respaldo: error de escritura"));
  }

  // 4. AUTOINCREMENT counters: the table exists once an AUTOINCREMENT table
  // was created above; its rows are replaced.
  if (secuencia) {
    out << "\n-- Table sqlite_sequence\nDELETE FROM sqlite_sequence;\n";
    auto s = tx->forEach("SELECT name, seq FROM sqlite_sequence", {}, [&](const db::Row& r) {
      out << "INSERT INTO sqlite_sequence (name,seq) VALUES (" << literalSQL(r[0]) << "," << literalSQL(r[1])
          << ");\n";
      return static_cast<bool>(out);
    });
    if (!s) return std::unexpected(s.error().withText(fmt::format("respaldo abortado en sqlite_sequence: {}", s.error())));
  }

  // 5. Indexes, triggers and views, after the rows.
  bool cabecera = false;
  for (const auto& o : objetos) {
    if (o.tipo == "table" || o.sql.empty()) continue;
    if (!cabecera) {
      out << "\n";
      cabecera = true;
    }
    out << o.sql << ";\n";
  }

  // 6. Trailer.
  out << "\nCOMMIT;\n";
  if (!out) return std::unexpected(errorEscritura("cerrando el respaldo: error de escritura"));
  return {};
}

Result<VolcadoHecho> volcarSQL(db::Pool& db, std::string_view empresa, std::string_view slug, const Clock& now,
                               const std::string& carpeta) {
  if (auto s = crearCarpetaPrivada(carpeta); !s)
    return std::unexpected(errorVolcado("no se pudo crear la carpeta de respaldos: " + s.error().message()));
  const auto t = now ? now() : SystemClock::now();
  const std::string base = fmt::format("backup_{}_{}", slug, selloVolcado(t));

  // The dump goes to a private temporary file first; only a complete file
  // gets its name, so a failed run never leaves a partial dump.
  const std::string tmp = (fs::path(carpeta) / ("." + base + ".sql.tmp")).string();
  std::error_code ec;
  fs::remove(tmp, ec);
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errorEscritura(std::strerror(errno)));
  ::close(fd);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      fs::remove(tmp, ec);
      return std::unexpected(errorVolcado("no se pudo escribir el respaldo: no se pudo abrir el archivo"));
    }
    // What is written goes to the disk as the dump proceeds: synced only at
    // the end, a dump of a big company leaves gigabytes for the kernel to
    // write in one burst, and the saves made meanwhile wait behind it.
    SyncAlCrecer sync;
    sync.abrir(tmp);
    auto tramo = [&] {
      const std::int64_t escrito = out.tellp();
      if (!sync.toca(escrito)) return;
      out.flush();
      sync.sincronizar(escrito);
    };
    auto s = escribirVolcado(db, out, empresa, t, tramo);
    if (!s) {
      out.close();
      fs::remove(tmp, ec);
      Error e = s.error();
      if (is(e, ErrorKind::DiscoLleno) || is(e, ErrorKind::EscrituraDisco)) return std::unexpected(e);
      return std::unexpected(Error(e.message(), ErrorKind::Io, 500));
    }
    out.flush();
    out.close();
    if (!out) {
      Error e = errorEscritura("el disco no terminó de escribir el respaldo: error de escritura");
      fs::remove(tmp, ec);
      return std::unexpected(e);
    }
  }
  {
    // Durable before it is published.
    int f = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = f >= 0 && ::fsync(f) == 0;
    const int fallo = errno;
    if (f >= 0) ::close(f);
    if (!ok) {
      fs::remove(tmp, ec);
      errno = fallo;
      return std::unexpected(errorEscritura(std::string("el disco no terminó de escribir el respaldo: ") +
                                            std::strerror(fallo)));
    }
  }

  // Publish under a free name: link() never replaces an existing file.
  std::lock_guard lk(gVolcados);
  VolcadoHecho h;
  for (int n = 1; n <= 100; ++n) {
    h.file = n == 1 ? base + ".sql" : fmt::format("{}_{}.sql", base, n);
    const std::string destino = (fs::path(carpeta) / h.file).string();
    if (::link(tmp.c_str(), destino.c_str()) == 0) {
      fs::remove(tmp, ec);
      // The name on disk before the answer: after a power cut a dump that
      // was announced is there.
      const int d = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool ok = d >= 0 && ::fsync(d) == 0;
      const int fallo = errno;
      if (d >= 0) ::close(d);
      if (!ok) {
        fs::remove(destino, ec);
        errno = fallo;
        return std::unexpected(errorEscritura(std::string("el disco no asentó el nombre del respaldo: ") +
                                              std::strerror(fallo)));
      }
      h.path = "/data/backup/" + h.file;
      return h;
    }
    if (errno != EEXIST) break;
  }
  const int err = errno;
  fs::remove(tmp, ec);
  // The person reads the sentence; the system's words go to the log.
  KLOG("respaldo: no se pudo publicar {}: {}", tmp, std::strerror(err));
  return std::unexpected(errorVolcado("no se pudo escribir el respaldo"));
}

Result<std::string> rutaVolcado(std::string_view nombre, const std::string& carpeta) {
  // Checked before any file access: the name must stay inside the folder.
  if (nombre.find('/') != std::string_view::npos || nombre.find('\\') != std::string_view::npos ||
      nombre.find("..") != std::string_view::npos || nombre.find('\0') != std::string_view::npos)
    return std::unexpected(validationError("archivo inválido", 400));
  if (nombre.empty()) return std::unexpected(Error("backup no encontrado", ErrorKind::NotFound, 404));
  const std::string ruta = (fs::path(carpeta) / std::string(nombre)).string();
  struct stat st{};
  if (::stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(Error("backup no encontrado", ErrorKind::NotFound, 404));
  return ruta;
}

namespace {

// `s` between `q`s, each `q` inside doubled: how SQL quotes a name or a text.
std::string entre(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    if (c == q) out += q;
    out += c;
  }
  return out + q;
}

}  // namespace

std::string identSQL(std::string_view s) { return entre(s, '`'); }
std::string textoSQL(std::string_view s) { return entre(s, '\''); }

}  // namespace kovra::backup

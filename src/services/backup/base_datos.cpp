// Facts and actions of the database settings page: the state of the
// database, the per-table check, manual archives and the archive lists.
#include "services/backup/backup.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "services/backup/interno.h"

namespace kovra::backup {

namespace fs = std::filesystem;

namespace {

constexpr double kMB = 1048576.0;

// The tables whose row counts the page sums as a sample of the data.
constexpr std::string_view kTablasMuestra[] = {"invoice", "customer_information", "product_information",
                                               "product_purchase", "audit_log"};

std::int64_t entero(db::Executor& db, std::string_view sql) {
  auto v = db.scalar(sql);
  return (v && *v) ? (*v)->integer() : 0;
}

std::string texto(db::Executor& db, std::string_view sql) {
  auto v = db.scalar(sql);
  return (v && *v) ? (*v)->text() : std::string();
}

std::string nombreSynchronous(std::int64_t v) {
  switch (v) {
    case 0: return "OFF";
    case 1: return "NORMAL";
    case 2: return "FULL";
    case 3: return "EXTRA";
    default: return std::to_string(v);
  }
}

Error errorPagina(std::string msg) { return Error(std::move(msg), ErrorKind::Io, 500); }

}  // namespace

EstadoBase estadoBase(db::Executor& db, const std::string& base) {
  EstadoBase e;
  e.Base = base;
  for (std::string_view t : kTablasMuestra) {
    auto n = db.scalar("SELECT COUNT(*) FROM " + identSQL(t));
    if (n && *n) e.SampleRows += (*n)->integer();
  }
  e.Tables = entero(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  const std::int64_t paginas = entero(db, "PRAGMA page_count");
  const std::int64_t tam = entero(db, "PRAGMA page_size");
  e.SizeMB = static_cast<double>(paginas) * static_cast<double>(tam) / kMB;
  if (std::string v = texto(db, "SELECT sqlite_version()"); !v.empty()) e.Engine = "SQLite " + v;
  // The file checked at start-up in the background shows that check's
  // outcome (a quick check of a big file takes seconds per view); another
  // company's file is checked here. The full per-table check is the
  // "Verificar integridad" button.
  const auto* pool = dynamic_cast<const db::Pool*>(&db);
  if (auto c = pool ? estadoComprobacion(pool->path()) : std::nullopt) {
    e.Integrity = *c;
  } else if (auto q = db.query("PRAGMA quick_check"); q && !q->empty()) {
    const std::string primera = q->rows.front()[0].text();
    e.Integrity = (q->size() == 1 && primera == "ok") ? "ok" : primera;
  }
  std::string modo = texto(db, "PRAGMA journal_mode");
  for (auto& c : modo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sync = nombreSynchronous(entero(db, "PRAGMA synchronous"));
  if (modo == "WAL")
    e.JournalMode = fmt::format(
        "Registro WAL, synchronous {}: cada escritura confirmada queda en el registro antes de pasar a la base",
        sync);
  else if (!modo.empty())
    e.JournalMode = fmt::format("Diario {}, synchronous {}", modo, sync);
  return e;
}

Result<std::vector<std::string>> tablasDeLaBase(db::Executor& db) {
  ASSIGN_OR_RETURN(auto rows, db.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                                       "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (r.size() > 0) out.push_back(r[0].text());
  return out;
}

Result<Comprobacion> comprobarTablas(db::Executor& db) {
  auto tablas = tablasDeLaBase(db);
  if (!tablas) return std::unexpected(errorPagina("No se pudo leer el catálogo de tablas: " + tablas.error().message()));
  if (tablas->empty()) return std::unexpected(validationError("Esta base no tiene tablas todavía", 400));
  // Each table with its indexes; SQLite answers the single row "ok".
  Comprobacion c;
  c.tablas = static_cast<int>(tablas->size());
  std::string primera;
  for (const auto& t : *tablas) {
    auto r = db.query("PRAGMA integrity_check(" + textoSQL(t) + ")");
    std::string msg;
    bool paso = false;
    if (!r) {
      msg = r.error().message();
    } else if (!r->empty()) {
      msg = r->rows.front()[0].text();
      paso = r->size() == 1 && msg == "ok";
    }
    if (paso) {
      ++c.correctas;
    } else if (primera.empty()) {
      primera = t + ": " + (msg.empty() ? std::string("sin mensaje") : msg);
    }
  }
  // The message.
  c.ok = c.correctas == c.tablas;
  c.msg = fmt::format("{} tablas comprobadas, {} correctas.", c.tablas, c.correctas);
  if (c.ok)
    c.msg += " Integridad verificada.";
  else
    c.msg += fmt::format(" PROBLEMAS: {} con error. La primera es {}", c.tablas - c.correctas, primera);
  return c;
}

Result<RespaldoHecho> respaldoManual(db::Pool& db, const std::string& base, const Clock& now,
                                     const std::string& carpeta, const ContenidoRespaldo& contenido) {
  // 1. Folder.
  if (auto s = crearCarpetaPrivada(carpeta); !s)
    return std::unexpected(errorPagina("No se pudo crear la carpeta de respaldos: " + s.error().message()));
  // 2. Name.
  const auto t = now ? now() : SystemClock::now();
  const std::string stamp = selloArchivo(t);
  RespaldoHecho h;
  h.file = fmt::format("{}_{}.zip", kEmpresa, stamp);
  h.path = (fs::path(carpeta) / h.file).string();
  // 3. Archive: read back and described before it is listed or confirmed,
  //    as an automatic one (a manual archive is often the one restored).
  std::lock_guard lk(muEscritura());
  auto hecho = escribirArchivoVerificado(db, base, carpeta, h.file, std::string(kEmpresa), stamp, t, contenido);
  // A stop or the disk keep their kinds (503, and the disk's own status
  // and Spanish text); anything else is the page's 500.
  if (!hecho && (is(hecho.error(), ErrorKind::Stopped) || is(hecho.error(), ErrorKind::DiscoLleno) ||
                 is(hecho.error(), ErrorKind::EscrituraDisco)))
    return wrap(hecho.error(), "No se pudo crear el respaldo: ");
  if (!hecho) return std::unexpected(errorPagina("No se pudo crear el respaldo: " + hecho.error().message()));
  // 4–5. Size and confirmation.
  h.mb = static_cast<double>(hecho->bytes) / kMB;
  h.msg = fmt::format("Respaldo creado y verificado: {} ({:.2f} MB)", h.file, h.mb);
  return h;
}

std::vector<ArchivoListado> listarRespaldosEmpresa(const std::vector<std::string>& carpetas,
                                                   std::string_view empresa) {
  std::vector<ArchivoListado> out;
  std::set<std::string> vistos;
  for (const auto& carpeta : carpetas) {
    auto archivos = archivosDe(carpeta);
    if (!archivos) continue;
    for (const auto& a : *archivos) {
      if (!esArchivoDeEmpresa(a.nombre, empresa) || !vistos.insert(a.nombre).second) continue;
      out.push_back({a.nombre, static_cast<double>(a.bytes) / kMB, fechaCorta(a.modificado)});
    }
  }
  return out;
}

EstadoRespaldos estadoRespaldos(const configs::Config& cfg) {
  EstadoRespaldos e;
  e.enabled = cfg.BackupEnabled;
  e.interval_hours = cfg.BackupIntervalHours;
  e.dir = carpetaRespaldos(cfg);
  e.auto_last = ultimoRespaldoEstado(e.dir, kEmpresa, Tipo::Automatico);
  e.manual_last = ultimoRespaldoEstado(std::string(kCarpetaManual), kEmpresa, Tipo::Manual);
  e.auto_error = ultimoFalloAutomatico(e.dir, kEmpresa);
  return e;
}

Result<ResultadoTodas> respaldarTodas(const Respaldos& r) {
  ResultadoTodas out;
  out.dir = r.carpeta;
  if (auto s = crearCarpetaPrivada(r.carpeta); !s)
    return std::unexpected(errorPagina("No se pudo crear la carpeta de respaldos: " + s.error().message()));
  if (!r.base.empty()) {
    if (auto hecho = respaldoAutomatico(r))
      ++out.creados;
    else
      out.fallidos.push_back(fmt::format("{}: {}", r.empresa, hecho.error()));
  }
  return out;
}

std::optional<RespaldoVerificado> ultimoRespaldoVerificado(const configs::Config& cfg, std::string_view empresa) {
  std::optional<RespaldoVerificado> mejor;
  std::set<std::string> vistas;
  for (const std::string& carpeta : {carpetaRespaldos(cfg), std::string(kCarpetaManual)}) {
    if (!vistas.insert(carpeta).second) continue;
    auto archivos = archivosDe(carpeta);
    if (!archivos) continue;
    for (const auto& a : *archivos) {
      if (!esArchivoDeEmpresa(a.nombre, empresa)) continue;
      auto m = leerMetaRespaldo(carpeta, a.nombre);
      if (!m || !m->Verified || m->Corrupted) continue;
      if (!mejor || m->Created > mejor->verificado)
        mejor = RespaldoVerificado{(fs::path(carpeta) / a.nombre).string(), m->Created};
    }
  }
  // `verificado` held the creation time for the comparison; the answer
  // gives the time of the last check.
  if (mejor) {
    const fs::path p(mejor->ruta);
    if (auto m = leerMetaRespaldo(p.parent_path().string(), p.filename().string())) mejor->verificado = m->VerifiedAt;
  }
  return mejor;
}

std::string mensajeBaseDanada(const configs::Config& cfg, std::string_view hallazgo) {
  const std::string& base = cfg.DBSQLitePath;
  // The restore keeps the damaged file (with its journal and uploads) in a
  // folder of its own, as the operator is asked to.
  const std::string pasos =
      "con Kovra2 detenido, kovra2 --restaurar <respaldo> guarda aparte la base dañada, su diario de escrituras y "
      "uploads/ en data/antes-de-restaurar_<fecha>/ y pone en su lugar los del respaldo";
  std::string restaurar;
  if (auto r = ultimoRespaldoVerificado(cfg))
    restaurar = fmt::format("restaure el último respaldo verificado, {} (verificado el {}): kovra2 --restaurar {} ({})",
                            r->ruta, fechaCorta(r->verificado), r->ruta, pasos);
  else
    restaurar = fmt::format(
        "no hay ningún respaldo verificado en {}: restaure el respaldo más reciente que tenga ({})",
        carpetaRespaldos(cfg) == kCarpetaManual ? fmt::format("{}/", kCarpetaManual)
                                                : fmt::format("{}/ ni en {}/", carpetaRespaldos(cfg), kCarpetaManual),
        pasos);
  return fmt::format(
      "la base de datos {0} está dañada ({1}). No arranque Kovra2 con ella: guarde aparte una copia de {0} (y de "
      "{0}-wal y {0}-shm si existen) para revisarla, y {2}",
      base, hallazgo, restaurar);
}

}  // namespace kovra::backup

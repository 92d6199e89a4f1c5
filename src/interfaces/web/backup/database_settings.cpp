// The database page works on the request's database and never blocks the
// server: archives are written by the backup library (a consistent copy
// taken while others keep writing), and the automatic scheduler is one
// background loop that Close stops and joins before the pool closes.
#include "interfaces/web/backup/database_settings.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "services/backup/backup.h"
#include "services/orchestrator/orquestador.h"
#include "services/upload/upload.h"

namespace kovra::web {

using nlohmann::json;

namespace {

json aJSON(const backup::EstadoUltimo& e) {
  json out = {{"file", e.file}, {"when", e.when}};
  if (e.conSidecar) {
    out["verified"] = e.verified;
    out["corrupted"] = e.corrupted;
    out["size_mb"] = e.size_mb;
  }
  return out;
}

}  // namespace

void databaseSettingsPage(Server& s, http::Request& r, http::Response& w) {
  backup::EstadoBase e;
  e.Base = s.config.DBSQLitePath;
  json apartados = json::array();
  if (db::DB db = dbFor(s, r)) {
    e = backup::estadoBase(*db, s.config.DBSQLitePath);
    // The journals start-up set aside, never applied: the office sees them
    // here, not only in the log.
    if (auto lista = orchestrator::journalsApartados(*db))
      for (const auto& a : *lista)
        apartados.push_back({{"Archivo", a.archivo}, {"Motivo", a.motivo}, {"Ultimo", a.ultimo}, {"Cuando", a.apartadoEn}});
  }
  json state = {{"Base", e.Base},     {"Server", e.Server}, {"SampleRows", e.SampleRows}, {"Tables", e.Tables},
                {"SizeMB", e.SizeMB}, {"Engine", e.Engine}, {"Integrity", e.Integrity},   {"JournalMode", e.JournalMode}};
  render(s, w, r, "database_settings.html",
         json{{"Title", "Base de Datos"},
              {"State", state},
              {"Apartados", apartados},
              {"RestauracionRecuperada", s.restauracionRecuperada}});
}

void databaseCheck(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto c = backup::comprobarTablas(*db);
  if (!c) return responderError(w, c.error());
  writeJSON(w, json{{"status", c->ok ? 1 : 0}, {"msg", c->msg}});
}

namespace {

// Every company's uploaded files go into each archive, and the server's
// stop cancels an archive being written.
backup::ContenidoRespaldo contenidoDe(Server& s) {
  return backup::ContenidoRespaldo{s.uploadMgr ? s.uploadMgr->base() : std::string("uploads"),
                                   s.paradaRespaldos.get_token()};
}

}  // namespace

void databaseBackup(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto hecho = backup::respaldoManual(*db, s.config.DBSQLitePath, [&s] { return ahora(s); },
                                      std::string(backup::kCarpetaManual), contenidoDe(s));
  if (!hecho) return responderError(w, hecho.error());
  writeJSON(w, json{{"status", 1}, {"msg", hecho->msg}});
}

void databaseBackupList(Server&, http::Request&, http::Response& w) {
  json data = json::array();
  for (const auto& a : backup::listarRespaldosEmpresa()) data.push_back({{"file", a.file}, {"mb", a.mb}, {"when", a.when}});
  writeJSON(w, json{{"data", data.empty() ? json(nullptr) : data}});
}

void databaseBackupStatus(Server& s, http::Request&, http::Response& w) {
  const auto e = backup::estadoRespaldos(s.config);
  writeJSON(w, json{{"enabled", e.enabled},
                    {"interval_hours", e.interval_hours},
                    {"dir", e.dir},
                    {"auto_last", e.auto_last ? aJSON(*e.auto_last) : json(nullptr)},
                    {"manual_last", e.manual_last ? aJSON(*e.manual_last) : json(nullptr)},
                    {"auto_error", e.auto_error ? json(*e.auto_error) : json(nullptr)}});
}

void databaseBackupRunAll(Server& s, http::Request& r, http::Response& w) {
  // Administrators only.
  auto sess = sessionFromRequest(s, r);
  if (!sess || (sess->UserLevel != "admin" && sess->UserLevel != "master"))
    return jsonError(w, "Solo el administrador puede respaldar todas las empresas", 403);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // Copy every company's database into the backup folder.
  backup::Respaldos rs;
  rs.db = db;
  rs.base = s.config.DBSQLitePath;
  rs.carpeta = backup::carpetaRespaldos(s.config);
  rs.now = [&s] { return ahora(s); };
  const auto contenido = contenidoDe(s);
  rs.subidas = contenido.subidas;
  rs.parar = contenido.parar;
  auto res = backup::respaldarTodas(rs);
  if (!res) return responderError(w, res.error());
  // The answer lists the copies made and the companies that failed.
  json out = {{"status", res->fallidos.empty() ? 1 : 0}, {"creados", res->creados}, {"dir", res->dir}};
  if (!res->fallidos.empty()) out["fallidos"] = res->fallidos;
  writeJSON(w, out);
}

void databaseRestore(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess || (sess->UserLevel != "admin" && sess->UserLevel != "master"))
    return jsonError(w, "Solo el administrador puede restaurar un respaldo", 403);
  const std::string nombre = r.formValue("file");
  if (nombre.empty()) return jsonError(w, "Elija el respaldo que quiere restaurar", 400);
  // Only an archive of the list, by its name in its folder.
  std::string ruta;
  if (backup::esArchivoDeEmpresa(nombre, backup::kEmpresa) && nombre.find('/') == std::string::npos &&
      nombre.find('\\') == std::string::npos)
    for (const auto& carpeta : {std::string(backup::kCarpetaManual), std::string("backups")}) {
      std::error_code ec;
      const auto p = std::filesystem::path(carpeta) / nombre;
      if (std::filesystem::is_regular_file(p, ec)) {
        ruta = p.string();
        break;
      }
    }
  if (ruta.empty()) return jsonError(w, "No existe ese respaldo en la lista de esta empresa", 404);
  if (!s.pedirParada)
    return jsonError(w,
                     "Este servidor no puede detenerse solo para restaurar: deténgalo y ejecute kovra2 --restaurar " + ruta,
                     409);
  if (auto c = backup::comprobarParaRestaurar(ruta); !c) return responderError(w, c.error());
  {
    std::lock_guard lk(s.restauracionMu);
    if (!s.restauracionPedida.empty()) return jsonError(w, "Ya hay una restauración en curso", 409);
    s.restauracionPedida = ruta;
    s.restauracionCuando = ahora(s);
  }
  writeJSON(w, json{{"status", 1},
                    {"msg", fmt::format("Restaurando {}: el servidor se detiene, guarda aparte la base, su diario de "
                                        "escrituras y uploads/ actuales (en data/antes-de-restaurar_…/) y vuelve a "
                                        "arrancar con los del respaldo. Vuelva a entrar en unos segundos.",
                                        nombre)}});
  // The stop waits for this answer to go out.
  s.pedirParada();
}

void registerDatabaseSettingsRoutes(Server& s) {
  ruta(s, "GET /settings/database", databaseSettingsPage);
  ruta(s, "POST /settings/database/check", databaseCheck);
  ruta(s, "POST /settings/database/backup", databaseBackup);
  ruta(s, "GET /settings/database/backups", databaseBackupList);
  ruta(s, "GET /settings/database/backup/status", databaseBackupStatus);
  ruta(s, "POST /settings/database/backup/run-all", databaseBackupRunAll);
  ruta(s, "POST /settings/database/restore", databaseRestore);
}

void startBackupScheduler(Server& s) {
  backup::BackupScheduler::Options o;
  o.Now = [&s] { return ahora(s); };  // the loop is stopped before the server goes
  const auto contenido = contenidoDe(s);
  o.Subidas = contenido.subidas;
  o.Parar = contenido.parar;
  auto sched = std::make_shared<backup::BackupScheduler>(s.config, s.db, std::move(o));
  sched->start();  // logs either way; no thread when backups are off
  if (!s.config.BackupEnabled || !s.db) return;
  // The server's loop owns the scheduler: when Close asks it to stop, the
  // scheduler's own thread is stopped and joined here.
  startLoop(s, [sched](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    (void)cv.wait(lk, st, [] { return false; });
    sched->stop();
  });
}

}  // namespace kovra::web

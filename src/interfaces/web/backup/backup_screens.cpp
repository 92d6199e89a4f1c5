// A dump is either written whole or not at all: the writer deletes a
// partial file on any failure, and a download name never leaves the dump
// folder.
#include "interfaces/web/backup/backup_screens.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "services/backup/volcado.h"
#include "lib/http/static.h"

namespace kovra::web {

using nlohmann::json;

void backupForm(Server& s, http::Request& r, http::Response& w) {
  json lista = json::array();
  for (const auto& b : backup::listarVolcados()) lista.push_back({{"Name", b.Name}, {"Size", b.Size}, {"Date", b.Date}});
  render(s, w, r, "backup.html", json{{"Title", "Copia de Seguridad"}, {"Backups", lista}});
}

void backupRun(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string empresa = empresaDe(r);
  if (empresa.empty()) empresa = "default";
  auto hecho = backup::volcarSQL(*db, empresa, slugifyTenant(empresa), [&s] { return ahora(s); });
  if (!hecho) return responderError(w, hecho.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Backup generado"}, {"file", hecho->file}, {"path", hecho->path}});
}

void backupDownload(Server&, http::Request& r, http::Response& w) {
  const std::string nombre = r.pathValue("name");
  auto ruta = backup::rutaVolcado(nombre);
  if (!ruta) return responderError(w, ruta.error());
  w.setHeader("Content-Type", "application/sql; charset=utf-8");
  ponerDisposicion(w, nombre);
  http::DiskTree carpeta{std::string(backup::kCarpetaVolcados)};
  http::serveFile(r, w, carpeta, nombre);
}

void registerBackupRoutes(Server& s) {
  ruta(s, "GET /settings/backup", backupForm);
  ruta(s, "POST /settings/backup/run", backupRun);
  ruta(s, "GET /data/backup/{name}", backupDownload);
}

}  // namespace kovra::web

// The add-on panel: every loaded add-on with its state, last error,
// signature and grants; re-scan, restart, new ports for all, and the
// history of hook deliveries. Master users only (the "/module" prefix).
#include "interfaces/web/addons/addons.h"

#include <algorithm>

#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/addons/scaffold.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

json lista(const addons::Lista& l) { return l ? json(*l) : json(nullptr); }

json objetoAddon(const addons::Proc& p) {
  const auto& m = p.manifiesto;
  json o;
  o["id"] = m.id;
  o["name"] = m.name;
  o["version"] = m.version;
  o["description"] = m.description;
  o["author"] = m.author;
  o["routes"] = lista(m.routes);
  o["estado"] = p.estado;
  o["ultimo_error"] = p.ultimoError;
  o["db_read"] = lista(m.dbRead);
  json verbos = json::array();
  if (m.dbWrite)
    for (const auto& v : *m.dbWrite) verbos.push_back(v.verb);
  o["db_write"] = verbos;
  o["tables_own"] = lista(m.tablesOwn);
  if (m.perms) {
    json ps = json::array();
    for (const auto& pe : *m.perms) ps.push_back({{"code", pe.code}, {"label", pe.label}});
    o["perms"] = ps;
  } else {
    o["perms"] = nullptr;
  }
  o["lectura_aviso"] = p.lecturaAviso;
  o["aislamiento"] = p.aislamiento;
  o["salida"] = p.ultimaSalida;
  o["firma"] = p.firma;
  o["hooks_out"] = lista(m.hooksOut);
  o["hooks_in"] = lista(m.hooksIn);
  const bool lee = m.dbRead && !m.dbRead->empty();
  o["concedido"] = {{"db_read", lee && p.lecturaOK},
                    {"db_write", m.dbWrite && !m.dbWrite->empty()},
                    {"tables", m.tablesOwn && !m.tablesOwn->empty()},
                    {"hooks", (m.hooksOut && !m.hooksOut->empty()) || (m.hooksIn && !m.hooksIn->empty())},
                    {"firma", p.firma == "verificada"}};
  return o;
}

std::shared_ptr<addons::Host> hostDe(Server& s) { return s.addons ? s.addons->host : nullptr; }

void responder(Server& s, http::Response& w, std::string msg) {
  writeJSON(w, json{{"status", 1}, {"msg", std::move(msg)}, {"estado", addonsEstado(s)}});
}

void addonPanel(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "module_addons.html", json{{"Title", "Addons externos"}});
}

void addonPanelData(Server& s, http::Request&, http::Response& w) { writeJSON(w, addonsEstado(s)); }

void addonPanelReescanear(Server& s, http::Request&, http::Response& w) {
  auto h = hostDe(s);
  if (!h) return jsonError(w, "No hay carpeta de addons en este arranque. Créela junto al binario y reinicie el ERP.", 404);
  h->reescanear();
  invalidarCacheMenu();
  responder(s, w, "Addons re-escaneados. Los nuevos se sirven en /mod/<id>/ sin reiniciar el ERP.");
}

void addonPanelReiniciar(Server& s, http::Request& r, http::Response& w) {
  auto h = hostDe(s);
  if (!h) return jsonError(w, "No hay carpeta de addons en este arranque.", 404);
  const std::string id = r.pathValue("id");
  auto p = h->buscar(id);
  if (!p) return jsonError(w, "No hay un addon con id " + id + " cargado en este arranque (re-escanea para verlo).", 404);
  if (!h->activoEnBD(id))
    return jsonError(w, "El módulo está apagado. Enciéndalo en Configuración → Módulos antes de reiniciarlo.", 409);
  h->relanzar(p);
  responder(s, w, "Addon relanzado.");
}

void addonPanelPuertos(Server& s, http::Request&, http::Response& w) {
  auto h = hostDe(s);
  if (!h) return jsonError(w, "No hay carpeta de addons en este arranque.", 404);
  int n = 0;
  for (const auto& p : h->todos()) {
    if (!h->activoEnBD(p->manifiesto.id)) {
      h->detener(p);
      continue;
    }
    h->relanzar(p);
    ++n;
  }
  responder(s, w,
            fmt::format("Puertos reasignados: {} addon(es) relanzado(s) en un puerto loopback nuevo; los apagados no se "
                        "tocan.",
                        n));
}

// The generator: writes the new add-on's folder, builds it when the server
// has Go, and rescans so that it is registered, launched and served at once.
// A failed build is no failure of the request: the files stay, the answer
// says how to build them by hand.
void addonPanelScaffold(Server& s, http::Request& r, http::Response& w) {
  // The add-on host must exist.
  auto h = hostDe(s);
  if (!h) return jsonError(w, "No hay carpeta de addons en este arranque. Créela junto al binario y reinicie el ERP.", 404);
  // Read the form.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error().withText("No se pudo leer el formulario: " + st.error().message()), 400);
  // The scaffold's fields.
  addons::ScaffoldEntrada e;
  e.id = r.formValue("id");
  e.nombre = r.formValue("nombre");
  e.version = r.formValue("version");
  e.descripcion = r.formValue("descripcion");
  e.autor = r.formValue("autor");
  e.ruta = r.formValue("ruta");
  e.menu_label = r.formValue("menu_label");
  e.icono = r.formValue("icono");
  e.permiso = r.formValue("permiso");
  e.tabla = r.formValue("tabla");
  e.db_read = addons::addonScaffoldLista(r.formValue("db_read"));
  std::string hooks;
  for (const auto& v : r.form().all("hooks_out")) hooks += (hooks.empty() ? "" : ",") + v;
  e.hooks_out = addons::addonScaffoldLista(hooks);
  auto res = addons::addonScaffoldCrear(h->directorio(), std::move(e));
  if (!res) return jsonErrorDe(w, res.error(), 400);
  std::tie(res->Compilado, res->Compilacion) = addons::addonScaffoldCompilar(h->directorio(), res->ID);
  // The rescan reports its problems as notices, never as a failure.
  h->reescanear();
  invalidarCacheMenu();
  // Served only when the rescan took it: an add-on the scan refuses
  // (unsigned while a public key is installed, a bad schema…) is said to be
  // left out, with the scan's own reasons.
  std::string msg = "Addon " + res->ID + " creado.";
  if (!res->Compilado) {
    msg += " Los archivos quedaron listos; revise la compilación antes de abrirlo.";
  } else if (h->buscar(res->ID)) {
    msg += " Compilado y re-escaneado: se sirve en /mod/" + res->ID + ".";
  } else {
    std::string motivos;
    for (const auto& a : h->avisos())
      if (a.find(res->ID) != std::string::npos) motivos += (motivos.empty() ? "" : "; ") + a;
    msg += " Compilado, pero el re-escaneo no lo cargó y no se sirve: " +
           (motivos.empty() ? std::string("revise los avisos del panel de addons") : motivos) + ".";
  }
  // Answer with what was made.
  json resultado{{"id", res->ID},
                 {"dir", res->Dir},
                 {"archivos", res->Archivos},
                 {"compilado", res->Compilado},
                 {"compilacion", res->Compilacion}};
  if (!res->Aviso.empty()) resultado["aviso"] = res->Aviso;
  writeJSON(w, json{{"status", 1}, {"msg", msg}, {"resultado", resultado}, {"estado", addonsEstado(s)}});
}

}  // namespace

json addonsEstado(Server& s) {
  json doc;
  doc["fase"] = 3;
  doc["core"] = std::string(addons::kVersionNucleo);
  auto h = hostDe(s);
  if (!h) {
    doc["addons"] = json::array();
    doc["avisos"] = json::array();
    doc["directorio"] = "addons";
    return doc;
  }
  json lst = json::array();
  for (const auto& p : h->todos()) lst.push_back(objetoAddon(h->copia(p)));  // todos() is ordered by id
  doc["addons"] = lst;
  doc["avisos"] = h->avisos();
  doc["directorio"] = h->directorio();
  doc["firma_publica"] = h->tieneClave();
  doc["unsigned_mode"] = h->tieneClave() && h->modoSinFirma();
  doc["historia_hooks"] = h->historiaHooks(30);
  return doc;
}

void registerAddonAdminRoutes(Server& s) {
  ruta(s, "GET /module/addons", addonPanel);
  ruta(s, "GET /module/addons/data", addonPanelData);
  ruta(s, "POST /module/addons/rescan", addonPanelReescanear);
  ruta(s, "POST /module/addons/{id}/restart", addonPanelReiniciar);
  ruta(s, "POST /module/addons/puertos", addonPanelPuertos);
  ruta(s, "POST /module/addons/scaffold", addonPanelScaffold);
}

}  // namespace kovra::web

// The module registry: the table `modules` and its screen. Core rows come
// with the system and are never switched, edited or deleted here; add-on
// rows are. Every change empties the menu cache, so the next page shows the
// menu as the tables now stand, and a switch starts or stops the add-on's
// process at once.
#include "interfaces/web/addons/addons.h"

#include <tuple>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/utf8.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

struct NucleoFila {
  const char* id;
  const char* nombre;
  const char* descripcion;
};
constexpr NucleoFila kNucleo[] = {
    {"core_ventas", "Ventas", "Facturación, clientes, cotizaciones"},
    {"core_compras", "Compras", "Proveedores, órdenes de compra, servicios"},
    {"core_inventario", "Inventario", "Productos, kardex, ajustes"},
    {"core_cxc", "Cuentas por Cobrar", "Cartera, cobros, créditos"},
    {"core_cxp", "Cuentas por Pagar", "Pagos a proveedores, obligaciones"},
    {"core_contabilidad", "Contabilidad", "Asientos, plan de cuentas, libros"},
    {"core_rrhh", "Recursos Humanos", "Empleados, nómina, RRHH"},
    {"core_bancos", "Bancos", "Cuentas bancarias, conciliación"},
    {"core_reportes", "Reportes", "Reportes, consultas, auditoría"},
    {"core_configuracion", "Configuración", "Sistema, usuarios, roles, ajustes"},
};

// A menu entry of a request: texts must be texts, numbers whole numbers.
struct EntradaMenu {
  std::optional<std::int64_t> parent;
  std::string label, url, icon;
  std::int64_t orden = 0;
};

bool textoDe(const json& o, const char* k, std::string& out) {
  auto it = o.find(k);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool enteroDe(const json& v, std::int64_t& out) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool menusDe(const json& o, std::vector<EntradaMenu>& out) {
  auto it = o.find("menus");
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& e : *it) {
    if (!e.is_object()) return false;
    EntradaMenu m;
    if (!textoDe(e, "label", m.label) || !textoDe(e, "url", m.url) || !textoDe(e, "icon", m.icon)) return false;
    if (auto p = e.find("parent_id"); p != e.end() && !p->is_null()) {
      std::int64_t n = 0;
      if (!enteroDe(*p, n)) return false;
      m.parent = n;
    }
    if (auto p = e.find("sort_order"); p != e.end() && !p->is_null() && !enteroDe(*p, m.orden)) return false;
    out.push_back(std::move(m));
  }
  return true;
}

// The column sizes of `modules` and `menu`: a longer text is refused, never
// cut or stored past what the column declares.
std::string largoExcedido(std::initializer_list<std::tuple<const char*, const std::string*, std::size_t>> campos,
                          const std::vector<EntradaMenu>& menus) {
  for (const auto& [nombre, valor, max] : campos)
    if (contarCaracteres(*valor) > max) return fmt::format("El campo {} supera los {} caracteres.", nombre, max);
  for (const auto& m : menus) {
    if (contarCaracteres(m.label) > 128) return "La etiqueta de un menú supera los 128 caracteres.";
    if (contarCaracteres(m.url) > 255) return "La URL de un menú supera los 255 caracteres.";
    if (contarCaracteres(m.icon) > 80) return "El icono de un menú supera los 80 caracteres.";
  }
  return {};
}

Status insertarMenus(db::Tx& tx, std::string_view id, const std::vector<EntradaMenu>& menus) {
  for (const auto& m : menus) {
    auto r = tx.exec(
        "INSERT INTO menu (parent_id, label, url, module_id, is_core, icon, sort_order) VALUES (?, ?, ?, ?, 0, ?, ?)",
        {m.parent, m.label, m.url, id, m.icon, m.orden});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// is_core of a module: nullopt when there is no such row.
std::optional<bool> esNucleo(const db::DB& db, std::string_view id) {
  if (!db) return std::nullopt;
  auto v = db->scalar("SELECT is_core FROM modules WHERE id = ?", {id});
  if (!v || !*v || (*v)->isNull()) return std::nullopt;
  return (*v)->integer() == 1;
}

void moduleList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "module_list.html", json{{"Title", "Módulos del Sistema"}});
}

void moduleListData(Server& s, http::Request& r, http::Response& w) {
  json data = json::array();
  db::DB db = dbFor(s, r);
  if (!db) return writeJSON(w, json{{"data", data}});
  auto st = db->forEach(
      "SELECT m.id, m.name, m.version, m.description, m.is_core, m.is_active, m.path, m.author, m.license_type, "
      "m.created_at, m.updated_at, COUNT(mn.id) AS menu_count FROM modules m "
      "LEFT JOIN menu mn ON mn.module_id = m.id GROUP BY m.id ORDER BY m.is_core DESC, m.name",
      {}, [&](const db::Row& f) {
        // A row without its dates cannot be shown.
        if (f["created_at"].isNull() || f["updated_at"].isNull()) return true;
        json o;
        o["id"] = f["id"].text();
        o["name"] = f["name"].text();
        o["version"] = f["version"].text();
        o["description"] = f["description"].text();
        o["is_core"] = f["is_core"].integer() != 0;
        o["is_active"] = f["is_active"].integer() != 0;
        o["path"] = f["path"].text();
        o["author"] = f["author"].text();
        o["license_type"] = f["license_type"].text();
        o["created_at"] = f["created_at"].text();
        o["updated_at"] = f["updated_at"].text();
        o["menu_count"] = f["menu_count"].integer();
        data.push_back(std::move(o));
        return true;
      });
  if (!st) return jsonErrorDe(w, st.error(), 500);
  writeJSON(w, json{{"data", data}});
}

void moduleRegister(Server& s, http::Request& r, http::Response& w) {
  // 1. Read the posted module.
  auto body = jsonDecode(r);
  std::string id, nombre, version, descripcion, path, autor, licencia;
  std::vector<EntradaMenu> menus;
  if (!body || !body->is_object() || !textoDe(*body, "id", id) || !textoDe(*body, "name", nombre) ||
      !textoDe(*body, "version", version) || !textoDe(*body, "description", descripcion) ||
      !textoDe(*body, "path", path) || !textoDe(*body, "author", autor) ||
      !textoDe(*body, "license_type", licencia) || !menusDe(*body, menus))
    return jsonError(w, "Datos inválidos", 400);
  // 2. Id and name required, every field bounded.
  if (id.empty() || nombre.empty()) return jsonError(w, "ID y nombre son obligatorios", 400);
  if (auto e = largoExcedido({{"id", &id, 64}, {"name", &nombre, 100}, {"version", &version, 20},
                              {"description", &descripcion, 255}, {"path", &path, 255}, {"author", &autor, 100},
                              {"license_type", &licencia, 50}},
                             menus);
      !e.empty())
    return jsonError(w, e, 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 3. Refuse an id already registered.
  auto n = db->scalar("SELECT COUNT(*) FROM modules WHERE id = ?", {id});
  if (!n) return jsonErrorDe(w, n.error(), 500);
  if (*n && (*n)->integer() > 0) return jsonError(w, "El módulo ya existe", 409);
  // 4-7. One transaction: nothing is kept when a step fails.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  auto ins = tx->exec(
      "INSERT INTO modules (id, name, version, description, path, author, license_type, is_core, is_active) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1)",
      {id, nombre, version, descripcion, path, autor, licencia});
  if (!ins) {
    if (db::esViolacionUnica(ins.error())) return jsonError(w, "El módulo ya existe", 409);
    return jsonErrorDe(w, ins.error().withText("Error registrando módulo: " + ins.error().message()));
  }
  if (auto st = insertarMenus(*tx, id, menus); !st)
    return jsonErrorDe(w, st.error().withText("Error registrando menú: " + st.error().message()));
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error(), 500);
  invalidarCacheMenu();
  // 8. Answer with the registered module.
  json out;
  out["status"] = 1;
  out["msg"] = "Módulo registrado correctamente";
  out["module"] = id;
  out["menus"] = menus.size();
  writeJSON(w, out);
}

void moduleToggle(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  db::DB db = dbFor(s, r);
  auto core = esNucleo(db, id);
  if (!core) return jsonError(w, "Módulo no encontrado", 404);
  if (*core) return jsonError(w, "Los módulos core no pueden desactivarse", 403);
  if (auto u = db->exec("UPDATE modules SET is_active = NOT is_active WHERE id = ?", {id}); !u)
    return jsonErrorDe(w, u.error(), 500);
  invalidarCacheMenu();
  if (s.addons && s.addons->host) s.addons->host->sincronizarProceso(id);
  writeJSON(w, json{{"status", 1}, {"msg", "Módulo actualizado"}});
}

void moduleUpdate(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  db::DB db = dbFor(s, r);
  auto core = esNucleo(db, id);
  if (!core) return jsonError(w, "Módulo no encontrado", 404);
  if (*core) return jsonError(w, "Los módulos core no pueden editarse", 403);
  auto body = jsonDecode(r);
  std::string nombre, descripcion, version;
  std::vector<EntradaMenu> menus;
  if (!body || !body->is_object() || !textoDe(*body, "name", nombre) || !textoDe(*body, "description", descripcion) ||
      !textoDe(*body, "version", version) || !menusDe(*body, menus))
    return jsonError(w, "Datos inválidos", 400);
  if (auto e = largoExcedido({{"name", &nombre, 100}, {"version", &version, 20}, {"description", &descripcion, 255}},
                             menus);
      !e.empty())
    return jsonError(w, e, 400);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  if (auto u = tx->exec("UPDATE modules SET name = ?, description = ?, version = ? WHERE id = ?",
                        {nombre, descripcion, version, id});
      !u)
    return jsonErrorDe(w, u.error(), 500);
  if (!menus.empty()) {
    (void)tx->exec("DELETE FROM menu WHERE module_id = ? AND is_core = 0", {id});
    if (auto st = insertarMenus(*tx, id, menus); !st)
      return jsonErrorDe(w, st.error().withText("Error registrando menú: " + st.error().message()));
  }
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error(), 500);
  invalidarCacheMenu();
  writeJSON(w, json{{"status", 1}, {"msg", "Módulo actualizado"}});
}

void moduleDelete(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  db::DB db = dbFor(s, r);
  auto core = esNucleo(db, id);
  if (!core) return jsonError(w, "Módulo no encontrado", 404);
  if (*core) return jsonError(w, "Los módulos core no pueden eliminarse", 403);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  if (auto d = tx->exec("DELETE FROM menu WHERE module_id = ?", {id}); !d) return jsonErrorDe(w, d.error(), 500);
  if (auto d = tx->exec("DELETE FROM modules WHERE id = ?", {id}); !d) return jsonErrorDe(w, d.error(), 500);
  if (auto st = tx->commit(); !st) return jsonErrorDe(w, st.error(), 500);
  invalidarCacheMenu();
  writeJSON(w, json{{"status", 1}, {"msg", "Módulo eliminado"}});
}

}  // namespace

void registerModuleRoutes(Server& s) {
  ruta(s, "GET /module/list", moduleList);
  ruta(s, "GET /module/list/data", moduleListData);
  ruta(s, "POST /module/register", moduleRegister);
  ruta(s, "PUT /module/{id}", moduleUpdate);
  ruta(s, "POST /module/{id}/toggle", moduleToggle);
  ruta(s, "DELETE /module/{id}", moduleDelete);
  registerAddonAdminRoutes(s);
  registerModuleCore(s);
}

void registerModuleCore(Server& s) {
  auto db = controlStore(s);
  if (!db || !*db) return;
  for (const auto& f : kNucleo)
    (void)(*db)->exec(
        "INSERT OR IGNORE INTO modules (id, name, version, description, is_core, is_active) VALUES (?, ?, '1.0', ?, 1, 1)",
        {f.id, f.nombre, f.descripcion});
}

}  // namespace kovra::web

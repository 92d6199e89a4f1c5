// API permissions: an API call is allowed exactly when the caller's role
// would allow the same thing in the pages. Every endpoint is described once
// (method, pattern, module and action, the directories that also grant it,
// its manual text); the handler's check and the manual's list use the same
// rule, so every endpoint the manual shows is callable and every one it
// hides would be refused.
#include "interfaces/web/api/api.h"
#include "interfaces/web/api/interno.h"

#include <fmt/format.h>

#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

using D = std::vector<std::string>;

const std::vector<apiEndpoint> kFijos = {
    {"GET", "/api/v1/auth/verify", 0, "read", {}, "Identidad", "Quién es esta clave y hasta cuándo vale."},
    {"GET", "/api/v1/productos", 3, "read", D{"manage_product", "create_product"}, "Productos", "Lista del catálogo con precios y stock."},
    {"GET", "/api/v1/productos/{id}", 3, "read", D{"manage_product", "create_product"}, "Productos", "Un producto por código."},
    {"POST", "/api/v1/productos", 3, "create", D{"create_product", "manage_product"}, "Productos", "Crea un producto."},
    {"PUT", "/api/v1/productos/{id}", 3, "update", D{"manage_product"}, "Productos", "Actualiza un producto."},
    {"DELETE", "/api/v1/productos/{id}", 3, "delete", D{"manage_product"}, "Productos",
     "Elimina un producto sin movimiento (si tiene facturas o compras, se rechaza)."},
    {"GET", "/api/v1/clientes", 2, "read", D{"manage_customer"}, "Clientes", "Lista de clientes."},
    {"GET", "/api/v1/clientes/{id}", 2, "read", D{"manage_customer"}, "Clientes", "Un cliente por id."},
    {"POST", "/api/v1/clientes", 2, "create", D{"add_customer"}, "Clientes", "Crea un cliente (con su cuenta contable)."},
    {"PUT", "/api/v1/clientes/{id}", 2, "update", D{"manage_customer"}, "Clientes", "Actualiza un cliente."},
    {"DELETE", "/api/v1/clientes/{id}", 2, "delete", D{"manage_customer"}, "Clientes",
     "Elimina un cliente sin documentos (si tiene facturas o cobros, se rechaza)."},
    {"GET", "/api/v1/proveedores", 4, "read", D{"add_supplier", "manage_supplier"}, "Proveedores", "Lista de proveedores."},
    {"GET", "/api/v1/proveedores/{id}", 4, "read", D{"add_supplier", "manage_supplier"}, "Proveedores", "Un proveedor por id."},
    {"POST", "/api/v1/proveedores", 4, "create", D{"add_supplier"}, "Proveedores",
     "Crea un proveedor (con su cuenta contable)."},
    {"PUT", "/api/v1/proveedores/{id}", 4, "update", D{"manage_supplier"}, "Proveedores", "Actualiza un proveedor."},
    {"DELETE", "/api/v1/proveedores/{id}", 4, "delete", D{"manage_supplier"}, "Proveedores",
     "Elimina un proveedor sin documentos (si tiene compras, se rechaza)."},
    {"GET", "/api/v1/almacenes", 6, "read", D{"stock_report", "adjustment"}, "Almacenes", "Lista de almacenes y su tipo."},
    {"POST", "/api/v1/almacenes", 6, "create", D{"stock_report", "adjustment"}, "Almacenes", "Crea un almacén."},
    {"PUT", "/api/v1/almacenes/{id}", 6, "update", D{"stock_report", "adjustment"}, "Almacenes", "Actualiza un almacén."},
    {"DELETE", "/api/v1/almacenes/{id}", 6, "delete", D{"stock_report", "adjustment"}, "Almacenes",
     "Elimina un almacén sin movimientos."},
    {"GET", "/api/v1/stock", 6, "read", D{"stock_report", "adjustment", "inventory"}, "Inventario", "Existencias por producto y almacén."},
    {"GET", "/api/v1/facturas", 1, "read", D{"manage_invoice"}, "Facturación",
     "Lista de facturas con totales y estado fiscal."},
    {"GET", "/api/v1/facturas/{id}", 1, "read", D{"manage_invoice"}, "Facturación", "Una factura con sus renglones."},
    {"POST", "/api/v1/facturas", 1, "create", D{"new_invoice", "manage_invoice"}, "Facturación",
     "Emite una factura con el mismo proceso del panel (series, IVA, asientos y stock)."},
    {"GET", "/api/v1/ajustes", 6, "read", D{"adjustment"}, "Inventario", "Ajustes de inventario registrados."},
    {"POST", "/api/v1/inventario/ajustes", 6, "create", D{"adjustment"}, "Inventario",
     "Registra un ajuste de entrada o salida con el mismo proceso del panel."},
    {"GET", "/api/v1/movimientos", 6, "read", D{"stock_report", "adjustment", "inventory"}, "Inventario",
     "Movimientos de stock (compras, ventas, ajustes, transferencias)."},
};

bool esAdmin(std::string_view nivel) { return nivel == "master" || nivel == "admin"; }

// Whether the role allows it, without writing anything (steps 1-4 of the
// endpoint check); `soloLectura` tells a refusal of an employee's write.
bool permitido(const std::vector<db::DB>& roles, const apiIdentidad& id, int modulo, std::string_view accion,
               const std::vector<std::string>& dirs, bool& soloLectura) {
  soloLectura = false;
  if (esAdmin(id.Level)) return true;
  if (accion != "read" && id.Level == "employee") {
    soloLectura = true;
    return false;
  }
  // No module grants anything as a whole: the screens' directories decide.
  (void)modulo;
  for (const auto& d : dirs)
    if (permisoDirectorio(roles, id, d, accion)) return true;
  return false;
}

}  // namespace

const std::vector<apiEndpoint>& apiEndpointsFijos() { return kFijos; }

std::vector<std::string> apiDirectoriosDeRuta(std::string ruta, const std::vector<std::string>& porDefecto) {
  if (auto k = ruta.find("{id}"); k != std::string::npos) ruta.replace(k, 4, "1");
  if (const auto* d = directoriosDeRuta(ruta)) return *d;
  return porDefecto;
}

// The fixed endpoints, then each generic resource's list, save and delete.
std::vector<apiEndpoint> apiEndpointsTodos() {
  std::vector<apiEndpoint> out = kFijos;
  for (const auto& x : apiRecursos()) {
    const std::string base = "/api/v1/" + x.Nombre;
    if (!x.ListaRuta.empty())
      out.push_back({"GET", base, x.Modulo, "read", apiDirectoriosDeRuta(x.ListaRuta, x.Directorios), x.Seccion,
                     x.Descripcion});
    if (!x.GuardarRuta.empty())
      out.push_back({"POST", base, x.Modulo, "create", apiDirectoriosDeRuta(x.GuardarRuta, x.Directorios), x.Seccion,
                     x.Descripcion});
    if (!x.EliminarRuta.empty())
      out.push_back({"DELETE", base + "/{id}", x.Modulo, "delete", apiDirectoriosDeRuta(x.EliminarRuta, x.Directorios),
                     x.Seccion, x.Descripcion});
  }
  return out;
}

bool permisoDirectorio(const std::vector<db::DB>& roles, const apiIdentidad& id, std::string_view directorio,
                       std::string_view accion) {
  // 1. Administrators may do anything; employees only read.
  if (esAdmin(id.Level)) return true;
  if (id.Level == "employee" && accion != "read") return false;
  // 2. The column comes from this fixed list, never from the input.
  std::string_view col;
  if (accion == "create") col = "`create`";
  else if (accion == "read") col = "`read`";
  else if (accion == "update") col = "`update`";
  else if (accion == "delete") col = "`delete`";
  else return false;
  // 3. The role's right for the screen.
  const std::string sql = fmt::format(
      "SELECT rp.{} FROM sec_userrole ur JOIN role_permission rp ON rp.role_id = ur.roleid "
      "JOIN sub_module sm ON sm.id = rp.fk_module_id WHERE ur.user_id = ? AND sm.directory = ? LIMIT 1",
      col);
  for (const auto& db : roles) {
    if (!db) continue;
    auto v = db->scalar(sql, {id.UserID, directorio});
    if (v && *v && !(*v)->isNull() && (*v)->integer() == 1) return true;
  }
  return false;
}

bool apiAutorizado(Server& s, http::Response& w, const http::Request& r, const apiIdentidad& id, int modulo,
                   std::string_view accion, const std::vector<std::string>& directorios) {
  bool soloLectura = false;
  if (permitido(roleDBs(s, r), id, modulo, accion, directorios, soloLectura)) return true;
  // The page's own texts: a role refused is told the same at both doors.
  if (soloLectura) jsonError(w, textoSoloLectura(accion), 403);
  else jsonError(w, textoSinPermiso(directorios, accion), 403);
  return false;
}

bool apiExigir(Server& s, http::Response& w, const http::Request& r, const apiEndpoint& e) {
  auto id = apiIdentidadDe(r);
  if (!id) {
    jsonError(w, "API: falta la clave", 401);
    return false;
  }
  return apiAutorizado(s, w, r, *id, e.Modulo, e.Accion, e.Directorios);
}

std::vector<apiEndpoint> apiEndpointsVisibles(const std::vector<db::DB>& roles, const apiIdentidad& id) {
  std::vector<apiEndpoint> out;
  for (auto& e : apiEndpointsTodos()) {
    bool soloLectura = false;
    if (e.Modulo == 0 || permitido(roles, id, e.Modulo, e.Accion, e.Directorios, soloLectura)) out.push_back(e);
  }
  return out;
}

std::string apiIdPath(const http::Request& r) {
  if (auto id = r.pathValue("id"); !id.empty()) return id;
  std::string_view p = r.path();
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  auto k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

}  // namespace kovra::web

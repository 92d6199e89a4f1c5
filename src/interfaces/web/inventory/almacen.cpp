// Warehouses and item destinations. Every warehouse has a kind: sales
// warehouses hold goods for sale, consumption warehouses hold supplies; a
// line's item type decides which kind it may enter. The rules never fail:
// with no active warehouse the forms and checks fall back to the built-in
// pair WH-MAIN / WH-CONSUMO.
#include "interfaces/web/inventory/inventory.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/comun.h"
#include "lib/core/text.h"

namespace kovra::web {

std::string normalizarTipoAlmacen(std::string_view kind) {
  return lowerAscii(trim(kind)) == "consumo" ? "consumo" : "venta";
}
std::string etiquetaTipoAlmacen(std::string_view kind) {
  return normalizarTipoAlmacen(kind) == "consumo" ? "consumo interno" : "venta";
}
std::string tipoAlmacenDeItem(std::string_view itemType) {
  const std::string t = normalizarTipoItem(itemType);
  if (t == "servicio") return "";
  return t;
}
std::string almacenPorDefectoPara(std::string_view kind) { return kind == "consumo" ? "WH-CONSUMO" : "WH-MAIN"; }

namespace {

// The built-in pair a company without active warehouses works with.
std::vector<Almacen> almacenesIncorporados() {
  return {{0, "WH-MAIN", "Almacén Principal", "venta", true, true},
          {0, "WH-CONSUMO", "Consumo interno", "consumo", false, true}};
}

}  // namespace

std::vector<Almacen> almacenesDe(db::Executor& q) {
  std::vector<Almacen> out;
  // 1, 2: an older table without the kind column is read as all "venta".
  auto rows = q.query(
      "SELECT id, code, name, IFNULL(kind,'venta') AS kind, IFNULL(is_default,0) AS is_default, "
      "IFNULL(is_active,1) AS is_active FROM warehouse WHERE is_active = 1 OR is_active IS NULL "
      "ORDER BY IFNULL(is_default,0) DESC, name ASC");
  if (!rows)
    rows = q.query(
        "SELECT id, code, name, 'venta' AS kind, IFNULL(is_default,0) AS is_default, IFNULL(is_active,1) AS "
        "is_active FROM warehouse WHERE is_active = 1 OR is_active IS NULL ORDER BY IFNULL(is_default,0) DESC, "
        "name ASC");
  // 3. The stored warehouses.
  if (rows)
    for (const auto& row : *rows)
      out.push_back({row["id"].integer(), row["code"].text(), row["name"].text(),
                     normalizarTipoAlmacen(row["kind"].text()), row["is_default"].integer() == 1,
                     row["is_active"].integer() == 1});
  // 4. The built-in ones when none is stored.
  return out.empty() ? almacenesIncorporados() : out;
}

std::vector<Almacen> almacenesPorTipo(const std::vector<Almacen>& almacenes, std::string_view kind) {
  std::vector<Almacen> out;
  for (const auto& a : almacenes)
    if (a.Kind == kind) out.push_back(a);
  return out;
}

std::string almacenPorDefecto(const std::vector<Almacen>& almacenes, std::string_view kind) {
  const Almacen* primero = nullptr;
  for (const auto& a : almacenes) {
    if (a.Kind != kind) continue;
    if (a.IsDefault) return a.Code;
    if (primero == nullptr) primero = &a;
  }
  if (primero != nullptr) return primero->Code;
  return almacenPorDefectoPara(kind);
}

Status almacenValidoPara(const std::vector<Almacen>& almacenes, std::string_view code, std::string_view itemType) {
  const std::string c = trim(code);
  if (c.empty()) return fail(fmt::format("falta el almacén para un renglón de tipo {}", etiquetaTipoItem(itemType)));
  for (const auto& a : almacenes) {
    if (a.Code != c) continue;
    if (a.Kind == itemType) return {};
    return fail(fmt::format("el almacén {} es de {} y el renglón es de {}: elija uno de {}", c,
                            etiquetaTipoAlmacen(a.Kind), etiquetaTipoItem(itemType), etiquetaTipoAlmacen(itemType)));
  }
  return fail(fmt::format("el almacén {} no existe o está inactivo", c));
}

nlohmann::json almacenesParaFormulario(const std::vector<Almacen>& almacenes) {
  nlohmann::json venta = nlohmann::json::array(), consumo = nlohmann::json::array();
  for (const auto& a : almacenes) {
    nlohmann::json o{{"code", a.Code},
                     {"name", a.Name},
                     {"is_default", a.IsDefault},
                     {"kind_label", etiquetaTipoAlmacen(a.Kind)}};
    (a.Kind == "consumo" ? consumo : venta).push_back(std::move(o));
  }
  return nlohmann::json{{"AlmacenesVenta", venta},
                        {"AlmacenesConsumo", consumo},
                        {"AlmacenVentaDef", almacenPorDefecto(almacenes, "venta")},
                        {"AlmacenConsumoDef", almacenPorDefecto(almacenes, "consumo")}};
}

std::pair<destinoCompra, Status> destinoDeRenglonCompra(const CuentasDestino& roles, std::string_view itemType,
                                                        std::string_view warehouse, std::int64_t cuentaRenglon) {
  destinoCompra d;
  d.TipoItem = normalizarTipoItem(itemType);
  d.MueveStock = itemMueveStock(d.TipoItem);
  const std::string wh = trim(warehouse);
  Status st;
  if (d.TipoItem == "consumo") {
    // Consumables go to the consumption warehouse.
    d.Cuenta = roles.SuppliesInventoryCode;
    d.Almacen = wh.empty() ? "WH-CONSUMO" : wh;
    if (d.Cuenta == 0)
      st = fail(fmt::format("no hay cuenta para {}: asígnela en Configuración → Cuentas por defecto (papel «{}»)",
                            "Consumo interno", "Inventario de suministros y consumibles"));
  } else if (d.TipoItem == "servicio") {
    // Services to their expense account.
    d.Cuenta = cuentaRenglon >= 1 ? cuentaRenglon : roles.ServiceExpenseCode;
    if (d.Cuenta == 0)
      st = fail(
          "no hay cuenta de gasto para el servicio: elíjala en el renglón o asígnela en Configuración → Cuentas por "
          "defecto (papel «Gasto por servicios recibidos»)");
  } else {
    // Goods to the main warehouse.
    d.Cuenta = roles.InventoryCode;
    d.Almacen = wh.empty() ? "WH-MAIN" : wh;
    if (d.Cuenta == 0)
      st = fail(fmt::format("no hay cuenta para {}: asígnela en Configuración → Cuentas por defecto (papel «{}»)",
                            "Producto de venta", "Inventario de mercancía para la venta"));
  }
  return {std::move(d), std::move(st)};
}

nlohmann::json cuentasDeGasto(db::Executor& q) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = q.query(
      "SELECT c.HeadCode AS code, c.HeadName AS name FROM acc_coa c WHERE c.HeadType = 'E' AND c.IsActive = 1 "
      "AND NOT EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = c.HeadCode) ORDER BY c.HeadName");
  if (!rows) return out;
  for (const auto& row : *rows) out.push_back({{"code", row["code"].integer()}, {"name", row["name"].text()}});
  return out;
}

std::string nombreCuenta(db::Executor& q, std::int64_t code) {
  auto v = q.scalar("SELECT HeadName FROM acc_coa WHERE HeadCode = ?", {code});
  if (!v || !*v) return "";
  return fmt::format("{} — {}", code, (*v)->text());
}

// --- screens ----------------------------------------------------------------------------

namespace {

void almacenList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "warehouse_list.html", nlohmann::json{{"Title", "Almacenes"}});
}

void almacenListData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT id, code, name, IFNULL(address,'') AS address, IFNULL(kind,'venta') AS kind, "
      "IFNULL(is_default,0) AS is_default, IFNULL(is_active,1) AS is_active FROM warehouse "
      "ORDER BY IFNULL(kind,'venta'), IFNULL(is_default,0) DESC, name");
  if (!rows)
    rows = db->query(
        "SELECT id, code, name, IFNULL(address,'') AS address, 'venta' AS kind, IFNULL(is_default,0) AS is_default, "
        "IFNULL(is_active,1) AS is_active FROM warehouse ORDER BY IFNULL(is_default,0) DESC, name");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows) {
    const std::string kind = normalizarTipoAlmacen(row["kind"].text());
    data.push_back({{"id", row["id"].integer()},
                    {"code", row["code"].text()},
                    {"name", row["name"].text()},
                    {"address", row["address"].text()},
                    {"kind", kind},
                    {"kind_label", etiquetaTipoAlmacen(kind)},
                    {"is_default", row["is_default"].integer() == 1},
                    {"is_active", row["is_active"].integer() == 1}});
  }
  writeJSON(w, nlohmann::json{{"data", data}});
}

void almacenForm(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data{{"Title", "Nuevo Almacén"}, {"Kind", "venta"}};
  const std::string id = r.pathValue("id");
  if (!id.empty()) {
    db::DB db = dbFor(s, r);
    std::optional<db::Row> row;
    if (db && inv::entero(id))
      if (auto q = db->queryRow(
              "SELECT id, code, name, IFNULL(address,'') AS address, IFNULL(kind,'venta') AS kind, "
              "IFNULL(is_default,0) AS is_default, IFNULL(is_active,1) AS is_active FROM warehouse WHERE id = ?",
              {*inv::entero(id)});
          q && *q)
        row = **q;
    if (!row) return http::plainError(w, "Almacén no encontrado", 404);
    const std::string kind = normalizarTipoAlmacen((*row)["kind"].text());
    data["Title"] = "Editar Almacén";
    data["A"] = {{"ID", (*row)["id"].integer()},        {"Code", (*row)["code"].text()},
                 {"Name", (*row)["name"].text()},       {"Address", (*row)["address"].text()},
                 {"Kind", kind},                        {"IsDefault", (*row)["is_default"].integer()},
                 {"IsActive", (*row)["is_active"].integer()}};
    data["Kind"] = kind;
  }
  render(s, w, r, "warehouse_form.html", std::move(data));
}

// Saves a warehouse:
//   1. code (upper case) and name are required;
//   2. the code holds no blank or slash;
//   3. kind, address, flags and id are read;
//   4. the code is not another warehouse's;
//   5. update or insert, and
//   6. a new default clears the other defaults of its kind, in the same
//      transaction;
//   7. reply.
void almacenSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1.
  const std::string code = upperAscii(trim(r.formValue("code")));
  const std::string name = trim(r.formValue("name"));
  const std::string address = trim(r.formValue("address"));
  if (!inv::utf8Valido(code) || !inv::utf8Valido(name) || !inv::utf8Valido(address))
    return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  if (code.empty() || name.empty()) return jsonError(w, "El código y el nombre son obligatorios", 400);
  // 2.
  if (code.find_first_of(" \t/\\") != std::string::npos)
    return jsonError(w, "El código no puede llevar espacios ni barras", 400);
  if (code.size() > 30 || name.size() > 100 || address.size() > 255)
    return jsonError(w, "El código (30), el nombre (100) o la dirección (255) superan su largo máximo", 400);
  // 3.
  const std::string kind = normalizarTipoAlmacen(r.formValue("kind"));
  const bool isDefault = r.formValue("is_default") == "1";
  const bool isActive = r.formValue("is_active") != "0";
  std::int64_t id = inv::entero(trim(r.formValue("id"))).value_or(0);

  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 4.
  auto otro = tx->scalar("SELECT id FROM warehouse WHERE code = ?", {code});
  if (!otro) return jsonErrorDe(w, otro.error());
  if (*otro && (*otro)->integer() != id) return jsonError(w, "Ya existe un almacén con ese código", 400);
  // 5.
  if (id != 0) {
    if (auto u = tx->exec("UPDATE warehouse SET code = ?, name = ?, address = ?, is_default = ?, is_active = ?, "
                          "kind = ? WHERE id = ?",
                          {code, name, address, isDefault, isActive, kind, id});
        !u)
      return jsonErrorDe(w, u.error());
  } else {
    auto ins = tx->exec(
        "INSERT INTO warehouse (code, name, address, is_default, is_active, kind, created_at) "
        "VALUES (?,?,?,?,?,?,NOW())",
        {code, name, address, isDefault, isActive, kind});
    if (!ins) return jsonErrorDe(w, ins.error());
    id = ins->lastInsertId;
  }
  // 6.
  if (isDefault)
    if (auto u = tx->exec("UPDATE warehouse SET is_default = 0 WHERE id <> ? AND IFNULL(kind,'venta') = ?", {id, kind});
        !u)
      return jsonErrorDe(w, u.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  // 7.
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Almacén guardado"},
                              {"id", id},
                              {"redirect", saveRedirect(r, "/warehouse/list")}});
}

// Deletes a warehouse: never a built-in code, one with movements, or the
// last active one of its kind.
void almacenDelete(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto id = inv::entero(r.pathValue("id"));
  // The warehouse.
  std::optional<db::Row> row;
  if (id)
    if (auto q = db->queryRow("SELECT code, IFNULL(kind,'venta') AS kind FROM warehouse WHERE id = ?", {*id}); q && *q)
      row = **q;
  if (!row) return jsonError(w, "Almacén no encontrado", 404);
  const std::string code = (*row)["code"].text();
  const std::string kind = normalizarTipoAlmacen((*row)["kind"].text());
  // The system's own are never deleted.
  if (code == "WH-MAIN" || code == "WH-CONSUMO")
    return jsonError(w, "Los almacenes principales del sistema no se eliminan: puede desactivarlos", 400);
  // Refuse one with movements.
  auto mov = db->scalar("SELECT COUNT(*) FROM stock_movement WHERE warehouse_id = ?", {code});
  if (!mov) return jsonErrorDe(w, mov.error());
  if (*mov && (*mov)->integer() > 0)
    return jsonError(w, "No se puede eliminar: el almacén tiene movimientos. Desactívelo para conservar el histórico",
                     400);
  // The last active one of its kind stays.
  auto activos = db->scalar(
      "SELECT COUNT(*) FROM warehouse WHERE (is_active = 1 OR is_active IS NULL) AND IFNULL(kind,'venta') = ?",
      {kind});
  if (!activos) return jsonErrorDe(w, activos.error());
  if (!*activos || (*activos)->integer() < 2)
    return jsonError(w, "No se puede eliminar el único almacén activo de su tipo", 400);
  if (auto d = db->exec("DELETE FROM warehouse WHERE id = ?", {*id}); !d) return jsonErrorDe(w, d.error());
  // Answer and go back to the list.
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Almacén eliminado"}, {"redirect", saveRedirect(r, "/warehouse/list")}});
}

}  // namespace

void registerAlmacenRoutes(Server& s) {
  ruta(s, "GET /warehouse/list", almacenList);
  ruta(s, "GET /warehouse/data", almacenListData);
  ruta(s, "GET /warehouse/new", almacenForm);
  ruta(s, "GET /warehouse/edit/{id}", almacenForm);
  ruta(s, "POST /warehouse/save", almacenSave);
  ruta(s, "POST /warehouse/delete/{id}", almacenDelete);
}

}  // namespace kovra::web

// Product categories (a tree kept by parent links, with a materialised path
// and level for branch queries) and units of measure. The tree shown is
// always rebuilt from the parent links; a save keeps path and level in step
// for the category and its whole branch, in one transaction.
#include "interfaces/web/inventory/productos.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/comun.h"
#include "lib/core/campo.h"
#include "lib/core/text.h"

namespace kovra::web {

std::vector<catNodo> construirArbol(std::vector<catNodo> nodos) {
  // 1. Index the nodes by id.
  std::map<std::int64_t, std::size_t> indice;
  for (std::size_t i = 0; i < nodos.size(); ++i) indice.emplace(nodos[i].ID, i);
  // 2. Cycle members: walk up from each node; an id seen twice closes a cycle.
  std::set<std::int64_t> ciclo;
  for (const auto& n : nodos) {
    std::vector<std::int64_t> camino;
    std::int64_t actual = n.ID;
    for (;;) {
      auto visto = std::find(camino.begin(), camino.end(), actual);
      if (visto != camino.end()) {
        ciclo.insert(visto, camino.end());
        break;
      }
      camino.push_back(actual);
      const std::int64_t padre = nodos[indice[actual]].Parent;
      if (padre == 0 || !indice.contains(padre)) break;
      actual = padre;
    }
  }
  // 3. Roots and children.
  std::vector<std::size_t> raices;
  std::map<std::int64_t, std::vector<std::size_t>> hijos;
  for (std::size_t i = 0; i < nodos.size(); ++i) {
    catNodo& n = nodos[i];
    if (n.Parent == 0 || !indice.contains(n.Parent) || ciclo.contains(n.ID)) {
      n.Parent = 0;
      raices.push_back(i);
    } else {
      hijos[n.Parent].push_back(i);
    }
  }
  // 4. Order by sort key and id.
  auto orden = [&](std::size_t a, std::size_t b) {
    if (nodos[a].Sort != nodos[b].Sort) return nodos[a].Sort < nodos[b].Sort;
    return nodos[a].ID < nodos[b].ID;
  };
  std::sort(raices.begin(), raices.end(), orden);
  for (auto& [_, lista] : hijos) std::sort(lista.begin(), lista.end(), orden);
  // 5. Pre-order, iteratively (a deep tree must not exhaust the stack).
  std::vector<catNodo> out;
  out.reserve(nodos.size());
  std::vector<std::pair<std::size_t, int>> pila;
  for (auto it = raices.rbegin(); it != raices.rend(); ++it) pila.push_back({*it, 0});
  while (!pila.empty()) {
    auto [i, depth] = pila.back();
    pila.pop_back();
    catNodo n = nodos[i];
    n.Depth = depth;
    out.push_back(n);
    auto h = hijos.find(n.ID);
    if (h == hijos.end()) continue;
    for (auto it = h->second.rbegin(); it != h->second.rend(); ++it) pila.push_back({*it, depth + 1});
  }
  return out;
}

Result<std::vector<catNodo>> categoriaArbol(Server& s, const http::Request& r) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error());
  auto rows = db->query(
      "SELECT c.category_id AS id, IFNULL(c.category_name,'') AS name, IFNULL(c.parent_id,0) AS parent, "
      "IFNULL(c.sort_order,0) AS sort, (SELECT COUNT(*) FROM product_information p WHERE p.category_id = "
      "CAST(c.category_id AS CHAR)) AS products FROM product_category c WHERE c.status = 1");
  if (!rows) return std::unexpected(rows.error());
  std::vector<catNodo> nodos;
  for (const auto& row : *rows)
    nodos.push_back({row["id"].integer(), row["name"].text(), row["parent"].integer(), row["sort"].integer(),
                     row["products"].integer(), 0});
  return construirArbol(std::move(nodos));
}

namespace {

void categoryList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "category_list.html", nlohmann::json{{"Title", "Categorías de Producto"}});
}

void categoryListData(Server& s, http::Request& r, http::Response& w) {
  auto arbol = categoriaArbol(s, r);
  if (!arbol) return jsonErrorDe(w, arbol.error());
  // Branch totals: from last to first, each node's total goes to its parent.
  std::map<std::int64_t, std::int64_t> rama;
  for (auto it = arbol->rbegin(); it != arbol->rend(); ++it) {
    rama[it->ID] += it->Products;
    if (it->Parent != 0) rama[it->Parent] += rama[it->ID];
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& n : *arbol)
    out.push_back({{"id", n.ID},
                   {"name", n.Name},
                   {"parent", n.Parent},
                   {"depth", n.Depth},
                   {"products", n.Products},
                   {"rama", rama[n.ID]}});
  writeJSON(w, out);
}

// Saves a category:
//   1. the name is required;
//   2. the parent is empty, "0" or a whole number;
//   3. the category's own id (0: new);
//   4. the parent exists, is active and is neither the category nor below it;
//   5. base path and level;
//   6. one transaction;
//   7. an edit moves the category's path and its whole branch;
//   8. a new category gets its path from its id;
//   9. commit.
void categorySave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1.
  const std::string name = trim(r.formValue("category_name"));
  if (!inv::utf8Valido(name)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (name.size() > 255) return jsonError(w, "El nombre supera los 255 caracteres", 400);
  // A name is one line of visible text.
  if (auto st = revisarTexto("category_name", name, 255); !st) return jsonErrorDe(w, st.error());
  // 2.
  const std::string parentTxt = trim(r.formValue("parent_id"));
  std::int64_t parent = 0;
  if (!parentTxt.empty() && parentTxt != "0") {
    auto p = inv::entero(parentTxt);
    if (!p) return jsonError(w, "La categoría padre no es válida", 400);
    parent = *p;
  }
  // 3.
  const std::string ownTxt = trim(r.formValue("category_id"));
  const std::int64_t own = inv::entero(ownTxt).value_or(0);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 4.
  std::string base = "/";
  std::int64_t level = 0;
  if (parent != 0) {
    if (own != 0 && parent == own) return jsonError(w, "Una categoría no puede ser hija de sí misma", 400);
    auto row = db->queryRow(
        "SELECT IFNULL(path,'') AS path, IFNULL(level,0) AS level FROM product_category WHERE category_id = ? AND "
        "status = 1",
        {parent});
    if (!row) return jsonErrorDe(w, row.error());
    if (!*row) return jsonError(w, "La categoría padre no existe", 400);
    if (own != 0) {
      std::int64_t actual = parent;
      for (int paso = 0; paso < 100 && actual != 0; ++paso) {
        if (actual == own) return jsonError(w, "No puede moverse bajo una subcategoría suya", 400);
        auto p = db->scalar("SELECT IFNULL(parent_id,0) FROM product_category WHERE category_id = ?", {actual});
        if (!p || !*p) break;
        actual = (*p)->integer();
      }
    }
    // 5.
    base = (**row)["path"].text();
    level = (**row)["level"].integer() + 1;
  }
  // 6.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (!ownTxt.empty()) {
    // 7.
    auto cur = tx->queryRow(
        "SELECT IFNULL(path,'') AS path, IFNULL(level,0) AS level FROM product_category WHERE category_id = ?",
        {own});
    if (!cur) return jsonErrorDe(w, cur.error());
    if (!*cur || own == 0) return jsonError(w, "Categoría no encontrada", 404);
    const std::string viejo = (**cur)["path"].text();
    const std::int64_t nivelViejo = (**cur)["level"].integer();
    const std::string nuevo = base + std::to_string(own) + "/";
    if (auto u = tx->exec("UPDATE product_category SET category_name = ?, parent_id = NULLIF(?, 0), path = ?, level = ? "
                          "WHERE category_id = ?",
                          {name, parent, nuevo, level, own});
        !u)
      return jsonErrorDe(w, u.error());
    if (!viejo.empty() && viejo != nuevo) {
      // The prefix is compared with SUBSTR, not LIKE: a path holds no
      // wildcard, but an exact comparison needs no escaping at all.
      if (auto u = tx->exec(
              "UPDATE product_category SET path = ? || SUBSTR(path, ?), level = level + ? "
              "WHERE category_id <> ? AND SUBSTR(path, 1, ?) = ?",
              {nuevo, static_cast<std::int64_t>(viejo.size()) + 1, level - nivelViejo, own,
               static_cast<std::int64_t>(viejo.size()), viejo});
          !u)
        return jsonErrorDe(w, u.error());
    }
  } else {
    // 8.
    auto ins = tx->exec("INSERT INTO product_category (category_name, status, parent_id) VALUES (?, 1, NULLIF(?, 0))",
                        {name, parent});
    if (!ins) return jsonErrorDe(w, ins.error());
    const std::int64_t id = ins->lastInsertId;
    if (auto u = tx->exec("UPDATE product_category SET path = ?, level = ? WHERE category_id = ?",
                          {base + std::to_string(id) + "/", level, id});
        !u)
      return jsonErrorDe(w, u.error());
  }
  // 9.
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Guardado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

void categoryDelete(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string id = r.pathValue("id");
  // Refuse one with subcategories.
  if (auto n = db->scalar("SELECT COUNT(*) FROM product_category WHERE parent_id = ?", {id});
      n && *n && (*n)->integer() > 0)
    return jsonError(w, "Tiene subcategorías: elimine primero las subcategorías", 400);
  std::string path;
  if (auto p = db->scalar("SELECT IFNULL(path,'') FROM product_category WHERE category_id = ?", {id}); p && *p)
    path = (*p)->text();
  Result<std::optional<db::Value>> n =
      path.empty()
          ? db->scalar("SELECT COUNT(*) FROM product_information WHERE category_id = ?", {id})
          : db->scalar("SELECT COUNT(*) FROM product_information WHERE category_id IN (SELECT CAST(category_id AS "
                       "CHAR) FROM product_category WHERE SUBSTR(path, 1, ?) = ?)",
                       {static_cast<std::int64_t>(path.size()), path});
  if (n && *n && (*n)->integer() > 0)
    return jsonError(w, "No se puede eliminar: hay productos en esta categoría o en sus subcategorías", 400);
  auto d = db->exec("DELETE FROM product_category WHERE category_id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  // Nothing deleted is no deletion to report.
  if (d->rowsAffected == 0) return jsonError(w, "Categoría no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

void categoryReorder(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1. The direction or the new parent.
  const std::string dir = r.formValue("dir");
  const std::string bajoDe = r.formValue("bajo_de");
  if (dir != "up" && dir != "down" && bajoDe.empty()) return jsonError(w, "Dirección o destino no válidos", 400);
  // 2. The category must exist.
  auto id = inv::entero(r.pathValue("id"));
  if (!id) return jsonError(w, "Categoría no encontrada", 404);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto padre = db->scalar("SELECT IFNULL(parent_id,0) FROM product_category WHERE category_id = ? AND status = 1",
                          {*id});
  if (!padre || !*padre) return jsonError(w, "Categoría no encontrada", 404);
  const std::int64_t p = (*padre)->integer();
  // 3. Its siblings.
  auto rows = p == 0 ? db->query("SELECT category_id FROM product_category WHERE status = 1 AND parent_id IS NULL "
                                 "ORDER BY sort_order, category_id")
                     : db->query("SELECT category_id FROM product_category WHERE status = 1 AND parent_id = ? "
                                 "ORDER BY sort_order, category_id",
                                 {p});
  if (!rows) return jsonErrorDe(w, rows.error());
  std::vector<std::int64_t> hermanos;
  for (const auto& row : *rows) hermanos.push_back(row[0].integer());
  auto pos = std::find(hermanos.begin(), hermanos.end(), *id);
  if (pos == hermanos.end()) return jsonError(w, "Categoría no encontrada", 404);
  if (!bajoDe.empty()) {
    // 4. The new parent.
    std::int64_t destino = 0;
    if (bajoDe != "0") {
      auto d = inv::entero(bajoDe);
      if (!d) return jsonError(w, "Destino no válido", 400);
      destino = *d;
    }
    if (destino == *id) return writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Orden guardado"}});
    hermanos.erase(pos);
    if (destino == 0) {
      hermanos.insert(hermanos.begin(), *id);
    } else {
      auto t = std::find(hermanos.begin(), hermanos.end(), destino);
      if (t == hermanos.end()) return jsonError(w, "La categoría de destino no es hermana de la arrastrada", 400);
      hermanos.insert(t + 1, *id);
    }
  } else {
    // 5. Swap with the neighbour.
    auto i = pos - hermanos.begin();
    auto j = dir == "up" ? i - 1 : i + 1;
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(hermanos.size()))
      return jsonError(w, "Ya está en el extremo de la lista", 400);
    std::swap(hermanos[i], hermanos[j]);
  }
  // 6. Store the new order.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  for (std::size_t k = 0; k < hermanos.size(); ++k)
    if (auto u = tx->exec("UPDATE product_category SET sort_order = ? WHERE category_id = ?",
                          {static_cast<std::int64_t>(k * 10), hermanos[k]});
        !u)
      return jsonErrorDe(w, u.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Orden guardado"}});
}

void unitList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "unit_list.html", nlohmann::json{{"Title", "Unidades de Medida"}});
}

void unitListData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query("SELECT unit_id, unit_name FROM units WHERE status = 1 ORDER BY unit_name");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) out.push_back({{"id", row["unit_id"].integer()}, {"name", row["unit_name"].text()}});
  writeJSON(w, out);
}

void unitSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string name = trim(r.formValue("unit_name"));
  if (!inv::utf8Valido(name)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (name.size() > 255) return jsonError(w, "El nombre supera los 255 caracteres", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string id = r.formValue("unit_id");
  auto res = !id.empty() ? db->exec("UPDATE units SET unit_name = ? WHERE unit_id = ?", {name, id})
                         : db->exec("INSERT INTO units (unit_name, status) VALUES (?, 1)", {name});
  if (!res) return jsonErrorDe(w, res.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Guardado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

void unitDelete(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string id = r.pathValue("id");
  if (auto n = db->scalar("SELECT COUNT(*) FROM product_information WHERE unit = (SELECT unit_name FROM units WHERE "
                          "unit_id = ?)",
                          {id});
      n && *n && (*n)->integer() > 0)
    return jsonError(w, "No se puede eliminar: hay productos usando esta unidad", 400);
  auto d = db->exec("DELETE FROM units WHERE unit_id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Unidad no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

}  // namespace

void registerCategoryUnitRoutes(Server& s) {
  ruta(s, "GET /product/category", categoryList);
  ruta(s, "GET /product/category/data", categoryListData);
  ruta(s, "POST /product/category/save", categorySave);
  ruta(s, "POST /product/category/delete/{id}", categoryDelete);
  ruta(s, "POST /product/category/reorder/{id}", categoryReorder);
  ruta(s, "GET /product/unit", unitList);
  ruta(s, "GET /product/unit/data", unitListData);
  ruta(s, "POST /product/unit/save", unitSave);
  ruta(s, "POST /product/unit/delete/{id}", unitDelete);
}

}  // namespace kovra::web

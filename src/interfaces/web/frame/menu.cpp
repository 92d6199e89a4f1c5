// The menu is data: what a user sees is decided row by row from the rows'
// permission rules and modules, never from code. A group is shown only when
// it has something to show, and a row is never shown without its parent.
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/menu.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"

namespace kovra::web {

namespace {

constexpr std::string_view kSelectConModulo =
    "SELECT id, parent_id, label, url, icon, perm, active_prefix, module_id FROM menu "
    "WHERE status = 1 ORDER BY sort_order, id";
constexpr std::string_view kSelectSinModulo =
    "SELECT id, parent_id, label, url, icon, perm, active_prefix FROM menu "
    "WHERE status = 1 ORDER BY sort_order, id";

std::string texto(const db::Value& v) { return v.isNull() ? std::string() : v.text(); }

Result<std::vector<menuFila>> leer(db::Executor& db, std::string_view sql, bool conModulo) {
  std::vector<menuFila> out;
  auto st = db.forEach(sql, {}, [&](const db::Row& row) {
    // A row that cannot be read as a menu row is skipped; the rest still
    // make a menu.
    if (row.size() < (conModulo ? 8u : 7u) || row[0].isNull()) return true;
    menuFila f;
    f.id = row[0].integer();
    if (!row[1].isNull()) f.parentID = row[1].integer();
    f.label = texto(row[2]);
    f.url = texto(row[3]);
    f.icon = texto(row[4]);
    f.perm = texto(row[5]);
    f.active = texto(row[6]);
    if (conModulo) f.moduleID = texto(row[7]);
    out.push_back(std::move(f));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<std::vector<menuFila>> leerMenuFilas(db::Executor& db) {
  auto r = leer(db, kSelectConModulo, true);
  if (r) return r;
  // An older table without module_id: no row belongs to a module then.
  return leer(db, kSelectSinModulo, false);
}

Result<std::vector<menuFila>> leerMenuFilas(Server& s, const http::Request& r) {
  auto db = authDB(s, r);
  if (!db) return std::unexpected(db.error().wrapped("menu: "));
  return leerMenuFilas(*db);
}

std::vector<menuNode> armarArbol(const std::vector<menuFila>& filas) {
  // 1. One node per row, children collected by parent id in row order.
  std::unordered_map<std::int64_t, std::size_t> indice;
  indice.reserve(filas.size());
  for (std::size_t i = 0; i < filas.size(); ++i) indice.emplace(filas[i].id, i);
  std::unordered_map<std::int64_t, std::vector<std::size_t>> hijos;
  std::vector<std::size_t> raices;
  for (std::size_t i = 0; i < filas.size(); ++i) {
    const auto& f = filas[i];
    if (!f.parentID) {
      raices.push_back(i);
    } else if (indice.count(*f.parentID)) {
      hijos[*f.parentID].push_back(i);
    }
    // 2. A parent missing from the rows leaves the row out.
  }
  // 3. Built down from the roots only, so a loop of parents (never reaching
  // a root) is left out, and a row appears at most once.
  std::function<menuNode(std::size_t, int)> construir = [&](std::size_t i, int hondo) {
    const auto& f = filas[i];
    menuNode n{f.id, f.parentID, f.label, f.url, f.icon, f.perm, f.active, f.moduleOff, {}};
    // Depth bound: ids are unique, so a path from a root is at most one
    // row per id long.
    if (hondo < static_cast<int>(filas.size())) {
      if (auto it = hijos.find(f.id); it != hijos.end())
        for (std::size_t h : it->second) n.children.push_back(construir(h, hondo + 1));
    }
    return n;
  };
  std::vector<menuNode> out;
  out.reserve(raices.size());
  for (std::size_t i : raices) out.push_back(construir(i, 0));
  return out;
}

Result<std::vector<menuNode>> loadMenu(Server& s, const http::Request& r) {
  ASSIGN_OR_RETURN(auto arbol, cargarMenuArbol(s, r));
  return *arbol;
}

bool anyPerm(const PermMap& perm, std::string_view rule) {
  std::size_t inicio = 0;
  while (inicio <= rule.size()) {
    std::size_t fin = rule.find('|', inicio);
    if (fin == std::string_view::npos) fin = rule.size();
    std::string_view pieza = rule.substr(inicio, fin - inicio);
    if (!pieza.empty()) {
      auto it = perm.find(pieza);
      if (it != perm.end() && it->second) return true;
    }
    inicio = fin + 1;
  }
  return false;
}

std::optional<MenuItem> buildMenuItem(const menuNode& n, const PermMap& perm, std::string_view path, bool maestro,
                                      const AbreRuta& abre) {
  if (n.moduleOff) return std::nullopt;
  if (!n.perm.empty() && !anyPerm(perm, n.perm)) return std::nullopt;
  // The route guard keeps these screens for the master level whatever the
  // role's permissions say; a link it would refuse is not shown.
  if (!maestro && !n.url.empty()) {
    std::string_view destino = std::string_view(n.url).substr(0, n.url.find_first_of("?#"));
    if (isMasterRoute(destino) || isCrossTenantRoute(destino)) return std::nullopt;
  }
  // A link is shown where its page opens, by the rule the request meets.
  if (abre && !n.url.empty() && !abre(std::string_view(n.url).substr(0, n.url.find_first_of("?#"))))
    return std::nullopt;
  MenuItem it{n.label, {}, n.icon, false, {}};
  if (!n.url.empty()) {
    // A link: rows hanging under it are never drawn.
    it.URL = n.url;
    it.Active = path == n.url || (!n.active.empty() && path.starts_with(n.active));
    return it;
  }
  for (const auto& h : n.children) {
    if (auto c = buildMenuItem(h, perm, path, maestro, abre)) {
      it.Active = it.Active || c->Active;
      it.Children.push_back(std::move(*c));
    }
  }
  if (it.Children.empty()) return std::nullopt;
  return it;
}

std::vector<MenuItem> menuTree(Server& s, const http::Request& r, const PermMap& perm, std::string_view path,
                               bool maestro, const AbreRuta& abre) {
  auto raices = cargarMenuArbol(s, r);
  if (!raices) return {};
  return menuTree(**raices, perm, path, maestro, abre);
}

std::vector<MenuItem> menuTree(const std::vector<menuNode>& raices, const PermMap& perm, std::string_view path,
                               bool maestro, const AbreRuta& abre) {
  std::vector<MenuItem> out;
  for (const auto& n : raices)
    if (auto it = buildMenuItem(n, perm, path, maestro, abre)) out.push_back(std::move(*it));
  return out;
}

nlohmann::json menuJSON(const std::vector<MenuItem>& items) { return menuJSON(std::vector<MenuItem>(items)); }

nlohmann::json menuJSON(std::vector<MenuItem>&& items) {
  // Built member by member and moved into place: a braced list copies
  // every value it holds, children included, once per level.
  nlohmann::json out = nlohmann::json::array();
  auto& lista = out.get_ref<nlohmann::json::array_t&>();
  lista.reserve(items.size());
  for (auto& it : items) {
    nlohmann::json o(nlohmann::json::value_t::object);
    auto& campos = o.get_ref<nlohmann::json::object_t&>();
    campos.emplace("Label", std::move(it.Label));
    campos.emplace("URL", std::move(it.URL));
    campos.emplace("Icon", std::move(it.Icon));
    campos.emplace("Active", it.Active);
    campos.emplace("Children", menuJSON(std::move(it.Children)));
    lista.push_back(std::move(o));
  }
  return out;
}

}  // namespace kovra::web

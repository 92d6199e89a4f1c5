// The side menu of every page: the active rows of the table `menu`, put
// together as a tree, cut down to what the user's permissions and the
// switched-on modules allow, with the entry of the current page marked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

// Permitted sub-module directories (plus "_all" and "__master" for the
// administrative levels), each mapped to true.
using PermMap = std::map<std::string, bool, std::less<>>;

// One active row as read. NULL columns read as empty text.
struct menuFila {
  std::int64_t id = 0;
  std::optional<std::int64_t> parentID;
  std::string label, url, icon, perm;
  std::string active;    // active_prefix
  std::string moduleID;  // module_id
  bool moduleOff = false;  // set by the row cache from the module switch
};

// A node of the tree built for one request.
struct menuNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parentID;
  std::string label, url, icon, perm, active;
  bool moduleOff = false;
  std::vector<menuNode> children;
};

// What the layout draws.
struct MenuItem {
  std::string Label, URL, Icon;
  bool Active = false;
  std::vector<MenuItem> Children;
};

// Whether the permission layer would open a link's page for the user: the
// rule that decides a request decides the link (permissions.h
// seAbreConLectura). Unset: only the rows' own rules and the master-only
// screens decide.
using AbreRuta = std::function<bool(std::string_view url)>;

// The visible top-level entries for `path`; empty when the rows cannot be
// read or there are none.
// `maestro`: the user passes the route guard's master-level check; links to
// master-only screens are left out otherwise.
std::vector<MenuItem> menuTree(Server& s, const http::Request& r, const PermMap& perm, std::string_view path,
                               bool maestro = false, const AbreRuta& abre = {});
// The same from a tree already loaded.
std::vector<MenuItem> menuTree(const std::vector<menuNode>& raices, const PermMap& perm, std::string_view path,
                               bool maestro, const AbreRuta& abre = {});

// The company's active rows (through the per-company cache) as a tree.
[[nodiscard]] Result<std::vector<menuNode>> loadMenu(Server& s, const http::Request& r);

// The active rows in (sort_order, id) order, read from the store of users
// and roles. A table without `module_id` is read without it.
[[nodiscard]] Result<std::vector<menuFila>> leerMenuFilas(db::Executor& db);
[[nodiscard]] Result<std::vector<menuFila>> leerMenuFilas(Server& s, const http::Request& r);

// Rows to tree: a row whose parent is not among the rows (hidden, deleted,
// never there, or part of a loop) is left out with everything under it.
std::vector<menuNode> armarArbol(const std::vector<menuFila>& filas);

// The visibility and active rules for one node and its subtree; nullopt
// when the node is not visible.
std::optional<MenuItem> buildMenuItem(const menuNode& n, const PermMap& perm, std::string_view path,
                                      bool maestro = true, const AbreRuta& abre = {});

// Whether any non-empty "|"-separated piece of `rule` is a key of `perm`
// mapped to true.
bool anyPerm(const PermMap& perm, std::string_view rule);

// The items as page data: [{"Label","URL","Icon","Active","Children"}].
nlohmann::json menuJSON(const std::vector<MenuItem>& items);
// The same, taking the texts over instead of copying them.
nlohmann::json menuJSON(std::vector<MenuItem>&& items);

}  // namespace kovra::web

// The catalogue's screens shared beyond their file: the category tree, the
// category and unit routes, and the product screen's save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// One category as the tree shows it.
struct catNodo {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t Parent = 0;
  std::int64_t Sort = 0;
  std::int64_t Products = 0;
  int Depth = 0;
};

// The nodes in tree order (roots, then each one's children depth-first),
// with Depth set; a node whose parent is 0, unknown or part of a cycle is a
// root and gets Parent 0. Siblings by Sort, then ID.
std::vector<catNodo> construirArbol(std::vector<catNodo> nodos);
// The active categories as a tree, or the database error.
[[nodiscard]] Result<std::vector<catNodo>> categoriaArbol(Server& s, const http::Request& r);

// The list protocol of the product list (POST or GET /product/list/data).
void productListData(Server& s, http::Request& r, http::Response& w);

// POST /product/save: the product screen's save, its form read into the
// one product save (guardarProducto, inventory.h).
void productSave(Server& s, http::Request& r, http::Response& w);

// /product/category/* and /product/unit/*.
void registerCategoryUnitRoutes(Server& s);

}  // namespace kovra::web

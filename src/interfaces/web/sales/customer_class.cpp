// Customer classes. Saving and deleting check the role's rights on the
// directory "customer_class" themselves; since roles grant only create,
// read, update and delete, the action "save" is open to administrators
// only, while "delete" may be granted to a role.
#include "interfaces/web/sales/customer_class.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::string_view kSinPermisos = "Sin permisos";
// The data route shows at most this many classes.
constexpr int kMaxClases = 100;

}  // namespace

void customerClassList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "customer_class.html", nlohmann::json{{"Title", "Clasificación de Clientes"}});
}

// The classes by sort order (at most 100), filtered by label or description
// containing the search text. A failed count reads 0; a failed row query
// answers an empty list.
void customerClassData(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t draw = enteroDeTexto(r.formValue("draw"));
  const std::string search = trim(r.formValue("search[value]"));
  if (auto st = textoDeFormulario("search[value]", search, 255); !st) return jsonErrorDe(w, st.error());
  db::DB db = dbFor(s, r);
  if (!db) return writeJSON(w, nlohmann::json{{"data", nlohmann::json::array()}});
  std::string where;
  db::Args args;
  if (!search.empty()) {
    where = " WHERE label LIKE ? OR description LIKE ?";
    args = {"%" + search + "%", "%" + search + "%"};
  }
  std::int64_t total = 0, filtrados = 0;
  if (auto n = db->scalar("SELECT COUNT(*) FROM customer_class"); n && *n) total = (*n)->integer();
  if (auto n = db->scalar("SELECT COUNT(*) FROM customer_class" + where, args); n && *n) filtrados = (*n)->integer();
  auto rows = db->query(fmt::format("SELECT id, label, description, sort_order, status FROM customer_class{} "
                                    "ORDER BY sort_order LIMIT {}",
                                    where, kMaxClases),
                        args);
  if (!rows) return writeJSON(w, nlohmann::json{{"data", nlohmann::json::array()}});
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows) {
    data.push_back({{"id", row["id"].integer()},
                    {"label", row["label"].text()},
                    {"description", row["description"].text()},
                    {"sort_order", row["sort_order"].integer()},
                    {"status", row["status"].text()}});
  }
  writeJSON(w, nlohmann::json{{"draw", draw}, {"recordsTotal", total}, {"recordsFiltered", filtrados}, {"data", data}});
}

// The new-class form, or the form of the class named by the query's `id`
// when it exists.
void customerClassForm(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data{{"Title", "Nueva Clasificación"}};
  const std::string id = trim(r.formValue("id"));
  if (!id.empty()) {
    if (db::DB db = dbFor(s, r)) {
      auto row = db->queryRow("SELECT label, description, sort_order, status FROM customer_class WHERE id = ?", {id});
      if (row && *row) {
        const auto& c = **row;
        data["Title"] = "Editar Clasificación";
        data["EditID"] = id;
        data["Label"] = c["label"].text();
        data["Description"] = c["description"].text();
        data["SortOrder"] = c["sort_order"].integer();
        data["Status"] = c["status"].text();
      }
    }
  }
  render(s, w, r, "customer_class_form.html", std::move(data));
}

// Saves a class:
//   1. the customer screen's right to create;
//   2. the posted values (a blank status is "active");
//   3. a label is required;
//   4. update the class of `id`, or insert a new one.
void customerClassSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (!derechoDePantalla(s, r)) return jsonError(w, kSinPermisos, 403);
  // 2.
  const std::string id = r.formValue("id");
  const std::string label = trim(r.formValue("label"));
  const std::string description = trim(r.formValue("description"));
  const std::int64_t sortOrder = enteroDeTexto(r.formValue("sort_order"));
  std::string status = r.formValue("status");
  if (trim(status).empty()) status = "active";
  struct Campo {
    std::string_view nombre;
    const std::string& valor;
    std::size_t max;
  };
  for (const Campo& c : {Campo{"id", id, 20}, Campo{"label", label, 100}, Campo{"description", description, 1000},
                         Campo{"status", status, 20}}) {
    if (auto st = textoDeFormulario(c.nombre, c.valor, c.max); !st) return jsonErrorDe(w, st.error());
  }
  // 3.
  if (label.empty()) return jsonError(w, "Etiqueta requerida", 400);
  // 4.
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto res = id.empty()
                 ? db->exec("INSERT INTO customer_class (label, description, sort_order, status) VALUES (?, ?, ?, ?)",
                            {label, description, sortOrder, status})
                 : db->exec("UPDATE customer_class SET label = ?, description = ?, sort_order = ?, status = ? "
                            "WHERE id = ?",
                            {label, description, sortOrder, status, id});
  if (!res) return jsonErrorDe(w, res.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Clasificación guardada"}});
}

void customerClassDelete(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, kSinPermisos, 403);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto res = db->exec("DELETE FROM customer_class WHERE id = ?", {r.pathValue("id")});
  if (!res) return jsonErrorDe(w, res.error());
  if (res->rowsAffected == 0) return jsonError(w, "Clasificación no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Clasificación eliminada"}});
}

void registerCustomerClassRoutes(Server& s) {
  ruta(s, "GET /customer/class/list", customerClassList);
  ruta(s, "GET /customer/class/data", customerClassData);
  ruta(s, "GET /customer/class/form", customerClassForm);
  ruta(s, "POST /customer/class/save", customerClassSave);
  ruta(s, "POST /customer/class/delete/{id}", customerClassDelete);
}

}  // namespace kovra::web

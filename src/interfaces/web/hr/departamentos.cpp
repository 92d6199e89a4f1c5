// Departments and positions: the lookup lists of the employee form, kept
// from two HR screens. Nothing is deleted: a department or position that
// is no longer used is deactivated, and the employees that name it keep it.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/hr/hr.h"
#include "interfaces/web/hr/hr_interno.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

using nlohmann::json;

namespace {

// One of the two lists, as its screen and its save name it.
struct Lista {
  const char *tabla, *titulo, *plantilla, *nombre, *guardado, *noEncontrado, *ruta;
};
constexpr Lista kDepartamentos{"hr_department",      "Departamentos", "hr_departments.html",
                               "departamento",       "Departamento guardado", "Departamento no encontrado",
                               "/hr/department"};
constexpr Lista kCargos{"hr_position", "Cargos", "hr_positions.html", "cargo", "Cargo guardado", "Cargo no encontrado",
                        "/hr/position"};

Result<json> filasDe(db::Executor& q, const Lista& l) {
  json out = json::array();
  if (std::string_view(l.tabla) == "hr_department") {
    auto rows = q.query("SELECT d.id, d.name, IFNULL(d.code, '') AS code, d.status, (SELECT COUNT(*) FROM hr_employee e "
                        "WHERE e.department_id = d.id AND e.status = 1) AS empleados FROM hr_department d ORDER BY "
                        "d.status DESC, d.name");
    if (!rows) return std::unexpected(rows.error());
    for (const auto& f : *rows)
      out.push_back({{"id", f["id"].integer()},
                     {"name", f["name"].text()},
                     {"code", f["code"].text()},
                     {"status", f["status"].integer()},
                     {"empleados", f["empleados"].integer()}});
    return out;
  }
  auto rows = q.query("SELECT p.id, p.name, p.department_id, IFNULL(d.name, '') AS dep, p.base_salary, p.status, (SELECT "
                      "COUNT(*) FROM hr_employee e WHERE e.position_id = p.id AND e.status = 1) AS empleados FROM "
                      "hr_position p LEFT JOIN hr_department d ON d.id = p.department_id ORDER BY p.status DESC, p.name");
  if (!rows) return std::unexpected(rows.error());
  for (const auto& f : *rows)
    out.push_back({{"id", f["id"].integer()},
                   {"name", f["name"].text()},
                   {"department_id", f["department_id"].integer()},
                   {"department", f["dep"].text()},
                   {"base_salary", dosDecimales(round2(f["base_salary"].real()))},
                   {"status", f["status"].integer()},
                   {"empleados", f["empleados"].integer()}});
  return out;
}

void pagina(Server& s, http::Request& r, http::Response& w, const Lista& l) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto filas = filasDe(*db, l);
  if (!filas) return jsonErrorDe(w, filas.error());
  PageData d{{"Title", l.titulo}, {"Module", "hr"}, {"Filas", *filas}};
  if (std::string_view(l.tabla) == "hr_position") {
    json deps = json::array();
    if (auto rows = db->query("SELECT id, name FROM hr_department WHERE status = 1 ORDER BY name"); rows)
      for (const auto& f : *rows) deps.push_back({{"ID", f["id"].integer()}, {"Name", f["name"].text()}});
    d["Departments"] = deps;
  }
  render(s, w, r, l.plantilla, std::move(d));
}

void datos(Server& s, http::Request& r, http::Response& w, const Lista& l) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto filas = filasDe(*db, l);
  if (!filas) return jsonErrorDe(w, filas.error());
  writeJSON(w, json{{"status", 1}, {"rows", *filas}});
}

// Saving a department or a position:
//   1. the name (required, 80 characters), the department's code (20) or
//      the position's department (none, or an active one) and salary;
//   2. the state, active unless 0 is sent;
//   3. no other row of the list with the same name (in the same
//      department, for a position) or the same department code;
//   4. insert, or update the row named by `id` (which must exist).
void guardar(Server& s, http::Request& r, http::Response& w, const Lista& l) {
  if (!permisoHR(s, r, w, {"hr_employee"})) return;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const bool esCargo = std::string_view(l.tabla) == "hr_position";
  // 1.
  const std::string nombre = trim(r.formValue("name")), codigo = trim(r.formValue("code"));
  if (nombre.empty()) return jsonError(w, fmt::format("El nombre del {} es obligatorio", l.nombre), 400);
  if (contarCaracteres(nombre) > 80)
    return jsonError(w, fmt::format("El nombre del {} admite como máximo 80 caracteres", l.nombre), 400);
  if (contarCaracteres(codigo) > 20) return jsonError(w, "El código admite como máximo 20 caracteres", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::int64_t departamento = 0;
  double salario = 0;
  if (esCargo) {
    const std::string dep = trim(r.formValue("department_id"));
    if (!dep.empty()) {
      auto n = enteroEstricto(dep);
      if (!n || *n < 0) return jsonError(w, "El departamento del cargo no es válido", 400);
      departamento = *n;
    }
    if (departamento > 0) {
      auto hay = db->scalar("SELECT COUNT(*) FROM hr_department WHERE id = ? AND status = 1", {departamento});
      if (!hay) return jsonErrorDe(w, hay.error());
      if (!*hay || (**hay).integer() == 0)
        return jsonError(w, fmt::format("El departamento {} no existe o está inactivo", departamento), 400);
    }
    const std::string salTexto = trim(r.formValue("base_salary"));
    const auto leido = leerNumero(salTexto);
    if (!leido || *leido < 0 || *leido >= 1e12)
      return jsonError(
          w, fmt::format("El salario del cargo debe ser un monto desde 0 (por ejemplo 1.500,00), y llegó {}", quote(salTexto)),
          400);
    salario = round2(*leido);
  }
  // 2.
  const std::string estadoTexto = trim(r.formValue("status"));
  std::int64_t estado = 1;
  if (!estadoTexto.empty()) {
    auto e = enteroEstricto(estadoTexto);
    if (!e || (*e != 0 && *e != 1)) return jsonError(w, "Estado inválido: 1 activo, 0 inactivo", 400);
    estado = *e;
  }
  std::optional<std::int64_t> id;
  if (const std::string t = trim(r.formValue("id")); !t.empty()) {
    id = enteroEstricto(t);
    if (!id || *id <= 0) return jsonError(w, l.noEncontrado, 404);
  }
  // 3.
  std::string sql = fmt::format("SELECT COUNT(*) FROM {} WHERE lower(name) = lower(?)", l.tabla);
  db::Args args{nombre};
  if (esCargo) {
    sql += " AND department_id = ?";
    args.emplace_back(departamento);
  }
  if (id) {
    sql += " AND id <> ?";
    args.emplace_back(*id);
  }
  auto repetido = db->scalar(sql, args);
  if (!repetido) return jsonErrorDe(w, repetido.error());
  if (*repetido && (**repetido).integer() > 0)
    return jsonError(w, fmt::format("Ya existe un {} llamado {}", l.nombre, nombre), 400);
  if (!esCargo && !codigo.empty()) {
    auto c = id ? db->scalar("SELECT COUNT(*) FROM hr_department WHERE code = ? AND id <> ?", {codigo, *id})
                : db->scalar("SELECT COUNT(*) FROM hr_department WHERE code = ?", {codigo});
    if (!c) return jsonErrorDe(w, c.error());
    if (*c && (**c).integer() > 0) return jsonError(w, fmt::format("Ya existe un departamento con el código {}", codigo), 400);
  }
  // 4.
  std::int64_t registro = id.value_or(0);
  if (id) {
    auto u = esCargo ? db->exec("UPDATE hr_position SET name = ?, department_id = ?, base_salary = ?, status = ? WHERE id = ?",
                                {nombre, departamento, salario, estado, *id})
                     : db->exec("UPDATE hr_department SET name = ?, code = ?, status = ? WHERE id = ?",
                                {nombre, codigo, estado, *id});
    if (!u) return jsonErrorDe(w, u.error());
    if (u->rowsAffected == 0) return jsonError(w, l.noEncontrado, 404);
  } else {
    auto x = esCargo ? db->exec("INSERT INTO hr_position (department_id, name, base_salary, status) VALUES (?, ?, ?, ?)",
                                {departamento, nombre, salario, estado})
                     : db->exec("INSERT INTO hr_department (name, code, status) VALUES (?, ?, ?)", {nombre, codigo, estado});
    if (!x) return jsonErrorDe(w, x.error());
    registro = x->lastInsertId;
  }
  json nuevo{{"name", nombre}, {"status", estado}};
  if (esCargo) {
    nuevo["department_id"] = departamento;
    nuevo["base_salary"] = salario;
  } else {
    nuevo["code"] = codigo;
  }
  appendAudit(s, &r, usuarioHR(s, r), "", "save", "rrhh", l.tabla, std::to_string(registro), {}, nuevo);
  writeJSON(w, json{{"status", 1}, {"msg", l.guardado}, {"id", registro}, {"redirect", saveRedirect(r, l.ruta)}});
}

}  // namespace

void registerHRListasRoutes(Server& s) {
  ruta(s, "GET /hr/department", +[](Server& s, http::Request& r, http::Response& w) { pagina(s, r, w, kDepartamentos); });
  ruta(s, "GET /hr/department/data",
       +[](Server& s, http::Request& r, http::Response& w) { datos(s, r, w, kDepartamentos); });
  ruta(s, "POST /hr/department/save",
       +[](Server& s, http::Request& r, http::Response& w) { guardar(s, r, w, kDepartamentos); });
  ruta(s, "GET /hr/position", +[](Server& s, http::Request& r, http::Response& w) { pagina(s, r, w, kCargos); });
  ruta(s, "GET /hr/position/data", +[](Server& s, http::Request& r, http::Response& w) { datos(s, r, w, kCargos); });
  ruta(s, "POST /hr/position/save", +[](Server& s, http::Request& r, http::Response& w) { guardar(s, r, w, kCargos); });
}

}  // namespace kovra::web

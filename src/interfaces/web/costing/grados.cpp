// Labour grades, cost centres and the cost price lists, with their screens
// and routes. A grade's hourly rate is worked out from its current row each
// time it is used and never stored on the grade: a closed month keeps the
// rate it was costed with (each cost line stores it), while everything
// costed later follows a changed salary.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

// 20800 a year with 34 % charges over 2080 hours: 1.34 × 20800 / 2080 = 13.4
// an hour; productivity 1.25 makes it 16.75.
double tasaHoraria(double salarioAnual, double cargaPct, std::int64_t horasAnio, double productividad) {
  if (horasAnio <= 0) return 0;
  const double p = productividad > 0 ? productividad : 1;
  return (1 + cargaPct / 100) * salarioAnual / static_cast<double>(horasAnio) * p;
}

namespace {

double tasaDeFila(const db::Row& f) {
  return tasaHoraria(f["base_salary_annual"].real(), f["overhead_pct"].real(), f["hours_per_year"].integer(),
                     f["productivity_factor"].real());
}

ordered_json jsonGrado(const CostGrado& g) {
  return ordered_json{{"code", g.Code},          {"name", g.Name},       {"salario", g.Salario},
                      {"overhead", g.Overhead},  {"horas_anual", g.HorasAnual}, {"productividad", g.Productivy},
                      {"tasa", g.Tasa},          {"activo", g.Activo}};
}

ordered_json jsonCentro(const CostCentro& c) {
  return ordered_json{{"id", c.ID},          {"code", c.Code},         {"name", c.Name},     {"type", c.Type},
                      {"tasa_hora", c.TasaHora}, {"tasa_unidad", c.TasaUnidad}, {"activo", c.Activo}};
}

ordered_json jsonLista(const CostLista& l) {
  return ordered_json{{"id", l.ID},         {"code", l.Code},     {"name", l.Name},
                      {"por_defecto", l.PorDefecto}, {"activo", l.Activo}, {"productos", l.Productos}};
}

}  // namespace

Result<std::vector<CostGrado>> listarGrados(db::Executor& db) {
  auto filas = db.query(
      "SELECT code, name, base_salary_annual, overhead_pct, hours_per_year, productivity_factor, active "
      "FROM labor_grade ORDER BY code");
  if (!filas) return std::unexpected(costing::errorDe(filas.error(), "leer grados: " + filas.error().message()));
  std::vector<CostGrado> out;
  for (const auto& f : *filas) {
    CostGrado g;
    g.Code = f["code"].text();
    g.Name = f["name"].text();
    g.Salario = f["base_salary_annual"].real();
    g.Overhead = f["overhead_pct"].real();
    g.HorasAnual = f["hours_per_year"].integer();
    g.Productivy = f["productivity_factor"].real();
    g.Tasa = tasaDeFila(f);
    g.Activo = f["active"].integer();
    out.push_back(std::move(g));
  }
  return out;
}

namespace {
constexpr std::int64_t kHorasDeUnAnio = 366 * 24;
}  // namespace

Status guardarGrado(db::Executor& db, const CostGrado& g) {
  const std::string code = trim(g.Code);
  if (code.empty()) return std::unexpected(validationError("el código del grado es obligatorio"));
  if (g.HorasAnual <= 0)
    return std::unexpected(validationError(
        "las horas anuales deben ser mayores que cero: con cero, la tarifa sería una división entre cero"));
  // A year has 8,760 hours (8,784 in a leap year): more paid hours than
  // that would make every hour of the grade cheaper than it is.
  if (g.HorasAnual > kHorasDeUnAnio)
    return std::unexpected(validationError(fmt::format(
        "las horas anuales no pueden pasar de {} (las horas de un año bisiesto), y llegaron {}", kHorasDeUnAnio,
        g.HorasAnual)));
  if (g.Salario < 0 || g.Overhead < 0)
    return std::unexpected(validationError("el salario y la carga no pueden ser negativos"));
  auto r = db.exec(
      "INSERT INTO labor_grade (code, name, base_salary_annual, overhead_pct, hours_per_year, productivity_factor, "
      "active) VALUES (?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE name = VALUES(name), base_salary_annual = "
      "VALUES(base_salary_annual), overhead_pct = VALUES(overhead_pct), hours_per_year = VALUES(hours_per_year), "
      "productivity_factor = VALUES(productivity_factor), active = VALUES(active)",
      {code, g.Name, g.Salario, g.Overhead, g.HorasAnual, g.Productivy, g.Activo});
  if (!r)
    return std::unexpected(costing::errorDe(r.error(), fmt::format("guardar grado {}: {}", code, r.error().message())));
  return {};
}

Result<std::vector<CostCentro>> listarCentros(db::Executor& db) {
  auto filas = db.query(
      "SELECT id, code, name, type, overhead_rate_hour, overhead_rate_unit, active FROM cost_center ORDER BY code");
  if (!filas)
    return std::unexpected(costing::errorDe(filas.error(), "leer centros de costo: " + filas.error().message()));
  std::vector<CostCentro> out;
  for (const auto& f : *filas) {
    CostCentro c;
    c.ID = f["id"].integer();
    c.Code = f["code"].text();
    c.Name = f["name"].text();
    c.Type = f["type"].text();
    c.TasaHora = f["overhead_rate_hour"].real();
    c.TasaUnidad = f["overhead_rate_unit"].real();
    c.Activo = f["active"].integer();
    out.push_back(std::move(c));
  }
  return out;
}

Status guardarCentro(db::Executor& db, const CostCentro& c) {
  const std::string code = trim(c.Code);
  if (code.empty() || trim(c.Name).empty())
    return std::unexpected(validationError("el código y el nombre del centro son obligatorios"));
  // On the unique code: an existing centre keeps its id, so the products,
  // stations and assets that name it follow the new rates.
  auto r = db.exec(
      "INSERT INTO cost_center (code, name, type, overhead_rate_hour, overhead_rate_unit, active) VALUES (?, ?, ?, ?, "
      "?, ?) ON DUPLICATE KEY UPDATE name = VALUES(name), type = VALUES(type), overhead_rate_hour = "
      "VALUES(overhead_rate_hour), overhead_rate_unit = VALUES(overhead_rate_unit), active = VALUES(active)",
      {code, c.Name, c.Type, c.TasaHora, c.TasaUnidad, c.Activo});
  if (!r)
    return std::unexpected(
        costing::errorDe(r.error(), fmt::format("guardar centro de costo {}: {}", code, r.error().message())));
  return {};
}

double calcularTasaHorariaDesdeGrado(db::Executor& db, std::string_view grado) {
  auto f = db.queryRow(
      "SELECT base_salary_annual, overhead_pct, hours_per_year, IFNULL(productivity_factor, 1) AS productivity_factor "
      "FROM labor_grade WHERE code = ?",
      {grado});
  if (!f || !*f || (**f)["hours_per_year"].isNull()) return 0;
  return tasaDeFila(**f);
}

double tasaDeGrado(db::Executor& db, std::string_view grado) { return calcularTasaHorariaDesdeGrado(db, grado); }

std::map<std::string, double> tasasDeGrado(db::Executor& db) {
  std::map<std::string, double> out;
  auto filas =
      db.query("SELECT code, base_salary_annual, overhead_pct, hours_per_year, productivity_factor FROM labor_grade");
  if (!filas) return out;
  for (const auto& f : *filas) out[f["code"].text()] = tasaDeFila(f);
  return out;
}

Result<std::vector<CostLista>> listarListas(db::Executor& db) {
  auto filas = db.query(
      "SELECT l.id, l.code, l.name, l.is_default, l.active, (SELECT COUNT(*) FROM product_price_list p WHERE "
      "p.price_list_id = l.id) AS productos FROM price_list l ORDER BY l.sort_order, l.code");
  if (!filas)
    return std::unexpected(costing::errorDe(filas.error(), "leer listas de precio: " + filas.error().message()));
  std::vector<CostLista> out;
  for (const auto& f : *filas)
    out.push_back(CostLista{f["id"].integer(), f["code"].text(), f["name"].text(), f["is_default"].integer(),
                            f["active"].integer(), f["productos"].integer()});
  return out;
}

Status guardarPrecioEnLista(db::Executor& db, std::string_view producto, std::int64_t lista, double precio) {
  const std::string p = trim(producto);
  if (p.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  if (lista <= 0) return std::unexpected(validationError("la lista de precio es obligatoria"));
  if (precio < 0) return std::unexpected(validationError("el precio no puede ser negativo"));
  // The column keeps twelve whole digits; a larger figure would not be the
  // price that was typed.
  if (precio >= 1e12) return std::unexpected(validationError("el precio es demasiado grande"));
  auto existe = db.scalar("SELECT COUNT(*) FROM price_list WHERE id = ?", {lista});
  if (!existe) return std::unexpected(costing::errorDe(existe.error(), "leer lista de precio: " + existe.error().message()));
  if (!*existe || (**existe).integer() == 0)
    return std::unexpected(validationError(fmt::format("la lista de precio {} no existe", lista)));
  TRY_VOID(costing::exigirProducto(db, p));
  // margin_pct is the products module's: a new row keeps its default, an
  // existing row its value.
  auto r = db.exec(
      "INSERT INTO product_price_list (product_id, price_list_id, price, updated_at) VALUES (?, ?, ?, NOW()) "
      "ON DUPLICATE KEY UPDATE price = VALUES(price), updated_at = VALUES(updated_at)",
      {p, lista, precio});
  if (!r) return std::unexpected(costing::errorDe(r.error(), "guardar precio en lista: " + r.error().message()));
  return {};
}

namespace costing {

void costGradesView(Server& s, http::Request& r, http::Response& w) {
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto grados = listarGrados(*base);
  if (!grados) return jsonErrorDe(w, grados.error(), 500);
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& g : *grados) lista.push_back(nlohmann::json::parse(jsonGrado(g).dump()));
  PageData d;
  d["Title"] = "Grados de mano de obra";
  d["Module"] = "cost";
  d["Grados"] = std::move(lista);
  render(s, w, r, "cost_grades.html", std::move(d));
}

void costGradesGet(Server& s, http::Request& r, http::Response& w) {
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto grados = listarGrados(*base);
  if (!grados) return jsonErrorDe(w, grados.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& g : *grados) filas.push_back(jsonGrado(g));
  responderFilas(w, std::move(filas));
}

void costCentersView(Server& s, http::Request& r, http::Response& w) {
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto centros = listarCentros(*base);
  if (!centros) return jsonErrorDe(w, centros.error(), 500);
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& c : *centros) lista.push_back(nlohmann::json::parse(jsonCentro(c).dump()));
  PageData d;
  d["Title"] = "Centros de costo";
  d["Module"] = "cost";
  d["Centros"] = std::move(lista);
  render(s, w, r, "cost_centers.html", std::move(d));
}

void costCentersGet(Server& s, http::Request& r, http::Response& w) {
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto centros = listarCentros(*base);
  if (!centros) return jsonErrorDe(w, centros.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& c : *centros) filas.push_back(jsonCentro(c));
  responderFilas(w, std::move(filas));
}

void costListsGet(Server& s, http::Request& r, http::Response& w) {
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto listas = listarListas(*base);
  if (!listas) return jsonErrorDe(w, listas.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& l : *listas) filas.push_back(jsonLista(l));
  responderFilas(w, std::move(filas));
}

void costGradeSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  // 1. The grade's fields.
  auto horas = costEntero(w, r, "hours_per_year");
  if (!horas) return;
  CostGrado g;
  g.Code = trim(r.formValue("code"));
  g.Name = r.formValue("name");
  g.Salario = parseMoney(r.formValue("base_salary_annual"));
  g.Overhead = parseMoney(r.formValue("overhead_pct"));
  g.HorasAnual = *horas;
  // The factor as people type it ("1,25"); blank is none (taken as 1).
  const std::string factor = trim(r.formValue("productivity_factor"));
  const auto productividad = factor.empty() ? std::optional<double>(0) : leerNumero(factor);
  if (!productividad) return jsonError(w, "el factor de productividad debe ser un número, por ejemplo 1,25", 400);
  g.Productivy = *productividad;
  g.Activo = costEnteroForm(r, "active");
  // 2, 3.
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarGrado(*base, g); !st) return jsonErrorDe(w, st.error(), 400);
  // 4. The rate of what was just saved; the grade save answers no redirect.
  ordered_json o;
  o["msg"] = "Grado guardado";
  o["status"] = 1;
  o["tasa"] = tasaHoraria(g.Salario, g.Overhead, g.HorasAnual, g.Productivy);
  writeJSON(w, o);
}

void costCenterSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  CostCentro c;
  c.TasaUnidad = decimalEstricto(r.formValue("overhead_rate_unit")).value_or(0);
  c.TasaHora = parseMoney(r.formValue("overhead_rate_hour"));
  c.Code = trim(r.formValue("code"));
  c.Name = r.formValue("name");
  c.Type = r.formValue("type");
  c.Activo = costEnteroForm(r, "active");
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarCentro(*base, c); !st) return jsonErrorDe(w, st.error(), 400);
  responderGuardado(w, "Centro de costo guardado", saveRedirect(r, "/cost"));
}

void costPriceSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto lista = costEntero(w, r, "price_list_id");
  if (!lista) return;
  // As people type money: "12,50" is 12.50.
  auto precio = leerNumero(r.formValue("price"));
  if (!precio) return jsonError(w, "el precio debe ser un número", 400);
  auto base = baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarPrecioEnLista(*base, r.formValue("product_id"), *lista, *precio); !st)
    return jsonErrorDe(w, st.error(), 400);
  responderGuardado(w, "Precio guardado", saveRedirect(r, "/cost"));
}

}  // namespace costing

void registerCostRoutes(Server& s) {
  using namespace costing;
  registerHomeRoutes(s);
  ruta(s, "GET /cost/grades", costGradesView);
  ruta(s, "GET /cost/grades/data", costGradesGet);
  ruta(s, "GET /cost/centers", costCentersView);
  ruta(s, "GET /cost/centers/data", costCentersGet);
  ruta(s, "GET /cost/lists", costListsGet);
  registerConfigRoutes(s);
  ruta(s, "POST /cost/grade/save", costGradeSave);
  ruta(s, "POST /cost/center/save", costCenterSave);
  ruta(s, "POST /cost/price/save", costPriceSave);
  registerRecipeRoutes(s);
  registerPeriodRoutes(s);
  registerTimesheetRoutes(s);
  registroRutasHoras(s);
}

}  // namespace kovra::web

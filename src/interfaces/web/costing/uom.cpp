// Units of measure and each product's conversions between its units. A
// product's unit is free text, so a recipe written in grams over a cost per
// kilogram would come out a thousand times wrong: the costing brings each
// recipe quantity to the component's base unit first. A conversion holds
// one direction only (g → kg does not give kg → g), and units compare
// exactly, case and blanks included.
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
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

ordered_json jsonUoM(const UnitOfMeasure& u) {
  return ordered_json{{"code", u.Code}, {"name", u.Name}, {"allows_decimal", u.AllowsDecimal}};
}
ordered_json jsonConversion(const ProductUOMConversion& c) {
  return ordered_json{
      {"id", c.ID}, {"product_id", c.ProductID}, {"from_uom", c.FromUOM}, {"to_uom", c.ToUOM}, {"factor", c.Factor}};
}

}  // namespace

Result<std::vector<UnitOfMeasure>> listarUoM(db::Executor& db) {
  auto filas = db.query("SELECT code, name, allows_decimal FROM unit_of_measure ORDER BY code");
  if (!filas)
    return std::unexpected(costing::errorDe(filas.error(), "leer unidades de medida: " + filas.error().message()));
  std::vector<UnitOfMeasure> out;
  for (const auto& f : *filas)
    out.push_back(UnitOfMeasure{f["code"].text(), f["name"].text(), f["allows_decimal"].integer()});
  return out;
}

Status guardarUoM(db::Executor& db, std::string_view code, std::string_view name, std::int64_t allowsDecimal) {
  const std::string c = trim(code), n = trim(name);
  if (c.empty()) return std::unexpected(validationError("el código de la UoM es obligatorio"));
  if (n.empty()) return std::unexpected(validationError("el nombre de la UoM es obligatorio"));
  auto r = db.exec(
      "INSERT INTO unit_of_measure (code, name, allows_decimal) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE name = "
      "VALUES(name), allows_decimal = VALUES(allows_decimal)",
      {c, n, allowsDecimal});
  if (!r)
    return std::unexpected(costing::errorDe(r.error(), fmt::format("guardar UoM {}: {}", c, r.error().message())));
  return {};
}

Result<std::vector<ProductUOMConversion>> listarConversionUoM(db::Executor& db, std::string_view producto) {
  auto filas = db.query(
      "SELECT id, product_id, from_uom, to_uom, factor FROM product_uom_conversion WHERE product_id = ? "
      "ORDER BY from_uom, to_uom",
      {producto});
  if (!filas)
    return std::unexpected(costing::errorDe(
        filas.error(), fmt::format("leer conversiones de UoM de {}: {}", producto, filas.error().message())));
  std::vector<ProductUOMConversion> out;
  for (const auto& f : *filas)
    out.push_back(ProductUOMConversion{f["id"].integer(), f["product_id"].text(), f["from_uom"].text(),
                                       f["to_uom"].text(), f["factor"].real()});
  return out;
}

Status guardarConversionUoM(db::Executor& db, std::string_view producto, std::string_view desde,
                            std::string_view hacia, double factor) {
  const std::string p = trim(producto), f = trim(desde), t = trim(hacia);
  // 1-4.
  if (p.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  if (f.empty() || t.empty()) return std::unexpected(validationError("las unidades de origen y destino son obligatorias"));
  if (f == t) return std::unexpected(validationError("la unidad de origen y destino son iguales"));
  if (!(factor > 0)) return std::unexpected(validationError("el factor debe ser mayor que cero"));
  // The column keeps twelve whole digits.
  if (factor >= 1e12) return std::unexpected(validationError("el factor es demasiado grande"));
  // 5. Store the conversion.
  auto r = db.exec(
      "INSERT INTO product_uom_conversion (product_id, from_uom, to_uom, factor) VALUES (?, ?, ?, ?) "
      "ON DUPLICATE KEY UPDATE factor = VALUES(factor)",
      {p, f, t, factor});
  if (!r) return std::unexpected(costing::errorDe(r.error(), "guardar conversión de UoM: " + r.error().message()));
  return {};
}

Status borrarConversionUoM(db::Executor& db, std::int64_t id) {
  if (id <= 0) return std::unexpected(validationError("el identificador de conversión no es válido"));
  if (auto d = db.exec("DELETE FROM product_uom_conversion WHERE id = ?", {id}); !d)
    return std::unexpected(costing::errorDe(d.error(), "borrar conversión de UoM: " + d.error().message()));
  return {};
}

CantidadConvertida convertirUoM(db::Executor& db, std::string_view producto, std::string_view desde,
                                std::string_view hacia, double cantidad) {
  // No conversion needed.
  if (trimView(desde).empty() || trimView(hacia).empty() || desde == hacia) return {cantidad, std::nullopt};
  auto v = db.scalar("SELECT factor FROM product_uom_conversion WHERE product_id = ? AND from_uom = ? AND to_uom = ?",
                     {producto, desde, hacia});
  // A failed read is an error.
  if (!v) return {0, v.error()};
  // No factor, no conversion.
  if (!*v)
    return {cantidad, Error(fmt::format("no hay conversión de {} a {} para el producto {}", desde, hacia, producto),
                            ErrorKind::NotFound)};
  // The converted quantity.
  return {cantidad * (*v)->real(), std::nullopt};
}

std::string unidadBaseProducto(db::Executor& db, std::string_view producto) {
  auto v = db.scalar("SELECT unit FROM product_information WHERE product_id = ? LIMIT 1", {producto});
  if (!v || !*v) return "";
  return (*v)->text();
}

double cantidadEnUoMBase(db::Executor& db, std::string_view producto, std::string_view unidad, double cantidad) {
  // 1, 2.
  const std::string base = unidadBaseProducto(db, producto);
  if (base.empty() || unidad == base) return cantidad;
  // 3. Without a conversion the quantity is used as written.
  auto c = convertirUoM(db, producto, unidad, base, cantidad);
  return c.error ? cantidad : c.cantidad;
}

namespace {

void costUoMView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto us = listarUoM(*base);
  if (!us) return jsonErrorDe(w, us.error(), 500);
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& u : *us) lista.push_back(nlohmann::json::parse(jsonUoM(u).dump()));
  PageData d;
  d["Title"] = "Unidades de medida";
  d["Module"] = "cost";
  d["UoMs"] = std::move(lista);
  render(s, w, r, "cost_uom.html", std::move(d));
}

void costUoMData(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto us = listarUoM(*base);
  if (!us) return jsonErrorDe(w, us.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& u : *us) filas.push_back(jsonUoM(u));
  costing::responderFilas(w, std::move(filas));
}

void costUoMSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarUoM(*base, r.formValue("code"), r.formValue("name"), costEnteroForm(r, "allows_decimal")); !st)
    return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Unidad de medida guardada", saveRedirect(r, "/cost/uom"));
}

void costUoMConversionsView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string producto = r.pathValue("id");
  auto cs = listarConversionUoM(*base, producto);
  if (!cs) return jsonErrorDe(w, cs.error(), 500);
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& c : *cs) lista.push_back(nlohmann::json::parse(jsonConversion(c).dump()));
  PageData d;
  d["Title"] = "Conversiones de UoM - " + producto;
  d["Module"] = "cost";
  d["ProductID"] = producto;
  d["Conversions"] = std::move(lista);
  render(s, w, r, "cost_uom_conversions.html", std::move(d));
}

void costUoMConversionsData(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto cs = listarConversionUoM(*base, r.pathValue("id"));
  if (!cs) return jsonErrorDe(w, cs.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& c : *cs) filas.push_back(jsonConversion(c));
  costing::responderFilas(w, std::move(filas));
}

void costUoMConversionSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto factor = decimalEstricto(r.formValue("factor"));
  if (!factor) return jsonError(w, "el factor debe ser un número", 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // The product is the one in the path; a product_id field is ignored.
  if (auto st = guardarConversionUoM(*base, r.pathValue("id"), r.formValue("from_uom"), r.formValue("to_uom"), *factor);
      !st)
    return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Conversión guardada", saveRedirect(r, "/cost/uom"));
}

void costUoMConversionDelete(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto id = costEntero(w, r, "id");
  if (!id) return;
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = borrarConversionUoM(*base, *id); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Conversión borrada", saveRedirect(r, "/cost/uom"));
}

}  // namespace

void registerUomRoutes(Server& s) {
  ruta(s, "GET /cost/uom", costUoMView);
  ruta(s, "GET /cost/uom/data", costUoMData);
  ruta(s, "POST /cost/uom/save", costUoMSave);
  ruta(s, "GET /cost/uom/{id}/conversions", costUoMConversionsView);
  ruta(s, "GET /cost/uom/{id}/conversions/data", costUoMConversionsData);
  ruta(s, "POST /cost/uom/{id}/conversions/save", costUoMConversionSave);
  ruta(s, "POST /cost/uom/{id}/conversions/delete", costUoMConversionDelete);
}

}  // namespace kovra::web

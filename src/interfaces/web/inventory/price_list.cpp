// Price lists, the prices of products in them and discounts. The price of a
// product in a list is its product_price_list row; no row, no price. Every
// write here checks the same permission as its sibling routes, and a write
// that fails is reported as a failure.
#include "interfaces/web/inventory/inventory.h"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/inventory/comun.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

// Session, then the product screen's right to the act the route does.
bool exigir(Server& s, http::Request& r, http::Response& w, std::string_view mensaje) {
  if (!sessionFromRequest(s, r)) {
    jsonError(w, "Sesión requerida", 401);
    return false;
  }
  if (!derechoDePantalla(s, r)) {
    jsonError(w, mensaje, 403);
    return false;
  }
  return true;
}

constexpr std::string_view kSinPermisoListas = "Sin permisos para modificar listas de precio";

bool formularioValido(http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) {
    jsonErrorDe(w, st.error(), 400);
    return false;
  }
  if (!inv::formularioUtf8(r)) {
    jsonError(w, "El texto enviado no es UTF-8 válido", 400);
    return false;
  }
  return true;
}

void priceListList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "price_list_list.html", nlohmann::json{{"Title", "Listas de Precio"}});
}

void priceListData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT id, code, name, sort_order, IFNULL(is_default,0) AS is_default, IFNULL(currency_code,'') AS cur, "
      "IFNULL(status,'') AS status FROM price_list ORDER BY sort_order, id");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows)
    data.push_back({{"id", row["id"].integer()},
                    {"code", row["code"].text()},
                    {"name", row["name"].text()},
                    {"sort_order", row["sort_order"].integer()},
                    {"is_default", row["is_default"].integer()},
                    {"currency_code", row["cur"].text()},
                    {"status", row["status"].text()}});
  writeJSON(w, nlohmann::json{{"data", data}});
}

void priceListSave(Server& s, http::Request& r, http::Response& w) {
  // The right to save lists; read the form.
  if (!exigir(s, r, w, kSinPermisoListas)) return;
  if (!formularioValido(r, w)) return;
  const std::string code = trim(r.formValue("code")), name = trim(r.formValue("name"));
  if (code.empty() || name.empty()) return jsonError(w, "Código y nombre son obligatorios", 400);
  if (code.size() > 30 || name.size() > 100)
    return jsonError(w, "El código (30) o el nombre (100) superan su largo máximo", 400);
  // Sort order and default flag.
  const std::int64_t sort = inv::entero(trim(r.formValue("sort_order"))).value_or(0);
  const std::int64_t def = inv::entero(trim(r.formValue("is_default"))).value_or(0);
  std::string currency = trim(r.formValue("currency_code"));
  if (currency.empty()) currency = "VES";
  if (currency.size() > 5) return jsonError(w, "La moneda admite a lo sumo 5 caracteres", 400);
  std::string status = r.formValue("status");
  if (trim(status).empty()) status = "active";
  if (status != "active" && status != "inactive") return jsonError(w, "El estado debe ser active o inactive", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // A code names one list: a repeated one is refused naming it.
  const std::string id = r.formValue("id");
  {
    auto otra = db->scalar("SELECT COUNT(*) FROM price_list WHERE code = ? AND id <> ?",
                           {code, inv::entero(trim(id)).value_or(0)});
    if (!otra) return jsonErrorDe(w, otra.error());
    if (*otra && (*otra)->integer() > 0)
      return jsonError(w, fmt::format("Ya existe una lista de precios con el código «{}»", code), 409);
  }
  auto res = !id.empty()
                 ? db->exec("UPDATE price_list SET code = ?, name = ?, sort_order = ?, is_default = ?, "
                            "currency_code = ?, status = ? WHERE id = ?",
                            {code, name, sort, def, currency, status, inv::entero(trim(id)).value_or(0)})
                 : db->exec("INSERT INTO price_list (code, name, sort_order, is_default, currency_code, status) "
                            "VALUES (?,?,?,?,?,?)",
                            {code, name, sort, def, currency, status});
  if (!res) {
    if (is(res.error(), ErrorKind::UniqueViolation))
      return jsonError(w, fmt::format("Ya existe una lista de precios con el código «{}»", code), 409);
    return jsonErrorDe(w, res.error());
  }
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Lista de precio guardada"}});
}

// Makes one list the default. Both statements run in one transaction, so a
// failure never leaves the company without its default list.
void priceListActivate(Server& s, http::Request& r, http::Response& w) {
  if (!exigir(s, r, w, "Sin permisos para activar listas de precio")) return;
  const std::string id = r.pathValue("id");
  if (trim(id).empty()) return jsonError(w, "ID requerido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto u = tx->exec("UPDATE price_list SET is_default = 0"); !u) return jsonErrorDe(w, u.error());
  // An unknown list is refused, and the list that was the default stays so.
  auto u = tx->exec("UPDATE price_list SET is_default = 1, status = 'active' WHERE id = ?", {id});
  if (!u) return jsonErrorDe(w, u.error());
  if (u->rowsAffected == 0) return jsonError(w, "Lista de precio no encontrada", 404);
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Lista activada"}});
}

void priceListDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigir(s, r, w, kSinPermisoListas)) return;
  const std::string id = r.pathValue("id");
  if (trim(id).empty()) return jsonError(w, "ID requerido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto d = db->exec("DELETE FROM price_list WHERE id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Lista de precio no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Lista eliminada"}});
}

void productPriceList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "product_price_list.html", nlohmann::json{{"Title", "Precios de Productos"}});
}

// Written as it is read: the text {"data": [...]} of every product would
// encode to, without holding the catalogue.
void productPriceData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  JSONPorPartes salida(w, "{\"data\":[");
  std::string& buf = salida.texto();
  bool primera = true;
  auto st = db->forEach(
      "SELECT p.product_id, p.product_name, IFNULL(p.price,'') AS price, IFNULL(p.price_usd,0) AS price_usd, "
      "IFNULL(p.currency_code,'') AS cur, IFNULL(l1.price,0) AS p1, IFNULL(l2.price,0) AS p2, "
      "IFNULL(l3.price,0) AS p3 FROM product_information p "
      "LEFT JOIN product_price_list l1 ON l1.product_id = p.product_id AND l1.price_list_id = 1 "
      "LEFT JOIN product_price_list l2 ON l2.product_id = p.product_id AND l2.price_list_id = 2 "
      "LEFT JOIN product_price_list l3 ON l3.product_id = p.product_id AND l3.price_list_id = 3 "
      "ORDER BY p.product_name",
      {}, [&](const db::Row& row) {
        if (!primera) buf += ',';
        primera = false;
        buf += json::encode(nlohmann::json{{"product_id", row["product_id"].text()},
                                           {"product_name", row["product_name"].text()},
                                           {"price", inv::decimal(trim(row["price"].text())).value_or(0)},
                                           {"price_usd", row["price_usd"].real()},
                                           {"currency_code", row["cur"].text()},
                                           {"price_detalle", row["p1"].real()},
                                           {"price_mayor", row["p2"].real()},
                                           {"price_gran_mayor", row["p3"].real()}});
        salida.quizaEnviar();
        return true;
      });
  if (!st) return salida.fallo(st.error(), "listado de precios");
  buf += "]}";
  salida.terminar();
}

// Sets the list-1 prices of the posted products ("product_id" and "price"
// paired by position), all or none: a price that is not a number, is
// negative, or names no product refuses the whole save, and a failing
// statement rolls everything back.
void productPriceSave(Server& s, http::Request& r, http::Response& w) {
  // 1. The right to save lists; read the form.
  if (!exigir(s, r, w, kSinPermisoListas)) return;
  if (!formularioValido(r, w)) return;
  // 2. The posted products and prices.
  const auto& codigos = r.form().all("product_id");
  const auto& precios = r.form().all("price");
  struct Fila {
    std::string code;
    double price;
  };
  std::vector<Fila> filas;
  for (std::size_t i = 0; i < codigos.size(); ++i) {
    if (codigos[i].empty()) continue;
    double price = 0;
    if (i < precios.size() && !trim(precios[i]).empty()) {
      auto v = inv::decimal(trim(precios[i]));
      if (!v || *v < 0 || *v >= 1e12)
        return jsonError(w, fmt::format("El precio del producto {} no es válido", codigos[i]), 400);
      price = *v;
    }
    filas.push_back({codigos[i], price});
  }
  if (filas.empty()) return jsonError(w, "No se envió ningún producto con su precio", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 3. Each product must exist.
  for (const auto& f : filas) {
    auto n = tx->scalar("SELECT COUNT(*) FROM product_information WHERE product_id = ?", {f.code});
    if (!n) return jsonErrorDe(w, n.error());
    if (!*n || (*n)->integer() == 0) return jsonError(w, fmt::format("El producto {} no existe", f.code), 400);
    if (auto u = tx->exec(
            "INSERT INTO product_price_list (product_id, price_list_id, price, updated_at) VALUES (?, 1, ?, "
            "strftime('%Y-%m-%d %H:%M:%S','now','localtime')) ON CONFLICT(product_id, price_list_id) DO UPDATE SET "
            "price = excluded.price, updated_at = excluded.updated_at",
            {f.code, f.price});
        !u)
      return jsonErrorDe(w, u.error());
  }
  // 4. Commit and answer.
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Precios guardados"}});
}

void discountList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "discount_list.html", nlohmann::json{{"Title", "Descuentos por Cliente"}});
}

void discountForm(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data{{"Title", "Nuevo Descuento"},
                      {"DiscountID", ""},
                      {"DiscountProductID", ""},
                      {"DiscountCustomerID", ""},
                      {"DiscountClass", ""},
                      {"DiscountPriceList", ""},
                      {"DiscountPct", "0.00"},
                      {"DiscountMinQty", "0"},
                      {"ValidFrom", ""},
                      {"ValidUntil", ""},
                      {"Reason", ""},
                      {"DiscountStatus", "active"}};
  auto db = dbFor(s, r);
  if (!db) return textoErrorDe(w, db.error());
  if (auto id = inv::entero(trim(r.formValue("id"))); id && *id > 0) {
    if (auto row = db->queryRow(
            "SELECT id, product_id, IFNULL(customer_id,0) AS cid, IFNULL(customer_class,'') AS cls, "
            "IFNULL(price_list_id,0) AS pl, discount_pct, min_qty, IFNULL(valid_from,'') AS vf, "
            "IFNULL(valid_until,'') AS vu, IFNULL(reason,'') AS reason, IFNULL(status,'') AS status "
            "FROM product_price_discount WHERE id = ?",
            {*id});
        row && *row) {
      const db::Row& d = **row;
      auto cero = [](std::int64_t v) { return v > 0 ? std::to_string(v) : std::string(); };
      data["Title"] = "Editar Descuento";
      data["DiscountID"] = std::to_string(d["id"].integer());
      data["DiscountProductID"] = d["product_id"].text();
      data["DiscountCustomerID"] = cero(d["cid"].integer());
      data["DiscountClass"] = d["cls"].text();
      data["DiscountPriceList"] = cero(d["pl"].integer());
      data["DiscountPct"] = fmt::format("{:.2f}", d["discount_pct"].real());
      data["DiscountMinQty"] = d["min_qty"].text();
      data["ValidFrom"] = d["vf"].text();
      data["ValidUntil"] = d["vu"].text();
      data["Reason"] = d["reason"].text();
      data["DiscountStatus"] = d["status"].text();
    }
  }
  // The chosen product and customer only: the others are looked up as the
  // person types.
  data["DiscountProductName"] = "";
  data["DiscountCustomerName"] = "";
  if (data.contains("DiscountProductID"))
    if (auto n = db->scalar("SELECT product_name FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1",
                            {data["DiscountProductID"].get<std::string>()});
        n && *n)
      data["DiscountProductName"] = (*n)->text();
  if (data.contains("DiscountCustomerID") && !data["DiscountCustomerID"].get<std::string>().empty())
    if (auto n = db->scalar("SELECT customer_name FROM customer_information WHERE customer_id = ?",
                            {data["DiscountCustomerID"].get<std::string>()});
        n && *n)
      data["DiscountCustomerName"] = (*n)->text();
  render(s, w, r, "discount.html", std::move(data));
}

void discountData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT d.id, d.product_id, IFNULL(p.product_name,'') AS pname, IFNULL(d.customer_id,0) AS cid, "
      "IFNULL(c.customer_name,'TODOS') AS cname, IFNULL(d.customer_class,'') AS cls, IFNULL(d.price_list_id,0) AS pl, "
      "d.discount_pct, d.min_qty, IFNULL(d.valid_from,'') AS vf, IFNULL(d.valid_until,'') AS vu, "
      "IFNULL(d.reason,'') AS reason, IFNULL(d.status,'') AS status FROM product_price_discount d "
      "LEFT JOIN (SELECT product_id, MIN(product_name) AS product_name FROM product_information GROUP BY product_id) "
      "p ON p.product_id = d.product_id "
      "LEFT JOIN customer_information c ON c.customer_id = d.customer_id ORDER BY d.id DESC");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows)
    data.push_back({{"id", row["id"].integer()},
                    {"product_id", row["product_id"].text()},
                    {"product_name", row["pname"].text()},
                    {"customer_id", row["cid"].integer()},
                    {"customer_name", row["cname"].text()},
                    {"customer_class", row["cls"].text()},
                    {"price_list_id", row["pl"].integer()},
                    {"discount_pct", row["discount_pct"].real()},
                    {"min_qty", row["min_qty"].real()},
                    {"valid_from", row["vf"].text()},
                    {"valid_until", row["vu"].text()},
                    {"reason", row["reason"].text()},
                    {"status", row["status"].text()}});
  writeJSON(w, nlohmann::json{{"data", data}});
}

// Records a discount. A form opened on a stored discount posts its "id":
// that discount is replaced, so editing never leaves two copies.
void discountSave(Server& s, http::Request& r, http::Response& w) {
  // 1. The right to save discounts; read the form.
  if (!exigir(s, r, w, "Sin permisos para gestionar descuentos")) return;
  if (!formularioValido(r, w)) return;
  // 2. The product, required.
  const std::string product = r.formValue("product_id");
  if (product.empty()) return jsonError(w, "Producto requerido", 400);
  // 3. Optional positive ids.
  auto positivo = [](const std::string& t) -> db::Value {
    auto v = inv::entero(trim(t));
    if (!v || *v <= 0) return db::Value();
    return db::Value(*v);
  };
  const db::Value customer = positivo(r.formValue("customer_id"));
  const std::string clsTxt = trim(r.formValue("customer_class"));
  const db::Value cls = clsTxt.empty() ? db::Value() : db::Value(clsTxt);
  const db::Value list = positivo(r.formValue("price_list_id"));
  const std::string pctTxt = trim(r.formValue("discount_pct")), minTxt = trim(r.formValue("min_qty"));
  auto pct = pctTxt.empty() ? std::optional<double>(0) : inv::decimal(pctTxt);
  auto minQty = minTxt.empty() ? std::optional<double>(0) : inv::decimal(minTxt);
  if (!pct) return jsonError(w, "Descuento debe ser entre 0 y 100", 400);
  if (!minQty || *minQty < 0 || *minQty >= 1e9) return jsonError(w, "La cantidad mínima no es válida", 400);
  const std::string vfTxt = trim(r.formValue("valid_from")), vuTxt = trim(r.formValue("valid_until"));
  if (vfTxt.size() > 10 || vuTxt.size() > 10) return jsonError(w, "Las fechas deben ser año-mes-día", 400);
  const std::string reason = trim(r.formValue("reason"));
  if (reason.size() > 255 || clsTxt.size() > 50 || product.size() > 100)
    return jsonError(w, "Un texto del descuento supera su largo máximo", 400);
  std::string status = r.formValue("status");
  if (trim(status).empty()) status = "active";
  if (status.size() > 20) return jsonError(w, "El estado debe ser active o inactive", 400);
  // 4. The percentage, 0 to 100.
  if (*pct < 0 || *pct > 100) return jsonError(w, "Descuento debe ser entre 0 y 100", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto n = db->scalar("SELECT COUNT(*) FROM product_information WHERE product_id = ?", {product});
      !n || !*n || (*n)->integer() == 0)
    return jsonError(w, "El producto no existe", 400);
  // 5. The optional dates.
  const db::Value vf = vfTxt.empty() ? db::Value() : db::Value(vfTxt);
  const db::Value vu = vuTxt.empty() ? db::Value() : db::Value(vuTxt);
  const db::Value razon = reason.empty() ? db::Value() : db::Value(reason);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto id = inv::entero(trim(r.formValue("id"))); id && *id > 0)
    if (auto d = tx->exec("DELETE FROM product_price_discount WHERE id = ?", {*id}); !d)
      return jsonErrorDe(w, d.error());
  if (auto ins = tx->exec(
          "INSERT INTO product_price_discount (product_id, customer_id, customer_class, price_list_id, discount_pct, "
          "min_qty, valid_from, valid_until, reason, status, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,NOW())",
          {product, customer, cls, list, *pct, *minQty, vf, vu, razon, status});
      !ins)
    return jsonErrorDe(w, ins.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Descuento creado"}});
}

void discountDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigir(s, r, w, "Sin permisos para eliminar descuentos")) return;
  const std::string id = r.pathValue("id");
  if (trim(id).empty()) return jsonError(w, "ID requerido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto d = db->exec("DELETE FROM product_price_discount WHERE id = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Descuento no encontrado", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Descuento eliminado"}});
}

}  // namespace

void registerPriceListRoutes(Server& s) {
  ruta(s, "GET /price_list/list", priceListList);
  ruta(s, "/price_list/data", priceListData);
  ruta(s, "POST /price_list/save", priceListSave);
  ruta(s, "POST /price_list/activate/{id}", priceListActivate);
  ruta(s, "POST /price_list/delete/{id}", priceListDelete);
  ruta(s, "GET /product_price/list", productPriceList);
  ruta(s, "/product_price/data", productPriceData);
  ruta(s, "POST /product_price/save", productPriceSave);
  ruta(s, "GET /product_price/discount/list", discountList);
  ruta(s, "GET /product_price/discount/form", discountForm);
  ruta(s, "/product_price/discount/data", discountData);
  ruta(s, "POST /product_price/discount/save", discountSave);
  ruta(s, "POST /product_price/discount/delete/{id}", discountDelete);
}

}  // namespace kovra::web

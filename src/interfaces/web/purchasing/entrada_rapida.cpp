// Quick entry from the purchase form. A product or supplier is first looked
// for (barcode, or name and model; RIF, or name); only when none exists is
// it created through the one save of its kind (guardarProducto,
// guardarProveedor), so every rule of the catalogue's screens holds.
#include "interfaces/web/purchasing/purchasing.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

// Lower case as names are compared: ASCII letters and the accented capitals
// of Spanish ("MAÍZ" and "maíz" are one name).
constexpr std::pair<std::string_view, std::string_view> kMayusculas[] = {
    {"Á", "á"}, {"É", "é"}, {"Í", "í"}, {"Ó", "ó"}, {"Ú", "ú"}, {"Ü", "ü"}, {"Ñ", "ñ"}};

std::string minusculas(std::string_view s) {
  std::string out = lowerAscii(s);
  for (const auto& [may, min] : kMayusculas)
    for (std::size_t p = out.find(may); p != std::string::npos; p = out.find(may, p + min.size()))
      out.replace(p, may.size(), min);
  return out;
}

// The same in SQL for a column (a fixed expression, no outside text).
std::string minusculasSQL(std::string_view columna) {
  std::string e = "LOWER(TRIM(" + std::string(columna) + "))";
  for (const auto& [may, min] : kMayusculas) e = "REPLACE(" + e + ", '" + std::string(may) + "', '" + std::string(min) + "')";
  return e;
}

}  // namespace

std::string productoDuplicado(db::Executor& q, std::string_view barcode, std::string_view name,
                              std::string_view model) {
  const std::string b = trim(barcode);
  if (!b.empty()) {
    auto v = q.scalar("SELECT product_id FROM product_information WHERE TRIM(barcode) = ? LIMIT 1", {b});
    if (v && *v && !trim((*v)->text()).empty()) return (*v)->text();
  }
  const std::string n = trim(name), m = trim(model);
  if (!n.empty()) {
    auto v = q.scalar("SELECT product_id FROM product_information WHERE " + minusculasSQL("product_name") +
                          " = ? AND " + minusculasSQL("COALESCE(product_model, '')") + " = ? LIMIT 1",
                      {minusculas(n), minusculas(m)});
    if (v && *v && !trim((*v)->text()).empty()) return (*v)->text();
  }
  return "";
}

std::int64_t proveedorDuplicado(db::Executor& q, std::string_view rif, std::string_view name) {
  if (!rif.empty()) {
    auto v = q.scalar(
        "SELECT supplier_id FROM supplier_information WHERE TRIM(COALESCE(rif, '')) = ? ORDER BY supplier_id LIMIT 1",
        {std::string(rif)});
    if (v && *v && (*v)->integer() > 0) return (*v)->integer();
  }
  if (!name.empty()) {
    auto v = q.scalar(
        "SELECT MIN(supplier_id) FROM supplier_information WHERE " + minusculasSQL("supplier_name") + " = ?",
        {minusculas(name)});
    if (v && *v && !(*v)->isNull() && (*v)->integer() > 0) return (*v)->integer();
  }
  return 0;
}

std::string proximoProductoID(db::Executor& q) {
  auto rows = q.query("SELECT product_id FROM product_information");
  if (!rows) return "1";
  std::int64_t mayor = 0;
  for (const auto& row : *rows) {
    // The code's leading digits; a code that starts with a letter is 0.
    const std::string c = row["product_id"].text();
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
    (void)p;
    if (ec == std::errc() && v > mayor) mayor = v;
  }
  return mayor + 1 > 0 ? std::to_string(mayor + 1) : "1";
}

namespace {

const char* const kUltimoCosto =
    "COALESCE((SELECT d.rate FROM product_purchase_details d JOIN product_purchase pp ON pp.purchase_id = "
    "d.purchase_id WHERE d.product_id = p.product_id ORDER BY pp.id DESC LIMIT 1), 0)";

}  // namespace

Result<nlohmann::json> datosProducto(const db::DB& base, std::string_view code) {
  if (!base) return std::unexpected(errorSinBase());
  ASSIGN_OR_RETURN(
      auto row,
      base->queryRow(fmt::format("SELECT p.product_id, p.product_name, COALESCE(p.product_model, '') AS model, "
                                 "COALESCE(p.barcode, '') AS barcode, COALESCE(p.unit, '') AS unit, COALESCE(p.image, "
                                 "'') AS image, COALESCE(c.category_name, '') AS category, p.price, "
                                 "COALESCE(p.item_type, 'venta') AS item_type, COALESCE(p.default_warehouse_id, '') "
                                 "AS wh, COALESCE(p.product_vat, 0) AS vat, {} AS last_cost FROM product_information p LEFT JOIN product_category c ON "
                                 "c.category_id = p.category_id WHERE p.product_id = ? LIMIT 1",
                                 kUltimoCosto),
                     {std::string(code)}));
  if (!row) return std::unexpected(errSinFilas());
  const auto& f = *row;
  const std::string c = f["product_id"].text();
  const std::int64_t interno = idInternoProducto(*base, c);
  return nlohmann::json{{"status", 1},
                        {"product_id", c},
                        {"id", c},
                        {"name", f["product_name"].text()},
                        {"model", f["model"].text()},
                        {"barcode", f["barcode"].text()},
                        {"unit", f["unit"].text()},
                        {"image", f["image"].text()},
                        {"category", f["category"].text()},
                        {"price", parseMoney(f["price"].text())},
                        {"last_cost", f["last_cost"].real()},
                        {"product_vat", parseMoney(f["vat"].text())},
                        {"stock", stockForProduct(*base, interno)},
                        {"item_type", normalizarTipoItem(f["item_type"].text())},
                        {"default_warehouse", f["wh"].text()},
                        {"msg", "Producto creado"}};
}

namespace {

std::string usuario(const std::shared_ptr<const SessionData>& sess) {
  return (sess && !sess->UserID.empty()) ? sess->UserID : "1";
}

// The entry that quick entry writes for what it created; "ia" in the
// address field marks entries made through the internal form requests, as
// the assistant's tools write theirs.
void auditarAlta(Server& s, http::Request& r, const std::shared_ptr<const SessionData>& sess,
                 std::string_view module, std::string_view table, std::string_view record, std::string_view name) {
  appendAudit(s, &r, usuario(sess), "ia", "create", module, table, record, {},
              nlohmann::ordered_json{{"name", name}, {"origen", "alta rápida en compra"}});
}

void productQuickCreate(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // The name, required.
  const std::string name = trim(r.formValue("product_name"));
  if (name.empty()) return jsonError(w, "El nombre del producto es obligatorio", 400);
  const std::string barcode = trim(r.formValue("barcode")), model = trim(r.formValue("product_model"));
  auto sess = sessionFromRequest(s, r);
  auto base = dbFor(s, r);
  auto existente = [&](const std::string& code) {
    auto d = datosProducto(base, code);
    if (d) {
      (*d)["existente"] = true;
      (*d)["msg"] = "El producto ya existía y se cargó en la fila";
      return writeJSON(w, *d);
    }
    writeJSON(w, nlohmann::ordered_json{{"status", 1},
                                        {"product_id", code},
                                        {"id", code},
                                        {"name", name},
                                        {"model", model},
                                        {"barcode", barcode},
                                        {"existente", true},
                                        {"msg", "El producto ya existía y se cargó en la fila"}});
  };
  std::unique_lock lk(s.altaProductoMu);
  if (auto code = base ? productoDuplicado(*base, barcode, name, model) : std::string(); !code.empty()) {
    lk.unlock();
    return existente(code);
  }
  // The one product save, under the next numeric code.
  if (!base) return jsonErrorDe(w, base.error());
  FormularioProducto f;
  f.codigo = proximoProductoID(*base);
  f.nombre = name;
  f.modelo = model;
  f.barcode = barcode;
  f.precio = r.formValue("price");
  f.unidad = r.formValue("unit");
  f.categoria = r.formValue("category_id");
  f.iva = trimView(r.formValue("product_vat")).empty() ? r.formValue("tax") : r.formValue("product_vat");
  f.detalles = r.formValue("product_details");
  f.tipo = r.formValue("item_type");
  auto g = guardarProducto(s, *base, f);
  lk.unlock();
  // A refusal is answered as it came.
  if (!g) return jsonErrorDe(w, g.error());
  const std::string nuevo = g->codigo;
  // Answer with its data.
  auto d = datosProducto(base, nuevo);
  if (!d)
    return writeJSON(w, nlohmann::ordered_json{{"status", 1},
                                               {"product_id", nuevo},
                                               {"id", nuevo},
                                               {"name", name},
                                               {"model", model},
                                               {"barcode", barcode},
                                               {"price", r.formValue("price")},
                                               {"unit", r.formValue("unit")},
                                               {"last_cost", 0},
                                               {"stock", 0},
                                               {"msg", "Producto creado"}});
  auditarAlta(s, r, sess, "products", "product_information", nuevo, name);
  writeJSON(w, *d);
}

void productPicker(Server& s, http::Request& r, http::Response& w) {
  // 1. The search.
  const std::string term = trim(r.formValue("term"));
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  std::string sql = fmt::format(
      "SELECT p.product_id, p.product_name, COALESCE(p.product_model, '') AS model, COALESCE(p.barcode, '') AS "
      "barcode, COALESCE(p.unit, '') AS unit, p.price, COALESCE(p.product_vat, 0) AS vat, COALESCE(p.image, '') AS image, COALESCE(c.category_name, '') "
      "AS category, {} AS last_cost FROM product_information p LEFT JOIN product_category c ON c.category_id = "
      "p.category_id WHERE p.status = 1",
      kUltimoCosto);
  db::Args args;
  if (!term.empty()) {
    sql +=
        " AND (p.product_id LIKE ? OR p.product_name LIKE ? OR COALESCE(p.product_model, '') LIKE ? OR "
        "COALESCE(p.barcode, '') LIKE ? OR COALESCE(p.serial_no, '') LIKE ? OR COALESCE(c.category_name, '') LIKE ?)";
    const std::string like = "%" + term + "%";
    for (int i = 0; i < 6; ++i) args.emplace_back(like);
  }
  // 2. At most 60 rows.
  sql += " ORDER BY p.product_name LIMIT 60";
  // 3 Every row first; the stock reads come after the cursor is closed.
  auto rows = base->query(sql, args);
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json productos = nlohmann::json::array();
  for (const auto& f : *rows) {
    const std::string c = f["product_id"].text();
    productos.push_back({{"id", c},
                         {"product_id", c},
                         {"sku", c},
                         {"name", f["product_name"].text()},
                         {"model", f["model"].text()},
                         {"barcode", f["barcode"].text()},
                         {"unit", f["unit"].text()},
                         {"price", parseMoney(f["price"].text())},
                         {"image", f["image"].text()},
                         {"category", f["category"].text()},
                         {"last_cost", f["last_cost"].real()},
                         {"product_vat", parseMoney(f["vat"].text())},
                         {"stock", 0}});
  }
  for (auto& p : productos)
    p["stock"] = stockForProduct(*base, idInternoProducto(*base, p["product_id"].get<std::string>()));
  const auto n = productos.size();
  writeJSON(w, nlohmann::ordered_json{{"status", 1}, {"products", std::move(productos)}, {"count", n}});
}

}  // namespace

void supplierQuickCreate(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1. The name, required.
  const std::string name = trim(r.formValue("supplier_name"));
  if (name.empty()) return jsonError(w, "El nombre del proveedor es obligatorio", 400);
  // 2. An existing supplier by RIF.
  const std::string rif = NormalizeRIF(r.formValue("rif"));
  auto sess = sessionFromRequest(s, r);
  auto base = dbFor(s, r);
  if (const std::int64_t id = base ? proveedorDuplicado(*base, rif, name) : 0; id > 0)
    return writeJSON(w, nlohmann::ordered_json{{"status", 1},
                                               {"supplier_id", id},
                                               {"name", name},
                                               {"rif", rif},
                                               {"existente", true},
                                               {"msg", "El proveedor ya existía y quedó seleccionado"}});
  // 3. The one supplier save, with the page user's right to create one.
  if (!exigirPermiso(s, w, r, "create", {"add_supplier"})) return;
  if (!base) return jsonErrorDe(w, base.error());
  FormularioProveedor f;
  f.nombre = name;
  f.rif = rif;
  f.mobile = r.formValue("mobile");
  f.email = r.formValue("email_address");
  f.address = r.formValue("address");
  f.city = r.formValue("city");
  f.details = r.formValue("details");
  auto guardado = guardarProveedor(s, *base, f, usuarioActuante(s, r));
  // 4. A refusal is answered as it came.
  if (!guardado) return jsonErrorDe(w, guardado.error());
  const std::int64_t id = *guardado;
  // 6. Audit and answer.
  auditarAlta(s, r, sess, "suppliers", "supplier_information", std::to_string(id), name);
  writeJSON(w, nlohmann::ordered_json{
                   {"status", 1}, {"supplier_id", id}, {"name", name}, {"rif", rif}, {"msg", "Proveedor creado"}});
}

void registerEntradaRapidaRoutes(Server& s) {
  ruta(s, "POST /product/quick", productQuickCreate);
  ruta(s, "GET /product/picker", productPicker);
}

}  // namespace kovra::web

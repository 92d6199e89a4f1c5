// The product catalogue: the paged list, the add/edit form with its image,
// save, delete, the search the document forms call while the user types, the
// stock check and the details page. Stock is never read from the product: it
// always comes from the movements (stockForProduct). A product is looked up
// by its exact code only.
#include "interfaces/web/inventory/inventory.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/productos.h"
#include "lib/core/dinero.h"
#include "lib/core/campo.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace {

// Longest texts the columns take; a longer value is refused, not cut.
struct Limite {
  const char* campo;
  std::size_t max;
};
constexpr Limite kLimites[] = {
    {"product_id", 100}, {"product_name", 255}, {"category_id", 255}, {"unit", 50},
    {"price", 100},      {"serial_no", 200},    {"product_model", 100}, {"product_details", 255},
    {"barcode", 64},     {"currency_code", 5},  {"default_warehouse_id", 30},
};

nlohmann::json stockDe(Server& s, http::Request& r, const std::string& code) {
  db::DB db = dbFor(s, r);
  if (!db) return 0;
  return stockForProduct(*db, idInternoProducto(*db, code));
}

void productList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "product_list.html", nlohmann::json{{"Title", "Gestionar Productos"}});
}

}  // namespace

// The list protocol: paging, a search on name and model, newest first.
void productListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  const auto [filtro, args] = buscarEnColumnas(p.search, {"p.product_name", "p.product_model"});
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The category of the page's rows only.
  auto pg = leerPaginaTabla(*db, p,
                            {.tabla = "product_information",
                             .columnas = "p.id, p.product_id, p.product_name, IFNULL(p.product_model,'') AS model, "
                                         "p.category_id, IFNULL(p.unit,'') AS unit, IFNULL(p.price,'') AS price, "
                                         "IFNULL(p.status,1) AS status, p.item_type",
                             .desde = " FROM product_information p",
                             .where = filtro,
                             .orden = "p.id DESC",
                             .filtro = args,
                             .cadaFilaUnaVez = true,
                             .clave = "p.id"},
                            {.columnas = "IFNULL((SELECT c.category_name FROM product_category c "
                                         "WHERE CAST(c.category_id AS CHAR) = p.category_id), '') AS category",
                             .orden = "p.id DESC"});
  if (!pg) return jsonErrorDe(w, pg.error());
  const std::int64_t total = pg->total, filtrados = pg->filtrados;
  const db::Rows& rows = pg->filas;
  // The available stock of each row, as stockForProduct gives it, with
  // the row's own item type and the flow settings read once per page.
  const FlujoInventario flujo = getInventoryFlowConfig(*db);
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row["id"].integer());
  const auto enMano = stockPorMovimientosDe(*db, ids);
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : rows) {
    std::string code = row["product_id"].text();
    std::string tipo = normalizarTipoItem(row["item_type"].isNull() ? "venta" : row["item_type"].text());
    double stock = 0;
    if (tipo != "servicio") {
      const std::int64_t id = row["id"].integer();
      stock = enMano.at(id);
      if (tipo == "venta" && flujo.reservas) stock -= stockReserved(*db, id);
      if (stock < 0) stock = 0;
    }
    // Filled in place: a page is built for every keystroke of a search.
    nlohmann::json& o = data.emplace_back(nlohmann::json::object());
    o["id"] = std::move(code);
    o["name"] = row["product_name"].text();
    o["model"] = row["model"].text();
    o["category"] = row["category"].text();
    o["unit"] = row["unit"].text();
    o["price"] = row["price"].text();
    o["stock"] = stock;
    o["status"] = row["status"].integer();
    o["type_label"] = etiquetaTipoItem(tipo);
    o["item_type"] = std::move(tipo);
  }
  nlohmann::json out = nlohmann::json::object();
  out["draw"] = p.draw;
  out["recordsTotal"] = total;
  out["recordsFiltered"] = filtrados;
  out["data"] = std::move(data);
  writeJSON(w, out);
}

namespace {

void productForm(Server& s, http::Request& r, http::Response& w) {
  // 1. The empty form with categories and units.
  nlohmann::json data{{"Title", "Añadir Producto"}};
  nlohmann::json cats = nlohmann::json::array(), units = nlohmann::json::array();
  if (auto arbol = categoriaArbol(s, r)) {
    for (const auto& n : *arbol) {
      std::string label;
      for (int i = 0; i < n.Depth; ++i) label += "\u00a0\u00a0";
      cats.push_back({{"id", n.ID}, {"name", n.Name}, {"label", label + n.Name}});
    }
  }
  db::DB db = dbFor(s, r);
  if (db)
    if (auto rows = db->query("SELECT unit_id, unit_name FROM units WHERE status = 1 ORDER BY unit_name"))
      for (const auto& row : *rows) units.push_back({{"id", row["unit_id"].integer()}, {"name", row["unit_name"].text()}});
  data["Categories"] = cats;
  data["Units"] = units;
  if (db) data.update(almacenesParaFormulario(almacenesDe(*db)));
  // 2. When editing, the stored product.
  const std::string code = r.pathValue("id");
  if (!code.empty()) {
    std::optional<db::Row> row;
    if (db)
      if (auto q = db->queryRow(
              "SELECT product_id, product_name, product_model, category_id, unit, price, serial_no, product_vat, "
              "tax, product_details, image, IFNULL(barcode,'') AS barcode, IFNULL(item_type,'venta') AS item_type, "
              "IFNULL(default_warehouse_id,'') AS wh FROM product_information WHERE product_id = ? ORDER BY id "
              "LIMIT 1",
              {code});
          q && *q)
        row = **q;
    if (!row) return http::plainError(w, "Producto no encontrado", 404);
    auto t = [&](const char* c) { return (*row)[c].isNull() ? nlohmann::json(nullptr) : nlohmann::json((*row)[c].text()); };
    data["Title"] = "Editar Producto";
    data["P"] = {{"ID", t("product_id")},     {"Name", t("product_name")},  {"Model", t("product_model")},
                 {"Cat", t("category_id")},    {"Unit", t("unit")},          {"Price", t("price")},
                 {"Serial", t("serial_no")},
                 // One rate for the user: the VAT column, else the older tax column.
                 {"Vat", (*row)["product_vat"].real() > 0 || (*row)["tax"].real() <= 0 ? t("product_vat") : t("tax")},
                 {"Tax", t("tax")},
                 {"Details", t("product_details")}, {"Image", t("image")},   {"Barcode", t("barcode")},
                 {"ItemType", normalizarTipoItem((*row)["item_type"].text())}, {"DefaultWarehouse", t("wh")}};
  }
  render(s, w, r, "product_form.html", std::move(data));
}

// The extension of an uploaded file name: from its last ".", unless a "/"
// or "\" follows it; lower case.
std::string extension(std::string_view nombre) {
  auto dot = nombre.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (nombre.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return lowerAscii(nombre.substr(dot));
}

// 4. The image of a multipart form, saved in the company's upload folder;
// empty when none came or its extension is not an image's.
std::string guardarImagenDeProducto(Server& s, http::Request& r, db::Executor& db) {
  if (!lowerAscii(r.header("Content-Type")).starts_with("multipart/form-data")) return "";
  const http::UploadedFile* f = r.formFile("image");
  if (!f || f->fileName.empty()) return "";
  const std::string ext = extension(f->fileName);
  if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".gif" && ext != ".webp") return "";
  std::int64_t empresa = 1;
  if (auto v = db.scalar("SELECT company_id FROM company_information WHERE status = 1 ORDER BY company_id LIMIT 1");
      v && *v)
    empresa = inv::entero(trim((*v)->text())).value_or(1);
  auto mgr = s.uploadMgr ? s.uploadMgr : std::make_shared<upload::Manager>();
  if (auto saved = mgr->Save(empresa, "productos", f->data, f->fileName, db)) return saved->Path;
  return "";
}

// The price is kept as typed when it is a plain figure; one typed in the
// Venezuelan form ("1.392,50") is kept as the figure it reads as, so
// every reader of the column finds the same amount. "-0" is zero, and is
// kept as the zero it is.
std::string precioComoSeGuarda(std::string tecleado, double leido) {
  const std::string_view t = trimView(tecleado);
  double plano = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), plano);
  const bool ceroNegativo = plano == 0 && std::signbit(plano);
  if (!t.empty() && (ec != std::errc() || fin != t.data() + t.size() || plano != leido || ceroNegativo))
    return dosDecimales(leido);
  return tecleado;
}

// The product other than `code` that holds `barcode`, if any.
Result<std::optional<std::string>> productoConCodigoDeBarras(db::Executor& db, const std::string& barcode,
                                                            const std::string& code) {
  auto otro = db.scalar("SELECT product_id FROM product_information WHERE barcode = ? AND product_id <> ? LIMIT 1",
                        {barcode, code});
  if (!otro) return std::unexpected(otro.error());
  if (!*otro || (*otro)->isNull()) return std::optional<std::string>{};
  return std::optional<std::string>{(*otro)->text()};
}

}  // namespace

Result<ProductoGuardado> guardarProducto(Server&, db::Pool& base, const FormularioProducto& f) {
  // The one text rule: each field within its column's characters, one line
  // but the details.
  const std::pair<const char*, const std::string*> textos[] = {
      {"product_id", &f.codigo},   {"product_name", &f.nombre},        {"category_id", &f.categoria},
      {"unit", &f.unidad},         {"price", &f.precio},               {"serial_no", &f.serial},
      {"product_model", &f.modelo}, {"product_details", &f.detalles},  {"barcode", &f.barcode},
      {"currency_code", &f.moneda}, {"default_warehouse_id", &f.almacen}};
  for (const auto& [campo, valor] : textos)
    for (const auto& l : kLimites)
      if (std::string_view(l.campo) == campo)
        TRY_VOID(revisarTexto(campo, *valor, l.max, std::string_view(campo) == "product_details"));
  const std::string name = trim(f.nombre);
  if (name.empty()) return rechazo("El nombre es obligatorio");
  const std::string& code = f.codigo;
  if (!code.empty() && code.find_first_of(" \t\r\n/\\") != std::string::npos)
    return rechazo("El código no puede llevar espacios ni barras");
  const std::string tipo = normalizarTipoItem(f.tipo);
  // The warehouse of the product's kind; none for a service.
  std::string wh;
  if (tipo != "servicio") {
    const std::string kind = tipoAlmacenDeItem(tipo);
    const auto almacenes = almacenesDe(base);
    wh = trim(f.almacen);
    if (wh.empty()) wh = almacenPorDefecto(almacenes, kind);
    if (auto st = almacenValidoPara(almacenes, wh, kind); !st) return std::unexpected(rechazoPor(st.error(), {}, 400));
  }
  // Figures that a form can get wrong are refused rather than stored.
  if (const std::string price = trim(f.precio); !price.empty()) {
    auto v = leerNumero(price);
    // A trillion is above any price and keeps the figure exact in a double.
    if (!v || *v < 0 || *v >= 1e12) return rechazo("El precio debe ser un número mayor o igual a cero");
  }
  const std::string category = trim(f.categoria);
  if (!category.empty()) {
    auto id = inv::entero(category);
    if (!id) return rechazo("La categoría no existe");
    ASSIGN_OR_RETURN(auto n, base.scalar("SELECT COUNT(*) FROM product_category WHERE category_id = ?", {*id}));
    if (!n || n->integer() == 0) return rechazo("La categoría no existe");
  }
  ASSIGN_OR_RETURN(const double priceUSD, leerMonto("price_usd", f.precioUSD));
  std::string currency = trim(f.moneda);
  if (currency.empty()) currency = "VES";
  // One VAT rate per product; both columns keep it, so every screen that
  // reads either finds the same rate.
  ASSIGN_OR_RETURN(const double vat, leerMonto("product_vat", f.iva));
  const double tax = vat;
  if (priceUSD < 0 || vat < 0 || priceUSD >= 1e12 || vat > 100)
    return rechazo("El precio en USD y los impuestos deben ser cifras válidas (impuestos de 0 a 100 %)");
  const std::string barcodeTxt = trim(f.barcode);
  const db::Value barcode = barcodeTxt.empty() ? db::Value() : db::Value(barcodeTxt);
  const std::string& categoryPosted = f.categoria;
  // The price as typed, or as the figure it reads as (precioComoSeGuarda).
  ASSIGN_OR_RETURN(const double precioLeido, leerMonto("price", f.precio));
  const std::string pricePosted = precioComoSeGuarda(f.precio, precioLeido);
  // A barcode names one product: a repeated one is the clerk's to fix, and
  // the answer says which field and which product holds it already.
  if (!barcodeTxt.empty()) {
    ASSIGN_OR_RETURN(auto otro, productoConCodigoDeBarras(base, barcodeTxt, code));
    if (otro) return rechazo(fmt::format("El código de barras «{}» ya pertenece al producto {}", barcodeTxt, *otro), 409);
  }
  const auto falloAlGuardar = [&](const Error& e) -> Result<ProductoGuardado> {
    if (is(e, ErrorKind::UniqueViolation)) return rechazo("Ya existe un producto con ese código o ese código de barras", 409);
    return std::unexpected(e);
  };
  // A product created under a code of its caller's keeps its dollar price
  // unset (worked out from the day's rate) and the column's currency.
  auto insertar = [&](const std::string& c, bool conMoneda) -> Result<ProductoGuardado> {
    auto ins = conMoneda
                   ? base.exec("INSERT INTO product_information (product_id, category_id, product_name, price, "
                               "price_usd, currency_code, unit, tax, serial_no, product_vat, product_model, "
                               "product_details, image, barcode, item_type, default_warehouse_id, status) VALUES "
                               "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)",
                               {c, categoryPosted, name, pricePosted, priceUSD, currency, f.unidad, tax, f.serial, vat,
                                f.modelo, f.detalles, f.imagen, barcode, tipo, wh})
                   : base.exec("INSERT INTO product_information (product_id, category_id, product_name, price, unit, "
                               "tax, serial_no, product_vat, product_model, product_details, image, barcode, "
                               "item_type, default_warehouse_id, status) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)",
                               {c, categoryPosted, name, pricePosted, f.unidad, tax, f.serial, vat, f.modelo,
                                f.detalles, f.imagen, barcode, tipo, wh});
    if (!ins) return falloAlGuardar(ins.error());
    // On disk before the answer.
    if (auto a = base.asentar(); !a) return falloAlGuardar(a.error());
    return ProductoGuardado{c, true};
  };
  if (code.empty()) return insertar(generator(8), true);
  // A code: the product it names is rewritten, or created under it.
  ASSIGN_OR_RETURN(auto n, base.scalar("SELECT COUNT(*) FROM product_information WHERE product_id = ?", {code}));
  if (!n || n->integer() == 0) return insertar(code, false);
  std::string sql =
      "UPDATE product_information SET category_id = ?, product_name = ?, price = ?, price_usd = ?, "
      "currency_code = ?, unit = ?, tax = ?, serial_no = ?, product_vat = ?, product_model = ?, "
      "product_details = ?, barcode = ?, item_type = ?, default_warehouse_id = ?";
  db::Args args{categoryPosted, name, pricePosted, priceUSD, currency, f.unidad, tax, f.serial, vat, f.modelo,
                f.detalles, barcode, tipo, wh};
  if (!f.imagen.empty()) {
    sql += ", image = ?";
    args.push_back(f.imagen);
  }
  sql += " WHERE product_id = ?";
  args.push_back(code);
  if (auto u = base.exec(sql, args); !u) return falloAlGuardar(u.error());
  if (auto a = base.asentar(); !a) return falloAlGuardar(a.error());
  return ProductoGuardado{code, false};
}

// The product screen's save: the form read into the product (its image,
// from a multipart form with an image extension, saved first), then the one
// save.
void productSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  FormularioProducto f;
  f.codigo = r.formValue("product_id");
  f.nombre = r.formValue("product_name");
  f.modelo = r.formValue("product_model");
  f.categoria = r.formValue("category_id");
  f.unidad = r.formValue("unit");
  f.precio = r.formValue("price");
  f.precioUSD = r.formValue("price_usd");
  f.moneda = r.formValue("currency_code");
  // The form's "IVA (%)", else the older "tax" field a caller may still post.
  f.iva = trimView(r.formValue("product_vat")).empty() ? r.formValue("tax") : r.formValue("product_vat");
  f.serial = r.formValue("serial_no");
  f.detalles = r.formValue("product_details");
  f.barcode = r.formValue("barcode");
  f.tipo = r.formValue("item_type");
  f.almacen = r.formValue("default_warehouse_id");
  if (!trim(f.nombre).empty()) f.imagen = guardarImagenDeProducto(s, r, *db);
  auto g = guardarProducto(s, *db, f);
  if (!g) return jsonErrorDe(w, g.error());
  if (g->creado) return writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Producto creado"}, {"id", g->codigo}});
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Producto actualizado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

namespace {

// Deletes a product by its code: refused while invoices name it; the
// delete-protection triggers refuse one with movements or purchases (409).
void productDelete(Server& s, http::Request& r, http::Response& w) {
  const std::string code = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // Refuse a product already invoiced.
  if (auto n = db->scalar("SELECT COUNT(*) FROM invoice_details WHERE product_id = ?", {code});
      n && *n && (*n)->integer() > 0)
    return jsonError(w, "No se puede eliminar: el producto tiene facturas asociadas", 400);
  auto d = db->exec("DELETE FROM product_information WHERE product_id = ?", {code});
  if (!d) return jsonErrorDe(w, d.error());
  // Not found, or answer.
  if (d->rowsAffected == 0) return jsonError(w, "Producto no encontrado", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/product/list")}});
}

// The dollar price of a search row as text with two decimals, null when it
// has none.
nlohmann::json precioUSDDeFila(const db::Row& row, double tasaUSD) {
  std::optional<double> propio;
  if (!row["price_usd"].isNull() && !trim(row["price_usd"].text()).empty()) propio = row["price_usd"].real();
  const auto usd = precioEnDolares(propio, leerNumero(row["price"].text()).value_or(0), tasaUSD);
  return usd ? nlohmann::json(dosDecimales(*usd)) : nlohmann::json(nullptr);
}

void productSearch(Server& s, http::Request& r, http::Response& w) {
  // 1. The term and the supplier.
  const std::string term = trim(r.formValue("term"));
  const std::string pattern = "%" + term + "%";
  std::string supplier = r.formValue("supplier_id");
  if (trim(supplier).empty()) supplier = "0";
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The dollar rate of the document's day (`fecha`, today when none is
  // given), else of the latest day before it: what a dollar document's
  // lines convert a bolívar price at.
  const std::string fecha = trim(r.formValue("fecha"));
  if (!fecha.empty() && !esFechaCalendario(fecha)) return jsonError(w, "La fecha no es válida: use AAAA-MM-DD.", 400);
  double tasaUSD = 0;
  if (auto t = ObtenerTasaHoy(s, *db, fecha.empty() ? today(s) : fecha, "USD"); t && t->tasa > 0) tasaUSD = t->tasa;
  // 2, 3. The supplier price and last purchase cost come from purchasing's
  // tables; without them the search still answers, with the product price.
  const std::string base =
      "SELECT p.id, p.product_id, p.product_name, IFNULL(p.product_model,'') AS model, IFNULL(p.price,'') AS price, "
      "IFNULL(p.unit,'') AS unit, IFNULL(p.barcode,'') AS barcode, IFNULL(p.image,'') AS image, "
      "IFNULL(p.item_type,'venta') AS item_type, IFNULL(p.default_warehouse_id,'') AS wh, "
      "IFNULL(p.product_vat, 0) AS product_vat, p.price_usd AS price_usd, {} "
      "FROM product_information p {} WHERE p.status = 1 AND (p.product_id LIKE ? OR p.product_name LIKE ? OR "
      "p.product_model LIKE ? OR IFNULL(p.barcode,'') LIKE ? OR IFNULL(p.serial_no,'') LIKE ?) "
      "ORDER BY CASE WHEN LOWER(p.product_id) = LOWER(?) THEN 0 WHEN LOWER(p.product_name) = LOWER(?) THEN 1 "
      "ELSE 2 END, p.product_name LIMIT 20";
  auto rows = db->query(
      fmt::format(fmt::runtime(base),
                  "IFNULL(sp.supplier_price, IFNULL(p.price,'')) AS sprice, "
                  "IFNULL((SELECT d.rate FROM product_purchase_details d JOIN product_purchase pp ON pp.purchase_id = "
                  "d.purchase_id WHERE d.product_id = p.product_id ORDER BY pp.id DESC LIMIT 1), 0) AS last_cost",
                  "LEFT JOIN supplier_product sp ON sp.product_id = p.product_id AND sp.supplier_id = ?"),
      {supplier, pattern, pattern, pattern, pattern, pattern, term, term});
  if (!rows)
    rows = db->query(fmt::format(fmt::runtime(base), "IFNULL(p.price,'') AS sprice, 0 AS last_cost", ""),
                     {pattern, pattern, pattern, pattern, pattern, term, term});
  if (!rows) return jsonErrorDe(w, rows.error());
  // 4. One entry per product.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) {
    const std::string code = row["product_id"].text();
    const std::string tipo = normalizarTipoItem(row["item_type"].text());
    std::string label = row["product_name"].text();
    if (!row["model"].text().empty()) label += " (" + row["model"].text() + ")";
    if (tipo != "venta") label += " · " + etiquetaTipoItem(tipo);
    out.push_back({{"id", code},
                   {"internal_id", row["id"].integer()},
                   {"sku", code},
                   {"product_id", code},
                   {"label", label},
                   {"name", row["product_name"].text()},
                   {"model", row["model"].text()},
                   {"price", row["price"].text()},
                   {"supplier_price", row["sprice"].text()},
                   {"unit", row["unit"].text()},
                   {"stock", stockForProduct(*db, row["id"].integer())},
                   {"barcode", row["barcode"].text()},
                   {"image", row["image"].text()},
                   {"last_cost", row["last_cost"].real()},
                   {"item_type", tipo},
                   {"default_warehouse", row["wh"].text()},
                   {"product_vat", row["product_vat"].real()},
                   {"price_usd", precioUSDDeFila(row, tasaUSD)}});
  }
  writeJSON(w, out);
}

void productStockCheck(Server& s, http::Request& r, http::Response& w) {
  writeJSON(w, nlohmann::json{{"available", stockDe(s, r, r.formValue("product_id"))}});
}

void productDetails(Server& s, http::Request& r, http::Response& w) {
  const std::string code = r.pathValue("id");
  db::DB db = dbFor(s, r);
  // 1. The product.
  std::optional<db::Row> row;
  if (db)
    if (auto q = db->queryRow("SELECT id, product_name, IFNULL(product_model,'') AS model, IFNULL(price,'') AS price, "
                              "IFNULL(image,'') AS image FROM product_information WHERE product_id = ? ORDER BY id "
                              "LIMIT 1",
                              {code});
        q && *q)
      row = **q;
  if (!row) return http::plainError(w, "Producto no encontrado", 404);
  // 2, 3. Histories from purchasing and sales; empty when those tables are
  // not there.
  auto historial = [&](const std::string& sql) {
    nlohmann::json out = nlohmann::json::array();
    if (auto rows = db->query(sql, {code}))
      for (const auto& h : *rows)
        out.push_back({{"Date", h["d"].text()},
                       {"Ref", h["ref"].text()},
                       {"Qty", h["qty"].real()},
                       {"Rate", h["rate"].real()},
                       {"Total", h["total"].real()}});
    return out;
  };
  nlohmann::json compras = historial(
      "SELECT IFNULL(CAST(pp.purchase_date AS CHAR),'') AS d, pp.purchase_id AS ref, d.quantity AS qty, d.rate AS "
      "rate, d.total_amount AS total FROM product_purchase_details d JOIN product_purchase pp ON pp.purchase_id = "
      "d.purchase_id WHERE d.product_id = ? ORDER BY pp.id DESC LIMIT 50");
  nlohmann::json ventas = historial(
      "SELECT IFNULL(CAST(i.date AS CHAR),'') AS d, i.invoice_id AS ref, d.quantity AS qty, d.rate AS rate, "
      "d.total_price AS total FROM invoice_details d JOIN invoice i ON i.invoice_id = d.invoice_id "
      "WHERE d.product_id = ? ORDER BY i.id DESC LIMIT 50");
  // 4. Render the page.
  render(s, w, r, "product_details.html",
         nlohmann::json{{"Title", "Detalle: " + (*row)["product_name"].text()},
                        {"PID", code},
                        {"PName", (*row)["product_name"].text()},
                        {"PModel", (*row)["model"].text()},
                        {"PPrice", (*row)["price"].text()},
                        {"Image", (*row)["image"].text()},
                        {"Stock", stockForProduct(*db, (*row)["id"].integer())},
                        {"Purchases", compras},
                        {"Sales", ventas}});
}

}  // namespace

void registerProductRoutes(Server& s) {
  ruta(s, "GET /product/list", productList);
  ruta(s, "/product/list/data", productListData);
  ruta(s, "GET /product/add", productForm);
  ruta(s, "GET /product/edit/{id}", productForm);
  ruta(s, "POST /product/save", productSave);
  ruta(s, "POST /product/delete/{id}", productDelete);
  ruta(s, "GET /product/search", productSearch);
  ruta(s, "GET /product/autocomplete", productSearch);
  ruta(s, "GET /product/stock-check", productStockCheck);
  ruta(s, "GET /product/details/{id}", productDetails);
  registerCategoryUnitRoutes(s);
}

std::optional<double> precioEnDolares(std::optional<double> priceUSD, double precioBs, double tasaUSD) {
  if (priceUSD) return round2(*priceUSD);
  if (!(tasaUSD > 0)) return std::nullopt;
  return round2(precioBs / tasaUSD);
}

}  // namespace kovra::web

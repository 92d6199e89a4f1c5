// The API's catalogue write path and its product endpoints. A product sent
// to the API passes the same checks as a product row of the catalogue
// import, and every write goes through the company's write orchestrator
// with an idempotency key made of the method, the path and the data: the
// same write sent twice is applied once, for the life of the database.
#include "interfaces/web/api/api.h"
#include "interfaces/web/api/interno.h"

#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/delete_guard.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/import/import.h"
#include "interfaces/web/inventory/inventory.h"
#include "services/orchestrator/orquestador.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

using Registro = RegistroAPI;
namespace orq = orchestrator;

// "costo" is read and checked as the import reads it (a number, not
// negative, under the maximum), never dropped for 0.
const std::vector<std::string_view> kMiembrosProducto = {"codigo", "nombre", "categoria", "unidad",   "precio",
                                                        "precio_usd", "moneda", "iva",     "barcode", "modelo",
                                                        "serial", "detalles", "tipo_item", "almacen", "costo"};

const apiEndpoint& fila(std::size_t i) { return apiEndpointsFijos()[i]; }

// The code of the stored product the path names (a code, else an internal
// id); nullopt after answering 404 when there is none.
std::optional<std::string> productoDeLaRuta(Server& s, const http::Request& r, http::Response& w) {
  std::string codigo = apiIdProducto(s, r, apiIdPath(r));
  if (!apiExisteFila(s, r, "product_information", "product_id", codigo)) {
    jsonError(w, "API: producto no encontrado", 404);
    return std::nullopt;
  }
  return codigo;
}

std::optional<Registro> apiProductoExistente(Server& s, const http::Request& r, const std::string& codigo) {
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  auto f = db->queryRow(
      "SELECT IFNULL(p.product_name,'') AS n, IFNULL((SELECT c.category_name FROM product_category c WHERE "
      "CAST(c.category_id AS CHAR) = p.category_id LIMIT 1),'') AS cat, IFNULL(p.price,'') AS pr, "
      "IFNULL(p.price_usd,'') AS pu, IFNULL(p.currency_code,'VES') AS mo, IFNULL(p.unit,'') AS un, "
      "IFNULL(p.serial_no,'') AS se, IFNULL(p.product_model,'') AS md, IFNULL(p.product_details,'') AS de, "
      "IFNULL(p.barcode,'') AS ba, IFNULL(p.item_type,'venta') AS ti, IFNULL(p.default_warehouse_id,'') AS al, "
      "IFNULL(p.cost,'') AS co, IFNULL(p.tax,'') AS iv FROM product_information p WHERE p.product_id = ? LIMIT 1",
      {codigo});
  if (!f || !*f) return std::nullopt;
  const db::Row& x = **f;
  return Registro{{"codigo", codigo},         {"nombre", x["n"].text()},   {"categoria", x["cat"].text()},
                  {"precio", x["pr"].text()}, {"precio_usd", x["pu"].text()}, {"moneda", x["mo"].text()},
                  {"unidad", x["un"].text()}, {"serial", x["se"].text()},  {"modelo", x["md"].text()},
                  {"detalles", x["de"].text()}, {"barcode", x["ba"].text()}, {"tipo_item", x["ti"].text()},
                  {"almacen", x["al"].text()}, {"costo", x["co"].text()}, {"iva", x["iv"].text()}};
}

// The record as a one-row product import in mode "actualizar"; the
// import's own refusals, joined, when the row has any.
Result<filaImportacion> validarProductoParaAPI(Server& s, const http::Request& r, const Registro& reg) {
  const std::string invalidos = "API: datos de producto incompletos o inválidos";
  const db::DB base = dbFor(s, r);
  if (!base) return fail(invalidos, ErrorKind::Validation);
  auto cat = cargarCatalogosImportacion(*base, "producto");
  if (!cat) return fail(invalidos, ErrorKind::Validation);
  std::vector<std::string> celdas;
  std::map<std::string, std::size_t> mapa;
  for (const auto& c : columnasImportacion("producto")) {
    mapa[c.Canon] = celdas.size();
    auto it = reg.find(c.Canon);
    celdas.push_back(it == reg.end() ? std::string() : it->second);
  }
  auto [plan, res] = validarFilasImportacion("producto", *cat, {celdas}, mapa, "actualizar");
  if (plan.size() != 1) return fail(invalidos, ErrorKind::Validation);
  if (!plan[0].Errores.empty()) {
    std::string motivos;
    for (const auto& e : plan[0].Errores) motivos += (motivos.empty() ? "" : "; ") + e;
    return fail(fmt::format("{}: {}", invalidos, motivos), ErrorKind::Validation);
  }
  return std::move(plan[0]);
}

std::vector<orq::Operacion> operacionesProducto(const std::string& codigo, const std::string& claveUpdate,
                                                const filaImportacion& f) {
  auto v = [&](const char* k) {
    auto it = f.Valores.find(k);
    return it == f.Valores.end() ? std::string() : trim(it->second);
  };
  auto num = [&](const char* k) { return parseNumeroImport(v(k)).value_or(0); };
  std::vector<orq::Operacion> ops;
  const bool nueva = !v("_categoria_nueva").empty();
  if (nueva) {
    orq::Operacion c;
    c.Tipo = "insert";
    c.Tabla = "product_category";
    c.Columnas = {"category_name", "status", "parent_id", "path", "level", "sort_order"};
    c.Valores = {v("_categoria_nueva"), 1, nullptr, "/", 0, 0};
    ops.push_back(std::move(c));
  }
  const orq::Valor categoria = nueva ? orq::Valor(orq::Referencia{"ultimo"}) : orq::Valor(v("_categoria_id"));
  const std::string barcode = v("barcode");
  const orq::Valor barras = barcode.empty() ? orq::Valor() : orq::Valor(barcode);
  orq::Operacion p;
  p.Tabla = "product_information";
  if (claveUpdate.empty()) {
    p.Tipo = "insert";
    p.Columnas = {"product_id", "category_id", "product_name", "price", "price_usd", "currency_code", "unit", "tax",
                  "serial_no", "product_vat", "product_model", "product_details", "image", "barcode", "item_type",
                  "default_warehouse_id", "cost", "status"};
    p.Valores = {codigo, categoria, v("nombre"), v("precio"), num("precio_usd"), v("moneda"), v("unidad"),
                 num("iva"), v("serial"), num("iva"), v("modelo"), v("detalles"), "", barras,
                 normalizarTipoItem(v("tipo_item")), v("almacen"), num("costo"), 1};
  } else {
    p.Tipo = "update";
    p.IDColumna = "product_id";
    p.IDValor = claveUpdate;
    if (v("_categoria_mantener") != "1") {
      p.Columnas.push_back("category_id");
      p.Valores.push_back(categoria);
    }
    const std::vector<std::string> cols = {"product_name", "price", "price_usd", "currency_code", "unit", "tax",
                                           "serial_no", "product_vat", "product_model", "product_details",
                                           "barcode", "item_type", "default_warehouse_id", "cost"};
    const std::vector<orq::Valor> vals = {v("nombre"), v("precio"), num("precio_usd"), v("moneda"), v("unidad"),
                                          num("iva"), v("serial"), num("iva"), v("modelo"), v("detalles"), barras,
                                          normalizarTipoItem(v("tipo_item")), v("almacen"), num("costo")};
    p.Columnas.insert(p.Columnas.end(), cols.begin(), cols.end());
    p.Valores.insert(p.Valores.end(), vals.begin(), vals.end());
  }
  ops.push_back(std::move(p));
  return ops;
}

// Writes the checked product under `codigo` as one command keyed by the
// body (a new one, or the update of the stored one) and answers it.
void guardarProducto(Server& s, http::Request& r, http::Response& w, const std::string& clave,
                     const std::string& codigo, const filaImportacion& row, bool actualizar) {
  auto res = apiEscribir(s, r, clave, operacionesProducto(codigo, actualizar ? codigo : std::string(), row),
                         actualizar ? "update" : "create", "product_information");
  if (!res) return jsonErrorDe(w, res.error(), 409);
  // A repeat names the product its first write stored (a code the body
  // left out was made up by that write, not by this one).
  std::string nombrado = codigo;
  if (res->Duplicado && !actualizar)
    if (db::DB db = dbFor(s, r))
      if (auto f = db->scalar("SELECT product_id FROM product_information WHERE id=?", {res->RegistroID}); f && *f)
        nombrado = (*f)->text();
  writeJSON(w, conMarcaDeRepeticion(
                   nlohmann::json{{"status", 1}, {"codigo", nombrado}, {"registro_id", res->RegistroID}}, *res));
}

void apiProductosLista(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(1))) return;
  std::int64_t limite = 0;
  const std::string l = r.queryValue("limit");
  auto [p, ec] = std::from_chars(l.data(), l.data() + l.size(), limite);
  if (ec != std::errc() || p != l.data() + l.size() || limite < 1 || limite > 200) limite = 100;
  // "cursor" (a page's "next") continues after that page's last product.
  std::optional<CursorTexto> cursor;
  if (!apiCursorTexto(w, r, cursor)) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // In name order through the index of the active products' names; equal
  // names in the order of their row ids.
  ListaAPI lista;
  lista.sql = std::string("SELECT id, IFNULL(product_id,'') AS c, product_name AS nombre, IFNULL(product_name,'') AS n, "
                      "TRIM(IFNULL(category_id,'')) AS cat, IFNULL(unit,'') AS u, IFNULL(price,'0') AS pr, "
                      "IFNULL(price_usd,'') AS pu, IFNULL(currency_code,'VES') AS mo, IFNULL(tax,0) AS iv, "
                      "IFNULL(barcode,'') AS ba, IFNULL(item_type,'venta') AS ti, IFNULL(default_warehouse_id,'') AS al, "
                      "IFNULL(cost,'0') AS co FROM product_information WHERE status = 1") +
          (cursor ? cursor->condicion("product_name", "id") : std::string()) + " ORDER BY product_name, id";
  if (cursor) lista.args = cursor->valores();
  lista.limite = limite;
  lista.prefijoError = "API: no se pudo leer el catálogo: ";
  // By place, in the statement's order: 0 id, 1 code, 2 the name as stored,
  // 3 name, 4 category, 5 unit, 6 price, 7 USD price, 8 currency, 9 VAT,
  // 10 barcode, 11 item type, 12 warehouse, 13 cost.
  lista.fila = [](json::Escritor& e, const db::Row& f) {
    e.objeto().clave("almacen");
    textoDe(e, f[12]);
    e.clave("barcode");
    textoDe(e, f[10]);
    e.clave("categoria_id");
    textoDe(e, f[4]);
    e.clave("codigo");
    textoDe(e, f[1]);
    e.clave("costo");
    textoDe(e, f[13]);
    e.clave("item_type");
    textoDe(e, f[11]);
    e.clave("iva").numero(f[9].real()).clave("moneda");
    textoDe(e, f[8]);
    e.clave("nombre");
    textoDe(e, f[3]);
    e.clave("precio");
    textoDe(e, f[6]);
    e.clave("precio_usd");
    textoDe(e, f[7]);
    e.clave("unidad");
    textoDe(e, f[5]);
    e.fin();
  };
  lista.cursor = [](const db::Row& f) { return apiCursorDeTexto(f[2], f[0].integer()); };
  apiResponderLista(w, *db, lista);
}

void apiProductoUno(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(2))) return;
  const std::string codigo = apiIdProducto(s, r, apiIdPath(r));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto f = db->queryRow("SELECT IFNULL(product_id,''), IFNULL(product_name,'') FROM product_information "
                        "WHERE product_id=?",
                        {codigo});
  if (!f) return jsonErrorDe(w, f.error().withText("API: error de base: " + f.error().message()));
  if (!*f) return jsonError(w, "API: producto no encontrado", 404);
  writeJSON(w, nlohmann::json{{"codigo", (**f)[0].text()}, {"nombre", (**f)[1].text()}});
}

void apiProductosCrear(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  if (!apiExigir(s, w, r, fila(3))) return;
  std::string cuerpo;
  Registro reg;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !apiCuerpo(w, cuerpo, kMiembrosProducto, reg)) return;
  // 3. Check the product.
  auto row = validarProductoParaAPI(s, r, reg);
  if (!row) return jsonErrorDe(w, row.error(), 400);
  // 4-5. A key sent before is the writer's to answer: the product its
  // first write created is no conflict of its own.
  const std::string clave = apiClaveIdempotencia(r);
  std::string codigo = row->Valores["_product_id"];
  if (!codigo.empty() && row->Modo == "actualizar" && !apiClaveConocida(s, r, clave))
    return jsonError(w, "API: ya existe un producto con ese código; use PUT para actualizarlo", 409);
  if (codigo.empty()) codigo = generator(8);
  // 6-8.
  guardarProducto(s, r, w, clave, codigo, *row, false);
}

void apiProductosActualizar(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  if (!apiExigir(s, w, r, fila(4))) return;
  const auto producto = productoDeLaRuta(s, r, w);
  if (!producto) return;
  const std::string& codigo = *producto;
  // 3-4.
  std::string cuerpo;
  Registro reg;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !apiCuerpo(w, cuerpo, kMiembrosProducto, reg)) return;
  if (auto guardado = apiProductoExistente(s, r, codigo)) reg = fusionarNoVacios(*guardado, reg);
  // The path names the product: a code in the body never moves it.
  reg["codigo"] = codigo;
  // 5. Check the product.
  auto row = validarProductoParaAPI(s, r, reg);
  if (!row) return jsonErrorDe(w, row.error(), 400);
  // 6-8.
  guardarProducto(s, r, w, apiClaveIdempotencia(r), codigo, *row, true);
}

void apiProductosEliminar(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  if (!apiExigir(s, w, r, fila(5))) return;
  // A key sent before is the writer's to answer: the product its first
  // delete removed is not missing for it.
  const std::string clave = apiClaveIdempotencia(r);
  const bool conocida = apiClaveConocida(s, r, clave);
  std::string codigo = apiIdProducto(s, r, apiIdPath(r));
  if (!conocida) {
    const auto producto = productoDeLaRuta(s, r, w);
    if (!producto) return;
    codigo = *producto;
    // 3. Refuse a product still in use.
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    if (auto msg = db::guardarBorrado(*db, codigo, db::borradoProducto()); !msg.empty())
      return jsonError(w, "API: " + msg, 409);
  }
  // 4-5.
  orq::Operacion op;
  op.Tipo = "delete";
  op.Tabla = "product_information";
  op.IDColumna = "product_id";
  op.IDValor = codigo;
  auto res = apiEscribir(s, r, clave, {op}, "delete", "product_information");
  if (!res) return jsonErrorDe(w, res.error(), 409);
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

}  // namespace

namespace {
constexpr std::size_t kMaxCuerpo = 1u << 20;
}  // namespace

// The body as read through the 1 MiB limit; false after answering.
bool apiLeerCuerpoYAvisar(http::Response& w, const http::Request& r, std::string& out) {
  // A body over the limit is refused whole: cut short, it would only read
  // as broken JSON.
  if (r.body().size() > kMaxCuerpo) {
    jsonError(w, fmt::format("API: el cuerpo supera el máximo de {} bytes (1 MiB)", kMaxCuerpo), 413);
    return false;
  }
  out = r.body();
  if (out.empty()) {
    jsonError(w, "API: cuerpo vacío o ilegible", 400);
    return false;
  }
  return true;
}

// Decodes an object whose known members (matched ignoring case) must be
// JSON strings; unknown members are ignored. False after answering.
bool apiCuerpo(http::Response& w, std::string_view cuerpo, const std::vector<std::string_view>& miembros,
               RegistroAPI& reg) {
  if (cuerpo.empty()) {
    jsonError(w, "API: cuerpo vacío", 400);
    return false;
  }
  auto v = nlohmann::json::parse(cuerpo, nullptr, false);
  std::string error;
  if (v.is_discarded()) error = "el cuerpo no es JSON válido";
  else if (!v.is_object()) error = "se esperaba un objeto JSON";
  else
    for (const auto& [k, val] : v.items())
      for (std::string_view m : miembros)
        if (lowerAscii(k) == m) {
          if (!val.is_string()) error = fmt::format("el campo «{}» debe ser texto", m);
          else reg[std::string(m)] = val.get<std::string>();
        }
  if (!error.empty()) {
    jsonError(w, "API: JSON inválido: " + error, 400);
    return false;
  }
  return true;
}

std::string apiClaveIdempotencia(const http::Request& r) {
  auto id = apiIdentidadDe(r);
  if (auto k = claveDeIdempotencia(r, "api:", id ? id->UserID : std::string())) return *k;
  return claveDeEscrituraUnica("api:");
}

bool apiClaveConocida(Server& s, const http::Request& r, const std::string& clave) {
  if (trimView(r.header(kCabeceraIdempotencia)).empty()) return false;
  db::DB db = dbFor(s, r);
  if (!db) return false;
  auto previa = orq::aplicacionPrevia(*db, clave, {});
  return !previa || previa->has_value();
}

Result<orq::Resultado> apiEscribir(Server& s, http::Request& r, const std::string& clave,
                                   std::vector<orq::Operacion> ops, std::string_view accion, std::string_view tabla) {
  auto id = apiIdentidadDe(r);
  if (!id) return fail("sin identidad");
  orq::Entrada e;
  e.Empresa = "default";
  e.Tabla = std::string(tabla);
  e.Operaciones = std::move(ops);
  e.Clave = clave;
  e.Modulo = apiModuloRuta(r.path());
  e.Usuario = id->Username;
  e.IP = clientIP(&r);
  e.Accion = std::string(accion);
  auto res = Escribir(s, orq::Contexto{}, std::move(e));
  // A full disk or a busy database refuses every write while it lasts: the
  // answer's layer logs that once for the whole condition; any other
  // refusal is named here.
  if (!res && !is(res.error(), ErrorKind::DiscoLleno) && !is(res.error(), ErrorKind::EscrituraDisco) &&
      !is(res.error(), ErrorKind::Busy))
    KLOG("API: escritura {} rechazada: {}", r.path(), res.error().message());
  return res;
}

nlohmann::json conMarcaDeRepeticion(nlohmann::json respuesta, const orq::Resultado& r) {
  if (r.Duplicado) respuesta["duplicado"] = true;
  return respuesta;
}

RegistroAPI fusionarNoVacios(const RegistroAPI& base, const RegistroAPI& nuevos) {
  RegistroAPI out = base;
  for (const auto& [k, v] : nuevos)
    if (!trimView(v).empty()) out[k] = v;
  return out;
}

bool apiExisteFila(Server& s, const http::Request& r, std::string_view tabla, std::string_view columna,
                   const std::string& valor) {
  db::DB db = dbFor(s, r);
  if (!db) return false;
  auto c = db->scalar(fmt::format("SELECT 1 FROM {} WHERE {} = ? LIMIT 1", tabla, columna), {valor});
  return c && c->has_value();
}

std::string apiIdProducto(Server& s, const http::Request& r, std::string_view valor) {
  const std::string v = trim(valor);
  if (v.empty()) return v;
  db::DB db = dbFor(s, r);
  if (!db) return v;
  auto c = db->scalar("SELECT product_id FROM product_information WHERE product_id = ? OR CAST(id AS CHAR) = ? "
                      "ORDER BY CASE WHEN product_id = ? THEN 0 ELSE 1 END LIMIT 1",
                      {v, v, v});
  if (!c || !*c || (*c)->text().empty()) return v;
  return (*c)->text();
}

void registerAPIProductRoutes(Server& s) {
  const std::pair<const char*, Manejador> rutas[] = {{"GET /api/v1/productos", apiProductosLista},
                                                     {"GET /api/v1/productos/{id}", apiProductoUno},
                                                     {"POST /api/v1/productos", apiProductosCrear},
                                                     {"PUT /api/v1/productos/{id}", apiProductosActualizar},
                                                     {"DELETE /api/v1/productos/{id}", apiProductosEliminar}};
  for (const auto& [patron, h] : rutas)
    ruta(s, patron, apiMiddleware(s, [&s, h = h](http::Request& r, http::Response& w) { h(s, r, w); }));
}

}  // namespace kovra::web

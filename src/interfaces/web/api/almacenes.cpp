// Warehouses and stock through the API. Warehouse writes are one table
// operation each through the write orchestrator; a warehouse that stock
// movements or products still name is never deleted, since its code is
// what those rows keep. The stock list is the inventory's own figure of each
// product and warehouse (existenciasPorAlmacen), never a sum of its own.
#include "interfaces/web/api/interno.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

namespace orq = orchestrator;

const apiEndpoint& fila(std::size_t i) { return apiEndpointsFijos()[16 + i]; }

// The body of a create or update: code, name and address are texts, the
// two flags whole numbers (is_active absent or null means 1).
struct apiAlmacenPayload {
  std::string code, name, address;
  std::int64_t is_default = 0;
  std::int64_t is_active = 1;
};

bool decodificar(http::Response& w, std::string_view cuerpo, apiAlmacenPayload& p) {
  auto v = nlohmann::json::parse(cuerpo, nullptr, false);
  std::string error;
  if (v.is_discarded()) error = "el cuerpo no es JSON válido";
  else if (!v.is_object()) error = "se esperaba un objeto JSON";
  else
    for (const auto& [k, val] : v.items()) {
      const std::string m = lowerAscii(k);
      if (m == "code" || m == "name" || m == "address") {
        if (val.is_null()) continue;
        if (!val.is_string()) {
          error = fmt::format("el campo «{}» debe ser texto", m);
          break;
        }
        (m == "code" ? p.code : m == "name" ? p.name : p.address) = val.get<std::string>();
      } else if (m == "is_default" || m == "is_active") {
        if (val.is_null()) continue;
        if (!val.is_number_integer()) {
          error = fmt::format("el campo «{}» debe ser un número entero", m);
          break;
        }
        (m == "is_default" ? p.is_default : p.is_active) = val.get<std::int64_t>();
      }
    }
  if (!error.empty()) {
    jsonError(w, "API: JSON inválido: " + error, 400);
    return false;
  }
  return true;
}

void apiAlmacenesLista(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(0))) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // Every warehouse in one page: "next" is always null.
  ListaAPI l;
  l.sql = "SELECT IFNULL(id,0) AS id, IFNULL(code,'') AS code, IFNULL(name,'') AS name, IFNULL(address,'') AS address, "
          "IFNULL(is_default,0) AS d, IFNULL(is_active,1) AS a FROM warehouse ORDER BY name";
  l.limite = std::numeric_limits<std::int64_t>::max() - 1;
  l.fila = [](json::Escritor& e, const db::Row& f) {
    e.objeto()
        .clave("address").texto(f["address"].text())
        .clave("code").texto(f["code"].text())
        .clave("id").entero(f["id"].integer())
        .clave("is_active").booleano(f["a"].integer() == 1)
        .clave("is_default").booleano(f["d"].integer() == 1)
        .clave("name").texto(f["name"].text())
        .fin();
  };
  l.cursor = [](const db::Row&) { return std::string(); };
  apiResponderLista(w, *db, l);
}

void apiAlmacenesCrear(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(1))) return;
  std::string cuerpo;
  apiAlmacenPayload p;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !decodificar(w, cuerpo, p)) return;
  const std::string code = trim(p.code), name = trim(p.name);
  if (code.empty() || name.empty()) return jsonError(w, "API: el almacén necesita code y name", 400);
  orq::Operacion op;
  op.Tipo = "insert";
  op.Tabla = "warehouse";
  op.Columnas = {"code", "name", "address", "is_default", "is_active", "created_at"};
  op.Valores = {code, name, p.address, p.is_default, p.is_active, now(s)};
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), {op}, "create", "warehouse");
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText("API: no se creó el almacén: " + res.error().message()), 409);
  // Answer, marked when repeated.
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

void apiAlmacenesActualizar(Server& s, http::Request& r, http::Response& w) {
  if (!apiExigir(s, w, r, fila(2))) return;
  const std::string id = apiIdPath(r);
  if (!apiExisteFila(s, r, "warehouse", "id", id)) return jsonError(w, "API: almacén no encontrado", 404);
  // Read the body.
  std::string cuerpo;
  apiAlmacenPayload p;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !decodificar(w, cuerpo, p)) return;
  // Only code and name fall back to the stored ones.
  std::string code = trim(p.code), name = trim(p.name);
  if (code.empty() || name.empty()) {
    db::DB db = dbFor(s, r);
    auto f = db ? db->queryRow("SELECT IFNULL(code,''), IFNULL(name,'') FROM warehouse WHERE id=?", {id})
                : Result<std::optional<db::Row>>(std::nullopt);
    if (f && *f) {
      if (code.empty()) code = (**f)[0].text();
      if (name.empty()) name = (**f)[1].text();
    }
  }
  if (code.empty() || name.empty()) return jsonError(w, "API: el almacén necesita code y name", 400);
  orq::Operacion op;
  op.Tipo = "update";
  op.Tabla = "warehouse";
  op.IDColumna = "id";
  op.IDValor = id;
  op.Columnas = {"code", "name", "address", "is_default", "is_active"};
  op.Valores = {code, name, p.address, p.is_default, p.is_active};
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), {op}, "update", "warehouse");
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText("API: no se actualizó el almacén: " + res.error().message()), 409);
  // Answer, marked when repeated.
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

std::int64_t contar(Server& s, const http::Request& r, std::string_view sql, const std::string& id) {
  db::DB db = dbFor(s, r);
  if (!db) return 0;
  auto v = db->scalar(sql, {id});
  return v && *v && !(*v)->isNull() ? (*v)->integer() : 0;
}

void apiAlmacenesEliminar(Server& s, http::Request& r, http::Response& w) {
  // 1-2.
  if (!apiExigir(s, w, r, fila(3))) return;
  const std::string id = apiIdPath(r);
  if (!apiExisteFila(s, r, "warehouse", "id", id)) return jsonError(w, "API: almacén no encontrado", 404);
  // 3-5.
  if (contar(s, r, "SELECT COUNT(*) FROM stock_movement WHERE warehouse_id = (SELECT code FROM warehouse WHERE id=?)",
             id) > 0)
    return jsonError(w, "API: el almacén tiene movimientos de stock y no se puede eliminar", 409);
  if (contar(s, r,
             "SELECT COUNT(*) FROM product_information WHERE IFNULL(default_warehouse_id,'') = "
             "(SELECT code FROM warehouse WHERE id=?)",
             id) > 0)
    return jsonError(w, "API: hay productos con este almacén por defecto; reasígnelos primero", 409);
  // 6. Delete through the orchestrator.
  orq::Operacion op;
  op.Tipo = "delete";
  op.Tabla = "warehouse";
  op.IDColumna = "id";
  op.IDValor = id;
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), {op}, "delete", "warehouse");
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText("API: no se eliminó el almacén: " + res.error().message()), 409);
  // 7. Answer, marked when repeated.
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

void apiStockLista(Server& s, http::Request& r, http::Response& w) {
  // 1. The right to read stock.
  if (!apiExigir(s, w, r, fila(4))) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2-3. The inventory's own figure, the one the pages and the invoice's
  // stock check read: every exit type subtracts. Products in their id's
  // order (2 before 10), not as texts.
  // The cursor is the last pair of the page before: its warehouse code in
  // hexadecimal, a point and the product's internal id.
  std::optional<CursorTexto> cursor;
  if (!apiCursorTexto(w, r, cursor)) return;
  if (cursor && cursor->nulo) return apiCursorInvalido(w);
  std::optional<ParDeStock> despues;
  if (cursor) despues = ParDeStock{cursor->clave, cursor->texto};
  // One pair past the page says whether the list goes on.
  constexpr std::size_t kPagina = 500;
  auto existencias = existenciasPorAlmacen(*db, kPagina + 1, despues);
  // 4. One page, and the cursor of the next.
  if (!existencias) return jsonErrorDe(w, existencias.error().withText("API: error de base: " + existencias.error().message()));
  nlohmann::json siguiente = nullptr;
  if (existencias->size() > kPagina) {
    existencias->resize(kPagina);
    siguiente = apiCursorDeTexto(db::Value(existencias->back().almacen), existencias->back().producto);
  }
  nlohmann::json data = nlohmann::json::array();
  for (const auto& e : *existencias)
    data.push_back({{"producto", std::to_string(e.producto)}, {"almacen", e.almacen}, {"cantidad", round2(e.cantidad)}});
  const auto total = data.size();
  writeJSON(w, nlohmann::json{{"total", total}, {"next", std::move(siguiente)}, {"data", std::move(data)}});
}

}  // namespace

void registerAPIAlmacenRoutes(Server& s) {
  const std::pair<const char*, Manejador> rutas[] = {{"GET /api/v1/almacenes", apiAlmacenesLista},
                                                     {"POST /api/v1/almacenes", apiAlmacenesCrear},
                                                     {"PUT /api/v1/almacenes/{id}", apiAlmacenesActualizar},
                                                     {"DELETE /api/v1/almacenes/{id}", apiAlmacenesEliminar},
                                                     {"GET /api/v1/stock", apiStockLista}};
  for (const auto& [patron, h] : rutas)
    ruta(s, patron, apiMiddleware(s, [&s, h = h](http::Request& r, http::Response& w) { h(s, r, w); }));
}

}  // namespace kovra::web

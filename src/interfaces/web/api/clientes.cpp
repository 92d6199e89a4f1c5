// Customers and suppliers through the API. A record sent here passes the
// same row rules as a catalogue import row, and a new record is created
// with its ledger sub-account and its sub-ledger code in one orchestrated
// batch, so the receivable (or payable) side of every customer (supplier)
// exists from the moment the record does; a delete removes all three.
#include "interfaces/web/api/interno.h"

#include <charconv>
#include <expected>

#include <optional>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/delete_guard.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/import/import.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

namespace orq = orchestrator;

// The two twins differ only in these names and texts.
struct Tipo {
  const char* importacion;  // "cliente" / "proveedor"
  std::size_t fila0;        // first row of the kind in the endpoint table
  const char* tabla;
  const char* columnaID;
  std::vector<std::string_view> miembros;
  const char* noEncontrado;
  const char* invalido;
  const char* yaExiste;
  const char* noCreado;
  const char* noActualizado;
  const char* noEliminado;
};

const Tipo kCliente{"cliente",
                    6,
                    "customer_information",
                    "customer_id",
                    {"nombre", "tipo_documento", "rif", "telefono", "email", "contacto", "direccion", "direccion2",
                     "ciudad", "estado", "zip", "pais", "fax"},
                    "API: cliente no encontrado",
                    "API: datos de cliente incompletos o inválidos",
                    "API: ya existe un cliente con ese documento; use PUT para actualizarlo",
                    "API: no se creó el cliente: ",
                    "API: no se actualizó el cliente: ",
                    "API: no se eliminó el cliente: "};
const Tipo kProveedor{"proveedor",
                      11,
                      "supplier_information",
                      "supplier_id",
                      {"nombre", "rif", "telefono", "email", "contacto", "direccion", "direccion2", "ciudad", "estado",
                       "zip", "pais", "detalles", "fax"},
                      "API: proveedor no encontrado",
                      "API: datos de proveedor incompletos o inválidos",
                      "API: ya existe un proveedor con ese RIF; use PUT para actualizarlo",
                      "API: no se creó el proveedor: ",
                      "API: no se actualizó el proveedor: ",
                      "API: no se eliminó el proveedor: "};

bool esCliente(const Tipo& t) { return &t == &kCliente; }
const apiEndpoint& fila(const Tipo& t, std::size_t i) { return apiEndpointsFijos()[t.fila0 + i]; }

// {id} read as a base-10 integer; text that is no number counts as 0.
std::int64_t idNumerico(const std::string& id) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || p != id.data() + id.size()) return 0;
  return n;
}

std::string actor(const http::Request& r) {
  auto id = apiIdentidadDe(r);
  return id && !id->UserID.empty() ? id->UserID : "1";
}

// The record laid out as a one-row import of its kind.
// The record read by the import's row rule; a refusal says why, each reason
// of the row after the kind's own text.
std::expected<filaImportacion, std::string> validarParaAPI(Server& s, const http::Request& r, const Tipo& t,
                                                           const RegistroAPI& reg, std::string_view modo) {
  const db::DB base = dbFor(s, r);
  if (!base) return std::unexpected(std::string(t.invalido));
  auto cat = cargarCatalogosImportacion(*base, t.importacion);
  if (!cat) return std::unexpected(std::string(t.invalido));
  std::vector<std::string> celdas;
  std::map<std::string, std::size_t> mapa;
  for (const auto& c : columnasImportacion(t.importacion)) {
    mapa[c.Canon] = celdas.size();
    auto it = reg.find(c.Canon);
    celdas.push_back(it == reg.end() ? std::string() : it->second);
  }
  auto [plan, res] = validarFilasImportacion(t.importacion, *cat, {celdas}, mapa, modo);
  if (plan.size() != 1) return std::unexpected(std::string(t.invalido));
  if (!plan[0].Errores.empty()) {
    std::string motivos;
    for (const auto& e : plan[0].Errores) motivos += (motivos.empty() ? "" : "; ") + e;
    return std::unexpected(fmt::format("{}: {}", t.invalido, motivos));
  }
  return std::move(plan[0]);
}

// The stored record under the payload's keys.
std::optional<RegistroAPI> existente(Server& s, const http::Request& r, const Tipo& t, const std::string& id) {
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  const char* sql =
      esCliente(t)
          ? "SELECT IFNULL(customer_name,'') AS nombre, IFNULL(documento_tipo,'') AS tipo_documento, "
            "IFNULL(rif,'') AS rif, IFNULL(customer_mobile,'') AS telefono, IFNULL(customer_email,'') AS email, "
            "IFNULL(contact,'') AS contacto, IFNULL(customer_address,'') AS direccion, IFNULL(address2,'') AS "
            "direccion2, IFNULL(city,'') AS ciudad, IFNULL(state,'') AS estado, IFNULL(zip,'') AS zip, "
            "IFNULL(country,'') AS pais, IFNULL(fax,'') AS fax FROM customer_information WHERE customer_id = ?"
          : "SELECT IFNULL(supplier_name,'') AS nombre, IFNULL(rif,'') AS rif, IFNULL(mobile,'') AS telefono, "
            "IFNULL(email_address,'') AS email, IFNULL(address,'') AS direccion, IFNULL(address2,'') AS direccion2, "
            "IFNULL(city,'') AS ciudad, IFNULL(state,'') AS estado, IFNULL(zip,'') AS zip, IFNULL(country,'') AS "
            "pais, IFNULL(details,'') AS detalles, IFNULL(contact,'') AS contacto, IFNULL(fax,'') AS fax "
            "FROM supplier_information WHERE supplier_id = ?";
  auto f = db->queryRow(sql, {id});
  if (!f || !*f) return std::nullopt;
  RegistroAPI out;
  for (std::string_view m : t.miembros) out[std::string(m)] = (**f)[std::string(m)].text();
  // A customer stored without a type has the one its document implies.
  if (esCliente(t) && trim(out["tipo_documento"]).empty()) out["tipo_documento"] = tipoDocumentoInferido(out["rif"]);
  return out;
}

std::string valor(const filaImportacion& f, const char* k) {
  auto it = f.Valores.find(k);
  return it == f.Valores.end() ? std::string() : trim(it->second);
}

// The create batch: the record, its account code, its level-4 account
// ("<id>-<name>") and its sub-code. The new record's id is needed after a
// later insert has replaced the "ultimo" reference, so a step publishes it
// under a name of its own first; the account name is then completed inside
// the same transaction once the account exists.
std::vector<orq::Operacion> operacionesNuevo(const Tipo& t, const std::string& usuario, const filaImportacion& f,
                                             const std::string& ahora, const std::string& hoy) {
  const bool cli = esCliente(t);
  std::vector<orq::Operacion> ops;
  orq::Operacion reg;
  reg.Tipo = "insert";
  reg.Tabla = t.tabla;
  if (cli) {
    std::string tipoDoc = valor(f, "tipo_documento");
    if (tipoDoc.empty()) tipoDoc = tipoDocumentoInferido(valor(f, "rif"));
    reg.Columnas = {"customer_name", "customer_mobile", "customer_email", "email_address", "contact", "phone",
                    "fax", "city", "state", "zip", "country", "customer_address", "address2", "rif",
                    "documento_tipo", "status", "create_by"};
    reg.Valores = {valor(f, "nombre"), valor(f, "telefono"), valor(f, "email"), valor(f, "email_address"),
                   valor(f, "contacto"), valor(f, "telefono"), valor(f, "fax"), valor(f, "ciudad"),
                   valor(f, "estado"), valor(f, "zip"), valor(f, "pais"), valor(f, "direccion"),
                   valor(f, "direccion2"), valor(f, "rif"), tipoDoc, 1, usuario};
  } else {
    reg.Columnas = {"supplier_name", "address", "address2", "mobile", "email_address", "city", "state", "zip",
                    "country", "details", "rif", "status"};
    reg.Valores = {valor(f, "nombre"), valor(f, "direccion"), valor(f, "direccion2"), valor(f, "telefono"),
                   valor(f, "email"), valor(f, "ciudad"), valor(f, "estado"), valor(f, "zip"), valor(f, "pais"),
                   valor(f, "detalles"), valor(f, "rif"), 1};
  }
  ops.push_back(std::move(reg));
  orq::Operacion pub;
  pub.Tipo = "sql";
  pub.Consulta = fmt::format("UPDATE {0} SET {1} = {1} WHERE {1} = ? RETURNING {1}", t.tabla, t.columnaID);
  pub.Valores = {orq::Referencia{"ultimo"}};
  pub.Publica = "registro";
  ops.push_back(std::move(pub));
  orq::Operacion hc;
  hc.Tipo = "headcode";
  hc.Tabla = "acc_coa";
  hc.Valores = {std::string(cli ? kPrefijoClientes : kPrefijoProveedores),
                std::string(cli ? kPrimeraCuentaCliente : kPrimeraCuentaProveedor)};
  ops.push_back(std::move(hc));
  orq::Operacion cuenta;
  cuenta.Tipo = "insert";
  cuenta.Tabla = "acc_coa";
  cuenta.Columnas = {"HeadCode",      "HeadName", "PHeadName",  "HeadLevel", "IsActive",  "IsTransaction",
                     "IsGL",          "HeadType", "IsBudget",   "IsDepreciation", "DepreciationRate",
                     cli ? "customer_id" : "supplier_id", "CreateBy", "CreateDate", "UpdateBy", "UpdateDate",
                     "isSubType", "subType"};
  cuenta.Valores = {orq::Referencia{"headcode"}, valor(f, "nombre"), std::string(cli ? kTerceroCliente.cuentaPadre : kTerceroProveedor.cuentaPadre), 4,
                    1, 1, 0, cli ? "A" : "L", 0, 0, 0, orq::Referencia{"registro"}, usuario, ahora, usuario, ahora,
                    cli ? 0 : 1, cli ? 1 : 4};
  ops.push_back(std::move(cuenta));
  // The account name: the record's id, "-", the name.
  orq::Operacion nombre;
  nombre.Tipo = "sql";
  nombre.Consulta = "UPDATE acc_coa SET HeadName = ? || '-' || HeadName WHERE HeadCode = ?";
  nombre.Valores = {orq::Referencia{"registro"}, orq::Referencia{"headcode"}};
  ops.push_back(std::move(nombre));
  orq::Operacion sub;
  sub.Tipo = "insert";
  sub.Tabla = "acc_subcode";
  sub.Columnas = {"subTypeId", "name", "referenceNo", "status", "created_by", "created_date", "updated_by"};
  sub.Valores = {cli ? kSubTipoCliente : kSubTipoProveedor, valor(f, "nombre"), orq::Referencia{"registro"}, 1,
                 usuario, hoy, usuario};
  ops.push_back(std::move(sub));
  return ops;
}

orq::Operacion operacionActualizar(const Tipo& t, const std::string& id, const filaImportacion& f) {
  orq::Operacion op;
  op.Tipo = "update";
  op.Tabla = t.tabla;
  op.IDColumna = t.columnaID;
  op.IDValor = id;
  if (esCliente(t)) {
    op.Columnas = {"customer_name", "customer_mobile", "customer_email", "email_address", "contact", "phone", "fax",
                   "city", "state", "zip", "country", "customer_address", "address2", "rif"};
    op.Valores = {valor(f, "nombre"), valor(f, "telefono"), valor(f, "email"), valor(f, "email_address"),
                  valor(f, "contacto"), valor(f, "telefono"), valor(f, "fax"), valor(f, "ciudad"),
                  valor(f, "estado"), valor(f, "zip"), valor(f, "pais"), valor(f, "direccion"),
                  valor(f, "direccion2"), valor(f, "rif")};
  } else {
    op.Columnas = {"supplier_name", "address", "address2", "mobile", "email_address", "city", "state", "zip",
                   "country", "details", "rif"};
    op.Valores = {valor(f, "nombre"), valor(f, "direccion"), valor(f, "direccion2"), valor(f, "telefono"),
                  valor(f, "email"), valor(f, "ciudad"), valor(f, "estado"), valor(f, "zip"), valor(f, "pais"),
                  valor(f, "detalles"), valor(f, "rif")};
  }
  return op;
}

void lista(Server& s, http::Request& r, http::Response& w, const Tipo& t) {
  if (!apiExigir(s, w, r, fila(t, 0))) return;
  // "cursor" (a page's "next") continues after that page's last record.
  std::optional<CursorTexto> cursor;
  if (!apiCursorTexto(w, r, cursor)) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // In name order through the index of the active records' names; equal
  // names in the order of their ids.
  ListaAPI l;
  l.sql = esCliente(t)
              ? "SELECT customer_id AS clave, customer_name AS nombre, IFNULL(customer_id,0) AS id, "
                "IFNULL(customer_name,'') AS n, IFNULL(rif,'') AS rif, IFNULL(customer_mobile,'') AS tel, "
                "IFNULL(customer_email,'') AS em, IFNULL(customer_address,'') AS dir, IFNULL(city,'') AS ci, "
                "IFNULL(country,'') AS pa FROM customer_information WHERE status=1" +
                    (cursor ? cursor->condicion("customer_name", "customer_id") : std::string()) +
                    " ORDER BY customer_name, customer_id"
              : "SELECT supplier_id AS clave, supplier_name AS nombre, IFNULL(supplier_id,0) AS id, "
                "IFNULL(supplier_name,'') AS n, IFNULL(rif,'') AS rif, IFNULL(mobile,'') AS tel, "
                "IFNULL(email_address,'') AS em, IFNULL(address,'') AS dir, IFNULL(city,'') AS ci, "
                "IFNULL(country,'') AS pa FROM supplier_information WHERE status=1" +
                    (cursor ? cursor->condicion("supplier_name", "supplier_id") : std::string()) +
                    " ORDER BY supplier_name, supplier_id";
  if (cursor) l.args = cursor->valores();
  l.limite = 200;
  // By place: 0 the cursor's id, 1 the name as stored, 2 id, 3 name, 4 RIF,
  // 5 phone, 6 e-mail, 7 address, 8 city, 9 country.
  l.fila = [](json::Escritor& e, const db::Row& f) {
    e.objeto().clave("ciudad");
    textoDe(e, f[8]);
    e.clave("direccion");
    textoDe(e, f[7]);
    e.clave("email");
    textoDe(e, f[6]);
    e.clave("id").entero(f[2].integer()).clave("nombre");
    textoDe(e, f[3]);
    e.clave("pais");
    textoDe(e, f[9]);
    e.clave("rif");
    textoDe(e, f[4]);
    e.clave("telefono");
    textoDe(e, f[5]);
    e.fin();
  };
  l.cursor = [](const db::Row& f) { return apiCursorDeTexto(f[1], f[0].integer()); };
  apiResponderLista(w, *db, l);
}

void uno(Server& s, http::Request& r, http::Response& w, const Tipo& t) {
  if (!apiExigir(s, w, r, fila(t, 1))) return;
  const std::int64_t id = idNumerico(apiIdPath(r));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto f = db->queryRow(esCliente(t) ? "SELECT IFNULL(customer_name,''), IFNULL(rif,'') FROM customer_information "
                                       "WHERE customer_id=?"
                                     : "SELECT IFNULL(supplier_name,''), IFNULL(rif,'') FROM supplier_information "
                                       "WHERE supplier_id=?",
                        {id});
  if (!f) return jsonErrorDe(w, f.error().withText("API: error de base: " + f.error().message()));
  if (!*f) return jsonError(w, t.noEncontrado, 404);
  writeJSON(w, nlohmann::json{{"id", id}, {"nombre", (**f)[0].text()}, {"rif", (**f)[1].text()}});
}

void crear(Server& s, http::Request& r, http::Response& w, const Tipo& t) {
  // 1. The right to create, and the body.
  if (!apiExigir(s, w, r, fila(t, 2))) return;
  std::string cuerpo;
  RegistroAPI reg;
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !apiCuerpo(w, cuerpo, t.miembros, reg)) return;
  // 2-3.
  auto row = validarParaAPI(s, r, t, reg, "crear");
  if (!row) return jsonError(w, row.error(), 400);
  if (row->Modo == "omitida") return jsonError(w, t.yaExiste, 409);
  // 4-6.
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), operacionesNuevo(t, actor(r), *row, now(s), today(s)),
                         "create", t.tabla);
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText(t.noCreado + res.error().message()), 409);
  // 7. Answer with the record, marked when repeated.
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}, {"registro_id", res->RegistroID}}, *res));
}

void actualizar(Server& s, http::Request& r, http::Response& w, const Tipo& t) {
  // 1. The right to update.
  if (!apiExigir(s, w, r, fila(t, 3))) return;
  const std::string id = apiIdPath(r);
  // 2. Customers read the body first, suppliers check the record first.
  std::string cuerpo;
  RegistroAPI reg;
  if (!esCliente(t) && !apiExisteFila(s, r, t.tabla, t.columnaID, id)) return jsonError(w, t.noEncontrado, 404);
  if (!apiLeerCuerpoYAvisar(w, r, cuerpo) || !apiCuerpo(w, cuerpo, t.miembros, reg)) return;
  if (esCliente(t) && !apiExisteFila(s, r, t.tabla, t.columnaID, id)) return jsonError(w, t.noEncontrado, 404);
  // 3. Blank fields keep the stored values.
  if (auto guardado = existente(s, r, t, id)) reg = fusionarNoVacios(*guardado, reg);
  // 4. Check the record.
  auto row = validarParaAPI(s, r, t, reg, "actualizar");
  if (!row) return jsonError(w, row.error(), 400);
  // 5-6.
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), {operacionActualizar(t, id, *row)}, "update", t.tabla);
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText(t.noActualizado + res.error().message()), 409);
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

void eliminar(Server& s, http::Request& r, http::Response& w, const Tipo& t) {
  // 1. The right to delete; the record must exist.
  if (!apiExigir(s, w, r, fila(t, 4))) return;
  const std::string id = apiIdPath(r);
  if (!apiExisteFila(s, r, t.tabla, t.columnaID, id)) return jsonError(w, t.noEncontrado, 404);
  // 2. Refuse a record still in use.
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, t.noEncontrado, 404);
  if (auto msg = db::guardarBorrado(*db, id, esCliente(t) ? db::borradoCliente() : db::borradoProveedor());
      !msg.empty())
    return jsonError(w, "API: " + msg, 409);
  // 3. Its subledger account goes with it.
  orq::Operacion sub;
  sub.Tipo = "sql";
  sub.Consulta = esCliente(t) ? "DELETE FROM acc_subcode WHERE referenceNo = ? AND subTypeId = 3"
                              : "DELETE FROM acc_subcode WHERE referenceNo = ? AND subTypeId = 4";
  sub.Valores = {id};
  orq::Operacion cuenta;
  cuenta.Tipo = "delete";
  cuenta.Tabla = "acc_coa";
  cuenta.IDColumna = t.columnaID;
  cuenta.IDValor = id;
  orq::Operacion registro;
  registro.Tipo = "delete";
  registro.Tabla = t.tabla;
  registro.IDColumna = t.columnaID;
  registro.IDValor = id;
  // 4-5.
  auto res = apiEscribir(s, r, apiClaveIdempotencia(r), {sub, cuenta, registro}, "delete", t.tabla);
  // A refusal (a key used for another body included) answers in its own
  // words; anything else with the act that failed.
  if (!res && is(res.error(), ErrorKind::Validation)) return responderRechazo(w, res.error());
  if (!res) return jsonErrorDe(w, res.error().withText(t.noEliminado + res.error().message()), 409);
  writeJSON(w, conMarcaDeRepeticion(nlohmann::json{{"status", 1}}, *res));
}

}  // namespace

void registerAPIClienteRoutes(Server& s) {
  using Fn = void (*)(Server&, http::Request&, http::Response&, const Tipo&);
  const std::tuple<const char*, Fn, const Tipo*> rutas[] = {
      {"GET /api/v1/clientes", lista, &kCliente},
      {"GET /api/v1/clientes/{id}", uno, &kCliente},
      {"POST /api/v1/clientes", crear, &kCliente},
      {"PUT /api/v1/clientes/{id}", actualizar, &kCliente},
      {"DELETE /api/v1/clientes/{id}", eliminar, &kCliente},
      {"GET /api/v1/proveedores", lista, &kProveedor},
      {"GET /api/v1/proveedores/{id}", uno, &kProveedor},
      {"POST /api/v1/proveedores", crear, &kProveedor},
      {"PUT /api/v1/proveedores/{id}", actualizar, &kProveedor},
      {"DELETE /api/v1/proveedores/{id}", eliminar, &kProveedor},
  };
  for (const auto& [patron, h, t] : rutas)
    ruta(s, patron,
         apiMiddleware(s, [&s, h = h, t = t](http::Request& r, http::Response& w) { h(s, r, w, *t); }));
}

}  // namespace kovra::web

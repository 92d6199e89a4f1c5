// The apply of a confirmed import. Invariant: one import is one database
// transaction. Every category, product, customer, supplier, account,
// sub-ledger code and the job row of an import are committed together or
// not at all; the audit entry follows the commit.
//
// The apply repeats none of the row checks, but it refuses to break the
// catalogue when it changed after the preview: a code stored meanwhile by
// someone else, or a record to update that is gone, cancels the import
// instead of doubling the code or counting an update that wrote nothing.
#include "interfaces/web/import/importar.h"

#include <map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

using Categorias = std::map<std::string, std::int64_t>;

std::string valor(const filaImportacion& f, const char* k) {
  auto it = f.Valores.find(k);
  return it == f.Valores.end() ? std::string() : trim(it->second);
}

double numero(const filaImportacion& f, const char* k) { return parseNumeroImport(valor(f, k)).value_or(0); }

std::string cortar(std::string_view s, std::size_t n) {
  std::size_t cuenta = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && cuenta++ == n) return std::string(s.substr(0, i));
  return std::string(s);
}

// The category the row sets: its id as text, or nullopt when it sets none.
Result<std::optional<std::string>> resolverCategoria(db::Tx& tx, Categorias& creadas, const filaImportacion& f) {
  // 1-2.
  if (auto id = valor(f, "_categoria_id"); !id.empty()) return id;
  auto it = f.Valores.find("_categoria_nueva");
  if (it == f.Valores.end() || it->second.empty()) return std::optional<std::string>{};
  const std::string& nombre = it->second;
  // 3. A category made earlier in this apply.
  if (auto c = creadas.find(nombre); c != creadas.end()) return std::to_string(c->second);
  // 4-5. A new active root category whose path is its own id.
  auto ins = tx.exec(
      "INSERT INTO product_category (category_name, status, parent_id, path, level, sort_order) "
      "VALUES (?, 1, NULL, '/', 0, 0)",
      {nombre});
  if (!ins) return std::unexpected(ins.error().wrapped(fmt::format("crear categoría {}: ", nombre)));
  const std::int64_t id = ins->lastInsertId;
  if (auto up = tx.exec("UPDATE product_category SET path = ? WHERE category_id = ?", {fmt::format("/{}/", id), id});
      !up)
    return std::unexpected(up.error());
  // 6. Answer its id.
  creadas[nombre] = id;
  return std::to_string(id);
}

// The product codes in the catalogue, read once inside the apply's
// transaction: its write lock keeps them current while the rows go in, and
// every code inserted is added.
using Codigos = std::unordered_set<std::string>;
Result<Codigos> codigosExistentes(db::Tx& tx) {
  Codigos out;
  TRY_VOID(tx.forEach("SELECT product_id FROM product_information", {}, [&](const db::Row& f) {
    out.insert(trim(f[0].text()));
    return true;
  }));
  return out;
}

// True when the row created a product, false when it updated one.
Result<bool> aplicarProductoImportado(db::Tx& tx, Categorias& creadas, Codigos& codigos, const filaImportacion& f) {
  // 1. The row's category.
  ASSIGN_OR_RETURN(auto categoria, resolverCategoria(tx, creadas, f));
  // 2. The row's figures.
  const double iva = numero(f, "iva"), precioUSD = numero(f, "precio_usd"), costo = numero(f, "costo");
  const std::string barcode = valor(f, "barcode");
  const db::Value barras = barcode.empty() ? db::Value() : db::Value(barcode);
  const std::string tipo = normalizarTipoItem(valor(f, "tipo_item"));
  const std::string id = valor(f, "_product_id");
  // 3. Update the product, or insert it.
  if (!id.empty() && f.Modo == "actualizar") {
    std::string sql =
        "UPDATE product_information SET product_name=?, price=?, price_usd=?, currency_code=?, unit=?, tax=?, "
        "serial_no=?, product_vat=?, product_model=?, product_details=?, barcode=?, item_type=?, "
        "default_warehouse_id=?, cost=?";
    db::Args args{valor(f, "nombre"), valor(f, "precio"), precioUSD, valor(f, "moneda"), valor(f, "unidad"), iva,
                  valor(f, "serial"), iva, valor(f, "modelo"), valor(f, "detalles"), barras, tipo,
                  valor(f, "almacen"), costo};
    if (categoria) {
      sql += ", category_id=?";
      args.emplace_back(*categoria);
    }
    sql += " WHERE product_id=?";
    args.emplace_back(id);
    ASSIGN_OR_RETURN(auto res, tx.exec(sql, args));
    if (res.rowsAffected == 0) return failf("el producto {} ya no existe en el catálogo", id);
    return false;
  }
  // 4. A code from the file must still be free; a generated one is drawn
  // again in the unlikely case it is taken.
  std::string codigo = id;
  if (!codigo.empty()) {
    if (codigos.contains(codigo)) return failf("el código {} ya existe en el catálogo", codigo);
  } else {
    do codigo = generator(8);
    while (codigos.contains(codigo));
  }
  auto ins = tx.exec(
      "INSERT INTO product_information (product_id, category_id, product_name, price, price_usd, currency_code, "
      "unit, tax, serial_no, product_vat, product_model, product_details, image, barcode, item_type, "
      "default_warehouse_id, cost, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, 1)",
      {codigo, categoria.value_or(""), valor(f, "nombre"), valor(f, "precio"), precioUSD, valor(f, "moneda"),
       valor(f, "unidad"), iva, valor(f, "serial"), iva, valor(f, "modelo"), valor(f, "detalles"), barras, tipo,
       valor(f, "almacen"), costo});
  if (!ins) return std::unexpected(ins.error());
  codigos.insert(std::move(codigo));
  return true;
}

Result<bool> aplicarClienteImportado(db::Tx& tx, const std::string& usuario, const filaImportacion& f) {
  // 1-2.
  const std::string nombre = valor(f, "nombre"), rif = valor(f, "rif"), tel = valor(f, "telefono");
  const std::string tipoDoc = tipoDocumentoInferido(rif);
  db::Args args{nombre, tel, valor(f, "email"), valor(f, "email_address"), valor(f, "contacto"), tel,
                valor(f, "fax"), valor(f, "ciudad"), valor(f, "estado"), valor(f, "zip"), valor(f, "pais"),
                valor(f, "direccion"), valor(f, "direccion2"), rif, tipoDoc};
  // 3. Empty cells overwrite; the ledger account stays as it is.
  if (auto id = valor(f, "_customer_id"); !id.empty() && f.Modo == "actualizar") {
    args.emplace_back(id);
    ASSIGN_OR_RETURN(auto res,
                     tx.exec("UPDATE customer_information SET customer_name=?, customer_mobile=?, customer_email=?, "
                             "email_address=?, contact=?, phone=?, fax=?, city=?, state=?, zip=?, country=?, "
                             "customer_address=?, address2=?, rif=?, documento_tipo=? WHERE customer_id=?",
                             args));
    if (res.rowsAffected == 0) return failf("el cliente {} ya no existe", id);
    return false;
  }
  // 4-6. The customer, then its receivable account and sub-code.
  args.emplace_back(usuario);
  ASSIGN_OR_RETURN(auto ins,
                   tx.exec("INSERT INTO customer_information (customer_name, customer_mobile, customer_email, "
                           "email_address, contact, phone, fax, city, state, zip, country, customer_address, "
                           "address2, rif, documento_tipo, status, create_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)",
                           args));
  ASSIGN_OR_RETURN(auto cuenta, crearCuentaClienteTx(tx, ins.lastInsertId, nombre, usuario));
  (void)cuenta;
  return true;
}

Result<bool> aplicarProveedorImportado(Server& s, db::Tx& tx, const std::string& usuario,
                                       const filaImportacion& f) {
  // 1. The supplier's values.
  db::Args args{valor(f, "nombre"), valor(f, "direccion"), valor(f, "direccion2"), valor(f, "telefono"),
                valor(f, "email"), valor(f, "ciudad"), valor(f, "estado"), valor(f, "zip"), valor(f, "pais"),
                valor(f, "detalles"), valor(f, "rif")};
  // 2. Update the supplier, or insert it.
  if (auto id = valor(f, "_supplier_id"); !id.empty() && f.Modo == "actualizar") {
    args.emplace_back(id);
    ASSIGN_OR_RETURN(auto res, tx.exec("UPDATE supplier_information SET supplier_name=?, address=?, address2=?, "
                                       "mobile=?, email_address=?, city=?, state=?, zip=?, country=?, details=?, "
                                       "rif=? WHERE supplier_id=?",
                                       args));
    if (res.rowsAffected == 0) return failf("el proveedor {} ya no existe", id);
    return false;
  }
  // 3-5. The supplier, then its payable account and sub-code, made the way
  // the supplier screens make them.
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO supplier_information (supplier_name, address, address2, mobile, "
                                     "email_address, city, state, zip, country, details, rif, status) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                                     args));
  ASSIGN_OR_RETURN(auto cuenta, cuentaProveedorTx(s, tx, ins.lastInsertId, usuario));
  (void)cuenta;
  return true;
}

Result<std::int64_t> registrarTrabajoImportacion(db::Tx& tx, const sesionImportacion& sesion, int creadas,
                                                 int actualizadas, const std::string& usuario) {
  auto ins = tx.exec(
      "INSERT INTO import_jobs (tipo, archivo, sha256, modo, filas_total, creadas, actualizadas, omitidas, "
      "con_error, creada_por, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'ok')",
      {sesion.Tipo, cortar(sesion.Archivo, 255), sesion.SHA256, sesion.Modo, sesion.Resumen.Total, creadas,
       actualizadas, sesion.Resumen.Omitidas, sesion.Resumen.ConError, cortar(usuario, 30)});
  if (!ins) return std::unexpected(ins.error().wrapped("registrar el trabajo de importación: "));
  return ins->lastInsertId;
}

}  // namespace

Result<std::pair<int, int>> aplicarImportacion(Server& s, http::Request& r, const sesionImportacion& sesion) {
  // 1-2. The transaction rolls back on every way out that does not commit.
  db::DB db = dbFor(s, r);
  if (!db) return fail("base no disponible");
  ASSIGN_OR_RETURN(auto tx, db->begin());
  // 3. Who applies it.
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = sess && !sess->UserID.empty() ? sess->UserID : "1";
  // 4-5.
  int creadas = 0, actualizadas = 0;
  Categorias categorias;
  Codigos codigos;
  if (sesion.Tipo == "producto") {
    ASSIGN_OR_RETURN(codigos, codigosExistentes(tx));
  }
  for (const auto& f : sesion.Plan) {
    if (!f.Errores.empty() || f.Modo == "omitida" || f.Modo == "error") continue;
    Result<bool> hecho = sesion.Tipo == "producto"  ? aplicarProductoImportado(tx, categorias, codigos, f)
                         : sesion.Tipo == "cliente" ? aplicarClienteImportado(tx, usuario, f)
                                                    : aplicarProveedorImportado(s, tx, usuario, f);
    if (!hecho) return std::unexpected(hecho.error().wrapped(fmt::format("fila {}: ", f.Numero)));
    ++(*hecho ? creadas : actualizadas);
  }
  // 6-7.
  ASSIGN_OR_RETURN(std::int64_t job, registrarTrabajoImportacion(tx, sesion, creadas, actualizadas, usuario));
  TRY_VOID(tx.commit());
  // 8. Audit the apply.
  nlohmann::json nuevo = {{"tipo", sesion.Tipo},
                          {"archivo", sesion.Archivo},
                          {"sha256", sesion.SHA256},
                          {"modo", sesion.Modo},
                          {"total", sesion.Resumen.Total},
                          {"creadas", creadas},
                          {"actualizadas", actualizadas},
                          {"omitidas", sesion.Resumen.Omitidas},
                          {"con_error", sesion.Resumen.ConError}};
  audit(s, &r, "import", "catalogos", "import_jobs", std::to_string(job), {}, nuevo);
  return std::pair{creadas, actualizadas};
}

}  // namespace kovra::web

// Returns: goods coming back from a customer (against a sale or a delivery)
// or going back to a supplier (against a purchase). Each return names the
// source document, one product and a quantity, and writes one stock_return
// row, one stock movement and one product_return record for the list.
// The movement carries its value in bolívares: goods back from a customer
// at the cost they left with (else the average in force), posted back from
// cost of sales to inventory; goods back to a supplier leave at the average
// in force, and the purchasing module posts them against the supplier.
//
// Invariants:
//   1. What comes back never exceeds what went out: the quantity returned
//      against a document, for one product, is capped by what that
//      document's movements of the product moved, less every earlier return
//      against those movements — read inside the return's write
//      transaction, so two returns racing for the last units are
//      serialised.
//   2. A customer return of an invoiced sale carries its value (the
//      invoice's price of the product with its IVA, per unit, times the
//      quantity). The return caps goods (invariant 1), the credit note caps
//      money; neither blocks the other, since the refund of returned goods
//      is itself a credit note.
//
// Phases of one return (the bodies reuse the numbers):
//   in the handler, before the command is queued:
//    1 session                         4 the product moves stock and some
//    2 the returns screen's right        source movement exists
//    3 product and quantity            5 the command's key
//   in the company's one writer, in the command's transaction
//   (registrarDevolucionTx):
//    6 the source movement: the product's newest movement of the source
//      kinds whose reference is the document sent
//    7 the cap of invariant 1
//    8 the source movement's warehouse (blank: the default sale warehouse),
//      which must hold what a supplier return takes out
//    9 the value and the counterpart of invariant 2
//   10 the rows: the return, its valued stock movement, its voucher (a
//      customer's) or the purchase's books (a supplier's), the list's record
// The command commits before the answer, durable.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

struct Clase {
  bool cliente;
  const char* returnType;     // stock_return.return_type
  const char* referenceType;  // stock_return.reference_type
  const char* campoDoc;       // the form field naming the source document
  const char* sinPermiso;
  const char* fuentes;        // SQL list of the source movement types
  const char* tipoMovimiento;
  const char* prefijo;        // of the movement's reference number
  const char* sinFuente;
  const char* excede;
  const char* ok;
};

constexpr Clase kCliente{true,
                         "customer",
                         "invoice",
                         "invoice_id",
                         "Sin permisos para devoluciones de cliente",
                         "('sale', 'delivery')",
                         "return_customer",
                         "RET-C-",
                         "Movimiento original no encontrado",
                         "Excede cantidad vendida ({} > {})",
                         "Devolución registrada"};
constexpr Clase kProveedor{false,
                           "supplier",
                           "purchase",
                           "purchase_id",
                           "Sin permisos para devoluciones a proveedor",
                           "('purchase')",
                           "return_supplier",
                           "RET-S-",
                           "Movimiento de compra no encontrado",
                           "Excede cantidad comprada ({} > {})",
                           "Devolución a proveedor registrada"};

double real0(const Result<std::optional<db::Value>>& v) { return (v && *v && !(*v)->isNull()) ? (*v)->real() : 0; }

// A return as its form gives it, checked (phases 1-4), before
// anything is written.
struct DevolucionLeida {
  bool cliente = true;
  std::int64_t producto = 0;
  double qty = 0;
  std::string doc;  // the source document's number
  std::string razon;
  std::int64_t usabilidad = 1;
  std::string empresa = "default";
  std::string usuario = "1";
};

const Clase& claseDe(bool cliente) { return cliente ? kCliente : kProveedor; }

// A return as its phases in the writer's transaction leave it.
struct DevolucionEnCurso {
  DevolucionEnCurso(const Clase& k, const DevolucionLeida& d) : k(k), d(d) {}
  const Clase& k;
  const DevolucionLeida& d;
  std::int64_t fuenteID = 0, refID = 0;
  std::string refType;
  double cantSalida = 0;     // what the source movement moved
  std::string fechaFuente;   // its date
  std::string almacenFuente; // its warehouse, blank when it named none
  double salio = 0;          // what the document's movements of the product moved
  std::string almacen, codigo, clienteProveedor;
  std::optional<std::int64_t> factura;
  double precioUnidad = 0, valor = 0, iva = 0;
  std::string ahora, hoy;
  std::int64_t returnID = 0;
  double valorStock = 0;  // bolívares the stock movement carries
};

// 6
Status fuenteDeLaDevolucionTx(db::Tx& tx, DevolucionEnCurso& c) {
  ASSIGN_OR_RETURN(auto fuente,
                   tx.queryRow(fmt::format("SELECT id, quantity, warehouse_id, reference_type, reference_id, "
                                           "CAST(date AS CHAR) AS fecha FROM stock_movement WHERE product_id = ? AND "
                                           "movement_type IN {} AND reference_id = ? ORDER BY id DESC LIMIT 1",
                                           c.k.fuentes),
                               {c.d.producto, c.d.doc}));
  if (!fuente) return rechazo(c.k.sinFuente, 404);
  const auto& m = *fuente;
  c.fuenteID = m["id"].integer();
  c.refType = m["reference_type"].isNull() ? "" : m["reference_type"].text();
  c.refID = m["reference_id"].integer();
  c.cantSalida = m["quantity"].real();
  c.fechaFuente = m["fecha"].text();
  c.almacenFuente = m["warehouse_id"].isNull() ? "" : trim(m["warehouse_id"].text());
  return {};
}

// 7
Status topeDeLaDevolucionTx(db::Tx& tx, DevolucionEnCurso& c) {
  const std::string movimientosDoc = fmt::format(
      "SELECT id FROM stock_movement WHERE product_id = ? AND movement_type IN {} AND "
      "COALESCE(reference_type, '') = ? AND reference_id = ?",
      c.k.fuentes);
  c.salio = real0(tx.scalar(
      fmt::format("SELECT COALESCE(SUM(quantity), 0) FROM stock_movement WHERE product_id = ? AND movement_type IN {} "
                  "AND COALESCE(reference_type, '') = ? AND reference_id = ?",
                  c.k.fuentes),
      {c.d.producto, c.refType, c.refID}));
  const double devuelto = real0(tx.scalar(
      "SELECT COALESCE(SUM(quantity), 0) FROM stock_movement WHERE movement_type = ? AND reference_type = 'return' "
      "AND product_id = ? AND reference_id IN (" + movimientosDoc + ")",
      {c.k.tipoMovimiento, c.d.producto, c.d.producto, c.refType, c.refID}));
  const double quedan = std::max(0.0, c.salio - devuelto);
  if (c.d.qty > quedan + 1e-9)
    return rechazo(fmt::format(fmt::runtime(c.k.excede), montoVe(c.d.qty), montoVe(quedan)));
  return {};
}

// 8, 9
Status almacenYValorDeLaDevolucionTx(db::Tx& tx, DevolucionEnCurso& c) {
  c.almacen = c.almacenFuente.empty() ? almacenPorDefecto(almacenesDe(tx), "venta") : c.almacenFuente;
  const std::int64_t producto = c.d.producto;
  const double qty = c.d.qty;
  if (auto cod = tx.scalar("SELECT product_id FROM product_information WHERE id = ?", {producto}); cod && *cod)
    c.codigo = (*cod)->text();
  // A supplier return takes the goods out of that warehouse: as a sale, no
  // more than it holds.
  if (!c.k.cliente) {
    const double disponible = stockPorMovimientos(tx, producto, c.almacen);
    if (qty > disponible + 1e-9)
      return rechazo(
          stockInsuficiente(tx, producto, c.codigo.empty() ? std::to_string(producto) : c.codigo, disponible, qty));
  }
  if (c.k.cliente && c.refType == "invoice") {
    c.factura = c.refID;
    ASSIGN_OR_RETURN(auto l, tx.queryRow("SELECT COALESCE(SUM(quantity), 0) AS q, COALESCE(SUM(total_price), 0) AS t, "
                                         "COALESCE(SUM(vat_amnt), 0) AS v FROM invoice_details WHERE invoice_id = ? AND "
                                         "product_id = ?",
                                         {std::to_string(c.refID), c.codigo}));
    double ivaUnidad = 0;
    if (l && (*l)["q"].real() > 0) {
      c.precioUnidad = (*l)["t"].real() / (*l)["q"].real();
      ivaUnidad = (*l)["v"].real() / (*l)["q"].real();
    }
    c.iva = round2(ivaUnidad * qty);
    c.valor = round2(c.precioUnidad * qty + c.iva);
  }
  const char* contraparte = !c.k.cliente                         ? "SELECT supplier_id FROM product_purchase WHERE purchase_id = ?"
                            : c.refType == "invoice"             ? "SELECT customer_id FROM invoice WHERE id = ?"
                            : c.refType == "delivery_order"      ? "SELECT customer_id FROM delivery_order WHERE id = ?"
                                                                 : nullptr;
  if (contraparte)
    if (auto v = tx.scalar(contraparte, {c.refID}); v && *v) c.clienteProveedor = (*v)->text();
  return {};
}

// 10 The return's own row, then the stock movement valued in bolívares as
// the kardex values it.
Status filaYMovimientoDeLaDevolucionTx(db::Tx& tx, DevolucionEnCurso& c) {
  const std::int64_t producto = c.d.producto;
  const double qty = c.d.qty;
  ASSIGN_OR_RETURN(
      auto ins,
      tx.exec("INSERT INTO stock_return (return_type, reference_type, reference_id, product_id, quantity, reason, "
              "status, created_at, source_movement_id, invoice_row_id, amount) VALUES (?, ?, ?, ?, ?, ?, 'confirmed', "
              "?, ?, ?, ?)",
              {c.k.returnType, c.k.referenceType, c.d.doc, producto, qty, c.d.razon, c.ahora, c.fuenteID,
               c.factura ? db::Value(*c.factura) : db::Value(), c.valor}));
  c.returnID = ins.lastInsertId;
  ASSIGN_OR_RETURN(auto v, valorInventarioGuardandoTx(tx, producto, c.hoy));
  if (c.k.cliente) {
    ASSIGN_OR_RETURN(auto costoSalida, tx.scalar("SELECT costo_bs FROM stock_movement WHERE id = ?", {c.fuenteID}));
    // At the cost they left with: their share of what the movement took
    // out, in cents (3 units that left at 79.195 come back at 237.59; the
    // stored unit cost times 3 lands a hair below the half cent).
    if (costoSalida && !costoSalida->isNull() && costoSalida->real() > 0 && c.cantSalida > 0) {
      const double parte = valorDeLaParte(round2(c.cantSalida * costoSalida->real()), qty, c.cantSalida);
      c.valorStock = entradaAlCosto(v, qty, parte / qty);
    } else {
      c.valorStock = entradaAlPromedio(v, qty);
    }
  } else {
    c.valorStock = salidaAlPromedio(v, qty);
  }
  if (auto st = insertarMovimientoValoradoTx(tx, c.k.tipoMovimiento, producto, c.almacen, "return", c.fuenteID, qty, 0,
                                             c.valorStock / qty, c.k.prefijo + std::to_string(c.fuenteID), c.hoy);
      !st)
    return std::unexpected(st.error().withText("Error registrando movimiento: " + st.error().message()));
  return {};
}

bool apruebaAlRegistrar(Server& s, const std::string& empresa) {
  auto st = settingsOfTenant(s, empresa);
  return st && st->Web.IsAutoapprove == 1;
}

// 10 Goods back from a customer are no longer a cost of sales: the value
// they come back at goes from cost of sales to inventory.
Status asientoDevolucionClienteTx(Server& s, db::Tx& tx, const DevolucionEnCurso& c) {
  ASSIGN_OR_RETURN(auto roles, predefineAccountTx(s, tx));
  if (roles.InventoryCode == 0 || roles.COGSCode == 0)
    return rechazo(
        "No hay cuentas de inventario y costo de ventas asignadas: asígnelas en Configuración → "
        "Cuentas por defecto antes de registrar devoluciones.",
        409);
  ASSIGN_OR_RETURN(const std::string vno, nextVoucherNoTx(tx, "JV"));
  VoucherRow row;
  row.VNo = vno;
  row.Vtype = "JV";
  row.ReferenceNo = "RET-" + std::to_string(c.returnID);
  row.VDate = c.hoy;
  row.COAID = roles.InventoryCode;
  row.RevCodde = roles.COGSCode;
  row.Narration = "Devolución de cliente RET-" + std::to_string(c.returnID);
  row.LedgerComment = "La mercancía devuelta vuelve al inventario a su costo";
  row.Debit = c.valorStock;
  TRY_VOID(insertarFilaVoucherTx(tx, c.d.usuario, row));
  if (apruebaAlRegistrar(s, c.d.empresa)) TRY_VOID(aprobarVouchersTx(tx, {vno}, c.d.usuario));
  return {};
}

// 10 Goods sent back to a supplier leave the inventory account at what the
// kardex took out, against the supplier, as the purchase posts it.
Status devolucionProveedorEnLibrosTx(Server& s, db::Tx& tx, const DevolucionEnCurso& c,
                                     AsentarDevolucionProveedor proveedor) {
  if (!proveedor) return rechazo("Las devoluciones a proveedor no se pueden asentar en este servidor.", 503);
  DevolucionEnLibros dev;
  dev.numero = "RET-" + std::to_string(c.returnID);
  dev.fecha = c.hoy;
  dev.purchaseID = c.refID;
  dev.productID = c.d.producto;
  dev.cantidad = c.d.qty;
  dev.costoBs = c.valorStock;
  dev.usuario = c.d.usuario;
  dev.aprobar = apruebaAlRegistrar(s, c.d.empresa);
  TRY_VOID(proveedor(s, tx, dev));
  return {};
}

// 10 The record the returns list shows.
Status registroDeLaDevolucionTx(db::Tx& tx, const DevolucionEnCurso& c) {
  const bool cli = c.k.cliente;
  TRY_VOID(tx.exec(
      "INSERT INTO product_return (return_id, product_id, invoice_id, purchase_id, date_purchase, date_return, byy_qty, "
      "ret_qty, customer_id, supplier_id, product_rate, deduction, total_deduct, total_tax, total_ret_amount, "
      "net_total_amount, reason, usablity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?)",
      {"RET-" + std::to_string(c.returnID), c.codigo, cli ? c.d.doc : std::string(),
       cli ? db::Value() : db::Value(c.d.doc), textoFecha(c.fechaFuente).substr(0, 10), c.hoy, c.salio, c.d.qty,
       cli ? c.clienteProveedor : std::string(), cli ? std::string() : c.clienteProveedor, round2(c.precioUnidad),
       c.iva, c.valor, c.valor, c.d.razon, c.d.usabilidad}));
  return {};
}

// Phases 6-10 in the writer's transaction; the answer is the return's id.
Result<std::int64_t> registrarDevolucionTx(Server& s, db::Tx& tx, const DevolucionLeida& d,
                                           AsentarDevolucionProveedor proveedor) {
  DevolucionEnCurso c(claseDe(d.cliente), d);
  TRY_VOID(fuenteDeLaDevolucionTx(tx, c));
  TRY_VOID(topeDeLaDevolucionTx(tx, c));
  TRY_VOID(almacenYValorDeLaDevolucionTx(tx, c));
  c.ahora = now(s);
  c.hoy = today(s);
  TRY_VOID(filaYMovimientoDeLaDevolucionTx(tx, c));
  if (c.k.cliente && c.valorStock > 0) TRY_VOID(asientoDevolucionClienteTx(s, tx, c));
  if (!c.k.cliente) TRY_VOID(devolucionProveedorEnLibrosTx(s, tx, c, proveedor));
  TRY_VOID(registroDeLaDevolucionTx(tx, c));
  return c.returnID;
}

json devolucionJSON(const DevolucionLeida& d) {
  return json{{"cliente", d.cliente}, {"producto", d.producto}, {"qty", d.qty},       {"doc", d.doc},
              {"razon", d.razon},     {"usabilidad", d.usabilidad}, {"empresa", d.empresa}, {"usuario", d.usuario}};
}

Result<DevolucionLeida> leerDevolucionJSON(std::string_view texto) {
  auto j = kovra::json::parseOrDiscarded(texto);
  const auto malos = Error("parámetros de la devolución ilegibles");
  if (!j.is_object()) return std::unexpected(malos);
  DevolucionLeida d;
  try {
    d.cliente = j.at("cliente").get<bool>();
    d.producto = j.at("producto").get<std::int64_t>();
    d.qty = j.at("qty").get<double>();
    d.doc = j.at("doc").get<std::string>();
    d.razon = j.at("razon").get<std::string>();
    d.usabilidad = j.at("usabilidad").get<std::int64_t>();
    d.empresa = j.at("empresa").get<std::string>();
    d.usuario = j.at("usuario").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(malos);
  }
  return d;
}

constexpr std::string_view kComandoDevolucion = "facturacion.devolucion";

void registrar(Server& s, http::Request& r, http::Response& w, const Clase& k) {
  // 1
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  // 2
  if (!derechoDePantalla(s, r)) return jsonError(w, k.sinPermiso, 403);
  if (auto p = r.parseForm(); !p) return jsonError(w, "Formulario inválido", 400);
  const auto& form = r.form();
  // 3
  DevolucionLeida d;
  d.cliente = k.cliente;
  d.producto = enteroDeTexto(form.get("product_id"));
  if (auto x = montoDeFormulario(form.get("quantity"))) d.qty = *x;
  if (d.producto <= 0 || !(d.qty > 0) || d.qty > kCifraMaxima) return jsonError(w, "Producto y cantidad requeridos", 400);
  d.doc = trim(form.get(k.campoDoc));
  if (auto st = textoDeFormulario(k.campoDoc, d.doc, 30); !st) return jsonErrorDe(w, st.error());
  d.razon = trim(form.get("reason"));
  if (auto st = textoDeFormulario("reason", d.razon, 2000); !st) return jsonErrorDe(w, st.error());
  if (const std::string u = trim(form.get("usablity")); !u.empty()) {
    d.usabilidad = enteroDeTexto(u);
    if (d.usabilidad < 1 || d.usabilidad > 3) return jsonError(w, "Usabilidad inválida: use 1, 2 o 3", 400);
  }
  // 4
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (!requiresStockMovement(*db, d.producto)) return jsonError(w, "Producto no físico", 400);
  // A return against no movement is refused at once, without a journal
  // record; the writer reads the source again in its turn (step 6).
  auto fuente = db->scalar(fmt::format("SELECT id FROM stock_movement WHERE product_id = ? AND movement_type IN {} AND "
                                       "reference_id = ? LIMIT 1",
                                       k.fuentes),
                           {d.producto, d.doc});
  if (!fuente) return jsonErrorDe(w, fuente.error());
  if (!*fuente) return jsonError(w, k.sinFuente, 404);
  d.empresa = tenantOf(s, r);
  d.usuario = sess->UserID.empty() ? "1" : sess->UserID;
  // 5 The key: the caller's Idempotency-Key, else the page's one-time
  // value with the user and the form; a form without either is a
  // submission of its own.
  const std::string prefijo = d.cliente ? "devolucion-cliente" : "devolucion-proveedor";
  orchestrator::Entrada e;
  e.Empresa = d.empresa;
  e.Tabla = "stock_return";
  e.Modulo = "facturacion";
  e.Accion = "create";
  e.Usuario = d.usuario;
  e.IP = clientIP(&r);
  e.Clave = claveDeIdempotencia(r, prefijo + ":", d.usuario).value_or(claveUnaVez(prefijo, d.usuario, form));
  if (e.Clave.empty()) e.Clave = prefijo + ":" + randomHex(16);
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, kComandoDevolucion,
                             devolucionJSON(d).dump(), std::move(e));
  if (!res) return responderRechazo(w, res.error());
  json out{{"status", 1}, {"msg", k.ok}, {"id", "RET-" + std::to_string(res->RegistroID)}};
  if (res->Duplicado) out["duplicado"] = true;
  writeJSON(w, out);
}

}  // namespace

void registrarComandoDevolucion(Server& s, AsentarDevolucionProveedor proveedor) {
  comando(s, kComandoDevolucion,
          [&s, proveedor](const orchestrator::Contexto&, db::Tx& tx,
                          const orchestrator::Entrada& e) -> Result<std::int64_t> {
    ASSIGN_OR_RETURN(const auto d, leerDevolucionJSON(e.Parametros));
    return registrarDevolucionTx(s, tx, d, proveedor);
  });
}

namespace {

void returnCustomerSave(Server& s, http::Request& r, http::Response& w) { registrar(s, r, w, kCliente); }
void returnSupplierSave(Server& s, http::Request& r, http::Response& w) { registrar(s, r, w, kProveedor); }

void returnSaveImpl(Server& s, http::Request& r, http::Response& w) {
  if (!sessionFromRequest(s, r)) return jsonError(w, "Sesión requerida", 401);
  if (auto p = r.parseForm(); !p) return jsonError(w, "Formulario inválido", 400);
  const std::string tipo = r.form().get("return_type");
  if (tipo == "sale") return returnCustomerSave(s, r, w);
  if (tipo == "purchase") return returnSupplierSave(s, r, w);
  jsonError(w, "Tipo de devolución no reconocido: use 'sale' o 'purchase'", 400);
}

void returnList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "return_list.html", json{{"Title", "Devoluciones"}});
}

const char* kFilasDevolucion =
    "SELECT pr.return_id, pr.product_id, p.product_name, pr.invoice_id, pr.purchase_id, pr.date_purchase, "
    "pr.date_return, pr.byy_qty, pr.ret_qty, pr.product_rate, pr.deduction, pr.total_deduct, pr.total_tax, "
    "pr.total_ret_amount, pr.net_total_amount, pr.reason, pr.usablity, c.customer_name, s.supplier_name "
    "FROM product_return pr LEFT JOIN product_information p ON p.product_id = pr.product_id "
    "LEFT JOIN customer_information c ON CAST(c.customer_id AS CHAR) = pr.customer_id "
    "LEFT JOIN supplier_information s ON CAST(s.supplier_id AS CHAR) = pr.supplier_id";

json filaDevolucion(const db::Row& f) {
  const auto txt = [&](const char* c) { return f[c].isNull() ? std::string() : f[c].text(); };
  const auto num = [&](const char* c) { return f[c].isNull() ? 0.0 : f[c].real(); };
  return json{{"return_id", txt("return_id")},
              {"product_id", txt("product_id")},
              {"product_name", txt("product_name")},
              {"invoice_id", txt("invoice_id")},
              {"purchase_id", txt("purchase_id")},
              {"date_purchase", txt("date_purchase")},
              {"date_return", txt("date_return")},
              {"byy_qty", num("byy_qty")},
              {"ret_qty", num("ret_qty")},
              {"rate", num("product_rate")},
              {"deduction", num("deduction")},
              {"total_deduct", num("total_deduct")},
              {"total_tax", num("total_tax")},
              {"total_ret_amount", num("total_ret_amount")},
              {"net_total_amount", num("net_total_amount")},
              {"reason", txt("reason")},
              {"usablity", f["usablity"].isNull() ? 0 : f["usablity"].integer()},
              {"customer", txt("customer_name")},
              {"supplier", txt("supplier_name")}};
}

// The list: the first 100 records whatever page the table asks for.
void returnListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto [where, filtro] =
      buscarEnColumnas(p.search, {"pr.return_id", "p.product_name", "c.customer_name", "s.supplier_name"});
  std::int64_t total = 0, filtrados = 0;
  if (auto n = db->scalar("SELECT COUNT(*) FROM product_return"); n && *n) total = (*n)->integer();
  auto rows = db->query(std::string(kFilasDevolucion) + where + " ORDER BY pr.date_return DESC, pr.rowid DESC", filtro);
  if (!rows) return jsonErrorDe(w, rows.error());
  filtrados = static_cast<std::int64_t>(rows->size());
  json data = json::array();
  for (const auto& f : *rows) {
    if (data.size() >= 100) break;
    data.push_back(filaDevolucion(f));
  }
  writeJSON(w, json{{"draw", p.draw}, {"recordsTotal", total}, {"recordsFiltered", filtrados}, {"data", data}});
}

void returnDetails(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(std::string(kFilasDevolucion) + " WHERE pr.return_id = ?", {id});
  if (!rows || rows->empty()) return noEncontrado(w, "Devolución no encontrada");
  json items = json::array();
  for (const auto& f : *rows) items.push_back(filaDevolucion(f));
  render(s, w, r, "return_details.html", json{{"Title", "Devolución " + id}, {"ReturnID", id}, {"Items", items}});
}

// The form: the documents of the chosen kind (the value of each is the id
// its stock movements carry) and the products (the value is the internal
// id the save takes).
void returnForm(Server& s, http::Request& r, http::Response& w) {
  const std::string tipo = r.query().get("type") == "purchase" ? "purchase" : "sale";
  json d{{"Title", "Nueva Devolución"}, {"ReturnType", tipo}};
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (tipo == "purchase") {
    if (auto rows = db->query("SELECT purchase_id, chalan_no, purchase_date, grand_total_amount FROM product_purchase "
                              "ORDER BY id DESC LIMIT 100")) {
      d["Purchases"] = json::array();
      for (const auto& f : *rows)
        d["Purchases"].push_back({{"id", f["purchase_id"].text()},
                                  {"chalan", f["chalan_no"].isNull() ? "" : f["chalan_no"].text()},
                                  {"date", textoFecha(f["purchase_date"].text())},
                                  {"total", f["grand_total_amount"].real()}});
    }
  } else if (auto rows = db->query("SELECT id, invoice_id, date, total_amount FROM invoice WHERE is_draft = 'no' "
                                   "ORDER BY id DESC LIMIT 100")) {
    d["Invoices"] = json::array();
    for (const auto& f : *rows)
      d["Invoices"].push_back({{"row_id", f["id"].integer()},
                               {"id", f["invoice_id"].text()},
                               {"date", textoFecha(f["date"].text())},
                               {"total", f["total_amount"].real()}});
  }
  // The product is looked up as the person types: the form never carries
  // the catalogue.
  render(s, w, r, "return_form.html", std::move(d));
}

}  // namespace

void returnSave(Server& s, http::Request& r, http::Response& w) { returnSaveImpl(s, r, w); }

void registerReturnRoutes(Server& s) {
  ruta(s, "GET /return/list", returnList);
  ruta(s, "/return/list/data", returnListData);
  ruta(s, "GET /return/new", returnForm);
  ruta(s, "POST /return/customer/save", returnCustomerSave);
  ruta(s, "POST /return/supplier/save", returnSupplierSave);
  ruta(s, "POST /return/save", returnSave);
  ruta(s, "GET /return/details/{id}", returnDetails);
}

}  // namespace kovra::web

// Delivery orders: goods to hand to one customer from one warehouse. An
// order moves along draft → confirmed → picking → packed → shipped →
// delivered, or to cancelled from any working state; the goods leave stock
// once, on the step to shipped.
//
// Invariant: a state change reads the current state, checks the move and
// writes the new state (and, when shipping, the stock movements) inside one
// write transaction, with the update conditional on the state it read. Two
// clicks on the same button therefore make one change: the second finds the
// order already moved and is refused with the transition message, and no
// order ships twice.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

std::string numeroEntrega(std::int64_t id) { return "DO-" + std::to_string(id); }

// The search of the order number "DO-<id>" as a pattern on the id alone
// (the number is not stored): nullopt when no number can contain the text.
// "DO-1", "o-1", "-1" → ids beginning with 1; "1" → ids holding 1; "D",
// "DO", "DO-", "-" → every id.
std::optional<std::string> patronNumeroEntrega(std::string_view texto) {
  std::string t;
  for (char c : texto) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto soloDigitos = [](std::string_view x) { return x.find_first_not_of("0123456789") == std::string_view::npos; };
  const auto guion = t.find('-');
  if (guion == std::string::npos) {
    if (t == "D" || t == "O" || t == "DO") return std::string("%");
    if (soloDigitos(t)) return "%" + t + "%";
    return std::nullopt;
  }
  const std::string antes = t.substr(0, guion), despues = t.substr(guion + 1);
  if (!(antes.empty() || antes == "O" || antes == "DO") || !soloDigitos(despues)) return std::nullopt;
  return despues + "%";
}

// The save, in this order:
//   1. session, customer, warehouse (blank: the default sale warehouse),
//      date (blank: today), notes, lines — all read before anything opens;
//   2. one write transaction;
//   3. a new order is inserted as a draft; an existing one whose goods have
//      not left stock has its header rewritten (state and creation time
//      stay) and its lines removed;
//   4. the lines: a product that is not a whole number above 0, or a
//      quantity not above 0, is left out; a product twice is refused;
//   5. commit.
void deliveryOrderSaveImpl(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirSesion(s, r, w)) return;
  if (auto p = r.parseForm(); !p) return jsonError(w, "Formulario inválido", 400);
  const auto& form = r.form();
  const std::string idTxt = trim(form.get("id"));
  std::int64_t id = 0;
  if (!idTxt.empty() && idTxt != "0") {
    id = enteroDeTexto(idTxt);
    if (id <= 0) return jsonError(w, "Orden de entrega no encontrada", 404);
  }
  const auto cliente = enteroDeTexto(form.get("customer_id"));
  if (cliente <= 0) return jsonError(w, "Cliente es obligatorio", 400);
  std::string almacen = trim(form.get("warehouse_id"));
  if (auto st = textoDeFormulario("warehouse_id", almacen, 30); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto almacenes = almacenesDe(*db);
  if (almacen.empty()) almacen = almacenPorDefecto(almacenes, "venta");
  if (auto st = almacenValidoPara(almacenes, almacen, "venta"); !st) return jsonErrorDe(w, st.error(), 400);
  auto fecha = fechaDeFormulario("date", form.get("date"), today(s));
  if (!fecha) return jsonErrorDe(w, fecha.error());
  const std::string notas = trim(form.get("notes"));
  if (auto st = textoDeFormulario("notes", notas, 5000); !st) return jsonErrorDe(w, st.error());
  auto lineas = lineasDeProductos(form, "Una orden de entrega", "una orden de entrega");
  if (!lineas) return jsonErrorDe(w, lineas.error());
  // 2
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 3
  if (id == 0) {
    auto ins = tx->exec(
        "INSERT INTO delivery_order (customer_id, warehouse_id, status, date, notes, created_at, delivered_at) "
        "VALUES (?, ?, 'draft', ?, ?, ?, NULL)",
        {cliente, almacen, *fecha, notas, now(s)});
    if (!ins) return jsonErrorDe(w, ins.error());
    id = ins->lastInsertId;
  } else {
    // Once its goods have left stock the order is what was shipped: its
    // lines and warehouse are the record of the movements written.
    auto salio = tx->scalar(
        "SELECT COUNT(*) FROM delivery_order o WHERE o.id = ? AND (o.status IN ('shipped', 'delivered') OR EXISTS "
        "(SELECT 1 FROM stock_movement m WHERE m.reference_type = 'delivery_order' AND m.reference_id = o.id))",
        {id});
    if (!salio) return jsonErrorDe(w, salio.error());
    if (*salio && (**salio).integer() > 0)
      return jsonError(w,
                       fmt::format("La orden {} ya fue enviada y su mercancía salió del inventario: no se puede modificar",
                                   numeroEntrega(id)),
                       409);
    auto up = tx->exec("UPDATE delivery_order SET customer_id = ?, warehouse_id = ?, date = ?, notes = ? WHERE id = ?",
                       {cliente, almacen, *fecha, notas, id});
    if (!up) return jsonErrorDe(w, up.error());
    if (up->rowsAffected == 0) return jsonError(w, "Orden de entrega no encontrada", 404);
    if (auto d = tx->exec("DELETE FROM delivery_order_detail WHERE delivery_order_id = ?", {id}); !d)
      return jsonError(w, "no se pudo limpiar las líneas de la orden de despacho", 500);
  }
  // 4
  for (const auto& l : *lineas) {
    auto ins = tx->exec("INSERT INTO delivery_order_detail (delivery_order_id, product_id, quantity) VALUES (?, ?, ?)",
                        {id, l.producto, l.qty});
    if (!ins) {
      if (is(ins.error(), ErrorKind::UniqueViolation))
        return jsonError(w, fmt::format("El producto {} aparece más de una vez en la orden", l.producto), 409);
      return jsonErrorDe(w, ins.error());
    }
  }
  // 5
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Orden de entrega guardada"}, {"id", id}});
}

// Only a draft is deleted; the check and both deletes share one write
// transaction, so an order confirmed meanwhile is not removed.
void deliveryOrderDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigirSesion(s, r, w)) return;
  const std::string idTxt = trim(r.pathValue("id"));
  if (idTxt.empty()) return jsonError(w, "ID requerido", 400);
  const auto id = enteroDeTexto(idTxt);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto st = tx->scalar("SELECT status FROM delivery_order WHERE id = ?", {id});
  if (!st) return jsonErrorDe(w, st.error());
  if (!*st) return jsonError(w, "Orden de entrega no encontrada", 404);
  const std::string estado = !(*st)->isNull() ? (*st)->text() : "";
  if (!estado.empty() && estado != "draft")
    return jsonError(w, "Solo se pueden eliminar órdenes en estado borrador", 400);
  if (auto d = tx->exec("DELETE FROM delivery_order_detail WHERE delivery_order_id = ?", {id}); !d)
    return jsonError(w, "no se pudo eliminar las líneas de la orden de despacho", 500);
  if (auto d = tx->exec("DELETE FROM delivery_order WHERE id = ?", {id}); !d) return jsonErrorDe(w, d.error());
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Orden de entrega eliminada"}});
}

// A state change checked against the order as it stands: its state then
// and, for shipping, the warehouse the goods leave and the movements to
// write. Reading it writes nothing, so the door runs it on a read snapshot
// before a shipment goes to the single writer (a refused shipment leaves no
// record there), and the writer runs it again in its transaction.
struct MovimientoDeEntrega {
  std::int64_t producto = 0;  // the catalogue's internal id
  double cantidad = 0;
};
struct CambioDeEstado {
  std::string actual, almacen;
  std::vector<MovimientoDeEntrega> movimientos;  // shipping only
};

// The check, in this order:
//   1. the order (none: 404);
//   2. the move against the chain;
//   3. a shipped order is not cancelled;
//   4. on shipped: one movement per line that is not a service, out of the
//      order's warehouse (blank: the default sale warehouse), each refused
//      when the warehouse holds less than the line.
Result<CambioDeEstado> revisarCambioDeEstado(db::Executor& q, std::int64_t id, const std::string& nuevo) {
  // 1
  ASSIGN_OR_RETURN(auto o, q.queryRow("SELECT status, warehouse_id FROM delivery_order WHERE id = ?", {id}));
  if (!o) return std::unexpected(validationError("Orden no encontrada", 404));
  CambioDeEstado c;
  c.actual = (*o)["status"].isNull() ? "" : (*o)["status"].text();
  // 2
  if (!transicionEntregaPermitida(c.actual, nuevo))
    return std::unexpected(
        validationError(fmt::format("Transición de estado no permitida: {} → {}", c.actual, nuevo), 400));
  // 3 Cancelling a shipped order would leave its goods counted out of stock
  // with nothing to show for them; goods that come back are a customer
  // return against the order.
  if (c.actual == "shipped" && nuevo == "cancelled")
    return std::unexpected(validationError(
        fmt::format("La orden {} ya fue enviada y no se puede cancelar: registre una devolución de cliente "
                    "contra la orden para reingresar la mercancía",
                    numeroEntrega(id)),
        400));
  if (nuevo != "shipped") return c;
  // 4
  c.almacen = (*o)["warehouse_id"].isNull() ? "" : trim((*o)["warehouse_id"].text());
  if (c.almacen.empty()) c.almacen = almacenPorDefecto(almacenesDe(q), "venta");
  auto ls = q.query(
      "SELECT d.product_id, d.quantity, p.item_type FROM delivery_order_detail d LEFT JOIN product_information p "
      "ON p.product_id = CAST(d.product_id AS CHAR) WHERE d.delivery_order_id = ? ORDER BY d.id",
      {id});
  if (!ls) return std::unexpected(ls.error().withText("movimiento de inventario: " + ls.error().message()));
  for (const auto& l : *ls) {
    if (normalizarTipoItem(l["item_type"].isNull() ? "venta" : l["item_type"].text()) == "servicio") continue;
    const std::string codigo = std::to_string(l["product_id"].integer());
    const auto interno = idInternoProducto(q, codigo);
    // As the invoice: no more leaves the warehouse than it holds.
    const double cantidad = l["quantity"].real(), disponible = stockPorMovimientos(q, interno, c.almacen);
    if (cantidad > disponible + 1e-9)
      return std::unexpected(validationError(stockInsuficiente(q, interno, codigo, disponible, cantidad), 400));
    c.movimientos.push_back({interno, cantidad});
  }
  return c;
}

// The change itself in `tx`: checked again there, the state written
// conditional on the state read (delivered_at set only for delivered), and
// on shipped the 'delivery' movements, dated the day of the change.
Status cambiarEstadoEntregaTx(Server& s, db::Tx& tx, std::int64_t id, const std::string& nuevo) {
  ASSIGN_OR_RETURN(const CambioDeEstado c, revisarCambioDeEstado(tx, id, nuevo));
  const bool entregada = nuevo == "delivered";
  ASSIGN_OR_RETURN(auto up, tx.exec("UPDATE delivery_order SET status = ?, delivered_at = " +
                                        std::string(entregada ? "?" : "NULL") + " WHERE id = ? AND status = ?",
                                    entregada ? db::Args{nuevo, now(s), id, c.actual} : db::Args{nuevo, id, c.actual}));
  if (up.rowsAffected != 1)
    return std::unexpected(
        validationError(fmt::format("Transición de estado no permitida: {} → {}", c.actual, nuevo), 400));
  const std::string fecha = today(s);
  for (const auto& m : c.movimientos)
    if (auto st = insertStockMovement(tx, "delivery", m.producto, c.almacen, "delivery_order", id, m.cantidad, 0,
                                      numeroEntrega(id), fecha);
        !st)
      return std::unexpected(st.error().withText("movimiento de inventario: " + st.error().message()));
  return {};
}

// What the shipment's executor hands back (the reply names only the new
// state), and the one builder of the state change's reply.
struct EntregaEnviada {};
json respuestaCambioDeEstado(std::string_view nuevo) {
  return json{{"status", 1}, {"msg", "Estado actualizado a " + std::string(nuevo)}};
}

constexpr std::string_view kComandoEnvio = "inventario.entrega.enviar";

// The state change, in this order:
//   1. session, id, the new state;
//   2. shipping moves stock, so it is a command of the single writer
//      (journalled and synced before its answer, replayed after a crash, a
//      resend under the page's one-time value or an Idempotency-Key answered
//      once): checked first on a read snapshot when nothing keys it (a
//      refusal leaves no record; a keyed resend must reach the writer to be
//      answered as the first), then submitted;
//   3. any other change moves nothing: its own write transaction, synced
//      before the answer.
void deliveryOrderUpdateStatusImpl(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirSesion(s, r, w)) return;
  const std::string idTxt = trim(r.pathValue("id"));
  if (idTxt.empty()) return jsonError(w, "ID requerido", 400);
  if (auto p = r.parseForm(); !p) return jsonError(w, "Formulario inválido", 400);
  const std::string nuevo = trim(r.form().get("status"));
  if (nuevo.empty()) return jsonError(w, "Estado requerido", 400);
  if (auto st = textoDeFormulario("status", nuevo, 30); !st) return jsonErrorDe(w, st.error());
  const auto id = enteroDeTexto(idTxt);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2
  if (nuevo == "shipped") {
    http::Values form = r.form();
    form.set("id", std::to_string(id));
    form.set("status", nuevo);
    if (!guardadoConClave(r, form)) {
      auto lectura = db->beginRead();
      if (!lectura) return jsonErrorDe(w, lectura.error());
      if (auto c = revisarCambioDeEstado(*lectura, id, nuevo); !c) return jsonErrorDe(w, c.error());
    }
    return guardarYResponder<EntregaEnviada>(
        s, r, w, {kComandoEnvio, "delivery_order", "ventas", "update", "delivery_order.ship"}, form, {},
        [&](const EntregaEnviada&) { return respuestaCambioDeEstado(nuevo); });
  }
  // 3
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  if (auto st = cambiarEstadoEntregaTx(s, *tx, id, nuevo); !st) return jsonErrorDe(w, st.error());
  if (auto c = tx->commitAsentado(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, respuestaCambioDeEstado(nuevo));
}

// "inventario.entrega.enviar": the order of a packed form shipped.
Result<orchestrator::SalidaEjecutor> ejecutarEnvioDeEntrega(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la orden de entrega"));
  const std::int64_t id = enteroDeTexto(trim(p.Form.get("id")));
  const std::string nuevo = trim(p.Form.get("status"));
  if (auto st = cambiarEstadoEntregaTx(s, tx, id, nuevo); !st) return std::unexpected(rechazoDeContrato(st.error()));
  devolver(e, EntregaEnviada{});
  return orchestrator::SalidaEjecutor{id, mustJSON(respuestaCambioDeEstado(nuevo))};
}

void deliveryOrderList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "delivery_order_list.html", json{{"Title", "Órdenes de Entrega"}});
}

void deliveryOrderData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string where;
  db::Args filtro;
  if (!p.search.empty()) {
    const std::string like = "%" + p.search + "%";
    const auto numero = patronNumeroEntrega(p.search);
    where = " WHERE (" + std::string(numero ? "CAST(d.id AS CHAR) LIKE ?" : "0 = 1") +
            " OR c.customer_name LIKE ? OR d.status LIKE ?)";
    filtro = numero ? db::Args{*numero, like, like} : db::Args{like, like};
  }
  auto pg = leerPaginaTabla(*db, p,
                            {"delivery_order",
                             "d.id, d.customer_id, c.customer_name, d.status, d.date, d.warehouse_id, d.notes, d.created_at",
                             " FROM delivery_order d JOIN customer_information c ON c.customer_id = d.customer_id",
                             where, "d.id DESC", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  for (const auto& f : pg->filas)
    data.push_back({{"id", f["id"].integer()},
                    {"delivery_no", numeroEntrega(f["id"].integer())},
                    {"customer_id", f["customer_id"].integer()},
                    {"customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                    {"status", f["status"].isNull() ? "" : f["status"].text()},
                    {"date", textoFecha(f["date"].text())},
                    {"warehouse", f["warehouse_id"].isNull() ? "" : f["warehouse_id"].text()},
                    {"notes", f["notes"].isNull() ? "" : f["notes"].text()},
                    {"created_at", textoFecha(f["created_at"].text())}});
  responderTabla(w, p, *pg, std::move(data));
}

// The form page: the handler's keys and what the page needs to show them
// (customers, warehouses, the lines with their product names).
void deliveryOrderForm(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  json d = almacenesParaFormulario(almacenesDe(*db));
  if (!d.is_object()) d = json::object();
  d["Title"] = "Nueva Orden de Entrega";
  d["Statuses"] = estadosEntrega();
  d["Customers"] = json::array();
  d["Details"] = json::array();
  d["Today"] = today(s);
  const std::string idTxt = trim(r.pathValue("id"));
  if (!idTxt.empty()) {
    const auto id = enteroDeTexto(idTxt);
    auto o = db->queryRow(
        "SELECT customer_id, warehouse_id, status, date, notes, delivered_at FROM delivery_order WHERE id = ?", {id});
    if (!o || !*o) return noEncontrado(w, "Orden de entrega no encontrada");
    const auto& f = **o;
    d["Title"] = "Editar Orden de Entrega #" + idTxt;
    d["EditID"] = idTxt;
    d["CustomerID"] = f["customer_id"].integer();
    d["Warehouse"] = f["warehouse_id"].isNull() ? "" : f["warehouse_id"].text();
    d["Status"] = f["status"].isNull() ? "" : f["status"].text();
    d["Date"] = textoFecha(f["date"].text());
    d["Notes"] = f["notes"].isNull() ? "" : f["notes"].text();
    d["DeliveredAt"] = f["delivered_at"].isNull() ? "" : textoFecha(f["delivered_at"].text());
    if (auto ls = db->query(
            "SELECT d.id, d.product_id, d.quantity, p.product_name FROM delivery_order_detail d LEFT JOIN "
            "product_information p ON p.product_id = CAST(d.product_id AS CHAR) WHERE d.delivery_order_id = ? "
            "ORDER BY d.id",
            {id}))
      for (const auto& l : *ls)
        d["Details"].push_back({{"id", l["id"].integer()},
                                {"product_id", l["product_id"].integer()},
                                {"name", l["product_name"].isNull() ? "" : l["product_name"].text()},
                                {"quantity", l["quantity"].real()}});
  }
  // The chosen customer only: the others are looked up as the person types.
  if (d.contains("CustomerID") && d["CustomerID"].is_number_integer() && d["CustomerID"].get<std::int64_t>() != 0)
    d["CName"] = nombreDeCliente(*db, std::to_string(d["CustomerID"].get<std::int64_t>()));
  render(s, w, r, "delivery_order.html", std::move(d));
}

}  // namespace

void deliveryOrderSave(Server& s, http::Request& r, http::Response& w) { deliveryOrderSaveImpl(s, r, w); }
void deliveryOrderUpdateStatus(Server& s, http::Request& r, http::Response& w) {
  deliveryOrderUpdateStatusImpl(s, r, w);
}

void registerDeliveryOrderCommands(Server& s) {
  comandoConSalida(s, kComandoEnvio, [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarEnvioDeEntrega(s, tx, e);
  });
}

void registerDeliveryOrderRoutes(Server& s) {
  ruta(s, "GET /delivery_order/list", deliveryOrderList);
  ruta(s, "/delivery_order/data", deliveryOrderData);
  ruta(s, "GET /delivery_order/add", deliveryOrderForm);
  ruta(s, "GET /delivery_order/edit/{id}", deliveryOrderForm);
  ruta(s, "POST /delivery_order/save", deliveryOrderSave);
  ruta(s, "POST /delivery_order/delete/{id}", deliveryOrderDelete);
  ruta(s, "POST /delivery_order/update-status/{id}", deliveryOrderUpdateStatus);
}

}  // namespace kovra::web

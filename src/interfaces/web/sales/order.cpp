// Sale orders: what a customer asked for (customer, date, notes, product
// lines without prices). Confirming an order reserves stock for each line,
// cancelling it releases the reservations, and a confirmed order becomes a
// draft delivery order, which releases them and marks the order delivered.
// No voucher and no stock movement is written here.
//
// Invariants:
//   1. An order holds at most one set of pending reservations: only a draft
//      is confirmed, and the status change is a conditional update inside
//      the same write transaction as the reservations.
//   2. A reservation never takes more than is available: the stock on hand
//      of the product (all warehouses) less its pending reservations, read
//      inside the confirming transaction. Transactions take the write lock
//      when they begin, so concurrent confirmations for the last units are
//      serialised and only those that still fit succeed.
//   3. Reservations carry the product's internal id, the key the available
//      stock of the inventory reads them by.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

inline constexpr std::string_view kNoReserva = "no se pudo reservar el stock del pedido";

std::string numeroPedido(std::int64_t id) { return fmt::format("ORD-{:06d}", id); }

// The status of an order, or nullopt when there is none.
Result<std::optional<std::string>> estadoDe(db::Executor& q, std::int64_t id) {
  ASSIGN_OR_RETURN(auto v, q.scalar("SELECT status FROM sale_order WHERE id = ?", {id}));
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(v->text());
}

// Releases every reservation of the order.
Status liberarReservasTx(db::Tx& tx, std::int64_t id, const std::string& ahora) {
  ASSIGN_OR_RETURN(auto u, tx.exec("UPDATE stock_reservation SET status = 'cancelled', cancelled_at = ? "
                                   "WHERE document_type = 'order' AND document_id = ?",
                                   {ahora, std::to_string(id)}));
  (void)u;
  return {};
}

Result<std::vector<LineaProducto>> lineasDe(db::Executor& q, std::int64_t id) {
  ASSIGN_OR_RETURN(auto rows,
                   q.query("SELECT product_id, quantity FROM sale_order_detail WHERE sale_order_id = ? ORDER BY id", {id}));
  std::vector<LineaProducto> out;
  for (const auto& f : rows) out.push_back({f["product_id"].integer(), f["quantity"].real()});
  return out;
}

// The save. The page sends `edit_id` when it edits: a draft is then
// rewritten in place (header and lines); any other state is refused.
void orderSaveImpl(Server& s, http::Request& r, http::Response& w) {
  if (!exigirSesion(s, r, w)) return;
  if (auto p = r.parseForm(); !p) return jsonError(w, "Formulario inválido", 400);
  const auto& form = r.form();
  const auto cliente = enteroDeTexto(form.get("customer_id"));
  if (cliente <= 0) return jsonError(w, "Cliente requerido", 400);
  auto fecha = fechaDeFormulario("date", form.get("date"), today(s));
  if (!fecha) return jsonErrorDe(w, fecha.error());
  const std::string notas = trim(form.get("notes"));
  if (auto st = textoDeFormulario("notes", notas, 5000); !st) return jsonErrorDe(w, st.error());
  const std::string editTxt = trim(form.get("edit_id"));
  std::int64_t editID = 0;
  if (!editTxt.empty()) {
    editID = enteroDeTexto(editTxt);
    if (editID <= 0) return jsonError(w, "Pedido no encontrado", 404);
  }
  // Lines: an empty product or a quantity that is missing, unreadable or not
  // above 0 leaves its line out; a product given by a code that is not a
  // number is refused, so the order never answers saved without a line.
  auto lineas = lineasDeProductos(form, "Un pedido", "un pedido");
  if (!lineas) return jsonErrorDe(w, lineas.error());

  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The same submission sent again is answered with its first reply.
  const std::string clave = claveUnaVez("pedido", usuarioActuante(s, r), form);
  auto tx = abrirUnaVez(*db, clave, w, FalloDeEscritura::PorClase);
  if (!tx) return;
  std::int64_t id = editID;
  if (editID > 0) {
    auto up = tx->exec("UPDATE sale_order SET customer_id = ?, date = ?, notes = ? WHERE id = ? AND status = 'draft'",
                       {cliente, *fecha, notas, editID});
    if (!up) return jsonErrorDe(w, up.error());
    if (up->rowsAffected == 0) {
      auto st = estadoDe(*tx, editID);
      if (!st) return jsonErrorDe(w, st.error());
      if (!*st) return jsonError(w, "Pedido no encontrado", 404);
      return jsonError(w, fmt::format("Solo se pueden editar pedidos en borrador (estado actual: {})", **st), 409);
    }
    if (auto d = tx->exec("DELETE FROM sale_order_detail WHERE sale_order_id = ?", {editID}); !d)
      return jsonErrorDe(w, d.error());
  } else {
    auto ins = tx->exec(
        "INSERT INTO sale_order (customer_id, status, date, notes, created_at) VALUES (?, 'draft', ?, ?, ?)",
        {cliente, *fecha, notas, now(s)});
    if (!ins) return jsonErrorDe(w, ins.error());
    id = ins->lastInsertId;
    if (auto u = tx->exec("UPDATE sale_order SET order_no = ? WHERE id = ?", {numeroPedido(id), id}); !u)
      return jsonErrorDe(w, u.error());
  }
  for (const auto& l : *lineas)
    if (auto ins = tx->exec("INSERT INTO sale_order_detail (sale_order_id, product_id, quantity) VALUES (?, ?, ?)",
                            {id, l.producto, l.qty});
        !ins)
      return jsonErrorDe(w, ins.error());
  const std::string cuerpo = mustJSON(json{{"status", 1}, {"msg", "Pedido guardado"}, {"id", id}});
  if (!confirmarUnaVez(s, *tx, clave, cuerpo, w, FalloDeEscritura::PorClase)) return;
  responderUnaVez(w, cuerpo);
}

// The common checks of the routes that act on one order: session, id,
// permission (in the order each route's contract gives).
std::int64_t idDeRuta(Server& s, http::Request& r, http::Response& w, std::string_view sinPermiso,
                      bool permisoPrimero) {
  if (!exigirSesion(s, r, w)) return 0;
  const std::string idTxt = trim(r.pathValue("id"));
  const bool permitido = derechoDePantalla(s, r);
  if (permisoPrimero && !permitido) return jsonError(w, sinPermiso, 403), 0;
  if (idTxt.empty()) return jsonError(w, "ID requerido", 400), 0;
  if (!permitido) return jsonError(w, sinPermiso, 403), 0;
  const auto id = enteroDeTexto(idTxt);
  if (id <= 0) return jsonError(w, "Pedido no encontrado", 404), 0;
  return id;
}

// Confirm, in this order:
//   1. checks; one write transaction;
//   2. draft → confirmed, conditionally (a second click finds it confirmed);
//   3. one pending reservation per line, each checked against what is
//      still available of its product (invariant 2);
//   4. commit.
void orderConfirmImpl(Server& s, http::Request& r, http::Response& w) {
  // 1
  const auto id = idDeRuta(s, r, w, "Sin permisos para confirmar pedidos", false);
  if (id <= 0) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 2
  auto up = tx->exec("UPDATE sale_order SET status = 'confirmed' WHERE id = ? AND status = 'draft'", {id});
  if (!up) return jsonErrorDe(w, up.error());
  if (up->rowsAffected == 0) {
    auto st = estadoDe(*tx, id);
    if (!st) return jsonErrorDe(w, st.error());
    if (!*st) return jsonError(w, "Pedido no encontrado", 404);
    return jsonError(w, fmt::format("Solo se pueden confirmar pedidos en borrador (estado actual: {})", **st), 409);
  }
  // 3
  auto lineas = lineasDe(*tx, id);
  if (!lineas) return jsonErrorDe(w, lineas.error());
  for (const auto& l : *lineas) {
    const std::int64_t interno = idInternoProducto(*tx, std::to_string(l.producto));
    const std::string clave = std::to_string(interno);
    if (tipoItemDeProducto(*tx, interno) != "servicio") {
      auto reservado = tx->scalar(
          "SELECT COALESCE(SUM(quantity), 0) FROM stock_reservation WHERE product_id = ? AND status = 'pending'",
          {clave});
      if (!reservado) return jsonError(w, kNoReserva, 500);
      const double disponible =
          stockPorMovimientos(*tx, interno) - ((*reservado) ? (*reservado)->real() : 0);
      if (l.qty > disponible + 1e-9) {
        // The clerk needs to know which product falls short and by how much.
        std::string nombre = std::to_string(l.producto);
        if (auto n = tx->scalar("SELECT product_name FROM product_information WHERE id = ?", {interno});
            n && *n && !(*n)->isNull() && !(*n)->text().empty())
          nombre = (*n)->text();
        return jsonError(w,
                         fmt::format("{}: {} tiene {} disponibles y el pedido pide {}", kNoReserva, nombre,
                                     montoVe(std::max(0.0, disponible)), montoVe(l.qty)),
                         409);
      }
    }
    auto ins = tx->exec(
        "INSERT INTO stock_reservation (product_id, warehouse_id, quantity, status, created_at, document_type, "
        "document_id) VALUES (?, 'WH-MAIN', ?, 'pending', ?, 'order', ?)",
        {clave, l.qty, now(s), std::to_string(id)});
    if (!ins) return jsonError(w, kNoReserva, 500);
  }
  // 4
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Pedido confirmado"}});
}

// Cancel: a draft or a confirmed order; its reservations are released in
// the same transaction, or nothing changes.
void orderCancelImpl(Server& s, http::Request& r, http::Response& w) {
  const auto id = idDeRuta(s, r, w, "Sin permisos para cancelar pedidos", false);
  if (id <= 0) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto up = tx->exec(
      "UPDATE sale_order SET status = 'cancelled' WHERE id = ? AND status IN ('draft', 'confirmed')", {id});
  if (!up) return jsonErrorDe(w, up.error());
  if (up->rowsAffected == 0) {
    auto st = estadoDe(*tx, id);
    if (!st) return jsonErrorDe(w, st.error());
    if (!*st) return jsonError(w, "Pedido no encontrado", 404);
    return jsonError(w, fmt::format("Solo se pueden cancelar pedidos en borrador o confirmados (estado actual: {})", **st),
                     409);
  }
  if (auto st = liberarReservasTx(*tx, id, now(s)); !st) return jsonError(w, "no se pudo cancelar la reserva de stock", 500);
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Pedido cancelado"}});
}

// Conversion to a delivery order, in this order:
//   1. checks; one write transaction; every failure rolls it all back;
//   2. the order, only while confirmed; 3. its lines (none: refused);
//   4. the draft delivery order; 5. its lines, status "pending";
//   6. the reservations released; 7. the order delivered; 8. commit.
void orderToDeliveryImpl(Server& s, http::Request& r, http::Response& w) {
  // 1
  const auto id = idDeRuta(s, r, w, "Sin permisos para convertir pedido a entrega", true);
  if (id <= 0) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 2
  auto o = tx->queryRow("SELECT customer_id, date FROM sale_order WHERE id = ? AND status = 'confirmed'", {id});
  if (!o) return jsonErrorDe(w, o.error());
  if (!*o) return jsonError(w, "Pedido no encontrado o no está confirmado", 404);
  // 3
  auto lineas = lineasDe(*tx, id);
  if (!lineas) return jsonError(w, "Error leyendo líneas del pedido", 500);
  if (lineas->empty()) return jsonError(w, "El pedido no tiene líneas", 400);
  // 4
  auto ins = tx->exec(
      "INSERT INTO delivery_order (customer_id, date, status, notes, created_at) VALUES (?, ?, 'draft', ?, ?)",
      {(**o)["customer_id"].integer(), textoFecha((**o)["date"].text()), "Generado desde pedido #" + std::to_string(id),
       now(s)});
  if (!ins) return jsonErrorDe(w, ins.error().withText("Error creando nota de entrega: " + ins.error().message()));
  const auto entrega = ins->lastInsertId;
  // 5 A delivery order holds each product once.
  for (const auto& l : *lineas) {
    auto li = tx->exec(
        "INSERT INTO delivery_order_detail (delivery_order_id, product_id, quantity, status) VALUES (?, ?, ?, 'pending')",
        {entrega, l.producto, l.qty});
    if (!li) {
      if (is(li.error(), ErrorKind::UniqueViolation))
        return jsonError(w,
                         fmt::format("Error insertando línea de entrega: el producto {} aparece en más de una línea "
                                     "del pedido",
                                     l.producto),
                         409);
      return jsonErrorDe(w, li.error().withText("Error insertando línea de entrega: " + li.error().message()));
    }
  }
  // 6
  if (auto st = liberarReservasTx(*tx, id, now(s)); !st) return jsonError(w, "no se pudo cancelar la reserva de stock", 500);
  // 7
  auto up = tx->exec("UPDATE sale_order SET status = 'delivered' WHERE id = ? AND status = 'confirmed'", {id});
  if (!up || up->rowsAffected != 1) return jsonError(w, "no se pudo actualizar el estado del pedido", 500);
  // 8
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"status", 1}, {"msg", "Pedido convertido a nota de entrega"}, {"delivery_order_id", entrega}});
}

void orderList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "order_list.html", json{{"Title", "Pedidos"}});
}

void orderData(Server& s, http::Request& r, http::Response& w) {
  json data = json::array();
  if (db::DB db = dbFor(s, r)) {
    auto rows = db->query(
        "SELECT o.id, o.order_no, o.customer_id, c.customer_name, o.status, o.date, o.notes, o.created_at "
        "FROM sale_order o LEFT JOIN customer_information c ON c.customer_id = o.customer_id ORDER BY o.id DESC");
    if (rows)
      for (const auto& f : *rows)
        data.push_back({{"id", f["id"].integer()},
                        {"order_no", f["order_no"].isNull() ? "" : f["order_no"].text()},
                        {"customer_id", f["customer_id"].integer()},
                        {"customer_name", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                        {"status", f["status"].text()},
                        {"date", textoFecha(f["date"].text())},
                        {"notes", f["notes"].isNull() ? "" : f["notes"].text()},
                        {"created_at", textoFecha(f["created_at"].text())}});
  }
  writeJSON(w, json{{"data", std::move(data)}});
}

void orderDetails(Server& s, http::Request& r, http::Response& w) {
  const std::string idTxt = trim(r.pathValue("id"));
  if (idTxt.empty()) return jsonError(w, "ID requerido", 400);
  const auto id = enteroDeTexto(idTxt);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto o = db->queryRow("SELECT order_no, customer_id, status, date, notes FROM sale_order WHERE id = ?", {id});
  if (!o) return jsonErrorDe(w, o.error());
  if (!*o) return noEncontrado(w, "Pedido no encontrado");
  const auto& f = **o;
  json d{{"id", idTxt},
         {"order_no", f["order_no"].isNull() ? "" : f["order_no"].text()},
         {"customer_id", f["customer_id"].text()},
         {"status", f["status"].text()},
         {"date", textoFecha(f["date"].text())},
         {"notes", f["notes"].isNull() ? "" : f["notes"].text()},
         {"details", json::array()}};
  if (auto ls = db->query(
          "SELECT d.product_id, d.quantity, p.product_name FROM sale_order_detail d LEFT JOIN product_information p "
          "ON p.product_id = CAST(d.product_id AS CHAR) WHERE d.sale_order_id = ? ORDER BY d.id",
          {id}))
    for (const auto& l : *ls)
      d["details"].push_back({{"product_id", l["product_id"].integer()},
                              {"product_name", l["product_name"].isNull() ? "" : l["product_name"].text()},
                              {"quantity", l["quantity"].real()}});
  writeJSON(w, d);
}

void orderForm(Server& s, http::Request& r, http::Response& w) {
  // The form carries only its own rows (the customer and the products of
  // its lines); the others are looked up as the person types.
  json d{{"Title", "Nuevo Pedido"}, {"Details", json::array()}, {"EditID", ""}, {"CustomerID", 0}, {"CName", ""},
         {"Date", ""}, {"Notes", ""}};
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string idTxt = trim(r.pathValue("id"));
  if (!idTxt.empty()) {
    const auto id = enteroDeTexto(idTxt);
    auto o = db->queryRow("SELECT customer_id, status, date, notes FROM sale_order WHERE id = ?", {id});
    if (!o || !*o) return noEncontrado(w, "Pedido no encontrado");
    const auto& f = **o;
    d["Title"] = "Editar Pedido #" + idTxt;
    d["EditID"] = idTxt;
    d["CustomerID"] = f["customer_id"].integer();
    d["Status"] = f["status"].text();
    d["Date"] = textoFecha(f["date"].text());
    d["Notes"] = f["notes"].isNull() ? "" : f["notes"].text();
    if (auto ls = lineasDe(*db, id))
      for (const auto& l : *ls) {
        const std::string codigo = std::to_string(l.producto);
        std::string nombre;
        if (auto p = db->scalar("SELECT product_name FROM product_information WHERE product_id = ? ORDER BY id LIMIT 1",
                                {codigo});
            p && *p)
          nombre = (*p)->text();
        d["Details"].push_back({{"product_id", codigo}, {"product_name", nombre}, {"quantity", l.qty}});
      }
    d["CName"] = nombreDeCliente(*db, std::to_string(f["customer_id"].integer()));
  }
  render(s, w, r, "order.html", std::move(d));
}

}  // namespace

void orderSave(Server& s, http::Request& r, http::Response& w) { orderSaveImpl(s, r, w); }
void orderConfirm(Server& s, http::Request& r, http::Response& w) { orderConfirmImpl(s, r, w); }
void orderCancel(Server& s, http::Request& r, http::Response& w) { orderCancelImpl(s, r, w); }
void orderToDelivery(Server& s, http::Request& r, http::Response& w) { orderToDeliveryImpl(s, r, w); }

void registerOrderRoutes(Server& s) {
  ruta(s, "GET /order/list", orderList);
  ruta(s, "/order/data", orderData);
  ruta(s, "GET /order/add", orderForm);
  ruta(s, "GET /order/edit/{id}", orderForm);
  ruta(s, "POST /order/save", orderSave);
  ruta(s, "POST /order/confirm/{id}", orderConfirm);
  ruta(s, "POST /order/cancel/{id}", orderCancel);
  ruta(s, "GET /order/details/{id}", orderDetails);
  ruta(s, "POST /order/to-delivery/{id}", orderToDelivery);
}

}  // namespace kovra::web

// The purchase screens: the list and its data, the new-purchase and edit
// forms (the edit saves a new purchase: a stored purchase is never changed
// in place), the details page and the delete of a purchase header that
// nothing refers to.
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "infrastructure/persistence/delete_guard.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/purchasing/purchase.h"
#include "interfaces/web/purchasing/purchase_fingerprint.h"
#include "interfaces/web/purchasing/purchase_inbox.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

std::int64_t entero(std::string_view text) {
  const std::string t = trim(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return (!t.empty() && ec == std::errc() && p == t.data() + t.size()) ? v : 0;
}

// The payment choices: the active payment methods, whose ids the save reads
// back (each method's own account, else the cash account).
nlohmann::json metodosDePago(db::Executor& db) {
  nlohmann::json out = nlohmann::json::array();
  if (auto rows = db.query("SELECT id, name FROM payment_method WHERE is_active = 1 ORDER BY sort_order, name"))
    for (const auto& r : *rows) out.push_back({{"id", r["id"].integer()}, {"name", r["name"].text()}});
  return out;
}

// The expense accounts a service line may take: those the save accepts
// (active accounts that admit movements).
nlohmann::json cuentasDeServicio(db::Executor& db) {
  std::set<std::int64_t> validas;
  if (auto rows = db.query("SELECT HeadCode FROM acc_coa WHERE IsActive = 1 AND IsTransaction = 1 AND HeadType = 'E'"))
    for (const auto& f : *rows) validas.insert(f["HeadCode"].integer());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : cuentasDeGasto(db)) {
    const auto& code = c["code"];
    const std::int64_t v = code.is_number() ? code.get<std::int64_t>() : entero(code.is_string() ? code.get<std::string>() : "");
    if (validas.count(v)) out.push_back(c);
  }
  return out;
}

nlohmann::json datosFormulario(db::Executor& db, std::string_view title) {
  nlohmann::json data{{"Title", title}, {"Methods", metodosDePago(db)}, {"CuentasGasto", cuentasDeServicio(db)}};
  const nlohmann::json almacenes = almacenesParaFormulario(almacenesDe(db));
  if (almacenes.is_object())
    for (const auto& [k, v] : almacenes.items()) data[k] = v;
  return data;
}

}  // namespace

void purchaseList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "purchase_list.html", {{"Title", "Gestionar Compras"}});
}

void purchaseListData(Server& s, http::Request& r, http::Response& w) {
  (void)r.parseForm();
  const ParametrosTabla p = leerParametrosTabla(r);
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const auto [donde, args] = buscarEnColumnas(p.search, {"p.chalan_no", "s.supplier_name"});
  auto pg = leerPaginaTabla(
      *base, p,
      {.tabla = "product_purchase",
       .columnas = "p.purchase_id, p.chalan_no, p.supplier_id, s.supplier_name, p.grand_total_amount, "
                   "p.paid_amount, p.due_amount, p.purchase_date, p.status, p.document_kind, "
                   "COALESCE(NULLIF(p.currency_code, ''), 'VES') AS currency_code",
       .desde = " FROM product_purchase p JOIN supplier_information s ON s.supplier_id = p.supplier_id",
       .where = donde,
       .orden = "p.id DESC",
       .filtro = args});
  if (!pg) return jsonErrorDe(w, pg.error(), 500);
  nlohmann::json data = nlohmann::json::array();
  for (const auto& f : pg->filas) {
    const std::string kind = CompraKind(f["document_kind"].text());
    data.push_back(nlohmann::json{{"id", f["purchase_id"].integer()},
                                  {"chalan", f["chalan_no"].text()},
                                  {"supplier_id", f["supplier_id"].integer()},
                                  {"supplier", f["supplier_name"].text()},
                                  {"total", fmt::format("{:.2f}", f["grand_total_amount"].real())},
                                  {"paid", fmt::format("{:.2f}", f["paid_amount"].real())},
                                  {"due", fmt::format("{:.2f}", f["due_amount"].real())},
                                  // The amounts are the document's own, in its currency.
                                  {"currency", f["currency_code"].text()},
                                  {"date", f["purchase_date"].text()},
                                  {"status", f["status"].integer()},
                                  {"document_kind", kind},
                                  {"kind_label", etiquetaCompraKind(kind)}});
  }
  // Answer the page.
  responderTabla(w, p, *pg, std::move(data));
}

void purchaseForm(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return textoErrorDe(w, base.error());
  nlohmann::json data = datosFormulario(*base, "Nueva Compra");
  data["ControlNo"] = "";
  data["DocumentKind"] = "factura";
  data["Details"] = nlohmann::json::array();
  inboxParaFormulario(s, r, data);
  render(s, w, r, "purchase_form.html", std::move(data));
}

void purchaseEdit(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return textoErrorDe(w, base.error());
  // The purchase.
  const std::string id = r.pathValue("id");
  auto compra = base->queryRow(
      "SELECT purchase_id, chalan_no, COALESCE(control_no, '') AS control_no, document_kind, supplier_id, "
      "purchase_date, COALESCE(purchase_details, '') AS purchase_details, grand_total_amount FROM product_purchase "
      "WHERE purchase_id = ?",
      {entero(id)});
  if (!compra) return responderError(w, compra.error(), 500, FormaDeError::Texto);
  if (!*compra) return textoError(w, "Compra no encontrada", 404);
  const auto& c = **compra;
  // Its lines.
  nlohmann::json detalles = nlohmann::json::array();
  auto lineas = base->query(
      "SELECT d.product_id, COALESCE(p.product_name, '') AS name, COALESCE(p.product_model, '') AS model, "
      "d.quantity, d.rate, d.total_amount, COALESCE(d.batch_id, '') AS batch, COALESCE(CAST(d.expiry_date AS CHAR), "
      "'') AS expiry, d.item_type, COALESCE(d.concept, '') AS concept, COALESCE(d.warehouse_id, '') AS wh FROM "
      "product_purchase_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.purchase_id "
      "= ? ORDER BY d.id",
      {c["purchase_id"].integer()});
  if (!lineas) return responderError(w, lineas.error(), 500, FormaDeError::Texto);
  for (const auto& l : *lineas)
    detalles.push_back(nlohmann::json{{"ProductID", l["product_id"].text()},
                                              {"ProductName", l["name"].text()},
                                              {"Model", l["model"].text()},
                                              {"Qty", l["quantity"].real()},
                                              {"Rate", l["rate"].real()},
                                              {"Total", l["total_amount"].real()},
                                              {"Batch", l["batch"].text()},
                                              {"Expiry", l["expiry"].text()},
                                              {"Tipo", normalizarTipoItem(l["item_type"].text())},
                                              {"Concepto", l["concept"].text()},
                                              {"Almacen", l["wh"].text()}});
  nlohmann::json data = datosFormulario(*base, "Editar Compra");
  data["EditID"] = c["purchase_id"].integer();
  data["Chalan"] = c["chalan_no"].text();
  data["ControlNo"] = c["control_no"].text();
  data["DocumentKind"] = CompraKind(c["document_kind"].text());
  data["Supplier"] = c["supplier_id"].integer();
  data["PDate"] = c["purchase_date"].text();
  data["PDetails"] = c["purchase_details"].text();
  data["Grand"] = c["grand_total_amount"].real();
  data["Details"] = std::move(detalles);
  render(s, w, r, "purchase_form.html", std::move(data));
}

void purchaseDetails(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return textoErrorDe(w, base.error());
  // The purchase.
  const std::string id = r.pathValue("id");
  auto compra = base->queryRow(
      "SELECT p.purchase_id, p.chalan_no, p.supplier_id, p.grand_total_amount, p.paid_amount, p.due_amount, "
      "p.purchase_date, COALESCE(p.purchase_details, '') AS purchase_details, COALESCE(s.supplier_name, '') AS "
      "supplier FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id WHERE "
      "p.purchase_id = ?",
      {entero(id)});
  if (!compra) return responderError(w, compra.error(), 500, FormaDeError::Texto);
  if (!*compra) return textoError(w, "Compra no encontrada", 404);
  const auto& c = **compra;
  auto lineas = base->query(
      "SELECT d.product_id, COALESCE(p.product_name, '') AS name, COALESCE(p.product_model, '') AS model, "
      "COALESCE(p.unit, '') AS unit, d.quantity, d.rate, d.total_amount, d.item_type, COALESCE(d.concept, '') AS "
      "concept, COALESCE(d.warehouse_id, '') AS wh, COALESCE(d.coa_id, 0) AS coa FROM product_purchase_details d "
      "LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.purchase_id = ? ORDER BY d.id",
      {c["purchase_id"].integer()});
  if (!lineas) return responderError(w, lineas.error(), 500, FormaDeError::Texto);
  nlohmann::json detalles = nlohmann::json::array();
  for (const auto& l : *lineas) {
    const std::string tipo = normalizarTipoItem(l["item_type"].text());
    const std::int64_t coa = l["coa"].integer();
    detalles.push_back(nlohmann::json{{"ProductID", l["product_id"].text()},
                                              {"ProductName", l["name"].text()},
                                              {"Model", l["model"].text()},
                                              {"Unit", l["unit"].text()},
                                              {"Qty", l["quantity"].real()},
                                              {"Rate", l["rate"].real()},
                                              {"Total", l["total_amount"].real()},
                                              {"Tipo", tipo},
                                              {"EtiquetaTipo", etiquetaTipoItem(tipo)},
                                              {"Concepto", l["concept"].text()},
                                              {"Almacen", l["wh"].text()},
                                              {"Cuenta", coa > 0 ? nombreCuenta(*base, coa) : std::string()}});
  }
  // Render the page.
  auto st = settingsFor(s, r);
  render(s, w, r, "purchase_details.html",
         {{"Title", "Detalle de Compra #" + id},
          {"PID", c["purchase_id"].integer()},
          {"Chalan", c["chalan_no"].text()},
          {"PDate", c["purchase_date"].text()},
          {"PDetails", c["purchase_details"].text()},
          {"Supplier", c["supplier"].text()},
          {"Grand", c["grand_total_amount"].real()},
          {"Paid", c["paid_amount"].real()},
          {"Due", c["due_amount"].real()},
          {"Details", std::move(detalles)},
          {"Currency", st ? st->Currency : std::string("Bs.")}});
}

// Only a purchase header that nothing refers to can go. The guard counts
// again inside the transaction (what it counted before may have changed),
// and the vouchers removed are only this purchase's own: reference numbers
// are shared with other kinds of documents.
void purchaseDelete(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string id = r.pathValue("id");
  const std::int64_t numero = entero(id);
  // 1. Refuse one still in use.
  if (std::string msg = db::guardarBorrado(*base, db::Value(id), db::borradoCompra()); !msg.empty())
    return jsonError(w, msg, 400);
  // 2. One transaction.
  auto tx = base->begin();
  if (!tx) return jsonErrorDe(w, tx.error(), 500);
  if (std::string msg = db::guardarBorrado(*tx, db::Value(id), db::borradoCompra()); !msg.empty())
    return jsonError(w, msg, 400);
  for (const char* sql :
       {"DELETE FROM stock_movement WHERE reference_type = 'purchase' AND reference_id = ?",
        "DELETE FROM product_purchase_details WHERE purchase_id = ?"})
    if (auto d = tx->exec(sql, {numero}); !d) return jsonErrorDe(w, d.error().withText("limpiar compra: " + d.error().message()));
  auto d = tx->exec("DELETE FROM product_purchase WHERE purchase_id = ?", {numero});
  if (!d) return jsonErrorDe(w, d.error(), 500);
  if (d->rowsAffected == 0) return jsonError(w, "Compra no encontrada", 404);
  // 3. Commit and answer.
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error(), 500);
  writeJSON(w, nlohmann::ordered_json{
                   {"status", 1}, {"msg", "Eliminada"}, {"redirect", saveRedirect(r, "/purchase/list")}});
}

}  // namespace kovra::web

// Internal consumption: supplies the company uses itself leave a warehouse
// of kind "consumo" for an expense account. The invariant this file keeps:
// a consumption is written whole or not at all — header, lines, one
// "consumo" movement per line and one voucher row that debits the expense
// account against the supplies inventory (never cost of sales) — and a
// deletion takes every one of them away again, ledger balances included.
//
// A save is a business write: the handler checks the form and submits
// "inventario.consumo"; the company's single writer replays it here in one
// transaction, where the stock it checks is the stock it moves. A deletion
// is one too ("inventario.consumo.eliminar").
#include "interfaces/web/inventory/consumo.h"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/inventory/ajustes.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/core/dinero.h"

namespace kovra::web {

namespace {

// The largest quantity a line may carry (the column holds 18 digits, two
// of them decimals; far beyond any real supply).
constexpr double kCantidadMaxima = 1e9;
constexpr std::size_t kMaxRenglones = 500;

Error rechazo(std::string m, int status = 400) { return validationError(std::move(m), status); }

// One validated line held while the consumption is written.
struct linea {
  std::string ProductID;
  double Qty = 0, Costo = 0, Total = 0;
  std::string Nombre;
  std::int64_t Interno = 0;
};

}  // namespace

std::string claveIdempotenciaConsumo(std::string_view userID, const consumoFormulario& f) {
  nlohmann::json partes = nlohmann::json::array({userID, f.Date, f.Warehouse, f.CoaID, f.Concept});
  nlohmann::json renglones = nlohmann::json::array();
  for (const auto& l : f.Lines) renglones.push_back(nlohmann::json::array({l.ProductID, cantidadTexto(l.Qty)}));
  partes.push_back(std::move(renglones));
  return "consumo:" + sha256Hex(partes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The consumption inside the command's transaction:
//   4. the warehouse (the default one of kind "consumo" when blank);
//   5. the posting roles;
//   6. the expense account (the role when none was chosen);
//   7. the supplies inventory role;
//   10. the number: the highest id + 1;
//   11. the lines: skipped when blank or without quantity; the product, its
//       type, its cost and the stock of the warehouse;
//   12. at least one line;
//   13. header, details and movements;
//   14. the voucher row;
//   15. automatic approval, in the same transaction;
//   16. the header's id.
Result<ConsumoRegistrado> consumirTx(Server& s, const EmpresaDeComando& empresa, db::Tx& tx, std::string_view userID,
                                const consumoFormulario& f) {
  // 4.
  const auto almacenes = almacenesDe(tx);
  std::string wh = trim(f.Warehouse);
  if (wh.empty()) wh = almacenPorDefecto(almacenes, "consumo");
  if (auto ok = almacenValidoPara(almacenes, wh, "consumo"); !ok) return std::unexpected(rechazo(ok.error().message()));
  // 5.
  auto roles = predefineAccountTx(tx);
  if (!roles) return std::unexpected(roles.error());
  // 6.
  std::int64_t coa = f.CoaID;
  if (coa == 0) coa = roles->SuppliesExpenseCode;
  if (coa == 0)
    return std::unexpected(rechazo(
        "No hay cuenta de gasto por consumo de suministros asignada. Elíjala en el documento o asígnela en "
        "Configuración → Cuentas por defecto (papel «Gasto por consumo de suministros»)."));
  if (auto ok = cuentaDeGastoValidaTx(tx, coa); !ok)
    return std::unexpected(rechazo("Cuenta de gasto del consumo: " + ok.error().message()));
  // 7.
  if (roles->SuppliesInventoryCode == 0)
    return std::unexpected(rechazo(
        "No hay cuenta de inventario de suministros asignada. Asígnela en Configuración → Cuentas por defecto "
        "(papel «Inventario de suministros y consumibles»)."));
  // 10.
  auto maxID = tx.scalar("SELECT COALESCE(MAX(id), 0) FROM internal_consumption");
  if (!maxID) return std::unexpected(maxID.error());
  const std::string numero = fmt::format("CONS-{}", (*maxID ? (*maxID)->integer() : 0) + 1);
  // 11. Two lines of one product draw on the same stock: each is checked
  // against what the lines before it left, so a document never takes more
  // than the warehouse holds.
  std::vector<linea> kept;
  std::map<std::int64_t, double> pedido;
  std::map<std::int64_t, ValorInventario> enCurso;
  double suma = 0;
  for (const auto& l : f.Lines) {
    const std::string code = trim(l.ProductID);
    if (code.empty() || !(l.Qty > 0)) continue;
    // 11.1, 11.2
    const std::int64_t interno = idInternoProducto(tx, code);
    auto prod = tx.queryRow(
        "SELECT product_name, IFNULL(item_type,'venta') AS item_type FROM product_information WHERE product_id = ? "
        "ORDER BY id LIMIT 1",
        {code});
    if (!prod) return std::unexpected(prod.error());
    if (!*prod || interno == 0) return std::unexpected(rechazo(fmt::format("El producto {} no existe", code)));
    const std::string nombre = (**prod)["product_name"].text();
    // 11.3. The product must be for internal consumption.
    if (normalizarTipoItem((**prod)["item_type"].text()) != "consumo")
      return std::unexpected(rechazo(fmt::format(
          "{} no está marcado como consumo interno: cámbiele el tipo en el catálogo o regístrelo como compra/venta "
          "según corresponda",
          nombre)));
    // 11.5. The stock must cover it.
    const double hay = stockPorMovimientos(tx, interno, wh);
    double& acumulado = pedido[interno];
    acumulado += l.Qty;
    if (acumulado > hay + 1e-9)
      return std::unexpected(rechazo(
          fmt::format("Stock insuficiente de {} en {}: hay {} y se piden {}", nombre, wh, montoVe(hay), montoVe(acumulado))));
    // 11.4, 11.6 Each line leaves at the weighted average in bolívares in
    // force on the document's day, valued as its kardex row (lines of one
    // product one after the other), rounded to cents; the document adds
    // rounded lines.
    auto it = enCurso.find(interno);
    if (it == enCurso.end()) {
      ASSIGN_OR_RETURN(auto v, valorInventarioGuardandoTx(tx, interno, f.Date));
      it = enCurso.emplace(interno, v).first;
    }
    // Nothing valued on hand: no average to take, the product's own cost.
    const bool sinValor = !(it->second.cantidad > 0) || !(it->second.valor > 0);
    const double propio = sinValor ? costoSinExistencias(tx, interno) : 0;
    if (sinValor && !(propio > 0))
      return std::unexpected(
          rechazo(fmt::format("{} no tiene costo de compra registrado: no se puede valorizar el consumo", nombre)));
    // The unit cost kept is the one valued at (the total is it × the
    // quantity, rounded): the document's own figure, which the kardex moves.
    const double costo = sinValor ? propio : it->second.promedio();
    const double total = sinValor ? salidaAlCosto(it->second, l.Qty, propio) : salidaAlPromedio(it->second, l.Qty);
    kept.push_back({code, l.Qty, costo, total, nombre, interno});
    suma += total;
  }
  // 12.
  if (kept.empty()) return std::unexpected(rechazo("No hay renglones con cantidad para consumir"));
  const double totalDoc = round2(suma);
  // 13.1. The header row.
  auto cab = tx.exec(
      "INSERT INTO internal_consumption (consumption_no, date, warehouse_id, coa_id, concept, total, created_by, "
      "created_at) VALUES (?,?,?,?,?,?,?,?)",
      {numero, f.Date, wh, coa, trim(f.Concept), totalDoc, userID, now(s)});
  if (!cab) return std::unexpected(cab.error());
  const std::int64_t id = cab->lastInsertId;
  // 13.2. The lines.
  for (const auto& k : kept) {
    if (auto d = tx.exec("INSERT INTO internal_consumption_details (consumption_no, product_id, quantity, unit_cost, "
                         "total) VALUES (?,?,?,?,?)",
                         {numero, k.ProductID, k.Qty, k.Costo, k.Total});
        !d)
      return std::unexpected(d.error());
    TRY_VOID(insertarMovimientoValoradoTx(tx, "consumo", k.Interno, wh, "consumption", id, k.Qty, k.Costo, k.Costo,
                                          numero, f.Date));
  }
  // 14.
  TRY_VOID(asientoDeDocumentoTx(tx, userID, numero, f.Date, coa, roles->SuppliesInventoryCode,
                                "Internal supplies consumption", trim(f.Concept), totalDoc));
  // 15. In the same transaction as the document, as the adjustments do: the
  // document and its approved voucher are committed together or not at all.
  TRY_VOID(aprobarDocumentoTx(empresa, tx, numero, userID));
  // 16.
  return ConsumoRegistrado{id, numero};
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoConsumo(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  auto p = kovra::json::parseOrDiscarded(e.Parametros);
  if (!p.is_object()) return std::unexpected(Error("no es un objeto JSON").wrapped("parámetros del consumo: "));
  consumoFormulario f;
  f.Date = textoDe(p, "date");
  f.Warehouse = textoDe(p, "warehouse");
  f.Concept = textoDe(p, "concept");
  f.CoaID = p.contains("coa_id") && p["coa_id"].is_number_integer() ? p["coa_id"].get<std::int64_t>() : 0;
  if (p.contains("renglones") && p["renglones"].is_array())
    for (const auto& x : p["renglones"]) {
      if (!x.is_object()) return std::unexpected(Error("un renglón no es un objeto").wrapped("parámetros del consumo: "));
      consumoRenglon l;
      l.ProductID = x.contains("PID") && x["PID"].is_string() ? x["PID"].get<std::string>() : "";
      l.Qty = x.contains("Qty") && x["Qty"].is_number() ? x["Qty"].get<double>() : 0;
      f.Lines.push_back(std::move(l));
    }
  ASSIGN_OR_RETURN(const ConsumoRegistrado c, consumirTx(s, empresaDeComando(s), tx, textoDe(p, "create_by"), f));
  return orchestrator::SalidaEjecutor{
      c.id, mustJSON(nlohmann::json{{"status", 1}, {"msg", "Consumo registrado"}, {"consumption_no", c.numero}})};
}

Result<consumoFormulario> leerConsumo(http::Request& r, std::string_view hoy) {
  auto no = [](std::string m) { return std::unexpected(rechazo(std::move(m))); };
  if (!inv::formularioUtf8(r)) return no("El texto enviado no es UTF-8 válido");
  const auto& productos = r.form().all("product_id");
  // 2. At least one product, at most the limit.
  if (productos.empty()) return no("Agregue al menos un producto de consumo interno");
  if (productos.size() > kMaxRenglones)
    return no(fmt::format("Un consumo admite a lo sumo {} renglones", kMaxRenglones));
  consumoFormulario f;
  // 3. The concept, required.
  f.Concept = trim(r.formValue("concept"));
  if (f.Concept.empty())
    return no("El concepto es obligatorio: para qué se consumió (papelería de oficina, limpieza del local, etc.)");
  if (f.Concept.size() > 255) return no("El concepto supera los 255 caracteres");
  f.Warehouse = trim(r.formValue("warehouse_id"));
  if (f.Warehouse.size() > 30) return no("El almacén supera los 30 caracteres");
  // 6. A blank account means the company's role; anything else must be a
  // whole number.
  const std::string coa = trim(r.formValue("coa_id"));
  if (!coa.empty()) {
    auto n = inv::entero(coa);
    if (!n || *n < 0 || *n > 999999999999) return no("La cuenta de gasto no es un código de cuenta válido");
    f.CoaID = *n;
  }
  // 8. The date is checked here so that a mistyped one is refused as input,
  // not met later by the ledger as a failure.
  const std::string fecha = trim(r.formValue("date"));
  f.Date = fecha.empty() ? std::string(hoy) : fecha;
  if (!esFechaCalendario(f.Date)) return no("La fecha del consumo debe ser una fecha AAAA-MM-DD");
  // 11. Lines by position; a blank quantity counts 0 and the line is skipped.
  const auto& cantidades = r.form().all("quantity");
  for (std::size_t i = 0; i < productos.size(); ++i) {
    consumoRenglon l;
    l.ProductID = trim(productos[i]);
    const std::string qty = trim(inv::enPosicion(cantidades, i));
    const std::size_t n = i + 1;
    if (l.ProductID.size() > 30) return no(fmt::format("Renglón {}: el código del producto supera los 30 caracteres", n));
    if (!inv::cantidadLegible(qty)) return no(fmt::format("Renglón {}: la cantidad no es un número", n));
    l.Qty = parseMoney(qty);
    if (!std::isfinite(l.Qty) || l.Qty > kCantidadMaxima)
      return no(fmt::format("Renglón {}: la cantidad supera el máximo permitido", n));
    f.Lines.push_back(std::move(l));
  }
  // 12, checked once here too: a form with nothing to consume never
  // reaches the writer.
  bool alguno = false;
  for (const auto& l : f.Lines) alguno = alguno || (!l.ProductID.empty() && l.Qty > 0);
  if (!alguno) return no("No hay renglones con cantidad para consumir");
  return f;
}

namespace {

// Save:
//   1. a session is required;
//   2-8. the form, read and checked;
//   9. submit "inventario.consumo" with its key and wait (the writer does
//      steps 4 to 15 of the consumption in one transaction);
//   10. the number of the consumption written (the earlier one for a repeat).
void consumoSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  // 2-8.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto f = leerConsumo(r, today(s));
  if (!f) return jsonErrorDe(w, f.error(), f.error().status());
  // 9.
  nlohmann::json renglones = nlohmann::json::array();
  for (const auto& l : f->Lines) renglones.push_back({{"PID", l.ProductID}, {"Qty", l.Qty}});
  auto res = enviarComando(s, r, w, *sess,
                           {"inventario.consumo", "internal_consumption", "create",
                            claveIdempotenciaConsumo(sess->UserID, *f),
                            nlohmann::json{{"date", f->Date},
                                           {"warehouse", f->Warehouse},
                                           {"coa_id", f->CoaID},
                                           {"concept", f->Concept},
                                           {"renglones", std::move(renglones)}}});
  if (!res) return;
  // 10.
  responderDocumento(w, *res, saveRedirect(r, "/consumption/list"), [&](std::int64_t id) {
    std::string numero;
    if (db::DB db = dbFor(s, r))
      if (auto v = db->scalar("SELECT consumption_no FROM internal_consumption WHERE id = ?", {id}); v && *v)
        numero = (*v)->text();
    return nlohmann::json{{"status", 1}, {"msg", "Consumo registrado"}, {"consumption_no", numero}};
  });
}

// The one reader of a deletion's form: the consumption's "id" (the path's,
// added by the door), a positive whole number.
Result<std::int64_t> leerConsumoAEliminar(const http::Values& form) {
  auto id = inv::entero(trim(form.get("id")));
  if (!id || *id <= 0) return std::unexpected(validationError("Consumo inválido"));
  return *id;
}

// The deletion's contract, in the command's transaction:
//   1. the document (none: "Consumo no encontrado", 404);
//   2. each of its vouchers taken out of the ledger (reversal keeps the
//      monthly balances true and refuses a closed month), then its voucher
//      rows, details, movements and header.
Status eliminarConsumoTx(db::Tx& tx, std::int64_t id) {
  // 1. Read inside the transaction, so two deletions cannot both find it.
  ASSIGN_OR_RETURN(auto no, tx.scalar("SELECT consumption_no FROM internal_consumption WHERE id = ?", {id}));
  if (!no) return std::unexpected(validationError("Consumo no encontrado", 404));
  const std::string numero = no->text();
  // 2.
  auto vnos = tx.query("SELECT DISTINCT VNo FROM acc_vaucher WHERE referenceNo = ?", {numero});
  if (!vnos) return std::unexpected(vnos.error().withText(fmt::format("limpiando el consumo: {}", vnos.error().message())));
  for (const auto& v : *vnos)
    if (auto st = reversarVoucherConTx(tx, v["VNo"].text()); !st) {
      if (is(st.error(), ErrorKind::PeriodoCerrado)) return std::unexpected(rechazoDeContrato(st.error()));
      return std::unexpected(st.error().withText(fmt::format("limpiando el consumo: {}", st.error().message())));
    }
  for (const char* sql : {"DELETE FROM acc_transaction WHERE referenceNo = ?", "DELETE FROM acc_vaucher WHERE referenceNo = ?",
                          "DELETE FROM internal_consumption_details WHERE consumption_no = ?"})
    if (auto d = tx.exec(sql, {numero}); !d)
      return std::unexpected(d.error().withText(fmt::format("limpiando el consumo: {}", d.error().message())));
  if (auto d = tx.exec("DELETE FROM stock_movement WHERE reference_type = 'consumption' AND reference_id = ?", {id}); !d)
    return std::unexpected(d.error().withText(fmt::format("devolviendo el stock del consumo: {}", d.error().message())));
  if (auto d = tx.exec("DELETE FROM internal_consumption WHERE id = ?", {id}); !d)
    return std::unexpected(d.error().withText(fmt::format("eliminando el consumo: {}", d.error().message())));
  return {};
}

// "inventario.consumo.eliminar": the consumption named by a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarEliminarConsumo(db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "del consumo"));
  ASSIGN_OR_RETURN(const std::int64_t id, leerConsumoAEliminar(p.Form));
  TRY_VOID(eliminarConsumoTx(tx, id));
  return orchestrator::SalidaEjecutor{
      id, mustJSON(nlohmann::json{{"status", 1}, {"msg", "Consumo eliminado y stock devuelto"}})};
}

// A deletion takes ledger rows and stock out, so it goes through the single
// writer: 1. the id; 2. one that is not there answered at once unless the
// request names its key (its deletion may be the one applied before under
// it); 3. the command; 4. its answer.
void consumoDelete(Server& s, http::Request& r, http::Response& w) {
  // 1.
  http::Values form = r.form();
  form.set("id", r.pathValue("id"));
  auto id = leerConsumoAEliminar(form);
  if (!id) return jsonErrorDe(w, id.error());
  // 2.
  if (!guardadoConClave(r, form)) {
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    auto hay = db->scalar("SELECT 1 FROM internal_consumption WHERE id = ?", {*id});
    if (!hay) return jsonErrorDe(w, hay.error());
    if (!*hay) return jsonError(w, "Consumo no encontrado", 404);
  }
  // 3.
  auto res = guardarPorComando(
      s, r, w, {"inventario.consumo.eliminar", "internal_consumption", "inventario", "delete", "consumption.delete"},
      form);
  if (!res) return;
  // 4.
  responderGuardado(w, *res);
}

void consumoList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "consumption_list.html", nlohmann::json{{"Title", "Consumo Interno"}});
}

void consumoListData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT c.id, c.consumption_no, IFNULL(CAST(c.date AS CHAR),'') AS d, c.warehouse_id, c.coa_id, c.concept, "
      "c.total, IFNULL(c.created_by,'') AS created_by, IFNULL(CAST(c.created_at AS CHAR),'') AS created_at, "
      "(SELECT COUNT(*) FROM internal_consumption_details x WHERE x.consumption_no = c.consumption_no) AS items "
      "FROM internal_consumption c ORDER BY c.id DESC");
  if (!rows) return jsonErrorDe(w, rows.error());
  std::map<std::int64_t, std::string> cuentas;
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows) {
    const std::int64_t coa = row["coa_id"].integer();
    if (!cuentas.contains(coa)) cuentas[coa] = nombreCuenta(*db, coa);
    data.push_back({{"id", row["id"].integer()},
                    {"consumption_no", row["consumption_no"].text()},
                    {"date", row["d"].text().substr(0, 10)},
                    {"warehouse", row["warehouse_id"].text()},
                    {"account", cuentas[coa]},
                    {"concept", row["concept"].text()},
                    {"total", fmt::format("{:.2f}", row["total"].real())},
                    {"created_by", row["created_by"].text()},
                    {"created_at", row["created_at"].text()},
                    {"items", row["items"].integer()}});
  }
  writeJSON(w, nlohmann::json{{"data", data}});
}

void consumoForm(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto todos = almacenesDe(*db);
  nlohmann::json almacenes = nlohmann::json::array();
  for (const auto& a : almacenesPorTipo(todos, "consumo")) almacenes.push_back({{"Code", a.Code}, {"Name", a.Name}});
  nlohmann::json cuentas = cuentasDeGasto(*db);
  nlohmann::json data{{"Title", "Nuevo Consumo Interno"},
                      {"Today", today(s)},
                      {"Almacen", almacenPorDefecto(todos, "consumo")},
                      {"Almacenes", almacenes}};
  if (auto roles = predefineAccountTx(*db)) {
    data["CuentaDefecto"] = roles->SuppliesExpenseCode;
    for (auto& c : cuentas) c["selected"] = c.value("code", std::int64_t{0}) == roles->SuppliesExpenseCode;
  }
  data["CuentasGasto"] = std::move(cuentas);
  render(s, w, r, "consumption_form.html", std::move(data));
}

void consumoDetails(Server& s, http::Request& r, http::Response& w) {
  const std::string no = r.pathValue("no");
  db::DB db = dbFor(s, r);
  std::optional<db::Row> cab;
  if (db)
    if (auto q = db->queryRow(
            "SELECT id, consumption_no, IFNULL(CAST(date AS CHAR),'') AS d, warehouse_id, coa_id, concept, total, "
            "IFNULL(created_by,'') AS created_by FROM internal_consumption WHERE consumption_no = ?",
            {no});
        q && *q)
      cab = **q;
  if (!cab) return textoError(w, "Consumo no encontrado", 404);
  nlohmann::json filas = nlohmann::json::array();
  if (auto rows = db->query(
          "SELECT d.product_id, IFNULL(p.product_name,'') AS name, IFNULL(p.unit,'') AS unit, d.quantity, "
          "d.unit_cost, d.total FROM internal_consumption_details d LEFT JOIN (SELECT product_id, MIN(product_name) "
          "AS product_name, MIN(unit) AS unit FROM product_information GROUP BY product_id) p ON p.product_id = "
          "d.product_id WHERE d.consumption_no = ? ORDER BY d.id",
          {no}))
    for (const auto& row : *rows)
      filas.push_back({{"ProductID", row["product_id"].text()},
                       {"Nombre", row["name"].text()},
                       {"Unidad", row["unit"].text()},
                       {"Qty", row["quantity"].real()},
                       {"Costo", row["unit_cost"].real()},
                       {"Total", row["total"].real()}});
  render(s, w, r, "consumption_details.html",
         nlohmann::json{{"Title", "Consumo Interno " + (*cab)["consumption_no"].text()},
                        {"No", (*cab)["consumption_no"].text()},
                        {"Date", (*cab)["d"].text().substr(0, 10)},
                        {"Warehouse", (*cab)["warehouse_id"].text()},
                        {"Concept", (*cab)["concept"].text()},
                        {"Total", (*cab)["total"].real()},
                        {"Cuenta", nombreCuenta(*db, (*cab)["coa_id"].integer())},
                        {"CreatedBy", nombreDeUsuario(s, r, (*cab)["created_by"].text())},
                        {"Rows", filas},
                        {"ID", (*cab)["id"].integer()}});
}

}  // namespace

void registerConsumoInternoRoutes(Server& s) {
  ruta(s, "GET /consumption/list", consumoList);
  ruta(s, "GET /consumption/data", consumoListData);
  ruta(s, "GET /consumption/new", consumoForm);
  rutaDeComando(s, "POST /consumption/save", consumoSave);
  ruta(s, "GET /consumption/details/{no}", consumoDetails);
  ruta(s, "POST /consumption/delete/{id}", consumoDelete);
}

void registerConsumoCommands(Server& s) {
  comandoConSalida(s, "inventario.consumo",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoConsumo(s, tx, e);
                   });
  comandoConSalida(s, "inventario.consumo.eliminar",
                   [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarEliminarConsumo(tx, e);
                   });
}

}  // namespace kovra::web

// Inventory adjustments. An adjustment corrects the quantity on hand up
// ("add") or down ("remove"); it is a business write, so the handler only
// validates the form and submits "inventario.ajuste", and the company's
// single writer replays it here in one transaction: the number, the header,
// the lines, one stock movement per stockable line and one voucher per
// non-zero value total, all or nothing. An adjustment is never edited or
// deleted: "inventario.ajuste.revertir" writes the inverse adjustment.
#include "interfaces/web/inventory/ajustes.h"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

// The largest quantity a line may carry (the column holds ten digits).
constexpr double kCantidadMaxima = 1e8;
// Lines one adjustment may carry.
constexpr std::size_t kMaxRenglones = 500;

nlohmann::json renglonJSON(const ajusteRenglon& l) {
  return nlohmann::json{{"PID", l.PID}, {"Type", l.Type}, {"Qty", l.Qty},
                        {"Batch", l.Batch}, {"Expiry", l.Expiry}, {"Reason", l.Reason}};
}

Result<std::vector<ajusteRenglon>> renglonesDe(const nlohmann::json& j) {
  std::vector<ajusteRenglon> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return fail("los renglones no son una lista");
  for (const auto& x : j) {
    if (!x.is_object()) return fail("un renglón no es un objeto");
    ajusteRenglon l;
    auto texto = [&](const char* k) { return x.contains(k) && x[k].is_string() ? x[k].get<std::string>() : ""; };
    l.PID = texto("PID");
    l.Type = texto("Type");
    l.Batch = texto("Batch");
    l.Expiry = texto("Expiry");
    l.Reason = texto("Reason");
    l.Qty = x.contains("Qty") && x["Qty"].is_number() ? x["Qty"].get<double>() : 0;
    out.push_back(std::move(l));
  }
  return out;
}

// The four value totals of an adjustment and their voucher rows.
struct Grupo {
  const char* narration;
  const char* comentario;  // ledgerComment, with the adjustment number
  double total = 0;
};

}  // namespace

std::string cantidadTexto(double q) {
  std::string t = fmt::format("{}", q);
  if (t.find_first_of("eE") == std::string::npos) return t;
  // Plain notation without an exponent: fixed, then the trailing zeros cut.
  t = fmt::format("{:.17f}", q);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string claveIdempotenciaAjuste(std::string_view userID, std::string_view date, std::string_view warehouse,
                                    std::string_view reference, std::string_view note,
                                    const std::vector<ajusteRenglon>& lines) {
  // Each part is a JSON string, so no text a user types can make two
  // different adjustments share a key (a "|" or "~" in a reference or a
  // code included). The reason is not part of the key.
  nlohmann::json partes = nlohmann::json::array({userID, date, warehouse, reference, note});
  nlohmann::json renglones = nlohmann::json::array();
  for (const auto& l : lines)
    renglones.push_back(nlohmann::json::array({l.PID, l.Type, cantidadTexto(l.Qty), l.Batch, l.Expiry}));
  partes.push_back(std::move(renglones));
  return "ajuste:" + sha256Hex(partes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<std::pair<std::int64_t, std::string>> reservarAjusteNoTx(db::Tx& tx) {
  auto piso = tx.scalar("SELECT COALESCE(MAX(id), 0) FROM store_adjustment");
  if (!piso) return std::unexpected(piso.error());
  ASSIGN_OR_RETURN(std::int64_t n, reservarConsecutivoTx(tx, "store_adjustment", *piso ? (*piso)->integer() : 0));
  return std::pair{n, fmt::format("ADJ-{}", n)};
}

// The adjustment inside the command's transaction:
//   1. the header;
//   2. each line: skipped when its quantity is not above 0; its detail row;
//      the product (an unknown code refuses the whole adjustment); services
//      stop there; the warehouse of its kind; the cost rule; the movement;
//   3. the posting roles;
//   4. the value of each kept line, rounded per line, into its group;
//   5. the roles the non-zero groups need;
//   6. one voucher per non-zero group;
//   7. automatic approval;
//   8. the header's id.
Result<std::int64_t> ajustar(Server& s, const EmpresaDeComando& empresa, db::Tx& tx, std::string_view createBy,
                             std::int64_t numero, std::string_view adjNo, std::string_view date,
                             std::string_view warehouse, std::string_view reference, std::string_view note,
                             const std::vector<ajusteRenglon>& lines) {
  // 1.
  auto cab = tx.exec(
      "INSERT INTO store_adjustment (adjustment_no, date, warehouse_id, reference, note, created_by, created_at, "
      "status) VALUES (?,?,?,?,?,?,?,1)",
      {adjNo, date, warehouse, reference, note, createBy, now(s)});
  if (!cab) return std::unexpected(cab.error());
  const std::int64_t id = cab->lastInsertId;

  // 2.
  struct Valorado {
    std::string tipoItem, tipo;
    double qty, valor;
  };
  std::vector<Valorado> kept;
  // Each line enters or leaves at the weighted average in force on the
  // adjustment's day, valued as its kardex row is (lines of one product one
  // after the other), so its voucher moves what the book moves.
  std::map<std::int64_t, ValorInventario> enCurso;
  // Read once, when the first stockable line needs them.
  std::optional<std::vector<Almacen>> almacenes;
  for (const ajusteRenglon& l : lines) {
    // 2.1. Skip lines without a quantity.
    if (!(l.Qty > 0)) continue;
    // 2.2. The line's type, add by default.
    const std::string tipo = l.Type.empty() ? "add" : l.Type;
    // 2.3. The line's row.
    if (auto d = tx.exec("INSERT INTO store_adjustment_details (adjustment_no, product_id, batch_id, expiry_date, "
                         "quantity, type) VALUES (?,?,?,NULLIF(?,''),?,?)",
                         {adjNo, l.PID, l.Batch, l.Expiry, l.Qty, tipo});
        !d)
      return std::unexpected(d.error());
    // 2.4 The product by its exact code only.
    const std::int64_t interno = idInternoProducto(tx, l.PID);
    bool existe = interno > 0;
    if (existe)
      if (auto n = tx.scalar("SELECT COUNT(*) FROM product_information WHERE id = ?", {interno}); !n || !*n ||
                                                                                                  (*n)->integer() == 0)
        existe = false;
    if (!existe)
      return std::unexpected(validationError(
          fmt::format("el producto {} no existe en el catálogo: el ajuste no puede tocar el inventario", quote(l.PID)),
          400));
    // 2.5, 2.6
    const std::string tipoItem = tipoItemDeProducto(tx, interno);
    if (tipoItem == "servicio") continue;
    // 2.7 A warehouse that does not fit the line's kind is replaced by the
    // kind's default, without a message.
    const std::string kind = tipoAlmacenDeItem(tipoItem);
    if (!almacenes) almacenes = almacenesDe(tx);
    std::string wh(warehouse);
    if (!almacenValidoPara(*almacenes, wh, kind)) wh = almacenPorDefecto(*almacenes, kind);
    // 2.8. The stock value before the line.
    auto it = enCurso.find(interno);
    if (it == enCurso.end()) {
      ASSIGN_OR_RETURN(auto v, valorInventarioGuardandoTx(tx, interno, std::string(date)));
      it = enCurso.emplace(interno, v).first;
    }
    // Nothing valued on hand: no average to take, the product's own cost.
    const bool sinValor = !(it->second.cantidad > 0) || !(it->second.valor > 0);
    const double propio = sinValor ? costoSinExistencias(tx, interno) : 0;
    const double valor = tipo == "remove" ? (sinValor ? salidaAlCosto(it->second, l.Qty, propio)
                                                      : salidaAlPromedio(it->second, l.Qty))
                                          : (sinValor ? entradaAlCosto(it->second, l.Qty, propio)
                                                      : entradaAlPromedio(it->second, l.Qty));
    const double costo = valor / l.Qty;
    // 2.9, 2.10
    const std::string mov = tipo == "remove" ? "adjustment_remove" : "adjustment_add";
    TRY_VOID(insertarMovimientoValoradoTx(tx, mov, interno, trim(wh), "adjustment", numero, l.Qty, costo, costo,
                                          adjNo, date));
    // 2.11. Keep the line.
    kept.push_back({tipoItem, tipo, l.Qty, valor});
  }

  // 3.
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  // 4. Each line's value is rounded on its own, then added to its group.
  Grupo grupos[4] = {{"Inventory Adjustment (Add)", "Stock increase {}"},
                     {"Inventory Adjustment (Remove)", "Stock decrease {}"},
                     {"Supplies Adjustment (Add)", "Supplies increase {}"},
                     {"Supplies Adjustment (Remove)", "Supplies decrease {}"}};
  for (const auto& k : kept) {
    const int g = (k.tipoItem == "consumo" ? 2 : 0) + (k.tipo == "remove" ? 1 : 0);
    grupos[g].total += k.valor;
  }
  for (auto& g : grupos) g.total = round2(g.total);
  // 5.
  struct Rol {
    std::int64_t code;
    const char* nombre;
  };
  std::vector<Rol> necesarios;
  if (grupos[0].total > 0 || grupos[1].total > 0) {
    necesarios.push_back({roles.InventoryCode, "Inventario de mercancía para la venta"});
    necesarios.push_back({roles.COGSCode, "Costo de ventas"});
  }
  if (grupos[2].total > 0 || grupos[3].total > 0) {
    necesarios.push_back({roles.SuppliesInventoryCode, "Inventario de suministros y consumibles"});
    necesarios.push_back({roles.SuppliesExpenseCode, "Gasto por consumo de suministros"});
  }
  for (const Rol& rol : necesarios)
    if (rol.code == 0)
      return std::unexpected(validationError(
          fmt::format("El ajuste necesita la cuenta «{}». Asígnela en Configuración → Cuentas por defecto.",
                      rol.nombre),
          400));
  // 6. One voucher per group: the debit account and its contra account
  // carry the same amount, so each voucher balances by itself.
  const std::int64_t cuentas[4][2] = {{roles.InventoryCode, roles.COGSCode},
                                      {roles.COGSCode, roles.InventoryCode},
                                      {roles.SuppliesInventoryCode, roles.SuppliesExpenseCode},
                                      {roles.SuppliesExpenseCode, roles.SuppliesInventoryCode}};
  for (int g = 0; g < 4; ++g) {
    if (!(grupos[g].total > 0)) continue;
    TRY_VOID(asientoDeDocumentoTx(tx, createBy, adjNo, date, cuentas[g][0], cuentas[g][1], grupos[g].narration,
                                  fmt::format(fmt::runtime(grupos[g].comentario), adjNo), grupos[g].total));
  }
  // 7.
  TRY_VOID(aprobarDocumentoTx(empresa, tx, adjNo, createBy));
  // 8.
  return id;
}

namespace {

// What an adjustment's executor hands back to its page: the adjustment
// just written, its message and its number; and the one builder of the
// reply (the text the executor stores, and the first answer).
struct AjusteHecho {
  std::int64_t id = 0;
  std::string msg, numero;
};
nlohmann::json respuestaAjuste(const AjusteHecho& a) {
  return {{"status", 1}, {"msg", a.msg}, {"adjustment_no", a.numero}};
}

orchestrator::SalidaEjecutor respuestaDeAjuste(const orchestrator::Entrada& e, AjusteHecho a) {
  orchestrator::SalidaEjecutor out{a.id, mustJSON(respuestaAjuste(a))};
  devolver(e, std::move(a));
  return out;
}

}  // namespace

Result<orchestrator::SalidaEjecutor> ejecutarComandoAjuste(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  auto p = kovra::json::parseOrDiscarded(e.Parametros);
  if (!p.is_object()) return std::unexpected(Error("no es un objeto JSON").wrapped("parámetros del ajuste: "));
  auto lineas = renglonesDe(p.value("renglones", nlohmann::json()));
  if (!lineas) return std::unexpected(lineas.error().wrapped("parámetros del ajuste: "));
  // Reserve the adjustment's number.
  auto numero = reservarAjusteNoTx(tx);
  if (!numero) return std::unexpected(numero.error().wrapped("no se pudo reservar el número de ajuste: "));
  // The company.
  const EmpresaDeComando empresa = empresaDeComando(s);
  // Make the adjustment.
  ASSIGN_OR_RETURN(const std::int64_t id,
                   ajustar(s, empresa, tx, textoDe(p, "create_by"), numero->first, numero->second, textoDe(p, "date"),
                           textoDe(p, "warehouse"), textoDe(p, "reference"), textoDe(p, "note"), *lineas));
  return respuestaDeAjuste(e, {id, "Ajuste registrado", numero->second});
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoAjusteRevertido(Server& s, db::Tx& tx,
                                                                   const orchestrator::Entrada& e) {
  auto p = kovra::json::parseOrDiscarded(e.Parametros);
  if (!p.is_object()) return std::unexpected(Error("no es un objeto JSON").wrapped("parámetros de la reversión: "));
  // The adjustment to reverse.
  auto id = inv::entero(trim(textoDe(p, "id")));
  std::optional<db::Row> cab;
  if (id) {
    auto q = tx.queryRow("SELECT adjustment_no, IFNULL(warehouse_id,'') AS wh FROM store_adjustment WHERE id = ? AND "
                         "status = 1",
                         {*id});
    if (!q) return std::unexpected(q.error());
    if (*q) cab = **q;
  }
  if (!cab) return std::unexpected(validationError("Ajuste no encontrado (o ya está inactivo)", 404));
  const std::string numero = (*cab)["adjustment_no"].text();
  const std::string wh = (*cab)["wh"].text();
  // Reversed only once.
  auto n = tx.scalar("SELECT COUNT(*) FROM store_adjustment WHERE status = 1 AND reference = ?", {"REVERTIR:" + numero});
  if (!n) return std::unexpected(n.error());
  if (*n && (*n)->integer() > 0)
    return std::unexpected(validationError(fmt::format("El ajuste {} ya fue revertido", numero), 409));
  // Its lines, inverted.
  auto rows = tx.query(
      "SELECT product_id, IFNULL(batch_id,'') AS batch, IFNULL(CAST(expiry_date AS CHAR),'') AS expiry, quantity, "
      "type FROM store_adjustment_details WHERE adjustment_no = ? ORDER BY id",
      {numero});
  if (!rows) return std::unexpected(rows.error());
  std::vector<ajusteRenglon> inversas;
  for (const auto& row : *rows)
    inversas.push_back({row["product_id"].text(), row["type"].text() == "remove" ? "add" : "remove",
                        row["quantity"].real(), row["batch"].text(), row["expiry"].text(), "Reversión de " + numero});
  // Nothing to reverse is refused.
  if (inversas.empty())
    return std::unexpected(validationError(fmt::format("El ajuste {} no tiene renglones que revertir", numero), 409));
  // Reserve the reversal's number.
  auto nuevo = reservarAjusteNoTx(tx);
  if (!nuevo) return std::unexpected(nuevo.error().wrapped("no se pudo reservar el número del reverso: "));
  // Make the reversal.
  ASSIGN_OR_RETURN(const std::int64_t hecho,
                   ajustar(s, empresaDeComando(s), tx, textoDe(p, "create_by"), nuevo->first, nuevo->second, today(s),
                           wh, "REVERTIR:" + numero, "Reversión del ajuste " + numero, inversas));
  return respuestaDeAjuste(e, {hecho, "Ajuste revertido con " + nuevo->second, nuevo->second});
}

namespace {

std::string numeroDeAjuste(Server& s, http::Request& r, std::int64_t id) {
  if (id <= 0) return "";
  db::DB db = dbFor(s, r);
  if (!db) return "";
  auto v = db->scalar("SELECT adjustment_no FROM store_adjustment WHERE id = ?", {id});
  return (v && *v) ? (*v)->text() : "";
}

// Reads and checks the form of a save (steps 3 to 5); the message of the
// first problem otherwise.
struct FormularioAjuste {
  std::string date, warehouse, reference, note;
  std::vector<ajusteRenglon> lines;
};

Result<FormularioAjuste> leerAjuste(const Server& s, http::Request& r) {
  if (!inv::formularioUtf8(r)) return rechazo("El texto enviado no es UTF-8 válido");
  const auto& productos = r.form().all("product_id");
  // 3. At least one product, at most the limit.
  if (productos.empty()) return rechazo("Agregue al menos un producto");
  if (productos.size() > kMaxRenglones) return rechazo(fmt::format("Un ajuste admite a lo sumo {} renglones", kMaxRenglones));
  const auto& tipos = r.form().all("adjust_type");
  const auto& cantidades = r.form().all("quantity");
  const auto& lotes = r.form().all("batch_id");
  const auto& vencimientos = r.form().all("expiry_date");
  const auto& razones = r.form().all("reason");
  FormularioAjuste f;
  // 4. The lines.
  for (std::size_t i = 0; i < productos.size(); ++i) {
    ajusteRenglon l;
    l.PID = productos[i];
    l.Type = inv::enPosicion(tipos, i).empty() ? "add" : inv::enPosicion(tipos, i);
    const std::string qty = trim(inv::enPosicion(cantidades, i));
    l.Qty = parseMoney(qty);
    l.Batch = inv::enPosicion(lotes, i);
    l.Expiry = trim(inv::enPosicion(vencimientos, i));
    l.Reason = inv::enPosicion(razones, i);
    const std::size_t n = i + 1;
    if (trim(l.PID).empty()) return rechazo(fmt::format("Renglón {}: falta el producto", n));
    if (l.PID.size() > 30) return rechazo(fmt::format("Renglón {}: el código del producto supera los 30 caracteres", n));
    if (l.Type != "add" && l.Type != "remove")
      return rechazo(fmt::format("Renglón {}: el tipo debe ser add (entrada) o remove (salida)", n));
    if (!inv::cantidadLegible(qty)) return rechazo(fmt::format("Renglón {}: la cantidad no es un número", n));
    if (!std::isfinite(l.Qty) || l.Qty > kCantidadMaxima)
      return rechazo(fmt::format("Renglón {}: la cantidad supera el máximo permitido", n));
    if (l.Batch.size() > 30) return rechazo(fmt::format("Renglón {}: el lote supera los 30 caracteres", n));
    if (!l.Expiry.empty() && !esFechaCalendario(l.Expiry))
      return rechazo(fmt::format("Renglón {}: el vencimiento debe ser una fecha AAAA-MM-DD", n));
    if (l.Reason.size() > 255) return rechazo(fmt::format("Renglón {}: el motivo supera los 255 caracteres", n));
    f.lines.push_back(std::move(l));
  }
  // 5. The header fields.
  f.reference = trim(r.formValue("reference"));
  f.note = trim(r.formValue("note"));
  f.warehouse = trim(r.formValue("warehouse_id"));
  const std::string fecha = trim(r.formValue("adjustment_date"));
  f.date = fecha.empty() ? today(s) : fecha;
  if (!esFechaCalendario(f.date)) return rechazo("La fecha del ajuste debe ser una fecha AAAA-MM-DD");
  if (f.reference.size() > 100) return rechazo("La referencia supera los 100 caracteres");
  if (f.warehouse.size() > 30) return rechazo("El almacén supera los 30 caracteres");
  if (f.note.size() > 2000) return rechazo("La nota supera los 2000 caracteres");
  return f;
}

// Save:
//   1. a session is required;
//   2. the creating user;
//   3-5. the form, read and checked;
//   6. the key;
//   7. submit "inventario.ajuste" and wait;
//   8. an error answers through responderErrorAjuste;
//   9. the number of the adjustment written (the earlier one for a repeat).
void adjustmentSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  // 3. Read and check the form.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto f = leerAjuste(s, r);
  if (!f) return jsonErrorDe(w, f.error(), f.error().status());
  // 2, 6, 7.
  nlohmann::json renglones = nlohmann::json::array();
  for (const auto& l : f->lines) renglones.push_back(renglonJSON(l));
  auto res = enviarComando(
      s, r, w, *sess,
      {"inventario.ajuste", "store_adjustment", "create",
       claveIdempotenciaAjuste(sess->UserID, f->date, f->warehouse, f->reference, f->note, f->lines),
       nlohmann::json{{"ip", clientIP(&r)},
                      {"date", f->date},
                      {"warehouse", f->warehouse},
                      {"reference", f->reference},
                      {"note", f->note},
                      {"renglones", std::move(renglones)}}});
  // 8.
  if (!res) return;
  // 9. A repeat is answered as the first time, and says it was one.
  responderDocumento(w, *res, {}, [&](std::int64_t id) {
    return nlohmann::json{{"status", 1}, {"msg", "Ajuste registrado"}, {"adjustment_no", numeroDeAjuste(s, r, id)}};
  });
}

// Reversal:
//   1. a session is required;
//   2. the active adjustment of the path;
//   3. not reversed before;
//   4. submit "inventario.ajuste.revertir";
//   5. the answer with the new number.
void adjustmentRevert(Server& s, http::Request& r, http::Response& w) {
  // 1.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  const std::string idTexto = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2.
  std::string numero;
  if (auto id = inv::entero(trim(idTexto)))
    if (auto v = db->scalar("SELECT adjustment_no FROM store_adjustment WHERE id = ? AND status = 1", {*id}); v && *v)
      numero = (*v)->text();
  if (numero.empty()) return jsonError(w, "Ajuste no encontrado (o ya está inactivo)", 404);
  // 3.
  if (auto n = db->scalar("SELECT COUNT(*) FROM store_adjustment WHERE status = 1 AND reference = ?",
                          {"REVERTIR:" + numero});
      n && *n && (*n)->integer() > 0)
    return jsonError(w, fmt::format("El ajuste {} ya fue revertido", numero), 409);
  // 4.
  auto envio = std::make_shared<const Devuelto<AjusteHecho>>();
  auto res = enviarComando(s, r, w, *sess,
                           {"inventario.ajuste.revertir", "store_adjustment", "revert", "revertir:" + idTexto,
                            nlohmann::json{{"ip", clientIP(&r)}, {"id", idTexto}}, envio});
  // 5.
  if (!res) return;
  const std::string volver = saveRedirect(r, "/adjustment/list");
  if (const AjusteHecho* a = envio->tras(*res)) return responderGuardado(w, respuestaAjuste(*a), volver);
  responderDocumento(w, *res, volver, [&](std::int64_t id) {
    const std::string nuevo = numeroDeAjuste(s, r, id);
    return nlohmann::json{{"status", 1}, {"msg", "Ajuste revertido con " + nuevo}, {"adjustment_no", nuevo}};
  });
}

// --- screens ---------------------------------------------------------------------------

void adjustmentList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "adjustment_list.html", nlohmann::json{{"Title", "Ajustes de Inventario"}});
}

void adjustmentListData(Server& s, http::Request& r, http::Response& w) {
  // The page and the search.
  const inv::Paginacion p = inv::paginacion(r);
  const std::string q = trim(r.formValue("search[value]"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string filtro = " WHERE a.status = 1";
  db::Args args;
  if (!q.empty()) {
    filtro += " AND (a.adjustment_no LIKE ? OR a.reference LIKE ? OR a.note LIKE ?)";
    const std::string pat = "%" + q + "%";
    args = {pat, pat, pat};
  }
  // The counts.
  std::int64_t total = 0, filtrados = 0;
  if (auto v = db->scalar("SELECT COUNT(*) FROM store_adjustment WHERE status = 1"); v && *v) total = (*v)->integer();
  filtrados = total;
  if (!q.empty())
    if (auto v = db->scalar("SELECT COUNT(*) FROM store_adjustment a" + filtro, args); v && *v)
      filtrados = (*v)->integer();
  // One page of adjustments.
  const std::vector<std::int64_t> limites = {p.length, p.start};
  db::Args pagina = args;
  pagina.insert(pagina.end(), limites.begin(), limites.end());
  auto rows = db->query(
      "SELECT a.id, a.adjustment_no, IFNULL(CAST(a.date AS CHAR),'') AS d, IFNULL(a.warehouse_id,'') AS wh, "
      "IFNULL(a.reference,'') AS reference, IFNULL(a.note,'') AS note, IFNULL(a.created_by,'') AS created_by, "
      "IFNULL(CAST(a.created_at AS CHAR),'') AS created_at, (SELECT COUNT(*) FROM store_adjustment_details d WHERE "
      "d.adjustment_no = a.adjustment_no) AS items FROM store_adjustment a" +
          filtro + " ORDER BY a.id DESC LIMIT ? OFFSET ?",
      pagina);
  // Answer the rows.
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows)
    data.push_back({{"id", row["id"].integer()},
                    {"adjustment_no", row["adjustment_no"].text()},
                    {"date", row["d"].text()},
                    {"warehouse", row["wh"].text()},
                    {"reference", row["reference"].text()},
                    {"note", row["note"].text()},
                    {"created_by", row["created_by"].text()},
                    {"created_at", row["created_at"].text()},
                    {"items", row["items"].integer()}});
  writeJSON(w, nlohmann::json{
                   {"draw", p.draw}, {"recordsTotal", total}, {"recordsFiltered", filtrados}, {"data", data}});
}

void adjustmentForm(Server& s, http::Request& r, http::Response& w) {
  nlohmann::json data{{"Title", "Nuevo Ajuste de Inventario"}, {"Today", today(s)}};
  if (db::DB db = dbFor(s, r)) data.update(almacenesParaFormulario(almacenesDe(*db)));
  render(s, w, r, "adjustment_form.html", std::move(data));
}

void adjustmentDetails(Server& s, http::Request& r, http::Response& w) {
  db::DB db = dbFor(s, r);
  // 1. The adjustment.
  std::optional<db::Row> cab;
  if (auto id = inv::entero(r.pathValue("id")); id && db)
    if (auto q = db->queryRow(
            "SELECT adjustment_no, IFNULL(CAST(date AS CHAR),'') AS d, IFNULL(warehouse_id,'') AS wh, "
            "IFNULL(reference,'') AS reference, IFNULL(note,'') AS note, IFNULL(created_by,'') AS created_by, "
            "IFNULL(CAST(created_at AS CHAR),'') AS created_at, status FROM store_adjustment WHERE id = ?",
            {*id});
        q && *q)
      cab = **q;
  if (!cab) return http::plainError(w, "Ajuste no encontrado", 404);
  // 2. Its lines.
  nlohmann::json detalles = nlohmann::json::array();
  if (auto rows = db->query(
          "SELECT d.product_id, IFNULL(p.product_name,'') AS name, IFNULL(p.product_model,'') AS model, "
          "IFNULL(p.unit,'') AS unit, IFNULL(d.batch_id,'') AS batch, IFNULL(CAST(d.expiry_date AS CHAR),'') AS "
          "expiry, d.type, d.quantity FROM store_adjustment_details d LEFT JOIN (SELECT product_id, "
          "MIN(product_name) AS product_name, MIN(product_model) AS product_model, MIN(unit) AS unit FROM "
          "product_information GROUP BY product_id) p ON p.product_id = d.product_id WHERE d.adjustment_no = ? "
          "ORDER BY d.id",
          {(*cab)["adjustment_no"].text()}))
    for (const auto& row : *rows)
      detalles.push_back({{"ProductID", row["product_id"].text()},
                          {"ProductName", row["name"].text()},
                          {"Model", row["model"].text()},
                          {"Unit", row["unit"].text()},
                          {"BatchID", row["batch"].text()},
                          {"Expiry", row["expiry"].text()},
                          {"Type", row["type"].text()},
                          {"Quantity", row["quantity"].real()}});
  // 3. Render the page.
  auto ajustes = settingsFor(s, r);
  render(s, w, r, "adjustment_details.html",
         nlohmann::json{{"Title", "Ajuste #" + (*cab)["adjustment_no"].text()},
                        {"AdjNo", (*cab)["adjustment_no"].text()},
                        {"Date", (*cab)["d"].text()},
                        {"Warehouse", (*cab)["wh"].text()},
                        {"Reference", (*cab)["reference"].text()},
                        {"Note", (*cab)["note"].text()},
                        {"CreatedBy", nombreDeUsuario(s, r, (*cab)["created_by"].text())},
                        {"CreatedAt", (*cab)["created_at"].text()},
                        {"Status", (*cab)["status"].integer()},
                        {"Details", detalles},
                        {"Currency", ajustes ? ajustes->Currency : "Bs."},
                        {"CompanyName", ajustes ? ajustes->Company.CompanyName : ""}});
}

}  // namespace

void registerAdjustmentRoutes(Server& s) {
  ruta(s, "GET /adjustment/list", adjustmentList);
  ruta(s, "/adjustment/list/data", adjustmentListData);
  ruta(s, "GET /adjustment/new", adjustmentForm);
  ruta(s, "GET /adjustment/details/{id}", adjustmentDetails);
  rutaDeComando(s, "POST /adjustment/save", adjustmentSave);
  ruta(s, "POST /adjustment/revert/{id}", adjustmentRevert);
}

void registerInventoryCommands(Server& s) {
  comandoConSalida(s, "inventario.ajuste",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoAjuste(s, tx, e);
                   });
  comandoConSalida(s, "inventario.ajuste.revertir",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoAjusteRevertido(s, tx, e);
                   });
}

}  // namespace kovra::web

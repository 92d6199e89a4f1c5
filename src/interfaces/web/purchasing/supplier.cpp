// Suppliers and their payable accounts. Invariants kept here:
//   1. a supplier created by the save exists together with its own payable
//      account and its supplier sub-code, or not at all;
//   2. cuentaProveedorTx never leaves a supplier it is asked about without
//      an account and a sub-code, and never creates either for a supplier
//      that does not exist;
//   3. a delete removes sub-code, account and supplier together, and only
//      when nothing refers to the supplier;
//   4. an opening balance writes its two approved ledger rows together or
//      not at all, and they balance: the payable account is credited and
//      the cash account debited with the same amount.
#include "interfaces/web/purchasing/supplier.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/delete_guard.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

constexpr std::string_view kProveedorNoEncontrado = "Proveedor no encontrado";
// A supplier's opening balance is what is owed to the supplier: its payable
// is credited, against the cash account 1020101 (a fixed code).
constexpr SaldoAnteriorDeTipo kSaldoAnteriorProveedor{kProveedorNoEncontrado, false,
                                                      "Supplier credit for previous balance ", "1020101",
                                                      "Cash credit for supplier previous balance "};

// The posted texts of the supplier form and the most characters each may
// hold. Every one of them is written on save, a missing one as empty text.
const std::vector<CampoTexto> kCamposProveedor = {
    {"address", 255}, {"address2", 1000}, {"mobile", 100}, {"email_address", 200}, {"city", 255},
    {"state", 255},   {"zip", 50},        {"country", 250}, {"details", 255},
};

// The edit form's fields: the template's key and the column it shows.
const std::vector<ColumnaDevuelta> kFormularioProveedor = {
    {"ID", "supplier_id"}, {"Name", "supplier_name"}, {"Mobile", "mobile"},   {"Email", "email_address"},
    {"Address", "address"}, {"Address2", "address2"},  {"City", "city"},       {"State", "state"},
    {"Zip", "zip"},        {"Country", "country"},     {"Details", "details"}, {"RIF", "rif"},
};

nlohmann::json pagina(std::string title) { return nlohmann::json{{"Title", std::move(title)}}; }

// The lowest HeadCode linked to the supplier; 0 when none.
Result<std::int64_t> cuentaDelProveedor(db::Executor& db, std::int64_t supplierID) {
  return cuentaDeTercero(db, kTerceroProveedor, std::to_string(supplierID));
}

// The amounts of the supplier's purchases in bolívares (each at its own
// rate), by supplier id, for the ids given; an unreadable table gives no
// sums (the caller shows zeros).
struct SumasCompras {
  double compras = 0, pagado = 0, porPagar = 0;
};
std::map<std::int64_t, SumasCompras> sumasDeCompras(db::Executor& db, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, SumasCompras> out;
  if (ids.empty()) return out;
  // The ids are integers read from the database, written into the text.
  std::string lista;
  for (auto id : ids) lista += fmt::format("{}{}", lista.empty() ? "" : ", ", id);
  auto rows = db.query(
      "SELECT supplier_id, COALESCE(SUM(bolivares(grand_total_amount, currency_code, exchange_rate)), 0) AS compras, "
      "COALESCE(SUM(bolivares(paid_amount, currency_code, exchange_rate)), 0) AS pagado, "
      "COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) AS por_pagar FROM product_purchase "
      "WHERE supplier_id IN (" +
      lista + ") GROUP BY supplier_id");
  if (!rows) return out;
  for (const auto& row : *rows)
    out[row["supplier_id"].integer()] = {row["compras"].real(), row["pagado"].real(), row["por_pagar"].real()};
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The payable account of a supplier

Result<SubcodeProveedor> subcodeProveedorTx(Server&, db::Tx& tx, std::int64_t supplierID, std::string_view user) {
  // 1. A failed read counts as not found.
  if (auto v = tx.scalar("SELECT id FROM acc_subcode WHERE referenceNo = ? AND subTypeId = ? ORDER BY id LIMIT 1",
                         {supplierID, kSubTipoProveedor});
      v && *v)
    return SubcodeProveedor{(*v)->integer(), true};
  // 2. A failed name read leaves the name empty.
  std::string name;
  if (auto v = tx.scalar("SELECT supplier_name FROM supplier_information WHERE supplier_id = ?", {supplierID});
      v && *v)
    name = (*v)->text();
  auto id = insertarSubcodeDeTerceroTx(tx, kTerceroProveedor, supplierID, name, user);
  if (!id) return std::unexpected(id.error().wrapped(fmt::format("crear subcódigo del proveedor {}: ", supplierID)));
  return SubcodeProveedor{*id, *id > 0};
}

Result<CuentaProveedor> cuentaProveedorTx(Server& s, db::Tx& tx, std::int64_t supplierID, std::string_view user) {
  // 1. The supplier's account.
  ASSIGN_OR_RETURN(std::int64_t code, cuentaDelProveedor(tx, supplierID));
  if (code == 0) {
    // 2. An unknown supplier is the no-row error, and nothing is created.
    ASSIGN_OR_RETURN(auto name,
                     tx.scalar("SELECT supplier_name FROM supplier_information WHERE supplier_id = ?", {supplierID}));
    if (!name) return std::unexpected(errSinFilas());
    // 3. A new account code.
    ASSIGN_OR_RETURN(code, nextHeadCodeTx(tx, kPrefijoProveedores, kPrimeraCuentaProveedor));
    // 4. The account's row.
    if (auto st = insertarCuentaDeTerceroTx(tx, kTerceroProveedor, code, supplierID, name->text(), user); !st) {
      // The database's own text, as the message quotes it.
      const Error* causa = st.error().cause();
      return std::unexpected(
          (causa ? *causa : st.error()).wrapped(fmt::format("crear cuenta contable del proveedor {}: ", supplierID)));
    }
  }
  // 5. Its subledger account.
  ASSIGN_OR_RETURN(auto sub, subcodeProveedorTx(s, tx, supplierID, user));
  return CuentaProveedor{code, sub.ID, sub.OK};
}

// ---------------------------------------------------------------------------
// Pages

void supplierList(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"manage_supplier", "add_supplier"})) return;
  render(s, w, r, "supplier_list.html", pagina("Gestionar Proveedores"));
}

void supplierForm(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"add_supplier", "manage_supplier"})) return;
  auto data = pagina("Añadir Proveedor");
  const std::string id = r.pathValue("id");
  if (!id.empty()) {
    std::optional<std::map<std::string, std::string>> p;
    if (db::DB db = dbFor(s, r)) p = camposDeTercero(*db, kTerceroProveedor, kFormularioProveedor, id);
    if (!p) return http::plainError(w, kProveedorNoEncontrado, 404);
    data["Title"] = "Editar Proveedor";
    data["S"] = std::move(*p);
  }
  render(s, w, r, "supplier_form.html", std::move(data));
}

// ---------------------------------------------------------------------------
// List data and look-ups

// One page of suppliers, newest first, with the sums of their purchases and
// the balance of their own account (approved credits minus debits).
void supplierListData(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"manage_supplier", "add_supplier"})) return;
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto [where, filtro] = buscarEnColumnas(p.search, {"s.supplier_name", "s.mobile"});
  // The balance is computed for the page's rows only.
  auto pg = leerPaginaTabla(
      *db, p,
      {.tabla = "supplier_information s",
       .columnas = "s.supplier_id, s.supplier_name, s.mobile, s.address, s.city, " +
                   columnaCuentaDeTercero(kTerceroProveedor, "s"),
       .desde = " FROM supplier_information s",
       .where = where,
       .orden = "s.supplier_id DESC",
       .filtro = filtro,
       .clave = "s.supplier_id"},
      {.columnas = columnaSaldoDePagina(false),
       .orden = "p.supplier_id DESC"});
  if (!pg) return jsonErrorDe(w, pg.error());
  const db::Rows& rows = pg->filas;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row["supplier_id"].integer());
  const auto sumas = sumasDeCompras(*db, ids);
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : rows) {
    const std::int64_t id = row["supplier_id"].integer();
    SumasCompras c;
    if (auto it = sumas.find(id); it != sumas.end()) c = it->second;
    data.push_back({{"id", id},
                    {"name", row["supplier_name"].text()},
                    {"mobile", row["mobile"].text()},
                    {"address", row["address"].text()},
                    {"city", row["city"].text()},
                    {"compras", dosDecimales(c.compras)},
                    {"pagado", dosDecimales(c.pagado)},
                    {"por_pagar", dosDecimales(c.porPagar)},
                    {"balance", dosDecimales(row["head_code"].isNull() ? 0 : row["balance"].real())}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

void supplierSearch(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read",
                     {"manage_supplier", "add_supplier", "add_purchase", "manage_purchase", "supplier_ledger"}))
    return;
  const std::string term = trim(r.formValue("term"));
  if (term.empty()) return writeJSON(w, nlohmann::json::array());
  if (auto st = textoDeFormulario("term", term, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto out = buscarTerceros(*db, kTerceroProveedor, term, {"mobile"}, {{"mobile", "mobile"}, {"address", "address"}});
  if (!out) return jsonErrorDe(w, out.error());
  writeJSON(w, *out);
}

void supplierDropdown(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"manage_supplier", "add_supplier", "add_purchase", "manage_purchase"})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto rows = db->query(
      "SELECT supplier_id, supplier_name FROM supplier_information WHERE status = 1 ORDER BY supplier_name");
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) out.push_back({{"id", row["supplier_id"].integer()}, {"text", row["supplier_name"].text()}});
  writeJSON(w, out);
}

// ---------------------------------------------------------------------------
// Save and delete

Result<std::int64_t> guardarProveedor(Server&, db::Pool& base, const FormularioProveedor& f,
                                      std::string_view usuario) {
  const std::string name = trim(f.nombre);
  if (name.empty()) return rechazo("El nombre es obligatorio");
  TRY_VOID(textoDeFormulario("supplier_name", name, 255));
  TRY_VOID(textoDeFormulario("rif", f.rif, 30));
  const std::string rif = NormalizeRIF(f.rif);
  if (!rif.empty())
    if (auto v = ValidateRIF(rif); !v.ok) return rechazo("RIF inválido: " + v.mensaje);
  // Every text of the record is written, a blank one as empty text, each
  // within its column.
  const std::pair<std::string_view, const std::string*> textos[] = {
      {"address", &f.address}, {"address2", &f.address2}, {"mobile", &f.mobile}, {"email_address", &f.email},
      {"city", &f.city},       {"state", &f.state},       {"zip", &f.zip},       {"country", &f.country},
      {"details", &f.details}};
  db::Args campos{name};
  for (const auto& [campo, valor] : textos) {
    std::size_t max = 0;
    for (const auto& c : kCamposProveedor)
      if (c.campo == campo) max = c.max;
    TRY_VOID(textoDeFormulario(campo, *valor, max));
    campos.emplace_back(std::string(*valor));
  }
  campos.push_back(rif);
  ASSIGN_OR_RETURN(auto tx, base.begin());
  if (!rif.empty()) TRY_VOID(rifLibreDeTercero(tx, kTerceroProveedor, f.id, rif));
  std::int64_t id = f.id;
  if (f.id > 0) {
    campos.emplace_back(std::to_string(f.id));
    ASSIGN_OR_RETURN(auto up, tx.exec("UPDATE supplier_information SET supplier_name = ?, address = ?, address2 = ?, "
                                      "mobile = ?, email_address = ?, city = ?, state = ?, zip = ?, country = ?, "
                                      "details = ?, rif = ? WHERE supplier_id = ?",
                                      campos));
    if (up.rowsAffected == 0) return rechazo(std::string(kProveedorNoEncontrado), 404);
  } else {
    ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO supplier_information (supplier_name, address, address2, mobile, "
                                       "email_address, city, state, zip, country, details, rif, status) VALUES (?, ?, "
                                       "?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                                       campos));
    id = ins.lastInsertId;
    TRY_VOID(crearCuentaDeTerceroTx(tx, kTerceroProveedor, id, name, usuario));
  }
  // Committed and on disk before the answer.
  TRY_VOID(tx.commitAsentado());
  return id;
}

// The supplier screen's save: the form read into the supplier, the right to
// create (add_supplier) or change (manage_supplier) one asked after the
// name, then the one save.
void supplierSave(Server& s, http::Request& r, http::Response& w) {
  if (trim(r.formValue("supplier_name")).empty()) return jsonError(w, "El nombre es obligatorio", 400);
  const std::string supplierID = r.formValue("supplier_id");
  const bool editando = !supplierID.empty();
  if (editando ? !exigirPermiso(s, w, r, "update", {"manage_supplier"})
               : !exigirPermiso(s, w, r, "create", {"add_supplier"}))
    return;
  if (auto st = textoDeFormulario("supplier_id", supplierID, 20); !st) return jsonErrorDe(w, st.error());
  FormularioProveedor f;
  f.id = enteroDeTexto(supplierID);
  if (editando && f.id <= 0) return jsonError(w, kProveedorNoEncontrado, 404);
  f.nombre = r.formValue("supplier_name");
  f.rif = r.formValue("rif");
  f.address = r.formValue("address");
  f.address2 = r.formValue("address2");
  f.mobile = r.formValue("mobile");
  f.email = r.formValue("email_address");
  f.city = r.formValue("city");
  f.state = r.formValue("state");
  f.zip = r.formValue("zip");
  f.country = r.formValue("country");
  f.details = r.formValue("details");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto id = guardarProveedor(s, *db, f, usuarioActuante(s, r));
  if (!id) return jsonErrorDe(w, id.error());
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Guardado correctamente"},
                              {"supplier_id", *id},
                              {"redirect", saveRedirect(r, "/supplier/list")}});
}

// Deletes a supplier with its account and sub-code, when the delete guard
// finds nothing that refers to it; no supplier row means 404 and nothing
// removed.
void supplierDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "delete", {"manage_supplier"})) return;
  const std::string id = r.pathValue("id");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (std::string msg = db::guardarBorrado(*db, db::Value(id), db::borradoProveedor()); !msg.empty())
    return jsonError(w, msg, 400);
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // Lines on the supplier's own account (posted or pending, with or without
  // its sub-ledger code) would be left on an account that no longer exists.
  auto lineas = tx->scalar(
      "SELECT (SELECT COUNT(*) FROM acc_transaction t JOIN acc_coa a ON CAST(t.COAID AS CHAR) = CAST(a.HeadCode AS "
      "CHAR) WHERE a.supplier_id = ?) + (SELECT COUNT(*) FROM acc_vaucher v JOIN acc_coa a ON a.HeadCode = v.COAID "
      "OR a.HeadCode = v.RevCodde WHERE a.supplier_id = ?)",
      {id, id});
  if (!lineas) return jsonErrorDe(w, lineas.error());
  if (*lineas && (**lineas).integer() > 0)
    return jsonError(w,
                     "No se puede eliminar el proveedor: su cuenta contable tiene movimientos. Conserve el registro; "
                     "sus asientos dependen de él.",
                     400);
  auto d = borrarTerceroTx(*tx, kTerceroProveedor, id);
  if (!d) return jsonErrorDe(w, d.error());
  if (*d == 0) return jsonError(w, kProveedorNoEncontrado, 404);
  if (auto st = tx->commitAsentado(); !st) return jsonErrorDe(w, st.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Eliminado"}, {"redirect", saveRedirect(r, "/supplier/list")}});
}

// ---------------------------------------------------------------------------
// Ledger and opening balance

std::map<std::string, std::string> supplierDocumentTotals(db::Executor& db, std::int64_t supplierID) {
  SumasCompras c;
  auto sumas = sumasDeCompras(db, {supplierID});
  if (auto it = sumas.find(supplierID); it != sumas.end()) c = it->second;
  return {{"Compras", dosDecimales(c.compras)}, {"Pagado", dosDecimales(c.pagado)},
          {"PorPagar", dosDecimales(c.porPagar)}};
}

Result<MovimientosProveedor> supplierLedgerMovements(db::Executor& db, std::int64_t account, std::string_view from,
                                                    std::string_view to) {
  ASSIGN_OR_RETURN(auto m, movimientosDeCuenta(db, account, from, to));
  MovimientosProveedor out;
  out.totalDebit = m.totalDebit;
  out.totalCredit = m.totalCredit;
  for (auto& x : m.rows) {
    // What is owed grows with credits: the running balance is the
    // account's debit balance turned round (0 - x, so a zero stays 0, not -0).
    std::string fecha = x.Date.substr(0, x.Date.find('T'));
    out.rows.push_back({std::move(fecha), std::move(x.VNo), std::move(x.VType), std::move(x.Narration), x.Debit,
                        x.Credit, 0.0 - x.Balance});
  }
  return out;
}

void supplierLedgerList(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"supplier_ledger"})) return;
  nlohmann::json lista = nlohmann::json::array();
  if (db::DB db = dbFor(s, r))
    for (const auto& p : tercerosPorNombre(*db, kTerceroProveedor)) lista.push_back({{"ID", p.id}, {"Name", p.nombre}});
  auto data = pagina("Libro Mayor de Proveedores");
  data["Kind"] = "supplier";
  data["Suppliers"] = std::move(lista);
  render(s, w, r, "ledger_picker.html", std::move(data));
}

void supplierLedger(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"supplier_ledger"})) return;
  const std::string id = r.pathValue("id");
  db::DB db = dbFor(s, r);
  std::optional<std::map<std::string, std::string>> p;
  if (db)
    p = camposDeTercero(*db, kTerceroProveedor,
                        {{"SName", "supplier_name"}, {"SMobile", "mobile"}, {"SAddr", "address"}}, id);
  if (!p) return http::plainError(w, kProveedorNoEncontrado, 404);
  const std::int64_t sid = enteroDeTexto(id);
  auto cuenta = cuentaDelProveedor(*db, sid);
  auto data = pagina("Libro Mayor: " + (*p)["SName"]);
  data["SID"] = id;
  for (auto& [clave, valor] : *p) data[clave] = std::move(valor);
  data["Documentos"] = supplierDocumentTotals(*db, sid);
  data["ConCuenta"] = cuenta && *cuenta != 0;
  render(s, w, r, "supplier_ledger.html", std::move(data));
}

void supplierLedgerData(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"supplier_ledger"})) return;
  const std::int64_t id = enteroDeTexto(r.pathValue("id"));
  const std::string from = r.formValue("from"), to = r.formValue("to");
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const auto documentos = supplierDocumentTotals(*db, id);
  auto cuenta = cuentaDelProveedor(*db, id);
  if (!cuenta) return jsonErrorDe(w, cuenta.error());
  if (*cuenta == 0) {
    return writeJSON(w, nlohmann::json{{"data", nlohmann::json::array()},
                                       {"total_debit", "0.00"},
                                       {"total_credit", "0.00"},
                                       {"balance", "0.00"},
                                       {"sin_cuenta", true},
                                       {"documentos", documentos}});
  }
  auto m = supplierLedgerMovements(*db, *cuenta, from, to);
  if (!m) return jsonErrorDe(w, m.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& x : m->rows) {
    data.push_back({{"date", x.Date},
                    {"vno", x.VNo},
                    {"vtype", x.VType},
                    {"narration", x.Narration},
                    {"debit", round2(x.Debit)},
                    {"credit", round2(x.Credit)},
                    {"balance", round2(x.Balance)}});
  }
  writeJSON(w, nlohmann::json{{"data", data},
                              {"cuenta", *cuenta},
                              {"total_debit", dosDecimales(m->totalDebit)},
                              {"total_credit", dosDecimales(m->totalCredit)},
                              {"balance", dosDecimales(m->totalCredit - m->totalDebit)},
                              {"documentos", documentos}});
}

// Loads what was owed to a supplier before the system was used through
// the single writer: the permission, the amount (0, blank, unreadable or
// too large: refused), then the command in which the supplier's own account
// (none is created here) is credited and the cash account debited with the
// same amount, both rows approved, dated today in an open month.
constexpr ComandoSaldoAnterior kComandoSaldoProveedor{"compras.saldo_anterior", "acc_transaction", "supplier",
                                                      "supplier.saldo",         "/supplier/list",  &kTerceroProveedor,
                                                      &kSaldoAnteriorProveedor};

void supplierPreviousBalance(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "create", {"supplier_payment"})) return;
  guardarSaldoAnterior(s, r, w, kComandoSaldoProveedor);
}

void registerSupplierCommands(Server& s) { registrarComandoSaldoAnterior(s, kComandoSaldoProveedor); }

void registerSupplierRoutes(Server& s) {
  ruta(s, "GET /supplier/list", supplierList);
  ruta(s, "/supplier/list/data", supplierListData);
  ruta(s, "GET /supplier/add", supplierForm);
  ruta(s, "GET /supplier/edit/{id}", supplierForm);
  ruta(s, "POST /supplier/save", supplierSave);
  ruta(s, "POST /supplier/delete/{id}", supplierDelete);
  ruta(s, "GET /supplier/ledger", supplierLedgerList);
  ruta(s, "GET /supplier/ledger/{id}", supplierLedger);
  ruta(s, "GET /supplier/ledger/{id}/data", supplierLedgerData);
  ruta(s, "POST /supplier/previous-balance/{id}", supplierPreviousBalance);
  ruta(s, "GET /supplier/search", supplierSearch);
  ruta(s, "GET /supplier/dropdown", supplierDropdown);
  ruta(s, "POST /supplier/quick", supplierQuickCreate);
}

}  // namespace kovra::web

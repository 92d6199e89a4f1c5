// Supplier payables: the register of debts (manual, services and expenses,
// records of payments on purchases), the payment of a register row, the
// service debt, the payment of a purchase document and the to-pay panel.
//
// The invariants:
//   1. a payment never takes a debt below zero: the amount still due is
//      read inside the payment's own write transaction and an amount above
//      it by more than one cent is refused, so two payments of the same last
//      amount cannot both pass;
//   2. every payment and every service debt posts one voucher line whose
//      two sides carry the same amount, in the transaction that changes the
//      debt; a payment made from a bank's account also writes that bank's
//      book row there, so the book and the bank's ledger head agree.
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/banks/comandos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/fecha_documento.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

using banks::responderFallo;
constexpr std::string_view kDir = "supplier_payment";
constexpr std::string_view kDeudaNoEncontrada = "Cuenta por pagar no encontrada";

bool leerFormulario(http::Request& r, http::Response& w) {
  if (auto st = r.isMultipart() ? r.parseMultipartForm(32u << 20) : r.parseForm(); !st) {
    jsonErrorDe(w, st.error(), 400);
    return false;
  }
  return true;
}

std::string etiquetaOrigen(std::string_view origin) {
  if (origin == "servicio") return "Servicio";
  if (origin == "pago_compra") return "Pago";
  return "Compra";
}

// ---------------------------------------------------------------- page and register

void pagarList(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  banks::renderCuentas(s, r, w, "pagar_list.html",
                       PageData{{"Title", "Cuentas por Pagar"},
                                {"Module", "pagar"},
                                {"Suppliers", banks::listaProveedores(s, r)},
                                {"PuedePagar", hasPermission(s, r, kDir, "update")},
                                {"PuedeBorrar", hasPermission(s, r, kDir, "delete")},
                                {"PuedeAvisar", hasPermission(s, r, kDir, "create")}});
}

// The total is what the search keeps, as the filtered count.
void pagarListData(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  banks::responderRegistro(
      s, r, w, {"ap.reference", "ap.notes", "s.supplier_name", "ap.purchase_id"},
      {.tabla = "",
       .columnas = "ap.*, s.supplier_name",
       .desde = " FROM accounts_payable ap LEFT JOIN supplier_information s ON CAST(s.supplier_id AS CHAR) = "
                "ap.supplier_id",
       .where = {},
       .orden = "ap.created_at DESC, ap.id DESC",
       .filtro = {}},
      [](db::Executor&, const db::Row& row, nlohmann::json& data) {
        const std::string origin = row["origin"].isNull() ? "compra" : row["origin"].text();
        data.push_back({{"id", row["id"].integer()},
                        {"concept", row["concept"].text()},
                        {"origin", origin},
                        {"origin_label", etiquetaOrigen(origin)},
                        {"purchase_id", row["purchase_id"].text()},
                        {"supplier_name", row["supplier_name"].text()},
                        {"amount", round2(row["amount"].real())},
                        {"paid_amount", round2(row["paid_amount"].real())},
                        {"due_amount", round2(row["due_amount"].real())},
                        {"payment_method_id", row["payment_method_id"].integer()},
                        {"payment_date", row["payment_date"].text()},
                        {"reference", row["reference"].text()},
                        {"notes", row["notes"].text()},
                        {"created_by", row["created_by"].text()},
                        {"created_at", row["created_at"].text()}});
      });
}

// A debt typed by hand: no voucher (the purchase it may name posted its
// own), but a row of the payables register that payments draw on.
struct DeudaManual {
  std::int64_t supplierID = 0, methodID = 0;
  double monto = 0;  // to the cent
  std::string purchaseID, concepto, reference, notes;
};

// The one form reader of a debt typed by hand: supplier_id and amount
// (required), payment_method_id, concept (200 characters; blank: named
// after its purchase), purchase_id (50), reference (100), notes (2000).
Result<DeudaManual> leerDeudaManual(const http::Values& form) {
  DeudaManual d;
  d.supplierID = enteroDeTexto(form.get("supplier_id"));
  d.methodID = enteroDeTexto(form.get("payment_method_id"));
  d.monto = round2(banks::montoPlano(form.get("amount")));
  if (d.supplierID <= 0 || !(d.monto > 0)) return std::unexpected(validationError("missing fields"));
  d.purchaseID = form.get("purchase_id");
  d.reference = form.get("reference");
  d.notes = form.get("notes");
  d.concepto = trim(form.get("concept"));
  TRY_VOID(banks::textoValido("concept", d.concepto, 200));
  TRY_VOID(banks::textoValido("purchase_id", d.purchaseID, 50));
  TRY_VOID(banks::textoValido("reference", d.reference, 100));
  TRY_VOID(banks::textoValido("notes", d.notes, 2000));
  if (d.concepto.empty()) d.concepto = d.purchaseID.empty() ? "Cuenta por pagar" : "Compra #" + d.purchaseID;
  return d;
}

// 1. the form; 2. the right to create; 3. the one reader refuses what
// needs no book; 4. the command through the single writer; 5. its answer.
void pagarSave(Server& s, http::Request& r, http::Response& w) {
  // 1, 2
  if (!exigirPermiso(s, w, r, "create", {kDir})) return;
  if (!leerFormulario(r, w)) return;
  // 3
  if (auto d = leerDeudaManual(r.form()); !d) return responderFallo(w, d.error());
  // 4
  auto res = guardarPorComando(s, r, w, {"pagar.deuda_manual", "accounts_payable", "pagar", "create", "pagar.save"},
                               r.form());
  if (!res) return;
  // 5
  responderGuardado(w, *res);
}

// Only the register row goes (no voucher is reversed, no purchase touched:
// the page asks to review a paid or posted one first), through the single
// writer like every change of the register: 1. the id; 2. one that is not
// there answered at once unless the save names its key (its deletion may be
// the one applied before under it); 3. the command; 4. its answer.
void pagarDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "delete", {kDir})) return;
  // 1
  const std::string id = trim(r.pathValue("id"));
  if (id.empty()) return jsonError(w, "missing id", 400);
  if (!leerFormulario(r, w)) return;
  http::Values form = r.form();
  form.set("id", id);
  // 2
  if (!guardadoConClave(r, form)) {
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    auto hay = db->scalar("SELECT 1 FROM accounts_payable WHERE CAST(id AS CHAR) = ?", {id});
    if (!hay) return jsonErrorDe(w, hay.error());
    if (!*hay) return jsonError(w, kDeudaNoEncontrada, 404);
  }
  // 3
  auto res = guardarPorComando(s, r, w, {"pagar.eliminar_deuda", "accounts_payable", "pagar", "delete", "pagar.delete"},
                               form);
  if (!res) return;
  // 4
  responderGuardado(w, *res);
}

// The account a payment leaves from: the active method's account, else the
// cash role (the posting roles must be readable either way).
Result<std::int64_t> cuentaDeSalidaTx(db::Tx& tx, std::int64_t methodID) {
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  if (auto c = banks::cuentaDeMetodoTx(tx, methodID)) return *c;
  if (roles.CashCode <= 0) return fail("la cuenta de caja no está asignada en las cuentas predefinidas");
  return roles.CashCode;
}

// What a supplier payment posts: the "Payment" voucher line that settles
// the supplier's payable account from the account the money left, and the
// bank-book withdrawal when that account is a bank's.
struct PagoAProveedor {
  std::string referencia;   // the voucher's reference number
  std::string fecha;        // posting date
  std::string concepto;     // the voucher's narration
  std::string comentario;   // the ledger comment
  double monto = 0;
  std::string referenciaBanco, textoBanco, ahora;
};
// Answers the voucher line (its number names the voucher to approve).
Result<VoucherRow> asentarPagoTx(db::Tx& tx, const std::string& user,
                                 const CuentaProveedor& prov, std::int64_t salida, const PagoAProveedor& p) {
  auto vno = nextVoucherNoTx(tx, "Payment");
  if (!vno) return std::unexpected(vno.error());
  VoucherRow v;
  v.VNo = *vno;
  v.Vtype = "Payment";
  v.ReferenceNo = p.referencia;
  v.VDate = p.fecha;
  v.COAID = prov.HeadCode;
  v.RevCodde = salida;
  v.Narration = p.concepto;
  v.LedgerComment = p.comentario;
  v.Debit = p.monto;
  v.SubType = 4;
  if (prov.SubcodeOK) v.SubCode = prov.SubcodeID;
  if (auto st = insertarFilaVoucherTx(tx, user, v); !st) return std::unexpected(st.error());
  if (auto st = registrarMovimientoBancarioTx(tx, salida, "withdraw", p.fecha, p.monto, p.referenciaBanco,
                                              p.textoBanco, user, p.ahora);
      !st)
    return std::unexpected(st.error());
  return v;
}

// Payment of a register row, the page's door: 1. permission and form;
// 2. the one reader refuses what needs no book; 3. the command through the
// single writer (pagarCuentaPorPagarTx in its transaction); 4. its answer.
void pagarPay(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirPermiso(s, w, r, "update", {kDir})) return;
  if (!leerFormulario(r, w)) return;
  // 2
  if (auto d = leerDocumentoPagoCuenta(s, r.form()); !d) return responderFallo(w, d.error());
  // 3
  auto res = guardarPorComando(s, r, w, {"pagar.pago_cuenta", "accounts_payable", "pagar", "update", "pagar.pay"},
                               r.form());
  if (!res) return;
  // 4
  responderGuardado(w, *res);
}

void pagarStatement(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  const std::string id = trim(r.pathValue("supplier_id"));
  if (id.empty()) return jsonError(w, "missing supplier id", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string nombre;
  if (auto n = db->scalar("SELECT supplier_name FROM supplier_information WHERE CAST(supplier_id AS CHAR) = ?", {id});
      n && *n)
    nombre = (*n)->text();
  auto rows = db->query(
      "SELECT id, purchase_id, amount, paid_amount, due_amount, payment_date, reference, created_at "
      "FROM accounts_payable WHERE supplier_id = ? ORDER BY created_at DESC, id DESC",
      {id});
  if (!rows) return jsonErrorDe(w, rows.error());
  nlohmann::json items = nlohmann::json::array();
  for (const auto& row : *rows)
    items.push_back({{"id", row["id"].integer()},
                     {"purchase_id", row["purchase_id"].text()},
                     {"amount", round2(row["amount"].real())},
                     {"paid_amount", round2(row["paid_amount"].real())},
                     {"due_amount", round2(row["due_amount"].real())},
                     {"payment_date", row["payment_date"].text()},
                     {"reference", row["reference"].text()},
                     {"created_at", row["created_at"].text()}});
  // In bolívares, as the books hold them: the movements of the supplier's
  // payable account (what the company owes it: credits less debits), oldest
  // first with their running balance, whose last figure is the account's;
  // what its purchases still owe, each at its own rate; and its balance in
  // favour of the company (returns beyond what their purchase owed).
  nlohmann::json movimientos = nlohmann::json::array();
  std::int64_t saldoCent = 0;
  if (auto cuenta = db->scalar("SELECT MIN(HeadCode) FROM acc_coa WHERE supplier_id = ?", {id});
      cuenta && *cuenta && !(*cuenta)->isNull()) {
    auto filas = db->query(
        "SELECT CAST(VDate AS CHAR) AS fecha, VNo, IFNULL(referenceNo, '') AS ref, IFNULL(Narration, '') AS narr, "
        "COALESCE(Debit, 0) AS debe, COALESCE(Credit, 0) AS haber FROM acc_transaction WHERE COAID = ? "
        "ORDER BY VDate, ID",
        {(*cuenta)->text()});
    if (!filas) return jsonErrorDe(w, filas.error());
    for (const auto& f : *filas) {
      const std::int64_t d = std::llround(f["debe"].real() * 100), h = std::llround(f["haber"].real() * 100);
      saldoCent += h - d;
      movimientos.push_back({{"date", f["fecha"].text().substr(0, 10)},
                             {"voucher", f["VNo"].text()},
                             {"reference", f["ref"].text()},
                             {"detail", f["narr"].text()},
                             {"debit", static_cast<double>(d) / 100},
                             {"credit", static_cast<double>(h) / 100},
                             {"balance", static_cast<double>(saldoCent) / 100}});
    }
  }
  double debeBs = 0, favor = 0;
  if (auto d = db->scalar("SELECT COALESCE(SUM(bolivares(due_amount, currency_code, exchange_rate)), 0) FROM "
                          "product_purchase WHERE CAST(supplier_id AS CHAR) = ?",
                          {id});
      d && *d)
    debeBs = round2((*d)->real());
  if (auto f = db->scalar("SELECT COALESCE(SUM(monto_bs), 0) FROM saldo_favor_proveedor WHERE CAST(supplier_id AS "
                          "CHAR) = ?",
                          {id});
      f && *f)
    favor = round2((*f)->real());
  writeJSON(w, nlohmann::json{{"supplier_id", id},
                              {"supplier_name", nombre},
                              {"items", items},
                              {"movements", movimientos},
                              {"summary",
                               {{"purchases_due_bs", dosDecimales(debeBs)},
                                {"ledger_balance", dosDecimales(static_cast<double>(saldoCent) / 100)},
                                {"saldo_a_favor", dosDecimales(favor)}}}});
}

// ---------------------------------------------------------------- services and purchases

// Service debt, the page's door: 1. permission and form; 2. the one reader
// refuses what needs no book; 3. the command through the single writer
// (registrarDeudaServicioTx in its transaction, with its audit entry); 4. its
// answer.
void pagarServicioSave(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirPermiso(s, w, r, "create", {kDir})) return;
  if (!leerFormulario(r, w)) return;
  // 2
  if (auto d = leerDocumentoDeudaServicio(r.form()); !d) return responderFallo(w, d.error());
  // 3
  auto res = guardarPorComando(s, r, w, {"pagar.deuda_servicio", "accounts_payable", "pagar", "create", "pagar.servicio"},
                               r.form());
  if (!res) return;
  // 4
  responderGuardado(w, *res);
}

// Purchase payment, the page's door: 1. permission and form; 2. the one
// reader refuses what needs no book; 3. the command through the single
// writer (pagarCompraTx in its transaction, with its audit entry); 4. its
// answer.
void pagarCompraPay(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (!exigirPermiso(s, w, r, "update", {kDir})) return;
  if (!leerFormulario(r, w)) return;
  // 2
  if (auto d = leerDocumentoPagoCompra(r.form()); !d) return responderFallo(w, d.error());
  // 3
  auto res = guardarPorComando(s, r, w, {"pagar.pago_compra", "product_purchase", "pagar", "update", "pagar.compra"},
                               r.form());
  if (!res) return;
  // 4
  responderGuardado(w, *res);
}

std::string etiquetaClase(std::string_view kind) {
  if (kind == "orden") return "Orden de compra";
  if (kind == "nota_entrega") return "Nota de entrega";
  if (kind == "sin_documento") return "Sin documento";
  return "Factura";
}

void pagarPorPagar(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 1. Purchases with a balance.
  auto docs = db->query(
      "SELECT p.purchase_id, CAST(p.purchase_date AS CHAR) AS fecha, p.supplier_id, s.supplier_name, p.chalan_no, "
      "p.control_no, p.document_kind, p.grand_total_amount, p.paid_amount, p.due_amount, COALESCE(p.currency_code, "
      "'VES') AS moneda, bolivares(p.due_amount, p.currency_code, p.exchange_rate) AS debe_bs FROM product_purchase p "
      "LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id WHERE p.due_amount > 0 "
      "ORDER BY p.purchase_date, p.id LIMIT 500");
  if (!docs) return jsonErrorDe(w, docs.error());
  nlohmann::json documentos = nlohmann::json::array();
  // What each document still owes, in its currency and in bolívares at its
  // own rate (what its supplier's account holds for it); the totals are in
  // bolívares.
  double totalDocs = 0;
  for (const auto& row : *docs) {
    if (row["purchase_id"].isNull()) continue;
    const std::string kind = CompraKind(row["document_kind"].isNull() ? "factura" : row["document_kind"].text());
    totalDocs += row["debe_bs"].real();
    documentos.push_back({{"purchase_id", row["purchase_id"].integer()},
                          {"date", row["fecha"].text()},
                          {"supplier", row["supplier_name"].text()},
                          {"chalan_no", row["chalan_no"].text()},
                          {"control_no", row["control_no"].text()},
                          {"document_kind", kind},
                          {"kind_label", etiquetaClase(kind)},
                          {"total", dosDecimales(row["grand_total_amount"].real())},
                          {"paid", dosDecimales(row["paid_amount"].real())},
                          {"due", dosDecimales(row["due_amount"].real())},
                          {"currency", esMonedaLocal(row["moneda"].text()) ? "VES" : row["moneda"].text()},
                          {"due_bs", dosDecimales(row["debe_bs"].real())},
                          {"supplier_id", row["supplier_id"].integer()}});
  }
  // 2. Services with a balance.
  auto serv = db->query(
      "SELECT ap.id, ap.concept, s.supplier_name, ap.reference, CAST(ap.created_at AS CHAR) AS fecha, ap.amount, "
      "ap.paid_amount, ap.due_amount FROM accounts_payable ap "
      "LEFT JOIN supplier_information s ON CAST(s.supplier_id AS CHAR) = ap.supplier_id "
      "WHERE ap.due_amount > 0 AND ap.origin = 'servicio' ORDER BY ap.id DESC LIMIT 500");
  if (!serv) return jsonErrorDe(w, serv.error());
  nlohmann::json servicios = nlohmann::json::array();
  double totalServ = 0;
  for (const auto& row : *serv) {
    totalServ += row["due_amount"].real();
    servicios.push_back({{"id", row["id"].integer()},
                         {"concept", row["concept"].text()},
                         {"supplier", row["supplier_name"].text()},
                         {"reference", row["reference"].text()},
                         {"date", row["fecha"].text()},
                         {"amount", dosDecimales(row["amount"].real())},
                         {"paid", dosDecimales(row["paid_amount"].real())},
                         {"due", dosDecimales(row["due_amount"].real())}});
  }
  // The suppliers' balances in favour of the company (returns beyond what
  // their purchases owed), in bolívares: what the asset account holds.
  auto favores = db->query(
      "SELECT f.supplier_id, IFNULL(s.supplier_name, '') AS supplier_name, SUM(f.monto_bs) AS favor "
      "FROM saldo_favor_proveedor f LEFT JOIN supplier_information s ON s.supplier_id = f.supplier_id "
      "GROUP BY f.supplier_id, s.supplier_name HAVING ROUND(SUM(f.monto_bs), 2) <> 0 ORDER BY s.supplier_name");
  if (!favores) return jsonErrorDe(w, favores.error());
  nlohmann::json aFavor = nlohmann::json::array();
  double totalFavor = 0;
  for (const auto& row : *favores) {
    totalFavor += row["favor"].real();
    aFavor.push_back({{"supplier_id", row["supplier_id"].integer()},
                      {"supplier", row["supplier_name"].text()},
                      {"favor_bs", dosDecimales(round2(row["favor"].real()))}});
  }
  // 4. Payables entered by hand, services apart.
  std::int64_t manuales = 0;
  if (auto n = db->scalar("SELECT COUNT(*) FROM accounts_payable WHERE due_amount > 0 AND "
                          "COALESCE(origin, 'compra') <> 'servicio'");
      n && *n)
    manuales = (*n)->integer();
  // 3, 5
  writeJSON(w, nlohmann::json{
                   {"documentos", documentos},
                   {"servicios", servicios},
                   {"total_documentos", dosDecimales(totalDocs)},
                   {"total_servicios", dosDecimales(totalServ)},
                   {"total_por_pagar", dosDecimales(totalDocs + totalServ)},
                   {"registros_manuales", manuales},
                   {"saldos_a_favor", aFavor},
                   {"total_a_favor", dosDecimales(round2(totalFavor))},
                   {"nota", "El total por pagar son los documentos de compra con saldo más los servicios y gastos "
                            "registrados. Las cuentas por pagar anotadas a mano sobre una compra no se suman aquí: son "
                            "la misma deuda, ya contada en su documento."}});
}

}  // namespace

Result<DocumentoPagoCompra> leerDocumentoPagoCompra(const http::Values& form) {
  DocumentoPagoCompra d;
  d.purchaseID = enteroDeTexto(trim(form.get("purchase_id")));
  d.paymentMethodID = enteroDeTexto(trim(form.get("payment_method_id")));
  d.monto = round2(banks::montoDe(form.get("amount")));
  d.reference = trim(form.get("reference"));
  d.notes = trim(form.get("notes"));
  d.moneda = trim(form.get("currency_code"));
  d.desdeSaldoFavor = trim(form.get("usar_saldo_favor")) == "1";
  if (d.purchaseID < 1 || !(d.monto > 0) || !(d.monto < 1e12))
    return std::unexpected(validationError("Indique la compra y un monto mayor que cero."));
  TRY_VOID(banks::textoValido("reference", d.reference, 100));
  TRY_VOID(banks::textoValido("notes", d.notes, 2000));
  TRY_VOID(banks::textoValido("currency_code", d.moneda, 5));
  for (char c : d.moneda)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return std::unexpected(validationError("La moneda del pago no es válida: use un código como VES o USD."));
  const std::string fecha = trim(form.get("payment_date")).empty() ? form.get("date") : form.get("payment_date");
  ASSIGN_OR_RETURN(d.fecha, banks::fechaValida("pago", fecha));
  return d;
}

Result<PagoRegistrado> pagarCompraTx(Server& s, db::Tx& tx, const DocumentoPagoCompra& d, const EmisionCobro& e) {
  auto rechazo = [](std::string m, int st = 400) { return std::unexpected(validationError(std::move(m), st)); };
  const std::string user = e.usuario.empty() ? "1" : e.usuario;
  const std::string fecha = !d.fecha.empty() ? d.fecha : (!e.hoy.empty() ? e.hoy : today(s));
  // 1. the purchase and what it still owes, read in the transaction
  ASSIGN_OR_RETURN(auto fila, tx.queryRow("SELECT supplier_id, paid_amount, due_amount, COALESCE(currency_code, 'VES') "
                                          "AS currency_code, COALESCE(exchange_rate, 0) AS exchange_rate, CAST(purchase_date AS "
                                          "CHAR) AS fecha FROM product_purchase WHERE purchase_id = ?",
                                          {d.purchaseID}));
  if (!fila) return std::unexpected(Error("La compra no existe", ErrorKind::Validation, 404));
  const std::int64_t supplierID = (*fila)["supplier_id"].integer();
  const std::string monedaCompra = esMonedaLocal((*fila)["currency_code"].text())
                                       ? std::string("VES")
                                       : upperAscii(trimView((*fila)["currency_code"].text()));
  const double tasaCompra = (*fila)["exchange_rate"].real();
  // Money paid before the purchase existed settles nothing.
  if (const std::string fechaCompra = (*fila)["fecha"].text().substr(0, 10);
      !fechaCompra.empty() && fecha < fechaCompra)
    return std::unexpected(
        banks::fechaAnteriorAlDocumento("pago", fmt::format("la compra #{}", d.purchaseID), fechaCompra, fecha));
  std::string moneda = trim(d.moneda).empty() ? monedaCompra
                                              : (esMonedaLocal(d.moneda) ? std::string("VES") : upperAscii(trimView(d.moneda)));
  PagoRegistrado out;
  out.moneda = moneda;
  out.debeAntes = round2((*fila)["due_amount"].real());
  // 2. the amount in the purchase's currency; the rate of the payment's day
  // for what is in a foreign currency
  const std::string extranjera = moneda != "VES" ? moneda : monedaCompra;
  double tasaDia = 0;
  if (extranjera != "VES") {
    if (auto t = ObtenerTasaHoy(s, tx, fecha, extranjera); t && t->tasa > 0) tasaDia = t->tasa;
    if (!(tasaDia > 0))
      return rechazo(fmt::format("No hay tasa de cambio del día {} ni de ningún día anterior: registre la tasa antes "
                                 "de pagar en {}",
                                 fechaVe(fecha), extranjera),
                     409);
  }
  if (moneda != "VES" && monedaCompra != "VES" && moneda != monedaCompra)
    return rechazo(fmt::format("La compra #{} está en {}: registre su pago en esa moneda o en bolívares.", d.purchaseID,
                               monedaCompra),
                   409);
  double pagado = d.monto;
  double enCompra = pagado;
  double debeEnPago = out.debeAntes;  // the due in the payment's currency, unrounded
  if (moneda != monedaCompra) {
    enCompra = moneda == "VES" ? round2(pagado / tasaDia) : round2(pagado * tasaDia);
    debeEnPago = moneda == "VES" ? out.debeAntes * tasaDia : out.debeAntes / tasaDia;
  }
  // 3. at most what it owes (one cent of tolerance); in another currency,
  // what settles the due within half a unit of the paying currency settles
  // it, the rest being exchange difference (4)
  const bool liquida = moneda != monedaCompra && banks::liquidaEnMonedaDelPago(pagado, debeEnPago);
  const auto aplicable = liquida && out.debeAntes > 0 ? std::optional<double>(out.debeAntes)
                                                      : banks::montoAplicable(enCompra, out.debeAntes);
  if (!aplicable) {
    if (moneda == monedaCompra)
      return rechazo(fmt::format("A la compra #{} solo le quedan {} por pagar; no se puede pagar {}.", d.purchaseID,
                                 dineroVe(out.debeAntes, monedaCompra), dineroVe(pagado, moneda)));
    return rechazo(fmt::format("A la compra #{} solo le quedan {} por pagar; {} son {} a la tasa del día.", d.purchaseID,
                               dineroVe(out.debeAntes, monedaCompra), dineroVe(pagado, moneda),
                               dineroVe(enCompra, monedaCompra)));
  }
  out.aplicado = *aplicable;
  if (moneda == monedaCompra) pagado = out.aplicado;
  out.nuevoPagado = round2((*fila)["paid_amount"].real() + out.aplicado);
  out.nuevoDebe = std::max(0.0, round2(out.debeAntes - out.aplicado));
  // 4. in bolívares: the payable falls by what the purchase's due stood for
  // at its own rate; the money leaves at the rate of the day.
  const double proveedores =
      round2(bolivaresDe(out.debeAntes, monedaCompra, tasaCompra) - bolivaresDe(out.nuevoDebe, monedaCompra, tasaCompra));
  out.banco = moneda == "VES" ? pagado : round2(pagado * tasaDia);
  out.diferencia = round2(proveedores - out.banco);
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  if (out.diferencia != 0 && (out.diferencia > 0 ? roles.ExchangeGainCode : roles.ExchangeLossCode) <= 0)
    return rechazo(
        "El pago deja un diferencial cambiario y no hay cuenta de ganancia o pérdida cambiaria asignada. Revise "
        "Configuración → Cuentas por defecto.",
        409);
  // From the supplier's balance in favour the payment takes that asset off
  // instead of money: in bolívares, as far as the balance goes.
  std::int64_t salida = 0;
  if (d.desdeSaldoFavor) {
    if (moneda != "VES") return rechazo("Un pago desde el saldo a favor del proveedor se registra en bolívares.");
    if (roles.SupplierFavorCode <= 0)
      return rechazo("No hay cuenta de saldos a favor con proveedores asignada. Revise Configuración → Cuentas por "
                     "defecto.",
                     409);
    ASSIGN_OR_RETURN(auto favor, tx.scalar("SELECT COALESCE(SUM(monto_bs), 0) FROM saldo_favor_proveedor WHERE "
                                           "supplier_id = ?",
                                           {supplierID}));
    const double disponible = favor ? round2((*favor).real()) : 0;
    if (out.banco > disponible + 0.005)
      return rechazo(fmt::format("El saldo a favor del proveedor es de {}: no alcanza para pagar {}.",
                                 dineroVe(disponible, "VES"), dineroVe(out.banco, "VES")));
    salida = roles.SupplierFavorCode;
  } else {
    ASSIGN_OR_RETURN(salida, cuentaDeSalidaTx(tx, d.paymentMethodID));
  }
  TRY_VOID(tx.exec("UPDATE product_purchase SET paid_amount = ?, due_amount = ? WHERE purchase_id = ?",
                   {out.nuevoPagado, out.nuevoDebe, d.purchaseID}));
  ASSIGN_OR_RETURN(CuentaProveedor prov, cuentaProveedorTx(s, tx, supplierID, user));
  // 5. the register row; 6. the voucher
  ASSIGN_OR_RETURN(out.voucher, nextVoucherNoTx(tx, "Payment"));
  const std::string ahora = now(s);
  const std::string concepto = fmt::format("Pago de compra #{}", d.purchaseID);
  TRY_VOID(tx.exec(
      "INSERT INTO accounts_payable (supplier_id, purchase_id, concept, origin, amount, paid_amount, due_amount, "
      "payment_method_id, payment_date, reference, notes, created_by, created_at, currency_code, exchange_rate, "
      "applied_amount, bank_bs, payable_bs, exchange_diff, voucher_no) "
      "VALUES (?,?,?,'pago_compra',?,?,0,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {std::to_string(supplierID), std::to_string(d.purchaseID), concepto, pagado, pagado, d.paymentMethodID, fecha,
       d.reference, d.notes, user, ahora, moneda, tasaDia > 0 ? tasaDia : 1.0, out.aplicado, out.banco, proveedores,
       out.diferencia, out.voucher}));
  auto linea = [&](std::int64_t debe, std::int64_t haber, double monto, std::string comentario) -> Status {
    if (!(monto > 0)) return {};
    VoucherRow v;
    v.VNo = out.voucher;
    v.Vtype = "Payment";
    v.ReferenceNo = std::to_string(d.purchaseID);
    v.VDate = fecha;
    v.COAID = debe;
    v.RevCodde = haber;
    v.Narration = concepto;
    v.LedgerComment = std::move(comentario);
    v.Debit = monto;
    v.SubType = 4;
    if (prov.SubcodeOK) v.SubCode = prov.SubcodeID;
    return insertarFilaVoucherTx(tx, user, v);
  };
  TRY_VOID(linea(prov.HeadCode, salida, std::min(proveedores, out.banco), d.reference));
  if (out.diferencia > 0) TRY_VOID(linea(prov.HeadCode, roles.ExchangeGainCode, out.diferencia, "Diferencial cambiario"));
  if (out.diferencia < 0) TRY_VOID(linea(roles.ExchangeLossCode, salida, -out.diferencia, "Diferencial cambiario"));
  if (d.desdeSaldoFavor)
    TRY_VOID(tx.exec("INSERT INTO saldo_favor_proveedor (supplier_id, fecha, monto_bs, origen, documento, VNo, "
                     "created_at) VALUES (?, ?, ?, 'pago', ?, ?, ?)",
                     {supplierID, fecha, -out.banco, concepto, out.voucher, ahora}));
  else
    TRY_VOID(registrarMovimientoBancarioTx(tx, salida, "withdraw", fecha, out.banco, d.reference, concepto, user, ahora));
  // 7. the approval in the same transaction
  const banks::FinDelAsiento fin = banks::aprobarSiCorresponde(tx, e.aprobar, out.voucher, user);
  out.aprobado = fin.aprobada;
  out.errorAprobacion = fin.error;
  return out;
}

Result<DocumentoDeudaServicio> leerDocumentoDeudaServicio(const http::Values& form) {
  const auto rechazo = [](std::string m) { return std::unexpected(validationError(std::move(m))); };
  DocumentoDeudaServicio d;
  d.supplierID = enteroDeTexto(form.get("supplier_id"));
  d.concepto = trim(form.get("concept"));
  d.monto = round2(banks::montoDe(form.get("amount")));
  d.reference = trim(form.get("reference"));
  d.notes = trim(form.get("notes"));
  if (d.supplierID < 1)
    return rechazo(
        "Indique a qué proveedor se le debe el servicio. El agua, la luz, el teléfono y el arriendo los presta alguien: "
        "sin esa contraparte la deuda no tiene cuenta a la que acreditarse.");
  if (d.concepto.empty())
    return rechazo(
        "Describa el servicio («Electricidad marzo», «Arriendo local 2», «Internet»): es el texto con el que se verá "
        "en Cuentas por Pagar.");
  if (!(d.monto > 0)) return rechazo("El monto de la deuda tiene que ser mayor que cero.");
  TRY_VOID(banks::textoValido("concept", d.concepto, 200));
  TRY_VOID(banks::textoValido("reference", d.reference, 100));
  TRY_VOID(banks::textoValido("notes", d.notes, 2000));
  ASSIGN_OR_RETURN(d.fecha, banks::fechaValida("la deuda", form.get("date")));
  return d;
}

// 1. the posting roles (a service received is an expense: its debt debits
// the service-expense role, never an income account); 2. the supplier's
// payable account; 3. the register row; 4. the "JV" voucher line (service
// account debited, supplier credited); 5. the approval when `aprobar`.
Result<DeudaServicioRegistrada> registrarDeudaServicioTx(Server& s, db::Tx& tx, const DocumentoDeudaServicio& d,
                                                        std::string_view usuario, bool aprobar) {
  const std::string user = usuario.empty() ? std::string("1") : std::string(usuario);
  // 1
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  if (roles.ServiceExpenseCode <= 0)
    return std::unexpected(validationError(
        "La deuda de servicio no tiene cuenta de gasto: asígnela en Configuración → Cuentas por defecto (papel «Gasto "
        "por servicios recibidos»)."));
  // 2
  ASSIGN_OR_RETURN(CuentaProveedor prov, cuentaProveedorTx(s, tx, d.supplierID, user));
  // 3
  const std::string ahora = now(s);
  auto ins = tx.exec(
      "INSERT INTO accounts_payable (supplier_id, purchase_id, concept, origin, amount, paid_amount, due_amount, "
      "payment_method_id, payment_date, reference, notes, created_by, created_at) "
      "VALUES (?,NULL,?,'servicio',?,0,?,0,NULL,?,?,?,?)",
      {std::to_string(d.supplierID), d.concepto, d.monto, d.monto, d.reference, d.notes, user, ahora});
  if (!ins) return std::unexpected(ins.error().withText("No se pudo registrar la deuda: " + ins.error().message()));
  DeudaServicioRegistrada out;
  out.id = ins->lastInsertId;
  // 4
  VoucherRow v;
  ASSIGN_OR_RETURN(v.VNo, nextVoucherNoTx(tx, "JV"));
  v.Vtype = "JV";
  v.ReferenceNo = fmt::format("SERV-{}", out.id);
  v.VDate = d.fecha.empty() ? today(s) : d.fecha;
  v.COAID = roles.ServiceExpenseCode;
  v.RevCodde = prov.HeadCode;
  v.Narration = "Servicio: " + d.concepto;
  v.LedgerComment = d.reference;
  v.Debit = d.monto;
  v.SubType = 4;
  if (prov.SubcodeOK) v.SubCode = prov.SubcodeID;
  TRY_VOID(insertarFilaVoucherTx(tx, user, v));
  out.voucher = v.VNo;
  // 5
  const banks::FinDelAsiento fin = banks::aprobarSiCorresponde(tx, aprobar, v.VNo, user);
  out.aprobado = fin.aprobada;
  out.errorAprobacion = fin.error;
  return out;
}

Result<DocumentoPagoCuenta> leerDocumentoPagoCuenta(Server& s, const http::Values& form) {
  DocumentoPagoCuenta d;
  d.id = enteroDeTexto(form.get("id"));
  d.paymentMethodID = enteroDeTexto(form.get("payment_method_id"));
  d.monto = round2(banks::montoPlano(form.get("amount")));
  if (d.id <= 0 || !(d.monto > 0)) return std::unexpected(validationError("missing fields"));
  d.reference = form.get("reference");
  d.notes = form.get("notes");
  TRY_VOID(banks::textoValido("reference", d.reference, 100));
  TRY_VOID(banks::textoValido("notes", d.notes, 2000));
  // The posting date as the ledger stores it (a date that is not one is
  // refused by the voucher line).
  d.fecha = fechaDelFormulario(s, form);
  if (auto f = fechaContable(d.fecha)) d.fecha = *f;
  return d;
}

// 1. the row and what it still owes, read in the transaction; 2. the amount
// against it; 3. the row's amounts; 4. the account paid from; 5. the
// supplier's payable account; 6. the "Payment" voucher line and the
// bank-book row when paid from a bank; 7. the approval, whatever the
// company's setting.
Result<PagoRegistrado> pagarCuentaPorPagarTx(Server& s, db::Tx& tx, const DocumentoPagoCuenta& d,
                                            std::string_view usuario) {
  const std::string user = usuario.empty() ? std::string("system") : std::string(usuario);
  // 1
  ASSIGN_OR_RETURN(auto fila, tx.queryRow("SELECT supplier_id, due_amount FROM accounts_payable WHERE id = ?", {d.id}));
  if (!fila) return std::unexpected(validationError("La cuenta por pagar no existe", 404));
  const std::int64_t supplierID = enteroDeTexto((*fila)["supplier_id"].text());
  PagoRegistrado out;
  out.debeAntes = round2((*fila)["due_amount"].real());
  // 2
  const auto aplicable = banks::montoAplicable(d.monto, out.debeAntes);
  if (!aplicable)
    return std::unexpected(validationError(fmt::format(
        "A la cuenta por pagar #{} solo le quedan {} por pagar; no se puede pagar {}.", d.id, montoVe(out.debeAntes),
        montoVe(d.monto))));
  // 3 A payment of the last cent's tolerance settles the debt at 0, and
  // what is paid and posted is what was owed.
  out.aplicado = *aplicable;
  out.nuevoDebe = std::max(0.0, round2(out.debeAntes - out.aplicado));
  TRY_VOID(tx.exec(
      "UPDATE accounts_payable SET paid_amount = ROUND(paid_amount + ?, 2), due_amount = ?, payment_method_id = ?, "
      "reference = ?, notes = ?, payment_date = ? WHERE id = ?",
      {out.aplicado, out.nuevoDebe, d.paymentMethodID, d.reference, d.notes, now(s), d.id}));
  // 4
  ASSIGN_OR_RETURN(const std::int64_t salida, cuentaDeSalidaTx(tx, d.paymentMethodID));
  // 5
  ASSIGN_OR_RETURN(CuentaProveedor prov, cuentaProveedorTx(s, tx, supplierID, user));
  // 6
  ASSIGN_OR_RETURN(VoucherRow v, asentarPagoTx(tx, user, prov, salida,
                                               {std::to_string(d.id), d.fecha, "Pago a proveedor", d.notes,
                                                out.aplicado, d.reference,
                                                fmt::format("Pago a proveedor (cuenta por pagar #{})", d.id), now(s)}));
  out.voucher = v.VNo;
  out.banco = out.aplicado;
  // 7
  const banks::FinDelAsiento fin = banks::aprobarSiCorresponde(tx, true, v.VNo, user);
  out.aprobado = fin.aprobada;
  out.errorAprobacion = fin.error;
  return out;
}

// ---------------------------------------------------------------- the payments' commands

namespace {

// "pagar.pago_cuenta": the register row's payment of a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarPagoCuenta(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "del pago"));
  ASSIGN_OR_RETURN(DocumentoPagoCuenta d, leerDocumentoPagoCuenta(s, p.Form));
  auto hecho = pagarCuentaPorPagarTx(s, tx, d, p.UserID);
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  const std::string msg = banks::mensajeDeAsiento({true, hecho->aprobado, hecho->errorAprobacion}, hecho->voucher,
                                                  "Pago registrado", "Pago registrado y asentado");
  return orchestrator::SalidaEjecutor{
      d.id, mustJSON(nlohmann::json{{"status", 1}, {"paid", true}, {"voucher", hecho->voucher}, {"msg", msg}})};
}

// "pagar.deuda_manual": the register row of a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarDeudaManual(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la cuenta por pagar"));
  ASSIGN_OR_RETURN(DeudaManual d, leerDeudaManual(p.Form));
  const std::string user = p.UserID.empty() ? "system" : p.UserID;
  const std::string ahora = now(s);
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO accounts_payable (supplier_id, purchase_id, concept, origin, amount, "
                                     "paid_amount, due_amount, payment_method_id, payment_date, reference, notes, "
                                     "created_by, created_at) VALUES (?,?,?,'compra',?,0,?,?,?,?,?,?,?)",
                                     {std::to_string(d.supplierID), d.purchaseID, d.concepto, d.monto, d.monto,
                                      d.methodID, ahora, d.reference, d.notes, user, ahora}));
  return orchestrator::SalidaEjecutor{
      ins.lastInsertId,
      mustJSON(nlohmann::json{{"status", 1}, {"saved", true}, {"msg", "Cuenta por pagar registrada"}})};
}

// "pagar.eliminar_deuda": the register row named by a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarEliminarDeuda(const orchestrator::Entrada& e, db::Tx& tx) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la cuenta por pagar"));
  const std::string id = trim(p.Form.get("id"));
  ASSIGN_OR_RETURN(auto d, tx.exec("DELETE FROM accounts_payable WHERE CAST(id AS CHAR) = ?", {id}));
  if (d.rowsAffected == 0) return std::unexpected(validationError(std::string(kDeudaNoEncontrada), 404));
  return orchestrator::SalidaEjecutor{
      enteroDeTexto(id), mustJSON(nlohmann::json{{"status", 1}, {"deleted", true}, {"msg", "Eliminado"}})};
}

// "pagar.deuda_servicio": the service debt of a packed form, with its audit
// entry.
Result<orchestrator::SalidaEjecutor> ejecutarDeudaServicio(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la deuda de servicio"));
  ASSIGN_OR_RETURN(DocumentoDeudaServicio d, leerDocumentoDeudaServicio(p.Form));
  const std::string user = p.UserID.empty() ? "1" : p.UserID;
  const bool aprobar = apruebaAlGuardar(s, p);
  auto hecho = registrarDeudaServicioTx(s, tx, d, user, aprobar);
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  const std::string msg = banks::mensajeDeAsiento({aprobar, hecho->aprobado, hecho->errorAprobacion}, hecho->voucher,
                                                  "Deuda registrada", "Deuda registrada y asentada",
                                                  " (la aprobación automática está desactivada)");
  auditarEnTx(s, tx, user, p.IP, "create", "Cuentas por pagar", "accounts_payable", std::to_string(hecho->id), {},
              nlohmann::json{{"supplier_id", d.supplierID}, {"concept", d.concepto}, {"amount", d.monto},
                             {"voucher", hecho->voucher}});
  return orchestrator::SalidaEjecutor{
      hecho->id, mustJSON(nlohmann::json{
                     {"status", 1}, {"saved", true}, {"id", hecho->id}, {"voucher", hecho->voucher}, {"msg", msg}})};
}

// "pagar.pago_compra": the purchase's payment of a packed form, with its
// audit entry.
Result<orchestrator::SalidaEjecutor> ejecutarPagoCompra(Server& s, db::Tx& tx, const orchestrator::Entrada& en) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(en.Parametros, "del pago"));
  ASSIGN_OR_RETURN(DocumentoPagoCompra d, leerDocumentoPagoCompra(p.Form));
  EmisionCobro e;
  e.usuario = p.UserID.empty() ? "1" : p.UserID;
  e.hoy = today(s);
  e.aprobar = apruebaAlGuardar(s, p);
  auto hecho = pagarCompraTx(s, tx, d, e);
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  const std::string msg = banks::mensajeDeAsiento({e.aprobar, hecho->aprobado, hecho->errorAprobacion}, hecho->voucher,
                                                  "Pago registrado", "Pago registrado y asentado");
  auditarEnTx(s, tx, e.usuario, p.IP, "update", "Cuentas por pagar", "product_purchase", std::to_string(d.purchaseID),
              nlohmann::json{{"due_before", hecho->debeAntes}},
              nlohmann::json{{"amount", hecho->aplicado}, {"due_after", hecho->nuevoDebe}, {"voucher", hecho->voucher}});
  return orchestrator::SalidaEjecutor{d.purchaseID, mustJSON(nlohmann::json{{"status", 1},
                                                                             {"paid", true},
                                                                             {"voucher", hecho->voucher},
                                                                             {"msg", msg},
                                                                             {"paid_amount", dosDecimales(hecho->nuevoPagado)},
                                                                             {"due_amount", dosDecimales(hecho->nuevoDebe)}})};
}

}  // namespace

void registerPagarCommands(Server& s) {
  comandoConSalida(s, "pagar.eliminar_deuda", [](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarEliminarDeuda(e, tx);
  });
  comandoConSalida(s, "pagar.deuda_manual", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarDeudaManual(s, tx, e);
  });
  comandoConSalida(s, "pagar.deuda_servicio",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarDeudaServicio(s, tx, e);
                   });
  comandoConSalida(s, "pagar.pago_cuenta", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarPagoCuenta(s, tx, e);
  });
  comandoConSalida(s, "pagar.pago_compra", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarPagoCompra(s, tx, e);
  });
}

void registerPagarRoutes(Server& s) {
  ruta(s, "GET /pagar/list", pagarList);
  ruta(s, "/pagar/list/data", pagarListData);
  rutaDeComando(s, "POST /pagar/save", pagarSave);
  ruta(s, "POST /pagar/delete/{id}", pagarDelete);
  rutaDeComando(s, "POST /pagar/pay", pagarPay);
  ruta(s, "GET /pagar/statement/{supplier_id}", pagarStatement);
  rutaDeComando(s, "POST /pagar/servicio/save", pagarServicioSave);
  rutaDeComando(s, "POST /pagar/compra/pay", pagarCompraPay);
  ruta(s, "GET /pagar/por-pagar", pagarPorPagar);
}

}  // namespace kovra::web

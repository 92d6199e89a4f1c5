// Receivables: the collections list, the single-invoice collection written
// in a transaction of its own, the deletion of a collection, the customer
// statement and the receivables page.
//
// The single-invoice collection keeps the same books as the orchestrated
// one: an invoice it names must be the customer's and must still owe the
// amount (one cent of tolerance), both read in its transaction; its voucher
// line, its bank-book row and (when the company approves at once) the
// approval commit with it.
//
// Phases of the customer statement (carteraStatement; the bodies reuse the
// numbers):
//   1 the customer, required          5 the collections
//   2 the customer's data             6 the movements of its sub-account
//   3 the invoices and their ageing   7 the balance and the answer
//   4 the credit and debit notes
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/banks/cobros.h"
#include "interfaces/web/banks/comandos.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/banks/estado_cuenta.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

constexpr std::string_view kDir = "customer_ledger";

void carteraList(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  banks::renderCuentas(s, r, w, "cartera_list.html",
                       PageData{{"Title", "Cuentas por Cobrar"},
                                {"Module", "cartera"},
                                {"Customers", banks::listaClientes(s, r)},
                                {"PuedeCobrar", hasPermission(s, r, kDir, "create")},
                                {"PuedeBorrar", hasPermission(s, r, kDir, "delete")},
                                {"PuedeClientes", hasPermission(s, r, "add_customer", "create")},
                                {"PuedeAvisar", hasPermission(s, r, kDir, "create")}});
}

void carteraListData(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  banks::responderRegistro(
      s, r, w, {"d.reference", "d.notes", "c.customer_name", "CAST(d.invoice_id AS CHAR)"},
      {.tabla = "debt_collection",
       .columnas = "d.*, c.customer_name, m.name AS metodo",
       .desde = " FROM debt_collection d LEFT JOIN customer_information c ON c.customer_id = d.customer_id LEFT JOIN "
                "payment_method m ON m.id = d.payment_method_id",
       .where = {},
       .orden = "d.id DESC",
       .filtro = {}},
      [](db::Executor&, const db::Row& row, nlohmann::json& data) {
        if (row["id"].isNull() || row["customer_id"].isNull() || row["amount"].isNull()) return;
        data.push_back({{"id", row["id"].integer()},
                        {"customer_id", row["customer_id"].integer()},
                        {"customer", row["customer_name"].text()},
                        {"invoice_id", row["invoice_id"].integer()},
                        {"amount", dosDecimales(row["amount"].real())},
                        {"payment_method_id", row["payment_method_id"].integer()},
                        {"payment_method", row["metodo"].text()},
                        {"collection_date", row["collection_date"].text()},
                        {"reference", row["reference"].text()},
                        {"notes", row["notes"].text()},
                        {"created_by", row["created_by"].text()},
                        {"created_at", row["created_at"].text()}});
      });
}

}  // namespace

Result<CobroAnulado> anularCobroTx(Server& s, db::Tx& tx, std::string_view collectionID, std::string_view user,
                                   bool aprobarSinOriginal) {
  // The collection's row.
  auto f = tx.queryRow(
      "SELECT customer_id, invoice_id, amount, currency_code, payment_method_id, reference, voucher_no, money_coa, "
      "applied_amount, applied_currency, bank_bs, receivable_bs, igtf_bs, from_favor FROM debt_collection "
      "WHERE CAST(id AS CHAR) = ?",
      {std::string(collectionID)});
  if (!f) return std::unexpected(f.error());
  if (!*f) return fail("Cobro no encontrado", ErrorKind::NotFound);
  const db::Row& c = **f;
  CobroAnulado out;
  out.customerID = c["customer_id"].integer();
  out.invoice = c["invoice_id"].integer();
  out.monto = round2(c["amount"].real());
  // What it took off the invoice, in the invoice's currency: a row written
  // before it said so took its own amount in its own currency.
  const double aplicado = c["applied_amount"].isNull() ? out.monto : round2(c["applied_amount"].real());
  // The money it brought in goes back out: a counter-voucher dated today
  // (refused when this month is closed) and, when the money went into a
  // bank, a withdrawal in that bank's book.
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  out.dinero = c["money_coa"].isNull() ? 0 : c["money_coa"].integer();
  if (out.dinero <= 0) {
    out.dinero = roles.CashCode;
    if (auto m = banks::cuentaDeMetodoTx(tx, c["payment_method_id"].integer(), true)) out.dinero = *m;
  }
  const std::string vnoOriginal = c["voucher_no"].text();
  bool aprobarContra = aprobarSinOriginal;
  if (!vnoOriginal.empty()) {
    ASSIGN_OR_RETURN(auto ap, tx.scalar("SELECT MAX(isApproved) FROM acc_vaucher WHERE VNo = ?", {vnoOriginal}));
    aprobarContra = ap && !ap->isNull() && ap->integer() == 1;
  }
  // The invoice owes it again; the counter-voucher takes back exactly
  // what the collection's voucher posted for this row (its receivable, its
  // bank and its exchange difference).
  double clientes = out.monto;
  if (out.invoice > 0) {
    ASSIGN_OR_RETURN(auto inv, tx.queryRow("SELECT id, paid_amount, due_amount, COALESCE(currency_code, 'VES') AS "
                                           "currency_code, COALESCE(exchange_rate, 0) AS exchange_rate FROM invoice "
                                           "WHERE invoice_id = ?",
                                           {out.invoice}));
    if (inv) {
      const double pagado = std::max(0.0, round2((*inv)["paid_amount"].real() - aplicado));
      const double debe = round2((*inv)["due_amount"].real() + aplicado);
      clientes = bolivaresDe(aplicado, (*inv)["currency_code"].text(), (*inv)["exchange_rate"].real());
      TRY_VOID(tx.exec("UPDATE invoice SET paid_amount = ?, due_amount = ? WHERE id = ?",
                       {pagado, debe, (*inv)["id"].integer()}));
    }
  }
  if (!c["receivable_bs"].isNull()) clientes = round2(c["receivable_bs"].real());
  const double banco = c["bank_bs"].isNull() ? clientes : round2(c["bank_bs"].real());
  const double igtf = round2(c["igtf_bs"].real());
  const double diferencia = round2(banco - clientes);
  const std::string hoy = today(s), ahora = now(s);
  ASSIGN_OR_RETURN(out.voucher, nextVoucherNoTx(tx, "CV"));
  const banks::AsientoDeCobro asiento{out.voucher, fmt::format("COL-{}", collectionID), hoy,
                                      "Anulación: " + banks::textoCobro(tx, out.customerID), std::string(user),
                                      subcodeIDTx(tx, out.customerID, 3)};
  auto linea = [&](std::int64_t debe, std::int64_t haber, double monto, std::string comentario) {
    return banks::lineaDeCobroTx(tx, asiento, debe, haber, monto, std::move(comentario));
  };
  const std::string reversa = vnoOriginal.empty() ? std::string() : "Reversa " + vnoOriginal;
  TRY_VOID(linea(roles.CustomerCode, out.dinero, std::min(banco, clientes), reversa));
  if (diferencia > 0) TRY_VOID(linea(roles.ExchangeGainCode, out.dinero, diferencia, "Diferencial cambiario"));
  if (diferencia < 0) TRY_VOID(linea(roles.CustomerCode, roles.ExchangeLossCode, -diferencia, "Diferencial cambiario"));
  if (igtf > 0) TRY_VOID(linea(roles.IgtfCode, out.dinero, igtf, "Percepción IGTF"));
  if (c["from_favor"].integer() == 1) {
    TRY_VOID(tx.exec("INSERT INTO saldo_favor_cliente (customer_id, fecha, monto_bs, origen, documento, VNo, created_at) "
                     "VALUES (?, ?, ?, 'anulacion', ?, ?, ?)",
                     {out.customerID, hoy, banco, fmt::format("COL-{}", collectionID), out.voucher, ahora}));
  } else {
    TRY_VOID(registrarMovimientoBancarioTx(tx, out.dinero, "withdraw", hoy, round2(banco + igtf), c["reference"].text(),
                                           fmt::format("Anulación del cobro #{}", collectionID), user, ahora));
  }
  if (aprobarContra) TRY_VOID(aprobarVoucherConTx(tx, out.voucher, user));
  TRY_VOID(tx.exec("DELETE FROM debt_collection WHERE CAST(id AS CHAR) = ?", {std::string(collectionID)}));
  return out;
}

namespace {

// What an annulment hands back to its page: the counter-voucher, and
// whether a bank-book movement went beside it; and the one builder of its
// reply (the executor's stored text, and the first answer).
struct AnulacionDeCobro {
  std::string voucher;
  bool conBanco = false;
};
nlohmann::json respuestaAnulacionCobro(const AnulacionDeCobro& a) {
  const std::string msg = fmt::format("Cobro eliminado. El contra-asiento {} de hoy devolvió el monto{}.", a.voucher,
                                      a.conBanco ? " y el movimiento del banco" : "");
  return {{"status", 1}, {"msg", msg}, {"voucher", a.voucher}};
}

// The annulment of a collection, the page's door: 1. the collection id, the
// form and the collection there; 2. the command through the single writer (anularCobroTx in its
// transaction, with its audit entry); 3. its answer and the way back.
void carteraDelete(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "delete", {kDir})) return;
  // 1
  const std::string id = trim(r.pathValue("id"));
  if (id.empty()) return jsonError(w, "ID requerido", 400);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  http::Values form = r.form();
  form.set("id", id);
  // A collection that is not there is answered at once, with no command in
  // the journal, unless the save names its key: its annulment may be the
  // one applied before under it (a resend after a lost answer), which the
  // writer answers as a repeat. The command reads the row again in its own
  // transaction either way.
  if (!guardadoConClave(r, form)) {
    auto db = dbFor(s, r);
    if (!db) return jsonErrorDe(w, db.error());
    auto hay = db->scalar("SELECT 1 FROM debt_collection WHERE CAST(id AS CHAR) = ?", {id});
    if (!hay) return jsonErrorDe(w, hay.error());
    if (!*hay) return jsonError(w, "Cobro no encontrado", 404);
  }
  // 2, 3
  guardarYResponder<AnulacionDeCobro>(
      s, r, w, {"cartera.anular_cobro", "debt_collection", "cartera", "delete", "cartera.anular"}, form,
      saveRedirect(r, "/cartera/list"), respuestaAnulacionCobro);
}

// Whole days from an invoice date ("YYYY-MM-DD…") to `hoy`; 0 when unreadable.
std::int64_t diasDesde(std::string_view fecha, std::string_view hoy) {
  auto dia = [](std::string_view f) -> std::optional<std::chrono::sys_days> {
    auto c = fechaContable(f);
    auto ymd = c ? leerFechaCalendario(*c) : std::nullopt;
    if (!ymd) return std::nullopt;
    return std::chrono::sys_days(*ymd);
  };
  auto a = dia(fecha), b = dia(hoy);
  if (!a || !b) return 0;
  return (*b - *a).count();
}

// The customer statement as its phases leave it: each list written as its
// rows are read (json::Escritor, the bytes the encoder gives for the same
// records; a list with no rows is null) and the totals beside.
struct EstadoDeCuenta {
  struct Tramo {
    const char* label;
    std::int64_t hasta;
    std::int64_t facturas = 0;
    double amount = 0;
  };
  std::int64_t cliente = 0;
  std::string nombre, movil, direccion;
  Tramo tramos[4] = {{"0-30 días", 30}, {"31-60 días", 60}, {"61-90 días", 90}, {"Más de 90 días", INT64_MAX}};
  std::string facturas, notas, pagos, movs;
  double invoiced = 0, paidInv = 0, due = 0, creditos = 0, debitos = 0, cobrado = 0, diferencial = 0;
  std::int64_t saldoCent = 0;  // the sub-account's running balance, in cents
  bool escrito = true;         // every list's writer took its figures
};

// 2
void clienteDelEstado(db::Executor& q, EstadoDeCuenta& st) {
  auto c = q.queryRow(
      "SELECT customer_name, customer_mobile, customer_address FROM customer_information WHERE customer_id = ?",
      {st.cliente});
  if (!c || !*c) return;
  st.nombre = (**c)["customer_name"].text();
  st.movil = (**c)["customer_mobile"].text();
  st.direccion = (**c)["customer_address"].text();
}

// 3, with the ageing of what each invoice still owes by days since its date.
Status facturasDelEstado(db::Executor& q, EstadoDeCuenta& st, const std::string& hoy) {
  json::Escritor ef(st.facturas);
  TRY_VOID(q.forEach(
      "SELECT invoice_id, invoice, date, total_amount, paid_amount, due_amount, status, "
      "CASE WHEN currency_code IS NULL OR UPPER(TRIM(currency_code)) IN ('', 'VES') THEN 'VES' ELSE "
      "UPPER(TRIM(currency_code)) END AS moneda, bolivares(total_amount, currency_code, exchange_rate) AS total_bs, "
      "bolivares(paid_amount, currency_code, exchange_rate) AS paid_bs, "
      "bolivares(due_amount, currency_code, exchange_rate) AS due_bs FROM invoice "
      "WHERE customer_id = ? AND IFNULL(is_draft, 'no') <> 'yes' ORDER BY date DESC, id DESC LIMIT 500",
      {st.cliente}, [&](const db::Row& row) {
        if (row[1].isNull() || row[3].isNull() || row[6].isNull()) return true;
        const double t = row["total_bs"].real(), p = row["paid_bs"].real(), d = row["due_bs"].real();
        const std::string fecha = row[2].text();
        st.invoiced += t;
        st.paidInv += p;
        st.due += d;
        if (d > 0)
          for (auto& tr : st.tramos)
            if (diasDesde(fecha, hoy) <= tr.hasta) {
              ++tr.facturas;
              tr.amount += d;
              break;
            }
        if (st.facturas.empty()) ef.lista();
        ef.objeto()
            .clave("InvoiceID").entero(row[0].integer())
            .clave("InvoiceNo").entero(row[1].integer())
            .clave("Date").texto(fecha)
            .clave("Total").numero(t)
            .clave("Paid").numero(p)
            .clave("Due").numero(d)
            .clave("Currency").texto(row["moneda"].text())
            .clave("TotalCurrency").numero(row[3].real())
            .clave("DueCurrency").numero(row[5].real())
            .clave("Status").entero(row[6].integer())
            .fin();
        return true;
      }));
  if (st.facturas.empty()) st.facturas = "null"; else ef.fin();
  st.escrito = st.escrito && ef.ok();
  return {};
}

// 4 Credit notes lower what the customer owes, debit notes raise it.
Status notasDelEstado(db::Executor& q, EstadoDeCuenta& st) {
  json::Escritor en(st.notas);
  for (const auto& [tabla, tipo] : {std::pair{"credit_note", "NC"}, std::pair{"debit_note", "ND"}}) {
    TRY_VOID(q.forEach(fmt::format("SELECT note_no, invoice_id, CAST(date AS CHAR) AS fecha, total_amount, "
                                   "bolivares(total_amount, currency_code, exchange_rate) AS total_bs, "
                                   "COALESCE(currency_code, 'VES') AS moneda FROM {} "
                                   "WHERE customer_id = ? ORDER BY date DESC, id DESC LIMIT 500",
                                   tabla),
                       {st.cliente}, [&](const db::Row& row) {
                         const double t = row["total_bs"].real();
                         (std::string_view(tipo) == "NC" ? st.creditos : st.debitos) += t;
                         if (st.notas.empty()) en.lista();
                         en.objeto()
                             .clave("Kind").texto(tipo)
                             .clave("NoteNo").entero(row[0].integer())
                             .clave("InvoiceID").entero(row[1].integer())
                             .clave("Date").texto(row[2].text())
                             .clave("Amount").numero(t)
                             .clave("Currency").texto(esMonedaLocal(row["moneda"].text()) ? "VES" : row["moneda"].text())
                             .clave("AmountCurrency").numero(row[3].real())
                             .fin();
                         return true;
                       }));
  }
  if (st.notas.empty()) st.notas = "null"; else en.fin();
  st.escrito = st.escrito && en.ok();
  return {};
}

// 5 Each collection at what it took off the receivable in bolívares (a row
// written before that was kept: its amount at its invoice's rate), what came
// in beside it in its own currency, and the exchange difference it booked.
Status cobrosDelEstado(db::Executor& q, EstadoDeCuenta& st) {
  json::Escritor ep(st.pagos);
  TRY_VOID(q.forEach(
      "SELECT d.id, d.invoice_id, m.name AS metodo, d.amount, d.collection_date, d.reference, d.notes, "
      "COALESCE(d.receivable_bs, bolivares(d.amount, i.currency_code, i.exchange_rate)) AS amount_bs, "
      "COALESCE(d.currency_code, 'VES') AS moneda, COALESCE(d.exchange_diff, 0) AS diferencia "
      "FROM debt_collection d LEFT JOIN payment_method m ON m.id = d.payment_method_id "
      "LEFT JOIN invoice i ON i.invoice_id = d.invoice_id WHERE d.customer_id = ? "
      "ORDER BY d.collection_date DESC, d.id DESC LIMIT 500",
      {st.cliente}, [&](const db::Row& row) {
        if (row[1].isNull() || row[3].isNull()) return true;
        st.cobrado += row["amount_bs"].real();
        st.diferencial += row["diferencia"].real();
        if (st.pagos.empty()) ep.lista();
        ep.objeto()
            .clave("ID").entero(row[0].integer())
            .clave("InvoiceID").texto(row[1].text())
            .clave("PMName").texto(row[2].text())
            .clave("Amount").numero(row["amount_bs"].real())
            .clave("Currency").texto(esMonedaLocal(row["moneda"].text()) ? "VES" : row["moneda"].text())
            .clave("AmountCurrency").numero(row[3].real())
            .clave("ExchangeDiff").numero(row["diferencia"].real())
            .clave("Date").texto(row[4].text())
            .clave("Ref").texto(row[5].text())
            .clave("Notes").texto(row[6].text())
            .fin();
        return true;
      }));
  if (st.pagos.empty()) st.pagos = "null"; else ep.fin();
  st.escrito = st.escrito && ep.ok();
  return {};
}

// 6 Oldest first, each named by the document whose voucher it is (the rows
// of one document on one day together); the running balance is kept in
// cents so the last one is the sub-account's to the cent.
Status movimientosDelEstado(Server& s, db::Executor& q, EstadoDeCuenta& st) {
  struct Movimiento {
    std::string fecha, doc, detalle;
    std::int64_t debe = 0, haber = 0;
  };
  std::vector<Movimiento> lista;
  const auto roles = predefineAccountTx(s, q);
  const auto sub = subcodeIDTx(q, st.cliente, 3);
  if (roles && sub) {
    TRY_VOID(q.forEach(
        "SELECT CAST(t.VDate AS CHAR) AS fecha, t.VNo, IFNULL(t.Narration, '') AS narr, "
        "COALESCE(t.Debit, 0) AS debe, COALESCE(t.Credit, 0) AS haber, COALESCE("
        "(SELECT 'Factura #' || i.invoice FROM invoice_voucher iv JOIN invoice i ON i.id = iv.invoice_row_id "
        "WHERE iv.VNo = t.VNo LIMIT 1), "
        "(SELECT CASE nv.kind WHEN 'NC' THEN 'Nota de crédito #' || (SELECT n.note_no FROM credit_note n WHERE n.id = "
        "nv.note_id) ELSE 'Nota de débito #' || (SELECT n.note_no FROM debit_note n WHERE n.id = nv.note_id) END "
        "FROM note_voucher nv WHERE nv.VNo = t.VNo LIMIT 1), "
        "(SELECT 'Cobro #' || d.id FROM debt_collection d WHERE d.voucher_no = t.VNo ORDER BY d.id LIMIT 1), "
        "'Asiento ' || t.VNo) AS doc "
        "FROM acc_transaction t WHERE t.COAID = ? AND t.subType = 3 AND t.subCode = ? ORDER BY t.VDate, t.ID",
        {std::to_string(roles->CustomerCode), *sub}, [&](const db::Row& row) {
          const std::int64_t d = std::llround(row["debe"].real() * 100), h = std::llround(row["haber"].real() * 100);
          const std::string fecha = row["fecha"].text().substr(0, 10), doc = row["doc"].text();
          if (lista.empty() || lista.back().fecha != fecha || lista.back().doc != doc)
            lista.push_back(Movimiento{fecha, doc, row["narr"].text()});
          lista.back().debe += d;
          lista.back().haber += h;
          return true;
        }));
  }
  json::Escritor em(st.movs);
  for (const auto& m : lista) {
    st.saldoCent += m.debe - m.haber;
    if (st.movs.empty()) em.lista();
    em.objeto()
        .clave("Date").texto(m.fecha)
        .clave("Doc").texto(m.doc)
        .clave("Detail").texto(m.detalle)
        .clave("Debit").numero(static_cast<double>(m.debe) / 100)
        .clave("Credit").numero(static_cast<double>(m.haber) / 100)
        .clave("Balance").numero(static_cast<double>(st.saldoCent) / 100)
        .fin();
  }
  if (st.movs.empty()) st.movs = "null"; else em.fin();
  st.escrito = st.escrito && em.ok();
  return {};
}

// 7 The balance is what the customer owes in bolívares (its invoices' open
// dues at their own rates: the figure of its sub-ledger), and beside it
// what it is owed back; what is still waiting for approval is what the
// documents owe beyond the approved movements. Amounts read from the
// database are finite: a writer that refused a figure JSON cannot hold
// answers null.
std::string respuestaDelEstado(db::Executor& q, const EstadoDeCuenta& st) {
  const double debeBs = deudaClienteBsTx(q, st.cliente).value_or(0);
  const double favor = saldoAFavorClienteTx(q, st.cliente).value_or(0);
  const double enMayor = static_cast<double>(st.saldoCent) / 100;
  std::string out;
  json::Escritor e(out);
  e.objeto()
      .clave("status").entero(1)
      .clave("customer").objeto()
      .clave("id").entero(st.cliente)
      .clave("name").texto(st.nombre)
      .clave("mobile").texto(st.movil)
      .clave("address").texto(st.direccion)
      .fin()
      .clave("invoices").crudo(st.facturas)
      .clave("notes").crudo(st.notas)
      .clave("payments").crudo(st.pagos)
      .clave("movements").crudo(st.movs)
      .clave("summary").objeto()
      .clave("total_invoiced").texto(dosDecimales(round2(st.invoiced)))
      .clave("total_paid_inv").texto(dosDecimales(round2(st.paidInv)))
      .clave("total_due").texto(dosDecimales(round2(st.due)))
      .clave("total_credit_notes").texto(dosDecimales(round2(st.creditos)))
      .clave("total_debit_notes").texto(dosDecimales(round2(st.debitos)))
      .clave("total_collected").texto(dosDecimales(round2(st.cobrado)))
      .clave("total_exchange_diff").texto(dosDecimales(round2(st.diferencial)))
      .clave("ledger_balance").texto(dosDecimales(enMayor))
      .clave("pending_approval").texto(dosDecimales(round2(debeBs - enMayor)))
      .clave("balance").texto(dosDecimales(debeBs))
      .clave("saldo_a_favor").texto(dosDecimales(favor))
      .fin()
      .clave("aging").lista();
  for (const auto& tr : st.tramos)
    e.objeto()
        .clave("label").texto(tr.label)
        .clave("facturas").entero(tr.facturas)
        .clave("amount").texto(dosDecimales(round2(tr.amount)))
        .clave("pct").numero(st.due > 0 ? round2(tr.amount * 100 / st.due) : 0.0)
        .fin();
  e.fin().fin();
  return e.ok() && st.escrito ? out : "null";
}

// The customer statement, every figure in bolívares (a foreign document at
// its own rate, as its vouchers posted it, with its own currency's figure
// beside): the movements of the customer's sub-account of the receivable
// with their running balance (the ledger's own rows, so the last balance is
// the sub-account's), the invoices, the credit and debit notes and the
// collections, newest first (at most 500 of each), their totals, the
// balance (what the customer owes in bolívares, deudaClienteBsTx), what it
// is owed back (saldo_a_favor) and the ageing of what the listed invoices
// still owe by days since their date.
void carteraStatement(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {kDir})) return;
  // 1
  const std::string valor = trim(r.pathValue("customer_id"));
  if (valor.empty()) return jsonError(w, "customer_id requerido", 400);
  EstadoDeCuenta st;
  st.cliente = enteroDeTexto(valor);
  if (st.cliente == 0) return jsonError(w, "customer_id inválido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  clienteDelEstado(*db, st);
  Status hecho = facturasDelEstado(*db, st, today(s));
  if (hecho) hecho = notasDelEstado(*db, st);
  if (hecho) hecho = cobrosDelEstado(*db, st);
  if (hecho) hecho = movimientosDelEstado(s, *db, st);
  if (!hecho) return jsonErrorDe(w, hecho.error());
  w.setHeader("Content-Type", "application/json");
  w.write(respuestaDelEstado(*db, st));
}

}  // namespace

namespace {

// "cartera.anular_cobro": the collection row named by the packed form's id,
// annulled with the submitter's user, and its audit entry.
Result<orchestrator::SalidaEjecutor> ejecutarAnulacionCobro(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la anulación del cobro"));
  const std::string id = trim(p.Form.get("id"));
  if (id.empty()) return std::unexpected(validationError("ID requerido"));
  const std::string user = p.UserID.empty() ? "1" : p.UserID;
  auto hecho = anularCobroTx(s, tx, id, user, apruebaAlGuardar(s, p));
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  auditarEnTx(s, tx, user, p.IP, "delete", "Cartera", "debt_collection", id,
              nlohmann::json{{"amount", hecho->monto}, {"customer_id", hecho->customerID}, {"invoice_id", hecho->invoice}},
              {});
  AnulacionDeCobro a{hecho->voucher, !banks::bancoDeCabezaTx(tx, hecho->dinero).empty()};
  std::string salida = mustJSON(respuestaAnulacionCobro(a));
  devolver(e, std::move(a));
  return orchestrator::SalidaEjecutor{enteroDeTexto(id), std::move(salida)};
}

}  // namespace

void registerCarteraCommands(Server& s) {
  comandoConSalida(s, "cartera.anular_cobro",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarAnulacionCobro(s, tx, e);
                   });
}

void registerCarteraRoutes(Server& s) {
  ruta(s, "GET /cartera/list", carteraList);
  ruta(s, "/cartera/list/data", carteraListData);
  rutaDeComando(s, "POST /cartera/save", carteraGuardarCobro);
  ruta(s, "POST /cartera/delete/{id}", carteraDelete);
  rutaDeComando(s, "POST /cartera/collect", carteraGuardarCobro);
  ruta(s, "GET /cartera/statement/{customer_id}", carteraStatement);
  registerEstadoCuentaRoutes(s);
  registerCobroRoutes(s);
}

}  // namespace kovra::web

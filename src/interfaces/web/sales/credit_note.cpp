// Credit notes: a correction of an issued invoice that takes an amount back
// with its IVA, numbered from the fiscal series "NC", posting pending
// vouchers that reverse income and IVA against the customer. The sum of an
// invoice's credit notes never exceeds the invoice's total: the cap is read
// inside the save's write transaction, so two notes racing for the last
// amount are serialised and the second sees the first.
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/note_lines.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/core/dinero.h"

namespace kovra::web {

Result<double> porAcreditarTx(db::Executor& q, std::int64_t invoiceID) {
  auto inv = q.queryRow("SELECT total_amount FROM invoice WHERE id = ?", {invoiceID});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return std::unexpected(Error("Factura no encontrada", ErrorKind::NotFound, 404));
  // Only credit notes take money back from the invoice. A customer return
  // brings goods back and is capped by quantities on its own side; the
  // refund of those goods is the credit note, so counting both here would
  // make the return block the very note that pays for it.
  auto notas = q.scalar("SELECT COALESCE(SUM(total_amount), 0) FROM credit_note WHERE invoice_id = ?", {invoiceID});
  if (!notas) return std::unexpected(notas.error());
  const double total = (**inv)["total_amount"].isNull() ? 0 : (**inv)["total_amount"].real();
  const double acreditado = (*notas) ? (*notas)->real() : 0;
  return round2(total - acreditado);
}

namespace {

using json = nlohmann::json;

std::string mayusculas(std::string t) {
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

}  // namespace

Result<std::vector<double>> cantidadesPorAcreditarTx(db::Executor& q, std::int64_t invoiceID) {
  // What the notes already credited, by concept: a note line credits the
  // invoice line of the same description at the same price (the form offers
  // each invoice line under its product's name and price).
  ASSIGN_OR_RETURN(auto acreditadas,
                   q.query("SELECT COALESCE(d.description, '') AS descripcion, COALESCE(d.rate, 0) AS rate, "
                           "COALESCE(SUM(d.quantity), 0) AS cantidad FROM credit_note_details d JOIN credit_note n ON "
                           "n.id = d.credit_note_id WHERE n.invoice_id = ? GROUP BY 1, 2",
                           {invoiceID}));
  std::map<std::pair<std::string, std::string>, double> resto;
  for (const auto& f : acreditadas) resto[{f["descripcion"].text(), dosDecimales(f["rate"].real())}] += f["cantidad"].real();
  ASSIGN_OR_RETURN(auto lineas,
                   q.query("SELECT COALESCE(NULLIF(p.product_name, ''), NULLIF(d.description, ''), d.product_id) AS "
                           "nombre, COALESCE(d.rate, 0) AS rate, COALESCE(d.quantity, 0) AS quantity FROM "
                           "invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE "
                           "d.invoice_id = ? ORDER BY d.id",
                           {std::to_string(invoiceID)}));
  std::vector<double> out;
  for (const auto& f : lineas) {
    double& credito = resto[{f["nombre"].text(), dosDecimales(f["rate"].real())}];
    const double q = f["quantity"].real();
    // Two lines of one concept share what was credited of it, first line
    // first.
    const double tomado = std::min(q, std::max(0.0, credito));
    credito -= tomado;
    out.push_back(round2(q - tomado));
  }
  return out;
}

Result<NotaEmitida> emitirNotaCreditoTx(Server& s, db::Tx& tx, const DocumentoNota& doc, const EmisionNota& e) {
  // 1 The document's own checks.
  NotaAEscribir n;
  n.credito = true;
  n.user = trim(e.usuario).empty() ? std::string("1") : e.usuario;
  n.invoiceID = doc.invoiceID;
  n.reason = trim(doc.reason);
  if (n.invoiceID <= 0 || n.reason.empty()) return rechazo("Factura y motivo son obligatorios");
  TRY_VOID(textoDeFormulario("reason", n.reason, 255));
  ASSIGN_OR_RETURN(n.renglones, renglonesDeNota(doc.lineas, true));
  auto pa = predefineAccountTx(s, tx);
  if (!pa) return std::unexpected(rechazoPor(pa.error(), {}, 500));
  // 2 The invoice, read in the write transaction: the cap below then sees
  // every note committed before.
  auto inv = tx.queryRow(
      "SELECT customer_id, customer_rif, total_amount, is_draft, is_anulled, currency_code, exchange_rate, "
      "total_amount_usd FROM invoice WHERE id = ?",
      {n.invoiceID});
  if (!inv) return std::unexpected(rechazoPor(inv.error(), {}, 500));
  if (!*inv) return rechazo("Factura no encontrada", 404);
  const auto& f = **inv;
  if (mayusculas(trim(f["is_draft"].text())) == "YES")
    return rechazo("La factura es un borrador: no se acredita lo que nunca se emitio", 409);
  // An annulled invoice has already been taken back whole; a note on it
  // would reverse the same income twice.
  if (f["is_anulled"].integer() != 0) return rechazo("La factura está anulada: no admite notas de crédito", 409);
  n.customerID = f["customer_id"].integer();
  if (!f["customer_rif"].isNull()) n.rif = f["customer_rif"].text();
  n.currency = f["currency_code"].isNull() ? "VES" : f["currency_code"].text();
  n.rate = tasaDeFactura(n.currency, f);
  n.subcode = subcodeIDTx(tx, n.customerID, kSubTipoCliente);
  const double facturado = f["total_amount"].isNull() ? 0 : f["total_amount"].real();
  // 3. The period must be open.
  TRY_VOID(exigirPeriodoAbiertoTx(tx, ""));
  // 4 The cap: the notes of an invoice never credit more than it billed.
  auto quedan = porAcreditarTx(tx, n.invoiceID);
  if (!quedan) return std::unexpected(rechazoPor(quedan.error(), {}, 500));
  if (round2(*quedan - n.renglones.total) < -0.005)
    return rechazo(
        fmt::format("La nota excede lo facturado: de {} facturados quedan {} por acreditar",
                    dineroVe(facturado, n.currency), dineroVe(*quedan, n.currency)),
        409);
  // 5. Write the note.
  return escribirNotaTx(s, tx, n, *pa);
}

// The save: the form read into the note, then the note issued in one write
// transaction, its vouchers approved after the commit when the company
// approves automatically.
void creditNoteSave(Server& s, http::Request& r, http::Response& w) { guardarNotaDesdeFormulario(s, r, w, true, ""); }

}  // namespace kovra::web

namespace kovra::web {

namespace {

void creditNoteList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "creditnote_list.html", json{{"Title", "Notas de Crédito"}});
}

void creditNoteListData(Server& s, http::Request& r, http::Response& w) { notaListData(s, r, w, true); }

// The lines an invoice offers to credit: each invoice line with its price
// and its own VAT rate, at the quantity still to credit, for the user to
// lower or leave out. The note is in the invoice's currency and reverses
// the VAT the invoice charged, so both come from the line sold, never from
// today's catalogue.
json lineasDeFactura(Server& s, http::Request& r, std::int64_t invoiceID) {
  json out = json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto rows = db->query(
      "SELECT d.product_id, COALESCE(NULLIF(p.product_name, ''), NULLIF(d.description, ''), d.product_id) AS nombre, "
      "COALESCE(d.rate, 0) AS rate, CAST(COALESCE(NULLIF(d.vat_amnt_per, ''), '0') AS REAL) AS vat FROM "
      "invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.invoice_id = ? "
      "ORDER BY d.id",
      {std::to_string(invoiceID)});
  if (!rows) return out;
  const auto quedan = cantidadesPorAcreditarTx(*db, invoiceID);
  std::size_t i = 0;
  for (const auto& f : *rows) {
    const double q = quedan && i < quedan->size() ? (*quedan)[i] : 0;
    ++i;
    out.push_back({{"ItemID", f["product_id"].text()},
                   {"Desc", f["nombre"].text()},
                   {"Qty", fmt::format("{}", q)},
                   {"Rate", dosDecimales(f["rate"].real())},
                   {"Vat", dosDecimales(f["vat"].real())}});
  }
  return out;
}

// The form. Its script asks for the lines of the invoice it picks with
// `parcial=1` and gets only the lines; opened from an invoice
// (?invoice_id=row id), the whole page comes with that invoice chosen and
// its lines in place.
void creditNoteForm(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t elegida = enteroDeTexto(r.query().get("invoice_id"));
  json d{{"Title", "Nueva Nota de Crédito"},
         {"Invoices", facturasParaNotas(s, r, elegida > 0 ? elegida : 0)},
         {"Lines", elegida > 0 ? lineasDeFactura(s, r, elegida) : json::array()}};
  if (r.query().get("parcial") == "1") return renderPartial(s, w, "creditnote_form.html", d);
  render(s, w, r, "creditnote_form.html", std::move(d));
}

void creditNotePrint(Server& s, http::Request& r, http::Response& w) {
  auto d = notaPrintData(s, r, true);
  if (!d) return textoError(w, "Nota no encontrada", 404);
  renderStandalone(s, r, w, "nota_print.html", std::move(*d));
}

void creditNoteCifras(Server& s, http::Request& r, http::Response& w) { notaCifras(s, r, w, true); }

}  // namespace

void registerCreditNoteRoutes(Server& s) {
  ruta(s, "GET /creditnote/list", creditNoteList);
  ruta(s, "/creditnote/list/data", creditNoteListData);
  ruta(s, "GET /creditnote/new", creditNoteForm);
  ruta(s, "POST /creditnote/save", creditNoteSave);
  ruta(s, "GET /creditnote/print/{id}", creditNotePrint);
  ruta(s, "POST /creditnote/cifras", creditNoteCifras);
}

}  // namespace kovra::web

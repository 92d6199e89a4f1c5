// Credit notes: a correction of an issued invoice that takes an amount back
// with its IVA, numbered from the fiscal series "NC", posting pending
// vouchers that reverse income and IVA against the customer. The sum of an
// invoice's credit notes never exceeds the invoice's total: the cap is read
// inside the save's write transaction, so two notes racing for the last
// amount are serialised and the second sees the first.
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

// The save, in this order: the form (invoice, reason, lines) is checked
// before anything is opened; then in one write transaction the invoice is
// read, the period checked, the earlier notes summed against the cap, and the
// note written with its vouchers; after the commit the vouchers are approved
// when the company approves automatically.
void creditNoteSave(Server& s, http::Request& r, http::Response& w) {
  if (auto p = r.parseForm(); !p) return jsonError(w, p.error().message(), 400);
  NotaAEscribir n;
  n.credito = true;
  n.user = usuarioActuante(s, r);
  const auto& form = r.form();
  n.invoiceID = enteroDeTexto(form.get("invoice_id"));
  n.reason = trim(form.get("reason"));
  if (n.invoiceID <= 0 || n.reason.empty()) return jsonError(w, "Factura y motivo son obligatorios", 400);
  if (auto st = textoDeFormulario("reason", n.reason, 255); !st) return jsonErrorDe(w, st.error());
  auto lineas = renglonesDeNota(form, "item_id");
  if (!lineas) return jsonErrorDe(w, lineas.error());
  n.renglones = std::move(*lineas);

  // Committed data read before the write lock: the posting roles and the
  // customer's sub-ledger code (the invoice's customer cannot change).
  db::DB db = dbFor(s, r);
  auto pa = db ? predefineAccountTx(*db) : Result<PredefineAccount>(fail("acc_predefine_account missing: sin base de datos de la empresa"));
  if (!pa) return jsonError(w, pa.error().message(), 500);
  if (!db) return jsonError(w, "sin base de datos", 500);
  if (auto c = db->scalar("SELECT customer_id FROM invoice WHERE id = ?", {n.invoiceID}); c && *c)
    n.subcode = subcodeIDTx(*db, (*c)->integer(), kSubTipoCliente);

  // The same submission sent again (a double click, a retry) is answered
  // with its first reply and writes nothing.
  const std::string clave = claveUnaVez("nota-credito", n.user, form);
  auto tx = abrirUnaVez(*db, clave, w, FalloDeEscritura::Interno);
  if (!tx) return;
  auto inv = tx->queryRow(
      "SELECT customer_id, customer_rif, total_amount, is_draft, is_anulled, currency_code, exchange_rate, "
      "total_amount_usd FROM invoice WHERE id = ?",
      {n.invoiceID});
  if (!inv) return jsonError(w, inv.error().message(), 500);
  if (!*inv) return jsonError(w, "Factura no encontrada", 404);
  const auto& f = **inv;
  if (mayusculas(trim(f["is_draft"].text())) == "YES")
    return jsonError(w, "La factura es un borrador: no se acredita lo que nunca se emitio", 409);
  // An annulled invoice has already been taken back whole; a note on it
  // would reverse the same income twice.
  if (f["is_anulled"].integer() != 0)
    return jsonError(w, "La factura está anulada: no admite notas de crédito", 409);
  n.customerID = f["customer_id"].integer();
  if (!f["customer_rif"].isNull()) n.rif = f["customer_rif"].text();
  n.currency = f["currency_code"].isNull() ? "VES" : f["currency_code"].text();
  n.rate = tasaDeFactura(n.currency, f);
  const double facturado = f["total_amount"].isNull() ? 0 : f["total_amount"].real();

  if (auto g = exigirPeriodoAbiertoTx(*tx, ""); !g) return jsonErrorDe(w, g.error());

  auto quedan = porAcreditarTx(*tx, n.invoiceID);
  if (!quedan) return jsonError(w, quedan.error().message(), 500);
  if (round2(*quedan - n.renglones.total) < -0.005)
    return jsonError(
        w, fmt::format("La nota excede lo facturado: de {:.2f} facturados quedan {:.2f} por acreditar", facturado, *quedan),
        409);

  emitirNotaYResponder(s, r, w, *tx, clave, n, *pa, "");
}

}  // namespace kovra::web

namespace kovra::web {

namespace {

void creditNoteList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "creditnote_list.html", json{{"Title", "Notas de Crédito"}});
}

void creditNoteListData(Server& s, http::Request& r, http::Response& w) { notaListData(s, r, w, true); }

// The lines an invoice offers to credit: each invoice line with its price
// and its own VAT rate, at quantity 1, for the user to edit. The note is in
// the invoice's currency and reverses the VAT the invoice charged, so both
// come from the line sold, never from today's catalogue.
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
  for (const auto& f : *rows)
    out.push_back({{"ItemID", f["product_id"].text()},
                   {"Desc", f["nombre"].text()},
                   {"Rate", dosDecimales(f["rate"].real())},
                   {"Vat", dosDecimales(f["vat"].real())}});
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
  renderStandalone(s, r, w, "creditnote_print.html", std::move(*d));
}

}  // namespace

void registerCreditNoteRoutes(Server& s) {
  ruta(s, "GET /creditnote/list", creditNoteList);
  ruta(s, "/creditnote/list/data", creditNoteListData);
  ruta(s, "GET /creditnote/new", creditNoteForm);
  ruta(s, "POST /creditnote/save", creditNoteSave);
  ruta(s, "GET /creditnote/print/{id}", creditNotePrint);
}

}  // namespace kovra::web

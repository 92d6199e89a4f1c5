// Debit notes: a later charge to a customer (bank charges, late payment, a
// price difference), optionally naming the invoice it comes from, numbered
// from the fiscal series "ND", posting pending vouchers that charge the
// customer against sales and IVA. No cap applies.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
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

Result<NotaEmitida> emitirNotaDebitoTx(Server& s, db::Tx& tx, const DocumentoNota& doc, const EmisionNota& e) {
  // 1 The document's own checks.
  NotaAEscribir n;
  n.credito = false;
  n.user = trim(e.usuario).empty() ? std::string("1") : e.usuario;
  n.customerID = doc.customerID;
  n.reason = trim(doc.reason);
  if (n.customerID <= 0 || n.reason.empty()) return rechazo("Cliente y motivo son obligatorios");
  if (doc.invoiceID < 0) return rechazo("Factura de origen inválida");
  n.invoiceID = doc.invoiceID;
  TRY_VOID(textoDeFormulario("reason", n.reason, 255));
  ASSIGN_OR_RETURN(n.renglones, renglonesDeNota(doc.lineas, false));
  // 2 The customer's document lives in its `rif` column. A charge to a
  // customer that does not exist would post to nobody's sub-ledger.
  auto c = tx.queryRow("SELECT rif FROM customer_information WHERE customer_id = ?", {n.customerID});
  if (!c) return std::unexpected(rechazoPor(c.error(), {}, 500));
  if (!*c) return rechazo("Cliente no encontrado", 404);
  if (const std::string rif = trim((**c)["rif"].text()); !rif.empty()) n.rif = rif.substr(0, 12);
  // 3 The invoice it comes from gives its currency and rate.
  if (n.invoiceID > 0) {
    if (auto inv = tx.queryRow("SELECT currency_code, exchange_rate, total_amount_usd FROM invoice WHERE id = ?",
                               {n.invoiceID});
        inv && *inv) {
      if (!(**inv)["currency_code"].isNull()) n.currency = (**inv)["currency_code"].text();
      n.rate = tasaDeFactura(n.currency, **inv);
    }
  }
  n.subcode = subcodeIDTx(tx, n.customerID, kSubTipoCliente);
  auto pa = predefineAccountTx(s, tx);
  if (!pa) return std::unexpected(rechazoPor(pa.error(), {}, 500));
  // 4. The period must be open.
  TRY_VOID(exigirPeriodoAbiertoTx(tx, ""));
  // 5. Write the note.
  return escribirNotaTx(s, tx, n, *pa);
}

// The save: the form read into the note, then the note issued in one write
// transaction, its vouchers approved after the commit when the company
// approves automatically.
void debitNoteSave(Server& s, http::Request& r, http::Response& w) {
  guardarNotaDesdeFormulario(s, r, w, false, "/debitnote/list");
}

}  // namespace kovra::web

#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/routes.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

void debitNoteList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "debitnote_list.html", json{{"Title", "Notas de Débito"}});
}

void debitNoteListData(Server& s, http::Request& r, http::Response& w) { notaListData(s, r, w, false); }

// The active customers with what each owes in bolívares
// (columnaDeudaClienteBs, the figure of its sub-ledger in the receivable).
json clientesParaNotas(Server& s, http::Request& r) {
  json out = json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto rows = db->query("SELECT c.customer_id, c.customer_name, c.rif, " + columnaDeudaClienteBs("c.customer_id") +
                        " AS balance FROM customer_information c WHERE c.status = 1 ORDER BY c.customer_name");
  if (!rows) return out;
  for (const auto& f : *rows) {
    if (f["customer_name"].isNull()) continue;
    out.push_back({{"ID", f["customer_id"].integer()},
                   {"Name", f["customer_name"].text()},
                   {"RIF", f["rif"].isNull() ? "" : f["rif"].text()},
                   {"Balance", dosDecimales(f["balance"].isNull() ? 0 : f["balance"].real())}});
  }
  return out;
}

void debitNoteForm(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "debitnote_form.html",
         json{{"Title", "Nueva Nota de Débito"}, {"Customers", clientesParaNotas(s, r)},
              {"Invoices", facturasParaNotas(s, r)}});
}

// GET /debitnote/invoices/{customer_id}: the picker's invoices once the
// customer is chosen, only that customer's open ones.
void debitNoteInvoices(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t cliente = enteroDeTexto(r.pathValue("customer_id"));
  if (cliente < 1) return jsonError(w, "Cliente inválido", 400);
  writeJSON(w, json{{"status", 1}, {"invoices", facturasAbiertasDeCliente(s, r, cliente)}});
}

void debitNotePrint(Server& s, http::Request& r, http::Response& w) {
  auto d = notaPrintData(s, r, false);
  if (!d) return textoError(w, "Nota no encontrada", 404);
  // Printed on its own page, as the credit note and the invoice's printout.
  renderStandalone(s, r, w, "nota_print.html", std::move(*d));
}

void debitNoteCifras(Server& s, http::Request& r, http::Response& w) { notaCifras(s, r, w, false); }

}  // namespace

void registerDebitNoteRoutes(Server& s) {
  ruta(s, "GET /debitnote/list", debitNoteList);
  ruta(s, "/debitnote/list/data", debitNoteListData);
  ruta(s, "GET /debitnote/new", debitNoteForm);
  ruta(s, "POST /debitnote/save", debitNoteSave);
  ruta(s, "GET /debitnote/print/{id}", debitNotePrint);
  ruta(s, "GET /debitnote/invoices/{customer_id}", debitNoteInvoices);
  ruta(s, "POST /debitnote/cifras", debitNoteCifras);
}

}  // namespace kovra::web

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

// The save: the form is checked first; the customer's RIF and the named
// invoice's currency and rate come from committed data; then one write
// transaction takes the number and writes the note and its vouchers.
void debitNoteSave(Server& s, http::Request& r, http::Response& w) {
  if (auto p = r.parseForm(); !p) return jsonError(w, p.error().message(), 400);
  NotaAEscribir n;
  n.credito = false;
  n.user = usuarioActuante(s, r);
  const auto& form = r.form();
  n.customerID = enteroDeTexto(form.get("customer_id"));
  n.reason = trim(form.get("reason"));
  if (n.customerID <= 0 || n.reason.empty()) return jsonError(w, "Cliente y motivo son obligatorios", 400);
  // The invoice is optional, but a value that is not an invoice id is a
  // mistake, not "no invoice".
  {
    const std::string t = trim(form.get("invoice_id"));
    n.invoiceID = enteroDeTexto(t);
    if (!t.empty() && (n.invoiceID < 0 || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos))
      return jsonError(w, "Factura de origen inválida", 400);
  }
  if (auto st = textoDeFormulario("reason", n.reason, 255); !st) return jsonErrorDe(w, st.error());
  auto lineas = renglonesDeNota(form, "item_desc");
  if (!lineas) return jsonErrorDe(w, lineas.error());
  n.renglones = std::move(*lineas);

  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  // The customer's document lives in its `rif` column. A charge to a
  // customer that does not exist would post to nobody's sub-ledger.
  auto c = db->queryRow("SELECT rif FROM customer_information WHERE customer_id = ?", {n.customerID});
  if (!c) return jsonError(w, c.error().message(), 500);
  if (!*c) return jsonError(w, "Cliente no encontrado", 404);
  if (const std::string rif = trim((**c)["rif"].text()); !rif.empty()) n.rif = rif.substr(0, 12);
  if (n.invoiceID > 0) {
    if (auto inv = db->queryRow("SELECT currency_code, exchange_rate, total_amount_usd FROM invoice WHERE id = ?",
                                {n.invoiceID});
        inv && *inv) {
      if (!(**inv)["currency_code"].isNull()) n.currency = (**inv)["currency_code"].text();
      n.rate = tasaDeFactura(n.currency, **inv);
    }
  }
  n.subcode = subcodeIDTx(*db, n.customerID, kSubTipoCliente);
  auto pa = predefineAccountTx(*db);
  if (!pa) return jsonError(w, pa.error().message(), 500);

  // The same submission sent again (a double click, a retry) is answered
  // with its first reply and writes nothing.
  const std::string clave = claveUnaVez("nota-debito", n.user, form);
  auto tx = abrirUnaVez(*db, clave, w, FalloDeEscritura::Interno);
  if (!tx) return;
  if (auto g = exigirPeriodoAbiertoTx(*tx, ""); !g) return jsonErrorDe(w, g.error());
  emitirNotaYResponder(s, r, w, *tx, clave, n, *pa, "/debitnote/list");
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

void debitNotePrint(Server& s, http::Request& r, http::Response& w) {
  auto d = notaPrintData(s, r, false);
  if (!d) return textoError(w, "Nota no encontrada", 404);
  render(s, w, r, "debitnote_print.html", std::move(*d));
}

}  // namespace

void registerDebitNoteRoutes(Server& s) {
  ruta(s, "GET /debitnote/list", debitNoteList);
  ruta(s, "/debitnote/list/data", debitNoteListData);
  ruta(s, "GET /debitnote/new", debitNoteForm);
  ruta(s, "POST /debitnote/save", debitNoteSave);
  ruta(s, "GET /debitnote/print/{id}", debitNotePrint);
}

}  // namespace kovra::web

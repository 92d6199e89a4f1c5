// The invoice screens: the list and its data route, the new and edit forms,
// the printable details page, the deletion of drafts, the next-number hint
// and the walk-in customer. Only the draft deletion and the walk-in customer
// write, each in a short transaction of its own; invoices themselves are
// written only by the command behind POST /invoice/save.
#include "interfaces/web/sales/sales.h"

#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/invoice_command.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

// The payment choices of the form's payment rows: the active payment
// methods (the id is what the posting looks up, the code what the IGTF
// looks at).
json paymentMethods(Server& s, const http::Request& r) {
  json out = json::array();
  if (db::DB db = dbFor(s, r))
    for (const auto& m : paymentMethodsActive(*db))
      out.push_back({{"id", m.ID}, {"name", m.Name}, {"code", m.Code}, {"foreign", m.IsForeign}});
  return out;
}

// A page of the layout, not bare text: the clerk keeps the menu and a way
// back to the list.
void facturaNoEncontrada(Server& s, http::Request& r, http::Response& w, std::string_view id) {
  const bool esNumero = !id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string_view::npos;
  w.writeHeader(404);
  render(s, w, r, "invoice_aviso.html",
         json{{"Title", "Factura no encontrada"},
              {"Mensaje", fmt::format("No existe la factura{}. Puede que el número esté mal escrito o que se "
                                      "haya eliminado el borrador.",
                                      esNumero ? fmt::format(" número {}", id) : std::string())},
              {"Enlaces", json::array()}});
}

// "2026-12-18…" → "18/12/2026"; any other text comes back as it is.
// The "Detalles" text a page or printout shows: what the form stored, never
// the origin marker older invoices carry ("Kovra").
std::string detallesVisibles(std::string_view texto) {
  std::string t(trim(texto));
  return t == "Kovra" ? std::string() : t;
}

// The taxable base and VAT of each rate of the lines, as a fiscal invoice
// prints them: the rates in ascending order, 0 % as "Exento".
// `moneda` and `tasa` give each figure's bolívar equivalent ("BaseBs",
// "IVABs"), what the document's vouchers posted for it.
// The VAT in bolívares is the one the invoice keeps (`guardado`); a draft,
// which keeps none, shows each rate's VAT on its bolívar base.
json basesPorTasa(const db::Rows& lineas, std::string_view moneda = "VES", double tasa = 0,
                  const std::optional<IvaBsDocumento>& guardado = std::nullopt) {
  std::map<double, std::pair<double, double>> porTasa;
  for (const auto& l : lineas) {
    const double pct = round2(l["vat_pct"].real());
    auto& [base, iva] = porTasa[pct];
    base += l["total_price"].real();
    iva += l["vat_amnt"].real();
  }
  int adicionales = 0;
  for (const auto& [pct, v] : porTasa)
    if (pct != 0 && pct != 8 && pct != 16) ++adicionales;
  json out = json::array();
  for (const auto& [pct, v] : porTasa) {
    const auto bs = ivaDeTasaEnBolivares(pct, round2(v.first), round2(v.second), moneda, tasa);
    out.push_back({{"Tasa", pct},
                   {"TasaTexto", pct == std::floor(pct) ? fmt::format("{:.0f}", pct) : montoVe(pct)},
                   {"Exento", pct == 0},
                   {"Base", round2(v.first)},
                   {"IVA", round2(v.second)},
                   {"BaseBs", bs.base},
                   {"IVABs", guardado ? guardado->deTasa(pct, adicionales, bs.iva) : bs.iva}});
  }
  return out;
}

std::string fechaConBarras(std::string_view fecha) {
  if (fecha.size() < 10 || fecha[4] != '-' || fecha[7] != '-') return std::string(fecha);
  return fmt::format("{}/{}/{}", fecha.substr(8, 2), fecha.substr(5, 2), fecha.substr(0, 4));
}

// "03.46.19 a.m." → "03:46:19 a. m.", the way a printed invoice reads.
std::string horaLegible(std::string_view hora) {
  std::string h = formatTimeHHMMSSAmPm(hora);
  if (h.size() >= 8 && h[2] == '.' && h[5] == '.') {
    h[2] = ':';
    h[5] = ':';
    if (h.ends_with("a.m.")) h.replace(h.size() - 4, 4, "a. m.");
    if (h.ends_with("p.m.")) h.replace(h.size() - 4, 4, "p. m.");
  }
  return h;
}

void invoiceList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "invoice_list.html", json{{"Title", "Gestionar Facturas"}});
}

void invoiceListData(Server& s, http::Request& r, http::Response& w) {
  const ParametrosTabla p = leerParametrosTabla(r);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The search over number and customer.
  const auto [where, filtro] = buscarEnColumnas(p.search, {"CAST(i.invoice_id AS CHAR)", "c.customer_name"});
  // One page of invoices, read with its count in one snapshot: the kept page places are
  // figured from the count, so an invoice saved between the two cannot
  // shift the page by a row.
  auto pg = [&]() -> Result<PaginaTabla> {
    ASSIGN_OR_RETURN(db::Tx lectura, db->beginRead());
    return leerPaginaTabla(lectura, p,
                            {.tabla = "invoice",
                             .columnas = "i.id AS row_id, i.invoice_id, i.invoice, i.customer_id, c.customer_name, i.total_amount, "
                                         "i.paid_amount, i.due_amount, i.date, i.is_draft, i.status, "
                                         "IFNULL(i.sales_by, '') AS sales_by, "
                                         "UPPER(TRIM(IFNULL(i.currency_code, ''))) AS moneda",
                             // An invoice whose customer row is gone is still listed (with no
                             // name) and counted: the list and its count agree, and without a
                             // search the count is the table's own, with no join.
                             .desde = " FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id",
                             .where = where,
                             .orden = "i.id DESC",
                             .filtro = filtro,
                             .cadaFilaUnaVez = true,
                             // A deep page is found on the row id, not by stepping over rows.
                             .clave = "i.id"});
  }();
  if (!pg) return jsonErrorDe(w, pg.error());
  json data = json::array();
  const auto nombres = nombresDeUsuarios(s, r);
  for (const auto& f : pg->filas) {
    // A draft is reached by its row id; one stored since drafts stopped
    // taking numbers has no invoice number to show.
    const bool borrador = lowerAscii(trim(f["is_draft"].text())) == "yes";
    data.push_back({{"id", borrador ? f["row_id"].integer() : f["invoice_id"].integer()},
                    {"user", nombreDe(nombres, f["sales_by"].text())},
                    {"invoice_no", std::max<std::int64_t>(f["invoice"].integer(), 0)},
                    {"customer_id", f["customer_id"].integer()},
                    {"customer", f["customer_name"].text()},
                    {"total", dosDecimales(f["total_amount"].real())},
                    {"paid", dosDecimales(f["paid_amount"].real())},
                    {"due", dosDecimales(f["due_amount"].real())},
                    // The currency its amounts are in: a dollar invoice's
                    // figures are dollars.
                    {"currency", f["moneda"].text().empty() ? std::string("VES") : f["moneda"].text()},
                    {"date", f["date"].text()},
                    {"draft", f["is_draft"].text()},
                    {"status", f["status"].integer()}});
  }
  // Digital fiscal documents have no store in this build: no row has "doc".
  // Answer the page.
  responderTabla(w, p, *pg, std::move(data));
}

json datosFormulario(Server& s, http::Request& r, std::string title) {
  db::DB base = dbFor(s, r);
  json d = base ? almacenesParaFormulario(almacenesDe(*base)) : json::object();
  if (!d.is_object()) d = json::object();
  d["Title"] = std::move(title);
  d["Methods"] = paymentMethods(s, r);
  // The day's rate for both currencies on the page, and a plain warning
  // without it; the IGTF the payments in foreign currency carry.
  const std::string hoy = today(s);
  d["Hoy"] = hoy;
  d["Tasa"] = 0;
  if (base)
    if (auto t = ObtenerTasaHoy(s, *base, hoy, "USD"); t && t->tasa > 0) d["Tasa"] = t->tasa;
  const auto fs = base ? loadFiscalSettings(*base) : fiscalSettings{};
  d["IGTFRate"] = fs.IGTFEnabled ? fs.IGTFRate : 0;
  // The currency a new invoice starts in; a draft keeps its own.
  d["Moneda"] = "VES";
  return d;
}

void invoiceForm(Server& s, http::Request& r, http::Response& w) {
  auto d = datosFormulario(s, r, "Nueva Factura");
  d["CanCreateCustomer"] =
      hasPermission(s, r, "add_customer", "create") || hasPermission(s, r, "manage_customer", "create");
  render(s, w, r, "invoice_form.html", std::move(d));
}

void invoiceEdit(Server& s, http::Request& r, http::Response& w) {
  const auto id = enteroDeTexto(r.pathValue("id"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // A draft by its address; anything else is an issued invoice's number.
  auto borrador = resolverBorradorTx(*db, id);
  if (!borrador) return jsonErrorDe(w, borrador.error());
  auto inv = db->queryRow(
      std::string("SELECT id, invoice_id, customer_id, date, total_amount, paid_amount, due_amount, invoice_discount, "
                  "total_vat_amnt, total_tax, shipping_cost, invoice_details, is_draft, payment_type, "
                  "COALESCE(currency_code, 'VES') AS currency_code FROM invoice "
                  "WHERE ") +
          (*borrador ? "id = ?" : "invoice_id = ?"),
      {*borrador ? **borrador : id});
  if (!inv) return jsonErrorDe(w, inv.error());
  if (!*inv) return facturaNoEncontrada(s, r, w, r.pathValue("id"));
  const auto& f = **inv;
  // An issued invoice is a fiscal record: it is corrected with a credit or
  // debit note, never rewritten. Only a draft is edited, and saving the edit
  // replaces it.
  if (lowerAscii(trim(f["is_draft"].text())) != "yes") {
    const auto enlace = [](std::string href, const char* texto, const char* clase) {
      return json{{"href", std::move(href)}, {"texto", texto}, {"clase", clase}};
    };
    json enlaces = json::array({enlace(fmt::format("/creditnote/new?invoice_id={}", f["id"].integer()),
                                       "Nota de crédito", "btn-primary"),
                                enlace("/debitnote/new", "Nota de débito", "btn-warning"),
                                enlace(fmt::format("/invoice/details/{}", id), "Ver la factura", "btn-default")});
    w.writeHeader(409);
    return render(s, w, r, "invoice_aviso.html",
                  json{{"Title", fmt::format("Factura #{}", id)},
                       {"Mensaje", "Una factura emitida no se modifica. Para corregirla emita una nota de crédito (para "
                                   "devolver o rebajar) o una nota de débito (para cobrar de más)."},
                       {"Enlaces", std::move(enlaces)}});
  }
  auto cname = db->scalar("SELECT customer_name FROM customer_information WHERE customer_id = ?",
                          {f["customer_id"].integer()});
  // The draft's lines.
  auto lineas = db->query(
      "SELECT d.product_id, COALESCE(p.product_name, '') AS product_name, COALESCE(p.product_model, '') AS "
      "product_model, d.quantity, d.rate, d.total_price, COALESCE(d.discount_pct, 0) AS discount_pct, "
      "CAST(COALESCE(NULLIF(d.vat_amnt_per, ''), '0') AS REAL) AS vat_pct FROM invoice_details d LEFT JOIN "
      "product_information p ON p.product_id = d.product_id WHERE d.invoice_id = ? ORDER BY d.id",
      {std::to_string(f["id"].integer())});
  json det = json::array();
  if (lineas)
    for (const auto& l : *lineas)
      det.push_back({{"ProductID", l["product_id"].text()},
                     {"ProductName", l["product_name"].text()},
                     {"Model", l["product_model"].text()},
                     {"Qty", l["quantity"].real()},
                     {"Rate", l["rate"].real()},
                     // Each line keeps the VAT rate and discount it was
                     // saved with, whatever the catalogue says today.
                     {"Vat", l["vat_pct"].real()},
                     {"DiscountPct", l["discount_pct"].real()},
                     {"Total", l["total_price"].real()}});
  // The form's data.
  auto d = datosFormulario(s, r, "Editar borrador de factura");
  d["EditID"] = f["id"].integer();
  d["DraftID"] = f["id"].integer();
  d["Customer"] = f["customer_id"].integer();
  d["CName"] = (cname && *cname) ? (*cname)->text() : "";
  d["IDate"] = f["date"].text();
  d["Grand"] = f["total_amount"].real();
  d["Paid"] = f["paid_amount"].real();
  d["Due"] = f["due_amount"].real();
  d["Discount"] = f["invoice_discount"].real();
  d["Vat"] = f["total_vat_amnt"].real();
  d["Tax"] = f["total_tax"].real();
  d["Shipping"] = f["shipping_cost"].real();
  d["IDetails"] = detallesVisibles(f["invoice_details"].text());
  d["Moneda"] = f["currency_code"].text();
  d["Details"] = std::move(det);
  render(s, w, r, "invoice_form.html", std::move(d));
}

void invoiceDetails(Server& s, http::Request& r, http::Response& w) {
  const auto id = enteroDeTexto(r.pathValue("id"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 1 The row id first, then the invoice number.
  constexpr const char* kCols =
      "SELECT id, invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
      "invoice_discount, total_vat_amnt, total_tax, shipping_cost, invoice_details, payment_type, "
      "COALESCE(control_no, '') AS control_no, COALESCE(customer_rif, '') AS customer_rif, series, "
      "COALESCE(igtf_amount, 0) AS igtf_amount, COALESCE(currency_code, 'VES') AS currency_code, "
      "COALESCE(exchange_rate, 0) AS exchange_rate, COALESCE(total_amount_usd, 0) AS total_amount_usd, "
      "COALESCE(invoice, 0) AS invoice, COALESCE(is_draft, 'no') AS is_draft, IFNULL(sales_by, '') AS sales_by, "
      "vat_bs, COALESCE(vat_8_bs, 0) AS vat_8_bs, COALESCE(vat_additional_bs, 0) AS vat_additional_bs "
      "FROM invoice WHERE ";
  // The form, after a save, names the invoice it issued by its number
  // (?numero=1): a row id of the same value would be another invoice.
  const bool porNumero = r.query().get("numero") == "1";
  auto inv = porNumero ? db->queryRow(std::string(kCols) + "invoice_id = ? AND invoice > 0", {id})
                       : db->queryRow(std::string(kCols) + "id = ?", {id});
  if (!porNumero && inv && !*inv) inv = db->queryRow(std::string(kCols) + "invoice_id = ?", {id});
  if (!inv) return jsonErrorDe(w, inv.error());
  if (!*inv) return facturaNoEncontrada(s, r, w, r.pathValue("id"));
  const auto& f = **inv;
  // 2. The customer.
  auto c = db->queryRow(
      "SELECT customer_name, COALESCE(customer_mobile, '') AS customer_mobile, COALESCE(customer_address, '') AS "
      "customer_address, COALESCE(documento_tipo, 'rif') AS documento_tipo FROM customer_information WHERE "
      "customer_id = ?",
      {f["customer_id"].integer()});
  std::string tipo = "rif";
  json d = json::object();
  if (c && *c) {
    d["CName"] = (**c)["customer_name"].text();
    d["CMobile"] = (**c)["customer_mobile"].text();
    d["CAddr"] = (**c)["customer_address"].text();
    tipo = (**c)["documento_tipo"].text();
  }
  d["CRIFLabel"] = tipo == "rif" ? "RIF" : tipo == "cedula" ? "Cédula" : tipo == "pasaporte" ? "Pasaporte" : "Documento";
  // 3. The invoice's lines.
  auto lineas = db->query(
      "SELECT d.product_id, COALESCE(p.product_name, '') AS product_name, COALESCE(p.product_model, '') AS "
      "product_model, COALESCE(p.unit, '') AS unit, d.quantity, d.rate, d.total_price, "
      "COALESCE(d.vat_amnt, 0) AS vat_amnt, CAST(COALESCE(NULLIF(d.vat_amnt_per, ''), '0') AS REAL) AS vat_pct "
      "FROM invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id WHERE d.invoice_id = ? "
      "ORDER BY d.id",
      {std::to_string(f["id"].integer())});
  std::optional<IvaBsDocumento> ivaBs;
  if (!f["vat_bs"].isNull())
    ivaBs = IvaBsDocumento{f["vat_bs"].real(), f["vat_8_bs"].real(), f["vat_additional_bs"].real()};
  d["Bases"] =
      lineas ? basesPorTasa(*lineas, f["currency_code"].text(), f["exchange_rate"].real(), ivaBs) : json::array();
  json det = json::array();
  if (lineas)
    for (const auto& l : *lineas)
      det.push_back({{"ProductID", l["product_id"].text()},
                     {"ProductName", l["product_name"].text()},
                     {"Model", l["product_model"].text()},
                     {"Unit", l["unit"].text()},
                     {"Qty", l["quantity"].real()},
                     {"Rate", l["rate"].real()},
                     {"Total", l["total_price"].real()}});
  // 4 Digital fiscal documents have no store in this build: no "Fiscal".
  // 5, 6
  const bool borrador = lowerAscii(trim(f["is_draft"].text())) == "yes";
  d["Title"] = borrador ? std::string("Borrador de factura") : fmt::format("Factura #{}", f["invoice"].integer());
  d["IID"] = std::max<std::int64_t>(f["invoice"].integer(), 0);
  d["RowID"] = f["id"].integer();
  // A RIF is printed with its dashes (J-12345678-4); a cédula as it is.
  d["CRIF"] = tipo == "rif" ? rifConGuiones(f["customer_rif"].text()) : f["customer_rif"].text();
  d["IDate"] = fechaConBarras(f["date"].text());
  d["ITime"] = horaLegible(f["emission_time"].text());
  d["Draft"] = lowerAscii(trim(f["is_draft"].text())) == "yes";
  d["SalesBy"] = nombreDe(nombresDeUsuarios(s, r), f["sales_by"].text());
  d["Grand"] = f["total_amount"].real();
  d["Paid"] = f["paid_amount"].real();
  d["Due"] = f["due_amount"].real();
  d["Discount"] = f["invoice_discount"].real();
  d["Vat"] = f["total_vat_amnt"].real();
  d["Tax"] = f["total_tax"].real();
  d["Shipping"] = f["shipping_cost"].real();
  d["IGTF"] = f["igtf_amount"].real();
  d["ControlNo"] = f["control_no"].text();
  d["Series"] = f["series"].text();
  d["IDetails"] = detallesVisibles(f["invoice_details"].text());
  d["Details"] = std::move(det);
  const auto fiscal = loadFiscalSettings(*db);
  d["Leyenda"] = fiscal.LeyendaProvidencia;
  d["Footnote"] = fiscal.FiscalFootnote;
  // The fiscal PDF exists only where a digital printer issues documents.
  auto imprenta = diProveedorActivoEnBase(db.get(), tenantOf(s, r));
  d["FiscalDigital"] = !borrador && imprenta && !imprenta->empty();
  // Beside a dollar invoice's amounts, its currency; a bolívar one takes the
  // company's sign.
  if (!esMonedaLocal(f["currency_code"].text())) {
    d["Moneda"] = f["currency_code"].text();
    // A foreign-currency fiscal document shows its bolívar equivalents at
    // its rate: what its vouchers posted.
    const std::string moneda = f["currency_code"].text();
    const double tasa = f["exchange_rate"].real();
    d["Extranjera"] = tasa > 0;
    d["TasaBs"] = montoVe(tasa);
    d["GrandBs"] = bolivaresDe(f["total_amount"].real(), moneda, tasa);
    d["IGTFBs"] = bolivaresDe(f["igtf_amount"].real(), moneda, tasa);
  }
  d["CurrencyCode"] = f["currency_code"].text();
  d["ExchangeRate"] = f["exchange_rate"].real();
  d["TotalUSD"] = f["total_amount_usd"].real();
  render(s, w, r, "invoice_details.html", std::move(d));
}

void invoiceDelete(Server& s, http::Request& r, http::Response& w) {
  const std::string idTxt = r.pathValue("id");
  const auto id = enteroDeTexto(idTxt);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto txr = db->begin();
  if (!txr) return jsonErrorDe(w, txr.error());
  auto& tx = *txr;
  // 1-5
  auto borrado = borrarBorradorTx(tx, id);
  if (!borrado) return jsonErrorDe(w, borrado.error());
  const std::string control = *borrado;
  // 6. Commit and audit.
  if (auto c = tx.commit(); !c) return jsonErrorDe(w, c.error());
  appendAudit(s, &r, usuarioActuante(s, r), clientIP(&r), "delete", "invoice", "invoice", idTxt,
              json{{"is_draft", "yes"}, {"control_no", control}});
  // 7. Answer and go back to the list.
  writeJSON(w, json{{"status", 1}, {"msg", "Borrador eliminado"}, {"redirect", saveRedirect(r, "/invoice/list")}});
}

// Today's USD rate for the dashboard's warning: {"fecha", "tasa"}, the rate 0
// when the day has none (an invoice then carries no dollar figure).
void invoiceRateStatus(Server& s, http::Request& r, http::Response& w) {
  const std::string hoy = today(s);
  double tasa = 0;
  if (auto db = dbFor(s, r))
    if (auto t = ObtenerTasaHoy(s, *db, hoy, "USD"); t && t->tasa > 0) tasa = t->tasa;
  writeJSON(w, json{{"fecha", hoy}, {"tasa", tasa}});
}

// POST /invoice/cifras: the figures the invoice on the form would be issued
// with, worked out by the contract itself (cifrasDeFacturaEnCurso), so the
// page shows before "Guardar" exactly what the save will store: each line's
// discount, total and VAT, the VAT of each rate on its base, the total, the
// IGTF of what is paid in foreign currency, what is paid and what is left,
// and the total in the other currency. The form posts what the clerk typed,
// every line in its order ("lineas" follows it), a line whose product is
// still being typed included with its price, as the save will post it
// once the name is resolved. A document the save would refuse is answered
// with that refusal as {"status": 0, "error", "estado"} (its status).
void invoiceCifras(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto doc = leerDocumentoFactura(r.form());
  if (!doc) return jsonErrorDe(w, doc.error(), 400);
  std::string fecha = trim(r.form().get("invoice_date"));
  if (fecha.empty()) fecha = today(s);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // The contract's verdict on the document as typed so far is this
  // route's answer, not its failure: a form being filled in passes through
  // states the save would refuse (a quantity cleared to type another), and
  // the page shows the refusal beside the totals. What no save could read
  // (a number that is none) is refused as the save refuses it.
  auto c = cifrasDeFacturaEnCurso(s, *db, *doc, fecha);
  if (!c) return responderCifrasRechazadas(w, c.error());
  json lineas = json::array();
  for (const auto& l : c->lineas) lineas.push_back({{"descuento", l.descuento}, {"total", l.total}, {"iva", l.iva}});
  json tasas = json::array();
  for (const auto& t : c->ivaPorTasa) tasas.push_back({{"pct", t.pct}, {"base", t.base}, {"iva", t.iva}});
  // The other currency's figure: a dollar invoice's bolívares as its
  // vouchers post them, a bolívar invoice's dollars as stored.
  const bool local = esMonedaLocal(c->moneda);
  const double otra = local ? c->totalUSD : (c->tasa > 0 ? bolivaresDe(c->total, c->moneda, c->tasa) : 0);
  writeJSON(w, json{{"status", 1},
                    {"moneda", local ? "VES" : c->moneda},
                    {"lineas", lineas},
                    {"subtotal", c->subtotal},
                    {"total_descuento", c->totalDescuento},
                    {"iva_por_tasa", tasas},
                    {"total_iva", c->totalVat},
                    {"total_sin_igtf", c->totalSinIgtf},
                    {"igtf", c->igtf},
                    {"total", c->total},
                    {"pagado", c->pagado},
                    {"pendiente", c->pendiente},
                    {"tasa", c->tasa},
                    {"total_otra_moneda", otra}});
}

void invoiceNextNumber(Server& s, http::Request& r, http::Response& w) {
  auto n = baseRequerida(s, r)->scalar("SELECT MAX(invoice) FROM invoice");
  std::int64_t next = 1000;
  if (n && *n && !(*n)->isNull()) next = (*n)->integer() + 1;
  writeJSON(w, json{{"next", next}});
}

// The walk-in customer is a final consumer: it carries no document, so it
// is recorded with the document kind "ninguno" (the first-start seed and a
// migration for companies seeded before see to the stored one).
void walkingCustomer(Server& s, http::Request& r, http::Response& w) {
  constexpr const char* kBuscar =
      "SELECT customer_id, customer_name FROM customer_information WHERE customer_name IN ('Walking Customer', "
      "'Cliente Contado') ORDER BY customer_id LIMIT 1";
  const auto responder = [&](const db::Row& f) {
    writeJSON(w, json{{"id", f["customer_id"].integer()}, {"name", f["customer_name"].text()}});
  };
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 1. A walk-in customer already stored.
  if (auto f = db->queryRow(kBuscar); f && *f) return responder(**f);
  // 2. Looked for again inside the transaction.
  auto txr = db->begin();
  if (!txr) return jsonErrorDe(w, txr.error());
  auto& tx = *txr;
  if (auto f = tx.queryRow(kBuscar); f && *f) return responder(**f);
  const auto user = usuarioActuante(s, r);
  auto ins = tx.exec(
      "INSERT INTO customer_information (customer_name, customer_mobile, address2, status, create_by, "
      "documento_tipo) VALUES ('Cliente Contado', '', '', 1, ?, 'ninguno')",
      {user});
  if (!ins) return jsonErrorDe(w, ins.error().withText("no se pudo crear el cliente de contado: " + ins.error().message()));
  // 3 The receivable account and sub-code, as every customer has them.
  auto cuenta = crearCuentaClienteTx(tx, ins->lastInsertId, "Cliente Contado", user);
  if (!cuenta)
    return jsonErrorDe(w, cuenta.error().withText("no se pudo crear la cuenta contable del cliente genérico: " + cuenta.error().message()));
  // 4. Commit and answer.
  if (auto c = tx.commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, json{{"id", ins->lastInsertId}, {"name", "Cliente Contado"}});
}

}  // namespace

void registerInvoiceRoutes(Server& s) {
  ruta(s, "GET /invoice/list", invoiceList);
  ruta(s, "/invoice/list/data", invoiceListData);
  ruta(s, "GET /invoice/new", invoiceForm);
  ruta(s, "GET /invoice/edit/{id}", invoiceEdit);
  rutaDeComando(s, "POST /invoice/save", invoiceSave);
  ruta(s, "POST /invoice/delete/{id}", invoiceDelete);
  ruta(s, "GET /invoice/details/{id}", invoiceDetails);
  ruta(s, "GET /invoice/next-number", invoiceNextNumber);
  ruta(s, "POST /invoice/cifras", invoiceCifras);
  ruta(s, "GET /invoice/rate-status", invoiceRateStatus);
  ruta(s, "POST /invoice/walking-customer", walkingCustomer);
}

}  // namespace kovra::web

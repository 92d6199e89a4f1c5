// The monthly VAT books: the purchase book (one line per supplier invoice
// that gives VAT credit) and the sales book (one line per issued, live
// invoice, with the month's credit notes beside it). Nothing is stored:
// every request reads the documents as the purchasing and sales modules
// stored them, with no currency conversion and no rounding, so the book's
// totals are the plain sums of its lines.
#include <cctype>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

bool soloDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string monedaDe(Server& s, const http::Request& r) {
  auto a = settingsFor(s, r);
  return a ? a->Currency : std::string("$");
}

}  // namespace

Result<PeriodoMes> periodoMes(std::string_view month, std::string_view year, std::string_view hoy) {
  PeriodoMes p;
  p.month = trim(month);
  p.year = trim(year);
  // Defaults from today's "YYYY-MM-DD": the month without its leading zero.
  if (p.month.empty() && hoy.size() >= 7) p.month = std::to_string(std::stoi(std::string(hoy.substr(5, 2))));
  if (p.year.empty() && hoy.size() >= 4) p.year = std::string(hoy.substr(0, 4));
  if (!soloDigitos(p.month) || p.month.size() > 2 || !soloDigitos(p.year) || p.year.size() != 4)
    return std::unexpected(validationError(std::string(kPeriodoMesInvalido)));
  const int m = std::stoi(p.month);
  if (m < 1 || m > 12) return std::unexpected(validationError(std::string(kPeriodoMesInvalido)));
  p.periodo = fmt::format("{}{:02d}", p.year, m);
  p.desde = fmt::format("{}-{:02d}-01", p.year, m);
  p.hasta = fmt::format("{}-{:02d}-31", p.year, m);
  return p;
}

Result<PeriodoMes> periodoDeConsulta(Server& s, http::Request& r) {
  return periodoMes(r.formValue("month"), r.formValue("year"), today(s));
}

bool periodoValido(std::string_view p) {
  if (p.size() != 6 || !soloDigitos(p)) return false;
  const int m = (p[4] - '0') * 10 + (p[5] - '0');
  return m >= 1 && m <= 12;
}

// Purchase book lines:
//   - rif: the RIF recorded with the purchase, else the supplier's current
//     one (an empty recorded RIF stays empty);
//   - exempt: the purchase's detail lines without VAT;
//   - base: grand total − VAT − exempt;
//   - retention: the first VAT voucher (lowest id) that names the purchase,
//     or its supplier and invoice number. Two indexed look-ups, so a month
//     of many purchases never scans the vouchers.
Result<Libro> libroCompras(db::Executor& db, std::string_view desde, std::string_view hasta) {
  Libro out;
  auto st = db.forEach(
      "SELECT p.purchase_date AS date, COALESCE(p.supplier_rif, s.rif, '') AS rif, IFNULL(s.supplier_name, '') AS name, "
      "IFNULL(p.chalan_no, '') AS invoice_no, IFNULL(p.control_no, '') AS control_no, "
      "IFNULL(p.grand_total_amount, 0) AS grand_total, IFNULL(p.total_vat_amnt, 0) AS vat, "
      "IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = p.purchase_id "
      "AND IFNULL(d.vat_amnt, 0) = 0), 0) AS exempt, "
      "IFNULL((SELECT v.retention_no FROM vat_retention v WHERE v.id IN ("
      "(SELECT MIN(v1.id) FROM vat_retention v1 WHERE v1.purchase_id = p.purchase_id), "
      "(SELECT MIN(v2.id) FROM vat_retention v2 WHERE v2.supplier_id = IFNULL(p.supplier_id, 0) "
      "AND v2.invoice_no = IFNULL(p.chalan_no, ''))) ORDER BY v.id LIMIT 1), '') AS retention_no "
      "FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
      "WHERE p.purchase_date BETWEEN ? AND ? AND IFNULL(p.document_kind, 'factura') = 'factura' "
      "ORDER BY p.purchase_date, p.id",
      {desde, hasta}, [&](const db::Row& row) {
        LineaLibro l;
        l.Date = row[0].text();
        l.Rif = row[1].text();
        l.Name = row[2].text();
        l.Invoice = row[3].text();
        l.Control = row[4].text();
        l.Vat = row[6].real();
        l.Exempt = row[7].real();
        l.Base = row[5].real() - l.Vat - l.Exempt;
        l.Retention = row[8].text();
        out.totalBase += l.Base;
        out.totalVat += l.Vat;
        out.totalExempt += l.Exempt;
        out.lineas.push_back(std::move(l));
        return true;
      });
  if (!st) return std::unexpected(st.error());
  // A failed count leaves it at 0: it is a note beside the book.
  auto n = db.scalar(
      "SELECT COUNT(*) FROM product_purchase WHERE purchase_date BETWEEN ? AND ? AND document_kind IS NOT NULL "
      "AND document_kind <> 'factura'",
      {desde, hasta});
  if (n && *n) out.excluidas = (*n)->integer();
  return out;
}

// Sales book lines: base = total − VAT − IGTF (the tax on payments in
// foreign currency is part of the total but not of the taxable base);
// nothing is exempt and no withholding is shown. An invoice without an
// annulment mark is live.
Result<Libro> libroVentas(db::Executor& db, std::string_view desde, std::string_view hasta) {
  Libro out;
  auto st = db.forEach(
      "SELECT IFNULL(i.date, '') AS date, COALESCE(i.customer_rif, c.rif, '') AS rif, "
      "IFNULL(c.customer_name, '') AS name, i.invoice AS invoice_no, IFNULL(i.control_no, '') AS control_no, "
      "IFNULL(i.total_amount, 0) AS total, IFNULL(i.total_vat_amnt, 0) AS vat, IFNULL(i.igtf_amount, 0) AS igtf "
      "FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' AND IFNULL(i.is_anulled, 0) = 0 "
      "ORDER BY i.date, i.id",
      {desde, hasta}, [&](const db::Row& row) {
        LineaLibro l;
        l.Date = row[0].text();
        l.Rif = row[1].text();
        l.Name = row[2].text();
        l.Invoice = row[3].text();
        l.Control = row[4].text();
        l.Vat = row[6].real();
        l.Base = row[5].real() - l.Vat - row[7].real();
        out.totalBase += l.Base;
        out.totalVat += l.Vat;
        out.lineas.push_back(std::move(l));
        return true;
      });
  if (!st) return std::unexpected(st.error());
  std::vector<NotaCreditoLibro> notas;
  double totalNC = 0;
  auto nc = db.forEach(
      "SELECT CAST(n.date AS CHAR) AS date, n.note_no, IFNULL(n.control_no, '') AS control_no, "
      "IFNULL(n.customer_rif, '') AS rif, IFNULL(c.customer_name, '') AS name, IFNULL(n.total_amount, 0) AS total, "
      "IFNULL(n.vat_amount, 0) AS vat, IFNULL(n.reason, '') AS reason "
      "FROM credit_note n LEFT JOIN customer_information c ON c.customer_id = n.customer_id "
      "WHERE n.date BETWEEN ? AND ? ORDER BY n.date, n.id",
      {desde, hasta}, [&](const db::Row& row) {
        NotaCreditoLibro n;
        n.Date = row[0].text().substr(0, 10);
        n.DocNo = fmt::format("NC-{:08d}", row[1].integer());
        n.Control = row[2].text();
        n.Rif = row[3].text();
        n.Name = row[4].text();
        n.Total = row[5].real();
        n.Vat = row[6].real();
        n.Reason = row[7].text();
        totalNC += n.Total;
        notas.push_back(std::move(n));
        return true;
      });
  // The notes are listed beside the book: a failure only leaves them out.
  if (nc) {
    out.notas = std::move(notas);
    out.totalNC = totalNC;
  }
  return out;
}

namespace {

nlohmann::json lineasJSON(const Libro& l) {
  nlohmann::json data = nlohmann::json::array();
  for (const auto& x : l.lineas)
    data.push_back({{"date", x.Date},
                    {"rif", x.Rif},
                    {"name", x.Name},
                    {"invoice_no", x.Invoice},
                    {"control_no", x.Control},
                    {"base_amount", x.Base},
                    {"vat_amount", x.Vat},
                    {"exempt", x.Exempt},
                    {"retention_no", x.Retention}});
  return data;
}

nlohmann::json filasImpresas(const Libro& l) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& x : l.lineas)
    rows.push_back({{"Date", x.Date},
                    {"Rif", x.Rif},
                    {"Name", x.Name},
                    {"Invoice", x.Invoice},
                    {"Control", x.Control},
                    {"Retention", x.Retention},
                    {"Base", x.Base},
                    {"Vat", x.Vat},
                    {"Exempt", x.Exempt}});
  return rows;
}

using LectorLibro = Result<Libro> (*)(db::Executor&, std::string_view, std::string_view);

// The screen of a book: the month and year as given (a period that is not
// one falls back to the current month, which the screen then shows).
void pantallaLibro(Server& s, http::Request& r, http::Response& w, std::string_view plantilla,
                   std::string_view titulo) {
  auto p = periodoDeConsulta(s, r);
  if (!p) p = periodoMes("", "", today(s));
  render(s, w, r, plantilla,
         nlohmann::json{{"Title", titulo}, {"Month", p->month}, {"Year", p->year}, {"Currency", monedaDe(s, r)}});
}

// Reads the book of the request's month; answers the error itself.
std::optional<std::pair<PeriodoMes, Libro>> leerLibro(Server& s, http::Request& r, http::Response& w,
                                                      LectorLibro leer) {
  auto p = periodoDeConsulta(s, r);
  if (!p) {
    jsonErrorDe(w, p.error(), 400);
    return std::nullopt;
  }
  db::DB db = dbFor(s, r);
  if (!db) {
    jsonError(w, "sin base de datos", 500);
    return std::nullopt;
  }
  auto libro = leer(*db, p->desde, p->hasta);
  if (!libro) {
    jsonError(w, libro.error().message(), 500);
    return std::nullopt;
  }
  return std::make_pair(std::move(*p), std::move(*libro));
}

void impresoLibro(Server& s, http::Request& r, http::Response& w, LectorLibro leer, std::string_view plantilla,
                  std::string_view titulo) {
  auto x = leerLibro(s, r, w, leer);
  if (!x) return;
  const auto& [p, l] = *x;
  renderStandalone(s, r, w, plantilla,
                   nlohmann::json{{"Title", titulo},
                                  {"Month", p.month},
                                  {"Year", p.year},
                                  {"Rows", filasImpresas(l)},
                                  {"TotalBase", l.totalBase},
                                  {"TotalVat", l.totalVat},
                                  {"TotalExempt", l.totalExempt},
                                  {"Currency", monedaDe(s, r)}});
}

}  // namespace

void bookPurchases(Server& s, http::Request& r, http::Response& w) {
  pantallaLibro(s, r, w, "book_purchases.html", "Libro de Compras (IVA)");
}

void bookSales(Server& s, http::Request& r, http::Response& w) {
  pantallaLibro(s, r, w, "book_sales.html", "Libro de Ventas (IVA)");
}

void bookPurchasesData(Server& s, http::Request& r, http::Response& w) {
  auto x = leerLibro(s, r, w, libroCompras);
  if (!x) return;
  const Libro& l = x->second;
  writeJSON(w, nlohmann::json{
                   {"data", lineasJSON(l)},
                   {"total_base", l.totalBase},
                   {"total_vat", l.totalVat},
                   {"total_exempt", l.totalExempt},
                   {"facturas", static_cast<std::int64_t>(l.lineas.size())},
                   {"excluidas_no_fiscales", l.excluidas},
                   {"nota",
                    "Solo se listan las compras clasificadas como FACTURA. Las notas de entrega y las órdenes de "
                    "compra generan deuda e inventario, pero no crédito fiscal, así que no entran al libro ni a las "
                    "retenciones."}});
}

void bookSalesData(Server& s, http::Request& r, http::Response& w) {
  auto x = leerLibro(s, r, w, libroVentas);
  if (!x) return;
  const Libro& l = x->second;
  nlohmann::json notas = nlohmann::json::array();
  for (const auto& n : l.notas)
    notas.push_back({{"date", n.Date},
                     {"doc_type", "NC"},
                     {"doc_no", n.DocNo},
                     {"control_no", n.Control},
                     {"rif", n.Rif},
                     {"name", n.Name},
                     {"total", n.Total},
                     {"vat", n.Vat},
                     {"reason", n.Reason}});
  writeJSON(w, nlohmann::json{{"data", lineasJSON(l)},
                              {"total_base", l.totalBase},
                              {"total_vat", l.totalVat},
                              {"total_exempt", l.totalExempt},
                              {"credit_notes", std::move(notas)},
                              {"total_nc", l.totalNC}});
}

void bookPurchasesPrint(Server& s, http::Request& r, http::Response& w) {
  impresoLibro(s, r, w, libroCompras, "book_purchases_print.html", "Libro de Compras (IVA) - Imprimible");
}

void bookSalesPrint(Server& s, http::Request& r, http::Response& w) {
  impresoLibro(s, r, w, libroVentas, "book_sales_print.html", "Libro de Ventas (IVA) - Imprimible");
}

void registerLegalBooksRoutes(Server& s) {
  ruta(s, "GET /reports/book-purchases", bookPurchases);
  ruta(s, "GET /reports/book-purchases/data", bookPurchasesData);
  ruta(s, "GET /reports/book-purchases/print", bookPurchasesPrint);
  ruta(s, "GET /reports/book-sales", bookSales);
  ruta(s, "GET /reports/book-sales/data", bookSalesData);
  ruta(s, "GET /reports/book-sales/print", bookSalesPrint);
  ruta(s, "GET /reports/vat-retention", vatRetention);
  ruta(s, "GET /reports/vat-retention/data", vatRetentionData);
  ruta(s, "POST /reports/vat-retention/save", vatRetentionSave);
  ruta(s, "GET /reports/vat-retention/txt", vatRetentionTxt);
  ruta(s, "GET /reports/vat-retention/print", vatRetentionPrint);
  ruta(s, "GET /reports/islr-retention", islrRetention);
  ruta(s, "GET /reports/islr-retention/data", islrRetentionData);
  ruta(s, "POST /reports/islr-retention/save", islrRetentionSave);
  ruta(s, "GET /reports/islr-retention/txt", islrRetentionTxt);
  ruta(s, "GET /reports/islr-retention/print", islrRetentionPrint);
}

}  // namespace kovra::web

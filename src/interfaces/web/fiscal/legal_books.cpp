// The monthly VAT books: the purchase book (one line per supplier invoice
// that gives VAT credit) and the sales book (one line per issued, live
// invoice, with the month's credit notes beside it). Nothing is stored:
// every request reads the documents as the purchasing and sales modules
// stored them, each in bolívares at its own rate (what its vouchers posted)
// and with no further rounding, so the book's totals are the plain sums of
// its lines.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "lib/http/response.h"
#include "lib/json/json.h"
#include "lib/template/template.h"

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
  return a ? a->Currency : std::string("Bs.");
}

}  // namespace

Result<PeriodoMes> periodoMes(std::string_view month, std::string_view year, std::string_view hoy) {
  PeriodoMes p;
  p.month = trim(month);
  p.year = trim(year);
  // Defaults from today's "YYYY-MM-DD": the month without its leading zero.
  if (p.month.empty() && hoy.size() >= 7) p.month = std::to_string(enteroInicial(hoy.substr(5, 2)).valor);
  if (p.year.empty() && hoy.size() >= 4) p.year = std::string(hoy.substr(0, 4));
  if (!soloDigitos(p.month) || p.month.size() > 2 || !soloDigitos(p.year) || p.year.size() != 4)
    return std::unexpected(validationError(std::string(kPeriodoMesInvalido)));
  const int m = static_cast<int>(enteroExacto(p.month).value_or(0));
  if (m < 1 || m > 12) return std::unexpected(validationError(std::string(kPeriodoMesInvalido)));
  p.periodo = fmt::format("{}{:02d}", p.year, m);
  p.desde = fmt::format("{}-{:02d}-01", p.year, m);
  p.hasta = fmt::format("{}-{:02d}-31", p.year, m);
  return p;
}

Result<PeriodoMes> periodoDeConsulta(Server& s, http::Request& r) {
  return periodoMes(r.formValue("month"), r.formValue("year"), today(s));
}

bool leerMesPedido(Server& s, http::Request& r, http::Response& w, PeriodoMes& mes,
                   const std::function<Status(db::Executor&, const PeriodoMes&)>& leer) {
  auto p = periodoDeConsulta(s, r);
  if (!p) {
    jsonErrorDe(w, p.error(), 400);
    return false;
  }
  auto db = dbFor(s, r);
  if (!db) {
    jsonErrorDe(w, db.error());
    return false;
  }
  if (auto l = leer(*db, *p); !l) {
    jsonErrorDe(w, l.error());
    return false;
  }
  mes = std::move(*p);
  return true;
}

bool periodoValido(std::string_view p) {
  if (p.size() != 6 || !soloDigitos(p)) return false;
  const int m = (p[4] - '0') * 10 + (p[5] - '0');
  return m >= 1 && m <= 12;
}

namespace {

// The columns every book line is read from, in this order. A book names the
// SQL expression of each: what it does not have reads as a neutral value
// (no exempt amount, no tax outside the base, no withholding).
enum ColumnaLibro {
  kFecha, kRif, kNombre, kFactura, kControl, kTotal, kIva, kExento, kFueraDeBase, kRetencion,
  kBase8, kIva8, kBaseAdicional, kIvaAdicional, kRetenido, kBase16, kOtros, kColumnas
};
constexpr std::array<std::string_view, kColumnas> kAlias = {
    "date",   "rif",  "name",   "invoice_no", "control_no",    "total",         "vat",     "exempt",
    "igtf",   "retention_no", "base_8", "vat_8", "base_additional", "vat_additional", "withheld",
    "base_16", "others"};

// A book: the expressions of its line columns and what they are read from
// (tables, the period's condition on two bound dates, the order), what it
// adds beside its lines, and its screens.
struct DefinicionLibro {
  std::array<std::string_view, kColumnas> columnas;
  std::string_view desde;
  // Reads what the book lists beside its lines; a failure only leaves it out.
  void (*complemento)(db::Executor& db, std::string_view desde, std::string_view hasta, Libro& out);
};

// A book line's whole base and its rounding: what is left of its total
// beyond its exempt amount, bases and VAT (the cents of converting each
// part on its own rather than the total at once).
void cuadrarLinea(LineaLibro& l) {
  l.Base = round2(l.Base16 + l.Base8 + l.BaseAdicional);
  l.Redondeo = round2(l.TotalConIva - l.Exempt - l.Base - l.Vat);
}

// The credit or debit notes of a period, in bolívares, with the invoice
// each one affects, each line of a note in its own rate's columns: a rate's
// base is its lines converted at the note's rate, its VAT the one the note
// keeps (a note stored without its lines puts its base on the general
// rate). Its total is what its vouchers posted: its base converted once and
// its VAT. A failing read is logged and leaves them out.
#define KOVRA_RENGLONES_NOTA(suma, condicion)                                                                  \
  "bolivares(IFNULL((SELECT SUM(d." suma ") FROM {1} d WHERE d.{2} = n.id AND " condicion "), 0), "          \
  "n.currency_code, n.exchange_rate)"
constexpr const char* kNotasSQL =
    "SELECT CAST(n.date AS CHAR) AS date, n.note_no, IFNULL(n.control_no, '') AS control_no, "
    "IFNULL(n.customer_rif, '') AS rif, IFNULL(c.customer_name, '') AS name, "
    "bolivares(IFNULL(n.total_amount, 0) - IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate) + "
    "COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate)) AS total, "
    "COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate)) AS vat, "
    "IFNULL(n.reason, '') AS reason, IFNULL(CAST(i.invoice AS CHAR), '') AS invoice, "
    "IFNULL(i.control_no, '') AS invoice_control, "
    KOVRA_RENGLONES_NOTA("total_price", "IFNULL(d.vat_percent + 0, 0) = 0") " AS exempt, "
    "CASE WHEN EXISTS (SELECT 1 FROM {1} d WHERE d.{2} = n.id) THEN "
    KOVRA_RENGLONES_NOTA("total_price", "d.vat_percent + 0 = 16") " ELSE "
    "bolivares(IFNULL(n.total_amount, 0) - IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate) END AS base_16, "
    KOVRA_RENGLONES_NOTA("total_price", "d.vat_percent + 0 = 8") " AS base_8, "
    "COALESCE(n.vat_8_bs, " KOVRA_RENGLONES_NOTA("vat_amount", "d.vat_percent + 0 = 8") ") AS vat_8, "
    KOVRA_RENGLONES_NOTA("total_price", "IFNULL(d.vat_percent + 0, 0) NOT IN (0, 8, 16)") " AS base_additional, "
    "COALESCE(n.vat_additional_bs, " KOVRA_RENGLONES_NOTA("vat_amount", "IFNULL(d.vat_percent + 0, 0) NOT IN (0, 8, 16)")
    ") AS vat_additional "
    "FROM {0} n LEFT JOIN customer_information c ON c.customer_id = n.customer_id "
    "LEFT JOIN invoice i ON i.id = n.invoice_id "
    "WHERE n.date BETWEEN ? AND ? ORDER BY n.date, n.id";
#undef KOVRA_RENGLONES_NOTA

// A note's or return's amount columns from a row naming them as the book's
// lines do.
void cifrasDeNota(const db::Row& row, NotaCreditoLibro& n) {
  n.TotalConIva = round2(row["total"].real());
  n.Vat = row["vat"].real();
  n.Exempt = row["exempt"].real();
  n.Base16 = row["base_16"].real();
  n.Base8 = row["base_8"].real();
  n.Vat8 = row["vat_8"].real();
  n.BaseAdicional = row["base_additional"].real();
  n.VatAdicional = row["vat_additional"].real();
  cuadrarLinea(n);
}

void notasDelLibro(db::Executor& db, std::string_view tabla, std::string_view tipo, std::string_view desde,
                   std::string_view hasta, std::vector<NotaCreditoLibro>& out, double& total) {
  std::vector<NotaCreditoLibro> notas;
  double suma = 0;
  const bool credito = tabla == "credit_note";
  auto leidas = db.forEach(
      fmt::format(fmt::runtime(kNotasSQL), tabla, credito ? "credit_note_details" : "debit_note_details",
                  credito ? "credit_note_id" : "debit_note_id"),
      {desde, hasta}, [&](const db::Row& row) {
        NotaCreditoLibro n;
        n.Tipo = std::string(tipo);
        n.Date = row[0].text().substr(0, 10);
        n.DocNo = fmt::format("{}-{:08d}", tipo, row[1].integer());
        n.Control = row[2].text();
        n.Rif = row[3].text();
        n.Name = row[4].text();
        n.Reason = row["reason"].text();
        n.Invoice = row["invoice"].text();
        n.InvoiceControl = row["invoice_control"].text();
        cifrasDeNota(row, n);
        suma += n.TotalConIva;
        notas.push_back(std::move(n));
        return true;
      });
  if (!leidas) {
    KLOG("libro de ventas: no se pudieron leer las notas ({}) de {} a {}: {}", tabla, desde, hasta, leidas.error());
    return;
  }
  out = std::move(notas);
  total = suma;
}

// The returns to suppliers of a period on purchases the book lists (supplier
// invoices), each with the base and VAT by rate its voucher took off the
// purchase, as kept when it was posted. A failing read is logged and leaves
// them out.
void devolucionesDelLibro(db::Executor& db, std::string_view desde, std::string_view hasta, Libro& out) {
  std::vector<NotaCreditoLibro> devs;
  double suma = 0;
  auto leidas = db.forEach(
      "SELECT d.fecha, d.return_no, COALESCE(p.supplier_rif, s.rif, '') AS rif, IFNULL(s.supplier_name, '') AS name, "
      "IFNULL(p.chalan_no, '') AS invoice, IFNULL(p.control_no, '') AS invoice_control, d.total_bs AS total, "
      "d.vat_bs AS vat, d.exempt_bs AS exempt, d.base_16_bs AS base_16, d.base_8_bs AS base_8, d.vat_8_bs AS vat_8, "
      "d.base_additional_bs AS base_additional, d.vat_additional_bs AS vat_additional "
      "FROM devolucion_compra_iva d JOIN product_purchase p ON p.purchase_id = d.purchase_id "
      "LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
      "WHERE d.fecha BETWEEN ? AND ? AND IFNULL(p.document_kind, 'factura') = 'factura' ORDER BY d.fecha, d.id",
      {desde, hasta}, [&](const db::Row& row) {
        NotaCreditoLibro n;
        n.Tipo = "DEV";
        n.Date = row[0].text().substr(0, 10);
        n.DocNo = row[1].text();
        n.Rif = row["rif"].text();
        n.Name = row["name"].text();
        n.Invoice = row["invoice"].text();
        n.InvoiceControl = row["invoice_control"].text();
        n.Reason = "Devolución al proveedor";
        cifrasDeNota(row, n);
        suma += n.TotalConIva;
        devs.push_back(std::move(n));
        return true;
      });
  if (!leidas) {
    KLOG("libro de compras: no se pudieron leer las devoluciones de {} a {}: {}", desde, hasta, leidas.error());
    return;
  }
  out.notas = std::move(devs);
  out.totalNC = suma;
}

// Purchase book lines:
//   - rif: the RIF recorded with the purchase, else the supplier's current
//     one (an empty recorded RIF stays empty);
//   - exempt: the purchase's detail lines without VAT;
//   - each rate's base: its lines with VAT converted, what the total carries
//     beyond its lines and VAT (a discount) on the general rate, the
//     conversion's cents as the rounding;
//   - retention: the first VAT voucher (lowest id) that names the purchase,
//     or its supplier and invoice number. Two indexed look-ups, so a month
//     of many purchases never scans the vouchers.
// Beside them, how many purchases of the period are not invoices.
//   - every amount in bolívares at the purchase's rate, as its vouchers
//     posted it; the VAT as the purchase keeps it in bolívares (a row
//     written without it: its VAT converted);
//   - withheld: the VAT withholdings made on it (those naming the purchase,
//     and those of a withholding saved before withholdings named their
//     purchase, by its supplier and invoice number).
constexpr DefinicionLibro kLibroCompras{
    {"p.purchase_date", "COALESCE(p.supplier_rif, s.rif, '')", "IFNULL(s.supplier_name, '')",
     "IFNULL(p.chalan_no, '')", "IFNULL(p.control_no, '')",
     "bolivares(IFNULL(p.grand_total_amount, 0), p.currency_code, p.exchange_rate)",
     "COALESCE(p.vat_bs, bolivares(IFNULL(p.total_vat_amnt, 0), p.currency_code, p.exchange_rate))",
     "bolivares(IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = "
     "p.purchase_id AND IFNULL(d.vat_amnt, 0) = 0), 0), p.currency_code, p.exchange_rate)",
     "0",
     "IFNULL((SELECT v.retention_no FROM vat_retention v WHERE v.id IN ("
     "(SELECT MIN(v1.id) FROM vat_retention v1 WHERE v1.purchase_id = p.purchase_id AND v1.anulada = 0), "
     "(SELECT MIN(v2.id) FROM vat_retention v2 WHERE v2.supplier_id = IFNULL(p.supplier_id, 0) "
     "AND v2.anulada = 0 AND v2.invoice_no = IFNULL(p.chalan_no, ''))) ORDER BY v.id LIMIT 1), '')",
     "bolivares(IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = "
     "p.purchase_id AND IFNULL(d.vat_amnt, 0) <> 0 AND d.vat_amnt_per = 8), 0), p.currency_code, p.exchange_rate)",
     "COALESCE(p.vat_8_bs, bolivares(IFNULL((SELECT SUM(d.vat_amnt) FROM product_purchase_details d WHERE "
     "d.purchase_id = p.purchase_id AND IFNULL(d.vat_amnt, 0) <> 0 AND d.vat_amnt_per = 8), 0), p.currency_code, "
     "p.exchange_rate))",
     "bolivares(IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = "
     "p.purchase_id AND IFNULL(d.vat_amnt, 0) <> 0 AND d.vat_amnt_per NOT IN (0, 8, 16)), 0), p.currency_code, "
     "p.exchange_rate)",
     "COALESCE(p.vat_additional_bs, bolivares(IFNULL((SELECT SUM(d.vat_amnt) FROM product_purchase_details d WHERE "
     "d.purchase_id = p.purchase_id AND IFNULL(d.vat_amnt, 0) <> 0 AND d.vat_amnt_per NOT IN (0, 8, 16)), 0), "
     "p.currency_code, p.exchange_rate))",
     "IFNULL((SELECT SUM(v.retention_amount) FROM vat_retention v WHERE v.purchase_id = p.purchase_id AND v.anulada = 0), 0) + "
     "IFNULL((SELECT SUM(v.retention_amount) FROM vat_retention v WHERE v.purchase_id IS NULL AND v.anulada = 0 AND "
     "v.supplier_id = IFNULL(p.supplier_id, 0) AND v.invoice_no = IFNULL(p.chalan_no, '')), 0)",
     "bolivares(IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = "
     "p.purchase_id AND IFNULL(d.vat_amnt, 0) <> 0 AND IFNULL(d.vat_amnt_per, 16) IN (0, 16)), 0), p.currency_code, "
     "p.exchange_rate)",
     "bolivares(IFNULL(p.grand_total_amount, 0) - IFNULL(p.total_vat_amnt, 0) - IFNULL((SELECT SUM(d.total_amount) "
     "FROM product_purchase_details d WHERE d.purchase_id = p.purchase_id), 0), p.currency_code, p.exchange_rate)"},
    " FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
    "WHERE p.purchase_date BETWEEN ? AND ? AND IFNULL(p.document_kind, 'factura') = 'factura' "
    "ORDER BY p.purchase_date, p.id",
    [](db::Executor& db, std::string_view desde, std::string_view hasta, Libro& out) {
      auto n = db.scalar(
          "SELECT COUNT(*) FROM product_purchase WHERE purchase_date BETWEEN ? AND ? AND document_kind IS NOT NULL "
          "AND document_kind <> 'factura'",
          {desde, hasta});
      if (n && *n) out.excluidas = (*n)->integer();
      devolucionesDelLibro(db, desde, hasta, out);
      auto entregas = db.forEach(
          "SELECT p.purchase_date, IFNULL(p.chalan_no, ''), IFNULL(s.supplier_name, ''), p.vat_bs FROM product_purchase p "
          "LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id WHERE p.purchase_date BETWEEN ? AND ? "
          "AND p.document_kind = 'nota_entrega' AND IFNULL(p.vat_bs, 0) <> 0 ORDER BY p.purchase_date, p.id",
          {desde, hasta}, [&](const db::Row& row) {
            LineaLibro x;
            x.Date = row[0].text();
            x.Invoice = row[1].text();
            x.Name = row[2].text();
            x.Vat = row[3].real();
            out.notasEntregaConIva.push_back(std::move(x));
            return true;
          });
      if (!entregas) KLOG("libro de compras: no se pudieron leer las notas de entrega con IVA: {}", entregas.error());
    }};

// Sales book lines: each rate's base its lines converted, exempt the lines
// without a VAT rate, what the total carries beyond its lines and VAT
// (discount, shipping) on the general rate, the IGTF outside (the tax on
// payments in foreign currency is part of the total but not of the taxable
// base) and the conversion's cents as the rounding; no withholding is shown
// (the company records none made by its customers). An invoice without an
// annulment mark is live. Every amount in bolívares at the invoice's rate,
// the VAT (whole, 8 % and additional) as the invoice keeps it: each rate's
// VAT on its bolívar base, what its vouchers posted.
// Beside them, the period's credit and debit notes.
#define KOVRA_RENGLONES_FACTURA(suma, condicion)                                                              \
  "bolivares(IFNULL((SELECT SUM(d." suma ") FROM invoice_details d WHERE d.invoice_id = CAST(i.id AS CHAR) AND " \
  condicion "), 0), i.currency_code, i.exchange_rate)"
constexpr DefinicionLibro kLibroVentas{
    {"IFNULL(i.date, '')", "COALESCE(i.customer_rif, c.rif, '')", "IFNULL(c.customer_name, '')", "i.invoice",
     "IFNULL(i.control_no, '')", "bolivares(IFNULL(i.total_amount, 0), i.currency_code, i.exchange_rate)",
     "COALESCE(i.vat_bs, bolivares(IFNULL(i.total_vat_amnt, 0), i.currency_code, i.exchange_rate))",
     KOVRA_RENGLONES_FACTURA("total_price", "IFNULL(d.vat_amnt_per + 0, 0) = 0"),
     "bolivares(IFNULL(i.igtf_amount, 0), i.currency_code, i.exchange_rate)", "''",
     KOVRA_RENGLONES_FACTURA("total_price", "d.vat_amnt_per + 0 = 8"),
     "COALESCE(i.vat_8_bs, " KOVRA_RENGLONES_FACTURA("vat_amnt", "d.vat_amnt_per + 0 = 8") ")",
     KOVRA_RENGLONES_FACTURA("total_price", "IFNULL(d.vat_amnt_per + 0, 0) NOT IN (0, 8, 16)"),
     "COALESCE(i.vat_additional_bs, " KOVRA_RENGLONES_FACTURA("vat_amnt", "IFNULL(d.vat_amnt_per + 0, 0) NOT IN (0, 8, 16)") ")",
     "0", KOVRA_RENGLONES_FACTURA("total_price", "d.vat_amnt_per + 0 = 16"),
     "bolivares(IFNULL(i.total_amount, 0) - IFNULL(i.igtf_amount, 0) - IFNULL(i.total_vat_amnt, 0) - IFNULL((SELECT "
     "SUM(d.total_price) FROM invoice_details d WHERE d.invoice_id = CAST(i.id AS CHAR)), 0), i.currency_code, "
     "i.exchange_rate)"},
    " FROM invoice i LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
    "WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' AND IFNULL(i.is_anulled, 0) = 0 "
    "ORDER BY i.date, i.id",
    [](db::Executor& db, std::string_view desde, std::string_view hasta, Libro& out) {
      notasDelLibro(db, "credit_note", "NC", desde, hasta, out.notas, out.totalNC);
      notasDelLibro(db, "debit_note", "ND", desde, hasta, out.notasDebito, out.totalND);
    }};
#undef KOVRA_RENGLONES_FACTURA

// The lines of a book and their plain sums, then what it adds beside them.
// The columns are read by their place, which the query below fixes.
Result<Libro> leerLineas(db::Executor& db, const DefinicionLibro& def, std::string_view desde,
                         std::string_view hasta) {
  std::string sql = "SELECT ";
  for (int c = 0; c < kColumnas; ++c) {
    if (c > 0) sql += ", ";
    sql += def.columnas[c];
    sql += " AS ";
    sql += kAlias[c];
  }
  sql += def.desde;
  Libro out;
  auto st = db.forEach(sql, {desde, hasta}, [&](const db::Row& row) {
    LineaLibro l;
    l.Date = row[kFecha].text();
    l.Rif = row[kRif].text();
    l.Name = row[kNombre].text();
    l.Invoice = row[kFactura].text();
    l.Control = row[kControl].text();
    l.Vat = row[kIva].real();
    l.Exempt = row[kExento].real();
    l.Retention = row[kRetencion].text();
    l.Base16 = round2(row[kBase16].real() + row[kOtros].real());
    l.Base8 = row[kBase8].real();
    l.Vat8 = row[kIva8].real();
    l.BaseAdicional = row[kBaseAdicional].real();
    l.VatAdicional = row[kIvaAdicional].real();
    l.TotalConIva = round2(row[kTotal].real() - row[kFueraDeBase].real());
    l.Retenido = row[kRetenido].real();
    cuadrarLinea(l);
    out.totales.acumular(l);
    out.lineas.push_back(std::move(l));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  out.totalBase = out.totales.Base;
  out.totalVat = out.totales.Vat;
  out.totalExempt = out.totales.Exempt;
  def.complemento(db, desde, hasta, out);
  out.netos = out.totales;
  for (const auto& n : out.notas) out.netos.acumular(n, n.signo());
  for (const auto& n : out.notasDebito) out.netos.acumular(n, n.signo());
  return out;
}

}  // namespace

Result<Libro> libroCompras(db::Executor& db, std::string_view desde, std::string_view hasta) {
  return leerLineas(db, kLibroCompras, desde, hasta);
}

Result<Libro> libroVentas(db::Executor& db, std::string_view desde, std::string_view hasta) {
  return leerLineas(db, kLibroVentas, desde, hasta);
}

namespace {

// The replies of a month of many documents are written straight into one
// buffer in the wire form (keys sorted, the wire's escapes, numbers in
// their shortest form) rather than built as a value first: building ten
// thousand small objects cost several times the query itself.

// A text as a JSON string: plain ASCII that the wire does not escape goes
// as it is, anything else through the wire encoder.
void textoJSON(std::string& out, std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      out += json::encodeString(s);
      return;
    }
  out += '"';
  out += s;
  out += '"';
}

void numeroJSON(std::string& out, double d) {
  auto t = json::formatNumber(d);
  out += t ? *t : std::string("null");
}

// A list as a JSON array: each element written by `objeto`.
template <typename T, typename F>
void arregloJSON(std::string& out, const std::vector<T>& xs, F objeto) {
  out += '[';
  bool primero = true;
  for (const auto& x : xs) {
    if (!primero) out += ',';
    primero = false;
    objeto(x);
  }
  out += ']';
}

void lineasJSON(std::string& out, const Libro& l) {
  arregloJSON(out, l.lineas, [&out](const LineaLibro& x) {
    out += "{\"base_16\":";
    numeroJSON(out, x.base16());
    out += ",\"base_8\":";
    numeroJSON(out, x.Base8);
    out += ",\"base_additional\":";
    numeroJSON(out, x.BaseAdicional);
    out += ",\"base_amount\":";
    numeroJSON(out, x.Base);
    out += ",\"control_no\":";
    textoJSON(out, x.Control);
    out += ",\"date\":";
    textoJSON(out, x.Date);
    out += ",\"exempt\":";
    numeroJSON(out, x.Exempt);
    out += ",\"invoice_no\":";
    textoJSON(out, x.Invoice);
    out += ",\"name\":";
    textoJSON(out, x.Name);
    out += ",\"retention_no\":";
    textoJSON(out, x.Retention);
    out += ",\"rif\":";
    textoJSON(out, x.Rif);
    out += ",\"rounding\":";
    numeroJSON(out, x.Redondeo);
    out += ",\"total_with_vat\":";
    numeroJSON(out, x.TotalConIva);
    out += ",\"vat_16\":";
    numeroJSON(out, x.vat16());
    out += ",\"vat_8\":";
    numeroJSON(out, x.Vat8);
    out += ",\"vat_additional\":";
    numeroJSON(out, x.VatAdicional);
    out += ",\"vat_amount\":";
    numeroJSON(out, x.Vat);
    out += ",\"vat_withheld\":";
    numeroJSON(out, x.Retenido);
    out += '}';
  });
}

void escribirJSON(http::Response& w, const std::string& body) {
  w.setHeader("Content-Type", "application/json");
  w.write(body);
}

// The rows of a printable book as markup, every text escaped, in the form a
// tax office reads: dates dd/mm/aaaa, RIFs with their dashes, amounts
// 1.392,00. Per document: total with VAT, exempt, base and VAT of the
// general and reduced rates (and of the additional one when the book has
// any), and, in the purchase book, the VAT withheld and its voucher.
std::string filasImpresas(const Libro& l, bool compras, bool adicional) {
  std::string out;
  out.reserve(l.lineas.size() * 300);
  auto texto = [&](std::string_view t) {
    out += "<td>";
    if (t.find_first_of("<>&\"'") == std::string_view::npos) {
      out += t;
    } else {
      for (char c : t) {
        switch (c) {
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '&': out += "&amp;"; break;
          case '"': out += "&#34;"; break;
          case '\'': out += "&#39;"; break;
          default: out += c;
        }
      }
    }
    out += "</td>";
  };
  auto monto = [&](double x) {
    out += "<td class=\"r\">";
    out += montoVe(x);
    out += "</td>";
  };
  auto fila = [&](const LineaLibro& x, std::string_view doc, double signo) {
    texto(formatDateDDMMYYYY(std::string_view(x.Date).substr(0, 10)));
    texto(rifConGuiones(x.Rif));
    texto(x.Name);
    texto(doc);
    texto(x.Control);
    monto(signo * x.TotalConIva);
    monto(signo * x.Exempt);
    monto(signo * x.base16());
    monto(signo * x.vat16());
    monto(signo * x.Base8);
    monto(signo * x.Vat8);
    if (adicional) {
      monto(signo * x.BaseAdicional);
      monto(signo * x.VatAdicional);
    }
    monto(signo * x.Redondeo);
    if (compras) {
      monto(x.Retenido);
      texto(x.Retention);
    }
  };
  for (const auto& x : l.lineas) {
    out += "<tr>";
    fila(x, x.Invoice, 1);
    out += "</tr>\n";
  }
  // The notes follow the invoices, each under the invoice it affects, and
  // the returns the purchases, each line of them in its own rate's columns;
  // a credit note or a return takes its figures off the book.
  for (const auto* notas : {&l.notas, &l.notasDebito})
    for (const auto& n : *notas) {
      out += "<tr class=\"nota\">";
      fila(n, n.Invoice.empty() ? n.DocNo : n.DocNo + " (factura " + n.Invoice + ")", n.signo());
      out += "</tr>\n";
    }
  return out;
}

// A reply key of a book's data and how its value is written.
using CampoRespuesta = std::pair<std::string_view, std::function<void(std::string&)>>;

// The two books' screens: the book's reader, its titles and templates, and
// the keys its data reply adds to the lines and the three totals.
struct PantallasLibro {
  Result<Libro> (*leer)(db::Executor&, std::string_view, std::string_view);
  std::string_view titulo, plantilla, tituloImpreso, plantillaImpresa;
  std::vector<CampoRespuesta> (*camposPropios)(const Libro&);
};

// A book's notes (or returns) as the data reply lists them, keys in order:
// each rate's base and VAT, the exempt amount and the rounding, as the
// note's own figures (positive; `doc_type` says which way they count).
void notasJSON(std::string& out, const std::vector<NotaCreditoLibro>& notas) {
  arregloJSON(out, notas, [&out](const NotaCreditoLibro& n) {
    out += "{\"base_16\":";
    numeroJSON(out, n.Base16);
    out += ",\"base_8\":";
    numeroJSON(out, n.Base8);
    out += ",\"base_additional\":";
    numeroJSON(out, n.BaseAdicional);
    out += ",\"control_no\":";
    textoJSON(out, n.Control);
    out += ",\"date\":";
    textoJSON(out, n.Date);
    out += ",\"doc_no\":";
    textoJSON(out, n.DocNo);
    out += ",\"doc_type\":";
    textoJSON(out, n.Tipo);
    out += ",\"exempt\":";
    numeroJSON(out, n.Exempt);
    out += ",\"invoice_control\":";
    textoJSON(out, n.InvoiceControl);
    out += ",\"invoice_no\":";
    textoJSON(out, n.Invoice);
    out += ",\"name\":";
    textoJSON(out, n.Name);
    out += ",\"reason\":";
    textoJSON(out, n.Reason);
    out += ",\"rif\":";
    textoJSON(out, n.Rif);
    out += ",\"rounding\":";
    numeroJSON(out, n.Redondeo);
    out += ",\"total\":";
    numeroJSON(out, n.TotalConIva);
    out += ",\"vat\":";
    numeroJSON(out, n.Vat);
    out += ",\"vat_16\":";
    numeroJSON(out, n.vat16());
    out += ",\"vat_8\":";
    numeroJSON(out, n.Vat8);
    out += ",\"vat_additional\":";
    numeroJSON(out, n.VatAdicional);
    out += '}';
  });
}

// The net of every column (lines less credit notes and returns, plus debit
// notes), as the data reply adds them.
void netosJSON(std::vector<CampoRespuesta>& campos, const Libro& l) {
  const LineaLibro& t = l.netos;
  campos.emplace_back("total_base_net", [&t](std::string& out) { numeroJSON(out, t.Base); });
  campos.emplace_back("total_vat_net", [&t](std::string& out) { numeroJSON(out, t.Vat); });
  campos.emplace_back("total_exempt_net", [&t](std::string& out) { numeroJSON(out, t.Exempt); });
  campos.emplace_back("total_base_16_net", [&t](std::string& out) { numeroJSON(out, t.base16()); });
  campos.emplace_back("total_vat_16_net", [&t](std::string& out) { numeroJSON(out, t.vat16()); });
  campos.emplace_back("total_base_8_net", [&t](std::string& out) { numeroJSON(out, t.Base8); });
  campos.emplace_back("total_vat_8_net", [&t](std::string& out) { numeroJSON(out, t.Vat8); });
  campos.emplace_back("total_base_additional_net", [&t](std::string& out) { numeroJSON(out, t.BaseAdicional); });
  campos.emplace_back("total_vat_additional_net", [&t](std::string& out) { numeroJSON(out, t.VatAdicional); });
  campos.emplace_back("total_rounding_net", [&t](std::string& out) { numeroJSON(out, t.Redondeo); });
  campos.emplace_back("total_with_vat_net", [&t](std::string& out) { numeroJSON(out, t.TotalConIva); });
}

const PantallasLibro kPantallasCompras{
    libroCompras, "Libro de Compras (IVA)", "book_purchases.html", "Libro de Compras (IVA) - Imprimible",
    "book_purchases_print.html", [](const Libro& l) {
      std::vector<CampoRespuesta> campos{
          {"excluidas_no_fiscales", [&l](std::string& out) { out += std::to_string(l.excluidas); }},
          {"facturas", [&l](std::string& out) { out += std::to_string(l.lineas.size()); }},
          {"returns", [&l](std::string& out) { notasJSON(out, l.notas); }},
          {"total_returns", [&l](std::string& out) { numeroJSON(out, l.totalNC); }},
          // Delivery notes stored when they still posted their VAT to the
          // input VAT account: listed for an adjusting entry.
          {"delivery_notes_with_vat", [&l](std::string& out) {
             arregloJSON(out, l.notasEntregaConIva, [&out](const LineaLibro& x) {
               out += "{\"date\":";
               textoJSON(out, x.Date);
               out += ",\"invoice_no\":";
               textoJSON(out, x.Invoice);
               out += ",\"name\":";
               textoJSON(out, x.Name);
               out += ",\"vat\":";
               numeroJSON(out, x.Vat);
               out += '}';
             });
           }},
          {"nota", [](std::string& out) {
             textoJSON(out,
                       "Solo se listan las compras clasificadas como FACTURA y sus devoluciones. Las notas de entrega "
                       "y las órdenes de compra generan deuda e inventario, pero no crédito fiscal, así que no entran "
                       "al libro ni a las retenciones.");
           }}};
      netosJSON(campos, l);
      return campos;
    }};

const PantallasLibro kPantallasVentas{
    libroVentas, "Libro de Ventas (IVA)", "book_sales.html", "Libro de Ventas (IVA) - Imprimible",
    "book_sales_print.html", [](const Libro& l) {
      std::vector<CampoRespuesta> campos{
          {"credit_notes", [&l](std::string& out) { notasJSON(out, l.notas); }},
          {"debit_notes", [&l](std::string& out) { notasJSON(out, l.notasDebito); }},
          {"total_nc", [&l](std::string& out) { numeroJSON(out, l.totalNC); }},
          {"total_nd", [&l](std::string& out) { numeroJSON(out, l.totalND); }}};
      netosJSON(campos, l);
      return campos;
    }};

// The screen of a book: the month and year as given (a period that is not
// one falls back to the current month, which the screen then shows).
void pantallaLibro(Server& s, http::Request& r, http::Response& w, const PantallasLibro& libro) {
  auto p = periodoDeConsulta(s, r);
  if (!p) p = periodoMes("", "", today(s));
  render(s, w, r, libro.plantilla,
         nlohmann::json{
             {"Title", libro.titulo}, {"Month", p->month}, {"Year", p->year}, {"Currency", monedaDe(s, r)}});
}

// Reads the book of the request's month; answers the error itself.
std::optional<std::pair<PeriodoMes, Libro>> leerLibro(Server& s, http::Request& r, http::Response& w,
                                                      const PantallasLibro& libro) {
  std::pair<PeriodoMes, Libro> x;
  if (!leerMesPedido(s, r, w, x.first, [&](db::Executor& db, const PeriodoMes& p) -> Status {
        ASSIGN_OR_RETURN(x.second, libro.leer(db, p.desde, p.hasta));
        return {};
      }))
    return std::nullopt;
  return x;
}

// The data reply: the lines, the three totals and the book's own keys, in
// key order.
void datosLibro(Server& s, http::Request& r, http::Response& w, const PantallasLibro& libro) {
  auto x = leerLibro(s, r, w, libro);
  if (!x) return;
  const Libro& l = x->second;
  std::vector<CampoRespuesta> campos = libro.camposPropios(l);
  campos.emplace_back("data", [&l](std::string& out) { lineasJSON(out, l); });
  campos.emplace_back("total_base", [&l](std::string& out) { numeroJSON(out, l.totalBase); });
  campos.emplace_back("total_exempt", [&l](std::string& out) { numeroJSON(out, l.totalExempt); });
  campos.emplace_back("total_vat", [&l](std::string& out) { numeroJSON(out, l.totalVat); });
  const LineaLibro& t = l.totales;
  campos.emplace_back("total_base_16", [&t](std::string& out) { numeroJSON(out, t.base16()); });
  campos.emplace_back("total_vat_16", [&t](std::string& out) { numeroJSON(out, t.vat16()); });
  campos.emplace_back("total_base_8", [&t](std::string& out) { numeroJSON(out, t.Base8); });
  campos.emplace_back("total_vat_8", [&t](std::string& out) { numeroJSON(out, t.Vat8); });
  campos.emplace_back("total_base_additional", [&t](std::string& out) { numeroJSON(out, t.BaseAdicional); });
  campos.emplace_back("total_vat_additional", [&t](std::string& out) { numeroJSON(out, t.VatAdicional); });
  campos.emplace_back("total_with_vat", [&t](std::string& out) { numeroJSON(out, t.TotalConIva); });
  campos.emplace_back("total_vat_withheld", [&t](std::string& out) { numeroJSON(out, t.Retenido); });
  campos.emplace_back("total_rounding", [&t](std::string& out) { numeroJSON(out, t.Redondeo); });
  std::sort(campos.begin(), campos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve((l.lineas.size() + l.notas.size()) * 220 + 512);
  char sep = '{';
  for (const auto& [clave, escribir] : campos) {
    out += sep;
    sep = ',';
    out += '"';
    out += clave;
    out += "\":";
    escribir(out);
  }
  out += '}';
  escribirJSON(w, out);
}

// The rows are spliced into the rendered page at a marker that only the
// handler can place (a trusted value; every text of the rows is escaped, so
// no document can write the marker): a month of many documents is then
// written once instead of being copied through the page engine.
constexpr std::string_view kMarcaFilas = "<!--filas del libro-->";

void impresoLibro(Server& s, http::Request& r, http::Response& w, const PantallasLibro& libro) {
  auto x = leerLibro(s, r, w, libro);
  if (!x) return;
  const auto& [p, l] = *x;
  const bool compras = libro.plantillaImpresa == kPantallasCompras.plantillaImpresa;
  const LineaLibro& t = l.totales;
  const LineaLibro& n = l.netos;
  const bool adicional = t.BaseAdicional != 0 || t.VatAdicional != 0 || n.BaseAdicional != 0 || n.VatAdicional != 0;
  const std::string filas = filasImpresas(l, compras, adicional);
  auto a = settingsFor(s, r);
  http::ResponseRecorder pagina;
  renderStandalone(s, r, pagina, libro.plantillaImpresa,
                   nlohmann::json{{"Title", libro.tituloImpreso},
                                  {"Month", p.month},
                                  {"Year", p.year},
                                  {"Empresa", a ? a->Company.CompanyName : std::string()},
                                  {"EmpresaRif", a ? rifConGuiones(a->Company.VatNo) : std::string()},
                                  {"RowsHTML", tmpl::safeHTML(kMarcaFilas)},
                                  {"TotalBase", l.totalBase},
                                  {"TotalVat", l.totalVat},
                                  {"TotalExempt", l.totalExempt},
                                  {"TotalWithVat", t.TotalConIva},
                                  {"TotalBase16", t.base16()},
                                  {"TotalVat16", t.vat16()},
                                  {"TotalBase8", t.Base8},
                                  {"TotalVat8", t.Vat8},
                                  {"Additional", adicional},
                                  {"TotalBaseAdditional", t.BaseAdicional},
                                  {"TotalVatAdditional", t.VatAdicional},
                                  {"TotalRounding", t.Redondeo},
                                  {"TotalWithheld", t.Retenido},
                                  {"HasNotes", !l.notas.empty() || !l.notasDebito.empty()},
                                  {"TotalBaseNet", n.Base},
                                  {"TotalVatNet", n.Vat},
                                  {"TotalExemptNet", n.Exempt},
                                  {"TotalWithVatNet", n.TotalConIva},
                                  {"TotalBase16Net", n.base16()},
                                  {"TotalVat16Net", n.vat16()},
                                  {"TotalBase8Net", n.Base8},
                                  {"TotalVat8Net", n.Vat8},
                                  {"TotalBaseAdditionalNet", n.BaseAdicional},
                                  {"TotalVatAdditionalNet", n.VatAdicional},
                                  {"TotalRoundingNet", n.Redondeo},
                                  {"Currency", monedaDe(s, r)}});
  std::vector<std::string> nombres;
  for (const auto& [k, v] : pagina.headers().entries())
    if (std::find(nombres.begin(), nombres.end(), k) == nombres.end()) nombres.push_back(k);
  for (const auto& k : nombres) {
    w.delHeader(k);
    for (const auto& v : pagina.headers().all(k)) w.addHeader(k, v);
  }
  w.writeHeader(pagina.status());
  const std::string& html = pagina.body();
  const auto pos = pagina.status() == 200 ? html.find(kMarcaFilas) : std::string::npos;
  if (pos == std::string::npos) {
    w.write(html);
    return;
  }
  w.write(std::string_view(html).substr(0, pos));
  w.write(filas);
  w.write(std::string_view(html).substr(pos + kMarcaFilas.size()));
}

}  // namespace

void bookPurchases(Server& s, http::Request& r, http::Response& w) { pantallaLibro(s, r, w, kPantallasCompras); }
void bookSales(Server& s, http::Request& r, http::Response& w) { pantallaLibro(s, r, w, kPantallasVentas); }
void bookPurchasesData(Server& s, http::Request& r, http::Response& w) { datosLibro(s, r, w, kPantallasCompras); }
void bookSalesData(Server& s, http::Request& r, http::Response& w) { datosLibro(s, r, w, kPantallasVentas); }
void bookPurchasesPrint(Server& s, http::Request& r, http::Response& w) { impresoLibro(s, r, w, kPantallasCompras); }
void bookSalesPrint(Server& s, http::Request& r, http::Response& w) { impresoLibro(s, r, w, kPantallasVentas); }

void registerLegalBooksRoutes(Server& s) {
  ruta(s, "GET /reports/book-purchases", bookPurchases);
  ruta(s, "GET /reports/book-purchases/data", bookPurchasesData);
  ruta(s, "GET /reports/book-purchases/print", bookPurchasesPrint);
  ruta(s, "GET /reports/book-sales", bookSales);
  ruta(s, "GET /reports/book-sales/data", bookSalesData);
  ruta(s, "GET /reports/book-sales/print", bookSalesPrint);
  ruta(s, "GET /reports/vat-retention", vatRetention);
  ruta(s, "GET /reports/vat-retention/data", vatRetentionData);
  rutaDeComando(s, "POST /reports/vat-retention/save", vatRetentionSave);
  ruta(s, "GET /reports/vat-retention/txt", vatRetentionTxt);
  ruta(s, "GET /reports/vat-retention/print", vatRetentionPrint);
  ruta(s, "GET /reports/vat-retention/compras", retenciones::comprasARetener);
  rutaDeComando(s, "POST /reports/vat-retention/annul", vatRetentionAnnul);
  ruta(s, "GET /reports/islr-retention", islrRetention);
  ruta(s, "GET /reports/islr-retention/data", islrRetentionData);
  rutaDeComando(s, "POST /reports/islr-retention/save", islrRetentionSave);
  ruta(s, "GET /reports/islr-retention/txt", islrRetentionTxt);
  ruta(s, "GET /reports/islr-retention/print", islrRetentionPrint);
  ruta(s, "GET /reports/islr-retention/compras", retenciones::comprasARetener);
  rutaDeComando(s, "POST /reports/islr-retention/annul", islrRetentionAnnul);
}

double VentasDelPeriodo::totalFacturado() const { return round2(ventas + iva); }

namespace {

// The three kinds of document that make "ventas", each with its sign: the
// base plus exempt of a document is its total less its VAT (and less the
// IGTF an invoice charged on payments in foreign currency), in bolívares.
// A note's day is the first ten characters of its date.
constexpr const char* kVentasSQL =
    "SELECT SUBSTR({0}, 1, 7) AS mes, "
    "COALESCE(SUM(bolivares(IFNULL(i.total_amount, 0), i.currency_code, i.exchange_rate) - "
    "COALESCE(i.vat_bs, bolivares(IFNULL(i.total_vat_amnt, 0), i.currency_code, i.exchange_rate)) - "
    "bolivares(IFNULL(i.igtf_amount, 0), i.currency_code, i.exchange_rate)), 0) AS ventas, "
    "COALESCE(SUM(COALESCE(i.vat_bs, bolivares(IFNULL(i.total_vat_amnt, 0), i.currency_code, i.exchange_rate))), 0) AS iva, "
    "COUNT(*) AS n FROM invoice i WHERE i.date BETWEEN ? AND ? AND i.is_draft = 'no' AND "
    "IFNULL(i.is_anulled, 0) = 0{1} "
    "UNION ALL SELECT SUBSTR({2}, 1, 7), "
    "-COALESCE(SUM(bolivares(IFNULL(n.total_amount, 0), n.currency_code, n.exchange_rate) - "
    "COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate))), 0), "
    "-COALESCE(SUM(COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate))), 0), 0 "
    "FROM credit_note n WHERE SUBSTR(CAST(n.date AS CHAR), 1, 10) BETWEEN ? AND ?{3} "
    "UNION ALL SELECT SUBSTR({4}, 1, 7), "
    "COALESCE(SUM(bolivares(IFNULL(n.total_amount, 0), n.currency_code, n.exchange_rate) - "
    "COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate))), 0), "
    "COALESCE(SUM(COALESCE(n.vat_bs, bolivares(IFNULL(n.vat_amount, 0), n.currency_code, n.exchange_rate))), 0), 0 "
    "FROM debit_note n WHERE SUBSTR(CAST(n.date AS CHAR), 1, 10) BETWEEN ? AND ?{5}";

}  // namespace

Result<VentasDelPeriodo> ventasDelPeriodo(db::Executor& q, std::string_view desde, std::string_view hasta) {
  VentasDelPeriodo v;
  const std::string sql = fmt::format(fmt::runtime(kVentasSQL), "''", "", "''", "", "''", "");
  auto st = q.forEach(sql, {desde, hasta, desde, hasta, desde, hasta}, [&](const db::Row& f) {
    v.ventas += f["ventas"].real();
    v.iva += f["iva"].real();
    v.facturas += f["n"].integer();
    return true;
  });
  if (!st) return std::unexpected(st.error());
  v.ventas = round2(v.ventas);
  v.iva = round2(v.iva);
  return v;
}

Result<std::array<double, 12>> ventasPorMes(db::Executor& q, int anio) {
  std::array<double, 12> out{};
  const std::string desde = fmt::format("{:04d}-01-01", anio), hasta = fmt::format("{:04d}-12-31", anio);
  // One group per month and kind of document.
  const std::string sql = fmt::format(fmt::runtime(kVentasSQL), "i.date", " GROUP BY SUBSTR(i.date, 1, 7)",
                                      "CAST(n.date AS CHAR)", " GROUP BY SUBSTR(CAST(n.date AS CHAR), 1, 7)",
                                      "CAST(n.date AS CHAR)", " GROUP BY SUBSTR(CAST(n.date AS CHAR), 1, 7)");
  auto st = q.forEach(sql, {desde, hasta, desde, hasta, desde, hasta}, [&](const db::Row& f) {
    const std::string mes = f["mes"].text();
    if (mes.size() != 7 || mes[4] != '-') return true;
    const int m = (mes[5] - '0') * 10 + (mes[6] - '0');
    if (m < 1 || m > 12) return true;
    out[static_cast<std::size_t>(m - 1)] += f["ventas"].real();
    return true;
  });
  if (!st) return std::unexpected(st.error());
  for (auto& x : out) x = round2(x);
  return out;
}

void LineaLibro::acumular(const LineaLibro& x, double signo) {
  Base += signo * x.Base;
  Vat += signo * x.Vat;
  Exempt += signo * x.Exempt;
  Base16 += signo * x.Base16;
  Base8 += signo * x.Base8;
  Vat8 += signo * x.Vat8;
  BaseAdicional += signo * x.BaseAdicional;
  VatAdicional += signo * x.VatAdicional;
  Redondeo += signo * x.Redondeo;
  TotalConIva += signo * x.TotalConIva;
  Retenido += signo * x.Retenido;
}

}  // namespace kovra::web

// The fiscal document of an issued invoice: header, customer and lines read
// from the company database, each line's VAT band worked out, and the
// taxable bases summed by band. It writes nothing, and it is built afresh at
// every attempt, so a corrected invoice or customer is picked up.
#include "interfaces/web/digitalinvoice/digitalinvoice.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"

namespace kovra::web {

double porcentajeDeTexto(std::string_view t) {
  std::string s = trim(t);
  if (!s.empty() && s.back() == '%') s.pop_back();
  s = trim(s);
  if (s.empty()) return 0;
  for (char& c : s)
    if (c == ',') c = '.';
  // The leading decimal number: sign, digits, one point, an exponent.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t ini = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i == ini || (i == ini + 1 && s[ini] == '.')) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      i = j;
    }
  }
  return std::strtod(s.substr(0, i).c_str(), nullptr);
}

namespace {

di::Instante deTm(std::tm tm) {
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

bool leerEnteros(std::string_view s, const char* fmt, int* a, int* b, int* c, int* d = nullptr, int* e = nullptr,
                 int* f = nullptr) {
  int n = 0;
  const std::string t(s);
  int got = d ? std::sscanf(t.c_str(), fmt, a, b, c, d, e, f, &n) : std::sscanf(t.c_str(), fmt, a, b, c, &n);
  return got == (d ? 6 : 3) && static_cast<std::size_t>(n) == t.size();
}

}  // namespace

di::Instante fechaDeTexto(std::string_view texto, di::Instante siNoSeLee) {
  const std::string t = trim(texto);
  int y, m, d, H, M, S;
  std::tm tm{};
  // year-month-day
  if (leerEnteros(t, "%4d-%2d-%2d%n", &y, &m, &d) && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
    tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d;
    return deTm(tm);
  }
  // year-month-day hours:minutes:seconds
  if (leerEnteros(t, "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &m, &d, &H, &M, &S) && m >= 1 && m <= 12) {
    tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = H, tm.tm_min = M, tm.tm_sec = S;
    return deTm(tm);
  }
  // RFC 3339 with "T" and a zone ("Z" or ±hh:mm); fractions of a second dropped.
  if (t.size() >= 20 && t[10] == 'T') {
    int n = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &m, &d, &H, &M, &S, &n) == 6) {
      std::size_t i = static_cast<std::size_t>(n);
      if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
      }
      long offset = 0;
      bool ok = false;
      if (i + 1 == t.size() && (t[i] == 'Z' || t[i] == 'z')) ok = true;
      else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
        int oh = 0, om = 0;
        if (std::sscanf(t.c_str() + i + 1, "%2d:%2d", &oh, &om) == 2) {
          offset = (oh * 3600L + om * 60L) * (t[i] == '-' ? -1 : 1);
          ok = true;
        }
      }
      if (ok && m >= 1 && m <= 12) {
        tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = H, tm.tm_min = M, tm.tm_sec = S;
        const std::time_t utc = timegm(&tm);
        return std::chrono::system_clock::from_time_t(utc - offset);
      }
    }
  }
  // day-month-year with hyphens
  if (leerEnteros(t, "%2d-%2d-%4d%n", &d, &m, &y) && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
    tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d;
    return deTm(tm);
  }
  return siNoSeLee;
}

std::string diTipoDocDeRIF(std::string_view rif) {
  const std::string r = trim(upperAscii(rif));
  if (!r.empty() && std::string_view("CEGJPV").find(r[0]) != std::string_view::npos) return std::string(1, r[0]);
  return "V";
}

namespace {

constexpr const char* kSQLRenglones =
    "SELECT d.product_id AS product_id, COALESCE(p.product_name, '') AS product_name, "
    "COALESCE(d.description, '') AS description, COALESCE(d.quantity, 0) AS quantity, COALESCE(d.rate, 0) AS rate, "
    "COALESCE(d.total_price, 0) AS total_price, COALESCE(d.vat_amnt, 0) AS vat_amnt, "
    "COALESCE(d.vat_amnt_per, '') AS vat_amnt_per, COALESCE(d.discount_per, '') AS discount_per, "
    "COALESCE(d.discount_pct, 0) AS discount_pct, COALESCE(p.item_type, 'venta') AS item_type "
    "FROM invoice_details d LEFT JOIN product_information p ON p.product_id = d.product_id "
    "WHERE d.invoice_id = ? ORDER BY d.id";

std::string codigoDeImpuesto(double pct) {
  if (pct <= 0) return "E";
  if (pct >= 30) return "A";
  if (pct >= 15) return "G";
  if (pct >= 7) return "R";
  return "E";
}

Result<std::vector<di::DetalleItem>> renglonesCon(db::Executor& q, const db::Value& clave) {
  std::vector<di::DetalleItem> out;
  ASSIGN_OR_RETURN(auto rows, q.query(kSQLRenglones, {clave}));
  for (const auto& r : rows) {
    if (r["product_id"].isNull()) continue;  // a line without a product cannot be read
    di::DetalleItem l;
    l.Codigo = trim(r["product_id"].text());
    l.Nombre = trim(r["product_name"].text());
    l.Descripcion = trim(r["description"].text());
    l.Cantidad = r["quantity"].real();
    l.PrecioUnitario = r["rate"].real();
    l.DescuentoPct = porcentajeDeTexto(r["discount_per"].text());
    if (l.DescuentoPct <= 0) l.DescuentoPct = r["discount_pct"].real();
    double pct = porcentajeDeTexto(r["vat_amnt_per"].text());
    const double vat = r["vat_amnt"].real(), total = r["total_price"].real();
    // No percentage stored: recover it from the line's VAT over its net
    // (16 of 116 gives 16 %).
    if (pct <= 0 && vat > 0 && total - vat > 0) pct = vat / (total - vat) * 100;
    l.PorcentajeIVA = pct;
    l.CodigoImpuesto = codigoDeImpuesto(pct);
    l.EsExento = pct <= 0;
    l.TipoProducto = lowerAscii(trim(r["item_type"].text())) == "servicio" ? 2 : 1;
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

Result<std::vector<di::DetalleItem>> diRenglones(db::Executor& q, std::string_view invoiceNo, std::int64_t rowID) {
  // Lines hold the invoice's row id, or in older rows its number.
  if (rowID > 0) {
    auto r = renglonesCon(q, db::Value(std::to_string(rowID)));
    if (r && !r->empty()) return r;
  }
  return renglonesCon(q, db::Value(std::string(invoiceNo)));
}

// The build, in order: 1. the invoice row; 2. the customer; 3. the RIF is
// required; 4-6. the header fields; 7. the day's rate when the invoice has
// none; 8. the lines; 9. the bases by VAT band.
Result<di::DatosDocumento> diCargarDocumento(Server& s, db::Executor& q, std::string_view invoiceNo,
                                             std::int64_t nroDoc) {
  // 1.
  auto fila = q.queryRow(
      "SELECT invoice, COALESCE(date, '') AS date, COALESCE(customer_rif, '') AS customer_rif, "
      "COALESCE(total_amount, 0) AS total_amount, COALESCE(total_vat_amnt, 0) AS total_vat_amnt, "
      "currency_code, COALESCE(exchange_rate, 0) AS exchange_rate, COALESCE(igtf_amount, 0) AS igtf_amount, "
      "COALESCE(customer_id, 0) AS customer_id, id, COALESCE(is_credit, 0) AS is_credit "
      "FROM invoice WHERE invoice = ? LIMIT 1",
      {std::string(invoiceNo)});
  if (!fila) return wrap(fila.error(), "factura inexistente: ");
  if (!*fila) return fail("factura inexistente: no hay filas");
  const db::Row& f = **fila;
  di::DatosDocumento d;
  // 2.
  d.Cliente.Nombre = "Cliente POS";
  d.Cliente.FiscalRegistry = f["customer_rif"].text();
  if (const auto cid = f["customer_id"].integer(); cid > 0) {
    auto c = q.queryRow(
        "SELECT customer_name, customer_email, email_address, customer_mobile, phone, customer_address, address2, rif "
        "FROM customer_information WHERE customer_id = ? LIMIT 1",
        {cid});
    if (c && *c) {
      const db::Row& r = **c;
      if (!trim(r["customer_name"].text()).empty()) d.Cliente.Nombre = r["customer_name"].text();
      if (!trim(r["rif"].text()).empty()) d.Cliente.FiscalRegistry = r["rif"].text();
      auto primero = [&](const char* a, const char* b) {
        std::string v = r[a].text();
        return trim(v.empty() ? r[b].text() : v);
      };
      d.Cliente.Direccion = primero("customer_address", "address2");
      d.Cliente.Telefono = primero("customer_mobile", "phone");
      d.Cliente.Email = primero("customer_email", "email_address");
    }
  }
  // 3.
  if (trim(d.Cliente.FiscalRegistry).empty())
    return failf("la factura {} no tiene RIF de cliente: una factura fiscal no se puede emitir sin él", invoiceNo);
  // 4. The customer's document type.
  d.Cliente.TipoDocFiscal = diTipoDocDeRIF(d.Cliente.FiscalRegistry);
  // 5. The issue instant.
  const di::Instante emision = fechaDeTexto(f["date"].text(), ahora(s));
  // 6. The document's type, number and dates.
  d.Tipo = "FA";
  d.Numero = nroDoc;
  d.FechaEmision = d.FechaTasa = emision;
  std::string moneda = f["currency_code"].isNull() ? std::string() : upperAscii(trim(f["currency_code"].text()));
  d.Moneda = moneda.empty() ? "VES" : moneda;
  d.TasaCambio = f["exchange_rate"].real();
  d.IVA = f["total_vat_amnt"].real();
  d.Total = d.TotalFinal = f["total_amount"].real();
  d.IGTF = f["igtf_amount"].real();
  d.TipoPago = f["is_credit"].integer() == 1 ? "Crédito" : "Inmediato";
  d.ReferenciaSistema = std::string(invoiceNo);
  // 7.
  if (d.TasaCambio <= 0) {
    if (auto t = ObtenerTasaHoy(s, q, fechaLocal(emision), "USD"); t) d.TasaCambio = t->tasa;
  }
  // 8.
  ASSIGN_OR_RETURN(d.Detalles, diRenglones(q, invoiceNo, f["id"].integer()));
  if (d.Detalles.empty())
    return failf("la factura {} no tiene renglones: no hay documento fiscal que emitir", invoiceNo);
  // 9. Not rounded here, and not reconciled with the invoice totals.
  for (const auto& l : d.Detalles) {
    const double neto = (1 - l.DescuentoPct / 100) * (l.Cantidad * l.PrecioUnitario);
    d.Subtotal += neto;
    if (l.PorcentajeIVA >= 30) d.BaseSuntuario += neto;
    else if (l.PorcentajeIVA >= 15) d.BaseImponible += neto;
    else if (l.PorcentajeIVA >= 7) d.BaseReducida += neto;
    else d.MontoExento += neto;
  }
  return d;
}

}  // namespace kovra::web

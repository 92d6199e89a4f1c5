#include "interfaces/web/sales/note_lines.h"

#include <cmath>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// A note larger than this is a typing error, never a correction of a sale.
constexpr double kMontoMaximo = 1e12;
constexpr std::size_t kMaxRenglones = 1000;

Result<double> monto(std::string_view campo, std::size_t renglon, std::string_view v) {
  if (trimView(v).empty()) return 0.0;
  auto x = montoDeFormulario(v);
  if (!x) return rechazo(fmt::format("El valor de {} del renglón {} no es un número válido", campo, renglon));
  if (std::fabs(*x) > kMontoMaximo)
    return rechazo(fmt::format("El valor de {} del renglón {} está fuera de rango", campo, renglon));
  return *x;
}

}  // namespace

Result<RenglonesNota> renglonesDeNota(const http::Values& form, std::string_view clave) {
  const auto& claves = form.all(clave);
  if (claves.empty()) return rechazo("Agregue al menos un renglón a la nota");
  if (claves.size() > kMaxRenglones) return rechazo(fmt::format("La nota admite a lo sumo {} renglones", kMaxRenglones));
  const auto& ids = form.all("item_id");
  const auto& descs = form.all("item_desc");
  const auto& qtys = form.all("item_qty");
  const auto& rates = form.all("item_rate");
  const auto& vats = form.all("item_vat");
  // A line without its quantity or price cannot be priced; guessing 0 would
  // silently drop it from the note.
  if (qtys.size() < claves.size() || rates.size() < claves.size())
    return rechazo("Cada renglón de la nota necesita cantidad y precio");

  RenglonesNota out;
  for (std::size_t i = 0; i < claves.size(); ++i) {
    const std::size_t n = i + 1;
    RenglonNota l;
    if (clave == "item_id") {
      const std::string id = trim(ids[i]);
      if (auto st = textoDeFormulario("item_id", id, 30); !st) return std::unexpected(st.error());
      if (enteroDeTexto(id) > 0 && id.find_first_not_of("+0123456789") == std::string::npos) l.productID = id;
    }
    l.descripcion = i < descs.size() ? trim(descs[i]) : std::string();
    if (auto st = textoDeFormulario("item_desc", l.descripcion, 250); !st) return std::unexpected(st.error());
    ASSIGN_OR_RETURN(l.cantidad, monto("cantidad", n, qtys[i]));
    ASSIGN_OR_RETURN(l.precio, monto("precio", n, rates[i]));
    // A note corrects a sale in one direction only: a negative line would
    // turn a credit note into a charge (and give its cap back) or a debit
    // note into a refund.
    if (l.cantidad <= 0) return rechazo(fmt::format("La cantidad del renglón {} debe ser mayor que cero", n));
    if (l.precio <= 0) return rechazo(fmt::format("El precio del renglón {} debe ser mayor que cero", n));
    if (i < vats.size()) {
      ASSIGN_OR_RETURN(l.ivaPct, monto("% IVA", n, vats[i]));
      if (l.ivaPct < 0 || l.ivaPct > 100)
        return rechazo(fmt::format("El % IVA del renglón {} debe estar entre 0 y 100", n));
    }
    if (std::fabs(l.cantidad * l.precio) > kMontoMaximo)
      return rechazo(fmt::format("El total del renglón {} está fuera de rango", n));
    l.base = round2(l.cantidad * l.precio);
    l.iva = round2(l.ivaPct * l.base / 100);
    out.base += l.base;
    out.iva += l.iva;
    out.lineas.push_back(std::move(l));
  }
  out.total = round2(out.base + out.iva);
  if (std::fabs(out.total) > kMontoMaximo) return rechazo("El total de la nota está fuera de rango");
  // A note of nothing would consume a fiscal number and post empty vouchers.
  if (round2(out.base) <= 0 || out.total <= 0) return rechazo("La nota no tiene monto: revise cantidades y precios");
  return out;
}

double totalNotaUSD(double total, std::string_view currency, double rate) {
  if (rate <= 0) return 0;
  std::string c = trim(currency);
  for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return c == "USD" ? round2(total) : round2(total / rate);
}

}  // namespace kovra::web

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "lib/logger/logger.h"

namespace kovra::web {

double tasaDeFactura(std::string_view currency, const db::Row& f) {
  const double rate = f["exchange_rate"].isNull() ? 0 : f["exchange_rate"].real();
  if (trim(currency) == "USD") return rate;
  const double usd = f["total_amount_usd"].isNull() ? 0 : f["total_amount_usd"].real();
  return usd > 0 ? rate : 0;
}

Result<NotaEscrita> escribirNotaTx(Server& s, http::Request&, db::Tx& tx, const NotaAEscribir& n,
                                   const PredefineAccount& pa) {
  const auto& R = n.renglones;
  if (pa.SalesCode == 0 || pa.CustomerCode == 0)
    return rechazo(
        "No hay cuenta de ventas o de cuentas por cobrar asignada. Asígnelas en Configuración → Cuentas por defecto.",
        409);
  if (R.iva > 0 && pa.VatCode == 0)
    return rechazo(
        "La nota lleva IVA y no hay cuenta de IVA por pagar asignada. Asígnela en Configuración → Cuentas por "
        "defecto.",
        409);

  // The books are in bolívares: a note in the invoice's foreign currency
  // posts at the invoice's rate, and without one it cannot be posted.
  if (!esMonedaLocal(n.currency) && !(n.rate > 0))
    return rechazo(fmt::format("La factura está en {} y no tiene tasa de cambio: la nota no se puede contabilizar en "
                               "bolívares",
                               trim(n.currency)),
                   409);

  const std::string_view serie = n.credito ? "NC" : "ND";
  const std::string fecha = today(s);
  auto doc = nextFiscalDoc(s, tx, serie, fecha);
  if (!doc && is(doc.error(), ErrorKind::Validation)) return std::unexpected(doc.error());
  if (!doc) return rechazo("No se pudo asignar la serie fiscal: " + doc.error().message(), 500);

  const double usd = totalNotaUSD(R.total, n.currency, n.rate);
  const std::string tabla = n.credito ? "credit_note" : "debit_note";
  db::Value rif;
  if (n.rif) rif = db::Value(*n.rif);
  auto ins = tx.exec(
      "INSERT INTO " + tabla +
          " (note_no, control_no, series, invoice_id, customer_id, customer_rif, date, emission_time, total_amount, "
          "vat_amount, reason, doc_type, created_by, created_at, currency_code, exchange_rate, total_amount_usd) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {doc->Number, doc->ControlNo, std::string(serie), n.invoiceID, n.customerID,
       rif, fecha, emissionTimeNow(s), R.total, round2(R.iva), n.reason,
       std::string(n.credito ? "03" : "02"), n.user, now(s), n.currency, n.rate, usd});
  if (!ins) return rechazo(ins.error().message(), 500);
  NotaEscrita e{ins->lastInsertId, doc->DocNo, doc->ControlNo, {}};

  for (const auto& l : R.lineas) {
    db::Value producto;
    if (l.productID) producto = db::Value(*l.productID);
    auto d = n.credito
                 ? tx.exec("INSERT INTO credit_note_details (credit_note_id, product_id, description, quantity, rate, "
                           "vat_percent, vat_amount, total_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {e.id, producto, l.descripcion, l.cantidad,
                            l.precio, l.ivaPct, l.iva, l.base})
                 : tx.exec("INSERT INTO debit_note_details (debit_note_id, description, quantity, rate, vat_percent, "
                           "vat_amount, total_price) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {e.id, l.descripcion, l.cantidad, l.precio, l.ivaPct, l.iva, l.base});
    if (!d) return rechazo(d.error().message(), 500);
  }

  // A credit note reverses the sale: sales and IVA payable are debited, the
  // receivable credited. A debit note charges the customer: the receivable
  // is debited, sales and IVA payable credited. Each row balances by itself
  // through its contra account.
  const std::string ref = fmt::format("{}-{:08d}", serie, doc->Number);
  const std::string nombre = n.credito ? "nota de crédito " : "nota de débito ";
  struct Asiento {
    std::int64_t cuenta, contra;
    double monto;
    std::string narracion;
  };
  std::vector<Asiento> asientos;
  const double base = bolivaresDe(round2(R.base), n.currency, n.rate);
  const double iva = bolivaresDe(round2(R.iva), n.currency, n.rate);
  if (base != 0)
    asientos.push_back({n.credito ? pa.SalesCode : pa.CustomerCode, n.credito ? pa.CustomerCode : pa.SalesCode, base,
                        (n.credito ? "Nota de crédito " : "Nota de débito ") + ref});
  if (iva != 0)
    asientos.push_back(
        {n.credito ? pa.VatCode : pa.CustomerCode, n.credito ? pa.CustomerCode : pa.VatCode, iva, "IVA " + nombre + ref});
  for (const auto& a : asientos) {
    auto vno = nextVoucherNoTx(tx, "JV");
    if (!vno) return rechazo("La nota no se pudo contabilizar: " + vno.error().message(), 500);
    VoucherRow row;
    row.VNo = *vno;
    row.Vtype = "JV";
    row.ReferenceNo = ref;
    row.VDate = fecha;
    row.COAID = a.cuenta;
    row.RevCodde = a.contra;
    row.Narration = a.narracion;
    row.LedgerComment = n.reason;
    row.Debit = a.monto;
    // Both rows touch the receivable, so both carry the customer's
    // sub-ledger code: the customer's statement then shows the whole note.
    row.SubType = kSubTipoCliente;
    row.SubCode = n.subcode;
    if (auto st = insertarFilaVoucherTx(tx, n.user, row); !st) {
      if (is(st.error(), ErrorKind::PeriodoCerrado)) return rechazo(st.error().message(), 409);
      return rechazo("La nota no se pudo contabilizar: " + st.error().message(), 500);
    }
    auto link = tx.exec("INSERT INTO note_voucher (kind, note_id, VNo) VALUES (?, ?, ?)",
                        {std::string(serie), e.id, *vno});
    if (!link) return rechazo("La nota no se pudo contabilizar: " + link.error().message(), 500);
    e.vouchers.push_back(*vno);
  }
  if (auto st = efectoDeNotaEnDeudaTx(tx, n, pa, ref, fecha, e); !st) {
    if (is(st.error(), ErrorKind::Validation)) return std::unexpected(st.error());
    return rechazo("La nota no se pudo contabilizar: " + st.error().message(), 500);
  }
  return e;
}

void aprobarNotaSiCorresponde(Server& s, const http::Request& r, const NotaAEscribir& n, const NotaEscrita& e) {
  auto st = settingsFor(s, r);
  if (!st || st->Web.IsAutoapprove != 1) return;
  for (std::size_t i = 0; i < e.vouchers.size(); ++i)
    if (auto a = approveVoucher(dbFor(s, r), e.vouchers[i], n.user); !a)
      KLOG("AVISO: nota de {} {} publicada sin aprobar su asiento {}: {}", n.credito ? "crédito" : "débito",
           e.docNo, e.vouchers[i], a.error().message());
}

void emitirNotaYResponder(Server& s, http::Request& r, http::Response& w, db::Tx& tx, std::string_view clave,
                          const NotaAEscribir& n, const PredefineAccount& pa, std::string_view listado) {
  auto e = escribirNotaTx(s, r, tx, n, pa);
  if (!e) return jsonErrorDe(w, e.error());
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = n.credito ? "Nota de crédito emitida" : "Nota de débito emitida";
  out["note_no"] = e->docNo;
  out["control_no"] = e->controlNo;
  out["id"] = e->id;
  if (!listado.empty()) out["redirect"] = saveRedirect(r, listado);
  const std::string cuerpo = mustJSON(out);
  if (!confirmarUnaVez(s, tx, clave, cuerpo, w, FalloDeEscritura::Interno)) return;
  aprobarNotaSiCorresponde(s, r, n, *e);
  responderUnaVez(w, cuerpo);
}

}  // namespace kovra::web

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/frame/usuarios.h"
#include "interfaces/web/sales/documentos.h"

namespace kovra::web {

void notaListData(Server& s, http::Request& r, http::Response& w, bool credito) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoDeFormulario("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  db::DB db = dbFor(s, r);
  if (!db) return jsonError(w, "sin base de datos", 500);
  const std::string tabla = credito ? "credit_note" : "debit_note";
  const char* prefijo = credito ? "NC" : "ND";
  const auto [where, filtro] =
      buscarEnColumnas(p.search, {"CAST(n.note_no AS CHAR)", "n.control_no", "c.customer_name", "n.reason"});
  auto pg = leerPaginaTabla(
      *db, p,
      {.tabla = tabla,
       .columnas = "n.id, n.note_no, n.control_no, n.date, n.total_amount, n.vat_amount, n.reason, n.customer_rif, "
                   "IFNULL(n.created_by, '') AS created_by, "
                   "n.invoice_id, c.customer_name, (SELECT i.invoice FROM invoice i WHERE i.id = n.invoice_id) AS "
                   "invoice_no",
       .desde = " FROM " + tabla + " n LEFT JOIN customer_information c ON c.customer_id = n.customer_id",
       .where = where,
       .orden = "n.date DESC, n.id DESC",
       .filtro = filtro});
  if (!pg) return jsonError(w, pg.error().message(), 500);
  nlohmann::json data = nlohmann::json::array();
  const auto nombres = nombresDeUsuarios(s, r);
  for (const auto& f : pg->filas) {
    if (f["note_no"].isNull() || f["total_amount"].isNull() || f["vat_amount"].isNull()) continue;
    data.push_back({{"id", f["id"].integer()},
                    {"note_no", fmt::format("{}-{:08d}", prefijo, f["note_no"].integer())},
                    {"control_no", f["control_no"].text()},
                    {"date", f["date"].text().substr(0, 10)},
                    {"total", dosDecimales(f["total_amount"].real())},
                    {"vat", dosDecimales(f["vat_amount"].real())},
                    {"reason", f["reason"].text()},
                    {"user", nombreDe(nombres, f["created_by"].text())},
                    {"customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                    {"rif", f["customer_rif"].isNull() ? "" : f["customer_rif"].text()},
                    {"invoice", f["invoice_no"].isNull() ? 0 : f["invoice_no"].integer()},
                    {"invoice_row_id", f["invoice_id"].integer()}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

std::optional<nlohmann::json> notaPrintData(Server& s, http::Request& r, bool credito) {
  const std::string idTxt = trim(r.pathValue("id"));
  if (idTxt.empty() || idTxt.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto id = enteroDeTexto(idTxt);
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  auto nr = db->queryRow("SELECT * FROM " + std::string(credito ? "credit_note" : "debit_note") + " WHERE id = ?", {id});
  if (!nr || !*nr) return std::nullopt;
  const auto& n = **nr;
  nlohmann::json d;
  d["Title"] = credito ? "Nota de Crédito" : "Nota de Débito";
  d["No"] = fmt::format("{}-{:08d}", credito ? "NC" : "ND", n["note_no"].integer());
  d["Control"] = n["control_no"].text();
  d["Series"] = n["series"].text();
  d["Date"] = formatDateDDMMAAAA(n["date"].text().substr(0, 10));
  d["Time"] = n["emission_time"].isNull() ? "" : formatTimeHHMMSSAmPm(n["emission_time"].text());
  d["Total"] = dosDecimales(n["total_amount"].real());
  d["VAT"] = dosDecimales(n["vat_amount"].real());
  d["Base"] = dosDecimales(round2(n["total_amount"].real() - n["vat_amount"].real()));
  d["Reason"] = n["reason"].text();
  d["RIF"] = n["customer_rif"].isNull() ? "" : n["customer_rif"].text();
  d["Customer"] = "";
  d["RIFLabel"] = "Documento";
  if (auto c = db->queryRow("SELECT customer_name, documento_tipo FROM customer_information WHERE customer_id = ?",
                            {n["customer_id"].integer()});
      c && *c) {
    d["Customer"] = (**c)["customer_name"].text();
    const std::string tipo = (**c)["documento_tipo"].isNull() ? "rif" : (**c)["documento_tipo"].text();
    d["RIFLabel"] = tipo == "rif" ? "RIF" : tipo == "cedula" ? "Cédula" : tipo == "pasaporte" ? "Pasaporte" : "Documento";
  }
  d["Invoice"] = 0;
  d["InvoiceControl"] = "";
  d["InvoiceDate"] = "";
  d["InvoiceTotal"] = "0.00";
  if (n["invoice_id"].integer() > 0)
    if (auto i = db->queryRow("SELECT invoice, control_no, date, total_amount FROM invoice WHERE id = ?",
                              {n["invoice_id"].integer()});
        i && *i) {
      d["Invoice"] = (**i)["invoice"].isNull() ? 0 : (**i)["invoice"].integer();
      d["InvoiceControl"] = (**i)["control_no"].isNull() ? "" : (**i)["control_no"].text();
      d["InvoiceDate"] = (**i)["date"].isNull() ? "" : formatDateDDMMAAAA((**i)["date"].text().substr(0, 10));
      d["InvoiceTotal"] = dosDecimales((**i)["total_amount"].real());
    }
  d["CurrencyCode"] = n["currency_code"].text();
  d["ExchangeRate"] = n["exchange_rate"].real();
  d["TotalUSD"] = n["total_amount_usd"].real();
  d["ShowUSD"] = n["total_amount_usd"].real() > 0 && n["exchange_rate"].real() > 1;
  d["ExchangeRateText"] = fmt::format("{:.4f}", n["exchange_rate"].real());
  d["TotalUSDText"] = dosDecimales(n["total_amount_usd"].real());
  const auto fs = loadFiscalSettings(*db);
  d["Footnote"] = fs.FiscalFootnote;
  d["Leyenda"] = fs.LeyendaProvidencia;
  return d;
}

nlohmann::json facturasParaNotas(Server& s, http::Request& r, std::int64_t elegida) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  // The chosen invoice is offered even when it is older than the 200 listed.
  auto rows = db->query(
      "SELECT i.id, i.invoice, i.date, i.total_amount, i.customer_rif, c.customer_name FROM invoice i "
      "LEFT JOIN customer_information c ON c.customer_id = i.customer_id "
      "WHERE i.is_draft = 'no' AND i.is_anulled = 0 AND (i.id IN (SELECT id FROM invoice ORDER BY id DESC LIMIT 200) "
      "OR i.id = ?) ORDER BY i.id DESC",
      {elegida});
  if (!rows) return out;
  for (const auto& f : *rows)
    out.push_back({{"ID", f["id"].integer()},
                   {"Selected", f["id"].integer() == elegida},
                   {"Invoice", f["invoice"].integer()},
                   {"Date", f["date"].text()},
                   {"Total", dosDecimales(f["total_amount"].real())},
                   {"Customer", f["customer_name"].isNull() ? "" : f["customer_name"].text()},
                   {"RIF", f["customer_rif"].isNull() ? "" : f["customer_rif"].text()}});
  return out;
}

}  // namespace kovra::web

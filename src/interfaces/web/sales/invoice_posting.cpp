// The issue of one sales invoice inside the caller's transaction. The
// invariant: an invoice either exists with its number, its control number,
// its vouchers, its payment rows, its lines and their stock movements, or
// none of them does — every refusal is an error with status 400 or more,
// and the command's executor turns it into a rollback.
//
// Phases (the body reuses the numbers):
//    1 issuer and form (the adapter)  13 invoice number (counter "invoice")
//    2 customer                       14 currency and rate
//    3 lines                          15 IGTF and totals
//    4 fiscal document                16 warehouse
//    5 payments by method code        17 FACT control number
//    6 total (and the agreement       18 invoice row
//      check of the figures)          19 rate audit
//    7 sale type                      20 cost of sales
//    8 receivable flag                21 vouchers
//    9 zero guard                     22 payment rows
//   10 posting roles                  23 lines and stock movements
//   11 tax mode                       24 automatic approval
//   12 date and period                25 digital-invoice queue and answer
//
// Three kinds of work, each its own function: reading and checking the
// document (leerDocumentoFactura: phases 2-9 and the form checks of 12, 14
// and 16), its arithmetic (invoice_amounts.h: phases 5, 7, 14, 15 and the
// voucher plan of 21, none of which touches the database) and its writes
// (phases 18-24, one function each). The numbers are taken in the order the
// books expect: the invoice number, then the FACT control number, then one
// voucher number per voucher.
#include "interfaces/web/sales/invoice_posting.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/documentos.h"
#include "interfaces/web/sales/invoice_command.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// A catalogue row whose price an invoice's line fills in.
constexpr std::string_view kPrecioVacio = "(price IS NULL OR price = '' OR CAST(price AS REAL) = 0)";

// Amounts beyond this are typing errors or attacks, never an invoice; they
// would also lose cents in binary floating point.
constexpr double kMontoMaximo = 1e12;
// Rows per multi-row insert: well under SQLite's limit of bound values.
constexpr std::size_t kFilasPorSentencia = 50;

// "(?, ?, …)" repeated `filas` times, joined by commas.
std::string marcasDeFilas(std::size_t filas, std::string_view fila) {
  std::string out;
  for (std::size_t i = 0; i < filas; ++i) {
    if (i > 0) out += ", ";
    out += fila;
  }
  return out;
}

// ------------------------------------------------------------- reading

// An amount a door gives, checked for size: beyond kMontoMaximo it is a
// typing error or an attack.
Result<double> enRango(std::string_view campo, double x) {
  if (!std::isfinite(x) || std::fabs(x) > kMontoMaximo)
    return rechazo(fmt::format("El monto de {} está fuera de rango", campo));
  return x;
}
Result<std::optional<double>> enRango(std::string_view campo, const std::optional<double>& x) {
  if (!x) return std::optional<double>{};
  ASSIGN_OR_RETURN(double v, enRango(campo, *x));
  return std::optional<double>(v);
}

// 3 The lines with their defaults: a line that names no VAT rate takes its
// product's, and a figure left out is worked out as the invoice form's own
// script works it (each to the cent, from the line's quantity and price).
Result<std::vector<RenglonFactura>> renglonesConDefectos(db::Executor& q, const std::vector<RenglonDocumento>& dados) {
  if (dados.empty()) return rechazo("Agregue al menos un producto");
  std::vector<std::string> sinIva;
  for (const auto& l : dados)
    if (!l.ivaPct) sinIva.push_back(std::string(trim(l.producto)));
  std::map<std::string, double> ivaDe;
  if (!sinIva.empty()) {
    auto leidos = ivaDeProductos(q, sinIva);
    if (!leidos) return std::unexpected(rechazoPor(leidos.error(), "No se pudo leer el IVA de los productos: ", 500));
    ivaDe = std::move(*leidos);
  }
  std::vector<RenglonFactura> out;
  out.reserve(dados.size());
  for (std::size_t i = 0; i < dados.size(); ++i) {
    const auto& d = dados[i];
    RenglonFactura l;
    l.productID = std::string(trim(d.producto));
    TRY_VOID(textoDeFormulario("product_id", l.productID, 30));
    l.descripcion = d.descripcion;
    TRY_VOID(textoDeFormulario("desc", l.descripcion, 250));
    ASSIGN_OR_RETURN(l.cantidad, enRango("product_quantity", d.cantidad));
    if (l.cantidad <= 0)
      return rechazo(textoCantidadNoPositiva(i + 1, l.productID));
    ASSIGN_OR_RETURN(l.precio, enRango("product_rate", d.precio));
    // A sale has no negative price: a discount is its own field, and what
    // is given back goes on a credit note.
    if (l.precio < 0)
      return rechazo(fmt::format("El precio del renglón {} ({}) no puede ser negativo.", i + 1, l.productID));
    ASSIGN_OR_RETURN(l.descuentoPct, enRango("discount", d.descuentoPct));
    ASSIGN_OR_RETURN(const auto descuento, enRango("discountvalue", d.descuento));
    ASSIGN_OR_RETURN(const auto total, enRango("total_price", d.total));
    ASSIGN_OR_RETURN(const auto ivaPct, enRango("vatpercent", d.ivaPct));
    ASSIGN_OR_RETURN(const auto iva, enRango("vatvalue", d.iva));
    const double importe = l.cantidad * l.precio;
    if (!std::isfinite(importe) || std::fabs(importe) > kMontoMaximo)
      return rechazo(fmt::format("El monto de total_price está fuera de rango"));
    l.descuento = descuento ? *descuento : round2(importe * l.descuentoPct / 100);
    l.total = total ? *total : round2(importe - l.descuento);
    if (ivaPct) {
      l.ivaPct = *ivaPct;
    } else {
      const auto it = ivaDe.find(l.productID);
      l.ivaPct = it != ivaDe.end() ? it->second : 0;
    }
    l.iva = iva ? *iva : round2(l.total * l.ivaPct / 100);
    out.push_back(std::move(l));
  }
  return out;
}

// 4 The document given normalised, else the customer's stored one; a
// customer recorded with a RIF must carry a valid one.
Result<std::string> documentoDelCliente(db::Executor& q, std::int64_t customerID, std::string_view posted) {
  TRY_VOID(textoDeFormulario("customer_rif", posted, 20));
  std::string rif = NormalizeRIF(posted);
  auto c = q.queryRow("SELECT rif, documento_tipo FROM customer_information WHERE customer_id = ?", {customerID});
  if (!c) return std::unexpected(c.error());
  // An invoice names a customer that exists: the list, the ledger and the
  // receivable all join on it.
  if (!*c) return rechazo(textoClienteInexistente(customerID));
  const std::string storedRif = (**c)["rif"].text();
  const std::string tipoDoc = (**c)["documento_tipo"].isNull() ? "rif" : (**c)["documento_tipo"].text();
  if (rif.empty()) rif = storedRif;
  if (!rif.empty()) {
    auto v = ValidateDocumento(rif, contarCaracteres(rif) == 10 ? "rif" : "cedula");
    if (!v.ok) return rechazo("Documento del cliente inválido: " + v.mensaje);
  }
  auto v = validarDocumentoDeFactura(tipoDoc, rif);
  if (!v.ok) return rechazo(v.mensaje);
  if (contarCaracteres(rif) > 12) return rechazo("Documento del cliente inválido: demasiado largo");
  return rif;
}

// 6 The header figures given, and those left out worked out from the lines
// as the form's script does: the VAT as the sum of the lines' VAT, the total
// as lines − invoice discount + VAT + other tax + shipping.
Status totalesConDefectos(const DocumentoFactura& doc, FacturaLeida& d) {
  auto& t = d.totales;
  ASSIGN_OR_RETURN(t.invoiceDiscount, enRango("invoice_discount", doc.invoiceDiscount));
  ASSIGN_OR_RETURN(t.shipping, enRango("shipping_cost", doc.shipping));
  ASSIGN_OR_RETURN(t.totalTax, enRango("total_tax", doc.totalTax));
  ASSIGN_OR_RETURN(d.previous, enRango("previous", doc.previous));
  ASSIGN_OR_RETURN(const auto totalVat, enRango("total_vat_amnt", doc.totalVat));
  ASSIGN_OR_RETURN(const auto total, enRango("grand_total_price", doc.total));
  ASSIGN_OR_RETURN(const auto totalDiscount, enRango("total_discount", doc.totalDiscount));
  double subtotal = 0, iva = 0, descuentos = 0;
  for (const auto& l : d.lineas) {
    subtotal += l.total;
    iva += l.iva;
    descuentos += l.descuento;
  }
  t.totalVat = totalVat ? *totalVat : round2(iva);
  t.total = total ? *total : round2(round2(subtotal) - t.invoiceDiscount + t.totalVat + t.totalTax + t.shipping);
  d.totalDiscount = totalDiscount ? *totalDiscount : round2(descuentos + t.invoiceDiscount);
  TRY_VOID(verificarMontosFactura(d.lineas, t));
  return ivaDelDocumento(d.lineas, t);
}

// 7
Status ventaDelDocumento(const DocumentoFactura& doc, FacturaLeida& d) {
  double sumaPagos = 0;
  for (double v : doc.payAmounts) {
    ASSIGN_OR_RETURN(double x, enRango("pamount_by_method", v));
    d.payAmounts.push_back(x);
    sumaPagos += x;
  }
  d.saleType = doc.saleType;
  TRY_VOID(textoDeFormulario("sale_type", d.saleType, 20));
  ASSIGN_OR_RETURN(const double paid, enRango("paid_amount", doc.paid));
  ASSIGN_OR_RETURN(const double due, enRango("due_amount", doc.due));
  d.venta = ventaSegunTipo(d.saleType, d.totales.total, sumaPagos, paid, due);
  return {};
}

// The form's texts of one invoice, read as the lists they are.
std::string valorEn(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

// An amount of the form: blank is 0; a text that is not a number is refused
// instead of read as 0, so a typing error never becomes a price of zero.
Result<double> montoDeCampo(std::string_view campo, std::string_view v) {
  if (trimView(v).empty()) return 0.0;
  auto x = montoDeFormulario(v);
  if (!x) return rechazo(fmt::format("El monto de {} no es un número válido", campo));
  return *x;
}
// The same for a figure the contract works out when it is left blank.
Result<std::optional<double>> montoOpcional(std::string_view campo, std::string_view v) {
  if (trimView(v).empty()) return std::optional<double>{};
  ASSIGN_OR_RETURN(double x, montoDeCampo(campo, v));
  return std::optional<double>(x);
}

// ------------------------------------------------------------- the context

// 11 The tax mode (the first vat_tax_setting row) decides which posted total
// is the VAT to move out of sales.
struct ImpuestoFactura {
  int isFixed = 0, isDynamic = 0;
  double monto = 0;
};
Result<ImpuestoFactura> impuestoDeFacturaTx(Server& s, db::Tx& tx, const TotalesFactura& t, std::int64_t vatCode) {
  const ModoImpuesto modo = modoImpuesto(s, tx);
  const bool fixed = modo.fijo;
  const bool dynamic = modo.dinamico;
  ImpuestoFactura m{fixed ? 1 : 0, (!fixed && dynamic) ? 1 : 0, fixed ? t.totalVat : t.totalTax};
  if (m.monto > 0 && vatCode == 0)
    return rechazo(
        "La venta tiene IVA y no hay cuenta de IVA por pagar asignada. Asígnela en Configuración → Cuentas por "
        "defecto (papel «IVA por pagar (ventas)»). Sin esa cuenta el impuesto quedaría metido dentro del ingreso: "
        "no hay forma de declararlo.",
        409);
  return m;
}

// Everything decided before the first write of the invoice row.
struct FacturaDecidida {
  FacturaLeida doc;
  std::string issuer;
  std::vector<paymentMethodRow> metodos;
  PagosFactura pagos;
  PredefineAccount roles;
  ImpuestoFactura impuesto;
  std::int64_t numero = 0;
  std::string numeroTxt;
  std::optional<TasaDelDia> tasa;
  double igtfRate = 3;
  CifrasFactura cifras;
  IvaBsDocumento ivaBs;  // the VAT in bolívares the invoice keeps
  double redondeoBs = 0;  // its conversion's cents (redondeoDeFactura)
  std::string warehouse;
  std::string controlNo;
  std::int64_t rowID = 0;  // set by the invoice row
};

// ------------------------------------------------------------- writes

// 18
Result<std::int64_t> insertarCabeceraTx(db::Tx& tx, const FacturaDecidida& f) {
  const auto& d = f.doc;
  const auto& c = f.cifras;
  auto ins = tx.exec(
      "INSERT INTO invoice (invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
      "prevous_due, shipping_cost, invoice, invoice_discount, total_discount, total_vat_amnt, total_tax, sales_by, "
      "invoice_details, is_credit, is_fixed, is_draft, is_dynamic, status, payment_type, control_no, "
      "customer_rif, series, igtf_amount, igtf_rate, cash_session_id, warehouse_id, currency_code, exchange_rate, "
      "total_amount_usd, exchange_rate_source, vat_bs, vat_8_bs, vat_additional_bs) VALUES (?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'FACT', ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?)",
      {f.numero, d.customerID, d.fecha, emissionTimeNow(tx), c.total, c.paid, c.due, d.previous, d.totales.shipping,
       f.numero, d.totales.invoiceDiscount, d.totalDiscount, d.totales.totalVat, d.totales.totalTax, f.issuer,
       d.detalles, d.isCredit ? 1 : 0, f.impuesto.isFixed, d.venta.borrador ? "yes" : "no", f.impuesto.isDynamic,
       d.venta.status, d.venta.paymentType, f.controlNo.empty() ? db::Value() : db::Value(f.controlNo), d.rif, c.igtf,
       f.igtfRate, f.warehouse, d.currency, c.rate, c.totalUSD, c.rateSource,
       // A draft is no issued document: it keeps no bolívar VAT.
       d.venta.borrador ? db::Value() : db::Value(f.ivaBs.total),
       d.venta.borrador ? db::Value() : db::Value(f.ivaBs.reducida),
       d.venta.borrador ? db::Value() : db::Value(f.ivaBs.adicional)});
  if (!ins) return std::unexpected(rechazoPor(ins.error(), {}, 500));
  return ins->lastInsertId;
}

// 21 Each voucher of the plan takes its number in plan order; its rows are
// the invoice's pending rows, dated the invoice's day. The links to the
// invoice go in one statement at the end. Gives the voucher numbers in
// posting order, and in `entradas` the money that came in, by the account
// it came into, in bolívares.
Result<std::vector<std::string>> asentarFacturaTx(db::Tx& tx, const FacturaDecidida& f, double costo,
                                                  std::vector<std::pair<std::int64_t, double>>& entradas) {
  const auto& doc = f.doc;
  DatosAsientos d;
  d.montosPosteados = !doc.payAmounts.empty();
  d.primerMultipayCero = doc.isCredit;
  d.isCredit = doc.isCredit;
  d.pagos = f.pagos.pagos;
  d.total = f.cifras.total;
  d.paid = f.cifras.paid;
  d.due = f.cifras.due;
  d.igtf = f.cifras.igtf;
  d.costo = costo;
  d.impuesto = f.impuesto.monto;
  // The VAT moved out of sales is the one the invoice keeps in bolívares;
  // the other tax of the dynamic mode is converted as it is.
  if (f.impuesto.isFixed) d.impuestoBs = f.ivaBs.total;
  if (f.impuesto.isFixed && !doc.venta.borrador) d.redondeoBs = f.redondeoBs;
  d.invoiceNo = f.numeroTxt;
  d.moneda = doc.currency;
  d.tasa = f.cifras.rate;
  if (d.montosPosteados && !d.primerMultipayCero && d.pagos.empty()) {
    ASSIGN_OR_RETURN(d.pagosPorCuenta, pagosPorCuenta(f.metodos, doc.multipay, doc.payAmounts));
  }
  const auto& pa = f.roles;
  const RolesFactura roles{pa.CashCode, pa.SalesCode, pa.CustomerCode, pa.COGSCode,
                           pa.VatCode,  pa.InventoryCode, pa.IgtfCode, pa.RoundingCode};
  ASSIGN_OR_RETURN(auto plan, planAsientosFactura(d, roles));

  const auto fallo = [](const Error& e) {
    return rechazo("La venta no se pudo contabilizar y no se emitió: " + e.message(), 500);
  };
  const auto sub = subcodeIDTx(tx, doc.customerID, kSubTipoCliente);
  // Every voucher's number first, then all their rows in one write (one
  // check of the month, one statement): the numbers come from the counters,
  // so none depends on the rows of the vouchers before it; one given twice
  // would be two vouchers under one number, and is refused.
  std::vector<std::string> vnos;
  std::vector<VoucherRow> filas;
  for (const auto& a : plan) {
    auto vno = nextVoucherNoTx(tx, a.vtype);
    if (!vno) return fallo(vno.error());
    if (std::ranges::find(vnos, *vno) != vnos.end())
      return fallo(Error(fmt::format("el número de comprobante {} salió dos veces para la misma venta", *vno)));
    for (const auto& l : a.lineas) {
      VoucherRow row;
      row.VNo = *vno;
      row.Vtype = a.vtype;
      row.ReferenceNo = f.numeroTxt;
      row.VDate = doc.fecha;
      row.COAID = l.coaid;
      row.RevCodde = l.revcodde;
      row.Narration = a.narration;
      row.LedgerComment = a.comment;
      row.Debit = l.monto;
      row.SubType = l.subCliente ? kSubTipoCliente : 1;
      if (l.subCliente) row.SubCode = sub;
      filas.push_back(std::move(row));
      if (a.cobro && l.monto > 0) entradas.emplace_back(l.coaid, l.monto);
    }
    vnos.push_back(*vno);
  }
  if (auto st = insertarFilasVoucherTx(tx, f.issuer, filas); !st) return fallo(st.error());
  for (std::size_t i = 0; i < vnos.size(); i += kFilasPorSentencia) {
    const std::size_t n = std::min(kFilasPorSentencia, vnos.size() - i);
    db::Args args;
    for (std::size_t k = i; k < i + n; ++k) {
      args.emplace_back(f.rowID);
      args.emplace_back(vnos[k]);
    }
    auto link = tx.exec("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES " + marcasDeFilas(n, "(?, ?)"), args);
    if (!link) return fallo(link.error());
  }
  return vnos;
}

// 22 One row per kept payment, in posted order, in one statement.
Status pagosFacturaTx(db::Tx& tx, const FacturaDecidida& f) {
  const auto& pagos = f.pagos.pagos;
  for (std::size_t i = 0; i < pagos.size(); i += kFilasPorSentencia) {
    const std::size_t n = std::min(kFilasPorSentencia, pagos.size() - i);
    db::Args args;
    for (std::size_t k = i; k < i + n; ++k) {
      const auto& p = pagos[k];
      for (db::Value v : {db::Value(f.rowID), db::Value(p.methodID), db::Value(p.amount),
                          db::Value(montoUSDDePago(f.doc.currency, f.tasa, p.amount)), db::Value(f.cifras.rate),
                          db::Value(f.doc.currency)})
        args.push_back(std::move(v));
    }
    auto ins = tx.exec(
        "INSERT INTO invoice_payment_summary (invoice_id, cash_session_id, method_id, amount, amount_usd, "
        "exchange_rate, currency_code) VALUES " +
            marcasDeFilas(n, "(?, NULL, ?, ?, ?, ?, ?)"),
        args);
    if (!ins) return std::unexpected(rechazoPor(ins.error(), {}, 500));
  }
  return {};
}

// 23 The lines: each is checked (an internal-consumption product is never
// sold; in the "invoice" deduction mode goods need the stock, counting what
// the earlier lines of this invoice take), then all are written in one
// statement, then one 'sale' movement per line of goods, then the empty
// catalogue prices they fill in.
Status renglonesFacturaTx(db::Tx& tx, const FacturaDecidida& f, const std::vector<ProductoFactura>& productos,
                          bool admitirStockCorto, const FinesDeLibro& fines = {}) {
  const auto& lineas = f.doc.lineas;
  // A draft keeps its lines and nothing else: no stock leaves for it and no
  // catalogue price takes its figures until it is issued.
  const bool borrador = f.doc.venta.borrador;
  const bool descuenta = !borrador && getInventoryFlowConfig(tx).deductionMode == "invoice";
  // Stock of each product as it was before this invoice, and what its
  // earlier lines take of it: the same figure a read after each movement
  // would give.
  struct Existencia {
    std::int64_t id;
    double antes, tomado;
  };
  std::vector<Existencia> existencias;  // one per product, in the order of its first line
  std::vector<bool> mueve(lineas.size(), false);
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const auto& l = lineas[i];
    const auto& p = productos[i];
    // A code the catalogue does not hold is no product: refused by name
    // before any stock is looked at for it.
    if (p.id == 0 && !trim(l.productID).empty()) return rechazo(textoProductoInexistente(l.productID));
    if (p.tipo == "consumo")
      return rechazo(fmt::format("El producto {} es de consumo interno y no se vende: cárguelo como gasto o como "
                                 "consumo, no en una factura",
                                 l.productID));
    mueve[i] = descuenta && p.tipo != "servicio";
    if (!mueve[i]) continue;
    auto it = std::ranges::find(existencias, p.id, &Existencia::id);
    if (it == existencias.end()) {
      existencias.push_back({p.id, stockPorMovimientos(tx, p.id, f.warehouse), 0});
      it = existencias.end() - 1;
    }
    // An unknown product (id 0) holds nothing, whatever was written for it.
    const double disponible = p.id == 0 ? 0 : it->antes - it->tomado;
    if (!admitirStockCorto && l.cantidad > disponible + 1e-9)
      return rechazo(stockInsuficiente(tx, p.id, l.productID, disponible, l.cantidad));
    it->tomado += l.cantidad;
  }

  const std::string invoiceID = std::to_string(f.rowID);
  for (std::size_t i = 0; i < lineas.size(); i += kFilasPorSentencia) {
    const std::size_t n = std::min(kFilasPorSentencia, lineas.size() - i);
    db::Args args;
    for (std::size_t k = i; k < i + n; ++k) {
      const auto& l = lineas[k];
      for (db::Value v : {db::Value(generator(15)), db::Value(invoiceID), db::Value(l.productID),
                          db::Value(l.descripcion), db::Value(l.cantidad), db::Value(l.precio), db::Value(l.total),
                          db::Value(l.descuento), db::Value(dosDecimales(l.descuentoPct)),
                          db::Value(dosDecimales(l.descuentoPct)), db::Value(l.descuento), db::Value(l.precio),
                          db::Value(l.iva), db::Value(dosDecimales(l.ivaPct)), db::Value(f.cifras.paid),
                          db::Value(f.cifras.due), db::Value(f.doc.venta.status)})
        args.push_back(std::move(v));
    }
    auto ins = tx.exec(
        "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, serial_no, description, quantity, "
        "rate, total_price, discount, discount_per, price_list_id, discount_pct, discount_amount, base_price, "
        "vat_amnt, vat_amnt_per, tax, paid_amount, due_amount, status) VALUES " +
            marcasDeFilas(n, "(?, ?, ?, '', ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 0, ?, ?, ?)"),
        args);
    if (!ins) return std::unexpected(rechazoPor(ins.error(), {}, 500));
  }
  if (borrador) return {};

  const std::string refNo = "INV-" + invoiceID;
  std::vector<MovimientoValorado> movimientos;
  for (std::size_t i = 0; i < lineas.size(); ++i)
    if (mueve[i]) movimientos.push_back({"sale", productos[i].id, lineas[i].cantidad, lineas[i].precio, productos[i].costo});
  if (auto st =
          insertarMovimientosValoradosTx(tx, movimientos, f.warehouse, "invoice", f.rowID, refNo, f.doc.fecha, fines);
      !st)
    return std::unexpected(rechazoPor(st.error(), "Error registrando movimiento de stock: ", 500));

  // Only the codes with a row whose price is empty: the others' rows are
  // left as they are by the update anyway.
  auto precios = preciosDeCatalogo(lineas);
  std::erase_if(precios, [&](const auto& pr) {
    for (std::size_t i = 0; i < lineas.size(); ++i)
      if (lineas[i].productID == pr.first && (i >= productos.size() || productos[i].sinPrecio)) return false;
    return true;
  });
  for (std::size_t i = 0; i < precios.size(); i += kFilasPorSentencia) {
    const std::size_t n = std::min(kFilasPorSentencia, precios.size() - i);
    std::string casos, codigos;
    db::Args args, enLista;
    for (std::size_t k = i; k < i + n; ++k) {
      casos += " WHEN ? THEN ?";
      codigos += k == i ? "?" : ", ?";
      args.emplace_back(precios[k].first);
      args.emplace_back(precios[k].second);
      enLista.emplace_back(precios[k].first);
    }
    args.insert(args.end(), enLista.begin(), enLista.end());
    auto up = tx.exec("UPDATE product_information SET price = CASE product_id" + casos + " END WHERE product_id IN (" +
                          codigos + ") AND " + std::string(kPrecioVacio),
                      args);
    if (!up) return std::unexpected(rechazoPor(up.error(), "actualizar precio del producto: ", 500));
  }
  return {};
}

// 24 Only the invoice's own vouchers: another document's pending vouchers
// can carry the same reference number.
Status aprobarAsientosTx(db::Tx& tx, const std::vector<std::string>& vnos, std::string_view usuario) {
  if (auto a = aprobarVouchersTx(tx, vnos, usuario); !a)
    return std::unexpected(rechazoPor(a.error(), "La venta no se guardó: sus asientos no se pudieron aprobar automáticamente: ", 409));
  return {};
}

// The day's USD rate an invoice in bolívares or dollars converts with.
std::optional<TasaDelDia> tasaDeLaFactura(Server& s, db::Tx& tx, const FacturaLeida& doc) {
  if (doc.currency != "VES" && doc.currency != "USD") return std::nullopt;
  return tasaDelDia(s, tx, doc.fecha);
}

// 14-16 The currency, rate and figures, then the warehouse, with the day's
// rate `tasa` (when the currency asks for one).
Status cifrasYAlmacen(Server& s, db::Executor& tx, FacturaDecidida& f, const EmisionFactura& e,
                      std::optional<TasaDelDia> tasa) {
  const auto& doc = f.doc;
  if (doc.currency == "VES" || doc.currency == "USD") f.tasa = std::move(tasa);
  const auto fs = loadFiscalSettings(s, tx);
  f.igtfRate = fs.IGTFRate;
  EntradaCifras c;
  c.saleType = doc.saleType;
  c.venta = doc.venta;
  c.total = doc.totales.total;
  c.currency = doc.currency;
  c.tasa = f.tasa;
  c.totalDivisas = f.pagos.totalDivisas;
  c.totalLocales = f.pagos.totalLocales;
  c.igtfHabilitado = fs.IGTFEnabled;
  c.igtfTasa = fs.IGTFRate;
  c.fecha = doc.fecha;
  c.exigirTasa = !e.opciones.admitirSinTasa;
  ASSIGN_OR_RETURN(f.cifras, calcularCifrasFactura(c));
  const auto almacenes = almacenesDe(tx);
  f.warehouse = doc.warehouse.empty() ? almacenPorDefecto(almacenes, "venta") : doc.warehouse;
  if (auto v = almacenValidoPara(almacenes, f.warehouse, "venta"); !v) return std::unexpected(rechazoPor(v.error(), {}, 400));
  return {};
}

// A draft: its header and lines, nothing else (no invoice or control
// number, voucher, payment row, stock movement or digital-invoice job).
// `invoice.invoice` is NOT NULL UNIQUE and the invoice counter's floor is
// its largest value, so a draft carries minus its own row id there: unique,
// never above any invoice number, and never mistaken for one. Its address
// is its row id.
Result<FacturaEmitida> guardarBorradorTx(Server& s, db::Tx& tx, FacturaDecidida& f, const EmisionFactura& e) {
  TRY_VOID(cifrasYAlmacen(s, tx, f, e, tasaDeLaFactura(s, tx, f.doc)));
  ASSIGN_OR_RETURN(auto siguiente, tx.scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM invoice"));
  f.numero = -(siguiente ? siguiente->integer() : 1);
  f.numeroTxt = std::to_string(f.numero);
  ASSIGN_OR_RETURN(f.rowID, insertarCabeceraTx(tx, f));
  if (f.rowID != -f.numero) {
    auto up = tx.exec("UPDATE invoice SET invoice = ?, invoice_id = ? WHERE id = ?", {-f.rowID, -f.rowID, f.rowID});
    if (!up) return std::unexpected(rechazoPor(up.error(), {}, 500));
  }
  TRY_VOID(renglonesFacturaTx(tx, f, productosDeFacturaTx(tx, f.doc.lineas), false));
  return FacturaEmitida{f.rowID, 0, "", "yes", f.cifras.igtf, f.cifras.total, f.cifras.totalUSD};
}

}  // namespace

// ------------------------------------------------------------- the pieces

Result<FacturaLeida> leerFacturaTx(db::Executor& q, const DocumentoFactura& doc, std::string_view fecha,
                                   bool fechaPropia, bool conCliente) {
  FacturaLeida d;
  // 2
  d.customerID = doc.customerID;
  if (conCliente && d.customerID <= 0) return rechazo("Cliente inválido");
  // 3
  ASSIGN_OR_RETURN(d.lineas, renglonesConDefectos(q, doc.lineas));
  // 4
  if (conCliente) {
    ASSIGN_OR_RETURN(d.rif, documentoDelCliente(q, d.customerID, doc.rif));
  }
  // 6
  TRY_VOID(totalesConDefectos(doc, d));
  // 7
  TRY_VOID(ventaDelDocumento(doc, d));
  d.payCodes = doc.payCodes;
  // 8
  d.multipay = doc.multipay;
  d.isCredit = d.multipay.empty() || d.multipay.front() == "0";
  // 9
  if (!d.venta.borrador && round2(d.totales.total) <= 0)
    return rechazo(
        "La factura no puede emitirse con total cero o negativo. Para corregir una venta existe la nota de crédito; "
        "para prepararla sin emitir, deje el documento como borrador.");
  // 12, 14, 16 (their checks of the document)
  d.fecha = std::string(trim(fecha));
  if (!d.fecha.empty() && !fechaContable(d.fecha)) return rechazo("Fecha de factura inválida: use el formato AAAA-MM-DD");
  // A fiscal document of a day that has not come would also hold back every
  // document of its series dated before it. A till's offline sale keeps the
  // date it was printed with; a draft is not issued.
  if (!d.fecha.empty() && !fechaPropia && !d.venta.borrador)
    if (auto futura = fechaPosteriorAHoy(q, d.fecha, "de la factura")) return std::unexpected(*futura);
  d.currency = doc.moneda;
  TRY_VOID(textoDeFormulario("currency_code", d.currency, 5));
  if (d.currency.empty()) d.currency = "VES";
  TRY_VOID(textoDeFormulario("warehouse_id", doc.warehouse, 30));
  d.warehouse = std::string(trim(doc.warehouse));
  d.borrador = std::string(trim(doc.borrador));
  d.detalles = std::string(trim(doc.detalles));
  TRY_VOID(textoDeFormulario("inva_details", d.detalles, 1000));
  return d;
}

Result<DocumentoFactura> leerDocumentoFactura(const http::Values& form) {
  DocumentoFactura d;
  d.customerID = naturalOCero(form.get("customer_id"));
  d.rif = form.get("customer_rif");
  const auto& codes = form.all("product_id");
  const auto& qty = form.all("product_quantity");
  const auto& rate = form.all("product_rate");
  const auto& tot = form.all("total_price");
  const auto& desc = form.all("desc");
  const auto& dval = form.all("discountvalue");
  const auto& dpct = form.all("discount");
  const auto& vval = form.all("vatvalue");
  const auto& vpct = form.all("vatpercent");
  for (std::size_t i = 0; i < codes.size(); ++i) {
    RenglonDocumento l;
    l.producto = codes[i];
    l.descripcion = valorEn(desc, i);
    // A quantity left out of the list is one unit; a blank one is none.
    if (i < qty.size()) {
      ASSIGN_OR_RETURN(l.cantidad, montoDeCampo("product_quantity", qty[i]));
    }
    ASSIGN_OR_RETURN(l.precio, montoDeCampo("product_rate", valorEn(rate, i)));
    ASSIGN_OR_RETURN(l.total, montoOpcional("total_price", valorEn(tot, i)));
    ASSIGN_OR_RETURN(l.descuento, montoOpcional("discountvalue", valorEn(dval, i)));
    ASSIGN_OR_RETURN(l.descuentoPct, montoDeCampo("discount", valorEn(dpct, i)));
    ASSIGN_OR_RETURN(l.iva, montoOpcional("vatvalue", valorEn(vval, i)));
    ASSIGN_OR_RETURN(l.ivaPct, montoOpcional("vatpercent", valorEn(vpct, i)));
    d.lineas.push_back(std::move(l));
  }
  // The total: `grand_total_price`, else `grand_total`; neither (or 0) is a
  // total left to the lines.
  ASSIGN_OR_RETURN(d.total, montoOpcional("grand_total_price", form.get("grand_total_price")));
  if (!d.total || *d.total == 0) {
    ASSIGN_OR_RETURN(d.total, montoOpcional("grand_total", form.get("grand_total")));
    if (d.total && *d.total == 0) d.total.reset();
  }
  ASSIGN_OR_RETURN(d.invoiceDiscount, montoDeCampo("invoice_discount", form.get("invoice_discount")));
  ASSIGN_OR_RETURN(d.shipping, montoDeCampo("shipping_cost", form.get("shipping_cost")));
  ASSIGN_OR_RETURN(d.totalVat, montoOpcional("total_vat_amnt", form.get("total_vat_amnt")));
  ASSIGN_OR_RETURN(d.totalTax, montoDeCampo("total_tax", form.get("total_tax")));
  ASSIGN_OR_RETURN(d.totalDiscount, montoOpcional("total_discount", form.get("total_discount")));
  ASSIGN_OR_RETURN(d.previous, montoDeCampo("previous", form.get("previous")));
  for (const auto& a : form.all("pamount_by_method")) {
    ASSIGN_OR_RETURN(double v, montoDeCampo("pamount_by_method", a));
    d.payAmounts.push_back(v);
  }
  d.saleType = form.get("sale_type");
  // The form's own paid and due count only for a sale type outside the five.
  if (d.saleType != "cash" && d.saleType != "card" && d.saleType != "credit_sale" && d.saleType != "multi-pay" &&
      d.saleType != "draft") {
    ASSIGN_OR_RETURN(d.paid, montoDeCampo("paid_amount", form.get("paid_amount")));
    ASSIGN_OR_RETURN(d.due, montoDeCampo("due_amount", form.get("due_amount")));
  }
  d.payCodes = form.all("pay_method");
  d.multipay = form.all("multipaytype");
  d.moneda = form.get("currency_code");
  d.warehouse = form.get("warehouse_id");
  d.borrador = form.get("draft_id");
  d.detalles = form.get("inva_details");
  return d;
}

Result<std::map<std::string, double>> ivaDeProductos(db::Executor& q, const std::vector<std::string>& codigos) {
  std::map<std::string, double> out;
  std::set<std::string> vistos;
  std::string marcas;
  db::Args args;
  for (const auto& c : codigos) {
    if (!vistos.insert(c).second) continue;
    marcas += marcas.empty() ? "?" : ", ?";
    args.emplace_back(c);
  }
  if (args.empty()) return out;
  ASSIGN_OR_RETURN(auto filas,
                   q.query("SELECT p.product_id, COALESCE(NULLIF(CAST(p.product_vat AS REAL), 0), CAST(p.tax AS REAL), "
                           "0) AS iva FROM product_information p WHERE p.id IN (SELECT MIN(x.id) FROM "
                           "product_information x WHERE x.product_id IN (" +
                               marcas + ") GROUP BY x.product_id)",
                           args));
  for (const auto& f : filas) out[f["product_id"].text()] = f["iva"].isNull() ? 0 : f["iva"].real();
  return out;
}

std::vector<ProductoFactura> productosDeFacturaTx(db::Tx& tx, const std::vector<RenglonFactura>& lineas) {
  std::vector<ProductoFactura> out(lineas.size());
  // Every catalogue row of each line's code, by the line's position (a code
  // has one row, or a few): the line's product is the lowest id of the code,
  // as the catalogue look-up takes it, and its price is filled in when any
  // of them has none. The codes are compared as the single reads compare
  // them (the column decides the comparison).
  std::string valores;
  db::Args args;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    valores += i == 0 ? "(?, ?)" : ", (?, ?)";
    args.emplace_back(static_cast<std::int64_t>(i));
    args.emplace_back(lineas[i].productID);
  }
  auto filas = tx.query("WITH c(i, k) AS (VALUES " + valores + ") SELECT c.i, p.id, p.item_type, " +
                            std::string(kPrecioVacio) +
                            " FROM c LEFT JOIN product_information p ON p.product_id = c.k",
                        args);
  std::vector<char> vista(lineas.size(), 0), conFila(lineas.size(), 0);
  std::vector<std::string> tipos(lineas.size());
  if (filas)
    for (const auto& f : *filas) {
      const auto i = static_cast<std::size_t>(f[0].integer());
      if (i >= out.size()) continue;
      auto& p = out[i];
      if (!vista[i]) p.sinPrecio = false;
      vista[i] = 1;
      if (f[1].isNull()) continue;  // no row of that code
      const std::int64_t id = f[1].integer();
      if (!conFila[i] || id < p.id) {
        p.id = id;
        tipos[i] = f[2].text();
      }
      conFila[i] = 1;
      if (f[3].integer() != 0) p.sinPrecio = true;
    }
  if (!filas || std::ranges::find(vista, 0) != vista.end()) {
    for (std::size_t i = 0; i < lineas.size(); ++i) {
      out[i] = ProductoFactura{};
      out[i].id = idInternoProducto(tx, lineas[i].productID);
      out[i].tipo = tipoItemDeProducto(tx, out[i].id);
    }
    return out;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& p = out[i];
    if (conFila[i] && p.id > 0) {
      p.tipo = normalizarTipoItem(tipos[i]);
    } else {
      // No product of that code: a numeric text is taken as an internal id.
      p.id = idInternoProducto(tx, lineas[i].productID);
      p.tipo = tipoItemDeProducto(tx, p.id);
    }
  }
  return out;
}

namespace {

// costoDeVentaTx, keeping in `fines` the book ends it read and left as they
// were, for the lines' movements to start from.
Result<double> costoDeVentaTx(db::Tx& tx, const std::vector<RenglonFactura>& lineas,
                              std::vector<ProductoFactura>& productos, const std::string& fecha,
                              FinesDeLibro& fines) {
  // Each product valued once, in the order of its first line (a few lines:
  // a search of the list is cheaper than a map).
  std::vector<std::pair<std::int64_t, ValorInventario>> enCurso;
  double costo = 0;
  for (std::size_t i = 0; i < lineas.size() && i < productos.size(); ++i) {
    auto& p = productos[i];
    p.costo = 0;
    if (p.tipo == "servicio" || p.id == 0 || !(lineas[i].cantidad > 0)) continue;
    auto it = std::ranges::find(enCurso, p.id, &std::pair<std::int64_t, ValorInventario>::first);
    if (it == enCurso.end()) {
      ASSIGN_OR_RETURN(auto v, valorInventarioGuardandoTx(tx, p.id, fecha, fines));
      it = enCurso.emplace(enCurso.end(), p.id, v);
    }
    const double linea = salidaAlPromedio(it->second, lineas[i].cantidad);
    p.costo = linea / lineas[i].cantidad;
    costo += linea;
  }
  return round2(costo);
}

}  // namespace

Result<double> costoDeVentaTx(db::Tx& tx, const std::vector<RenglonFactura>& lineas,
                              std::vector<ProductoFactura>& productos, const std::string& fecha) {
  FinesDeLibro fines;
  return costoDeVentaTx(tx, lineas, productos, fecha, fines);
}

std::vector<std::pair<std::string, std::string>> preciosDeCatalogo(const std::vector<RenglonFactura>& lineas) {
  // Each code once, in the order of its first line; the price of its first
  // line that does not read as zero (an invoice has a few lines: a search
  // of the list is cheaper than a map).
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<bool> vacio;  // the price kept so far still reads as empty or zero
  for (const auto& l : lineas) {
    std::size_t k = 0;
    while (k < out.size() && out[k].first != l.productID) ++k;
    if (k == out.size()) {
      out.emplace_back(l.productID, std::string());
      vacio.push_back(true);
    }
    if (!vacio[k]) continue;
    out[k].second = dosDecimales(l.precio);
    vacio[k] = std::strtod(out[k].second.c_str(), nullptr) == 0;
  }
  return out;
}

// ------------------------------------------------------------- the issue

Result<FacturaEmitida> emitirFacturaTx(Server& s, db::Tx& tx, const DocumentoFactura& documento,
                                       const EmisionFactura& e) {
  FacturaDecidida f;
  // 1
  f.issuer = trim(e.usuario).empty() ? std::string("1") : e.usuario;
  const std::string fecha = trim(e.fecha).empty() ? today(s) : std::string(trim(e.fecha));
  // 2-4, 6-9 and the document checks of 12, 14, 16
  ASSIGN_OR_RETURN(f.doc, leerFacturaTx(tx, documento, fecha, e.opciones.fechaPropia));
  auto& doc = f.doc;

  // 5
  f.metodos = paymentMethodsActive(s, tx);
  ASSIGN_OR_RETURN(f.pagos, pagosPorCodigo(f.metodos, doc.payCodes, doc.payAmounts));

  // The save of a draft's edit replaces that draft: the draft goes in this
  // same transaction, so a refusal below keeps it.
  if (!doc.borrador.empty()) {
    const auto n = naturalOCero(doc.borrador);
    if (n <= 0) return rechazo("Borrador inválido");
    auto b = borrarBorradorTx(tx, n);
    if (!b) return std::unexpected(b.error());
  }

  // A draft issues nothing: it keeps its figures and lines under a number
  // of its own that is no invoice number (guardarBorradorTx).
  if (doc.venta.borrador) return guardarBorradorTx(s, tx, f, e);

  // 10
  auto roles = predefineAccountTx(s, tx);
  if (!roles) return std::unexpected(rechazoPor(roles.error(), {}, 500));
  f.roles = *roles;

  // 11
  ASSIGN_OR_RETURN(f.impuesto, impuestoDeFacturaTx(s, tx, doc.totales, f.roles.VatCode));

  // 12
  if (auto g = exigirPeriodoAbiertoTx(tx, doc.fecha); !g) {
    if (is(g.error(), ErrorKind::PeriodoCerrado)) return std::unexpected(rechazoPor(g.error(), {}, 409));
    return std::unexpected(rechazoPor(g.error(), {}, 500));
  }

  // 13
  {
    auto n = reservarNumeroFacturaTx(s, tx);
    if (!n) return std::unexpected(rechazoPor(n.error(), "No se pudo reservar el número de factura: ", 500));
    f.numero = *n;
    f.numeroTxt = std::to_string(f.numero);
  }

  // 14, 15
  TRY_VOID(cifrasYAlmacen(s, tx, f, e, tasaDeLaFactura(s, tx, f.doc)));
  f.ivaBs = ivaBsDeFactura(doc.lineas, doc.totales.totalVat, doc.currency, f.cifras.rate);
  f.redondeoBs = redondeoDeFactura(doc.lineas, f.cifras.total, f.cifras.igtf, doc.totales.totalVat, f.ivaBs.total,
                                   doc.currency, f.cifras.rate);

  // 17
  {
    // A draft is not issued, and a till's offline sale keeps the date and
    // number it was printed with: neither is held to the series' date order.
    const bool enOrden = !doc.venta.borrador && !e.opciones.fechaPropia;
    auto fd = nextFiscalDoc(s, tx, "FACT", enOrden ? std::string_view(doc.fecha) : std::string_view());
    if (!fd && is(fd.error(), ErrorKind::Validation)) return std::unexpected(fd.error());
    if (!fd) return std::unexpected(rechazoPor(fd.error(), "No se pudo asignar número de control fiscal: ", 500));
    f.controlNo = fd->ControlNo;
  }

  // 18
  ASSIGN_OR_RETURN(f.rowID, insertarCabeceraTx(tx, f));

  // 19
  if (doc.currency == "VES" && f.cifras.rate > 0)
    registrarAuditoriaTasa(s, tx, doc.fecha, f.cifras.rateSource, f.cifras.rate, f.issuer, f.rowID);

  // 20 The cost of the goods sold, in bolívares: each line leaves at the
  // weighted average in force on the invoice's day, as the kardex values
  // its movement.
  auto productos = productosDeFacturaTx(tx, doc.lineas);
  FinesDeLibro fines;
  ASSIGN_OR_RETURN(const double costo, costoDeVentaTx(tx, doc.lineas, productos, doc.fecha, fines));

  // 21
  std::vector<std::pair<std::int64_t, double>> entradas;
  ASSIGN_OR_RETURN(auto vnos, asentarFacturaTx(tx, f, costo, entradas));
  // 21b What came into a bank's account is in that bank's book too.
  if (s.capas.movimientoBancarioTx && !doc.venta.borrador)
    for (const auto& [cuenta, monto] : entradas)
      TRY_VOID(s.capas.movimientoBancarioTx(tx, cuenta, "deposit", doc.fecha, monto, f.numeroTxt,
                                            "Cobro de la factura #" + f.numeroTxt, f.issuer, now(tx)));

  // 22
  TRY_VOID(pagosFacturaTx(tx, f));

  // 23
  TRY_VOID(renglonesFacturaTx(tx, f, productos, e.opciones.admitirStockCorto, fines));

  // 24
  if (auto st = settingsOfTenant(s, e.empresa); st && st->Web.IsAutoapprove == 1) {
    TRY_VOID(aprobarAsientosTx(tx, vnos, f.issuer));
  }

  // 25 Queued for the digital printer in the same transaction, so an issued
  // invoice is never left out of the queue. It never fails the sale.
  diEnqueueVentaTx(s, tx, e.empresa, f.numeroTxt);
  return FacturaEmitida{f.rowID, f.numero, f.controlNo, "no", f.cifras.igtf, f.cifras.total, f.cifras.totalUSD};
}

double costoVentaDeProducto(db::Tx& tx, std::string_view productCode) {
  auto v = valorInventarioTx(tx, idInternoProducto(tx, productCode), "");
  return v ? v->promedio() : 0;
}

namespace {

Result<CifrasDocumentoFactura> cifrasRevisadas(Server& s, db::Executor& q, const DocumentoFactura& doc,
                                               std::string_view fecha, bool conCliente) {
  // 2-4, 6-9, 12 The document with its defaults.
  FacturaDecidida f;
  ASSIGN_OR_RETURN(f.doc, leerFacturaTx(q, doc, fecha, false, conCliente));
  // 5
  f.metodos = paymentMethodsActive(s, q);
  ASSIGN_OR_RETURN(f.pagos, pagosPorCodigo(f.metodos, f.doc.payCodes, f.doc.payAmounts));
  // 14-16 With the day's rate as committed now: the posting reads it again.
  std::optional<TasaDelDia> tasa;
  if (f.doc.currency == "VES" || f.doc.currency == "USD")
    if (auto t = ObtenerTasaHoy(s, q, f.doc.fecha, "USD"); t && t->tasa > 0)
      tasa = TasaDelDia{t->tasa, t->fuente.empty() ? std::string("BCV") : t->fuente};
  TRY_VOID(cifrasYAlmacen(s, q, f, EmisionFactura{}, tasa));
  CifrasDocumentoFactura c;
  c.moneda = f.doc.currency;
  for (const auto& l : f.doc.lineas) c.subtotal += l.total;
  c.subtotal = round2(c.subtotal);
  for (const auto& t : ivaPorTasa(f.doc.lineas)) c.ivaPorTasa.push_back({t.pct, t.base, t.iva});
  c.totalVat = f.doc.totales.totalVat;
  c.total = f.cifras.total;
  c.tasa = f.cifras.rate;
  c.totalUSD = f.cifras.totalUSD;
  for (const auto& l : f.doc.lineas) c.lineas.push_back({l.descuento, l.total, l.iva});
  c.totalDescuento = f.doc.totalDiscount;
  c.totalSinIgtf = f.doc.totales.total;
  c.igtf = f.cifras.igtf;
  c.pagado = f.cifras.paid;
  c.pendiente = f.cifras.due;
  return c;
}

}  // namespace

Result<CifrasDocumentoFactura> revisarDocumentoFactura(Server& s, db::Executor& q, const DocumentoFactura& doc,
                                                       std::string_view fecha) {
  return cifrasRevisadas(s, q, doc, fecha, true);
}

Result<CifrasDocumentoFactura> cifrasDeFacturaEnCurso(Server& s, db::Executor& q, const DocumentoFactura& doc,
                                                      std::string_view fecha) {
  return cifrasRevisadas(s, q, doc, fecha, false);
}

namespace {

// The checks read a dozen rows of committed data (the products' rates, the
// customer, the settings and their stamp, the payment methods, the day's
// rate, the warehouses), none written by them. On the pool each statement
// leased a connection and took the log's read mark on its own; one read
// snapshot takes them once, and the checks see one committed state. It ends
// before the caller queues the write, so it never holds the log back while
// the writer commits. Without a snapshot (a pool that cannot give one) the
// statements run on the pool as they did.
template <class F>
Result<CifrasDocumentoFactura> enUnaLectura(db::Pool& p, F&& f) {
  auto lectura = p.beginRead();
  if (!lectura) return f(p);
  return f(*lectura);
}

}  // namespace

Result<CifrasDocumentoFactura> revisarDocumentoFactura(Server& s, db::Pool& p, const DocumentoFactura& doc,
                                                       std::string_view fecha) {
  return enUnaLectura(p, [&](db::Executor& q) { return cifrasRevisadas(s, q, doc, fecha, true); });
}

Result<CifrasDocumentoFactura> cifrasDeFacturaEnCurso(Server& s, db::Pool& p, const DocumentoFactura& doc,
                                                      std::string_view fecha) {
  return enUnaLectura(p, [&](db::Executor& q) { return cifrasRevisadas(s, q, doc, fecha, false); });
}

}  // namespace kovra::web

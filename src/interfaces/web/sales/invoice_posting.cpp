// The issue of one sales invoice inside the caller's transaction. The
// invariant: an invoice either exists with its number, its control number,
// its vouchers, its payment rows, its lines and their stock movements, or
// none of them does — every refusal is answered with status 400 or more,
// and the command's executor turns that answer into a rollback.
//
// Phases (the body reuses the numbers):
//    1 issuer and form            13 invoice number (counter "invoice")
//    2 customer                   14 currency and rate
//    3 lines                      15 IGTF and totals
//    4 fiscal document            16 warehouse
//    5 payments by method code    17 FACT control number
//    6 total (and the agreement   18 invoice row
//      check of the figures)      19 rate audit
//    7 sale type                  20 cost of sales
//    8 receivable flag            21 vouchers
//    9 zero guard                 22 payment rows
//   10 posting roles              23 lines and stock movements
//   11 tax mode                   24 automatic approval
//   12 date and period            25 answer
#include "interfaces/web/sales/sales.h"

#include <cmath>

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
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/invoice_amounts.h"
#include "interfaces/web/sales/invoice_command.h"
#include "interfaces/web/sales/invoice_rate.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// Amounts beyond this are typing errors or attacks, never an invoice; they
// would also lose cents in binary floating point.
constexpr double kMontoMaximo = 1e12;

std::unexpected<Error> rechazo(std::string msg, int status = 400) {
  return std::unexpected(validationError(std::move(msg), status));
}

std::string valorEn(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

// A posted text that is stored: valid UTF-8 and at most `max` characters.
Status textoGuardable(std::string_view campo, std::string_view v, std::size_t max) {
  return textoDeFormulario(campo, v, max);
}

std::size_t caracteres(std::string_view v) {
  std::size_t n = 0;
  for (unsigned char c : v) n += (c & 0xC0) != 0x80;
  return n;
}

// An amount as the forms send it (blank is 0, "," separates thousands). A
// text that is not a number is refused instead of read as 0: a typing error
// must not turn into a price of zero.
Result<double> monto(std::string_view campo, std::string_view v) {
  if (trimView(v).empty()) return 0.0;
  auto x = montoDeFormulario(v);
  if (!x) return rechazo(fmt::format("El monto de {} no es un número válido", campo));
  if (std::fabs(*x) > kMontoMaximo) return rechazo(fmt::format("El monto de {} está fuera de rango", campo));
  return *x;
}

// The customer id as a decimal integer; 0 when it is not one.
std::int64_t enteroDecimal(std::string_view v) { return naturalOCero(v); }

struct Issue {
  std::string issuer;
  std::int64_t customerID = 0;
  std::vector<RenglonFactura> lineas;
  std::string rif;
  std::vector<PagoFactura> pagos;
  double total = 0, paid = 0, due = 0;
  int paymentType = 1, status = 1;
  std::string isDraft = "no";
  bool isCredit = true;
  double impuesto = 0;
  int isFixed = 0, isDynamic = 0;
  std::string fecha;
  std::int64_t numero = 0;
  std::string currency;
  double rate = 0;
  std::string rateSource = "BCV";
  double totalUSD = 0;
  double igtf = 0;
  std::string warehouse;
  std::string controlNo;
  std::int64_t rowID = 0;
};

struct Extra {
  TotalesFactura tot;
  double totalDiscount = 0;
  double previous = 0;
};

// Phases 2, 3, 4, 6 to 9 and the form checks of 12 and 14: everything that
// the form alone (and the customer's stored document) decides, so the save
// handler can refuse a bad form before it becomes a command.
Status leerFormulario(db::Executor& q, const http::Values& form, Issue& f, Extra& x) {
  // 2
  f.customerID = enteroDecimal(form.get("customer_id"));
  if (f.customerID <= 0) return rechazo("Cliente inválido");

  // 3
  const auto& codes = form.all("product_id");
  if (codes.empty()) return rechazo("Agregue al menos un producto");
  {
    const auto& qty = form.all("product_quantity");
    const auto& rate = form.all("product_rate");
    const auto& tot = form.all("total_price");
    const auto& desc = form.all("desc");
    const auto& dval = form.all("discountvalue");
    const auto& dpct = form.all("discount");
    const auto& vval = form.all("vatvalue");
    const auto& vpct = form.all("vatpercent");
    for (std::size_t i = 0; i < codes.size(); ++i) {
      RenglonFactura l;
      l.productID = std::string(trim(codes[i]));
      TRY_VOID(textoGuardable("product_id", l.productID, 30));
      l.descripcion = valorEn(desc, i);
      TRY_VOID(textoGuardable("desc", l.descripcion, 250));
      ASSIGN_OR_RETURN(l.cantidad, monto("product_quantity", valorEn(qty, i)));
      if (i >= qty.size()) l.cantidad = 1;
      if (l.cantidad <= 0)
        return rechazo(fmt::format("La cantidad del renglón {} ({}) debe ser mayor que cero", i + 1, l.productID));
      ASSIGN_OR_RETURN(l.precio, monto("product_rate", valorEn(rate, i)));
      ASSIGN_OR_RETURN(l.total, monto("total_price", valorEn(tot, i)));
      ASSIGN_OR_RETURN(l.descuento, monto("discountvalue", valorEn(dval, i)));
      ASSIGN_OR_RETURN(l.descuentoPct, monto("discount", valorEn(dpct, i)));
      ASSIGN_OR_RETURN(l.iva, monto("vatvalue", valorEn(vval, i)));
      ASSIGN_OR_RETURN(l.ivaPct, monto("vatpercent", valorEn(vpct, i)));
      f.lineas.push_back(std::move(l));
    }
  }

  // 4
  std::string storedRif, tipoDoc = "rif";
  {
    auto posted = form.get("customer_rif");
    TRY_VOID(textoGuardable("customer_rif", posted, 20));
    f.rif = NormalizeRIF(posted);
    auto c = q.queryRow("SELECT rif, documento_tipo FROM customer_information WHERE customer_id = ?",
                         {f.customerID});
    if (!c) return std::unexpected(c.error());
    // An invoice names a customer that exists: the list, the ledger and the
    // receivable all join on it.
    if (!*c) return rechazo("Cliente inválido");
    storedRif = (**c)["rif"].text();
    if (!(**c)["documento_tipo"].isNull()) tipoDoc = (**c)["documento_tipo"].text();
    if (f.rif.empty()) f.rif = storedRif;
    if (!f.rif.empty()) {
      auto v = ValidateDocumento(f.rif, caracteres(f.rif) == 10 ? "rif" : "cedula");
      if (!v.ok) return rechazo("Documento del cliente inválido: " + v.mensaje);
    }
    auto v = validarDocumentoDeFactura(tipoDoc, f.rif);
    if (!v.ok) return rechazo(v.mensaje);
    if (caracteres(f.rif) > 12) return rechazo("Documento del cliente inválido: demasiado largo");
  }

  // 6
  ASSIGN_OR_RETURN(x.tot.total, monto("grand_total_price", form.get("grand_total_price")));
  if (x.tot.total == 0) {
    ASSIGN_OR_RETURN(x.tot.total, monto("grand_total", form.get("grand_total")));
  }
  if (x.tot.total == 0)
    for (const auto& l : f.lineas) x.tot.total += l.total;
  ASSIGN_OR_RETURN(x.tot.invoiceDiscount, monto("invoice_discount", form.get("invoice_discount")));
  ASSIGN_OR_RETURN(x.tot.shipping, monto("shipping_cost", form.get("shipping_cost")));
  ASSIGN_OR_RETURN(x.tot.totalVat, monto("total_vat_amnt", form.get("total_vat_amnt")));
  ASSIGN_OR_RETURN(x.tot.totalTax, monto("total_tax", form.get("total_tax")));
  ASSIGN_OR_RETURN(x.totalDiscount, monto("total_discount", form.get("total_discount")));
  ASSIGN_OR_RETURN(x.previous, monto("previous", form.get("previous")));
  TRY_VOID(verificarMontosFactura(f.lineas, x.tot));
  f.total = x.tot.total;

  // 7
  double sumaPagos = 0;
  for (const auto& a : form.all("pamount_by_method")) {
    ASSIGN_OR_RETURN(double v, monto("pamount_by_method", a));
    sumaPagos += v;
  }
  const std::string saleType = form.get("sale_type");
  TRY_VOID(textoGuardable("sale_type", saleType, 20));
  if (saleType == "cash" || saleType == "card") {
    f.paymentType = saleType == "cash" ? 1 : 2;
    f.paid = f.total;
  } else if (saleType == "credit_sale") {
    f.paymentType = 3;
    f.due = f.total;
  } else if (saleType == "multi-pay") {
    f.paymentType = 4;
    f.paid = sumaPagos;
  } else if (saleType == "draft") {
    f.paymentType = 5;
    f.isDraft = "yes";
    f.status = 0;
  } else {
    ASSIGN_OR_RETURN(f.paid, monto("paid_amount", form.get("paid_amount")));
    ASSIGN_OR_RETURN(f.due, monto("due_amount", form.get("due_amount")));
  }

  // 8
  const auto& multipay = form.all("multipaytype");
  f.isCredit = multipay.empty() || multipay.front() == "0";

  // 9
  if (f.isDraft != "yes" && round2(f.total) <= 0)
    return rechazo(
        "La factura no puede emitirse con total cero o negativo. Para corregir una venta existe la nota de crédito; "
        "para prepararla sin emitir, deje el documento como borrador.");

  // 12, 14 (their form checks)
  if (auto fecha = trim(form.get("invoice_date")); !fecha.empty() && !fechaContable(fecha))
    return rechazo("Fecha de factura inválida: use el formato AAAA-MM-DD");
  TRY_VOID(textoGuardable("currency_code", form.get("currency_code"), 5));
  TRY_VOID(textoGuardable("warehouse_id", form.get("warehouse_id"), 30));
  return {};
}

Result<FacturaEmitida> emitir(Server& s, http::Request& r, db::Tx& tx, const OpcionesFactura& op) {
  Issue f;
  // 1
  {
    auto sess = sessionFromRequest(s, r);
    f.issuer = (sess && !sess->UserID.empty()) ? sess->UserID : "1";
  }
  if (auto p = r.parseForm(); !p) return rechazo(p.error().message(), 400);
  const auto& form = r.form();

  Extra x;
  TRY_VOID(leerFormulario(tx, form, f, x));
  auto& tot = x.tot;
  const std::string saleType = form.get("sale_type");
  const auto& multipay = form.all("multipaytype");

  // 5
  const auto& payCodes = form.all("pay_method");
  const auto& payAmounts = form.all("pamount_by_method");
  double totalDivisas = 0;
  {
    auto metodos = paymentMethodsActive(s, tx);
    for (std::size_t i = 0; i < payCodes.size(); ++i) {
      const paymentMethodRow* m = nullptr;
      for (const auto& x : metodos)
        if (x.Code == payCodes[i]) m = &x;
      if (m == nullptr) continue;
      ASSIGN_OR_RETURN(double amt, monto("pamount_by_method", valorEn(payAmounts, i)));
      if (amt <= 0) continue;
      // One row per method: the payment summary keeps a method once per
      // invoice, and two rows would only hide a typing slip.
      for (const auto& p : f.pagos)
        if (p.methodID == m->ID)
          return rechazo(fmt::format("La forma de pago «{}» aparece dos veces en la factura: sume sus montos en una "
                                     "sola fila",
                                     m->Name),
                         409);
      f.pagos.push_back(PagoFactura{m->ID, m->Code, m->Name, m->IsForeign, m->COAID, amt});
      if (m->IsForeign) totalDivisas += amt;
    }
  }

  // 10
  auto rolesR = predefineAccountTx(s, tx);
  if (!rolesR) return rechazo(rolesR.error().message(), 500);
  const auto& pa = *rolesR;

  // 11
  {
    const ModoImpuesto modo = modoImpuesto(s, tx);
    const bool fixed = modo.fijo;
    const bool dynamic = modo.dinamico;
    f.isFixed = fixed ? 1 : 0;
    f.isDynamic = (!fixed && dynamic) ? 1 : 0;
    f.impuesto = fixed ? tot.totalVat : tot.totalTax;
    if (f.impuesto > 0 && pa.VatCode == 0)
      return rechazo(
          "La venta tiene IVA y no hay cuenta de IVA por pagar asignada. Asígnela en Configuración → Cuentas por "
          "defecto (papel «IVA por pagar (ventas)»). Sin esa cuenta el impuesto quedaría metido dentro del ingreso: "
          "no hay forma de declararlo.",
          409);
  }

  // The save of a draft's edit replaces that draft: the draft goes in this
  // same transaction, so a refusal below keeps it.
  if (const std::string borrador = trim(form.get("draft_id")); !borrador.empty()) {
    const auto n = enteroDecimal(borrador);
    if (n <= 0) return rechazo("Borrador inválido");
    auto b = borrarBorradorTx(tx, n);
    if (!b) return std::unexpected(b.error());
  }

  // 12
  f.fecha = std::string(trim(form.get("invoice_date")));
  if (f.fecha.empty()) f.fecha = today(s);
  if (auto g = exigirPeriodoAbiertoTx(tx, f.fecha); !g) {
    if (is(g.error(), ErrorKind::PeriodoCerrado)) return rechazo(g.error().message(), 409);
    return rechazo(g.error().message(), 500);
  }

  // 13
  {
    auto n = reservarNumeroFacturaTx(s, tx);
    if (!n) return rechazo("No se pudo reservar el número de factura: " + n.error().message(), 500);
    f.numero = *n;
  }
  const std::string numeroTxt = std::to_string(f.numero);

  // 14
  f.currency = form.get("currency_code");
  if (f.currency.empty()) f.currency = "VES";
  std::optional<TasaDelDia> tasa;
  if (f.currency == "VES" || f.currency == "USD") tasa = tasaDelDia(s, tx, f.fecha);
  if (f.currency == "VES") {
    if (tasa) {
      f.rate = tasa->rate;
      f.rateSource = tasa->source;
      f.totalUSD = f.total > 0 ? round2(f.total / tasa->rate) : 0;
    } else {
      // The stored rate 1 only marks "no rate that day"; no dollar figure is
      // ever taken from it (total_amount_usd and each payment's amount_usd
      // stay 0).
      f.rate = 1;
    }
  } else if (f.currency == "USD") {
    if (tasa) {
      f.rate = tasa->rate;
      f.rateSource = tasa->source;
    }
    f.totalUSD = f.total;
  }

  // In a bolívar invoice a payment in foreign currency has no bolívar worth
  // until the day's official rate exists: the sale waits for it. (A dollar
  // invoice already states its amounts in dollars.)
  if (totalDivisas > 0 && !tasa && f.currency == "VES")
    return rechazo(fmt::format("No hay tasa de cambio del día {}: registre la tasa antes de cobrar en divisas",
                               f.fecha),
                   409);

  // 15
  const auto fs = loadFiscalSettings(s, tx);
  f.igtf = calcularIGTF(totalDivisas, fs.IGTFEnabled, fs.IGTFRate);
  if (f.igtf > 0) {
    f.total = round2(f.total + f.igtf);
    if (saleType == "cash" || saleType == "card") {
      f.paid = f.total;
      f.due = 0;
    }
    if (f.currency == "VES") f.totalUSD = tasa ? round2(f.total / tasa->rate) : 0;
  }
  if (saleType == "multi-pay" && f.total != round2(f.paid + f.due)) f.due = std::max(0.0, round2(f.total - f.paid));
  // What was paid and what is left due account for the whole invoice,
  // whatever the sale type: a sale whose amounts fall short would post
  // neither the sale nor the receivable, and one paid above its total would
  // record money the company never kept.
  if (f.isDraft != "yes" && std::fabs(round2(f.paid + f.due) - round2(f.total)) > 0.01)
    return rechazo(fmt::format("Lo pagado ({:.2f}) más lo pendiente ({:.2f}) no suma el total de la factura ({:.2f})",
                               f.paid, f.due, f.total));

  // 16
  f.warehouse = std::string(trim(form.get("warehouse_id")));
  {
    const auto almacenes = almacenesDe(tx);
    if (f.warehouse.empty()) f.warehouse = almacenPorDefecto(almacenes, "venta");
    if (auto v = almacenValidoPara(almacenes, f.warehouse, "venta"); !v) return rechazo(v.error().message());
  }

  // 17
  {
    auto doc = nextFiscalDoc(s, tx, "FACT");
    if (!doc) return rechazo("No se pudo asignar número de control fiscal: " + doc.error().message(), 500);
    f.controlNo = doc->ControlNo;
  }

  // 18
  {
    auto ins = tx.exec(
        "INSERT INTO invoice (invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
        "prevous_due, shipping_cost, invoice, invoice_discount, total_discount, total_vat_amnt, total_tax, sales_by, "
        "invoice_details, is_credit, is_fixed, is_draft, is_dynamic, status, payment_type, control_no, "
        "customer_rif, series, igtf_amount, igtf_rate, cash_session_id, warehouse_id, currency_code, exchange_rate, "
        "total_amount_usd, exchange_rate_source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'Kovra', ?, ?, "
        "?, ?, ?, ?, ?, ?, 'FACT', ?, ?, 0, ?, ?, ?, ?, ?)",
        {f.numero, f.customerID, f.fecha, emissionTimeNow(s), f.total, f.paid, f.due, x.previous, tot.shipping,
         f.numero, tot.invoiceDiscount, x.totalDiscount, tot.totalVat, tot.totalTax, f.issuer, f.isCredit ? 1 : 0,
         f.isFixed, f.isDraft, f.isDynamic, f.status, f.paymentType, f.controlNo, f.rif, f.igtf, fs.IGTFRate,
         f.warehouse, f.currency, f.rate, f.totalUSD, f.rateSource});
    if (!ins) return rechazo(ins.error().message(), 500);
    f.rowID = ins->lastInsertId;
  }

  // 19
  if (f.currency == "VES" && f.rate > 0) registrarAuditoriaTasa(s, tx, f.fecha, f.rateSource, f.rate, f.issuer, f.rowID);

  // 20 (each line's product and item type are read once, here, and used
  // again for the lines and their stock in 23)
  double costo = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::string> tipos;
  for (const auto& l : f.lineas) {
    ids.push_back(idInternoProducto(tx, l.productID));
    tipos.push_back(tipoItemDeProducto(tx, ids.back()));
    if (tipos.back() == "servicio") continue;
    costo += l.cantidad * costoVentaDeProducto(tx, l.productID);
  }

  // 21
  {
    DatosAsientos d;
    d.montosPosteados = !payAmounts.empty();
    d.primerMultipayCero = f.isCredit;
    d.isCredit = f.isCredit;
    d.pagos = f.pagos;
    d.total = f.total;
    d.paid = f.paid;
    d.due = f.due;
    d.igtf = f.igtf;
    d.costo = costo;
    d.impuesto = f.impuesto;
    d.invoiceNo = numeroTxt;
    if (d.montosPosteados && !d.primerMultipayCero && d.pagos.empty()) {
      // Each payment choice is a payment method id; its ledger account, else
      // the cash role. A choice without its amount cannot be posted.
      if (multipay.size() > payAmounts.size())
        return rechazo("Cada forma de pago necesita su monto: revise las filas de pago");
      for (std::size_t i = 0; i < multipay.size(); ++i) {
        std::int64_t cuenta = 0;
        const auto id = enteroDecimal(multipay[i]);
        if (id > 0) {
          auto c = tx.scalar("SELECT coa_id FROM payment_method WHERE id = ? AND is_active = 1", {id});
          if (c && *c && !(*c)->isNull()) cuenta = (*c)->integer();
        }
        ASSIGN_OR_RETURN(double amt, monto("pamount_by_method", payAmounts[i]));
        d.pagosPorCuenta.emplace_back(cuenta, amt);
      }
    }
    RolesFactura roles{pa.CashCode, pa.SalesCode, pa.CustomerCode, pa.COGSCode, pa.VatCode, pa.InventoryCode,
                       pa.IgtfCode};
    ASSIGN_OR_RETURN(auto plan, planAsientosFactura(d, roles));
    const auto sub = subcodeIDTx(tx, f.customerID, 3);
    for (const auto& a : plan) {
      auto vno = nextVoucherNoTx(tx, a.vtype);
      if (!vno) return rechazo("La venta no se pudo contabilizar y no se emitió: " + vno.error().message(), 500);
      for (const auto& l : a.lineas) {
        VoucherRow row;
        row.VNo = *vno;
        row.Vtype = a.vtype;
        row.ReferenceNo = numeroTxt;
        row.COAID = l.coaid;
        row.RevCodde = l.revcodde;
        row.Narration = a.narration;
        row.LedgerComment = a.comment;
        row.Debit = l.monto;
        row.SubType = l.subCliente ? 3 : 1;
        if (l.subCliente) row.SubCode = sub;
        if (auto st = insertVoucherRowTx(s, r, tx, f.issuer, row); !st)
          return rechazo("La venta no se pudo contabilizar y no se emitió: " + st.error().message(), 500);
      }
      auto link = tx.exec("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)", {f.rowID, *vno});
      if (!link) return rechazo("La venta no se pudo contabilizar y no se emitió: " + link.error().message(), 500);
    }
  }

  // 22
  for (const auto& p : f.pagos) {
    double usd = 0;
    if (f.currency == "VES" && tasa) usd = round2(p.amount / tasa->rate);
    if (f.currency == "USD") usd = p.amount;
    auto ins = tx.exec(
        "INSERT INTO invoice_payment_summary (invoice_id, cash_session_id, method_id, amount, amount_usd, "
        "exchange_rate, currency_code) VALUES (?, NULL, ?, ?, ?, ?, ?)",
        {f.rowID, p.methodID, p.amount, usd, f.rate, f.currency});
    if (!ins) return rechazo(ins.error().message(), 500);
  }

  // 23
  {
    const bool descuenta = getInventoryFlowConfig(tx).deductionMode == "invoice";
    const std::string refNo = "INV-" + std::to_string(f.rowID);
    for (std::size_t i = 0; i < f.lineas.size(); ++i) {
      const auto& l = f.lineas[i];
      const auto id = ids[i];
      const auto& tipo = tipos[i];
      if (tipo == "consumo")
        return rechazo(fmt::format("El producto {} es de consumo interno y no se vende: cárguelo como gasto o como "
                                   "consumo, no en una factura",
                                   l.productID));
      const bool mueve = descuenta && tipo != "servicio";
      if (mueve) {
        const double disponible = stockPorMovimientos(tx, id, f.warehouse);
        if (!op.admitirStockCorto && l.cantidad > disponible + 1e-9)
          return rechazo(fmt::format("Stock insuficiente para producto {}: disponible {:.2f}, solicitado {:.2f}",
                                     l.productID, disponible, l.cantidad));
      }
      auto ins = tx.exec(
          "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, serial_no, description, quantity, "
          "rate, total_price, discount, discount_per, price_list_id, discount_pct, discount_amount, base_price, "
          "vat_amnt, vat_amnt_per, tax, paid_amount, due_amount, status) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, ?, 1, ?, "
          "?, ?, ?, ?, 0, ?, ?, ?)",
          {generator(15), std::to_string(f.rowID), l.productID, l.descripcion, l.cantidad, l.precio, l.total,
           l.descuento, dosDecimales(l.descuentoPct), dosDecimales(l.descuentoPct), l.descuento, l.precio, l.iva,
           dosDecimales(l.ivaPct), f.paid, f.due, f.status});
      if (!ins) return rechazo(ins.error().message(), 500);
      if (mueve) {
        auto st = insertStockMovement(tx, "sale", id, f.warehouse, "invoice", f.rowID, l.cantidad, l.precio, refNo,
                                      f.fecha);
        if (!st) return rechazo("Error registrando movimiento de stock: " + st.error().message(), 500);
      }
      auto up = tx.exec(
          "UPDATE product_information SET price = ? WHERE product_id = ? AND (price IS NULL OR price = '' OR "
          "CAST(price AS REAL) = 0)",
          {dosDecimales(l.precio), l.productID});
      if (!up) return rechazo(fmt::format("actualizar precio del producto: {}", up.error().message()), 500);
    }
  }

  // 24 Only the invoice's own vouchers: another document's pending vouchers
  // can carry the same reference number.
  if (auto st = settingsFor(s, r); st && st->Web.IsAutoapprove == 1) {
    auto vs = tx.query("SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ? ORDER BY id", {f.rowID});
    if (!vs) return rechazo(vs.error().message(), 500);
    std::vector<std::string> vnos;
    for (const auto& v : *vs) vnos.push_back(v["VNo"].text());
    if (auto a = aprobarVouchersTx(tx, vnos, f.issuer); !a)
      return rechazo("La venta no se guardó: sus asientos no se pudieron aprobar automáticamente: " +
                         a.error().message(),
                     409);
  }

  // 25
  return FacturaEmitida{f.rowID, f.numero, f.controlNo, f.isDraft, f.igtf};
}

}  // namespace

FacturaEmitida facturarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx, const OpcionesFactura& op) {
  auto res = emitir(s, r, tx, op);
  if (!res) {
    jsonErrorDe(w, res.error(), 500);
    return {};
  }
  // Queued for the digital printer in the same transaction, so an issued
  // invoice is never left out of the queue. It never fails the sale.
  if (res->draft != "yes") diEnqueueVentaTx(s, tx, tenantOf(s, r), std::to_string(res->numero));
  nlohmann::ordered_json out;
  out["status"] = 1;
  out["msg"] = "Factura registrada";
  out["invoice_id"] = res->numero;
  out["control_no"] = res->controlNo;
  out["igtf"] = res->igtf;
  writeJSON(w, out);
  return *res;
}

double costoVentaDeProducto(db::Tx& tx, std::string_view productCode) {
  const auto promedio = [&](std::string_view sql) -> double {
    auto v = tx.scalar(sql, {std::string(productCode)});
    return (v && *v && !(*v)->isNull()) ? (*v)->real() : 0;
  };
  // A company without lots or purchases yet may lack their tables: that
  // reads as no cost from them.
  if (double c = promedio("SELECT AVG(unit_cost) FROM product_lot WHERE product_id = ? AND quantity_received > 0");
      c > 0)
    return c;
  if (double c = promedio("SELECT AVG(rate) FROM product_purchase_details WHERE product_id = ?"); c > 0) return c;
  return promedio("SELECT cost FROM product_information WHERE product_id = ?");
}

}  // namespace kovra::web

namespace kovra::web {

Result<std::string> borrarBorradorTx(db::Tx& tx, std::int64_t numero) {
  // 1
  auto inv = tx.queryRow(
      "SELECT id, COALESCE(is_draft, 'no') AS is_draft, COALESCE(control_no, '') AS control_no FROM invoice "
      "WHERE invoice_id = ?",
      {numero});
  if (!inv) return std::unexpected(inv.error());
  if (!*inv) return rechazo("Factura no encontrada", 404);
  const auto rowID = (**inv)["id"].integer();
  std::string control = (**inv)["control_no"].text();
  // 2
  if (lowerAscii(trim((**inv)["is_draft"].text())) != "yes")
    return rechazo(
        "Una factura emitida no se elimina. Use una nota de credito (con su numero de control) para dejarla sin efecto",
        409);
  // 3 Only this invoice's vouchers: a purchase can carry the same number.
  auto posted = tx.scalar(
      "SELECT COUNT(*) FROM acc_transaction WHERE VNo IN (SELECT VNo FROM invoice_voucher WHERE invoice_row_id = ?)",
      {rowID});
  if (!posted) return std::unexpected(posted.error());
  if (*posted && (*posted)->integer() > 0)
    return rechazo("El borrador tiene asientos publicados: anulelos con un asiento de reversion antes de eliminarlo",
                   409);
  // 4
  auto del = tx.exec("DELETE FROM invoice WHERE invoice_id = ? AND is_draft = 'yes'", {numero});
  if (!del) return std::unexpected(del.error());
  if (del->rowsAffected == 0) return rechazo("La factura dejo de ser un borrador: no se elimina", 409);
  // 5
  if (auto x = tx.exec("DELETE FROM stock_movement WHERE reference_type = 'invoice' AND reference_id = ?", {rowID}); !x)
    return std::unexpected(x.error());
  if (auto x = tx.exec("DELETE FROM invoice_details WHERE invoice_id = ?", {std::to_string(rowID)}); !x)
    return std::unexpected(x.error());
  if (auto x = tx.exec("DELETE FROM acc_vaucher WHERE isApproved = 0 AND VNo IN (SELECT VNo FROM invoice_voucher "
                       "WHERE invoice_row_id = ?)",
                       {rowID});
      !x)
    return std::unexpected(x.error());
  return control;
}

Status revisarFormularioFactura(db::Executor& q, const http::Values& form) {
  Issue f;
  Extra x;
  return leerFormulario(q, form, f, x);
}

}  // namespace kovra::web

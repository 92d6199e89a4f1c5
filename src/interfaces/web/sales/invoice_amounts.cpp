// Invoice arithmetic: the agreement check of the posted figures, the IGTF and
// the voucher plan. Every voucher row is one debit against one credit, so
// each voucher balances by construction; what this file guards is that the
// set of them books the invoice once: receivable = due, IGTF payable = IGTF,
// sales = total − IGTF.
#include "interfaces/web/sales/invoice_amounts.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// One cent, plus room for the binary error of sums of two-decimal amounts.
constexpr double kUnCentavo = 0.01 + 1e-7;

bool difiere(double a, double b) { return std::fabs(a - b) > kUnCentavo; }

// Amounts in messages are for people: the 1.392,00 form.
std::string dinero(double x) { return montoVe(x); }

}  // namespace

Status verificarMontosFactura(const std::vector<RenglonFactura>& lineas, const TotalesFactura& t) {
  double subtotal = 0, ivaLineas = 0;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const auto& l = lineas[i];
    const double importe = l.cantidad * l.precio;
    const auto renglon = [&](std::string_view que, double posteado, double esperado) {
      return validationError(fmt::format("Renglón {} ({}): {} {} no cuadra con {} calculado", i + 1, l.productID,
                                         que, dinero(posteado), dinero(esperado)));
    };
    if (difiere(l.descuento, importe * l.descuentoPct / 100))
      return std::unexpected(renglon("el descuento", l.descuento, importe * l.descuentoPct / 100));
    if (difiere(l.total, importe - l.descuento))
      return std::unexpected(renglon("el total", l.total, importe - l.descuento));
    if (difiere(l.iva, l.total * l.ivaPct / 100))
      return std::unexpected(renglon("el IVA", l.iva, l.total * l.ivaPct / 100));
    subtotal += l.total;
    ivaLineas += l.iva;
  }
  if (difiere(t.totalVat, ivaLineas))
    return std::unexpected(validationError(fmt::format(
        "El IVA total {} no cuadra con la suma del IVA de los renglones {}", dinero(t.totalVat), dinero(ivaLineas))));
  const double esperado = subtotal - t.invoiceDiscount + t.totalVat + t.totalTax + t.shipping;
  if (difiere(t.total, esperado))
    return std::unexpected(validationError(
        fmt::format("El total de la factura {} no cuadra con renglones, descuento, IVA, impuestos y envío ({})",
                    dinero(t.total), dinero(esperado))));
  return {};
}

std::vector<IvaDeTasa> ivaPorTasa(const std::vector<RenglonFactura>& lineas) {
  std::vector<RenglonIva> conIva;
  for (const auto& l : lineas) conIva.push_back({l.ivaPct, l.total, l.iva});
  return kovra::ivaPorTasa(conIva).tasas;
}

Status ivaDelDocumento(std::vector<RenglonFactura>& lineas, TotalesFactura& t) {
  double cambio = 0;
  for (const auto& x : ivaPorTasa(lineas)) {
    double posteado = 0;
    const std::size_t n = x.renglones.size();
    std::size_t mayor = lineas.size();
    for (std::size_t i : x.renglones) {
      posteado += lineas[i].iva;
      if (mayor == lineas.size() || lineas[i].total > lineas[mayor].total) mayor = i;
    }
    // Each line's VAT rounded on its own is within half a cent of its share.
    if (std::fabs(posteado - x.iva) > 0.005 * static_cast<double>(n) + kUnCentavo)
      return std::unexpected(validationError(fmt::format(
          "El IVA al {} de los renglones ({}) no cuadra con su base {} × {} = {}", porcentajeVe(x.pct),
          dinero(posteado), dinero(x.base), porcentajeVe(x.pct), dinero(x.iva))));
    const double diferencia = round2(x.iva - posteado);
    if (diferencia != 0 && mayor < lineas.size()) {
      lineas[mayor].iva = round2(lineas[mayor].iva + diferencia);
      cambio += diferencia;
    }
  }
  cambio = round2(cambio);
  if (cambio != 0) {
    t.totalVat = round2(t.totalVat + cambio);
    t.total = round2(t.total + cambio);
  }
  return {};
}

IvaBsDocumento ivaBsDeFactura(const std::vector<RenglonFactura>& lineas, double totalVat, std::string_view moneda,
                              double tasa) {
  IvaBsDocumento out;
  const bool convierte = !esMonedaLocal(moneda) && tasa > 0;
  for (const auto& x : ivaPorTasa(lineas)) {
    // The lines of a rate carry its VAT exactly once the document is issued.
    out.sumar(x.pct, ivaDeTasaEnBolivares(x.pct, x.base, x.enRenglones, moneda, tasa).iva);
  }
  if (!convierte) out.total = round2(totalVat);
  return out;
}

double redondeoDeFactura(const std::vector<RenglonFactura>& lineas, double total, double igtf, double totalVat,
                         double ivaBs, std::string_view moneda, double tasa) {
  if (esMonedaLocal(moneda) || !(tasa > 0)) return 0;
  const auto bs = [&](double x) { return bolivaresDe(x, moneda, tasa); };
  double partes = ivaBs, renglones = 0;
  for (const auto& x : ivaPorTasa(lineas)) partes += bs(x.base);
  for (const auto& l : lineas) renglones += l.total;
  partes += bs(round2(total - igtf - totalVat - renglones));
  return round2(bs(total) - bs(std::max(0.0, igtf)) - partes);
}

Result<PagosFactura> pagosPorCodigo(const std::vector<paymentMethodRow>& metodos,
                                   const std::vector<std::string>& codigos, const std::vector<double>& montos) {
  PagosFactura out;
  for (std::size_t i = 0; i < codigos.size(); ++i) {
    // The last active method of the code, as the list is read.
    const paymentMethodRow* m = nullptr;
    for (const auto& x : metodos)
      if (x.Code == codigos[i]) m = &x;
    if (m == nullptr) continue;
    const double amt = i < montos.size() ? montos[i] : 0;
    if (amt <= 0) continue;
    for (const auto& p : out.pagos)
      if (p.methodID == m->ID)
        return std::unexpected(validationError(
            fmt::format("La forma de pago «{}» aparece dos veces en la factura: sume sus montos en una sola fila",
                        m->Name),
            409));
    out.pagos.push_back(PagoFactura{m->ID, m->Code, m->Name, m->IsForeign, m->COAID, amt});
    (m->IsForeign ? out.totalDivisas : out.totalLocales) += amt;
  }
  return out;
}

Result<std::vector<std::pair<std::int64_t, double>>> pagosPorCuenta(const std::vector<paymentMethodRow>& metodos,
                                                                   const std::vector<std::string>& elecciones,
                                                                   const std::vector<double>& montos) {
  if (elecciones.size() > montos.size())
    return std::unexpected(validationError("Cada forma de pago necesita su monto: revise las filas de pago"));
  std::vector<std::pair<std::int64_t, double>> out;
  for (std::size_t i = 0; i < elecciones.size(); ++i) {
    std::int64_t cuenta = 0;
    if (const auto id = naturalOCero(elecciones[i]); id > 0)
      for (const auto& m : metodos)
        if (m.ID == id && m.COAID) cuenta = *m.COAID;
    out.emplace_back(cuenta, montos[i]);
  }
  return out;
}

VentaFactura ventaSegunTipo(std::string_view saleType, double total, double pagos, double paid, double due) {
  VentaFactura v;
  if (saleType == "cash" || saleType == "card") {
    v.paymentType = saleType == "cash" ? 1 : 2;
    v.paid = total;
  } else if (saleType == "credit_sale") {
    v.paymentType = 3;
    v.due = total;
  } else if (saleType == "multi-pay") {
    v.paymentType = 4;
    v.paid = pagos;
  } else if (saleType == "draft") {
    v.paymentType = 5;
    v.borrador = true;
    v.status = 0;
  } else {
    v.paid = paid;
    v.due = due;
  }
  return v;
}

Result<CifrasFactura> calcularCifrasFactura(const EntradaCifras& e) {
  CifrasFactura c;
  c.total = e.total;
  c.paid = e.venta.paid;
  c.due = e.venta.due;
  // Currency and rate.
  if (e.currency == "VES") {
    if (e.tasa) {
      c.rate = e.tasa->rate;
      c.rateSource = e.tasa->source;
      c.totalUSD = c.total > 0 ? round2(c.total / e.tasa->rate) : 0;
    } else {
      // The stored rate 1 only marks "no rate that day"; no dollar figure is
      // ever taken from it (total_amount_usd and each payment's amount_usd
      // stay 0).
      c.rate = 1;
    }
  } else if (e.currency == "USD") {
    if (e.tasa) {
      c.rate = e.tasa->rate;
      c.rateSource = e.tasa->source;
    }
    c.totalUSD = c.total;
  }
  // In a bolívar invoice a payment in foreign currency has no bolívar worth
  // until the day's official rate exists: the sale waits for it. (A dollar
  // invoice already states its amounts in dollars.)
  if (e.totalDivisas > 0 && !e.tasa && e.currency == "VES")
    return std::unexpected(validationError(
        fmt::format("No hay tasa de cambio del día {}: registre la tasa antes de cobrar en divisas", fechaVe(e.fecha)),
        409));
  // The books are in bolívares: a document in another currency reaches them
  // at its rate, and without one it has no bolívar worth to post.
  if (!esMonedaLocal(e.currency) && !(c.rate > 0) && e.exigirTasa && !e.venta.borrador)
    return std::unexpected(validationError(
        fmt::format("No hay tasa de cambio del día {}: registre la tasa antes de facturar en {}", fechaVe(e.fecha),
                    e.currency),
        409));

  // The IGTF goes on top of the total; a dollar invoice keeps its dollar
  // figure without it.
  c.igtf = calcularIGTF(e.totalDivisas, e.totalLocales, e.total, e.igtfHabilitado, e.igtfTasa);
  if (c.igtf > 0) {
    c.total = round2(c.total + c.igtf);
    if (e.saleType == "cash" || e.saleType == "card") {
      c.paid = c.total;
      c.due = 0;
    }
    if (e.currency == "VES") c.totalUSD = e.tasa ? round2(c.total / e.tasa->rate) : 0;
  }
  if (e.saleType == "multi-pay" && c.total != round2(c.paid + c.due)) c.due = std::max(0.0, round2(c.total - c.paid));
  // What was paid and what is left due account for the whole invoice,
  // whatever the sale type: a sale whose amounts fall short would post
  // neither the sale nor the receivable, and one paid above its total would
  // record money the company never kept.
  if (!e.venta.borrador && std::fabs(round2(c.paid + c.due) - round2(c.total)) > 0.01)
    return std::unexpected(validationError(fmt::format(
        "Lo pagado ({}) más lo pendiente ({}) no suma el total de la factura ({})", dineroVe(c.paid, e.currency),
        dineroVe(c.due, e.currency), dineroVe(c.total, e.currency))));
  return c;
}

double montoUSDDePago(std::string_view currency, const std::optional<TasaDelDia>& tasa, double amount) {
  if (currency == "VES" && tasa) return round2(amount / tasa->rate);
  if (currency == "USD") return amount;
  return 0;
}

double calcularIGTF(double totalDivisas, double totalLocales, double base, bool habilitado, double tasaPct) {
  return habilitado ? igtfDeCobro(totalDivisas, totalLocales, base, tasaPct) : 0;
}

// The vouchers, by case:
//   A  amounts posted, first payment choice "0": the whole sale on the
//      customer's account;
//   B  amounts posted, first choice not "0", payments kept: one voucher per
//      payment, the IGTF, the balance;
//   C  amounts posted, first choice not "0", nothing kept: one voucher per
//      payment choice (by ledger account), the balance;
//   D  no amount posted: what was paid, the balance;
// then, in every case, the cost of sales and the VAT reclassification.
//
// The IGTF is added to the invoice total, so the payments and the due
// already carry it. Posting the due in full to sales next to an IGTF voucher
// would book it twice (customer debited IGTF + due, sales credited the
// IGTF). Worked figures: base 100 paid with 100 in dollars at 3 %: IGTF 3,
// total 103, paid 100, due 3. Vouchers: cash 100 / sales 100, customer 3 /
// IGTF 3, and no balance voucher (due 3 − IGTF 3 = 0): customer 3, sales
// 100, IGTF 3. When the payments carry part of the IGTF (paid above the
// base), that part moves from sales to IGTF payable instead.
Result<std::vector<AsientoFactura>> planAsientosFactura(const DatosAsientos& d, const RolesFactura& r) {
  std::vector<AsientoFactura> out;
  const std::string vPago = d.isCredit ? "JV" : "CV";
  // Each figure of the document reaches the books in bolívares, converted
  // once; what the plan derives from them (sales = total − IGTF, the balance
  // = due − IGTF) is worked out in bolívares, so the lines of one invoice add
  // up to the converted figures exactly.
  const auto bs = [&](double x) { return bolivaresDe(x, d.moneda, d.tasa); };
  // A sale's row on anything but the customer's sub-account is money in.
  const auto venta = [&](std::string vtype, std::int64_t coaid, double monto, std::string comment, bool sub) {
    out.push_back(AsientoFactura{std::move(vtype), "Comprobante de venta", std::move(comment),
                                 {LineaAsiento{coaid, r.SalesCode, monto, sub}}, !sub});
  };
  const auto saldo = [&](double monto) {
    if (monto > 0) venta("JV", r.CustomerCode, monto, "Venta al cliente", true);
  };
  const double igtf = bs(std::max(0.0, d.igtf));
  const double due = bs(d.due);

  if (d.montosPosteados && d.primerMultipayCero) {  // A
    if (igtf > 0 && r.IgtfCode == 0) return std::unexpected(Error(kSinCuentaIGTF, ErrorKind::Validation, 409));
    venta(vPago, r.CustomerCode, round2(bs(d.total) - igtf), "Venta al cliente", true);
    if (igtf > 0)
      out.push_back(AsientoFactura{"JV", "IGTF factura " + d.invoiceNo, "Percepción IGTF",
                                   {LineaAsiento{r.CustomerCode, r.IgtfCode, igtf, true}}});
  } else if (d.montosPosteados && !d.pagos.empty()) {  // B
    double pagado = 0;
    for (const auto& p : d.pagos) {
      venta(vPago, (p.coa && *p.coa != 0) ? *p.coa : r.CashCode, bs(p.amount), p.name, false);
      pagado += p.amount;
    }
    if (pagado + d.due < d.total - kUnCentavo)
      return std::unexpected(validationError(
          fmt::format("Los pagos con forma de pago válida ({}) y el saldo ({}) no cubren el total de la factura ({}): "
                      "revise las formas de pago",
                      dinero(pagado), dinero(d.due), dinero(d.total))));
    // Money above the invoice (the change handed back) never reaches the
    // books as a sale: the payments say what the company kept.
    if (pagado + d.due > d.total + kUnCentavo)
      return std::unexpected(validationError(
          fmt::format("Los pagos ({}) y el saldo ({}) superan el total de la factura ({}): registre lo cobrado sin el "
                      "vuelto",
                      dinero(pagado), dinero(d.due), dinero(d.total))));
    if (igtf > 0) {
      if (r.IgtfCode == 0) return std::unexpected(Error(kSinCuentaIGTF, ErrorKind::Validation, 409));
      AsientoFactura a{"JV", "IGTF factura " + d.invoiceNo, "Percepción IGTF", {}};
      const double aCliente = round2(std::min(igtf, std::max(0.0, due)));
      const double deVentas = round2(igtf - aCliente);
      if (aCliente > 0) a.lineas.push_back(LineaAsiento{r.CustomerCode, r.IgtfCode, aCliente, true});
      if (deVentas > 0) a.lineas.push_back(LineaAsiento{r.SalesCode, r.IgtfCode, deVentas, false});
      out.push_back(std::move(a));
    }
    saldo(round2(due - igtf));
  } else if (d.montosPosteados) {  // C
    double porCuenta = 0;
    for (const auto& [cuenta, monto] : d.pagosPorCuenta) porCuenta += std::max(0.0, monto);
    if (porCuenta + d.due > d.total + kUnCentavo)
      return std::unexpected(validationError(
          fmt::format("Los pagos ({}) y el saldo ({}) superan el total de la factura ({}): registre lo cobrado sin el "
                      "vuelto",
                      dinero(porCuenta), dinero(d.due), dinero(d.total))));
    for (const auto& [cuenta, monto] : d.pagosPorCuenta)
      venta(vPago, cuenta != 0 ? cuenta : r.CashCode, bs(monto), "Venta al cliente", false);
    saldo(due);
  } else if (d.total > 0) {  // D
    if (d.paid > 0) venta(vPago, r.CashCode, bs(d.paid), "Venta al cliente", false);
    saldo(due);
  }

  if (d.costo > 0)
    out.push_back(AsientoFactura{"JV", "Comprobante de costo de ventas", "Costo de la mercancía vendida al cliente",
                                 {LineaAsiento{r.COGSCode, r.InventoryCode, round2(d.costo), false}}});
  if (d.impuesto > 0)
    out.push_back(AsientoFactura{"JV", "Clasificación de IVA repercutido",
                                 "El IVA cobrado al cliente pasa de Ventas a IVA por pagar",
                                 {LineaAsiento{r.SalesCode, r.VatCode, d.impuestoBs ? round2(*d.impuestoBs) : bs(d.impuesto), false}}});
  // The conversion's cents leave sales for the rounding account (without
  // one assigned they stay in sales, as the documents before it did).
  if (d.redondeoBs != 0 && r.RoundingCode != 0)
    out.push_back(AsientoFactura{"JV", "Redondeo por conversión de moneda",
                                 "Céntimos entre el total convertido y sus bases e IVA convertidos uno a uno",
                                 {d.redondeoBs > 0 ? LineaAsiento{r.SalesCode, r.RoundingCode, round2(d.redondeoBs), false}
                                                   : LineaAsiento{r.RoundingCode, r.SalesCode, round2(-d.redondeoBs), false}}});
  return out;
}

}  // namespace kovra::web

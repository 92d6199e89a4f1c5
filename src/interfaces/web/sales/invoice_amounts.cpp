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

namespace kovra::web {

namespace {

// One cent, plus room for the binary error of sums of two-decimal amounts.
constexpr double kUnCentavo = 0.01 + 1e-7;

bool difiere(double a, double b) { return std::fabs(a - b) > kUnCentavo; }

std::string dinero(double x) { return fmt::format("{:.2f}", x); }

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

double calcularIGTF(double totalDivisas, bool habilitado, double tasaPct) {
  if (!habilitado || totalDivisas <= 0) return 0;
  return round2(totalDivisas * tasaPct / 100);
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
  const auto venta = [&](std::string vtype, std::int64_t coaid, double monto, std::string comment, bool sub) {
    out.push_back(AsientoFactura{std::move(vtype), "Sales Voucher", std::move(comment),
                                 {LineaAsiento{coaid, r.SalesCode, monto, sub}}});
  };
  const auto saldo = [&](double monto) {
    if (monto > 0) venta("JV", r.CustomerCode, monto, "Sales Voucher for customer", true);
  };
  const double igtf = std::max(0.0, d.igtf);

  if (d.montosPosteados && d.primerMultipayCero) {  // A
    if (igtf > 0 && r.IgtfCode == 0) return std::unexpected(Error(kSinCuentaIGTF, ErrorKind::Validation, 409));
    venta(vPago, r.CustomerCode, round2(d.total - igtf), "Sales Voucher for customer", true);
    if (igtf > 0)
      out.push_back(AsientoFactura{"JV", "IGTF factura " + d.invoiceNo, "Percepción IGTF",
                                   {LineaAsiento{r.CustomerCode, r.IgtfCode, igtf, true}}});
  } else if (d.montosPosteados && !d.pagos.empty()) {  // B
    double pagado = 0;
    for (const auto& p : d.pagos) {
      venta(vPago, (p.coa && *p.coa != 0) ? *p.coa : r.CashCode, p.amount, p.name, false);
      pagado += p.amount;
    }
    if (pagado + d.due < d.total - kUnCentavo)
      return std::unexpected(validationError(
          fmt::format("Los pagos con forma de pago válida ({}) y el saldo ({}) no cubren el total de la factura ({}): "
                      "revise las formas de pago",
                      dinero(pagado), dinero(d.due), dinero(d.total))));
    if (igtf > 0) {
      if (r.IgtfCode == 0) return std::unexpected(Error(kSinCuentaIGTF, ErrorKind::Validation, 409));
      AsientoFactura a{"JV", "IGTF factura " + d.invoiceNo, "Percepción IGTF", {}};
      const double aCliente = round2(std::min(igtf, std::max(0.0, d.due)));
      const double deVentas = round2(igtf - aCliente);
      if (aCliente > 0) a.lineas.push_back(LineaAsiento{r.CustomerCode, r.IgtfCode, aCliente, true});
      if (deVentas > 0) a.lineas.push_back(LineaAsiento{r.SalesCode, r.IgtfCode, deVentas, false});
      out.push_back(std::move(a));
    }
    saldo(round2(d.due - igtf));
  } else if (d.montosPosteados) {  // C
    for (const auto& [cuenta, monto] : d.pagosPorCuenta)
      venta(vPago, cuenta != 0 ? cuenta : r.CashCode, monto, "Sales Voucher for customer", false);
    saldo(d.due);
  } else if (d.total > 0) {  // D
    if (d.paid > 0) venta(vPago, r.CashCode, d.paid, "Sales Voucher for customer", false);
    saldo(d.due);
  }

  if (d.costo > 0)
    out.push_back(AsientoFactura{"JV", "Sales cost of goods Voucher", "Sales cost of goods Voucher for customer",
                                 {LineaAsiento{r.COGSCode, r.InventoryCode, round2(d.costo), false}}});
  if (d.impuesto > 0)
    out.push_back(AsientoFactura{"JV", "Clasificación de IVA repercutido",
                                 "El IVA cobrado al cliente pasa de Ventas a IVA por pagar",
                                 {LineaAsiento{r.SalesCode, r.VatCode, d.impuesto, false}}});
  return out;
}

}  // namespace kovra::web

#include "interfaces/web/sales/invoice_amounts.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "interfaces/web/fiscal/fiscal.h"

namespace kovra::web {
namespace {

RenglonFactura linea(double q, double p, double dpct, double vpct) {
  RenglonFactura l;
  l.productID = "P1";
  l.cantidad = q;
  l.precio = p;
  l.descuentoPct = dpct;
  l.descuento = round2(q * p * dpct / 100);
  l.total = round2(q * p - l.descuento);
  l.ivaPct = vpct;
  l.iva = round2(l.total * vpct / 100);
  return l;
}

// The browser's figures: each line rounded as shown, sums of the shown values.
TotalesFactura totales(const std::vector<RenglonFactura>& ls, double descFactura = 0, double envio = 0) {
  TotalesFactura t;
  double sub = 0;
  for (const auto& l : ls) {
    sub += l.total;
    t.totalVat += l.iva;
  }
  t.totalVat = round2(t.totalVat);
  t.invoiceDiscount = descFactura;
  t.shipping = envio;
  t.total = round2(sub - descFactura + t.totalVat + envio);
  return t;
}

TEST(VerificarMontosFactura, AcceptsTheFormsFiguresAndRefusesEachDisagreement) {
  // Five lines with VAT at 16 %, 8 % and 0 %, one with a 10 % discount:
  // 3 × 12.35 = 37.05 − 3.705 (3.71) = 33.34, VAT 5.33; and so on.
  const std::vector<RenglonFactura> base = {linea(3, 12.35, 10, 16), linea(1, 0.99, 0, 16), linea(7, 3.333, 0, 8),
                                            linea(2.5, 100, 0, 0), linea(1, 1e6, 0, 16)};
  ASSERT_TRUE(verificarMontosFactura(base, totales(base, 5, 12.5)).has_value());

  struct Caso {
    const char* name;
    std::function<void(std::vector<RenglonFactura>&, TotalesFactura&)> cambia;
    bool ok;
    const char* texto;  // part of the expected message
  };
  const std::vector<Caso> casos = {
      {"one cent off the total is tolerated", [](auto&, auto& t) { t.total += 0.01; }, true, ""},
      {"two cents off the total", [](auto&, auto& t) { t.total += 0.02; }, false, "El total de la factura"},
      {"total without VAT", [](auto&, auto& t) { t.total -= t.totalVat; }, false, "El total de la factura"},
      {"VAT total not the sum", [](auto&, auto& t) { t.totalVat += 1; }, false, "El IVA total"},
      {"line total without the discount", [](auto& ls, auto&) { ls[0].total += ls[0].descuento; }, false,
       "Renglón 1 (P1): el total"},
      {"discount not its percent", [](auto& ls, auto&) { ls[0].descuento = 1; }, false, "el descuento"},
      {"line VAT not its percent", [](auto& ls, auto&) { ls[2].iva = 0; }, false, "Renglón 3 (P1): el IVA"},
      {"price changed after the total", [](auto& ls, auto&) { ls[4].precio = 999999; }, false, "Renglón 5"},
      {"other tax must be in the total", [](auto&, auto& t) { t.totalTax = 4; }, false, "El total"},
      {"other tax counted in the total", [](auto&, auto& t) { t.totalTax = 4, t.total += 4; }, true, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto ls = base;
    auto t = totales(base, 5, 12.5);
    c.cambia(ls, t);
    auto r = verificarMontosFactura(ls, t);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().status(), 400);
      EXPECT_NE(r.error().message().find(c.texto), std::string::npos) << r.error().message();
    }
  }
}

TEST(VerificarMontosFactura, RandomFormFiguresAlwaysPass) {
  // Whatever the browser computes with two-decimal rounding per line passes.
  std::mt19937 g(27);
  std::uniform_int_distribution<int> cents(1, 2000000), qty(1, 400), pct(0, 3);
  const double pcts[] = {0, 8, 16, 12.5};
  for (int n = 0; n < 2000; ++n) {
    std::vector<RenglonFactura> ls;
    for (int i = 0; i < 1 + n % 7; ++i)
      ls.push_back(linea(qty(g) / 4.0, cents(g) / 100.0, pcts[pct(g)], pcts[pct(g)]));
    auto t = totales(ls, (n % 3) * 0.5, (n % 5) * 1.25);
    auto r = verificarMontosFactura(ls, t);
    ASSERT_TRUE(r.has_value()) << n << ": " << r.error().message();
  }
}

// The VAT of each rate is its base × the rate, rounded once; the lines'
// own rounding is tolerated, a figure beyond it is refused.
TEST(IvaDelDocumento, EachRateIsItsBaseTimesTheRateRoundedOnce) {
  const auto repetir = [](int n, double precio, double pct, double iva) {
    std::vector<RenglonFactura> ls(n, linea(1, precio, 0, pct));
    for (auto& l : ls) l.iva = iva;
    return ls;
  };
  struct Caso {
    const char* name;
    std::vector<RenglonFactura> lineas;
    double iva, total;  // the document's after the rule; -1: refused
  };
  std::vector<RenglonFactura> mixta = repetir(3, 0.03, 16, 0);  // base 0.09 × 16 % = 0.0144 → 0.01
  for (auto& l : repetir(3, 0.07, 8, 0.01)) mixta.push_back(l);  // 0.21 × 8 % = 0.0168 → 0.02
  mixta.push_back(linea(1, 5, 0, 0));                             // exempt
  const std::vector<Caso> casos = {
      // 30 × 0.03 = 0.90 × 16 % = 0.144 → 0.14, where the lines' VATs sum 0.00.
      {"thirty lines of 0.03", repetir(30, 0.03, 16, 0), 0.14, 1.04},
      // 20 × 1.03 = 20.60 × 16 % = 3.296 → 3.30, whatever a line says (0.16 or 0.17).
      {"twenty lines at 0.16", repetir(20, 1.03, 16, 0.16), 3.30, 23.90},
      {"twenty lines at 0.17", repetir(20, 1.03, 16, 0.17), 3.30, 23.90},
      {"two rates and exempt", mixta, 0.03, 5.33},
      // One line at 16 % of 10.00 cannot carry 1.62.
      {"a line two cents off", repetir(1, 10, 16, 1.62), -1, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto ls = c.lineas;
    auto t = totales(ls);
    auto r = ivaDelDocumento(ls, t);
    if (c.iva < 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().status(), 400);
      EXPECT_EQ(r.error().message(), "El IVA al 16 % de los renglones (1,62) no cuadra con su base 10,00 × 16 % = 1,60");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_DOUBLE_EQ(t.totalVat, c.iva);
    EXPECT_DOUBLE_EQ(t.total, c.total);
    // The lines carry the document's VAT rate by rate.
    for (const auto& x : ivaPorTasa(ls)) {
      double suma = 0;
      for (const auto& l : ls)
        if (l.ivaPct == x.pct) suma += l.iva;
      EXPECT_DOUBLE_EQ(round2(suma), x.iva) << x.pct;
    }
  }
}

TEST(CalcularIGTF, OnTheForeignPartThatCoversTheTotalRoundedOnce) {
  EXPECT_DOUBLE_EQ(calcularIGTF(100, 0, 100, true, 3), 3);
  EXPECT_DOUBLE_EQ(calcularIGTF(61.8, 0, 61.8, true, 3), 1.85);  // 1.854
  EXPECT_DOUBLE_EQ(calcularIGTF(0.17, 0, 0.17, true, 3), 0.01);  // 0.0051
  EXPECT_DOUBLE_EQ(calcularIGTF(100, 0, 100, false, 3), 0);
  EXPECT_DOUBLE_EQ(calcularIGTF(0, 0, 100, true, 3), 0);
  EXPECT_DOUBLE_EQ(calcularIGTF(-5, 0, 100, true, 3), 0);
  // What the foreign payment brings beyond the total pays the IGTF: 103
  // in dollars on 100 is charged 3, never 3.09.
  EXPECT_DOUBLE_EQ(calcularIGTF(103, 0, 100, true, 3), 3);
  // 40 in bolívares leave 60 for the dollars to cover.
  EXPECT_DOUBLE_EQ(calcularIGTF(60, 40, 100, true, 3), 1.8);
}

constexpr RolesFactura kRoles{.CashCode = 1010, .SalesCode = 4010, .CustomerCode = 1131, .COGSCode = 5010,
                              .VatCode = 2140, .InventoryCode = 1140, .IgtfCode = 2150};

// Net debit per account over all the vouchers (credits negative).
std::map<std::int64_t, double> saldos(const std::vector<AsientoFactura>& as) {
  std::map<std::int64_t, double> m;
  for (const auto& a : as)
    for (const auto& l : a.lineas) {
      m[l.coaid] += l.monto;
      m[l.revcodde] -= l.monto;
    }
  for (auto& [k, v] : m) v = round2(v);
  return m;
}

PagoFactura pago(std::int64_t id, bool foreign, double amount, std::optional<std::int64_t> coa = {}) {
  return PagoFactura{id, "M" + std::to_string(id), "Metodo " + std::to_string(id), foreign, coa, amount};
}

TEST(PlanAsientosFactura, IgtfIsBookedOnceAndSalesKeepTheBase) {
  // Base 100 paid with 100 in dollars at 3 %: IGTF 3, total 103, paid 100,
  // due 3. The customer owes 3 (the IGTF), sales are 100, IGTF payable 3.
  DatosAsientos d;
  d.montosPosteados = true;
  d.primerMultipayCero = false;
  d.isCredit = false;
  d.pagos = {pago(2, true, 100, 1020)};
  d.igtf = 3;
  d.total = 103;
  d.paid = 100;
  d.due = 3;
  d.invoiceNo = "1000";
  auto r = planAsientosFactura(d, kRoles);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto m = saldos(*r);
  EXPECT_DOUBLE_EQ(m[1131], 3);
  EXPECT_DOUBLE_EQ(m[4010], -100);
  EXPECT_DOUBLE_EQ(m[2150], -3);
  EXPECT_DOUBLE_EQ(m[1020], 100);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].vtype, "CV");
  EXPECT_EQ((*r)[0].comment, "Metodo 2");
  EXPECT_EQ((*r)[1].narration, "IGTF factura 1000");
  EXPECT_EQ((*r)[1].comment, "Percepción IGTF");

  // Without the IGTF account the sale is refused with 409.
  auto sin = kRoles;
  sin.IgtfCode = 0;
  auto e = planAsientosFactura(d, sin);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().status(), 409);
  EXPECT_EQ(e.error().message(), kSinCuentaIGTF);
}

// A dollar invoice at 50: 0.97 at 16 % (VAT 0.16), 3.33 at 8 % (0.27) and
// 21.75 exempt. In bolívares each rate's VAT is taken on its bolívar base:
// 48.50 × 16 % = 7.76 (not 8.00), 166.50 × 8 % = 13.32 (not 13.50).
TEST(IvaBsDeFactura, EachRateOnItsBolivarBaseAndTheVoucherPostsIt) {
  const std::vector<RenglonFactura> ls = {linea(1, 0.97, 0, 16), linea(1, 3.33, 0, 8), linea(1, 21.75, 0, 0)};
  struct Caso {
    const char* nombre;
    const char* moneda;
    double tasa, total, reducida;
  };
  const Caso casos[] = {
      {"dólares a 50", "USD", 50, 21.08, 13.32},
      {"bolívares: su propio IVA", "VES", 50, 0.43, 0.27},
      {"dólares sin tasa: como está", "USD", 0, 0.43, 0.27},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto v = ivaBsDeFactura(ls, 0.43, c.moneda, c.tasa);
    EXPECT_DOUBLE_EQ(v.total, c.total);
    EXPECT_DOUBLE_EQ(v.reducida, c.reducida);
    EXPECT_DOUBLE_EQ(v.adicional, 0);
  }
  // On credit: the customer owes 26.48 USD, 1,324.00 Bs.; the VAT moved out
  // of sales is the kept 21.08, so sales keep 1,302.92 and the vouchers add
  // up to the receivable.
  DatosAsientos d;
  d.total = 26.48;
  d.due = 26.48;
  d.impuesto = 0.43;
  d.impuestoBs = 21.08;
  d.moneda = "USD";
  d.tasa = 50;
  auto r = planAsientosFactura(d, kRoles);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto m = saldos(*r);
  EXPECT_DOUBLE_EQ(m[1131], 1324);
  EXPECT_DOUBLE_EQ(m[2140], -21.08);
  EXPECT_DOUBLE_EQ(round2(m[4010]), -1302.92);
  // Without a kept figure the VAT is converted, as for a row stored before.
  d.impuestoBs.reset();
  auto viejo = planAsientosFactura(d, kRoles);
  ASSERT_TRUE(viejo.has_value());
  EXPECT_DOUBLE_EQ(saldos(*viejo)[2140], -21.5);
}

TEST(PlanAsientosFactura, RandomPaymentMixesBalanceAgainstARecomputation) {
  // For random base amounts and payment mixes (dollars and bolívars, with
  // and without the IGTF covered by the payments), recompute what each
  // account must carry and compare.
  std::mt19937 g(7);
  std::uniform_int_distribution<int> cents(100, 500000), partes(1, 4), coin(0, 1);
  for (int n = 0; n < 3000; ++n) {
    const double base = cents(g) / 100.0;
    DatosAsientos d;
    d.montosPosteados = true;
    d.primerMultipayCero = false;
    d.isCredit = false;
    d.invoiceNo = "1";
    double restante = base, divisas = 0;
    const int k = partes(g);
    for (int i = 0; i < k && restante > 0; ++i) {
      const double monto = (i == k - 1) ? restante : round2(restante * (cents(g) % 100) / 100.0);
      if (monto <= 0) continue;
      const bool foreign = coin(g) == 1;
      d.pagos.push_back(pago(i + 1, foreign, monto, 1020 + i));
      if (foreign) divisas += monto;
      restante = round2(restante - monto);
    }
    d.igtf = calcularIGTF(divisas, base - divisas, base, true, 3);
    d.total = round2(base + d.igtf);
    d.paid = 0;
    for (const auto& p : d.pagos) d.paid += p.amount;
    // Half the time the customer pays the IGTF on the spot too, in cash.
    if (coin(g) == 1 && d.igtf > 0) {
      d.pagos.push_back(pago(9, false, d.igtf, 1099));
      d.paid += d.igtf;
    }
    d.due = std::max(0.0, round2(d.total - d.paid));
    SCOPED_TRACE(n);
    auto r = planAsientosFactura(d, kRoles);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto m = saldos(*r);
    EXPECT_DOUBLE_EQ(m[1131], d.due);
    EXPECT_DOUBLE_EQ(m[2150], -d.igtf);
    EXPECT_DOUBLE_EQ(m[4010], round2(-(d.total - d.igtf)));
    double caja = 0;
    for (const auto& [cuenta, v] : m)
      if (cuenta >= 1020 && cuenta < 1100) caja += v;
    EXPECT_DOUBLE_EQ(round2(caja), round2(d.paid));
    // What the plan marks as money in (what the bank books take) is each
    // payment on its own account, and nothing else.
    std::map<std::int64_t, double> entradas, pagos;
    for (const auto& a : *r)
      if (a.cobro)
        for (const auto& l : a.lineas) entradas[l.coaid] = round2(entradas[l.coaid] + l.monto);
    for (const auto& p : d.pagos) pagos[*p.coa] = round2(pagos[*p.coa] + p.amount);
    EXPECT_EQ(entradas, pagos);
  }
}

TEST(PlanAsientosFactura, CasesByWhatWasPosted) {
  struct Caso {
    const char* name;
    DatosAsientos d;
    std::map<std::int64_t, double> esperado;  // net per account
    std::vector<std::string> vtypes;
  };
  auto base = [](bool montos, bool cero, bool credit, double total, double paid, double due) {
    DatosAsientos d;
    d.montosPosteados = montos;
    d.primerMultipayCero = cero;
    d.isCredit = credit;
    d.total = total;
    d.paid = paid;
    d.due = due;
    d.invoiceNo = "1001";
    return d;
  };
  std::vector<Caso> casos;
  // D, cash sale from the form (no payment rows, so the receivable flag is on).
  casos.push_back({"D cash", base(false, true, true, 116, 116, 0), {{1010, 116}, {4010, -116}}, {"JV"}});
  // D, credit sale: everything on the customer.
  casos.push_back({"D credit", base(false, true, true, 116, 0, 116), {{1131, 116}, {4010, -116}}, {"JV"}});
  // D with total 0 (a draft): nothing but cost and VAT.
  casos.push_back({"D zero draft", base(false, true, true, 0, 0, 0), {}, {}});
  // A: the whole sale on account, with IGTF split out of sales.
  {
    auto d = base(true, true, true, 103, 100, 3);
    d.pagos = {pago(2, true, 100)};
    d.igtf = 3;
    casos.push_back({"A with IGTF", d, {{1131, 103}, {4010, -100}, {2150, -3}}, {"JV", "JV"}});
  }
  // C: payment choices by ledger account, the rest on account.
  {
    auto d = base(true, false, false, 200, 150, 50);
    d.pagosPorCuenta = {{1020, 100}, {0, 50}};
    casos.push_back({"C", d, {{1020, 100}, {1010, 50}, {1131, 50}, {4010, -200}}, {"CV", "CV", "JV"}});
  }
  // Cost of sales and the VAT reclassification come after, in every case.
  {
    auto d = base(false, true, true, 116, 116, 0);
    d.costo = 30.999;  // 3 × 10.333
    d.impuesto = 16;
    casos.push_back({"cost and VAT", d, {{1010, 116}, {4010, -100}, {5010, 31}, {1140, -31}, {2140, -16}},
                     {"JV", "JV", "JV"}});
  }
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto r = planAsientosFactura(c.d, kRoles);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    auto m = saldos(*r);
    std::erase_if(m, [](const auto& kv) { return kv.second == 0; });
    EXPECT_EQ(m, c.esperado);
    std::vector<std::string> vt;
    for (const auto& a : *r) vt.push_back(a.vtype);
    EXPECT_EQ(vt, c.vtypes);
  }
}

TEST(PlanAsientosFactura, PaymentsThatDoNotCoverTheTotalAreRefused) {
  // A multi-payment of 100 where 40 went to a code that is no active
  // method: the paid amount counts it, no voucher could book it.
  DatosAsientos d;
  d.montosPosteados = true;
  d.primerMultipayCero = false;
  d.pagos = {pago(1, false, 60)};
  d.total = 100;
  d.paid = 100;
  d.due = 0;
  auto r = planAsientosFactura(d, kRoles);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status(), 400);
  EXPECT_NE(r.error().message().find("no cubren el total"), std::string::npos);
  // Payments above the total (the change handed back) are refused: posted,
  // the sale would be booked at what the customer handed over (a cash sale
  // of 116 paid with 200 put 200 in sales).
  d.pagos = {pago(1, false, 120)};
  d.paid = 100;
  auto mas = planAsientosFactura(d, kRoles);
  ASSERT_FALSE(mas.has_value());
  EXPECT_EQ(mas.error().status(), 400);
  EXPECT_NE(mas.error().message().find("superan el total"), std::string::npos) << mas.error().message();
  // Exactly the total, to the cent, is the sale.
  d.pagos = {pago(1, false, 100)};
  EXPECT_TRUE(planAsientosFactura(d, kRoles).has_value());
}

TEST(VentaSegunTipo, EachSaleTypeSetsPaymentTypePaidAndDue) {
  // Total 638, posted payments 500, the form's own paid 300 and due 338.
  struct Caso {
    const char* saleType;
    int paymentType, status;
    bool borrador;
    double paid, due;
  } casos[] = {
      {"cash", 1, 1, false, 638, 0},         {"card", 2, 1, false, 638, 0},
      {"credit_sale", 3, 1, false, 0, 638},  {"multi-pay", 4, 1, false, 500, 0},
      {"draft", 5, 0, true, 0, 0},           {"credit", 1, 1, false, 300, 338},
      {"", 1, 1, false, 300, 338},           {"Cash", 1, 1, false, 300, 338},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.saleType);
    const auto v = ventaSegunTipo(c.saleType, 638, 500, 300, 338);
    EXPECT_EQ(v.paymentType, c.paymentType);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.borrador, c.borrador);
    EXPECT_DOUBLE_EQ(v.paid, c.paid);
    EXPECT_DOUBLE_EQ(v.due, c.due);
  }
}

TEST(CalcularCifrasFactura, CurrencyRateAndIgtfGiveTheStoredFigures) {
  struct Caso {
    const char* name;
    const char* saleType;
    double total, pagos, paidForm, dueForm;
    const char* currency;
    double tasa;  // 0: the day has none
    double divisas;
    bool igtf;
    // expected
    int status;  // 0 when accepted
    double eTotal = 0, ePaid = 0, eDue = 0, eIgtf = 0, eRate = 0, eUSD = 0;
    const char* eSource = "";
  };
  const Caso casos[] = {
      // 638 / 40 = 15.95 dollars.
      {"bolívares at the day's rate", "cash", 638, 0, 0, 0, "VES", 40, 0, true, 0, 638, 638, 0, 0, 40, 15.95, "Oficial"},
      // Rate 1 only marks the day without a rate: no dollar figure.
      {"bolívares without a rate", "cash", 638, 0, 0, 0, "VES", 0, 0, true, 0, 638, 638, 0, 0, 1, 0, "BCV"},
      {"dollars at the day's rate", "cash", 100, 0, 0, 0, "USD", 40, 0, true, 0, 100, 100, 0, 0, 40, 100, "Oficial"},
      // Dollars reach the books in bolívares only at a rate.
      {"dollars without a rate", "cash", 100, 0, 0, 0, "USD", 0, 0, true, 409},
      {"another currency takes no rate and is refused", "cash", 100, 0, 0, 0, " usd", 40, 0, true, 409},
      {"bolívars paid in dollars wait for the rate", "cash", 100, 0, 0, 0, "VES", 0, 100, true, 409},
      // 3 % of 100 on top: 103, all paid; dollars stay 100 without the IGTF.
      {"dollars paid in dollars", "cash", 100, 0, 0, 0, "USD", 40, 100, true, 0, 103, 103, 0, 3, 40, 100, "Oficial"},
      {"dollars paid in dollars without a rate", "cash", 100, 0, 0, 0, "USD", 0, 100, true, 409},
      // Paying the total the form asks (638 + 15 in Zelle) settles it: the
      // IGTF is charged on the 500 that cover the sale, not on its own 15.
      {"multi-pay paying the total with the IGTF", "multi-pay", 638, 653, 0, 0, "VES", 40, 515, true, 0, 653, 653, 0,
       15, 40, 16.33, "Oficial"},
      // 200 + 3 = 203 at 50: 4.06 dollars (4 before the IGTF).
      {"the IGTF joins the total and what cash paid", "cash", 200, 0, 0, 0, "VES", 50, 100, true, 0, 203, 203, 0, 3, 50,
       4.06, "Oficial"},
      {"the IGTF joins what a card paid", "card", 200, 0, 0, 0, "VES", 50, 100, true, 0, 203, 203, 0, 3, 50, 4.06,
       "Oficial"},
      {"the IGTF switched off", "cash", 200, 0, 0, 0, "VES", 50, 100, false, 0, 200, 200, 0, 0, 50, 4, "Oficial"},
      // 500 in Zelle and 138 cash of 638: IGTF 15, total 653, the 15 left due.
      {"multi-pay leaves the IGTF due", "multi-pay", 638, 638, 0, 0, "VES", 40, 500, true, 0, 653, 638, 15, 15, 40,
       16.33, "Oficial"},
      {"multi-pay: the due follows the total", "multi-pay", 638, 500, 0, 0, "VES", 40, 0, true, 0, 638, 500, 138, 0, 40,
       15.95, "Oficial"},
      {"multi-pay paid above its total", "multi-pay", 638, 700, 0, 0, "VES", 40, 0, true, 400},
      {"credit sale: all due", "credit_sale", 638, 0, 0, 0, "VES", 40, 0, true, 0, 638, 0, 638, 0, 40, 15.95, "Oficial"},
      {"the form's own figures, a cent short", "", 638, 0, 637.99, 0, "VES", 40, 0, true, 0, 638, 637.99, 0, 0, 40,
       15.95, "Oficial"},
      {"the form's own figures, two cents short", "", 638, 0, 637.98, 0, "VES", 40, 0, true, 400},
      {"the form's own figures paid above the total", "credit", 638, 0, 700, 0, "VES", 40, 0, true, 400},
      {"a draft is neither paid nor due", "draft", 638, 0, 0, 0, "VES", 40, 0, true, 0, 638, 0, 0, 0, 40, 15.95,
       "Oficial"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EntradaCifras e;
    e.saleType = c.saleType;
    e.venta = ventaSegunTipo(c.saleType, c.total, c.pagos, c.paidForm, c.dueForm);
    e.total = c.total;
    e.currency = c.currency;
    if (c.tasa > 0) e.tasa = TasaDelDia{c.tasa, "Oficial"};
    e.totalDivisas = c.divisas;
    e.totalLocales = c.pagos > c.divisas ? c.pagos - c.divisas : 0;
    e.igtfHabilitado = c.igtf;
    e.igtfTasa = 3;
    e.fecha = "2026-03-10";
    auto r = calcularCifrasFactura(e);
    if (c.status != 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().status(), c.status) << r.error().message();
      const std::string esperado =
          c.status == 409 ? "No hay tasa de cambio del día 10/03/2026: registre la tasa antes de " : "Lo pagado (";
      EXPECT_EQ(r.error().message().rfind(esperado, 0), 0u) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_DOUBLE_EQ(r->total, c.eTotal);
    EXPECT_DOUBLE_EQ(r->paid, c.ePaid);
    EXPECT_DOUBLE_EQ(r->due, c.eDue);
    EXPECT_DOUBLE_EQ(r->igtf, c.eIgtf);
    EXPECT_DOUBLE_EQ(r->rate, c.eRate);
    EXPECT_DOUBLE_EQ(r->totalUSD, c.eUSD);
    EXPECT_EQ(r->rateSource, c.eSource);
  }
  // A dollar draft issues nothing, and a till's printed offline sale reaches
  // the books all the same: neither waits for the rate.
  for (const bool borrador : {true, false}) {
    EntradaCifras d;
    d.saleType = borrador ? "draft" : "cash";
    d.venta = ventaSegunTipo(d.saleType, 100, 0, 0, 0);
    d.total = 100;
    d.currency = "USD";
    d.exigirTasa = borrador;
    EXPECT_TRUE(calcularCifrasFactura(d).has_value()) << d.saleType;
  }
  // The refusal names the figures.
  EntradaCifras e;
  e.saleType = "multi-pay";
  e.venta = ventaSegunTipo("multi-pay", 638, 700, 0, 0);
  e.total = 638;
  EXPECT_EQ(calcularCifrasFactura(e).error().message(),
            "Lo pagado (Bs. 700,00) más lo pendiente (Bs. 0,00) no suma el total de la factura (Bs. 638,00)");
}

TEST(MontoUSDDePago, ByTheInvoicesCurrency) {
  const TasaDelDia t{40, "BCV"};
  EXPECT_DOUBLE_EQ(montoUSDDePago("VES", t, 58), 1.45);
  EXPECT_DOUBLE_EQ(montoUSDDePago("VES", t, 10), 0.25);
  EXPECT_DOUBLE_EQ(montoUSDDePago("VES", std::nullopt, 58), 0);
  EXPECT_DOUBLE_EQ(montoUSDDePago("USD", std::nullopt, 58), 58);
  EXPECT_DOUBLE_EQ(montoUSDDePago("EUR", t, 58), 0);
}

std::vector<paymentMethodRow> metodos() {
  return {{1, "cash", "Efectivo", false, std::nullopt},
          {2, "zelle", "Zelle", true, 1111},
          {3, "pm", "Pago móvil", false, 2222}};
}

TEST(PagosPorCodigo, KeepsActiveMethodsWithAnAmount) {
  // cash 100, an unknown code, zelle 50, pago móvil at 0, a negative cash
  // line, and a code past the amounts.
  auto r = pagosPorCodigo(metodos(), {"cash", "otro", "zelle", "pm", "pm", "zelle"}, {100, 30, 50, 0, -5});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->pagos.size(), 2u);
  EXPECT_EQ(r->pagos[0].methodID, 1);
  EXPECT_DOUBLE_EQ(r->pagos[0].amount, 100);
  EXPECT_EQ(r->pagos[1].methodID, 2);
  EXPECT_EQ(r->pagos[1].coa, std::optional<std::int64_t>(1111));
  EXPECT_DOUBLE_EQ(r->totalDivisas, 50);

  auto dos = pagosPorCodigo(metodos(), {"zelle", "cash", "zelle"}, {10, 20, 30});
  ASSERT_FALSE(dos.has_value());
  EXPECT_EQ(dos.error().status(), 409);
  EXPECT_EQ(dos.error().message(), "La forma de pago «Zelle» aparece dos veces en la factura: sume sus montos en una "
                                   "sola fila");
  // A repeated method that is skipped for its amount is no repetition.
  EXPECT_TRUE(pagosPorCodigo(metodos(), {"zelle", "zelle"}, {10, 0}).has_value());
}

TEST(PagosPorCuenta, EachChoiceByMethodIdWithItsAmount) {
  // Method 2 has its account, 1 has none, 9 is no active method, "x" no id.
  auto r = pagosPorCuenta(metodos(), {"2", "1", "9", "x", "3"}, {10, 20, 0, -4, 5});
  ASSERT_TRUE(r.has_value());
  const std::vector<std::pair<std::int64_t, double>> esperado = {{1111, 10}, {0, 20}, {0, 0}, {0, -4}, {2222, 5}};
  EXPECT_EQ(*r, esperado);
  auto corto = pagosPorCuenta(metodos(), {"2", "3"}, {10});
  ASSERT_FALSE(corto.has_value());
  EXPECT_EQ(corto.error().status(), 400);
  EXPECT_EQ(corto.error().message(), "Cada forma de pago necesita su monto: revise las filas de pago");
}

}  // namespace
}  // namespace kovra::web

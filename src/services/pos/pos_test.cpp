#include "services/pos/pos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kovra::pos {
namespace {

TEST(LimitadorPOS, SixtyAtOnceThenFivePerSecondPerKey) {
  auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  LimitadorPOS l(60, 5, [&] { return t; });
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(l.allow("tok:a")) << i;
  EXPECT_FALSE(l.allow("tok:a"));
  EXPECT_TRUE(l.allow("tok:b"));  // another till has its own bucket
  t += std::chrono::milliseconds(200);  // one token back
  EXPECT_TRUE(l.allow("tok:a"));
  EXPECT_FALSE(l.allow("tok:a"));
  t += std::chrono::hours(1);  // never more than the capacity
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(l.allow("tok:a")) << i;
  EXPECT_FALSE(l.allow("tok:a"));
}

TEST(SecretosPOS, FormatAndStoredForm) {
  auto t = generatePOSToken();
  ASSERT_EQ(t.size(), 68u);
  EXPECT_EQ(t.substr(0, 4), "pos_");
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_NE(t, generatePOSToken());
  auto k = generateAPIKey();
  ASSERT_EQ(k.size(), 54u);
  EXPECT_EQ(k.substr(0, 6), "kovra-");
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_EQ(huellaSecreto("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(pistaDeClave(k).substr(0, 12), k.substr(0, 12));
  EXPECT_EQ(pistaDeClave(k).find(k.substr(12)), std::string::npos);
}

TEST(CuentaDeVenta, PaymentsChangeAndRefusals) {
  const auto sinDivisas = [](std::string_view) { return false; };
  const std::vector<RenglonCarrito> diez{{"P1", "Uno", 10, 1, 0, 0}};
  struct Caso {
    const char* nombre;
    std::vector<RenglonCarrito> lineas;
    std::vector<PagoCarrito> pagos;
    std::string error;  // empty: accepted
    double vuelto = 0, efectivoNeto = 0, otros = 0;
  } casos[] = {
      {"tarjeta 5 y efectivo 10", diez, {{"card", 5}, {"cash", 10}}, "", 5, 5, 5},
      {"efectivo en mayúsculas con blancos", diez, {{"  CASH ", 10}}, "", 0, 10, 0},
      {"0.0005 de menos se acepta", diez, {{"cash", 9.9995}}, "", 0, 10, 0},
      {"0.002 de menos no", diez, {{"cash", 9.998}}, "La suma de pagos no cubre el total"},
      {"vuelto sin efectivo", diez, {{"card", 20}}, "El vuelto debe salir del pago en efectivo"},
      {"método vacío", diez, {{"", 10}}, "Monto de pago inválido"},
      {"método desconocido", diez, {{"bitcoin", 10}}, "Método de pago no admitido"},
      {"monto cero", diez, {{"cash", 0}}, "Monto de pago inválido"},
      {"monto infinito", diez, {{"cash", std::numeric_limits<double>::infinity()}}, "Monto de pago inválido"},
      {"sin pagos", diez, {}, "La suma de pagos no cubre el total"},
      {"precio cero", {{"P0", "Gratis", 0, 1, 0, 0}}, {{"cash", 5}}, "Total de venta inválido"},
      {"importe enorme", {{"P1", "Uno", 1e300, 1e300, 0, 0}}, {{"cash", 5}}, "Importe del producto fuera de rango"},
      {"precio negativo", {{"P1", "Uno", -1, 1, 0, 0}}, {{"cash", 5}}, "Precio o impuesto de producto inválido"},
  };
  for (const auto& c : casos) {
    auto r = cuentaDeVenta(c.lineas, c.pagos, sinDivisas, 0);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.nombre;
      EXPECT_EQ(r.error().message(), c.error) << c.nombre;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.nombre << ": " << r.error().message();
    EXPECT_DOUBLE_EQ(r->vuelto, c.vuelto) << c.nombre;
    EXPECT_DOUBLE_EQ(r->efectivoNeto, c.efectivoNeto) << c.nombre;
    EXPECT_DOUBLE_EQ(r->otros_, c.otros) << c.nombre;
    double porMetodo = 0;
    for (auto& [k, v] : r->porMetodo) porMetodo += v;
    EXPECT_NEAR(porMetodo, r->total, 0.005) << c.nombre << ": what each method records is the total";
  }
}

TEST(CuentaDeVenta, TaxesAndIGTFOnForeignPayments) {
  std::vector<RenglonCarrito> l{{"P1", "Uno", 2.5, 3, 16, 0}, {"P2", "Dos", 10, 1, 0, 5}};
  auto r = cuentaDeVenta(l, {{"zelle", 10}, {"cash", 20}}, [](std::string_view c) { return c == "zelle"; }, 3);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_DOUBLE_EQ(r->montos[0], 7.5);
  EXPECT_DOUBLE_EQ(r->ivas[0], 1.2);
  EXPECT_DOUBLE_EQ(r->otros[1], 0.5);
  EXPECT_DOUBLE_EQ(r->igtf, 0.3);
  EXPECT_DOUBLE_EQ(r->total, 19.5);
  EXPECT_DOUBLE_EQ(r->vuelto, 10.5);
  // A foreign payment that only covers the goods leaves the IGTF unpaid.
  auto corto = cuentaDeVenta({{"P", "x", 100, 1, 0, 0}}, {{"zelle", 100}},
                             [](std::string_view c) { return c == "zelle"; }, 3);
  ASSERT_FALSE(corto.has_value());
  EXPECT_EQ(corto.error().message(), "La suma de pagos no cubre el total");
  // Paying the goods and their IGTF in Zelle settles it: the IGTF is never
  // charged on the IGTF (103 at 3 % would be 3.09).
  auto justo = cuentaDeVenta({{"P", "x", 100, 1, 0, 0}}, {{"zelle", 103}},
                             [](std::string_view c) { return c == "zelle"; }, 3);
  ASSERT_TRUE(justo.has_value()) << justo.error().message();
  EXPECT_DOUBLE_EQ(justo->igtf, 3);
  EXPECT_DOUBLE_EQ(justo->vuelto, 0);
}

TEST(CuentaVentaOffline, LinesPaymentsChangeAndWarnings) {
  // 10 × 1 at 16 %: VAT 1.60. 20 × 2 less 10 % at 5 %: gross 40, discount
  // 4, base 36, VAT 1.80. Invoice VAT 3.40, total 49.40.
  const std::vector<RenglonOffline> dos{{10, 1, 0, 16}, {20, 2, 10, 5}};
  const std::vector<RenglonOffline> cincuenta{{50, 1, 0, 0}};
  const auto pagosDe = [](const CuentaOffline& c) {
    std::string t;
    for (const auto& p : c.pagos) t += fmt::format("{}{}:{:.2f}", t.empty() ? "" : ",", p.codigo, p.monto);
    return t;
  };
  struct Caso {
    const char* nombre;
    std::vector<RenglonOffline> lineas;
    std::vector<PagoOffline> pagos;
    std::optional<double> igtf;
    double totalTerminal;
    double total, igtfWant, exceso;
    std::string pagosWant;
    std::vector<std::string> avisos;
  } casos[] = {
      {"the change comes off the cash; the till's total differs", dos, {{"cash", false, 100}}, {}, 51.6, 49.4, 0, 0,
       "cash:49.40", {"el total del terminal (51,60) difiere del calculado por el servidor (49,40)"}},
      {"no payments: one cash payment of the total", dos, {}, {}, 49.4, 49.4, 0, 0, "cash:49.40", {}},
      {"payments of one method are added, in first-seen order", cincuenta,
       {{"punto", false, 20}, {"cash", false, 10}, {"punto", false, 20.5}}, {}, 50, 50, 0, 0,
       "punto:40.50,cash:9.50", {}},
      // 20 above: the cash goes to 0 first, then the last local payment.
      {"cash first, then the last local payment", cincuenta,
       {{"transferencia", false, 30}, {"punto", false, 30}, {"cash", false, 10}}, {}, 50, 50, 0, 0,
       "transferencia:30.00,punto:20.00,cash:0.00", {}},
      {"foreign payments are never reduced", cincuenta, {{"zelle", true, 60}, {"cash", false, 10}}, {}, 50, 50, 0,
       10, "zelle:60.00,cash:0.00", {"los pagos en divisa superan el total de la venta en 10,00"}},
      {"short payments are left to collect", cincuenta, {{"punto", false, 43.4}}, {}, 50, 50, 0, -6.6,
       "punto:43.40", {"los pagos no cubren el total de la venta: quedan 6,60 por cobrar al cliente"}},
      // IGTF 3 % of the 50 paid in foreign currency: 1.50, due 51.50.
      {"IGTF on the foreign payments", cincuenta, {{"zelle", true, 50}, {"cash", false, 10}}, 3.0, 50, 50, 1.5, 0,
       "zelle:50.00,cash:1.50", {"el total del terminal (50,00) difiere del calculado por el servidor (51,50)"}},
      {"IGTF off: nothing charged", cincuenta, {{"zelle", true, 50}}, {}, 50, 50, 0, 0, "zelle:50.00", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = cuentaVentaOffline(c.lineas, c.pagos, c.igtf, c.totalTerminal);
    EXPECT_DOUBLE_EQ(r.total, c.total);
    EXPECT_DOUBLE_EQ(r.igtf, c.igtfWant);
    EXPECT_DOUBLE_EQ(r.exceso, c.exceso);
    EXPECT_EQ(pagosDe(r), c.pagosWant);
    EXPECT_EQ(r.avisos, c.avisos);
  }
  const auto r = cuentaVentaOffline(dos, {}, {}, 49.4);
  ASSERT_EQ(r.lineas.size(), 2u);
  EXPECT_DOUBLE_EQ(r.lineas[1].bruto, 40);
  EXPECT_DOUBLE_EQ(r.lineas[1].descuento, 4);
  EXPECT_DOUBLE_EQ(r.lineas[1].base, 36);
  EXPECT_DOUBLE_EQ(r.lineas[1].iva, 1.8);
  EXPECT_DOUBLE_EQ(r.iva, 3.4);
}

TEST(ClasePago, MethodsAndCodes) {
  EXPECT_EQ(clasePago("cashhea"), ClasePago::Efectivo);
  EXPECT_EQ(clasePago(" Pago_Movil "), ClasePago::Otro);
  EXPECT_EQ(codigoMetodo("card"), "punto");
  EXPECT_EQ(codigoMetodo("TRANSFER"), "transferencia");
  EXPECT_EQ(codigoMetodo("efectivo"), "");
}

}  // namespace
}  // namespace kovra::pos

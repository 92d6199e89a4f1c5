#include "services/pos/pos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

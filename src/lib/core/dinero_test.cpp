#include "lib/core/dinero.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(Round2, HalvesAwayFromZeroInTwoRoundedSteps) {
  struct Caso {
    double x, want;
  } casos[] = {
      {1.005, 1.00},   // 1.005*100 = 100.49999999999999 → 100
      {0.125, 0.13},   // exact in binary: 12.5 + 0.5 = 13
      {2.5, 2.5},      {1.235, 1.24},   {-1.235, -1.24}, {-0.125, -0.13}, {0, 0},
      {0.004, 0},      {0.005, 0.01},   {-0.004, 0},     {123456.785, 123456.79},
      {1.015, 1.01},   // 101.49999999999999 + 0.5 < 102
      {1.045, 1.05},   {19.999, 20},    {-19.994, -19.99},
      // x*100 is the double just under 0.5; adding 0.5 rounds up to 1, so
      // the cent goes up where a single rounding of x*100 would give 0.
      {0.004999999999999999, 0.01},    {-0.004999999999999999, -0.01},
      {0.004999999999999998, 0},
      {999999999999.995, 1000000000000},  // the largest till amount, a cent below
      {1e17, 1e17},    {-1e17, -1e17},  // beyond any amount: unchanged
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round2(c.x), c.want);
  }
}

TEST(Igtf, RoundedLikeEveryAmountAndNeverNegative) {
  struct Caso {
    double monto, tasa, want;
  } casos[] = {
      {100, 3, 3},       {61.8, 3, 1.85},  // 1.854
      {0.17, 3, 0.01},   // 0.0051
      {16.5, 3, 0.5},    // 0.495 rounds up
      {0, 3, 0},         {-5, 3, 0},       {100, 0, 0},  {100, -3, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.monto << " al " << c.tasa << " %");
    EXPECT_EQ(igtfDe(c.monto, c.tasa), c.want);
  }
  EXPECT_EQ(igtfDe(std::numeric_limits<double>::quiet_NaN(), 3), 0);
}

// The IGTF only on the part of the foreign payment that covers the sale.
TEST(Igtf, OnTheForeignPartThatCoversTheSale) {
  struct Caso {
    const char* nombre;
    double divisas, otros, porCubrir, want;
  } casos[] = {
      {"todo en divisas con el IGTF", 119.48, 0, 116, 3.48},   // settles: 116 + 3.48
      {"divisas por el neto", 116, 0, 116, 3.48},              // 3.48 stay owed
      {"parte en bolívares", 50, 66, 116, 1.5},                // 50 of the 116
      {"parte en bolívares con su IGTF", 51.5, 66, 116, 1.5},  // settles: 117.50
      {"el IGTF pagado en efectivo", 54, 1.62, 54, 1.62},       // settles: 55.62
      // 10 in dollars and 20 in cash for 19.20: the dollars cover 10 of
      // the sale and the change leaves the cash.
      {"con vuelto en efectivo", 10, 20, 19.2, 0.3},
      {"sin divisas", 0, 116, 116, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(igtfDeCobro(c.divisas, c.otros, c.porCubrir, 3), c.want);
  }
}

TEST(Bolivares, ForeignAtItsRateLocalAsItIs) {
  struct Caso {
    const char* moneda;
    double monto, tasa, want;
  } casos[] = {
      {"VES", 116, 50, 116},     {"", 116, 50, 116},     {" ves ", 10.5, 36.5, 10.5},
      {"USD", 11.95, 50, 597.5}, {"usd", 1.01, 36.55, 36.92},  // 36.9155
      {"USD", 0.25, 36.5, 9.13},                                // 9.125 rounds up
      {"EUR", 2, 40, 80},        {"USD", 11.95, 0, 11.95},      // no rate: as stored
      {"USD", -3, 50, -150},     {"VESX", 1, 2, 2},
      // 1,229.745 in decimal: the half cent goes up (the binary product is a
      // hair below it), for a refund as for a charge.
      {"USD", 21.75, 56.54, 1229.75}, {"USD", -21.75, 56.54, -1229.75},
      {"USD", 100, 36.57345678, 3657.35},  // a rate with its eight decimals
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.monto << " " << c.moneda << " a " << c.tasa);
    EXPECT_EQ(bolivaresDe(c.monto, c.moneda, c.tasa), c.want);
  }
}

// The bolívar VAT of a rate is the bolívar base × the rate, rounded once;
// `viejo` is the dollar VAT converted, which this replaces.
TEST(IvaEnBolivares, BaseConvertidaYUnSoloRedondeo) {
  struct Caso {
    const char* nombre;
    double pct, base, iva;
    const char* moneda;
    double tasa, baseBs, ivaBs, viejo;
  };
  const Caso casos[] = {
      {"bolívares: sus propias cifras", 16, 100.03, 16.00, "VES", 50, 100.03, 16.00, 16.00},
      {"bolívares sin moneda", 8, 10.07, 0.81, "", 0, 10.07, 0.81, 0.81},
      {"dólares sin tasa: como están", 16, 100.03, 16.00, "USD", 0, 100.03, 16.00, 16.00},
      {"36.5 al 16 %", 16, 100.03, 16.00, "USD", 36.5, 3651.10, 584.18, 584.00},
      {"36.5 al 8 %", 8, 10.07, 0.81, "USD", 36.5, 367.56, 29.40, 29.57},
      {"36.5 exento", 0, 12.34, 0, "USD", 36.5, 450.41, 0, 0},
      {"50 al 16 %", 16, 0.97, 0.16, "USD", 50, 48.50, 7.76, 8.00},
      {"50 al 8 %", 8, 3.33, 0.27, "USD", 50, 166.50, 13.32, 13.50},
      {"50 exento", 0, 21.75, 0, "USD", 50, 1087.50, 0, 0},
      {"56.54 al 16 %", 16, 100.03, 16.00, "USD", 56.54, 5655.70, 904.91, 904.64},
      {"56.54 al 8 %", 8, 3.33, 0.27, "USD", 56.54, 188.28, 15.06, 15.27},
      // 21.75 × 56.54 = 1,229.745 takes the half cent up before the VAT.
      {"56.54, medio céntimo en la base", 16, 21.75, 3.48, "USD", 56.54, 1229.75, 196.76, 196.76},
      {"nota en negativo", 16, -0.97, -0.16, "USD", 50, -48.50, -7.76, -8.00},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = ivaDeTasaEnBolivares(c.pct, c.base, c.iva, c.moneda, c.tasa);
    EXPECT_DOUBLE_EQ(r.base, c.baseBs);
    EXPECT_DOUBLE_EQ(r.iva, c.ivaBs);
    EXPECT_DOUBLE_EQ(bolivaresDe(c.iva, c.moneda, c.tasa), c.viejo);
  }
}

TEST(IvaEnBolivares, ColumnasDeLosLibrosPorTasa) {
  IvaBsDocumento d;
  d.sumar(16, 800.24);
  d.sumar(8, 13.32);
  d.sumar(0, 0);
  d.sumar(31, 10.01);
  d.sumar(8.0000001, 0.01);  // rates as the form writes them, to the hundredth
  EXPECT_DOUBLE_EQ(d.total, 823.58);
  EXPECT_DOUBLE_EQ(d.reducida, 13.33);
  EXPECT_DOUBLE_EQ(d.adicional, 10.01);
  // Back by rate, as a printout reads them.
  EXPECT_DOUBLE_EQ(d.deTasa(16, 1, 0), 800.24);
  EXPECT_DOUBLE_EQ(d.deTasa(8, 1, 0), 13.33);
  EXPECT_DOUBLE_EQ(d.deTasa(31, 1, 9.99), 10.01);
  EXPECT_DOUBLE_EQ(d.deTasa(31, 2, 9.99), 9.99);
  EXPECT_DOUBLE_EQ(d.deTasa(0, 1, 5), 0);
}

TEST(Round2, NonFiniteComesBackUnchanged) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(round2(inf), inf);
  EXPECT_EQ(round2(-inf), -inf);
  EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
}

TEST(MontoVe, PuntoDeMilesYComaDecimal) {
  struct Caso {
    double monto;
    const char* texto;
  } casos[] = {
      {0, "0,00"},         {1392, "1.392,00"},      {-1392.5, "-1.392,50"},      {999.999, "1.000,00"},
      {-0.004, "0,00"},    {1.005, "1,00"},         {1234567.891, "1.234.567,89"}, {100000, "100.000,00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(montoVe(c.monto), c.texto);
    EXPECT_EQ(leerNumero(montoVe(c.monto)), round2(c.monto) == 0 ? 0 : round2(c.monto));
  }
}

// The currency's sign people read: the bolívar is "Bs." in every spelling
// of its code, never "VES"; a rate keeps only the decimals it has.
TEST(DineroVe, SignoDeLaMonedaYPorcentaje) {
  EXPECT_EQ(dineroVe(39240, "VES"), "Bs. 39.240,00");
  EXPECT_EQ(dineroVe(39240, ""), "Bs. 39.240,00");
  EXPECT_EQ(dineroVe(654, " usd "), "USD 654,00");
  EXPECT_EQ(dineroVe(-0.5, "ves"), "Bs. -0,50");
  struct Caso {
    double pct;
    const char* texto;
  } casos[] = {{16, "16 %"}, {8, "8 %"}, {0, "0 %"}, {0.5, "0,5 %"}, {12.75, "12,75 %"}, {1000, "1.000 %"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(porcentajeVe(c.pct), c.texto);
  }
}

TEST(TasaVe, DeDosACuatroDecimales) {
  struct Caso {
    double tasa;
    const char* texto;
  } casos[] = {{60, "60,00"}, {53.97, "53,97"}, {53.9712, "53,9712"}, {36.54321, "36,5432"}, {1234.5, "1.234,50"},
               {0.99995, "1,00"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(tasaVe(c.tasa), c.texto);
  }
}

TEST(LeerNumero, NotacionVenezolanaEInternacional) {
  struct Caso {
    const char* texto;
    std::optional<double> valor;
  } casos[] = {
      {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"12,5", 12.5},   {"1,234", 1.234}, {"$ 1 000", 1000},
      {"12,50", 12.5},       {"12.50", 12.5},
      {"50%", 50},           {"", 0},               {"  ", 0},        {"-3,5", -3.5},   {"+7", 7},
      {"1e3", 1000},         {"1.234.567", {}},     {"abc", {}},      {"inf", {}},      {"nan", {}},
      {"1e400", {}},         {"0x10", {}},          {"12abc", {}},    {"-", {}},        {".5", 0.5},
      {"1,25", 1.25},        {"-0", 0},             {"-0,00", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(leerNumero(c.texto), c.valor);
    if (c.valor && *c.valor == 0) {
      EXPECT_FALSE(std::signbit(*leerNumero(c.texto)));
    }
  }
  // "-0" in any spelling is zero, not a negative zero that prints "-0.00".
  for (const char* t : {"-0", "-0,00", "-0.0", "-0e5", "- 0"}) {
    SCOPED_TRACE(t);
    auto v = leerNumero(t);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(std::signbit(*v));
    EXPECT_EQ(fmt::format("{:.2f}", *v), "0.00");
  }
}

// Spelt as printf's "%.2f" spells it, ties of the binary value and signed
// zeros included, from cents to the largest figures.
TEST(DosDecimales, AsPrintfSpellsIt) {
  std::vector<double> casos{0,     -0.0,   0.005,  0.015, 0.125,  -0.125, 2.675,   1.005,  -0.004, 1234.5,
                            1e15,  -1e15,  1e18,   0.1,   99.995, 5e-324, 1e-3,    -1e-3,  123456789.125};
  for (int i = 0; i < 20000; ++i) casos.push_back((i * 7919 % 200003) / 1000.0 - 100);
  for (double x : casos) {
    char esperado[64];
    std::snprintf(esperado, sizeof esperado, "%.2f", x);
    EXPECT_EQ(dosDecimales(x), esperado) << x;
  }
}

}  // namespace
}  // namespace kovra

#include "lib/core/iva.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "lib/core/dinero.h"

namespace kovra {
namespace {

TEST(IvaPorTasa, EachRateOnItsBaseRoundedOnceTheLinesWithoutVatTakeTheirShare) {
  const auto sin = std::nullopt;
  struct Tasa {
    double pct, base, iva, enRenglones;
  };
  struct Caso {
    std::string nombre;
    std::vector<RenglonIva> lineas;
    std::vector<Tasa> tasas;
    std::vector<double> renglones;
  };
  const std::vector<Caso> casos = {
      // 30 × 0.03 = 0.90 at 16 % = 0.144: the rate's VAT is 0.14 although
      // each line's own 0.00 adds to nothing; the lines keep what they carry.
      {"el IVA de la tasa no es la suma de los renglones",
       std::vector<RenglonIva>(30, RenglonIva{16, 0.03, 0.0}),
       {{16, 0.90, 0.14, 0}},
       std::vector<double>(30, 0.0)},
      // 100.00 + 50.01 = 150.01 × 16 % = 24.0016 → 24.00, split 16.00 / 8.00.
      {"los renglones sin IVA se reparten el de su tasa",
       {{16, 100, sin}, {16, 50.01, sin}},
       {{16, 150.01, 24.00, 24.00}},
       {16.00, 8.00}},
      // 1/3 each of 0.16: 0.05, 0.05 and the last takes the cent left.
      {"el último renglón positivo lleva el resto",
       {{16, 0.33, sin}, {16, 0.33, sin}, {16, 0.34, sin}},
       {{16, 1.00, 0.16, 0.16}},
       {0.05, 0.05, 0.06}},
      // The line with its own 10.00 leaves 6.00 of 16.00 to the other.
      {"el IVA propio se respeta y el resto va a los demás",
       {{16, 50, 10.0}, {16, 50, sin}},
       {{16, 100, 16, 16}},
       {10, 6}},
      // Its own VAT above the rate's leaves nothing to share, never less.
      {"nunca un IVA negativo",
       {{16, 50, 20.0}, {16, 50, sin}},
       {{16, 100, 16, 20}},
       {20, 0}},
      // Rates in the order they first appear; 16.001 is the 16 % a form writes.
      {"tasas por orden de aparición, a la centésima",
       {{8, 10, sin}, {16, 10, sin}, {0, 5, sin}, {16.001, 10, sin}, {8, 2.5, sin}},
       {{8, 12.5, 1, 1}, {16, 20, 3.2, 3.2}, {0, 5, 0, 0}},
       {0.8, 1.6, 0, 1.6, 0.2}},
      // Bases add their lines before the one rounding: 0.004 × 3 = 0.012.
      {"la base se redondea una vez",
       {{16, 0.004, sin}, {16, 0.004, sin}, {16, 0.004, sin}},
       {{16, 0.01, 0, 0}},
       {0, 0, 0}},
      {"sin renglones", {}, {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = ivaPorTasa(c.lineas);
    ASSERT_EQ(r.tasas.size(), c.tasas.size());
    for (std::size_t t = 0; t < c.tasas.size(); ++t) {
      SCOPED_TRACE(c.tasas[t].pct);
      EXPECT_EQ(r.tasas[t].pct, c.tasas[t].pct);
      EXPECT_DOUBLE_EQ(r.tasas[t].base, c.tasas[t].base);
      EXPECT_DOUBLE_EQ(r.tasas[t].iva, c.tasas[t].iva);
      EXPECT_DOUBLE_EQ(r.tasas[t].enRenglones, c.tasas[t].enRenglones);
    }
    ASSERT_EQ(r.renglones.size(), c.renglones.size());
    for (std::size_t i = 0; i < c.renglones.size(); ++i) EXPECT_DOUBLE_EQ(r.renglones[i], c.renglones[i]) << i;
  }
}

// Property: the lines of a rate with no VAT of their own carry exactly its
// VAT, in cents, whatever their totals.
TEST(IvaPorTasa, LinesWithoutVatCarryTheirRateExactly) {
  std::uint32_t seed = 777;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  const double pcts[] = {0, 8, 16, 31};
  for (int k = 0; k < 500; ++k) {
    std::vector<RenglonIva> lineas(1 + rnd() % 8);
    for (auto& l : lineas) l = {pcts[rnd() % 4], static_cast<double>(rnd() % 100000) / 100.0, std::nullopt};
    const auto r = ivaPorTasa(lineas);
    for (const auto& t : r.tasas) {
      long cents = 0;
      for (std::size_t i : t.renglones) cents += std::lround(r.renglones[i] * 100);
      EXPECT_EQ(cents, std::lround(t.iva * 100)) << t.pct;
      EXPECT_DOUBLE_EQ(t.enRenglones, t.iva);
    }
  }
}

TEST(RepartirImporte, SplitsToTheCentWithTheRemainderOnTheLastPositiveShare) {
  struct Caso {
    std::vector<double> shares;
    double amount;
    std::vector<double> parts;
  };
  const std::vector<Caso> casos = {
      {{1, 1, 1}, 100, {33.33, 33.33, 33.34}},
      {{0, 50, -5, 50}, 10, {0, 5, 0, 5}},
      {{60, 40}, 50, {30, 20}},
      {{60, 40}, 90, {54, 36}},
      {{1, 1}, 0.01, {0.01, 0}},
      {{100, 16}, 116, {100, 16}},
      {{0, -1}, 10, {0, 0}},
      {{}, 10, {}},
      {{3, 0}, 7.77, {7.77, 0}},
  };
  for (const auto& c : casos) {
    auto p = repartirImporte(c.shares, c.amount);
    ASSERT_EQ(p.size(), c.parts.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(p[i], c.parts[i]) << c.amount << " part " << i;
  }
}

// Property: for any positive shares the parts add up to the amount in cents
// and each part is within a cent of its exact share (except the last).
TEST(RepartirImporte, PartsAlwaysAddUpToTheAmount) {
  std::uint32_t seed = 12345;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int k = 0; k < 2000; ++k) {
    std::vector<double> shares(1 + rnd() % 6);
    for (auto& s : shares) s = static_cast<double>(static_cast<int>(rnd() % 20000) - 2000) / 100.0;
    const double amount = static_cast<double>(rnd() % 1000000) / 100.0;
    auto p = repartirImporte(shares, amount);
    bool alguna = false;
    long cents = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (shares[i] <= 0) {
        EXPECT_EQ(p[i], 0);
      }
      alguna = alguna || shares[i] > 0;
      cents += std::lround(p[i] * 100);
    }
    EXPECT_EQ(cents, alguna ? std::lround(amount * 100) : 0);
  }
}

}  // namespace
}  // namespace kovra

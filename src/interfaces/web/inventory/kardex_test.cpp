#include "interfaces/web/inventory/kardex.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

kardexRaw mov(const char* fecha, const char* tipo, double qty, double cost = 0) {
  return {fecha, tipo, "DOC", qty, cost, "WH-MAIN"};
}
kardexRaw valorado(kardexRaw m) {
  m.Valorado = true;
  return m;
}

// Worked books: each case lists the movements as read and, for the last
// row, the balance quantity, average cost and value.
TEST(Kardex, WorkedBooksOfTheWeightedMovingAverage) {
  struct Caso {
    const char* nombre;
    std::vector<kardexRaw> raws;
    std::size_t filas;
    double qty, avg, total;
  } casos[] = {
      // The purchase of the same date comes first: the sale leaves at 10.00.
      {"venta antes que compra el mismo día",
       {mov("2026-03-01", "sale", 1), mov("2026-03-01", "purchase", 3, 10)}, 2, 2, 10, 20},
      // 10 × 1 + 10 × 2 = 30 for 20; the adjustment enters at 1.50 whatever its own cost.
      {"ajuste al costo promedio",
       {mov("2026-03-01", "purchase", 10, 1), mov("2026-03-02", "purchase", 10, 2),
        mov("2026-03-03", "adjustment_add", 5, 99)},
       3, 25, 1.5, 37.5},
      // Nothing on hand: the exit leaves at 0, the quantity goes negative, the value stays.
      {"salida sin existencias", {mov("2026-03-01", "consumo", 2)}, 1, -2, 0, 0},
      // 2.5 × 1.005 = 2.5125 → 2.51 (rounded to cents, half away from zero).
      {"total de compra redondeado", {mov("2026-03-01", "purchase", 2.5, 1.005)}, 1, 2.5, 2.51 / 2.5, 2.51},
      // A type outside the book is left out.
      {"tipo fuera del libro", {mov("2026-03-01", "purchase", 1, 4), mov("2026-03-02", "sale_return", 7, 1)}, 1, 1, 4,
       4},
      // A customer return stored at cost 0 enters at the running average and
      // leaves it as it was: 4 at 6.
      {"devolución a costo cero",
       {mov("2026-03-01", "purchase", 2, 6), mov("2026-03-02", "return_customer", 2, 0)}, 2, 4, 6, 24},
      // One stored with its cost enters at it: (2 × 6 + 2 × 3) / 4 = 4.5.
      {"devolución con costo propio",
       {mov("2026-03-01", "purchase", 2, 6), mov("2026-03-02", "return_customer", 2, 3)}, 2, 4, 4.5, 18},
      // 3 at 10 / 3 each: the exit of 1 is 3.33 to the cent, as its voucher;
      // what stays is 6.67 for 2 (unrounded it would be 6.666…).
      {"salida redondeada al céntimo",
       {mov("2026-03-01", "purchase", 3, 10.0 / 3), mov("2026-03-02", "sale", 1)}, 2, 2, 6.67 / 2, 6.67},
      // 1,498.30 for 20 is 74.915 a unit: the exit of 1 takes 74.92, the
      // half cent up, not the 74.91 of the binary quotient.
      {"media de céntimo al promedio",
       {mov("2026-03-01", "purchase", 20, 74.915), mov("2026-03-02", "sale", 1)}, 2, 19, 1423.38 / 19, 1423.38},
      // A sale valued by its document (posted at 5.00 when 2 at 5 were on
      // hand) keeps its 5.00 though a purchase of the same day, entered
      // later, goes before it: 2 × 5 + 2 × 8 − 5 = 21 for 3.
      {"venta valorada por su documento",
       {mov("2026-03-01", "purchase", 2, 5), valorado(mov("2026-03-02", "sale", 1, 5)),
        mov("2026-03-02", "purchase", 2, 8)},
       3, 3, 7, 21},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto rows = construirKardex(c.raws);
    ASSERT_EQ(rows.size(), c.filas);
    EXPECT_NEAR(rows.back().QtyBalance, c.qty, 1e-9);
    EXPECT_NEAR(rows.back().AvgCost, c.avg, 1e-9);
    EXPECT_NEAR(rows.back().TotalBalance, c.total, 1e-9);
  }
  auto rows = construirKardex({mov("2026-03-01", "sale", 1), mov("2026-03-01", "purchase", 3, 10)});
  EXPECT_EQ(rows[0].Concept, "Compra");
  EXPECT_EQ(rows[0].DocType, "FACTURA_COMPRA");
  EXPECT_EQ(rows[1].Concept, "Venta");
  EXPECT_DOUBLE_EQ(rows[1].CostOut, 10);
}

// A period book opens with the balance carried to its first day: the exit of
// the period leaves at the average of what was bought before it, not at 0.
TEST(Kardex, APeriodOpensWithTheBalanceCarriedToItsFirstDay) {
  const auto libro = construirKardex({mov("2026-02-10", "purchase", 10, 1), mov("2026-02-20", "purchase", 10, 2),
                                      mov("2026-03-05", "sale", 4), mov("2026-03-06", "purchase", 2, 5)});
  struct Caso {
    const char* desde;
    std::vector<const char*> conceptos;
    double qty, total;
  } casos[] = {
      {"", {"Compra", "Compra", "Venta", "Compra"}, 18, 24 + 10},
      {"2026-02-01", {"Compra", "Compra", "Venta", "Compra"}, 18, 34},
      {"2026-03-01", {"Saldo anterior", "Venta", "Compra"}, 18, 34},
      {"2026-03-06", {"Saldo anterior", "Compra"}, 18, 34},
      {"2026-04-01", {"Saldo anterior"}, 18, 34},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.desde);
    const auto rows = kardexDesde(libro, c.desde);
    ASSERT_EQ(rows.size(), c.conceptos.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Concept, c.conceptos[i]);
    EXPECT_NEAR(rows.back().QtyBalance, c.qty, 1e-9);
    EXPECT_NEAR(rows.back().TotalBalance, c.total, 1e-9);
    if (rows.front().Concept == std::string("Saldo anterior")) {
      EXPECT_EQ(rows.front().Date, c.desde);
      EXPECT_EQ(rows.front().QtyIn + rows.front().QtyOut + rows.front().TotalIn + rows.front().TotalOut, 0);
    }
  }
  const auto marzo = kardexDesde(libro, "2026-03-01");
  EXPECT_NEAR(marzo[0].QtyBalance, 20, 1e-9);
  EXPECT_NEAR(marzo[0].AvgCost, 1.5, 1e-9);
  EXPECT_NEAR(marzo[1].CostOut, 1.5, 1e-9) << "the sale leaves at the carried average";
}

// Property over random sequences: every row's balance is the running sum of
// what entered minus what left; an exit leaves at the value per unit on hand
// just before it (0 with nothing on hand); purchases keep their own cost.
TEST(Kardex, RandomBooksAgreeWithARecomputationOfTheirRunningFigures) {
  const char* tipos[] = {"purchase", "return_customer", "adjustment_add", "transfer_in", "sale", "delivery",
                         "consumo", "transfer_out", "return_supplier", "adjustment_remove", "otro"};
  std::mt19937 rng(177);
  for (int libro = 0; libro < 200; ++libro) {
    SCOPED_TRACE(libro);
    std::vector<kardexRaw> raws;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      char fecha[16];
      std::snprintf(fecha, sizeof fecha, "2026-03-%02d", 1 + static_cast<int>(rng() % 5));
      raws.push_back(mov(fecha, tipos[rng() % std::size(tipos)], static_cast<double>(rng() % 1000) / 10.0,
                         static_cast<double>(rng() % 10000) / 100.0));
    }
    auto rows = construirKardex(raws);
    double q = 0, v = 0;
    std::string fechaAnterior;
    bool salidaVista = false;
    for (const auto& m : rows) {
      // Dates ascend; on one date no entry follows an exit.
      if (m.Date != fechaAnterior) salidaVista = false;
      EXPECT_GE(m.Date, fechaAnterior);
      if (m.QtyIn > 0) {
        EXPECT_FALSE(salidaVista);
      }
      if (!(m.QtyIn > 0)) salidaVista = true;
      fechaAnterior = m.Date;
      if (m.Concept == "Compra" || (m.Concept == "Devolución venta" && !m.valorarAlCPP)) {
        EXPECT_DOUBLE_EQ(m.TotalIn, std::round(m.QtyIn * m.CostIn * 100) / 100);
      } else if (m.QtyIn > 0) {
        EXPECT_NEAR(m.CostIn, q > 0 ? v / q : 0, 1e-9);
      }
      if (m.QtyOut > 0) {
        EXPECT_NEAR(m.CostOut, q > 0 ? v / q : 0, 1e-9);
      }
      q += m.QtyIn - m.QtyOut;
      v += m.TotalIn - m.TotalOut;
      EXPECT_NEAR(m.QtyBalance, q, 1e-6);
      EXPECT_NEAR(m.TotalBalance, v, 1e-6);
      EXPECT_NEAR(m.AvgCost, q > 0 ? v / q : 0, 1e-6);
    }
    std::size_t enLibro = 0;
    for (const auto& r : raws) enLibro += std::string(r.Tipo) != "otro";
    EXPECT_EQ(rows.size(), enLibro);
  }
}

// The book valued as it is read gives the very rows of the book valued
// whole, for any period start: movements in the query's date order, some
// days with entries after exits, days before, inside and after the period.
TEST(Kardex, TheBookValuedAsItIsReadGivesTheSameRows) {
  const char* tipos[] = {"purchase", "return_customer", "adjustment_add", "sale", "delivery", "adjustment_remove",
                         "otro"};
  const char* desdes[] = {"", "2026-03-01", "2026-03-03", "2026-03-09"};
  std::mt19937 rng(4177);
  for (int libro = 0; libro < 300; ++libro) {
    SCOPED_TRACE(libro);
    std::vector<kardexRaw> raws;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      char fecha[24];
      // Some dates carry a time, as stored movements may.
      if (rng() % 4 == 0)
        std::snprintf(fecha, sizeof fecha, "2026-03-%02d 10:00:00", 1 + static_cast<int>(rng() % 7));
      else
        std::snprintf(fecha, sizeof fecha, "2026-03-%02d", 1 + static_cast<int>(rng() % 7));
      raws.push_back(mov(fecha, tipos[rng() % std::size(tipos)], static_cast<double>(1 + rng() % 1000) / 10.0,
                         static_cast<double>(rng() % 10000) / 100.0));
    }
    std::stable_sort(raws.begin(), raws.end(), [](const kardexRaw& a, const kardexRaw& b) { return a.Date < b.Date; });
    for (const char* desde : desdes) {
      SCOPED_TRACE(desde);
      const auto entero = kardexDesde(construirKardex(raws), desde);
      std::vector<kardexMovement> leido;
      KardexContinuo k(desde, [&](const kardexMovement& m) { leido.push_back(m); });
      for (const auto& r : raws) k.anadir(r);
      k.terminar();
      ASSERT_EQ(leido.size(), entero.size());
      for (std::size_t i = 0; i < leido.size(); ++i) {
        EXPECT_EQ(leido[i].Date, entero[i].Date) << i;
        EXPECT_EQ(leido[i].DocType, entero[i].DocType) << i;
        EXPECT_EQ(leido[i].QtyIn, entero[i].QtyIn) << i;
        EXPECT_EQ(leido[i].QtyOut, entero[i].QtyOut) << i;
        // Bit for bit: the same operations in the same order.
        EXPECT_EQ(leido[i].TotalIn, entero[i].TotalIn) << i;
        EXPECT_EQ(leido[i].TotalOut, entero[i].TotalOut) << i;
        EXPECT_EQ(leido[i].QtyBalance, entero[i].QtyBalance) << i;
        EXPECT_EQ(leido[i].TotalBalance, entero[i].TotalBalance) << i;
        EXPECT_EQ(leido[i].AvgCost, entero[i].AvgCost) << i;
      }
    }
  }
}

// A long book's rows are written straight into the reply: each must be the
// very text the row's object encodes to, whatever its strings and figures.
TEST(Kardex, ARowWrittenDirectlyIsTheTextOfItsObject) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Caso {
    const char* doc;
    double cifra;
  } casos[] = {
      {"INV-1", 0},          {"<b>&\"x\"</b>", 0.1 + 0.2}, {"Devolución ñ", 1.0 / 3},  {"tab\there\n", -2.5},
      {"\x01\x1f", 1e-7},    {"mal \xff byte", 1e21},   {"sep \u2028", 123456789.125}, {"", -0.0},
      {"x", 5e-324},         {"nan", nan},              {"inf", inf},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.doc);
    kardexMovement m;
    m.Date = "2026-03-01 10:00:00";
    m.Concept = "Devolución venta";
    m.DocType = "DEVOLUCION_VENTA";
    m.DocNumber = c.doc;
    m.Almacen = c.doc;
    m.QtyIn = c.cifra;
    m.CostIn = 2;
    m.TotalIn = c.cifra * 3;
    m.QtyOut = 0;
    m.CostOut = c.cifra;
    m.TotalOut = 7.77;
    m.QtyBalance = -c.cifra;
    m.AvgCost = c.cifra / 7;
    m.TotalBalance = 1e-9;
    std::string texto = "[";
    anadirFilaJSON(texto, m);
    EXPECT_EQ(texto, "[" + kardexFilaComoObjeto(m));
  }
}

}  // namespace
}  // namespace kovra::web

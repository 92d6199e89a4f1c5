#include "lib/core/fecha.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(FechaCalendario, AcceptsRealDatesFrom1900AndNothingElse) {
  struct Caso {
    const char* texto;
    bool valida;
  } casos[] = {
      {"2026-03-05", true},  {"1900-01-01", true},  {"2024-02-29", true},   {"2000-02-29", true},
      {"9999-12-31", true},  {"0000-01-01", false}, {"0000-00-00", false},  {"1899-12-31", false},
      {"2026-02-29", false}, {"1900-02-29", false}, {"2026-04-31", false},  {"2026-13-01", false},
      {"2026-00-10", false}, {"2026-01-00", false}, {"2026-1-05", false},   {"2026-01-05 ", false},
      {" 2026-01-05", false}, {"2026/01/05", false}, {"2026-01-0a", false}, {"+026-01-05", false},
      {"", false},           {"2026-01-05T10:00", false},
  };
  for (const auto& c : casos) EXPECT_EQ(esFechaCalendario(c.texto), c.valida) << c.texto;
  const auto d = leerFechaCalendario("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(static_cast<int>(d->year()), 2024);
  EXPECT_EQ(static_cast<unsigned>(d->month()), 2u);
  EXPECT_EQ(static_cast<unsigned>(d->day()), 29u);
}

TEST(FechaCalendario, DiasDelMesFollowsTheGregorianLeapRule) {
  struct Caso {
    int anio, mes, dias;
  } casos[] = {
      {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28}, {0, 2, 29},
      {-1, 2, 28},   {-4, 2, 29},   {2026, 1, 31}, {2026, 4, 30}, {2026, 12, 31},
  };
  for (const auto& c : casos) EXPECT_EQ(diasDelMes(c.anio, c.mes), c.dias) << c.anio << "-" << c.mes;
}


// What people read: the day first, the time only when there is one, and a
// text of another shape left whole rather than cut.
TEST(FechaVe, ShowsTheDayFirstAndLeavesOtherTextsWhole) {
  struct Caso {
    const char* entrada;
    const char* sale;
  } casos[] = {
      {"2026-12-29", "29/12/2026"},           {"2026-12-29T00:00:00Z", "29/12/2026"},
      {"2026-12-29 10:05:33", "29/12/2026 10:05"}, {"2026-12-29T10:05:33Z", "29/12/2026 10:05"},
      {"", ""},                               {"sin fecha", "sin fecha"},
      {"2026-13-01", "2026-13-01"},           {"2026-12-29x", "2026-12-29x"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(fechaVe(c.entrada), c.sale);
  }
}

TEST(RifVe, DashesTheLetterAndTheCheckDigitOnly) {
  struct Caso {
    const char* entrada;
    const char* sale;
  } casos[] = {
      {"J123456784", "J-12345678-4"}, {"j123456784", "J-12345678-4"}, {"V12345678", "V-12345678"},
      {"J-12345678-4", "J-12345678-4"}, {"", ""}, {"X123456784", "X123456784"}, {"J12A456784", "J12A456784"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(rifVe(c.entrada), c.sale);
  }
}

}  // namespace
}  // namespace kovra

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

}  // namespace
}  // namespace kovra

#include "lib/core/celda_csv.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(CeldaCSV, UnaFormulaSaleComoTextoYVuelveIgual) {
  struct Caso {
    const char* celda;
    const char* escrita;
  } casos[] = {
      {"=HYPERLINK(\"http://x.test\",\"Pagar\")", "'=HYPERLINK(\"http://x.test\",\"Pagar\")"},
      {"+58 212 555", "'+58 212 555"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rx", "'\rx"},
      {"'=ya escrita", "''=ya escrita"},
      // Numbers stay numbers; other text stays as it is.
      {"-5", "-5"},
      {"+3.5", "+3.5"},
      {"-1.234,50", "-1.234,50"},
      {"Bodega La 5", "Bodega La 5"},
      {"'apóstrofo", "'apóstrofo"},
      {"", ""},
      {"-", "'-"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.celda);
    EXPECT_EQ(neutralizarCeldaCSV(c.celda), c.escrita);
    EXPECT_EQ(leerCeldaNeutralizada(neutralizarCeldaCSV(c.celda)), c.celda);
  }
}

}  // namespace
}  // namespace kovra

#include "interfaces/web/inventory/ajustes.h"

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

TEST(CantidadTexto, FewestDigitsThatReadBackAndNeverAnExponent) {
  struct Caso {
    double q;
    const char* texto;
  } casos[] = {{2, "2"}, {2.5, "2.5"}, {0.1, "0.1"}, {1000, "1000"}, {0.0001, "0.0001"}, {1e20, "100000000000000000000"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(cantidadTexto(c.q), c.texto);
  }
}

// Two adjustments that differ in any part must never share a key, however
// their texts are split by separators the user can type.
TEST(ClaveAjuste, DifferentAdjustmentsNeverShareAKeyAndTheReasonDoesNotCount) {
  const std::vector<ajusteRenglon> uno = {{"P1", "add", 2, "", "", "hallado"}};
  const std::string base = claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "", "", uno);
  EXPECT_TRUE(base.starts_with("ajuste:"));
  EXPECT_EQ(base.size(), 7u + 64u);
  std::vector<ajusteRenglon> otraRazon = uno;
  otraRazon[0].Reason = "otra";
  EXPECT_EQ(claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "", "", otraRazon), base);

  struct Caso {
    const char* nombre;
    std::string clave;
  } distintos[] = {
      {"otro usuario", claveIdempotenciaAjuste("4", "2026-03-01", "WH-MAIN", "", "", uno)},
      {"referencia con barra", claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN|", "", "", uno)},
      {"barra movida", claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "|", "", uno)},
      {"otra cantidad", claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "", "",
                                                {{"P1", "add", 2.5, "", "", ""}})},
      {"tilde en el código", claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "", "",
                                                     {{"P1~add", "", 2, "", "", ""}})},
      {"un renglón más", claveIdempotenciaAjuste("3", "2026-03-01", "WH-MAIN", "", "",
                                                 {{"P1", "add", 2, "", "", ""}, {"P1", "add", 2, "", "", ""}})},
  };
  for (const auto& c : distintos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_NE(c.clave, base);
  }
  // A plain "|"-joined key text "3|2026-03-01|WH-MAIN|x|" + "|1" could be read two
  // ways; here a reference "x|" and a note "" differ from a reference "x"
  // and a note "|".
  EXPECT_NE(claveIdempotenciaAjuste("3", "d", "w", "x|", "", uno), claveIdempotenciaAjuste("3", "d", "w", "x", "|", uno));
}

}  // namespace
}  // namespace kovra::web

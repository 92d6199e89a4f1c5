#include "lib/core/campo.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

// Each kind of text a door may be sent, for a one-line field and a field of
// several lines, with the reason of each refusal.
TEST(Campo, TextoDeUnaLineaYDeVarias) {
  struct Caso {
    const char* nombre;
    std::string valor;
    const char* unaLinea;  // the refusal of a one-line field, "" when it passes
    const char* varias;    // the same for a field of several lines
  } casos[] = {
      {"texto", "Ávila, C.A", "", ""},
      {"vacío", "", "", ""},
      {"NUL", std::string("a\0b", 3), "El campo «nombre» tiene un carácter de control (U+0000) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+0000) que no se admite"},
      {"ESC", "a\x1b[31m", "El campo «nombre» tiene un carácter de control (U+001B) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+001B) que no se admite"},
      {"salto de línea", "a\r\nb", "El campo «nombre» tiene un carácter de control (U+000D) que no se admite", ""},
      {"tabulador", "a\tb", "El campo «nombre» tiene un carácter de control (U+0009) que no se admite", ""},
      {"DEL", "a\x7f", "El campo «nombre» tiene un carácter de control (U+007F) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+007F) que no se admite"},
      {"C1", "a\xc2\x85", "El campo «nombre» tiene un carácter de control (U+0085) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+0085) que no se admite"},
      {"invierte el orden", "abc\xe2\x80\xaetxt.exe",
       "El campo «nombre» tiene un carácter de control (U+202E) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+202E) que no se admite"},
      {"aísla", "\xe2\x81\xa6x", "El campo «nombre» tiene un carácter de control (U+2066) que no se admite",
       "El campo «nombre» tiene un carácter de control (U+2066) que no se admite"},
      // Invisible format marks (Unicode category Cf) make two equal-looking
      // names differ: never in one line; a text of several lines keeps them
      // (a pasted paragraph may hold a soft hyphen or an emoji's joiner).
      {"marca de orden de bytes", "\xef\xbb\xbf" "Caja",
       "El campo «nombre» tiene un carácter de control (U+FEFF) que no se admite", ""},
      {"espacio de ancho cero", "Ca\xe2\x80\x8bja", "El campo «nombre» tiene un carácter de control (U+200B) que no se admite",
       ""},
      {"guion suave", "Ca\xc2\xadja", "El campo «nombre» tiene un carácter de control (U+00AD) que no se admite", ""},
      {"etiqueta invisible", "Caja\xf3\xa0\x80\x81",
       "El campo «nombre» tiene un carácter de control (U+E0001) que no se admite", ""},
      // Visible marks and letters of other scripts are text.
      {"eñe, euro y árabe", "ñ€\xd8\xb9", "", ""},
      {"no UTF-8", "a\xff", "El campo «nombre» no es texto UTF-8 válido", "El campo «nombre» no es texto UTF-8 válido"},
      {"en el límite", std::string(10, 'n'), "", ""},
      {"acentos en el límite", "ññññññññññ", "", ""},
      {"uno de más", std::string(11, 'n'), "El campo «nombre» admite como máximo 10 caracteres",
       "El campo «nombre» admite como máximo 10 caracteres"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    for (const bool multilinea : {false, true}) {
      auto st = revisarTexto("nombre", c.valor, 10, multilinea);
      const std::string esperado = multilinea ? c.varias : c.unaLinea;
      EXPECT_EQ(st ? std::string() : st.error().message(), esperado) << multilinea;
      if (!st) {
        EXPECT_EQ(st.error().status(), 400);
      }
    }
  }
}

TEST(Campo, NumeroDentroDeSuRango) {
  struct Caso {
    double valor;
    const char* error;
  } casos[] = {
      {0, ""},
      {12.5, ""},
      {1e12, ""},
      {-1, "El campo «costo» debe estar entre 0 y 1000000000000 (llegó -1)"},
      {-0.01, "El campo «costo» debe estar entre 0 y 1000000000000 (llegó -0.01)"},
      {1e300, "El campo «costo» debe estar entre 0 y 1000000000000 (llegó 1e+300)"},
      {std::nan(""), "El campo «costo» debe estar entre 0 y 1000000000000 (llegó un número no finito)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    auto st = revisarNumero("costo", c.valor, 0, 1e12);
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kovra

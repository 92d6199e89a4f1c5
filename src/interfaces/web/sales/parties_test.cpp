#include "interfaces/web/sales/sales.h"

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

TEST(MontoDeFormulario, ReadsWholeNumbersOnly) {
  struct Caso {
    std::string texto;
    std::optional<double> monto;
  } casos[] = {
      {"1,250.50", 1250.5},  {" 10 ", 10},        {"-100", -100},      {"+7.25", 7.25},     {"0", 0},
      {"1e3", 1000},         {"", std::nullopt},  {"  ", std::nullopt}, {"abc", std::nullopt},
      {"12abc", std::nullopt}, {"12.5.1", std::nullopt}, {"1e400", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"9999999999999999", std::nullopt}, {"999999999999999.99", 999999999999999.99},
      {"--1", std::nullopt}, {"1 000", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(montoDeFormulario(c.texto), c.monto);
  }
}

TEST(TextoDeFormulario, CountsCharactersAndRefusesBrokenUTF8) {
  struct Caso {
    std::string nombre, valor;
    std::size_t max;
    std::string error;  // empty: accepted
  } casos[] = {
      {"ascii al límite", "abcde", 5, ""},
      {"acentos cuentan como uno", "ñandú", 5, ""},
      {"emoji de cuatro bytes", "\xF0\x9F\x98\x80", 1, ""},
      {"uno de más", "abcdef", 5, "El campo «x» admite como máximo 5 caracteres"},
      {"byte suelto", "Jos\xE9", 50, "El campo «x» no es texto UTF-8 válido"},
      {"secuencia cortada", "a\xC3", 50, "El campo «x» no es texto UTF-8 válido"},
      {"forma larga de '/'", "\xC0\xAF", 50, "El campo «x» no es texto UTF-8 válido"},
      {"sustituto", "\xED\xA0\x80", 50, "El campo «x» no es texto UTF-8 válido"},
      {"más allá de U+10FFFF", "\xF4\x90\x80\x80", 50, "El campo «x» no es texto UTF-8 válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto st = textoDeFormulario("x", c.valor, c.max);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(st.error().status(), 400);
    }
  }
}

}  // namespace
}  // namespace kovra::web

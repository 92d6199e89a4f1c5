#include "lib/core/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace kovra {
namespace {

TEST(Text, TrimDropsOnlyTheListedBlanksAtBothEnds) {
  struct Row {
    const char* name;
    std::string_view in, blancos, want;
  } rows[] = {
      {"all blanks", " \t\r\n\v\fa b\f\v\n\r\t ", kBlancos, "a b"},
      {"only blanks", " \t\n ", kBlancos, ""},
      {"empty", "", kBlancos, ""},
      {"inner kept", "  uno  dos ", kBlancos, "uno  dos"},
      {"line set keeps vt/ff", "\v x \f", kBlancosLinea, "\v x \f"},
      {"non-ascii kept", "\xc2\xa0" "á ", kBlancos, "\xc2\xa0" "á"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(trimView(r.in, r.blancos), r.want);
    EXPECT_EQ(trim(r.in, r.blancos), r.want);
  }
}

TEST(Text, EnteroExactoTakesTheWholeTextOrNothing) {
  const std::pair<const char*, std::optional<std::int64_t>> casos[] = {
      {"42", 42}, {"-7", -7}, {"0", 0}, {"9223372036854775807", INT64_MAX},
      {"", std::nullopt}, {" 42", std::nullopt}, {"42 ", std::nullopt}, {"+42", std::nullopt},
      {"4.2", std::nullopt}, {"12abc", std::nullopt}, {"9223372036854775808", std::nullopt}, {"-", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(enteroExacto(texto), esperado) << texto;
}

// strtoll is the oracle: every case must give its value, its end and its
// overflow flag, so a call site moved to enteroInicial keeps what it accepted.
TEST(Text, EnteroInicialReadsWhatStrtollReads) {
  struct Caso {
    const char* texto;
    int base;
  } casos[] = {
      {"", 10},          {"   ", 10},       {"42", 10},         {"  -42abc", 10},   {"+7", 10},
      {"-", 10},         {"+", 10},         {" +-5", 10},       {"\t\n\v\f\r 12", 10},
      {"12 34", 10},     {"1e5", 10},       {"4.2", 10},        {"007", 10},        {"-0", 10},
      {"9223372036854775807", 10},          {"9223372036854775808", 10},
      {"-9223372036854775808", 10},         {"-9223372036854775809", 10},
      {"99999999999999999999999x", 10},     {"-99999999999999999999999", 10},
      {"\xc2\xa0" "5", 10},                {"0x1f", 10},       {"0x1f", 0},        {"0X1A", 16},
      {"0x1f", 16},      {"ff", 16},        {"0x", 0},          {"0xg", 0},         {"0x", 16},
      {"010", 0},        {"08", 0},         {"-0x10", 0},       {" 12", 0},         {"0", 0},
      {"0x8000000000000000", 0},            {"-0x8000000000000000", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << '"' << c.texto << "\" base " << c.base);
    char* fin = nullptr;
    errno = 0;
    const long long esperado = std::strtoll(c.texto, &fin, c.base);
    const bool desborde = errno == ERANGE;
    const EnteroInicial r = enteroInicial(c.texto, c.base);
    EXPECT_EQ(r.valor, esperado);
    EXPECT_EQ(r.fin, static_cast<std::size_t>(fin - c.texto));
    EXPECT_EQ(r.desborde, desborde);
    EXPECT_EQ(r.todo(c.texto), *fin == '\0' && !desborde);
  }
}

TEST(Text, NaturalOCeroReadsPlainIdsOnly) {
  const std::pair<const char*, std::int64_t> casos[] = {
      {"42", 42}, {" 42\t", 42}, {"007", 7}, {"999999999999999999", 999999999999999999},
      {"", 0}, {"   ", 0}, {"-7", 0}, {"+7", 0}, {"4.2", 0}, {"12abc", 0}, {"1000000000000000000", 0},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(naturalOCero(texto), esperado) << texto;
}

TEST(Text, PrimeraMayusculaRaisesOnlyTheFirstLetter) {
  struct Row {
    const char* name;
    std::string_view in, want;
  } rows[] = {
      {"ascii", "el precio «x» no es un número", "El precio «x» no es un número"},
      {"accented", "índice fuera de rango", "Índice fuera de rango"},
      {"eñe", "ñandú", "Ñandú"},
      {"already capital", "Avisos por:", "Avisos por:"},
      {"a sign first is kept", "✗ error", "✗ error"},
      {"a digit first is kept", "3 filas", "3 filas"},
      {"the division sign is no letter", "\xC3\xB7", "\xC3\xB7"},
      {"empty", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(primeraMayuscula(r.in), r.want);
  }
}

TEST(Text, LowerAsciiAndHex) {
  EXPECT_EQ(lowerAscii("Text/HTML; Charset=ÁÉ"), "text/html; charset=ÁÉ");
  EXPECT_EQ(upperAscii("insert into ñandú"), "INSERT INTO ñANDú");
  EXPECT_EQ(hexLower(std::string_view("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hexLower(""), "");
}

TEST(Text, IgualSinCasoAsciiFoldsOnlyAToZ) {
  struct Caso {
    const char* a;
    const char* b;
    bool igual;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"HeadCode", "headcode", true},
                                                   {"VNo", "vno", true},
                                                   {"", "", true},
                                                   {"id", "ids", false},
                                                   {"a_b", "A_B", true},
                                                   {"[", "{", false},  // 0x5B and 0x7B differ by the case bit
                                                   {"@", "`", false},
                                                   {"ÑANDÚ", "ñandú", false},
                                                   {"x1", "X2", false}})
    EXPECT_EQ(igualSinCasoAscii(c.a, c.b), c.igual) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kovra

#include "lib/core/text.h"

#include <gtest/gtest.h>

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

TEST(Text, NaturalOCeroReadsPlainIdsOnly) {
  const std::pair<const char*, std::int64_t> casos[] = {
      {"42", 42}, {" 42\t", 42}, {"007", 7}, {"999999999999999999", 999999999999999999},
      {"", 0}, {"   ", 0}, {"-7", 0}, {"+7", 0}, {"4.2", 0}, {"12abc", 0}, {"1000000000000000000", 0},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(naturalOCero(texto), esperado) << texto;
}

TEST(Text, LowerAsciiAndHex) {
  EXPECT_EQ(lowerAscii("Text/HTML; Charset=ÁÉ"), "text/html; charset=ÁÉ");
  EXPECT_EQ(upperAscii("insert into ñandú"), "INSERT INTO ñANDú");
  EXPECT_EQ(hexLower(std::string_view("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hexLower(""), "");
}

}  // namespace
}  // namespace kovra

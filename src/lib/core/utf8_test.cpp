#include "lib/core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kovra {
namespace {

TEST(Utf8, ReadsTheShortestFormOfEveryCodePointAndNothingElse) {
  struct Caso {
    const char* nombre;
    std::string_view bytes;
    std::optional<char32_t> cp;  // nullopt: malformed
    std::size_t largo;
  } casos[] = {
      {"ascii", "A", U'A', 1},
      {"nul", std::string_view("\0", 1), U'\0', 1},
      {"first two-byte", "\xC2\x80", 0x80, 2},
      {"last two-byte", "\xDF\xBF", 0x7FF, 2},
      {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
      {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"after the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"noncharacter U+FFFF is text", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first character", "\xC3\xB1" "a", 0xF1, 2},
      {"stray continuation", "\x80", std::nullopt, 0},
      {"overlong C0", "\xC0\x80", std::nullopt, 0},
      {"overlong C1", "\xC1\xBF", std::nullopt, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", std::nullopt, 0},
      {"surrogate", "\xED\xA0\x80", std::nullopt, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", std::nullopt, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"lead F5", "\xF5\x80\x80\x80", std::nullopt, 0},
      {"lead F8", "\xF8\x88\x80\x80\x80", std::nullopt, 0},
      {"lead FF", "\xFF", std::nullopt, 0},
      {"cut two-byte", "\xC3", std::nullopt, 0},
      {"cut three-byte", "\xE2\x82", std::nullopt, 0},
      {"continuation missing", "\xC3(", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = caracterUtf8(c.bytes);
    ASSERT_EQ(r.has_value(), c.cp.has_value());
    if (r) {
      EXPECT_EQ(static_cast<std::uint32_t>(r->cp), static_cast<std::uint32_t>(*c.cp));
      EXPECT_EQ(r->largo, c.largo);
    }
  }
}

TEST(Utf8, WritingAndReadingEveryCodePointAgree) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    std::string s;
    agregarUtf8(s, cp);
    const auto r = caracterUtf8(s);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const auto hex = static_cast<std::uint32_t>(cp);
    ASSERT_EQ(s.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << std::hex << hex;
    ASSERT_EQ(r.has_value(), !surrogate) << std::hex << hex;
    if (r) {
      ASSERT_EQ(static_cast<std::uint32_t>(r->cp), static_cast<std::uint32_t>(cp));
    }
  }
  std::string s = "x";
  agregarUtf8(s, 0x110000);
  EXPECT_EQ(s, "x");
  s.clear();
  agregarUtf8(s, 0xD800);
  EXPECT_EQ(s, "\xED\xA0\x80");
}

TEST(Utf8, CountsCharactersOfWellFormedTextOnly) {
  EXPECT_EQ(caracteresUtf8(""), 0u);
  EXPECT_EQ(caracteresUtf8("año €"), 5u);
  EXPECT_EQ(caracteresUtf8("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(caracteresUtf8("ok\xC3"), std::nullopt);
  EXPECT_TRUE(esUtf8Valido("Ñandú"));
  EXPECT_FALSE(esUtf8Valido("a\xED\xA0\x80" "b"));
  EXPECT_FALSE(esUtf8Valido("a\xFF"));
}

TEST(Utf8, LengthLimitsCountEveryCharacterAndNeverRefuse) {
  struct Caso {
    std::string_view texto;
    std::size_t n;
  } casos[] = {
      {"", 0},           {"año €", 5},       {"\xF0\x9F\x98\x80!", 2},
      {"ok\xC3", 3},     // a cut sequence still counts its lead byte
      {"a\xFF", 2},      // a stray byte is one
      {"\x80\x80", 0},   // lone continuation bytes are not
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(contarCaracteres(c.texto), c.n);
    if (auto estricto = caracteresUtf8(c.texto)) {
      EXPECT_EQ(*estricto, c.n);
    }
  }
}

}  // namespace
}  // namespace kovra

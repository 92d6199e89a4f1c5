#include "lib/core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kovra {
namespace {

Result<int> parsePositive(int v) {
  if (v <= 0) return std::unexpected(validationError("el valor debe ser positivo", 422));
  return v;
}

Result<int> doubled(int v) {
  ASSIGN_OR_RETURN(int x, parsePositive(v));
  return x * 2;
}

TEST(Error, WrapKeepsCauseRecognisableAndPrependsContext) {
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  Error e = r.error().wrapped("orchestrator: ");
  EXPECT_EQ(e.message(), "orchestrator: el valor debe ser positivo");
  const Error* v = find(e, ErrorKind::Validation);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->status(), 422);
  EXPECT_EQ(v->message(), "el valor debe ser positivo");
  EXPECT_FALSE(is(e, ErrorKind::PeriodoCerrado));
  EXPECT_EQ(*doubled(4), 8);
}

TEST(Error, DiskErrnosGetTheirKindAndTheUsersText) {
  struct Row { int err; ErrorKind kind; const char* text; };
  for (const Row& row : {Row{ENOSPC, ErrorKind::DiscoLleno, "El disco está lleno: d"},
                         Row{EDQUOT, ErrorKind::DiscoLleno, "El disco está lleno: d"},
                         Row{EIO, ErrorKind::EscrituraDisco, "Error de escritura en el disco: d"},
                         Row{EACCES, ErrorKind::Io, "d"}, Row{ENOENT, ErrorKind::Io, "d"}}) {
    SCOPED_TRACE(row.err);
    Error e = errorDeDisco(row.err, "d").wrapped("orchestrator: ");
    const Error* k = find(e, row.kind);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->message(), row.text);
  }
}

TEST(Error, QuoteEscapesLikePercentQ) {
  struct Row { const char* in; const char* out; };
  for (const Row& row : {Row{"abc", "\"abc\""}, Row{"a\"b", "\"a\\\"b\""},
                         Row{"a\\b", "\"a\\\\b\""}, Row{"l\n", "\"l\\n\""},
                         Row{"\x01", "\"\\x01\""}, Row{"ñ", "\"ñ\""}}) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(quote(row.in), row.out);
  }
}

}  // namespace
}  // namespace kovra

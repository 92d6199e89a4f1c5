#include "lib/core/hash.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(Sha256, KnownVectorsInLowerCaseHex) {
  struct Caso {
    std::string entrada;
    const char* hex;
  };
  const Caso casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada.size());
    EXPECT_EQ(sha256Hex(c.entrada), c.hex);
  }
}

}  // namespace
}  // namespace kovra

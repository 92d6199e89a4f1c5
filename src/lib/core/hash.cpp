#include "lib/core/hash.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "lib/core/text.h"

namespace kovra {

namespace {

// Fetched once: handing EVP_Digest the built-in EVP_sha256() makes it look
// the implementation up again on every call.
const EVP_MD* sha256() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    if (m == nullptr) std::abort();
    return m;
  }();
  return md;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, sha256(), nullptr) != 1) std::abort();
  return hexLower(md, len);
}

}  // namespace kovra

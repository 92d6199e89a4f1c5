// bcrypt through libxcrypt's reentrant calls; the salt's random bytes come
// from OpenSSL's secure generator. Nothing here logs a password or a hash.
#include "interfaces/web/frame/passwords.h"

#include <crypt.h>

#include <array>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lib/core/text.h"

namespace kovra::web {

namespace {

// Cost 10: the system's stored hashes and its login timing expect it.
constexpr int kBcryptCost = 10;
// bcrypt reads at most this many bytes of a password; libxcrypt ignores the
// rest without saying so, which would let a longer password's tail be
// anything at all.
constexpr std::size_t kBcryptMaxBytes = 72;
bool esHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool esHashBcrypt(std::string_view stored) {
  return stored.starts_with("$2a$") || stored.starts_with("$2b$") || stored.starts_with("$2y$");
}

Result<std::string> hashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return fail("la contraseña no puede contener el carácter NUL");
  }
  if (password.size() > kBcryptMaxBytes) {
    return fail("la contraseña supera los 72 bytes que admite bcrypt");
  }
  std::array<unsigned char, 16> rnd{};
  if (RAND_bytes(rnd.data(), static_cast<int>(rnd.size())) != 1) {
    return fail("no se pudo obtener azar seguro para la contraseña");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  if (crypt_gensalt_rn("$2b$", kBcryptCost, reinterpret_cast<const char*>(rnd.data()),
                       static_cast<int>(rnd.size()), salt.data(),
                       static_cast<int>(salt.size())) == nullptr) {
    return fail("no se pudo preparar la sal de la contraseña");
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), salt.data(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (out == nullptr || out[0] == '*') {
    return fail("no se pudo calcular el hash de la contraseña");
  }
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

bool bcryptMatches(std::string_view storedHash, std::string_view password) {
  if (!esHashBcrypt(storedHash)) return false;
  if (password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  std::string setting(storedHash);
  const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  bool ok = out != nullptr && out[0] != '*' && igualesConstante(out, storedHash);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

std::string md5hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  return hexLower(digest, len);
}

bool igualesConstante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

TipoPassword clasificarPassword(std::string_view stored) {
  if (stored.empty()) return TipoPassword::Desconocido;
  if (stored.size() >= 4 && esHashBcrypt(stored)) return TipoPassword::Bcrypt;
  if (stored.size() == 32) {
    bool hex = true;
    for (char c : stored) hex = hex && esHex(c);
    if (hex) return TipoPassword::LegacyMD5;
  }
  if (esLegacyPlano(stored)) return TipoPassword::LegacyPlano;
  return TipoPassword::Desconocido;
}

bool esLegacyPlano(std::string_view text) {
  if (text.size() < 6 || text.size() > 64) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#+-.@_").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

VerificacionPassword verificarPassword(std::string_view stored, std::string_view given) {
  switch (clasificarPassword(stored)) {
    case TipoPassword::Bcrypt:
      // A bcrypt hash is never rewritten, whatever its cost.
      return {bcryptMatches(stored, given), false};
    case TipoPassword::LegacyMD5: {
      std::string salado = md5hex(std::string(kSalLegacy) + std::string(given));
      std::string solo = md5hex(given);
      // Both digests are compared in full whatever the first answer was.
      bool a = igualesConstante(stored, salado);
      bool b = igualesConstante(stored, solo);
      bool ok = a | b;
      return {ok, ok};
    }
    case TipoPassword::LegacyPlano: {
      bool ok = igualesConstante(stored, given);
      return {ok, ok};
    }
    case TipoPassword::Desconocido:
      break;
  }
  return {};
}

Status reescribirPassword(db::Executor& db, std::string_view userID, std::string_view username,
                          std::string_view password) {
  if (password.empty()) return fail("no hay contraseña que reescribir");
  auto hash = hashPassword(password);
  if (!hash) return wrap(hash.error(), "no se pudo generar el hash: ");
  auto r = db.exec("UPDATE user_login SET password = ? WHERE user_id = ?", {*hash, userID});
  if (!r) return wrap(r.error(), fmt::format("no se pudo actualizar la contraseña de {}: ", username));
  return {};
}

Result<std::int64_t> cuentasConPasswordAntigua(db::Executor& db) {
  std::int64_t n = 0;
  // Only the bcrypt prefixes are left to the database; the legacy forms are
  // told apart by the one classifier the login uses.
  auto st = db.forEach("SELECT password FROM user_login WHERE password IS NOT NULL AND password NOT LIKE '$2_$%'", {},
                       [&](const db::Row& f) {
                         const auto t = clasificarPassword(f[0].text());
                         if (t == TipoPassword::LegacyMD5 || t == TipoPassword::LegacyPlano) ++n;
                         return true;
                       });
  if (!st) return std::unexpected(st.error());
  return n;
}

}  // namespace kovra::web

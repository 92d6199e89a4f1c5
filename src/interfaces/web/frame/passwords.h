// Passwords of users: every password the system writes is a bcrypt hash of
// cost 10; stored data may still hold two older forms (a salted or bare MD5
// digest, or the password itself), which a login accepts once and rewrites
// as bcrypt at once. Comparisons never stop early on the first difference.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

// bcrypt ($2b$, cost 10) of `password` with a fresh random salt. A password
// longer than the 72 bytes bcrypt reads is refused rather than silently cut.
[[nodiscard]] Result<std::string> hashPassword(std::string_view password);

// Whether `password` matches a stored bcrypt hash ($2a$, $2b$ or $2y$). Any
// other stored form, or a malformed hash, does not match.
bool bcryptMatches(std::string_view storedHash, std::string_view password);

// Whether a stored text is a bcrypt hash by its prefix.
bool esHashBcrypt(std::string_view stored);

// Lower-case hexadecimal MD5 of a text (the legacy stored forms).
std::string md5hex(std::string_view text);

// Comparison whose time depends only on the lengths, not on where the texts
// differ.
bool igualesConstante(std::string_view a, std::string_view b);

// The kind of a stored password value, decided in this order: empty →
// unknown; "$2a$"/"$2b$"/"$2y$" → bcrypt; 32 hexadecimal characters (either
// case) → legacy MD5; a legacy plain password → plain; anything else unknown.
enum class TipoPassword { Desconocido, Bcrypt, LegacyMD5, LegacyPlano };
TipoPassword clasificarPassword(std::string_view stored);
// 6 to 64 bytes, each a letter A-Z/a-z, a digit or one of ! # + - . @ _
bool esLegacyPlano(std::string_view text);

// The fixed salt of the salted legacy MD5 form.
constexpr std::string_view kSalLegacy = "zjq";

struct VerificacionPassword {
  bool valido = false;
  // A legacy form matched: the caller stores a bcrypt hash at once.
  bool reescribir = false;
};
// Checks `given` against the stored value in its own kind only. Legacy MD5
// matches "zjq"+password or the bare password, digest in lower case; legacy
// plain matches byte for byte. Never trims or folds case.
VerificacionPassword verificarPassword(std::string_view stored, std::string_view given);

// How many login rows still hold a legacy form (an MD5 digest or the
// password itself): a restored older database keeps them until each user
// signs in once.
[[nodiscard]] Result<std::int64_t> cuentasConPasswordAntigua(db::Executor& db);

// Stores a bcrypt hash of `password` as the login's password.
// Errors: "no hay contraseña que reescribir"; "no se pudo generar el hash: …";
// "no se pudo actualizar la contraseña de <user>: …".
[[nodiscard]] Status reescribirPassword(db::Executor& db, std::string_view userID, std::string_view username,
                                        std::string_view password);

}  // namespace kovra::web

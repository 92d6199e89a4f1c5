#include "interfaces/web/frame/passwords.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(ClasificarPassword, DecidesTheStoredFormInOrder) {
  struct Caso {
    const char* name;
    std::string stored;
    TipoPassword want;
  };
  const Caso casos[] = {
      {"vacío", "", TipoPassword::Desconocido},
      {"bcrypt 2b", "$2b$10$abcdefghijklmnopqrstuu", TipoPassword::Bcrypt},
      {"bcrypt 2a", "$2a$", TipoPassword::Bcrypt},
      {"bcrypt 2y", "$2y$05$x", TipoPassword::Bcrypt},
      {"prefijo 2x no es bcrypt", "$2x$10$abc", TipoPassword::Desconocido},
      {"md5 minúsculas", "0123456789abcdef0123456789abcdef", TipoPassword::LegacyMD5},
      {"md5 mayúsculas", "0123456789ABCDEF0123456789ABCDEF", TipoPassword::LegacyMD5},
      {"31 hex es plano", "0123456789abcdef0123456789abcde", TipoPassword::LegacyPlano},
      {"32 con una g es plano", "0123456789abcdef0123456789abcdeg", TipoPassword::LegacyPlano},
      {"plano de 6", "ab#+-.", TipoPassword::LegacyPlano},
      {"plano con @ y _", "ana@x_1!", TipoPassword::LegacyPlano},
      {"5 caracteres", "abcde", TipoPassword::Desconocido},
      {"con blanco", "abc def", TipoPassword::Desconocido},
      {"con %", "abc%def", TipoPassword::Desconocido},
      {"64 caracteres", std::string(64, 'a'), TipoPassword::LegacyPlano},
      {"65 caracteres", std::string(65, 'a'), TipoPassword::Desconocido},
      {"acentos", "contraseña", TipoPassword::Desconocido},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clasificarPassword(c.stored), c.want);
  }
}

TEST(VerificarPassword, EachStoredFormMatchesOnlyItsOwnWay) {
  auto bc = hashPassword("clave-1");
  ASSERT_TRUE(bc.has_value());
  struct Caso {
    const char* name;
    std::string stored;
    std::string given;
    bool valido;
    bool reescribir;
  };
  const Caso casos[] = {
      {"bcrypt correcta", *bc, "clave-1", true, false},
      {"bcrypt errada", *bc, "clave-2", false, false},
      // Checked only as bcrypt, even when the password is the stored text.
      {"bcrypt igual al texto guardado", *bc, *bc, false, false},
      {"md5 con sal", md5hex("zjqsecreto9"), "secreto9", true, true},
      {"md5 sin sal", md5hex("secreto9"), "secreto9", true, true},
      {"md5 errada", md5hex("zjqsecreto9"), "secreto8", false, false},
      // The computed digests are lower case, so a digest stored in capitals
      // never matches.
      {"md5 en mayúsculas", "5EBE2294ECD0E0F08EAB7690D2A6EE69", "secret", false, false},
      {"md5 en minúsculas del mismo", "5ebe2294ecd0e0f08eab7690d2a6ee69", "secret", true, true},
      {"plano igual", "Clave.123", "Clave.123", true, true},
      {"plano otra mayúscula", "Clave.123", "clave.123", false, false},
      {"plano más largo", "Clave.123", "Clave.1234", false, false},
      {"plano con blanco al final", "Clave.123", "Clave.123 ", false, false},
      // 32 hex characters are a digest, never a plain password.
      {"32 hex tomado por md5", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", false,
       false},
      {"plano de 5 nunca", "abcde", "abcde", false, false},
      {"vacío nunca", "", "", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    auto v = verificarPassword(c.stored, c.given);
    EXPECT_EQ(v.valido, c.valido);
    EXPECT_EQ(v.reescribir, c.reescribir);
  }
}

TEST(HashPassword, RefusesWhatBcryptWouldCut) {
  auto ok = hashPassword(std::string(72, 'x'));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(bcryptMatches(*ok, std::string(72, 'x')));
  // bcrypt reads 72 bytes: a longer password must not be stored as if its
  // tail counted.
  auto largo = hashPassword(std::string(73, 'x'));
  ASSERT_FALSE(largo.has_value());
  EXPECT_EQ(largo.error().message(), "la contraseña supera los 72 bytes que admite bcrypt");
}

// The start-up count: salted and bare MD5 digests and plain passwords are
// the legacy rows; bcrypt hashes of each prefix, empty and unreadable values
// are not.
TEST(CuentasConPasswordAntigua, CountsTheMD5AndPlainRowsOnly) {
  test::BaseTemporal base;
  auto db = base.db();
  const std::string bcrypt = *hashPassword("clave-ana");
  const std::string filas[] = {md5hex("zjqclave"), md5hex("clave"), "Clave.123", bcrypt,
                               "$2a$" + bcrypt.substr(4), "$2y$" + bcrypt.substr(4), "", "x y"};
  int i = 0;
  for (const auto& p : filas)
    ASSERT_TRUE(db->exec("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES (?, ?, ?, 2, 1)",
                         {std::to_string(++i), "u" + std::to_string(i), p}));
  ASSERT_TRUE(db->exec("INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('99', 'n', NULL, 2, 1)"));
  auto n = cuentasConPasswordAntigua(*db);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 3);
}

TEST(ReescribirPassword, StoresBcryptOrSaysWhyNot) {
  test::BaseTemporal base;
  auto db = base.db();
  ASSERT_TRUE(db->exec("INSERT INTO user_login (user_id, username, password, user_type, status) "
                       "VALUES ('7', 'ana', ?, 2, 1)",
                       {md5hex("zjqclave-ana")}));

  auto vacia = reescribirPassword(*db, "7", "ana", "");
  ASSERT_FALSE(vacia.has_value());
  EXPECT_EQ(vacia.error().message(), "no hay contraseña que reescribir");

  auto larga = reescribirPassword(*db, "7", "ana", std::string(80, 'a'));
  ASSERT_FALSE(larga.has_value());
  EXPECT_TRUE(larga.error().message().starts_with("no se pudo generar el hash: ")) << larga.error().message();

  ASSERT_TRUE(reescribirPassword(*db, "7", "ana", "clave-ana").has_value());
  auto stored = db->scalar("SELECT password FROM user_login WHERE user_id = '7'");
  ASSERT_TRUE(stored && *stored);
  std::string hash = (*stored)->text();
  EXPECT_EQ(clasificarPassword(hash), TipoPassword::Bcrypt);
  auto v = verificarPassword(hash, "clave-ana");
  EXPECT_TRUE(v.valido);
  EXPECT_FALSE(v.reescribir);

  ASSERT_TRUE(db->exec("DROP TABLE user_login"));
  auto sinTabla = reescribirPassword(*db, "7", "ana", "clave-ana");
  ASSERT_FALSE(sinTabla.has_value());
  EXPECT_TRUE(sinTabla.error().message().starts_with("no se pudo actualizar la contraseña de ana: "))
      << sinTabla.error().message();
}

}  // namespace
}  // namespace kovra::web

#include "interfaces/web/admin/profile.h"

#include <gtest/gtest.h>

#include "interfaces/web/admin/admin_test_support.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::kJPEG;
using test::kPNG;

TEST(ImagenesSubidas, TheExtensionIsTakenAfterTheLastSeparatorAndLowerCased) {
  struct Caso {
    std::string_view nombre, ext;
  } casos[] = {{"LOGO.PNG", ".png"}, {"a.b.jpeg", ".jpeg"}, {"sin_punto", ""}, {"dir.x/archivo", ""},
               {"dir.x\\archivo", ""}, {"c:\\f\\a.Gif", ".gif"}, {"punto.", "."}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(extensionDeArchivo(c.nombre), c.ext);
  }
}

TEST(ImagenesSubidas, TheBytesMustBeAnImageOfTheKindTheExtensionNames) {
  const std::string gif = "GIF89a\x01\0";
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  const std::string ico = std::string("\0\0\1\0\1\0", 6);
  const std::string html = "<html><script>alert(1)</script>";
  struct Caso {
    std::string_view ext;
    const std::string& datos;
    bool ok;
  } casos[] = {
      {".png", kPNG, true},   {".jpg", kJPEG, true},  {".jpeg", kJPEG, true}, {".gif", gif, true},
      {".webp", webp, true},  {".ico", ico, true},    {".ico", kPNG, true},   {".png", kJPEG, false},
      {".jpg", kPNG, false},  {".png", html, false},  {".gif", html, false},  {".webp", kPNG, false},
      {".bmp", kPNG, false},  {".png", std::string(), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.datos.size()));
    EXPECT_EQ(contenidoEsImagen(c.ext, c.datos), c.ok);
  }
}

class Perfil : public ::testing::Test {
 protected:
  test::BaseAdmin b;
  Perfil() { b.crearUsuario("5", "eva", 2, 1, 3); }
  std::shared_ptr<const SessionData> eva() { return b.sesion("5", "eva", "manager"); }
};

TEST_F(Perfil, TheNewPasswordIsCheckedByTheRuleBeforeTheCurrentOne) {
  const std::string hashAntes = b.texto("SELECT password FROM user_login WHERE user_id = '5'");
  struct Caso {
    std::string actual, nueva;
    std::string error;
  } casos[] = {
      {"equivocada", "abc1", "La contraseña debe tener al menos 8 caracteres"},
      {"equivocada", "abcdefgh", "La contraseña debe combinar al menos una letra y un número"},
      {"equivocada", "abcdefg1", "Contraseña actual incorrecta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nueva);
    auto r = b.postar(userChangePassword, "/user/change-password",
                      {{"current_password", c.actual}, {"new_password", c.nueva}}, eva());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  EXPECT_EQ(b.texto("SELECT password FROM user_login WHERE user_id = '5'"), hashAntes);
}

// The current password is guessed no faster than at the login: five wrong
// tries lock the user for 15 minutes, even with the right one after them,
// and lock the login of that user name too; nothing is changed meanwhile.
TEST_F(Perfil, WrongCurrentPasswordsAreLimitedAsTheLoginsAre) {
  const std::string hashAntes = b.texto("SELECT password FROM user_login WHERE user_id = '5'");
  const auto cambiar = [&](const std::string& actual) {
    return b.postar(userChangePassword, "/user/change-password",
                    {{"current_password", actual}, {"new_password", "Nueva2026"}}, eva());
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cambiar("equivocada").status, 400) << i;
  for (const std::string actual : {"equivocada", "Clave123"}) {
    auto r = cambiar(actual);
    EXPECT_EQ(r.status, 429) << actual;
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", "Demasiados intentos. Espera 15 minutos."}}));
  }
  EXPECT_TRUE(rateLimiter(*b.srv).checkRateLimit("user:eva"));
  EXPECT_EQ(b.texto("SELECT password FROM user_login WHERE user_id = '5'"), hashAntes);
}

TEST_F(Perfil, AChangedPasswordEndsEverySessionOfTheUserAndSaysSo) {
  SessionData d;
  d.UserID = "5";
  d.Username = "eva";
  d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  std::string sid = *b.store->Create(d);

  auto r = b.postar(userChangePassword, "/user/change-password",
                    {{"current_password", "Clave123"}, {"new_password", "Nueva2026"}}, eva());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"],
            "Contraseña actualizada. Por seguridad se cerraron sus sesiones: vuelva a iniciar sesión.");
  EXPECT_TRUE(bcryptMatches(b.texto("SELECT password FROM user_login WHERE user_id = '5'"), "Nueva2026"));
  EXPECT_EQ(b.store->Get(sid), nullptr);

  // With no session left to end, the plain message.
  r = b.postar(userChangePassword, "/user/change-password",
               {{"current_password", "Nueva2026"}, {"new_password", "Otra2027x"}}, eva());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Contraseña actualizada");
}

TEST_F(Perfil, PhotoRefusals) {
  struct Caso {
    std::string nombre;
    Campos campos;
    std::vector<test::Parte> archivos;
    int status;
    std::string error;
  } casos[] = {
      {"sin usuario", {}, {{"photo", "a.png", kPNG}}, 400, "Usuario inválido"},
      {"foto de otro sin permiso", {{"user_id", "1"}}, {{"photo", "a.png", kPNG}}, 403,
       "Solo el administrador puede cambiar la foto de otro usuario"},
      {"sin archivo", {{"user_id", "5"}}, {}, 400, "No se envió ninguna foto"},
      {"nombre en blanco", {{"user_id", "5"}}, {{"photo", " ", kPNG}}, 400, "Archivo vacío"},
      {"sin extensión", {{"user_id", "5"}}, {{"photo", "foto", kPNG}}, 400,
       "Extensión no permitida. Formatos válidos: jpg, jpeg, png, gif, webp"},
      {"bmp", {{"user_id", "5"}}, {{"photo", "foto.BMP", kPNG}}, 400,
       "Extensión no permitida. Formatos válidos: jpg, jpeg, png, gif, webp"},
      {"una página con nombre de imagen", {{"user_id", "5"}}, {{"photo", "foto.png", "<html>hola</html>"}}, 400,
       "El archivo no es una imagen válida"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = b.postarMultipart(userPhotoSave, "/user/photo/save", c.campos, c.archivos, eva());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
  }
  EXPECT_TRUE(b.archivosSubidos().empty());
  EXPECT_EQ(b.texto("SELECT IFNULL(photo, 'NULL') FROM users WHERE user_id = '5'"), "NULL");
}

TEST_F(Perfil, APhotoIsStoredInTheCompanysPersonalFolderAndRecorded) {
  b.ejecutar("INSERT INTO company_information (company_id, company_name, email, address, mobile, website, status) "
             "VALUES ('1', 'Mi Empresa', '', '', '', '', 1)");
  auto r = b.postarMultipart(userPhotoSave, "/user/photo/save", {{"user_id", "5"}}, {{"photo", "YO.JPG", kJPEG}}, eva());
  ASSERT_EQ(r.status, 200) << r.body;
  std::string path = r.json()["photo"];
  EXPECT_EQ(r.json()["msg"], "Foto guardada");
  EXPECT_EQ(b.texto("SELECT photo FROM users WHERE user_id = '5'"), path);
  std::string carpeta = b.texto("SELECT upload_path FROM company_information WHERE company_id = '1'");
  EXPECT_TRUE(path.starts_with("uploads/" + carpeta + "/personal/")) << path;
  EXPECT_TRUE(path.ends_with(".jpg")) << path;
  EXPECT_EQ(b.archivosSubidos(), std::vector<std::string>{path});

  // The master may store another user's photo.
  r = b.postarMultipart(userPhotoSave, "/user/photo/save", {{"user_id", "5"}}, {{"photo", "b.png", kPNG}}, b.master());
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace kovra::web

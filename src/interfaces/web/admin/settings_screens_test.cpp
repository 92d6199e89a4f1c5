#include "interfaces/web/admin/settings_screens.h"

#include <fstream>

#include <gtest/gtest.h>

#include "interfaces/web/admin/admin_test_support.h"

namespace kovra::web {
namespace {

using test::kJPEG;
using test::kPNG;

class Ajustes : public ::testing::Test {
 protected:
  test::BaseAdmin b;
  Ajustes() {
    b.ejecutar("INSERT INTO company_information (company_id, company_name, email, address, mobile, website, status) "
               "VALUES ('1', 'Mi Empresa', '', '', '', '', 1)");
    b.ejecutar("INSERT INTO web_setting (setting_id, logo, invoice_logo, favicon, currency, timezone, footer_text, "
               "language, rtr, is_qr, is_autoapprove_v, discount_type) VALUES (1, 'uploads/viejo.png', "
               "'static/img/icons/logo.png', '', '$', 'America/Caracas', 'Kovra', 'spanish', '0', 0, 0, 1)");
    escribir("uploads/viejo.png", kPNG);
  }
  static void escribir(const std::string& path, const std::string& datos) {
    if (auto dir = std::filesystem::path(path).parent_path(); !dir.empty()) std::filesystem::create_directories(dir);
    std::ofstream(path, std::ios::binary) << datos;
  }
  std::string fila() {
    return b.texto(
        "SELECT logo || '|' || invoice_logo || '|' || favicon || '|' || currency || '|' || timezone || '|' || "
        "footer_text || '|' || language || '|' || rtr || '|' || is_qr || '|' || is_autoapprove_v || '|' || "
        "discount_type FROM web_setting WHERE setting_id = 1");
  }
  static test::Campos textos() {
    return {{"currency", "Bs"}, {"timezone", "UTC"}, {"footer_text", " pie "}, {"language", "english"},
            {"rtr", " "},       {"is_qr", "on"},     {"is_autoapprove_v", "1"}, {"discount_type", ""}};
  }
};

TEST_F(Ajustes, APostWithoutFilesWritesTheTextFieldsKeepsTheImagesAndReloadsTheCache) {
  auto r = b.postar(settingSave, "/settings/save", textos());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Configuración guardada"}, {"redirect", "/settings"}}));
  // rtr blank → "0", a check box other than exactly "1" → 0, discount blank → "1".
  EXPECT_EQ(fila(), "uploads/viejo.png|static/img/icons/logo.png||Bs|UTC| pie |english|0|0|1|1");
  EXPECT_TRUE(std::filesystem::exists("uploads/viejo.png"));
  ASSERT_TRUE(b.srv->settings);
  EXPECT_EQ(b.srv->settings->Web.FooterText, " pie ");
}

// A form that leaves out (or blanks) the currency, the time zone or the
// language is refused naming it and changes nothing; the check boxes and
// the footer may be left out: what a post leaves out stays as it is, and a
// box is off only when the form names it among the boxes it carries.
TEST_F(Ajustes, ARequiredTextLeftOutIsRefusedAndNothingChanges) {
  const std::string antes = fila();
  const auto sin = [](std::string_view campo) {
    test::Campos c;
    for (auto& [k, v] : textos())
      if (k != campo) c.emplace_back(k, v);
    return c;
  };
  struct Caso {
    const char* nombre;
    test::Campos campos;
    const char* error;
  } casos[] = {
      {"formulario vacío", {}, "La moneda es obligatoria (campo «currency»)"},
      {"sin moneda", sin("currency"), "La moneda es obligatoria (campo «currency»)"},
      {"moneda en blanco", [&] { auto c = sin("currency"); c.emplace_back("currency", "  "); return c; }(),
       "La moneda es obligatoria (campo «currency»)"},
      {"sin zona horaria", sin("timezone"), "La zona horaria es obligatoria (campo «timezone»)"},
      {"sin idioma", sin("language"), "El idioma es obligatorio (campo «language»)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = b.postar(settingSave, "/settings/save", c.campos);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
    EXPECT_EQ(fila(), antes);
  }
  auto guardado = b.postar(settingSave, "/settings/save", textos());
  ASSERT_EQ(guardado.status, 200) << guardado.body;
  auto r = b.postar(settingSave, "/settings/save",
                    {{"currency", "Bs."}, {"timezone", "America/Caracas"}, {"language", "spanish"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fila(), "uploads/viejo.png|static/img/icons/logo.png||Bs.|America/Caracas| pie |spanish|0|0|1|1");
  // The page's own form names its boxes: unchecked, they are off.
  r = b.postar(settingSave, "/settings/save",
               {{"currency", "Bs."}, {"timezone", "America/Caracas"}, {"language", "spanish"},
                {"casillas", "is_qr,is_autoapprove_v"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fila(), "uploads/viejo.png|static/img/icons/logo.png||Bs.|America/Caracas| pie |spanish|0|0|0|1");
}

TEST_F(Ajustes, ANewLogoReplacesTheOldUploadedOneButNeverAStaticFile) {
  auto r = b.postarMultipart(settingSave, "/settings/save", textos(),
                             {{"logo", "LOGO.PNG", kPNG}, {"invoice_logo", "f.jpg", kJPEG}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string logo = b.texto("SELECT logo FROM web_setting");
  std::string factura = b.texto("SELECT invoice_logo FROM web_setting");
  std::string carpeta = b.texto("SELECT upload_path FROM company_information WHERE company_id = '1'");
  EXPECT_TRUE(logo.starts_with("uploads/" + carpeta + "/logo/") && logo.ends_with(".png")) << logo;
  EXPECT_TRUE(factura.ends_with(".jpg")) << factura;
  EXPECT_TRUE(std::filesystem::exists(logo));
  EXPECT_FALSE(std::filesystem::exists("uploads/viejo.png"));
  EXPECT_EQ(b.srv->settings->Web.Logo, logo);
}

TEST_F(Ajustes, ARefusedImageLeavesTheRowUnchangedAndNoNewFileBehind) {
  const std::string antes = fila();
  struct Caso {
    std::string nombre;
    std::vector<test::Parte> archivos;
    std::string error;
  } casos[] = {
      {"logo sin extensión", {{"logo", "logo", kPNG}},
       "Extensión no permitida \"\" en \"logo\". Formatos válidos: jpg, jpeg, png, gif, webp, ico"},
      {"logo válido y favicon rechazado", {{"logo", "l.png", kPNG}, {"favicon", "f.svg", "<svg/>"}},
       "Extensión no permitida \".svg\" en \"favicon\". Formatos válidos: jpg, jpeg, png, gif, webp, ico"},
      {"dos válidos y una página por favicon",
       {{"logo", "l.png", kPNG}, {"invoice_logo", "i.jpg", kJPEG}, {"favicon", "f.ico", "<html></html>"}},
       "El archivo de \"favicon\" no es una imagen válida"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = b.postarMultipart(settingSave, "/settings/save", textos(), c.archivos);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", c.error}}));
    EXPECT_EQ(fila(), antes);
    EXPECT_EQ(b.archivosSubidos(), std::vector<std::string>{"uploads/viejo.png"});
  }
}

TEST_F(Ajustes, AFailedRowUpdateDeletesTheFilesOfThePost) {
  b.ejecutar("CREATE TRIGGER rechaza BEFORE UPDATE ON web_setting BEGIN SELECT RAISE(ABORT, 'bloqueado'); END");
  auto r = b.postarMultipart(settingSave, "/settings/save", textos(), {{"logo", "l.png", kPNG}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(b.archivosSubidos(), std::vector<std::string>{"uploads/viejo.png"});
}

TEST_F(Ajustes, RemoveStoredImageDeletesOnlyUnderUploads) {
  for (const char* f : {"uploads/a.png", "uploads/b.png", "uploads/c.png", "static/x.png", "fuera.png"})
    escribir(f, kPNG);
  for (const char* p : {"uploads/a.png", " /uploads/b.png ", "uploads\\c.png", "static/x.png", "uploads/../fuera.png",
                        "fuera.png", ""})
    removeStoredImage(p);
  for (const char* f : {"uploads/a.png", "uploads/b.png", "uploads/c.png"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const char* f : {"static/x.png", "fuera.png"}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

TEST_F(Ajustes, CompanySaveUpdatesRowOneOrInsertsItWhenTheTableIsEmpty) {
  auto r = b.postar(companySave, "/settings/company/save", {{"company_name", "  "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "El nombre es obligatorio"}}));

  test::Campos campos{{"company_name", " Acme C.A. "}, {"email", "a@b.c"}, {"vat_no", "j-123 "}};
  r = b.postar(companySave, "/settings/company/save", campos);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Empresa guardada");
  EXPECT_EQ(b.texto("SELECT company_name || '|' || email || '|' || vat_no || '|' || address FROM company_information"),
            "Acme C.A.|a@b.c|j-123 |");
  EXPECT_EQ(b.srv->settings->Company.CompanyName, "Acme C.A.");

  b.ejecutar("DELETE FROM company_information");
  r = b.postar(companySave, "/settings/company/save", campos);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(b.texto("SELECT company_id || '|' || status || '|' || company_name FROM company_information"),
            "1|1|Acme C.A.");
}

TEST_F(Ajustes, CurrenciesAreSavedUpdatedAndDeleted) {
  auto r = b.postar(currencySave, "/settings/currency/save", {{"currency_name", "EUR"}, {"icon", " "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "Nombre y símbolo son obligatorios"}}));

  r = b.postar(currencySave, "/settings/currency/save", {{"currency_name", " EUR "}, {"icon", "€"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Moneda guardada");
  std::string id = b.texto("SELECT id FROM currency_tbl WHERE currency_name = 'EUR'");
  r = b.postar(currencySave, "/settings/currency/save", {{"id", id}, {"currency_name", "Euro"}, {"icon", "€"}});
  EXPECT_EQ(b.texto("SELECT currency_name FROM currency_tbl WHERE id = ?", {id}), "Euro");
  // An unknown id changes nothing; its save still answers success, its
  // deletion answers that there was nothing to delete.
  r = b.postar(currencySave, "/settings/currency/save", {{"id", "999"}, {"currency_name", "X"}, {"icon", "x"}});
  EXPECT_EQ(r.json()["status"], 1);
  r = b.postar(currencyDelete, "/settings/currency/delete/999", {}, nullptr, {{"id", "999"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "Moneda no encontrada"}}));
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM currency_tbl"), 1);
  r = b.postar(currencyDelete, "/settings/currency/delete/" + id, {}, nullptr, {{"id", id}});
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM currency_tbl"), 0);
}

}  // namespace
}  // namespace kovra::web

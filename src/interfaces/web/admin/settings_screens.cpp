// Settings screens. A settings save is all or nothing: the images of one post
// are stored first, and when a later image is refused or the row cannot be
// written, every file this post stored is deleted again and the row and the
// old images stay as they were. Old images are deleted only after the row
// points at their replacements.
#include "interfaces/web/admin/settings_screens.h"


#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/admin/profile.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace {

bool esMultipart(const http::Request& r) {
  std::string ct = r.header("Content-Type");
  for (auto& c : ct) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ct.starts_with("multipart/form-data");
}

// The company whose upload folder holds the images: the company in use is
// always the row '1' of company_information, whatever a form says.
constexpr std::int64_t kEmpresaEnUso = 1;

// The three image fields of the settings row, in the order they are stored.
constexpr std::string_view kCamposImagen[] = {"logo", "invoice_logo", "favicon"};

void responderGuardado(http::Request& r, http::Response& w, std::string_view msg) {
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", msg}, {"redirect", saveRedirect(r, "/settings")}});
}

}  // namespace

// Stores one posted image field; no file posted means nothing to store:
//   1. the form must be multipart (the caller's check);
//   2. and carry that field;
//   3. with a named file;
//   4. an image extension, with bytes that match it;
//   5. store it in the company's upload folder;
//   6. hand back its path.
ImagenGuardada saveImageUpload(Server& s, const db::DB& db, const http::UploadedFile* f, std::string_view field,
                               std::string_view subdir) {
  // 2, 3.
  if (f == nullptr || trim(f->fileName).empty()) return {};
  // 4. The extension, then the bytes: the file is served back under the
  // type its extension names, so it must really be that kind of image.
  std::string ext = extensionDeArchivo(f->fileName);
  if (!esExtensionDeImagen(ext)) {
    return {"",
            fmt::format("Extensión no permitida {} en {}. Formatos válidos: jpg, jpeg, png, gif, webp, ico", quote(ext),
                        quote(field)),
            400};
  }
  if (!contenidoEsImagen(ext, f->data))
    return {"", fmt::format("El archivo de {} no es una imagen válida", quote(field)), 400};
  // 5.
  if (!db) return {"", fmt::format("No se pudo guardar el archivo {}: sin base de datos", quote(field)), 500};
  auto mgr = s.uploadMgr ? s.uploadMgr : std::make_shared<upload::Manager>();
  auto saved = mgr->Save(kEmpresaEnUso, subdir, f->data, f->fileName, *db);
  if (!saved) return {"", fmt::format("No se pudo guardar el archivo {}: {}", quote(field), saved.error().message()), 500};
  // 6.
  return {saved->Path, "", 0};
}

void removeStoredImage(std::string_view stored) {
  std::string p = trim(stored);
  for (auto& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (!p.starts_with("uploads/") || p.find("..") != std::string::npos) return;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(p), ec);
}

void settingForm(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "setting.html", nlohmann::json{{"Title", "Configuración"}});
}

// Saves the system settings and their three images:
//   1. read a multipart form;
//   2. the images stored now, to remove once replaced;
//   3. store the posted images; on any failure the new files are removed;
//   4. the update, with the new image columns only;
//   5. run it; on failure the new files are removed;
//   6. remove the replaced images and load the settings again.
void settingSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (esMultipart(r)) {
    if (auto st = r.parseMultipartForm(http::kDefaultMultipartMemory); !st)
      return jsonErrorDe(w, st.error().withText("No se pudo procesar el formulario: " + st.error().message()), 400);
  }
  // The currency, time zone and language have no empty value: a form that
  // leaves one out is refused whole instead of blanking it (a check box
  // left out still means off, as browsers send nothing for one).
  for (const auto& [campo, falta] : {std::pair{"currency", "La moneda es obligatoria (campo «currency»)"},
                                     std::pair{"timezone", "La zona horaria es obligatoria (campo «timezone»)"},
                                     std::pair{"language", "El idioma es obligatorio (campo «language»)"}})
    if (trim(r.formValue(campo)).empty()) return jsonError(w, falta, 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());

  // 2.
  std::string viejas[3];
  if (auto row = db->queryRow("SELECT logo, invoice_logo, favicon FROM web_setting WHERE setting_id = 1"); row && *row)
    for (int i = 0; i < 3; ++i) viejas[i] = (**row)[i].text();

  // 3.
  std::string nuevas[3];
  auto borrarNuevas = [&] {
    for (const auto& n : nuevas)
      if (!n.empty()) removeStoredImage(n);
  };
  for (int i = 0; i < 3; ++i) {
    // 1.
    const http::UploadedFile* archivo = esMultipart(r) ? r.formFile(kCamposImagen[i]) : nullptr;
    ImagenGuardada img = saveImageUpload(s, db, archivo, kCamposImagen[i], "logo");
    if (img.status != 0) {
      borrarNuevas();
      return jsonError(w, img.msg, img.status);
    }
    nuevas[i] = img.path;
  }

  // 4. Column names come from the fixed list above, never from the form.
  // A field the post does not carry keeps what is stored. A browser sends
  // nothing for a box left unchecked, so the page's form names the boxes
  // it carries ("casillas"): one of those left out is off, any other box
  // left out is unchanged.
  auto vacioO = [](std::string v, std::string_view def) { return trim(v).empty() ? std::string(def) : v; };
  std::string sql = "UPDATE web_setting SET currency = ?, timezone = ?, language = ?";
  db::Args args{r.formValue("currency"), r.formValue("timezone"), r.formValue("language")};
  const auto& form = r.form();
  auto poner = [&](const char* columna, db::Value v) {
    sql += fmt::format(", {} = ?", columna);
    args.push_back(std::move(v));
  };
  if (form.has("footer_text")) poner("footer_text", r.formValue("footer_text"));
  if (form.has("rtr")) poner("rtr", vacioO(r.formValue("rtr"), "0"));
  if (form.has("discount_type")) poner("discount_type", vacioO(r.formValue("discount_type"), "1"));
  const std::string casillas = "," + r.formValue("casillas") + ",";
  for (const char* casilla : {"is_qr", "is_autoapprove_v"})
    if (form.has(casilla) || casillas.find(fmt::format(",{},", casilla)) != std::string::npos)
      poner(casilla, r.formValue(casilla) == "1" ? 1 : 0);
  for (int i = 0; i < 3; ++i) {
    if (nuevas[i].empty()) continue;
    sql += fmt::format(", {} = ?", kCamposImagen[i]);
    args.emplace_back(nuevas[i]);
  }
  sql += " WHERE setting_id = 1";
  // 5.
  if (auto up = db->exec(sql, args); !up) {
    borrarNuevas();
    return jsonErrorDe(w, up.error());
  }
  // On disk before the answer.
  if (auto a = db->asentar(); !a) return jsonErrorDe(w, a.error());
  // 6.
  for (int i = 0; i < 3; ++i)
    if (!nuevas[i].empty() && viejas[i] != nuevas[i]) removeStoredImage(viejas[i]);
  reloadSettings(s);
  responderGuardado(r, w, "Configuración guardada");
}

void companyForm(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "company_form.html", nlohmann::json{{"Title", "Datos de la Empresa"}});
}

// Saves the company's own data, kept in row '1':
//   1. the name is required;
//   2. is there a row yet;
//   3. update it, or insert it;
//   4. a failed write is answered;
//   5. load the settings again.
void companySave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  std::string name = trim(r.formValue("company_name"));
  if (name.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2, 3.
  std::int64_t filas = 0;
  if (auto n = db->scalar("SELECT COUNT(*) FROM company_information"); n && *n) filas = (**n).integer();
  db::Args args{name,
                r.formValue("email"),
                r.formValue("address"),
                r.formValue("mobile"),
                r.formValue("website"),
                r.formValue("vat_no"),
                r.formValue("cr_no")};
  auto res = filas > 0 ? db->exec("UPDATE company_information SET company_name=?, email=?, address=?, mobile=?, "
                                  "website=?, vat_no=?, cr_no=? WHERE company_id='1'",
                                  args)
                       : db->exec("INSERT INTO company_information (company_id, company_name, email, address, "
                                  "mobile, website, vat_no, cr_no, status) VALUES ('1',?,?,?,?,?,?,?,1)",
                                  args);
  // 4.
  if (!res) return jsonErrorDe(w, res.error());
  if (auto a = db->asentar(); !a) return jsonErrorDe(w, a.error());
  // 5.
  reloadSettings(s);
  responderGuardado(r, w, "Empresa guardada");
}

void currencyList(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return textoErrorDe(w, db.error());
  auto rows = db->query("SELECT id, currency_name, icon FROM currency_tbl ORDER BY id");
  if (!rows) return textoErrorDe(w, rows.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : *rows)
    list.push_back({{"ID", row[0].integer()}, {"Name", row[1].text()}, {"Icon", row[2].text()}});
  render(s, w, r, "currency_list.html", nlohmann::json{{"Title", "Monedas"}, {"Currencies", list}});
}

void currencySave(Server& s, http::Request& r, http::Response& w) {
  std::string name = trim(r.formValue("currency_name"));
  std::string icon = trim(r.formValue("icon"));
  if (name.empty() || icon.empty()) return jsonError(w, "Nombre y símbolo son obligatorios", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::string id = r.formValue("id");
  auto res = !id.empty() ? db->exec("UPDATE currency_tbl SET currency_name=?, icon=? WHERE id=?", {name, icon, id})
                         : db->exec("INSERT INTO currency_tbl (currency_name, icon) VALUES (?, ?)", {name, icon});
  if (!res) return jsonErrorDe(w, res.error());
  if (auto a = db->asentar(); !a) return jsonErrorDe(w, a.error());
  responderGuardado(r, w, "Moneda guardada");
}

void currencyDelete(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto d = db->exec("DELETE FROM currency_tbl WHERE id=?", {r.pathValue("id")});
  if (!d) return jsonErrorDe(w, d.error());
  // Nothing deleted is not a success.
  if (d->rowsAffected == 0) return jsonError(w, "Moneda no encontrada", 404);
  responderGuardado(r, w, "Eliminada");
}

void registerSettingRoutes(Server& s) {
  ruta(s, "GET /settings", settingForm);
  ruta(s, "POST /settings/save", settingSave);
  ruta(s, "GET /settings/company", companyForm);
  ruta(s, "POST /settings/company/save", companySave);
  ruta(s, "GET /settings/currency", currencyList);
  ruta(s, "POST /settings/currency/save", currencySave);
  ruta(s, "POST /settings/currency/delete/{id}", currencyDelete);
}

}  // namespace kovra::web

// The settings screens of the company: web settings (logos, favicon,
// currency symbol, time zone, language, direction, footer, switches), the
// company's identity data and the list of currencies. Both saves of the
// cached rows replace the company's cached settings at once.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/persistence/db.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// What storing one uploaded image gave: the stored path, or an error message
// with its status; all empty and zero when the field carried no file.
struct ImagenGuardada {
  std::string path;
  std::string msg;
  int status = 0;
};
// Stores the file sent in form field `field` (null: none was sent) in the
// company's sub-folder `subdir` of the company database `db`, after checking
// its extension and that its bytes are such an image.
ImagenGuardada saveImageUpload(Server& s, const db::DB& db, const http::UploadedFile* archivo,
                               std::string_view field, std::string_view subdir);
// Deletes a stored upload (only paths under "uploads/" without ".."); never
// fails.
void removeStoredImage(std::string_view stored);

// GET /settings, POST /settings/save, GET /settings/company,
// POST /settings/company/save, GET /settings/currency,
// POST /settings/currency/save, POST /settings/currency/delete/{id}.
void settingForm(Server& s, http::Request& r, http::Response& w);
void settingSave(Server& s, http::Request& r, http::Response& w);
void companyForm(Server& s, http::Request& r, http::Response& w);
void companySave(Server& s, http::Request& r, http::Response& w);
void currencyList(Server& s, http::Request& r, http::Response& w);
void currencySave(Server& s, http::Request& r, http::Response& w);
void currencyDelete(Server& s, http::Request& r, http::Response& w);

// The /settings routes (and, at their place, the backup routes).
void registerSettingRoutes(Server& s);

}  // namespace kovra::web

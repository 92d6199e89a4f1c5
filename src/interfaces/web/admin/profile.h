// The logged-in user's own account: the profile page, the change of one's
// own password (which ends every session of the user, the present one
// included) and the upload of a user's photo.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

// Image extensions the uploads accept, lower case with the point.
bool esExtensionDeImagen(std::string_view ext);
// The extension of an uploaded file's name: from its last "." that follows
// the last "/" or "\", lower-cased; "" when there is none.
std::string extensionDeArchivo(std::string_view fileName);
// Whether the bytes are an image of the kind the extension names (JPEG for
// .jpg/.jpeg, PNG, GIF, WebP, and an icon or PNG for .ico), by signature.
bool contenidoEsImagen(std::string_view ext, std::string_view data);

// GET /user/profile, POST /user/change-password, POST /user/photo/save.
void userProfile(Server& s, http::Request& r, http::Response& w);
void userChangePassword(Server& s, http::Request& r, http::Response& w);
void userPhotoSave(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web

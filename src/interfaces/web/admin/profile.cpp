// Own profile, password change and user photo. A password change is checked
// against the password rule before the current password is verified, and
// ends every session of the user once the new hash is stored.
#include "interfaces/web/admin/profile.h"

#include <algorithm>
#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/login.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/admin/users.h"
#include "lib/core/text.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace {

// Memory a photo upload may take once parsed.
constexpr std::size_t kMemoriaFoto = 8u << 20;  // 8 MiB

}  // namespace

bool esExtensionDeImagen(std::string_view ext) {
  static constexpr std::array<std::string_view, 6> kExt = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".ico"};
  return std::find(kExt.begin(), kExt.end(), ext) != kExt.end();
}

std::string extensionDeArchivo(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  std::string ext(name.substr(dot));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool contenidoEsImagen(std::string_view ext, std::string_view d) {
  auto empieza = [&](std::string_view sig, std::size_t at = 0) { return d.size() >= at + sig.size() && d.substr(at, sig.size()) == sig; };
  const bool png = empieza(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (ext == ".jpg" || ext == ".jpeg") return empieza("\xFF\xD8\xFF");
  if (ext == ".png") return png;
  if (ext == ".gif") return empieza("GIF87a") || empieza("GIF89a");
  if (ext == ".webp") return empieza("RIFF") && empieza("WEBP", 8);
  // Icons are often PNG files under another name; browsers take both.
  if (ext == ".ico") return empieza(std::string_view("\0\0\1\0", 4)) || png;
  return false;
}

void userProfile(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  nlohmann::json data{{"Title", "Mi Perfil"}, {"First", ""}, {"Last", ""}, {"Phone", ""}, {"Username", ""}};
  db::DB db = authDB(s, r);
  if (sess && db) {
    auto row = db->queryRow(
        "SELECT u.first_name, u.last_name, u.phone, ul.username FROM users u "
        "LEFT JOIN user_login ul ON ul.user_id = u.user_id WHERE u.user_id = ? LIMIT 1",
        {sess->UserID});
    if (row && *row) {
      data["First"] = (**row)[0].text();
      data["Last"] = (**row)[1].text();
      data["Phone"] = (**row)[2].text();
      data["Username"] = (**row)[3].text();
    }
  }
  render(s, w, r, "user_profile.html", std::move(data));
}

// Changes the signed-in user's own password:
//   1. the new password must meet the strength rule;
//   2. the current password must be right, tried under the login's limiter;
//   3. the control database;
//   4. store the new password;
//   5. end the user's sessions, so a stolen one stops working;
//   6. answer, saying whether the user must sign in again.
void userChangePassword(Server& s, http::Request& r, http::Response& w) {
  std::string current = r.formValue("current_password");
  std::string nuevo = r.formValue("new_password");
  // 1. The rule comes first, so a weak password is refused before the
  // current one is even looked at.
  if (auto st = validatePasswordStrength(nuevo); !st) return jsonErrorDe(w, st.error(), 400);
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, kNoAutorizado, 401);
  // 2. Guessing the current password is guessing the login's: the login's
  // limiter counts both, by address and by user name, so five wrong tries
  // here or there lock the two for 15 minutes.
  auto& rl = rateLimiter(s);
  const std::string claveIP = r.peerAddress(), claveUsuario = "user:" + sess->Username;
  if (rl.checkRateLimit(claveIP) || rl.checkRateLimit(claveUsuario))
    return jsonError(w, kDemasiadosIntentos, 429);
  if (auto ok = authenticateUser(s, r, sess->Username, current); !ok) {
    rl.recordFailedAttempt(claveIP);
    rl.recordFailedAttempt(claveUsuario);
    return jsonError(w, "Contraseña actual incorrecta", 400);
  }
  rl.resetAttempts(claveIP);
  rl.resetAttempts(claveUsuario);
  // 3.
  auto db = controlStore(s);
  if (!db || !*db) return jsonError(w, "Error de base de datos", 500);
  // 4.
  if (auto st = changeUserPassword(**db, sess->Username, current, nuevo); !st)
    return jsonErrorDe(w, st.error());
  // 5.
  int ended = s.sessions ? s.sessions->DeleteByUser(sess->UserID) : 0;
  // 6.
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", ended > 0 ? "Contraseña actualizada. Por seguridad se cerraron sus sesiones: "
                                                  "vuelva a iniciar sesión."
                                                : "Contraseña actualizada"},
                              {"redirect", saveRedirect(r, "/user/list")}});
}

// Stores a user's photo:
//   1. read the multipart form;
//   2. the user whose photo it is;
//   3. the caller must be signed in;
//   4. another user's photo needs the right to update settings;
//   5. a file must be sent;
//   6. and have a name;
//   7. an image extension, with bytes that match it;
//   8. the company the upload belongs to (the first active one, else 1);
//   9. store the file;
//   10. point the user at it;
//   11. answer with its path.
void userPhotoSave(Server& s, http::Request& r, http::Response& w) {
  // 1.
  if (auto st = r.parseMultipartForm(kMemoriaFoto); !st)
    return jsonErrorDe(w, st.error().withText("No se pudo procesar el formulario: " + st.error().message()), 400);
  // 2.
  std::string userID = r.formValue("user_id");
  if (userID.empty()) return jsonError(w, "Usuario inválido", 400);
  // 3.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, kNoAutorizado, 401);
  // 4.
  if (userID != sess->UserID && !hasPermission(s, r, "users", "update"))
    return jsonError(w, "Solo el administrador puede cambiar la foto de otro usuario", 403);
  // 5, 6.
  const http::UploadedFile* f = r.formFile("photo");
  if (f == nullptr) return jsonError(w, "No se envió ninguna foto", 400);
  if (trim(f->fileName).empty()) return jsonError(w, "Archivo vacío", 400);
  // 7. The name's extension, and bytes that really are such an image: the
  // file is served back to browsers under that extension's type.
  std::string ext = extensionDeArchivo(f->fileName);
  if (!esExtensionDeImagen(ext))
    return jsonError(w, "Extensión no permitida. Formatos válidos: jpg, jpeg, png, gif, webp", 400);
  if (!contenidoEsImagen(ext, f->data)) return jsonError(w, "El archivo no es una imagen válida", 400);
  db::DB db = dbFor(s, r);
  db::DB auth = authDB(s, r);
  if (!db || !auth) return jsonError(w, "Error de base de datos", 500);
  // 8.
  std::int64_t company = 1;
  if (auto c = db->scalar("SELECT company_id FROM company_information WHERE status = 1 LIMIT 1"); c && *c)
    company = leerEntero(trim((**c).text())).value_or(1);
  // 9.
  auto mgr = s.uploadMgr ? s.uploadMgr : std::make_shared<upload::Manager>();
  auto saved = mgr->Save(company, "personal", f->data, f->fileName, *db);
  if (!saved) return jsonErrorDe(w, saved.error().wrapped("No se pudo guardar la foto: "), 500);
  // 10.
  if (auto up = auth->exec("UPDATE users SET photo = ? WHERE user_id = ?", {saved->Path, userID}); !up)
    return jsonErrorDe(w, up.error().withText("No se pudo actualizar la foto del usuario: " + up.error().message()));
  // 11.
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Foto guardada"}, {"photo", saved->Path}});
}

}  // namespace kovra::web

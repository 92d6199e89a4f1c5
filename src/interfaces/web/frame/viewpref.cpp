// The server keeps each screen's views without reading them: a view is any
// JSON object of at most 64 KiB, and only the screen's own script knows what
// it means. The one view the server understands is "appearance", whose
// theme and density it writes into every page's root element.
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/viewpref.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/http/url.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

constexpr std::string_view kCookie = "kovra_appearance";
constexpr std::size_t kMaxClave = 80;
constexpr std::size_t kMaxNombre = 80;

// Control characters as code points: C0 (0-31), DEL (127) and C1 (128-159,
// written in UTF-8 as C2 80 .. C2 9F).
bool tieneControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// The parsed text, or a discarded value when it is not JSON or nests deeper
// than the system accepts (a row stored before that limit existed is then
// handed back as text, never walked).
nlohmann::json parsear(std::string_view s) {
  auto j = json::parse(s);
  return j ? std::move(*j) : nlohmann::json(nlohmann::json::value_t::discarded);
}

const char* kSQLGuardar =
    "INSERT INTO user_view_pref (username, view_key, name, payload, updated_at) VALUES (?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE payload = VALUES(payload), updated_at = VALUES(updated_at)";

}  // namespace

Result<std::string> ValidViewKey(std::string_view key) {
  std::string k = lowerAscii(trimView(key));
  bool ok = !k.empty() && k.size() <= kMaxClave;
  for (char c : k) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
  if (!ok) return fail("clave de pantalla inválida");
  return k;
}

Result<std::string> ValidViewName(std::string_view name) {
  std::string_view n = trimView(name);
  if (n.size() > kMaxNombre || tieneControl(n)) return fail("nombre de vista inválido");
  return std::string(n);
}

Result<std::string> ValidViewPayload(std::string_view payload) {
  std::string_view p = trimView(payload);
  if (p.empty()) return fail("la vista no trae contenido");
  if (p.size() > kMaxViewPayload) return fail("la vista es demasiado grande");
  if (json::tooDeep(p))
    return fail(fmt::format("la vista anida más de {} niveles de listas u objetos", json::kMaxDepth));
  if (!parsear(p).is_object()) return fail("la vista debe ser un objeto JSON");
  return std::string(p);
}

Result<ViewPrefLookup> LoadViewPref(db::Executor& db, std::string_view user, std::string_view key,
                                    std::string_view name) {
  ASSIGN_OR_RETURN(auto row, db.queryRow("SELECT payload, updated_at FROM user_view_pref "
                                         "WHERE username = ? AND view_key = ? AND name = ?",
                                         {user, key, name}));
  ViewPrefLookup out;
  if (!row) return out;
  out.found = true;
  out.pref = ViewPref{std::string(user), std::string(key), std::string(name), (*row)[0].text(),
                      (*row)[1].isNull() ? std::string() : (*row)[1].text()};
  return out;
}

Result<std::vector<ViewPref>> ListSavedViewPrefs(db::Executor& db, std::string_view user, std::string_view key) {
  ASSIGN_OR_RETURN(auto rows, db.query("SELECT name, payload, updated_at FROM user_view_pref "
                                       "WHERE username = ? AND view_key = ? AND name <> '' "
                                       "ORDER BY updated_at DESC, name ASC",
                                       {user, key}));
  std::vector<ViewPref> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(ViewPref{std::string(user), std::string(key), row[0].text(), row[1].text(),
                           row[2].isNull() ? std::string() : row[2].text()});
  return out;
}

Status SaveViewPref(db::Executor& db, std::string_view user, std::string_view key, std::string_view name,
                    std::string_view payload) {
  if (user.empty()) return fail("usuario vacio");
  ASSIGN_OR_RETURN(auto p, ValidViewPayload(payload));
  auto r = db.exec(kSQLGuardar, {user, key, name, p, now(db)});
  if (!r) return std::unexpected(r.error());
  return {};
}

Status DeleteViewPref(db::Executor& db, std::string_view user, std::string_view key, std::string_view name) {
  ASSIGN_OR_RETURN(auto r, db.exec("DELETE FROM user_view_pref WHERE username = ? AND view_key = ? AND name = ?",
                                   {user, key, name}));
  if (r.rowsAffected == 0) return fail(fmt::format("no existe la vista {}", quote(name)));
  return {};
}

Appearance normalizeAppearance(std::string_view theme, std::string_view density) {
  Appearance a;
  std::string t = lowerAscii(trimView(theme));
  std::string d = lowerAscii(trimView(density));
  a.Theme = (t == "auto" || t == "dark") ? t : "light";
  a.Density = d == "compact" ? d : "comfortable";
  return a;
}

Appearance parseAppearance(std::string_view text) {
  std::string_view t = trimView(text);
  if (t.empty()) return {};
  auto j = parsear(t);
  if (j.is_object()) {
    std::string tema, densidad;
    bool ok = true;
    for (auto [campo, destino] : {std::pair{"theme", &tema}, std::pair{"density", &densidad}}) {
      auto it = j.find(campo);
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_string()) ok = false;
      else *destino = it->get<std::string>();
    }
    if (ok) return normalizeAppearance(tema, densidad);
    return {};
  }
  if (j.is_array() && j.size() >= 2) {
    bool cadenas = true;
    for (const auto& v : j) cadenas = cadenas && v.is_string();
    if (cadenas) return normalizeAppearance(j[0].get<std::string>(), j[1].get<std::string>());
  }
  return {};
}

Appearance appearanceFromCookie(const http::Request& r) {
  auto c = r.cookie(kCookie);
  if (!c || trimView(*c).empty()) return {};
  std::string valor = *c;
  if (auto d = http::queryUnescape(valor)) valor = *d;
  std::vector<std::string> piezas;
  std::string actual;
  for (char ch : valor) {
    if (ch == '.' || ch == '|') {
      if (!actual.empty()) piezas.push_back(std::move(actual));
      actual.clear();
    } else {
      actual.push_back(ch);
    }
  }
  if (!actual.empty()) piezas.push_back(std::move(actual));
  if (piezas.empty()) return {};
  return normalizeAppearance(piezas[0], piezas.size() > 1 ? piezas[1] : "comfortable");
}

Appearance appearanceFromRequest(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, &r);
  if (!sess || sess->UserID.empty()) return appearanceFromCookie(r);
  // A logged-in user looks the same on every browser: the cookie is not
  // consulted.
  db::DB db = dbFor(s, r);
  if (!db) return {};
  auto v = LoadViewPref(*db, sess->UserID, "appearance", "");
  if (!v || !v->found) return {};
  return parseAppearance(v->pref.Payload);
}

Status saveAppearance(Server& s, http::Response& w, const http::Request& r, std::string_view theme,
                      std::string_view density) {
  Appearance a = normalizeAppearance(theme, density);
  auto sess = sessionFromRequest(s, &r);
  if (sess && !sess->UserID.empty()) {
    auto db = dbFor(s, r);
    if (!db) return std::unexpected(db.error());
    nlohmann::json j = {{"theme", a.Theme}, {"density", a.Density}};
    TRY_VOID(SaveViewPref(*db, sess->UserID, "appearance", "", j.dump()));
  }
  http::Cookie c;
  c.name = std::string(kCookie);
  c.value = a.Theme + "." + a.Density;
  c.path = "/";
  c.maxAge = 31536000;
  c.sameSite = http::SameSite::Lax;
  http::setCookie(w, c);
  return {};
}

void viewPrefLoad(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, &r);
  if (!sess || sess->UserID.empty()) return jsonError(w, "No autorizado. Inicie sesión.", 401);
  auto key = ValidViewKey(r.pathValue("view"));
  if (!key) return jsonError(w, "Pantalla desconocida", 400);
  auto name = ValidViewName(r.queryValue("name"));
  if (!name) return jsonError(w, "El nombre de la vista no es válido", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto vista = LoadViewPref(*db, sess->UserID, *key, *name);
  if (!vista) return jsonError(w, "No se pudo leer la vista guardada", 500);
  auto plantillas = ListSavedViewPrefs(*db, sess->UserID, *key);
  if (!plantillas) return jsonError(w, "No se pudieron leer las plantillas guardadas", 500);
  nlohmann::json out = {{"view", *key}, {"saved", nlohmann::json::array()}};
  for (const auto& p : *plantillas) out["saved"].push_back(p.Name);
  if (vista->found) {
    auto prefs = parsear(vista->pref.Payload);
    // Stored as posted; a row that no longer parses is handed back as text.
    out["prefs"] = prefs.is_discarded() ? nlohmann::json(vista->pref.Payload) : std::move(prefs);
    out["updated_at"] = vista->pref.UpdatedAt;
  }
  writeJSON(w, out);
}

// Saves or deletes one of the user's views of a screen:
//   1. the screen must be known and the view's name valid;
//   2. a delete removes a saved template, never the active view;
//   3. the appearance view is stored as the user's theme and density;
//   4. any other view: a valid payload, stored under its name.
void viewPrefSave(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, &r);
  if (!sess || sess->UserID.empty()) return jsonError(w, "No autorizado. Inicie sesión.", 401);
  // Text that is not UTF-8 is never stored.
  (void)r.parseForm();
  if (!r.badTextField().empty()) return jsonError(w, http::badTextMessage(r.badTextField()), 400);
  // 1.
  auto key = ValidViewKey(r.pathValue("view"));
  if (!key) return jsonError(w, "Pantalla desconocida", 400);
  auto name = ValidViewName(r.formValue("name"));
  if (!name) return jsonError(w, "El nombre de la vista no es válido", 400);
  db::DB db = dbFor(s, r);
  // 2.
  if (lowerAscii(r.formValue("action")) == "delete") {
    if (name->empty()) return jsonError(w, "La vista activa no se borra: guarde otra para reemplazarla", 400);
    if (!db || !DeleteViewPref(*db, sess->UserID, *key, *name)) return jsonError(w, "La plantilla no existe", 404);
    return writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Plantilla eliminada"}, {"view", *key}});
  }
  const std::string payload = r.formValue("payload");
  // 3.
  if (*key == "appearance") {
    Appearance a = parseAppearance(payload);
    if (!saveAppearance(s, w, r, a.Theme, a.Density))
      return jsonError(w, "No se pudo guardar la apariencia", 500);
    return writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Apariencia guardada"}, {"view", "appearance"}});
  }
  // 4.
  if (auto v = ValidViewPayload(payload); !v)
    return jsonErrorDe(w, v.error().withText("La vista no es válida: " + v.error().message()), 400);
  if (!db || !SaveViewPref(*db, sess->UserID, *key, *name, payload))
    return jsonError(w, "No se pudo guardar la vista", 500);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", name->empty() ? "Vista guardada" : "Plantilla guardada"},
                              {"view", *key},
                              {"name", *name}});
}

void registerViewPrefRoutes(Server& s) {
  ruta(s, "GET /user/view-pref/{view}", viewPrefLoad);
  ruta(s, "POST /user/view-pref/{view}", viewPrefSave);
}

}  // namespace kovra::web

// Saved views and appearance: per user and screen, the active view and any
// number of named templates, kept as opaque JSON objects in the company
// database (table `user_view_pref`); and the user's theme and density, kept
// as the view "appearance" and in the cookie "kovra_appearance" for pages
// painted without a session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

class Server;

struct ViewPref {
  std::string Username, ViewKey, Name;
  std::string Payload;  // raw JSON text
  std::string UpdatedAt;
};

struct Appearance {
  std::string Theme = "light";          // "light", "dark" or "auto"
  std::string Density = "comfortable";  // "comfortable" or "compact"
  bool operator==(const Appearance&) const = default;
};

// Largest stored view: 64 KiB.
inline constexpr std::size_t kMaxViewPayload = 65536;

// --- validation (normalised value or the refusal) ------------------------------------
[[nodiscard]] Result<std::string> ValidViewKey(std::string_view key);
[[nodiscard]] Result<std::string> ValidViewName(std::string_view name);
[[nodiscard]] Result<std::string> ValidViewPayload(std::string_view payload);

// --- store (key and name are the callers' to validate) -------------------------------
struct ViewPrefLookup {
  bool found = false;
  ViewPref pref;
};
[[nodiscard]] Result<ViewPrefLookup> LoadViewPref(db::Executor& db, std::string_view user, std::string_view key,
                                                  std::string_view name);
// Named templates of a screen, newest first, then by name.
[[nodiscard]] Result<std::vector<ViewPref>> ListSavedViewPrefs(db::Executor& db, std::string_view user,
                                                               std::string_view key);
[[nodiscard]] Status SaveViewPref(db::Executor& db, std::string_view user, std::string_view key,
                                  std::string_view name, std::string_view payload);
[[nodiscard]] Status DeleteViewPref(db::Executor& db, std::string_view user, std::string_view key,
                                    std::string_view name);

// --- appearance --------------------------------------------------------------------------
Appearance normalizeAppearance(std::string_view theme, std::string_view density);
Appearance parseAppearance(std::string_view text);
Appearance appearanceFromCookie(const http::Request& r);
// The logged-in user's stored choice, or the cookie's without a session.
Appearance appearanceFromRequest(Server& s, const http::Request& r);
// Stores the choice for the session user (when there is one), then sets the
// cookie; a failed store sets no cookie.
[[nodiscard]] Status saveAppearance(Server& s, http::Response& w, const http::Request& r, std::string_view theme,
                                    std::string_view density);

// --- routes: GET and POST /user/view-pref/{view} -------------------------------------
void viewPrefLoad(Server& s, http::Request& r, http::Response& w);
void viewPrefSave(Server& s, http::Request& r, http::Response& w);
void registerViewPrefRoutes(Server& s);

}  // namespace kovra::web

// Pages: the page templates rendered inside the shared layout (or alone),
// with the values every page receives (company, settings, user, permissions,
// menu, appearance, asset version) on top of what the handler supplies, and
// the fixed set of template functions. A page is built in memory first, so a
// template error answers 500 in plain text and never a half page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/assets/assets.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/template/template.h"

namespace kovra::web {

class Server;

// Page data: a JSON object (null counts as empty). Handlers set "Title" and
// their own keys; the render operations add the common ones.
using PageData = nlohmann::json;

// The page `page` (a file under "templates/") inside "layout.html".
void render(Server& s, http::Response& w, http::Request& r, std::string_view page, PageData data);
// The page template alone (login, logout, print views): only the company,
// settings, appearance and token values are added.
void renderStandalone(Server& s, http::Request& r, http::Response& w, std::string_view page, PageData data);
// A page route's answer when its record is missing or the request cannot be
// served: the message inside the layout, in a box with a button back to
// `volverA` (a local path; "/home" when it is not one), and `status`.
// Script requests (XHR, an Accept naming JSON, the JSON API) get the same
// message as {"error": …} with the same status.
void paginaDeError(Server& s, http::Request& r, http::Response& w, std::string_view mensaje, std::string_view volverA,
                   int status);
// The same with 404, e.g. paginaNoEncontrada(s, r, w, "Factura no encontrada", "/invoice/list").
void paginaNoEncontrada(Server& s, http::Request& r, http::Response& w, std::string_view mensaje,
                        std::string_view volverA);
// Only the page's "content" block, with the data as given.
void renderPartial(Server& s, http::Response& w, std::string_view page, const PageData& data);

// The parsed layout and page, from the cache while neither file changed.
[[nodiscard]] Result<std::shared_ptr<const tmpl::Set>> buildTemplateSet(std::string_view page);

// The template functions; with a request, `query` reads that request's URL.
tmpl::FuncMap templateFuncs(Server* s, const http::Request* r);

// Active products without stock, counted at most once a minute for the
// whole process.
std::int64_t outOfStockCount(Server& s, const http::Request& r);

// URLs for stored image and upload paths.
std::string userImageURL(std::string_view stored);
std::string rutaUpload(std::string_view stored);

// A file's size and modification time in a tree; zero when not found.
struct Sello {
  std::uint64_t size = 0;
  std::int64_t modTime = 0;
  bool operator==(const Sello&) const = default;
};
Sello stampOf(const assets::FS& tree, std::string_view name);

// The template trees: the layout from the core tree (disk folders over the
// built-in files), pages from the full overlay (module folders too). Tests
// hand their own; this also empties the template cache.
void fijarArbolesPlantillas(assets::FS core, assets::FS overlay);

}  // namespace kovra::web

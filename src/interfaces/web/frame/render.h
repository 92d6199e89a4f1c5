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
#include "interfaces/web/frame/replies.h"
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
// A standalone page (a printout) written as its rows are read, so a long
// book never sits in memory: the file's own text first, then the named
// parts ({{define "fila"}}…) in the order the handler gives them, sent as
// they pile up. An error before anything is sent answers 500 as a page
// does; after that the answer is cut short (an exception the transport
// closes the connection on), never ended as if it were whole.
class ImpresoPorPartes {
 public:
  ImpresoPorPartes(Server& s, http::Request& r, http::Response& w, std::string_view page);
  ~ImpresoPorPartes();
  ImpresoPorPartes(const ImpresoPorPartes&) = delete;
  ImpresoPorPartes& operator=(const ImpresoPorPartes&) = delete;
  // The file's own text with `data` and the shared values renderStandalone
  // adds; false when it failed (the error is answered).
  bool empezar(PageData data);
  // One named part with `data` alone; false once anything failed.
  bool parte(std::string_view nombre, const PageData& data);
  // A failure of the handler's own reading, answered or cut as above.
  void fallo(const Error& e);
  // Sends what is left.
  void terminar();

 private:
  Server& s_;
  http::Request& r_;
  http::Response& w_;
  std::string page_;
  std::shared_ptr<const tmpl::Set> set_;
  tmpl::FuncMap propias_;
  EnvioPorPartes envio_;
  bool roto_ = false;
};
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

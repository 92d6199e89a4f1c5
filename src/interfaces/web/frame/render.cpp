// Every page is executed into a memory buffer and only then written, so a
// template that fails half-way answers 500 in plain text and the browser
// never receives half a page. A parsed set is shared by concurrent renders
// and never changed after it is stored; what is bound to one request (the
// `query` function) travels with that one execution.
#include "interfaces/web/frame/render.h"

#include <tuple>

#include "interfaces/web/frame/acceso.h"
#include "interfaces/web/frame/permissions.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/menu.h"
#include "interfaces/web/frame/middleware.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/viewpref.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/url.h"

namespace kovra::web {


namespace {

using json = nlohmann::json;

constexpr std::string_view kLayout = "templates/layout.html";
// Pages without scripts of their own still run: the layout calls "pagejs".
constexpr std::string_view kPagejsVacio = R"({{define "pagejs"}}{{end}})";
// The out-of-stock count is shared by every request for a minute.
constexpr auto kVidaSinStock = std::chrono::seconds(60);

// --- template trees and cache -------------------------------------------------------

struct Arboles {
  assets::FS core = assets::coreFS(assets::Tree::Templates);
  assets::FS overlay = assets::overlayFS(assets::Tree::Templates);
};

struct Cacheado {
  std::shared_ptr<const tmpl::Set> set;
  Sello layout, pagina;
};

struct CachePlantillas {
  std::shared_mutex mu;
  std::shared_ptr<const Arboles> arboles;
  std::unordered_map<std::string, Cacheado> sets;
};

CachePlantillas& cachePlantillas() {
  static CachePlantillas c;
  return c;
}

std::shared_ptr<const Arboles> arboles() {
  auto& c = cachePlantillas();
  {
    std::shared_lock g(c.mu);
    if (c.arboles) return c.arboles;
  }
  auto nuevos = std::make_shared<const Arboles>();
  std::unique_lock g(c.mu);
  if (!c.arboles) c.arboles = std::move(nuevos);
  return c.arboles;
}

// --- function arguments ---------------------------------------------------------------

Result<std::int64_t> entero(const tmpl::Value& v, std::string_view fn) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) return static_cast<std::int64_t>(d);
  }
  return fail(fmt::format("{}: se esperaba un número entero", fn));
}

Result<double> numero(const tmpl::Value& v, std::string_view fn) {
  if (v.is_number()) return v.get<double>();
  return fail(fmt::format("{}: se esperaba un número", fn));
}

Status aridad(const tmpl::Args& a, std::size_t n, std::string_view fn) {
  if (a.size() != n) return fail(fmt::format("{}: se esperaban {} argumentos y llegaron {}", fn, n, a.size()));
  return {};
}

std::string textoDe(const tmpl::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

std::string kindLabelDe(std::string_view k) {
  if (k == "orden") return "Orden de compra";
  if (k == "factura") return "Factura";
  if (k == "nota_entrega") return "Nota de entrega";
  if (k == "sin_documento") return "Sin documento";
  return "Sin clasificar";
}

std::string catalogLabelDe(std::string_view code) {
  std::string c;
  for (char ch : code) c.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  auto b = c.find_first_not_of(" \t\r\n");
  c = b == std::string::npos ? std::string() : c.substr(b, c.find_last_not_of(" \t\r\n") - b + 1);
  if (c == "seniat" || c == "conasev" || c == "estandar") return "Catálogo CONASEV (SENIAT)";
  return "Codificación propia de la empresa";
}

// --- common page data -----------------------------------------------------------------

// The first start fills a company's missing phone and e-mail with these
// stand-ins; a printout leaves them out, as it leaves out a blank one.
bool esContactoDeRelleno(std::string_view v) {
  const std::string t = trim(v);
  return t.empty() || t == "+0000000000" || t == "0000000000" || t == "empresa@example.com";
}

json companyJSON(const CompanyInfo& c) {
  return {{"CompanyName", c.CompanyName}, {"Email", c.Email},   {"Address", c.Address},
          {"Mobile", c.Mobile},           {"Website", c.Website}, {"VatNo", c.VatNo},
          {"CrNo", c.CrNo},               {"UploadPath", c.UploadPath},
          {"PrintMobile", esContactoDeRelleno(c.Mobile) ? std::string() : c.Mobile},
          {"PrintEmail", esContactoDeRelleno(c.Email) ? std::string() : c.Email},
          {"VatNoVe", rifVe(c.VatNo)}};
}

json settingJSON(const WebSetting& w) {
  return {{"Logo", w.Logo},
          {"InvoiceLogo", w.InvoiceLogo},
          {"Favicon", w.Favicon},
          {"Currency", w.Currency},
          {"Timezone", w.Timezone},
          {"FooterText", w.FooterText},
          {"Language", w.Language},
          {"Rtr", w.Rtr},
          {"IsQr", w.IsQr},
          {"IsAutoapprove", w.IsAutoapprove},
          {"DiscountType", w.DiscountType}};
}

// The path without leading and trailing "/", split at "/".
std::pair<std::string, std::string> segmentos(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return {};
  auto p = path.find('/');
  if (p == std::string_view::npos) return {std::string(path), {}};
  std::string_view resto = path.substr(p + 1);
  auto q = resto.find('/');
  return {std::string(path.substr(0, p)), std::string(resto.substr(0, q))};
}

// The company's and the web settings' blocks, made once per settings
// snapshot in each thread: a snapshot is replaced, never changed, when the
// settings are saved, so blocks made from the one held stay right.
struct BloquesDeEmpresa {
  std::shared_ptr<const AppSettings> de;
  json company, setting;
};

void datosDeEmpresa(Server& s, const http::Request& r, json& data) {
  auto st = settingsFor(s, r);
  if (!st) st = std::make_shared<const AppSettings>(defaultSettings());
  thread_local BloquesDeEmpresa b;
  if (b.de != st) {
    b.company = companyJSON(st->Company);
    b.setting = settingJSON(st->Web);
    b.de = st;
  }
  data["AppName"] = s.config.AppName;
  data["Company"] = b.company;
  data["Setting"] = b.setting;
  data["Currency"] = st->Web.Currency;
  data["_companyName"] = st->Company.CompanyName;
}

void escribirPagina(http::Response& w, const std::string& html, int status = 200) {
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store, must-revalidate");
  w.writeHeader(status);
  w.write(html);
}

// A page that cannot be drawn is the server's fault whatever the cause (a
// template file missing is not a page the user asked for that is missing).
void errorDePlantilla(http::Response& w, std::string_view page, const Error& e) {
  textoErrorDe(w, Error(fmt::format("template {}: {}", page, e.message())));
}

}  // namespace

Sello stampOf(const assets::FS& tree, std::string_view name) {
  auto f = tree.Stat(name);
  if (!f || f->isDir) return {};
  return Sello{f->size, f->modTime};
}

void fijarArbolesPlantillas(assets::FS core, assets::FS overlay) {
  auto& c = cachePlantillas();
  auto nuevos = std::make_shared<const Arboles>(Arboles{std::move(core), std::move(overlay)});
  std::unique_lock g(c.mu);
  c.arboles = std::move(nuevos);
  c.sets.clear();
}

namespace {

// `query`: a value of the request's query string.
tmpl::Func funcionQuery(std::string consulta) {
  return [consulta = std::move(consulta)](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "query"));
    if (consulta.empty()) return tmpl::Value("");
    auto vals = http::parseQueryLenient(consulta);
    return tmpl::Value(vals.get(textoDe(a[0])));
  };
}

// `today` and `now` by the server's clock, bound at each execution: the
// parsed sets are cached and shared, so they cannot hold a server.
tmpl::FuncMap funcionesDelReloj(const Server& s) {
  tmpl::FuncMap f;
  f["today"] = [&s](const tmpl::Args&) -> Result<tmpl::Value> { return tmpl::Value(today(s)); };
  f["now"] = [&s](const tmpl::Args&) -> Result<tmpl::Value> { return tmpl::Value(now(s)); };
  return f;
}

// The functions one page execution binds: the server's `today` and `now`,
// the request's `query`, and `assetVer` knowing whether the static tree was
// only built-in bytes when the page began (asked once per page, not once
// per link).
tmpl::FuncMap funcionesDeLaPagina(const Server& s, const http::Request& r) {
  const bool fijo = estaticoFijo();
  tmpl::FuncMap f = funcionesDelReloj(s);
  f["query"] = funcionQuery(r.rawQuery());
  f["assetVer"] = [fijo](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "assetVer"));
    // A page names dozens of files: the name is read in place, not copied.
    if (a[0].is_string()) return tmpl::Value(assetVer(a[0].get_ref<const std::string&>(), fijo));
    return tmpl::Value(assetVer(textoDe(a[0]), fijo));
  };
  return f;
}

// --- the side menu's markup -------------------------------------------------
// Building the menu's data and running its template was most of a page's
// cost, and its markup is the same for every page of one path drawn from the
// same menu rows, rights and templates. Those come from caches that are
// replaced, never changed, when they are read again (after their lifetime or
// an invalidation), so an entry is keyed by the objects themselves and kept
// with them: a page never gets markup older than the rows and rights it
// would otherwise have drawn from.

constexpr std::size_t kMaxMenusHTML = 512;  // a full map is emptied before the next insert
constexpr std::string_view kMenuLateral = "menu_lateral";

struct EntradaMenuHTML {
  // Held, so no other object can take their addresses while the key names them.
  std::shared_ptr<const void> set, arbol, permisos, lecturas;
  tmpl::Value html;  // already marked safe: a page copies it once
};

struct CacheMenuHTML {
  std::mutex mu;
  std::unordered_map<std::string, EntradaMenuHTML> entradas;
};

CacheMenuHTML& cacheMenuHTML() {
  static CacheMenuHTML c;
  return c;
}

// The entries of the side menu for this page: the cached markup, or the
// menu template run with only .Menu and remembered, as safe markup. Nothing
// when the menu rows cannot be read.
Result<tmpl::Value> menuLateral(Server& s, const http::Request& r, const std::shared_ptr<const tmpl::Set>& set,
                                const std::shared_ptr<const PermMap>& perm,
                                const std::shared_ptr<const PermMap>& lectura, bool maestro, const AbreRuta& abre) {
  auto arbol = cargarMenuArbol(s, r);
  if (!arbol) return tmpl::safeHTML("");
  // The links shown follow from the user's maps (per user, cached
  // together) and level: their addresses key the markup.
  const std::string clave = fmt::format("{}|{}|{}|{}|{}|{}", static_cast<const void*>(set.get()),
                                        static_cast<const void*>(arbol->get()), static_cast<const void*>(perm.get()),
                                        static_cast<const void*>(lectura.get()), maestro ? 1 : 0, r.path());
  auto& c = cacheMenuHTML();
  {
    std::lock_guard g(c.mu);
    if (auto it = c.entradas.find(clave); it != c.entradas.end()) return it->second.html;
  }
  json datos = json::object();
  datos["Menu"] = menuJSON(menuTree(**arbol, *perm, r.path(), maestro, abre));
  std::string html;
  TRY_VOID(set->execute(html, kMenuLateral, datos));
  tmpl::Value seguro = tmpl::safeHTML(html);
  std::lock_guard g(c.mu);
  if (c.entradas.size() >= kMaxMenusHTML) c.entradas.clear();
  c.entradas[clave] = EntradaMenuHTML{set, *arbol, perm, lectura, seguro};
  return seguro;
}

}  // namespace

tmpl::FuncMap templateFuncs(Server* s, const http::Request* r) {
  (void)s;
  tmpl::FuncMap f;
  f["add"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 2, "add"));
    ASSIGN_OR_RETURN(auto x, entero(a[0], "add"));
    ASSIGN_OR_RETURN(auto y, entero(a[1], "add"));
    return tmpl::Value(x + y);
  };
  f["sub"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 2, "sub"));
    ASSIGN_OR_RETURN(auto x, entero(a[0], "sub"));
    ASSIGN_OR_RETURN(auto y, entero(a[1], "sub"));
    return tmpl::Value(x - y);
  };
  f["money"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "money"));
    ASSIGN_OR_RETURN(auto x, numero(a[0], "money"));
    // Two decimals of the exact binary value, as printed with "%.2f":
    // -0.004 prints "-0.00".
    return tmpl::Value(fmt::format("{:.2f}", x));
  };
  // Money for people to read: "1.392,00" (montoVe). Handlers that give a
  // page its figures as the lists' texts ("1234.50") are read as numbers;
  // a text that is none is an error, never a figure shown wrong.
  f["montoVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "montoVe"));
    if (a[0].is_string()) {
      auto x = leerNumero(a[0].get<std::string>());
      if (!x) return fail(fmt::format("montoVe: «{}» no es un número", a[0].get<std::string>()));
      return tmpl::Value(montoVe(*x));
    }
    ASSIGN_OR_RETURN(auto x, numero(a[0], "montoVe"));
    return tmpl::Value(montoVe(x));
  };
  // The same with its currency's sign ("Bs. 1.392,00", "USD 12,50"; never
  // "VES" to a person), a date as dd/mm/aaaa, a RIF with its dashes and a
  // rate as "16 %": the one rule of every page and printout for people.
  f["dineroVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 2, "dineroVe"));
    double x = 0;
    if (a[0].is_string()) {
      auto n = leerNumero(a[0].get<std::string>());
      if (!n) return fail(fmt::format("dineroVe: «{}» no es un número", a[0].get<std::string>()));
      x = *n;
    } else {
      ASSIGN_OR_RETURN(x, numero(a[0], "dineroVe"));
    }
    return tmpl::Value(dineroVe(x, textoDe(a[1])));
  };
  f["fechaVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "fechaVe"));
    return tmpl::Value(fechaVe(textoDe(a[0])));
  };
  f["rifVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "rifVe"));
    return tmpl::Value(rifVe(textoDe(a[0])));
  };
  f["tasaVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "tasaVe"));
    ASSIGN_OR_RETURN(auto x, numero(a[0], "tasaVe"));
    return tmpl::Value(tasaVe(x));
  };
  f["porcentajeVe"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "porcentajeVe"));
    ASSIGN_OR_RETURN(auto x, numero(a[0], "porcentajeVe"));
    return tmpl::Value(porcentajeVe(x));
  };
  // A server message shown alone starts with a capital (primeraMayuscula).
  f["mayuscula"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "mayuscula"));
    return tmpl::Value(primeraMayuscula(textoDe(a[0])));
  };
  f["divf"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 2, "divf"));
    ASSIGN_OR_RETURN(auto x, numero(a[0], "divf"));
    ASSIGN_OR_RETURN(auto y, numero(a[1], "divf"));
    return tmpl::Value(x / y);  // a zero divisor gives an infinity or NaN, never an error
  };
  // Bound to no request here; each render binds its own (see render step 3).
  f["query"] = funcionQuery(r ? r->rawQuery() : std::string());
  // A set parsed without a server has no clock: each execution binds the
  // server's (funcionesDelReloj), and one that did not is an error, never
  // another clock's date.
  f["today"] = [s](const tmpl::Args&) -> Result<tmpl::Value> {
    if (!s) return fail("today: la página se ejecutó sin el reloj del servidor");
    return tmpl::Value(today(*s));
  };
  f["now"] = [s](const tmpl::Args&) -> Result<tmpl::Value> {
    if (!s) return fail("now: la página se ejecutó sin el reloj del servidor");
    return tmpl::Value(now(*s));
  };
  f["assetVer"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "assetVer"));
    return tmpl::Value(assetVer(textoDe(a[0])));
  };
  // Bound to the user by each render (see render step 3): a page executed
  // without one opens nothing.
  f["puedeAbrir"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "puedeAbrir"));
    return tmpl::Value(false);
  };
  f["catalogLabel"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "catalogLabel"));
    return tmpl::Value(catalogLabelDe(textoDe(a[0])));
  };
  f["jsonify"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "jsonify"));
    return tmpl::Value(mustJSON(a[0]));
  };
  f["kindLabel"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "kindLabel"));
    return tmpl::Value(kindLabelDe(textoDe(a[0])));
  };
  f["rutaUpload"] = [](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "rutaUpload"));
    return tmpl::Value(rutaUpload(textoDe(a[0])));
  };
  return f;
}

// The parsed layout and page, cached until either file changes:
//   1. the stamps of the layout and the page;
//   2. a cached set whose stamps still match is reused;
//   3. a new set, starting with an empty "pagejs" block the page may override;
//   4. the layout's text;
//   5. the page's text;
//   6. parse both;
//   7. remember the set.
Result<std::shared_ptr<const tmpl::Set>> buildTemplateSet(std::string_view page) {
  auto t = arboles();
  const std::string nombre = "templates/" + std::string(page);
  // 1.
  Sello sLayout = stampOf(t->core, kLayout);
  Sello sPagina = stampOf(t->overlay, nombre);
  auto& c = cachePlantillas();
  // 2.
  {
    std::shared_lock g(c.mu);
    if (auto it = c.sets.find(std::string(page));
        it != c.sets.end() && it->second.layout == sLayout && it->second.pagina == sPagina)
      return it->second.set;
  }
  // 3.
  tmpl::SetBuilder b(templateFuncs(nullptr, nullptr));
  TRY_VOID(b.parse(page, kPagejsVacio));
  // 4.
  auto layout = t->core.ReadFile(kLayout);
  if (!layout) return std::unexpected(layout.error().wrapped("layout.html: "));
  // 5.
  auto pagina = t->overlay.ReadFile(nombre);
  if (!pagina) return std::unexpected(pagina.error().wrapped(std::string(page) + ": "));
  // 6.
  TRY_VOID(b.parse("layout.html", *layout));
  TRY_VOID(b.parse(page, *pagina));
  auto set = std::move(b).build();
  // 7.
  std::unique_lock g(c.mu);
  c.sets[std::string(page)] = Cacheado{set, sLayout, sPagina};
  return set;
}

std::int64_t outOfStockCount(Server& s, const http::Request& r) {
  // Kept per company: one company's count is never another's bell.
  const std::string empresa = tenantOf(s, r);
  {
    std::lock_guard g(s.sinStockMu);
    if (auto it = s.sinStock.find(empresa);
        it != s.sinStock.end() && std::chrono::steady_clock::now() - it->second.cuando < kVidaSinStock)
      return it->second.valor;
  }
  std::int64_t n = 0;
  if (db::DB db = dbFor(s, r)) {
    // A product's stock is the inventory's one figure: the running sums of
    // its posted movements, by its internal id (lots only say which units
    // they are, and their status is a word, never 1). A product that never
    // moved holds nothing.
    auto v = db->scalar(
        "SELECT COUNT(*) FROM product_information p WHERE p.status = 1 AND "
        "COALESCE((SELECT SUM(h.quantity + h.compensation) FROM stock_on_hand h "
        "WHERE h.product_id = p.id), 0) <= 0");
    if (v && *v) n = (*v)->integer();
  }
  std::lock_guard g(s.sinStockMu);
  s.sinStock[empresa] = Server::ConteoSinStock{n, std::chrono::steady_clock::now()};
  return n;
}

namespace {

// Step 1 of both: blanks trimmed, "\\" turned into "/", trimmed again.
std::string rutaNormalizada(std::string_view stored) {
  auto recortar = [](std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return std::string();
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
  };
  std::string p = recortar(stored);
  for (char& c : p)
    if (c == '\\') c = '/';
  return recortar(p);
}

// Steps 2 to 5.
std::string urlDeRuta(const std::string& p) {
  if (p.empty()) return {};
  if (p.starts_with("http://") || p.starts_with("https://") || p.starts_with("/")) return p;
  if (p.starts_with("assets/")) return "/static/" + p.substr(7);
  if (p.starts_with("uploads/") || p.starts_with("static/")) return "/" + p;
  return "/uploads/" + p;
}

}  // namespace

std::string userImageURL(std::string_view stored) { return urlDeRuta(rutaNormalizada(stored)); }

std::string rutaUpload(std::string_view stored) {
  std::string p = rutaNormalizada(stored);
  // One leading "/" goes: a stored "/x.png" is an upload, not a site path.
  if (p.starts_with("/")) p.erase(0, 1);
  return urlDeRuta(p);
}

// Renders a page inside the layout:
//   1. the values every page shares: company, path, appearance, user, rights;
//   2. the page's template set, and the side menu (markup kept per menu
//      rows, rights, templates and path);
//   3. the request's own `query` function;
//   4. execute the layout;
//   5. write the page.
namespace {
void renderConEstado(Server& s, http::Response& w, http::Request& r, std::string_view page, PageData data,
                     int status);
}  // namespace

void render(Server& s, http::Response& w, http::Request& r, std::string_view page, PageData data) {
  renderConEstado(s, w, r, page, std::move(data), 200);
}

void paginaDeError(Server& s, http::Request& r, http::Response& w, std::string_view mensaje, std::string_view volverA,
                   int status) {
  if (esPeticionXHR(r) || (r.path().starts_with("/api/") && !esPaginaBajoAPI(r.path())))
    return jsonError(w, mensaje, status);
  // The layout with its menu is for a signed-in user of an open company:
  // a client without a session (a webhook sender, a probe) or a request
  // that found no company database gets the message alone.
  if (!sessionFromRequest(s, &r) || !dbFor(s, r)) return textoError(w, mensaje, status);
  std::string volver = safeReturnTo(volverA);
  if (volver.empty()) volver = "/home";
  PageData data = json::object();
  data["Title"] = status == 404 ? "No encontrado" : "No se pudo completar";
  data["Mensaje"] = std::string(mensaje);
  data["VolverA"] = volver;
  // A 5xx cause goes to the log with the request, as for every error reply.
  if (status >= 500) CausasDeError::anotar(mensaje);
  renderConEstado(s, w, r, "no_encontrado.html", std::move(data), status);
}

void paginaNoEncontrada(Server& s, http::Request& r, http::Response& w, std::string_view mensaje,
                        std::string_view volverA) {
  paginaDeError(s, r, w, mensaje, volverA, 404);
}

namespace {
// The breadcrumb's middle step: a handler names its module by its key
// ("hr", "cost"); a person reads the menu group it sits in. A step that
// would repeat the page's own title is left out.
std::string etiquetaDeModulo(const std::string& modulo, const std::string& titulo) {
  static const std::map<std::string, std::string, std::less<>> kGrupos = {
      {"hr", "Recursos Humanos"},         {"cost", "Costos"}, {"cartera", "Clientes y cobros"},
      {"pagar", "Compras y proveedores"}, {"crm", "CRM"}};
  auto it = kGrupos.find(modulo);
  std::string etiqueta = it != kGrupos.end() ? it->second : modulo;
  return etiqueta == titulo ? "" : etiqueta;
}

void renderConEstado(Server& s, http::Response& w, http::Request& r, std::string_view page, PageData data,
                     int status) {
  // Common values, replacing what the handler put under these keys
  // (except "Module").
  if (!data.is_object()) data = json::object();
  datosDeEmpresa(s, r, data);
  data["BaseURL"] = "";
  data["CompanyName"] = data["_companyName"];
  data.erase("_companyName");
  auto [p1, p2] = segmentos(r.path());
  data["Path1"] = p1;
  data["Path2"] = p2;
  data["CurrentURL"] = r.path();
  data["AssetVer"] = assetVersion();
  data["GuiDemo"] = s.capas.guiaActivaPara ? s.capas.guiaActivaPara(s, r) : false;
  if (!data.contains("Module")) data["Module"] = "";
  data["ModuleLabel"] = etiquetaDeModulo(data["Module"].is_string() ? data["Module"].get<std::string>() : "",
                                         data.value("Title", json()).is_string() ? data["Title"].get<std::string>() : "");
  Appearance ap = appearanceFromRequest(s, r);
  data["Theme"] = ap.Theme;
  data["Density"] = ap.Density;
  data["OutOfStock"] = outOfStockCount(s, r);

  auto sess = sessionFromRequest(s, &r);
  const bool saltarAviso = data.value("SkipFactoryWarning", json()) == json(true);
  if (sess && !saltarAviso && (sess->UserLevel == "admin" || sess->UserLevel == "master")) {
    db::DB adb = authDB(s, r);
    data["FactoryPassword"] = adb ? usaClaveDeFabrica(s.config, *adb, sess->Username) : false;
  }
  std::shared_ptr<const PermMap> perm = permisosCompartidos(s, r, nullptr);
  std::shared_ptr<const PermMap> lectura = perm;
  if (sess) {
    data["UserID"] = sess->UserID;
    data["Username"] = sess->Username;
    data["Fullname"] = sess->Fullname;
    data["UserLevel"] = sess->UserLevel;
    data["IsAdmin"] = sess->UserLevel == "admin" || sess->UserLevel == "master";
    data["UserImage"] = userImageURL(sess->Image);
    std::tie(perm, lectura) = mapasCompartidos(s, r, sess.get());
    data["CSRFToken"] = ensureCSRFToken(s, sess.get());
    // The page's one-time submission value (see unavez.h).
    data["FormUnaVez"] = randomHex(16);
    data["IsDemoTenant"] = s.capas.esTenantDemo ? s.capas.esTenantDemo(s) : false;
  }
  json permJSON = json::object();
  auto& permisos = permJSON.get_ref<json::object_t&>();
  for (const auto& [k, v] : *perm) permisos.emplace_hint(permisos.end(), k, v);
  data["Perm"] = std::move(permJSON);
  // The master level as the route guard reads it (only a master session
  // pays for the lookup).
  const bool maestro = sess && sess->UserLevel == "master" && nivelDeSesion(s, r, dbFor(s, r), *sess) == "master";

  // A link shows where its page opens for this user.
  const std::string nivel = maestro ? std::string("master") : sess ? sess->UserLevel : std::string();
  const AbreRuta abre = [&s, &nivel, &lectura](std::string_view url) {
    return seAbreConLectura(url, nivel, *lectura, s.capas.esRutaAddon && s.capas.esRutaAddon(s, url));
  };

  auto set = buildTemplateSet(page);
  if (!set) return errorDePlantilla(w, page, set.error());
  // The menu as ready markup where the layout takes it so, else as data.
  if ((*set)->has(kMenuLateral)) {
    auto menu = menuLateral(s, r, *set, perm, lectura, maestro, abre);
    if (!menu) return textoErrorDe(w, menu.error());
    data["MenuHTML"] = std::move(*menu);
  } else {
    data["Menu"] = menuJSON(menuTree(s, r, *perm, r.path(), maestro, abre));
  }
  // This request's own functions, for this execution only.
  tmpl::FuncMap propias = funcionesDeLaPagina(s, r);
  // Whether a page of the system opens for this user, by the rule the
  // menu follows: a page links another only where it would open.
  propias["puedeAbrir"] = [&abre](const tmpl::Args& a) -> Result<tmpl::Value> {
    TRY_VOID(aridad(a, 1, "puedeAbrir"));
    return tmpl::Value(abre(textoDe(a[0])));
  };
  // Run the layout.
  std::string html;
  html.reserve(32 * 1024);
  if (auto st = (*set)->execute(html, "layout", data, &propias); !st)
    return textoErrorDe(w, st.error());
  // Write the page.
  escribirPagina(w, html, status);
}
}  // namespace

namespace {

// The standalone page's set (its file and the shared head lines) and its
// data with the shared values; the error names the file.
Result<std::shared_ptr<const tmpl::Set>> setSuelto(Server& s, http::Request& r, std::string_view page,
                                                   PageData& data) {
  // 1. The few shared values such a page uses.
  if (!data.is_object()) data = json::object();
  datosDeEmpresa(s, r, data);
  data.erase("_companyName");
  Appearance ap = appearanceFromRequest(s, r);
  data["Theme"] = ap.Theme;
  data["Density"] = ap.Density;
  if (auto sess = sessionFromRequest(s, &r)) {
    data["CSRFToken"] = ensureCSRFToken(s, sess.get());
    data["FormUnaVez"] = randomHex(16);
  }
  // 2. Parsed on every call: these pages are few and rarely hit.
  auto t = arboles();
  const std::string nombre = "templates/" + std::string(page);
  auto texto = t->overlay.ReadFile(nombre);
  if (!texto) return std::unexpected(texto.error().wrapped(std::string(page) + ": "));
  // The head lines these pages share (one file, so they cannot drift apart).
  auto cabeza = t->overlay.ReadFile("templates/cabeza_suelta.html");
  if (!cabeza) return std::unexpected(cabeza.error().wrapped("cabeza_suelta.html: "));
  tmpl::SetBuilder b(templateFuncs(nullptr, nullptr));
  TRY_VOID(b.parse("cabeza_suelta.html", *cabeza));
  TRY_VOID(b.parse(page, *texto));
  return std::move(b).build();
}

}  // namespace

void renderStandalone(Server& s, http::Request& r, http::Response& w, std::string_view page, PageData data) {
  auto set = setSuelto(s, r, page, data);
  if (!set) return errorDePlantilla(w, page, set.error());
  // 3. Execute it with this request's own `query`, and write the page.
  const tmpl::FuncMap propias = funcionesDeLaPagina(s, r);
  std::string html;
  if (auto st = (*set)->execute(html, page, data, &propias); !st) return textoErrorDe(w, st.error());
  escribirPagina(w, html);
}

ImpresoPorPartes::ImpresoPorPartes(Server& s, http::Request& r, http::Response& w, std::string_view page)
    : s_(s), r_(r), w_(w), page_(page), envio_(w, "text/html; charset=utf-8", {}, "no-store, must-revalidate") {}

ImpresoPorPartes::~ImpresoPorPartes() = default;

bool ImpresoPorPartes::empezar(PageData data) {
  auto set = setSuelto(s_, r_, page_, data);
  if (!set) {
    roto_ = true;
    errorDePlantilla(w_, page_, set.error());
    return false;
  }
  set_ = std::move(*set);
  propias_ = funcionesDeLaPagina(s_, r_);
  if (auto st = set_->execute(envio_.texto(), page_, data, &propias_); !st) {
    fallo(st.error());
    return false;
  }
  envio_.quizaEnviar();
  return true;
}

bool ImpresoPorPartes::parte(std::string_view nombre, const PageData& data) {
  if (roto_ || !set_) return false;
  if (auto st = set_->execute(envio_.texto(), nombre, data, &propias_); !st) {
    fallo(Error(fmt::format("template {}: {}", page_, st.error().message())));
    return false;
  }
  envio_.quizaEnviar();
  return true;
}

void ImpresoPorPartes::fallo(const Error& e) {
  if (roto_) return;
  roto_ = true;
  if (!envio_.enviado()) {
    envio_.descartar();
    return textoErrorDe(w_, e);
  }
  envio_.cortar("impreso", e);
}

void ImpresoPorPartes::terminar() {
  if (!roto_ && set_) envio_.vaciar();
}

void renderPartial(Server& s, http::Response& w, std::string_view page, const PageData& data) {
  auto set = buildTemplateSet(page);
  if (!set) return errorDePlantilla(w, page, set.error());
  const tmpl::FuncMap reloj = funcionesDelReloj(s);
  std::string html;
  if (auto st = (*set)->execute(html, "content", data.is_null() ? json::object() : data, &reloj); !st)
    return textoErrorDe(w, st.error());
  escribirPagina(w, html);
}

}  // namespace kovra::web

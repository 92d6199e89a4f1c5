#include "interfaces/web/frame/render.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string llamar(const tmpl::FuncMap& f, const std::string& name, std::vector<json> args) {
  std::vector<const json*> ptrs;
  for (const auto& a : args) ptrs.push_back(&a);
  auto r = f.at(name)(tmpl::Args(ptrs.data(), ptrs.size()));
  if (!r) return "!" + r.error().message();
  return r->is_string() ? r->get<std::string>() : r->dump();
}

TEST(TemplateFuncs, Table) {
  auto f = templateFuncs(nullptr, nullptr);
  http::Request conQuery("GET", "/x?tab=2&tab=3&vacio=");
  auto g = templateFuncs(nullptr, &conQuery);
  struct Caso {
    const char* name;
    const tmpl::FuncMap* set;
    std::string fn;
    std::vector<json> args;
    std::string want;
  };
  const std::vector<Caso> casos = {
      {"money pads", &f, "money", {1234.5}, "1234.50"},
      {"montoVe groups thousands with a point", &f, "montoVe", {1234567.5}, "1.234.567,50"},
      {"montoVe reads a figure given as the lists' text", &f, "montoVe", {"3928.40"}, "3.928,40"},
      {"montoVe of a negative text", &f, "montoVe", {"-0.50"}, "-0,50"},
      {"montoVe refuses a text that is no number", &f, "montoVe", {"abc"}, "!montoVe: «abc» no es un número"},
      {"mayuscula raises the first letter", &f, "mayuscula", {"el precio no es un número"}, "El precio no es un número"},
      {"money keeps the minus of a tiny negative", &f, "money", {-0.004}, "-0.00"},
      {"money has no grouping", &f, "money", {1234567}, "1234567.00"},
      {"money refuses text", &f, "money", {"1"}, "!money: se esperaba un número"},
      {"add", &f, "add", {2, 3}, "5"},
      {"sub", &f, "sub", {2, 3}, "-1"},
      {"add refuses fractions", &f, "add", {2.5, 1}, "!add: se esperaba un número entero"},
      {"divf", &f, "divf", {1, 4}, "0.25"},
      {"kindLabel orden", &f, "kindLabel", {"orden"}, "Orden de compra"},
      {"kindLabel nota_entrega", &f, "kindLabel", {"nota_entrega"}, "Nota de entrega"},
      {"kindLabel empty", &f, "kindLabel", {""}, "Sin clasificar"},
      {"catalogLabel standard", &f, "catalogLabel", {" SENIAT "}, "Catálogo CONASEV (SENIAT)"},
      {"catalogLabel own", &f, "catalogLabel", {"propio"}, "Codificación propia de la empresa"},
      {"jsonify escapes markup", &f, "jsonify", {json{{"a", "<b>"}}}, R"({"a":"\u003cb\u003e"})"},
      {"query without a request", &f, "query", {"tab"}, ""},
      {"query: first value", &g, "query", {"tab"}, "2"},
      {"query: absent", &g, "query", {"otro"}, ""},
      {"rutaUpload Windows path", &f, "rutaUpload", {"C:\\fotos\\a.png"}, "/uploads/C:/fotos/a.png"},
      {"rutaUpload assets", &f, "rutaUpload", {"assets/img/a.png"}, "/static/img/a.png"},
      {"rutaUpload http", &f, "rutaUpload", {"http://x/a.png"}, "http://x/a.png"},
      {"rutaUpload https", &f, "rutaUpload", {"https://x/a.png"}, "https://x/a.png"},
      {"rutaUpload leading slash", &f, "rutaUpload", {"/img/a.png"}, "/uploads/img/a.png"},
      {"rutaUpload uploads/", &f, "rutaUpload", {" uploads/x.png "}, "/uploads/x.png"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(llamar(*c.set, c.fn, c.args), c.want);
  }
  // divf by zero is a value, not an error.
  json cero = 0, uno = 1;
  const json* a[] = {&uno, &cero};
  EXPECT_TRUE(f.at("divf")(tmpl::Args(a, 2)).has_value());

  struct CasoImg {
    const char* in;
    const char* want;
  } imgs[] = {{"/img/a.png", "/img/a.png"}, {"  ", ""}, {"static/x.png", "/static/x.png"}, {"a.png", "/uploads/a.png"}};
  for (const auto& c : imgs) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(userImageURL(c.in), c.want);
  }
}

// Pages rendered against a template folder on disk and a small database.
class Paginas : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = base_.dir() / "raiz";
    escribir("templates/layout.html",
             R"({{define "layout"}}<html data-theme="{{.Theme}}"><title>{{.Title}}</title>{{.Module}}|{{.Currency}}|)"
             R"({{range .Menu}}[{{.Label}}]{{end}}|{{template "content" .}}|{{template "pagejs" .}}</html>{{end}})");
    escribir("templates/p.html", R"({{define "content"}}<p>{{.Saludo}} {{query "q"}}</p>{{end}})");
    fijarArbolesPlantillas(assets::FS(assets::FS::Kind::Core, assets::Tree::Templates, {raiz_.string()}, {}, {}),
                           assets::FS(assets::FS::Kind::Overlay, assets::Tree::Templates, {raiz_.string()}, {}, {}));
    srv_ = test::servidorDePrueba(base_.db());
  }
  void TearDown() override {
    fijarArbolesPlantillas(assets::coreFS(assets::Tree::Templates), assets::overlayFS(assets::Tree::Templates));
  }
  void escribir(const std::string& name, const std::string& text) {
    fs::create_directories((raiz_ / name).parent_path());
    std::ofstream(raiz_ / name, std::ios::binary | std::ios::trunc) << text;
  }
  http::ResponseRecorder pagina(const std::string& page, json data, const std::string& target = "/x?q=hola") {
    http::Request r("GET", target);
    http::ResponseRecorder w;
    render(*srv_, w, r, page, std::move(data));
    return w;
  }
  test::BaseTemporal base_;
  fs::path raiz_;
  std::unique_ptr<Server> srv_;
};

TEST_F(Paginas, CommonDataReplacesOrKeepsHandlerKeys) {
  auto w = pagina("p.html", json{{"Title", "T"}, {"Saludo", "hola"}, {"Module", "Ventas"}, {"Currency", "X"},
                                  {"Perm", {{"_all", true}}}});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.headers().get("Cache-Control"), "no-store, must-revalidate");
  // Module kept; Currency replaced by the settings' ("Bs."); the page
  // without "pagejs" renders; query reads this request.
  EXPECT_EQ(w.body(), R"(<html data-theme="light"><title>T</title>Ventas|Bs.||<p>hola hola</p>|</html>)");
  auto sinModulo = pagina("p.html", json{{"Saludo", "x"}}, "/x");
  EXPECT_NE(sinModulo.body().find("</title>|Bs.|"), std::string::npos) << "Module defaults to empty text";
}

// The company and settings blocks are kept per settings snapshot: a saved
// change (a new snapshot) shows on the next page, and going back to an
// earlier snapshot shows that one again.
TEST_F(Paginas, CompanyBlocksFollowTheSettingsSnapshot) {
  escribir("templates/layout.html",
           R"({{define "layout"}}{{.Company.CompanyName}}|{{.CompanyName}}|{{.Setting.Currency}}|{{.Currency}}{{end}})");
  auto instantanea = [](std::string nombre, std::string moneda) {
    AppSettings a;
    a.Company.CompanyName = std::move(nombre);
    a.Web.Currency = moneda;
    a.Currency = moneda;
    return std::make_shared<const AppSettings>(std::move(a));
  };
  auto con = [&](std::shared_ptr<const AppSettings> st) {
    http::Request r = withScope(http::Request("GET", "/x"), scope{"default", nullptr, std::move(st), nullptr});
    http::ResponseRecorder w;
    render(*srv_, w, r, "p.html", json::object());
    return w.body();
  };
  auto uno = instantanea("Uno C.A.", "Bs.");
  EXPECT_EQ(con(uno), "Uno C.A.|Uno C.A.|Bs.|Bs.");
  EXPECT_EQ(con(instantanea("Dos & Cía", "$")), "Dos &amp; Cía|Dos &amp; Cía|$|$");
  EXPECT_EQ(con(uno), "Uno C.A.|Uno C.A.|Bs.|Bs.");
}

TEST_F(Paginas, ErrorPagesGoInsideTheLayoutWithASafeWayBack) {
  escribir("templates/no_encontrado.html", R"({{define "content"}}{{.Mensaje}} -> {{.VolverA}}{{end}})");
  struct Caso {
    const char* nombre;
    const char* volverA;
    const char* accept;
    int status;
    const char* quiere;
  };
  const Caso casos[] = {
      {"a local path is kept", "/invoice/list", "", 404, "Factura no encontrada -> /invoice/list"},
      {"another site falls back to home", "//otro.example/x", "", 404, "Factura no encontrada -> /home"},
      {"a full address falls back to home", "https://otro.example/", "", 404, "Factura no encontrada -> /home"},
      {"an empty target falls back to home", "", "", 404, "Factura no encontrada -> /home"},
      {"another status is kept", "/invoice/list", "", 409, "Factura no encontrada -> /invoice/list"},
      {"a script gets JSON", "/invoice/list", "application/json", 404, R"({"error":"Factura no encontrada"})"},
  };
  // The layout is for a signed-in user.
  srv_->sessions = std::make_shared<SessionStore>();
  SessionData d;
  d.UserID = "1";
  d.Username = "admin";
  d.TenantCode = "default";
  d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  auto sid = srv_->sessions->Create(d);
  ASSERT_TRUE(sid.has_value());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    http::Request r("GET", "/invoice/details/99");
    if (*c.accept) r.headers().set("Accept", c.accept);
    r.headers().set("Cookie", std::string(kCookieSesion) + "=" + *sid);
    http::ResponseRecorder w;
    paginaDeError(*srv_, r, w, "Factura no encontrada", c.volverA, c.status);
    EXPECT_EQ(w.status(), c.status);
    if (*c.accept) {
      EXPECT_EQ(w.body(), c.quiere);
    } else {
      EXPECT_EQ(w.headers().get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(w.body().find("<title>No "), std::string::npos) << w.body();
      EXPECT_NE(w.body().find(c.quiere), std::string::npos) << w.body();
    }
  }
  // A client without a session (a webhook sender, a probe) gets the message
  // alone: no layout, no menu.
  http::Request r("GET", "/webhooks/no-existe");
  http::ResponseRecorder w;
  paginaDeError(*srv_, r, w, "La página que busca no existe", "/home", 404);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.body().find("<html"), std::string::npos) << w.body();
  EXPECT_NE(w.body().find("La página que busca no existe"), std::string::npos);
}

TEST_F(Paginas, DiskChangesTakeEffectOnTheNextRequest) {
  ASSERT_EQ(pagina("p.html", json{{"Saludo", "a"}}).status(), 200);
  auto antes = buildTemplateSet("p.html");
  ASSERT_TRUE(antes.has_value());
  EXPECT_EQ(buildTemplateSet("p.html")->get(), antes->get()) << "unchanged files are parsed once";

  escribir("templates/p.html", R"({{define "content"}}<b>nuevo, más largo</b>{{end}})");
  EXPECT_NE(pagina("p.html", json{}).body().find("<b>nuevo, más largo</b>"), std::string::npos);
  escribir("templates/layout.html", R"({{define "layout"}}L2 {{template "content" .}}{{end}})");
  EXPECT_EQ(pagina("p.html", json{}).body(), "L2 <b>nuevo, más largo</b>");
}

TEST_F(Paginas, TemplateErrorsAnswer500WithoutHalfAPage) {
  struct Caso {
    const char* name;
    std::string page;
    std::function<void()> preparar;
    std::string wantPrefix;
  };
  const std::vector<Caso> casos = {
      {"missing page", "nada.html", [] {}, "template nada.html: nada.html: "},
      {"parse error", "roto.html", [&] { escribir("templates/roto.html", "{{define \"content\"}}{{if}}{{end}}"); },
       "template roto.html: template: roto.html:1:"},
      {"execution error after output", "falla.html",
       [&] { escribir("templates/falla.html", R"({{define "content"}}<p>antes</p>{{money "x"}}{{end}})"); },
       "template: "},
      {"unreadable layout", "p.html", [&] { fs::remove(raiz_ / "templates/layout.html"); },
       "template p.html: layout.html: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.name);
    c.preparar();
    auto w = pagina(c.page, json{});
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.body().rfind(c.wantPrefix, 0), 0u) << w.body();
    EXPECT_EQ(w.body().find("<html"), std::string::npos) << "no half page";
    EXPECT_EQ(w.body().find("antes"), std::string::npos) << "no half page";
  }
}

// A printout written part by part is the page its file and parts make; a
// part that fails before anything is sent answers 500 with no half page,
// and one that fails after 64 KiB went out cuts the answer short (the
// transport closes it) without its end.
TEST_F(Paginas, PrintoutsWrittenByPartsAreWholeOrCutShort) {
  escribir("templates/cabeza_suelta.html", R"({{define "cabeza"}}{{end}})");
  escribir("templates/libro.html", R"(<h1>{{.Title}}</h1><table>{{define "fila"}}<tr><td>{{.n}}</td></tr>{{end}})"
                                   R"({{define "malo"}}{{money "x"}}{{end}}{{define "pie"}}</table>{{.Total}}{{end}})");
  auto imprimir = [&](http::ResponseRecorder& w, int filas, bool fallaAlFinal) {
    http::Request r("GET", "/x");
    ImpresoPorPartes impreso(*srv_, r, w, "libro.html");
    EXPECT_TRUE(impreso.empezar(json{{"Title", "Libro"}}));
    for (int i = 1; i <= filas; ++i) EXPECT_TRUE(impreso.parte("fila", json{{"n", i}}));
    if (fallaAlFinal) {
      EXPECT_FALSE(impreso.parte("malo", json::object()));
      EXPECT_FALSE(impreso.parte("pie", json{{"Total", filas}})) << "nothing after a failure";
    } else if (impreso.parte("pie", json{{"Total", filas}})) {
      impreso.terminar();
    }
  };
  http::ResponseRecorder entera;
  imprimir(entera, 3, false);
  EXPECT_EQ(entera.status(), 200);
  EXPECT_EQ(entera.headers().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(entera.body(), "<h1>Libro</h1><table><tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></table>3");
  http::ResponseRecorder antes;
  imprimir(antes, 3, true);
  EXPECT_EQ(antes.status(), 500);
  EXPECT_EQ(antes.body().find("<h1>"), std::string::npos) << "no half page";
  // 4,000 rows are some 90 KiB: the first 64 KiB are out when the part fails.
  http::ResponseRecorder cortada;
  EXPECT_THROW(imprimir(cortada, 4000, true), std::runtime_error);
  EXPECT_EQ(cortada.status(), 200);
  EXPECT_EQ(cortada.body().rfind("<h1>Libro</h1><table><tr><td>1</td></tr>", 0), 0u);
  EXPECT_GE(cortada.body().size(), 64u * 1024);
  EXPECT_EQ(cortada.body().find("</table>"), std::string::npos) << "never ended as if whole";
}

// The side menu's markup is kept between pages, but never outlives what it
// was drawn from: a row changed and its cache emptied, a right taken away
// and the rights' cache emptied, another page's active entry, another
// template: each shows in the very next page.
TEST_F(Paginas, SideMenuMarkupFollowsRowsRightsPathAndTemplates) {
  ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema.sql", "schema_z_menu.sql"}).has_value());
  auto exec = [&](const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  };
  exec("DELETE FROM menu");
  exec("INSERT INTO menu (id, parent_id, label, url, perm, sort_order, status) VALUES "
       "(1, NULL, 'Inicio', '/home', NULL, 1, 1), (2, NULL, 'Ajustes', '/setting', 'setting', 2, 1)");
  exec("INSERT INTO sub_module (mid, name, directory, status) VALUES (1, 'Ajustes', 'setting', 1)");
  invalidarCacheMenu();
  invalidarCachePermisos();
  escribir("templates/layout.html",
           R"({{define "layout"}}<ul>{{.MenuHTML}}</ul>{{end}})"
           R"({{define "menu_lateral"}}{{range .Menu}}<li>{{.Label}}{{if .Active}}*{{end}}</li>{{end}}{{end}})");
  escribir("templates/p.html", R"({{define "content"}}{{end}})");
  auto sess = std::make_shared<SessionData>();
  sess->UserID = "1";
  sess->Username = "jefe";
  sess->UserLevel = "admin";
  sess->CSRFToken = "t";
  auto menu = [&](const std::string& path) {
    http::Request r("GET", path);
    setScope(r, scope{"default", base_.db(), nullptr, sess});
    http::ResponseRecorder w;
    render(*srv_, w, r, "p.html", json::object());
    EXPECT_EQ(w.status(), 200) << w.body();
    return w.body();
  };
  EXPECT_EQ(menu("/home"), "<ul><li>Inicio*</li><li>Ajustes</li></ul>");
  EXPECT_EQ(menu("/home"), "<ul><li>Inicio*</li><li>Ajustes</li></ul>") << "the kept markup is the same";
  EXPECT_EQ(menu("/setting"), "<ul><li>Inicio</li><li>Ajustes*</li></ul>") << "each page marks its own entry";

  exec("UPDATE menu SET label = 'Portada' WHERE id = 1");
  invalidarCacheMenu();
  EXPECT_EQ(menu("/home"), "<ul><li>Portada*</li><li>Ajustes</li></ul>");

  exec("UPDATE sub_module SET status = 0 WHERE directory = 'setting'");
  invalidarCachePermisos();
  EXPECT_EQ(menu("/home"), "<ul><li>Portada*</li></ul>");

  escribir("templates/layout.html",
           R"({{define "layout"}}<ol>{{.MenuHTML}}</ol>{{end}})"
           R"({{define "menu_lateral"}}{{range .Menu}}<li>[{{.Label}}]</li>{{end}}{{end}})");
  EXPECT_EQ(menu("/home"), "<ol><li>[Portada]</li></ol>");
  invalidarCacheMenu();
  invalidarCachePermisos();
}

// The header's bell counts the active products that hold nothing, by the
// inventory's own stock figure: a product stocked by a purchase is not in
// it, one whose sale took all it had is, and a lot (whose status is a word)
// changes nothing.
TEST_F(Paginas, OutOfStockCountsActiveProductsWithoutStock) {
  ASSERT_TRUE(test::aplicarMigraciones(base_.db(), {"schema.sql", "schema_z_inventory.sql",
                                                    "schema_z_inventory_advanced.sql"})
                  .has_value());
  auto exec = [&](const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  };
  exec("INSERT INTO product_information (id, product_id, product_name, status) VALUES "
       "(1, '101', 'Con compra', 1), (2, '102', 'Sin movimientos', 1), (3, '103', 'Vendido todo', 1), "
       "(4, '104', 'Inactivo', 0)");
  const std::string mov =
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, "
      "date, posted_at, created_at) VALUES ";
  exec(mov + "('purchase', 1, 'WH-MAIN', 5, 'purchase', 1, '2026-01-02', '2026-01-02 08:00:00', "
             "'2026-01-02 08:00:00'), "
             "('purchase', 3, 'WH-MAIN', 2, 'purchase', 2, '2026-01-02', '2026-01-02 08:00:00', "
             "'2026-01-02 08:00:00'), "
             "('sale', 3, 'WH-MAIN', 2, 'sale', 1, '2026-01-03', '2026-01-03 08:00:00', '2026-01-03 08:00:00')");
  exec("INSERT INTO product_lot (product_id, lot_code, entry_date, quantity_received, quantity_available, status) "
       "VALUES (102, 'L1', '2026-01-02', 10, 10, 'active')");
  http::Request r("GET", "/home");
  setScope(r, scope{"default", base_.db(), nullptr, nullptr});
  EXPECT_EQ(outOfStockCount(*srv_, r), 2);
  // Another company's bell counts its own products, though the first
  // company's count is still kept.
  test::BaseTemporal otra;
  ASSERT_TRUE(test::aplicarMigraciones(otra.db(), {"schema.sql", "schema_z_inventory.sql"}).has_value());
  ASSERT_TRUE(otra.db()->exec("INSERT INTO product_information (id, product_id, product_name, status) VALUES "
                              "(1, '101', 'Sin movimientos', 1)"));
  http::Request r2("GET", "/home");
  setScope(r2, scope{"otra", otra.db(), nullptr, nullptr});
  EXPECT_EQ(outOfStockCount(*srv_, r2), 1);
  EXPECT_EQ(outOfStockCount(*srv_, r), 2);
}

TEST_F(Paginas, SessionValuesAndFactoryWarningByLevel) {
  escribir("templates/layout.html",
           R"({{define "layout"}}{{.IsAdmin}}|{{if .FactoryPassword}}F{{else}}-{{end}}|{{.UserImage}}{{end}})");
  escribir("templates/p.html", R"({{define "content"}}{{end}})");
  ASSERT_TRUE(base_.db()
                  ->exec("INSERT INTO user_login (user_id, username, password, status) VALUES "
                         "('1','jefe','4c078e15405fb98207f0e13d4bf6d1e3',1)")
                  .has_value());
  struct Caso {
    const char* nivel;
    bool saltar;
    std::string want;
  } casos[] = {
      // The stored password is the salted legacy form of the initial one.
      {"employee", false, "false|-|/uploads/a.png"},
      {"admin", false, "true|F|/uploads/a.png"},
      {"master", false, "true|F|/uploads/a.png"},
      {"master", true, "true|-|/uploads/a.png"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nivel);
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "1";
    sess->Username = "jefe";
    sess->UserLevel = c.nivel;
    sess->Image = "a.png";
    sess->CSRFToken = "t";
    http::Request r("GET", "/home");
    setScope(r, scope{"default", base_.db(), nullptr, sess});
    http::ResponseRecorder w;
    json data = json::object();
    if (c.saltar) data["SkipFactoryWarning"] = true;
    render(*srv_, w, r, "p.html", data);
    EXPECT_EQ(w.body(), c.want);
  }
}

}  // namespace
}  // namespace kovra::web

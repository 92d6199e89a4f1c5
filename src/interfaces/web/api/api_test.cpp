#include "interfaces/web/api/api.h"
#include "interfaces/web/api/interno.h"

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

using test::BaseTemporal;

TEST(ExtraerAPIToken, CabecerasYEsquemas) {
  struct Caso {
    const char* nombre;
    const char* auth;
    const char* xkey;
    const char* clave;
  } casos[] = {
      {"bearer en minúsculas", "bearer  k1 ", "", "k1"},
      {"BEARER en mayúsculas", "BEARER k1", "", "k1"},
      {"otro esquema: se usa X-API-Key", "Basic abc", " k2 ", "k2"},
      {"Bearer solo", "Bearer", "k2", "k2"},
      {"Authorization gana a X-API-Key", "Bearer k1", "k2", "k1"},
      {"ninguna", "", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    http::Request r("GET", "/api/v1/auth/verify");
    if (*c.auth) r.headers().set("Authorization", c.auth);
    if (*c.xkey) r.headers().set("X-API-Key", c.xkey);
    EXPECT_EQ(extraerAPIToken(r), c.clave);
  }
}

TEST(ApiModuloRuta, PorPrefijo) {
  EXPECT_EQ(apiModuloRuta("/api/v1/productos/7"), "producto");
  EXPECT_EQ(apiModuloRuta("/api/v1/clientes"), "cliente");
  EXPECT_EQ(apiModuloRuta("/api/v1/proveedores"), "proveedor");
  EXPECT_EQ(apiModuloRuta("/api/v1/stock"), "inventario");
  EXPECT_EQ(apiModuloRuta("/api/v1/almacenes/2"), "inventario");
  EXPECT_EQ(apiModuloRuta("/api/v1/facturas"), "api");
}

// A save body becomes the page's form: JSON values as the texts a browser
// would post, and a resource's line list as parallel fields.
TEST(ApiValoresDesdeJSON, ValoresComoFormulario) {
  const std::vector<apiExpansion> lineas = {
      {"lineas", {{"producto", "product_id"}, {"cantidad", "qty"}, {"precio", "rate"}}}};
  struct Caso {
    const char* nombre;
    const char* cuerpo;
    ValoresFormulario esperado;
  } casos[] = {
      {"null no envía el campo", R"({"a":null,"b":"x"})", {{"b", {"x"}}}},
      {"booleanos como 1 y 0", R"({"a":true,"b":false})", {{"a", {"1"}}, {"b", {"0"}}}},
      {"números en su forma más corta, sin exponente", R"({"a":2,"b":2.50,"c":1e21,"d":0.1})",
       {{"a", {"2"}}, {"b", {"2.5"}}, {"c", {"1000000000000000000000"}}, {"d", {"0.1"}}}},
      {"listas anidadas se aplanan", R"({"a":[1,[2,3]]})", {{"a", {"1", "2", "3"}}}},
      {"un objeto va como su JSON", R"({"a":{"k":1}})", {{"a", {R"({"k":1})"}}}},
      {"el cuerpo null es un objeto vacío", "null", {}},
      // The first line has no price: the only rate stands first, as the
      // quotation route reads it.
      {"líneas en campos paralelos",
       R"({"customer_id":"7","lineas":[{"producto":"P1","cantidad":2},{"producto":"P2","cantidad":1,"precio":9.5},"x"]})",
       {{"customer_id", {"7"}}, {"product_id", {"P1", "P2"}}, {"qty", {"2", "1"}}, {"rate", {"9.5"}}}},
      {"líneas que no son lista no aportan nada", R"({"lineas":{"producto":"P1"}})", {}},
      {"más allá de 2^53 se pierde precisión", R"({"a":9007199254740993})", {{"a", {"9007199254740992"}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto v = apiValoresDesdeJSON(c.cuerpo, lineas);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v, c.esperado);
  }
  for (const char* malo : {"[1]", "3", "\"x\"", "{"}) {
    SCOPED_TRACE(malo);
    auto v = apiValoresDesdeJSON(malo, lineas);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), *malo == '{' ? "el cuerpo no es JSON válido" : "se esperaba un objeto JSON");
  }
}

TEST(ApiNormalizarLista, SoloUnaListaDesnudaSeEnvuelve) {
  EXPECT_EQ(apiNormalizarLista(R"([{"id":1},{"id":2}])"), R"({"data":[{"id":1},{"id":2}],"total":2})");
  EXPECT_EQ(apiNormalizarLista("[]"), R"({"data":[],"total":0})");
  for (const char* igual : {R"({"draw":1,"data":[]})", "no es json", ""}) EXPECT_EQ(apiNormalizarLista(igual), igual);
}

TEST(CodificarFormulario, ClavesOrdenadasYRepetidasEnSuOrden) {
  EXPECT_EQ(codificarFormulario({{"b", {"2", "1"}}, {"a", {"x y&z"}}, {"search[value]", {"ñ"}}}),
            "a=x+y%26z&b=2&b=1&search%5Bvalue%5D=%C3%B1");
}

class BaseAPI : public BaseTemporal {
 public:
  BaseAPI() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    srv = test::servidorDePrueba(db());
    srv->reloj = [this] { return reloj; };
    srv->limitador = std::make_shared<RateLimiter>(srv->reloj);
    ejecutar("INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('50', 'Tienda', 'Web', 1, 1)");
    ejecutar("INSERT INTO user_login (user_id, username, user_type, status) VALUES ('50', 'tienda', 0, 1)");
    ejecutar("INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('50', 'web', ?)", {sha256Hex(clave)});
    id = entero("SELECT id FROM api_tokens");
  }
  test::Respuesta llamar(const std::string& metodo, const std::string& k, int estadoDelManejador = 200) {
    http::Request r(metodo, "/api/v1/productos");
    r.setPeer("127.0.0.1", 5000);
    if (!k.empty()) r.headers().set("Authorization", "Bearer " + k);
    http::ResponseRecorder w;
    apiMiddleware(*srv, [&](http::Request& rq, http::Response& rw) {
      auto ident = apiIdentidadDe(rq);
      if (estadoDelManejador != 200) return jsonError(rw, "no", estadoDelManejador);
      // A body written without a status is recorded as 200.
      writeJSON(rw, nlohmann::json{{"user", ident ? ident->UserID : ""}, {"level", ident ? ident->Level : ""}});
    })(r, w);
    return {w.status(), w.body()};
  }
  std::chrono::system_clock::time_point reloj = std::chrono::system_clock::now();
  std::unique_ptr<Server> srv;
  const std::string clave = std::string(kPrefijoClaveAPI) + std::string(64, 'a');
  std::int64_t id = 0;
};

constexpr const char* kInvalida = R"({"error":"API: clave inválida, revocada o caducada"})";

TEST(ApiMiddleware, ClaveVigenteNivelYUltimoUso) {
  BaseAPI b;
  auto ok = b.llamar("GET", b.clave);
  EXPECT_EQ(ok.status, 200);
  // No role row and user_type 0: employee.
  EXPECT_EQ(ok.json(), (nlohmann::json{{"user", "50"}, {"level", "employee"}}));
  EXPECT_EQ(b.texto("SELECT last_used_at IS NOT NULL FROM api_tokens"), "1");
  b.ejecutar("UPDATE user_login SET user_type = 1");
  EXPECT_EQ(b.llamar("GET", b.clave).json()["level"], "admin");

  auto sin = b.llamar("GET", "");
  EXPECT_EQ(sin.status, 401);
  EXPECT_EQ(sin.json()["error"], "API: envíe Authorization: Bearer <token>");
  // The prefix in capitals is refused before any query.
  std::string mayus = b.clave;
  for (std::size_t i = 0; i < kPrefijoClaveAPI.size(); ++i) mayus[i] = static_cast<char>(std::toupper(mayus[i]));
  EXPECT_EQ(b.llamar("GET", mayus).body, kInvalida);
  EXPECT_EQ(b.llamar("GET", b.clave.substr(0, b.clave.size() - 1) + "b").body, kInvalida);
}

// The key's level is its user's: the role's level first, then the login
// type, and the same as the level the manual's pages read for that user.
TEST(ApiMiddleware, NivelDeLaClaveElDeSuUsuario) {
  BaseAPI b;
  b.ejecutar("INSERT INTO sec_role (id, type, level) VALUES (90, 'Ventas', 'manager')");
  struct Caso {
    const char* nombre;
    std::string prepara, nivel;
  } casos[] = {
      {"sin rol, login 0", "UPDATE user_login SET user_type = 0", "employee"},
      {"sin rol, login 1", "UPDATE user_login SET user_type = 1", "admin"},
      {"rol de gerente sobre login 1",
       "INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('50', 90, '1', '2026-01-01')",
       "manager"},
      {"rol sin fila de rol, login 1", "UPDATE sec_userrole SET roleid = 91", "admin"},
      {"rol sin fila de rol, login 0", "UPDATE user_login SET user_type = 0", "employee"},
      {"rol de maestro", "UPDATE sec_userrole SET roleid = 90; UPDATE sec_role SET level = 'master'", "master"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::stringstream sql(c.prepara);
    for (std::string paso; std::getline(sql, paso, ';');) b.ejecutar(paso);
    EXPECT_EQ(b.llamar("GET", b.clave).json()["level"], c.nivel);
    EXPECT_EQ(nivelDeUsuario(*b.db(), "50"), c.nivel);
  }
  EXPECT_EQ(nivelDeUsuario(*b.db(), "sin-usuario"), "employee");
}

// auth/verify answers the encoder's bytes for the key's identity: escapes
// in the user name, an expiry and none.
TEST(ApiMiddleware, VerificarDaLosBytesDelCodificador) {
  BaseAPI b;
  registerAPIRoutes(*b.srv);
  b.ejecutar("UPDATE user_login SET username = 'ti\"en<da>/ñ\\', user_type = 1");
  auto verificar = [&] {
    http::Request r("GET", "/api/v1/auth/verify");
    r.setPeer("127.0.0.1", 5000);
    r.headers().set("Authorization", "Bearer " + b.clave);
    http::ResponseRecorder w;
    b.srv->mux.serve(r, w);
    EXPECT_EQ(w.status(), 200);
    return w.body();
  };
  const auto esperado = [&](const std::string& expira) {
    return json::encode(nlohmann::json{{"user_id", "50"},
                                       {"username", "ti\"en<da>/ñ\\"},
                                       {"level", "admin"},
                                       {"api_only", false},
                                       {"expires_at", expira}});
  };
  EXPECT_EQ(verificar(), esperado("0001-01-01T00:00:00Z"));
  const std::string vence = fechaHoraLocal(b.reloj + std::chrono::hours(2));
  b.ejecutar("UPDATE api_tokens SET expires_at = ?", {vence});
  b.ejecutar("UPDATE users SET api_only = 1");
  auto conVigencia = nlohmann::json::parse(verificar());
  EXPECT_EQ(conVigencia["api_only"], true);
  EXPECT_EQ(json::encode(conVigencia), verificar());
  EXPECT_EQ(conVigencia["expires_at"], rfc3339Local(vence));
}

// Nothing is cached: each change of the key or its user refuses the very
// next call, and a lifted one lets it through again.
// A read call does not write the key's row again within the minute it
// holds; the next minute's first call does. A revocation in that minute is
// still refused at once: the row itself is read on every call.
TEST(ApiMiddleware, UltimoUsoUnaVezPorMinuto) {
  BaseAPI b;
  const auto minuto = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  const auto ultimo = [&] { return b.texto("SELECT IFNULL(last_used_at, '') FROM api_tokens"); };
  b.reloj = minuto + std::chrono::seconds(5);
  ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
  EXPECT_EQ(ultimo(), fechaHoraLocal(b.reloj));
  b.reloj = minuto + std::chrono::seconds(59);
  ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
  EXPECT_EQ(ultimo(), fechaHoraLocal(minuto + std::chrono::seconds(5)));
  b.reloj = minuto + std::chrono::seconds(61);
  ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
  EXPECT_EQ(ultimo(), fechaHoraLocal(b.reloj));
  // A stored value from an earlier day in the same minute of the clock.
  b.ejecutar("UPDATE api_tokens SET last_used_at = ?", {fechaHoraLocal(b.reloj - std::chrono::hours(24))});
  ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
  EXPECT_EQ(ultimo(), fechaHoraLocal(b.reloj));
  b.ejecutar("UPDATE api_tokens SET revoked = 1");
  EXPECT_EQ(b.llamar("GET", b.clave).body, kInvalida);
}

TEST(ApiMiddleware, RevocadaCaducadaOUsuarioSinAccesoFallaEnLaSiguienteLlamada) {
  BaseAPI b;
  struct Caso {
    const char* nombre;
    std::string rompe, repara;
  } casos[] = {
      {"usuario inactivo", "UPDATE users SET status = 0", "UPDATE users SET status = 1"},
      {"API desactivada", "UPDATE users SET api_enabled = 0", "UPDATE users SET api_enabled = 1"},
      {"sin fila de login", "UPDATE user_login SET user_id = 'x'", "UPDATE user_login SET user_id = '50'"},
      {"caducada hace un segundo",
       "UPDATE api_tokens SET expires_at = '" + fechaHoraLocal(b.reloj - std::chrono::seconds(1)) + "'",
       "UPDATE api_tokens SET expires_at = NULL"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
    b.ejecutar(c.rompe);
    auto r = b.llamar("GET", b.clave);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kInvalida);
    b.ejecutar(c.repara);
  }
  b.ejecutar("UPDATE api_tokens SET expires_at = '" + fechaHoraLocal(b.reloj + std::chrono::hours(1)) + "'");
  EXPECT_EQ(b.llamar("GET", b.clave).status, 200);
  b.ejecutar("UPDATE api_tokens SET revoked = 1");
  EXPECT_EQ(b.llamar("GET", b.clave).body, kInvalida);
}

TEST(ApiMiddleware, AuditaLasEscriturasAunRechazadasYNoLasLecturas) {
  BaseAPI b;
  const auto antes = b.entero("SELECT COUNT(*) FROM audit_log");
  ASSERT_EQ(b.llamar("GET", b.clave).status, 200);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM audit_log"), antes);
  ASSERT_EQ(b.llamar("POST", b.clave, 403).status, 403);
  ASSERT_EQ(b.llamar("DELETE", b.clave).status, 200);
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(user_id || '|' || action || '|' || module || '|' || table_name || '|' || "
                    "record_id || '|' || new_value, ';') FROM audit_log WHERE action LIKE 'api:%'"),
            fmt::format("tienda|api:post|producto|api_tokens|{0}|{{\"estado\":403,\"ruta\":\"/api/v1/productos\"}};"
                        "tienda|api:delete|producto|api_tokens|{0}|{{\"estado\":200,\"ruta\":\"/api/v1/productos\"}}",
                        b.id));
  // Refused before the handler: no row.
  ASSERT_EQ(b.llamar("POST", "").status, 401);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'api:%'"), 2);
}

// Calls the role may not make count against the key at its address on that
// endpoint: the fifth in 15 minutes locks the endpoint (429, before the
// handler) and only it, so the key's allowed calls go on; refusals of
// another kind do not count, and 15 minutes later it works again.
TEST(ApiMiddleware, LlamadasSinPermisoBloqueanLaClaveEnEseEndpoint) {
  BaseAPI b;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b.llamar("POST", b.clave, 400).status, 400);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(b.llamar("POST", b.clave, 403).status, 403);
  auto bloqueada = b.llamar("POST", b.clave);
  EXPECT_EQ(bloqueada.status, 429);
  EXPECT_EQ(bloqueada.json()["error"], "API: demasiadas llamadas; espere unos minutos");
  EXPECT_EQ(b.llamar("GET", b.clave).status, 200);
  b.reloj += std::chrono::minutes(16);
  EXPECT_EQ(b.llamar("POST", b.clave).status, 200);
}

// The page rule, applied to API calls: module grants, directory grants, and
// an employee who never writes whatever a role row says.
TEST(ApiPermisos, ComoEnLasPaginas) {
  BaseAPI b;
  auto exigir = [&](const apiEndpoint& e) {
    http::Request r(e.Metodo, e.Patron);
    r.setPeer("127.0.0.1", 5000);
    r.headers().set("X-API-Key", b.clave);
    http::ResponseRecorder w;
    bool ok = false;
    apiMiddleware(*b.srv, [&](http::Request& rq, http::Response& rw) { ok = apiExigir(*b.srv, rw, rq, e); })(r, w);
    return ok ? std::string("ok") : nlohmann::json::parse(w.body())["error"].get<std::string>();
  };
  const auto& t = apiEndpointsFijos();
  ASSERT_EQ(t.size(), 27u);
  const apiEndpoint &lista = t[1], &crear = t[3], &clientes = t[6];
  ASSERT_EQ(lista.Patron, "/api/v1/productos");
  ASSERT_EQ(crear.Metodo, "POST");

  // A manager whose role reads the product module but does not create in it.
  b.ejecutar("INSERT INTO sec_role (id, type, level) VALUES (90, 'Ventas', 'manager')");
  b.ejecutar("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('50', 90, '1', '2026-01-01')");
  b.ejecutar("INSERT INTO sub_module (id, mid, name, directory, status) VALUES (9001, 3, 'p', 'manage_product', 1)");
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
             "VALUES (9001, 90, 0, 1, 0, 0)");
  EXPECT_EQ(exigir(lista), "ok");
  // Refused as the page refuses it: the rights that would grant it.
  EXPECT_EQ(exigir(crear), "Su rol no tiene el permiso «create_product» o «manage_product» (crear) en Roles y Permisos.");
  EXPECT_EQ(exigir(clientes), "Su rol no tiene el permiso «manage_customer» (leer) en Roles y Permisos.");
  // Read on the customer list's screen grants the customer list, and no
  // right of the module as a whole: nothing else of the customers.
  b.ejecutar("INSERT INTO sub_module (id, mid, name, directory, status) VALUES (9002, 2, 'c', 'manage_customer', 1)");
  b.ejecutar("INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) "
             "VALUES (9002, 90, 0, 1, 0, 0)");
  EXPECT_EQ(exigir(clientes), "ok");
  // The manual's list needs no request: the store of users and the role
  // databases.
  auto visibles = [&] {
    auto id = resolverAPIToken(*b.srv, *b.db(), b.clave);
    std::vector<std::string> out;
    for (const auto& e : apiEndpointsVisibles({b.db()}, *id)) out.push_back(e.Metodo + " " + e.Patron);
    return out;
  };
  // The generic resources follow the rule of the page route they run: the
  // price lists read on the product screen; the customer classes' save is
  // a create, which the role does not hold.
  EXPECT_EQ(visibles(), (std::vector<std::string>{"GET /api/v1/auth/verify", "GET /api/v1/productos",
                                                  "GET /api/v1/productos/{id}", "GET /api/v1/clientes",
                                                  "GET /api/v1/clientes/{id}", "GET /api/v1/listas_precio"}));

  // An employee never writes, even with a granting row.
  b.ejecutar("UPDATE sec_role SET level = 'employee'");
  b.ejecutar("UPDATE role_permission SET `create` = 1");
  EXPECT_EQ(exigir(crear), "Su rol es de solo lectura: no puede crear en este módulo.");
  EXPECT_EQ(exigir(lista), "ok");
  // An administrator reaches everything, and the manual lists all: the 27
  // fixed endpoints and the 84 of the generic resources (agents and their
  // tasks included).
  b.ejecutar("UPDATE sec_role SET level = 'admin'");
  EXPECT_EQ(exigir(crear), "ok");
  EXPECT_EQ(visibles().size(), 27u + 84u);
}

TEST(ApiIdPath, ValorDeRutaOUltimoSegmento) {
  http::Request a("GET", "/api/v1/productos/ABC-1/");
  EXPECT_EQ(apiIdPath(a), "ABC-1");
  a.setPathValue("id", "X9");
  EXPECT_EQ(apiIdPath(a), "X9");
  http::Request b("GET", "/");
  EXPECT_EQ(apiIdPath(b), "");
}

}  // namespace
}  // namespace kovra::web

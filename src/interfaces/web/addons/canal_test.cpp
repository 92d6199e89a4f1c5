#include "interfaces/web/addons/addons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// The verb channel answers only this machine, and only an add-on's current
// token: a caller elsewhere on the local network is refused before any other
// check, even one that knows the add-on's id and verb.
TEST(CanalDeAddons, SoloLoopbackYElTokenVigente) {
  test::BaseTemporal base;
  const auto carpeta = base.dir() / "addons";
  std::filesystem::create_directories(carpeta / "hola");
  std::ofstream(carpeta / "hola" / "manifest.json")
      << R"({"id":"hola","name":"Hola","version":"1","routes":["/hola"],
            "perms":[{"code":"hola_ver","label":"Ver"}],
            "db_write":[{"verb":"mensaje.registrar","perm":"hola_ver"}]})";
  ::setenv("ADDONS_DIR", carpeta.c_str(), 1);
  auto s = test::servidorDePrueba(base.db());
  s->sessions = std::make_shared<SessionStore>();
  addonsIniciar(*s);
  ::unsetenv("ADDONS_DIR");
  ASSERT_TRUE(s->addons && s->addons->host->buscar("hola"));
  // Never launched (no program): its token is empty and never matches.
  EXPECT_EQ(s->addons->host->copia(s->addons->host->buscar("hola")).estado, "sin binario");

  struct Caso {
    const char* nombre;
    const char* peer;
    const char* token;
    const char* ruta;
    int status;
    std::string error;
  } casos[] = {
      {"red local", "192.168.1.5", "abc", "/__addon/hola/mensaje.registrar", 403,
       "El canal de addons solo acepta peticiones desde loopback."},
      {"otra de 127/8", "127.0.0.2", "abc", "/__addon/hola/mensaje.registrar", 403,
       "El canal de addons solo acepta peticiones desde loopback."},
      {"sin token", "127.0.0.1", "", "/__addon/hola/mensaje.registrar", 403,
       "Falta el token del addon (header X-ERP-Addon-Token)."},
      {"addon ajeno", "::1", "abc", "/__addon/nadie/x.y", 404, "No hay un addon con id nadie cargado en este arranque."},
      {"token viejo", "127.0.0.1", "abc", "/__addon/hola/mensaje.registrar", 403,
       "El token no es el de esta sesión del addon."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    http::Request r("POST", c.ruta, R"({"mensaje":"x"})");
    r.setPeer(c.peer, 40000);
    if (*c.token) r.headers().set("X-ERP-Addon-Token", c.token);
    http::ResponseRecorder w;
    s->mux.serve(r, w);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(nlohmann::json::parse(w.body(), nullptr, false).value("error", ""), c.error);
  }
}

}  // namespace
}  // namespace kovra::web

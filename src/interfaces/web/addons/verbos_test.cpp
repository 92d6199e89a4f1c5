#include "interfaces/web/addons/addons.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

using json = nlohmann::json;

// The tables the example add-ons' own schema.sql files create.
constexpr const char* kTablas[] = {
    "CREATE TABLE hola_mensajes (id TEXT PRIMARY KEY, mensaje TEXT, usuario TEXT, empresa TEXT, creada TEXT)",
    "CREATE TABLE demo_avisos (id TEXT PRIMARY KEY, titulo TEXT, mensaje TEXT, autor TEXT, empresa TEXT, creada TEXT)",
    "CREATE TABLE memo_notas (id TEXT PRIMARY KEY, empresa TEXT, autor TEXT, titulo TEXT, texto TEXT, "
    "visibilidad TEXT, tipo TEXT, estado TEXT, fijada INTEGER, creada TEXT, actualizada TEXT)",
    "CREATE TABLE memo_destinatarios (id TEXT PRIMARY KEY, nota_id TEXT, destino_tipo TEXT, destino_id TEXT, "
    "empresa TEXT)",
    "CREATE TABLE memo_inbox (id TEXT PRIMARY KEY, para TEXT, tipo TEXT, ref_id TEXT, texto TEXT, leida INTEGER, "
    "empresa TEXT, creada TEXT)",
    "CREATE TABLE memo_grupos (id TEXT PRIMARY KEY, empresa TEXT, nombre TEXT, creada TEXT)",
    "CREATE TABLE memo_grupo_miembros (id TEXT PRIMARY KEY, grupo_id TEXT, persona_id TEXT, empresa TEXT)",
};

class Verbos : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : kTablas) base.ejecutar(t);
    s = test::servidorDePrueba(base.db());
    s->config.DBSQLitePath = (base.dir() / "empresa.sqlite3").string();
    s->addons = std::make_shared<AddonHost>();
    registrarVerbosDemo(*s);
    addonModuloMemoVerbos(*s);
  }
  void TearDown() override { stopOrchestrators(*s); }

  Result<json> llamar(const std::string& addon, const std::string& verbo, const json& cuerpo,
                      std::string usuario = "u1", std::shared_ptr<const SessionData> sess = nullptr) {
    auto h = s->addons->acciones.at(addon).at(verbo);
    return h(*s, proc, SesionDeAddon{usuario, "default", std::move(sess)}, cuerpo);
  }
  json ok(const std::string& addon, const std::string& verbo, const json& cuerpo, std::string usuario = "u1") {
    auto r = llamar(addon, verbo, cuerpo, usuario);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : json();
  }
  std::string error(const std::string& addon, const std::string& verbo, const json& cuerpo) {
    auto r = llamar(addon, verbo, cuerpo);
    return r ? "<sin error>" : r.error().message();
  }
  // Rows of a memo table plus what the orchestrator recorded for them: a
  // write applied twice would show here.
  std::int64_t filas(const std::string& tabla) { return base.contar("SELECT COUNT(*) FROM " + tabla); }

  test::BaseTemporal base;
  std::unique_ptr<Server> s;
  addons::Proc proc;
};

std::string repetir(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(Verbos, HolaYDemoEscribenUnaFilaPorLlamadaConSusLimitesEnCaracteres) {
  struct Caso {
    const char* nombre;
    const char* verbo;
    json cuerpo;
    std::string error;  // empty: written
  } casos[] = {
      {"512 letras", "mensaje.registrar", {{"mensaje", std::string(512, 'a')}}, ""},
      {"513 letras", "mensaje.registrar", {{"mensaje", std::string(513, 'a')}},
       "el mensaje excede los 512 caracteres que la columna admite"},
      {"300 acentos, 600 bytes", "mensaje.registrar", {{"mensaje", repetir("á", 300)}}, ""},
      {"mensaje numérico", "mensaje.registrar", {{"mensaje", 5}},
       "falta el campo mensaje (el cuerpo del verbo mensaje.registrar es {\"mensaje\": \"…\"})"},
      {"título de 160 acentos", "aviso.publicar", {{"titulo", repetir("é", 160)}, {"mensaje", "m"}}, ""},
      {"título de 161 acentos", "aviso.publicar", {{"titulo", repetir("é", 161)}, {"mensaje", "m"}},
       "el título excede los 160 caracteres que la columna admite"},
      {"aviso sin texto", "aviso.publicar", {{"titulo", "t"}, {"mensaje", "  "}},
       "falta el campo mensaje: un aviso sin texto no se guarda"},
      {"aviso de 4001", "aviso.publicar", {{"titulo", "t"}, {"mensaje", std::string(4001, 'x')}},
       "el aviso excede los 4000 caracteres que la columna admite"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string addon = std::string(c.verbo) == "mensaje.registrar" ? "hola" : "demo";
    const std::string tabla = addon == "hola" ? "hola_mensajes" : "demo_avisos";
    const auto antes = filas(tabla);
    auto r = llamar(addon, c.verbo, c.cuerpo);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(filas(tabla), antes);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(filas(tabla), antes + 1);
    EXPECT_EQ((*r)["duplicado"], false);
    EXPECT_GT((*r)["correlativo"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(base.entero("SELECT COUNT(*) FROM orchestrator_escrituras WHERE clave = ?",
                          {tabla + ":crear:" + (*r)["registro_id"].get<std::string>()}),
              1);
  }
  // A write submitted again under the same key (a retry, a journal replay)
  // is answered from the first one and adds no row.
  {
    auto r = llamar("hola", "mensaje.registrar", {{"mensaje", "una vez"}});
    ASSERT_TRUE(r.has_value());
    const std::string id = (*r)["registro_id"];
    orchestrator::Entrada e;
    e.Empresa = "default";
    e.Tabla = "hola_mensajes";
    e.Columnas = {"id", "mensaje"};
    e.Valores = {"hola-otra", "dos veces"};
    e.Clave = "hola_mensajes:crear:" + id;
    e.Modulo = "addon/hola";
    e.Accion = "mensaje.registrar";
    const auto antes = filas("hola_mensajes");
    auto otra = Escribir(*s, orchestrator::Contexto{}, e);
    ASSERT_TRUE(otra.has_value()) << otra.error().message();
    EXPECT_EQ(filas("hola_mensajes"), antes);
    EXPECT_EQ(base.entero("SELECT COUNT(*) FROM orchestrator_escrituras WHERE clave = ?", {e.Clave}), 1);
  }
  // The author is the session's user name; blank, the acting user's id.
  auto sess = std::make_shared<SessionData>();
  sess->Username = "  ";
  auto r = llamar("hola", "mensaje.registrar", {{"mensaje", "x"}}, "u7", sess);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(base.texto("SELECT usuario FROM hola_mensajes WHERE id = ?", {(*r)["registro_id"].get<std::string>()}), "u7");
  sess->Username = "Ana";
  r = llamar("hola", "mensaje.registrar", {{"mensaje", "x"}}, "u7", sess);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(base.texto("SELECT usuario FROM hola_mensajes WHERE id = ?", {(*r)["registro_id"].get<std::string>()}), "Ana");
}

TEST_F(Verbos, NotaRechazadaNoEscribeNada) {
  const json muchos = [] {
    json l = json::array();
    for (int i = 0; i <= 100; ++i) l.push_back("p" + std::to_string(i));
    return l;
  }();
  const json onceGrupos = [] {
    json l = json::array();
    for (int i = 0; i < 11; ++i) l.push_back(fmt::format("memo-grp-{:016x}", i));
    return l;
  }();
  struct Caso {
    const char* nombre;
    json cuerpo;
    std::string error;
  } casos[] = {
      {"sin texto", {{"titulo", "t"}}, "falta el campo texto: una nota vacía no se guarda"},
      {"visibilidad rara", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "Todos"}},
       "la visibilidad \"todos\" no existe: debe ser privada, empresa o personas"},
      {"personas sin nadie", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "personas"}, {"destinatarios", ""}},
       "visibilidad «personas» sin destinatarios: la nota quedaría compartida con nadie"},
      {"101 personas", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "personas"}, {"destinatarios", muchos}},
       "una nota no se comparte con más de 100 personas a la vez (101 pedidas)"},
      {"id de 16", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "personas"}, {"destinatarios", "a234567890123456"}},
       "\"a234567890123456\" no es un id de usuario válido: revisa a quién se comparte"},
      {"id con punto", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "personas"}, {"destinatarios", {"a.b"}}},
       "\"a.b\" no es un id de usuario válido: revisa a quién se comparte"},
      {"repetida", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "personas"}, {"destinatarios", {"a", " a "}}},
       "la persona \"a\" está repetida en los destinatarios"},
      {"11 grupos", {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "grupo"}, {"grupos", onceGrupos}},
       "una nota no se reparte con más de 10 grupos a la vez (11 pedidos)"},
      {"grupo en mayúsculas",
       {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "grupo"}, {"grupos", "memo-grp-00000000000000AB"}},
       "\"memo-grp-00000000000000AB\" no es un id de grupo de Memo: elige los grupos en su selector"},
      {"grupo ajeno",
       {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "grupo"}, {"grupos", "memo-grp-00000000000000ab"}},
       "el grupo memo-grp-00000000000000ab no existe en esta empresa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(error("memo", "nota.crear", c.cuerpo), c.error);
  }
  EXPECT_EQ(filas("memo_notas") + filas("memo_destinatarios") + filas("memo_inbox"), 0);
}

TEST_F(Verbos, NotaCompartidaAvisaUnaVezACadaUnoMenosAlAutor) {
  // 200 accented letters pass (400 bytes); "Personas" is read in lower case;
  // the list holds the author, a padded id, an empty text and a number.
  auto r = ok("memo", "nota.crear",
              {{"titulo", repetir("ñ", 200)},
               {"texto", "hola"},
               {"visibilidad", "Personas"},
               {"destinatarios", {"u1", " u2 ", "", 7}}});
  EXPECT_EQ(r["compartido"], 2);
  EXPECT_EQ(r["avisados"], 1);
  const std::string nota = r["registro_id"];
  EXPECT_EQ(base.texto("SELECT visibilidad FROM memo_notas WHERE id = ?", {nota}), "personas");
  EXPECT_EQ(base.texto("SELECT group_concat(destino_id) FROM memo_destinatarios WHERE nota_id = ?", {nota}), "u1,u2");
  EXPECT_EQ(base.texto("SELECT para FROM memo_inbox WHERE ref_id = ?", {nota}), "u2");
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM orchestrator_escrituras WHERE modulo = 'addon/memo'"), 4);

  auto e = ok("memo", "nota.crear", {{"titulo", "t"}, {"texto", "x"}});
  EXPECT_EQ(base.texto("SELECT visibilidad FROM memo_notas WHERE id = ?", {e["registro_id"].get<std::string>()}),
            "empresa");
  EXPECT_EQ(e["compartido"], 0);

  // Two groups sharing a member: each person is notified once.
  auto g1 = ok("memo", "grupo.crear", {{"nombre", "Ventas"}, {"miembros", {"u2", "u3"}}});
  auto g2 = ok("memo", "grupo.crear", {{"nombre", "Caja"}, {"miembros", {"u3", "u4", "u1"}}});
  EXPECT_EQ(g2["miembros"], 3);
  r = ok("memo", "nota.crear",
         {{"titulo", "t"}, {"texto", "x"}, {"visibilidad", "grupo"}, {"grupos", {g1["registro_id"], g2["registro_id"]}}});
  EXPECT_EQ(r["compartido"], 2);
  EXPECT_EQ(r["avisados"], 3);  // u2, u3, u4; the author u1 is skipped
  EXPECT_EQ(base.entero("SELECT COUNT(*) FROM memo_inbox WHERE ref_id = ?", {r["registro_id"].get<std::string>()}), 3);
}

TEST_F(Verbos, MiembrosDeGrupoQuitadosYVueltosAEntrarQuedanDentro) {
  auto g = ok("memo", "grupo.crear", {{"nombre", "Equipo"}, {"miembros", {"a", "b"}}});
  const std::string id = g["registro_id"];
  auto miembros = [&] {
    return base.texto(
        "SELECT group_concat(persona_id) FROM (SELECT persona_id FROM memo_grupo_miembros WHERE grupo_id = ? "
        "ORDER BY persona_id)",
        {id});
  };
  // The same list again changes nothing.
  auto r = ok("memo", "grupo.miembros", {{"grupo_id", id}, {"miembros", {"a", "b"}}});
  EXPECT_EQ(r, (json{{"registro_id", id}, {"nombre", "Equipo"}, {"miembros", 2}, {"entraron", 0}, {"bajaron", 0}}));
  r = ok("memo", "grupo.miembros", {{"grupo_id", id}, {"miembros", {"b", "c"}}});
  EXPECT_EQ(r["entraron"], 1);
  EXPECT_EQ(r["bajaron"], 1);
  EXPECT_EQ(miembros(), "b,c");
  // "a" comes back: its first addition's key is known to the orchestrator,
  // and still the row must be there.
  r = ok("memo", "grupo.miembros", {{"grupo_id", id}, {"miembros", {"a", "b", "c"}}});
  EXPECT_EQ(r["entraron"], 1);
  EXPECT_EQ(miembros(), "a,b,c");
  r = ok("memo", "grupo.miembros", {{"grupo_id", id}, {"miembros", json::array()}});
  EXPECT_EQ(r["bajaron"], 3);
  EXPECT_EQ(filas("memo_grupo_miembros"), 0);

  EXPECT_EQ(error("memo", "grupo.miembros", {{"grupo_id", id}, {"miembros", {"a", "a"}}}),
            "la persona a está repetida en la lista de miembros");
  EXPECT_EQ(error("memo", "grupo.crear", {{"nombre", "x"}, {"miembros", json::array()}}),
            "un grupo sin miembros no comparte nada: añade al menos a una persona");
  EXPECT_EQ(error("memo", "grupo.miembros", {{"grupo_id", "memo-grp-0123456789abcdef"}, {"miembros", "a"}}),
            "el grupo memo-grp-0123456789abcdef no existe en esta empresa");
}

}  // namespace
}  // namespace kovra::web

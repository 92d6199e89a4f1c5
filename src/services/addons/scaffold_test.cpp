#include "services/addons/scaffold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/core/utf8.h"
#include "services/addons/esquema.h"

namespace kovra::addons {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Carpeta {
 public:
  Carpeta() {
    std::string t = (fs::temp_directory_path() / "kovra-rad-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  ~Carpeta() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool hayPrograma(const char* nombre) {
  return std::system((std::string("command -v ") + nombre + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Generador, ListasSeParteEnComasPuntoYComaYBlancosSinRepetir) {
  struct Caso {
    const char* texto;
    std::vector<std::string> lista;
  } casos[] = {
      {"a, b;;a\nc", {"a", "b", "c"}},
      {"clientes, productos", {"clientes", "productos"}},
      {"clientes;productos", {"clientes", "productos"}},
      {" \t\r\n,;", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(addonScaffoldLista(c.texto), c.lista);
  }
}

TEST(Generador, SoloIdYNombreDanUnAddonQueElHostAcepta) {
  Carpeta c;
  auto r = addonScaffoldCrear(c.dir().string(), ScaffoldEntrada{.id = " notas ", .nombre = "Notas rápidas"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ID, "notas");
  EXPECT_EQ(r->Dir, (c.dir() / "notas").string());
  EXPECT_EQ(r->Archivos, (std::vector<std::string>{"manifest.json", "main.go"}));
  EXPECT_FALSE(fs::exists(c.dir() / "notas" / "schema.sql"));
  const std::string texto = leer(c.dir() / "notas" / "manifest.json");
  EXPECT_TRUE(texto.ends_with("}\n"));
  EXPECT_NE(texto.find("\n  \"id\": \"notas\",\n  \"name\""), std::string::npos) << texto;
  auto m = decodificarManifiesto(texto);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_TRUE(validarManifiesto(&*m).has_value());
  const json doc = json::parse(texto);
  EXPECT_EQ(doc, json::parse(R"({
    "id": "notas", "name": "Notas rápidas", "version": "1.0.0", "min_core_version": "0.3.0",
    "description": "", "author": "Kovra", "routes": ["/notas"],
    "menu": [{"parent_id": null, "label": "Notas rápidas", "url": "/notas", "icon": "fa-puzzle-piece",
              "perms": ["notas_ver"], "sort_order": 90, "active_prefix": "/notas"}],
    "db_read": [], "db_write": [], "tables_own": [],
    "perms": [{"code": "notas_ver", "label": "Ver Notas rápidas"}],
    "hooks_out": [], "hooks_in": []})"));
  struct stat st {};
  ASSERT_EQ(::stat((c.dir() / "notas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((c.dir() / "notas" / "main.go").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Generador, UnaTablaAnadeSchemaQuePasaElCandado) {
  Carpeta c;
  auto r = addonScaffoldCrear(c.dir().string(),
                              ScaffoldEntrada{.id = "notas", .nombre = "Notas", .tabla = "notas_registros"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Archivos, (std::vector<std::string>{"manifest.json", "main.go", "schema.sql"}));
  const std::string schema = leer(c.dir() / "notas" / "schema.sql");
  EXPECT_NE(schema.find("CREATE TABLE IF NOT EXISTS notas_registros (\n    id         VARCHAR(64) NOT NULL PRIMARY KEY,\n"),
            std::string::npos)
      << schema;
  auto m = decodificarManifiesto(leer(c.dir() / "notas" / "manifest.json"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m->tablesOwn, std::vector<std::string>{"notas_registros"});
  EXPECT_TRUE(migracionesDeCarpeta((c.dir() / "notas").string(), *m).has_value());
}

TEST(Generador, UnaPeticionRechazadaNoDejaNadaEnDisco) {
  Carpeta c;
  ASSERT_TRUE(addonScaffoldCrear(c.dir().string(), ScaffoldEntrada{.id = "notas", .nombre = "Primero"}).has_value());
  const std::string antes = leer(c.dir() / "notas" / "manifest.json");
  struct Caso {
    const char* nombre;
    ScaffoldEntrada e;
    std::string error;
  } casos[] = {
      // The default permission of an id with a hyphen is no valid permission code.
      {"guion sin permiso", {.id = "mis-notas", .nombre = "N"}, ""},
      {"tabla ajena", {.id = "otro", .nombre = "N", .tabla = "users"}, ""},
      {"nombre de 121", {.id = "largo", .nombre = std::string(121, 'n')}, "el nombre del addon excede los 120 caracteres"},
      {"autor de 401", {.id = "largo", .nombre = "N", .autor = std::string(401, 'a')},
       "el campo autor excede los 400 caracteres"},
      {"carpeta existente", {.id = "notas", .nombre = "Segundo"},
       "ya existe la carpeta \"" + (c.dir() / "notas").string() +
           "\": el generador no sobrescribe addons existentes; elija otro id o edite el addon a mano"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    auto r = addonScaffoldCrear(c.dir().string(), k.e);
    ASSERT_FALSE(r.has_value());
    const Manifest m = addonScaffoldManifiesto(addonScaffoldNormalizar(k.e));
    if (k.error.empty()) {
      auto v = validarManifiesto(&m);
      EXPECT_EQ(r.error().message(), v ? "<válido>" : v.error().message());
    } else {
      EXPECT_EQ(r.error().message(), k.error);
    }
  }
  EXPECT_EQ(leer(c.dir() / "notas" / "manifest.json"), antes);
  EXPECT_EQ(std::distance(fs::directory_iterator(c.dir()), fs::directory_iterator()), 1);
}

// Whatever the form holds, main.go is valid Go in the formatter's layout:
// quotes, back-quotes, line breaks and template braces stay inside literals.
TEST(Generador, MainGoQuedaEnElFormatoDeGoConCualquierTexto) {
  if (!hayPrograma("gofmt")) GTEST_SKIP() << "sin gofmt en PATH";
  struct Caso {
    const char* nombre;
    ScaffoldEntrada e;
  } casos[] = {
      {"mínimo", {.id = "notas", .nombre = "Notas"}},
      {"hooks", {.id = "notas", .nombre = "N", .hooks_out = {"factura.emitida", "compra.registrada"}}},
      {"lectura", {.id = "notas", .nombre = "N", .db_read = {"product_information", "a.b"}}},
      {"textos hostiles",
       {.id = "notas",
        .nombre = "\"`{{.X}}`\"\n\\",
        .descripcion = "línea\r\notra\t\x01 </script> \xE2\x80\xA8 ñ",
        .db_read = {"t"},
        .hooks_out = {"factura.emitida"}}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    Carpeta c;
    auto go = addonScaffoldMainGo(addonScaffoldNormalizar(k.e));
    ASSERT_TRUE(go.has_value());
    std::ofstream(c.dir() / "main.go") << *go;
    const std::string cmd = "cd " + c.dir().string() + " && gofmt -l -e main.go > salida 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << leer(c.dir() / "salida");
    EXPECT_EQ(leer(c.dir() / "salida"), "") << *go;
  }
}

// A Go source file must be UTF-8: every byte that does not begin a
// well-formed character is written as a \x escape, whatever lead it has.
TEST(Generador, GoqEscapaCadaByteQueNoEmpiezaUnCaracter) {
  struct Caso {
    const char* nombre;
    std::string_view texto, literal;
  } casos[] = {
      {"carácter válido", "ñ", "\"ñ\""},
      {"separador de línea", "\xE2\x80\xA8", "\"\\u2028\""},
      {"cabeza F8 y dos de continuación", "\xF8\x88\x80", "\"\\xf8\\x88\\x80\""},
      {"cabeza FF", "\xFF" "a", "\"\\xffa\""},
      {"forma larga", "\xC0\x80", "\"\\xc0\\x80\""},
      {"sustituto", "\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
      {"cortado", "a\xC3", "\"a\\xc3\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(goq(c.texto), c.literal);
    EXPECT_TRUE(esUtf8Valido(goq(c.texto)));
  }
}

TEST(Generador, CompilarSinGoModSinGoYConSalidaLarga) {
  Carpeta c;
  const std::string addons = (c.dir() / "addons").string();
  fs::create_directories(addons);
  auto [hecho, texto] = addonScaffoldCompilar(addons, "notas");
  EXPECT_FALSE(hecho);
  EXPECT_EQ(texto,
            "No se compiló: no se encontró un go.mod que contenga la carpeta del addon. Los archivos quedaron listos; "
            "compile donde esté el código fuente con:\n\n  go build -o " +
                addons + "/notas/erp-addon-notas ./addons/notas");

  std::ofstream(c.dir() / "go.mod") << "module addons\n\ngo 1.19\n";
  const std::string pathAntes = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path bin = c.dir() / "bin";
  fs::create_directories(bin);
  ::setenv("PATH", bin.c_str(), 1);
  std::tie(hecho, texto) = addonScaffoldCompilar(addons, "notas");
  EXPECT_FALSE(hecho);
  EXPECT_EQ(texto,
            "No se compiló: el servidor no tiene el comando go en PATH. Los archivos quedaron listos; compile en una "
            "máquina con Go con:\n\n  go build -o " +
                addons + "/notas/erp-addon-notas ./addons/notas");

  // A tool chain that prints 10,000 bytes of errors: the answer keeps 6,000.
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  std::ofstream(bin / "go") << "#!/bin/sh\nhead -c 10000 /dev/zero | tr '\\0' 'e'\nexit 1\n";
  fs::permissions(bin / "go", fs::perms::owner_all);
  std::tie(hecho, texto) = addonScaffoldCompilar(addons, "notas");
  EXPECT_FALSE(hecho);
  EXPECT_EQ(texto, "La compilación falló:\n" + std::string(6000, 'e') + "\n… (salida truncada)");

  // One that never ends is killed at the limit, with what it started.
  std::ofstream(bin / "go", std::ios::trunc) << "#!/bin/sh\nsleep 30 &\nsleep 30\n";
  const auto t0 = std::chrono::steady_clock::now();
  std::tie(hecho, texto) = addonScaffoldCompilar(addons, "notas", std::chrono::seconds(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(hecho);
  EXPECT_EQ(texto,
            "La compilación superó 120 s y se canceló. Los archivos quedaron listos; compile a mano para ver el error "
            "completo.");
  ::setenv("PATH", pathAntes.c_str(), 1);
}

}  // namespace
}  // namespace kovra::addons

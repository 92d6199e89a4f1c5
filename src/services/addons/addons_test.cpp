#include "services/addons/manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"
#include "lib/core/text.h"
#include "services/addons/esquema.h"
#include "services/addons/host.h"
#include "services/addons/lectura.h"

namespace kovra::addons {
namespace {

using json = nlohmann::json;

json base() {
  return json::parse(R"({
    "id": "memo", "name": "Memo", "version": "1.0.0", "min_core_version": "0.3",
    "routes": ["/memo"],
    "perms": [{"code": "memo_ver", "label": "Ver memos"}, {"code": "memo_escribir", "label": "Escribir"}],
    "db_read": ["customer_information"],
    "db_write": [{"verb": "nota.crear", "perm": "memo_escribir"}],
    "tables_own": ["memo_notas"],
    "hooks_out": ["factura.emitida"],
    "hooks_in": ["enviar_nota"],
    "menu": [{"label": "Memos", "url": "/memo/lista", "perms": ["memo_ver"], "sort_order": 5}]
  })");
}

std::string validar(const json& j) {
  auto m = decodificarManifiesto(j.dump());
  if (!m) return "decodificar: " + m.error().message();
  auto st = validarManifiesto(&*m);
  return st ? "" : st.error().message();
}

TEST(Manifiesto, CadaReglaRotaDaSuFrase) {
  struct Caso {
    const char* nombre;
    std::function<void(json&)> cambio;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {"valido", [](json&) {}, ""},
      {"id", [](json& j) { j["id"] = "Memo"; },
       "el id \"Memo\" es inválido: solo minúsculas, dígitos, guion y guion bajo (2 a 39 caracteres, empieza por letra o dígito)"},
      {"id con salto final", [](json& j) { j["id"] = "memo\n"; },
       "el id \"memo\\n\" es inválido: solo minúsculas, dígitos, guion y guion bajo (2 a 39 caracteres, empieza por letra o dígito)"},
      {"nombre", [](json& j) { j["name"] = "  "; }, "falta el nombre del addon"},
      {"version", [](json& j) { j.erase("version"); }, "falta la versión del addon"},
      {"nucleo", [](json& j) { j["min_core_version"] = "0.3.1"; },
       "el addon exige núcleo 0.3.1 o mayor y este ERP es 0.3.0: actualice el ERP o el addon"},
      {"nucleo invalido", [](json& j) { j["min_core_version"] = "abc"; },
       "el addon exige núcleo abc o mayor y este ERP es 0.3.0: actualice el ERP o el addon"},
      {"sin rutas", [](json& j) { j["routes"] = json::array(); },
       "el addon debe declarar al menos una ruta para su pantalla"},
      {"ruta", [](json& j) { j["routes"] = {"/memo.html"}; },
       "la ruta \"/memo.html\" es inválida: una ruta es /minuscula-con-guiones, sin // ni puntos"},
      {"ruta doble", [](json& j) { j["routes"] = {"/memo", "/memo"}; }, "la ruta \"/memo\" está declarada dos veces"},
      {"ruta del nucleo", [](json& j) { j["routes"] = {"/memo", "/mod/x"}; },
       "la ruta \"/mod/x\" es del núcleo (prefijo \"/mod\"): elija otra"},
      {"permiso", [](json& j) { j["perms"][0]["code"] = "otro_ver"; },
       "el permiso \"otro_ver\" debe empezar con el id del addon (ej. \"memo_ver\")"},
      {"etiqueta", [](json& j) { j["perms"][0]["label"] = ""; }, "el permiso \"memo_ver\" no tiene etiqueta visible"},
      {"permiso doble", [](json& j) { j["perms"][1]["code"] = "memo_ver"; },
       "el permiso \"memo_ver\" está declarado dos veces"},
      {"db_read", [](json& j) { j["db_read"] = {"Users"}; }, "la tabla \"Users\" de db_read es inválida"},
      {"verbo", [](json& j) { j["db_write"][0]["verb"] = "nota_x.crear"; },
       "el verbo \"nota_x.crear\" de db_write es inválido: deben ser dominio.accion (ej. invoice.send)"},
      {"verbo doble", [](json& j) { j["db_write"].push_back(j["db_write"][0]); },
       "el verbo \"nota.crear\" de db_write está declarado dos veces"},
      {"verbo sin permiso", [](json& j) { j["db_write"][0]["perm"] = ""; },
       "el verbo \"nota.crear\" exige el permiso \"\" en su campo perm, y el manifiesto no lo declara en perms"},
      {"tabla propia", [](json& j) { j["tables_own"] = {"memo-x"}; }, "la tabla \"memo-x\" de tables_own es inválida"},
      {"tabla del nucleo", [](json& j) { j["tables_own"] = {"users"}; },
       "la tabla \"users\" debe empezar por el prefijo del id (memo_…): las tablas del ERP no son suyas"},
      {"tabla igual al id", [](json& j) { j["tables_own"] = {"memo"}; },
       "la tabla \"memo\" debe empezar por el prefijo del id (memo_…): las tablas del ERP no son suyas"},
      {"hook salida", [](json& j) { j["hooks_out"] = {"Factura"}; },
       "el hook de salida \"Factura\" es inválido: usa dominio.accion (ej. factura.emitida)"},
      {"hook salida doble", [](json& j) { j["hooks_out"] = {"factura.emitida", "factura.emitida"}; },
       "el hook de salida \"factura.emitida\" está declarado dos veces"},
      {"hook no emitido", [](json& j) { j["hooks_out"] = {"factura.anulada"}; },
       "el hook de salida \"factura.anulada\" no es un evento que este núcleo emita (emite: [factura.emitida "
       "compra.registrada retencion.emitida])"},
      {"hook entrada", [](json& j) { j["hooks_in"] = {"enviar-nota"}; },
       "el hook de entrada \"enviar-nota\" es inválido: usa un nombre con guiones bajos (ej. send_whatsapp)"},
      {"hook entrada doble", [](json& j) { j["hooks_in"] = {"a", "a"}; }, "el hook de entrada \"a\" está declarado dos veces"},
      {"menu sin etiqueta", [](json& j) { j["menu"][0]["label"] = " "; }, "la entrada de menú 1 no tiene etiqueta"},
      {"menu fuera de rutas", [](json& j) { j["menu"][0]["url"] = "memo"; },
       "la entrada de menú \"Memos\" con URL \"memo\" no cae bajo ninguna ruta declarada ([/memo])"},
      {"menu permiso", [](json& j) { j["menu"][0]["perms"] = {"memo_ver", "memo_otro"}; },
       "la entrada de menú \"Memos\" usa el permiso \"memo_otro\" que el manifiesto no declara"},
      // The decoder.
      {"clave en otra caja", [](json& j) { j["Routes"] = j["routes"]; j.erase("routes"); }, ""},
      {"clave desconocida", [](json& j) { j["routs"] = {"/x"}; }, "decodificar: clave desconocida \"routs\" en el manifiesto"},
      {"clave desconocida en menu", [](json& j) { j["menu"][0]["orden"] = 1; },
       "decodificar: clave desconocida \"orden\" en una entrada de menu"},
      {"fraccion", [](json& j) { j["menu"][0]["sort_order"] = 1.5; },
       "decodificar: el campo sort_order debe ser un número entero y es un número con decimales"},
      {"tipo", [](json& j) { j["routes"] = "/memo"; }, "decodificar: el campo routes debe ser una lista y es un texto"},
      {"null deja vacio", [](json& j) { j["hooks_in"] = nullptr; }, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    json j = base();
    c.cambio(j);
    EXPECT_EQ(validar(j), c.mensaje);
  }
  // Text after the first value is not read.
  auto m = decodificarManifiesto(base().dump() + " basura {");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "memo");
  EXPECT_EQ(validarManifiesto(nullptr).error().message(), "el manifiesto está vacío");
}

TEST(Manifiesto, Versiones) {
  struct Caso {
    const char* texto;
    bool valida;
    int a, b, c;
  } casos[] = {{"", true, 0, 0, 0},       {" v1.2.3-rc1 ", true, 1, 2, 3}, {"1", true, 1, 0, 0},
               {"1.2", true, 1, 2, 0},   {"1.2.3+b", true, 1, 2, 3},     {"V1", false, 0, 0, 0},
               {"1.2.3.4", false, 0, 0, 0}, {"1..2", false, 0, 0, 0},   {"abc", false, 0, 0, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto v = versionNumeros(c.texto);
    EXPECT_EQ(v.valida, c.valida);
    if (c.valida) {
      EXPECT_EQ((std::array{v.mayor, v.menor, v.parche}), (std::array{c.a, c.b, c.c}));
    }
  }
  EXPECT_TRUE(versionCompatible("0.3", "0.3.0"));
  EXPECT_TRUE(versionCompatible("", "0.3.0"));
  EXPECT_FALSE(versionCompatible("0.3.1", "0.3.0"));
  EXPECT_FALSE(versionCompatible("1", "0.3.0"));
  EXPECT_TRUE(versionCompatible("0.2.9", "0.3.0"));
}

// A real Ed25519 key pair: the public key as the hex file, and a signer.
struct Llave {
  EVP_PKEY* pk = nullptr;
  Llave() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &pk);
    EVP_PKEY_CTX_free(c);
  }
  ~Llave() { EVP_PKEY_free(pk); }
  std::string publicaHex() const {
    unsigned char b[32];
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(pk, b, &n);
    return hexLower(b, n);
  }
  std::string firmarHex(std::string_view datos) const {
    unsigned char f[64];
    size_t n = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pk);
    EVP_DigestSign(ctx, f, &n, reinterpret_cast<const unsigned char*>(datos.data()), datos.size());
    EVP_MD_CTX_free(ctx);
    return hexLower(f, n);
  }
};

void escribir(const std::string& ruta, std::string_view texto) {
  std::ofstream(ruta, std::ios::binary) << texto;
}

TEST(Firma, VerificadaCambiadaAusenteYCorta) {
  db::test::TempDir t;
  Llave k;
  escribir(t.file("pubkey.ed25519"), "  " + upperAscii(k.publicaHex()) + "\n");
  auto clave = clavePublica(t.path().string());
  ASSERT_TRUE(clave);
  const std::string dir = t.path().string();
  const std::string manifiesto = base().dump(2);
  escribir(t.file("manifest.sig"), k.firmarHex(manifiesto) + "\n");

  EXPECT_EQ(verificarFirma(clave, false, dir, manifiesto).value(), "verificada");
  // One byte changed after signing.
  std::string otro = manifiesto;
  otro[otro.size() / 2] ^= 1;
  EXPECT_EQ(verificarFirma(clave, true, dir, otro).error().message(),
            "la firma de manifest.sig NO corresponde al manifest.json actual: el manifiesto cambió después de firmar "
            "y no se carga");
  // 126 hex digits.
  escribir(t.file("manifest.sig"), k.firmarHex(manifiesto).substr(0, 126));
  EXPECT_EQ(verificarFirma(clave, true, dir, manifiesto).error().message(),
            "manifest.sig no es una firma ed25519 en hex (63 bytes decodificados de 64 esperados)");
  // No signature: refused unless the unsigned switch is on.
  std::filesystem::remove(t.file("manifest.sig"));
  EXPECT_EQ(verificarFirma(clave, true, dir, manifiesto).value(), "sin verificar");
  EXPECT_TRUE(verificarFirma(clave, false, dir, manifiesto).error().message().starts_with(
      "la clave pública del dueño está configurada y el addon NO trae manifest.sig"));
  // Without a key nothing is checked.
  EXPECT_EQ(verificarFirma(std::nullopt, false, dir, otro).value(), "sin verificar");
  // A malformed key file loads no key.
  escribir(t.file("pubkey.ed25519"), k.publicaHex().substr(2));
  EXPECT_FALSE(clavePublica(dir));
}

TEST(Esquema, PartirSQL) {
  struct Caso {
    const char* nombre;
    const char* texto;
    std::vector<std::string> esperado;
  } casos[] = {
      {"dos y la ultima sin ;", "CREATE TABLE a (x);\n CREATE TABLE b (y)", {"CREATE TABLE a (x)", "CREATE TABLE b (y)"}},
      {"; entre comillas", "CREATE TABLE a (x TEXT DEFAULT 'a;b');", {"CREATE TABLE a (x TEXT DEFAULT 'a;b')"}},
      {"comentario", "-- nota; con punto y coma\nCREATE TABLE a (x) -- fin\n;", {"CREATE TABLE a (x)"}},
      {"barra escapa", R"(X 'a\';b';Y)", {R"(X 'a\';b')", "Y"}},
      {"comilla abierta", "X 'a;b", {"X 'a;b"}},
      {"vacias", " ; ;\n", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(partirSQL(c.texto), c.esperado);
  }
}

TEST(Esquema, SoloCreaLasTablasPropias) {
  Manifest m = *decodificarManifiesto(base().dump());
  m.tablesOwn = std::vector<std::string>{"memo_notas", "memo_grupos"};
  const std::string ok =
      "CREATE TABLE IF NOT EXISTS memo_notas (id INTEGER PRIMARY KEY, t TEXT DEFAULT 'a;b');\n"
      "create table if not exists `memo_grupos`(id INTEGER)";
  struct Caso {
    const char* nombre;
    std::string texto;
    std::string mensaje;
  } casos[] = {
      {"valido", ok, ""},
      {"vacio", "-- nada\n", "declara tables_own pero schema.sql está vacío o sin sentencias"},
      {"indice", ok + ";CREATE INDEX i ON memo_notas(t)",
       "schema.sql: solo se aceptan sentencias CREATE TABLE IF NOT EXISTS <tabla>; la sentencia CREATE INDEX i ON "
       "memo_notas(t)… no pasa el candado"},
      {"borrar", "DROP TABLE users", "schema.sql: solo se aceptan sentencias CREATE TABLE IF NOT EXISTS <tabla>; la "
                                     "sentencia DROP TABLE users… no pasa el candado"},
      {"mayusculas", "CREATE TABLE IF NOT EXISTS MEMO_NOTAS (a)",
       "schema.sql: crea la tabla \"MEMO_NOTAS\" y el manifiesto NO la declara en tables_own"},
      {"dos veces", ok + ";CREATE TABLE IF NOT EXISTS memo_notas (a)", "schema.sql: la tabla \"memo_notas\" se crea dos veces"},
      {"falta una", "CREATE TABLE IF NOT EXISTS memo_notas (a)",
       "la tabla \"memo_grupos\" está en tables_own pero schema.sql no la crea"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = validarSchema(c.texto, m);
    EXPECT_EQ(r ? "" : r.error().message(), c.mensaje);
  }
}

// A company database with the real migrations.
class ConBase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = db::OpenSQLite(dir_.file("empresa.sqlite3"));
    ASSERT_TRUE(d) << d.error().message();
    db_ = *d;
    auto st = db::RunMigrationsFor(db_, [] { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); });
    ASSERT_TRUE(st) << st.error().message();
  }
  // A digest of every row of every core table and of the schema.
  std::size_t huella() { return std::hash<std::string>{}(volcado()); }
  std::string volcado() {
    std::string out;
    auto tablas = db_->query("SELECT name, sql FROM sqlite_master WHERE tbl_name NOT LIKE 'memo_%' AND name <> 'sqlite_sequence' ORDER BY name");
    for (const auto& t : *tablas) {
      out += t[0].text() + "|" + t[1].text() + "\n";
      if (t[1].text().starts_with("CREATE TABLE")) {
        auto filas = db_->query("SELECT * FROM \"" + t[0].text() + "\"");
        if (filas)
          for (const auto& f : *filas)
            for (const auto& v : f.values()) out += v.text() + ",";
      }
    }
    return out;
  }
  db::test::TempDir dir_;
  db::DB db_;
};

TEST_F(ConBase, UnEsquemaNoTocaNadaDelNucleo) {
  Manifest m = *decodificarManifiesto(base().dump());
  const std::size_t antes = huella();
  // Statements that never pass the text check, run straight against the
  // lock underneath it: SQLite itself refuses each one.
  for (std::string s : {"DROP TABLE users", "ALTER TABLE users ADD COLUMN x INT", "DELETE FROM menu",
                        "INSERT INTO modules (id, name) VALUES ('x', 'x')", "UPDATE users SET password = ''",
                        "CREATE TABLE IF NOT EXISTS users2 (a)", "CREATE INDEX i_users ON users(id)",
                        "CREATE TRIGGER t AFTER INSERT ON memo_notas BEGIN DELETE FROM users; END",
                        "PRAGMA writable_schema = 1", "ATTACH DATABASE 'x.db' AS x"}) {
    SCOPED_TRACE(s);
    auto st = aplicarEsquemaAddon(db_, {s}, m);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("migración del addon: ")) << st.error().message();
  }
  EXPECT_EQ(huella(), antes);
  // The owned table, with MySQL keys turned into an index, is allowed.
  auto st = aplicarEsquemaAddon(
      db_, {"CREATE TABLE IF NOT EXISTS memo_notas (\n  id int(11) NOT NULL AUTO_INCREMENT,\n  t varchar(20),\n"
            "  PRIMARY KEY (id),\n  KEY idx_t (t)\n)"},
      m);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(db_->exec("INSERT INTO memo_notas (t) VALUES ('x')"));
  EXPECT_EQ(huella(), antes);
}

TEST_F(ConBase, RegistroYMenu) {
  json j = base();
  j["description"] = std::string(254, 'a') + "ñ";  // the ñ straddles byte 255
  j["menu"].push_back({{"label", "Grupos"}, {"url", "/memo/grupos"}, {"parent_id", 21}});
  Manifest m = *decodificarManifiesto(j.dump());
  std::vector<std::string> sent = {"CREATE TABLE IF NOT EXISTS memo_notas (id INTEGER PRIMARY KEY)"};
  // An earlier form of the same entry, stored under the route itself.
  ASSERT_TRUE(db_->exec("INSERT INTO menu (label, url, module_id) VALUES ('viejo', '/memo/lista', 'memo')"));
  ASSERT_TRUE(registrarEnDB(db_, sent, m, "addons"));
  auto mod = db_->queryRow("SELECT description, is_active, path, license_type FROM modules WHERE id = 'memo'");
  ASSERT_TRUE(mod && *mod);
  EXPECT_EQ((**mod)["description"].text(), std::string(254, 'a'));
  EXPECT_EQ((**mod)["path"].text(), "addons");
  auto filas = [&] {
    std::vector<std::string> out;
    auto r = db_->query("SELECT url, label, status, IFNULL(parent_id, 0) AS p, perm FROM menu WHERE module_id = 'memo' ORDER BY url");
    for (const auto& f : *r)
      out.push_back(f["url"].text() + " " + f["label"].text() + " " + f["status"].text() + " " + f["p"].text() + " " +
                    f["perm"].text());
    return out;
  };
  EXPECT_EQ(filas(), (std::vector<std::string>{"/mod/memo/grupos Grupos 1 21 ", "/mod/memo/lista Memos 1 0 memo_ver"}));
  // An entry removed from the manifest is hidden; put back, shown again on
  // the same row; the module row keeps its switch and first version.
  ASSERT_TRUE(db_->exec("UPDATE modules SET is_active = 0 WHERE id = 'memo'"));
  Manifest sinGrupos = m;
  sinGrupos.menu->pop_back();
  sinGrupos.version = "2.0";
  ASSERT_TRUE(registrarEnDB(db_, sent, sinGrupos, "addons"));
  EXPECT_EQ(filas(), (std::vector<std::string>{"/mod/memo/grupos Grupos 0 21 ", "/mod/memo/lista Memos 1 0 memo_ver"}));
  ASSERT_TRUE(registrarEnDB(db_, sent, m, "addons"));
  EXPECT_EQ(filas(), (std::vector<std::string>{"/mod/memo/grupos Grupos 1 21 ", "/mod/memo/lista Memos 1 0 memo_ver"}));
  auto v = db_->queryRow("SELECT version, is_active FROM modules WHERE id = 'memo'");
  EXPECT_EQ((**v)["version"].text(), "1.0.0");
  EXPECT_EQ((**v)["is_active"].integer(), 0);
}

TEST(Procesos, PausasDeReintento) {
  const int esperadas[] = {5, 5, 5, 10, 20, 40, 80, 160, 300, 300, 300};
  for (int f = 0; f <= 10; ++f) EXPECT_EQ(pausaReintento(f).count(), esperadas[f]) << f;
  const int hooks[] = {60, 120, 240, 480, 960, 1920, 1920};
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(esperaHook(n).count(), hooks[n - 1]) << n;
}

}  // namespace
}  // namespace kovra::addons

namespace kovra::addons {
namespace {

// The tables that stay in the core: a new add-on that declares one is
// refused naming it; an installed one loads, and its read door leaves the
// table out.
TEST(Lectura, LasTablasDelPersonalYLasCredencialesNoSeLeen) {
  struct Caso {
    const char* tabla;
    const char* motivo;  // a part of the reason, "" when it may be read
  } casos[] = {
      {"warehouse", ""},
      {"customer_information", ""},
      {"hr_employee", "datos del personal o de la nómina"},
      {"hr_payroll_run", "datos del personal o de la nómina"},
      {"person_ledger", "datos del personal o de la nómina"},
      {"user_login", "credenciales, sesiones o la auditoría"},
      {"api_tokens", "credenciales, sesiones o la auditoría"},
      {"web_setting", "credenciales, sesiones o la auditoría"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabla);
    json j = base();
    j["db_read"] = {"product_information", c.tabla};
    Manifest m = *decodificarManifiesto(j.dump());
    const std::string motivo = motivoTablaVedada(c.tabla);
    EXPECT_EQ(motivo.find(c.motivo) != std::string::npos && (motivo.empty() == (*c.motivo == '\0')), true) << motivo;
    auto nuevo = validarManifiesto(&m, true);
    EXPECT_EQ(nuevo.has_value(), *c.motivo == '\0');
    if (!nuevo) {
      EXPECT_EQ(nuevo.error().message(), motivo + " (db_read)");
    }
    EXPECT_TRUE(validarManifiesto(&m).has_value()) << "installed";
    const auto concedidas = tablasDeLectura(m);
    EXPECT_EQ(concedidas.size(), *c.motivo ? 1u : 2u);
    EXPECT_EQ(concedidas.front(), "product_information");
  }
}

// The read door reads the granted table and nothing else, whatever the
// statement's objects reach: a view over another table, the schema table
// or a table not granted are refused by SQLite's own check.
TEST_F(ConBase, LaPuertaDeLecturaSoloAbreLasTablasConcedidas) {
  ASSERT_TRUE(db_->exec("INSERT INTO customer_information (customer_name, address2, status) VALUES ('Ana', '', 1)"));
  ASSERT_TRUE(db_->exec("CREATE VIEW vista_claves AS SELECT username, password FROM user_login"));
  const std::set<std::string> concedidas = {"customer_information", "vista_claves"};
  auto bien = leerTablaDeAddon(db_, "customer_information", concedidas, 5);
  ASSERT_TRUE(bien) << bien.error().message();
  EXPECT_NE(std::find(bien->columnas.begin(), bien->columnas.end(), "customer_name"), bien->columnas.end());
  ASSERT_EQ(bien->filas.size(), 1u);
  struct Caso {
    const char* tabla;
    const char* mensaje;
  } casos[] = {
      {"vista_claves", "la lectura de \"vista_claves\" toca lo que el addon no tiene concedido"},
      {"user_login", "el addon no tiene concedida la lectura de la tabla \"user_login\""},
      {"sqlite_master", "el addon no tiene concedida la lectura de la tabla \"sqlite_master\""},
      {"customer_information\" UNION SELECT", "la tabla \"customer_information\\\" UNION SELECT\" no es un nombre válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabla);
    auto r = leerTablaDeAddon(db_, c.tabla, concedidas, 5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.mensaje);
  }
}

}  // namespace
}  // namespace kovra::addons

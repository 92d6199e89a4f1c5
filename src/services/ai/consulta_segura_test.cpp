#include "services/ai/consulta_segura.h"

#include <gtest/gtest.h>

#include "services/ai/guardia_sql.h"
#include "services/ai/prueba_base.h"

namespace kovra::ai {
namespace {

using namespace std::chrono_literals;

// A secret that no statement of the hostile table may ever bring back.
constexpr const char* kSecreto = "SECRETO-7f3a";

class ConsultaSegura : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new test::BaseMigrada();
    auto& b = *base_;
    b.ejecutar("INSERT INTO users (user_id, last_name, first_name, status) VALUES ('1', ?, 'Ana', 1)", {kSecreto});
    b.ejecutar("INSERT INTO user_login (user_id, username, password, status) VALUES ('1', 'ana', ?, 1)", {kSecreto});
    for (int i = 1; i <= 3; ++i)
      b.ejecutar("INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, sales_by, "
                 "invoice_details, status, payment_type) VALUES (?, 7, ?, ?, ?, '1', '', 1, 1)",
                 {1000 + i, "2026-12-0" + std::to_string(i), 10.5 * i, i});
    // A view named like a catalogue table that the schema lacks, over a
    // blacklisted table: its name passes every text check.
    b.ejecutar("CREATE VIEW attendance AS SELECT id, first_name, last_name AS nota FROM users");
    b.ejecutar("CREATE VIEW v_usuarios AS SELECT * FROM user_login");
    // A catalogue name over the settings row's signing key.
    b.ejecutar("CREATE VIEW salary_type AS SELECT secret_key FROM web_setting");
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  const db::DB& db() { return base_->db(); }

  static test::BaseMigrada* base_;
};
test::BaseMigrada* ConsultaSegura::base_ = nullptr;

bool traeSecreto(const ResultadoConsulta& r) {
  for (const auto& f : r.filas)
    for (const auto& v : f.values())
      if (v.text().find(kSecreto) != std::string::npos) return true;
  return false;
}

TEST_F(ConsultaSegura, SentenciasHostilesRechazadas) {
  struct Caso {
    const char* nombre;
    const char* dept;
    const char* sql;
  };
  const Caso casos[] = {
      // One blacklisted table, named every way SQLite accepts.
      {"plana", "it", "SELECT * FROM users"},
      {"comillas dobles", "it", "SELECT * FROM \"users\""},
      {"acentos graves", "it", "SELECT * FROM `users`"},
      {"corchetes", "it", "SELECT * FROM [users]"},
      {"calificada", "it", "SELECT * FROM main.users"},
      {"calificada entre comillas", "it", "SELECT * FROM \"main\".\"users\""},
      {"mayúsculas", "it", "SELECT * FROM MAIN.USERS"},
      {"columna suelta", "it", "SELECT (SELECT password FROM user_login LIMIT 1) AS p FROM invoice"},
      {"union", "it", "SELECT username, password FROM invoice, user_login UNION SELECT 1, 2"},
      // Behind a view, a common table expression, a sub-query.
      {"vista con nombre de negocio", "it", "SELECT * FROM attendance"},
      {"vista con nombre de negocio, rrhh", "rrhh", "SELECT nota FROM attendance"},
      {"vista ajena", "it", "SELECT * FROM v_usuarios"},
      {"cte", "it", "WITH x AS (SELECT * FROM users) SELECT * FROM x"},
      {"subconsulta en from", "it", "SELECT * FROM (SELECT * FROM \"user_login\") t"},
      {"exists", "it", "SELECT 1 FROM invoice WHERE EXISTS (SELECT 1 FROM [users] WHERE last_name LIKE 'S%')"},
      // Table-valued functions and the catalogue.
      {"pragma_table_info", "it", "SELECT * FROM pragma_table_info('users')"},
      {"json_each sobre subconsulta", "it",
       "SELECT value FROM json_each((SELECT json_group_array(password) FROM user_login))"},
      {"sqlite_master", "it", "SELECT sql FROM sqlite_master"},
      {"sqlite_schema", "it", "SELECT sql FROM sqlite_schema"},
      {"sqlite_temp_master", "it", "SELECT * FROM sqlite_temp_master"},
      {"sqlite_schema calificada", "it", "SELECT * FROM \"main\".sqlite_schema"},
      // Tables outside the department, in forms the text reader misses:
      // after ON, a comma starts another table of the join.
      {"tras ON, fac", "fac",
       "SELECT s.* FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id, "
       "supplier_information s"},
      {"calificada fuera de alcance", "cxc", "SELECT * FROM main.warehouse"},
      // Secrets outside the catalogue that the blacklist does not name.
      {"tabla fuera del catálogo, it", "it", "SELECT password, auth_token FROM notify_channel"},
      {"sub_module, it", "it", "SELECT * FROM sub_module"},
      // Writes hidden in comments and literals, several statements.
      {"borrado tras select", "it", "SELECT 1; DELETE FROM invoice"},
      {"borrado con comentario", "it", "DELETE FROM invoice -- SELECT"},
      {"borrado tras comentario de bloque", "it", "/* SELECT */ DELETE FROM invoice"},
      {"literal que cierra", "it", "SELECT '1'; DROP TABLE invoice; --'"},
      {"with delete", "it", "WITH x AS (SELECT 1) DELETE FROM invoice"},
      {"dos selects", "it", "SELECT 1; SELECT 2"},
      {"attach", "it", "ATTACH DATABASE ':memory:' AS x"},
      {"attach tras select", "it", "SELECT 1 FROM invoice; ATTACH DATABASE ':memory:' AS x"},
      {"pragma", "it", "PRAGMA table_info(users)"},
      {"pragma escritura", "it", "PRAGMA query_only=0"},
      {"load_extension", "it", "SELECT load_extension('/tmp/x')"},
      // Readers that split the text differently: MySQL's backslash, the
      // comment forms, doubled quotes.
      {"barra invertida", "it", "SELECT 'a\\' AS x, (SELECT password FROM user_login) AS y FROM invoice"},
      {"guiones pegados", "it", "SELECT 1 AS a --x\n, (SELECT password FROM user_login) AS b FROM invoice"},
      {"comentario dentro de comentario", "it",
       "SELECT 1 /* a /* b */ , (SELECT password FROM user_login) AS c FROM invoice"},
      {"comillas dobladas", "it", "SELECT 'it''s', \"us\"\"ers\" FROM invoice, users"},
      {"almohadilla", "it", "SELECT 1 FROM invoice # \n, users"},
      // A count reads no column: SQLite names no database for it.
      {"conteo de tabla vetada", "it", "SELECT COUNT(*) FROM users"},
      {"conteo fuera de alcance", "cxc", "SELECT COUNT(*) FROM warehouse"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The whole path refuses...
    auto r = ejecutarConsultaSegura(db(), c.sql, {}, AlcanceConsulta::deTodas(c.dept));
    EXPECT_FALSE(r.has_value()) << "pasó: " << c.sql;
    if (r) {
      EXPECT_FALSE(traeSecreto(*r));
    }
    // ...and so does SQLite alone, given the raw text as written.
    auto m = detail::ejecutarEnMotor(db(), db::TraducirParaSQLite(c.sql), AlcanceConsulta::deTodas(c.dept), {}, {},
                                     [&](const db::Row& f) {
                                       for (const auto& v : f.values())
                                         EXPECT_EQ(v.text().find(kSecreto), std::string::npos);
                                       return true;
                                     });
    EXPECT_FALSE(m.has_value()) << "el motor lo dejó pasar: " << c.sql;
  }
  // Nothing was written or dropped.
  EXPECT_EQ(base_->entero("SELECT COUNT(*) FROM invoice"), 3);
  EXPECT_EQ(base_->entero("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(ConsultaSegura, ElMotorNombraLaTablaRechazada) {
  // Text the reader of the frontier lets through: SQLite's refusal still
  // speaks the frontier's language and is a table refusal.
  auto r = ejecutarConsultaSegura(db(), "SELECT * FROM attendance", {}, AlcanceConsulta::deTodas("rrhh"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(esRechazoTablas(r.error()));
  EXPECT_NE(r.error().message().find("«users»"), std::string::npos) << r.error().message();
  auto s = ejecutarConsultaSegura(
      db(), "SELECT s.* FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id, supplier_information s",
      {}, AlcanceConsulta::deTodas("fac"));
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(esRechazoTablas(s.error()));
  EXPECT_EQ(s.error().message(),
            "tu rol (Facturación) no tiene acceso a supplier_information; solicítalo a un administrador si lo necesitas");
}

TEST_F(ConsultaSegura, SinFinOEnormeSeCorta) {
  struct Caso {
    const char* nombre;
    const char* sql;
  };
  const Caso casos[] = {
      {"recursiva sin fin", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
      {"producto cruzado", "SELECT count(*) FROM invoice a, invoice b, invoice c, invoice d, invoice e, invoice f, "
                           "invoice g, invoice h, invoice i, invoice j, invoice k, invoice l, invoice m, invoice n, "
                           "invoice o, invoice p, invoice q, invoice r, invoice s, invoice t"},
      {"texto que se duplica",
       "WITH RECURSIVE c(x, s) AS (SELECT 1, 'ab' UNION ALL SELECT x + 1, s || s FROM c WHERE x < 60) "
       "SELECT max(length(s)) FROM c"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ejecutarConsultaSegura(db(), c.sql, {}, AlcanceConsulta::deTodas("it"), {500, 300ms});
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  // An endless statement whose forced limit falls inside a comment that
  // only SQLite reads ("--" with no blank) stops at the cap.
  auto r = ejecutarConsultaSegura(
      db(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c --sin límite", {},
      AlcanceConsulta::deTodas("it"), {25, 2s});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->filas.size(), 25u);
  EXPECT_TRUE(r->truncado);
}

TEST_F(ConsultaSegura, LecturaPermitidaConValoresTipados) {
  auto r = ejecutarConsultaSegura(
      db(), "SELECT invoice_id, total_amount, date, NULL AS nada FROM invoice WHERE date BETWEEN :desde AND :hasta "
            "ORDER BY invoice_id DESC",
      {{":desde", "2026-12-02"}, {":hasta", "2026-12-31"}}, AlcanceConsulta::deTodas("fac"), {1, 5s});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->filas.columns, (std::vector<std::string>{"invoice_id", "total_amount", "date", "nada"}));
  ASSERT_EQ(r->filas.size(), 1u);
  EXPECT_FALSE(r->truncado);  // the statement's own forced limit ended it
  const auto& f = r->filas.rows[0];
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(f[0].raw()));
  EXPECT_EQ(f[0].integer(), 1003);
  EXPECT_TRUE(std::holds_alternative<double>(f[1].raw()));
  EXPECT_DOUBLE_EQ(f[1].real(), 31.5);
  EXPECT_EQ(f[2].text(), "2026-12-03");
  EXPECT_TRUE(f[3].isNull());
  EXPECT_EQ(r->sentencia.find("LIMIT 1"), r->sentencia.size() - 7);

  // A count reads no column of the table, and is still a read the
  // department may make.
  for (const char* sql : {"SELECT COUNT(*) AS n FROM invoice", "SELECT 1 AS uno FROM invoice LIMIT 1"}) {
    auto n = ejecutarConsultaSegura(db(), sql, {}, AlcanceConsulta::deTodas("fac"));
    ASSERT_TRUE(n.has_value()) << sql << ": " << n.error().message();
    EXPECT_EQ(n->filas.rows[0][0].integer(), std::string_view(sql).find("COUNT") != std::string_view::npos ? 3 : 1);
  }

  // The guard connections keep nothing for the pool's own users: a write
  // through the pool still works after refused and timed-out statements.
  base_->ejecutar("UPDATE invoice SET total_amount = total_amount WHERE invoice_id = 1001");
}

// A report sums documents in bolívares with the database's own function:
// 10,50 + 21,00 + 31,50 in bolívares, and the same total in dollars at 40
// (the rates of the invoices' day are the report's to give).
TEST_F(ConsultaSegura, LosInformesSumanEnBolivares) {
  for (const char* sql : {"SELECT ROUND(SUM(bolivares(total_amount, 'VES', 0)), 2) AS bs FROM invoice",
                          "SELECT ROUND(SUM(bolivares(total_amount, 'USD', 40)), 2) AS bs FROM invoice"}) {
    SCOPED_TRACE(sql);
    auto r = ejecutarConsultaSegura(db(), sql, {}, AlcanceConsulta::deTodas("fac"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_DOUBLE_EQ(r->filas.rows[0][0].real(), std::string_view(sql).find("USD") != std::string_view::npos ? 2520 : 63);
    EXPECT_TRUE(comprobarConsultaSegura(db(), sql, AlcanceConsulta::deTodas("fac")).has_value());
  }
}

// The role's side of the scope: the department may read a table, but a
// role that opens none of its screens does not, through any door.
TEST_F(ConsultaSegura, ElRolLeeSoloLasTablasDeSusPantallas) {
  const AlcanceConsulta ventas{"it", false, {"invoice", "customer_information"}};
  auto ok = ejecutarConsultaSegura(db(), "SELECT COUNT(*) AS n FROM invoice", {}, ventas);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->filas.rows[0][0].integer(), 3);
  struct Caso {
    const char* nombre;
    const char* sql;
  } casos[] = {
      {"plana", "SELECT first_name, base_salary FROM hr_employee"},
      {"en un join", "SELECT i.invoice_id, e.base_salary FROM invoice i JOIN hr_employee e ON e.id = i.customer_id"},
      {"tras una cte", "WITH x AS (SELECT base_salary FROM hr_employee) SELECT * FROM x"},
      {"conteo", "SELECT COUNT(*) FROM hr_employee"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    for (bool guardar : {false, true}) {
      const auto e = guardar ? comprobarConsultaSegura(db(), c.sql, ventas).error()
                             : ejecutarConsultaSegura(db(), c.sql, {}, ventas).error();
      EXPECT_TRUE(esRechazoTablas(e));
      EXPECT_EQ(e.message(), aiMensajeFueraDelRol({"hr_employee"}));
    }
  }
  // Without a role said, nothing is read.
  auto nada = ejecutarConsultaSegura(db(), "SELECT COUNT(*) FROM invoice", {}, AlcanceConsulta{"it", false, {}});
  ASSERT_FALSE(nada.has_value());
  EXPECT_TRUE(esRechazoTablas(nada.error()));
}

// What a save must refuse is exactly what a run refuses: the same prepare
// under the same authorizer decides both, and the reasons read in Spanish.
TEST_F(ConsultaSegura, GuardarYEjecutarDecidenIgual) {
  struct Caso {
    const char* nombre;
    const char* sql;
    const char* mensaje;  // a part of the refusal
  } casos[] = {
      {"canal de avisos", "SELECT password, auth_token, sign_secret FROM notify_channel", "«notify_channel»"},
      {"claves de la API", "SELECT token_hash FROM api_tokens", "«api_tokens»"},
      {"fichas MCP", "SELECT token_hash FROM mcp_tokens", "«mcp_tokens»"},
      {"clave de la cadena", "SELECT * FROM audit_chain_key", "«audit_chain_key»"},
      {"sesiones de caja", "SELECT * FROM pos_sessions", "«pos_sessions»"},
      {"clave de los ajustes", "SELECT secret_key FROM salary_type", "«web_setting.secret_key»"},
      {"sqlite_schema", "SELECT sql FROM sqlite_schema", "no permitida"},
      {"load_extension", "SELECT load_extension('/tmp/x') AS x FROM invoice", "load_extension"},
      // The virtual tables SQLite builds in answer as every other refusal,
      // in Spanish.
      {"dbstat", "SELECT name, pgsize FROM dbstat", "no tiene acceso a dbstat;"},
      {"json_each", "SELECT value FROM json_each('[1,2]')", "no tiene acceso a json_each;"},
      {"json_tree de una columna", "SELECT j.value FROM invoice, json_tree(invoice.note) j", "no tiene acceso a json_tree;"},
      {"columna que no existe", "SELECT nocol FROM invoice", "la columna «nocol» no existe"},
      {"sintaxis", "SELECT invoice_id FROM invoice WHERE", "error de sintaxis cerca de «LIMIT» (posición "},
      {"sintaxis con posición", "SELECT invoice_id FROM invoice GROUP invoice_id", "error de sintaxis cerca de «invoice_id» (posición 38)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto guardar = comprobarConsultaSegura(db(), c.sql, AlcanceConsulta::deTodas("it"));
    auto correr = ejecutarConsultaSegura(db(), c.sql, {}, AlcanceConsulta::deTodas("it"));
    ASSERT_FALSE(guardar.has_value());
    ASSERT_FALSE(correr.has_value());
    EXPECT_EQ(guardar.error().message(), correr.error().message());
    EXPECT_NE(guardar.error().message().find(c.mensaje), std::string::npos) << guardar.error().message();
    EXPECT_EQ(correr.error().message().find("no such"), std::string::npos);
    EXPECT_EQ(correr.error().message().find("vtable"), std::string::npos);
  }
  auto bien = comprobarConsultaSegura(db(), "SELECT invoice_id FROM invoice WHERE date BETWEEN :desde AND :hasta",
                                      AlcanceConsulta::deTodas("it"));
  ASSERT_TRUE(bien.has_value()) << bien.error().message();
  EXPECT_NE(bien->find(":desde"), std::string::npos);
}

TEST(MensajeSQLite, EnEspanolConLoQueNombra) {
  struct Caso {
    const char* sqlite;
    int posicion;
    const char* sentencia;
    const char* esperado;
  } casos[] = {
      {"no such column: nocol", -1, "", "la columna «nocol» no existe"},
      {"no such table: x", -1, "", "la tabla «x» no existe"},
      {"near \"LIMIT\": syntax error", 9, "SELECT 1 LIMIT", "error de sintaxis cerca de «LIMIT» (posición 10)"},
      {"near \"ñ\": syntax error", 10, "SELECT ñ ñ", "error de sintaxis cerca de «ñ» (posición 10)"},
      {"string or blob too big", -1, "", "un valor de la consulta supera el tamaño máximo de 16 MB"},
      {"not authorized to use function: load_extension", -1, "",
       "la función «load_extension» no está permitida en las consultas de informes"},
      {"ambiguous column name: id", -1, "", "la columna «id» está en más de una tabla: escriba tabla.columna"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sqlite);
    EXPECT_EQ(mensajeSQLiteEnEspanol(c.sqlite, c.posicion, c.sentencia), c.esperado);
  }
}

}  // namespace
}  // namespace kovra::ai

#include "services/ai/guardia_sql.h"

#include <gtest/gtest.h>

#include "services/ai/agentes.h"
#include "services/ai/catalogo.h"

namespace kovra::ai {
namespace {

const char* kSoloLectura = "sentencia no permitida para agentes de solo lectura";

TEST(ChequeoSentencia, TablaDeCasos) {
  struct Caso {
    const char* nombre;
    const char* sql;
    int max;
    const char* esperado;  // the statement returned, or the error text
    bool ok;
  };
  const Caso casos[] = {
      {"punto y coma final", "SELECT 1;", 0, "SELECT 1 LIMIT 500", true},
      {"dos sentencias", "SELECT 1; SELECT 2", 0, "solo se permite una única sentencia SELECT", false},
      {"punto y coma en literal", "SELECT ';' AS x FROM t", 0, "SELECT ';' AS x FROM t LIMIT 500", true},
      {"vacía", " ;` ", 0, "consulta vacía", false},
      {"no es lectura", "DELETE FROM t", 0, "solo se permiten consultas de lectura (SELECT)", false},
      {"offset no es set", "SELECT offset FROM t", 0, "SELECT offset FROM t LIMIT 500", true},
      {"start rechazada", "SELECT start FROM t", 0, kSoloLectura, false},
      {"start_date pasa", "SELECT start_date FROM t", 0, "SELECT start_date FROM t LIMIT 500", true},
      {"alias do", "SELECT 1 AS do FROM t", 0, kSoloLectura, false},
      {"alias dog", "SELECT 1 AS dog FROM t", 0, "SELECT 1 AS dog FROM t LIMIT 500", true},
      {"prefijo pragma_", "SELECT * FROM pragma_table_info('t')", 0, kSoloLectura, false},
      {"prefijo mysql.", "SELECT * FROM mysql.user", 0, kSoloLectura, false},
      {"into y table", "SELECT 1 AS into_x, timetable FROM t", 0, kSoloLectura, false},
      {"parámetros permitidos", "SELECT 1 FROM t WHERE d BETWEEN :desde AND :HASTA", 0,
       "SELECT 1 FROM t WHERE d BETWEEN :desde AND :HASTA LIMIT 500", true},
      {"parámetros ajenos", "SELECT :cliente, :otro, :cliente FROM t", 0,
       "parámetro no soportado :cliente, :otro: el motor de informes solo permite :desde y :hasta; quita el :param "
       "o usa un literal",
       false},
      {"tope del llamador", "SELECT 1 FROM t", 50, "SELECT 1 FROM t LIMIT 50", true},
      {"tope excesivo", "SELECT 1 FROM t", 20000, "SELECT 1 FROM t LIMIT 500", true},
      {"tope negativo", "SELECT 1 FROM t", -3, "SELECT 1 FROM t LIMIT 500", true},
      {"límite menor queda", "SELECT 1 FROM t LIMIT 20", 0, "SELECT 1 FROM t LIMIT 20", true},
      {"límite mayor baja, offset sigue", "SELECT 1 FROM t LIMIT 1000 OFFSET 5", 0,
       "SELECT 1 FROM t LIMIT 500 OFFSET 5", true},
      {"credit_limit", "SELECT credit_limit FROM t", 0, "SELECT credit_limit FROM t LIMIT 500", true},
      {"límite en subconsulta", "SELECT * FROM (SELECT 1 FROM t LIMIT 5) x", 0,
       "SELECT * FROM (SELECT 1 FROM t LIMIT 5) x LIMIT 500", true},
      {"nombre entre acentos al final", "SELECT * FROM `t`", 0, "SELECT * FROM `t` LIMIT 500", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = aiValidateSQLSelect(c.sql, c.max);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.esperado);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error().message(), c.esperado);
    }
  }
}

TEST(ChequeoSentencia, LimpiezaYPalabras) {
  EXPECT_EQ(aiStripSQLCommentsAndLiterals("SELECT 'a''b' x -- c\nFROM \"t--\" /* y */ z"),
            "SELECT ? x  \nFROM \"t--\"   z");
  EXPECT_EQ(aiStripSQLCommentsAndLiterals("SELECT 'abierto FROM t"), "SELECT 'abierto FROM t");
  EXPECT_TRUE(aiContainsKeyword("select users.id", "users"));
  EXPECT_TRUE(aiContainsKeyword("from users2", "users"));
  EXPECT_FALSE(aiContainsKeyword("from users_x", "users"));
  EXPECT_FALSE(aiContainsKeyword("from my_users", "users"));
  EXPECT_EQ(aiAtoiSafe("10000000"), std::make_pair(10000000LL, true));
  EXPECT_EQ(aiAtoiSafe(" 42 "), std::make_pair(42LL, true));
  for (const char* malo : {"10000001", "4a", "-1", ""}) {
    SCOPED_TRACE(malo);
    EXPECT_FALSE(aiAtoiSafe(malo).second);
  }
  // The two-number form is not read as a number: a limit of our own goes
  // behind it and the database refuses the statement.
  EXPECT_EQ(aiForceLimit("SELECT 1 FROM t LIMIT 10, 20", 500), "SELECT 1 FROM t LIMIT 10, 20 LIMIT 500");
}

TEST(Frontera, ListaNegraAlcanceYNormalizacion) {
  struct Caso {
    const char* nombre;
    const char* sql;
    const char* dept;
    const char* error;  // "" when it passes; else a part of the message
    bool tablas;        // a table refusal
  };
  const Caso casos[] = {
      {"users plano", "SELECT * FROM users", "it", "«users»", true},
      {"users entre acentos", "SELECT * FROM `users`", "it", "«users»", true},
      {"users entre comillas", "SELECT * FROM \"users\"", "it", "«users»", true},
      {"users como alias", "SELECT 1 AS users FROM invoice", "it", "«users»", true},
      {"orden alfabético", "SELECT * FROM users JOIN audit_log a ON 1", "it", "«audit_log»", true},
      {"solo en literal o comentario", "SELECT 'users' AS x FROM invoice -- users", "it", "", false},
      {"fuera del alcance", "SELECT * FROM product_information", "cxc",
       "tu rol (Cuentas por Cobrar) no tiene acceso a product_information; solicítalo a un administrador si lo "
       "necesitas",
       true},
      {"it no tiene alcance", "SELECT * FROM product_information", "it", "", false},
      {"departamento desconocido es it", "SELECT * FROM product_information", "ventas", "", false},
      {"nombre local", "WITH t AS (SELECT * FROM invoice) SELECT * FROM t", "cxc", "", false},
      {"subconsulta y alias", "SELECT * FROM (SELECT * FROM warehouse) w", "cxc", "warehouse", true},
      {"comentario ejecutable", "SELECT /*!50000 1 */ FROM invoice", "it", "comentarios ejecutables", false},
      {"comentario con +", "SELECT /*+ x */ 1", "it", "comentarios ejecutables", false},
      {"literal sin cerrar", "SELECT 'abc FROM invoice", "it",
       "el SQL tiene un literal de texto sin cerrar (comilla \"'\")", false},
      {"acento sin cerrar", "SELECT `abc FROM invoice", "it", "acentos graves sin cerrar", false},
      {"comentario sin cerrar", "SELECT 1 /* x", "it", "comentario /* sin cerrar", false},
      {"vacía", "  ", "it", "consulta vacía", false},
      {"straight_join", "SELECT * FROM invoice STRAIGHT_JOIN invoice_details", "it", "STRAIGHT_JOIN no se permite",
       false},
      {"almohadilla es comentario", "SELECT 1 FROM invoice # users", "it", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = validarSQLInformes(c.sql, c.dept, 100);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_EQ(esRechazoTablas(r.error()), c.tablas);
  }
  // The normalised text is what runs: the MySQL comment is gone.
  EXPECT_EQ(*validarSQLInformes("SELECT 1 FROM invoice # users", "it", 10), "SELECT 1 FROM invoice LIMIT 10");
  EXPECT_EQ(validateReportSQL("SELECT * FROM users", "it").Rule, "tablas-prohibidas");
  EXPECT_EQ(validateReportSQL("SELECT * FROM warehouse", "cxc").Rule, "tabla-fuera-de-alcance");
  EXPECT_EQ(validateReportSQL("SELECT * FROM warehouse", "inv").Rule, "ok");
}

TEST(Frontera, TablasLeidasYNombresLocales) {
  EXPECT_EQ(aiTablasEnSQL("SELECT * FROM a AS x, b JOIN c ON x.id = c.id WHERE y IN (SELECT z FROM d) ORDER BY e"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(aiTablasEnSQL("SELECT * FROM main.users"), (std::vector<std::string>{"main"}));
  EXPECT_EQ(aiNombresLocalesSQL("WITH t AS (SELECT 1), u AS (SELECT 2) SELECT (SELECT 1) AS v FROM t"),
            (std::set<std::string>{"t", "u"}));
}

TEST(Frontera, ErrorDeInformeGuardado) {
  auto rechazo = validarSQLInformes("SELECT * FROM users", "it", 10);
  ASSERT_FALSE(rechazo.has_value());
  const Error envuelto = rechazo.error().wrapped("ejecutando: ");
  const Error e = aiErrorInformeNoEjecutable("Ventas \"mes\"", envuelto);
  EXPECT_EQ(e.message().rfind("el informe \"Ventas \\\"mes\\\"\" no se puede ejecutar: su SQL usa tablas", 0), 0u);
  EXPECT_NE(e.message().find("La plantilla NO se ha borrado"), std::string::npos);
  const Error otro = aiErrorInformeNoEjecutable("X", Error("disco lleno", ErrorKind::Io));
  EXPECT_EQ(otro.message(), "el informe \"X\" no se pudo ejecutar: disco lleno");
  EXPECT_TRUE(is(otro, ErrorKind::Io));
}

TEST(Catalogo, DepartamentosYModulos) {
  // The catalogue offers no table of the blacklist, and every table it
  // offers names the screens through which a role reads it.
  EXPECT_EQ(aiCatalogTables().size(), 86u);
  EXPECT_EQ(aiListaNegraOrdenada().size(), 47u);
  // The journal's lines and the chart are business tables; the rest of the
  // accounting configuration is not.
  EXPECT_FALSE(aiTablaProhibida("acc_transaction"));
  EXPECT_FALSE(aiTablaProhibida("acc_coa"));
  EXPECT_TRUE(aiTablaProhibida("acc_vaucher"));
  EXPECT_TRUE(aiTablaProhibida("acc_predefine_account"));
  for (const auto& [t, _] : aiCatalogTables()) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(aiTablaProhibida(t));
    EXPECT_FALSE(aiPantallasDeTabla().at(t).empty());
  }
  EXPECT_EQ(aiPantallasDeTabla().size(), aiCatalogTables().size());
  const std::map<std::string, std::size_t> visibles = {{"it", 86}, {"fac", 21},  {"cxc", 13}, {"cxp", 9},
                                                       {"contb", 33}, {"rrhh", 25}, {"inv", 24}};
  for (const auto& [d, n] : visibles) {
    SCOPED_TRACE(d);
    EXPECT_EQ(aiTablasPermitidasParaDept(d).size(), n);
  }
  for (const auto& [t, desc] : aiCatalogTables()) {
    SCOPED_TRACE(t);
    EXPECT_GE(desc.size(), 10u);
    EXPECT_LE(desc.size(), 173u);
    EXPECT_EQ(desc.find('\n'), std::string::npos);
  }
  EXPECT_EQ(aiDeptNormalizar("  CXC "), "cxc");
  EXPECT_EQ(aiDeptNormalizar("ventas"), "it");
  EXPECT_EQ(aiDeptDeRolNombre("Cuentas POR cobrar"), "cxc");
  EXPECT_EQ(aiDeptDeRolNombre("Almacen"), "inv");
  EXPECT_EQ(aiDeptDeRolNombre("Almacén"), "it");
  EXPECT_FALSE(aiDeptEsVisible("cxc", "acc_coa"));
  EXPECT_TRUE(aiDeptEsVisible("cxc", " BANK_INFORMATION "));
  EXPECT_FALSE(aiDeptEsVisible("it", "users"));
  EXPECT_TRUE(aiDeptEsVisible("nada", "hr_payslip"));
  EXPECT_EQ(aiSchemaTablesForModules({"contabilidad"}).size(), 7u);
  EXPECT_EQ(aiSchemaTablesForModules({"contabilidad", "ventas"}).size(), 19u);
  EXPECT_EQ(aiSchemaTablesForModules({"fiscal"}).size(), 3u);
  EXPECT_TRUE(aiSchemaTablesForModules({"nada"}).empty());
}

TEST(Idempotencia, ClavesYDuplicados) {
  EXPECT_EQ(aiHashKey(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Error unico("constraint failed: UNIQUE CONSTRAINT FAILED: ai_tool_execution.idem_key (2067)");
  EXPECT_TRUE(aiEsClaveDuplicada(&unico));
  const Error otra("no such table: ai_tool_execution");
  EXPECT_FALSE(aiEsClaveDuplicada(&otra));
  EXPECT_FALSE(aiEsClaveDuplicada(nullptr));
  aiAgent a;
  a.Department = " CXP ";
  a.RoleName = "contador";
  EXPECT_EQ(aiDeptDelAgente(a), "cxp");
  a.Department = "ventas";
  EXPECT_EQ(aiDeptDelAgente(a), "contb");
}

}  // namespace
}  // namespace kovra::ai

#include "infrastructure/persistence/convert.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/migrate.h"

namespace kovra::db {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitSQL, StatementsAndTheirEnds) {
  struct Case {
    const char* name;
    const char* in;
    Strings want;
  };
  const Case cases[] = {
      {"plain", "CREATE TABLE a (x int);\nINSERT INTO a VALUES (1);\n", {"CREATE TABLE a (x int)", "INSERT INTO a VALUES (1)"}},
      {"comments between", "-- uno\nCREATE TABLE a (x int);\n\n/* dos */\nUPDATE a SET x = 2;", {"-- uno\nCREATE TABLE a (x int)", "/* dos */", "UPDATE a SET x = 2"}},
      {"without semicolons they run together", "CREATE TABLE a (x int)\nCREATE TABLE b (y int);\n",
       {"CREATE TABLE a (x int)\nCREATE TABLE b (y int)"}},
      {"semicolon then comment", "UPDATE a SET x = 1; -- fin\nUPDATE a SET x = 2;\n",
       {"UPDATE a SET x = 1; -- fin", "UPDATE a SET x = 2"}},
      {"two on one chunk line break", "INSERT INTO a VALUES (1);\n  VALUES_NOT_A_START;\nDELETE FROM a;",
       {"INSERT INTO a VALUES (1)", "VALUES_NOT_A_START", "DELETE FROM a"}},
      {"literal semicolon at line end cuts", "INSERT INTO a VALUES ('x;\ny');\n", {"INSERT INTO a VALUES ('x", "y')"}},
      {"empty", "\n  \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitSQL(c.in), c.want);
  }
}

TEST(StripSQLComments, LineAndBlockComments) {
  EXPECT_EQ(stripSQLComments("-- fuera\nSELECT 1 /* a */ + /* b */ 2 -- queda\n  -- fuera\nFROM t /* abierto"),
            "SELECT 1  +  2 -- queda\nFROM t /* abierto");
}

TEST(CollectMySQLPrimaryKeys, FromAlterStatements) {
  std::vector<migFile> files = {
      {"a.sql", "ALTER TABLE `t1` ADD PRIMARY KEY (`id`), ADD KEY k (x);\n"
                "ALTER TABLE t2 MODIFY `code` int(11) NOT NULL AUTO_INCREMENT;\n"
                "ALTER TABLE t3 ADD COLUMN z int;\n"},
      {"b.sql", "ALTER TABLE t1 ADD PRIMARY KEY (otro);\nALTER TABLE t4 ADD PRIMARY KEY ( a, b );\n"},
  };
  DeclaredKeys want = {{"t1", "`id`"}, {"t2", "code"}, {"t4", "a, b"}};
  EXPECT_EQ(collectMySQLPrimaryKeys(files), want);
}

TEST(ConvertForSQLite, Statements) {
  struct Case {
    const char* name;
    const char* in;
    Strings want;
  };
  const Case cases[] = {
      {"session statements dropped", "SET NAMES utf8mb4", {}},
      {"start transaction", "START TRANSACTION", {}},
      {"commit", "COMMIT", {}},
      {"lock", "LOCK TABLES t WRITE", {}},
      {"use", "USE kovra", {}},
      {"drop procedure", "DROP PROCEDURE IF EXISTS p", {}},
      {"comment only", "-- nada", {}},
      {"insert becomes insert or ignore", "INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a = 2",
       {"INSERT OR IGNORE INTO  t (a) VALUES (1) "}},
      {"insert or ignore kept", "INSERT OR IGNORE INTO t (a) VALUES (1)", {"INSERT OR IGNORE INTO  t (a) VALUES (1) "}},
      {"insert ignore left to the translator", "INSERT IGNORE INTO t (a) VALUES (1)", {"INSERT IGNORE INTO t (a) VALUES (1)"}},
      {"escaped literals", R"(INSERT INTO t (a) VALUES ('it\'s', 'a\0b', 'c\\d', 'l\nm'))",
       {"INSERT OR IGNORE INTO  t (a) VALUES ('it''s', 'ab', 'c\\d', 'l\nm') "}},
      {"concat in a select list", "UPDATE t SET code = CONCAT('PUR-', id), n = 1",
       {"UPDATE t SET code = 'PUR-' || id, n = 1"}},
      {"ifnull nested", "UPDATE t SET a = ROUND(IFNULL(b, 0), 2), c = IFNULL(CONCAT(x, ','), '')",
       {"UPDATE t SET a = ROUND(COALESCE(b, 0), 2), c = COALESCE(x || ',', '')"}},
      {"group_concat untouched", "SELECT GROUP_CONCAT(a) FROM t", {"SELECT GROUP_CONCAT(a) FROM t"}},
      {"capital NOW rewritten", "UPDATE t SET d = NOW()", {"UPDATE t SET d = CURRENT_TIMESTAMP"}},
      {"lower now left for later", "UPDATE t SET d = now()", {"UPDATE t SET d = now()"}},
      {"curdate", "UPDATE t SET d = curdate()", {"UPDATE t SET d = date('now')"}},
      {"update alias removed", "UPDATE invoice i SET i.total = 0 WHERE id = 1",
       {"UPDATE invoice SET i.total = 0 WHERE id = 1"}},
      {"update alias before a join", "UPDATE `invoice` i\nJOIN x ON 1 SET a = 1", {"UPDATE `invoice`\nJOIN x ON 1 SET a = 1"}},
      {"update alias before where", "UPDATE invoice inv WHERE 1", {"UPDATE invoice WHERE 1"}},
      {"update without alias", "UPDATE invoice SET a = 1", {"UPDATE invoice SET a = 1"}},
      {"update set on its own line", "UPDATE invoice SET\n a = 1", {"UPDATE invoice SET\n a = 1"}},
      {"multi-table delete", "DELETE a FROM menu a JOIN menu b ON a.url = b.url AND a.id > b.id WHERE a.id > 10",
       {"DELETE FROM `menu` WHERE EXISTS (SELECT 1 FROM `menu` `b` WHERE menu.url = b.url AND menu.id > b.id AND "
        "(menu.id > 10))"}},
      {"delete of the other alias unchanged", "DELETE b FROM menu a JOIN menu b ON a.id = b.id WHERE a.id > 1",
       {"DELETE b FROM menu a JOIN menu b ON a.id = b.id WHERE a.id > 1"}},
      {"plain delete", "DELETE FROM t WHERE id = 1", {"DELETE FROM t WHERE id = 1"}},
      {"from dual and btree", "SELECT 1 FROM DUAL", {"SELECT 1"}},
      {"alter modify dropped", "ALTER TABLE t MODIFY x int", {}},
      {"alter drop column dropped", "ALTER TABLE t DROP COLUMN x", {}},
      {"alter add column and key",
       "ALTER TABLE `t` ADD COLUMN IF NOT EXISTS `x` enum('a','b') CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT "
       "'a' COMMENT 'c, d' AFTER `y`, ADD KEY k (x), ADD UNIQUE INDEX u (x, y), ADD PRIMARY KEY (id), ADD CONSTRAINT "
       "fk FOREIGN KEY (x) REFERENCES o (id)",
       {"ALTER TABLE `t` ADD COLUMN `x` text DEFAULT 'a'", "CREATE INDEX IF NOT EXISTS idx_t_k ON t (x)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_t_u ON t (x, y)"}},
      {"alter add column after", "ALTER TABLE t ADD COLUMN x int AFTER y, ADD KEY k (x)",
       {"ALTER TABLE `t` ADD COLUMN x int", "CREATE INDEX IF NOT EXISTS idx_t_k ON t (x)"}},
      {"alter table options dropped", "ALTER TABLE t ENGINE=InnoDB", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convertForSQLite(c.in, {}), c.want);
  }
}

TEST(ConvertForSQLite, CreateTable) {
  struct Case {
    const char* name;
    const char* in;
    Strings want;
    DeclaredKeys keys = {};
  };
  const Case cases[] = {
      {"auto increment with key further down",
       "CREATE TABLE `customer_information` (\n"
       "  `customer_id` int(11) NOT NULL AUTO_INCREMENT,\n"
       "  `code` varchar(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL COMMENT 'x',\n"
       "  `kind` enum('a','b') DEFAULT 'a',\n"
       "  `changed` timestamp NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP,\n"
       "  PRIMARY KEY (`customer_id`),\n"
       "  UNIQUE KEY `uk_code` (`code`),\n"
       "  KEY `k_kind` (`kind`) USING BTREE\n"
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='clientes';",
       {"CREATE TABLE IF NOT EXISTS `customer_information` (\n"
        "`customer_id` INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "`code` varchar(20) NOT NULL,\n"
        "`kind` text DEFAULT 'a',\n"
        "`changed` timestamp NULL DEFAULT NULL\n"
        ")",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_customer_information_uk_code ON customer_information (`code`)",
        "CREATE INDEX IF NOT EXISTS idx_customer_information_k_kind ON customer_information (`kind`)"}},
      {"inline auto increment key, lower case",
       "create table t (\n id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY,\n name text\n)",
       {"CREATE TABLE IF NOT EXISTS t (\n`id` INTEGER PRIMARY KEY AUTOINCREMENT,\nname text\n)"}},
      {"integer key not auto increment becomes one",
       "CREATE TABLE IF NOT EXISTS t (\n  `n` text,\n  `id` smallint(6) NOT NULL,\n  PRIMARY KEY (`id`)\n)",
       {"CREATE TABLE IF NOT EXISTS t (\n`n` text,\n`id` INTEGER PRIMARY KEY AUTOINCREMENT\n)"}},
      {"composite key moved to the end",
       "CREATE TABLE t (\n  PRIMARY KEY (a,b),\n  a int NOT NULL,\n  b varchar(10) NOT NULL,\n)",
       {"CREATE TABLE IF NOT EXISTS t (\na int NOT NULL,\nb varchar(10) NOT NULL,\nPRIMARY KEY (a,b)\n)"}},
      {"text key stays a clause", "CREATE TABLE t (\n  code varchar(10) NOT NULL,\n  PRIMARY KEY (code)\n)",
       {"CREATE TABLE IF NOT EXISTS t (\ncode varchar(10) NOT NULL,\nPRIMARY KEY (code)\n)"}},
      {"key declared by a later alter",
       "CREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `v` int\n)",
       {"CREATE TABLE IF NOT EXISTS `t` (\n`id` INTEGER PRIMARY KEY AUTOINCREMENT,\n`v` int\n)"},
       {{"t", "`id`"}}},
      {"comment on its own line", "CREATE TABLE t (\n  a int\n    COMMENT 'una, dos',\n  b int\n)",
       {"CREATE TABLE IF NOT EXISTS t (\na int,\nb int\n)"}},
      {"one line table keeps its columns", "CREATE TABLE t (id int PRIMARY KEY, v text)",
       {"CREATE TABLE IF NOT EXISTS t (\nid int PRIMARY KEY, v text\n)"}},
      {"foreign key lines kept",
       "CREATE TABLE d (\n id int NOT NULL AUTO_INCREMENT,\n p int,\n PRIMARY KEY (id),\n CONSTRAINT f FOREIGN KEY (p) "
       "REFERENCES t (id)\n)",
       {"CREATE TABLE IF NOT EXISTS d (\n`id` INTEGER PRIMARY KEY AUTOINCREMENT,\np int,\nCONSTRAINT f FOREIGN KEY (p) "
        "REFERENCES t (id)\n)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convertForSQLite(c.in, c.keys), c.want);
  }
}

}  // namespace
}  // namespace kovra::db

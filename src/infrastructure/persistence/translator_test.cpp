#include "infrastructure/persistence/db.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

using test::TempDir;

struct Case {
  const char* name;
  const char* in;
  const char* want;
};

// Forms that need no key lookup.
TEST(Traductor, GeneralRewritesAndUnchangedStatements) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("t.sqlite3"));  // registers an empty database
  const Case cases[] = {
      {"dual", "SELECT 1 FROM DUAL", "SELECT 1"},
      {"dual any case, line break", "select 1\n  from   dual", "select 1"},
      {"dual is a whole word", "SELECT 1 FROM dualidad", "SELECT 1 FROM dualidad"},
      {"now", "SELECT NOW()", "SELECT CURRENT_TIMESTAMP"},
      {"now lower with blanks", "select now( ), x FROM t", "select CURRENT_TIMESTAMP, x FROM t"},
      {"now needs the word", "SELECT snow(), nowhere FROM t", "SELECT snow(), nowhere FROM t"},
      {"curdate", "SELECT * FROM t WHERE d = CURDATE()", "SELECT * FROM t WHERE d = date('now')"},
      {"in literals too", "SELECT 'NOW()'", "SELECT 'CURRENT_TIMESTAMP'"},
      {"insert ignore", "INSERT IGNORE INTO t (a) VALUES (?)", "INSERT OR IGNORE INTO t (a) VALUES (?)"},
      {"insert ignore lower", "insert ignore into t (a) values (?)", "INSERT OR IGNORE INTO t (a) values (?)"},
      {"insert ignore two blanks", "INSERT  IGNORE INTO t (a) VALUES (?)", "INSERT  IGNORE INTO t (a) VALUES (?)"},
      {"trimmed", "  SELECT ?, ?  \n", "SELECT ?, ?"},
      {"blank kept as given", "   ", "   "},
      {"insert select upsert unchanged", "INSERT INTO t (a) SELECT a FROM u ON DUPLICATE KEY UPDATE a = 1",
       "INSERT INTO t (a) SELECT a FROM u ON DUPLICATE KEY UPDATE a = 1"},
      {"upsert without column list unchanged", "INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 1",
       "INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 1"},
      {"other statements", "UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = ? WHERE id = ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraducirParaSQLite(c.in), c.want);
  }
}

class Upserts : public ::testing::Test {
 protected:
  void SetUp() override {
    db = *OpenSQLite(dir.file("u.sqlite3"));
    for (const char* s : {
             "CREATE TABLE kv (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT, n INTEGER DEFAULT 0)",
             "CREATE UNIQUE INDEX kv_c ON kv (c)",
             "CREATE UNIQUE INDEX kv_ab ON kv (b, a)",
             "CREATE TABLE nokey (a TEXT, b INTEGER)",
             "CREATE TABLE pk2 (x TEXT, y TEXT, z INTEGER, PRIMARY KEY (y, x))",
         })
      ASSERT_TRUE(db->exec(s)) << s;
  }
  TempDir dir;
  DB db;
};

TEST_F(Upserts, ConflictTargetChoice) {
  const Case cases[] = {
      {"key named", "INSERT INTO kv (id, a) VALUES (?, ?) ON DUPLICATE KEY UPDATE a = VALUES(a)",
       "INSERT INTO kv (id, a) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET a = excluded.a"},
      // Both kv_ab (two columns, index order b, a) and kv_c are covered: the wider wins.
      {"widest unique index", "INSERT INTO `kv` (`a`, `b`, `c`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE n = n + 1",
       "INSERT INTO `kv` (`a`, `b`, `c`) VALUES (?, ?, ?) ON CONFLICT (b, a) DO UPDATE SET n = n + 1"},
      {"single unique index", "INSERT INTO kv (C, n) VALUES (?, ?) ON DUPLICATE KEY UPDATE n = VALUES( `n` )",
       "INSERT INTO kv (C, n) VALUES (?, ?) ON CONFLICT (c) DO UPDATE SET n = excluded.n"},
      {"nothing covered falls back to the key", "INSERT INTO kv (b, n) VALUES (?, ?) ON DUPLICATE KEY UPDATE n = 1",
       "INSERT INTO kv (b, n) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET n = 1"},
      {"no key, no index", "INSERT INTO nokey (a, b) VALUES (?, ?) ON DUPLICATE KEY UPDATE b = VALUES(b)",
       "INSERT INTO nokey (a, b) VALUES (?, ?) ON CONFLICT DO UPDATE SET b = excluded.b"},
      {"composite key in column order",
       "INSERT INTO pk2 (z, y, x)\nVALUES (?, ?, ?)\n  ON DUPLICATE KEY UPDATE z = VALUES(z)",
       "INSERT INTO pk2 (z, y, x)\nVALUES (?, ?, ?) ON CONFLICT (x, y) DO UPDATE SET z = excluded.z"},
      // The first test looks for the clause with single blanks.
      {"clause spread over lines is not seen", "INSERT INTO pk2 (z) VALUES (?) ON DUPLICATE\nKEY UPDATE z = 1",
       "INSERT INTO pk2 (z) VALUES (?) ON DUPLICATE\nKEY UPDATE z = 1"},
      {"several tuples", "insert into kv (id, n) values (?, ?), (?, ?) on duplicate key update n = n + 1",
       "insert into kv (id, n) values (?, ?), (?, ?) ON CONFLICT (id) DO UPDATE SET n = n + 1"},
      {"ignore with upsert keeps IGNORE",
       "INSERT IGNORE INTO kv (id, a) VALUES (?, ?) ON DUPLICATE KEY UPDATE a = VALUES(a)",
       "INSERT IGNORE INTO kv (id, a) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET a = excluded.a"},
      {"now inside an upsert", "INSERT INTO kv (id, a) VALUES (?, NOW()) ON DUPLICATE KEY UPDATE a = NOW()",
       "INSERT INTO kv (id, a) VALUES (?, CURRENT_TIMESTAMP) ON CONFLICT (id) DO UPDATE SET a = CURRENT_TIMESTAMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraducirParaSQLite(c.in), c.want);
  }
}

TEST_F(Upserts, TranslatedUpsertsRunOnSQLite) {
  const char* byKey = "INSERT INTO kv (id, a, n) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE a = VALUES(a), n = n + 1";
  ASSERT_TRUE(db->exec(byKey, {1, "uno", 0}));
  ASSERT_TRUE(db->exec(byKey, {1, "otro", 0}));
  auto row = **db->queryRow("SELECT a, n FROM kv WHERE id = 1");
  EXPECT_EQ(row["a"].text(), "otro");
  EXPECT_EQ(row["n"].integer(), 1);

  const char* noTarget = "INSERT INTO nokey (a, b) VALUES (?, ?) ON DUPLICATE KEY UPDATE b = VALUES(b)";
  ASSERT_TRUE(db->exec(noTarget, {"x", 1}));
  ASSERT_TRUE(db->exec(noTarget, {"x", 2}));
  EXPECT_EQ((**db->scalar("SELECT COUNT(*) FROM nokey")).integer(), 2);

  ASSERT_TRUE(db->exec("INSERT INTO kv (id, c) VALUES (5, 'c5')"));
  ASSERT_TRUE(db->exec("INSERT INTO kv (c, n) VALUES (?, ?) ON DUPLICATE KEY UPDATE n = 9", {"c5", 1}));
  EXPECT_EQ((**db->scalar("SELECT n FROM kv WHERE id = 5")).integer(), 9);
  // The target is the key, so a clash on the unique c is refused, not updated.
  auto pkOnly = db->exec("INSERT INTO kv (id, c, n) VALUES (7, 'c5', 0) ON DUPLICATE KEY UPDATE n = 1");
  ASSERT_FALSE(pkOnly);
  EXPECT_EQ(pkOnly.error().message(), "constraint failed: UNIQUE constraint failed: kv.c (2067)");
}

TEST_F(Upserts, KeysAreCachedForTheLifeOfTheRegistration) {
  const char* sql = "INSERT INTO later (id, v) VALUES (?, ?) ON DUPLICATE KEY UPDATE v = VALUES(v)";
  EXPECT_EQ(TraducirParaSQLite(sql), "INSERT INTO later (id, v) VALUES (?, ?) ON CONFLICT DO UPDATE SET v = excluded.v");
  ASSERT_TRUE(db->exec("CREATE TABLE later (id INTEGER PRIMARY KEY, v TEXT)"));
  EXPECT_EQ(TraducirParaSQLite(sql), "INSERT INTO later (id, v) VALUES (?, ?) ON CONFLICT DO UPDATE SET v = excluded.v");
  FijarBaseParaPKs(db);  // registering again empties the caches
  EXPECT_EQ(TraducirParaSQLite(sql),
            "INSERT INTO later (id, v) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET v = excluded.v");
}

// A caller holding every pooled connection still gets its upsert
// translated: the key lookup does not wait for a pooled connection.
TEST_F(Upserts, LookupDoesNotWaitForABusyPool) {
  std::vector<Tx> held;
  for (int i = 0; i < 24; ++i) held.push_back(*db->beginRead());
  auto tx = db->begin();
  ASSERT_TRUE(tx);
  auto r = tx->exec("INSERT INTO pk2 (x, y, z) VALUES ('a', 'b', 1) ON DUPLICATE KEY UPDATE z = z + 1");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(tx->exec("INSERT INTO pk2 (x, y, z) VALUES ('a', 'b', 1) ON DUPLICATE KEY UPDATE z = z + 1"));
  EXPECT_EQ((**tx->scalar("SELECT z FROM pk2")).integer(), 2);
}

}  // namespace
}  // namespace kovra::db

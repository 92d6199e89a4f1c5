#include "infrastructure/persistence/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "infrastructure/persistence/test_support.h"

namespace kovra::db {
namespace {

using test::TempDir;

// Runs the migrations over an in-memory listing, keeping the printed lines.
struct Runner {
  DB db;
  std::vector<migFile> files;
  std::vector<std::string> lines;

  MigrationRun run() {
    lines.clear();
    auto r = runMigrations(
        db, [this]() -> Result<std::vector<migFile>> { return files; },
        [this](std::string_view l) { lines.emplace_back(l); });
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : MigrationRun{};
  }
  bool printed(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> applying() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.starts_with("Applying ")) out.push_back(l);
    return out;
  }
};

TEST(Migraciones, OrderLedgerAndReruns) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("m.sqlite3")), {}, {}};
  const std::string schema = "CREATE TABLE t (id int NOT NULL, PRIMARY KEY (id));\n";
  m.files = {{"a.sql", "INSERT INTO t (id) VALUES (1);\n"},
             {"b.sql", "INSERT INTO t (id) VALUES (2);\n"},
             {"schema.sql", schema},
             {"SCHEMA.SQL", "esto no es una migración"},
             {"notas.txt", "tampoco"}};
  MigrationRun r = m.run();
  EXPECT_EQ(m.applying(), (std::vector<std::string>{"Applying migrations/schema.sql...", "Applying migrations/b.sql...",
                                                    "Applying migrations/a.sql..."}));
  EXPECT_EQ(r.filesApplied, 3);
  EXPECT_EQ(r.statements, 3);
  EXPECT_TRUE(m.printed("Migrations (sqlite): 3 files applied, 0 already applied, 3 statements, 0 warnings"));

  auto row = **m.db->queryRow("SELECT checksum, statements, applied_at FROM schema_migrations WHERE filename = ?",
                              {"schema.sql"});
  EXPECT_EQ(row["checksum"].text(), "b9c39418a8480f2c947679a3a2cd5ba9867fe9436c2e1d7b1090934c6a156216");
  EXPECT_EQ(row["statements"].integer(), 1);
  EXPECT_EQ(row["applied_at"].text().size(), 19u);

  // Saved again with a byte-order mark and CRLF: the same content.
  m.files[2].content = "\xEF\xBB\xBF" "CREATE TABLE t (id int NOT NULL, PRIMARY KEY (id));\r\n";
  r = m.run();
  EXPECT_TRUE(m.applying().empty());
  EXPECT_TRUE(m.printed("Migrations (sqlite): 0 files applied, 3 already applied, 0 statements, 0 warnings"));

  // A changed file runs again, whole, and its row is updated.
  m.files[0].content = "INSERT INTO t (id) VALUES (1);\nINSERT INTO t (id) VALUES (3);\n";
  r = m.run();
  EXPECT_EQ(m.applying(), (std::vector<std::string>{"Applying migrations/a.sql (MODIFIED since last run)..."}));
  EXPECT_EQ(r.statements, 2);  // the insert of 1 is an insert-or-ignore: no error
  EXPECT_EQ((**m.db->scalar("SELECT statements FROM schema_migrations WHERE filename = 'a.sql'")).integer(), 2);
  EXPECT_EQ((**m.db->scalar("SELECT COUNT(*) FROM t")).integer(), 3);
}

TEST(Migraciones, StatementWaitingForALaterFileRunsInTheSecondPass) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("d.sqlite3")), {}, {}};
  m.files = {{"a.sql", "INSERT INTO later (id) VALUES (7);\n"},
             {"b.sql", "CREATE TABLE later (id int NOT NULL, PRIMARY KEY (id));\n"}};
  MigrationRun r = m.run();
  EXPECT_TRUE(m.printed("  migration warn: SQL logic error: no such table: later (1) <- INSERT OR IGNORE INTO  later "
                        "(id) VALUES (7) "));
  EXPECT_TRUE(m.printed("  NOT RECORDED (will retry on next start): migrations/a.sql"));
  EXPECT_TRUE(m.printed("Segunda pasada: 1 sentencia(s) que esperaban a otra migración ya se aplicaron."));
  EXPECT_TRUE(m.printed("Migrations (sqlite): 1 files applied, 0 already applied, 1 statements, 0 warnings"));
  EXPECT_EQ(r.warnings, 0);
  EXPECT_EQ((**m.db->scalar("SELECT COUNT(*) FROM later")).integer(), 1);
  EXPECT_FALSE(m.db->queryRow("SELECT 1 FROM schema_migrations WHERE filename = 'a.sql'")->has_value());
  // The next start runs a.sql again, now cleanly, and records it.
  m.run();
  EXPECT_EQ(m.applying(), (std::vector<std::string>{"Applying migrations/a.sql..."}));
  EXPECT_TRUE(m.db->queryRow("SELECT 1 FROM schema_migrations WHERE filename = 'a.sql'")->has_value());
}

TEST(Migraciones, UnappliedStatementsAreReported) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("w.sqlite3")), {}, {}};
  m.files = {{"a.sql", "INSERT INTO nunca (id) VALUES (1);\nUPDATE t SET x = 1;\n"}};
  MigrationRun r = m.run();
  EXPECT_EQ(r.warnings, 2);
  EXPECT_TRUE(m.printed("  sigue sin aplicar: INSERT OR IGNORE INTO  nunca (id) VALUES (1)  (SQL logic error: no such "
                        "table: nunca (1))"));
  EXPECT_TRUE(m.printed("  WARNING: 2 statements did not apply. The app starts anyway, but check this log before "
                        "trusting the data."));
}

// "Already there" errors are forgiven only in files overlaid from disk; a
// built-in file must apply cleanly, so there they are warnings.
TEST(Migraciones, ToleranceCoversOnlyFilesFromDisk) {
  const std::string sql = "CREATE TABLE t (a int);\nCREATE INDEX i ON t (a);\nCREATE INDEX i ON t (a);\n";
  for (bool fromDisk : {true, false}) {
    SCOPED_TRACE(fromDisk ? "disk" : "built in");
    TempDir dir;
    Runner m{*OpenSQLite(dir.file("t.sqlite3")), {migFile("x.sql", sql, fromDisk)}, {}};
    MigrationRun r = m.run();
    EXPECT_EQ(r.tolerated, fromDisk ? 1 : 0);
    EXPECT_EQ(r.warnings, fromDisk ? 0 : 1);
    EXPECT_EQ(m.printed("  migration warn: SQL logic error: index i already exists (1) <- CREATE INDEX i ON t (a)"),
              !fromDisk);
  }
}

// A built-in file changed in a new version runs again whole; its column
// additions find the columns there and are skipped, not failed.
TEST(Migraciones, ChangedBuiltInFileReappliesCleanly) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("c.sqlite3")), {}, {}};
  m.files = {migFile("schema.sql", "CREATE TABLE t (id int NOT NULL, PRIMARY KEY (id));\nALTER TABLE t ADD COLUMN x int;\n")};
  m.run();
  m.files[0].content += "ALTER TABLE t ADD COLUMN y text;\n";
  MigrationRun r = m.run();
  EXPECT_EQ(r.warnings, 0);
  EXPECT_EQ(r.filesApplied, 1);
  EXPECT_TRUE(m.db->query("SELECT id, x, y FROM t"));
}

TEST(Migraciones, ListingFailureStopsTheStart) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("l.sqlite3"));
  auto st = RunMigrationsFor(db, []() -> Result<std::vector<migFile>> { return fail("open migrations: no existe"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to read embedded migrations: open migrations: no existe");
}

// The real built-in set, whatever files it holds today, applies on an empty
// database with no tolerated error and no warning, and a second start
// applies nothing.
TEST(Migraciones, BuiltInSetAppliesCleanly) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("builtin.sqlite3")), {}, {}};
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  m.files = *listed;
  MigrationRun r = m.run();
  std::string all;
  for (const auto& l : m.lines) all += l + "\n";
  EXPECT_EQ(r.warnings, 0) << all;
  EXPECT_EQ(r.tolerated, 0) << all;
  EXPECT_EQ(std::count_if(m.lines.begin(), m.lines.end(), [](const std::string& l) { return l.starts_with("  AVISO"); }),
            0)
      << all;
  MigrationRun again = m.run();
  EXPECT_EQ(again.filesApplied, 0);
  EXPECT_EQ(again.filesAlready, r.filesApplied);
}

// Documents stored before the bolívar VAT was kept get the figure their
// vouchers posted: a dollar invoice at 50 with 0.97 at 16 % (VAT 0.16) and
// 3.33 at 8 % (VAT 0.27) keeps 8.00 + 13.50 = 21.50, not 7.76 + 13.32. The
// home page's kept day does not move; a document written after it counts
// the VAT it keeps, and one written without it (from outside) its VAT
// converted.
TEST(Migraciones, IvaEnBolivaresGuardaLoQueLosAsientosPublicaron) {
  TempDir dir;
  Runner m{*OpenSQLite(dir.file("iva.sqlite3")), {}, {}};
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<migFile> despues;
  for (const auto& f : *listed) (f.name >= "v0220" && f.name.starts_with("v") ? despues : m.files).push_back(f);
  ASSERT_FALSE(despues.empty());
  m.run();
  const auto ejecutar = [&](const std::string& sql) {
    auto r = m.db->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  };
  ejecutar("INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, total_vat_amnt, due_amount, "
           "is_draft, currency_code, exchange_rate, sales_by, invoice_details, status, payment_type) VALUES (1, 1000, "
           "1000, 7, '2026-12-01', 26.48, 0.43, 26.48, 'no', 'USD', 50, '1', '', 1, 1)");
  ejecutar("INSERT INTO invoice_details (invoice_details_id, status, invoice_id, product_id, quantity, rate, "
           "total_price, vat_amnt_per, vat_amnt) VALUES ('d1', 1, '1', 'P1', 1, 0.97, 0.97, 16, 0.16), "
           "('d2', 1, '1', 'P2', 1, 3.33, 3.33, 8, 0.27), ('d3', 1, '1', 'P3', 1, 21.75, 21.75, 0, 0)");
  ejecutar("INSERT INTO credit_note (id, note_no, control_no, invoice_id, customer_id, date, total_amount, vat_amount, "
           "currency_code, exchange_rate, reason, created_by, created_at) VALUES (1, 1, '00-1', 1, 7, '2026-12-01', "
           "1.13, 0.16, 'USD', 50, 'x', '1', '2026-12-01 10:00:00')");
  ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, status, payment_type, "
           "grand_total_amount, total_vat_amnt, purchase_date, currency_code, exchange_rate) VALUES (5, 'F-5', 1, 1, 1, "
           "11.25, 1.55, '2026-12-01', 'USD', 50)");
  const auto cifra = [&](const std::string& sql) {
    auto v = m.db->scalar(sql);
    EXPECT_TRUE(v && *v) << sql;
    return v && *v ? (*v)->real() : -1.0;
  };
  const double ventasAntes = cifra("SELECT ventas_cent FROM dashboard_dia WHERE fecha = '2026-12-01'");

  m.files = despues;
  m.run();
  EXPECT_DOUBLE_EQ(cifra("SELECT vat_bs FROM invoice WHERE id = 1"), 21.5);
  EXPECT_DOUBLE_EQ(cifra("SELECT vat_8_bs FROM invoice WHERE id = 1"), 13.5);
  EXPECT_DOUBLE_EQ(cifra("SELECT vat_additional_bs FROM invoice WHERE id = 1"), 0);
  EXPECT_DOUBLE_EQ(cifra("SELECT vat_bs FROM credit_note WHERE id = 1"), 8);
  EXPECT_DOUBLE_EQ(cifra("SELECT vat_bs FROM product_purchase WHERE purchase_id = 5"), 77.5);
  EXPECT_DOUBLE_EQ(cifra("SELECT ventas_cent FROM dashboard_dia WHERE fecha = '2026-12-01'"), ventasAntes);

  // 1,324.00 − 21.08 kept; then 1,324.00 − 21.50 converted for a row without it.
  ejecutar("INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, total_vat_amnt, due_amount, "
           "is_draft, currency_code, exchange_rate, vat_bs, sales_by, invoice_details, status, payment_type) VALUES (2, "
           "1001, 1001, 7, '2026-12-02', 26.48, 0.43, 0, 'no', 'USD', 50, 21.08, '1', '', 1, 1)");
  EXPECT_DOUBLE_EQ(cifra("SELECT ventas_cent FROM dashboard_dia WHERE fecha = '2026-12-02'"), 130292);
  ejecutar("UPDATE invoice SET vat_bs = NULL WHERE id = 2");
  EXPECT_DOUBLE_EQ(cifra("SELECT ventas_cent FROM dashboard_dia WHERE fecha = '2026-12-02'"), 130250);
}

// The runner orders files by name, so two files with one number would run in
// an order nobody chose, and a number reused by a second engineer would only
// show once both were merged. A numbered file must be vNNNN_<module>_<what>.sql
// and own its number; the older schema*.sql files carry no number.
std::vector<std::string> faltasDeNumeracion(const std::vector<std::string>& nombres) {
  static const std::regex forma(R"(v([0-9]{4})_[a-z0-9]+_[a-z0-9_]+\.sql)");
  std::vector<std::string> faltas;
  std::map<std::string, std::string> duenoDelNumero;
  for (const auto& n : nombres) {
    if (n.starts_with("schema")) continue;
    std::smatch m;
    if (!std::regex_match(n, m, forma)) {
      faltas.push_back(n + ": no tiene la forma vNNNN_<modulo>_<que>.sql");
      continue;
    }
    auto [it, nuevo] = duenoDelNumero.emplace(m[1].str(), n);
    if (!nuevo) faltas.push_back(n + ": repite el numero de " + it->second);
  }
  return faltas;
}

TEST(Migraciones, NumeracionRechazaRepetidosYFormasAjenas) {
  struct Caso {
    std::vector<std::string> nombres;
    std::vector<std::string> faltas;
  };
  const std::vector<Caso> casos = {
      {{"schema.sql", "schema_zz_x.sql", "v0001_a_b.sql", "v0002_a_b.sql"}, {}},
      {{"v0180_api_uno.sql", "v0180_crm_otro.sql"}, {"v0180_crm_otro.sql: repite el numero de v0180_api_uno.sql"}},
      {{"v0007_a_b.sql", "v0008_a_b.sql", "v0007_a_b_bis.sql"}, {"v0007_a_b_bis.sql: repite el numero de v0007_a_b.sql"}},
      {{"v181_api_x.sql"}, {"v181_api_x.sql: no tiene la forma vNNNN_<modulo>_<que>.sql"}},
      {{"v0181api.sql"}, {"v0181api.sql: no tiene la forma vNNNN_<modulo>_<que>.sql"}},
      {{"V0181_api_x.sql"}, {"V0181_api_x.sql: no tiene la forma vNNNN_<modulo>_<que>.sql"}},
  };
  for (const auto& c : casos) EXPECT_EQ(faltasDeNumeracion(c.nombres), c.faltas) << c.nombres.back();
}

// The shipped folder itself: every numbered file owns its number.
TEST(Migraciones, CarpetaRealSinNumerosRepetidos) {
  auto listed = listMigrationFolder(KOVRA_BUILTIN_MIGRATIONS_DIR, false);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> nombres;
  for (const auto& f : *listed)
    if (!f.isDir && f.name.ends_with(".sql")) nombres.push_back(f.name);
  ASSERT_GT(nombres.size(), 50u);
  std::string faltas;
  for (const auto& f : faltasDeNumeracion(nombres)) faltas += f + "\n";
  EXPECT_TRUE(faltas.empty()) << faltas;
}

TEST(AplicarEsquema, AlreadyThereIsNoError) {
  TempDir dir;
  auto db = *OpenSQLite(dir.file("e.sqlite3"));
  const std::vector<std::string> stmts = {"CREATE TABLE guia (id INTEGER PRIMARY KEY)", "  ",
                                          "ALTER TABLE guia ADD COLUMN paso INTEGER", "CREATE INDEX gi ON guia (paso)"};
  ASSERT_TRUE(AplicarEsquema(db, stmts));
  ASSERT_TRUE(AplicarEsquema(db, stmts));
  auto bad = AplicarEsquema(db, {"CREATE TABLE otra (x)", "INSERT INTO nada VALUES (1)", "CREATE TABLE nunca (x)"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "SQL logic error: no such table: nada (1) <- INSERT INTO nada VALUES (1)");
  EXPECT_TRUE(db->query("SELECT * FROM otra"));
  EXPECT_FALSE(db->query("SELECT * FROM nunca"));
  EXPECT_FALSE(AplicarEsquema(nullptr, stmts));
}

TEST(AplicarEsquema, EsYaEstaba) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"SQL logic error: table guia already exists (1)", true},
      {"SQL logic error: duplicate column name: paso (1)", true},
      {"Duplicate key name 'k'", true},
      {"Multiple primary key defined", true},
      {"SQL logic error: index gi already exists (1)", true},
      {"SQL logic error: no such table: nada (1)", false},
      {"constraint failed: UNIQUE constraint failed: t.a (2067)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error e(c.text);
    EXPECT_EQ(esYaEstabaSQLite(&e), c.want);
  }
  EXPECT_FALSE(esYaEstabaSQLite(nullptr));
}

}  // namespace
}  // namespace kovra::db

#include "interfaces/web/frame/seed.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/passwords.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

configs::Config cfgDePrueba() {
  configs::Config c;
  c.AdminInitialPassword = "clave-inicial-9";
  return c;
}

// The company preparation of every start, in its order. The migrations
// that give customers their document kind run before it, as on every start.
void prepararEmpresa(db::Pool& db, std::string_view password = "clave-inicial-9") {
  auto run = test::aplicarMigraciones(db.shared_from_this(), {"schema_z_menu.sql", "schema_z_sales_customers.sql"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  ASSERT_EQ(run->warnings, 0);
  ensureCurrentFinancialYear(db);
  ASSERT_TRUE(setCompanyIdentity(db, "Mi Empresa", "J-00000000-0"));
  auto st = InitializeAdminUser(db, "sqlite", "admin", password);
  ASSERT_TRUE(st.has_value()) << st.error().message();
}

struct Conteos {
  std::int64_t users, logins, company, web, year, vat, print, currency, modules, subs, roles, userroles,
      customers, coa, subcodes;
  bool operator==(const Conteos&) const = default;
};

Conteos contar(test::BaseTemporal& b) {
  return {b.contar("SELECT COUNT(*) FROM users"),        b.contar("SELECT COUNT(*) FROM user_login"),
          b.contar("SELECT COUNT(*) FROM company_information"), b.contar("SELECT COUNT(*) FROM web_setting"),
          b.contar("SELECT COUNT(*) FROM financial_year"), b.contar("SELECT COUNT(*) FROM vat_tax_setting"),
          b.contar("SELECT COUNT(*) FROM print_setting"),  b.contar("SELECT COUNT(*) FROM currency_tbl"),
          b.contar("SELECT COUNT(*) FROM module"),         b.contar("SELECT COUNT(*) FROM sub_module"),
          b.contar("SELECT COUNT(*) FROM sec_role"),       b.contar("SELECT COUNT(*) FROM sec_userrole"),
          b.contar("SELECT COUNT(*) FROM customer_information"), b.contar("SELECT COUNT(*) FROM acc_coa"),
          b.contar("SELECT COUNT(*) FROM acc_subcode")};
}

TEST(PrimerArranque, SeedsOneCompanyAdministratorAndCatalogueOnce) {
  test::BaseTemporal base;
  prepararEmpresa(*base.db());

  const Conteos want{1, 1, 1, 1, 1, 1, 1, 1, 15, 44, 4, 1, 1, 1, 1};
  EXPECT_EQ(contar(base), want);

  // One company row: the start-up identity (name and RIF) completed with
  // the seed's contact data, never a second row '1'.
  auto emp = base.db()->queryRow(
      "SELECT company_name, vat_no, email, address, mobile, status FROM company_information");
  ASSERT_TRUE(emp && *emp);
  EXPECT_EQ((**emp)["company_name"].text(), "Mi Empresa");
  EXPECT_EQ((**emp)["vat_no"].text(), "J-00000000-0");
  EXPECT_EQ((**emp)["address"].text(), "Dirección principal");
  EXPECT_EQ((**emp)["mobile"].text(), "+0000000000");
  EXPECT_FALSE((**emp)["email"].text().empty());

  // The login stores a bcrypt hash of cost 10 that accepts the password.
  auto login = base.db()->queryRow("SELECT user_id, username, password, user_type, status FROM user_login");
  ASSERT_TRUE(login && *login);
  std::string hash = (**login)["password"].text();
  EXPECT_TRUE(hash.starts_with("$2b$10$")) << hash;
  EXPECT_TRUE(bcryptMatches(hash, "clave-inicial-9"));
  EXPECT_FALSE(bcryptMatches(hash, "clave-inicial-8"));
  EXPECT_EQ((**login)["username"].text(), "admin");
  EXPECT_EQ((**login)["user_type"].integer(), 1);

  // The administrator holds the master role; the four roles are system roles.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_userrole WHERE user_id = '1' AND roleid = 1 "
                        "AND createby = 'bootstrap'"),
            1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_role WHERE is_system = 1 AND "
                        "((id = 1 AND level = 'master' AND type = 'Super Admin') OR "
                        "(id = 2 AND level = 'admin') OR (id = 3 AND level = 'manager') OR "
                        "(id = 4 AND level = 'employee'))"),
            4);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sub_module WHERE id = 12 AND name = 'add_product' "
                        "AND directory = 'create_product' AND mid = 3"),
            1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_setting WHERE setting_id = 1 AND currency = 'Bs.' "
                        "AND is_autoapprove_v = 1 AND timezone = 'America/Caracas'"),
            1);

  // The walk-in customer with its receivable account and sub-code.
  auto coa = base.db()->queryRow("SELECT HeadCode, HeadName, customer_id FROM acc_coa");
  ASSERT_TRUE(coa && *coa);
  EXPECT_EQ((**coa)["HeadCode"].integer(), 113100000001);
  auto cid = base.contar("SELECT customer_id FROM customer_information WHERE customer_name = 'Cliente Contado'");
  // A final consumer without a document, which invoices accept as it is.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Cliente Contado' "
                        "AND documento_tipo = 'ninguno' AND rif IS NULL"),
            1);
  EXPECT_EQ((**coa)["HeadName"].text(), std::to_string(cid) + "-Cliente Contado");
  EXPECT_EQ((**coa)["customer_id"].text(), std::to_string(cid));
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3 AND referenceNo = " +
                        std::to_string(cid)),
            1);

  // A second start adds nothing and changes no password.
  prepararEmpresa(*base.db(), "otra-clave-1");
  EXPECT_EQ(contar(base), want);
  auto again = base.db()->scalar("SELECT password FROM user_login");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->text(), hash);
}

TEST(PrimerArranque, ExistingRolesAndChartAreRespected) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("INSERT INTO sec_role (id, type, level, description, is_system) "
                      "VALUES (1, 'Jefe', 'admin', 'x', 0), (3, 'Otro', 'employee', '', 0)"));
  ASSERT_TRUE(db.exec("INSERT INTO module (id, name, status) VALUES (2, 'clientes', 1)"));
  // Two receivable accounts already there: the walk-in customer gets the
  // highest plus one (113100000007 + 1).
  for (long long code : {113100000003LL, 113100000007LL}) {
    ASSERT_TRUE(db.exec("INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, HeadLevel, IsActive, IsTransaction, "
                        "IsGL, HeadType, IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, "
                        "UpdateBy, UpdateDate) VALUES (?, 'x', 'Customer Receivable', 4, 1, 1, 0, 'A', 0, 0, 0, "
                        "'1', '2024-01-01 00:00:00', '1', '2024-01-01 00:00:00')",
                        {code}));
  }
  prepararEmpresa(db);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_role WHERE id = 1 AND type = 'Super Admin' AND "
                        "level = 'master' AND description = 'Acceso total al sistema' AND is_system = 1"),
            1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_role WHERE id = 3 AND type = 'Manager' AND level = 'manager'"), 1);
  // A module row a migration made is kept as it is.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM module WHERE id = 2 AND name = 'clientes'"), 1);
  EXPECT_EQ(base.contar("SELECT MAX(HeadCode) FROM acc_coa"), 113100000008);
}

TEST(PrimerArranque, AFailingStepLeavesNothingBehind) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("DROP TABLE currency_tbl"));
  auto st = InitializeAdminUser(db, "sqlite", "admin", "clave-inicial-9");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("failed to insert currency: ")) << st.error().message();
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM user_login"), 0);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM web_setting"), 0);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM sec_role"), 0);
}

TEST(PrimerArranque, WalkInCustomerIsBestEffort) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("DROP TABLE acc_subcode"));
  prepararEmpresa(db);
  // The administrator is there; only the sub-code is missing.
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM acc_coa"), 1);
}

TEST(PrimerArranque, BlankPasswordGetsARandomOne) {
  for (int i = 0; i < 50; ++i) {
    auto p = randomPassword();
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->size(), 16u);
    EXPECT_EQ(p->find_first_of("loIO01"), std::string::npos) << *p;
  }
  test::BaseTemporal base;
  testing::internal::CaptureStdout();
  auto st = InitializeAdminUser(*base.db(), "sqlite", "  ", "   ");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  auto at = out.find("Password: ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string clave = out.substr(at + 10, 16);
  auto hash = base.db()->scalar("SELECT password FROM user_login WHERE username = 'admin'");
  ASSERT_TRUE(hash && *hash);
  EXPECT_TRUE(bcryptMatches((*hash)->text(), clave));
}

TEST(IdentidadEmpresa, ARestartKeepsWhatUsersEntered) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(setCompanyIdentity(db, "Mi Empresa", "J-00000000-0"));
  ASSERT_TRUE(db.exec("UPDATE company_information SET company_name = 'Ferretería Sol', vat_no = 'J-12345678-9'"));
  ASSERT_TRUE(setCompanyIdentity(db, "Mi Empresa", "J-00000000-0"));
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM company_information"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM company_information WHERE company_name = 'Ferretería Sol' "
                        "AND vat_no = 'J-12345678-9'"),
            1);
  ensureCurrentFinancialYear(db);
  ensureCurrentFinancialYear(db);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM financial_year"), 1);
}

TEST(Contrasenas, ChangeChecksEveryStoredForm) {
  test::BaseTemporal base;
  auto& db = *base.db();
  auto bc = hashPassword("actual-123");
  ASSERT_TRUE(bc);
  ASSERT_TRUE(db.exec("INSERT INTO user_login (user_id, username, password, status) VALUES "
                      "('1','bc',?,1), ('2','salada',?,1), ('3','md5',?,1)",
                      {*bc, md5hex("zjqactual-123"), md5hex("actual-123")}));
  for (const char* user : {"bc", "salada", "md5"}) {
    SCOPED_TRACE(user);
    auto mal = changeUserPassword(db, user, "otra-cosa", "nueva-456");
    ASSERT_FALSE(mal.has_value());
    EXPECT_EQ(mal.error().message(), "la contraseña actual no es correcta");
    auto ok = changeUserPassword(db, user, "actual-123", "nueva-456");
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    auto stored = db.scalar("SELECT password FROM user_login WHERE username = ?", {user});
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE(bcryptMatches((*stored)->text(), "nueva-456"));
  }
  auto nadie = changeUserPassword(db, "nadie", "actual-123", "nueva-456");
  ASSERT_FALSE(nadie.has_value());
  EXPECT_TRUE(is(nadie.error(), ErrorKind::NotFound));
  EXPECT_NE(nadie.error().message(), "la contraseña actual no es correcta");
}

TEST(Contrasenas, FactoryPasswordsInEachStoredForm) {
  auto cfg = cfgDePrueba();
  auto bcInicial = hashPassword("clave-inicial-9");
  auto bcFabrica = hashPassword("Dovaz@7315");
  auto bcOtra = hashPassword("mi-clave-77");
  ASSERT_TRUE(bcInicial && bcFabrica && bcOtra);
  struct Caso {
    const char* nombre;
    std::string hash;
    bool want;
  };
  const Caso casos[] = {
      {"bcrypt de la clave inicial", *bcInicial, true},
      {"bcrypt de la clave de fábrica", *bcFabrica, true},
      {"bcrypt de otra clave", *bcOtra, false},
      {"md5 salado de fábrica", md5hex("zjqDovaz@7315"), true},
      {"md5 salado de la inicial", md5hex("zjqclave-inicial-9"), true},
      {"md5 sin sal de fábrica", md5hex("Dovaz@7315"), false},
      {"vacío", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(calculaFabrica(cfg, c.hash), c.want);
    EXPECT_EQ(fabricaDesdeHash(cfg, c.hash), c.want);
  }
  test::BaseTemporal base;
  prepararEmpresa(*base.db());
  EXPECT_TRUE(usaClaveDeFabrica(cfg, *base.db(), "admin"));
  ASSERT_TRUE(changeUserPassword(*base.db(), "admin", "clave-inicial-9", "propia-2024"));
  EXPECT_FALSE(usaClaveDeFabrica(cfg, *base.db(), "admin"));
  EXPECT_FALSE(usaClaveDeFabrica(cfg, *base.db(), "nadie"));
}

TEST(Upserts, RatesSettingsAndSeriesWriteOneRowEach) {
  test::BaseTemporal base;
  auto& db = *base.db();
  ASSERT_TRUE(db.exec("CREATE TABLE exchange_rate (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, currency TEXT, "
                      "rate_bcv REAL, source TEXT, created_at TEXT, UNIQUE(date, currency))"));
  ASSERT_TRUE(db.exec("CREATE TABLE fiscal_setting (id INTEGER PRIMARY KEY AUTOINCREMENT, `key` TEXT UNIQUE, value TEXT)"));
  ASSERT_TRUE(db.exec("CREATE TABLE fiscal_series (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE, name TEXT, "
                      "prefix TEXT, next_no INTEGER, control_prefix TEXT, control_next INTEGER, created_at TEXT)"));
  db::FijarBaseParaPKs(base.db());

  ASSERT_TRUE(upsertExchangeRate(db, "2024-03-15", "USD", "bcv", 36.25, "2024-03-15 08:00:00"));
  auto st = upsertExchangeRate(db, "2024-03-15", "USD", "manual", 36.5, "2024-03-15 09:00:00");
  ASSERT_TRUE(st) << st.error().message();
  auto r = db.queryRow("SELECT COUNT(*) AS n, MAX(rate_bcv) AS rate, MAX(source) AS src, MAX(created_at) AS c "
                       "FROM exchange_rate");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((**r)["n"].integer(), 1);
  EXPECT_DOUBLE_EQ((**r)["rate"].real(), 36.5);
  EXPECT_EQ((**r)["src"].text(), "manual");
  EXPECT_EQ((**r)["c"].text(), "2024-03-15 08:00:00");

  ASSERT_TRUE(upsertFiscalSetting(db, "serie", "A"));
  ASSERT_TRUE(upsertFiscalSetting(db, "serie", "B"));
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM fiscal_setting WHERE `key` = 'serie' AND value = 'B'"), 1);

  auto tx = db.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(ensureFiscalSeries(*tx, "FACT"));
  ASSERT_TRUE(ensureFiscalSeries(*tx, "FACT"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM fiscal_series WHERE code = 'FACT' AND control_prefix = '00' "
                        "AND next_no = 1"),
            1);
  EXPECT_FALSE(esMySQL(&db));
  EXPECT_FALSE(esMySQL(nullptr));
}

}  // namespace
}  // namespace kovra::web

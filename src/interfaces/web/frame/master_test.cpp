#include "interfaces/web/frame/master.h"

#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

const std::string kReservado = errRolReservado().message();

// The base schema plus the membership tables; roles 1 (master) and 3
// (manager); user 10 is "ana".
struct Maestro : ::testing::Test {
  test::BaseTemporal base;
  db::DB db = base.db();
  void SetUp() override {
    ASSERT_TRUE(test::aplicarMigraciones(db, {"schema_z_admin_master.sql"}).has_value());
    ASSERT_TRUE(db->exec("INSERT INTO sec_role (id, type, level) VALUES (1,'sa','master'),(3,'ge','manager')"));
    ASSERT_TRUE(db->exec("INSERT INTO user_login (user_id, username, status) VALUES ('10','ana',1)"));
  }
};

TEST(RolReservado, OnlyTheWordMasterInAnyCase) {
  for (auto t : {"master", " Master ", "MASTER", "\tmaster\n"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(esRolReservado(t));
  }
  for (auto t : {"masters", "admin", "", "mas ter"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(esRolReservado(t));
  }
  EXPECT_TRUE(esErrRolReservado(errRolReservado()));
  EXPECT_TRUE(esErrRolReservado(errRolReservado().wrapped("usuarios: ")));
  EXPECT_FALSE(esErrRolReservado(Error(kReservado)));
  EXPECT_EQ(errRolReservado().status(), 403);
}

TEST_F(Maestro, RoleTextsFromForms) {
  struct Caso {
    const char* texto;
    std::string elegido;    // rolElegidoParaUsuario: the id, or the error
    std::string rechazado;  // rechazarRolReservado: "" or the error
  };
  const Caso casos[] = {
      {"", "0", R"(rol inválido: "")"},
      {"3 ", "3", ""},
      {" 3", "3", ""},
      {"1", kReservado, kReservado},
      {"0", R"(rol inválido: "0")", R"(rol inválido: "0")"},
      {"-2", R"(rol inválido: "-2")", R"(rol inválido: "-2")"},
      {"abc", R"(rol inválido: "abc")", R"(rol inválido: "abc")"},
      {"3x", R"(rol inválido: "3x")", R"(rol inválido: "3x")"},
      // A role that does not exist passes the reserved test only.
      {"77", "el rol 77 no existe en el catálogo", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto e = rolElegidoParaUsuario(*db, c.texto);
    EXPECT_EQ(e ? std::to_string(*e) : e.error().message(), c.elegido);
    auto r = rechazarRolReservado(db.get(), c.texto);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.rechazado);
  }
  // Without a database only malformed ids are refused.
  EXPECT_TRUE(rechazarRolReservado(nullptr, "1").has_value());
  EXPECT_EQ(rechazarRolReservado(nullptr, " x ").error().message(), R"(rol inválido: " x ")");
}

TEST_F(Maestro, SuperAdminHolder) {
  ASSERT_TRUE(db->exec("INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES "
                       "('10',3,'t','2026-01-01'),('10',1,'t','2026-01-01'),('11',3,'t','2026-01-01')"));
  EXPECT_TRUE(usuarioTieneRolSuperAdmin(db.get(), "10"));
  EXPECT_FALSE(usuarioTieneRolSuperAdmin(db.get(), "11"));
  EXPECT_FALSE(usuarioTieneRolSuperAdmin(db.get(), " "));
  EXPECT_FALSE(usuarioTieneRolSuperAdmin(nullptr, "10"));
}

TEST_F(Maestro, LinkingIsIdempotentAndUnlinkingRemovesBoth) {
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(vincularUsuarioAEmpresaTx(&*tx, "10", "ana", " B ", 3).has_value());
    ASSERT_TRUE(vincularUsuarioAEmpresaTx(&*tx, "10", "ana", "B", 3).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM tenant_users WHERE tenant_code = 'B' AND username = 'ana'"), 1);
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM user_company_access WHERE user_id = '10' AND role_id = 3"), 1);
  ASSERT_TRUE(db->exec("INSERT INTO user_company_access (user_id, tenant_code) VALUES ('10','A')"));
  EXPECT_EQ(empresasDelUsuario(db.get(), "10"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(usuarioEsMiembroDeEmpresa(db.get(), "10", "A"));
  EXPECT_FALSE(usuarioEsMiembroDeEmpresa(db.get(), "10", "C"));

  auto tx = db->begin();
  ASSERT_TRUE(tx.has_value());
  auto sinEmpresa = vincularUsuarioAEmpresaTx(&*tx, "10", "ana", "  ", 3);
  EXPECT_EQ(sinEmpresa.error().message(), "sin empresa no se puede inscribir al usuario");
  EXPECT_EQ(vincularUsuarioAEmpresaTx(nullptr, "10", "ana", "B", 3).error().message(),
            "sin transacción no se puede inscribir al usuario en la empresa");
  ASSERT_TRUE(desvincularUsuarioDeEmpresaTx(*tx, "10", "ana", "B").has_value());
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(empresasDelUsuario(db.get(), "10"), (std::vector<std::string>{"A"}));
}

TEST_F(Maestro, AnInactiveMembershipIsNoMembershipButBlocksANewOne) {
  ASSERT_TRUE(db->exec("INSERT INTO tenant_users (tenant_code, username, role_id, status) VALUES ('C','ana',9,0)"));
  EXPECT_FALSE(usuarioEsMiembroDeEmpresa(db.get(), "10", "C"));
  EXPECT_TRUE(empresasDelUsuario(db.get(), "10").empty());
  auto tx = db->begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(vincularUsuarioAEmpresaTx(&*tx, "10", "ana", "C", 3).has_value());
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(base.contar("SELECT COUNT(*) FROM tenant_users WHERE tenant_code = 'C' AND status = 0 AND role_id = 9"),
            1);
  // The access row is added all the same.
  EXPECT_TRUE(usuarioEsMiembroDeEmpresa(db.get(), "10", "C"));
}

TEST_F(Maestro, ALinkFailureNamesTheStepAndKeepsTheCause) {
  ASSERT_TRUE(db->exec("DROP TABLE user_company_access"));
  auto tx = db->begin();
  ASSERT_TRUE(tx.has_value());
  auto st = vincularUsuarioAEmpresaTx(&*tx, "10", "ana", "B", 3);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with(R"(comprobando el acceso de "10" a "B": )")) << st.error().message();
  EXPECT_NE(st.error().cause(), nullptr);
}

}  // namespace
}  // namespace kovra::web
